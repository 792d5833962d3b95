#include "DynoForms/ClientStoreDynoforms.h"

#include "ConnectionsManager/ReplyTables.h"
#include "DynoForms/KeySearch.h"
#include "DynoForms/UserRights.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Log/Log.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MessageIds.h"
#include "Utils/Metadata/MessageUtils.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Log/Trace.h"

#include <cmath>

namespace {

clients::TStoreCall Call(const char16_t* operation, clients::TUnknownRule rule) {
  clients::TStoreCall call(operation);
  call.Rule = rule;
  return call;
}

// The same call through the current instance: a reconnect has replaced the store.
template <class F>
bool Again(F f) {
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  return store != nullptr && f(*store);
}

// Trace pair of the operations made of others.
struct TraceScope {
  explicit TraceScope(String label) : label(std::move(label)) { TraceStart(this->label); }
  ~TraceScope() { TraceStop(label); }
  String label;
};

}  // namespace

namespace {

// "Нет записи 1058 в таблице CLIENTS": the record a save or delete names is gone, which while the
// user had it open means another user deleted it. The user reads so, with the table's caption.
String ExplainMissingRecord(const String& text) {
  constexpr std::u16string_view head = u"Нет записи ";
  constexpr std::u16string_view middle = u" в таблице ";
  const std::size_t at = text.find(head);
  if (at == String::npos) return text;
  const std::size_t keyEnd = text.find(middle, at + head.size());
  if (keyEnd == String::npos) return text;
  const String key = text.substr(at + head.size(), keyEnd - at - head.size());
  std::size_t nameEnd = keyEnd + middle.size();
  const auto word = [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
  };
  while (nameEnd < text.size() && word(text[nameEnd])) ++nameEnd;
  const String table = text.substr(keyEnd + middle.size(), nameEnd - keyEnd - middle.size());
  const TTableInfo* info = GetTableInfo(GetTableId(table));
  const String caption = info != nullptr && !Trim(info->TableCaption).empty() ? Trim(info->TableCaption) : table;
  return text.substr(0, at) + u"Запись " + key + u" таблицы «" + caption +
         u"» удалена другим пользователем, пока была открыта: изменения не сохранены" + text.substr(nameEnd);
}

}  // namespace

String dynoforms::ExplainRefusal(const AnsiString& request, const String& text) {
  AnsiString copy = request;
  TPacker packet(&copy);
  std::vector<double> tables;
  for (int i = 0; i < packet.Count(); ++i) {
    const TPackerParameter* p = packet.ParameterAt(i);
    const String name = UpperCase(p->Name);
    const bool own = name == u"SET_IN_TABLE_ID" || name == u"DEL_IN_TABLE_ID";
    const bool rows = name.starts_with(u"TABLE") && name.size() > 13 && name.ends_with(u".TABLEID");
    if ((own || rows) && !packet.IsEmpty(p->Name)) tables.push_back(packet.GetDouble(p->Name));
  }
  return NameFieldsByCaptions(ExplainMissingRecord(text), tables);
}

TClientStoreDynoforms::TClientStoreDynoforms(TConnectionInformation* session, TCryptoOperator* crypto,
                                             TReLogonEvent reLogon, TSessionHeaderEvent sessionHeader)
    : TClientStore(session, crypto, std::move(reLogon), std::move(sessionHeader)),
      PicturesFolder(rtl::UserDataDir() + u"Pictures") {
  ForceDirectories(PicturesFolder);
}

bool TClientStoreDynoforms::GetTableData(TPacker& packet, TdxCustomMemData* dataSet) {
  bool timeOutWish = false;
  double tableId = 0;
  bool cacheable = false;
  try {
    if (packet.Exists(u"EnableTimeOutError")) timeOutWish = packet.GetInteger(u"EnableTimeOutError") == 1;
    packet.AddInteger(u"CAN_COMPRESS", 1);
    if (packet.Exists(dynoforms::kSearchInTableId)) {
      tableId = dynoforms::RequestTableId(packet);
      WriteLog(u"Table", IntToStr(static_cast<std::int64_t>(std::trunc(tableId))), llDebug);
      cacheable = dynoforms::IsNewRecordRequest(packet);
      if (cacheable) {
        if (const AnsiString* cached = EmptyDataSetCache.Find(tableId)) {
          AnsiString text = *cached;
          GetDataSetFromPacketText(&text, dataSet, 0, false);
          return true;
        }
      }
    }
  } catch (const Exception& e) {
    // A packet that does not read: the general message, as for any other failure of the call.
    WriteLog(u"TClientStoreDynoforms::GetTableData: ", e.Message(), llError);
    if (MU != nullptr) MU->ShowMessageById(MB_ICONERROR, utils::kMessageOtherError, utils::kMessageCaption);
    return false;
  }
  clients::TStoreCall call = Call(u"GetTableData", clients::TUnknownRule::A);
  call.TimeoutRule = [timeOutWish](const AnsiString& iceName) {
    if (timeOutWish && (iceName == "Ice::TimeoutException" || iceName == "Ice::ConnectFailedException"))
      throw Exception(dynoforms::kTimeoutText);
  };
  return Exchange(
      call, [&packet] { return packet.GetPacket(); }, &TClientDynoforms::GetTableData,
      [&](TRemoteMessage& reply) {
        std::unique_ptr<TPacker> answer = clients::ReplyPacket(reply.Data);
        answer->AutoUpdate = false;
        clients::ReadReplyTable(answer.get(), dataSet, 0, false);
        packet.AddDouble(u"AuditID", answer->Exists(u"AuditID") ? answer->GetDouble(u"AuditID") : 0);
        if (cacheable && dataSet->RecordCount() == 0) EmptyDataSetCache.Add(tableId, reply.Data);
      },
      [&packet, dataSet] { return Again([&](TClientStoreDynoforms& s) { return s.GetTableData(packet, dataSet); }); });
}

bool TClientStoreDynoforms::GetQuickSearchResult(const String& searchText, TdxCustomMemData* table, double tableId,
                                                 bool useHistory) {
  return Exchange(
      Call(u"GetQuickSearchResult", clients::TUnknownRule::C),
      [&] {
        AnsiString text;
        TPacker packet(&text);
        packet.AddDouble(dynoforms::kSearchInTableId, tableId);
        packet.AddString(u"Search_String", searchText);
        packet.AddInteger(u"USE_HISTORY", useHistory ? 1 : 0);
        return packet.GetPacket();
      },
      &TClientDynoforms::GetQuickSearchResult,
      [table](TRemoteMessage& reply) { clients::ReadReplyTableText(&reply.Data, table, 0, false); },
      [searchText, table, tableId] {
        return Again([&](TClientStoreDynoforms& s) { return s.GetQuickSearchResult(searchText, table, tableId, false); });
      });
}

bool TClientStoreDynoforms::SetTableRecords(AnsiString& packetText, bool raiseTimeOut) {
  clients::TStoreCall call = Call(u"SetTableRecords", clients::TUnknownRule::B);
  call.Compress = true;
  call.SilentDatabaseCode = true;
  call.TimeoutRule = [raiseTimeOut](const AnsiString& iceName) {
    if (iceName != "Ice::TimeoutException") return;
    if (raiseTimeOut) throw Exception(dynoforms::kTimeoutWaitText);
    // Every such caller only returns on false: said nowhere else, the save would fail unseen.
    clients::ShowClientFailure(dynoforms::kSaveTimeoutText,
                               u"TClientStoreDynoforms::SetTableRecords: " + rtl::Utf8ToString(iceName));
  };
  // The text is taken only once the reply has been read, so a repeat sends it as it was; a save's
  // packet runs to megabytes, and a copy kept aside for the repeat cost more than the call's own work.
  // Nor is it copied for the call: the compression reads it where it lies.
  call.CompressedRequest = &packetText;
  call.Catch = clients::AskBeforeRepeatingSave;
  call.Explain = [&packetText](const String& text) { return dynoforms::ExplainRefusal(packetText, text); };
  return Exchange(
      call, [&packetText] { return packetText; }, &TClientDynoforms::SetTableRecords,
      [&packetText](TRemoteMessage& reply) { packetText = std::move(reply.Data); },
      [&packetText, raiseTimeOut] {
        return Again([&](TClientStoreDynoforms& s) { return s.SetTableRecords(packetText, raiseTimeOut); });
      });
}

bool TClientStoreDynoforms::DelTableRecord(AnsiString& packetText) {
  clients::TStoreCall call = Call(u"DelTableRecord", clients::TUnknownRule::B);
  call.ReadReply = false;
  const AnsiString sent = packetText;
  call.Explain = [sent](const String& text) { return dynoforms::ExplainRefusal(sent, text); };
  return Exchange(
      call, [sent] { return sent; }, &TClientDynoforms::DelTableRecord, nullptr,
      [&packetText, sent] {
        packetText = sent;
        return Again([&](TClientStoreDynoforms& s) { return s.DelTableRecord(packetText); });
      });
}

bool TClientStoreDynoforms::UnionTableRecords(const AnsiString& packetText) {
  clients::TStoreCall call = Call(u"UnionTableRecords", clients::TUnknownRule::C);
  call.Compress = true;
  call.ReadReply = false;
  return Exchange(
      call, [packetText] { return packetText; }, &TClientDynoforms::UnionTableRecords, nullptr,
      [packetText] { return Again([&](TClientStoreDynoforms& s) { return s.UnionTableRecords(packetText); }); });
}

bool TClientStoreDynoforms::ExecInputCheckingTriggers(AnsiString& packetText, AnsiString* answer,
                                                      const String& failureCaption) {
  clients::TStoreCall call = Call(u"ExecInputCheckingTriggers", clients::TUnknownRule::B);
  call.FailureCaption = failureCaption;
  call.Compress = true;
  call.SilentDatabaseCode = true;
  call.ReadReply = answer != nullptr;
  call.TimeoutRule = [](const AnsiString& iceName) {
    if (iceName == "Ice::TimeoutException") throw Exception(dynoforms::kTimeoutWaitText);
  };
  const AnsiString sent = packetText;
  return Exchange(
      call, [sent] { return sent; }, &TClientDynoforms::ExecInputCheckingTriggers,
      [answer](TRemoteMessage& reply) {
        if (answer != nullptr) *answer = reply.Data;
      },
      [&packetText, sent, answer, failureCaption] {
        packetText = sent;
        return Again(
            [&](TClientStoreDynoforms& s) { return s.ExecInputCheckingTriggers(packetText, answer, failureCaption); });
      });
}

bool TClientStoreDynoforms::SetBlob(const AnsiString& packetText) {
  // The label the original gives this operation.
  clients::TStoreCall call = Call(u"SetBlob(", clients::TUnknownRule::B);
  call.Compress = true;
  call.ReadReply = false;
  return Exchange(
      call, [packetText] { return packetText; }, &TClientDynoforms::SetBlob, nullptr,
      [packetText] { return Again([&](TClientStoreDynoforms& s) { return s.SetBlob(packetText); }); });
}

bool TClientStoreDynoforms::GetBlob(TPacker& packet) {
  return Exchange(
      Call(u"GetBlob", clients::TUnknownRule::B),
      [&packet] {
        packet.AddInteger(u"CAN_COMPRESS", 1);
        return packet.GetPacket();
      },
      &TClientDynoforms::GetBlob,
      [&packet](TRemoteMessage& reply) {
        clients::ReplyPacket(reply.Data);
        // The reply becomes the caller's packet text, which the packet reads again.
        auto& bound = const_cast<AnsiString&>(packet.GetPacket());
        bound = std::move(reply.Data);
        packet.SetPacket(&bound);
      },
      [&packet] { return Again([&](TClientStoreDynoforms& s) { return s.GetBlob(packet); }); });
}

bool TClientStoreDynoforms::HandleCustomAuditEvent(const String& eventType, const String& eventText, double auditId) {
  clients::TStoreCall call = Call(u"HandleCustomAuditEvent", clients::TUnknownRule::C);
  call.Hourglass = false;
  return Exchange(
      call,
      [&] {
        AnsiString text;
        TPacker packet(&text);
        packet.AddString(u"type", eventType);
        packet.AddString(u"text", eventText);
        packet.AddDouble(u"AuditID", auditId);
        packet.AddInteger(u"CAN_COMPRESS", 1);
        return packet.GetPacket();
      },
      &TClientDynoforms::HandleCustomAuditEvent, [](TRemoteMessage& reply) { clients::ReplyPacket(reply.Data); },
      [eventType, eventText, auditId] {
        return Again([&](TClientStoreDynoforms& s) { return s.HandleCustomAuditEvent(eventType, eventText, auditId); });
      });
}

String TClientStoreDynoforms::GetSystemPicture(TComponent* owner, String& fileName, double pictureId) {
  TraceScope trace(u"TClientStoreDynoforms::GetSystemPicture: ");
  fileName = dynoforms::SystemPictureFile(owner, pictureId, PicturesFolder + u"/", [](TPacker& packet) {
    return Again([&](TClientStoreDynoforms& s) { return s.GetBlob(packet); });
  });
  return fileName;
}

bool TClientStoreDynoforms::GetUserRights(TComponent* dataModule) {
  TraceScope trace(u"TClientStoreDynoforms::GetUserRights: ");
  const double userId = GetConnectionInfo() != nullptr ? GetConnectionInfo()->UserID : 0;
  return dynoforms::LoadUserRights(dataModule, userId, [](TPacker& packet, TdxMemData* table) {
    return Again([&](TClientStoreDynoforms& s) { return s.GetTableData(packet, table); });
  });
}
