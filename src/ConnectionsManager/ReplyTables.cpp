#include "ConnectionsManager/ReplyTables.h"

#include "ConnectionsManager/ClientRemoteObjectStore.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Packet/Packer.h"

namespace clients {

void ReadReplyTable(TPacker* reply, TdxCustomMemData* dataSet, int tableNumber, bool disableControls) {
  GetDataSetFromPacketWhole(reply, dataSet, tableNumber, disableControls);
}

void ReadReplyTableText(AnsiString* replyText, TdxCustomMemData* dataSet, int tableNumber, bool disableControls) {
  std::unique_ptr<TPacker> reply = ReplyPacket(*replyText);
  reply->AutoUpdate = false;
  ReadReplyTable(reply.get(), dataSet, tableNumber, disableControls);
}

}  // namespace clients
