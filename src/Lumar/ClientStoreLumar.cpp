#include "Lumar/ClientStoreLumar.h"

#include "ConnectionsManager/ReplyTables.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/SysUtils.h"
#include "Transport/SecurityStatus.h"
#include "Utils/Log/Log.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Packet/Packer.h"

#include <optional>

namespace {

clients::TStoreCall Call(const char16_t* operation) {
  clients::TStoreCall call(operation);
  call.Rule = clients::TUnknownRule::C;
  call.Repeats = false;
  return call;
}


AnsiString FileBytes(const String& fileName) {
  TMemoryStream file;
  file.LoadFromFile(fileName);
  return AnsiString(static_cast<const char*>(file.Memory()), static_cast<std::size_t>(file.Size()));
}

void WriteFile(const String& fileName, const AnsiString& bytes) {
  TMemoryStream file;
  file.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  file.SaveToFile(fileName);
}

}  // namespace

namespace lumar {

String ReportPostfix(const String& fileName) {
  return fileName.size() <= 4 ? fileName : fileName.substr(fileName.size() - 4);
}

String ReportOutputName(const String& fileName) {
  String name = fileName;
  for (char16_t& c : name)
    if (c == u'|') c = u'_';
  return name;
}

}  // namespace lumar

bool TClientStoreLumar::GetDirectories(TdxCustomMemData* dataSet) {
  return Exchange(
      Call(u"GetDirectories"), nullptr, &TClientLumar::GetDirectories,
      [dataSet](TRemoteMessage& reply) { clients::ReadReplyTableText(&reply.Data, dataSet, 0, true); }, nullptr);
}

bool TClientStoreLumar::GetDirectory(const String& directoryName, TdxCustomMemData* dataSet, String& primaryKeyColumn) {
  return Exchange(
      Call(u"GetDirectory"), [&] { return clients::RequestPacket([&](TPacker& p) { p.AddString(u"Directory", directoryName); }); },
      &TClientLumar::GetDirectory,
      [&](TRemoteMessage& reply) {
        std::unique_ptr<TPacker> answer = clients::ReplyPacket(reply.Data);
        answer->AutoUpdate = false;
        clients::ReadReplyTable(answer.get(), dataSet, 0, true);
        primaryKeyColumn = answer->GetString(u"PrimaryKeyColumn");
      },
      nullptr);
}

bool TClientStoreLumar::QueryResult(TPacker* parameters, const std::function<void(TPacker&)>& keys,
                                    TdxCustomMemData* dataSet, const String* selectedRecords) {
  return Exchange(
      Call(u"GetQueryResult"),
      [&] {
        // The keys go into the caller's packet, where they stay; or into one of the store's own.
        std::optional<TPacker> own;
        TPacker* packet = parameters != nullptr ? parameters : &own.emplace(nullptr);
        packet->AutoUpdate = false;
        keys(*packet);
        packet->AddDouble(u"IsScript", dataSet == nullptr ? 1 : 0);
        if (selectedRecords != nullptr && !selectedRecords->empty())
          packet->AddString(u"SELECTED_RECORDS_LIST", *selectedRecords);
        return packet->GetPacket();
      },
      &TClientLumar::GetQueryResult,
      [dataSet](TRemoteMessage& reply) {
        if (dataSet != nullptr) clients::ReadReplyTableText(&reply.Data, dataSet, 0, true);
      },
      nullptr);
}

bool TClientStoreLumar::GetQueryResult(double templateId, double sqlId, TdxCustomMemData* dataSet,
                                       const String* selectedRecords, TPacker* parameters) {
  return QueryResult(
      parameters,
      [&](TPacker& p) {
        p.AddDouble(u"TemplateId", templateId);
        p.AddDouble(u"SQL_ID", sqlId);
      },
      dataSet, selectedRecords);
}

bool TClientStoreLumar::GetQueryResult(const String& sqlText, TdxCustomMemData* dataSet, const String* selectedRecords,
                                       TPacker* parameters) {
  return QueryResult(
      parameters, [&](TPacker& p) { p.AddString(u"SQL", sqlText); }, dataSet, selectedRecords);
}

bool TClientStoreLumar::TestSQL(const String& sqlText, QueryResultFields& fields) {
  clients::TStoreCall call = Call(u"TestSQL");
  call.DecompressReply = false;
  return Exchange(
      call, [&] { return clients::RequestPacket([&](TPacker& p) { p.AddString(u"SQL", sqlText); }); }, &TClientLumar::TestSQL,
      [&fields](TRemoteMessage& reply) {
        TdxMemDataFast columns(nullptr);
        clients::ReadReplyTableText(&reply.Data, &columns, 0, true);
        columns.First();
        // Field 0 is the memory table's own record number.
        const int count = columns.FieldCount();
        fields.resize(count > 1 ? static_cast<std::size_t>(count - 1) : 0);
        for (int i = 1; i < count; ++i) {
          TField* f = columns.Fields()->Fields(i);
          QueryResultField& out = fields[static_cast<std::size_t>(i - 1)];
          out.Name = rtl::StringToAnsi(f->FieldName());
          out.DataType = static_cast<std::uint8_t>(f->DataType());
          out.Size = f->Size();
        }
      },
      nullptr);
}

double TClientStoreLumar::SetTemplate(double templateId, const String& templateName, double categoryId) {
  clients::TStoreCall call = Call(u"SetTemplate");
  call.DecryptReply = false;
  call.DecompressReply = false;
  double id = 0;
  const bool ok = Exchange(
      call,
      [&] {
        return clients::RequestPacket([&](TPacker& p) {
          p.AddDouble(u"LM_Template_ID", templateId);
          p.AddString(u"Template_Name", templateName);
          p.AddDouble(u"Template_Category_Id", categoryId);
        });
      },
      &TClientLumar::SetTemplate, [&id](TRemoteMessage& reply) {
        // A reply that is not a number fails as any other unexpected error does.
        if (!TryStrToFloat(rtl::AnsiToString(reply.Data), id)) throw OtherException(kOtherExceptionText);
      },
      nullptr);
  return ok ? id : 0;
}

bool TClientStoreLumar::DelTemplate(double templateId) {
  clients::TStoreCall call = Call(u"DelTemplate");
  call.ReadReply = false;
  return Exchange(
      call, [&] { return clients::RequestPacket([&](TPacker& p) { p.AddDouble(u"LM_Template_ID", templateId); }); },
      &TClientLumar::DelTemplate, nullptr, nullptr);
}

bool TClientStoreLumar::SetTemplateBody(double templateId, const String& fileName) {
  clients::TStoreCall call = Call(u"SetTemplateBody");
  call.Compress = true;
  call.ReadReply = false;
  return Exchange(
      call,
      [&] {
        return clients::RequestPacket([&](TPacker& p) {
          p.AddDouble(u"LM_Template_ID", templateId);
          p.AddBlob(u"Template", FileBytes(fileName));
        });
      },
      &TClientLumar::SetTemplateBody, nullptr, nullptr);
}

bool TClientStoreLumar::SaveReportToArchive(double templateId, const String& reportFileName, const String& description) {
  clients::TStoreCall call = Call(u"SaveReportToArchive");
  call.Compress = true;
  call.ReadReply = false;
  return Exchange(
      call,
      [&] {
        return clients::RequestPacket([&](TPacker& p) {
          p.AddDouble(u"LM_Template_ID", templateId);
          p.AddBlob(u"Report", FileBytes(reportFileName));
          p.AddString(u"Report_Postfix", lumar::ReportPostfix(reportFileName));
          p.AddString(u"Description", description);
        });
      },
      &TClientLumar::SaveReportToArchive, nullptr, nullptr);
}

bool TClientStoreLumar::GetTemplateBody(double templateId, const String& fileName) {
  return Exchange(
      Call(u"GetTemplateBody"),
      [&] { return clients::RequestPacket([&](TPacker& p) { p.AddDouble(u"LM_Template_ID", templateId); }); },
      &TClientLumar::GetTemplateBody, [&fileName](TRemoteMessage& reply) { WriteFile(fileName, reply.Data); }, nullptr);
}

bool TClientStoreLumar::GenerateReport(const AnsiString& requestText, const String& outputFileName, bool& errorShown,
                                       TMemoryStream* stream) {
  bool timedOut = false;
  clients::TStoreCall call = Call(u"GenerateReport");
  call.TimeoutRule = [&timedOut](const AnsiString& iceName) { timedOut = iceName == "Ice::TimeoutException"; };
  const bool ok = Exchange(
      call, [&requestText] { return requestText; }, &TClientLumar::GenerateReport,
      [&](TRemoteMessage& reply) {
        if (stream != nullptr)
          stream->Write(reply.Data.data(), static_cast<std::int64_t>(reply.Data.size()));
        else
          WriteFile(lumar::ReportOutputName(outputFileName), reply.Data);
      },
      nullptr);
  // Every failure but a time-out has been dealt with here; after a time-out the runner tells the user.
  if (!ok) errorShown = !timedOut;
  return ok;
}

bool TClientStoreLumar::CheckUserRoleRight(double templateId, bool& hasRight) {
  hasRight = false;
  clients::TStoreCall call = Call(u"CheckUserRoleRight");
  call.DecompressReply = false;
  return Exchange(
      call, [&] { return clients::RequestPacket([&](TPacker& p) { p.AddDouble(u"LM_Template_ID", templateId); }); },
      &TClientLumar::CheckUserRoleRight,
      [&hasRight](TRemoteMessage& reply) {
        std::unique_ptr<TPacker> answer = clients::ReplyPacket(reply.Data);
        hasRight = answer->GetInteger(u"HasRight") == 1;
      },
      nullptr);
}

String TClientStoreLumar::GetOwnerPassword() {
  try {
    TClientLumar* client = GetClient();
    if (client == nullptr) throw OtherException(kOtherExceptionText);
    TRemoteMessage request;
    if (Links().SessionHeader) Links().SessionHeader(request.Header);
    TRemoteMessage reply = client->GetOwnerPassword(std::move(request));
    reply.DecryptRemoteMessage(Links().Crypto, Links().Session);
    return rtl::AnsiToString(reply.Data);
  } catch (const SecurityException& e) {
    HandleSecurityStatus(e.Code, false, String(), Links().ReLogon);
  } catch (const UnknownException& e) {
    WriteLog(u"Unknown", e.Text, llError);
  } catch (const DatabaseException& e) {
    WriteLog(u"Database", e.Text, llError);
  } catch (const InternalException& e) {
    if (e.IceName == "Ice::ConnectionRefusedException" || e.IceName == "Ice::ConnectionLostException")
      HandleSecurityStatus(kSecurityConnectionLost, false, String(), Links().ReLogon);
  } catch (const OtherException& e) {
    WriteLog(u"Other", e.Text, llError);
  } catch (...) {
    WriteLog(u"Unknown", String(), llError);
  }
  return String();
}
