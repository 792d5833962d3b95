#include "ASManage/ClientStoreASManage.h"

#include "ConnectionsManager/ReplyTables.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Log/Trace.h"

namespace {

struct SlotTrace {
  explicit SlotTrace(const char16_t* name) : name(name) { TraceStart(this->name); }
  ~SlotTrace() { TraceStop(name); }
  String name;
};

clients::TStoreCall Call(const char16_t* operation) {
  clients::TStoreCall call(operation);
  call.Rule = clients::TUnknownRule::C;
  call.Repeats = false;
  return call;
}


}  // namespace

void TClientStoreASManage::attach(TClientRemoteManager* manager) {
  SlotTrace trace(u"TClientStoreASManage::attach");
  TClientStore::attach(manager);
}

void TClientStoreASManage::detach(TClientRemoteManager* manager) {
  SlotTrace trace(u"TClientStoreASManage::detach");
  TClientStore::detach(manager);
}

void TClientStoreASManage::activate(TClientRemoteManager* manager) {
  SlotTrace trace(u"TClientStoreASManage::activate");
  TClientStore::activate(manager);
}

void TClientStoreASManage::deactivate(TClientRemoteManager* manager) {
  SlotTrace trace(u"TClientStoreASManage::deactivate");
  TClientStore::deactivate(manager);
}

bool TClientStoreASManage::SetServerStatus(int status) {
  clients::TStoreCall call = Call(u"SetServerStatus");
  call.DecompressReply = false;
  bool changed = false;
  const bool ok = Exchange(
      call, [status] { return clients::RequestPacket([status](TPacker& p) { p.AddInteger(u"ServerStatus", status); }); },
      &TClientASManage::SetServerStatus,
      [&changed](TRemoteMessage& reply) {
        std::unique_ptr<TPacker> answer = clients::ReplyPacket(reply.Data);
        changed = answer->Exists(u"StatusChanged") && answer->GetInteger(u"StatusChanged") == 1;
      },
      nullptr);
  return ok && changed;
}

bool TClientStoreASManage::GetConnectedUsers(TdxCustomMemData* table) {
  clients::TStoreCall call = Call(u"GetConnectedUsers");
  call.Hourglass = false;
  call.Encrypt = false;
  // Read as it arrives.
  call.DecryptReply = false;
  call.DecompressReply = false;
  return Exchange(
      call, nullptr, &TClientASManage::GetConnectedUsers,
      [this, table](TRemoteMessage& reply) {
        std::unique_ptr<TPacker> answer = clients::ReplyPacket(reply.Data);
        answer->AutoUpdate = false;
        const String dump = answer->GetString(u"ThreadDump");
        clients::ReadReplyTable(answer.get(), table, 0, false);
        ThreadDump = dump;
      },
      nullptr);
}

void TClientStoreASManage::DisconnectUser(const String& distinguishedName, const String& address) {
  clients::TStoreCall call = Call(u"DisconnectUser");
  call.Hourglass = false;
  call.ReadReply = false;
  Exchange(
      call,
      [&] {
        return clients::RequestPacket([&](TPacker& p) {
          p.AddString(u"Distinguished_Name", distinguishedName);
          p.AddString(u"Address", address);
        });
      },
      &TClientASManage::DisconnectUser, nullptr, nullptr);
}
