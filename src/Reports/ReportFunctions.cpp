#include "Reports/MinderReports.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "DynoForms/KeySearch.h"
#include "Platform/Report/frxClass.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"

namespace reports {

namespace {

// The field of the answer's first record; empty without one. A field the answer does not hold
// raises (the packet and the answer are freed on the way).
String AskField(TPacker& packet, const String& fieldName) {
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  TdxMemDataFast answer(nullptr);
  if (store == nullptr || !store->GetTableData(packet, &answer)) return String();
  if (!answer.Active() || answer.IsEmpty()) return String();
  answer.First();
  return answer.FieldByName(fieldName)->AsString();
}

String FieldByLink(const String& tableName, const String& fieldName, double id, int start, int length) {
  const double tableId = GetTableId(tableName);
  const String key = GetPrimaryKeyField(tableId);
  TPacker packet(nullptr);
  packet.AutoUpdate = false;
  dynoforms::AddKeyCondition(packet, key, id);
  packet.AddDouble(dynoforms::kSearchInTableId, tableId);
  return PartOfText(AskField(packet, fieldName), start, length);
}

String FieldByCondition(const String& tableName, const String& fieldName, const String& condition, int start,
                        int length) {
  TPacker packet(nullptr);
  packet.AutoUpdate = false;
  packet.AddDouble(dynoforms::kSearchInTableId, GetTableId(tableName));
  packet.AddString(u"Additional_Condition", condition);
  return PartOfText(AskField(packet, fieldName), start, length);
}

String FunctionResult(const String& call, int start, int length) {
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  const TConnectionInformation* session = store != nullptr ? store->GetConnectionInfo() : nullptr;
  TPacker packet(nullptr);
  packet.AutoUpdate = false;
  packet.AddDouble(dynoforms::kSearchInTableId, GetTableId(u"USERS"));
  packet.AddString(u"Additional_Select_Condition", call + u" as Res ");
  packet.AddString(u"Additional_Condition", u"tab99.USER_ID=" + FloatToStr(session != nullptr ? session->UserID : 0));
  return PartOfText(AskField(packet, u"Res"), start, length);
}

}  // namespace

void RegisterReportFunctions(TfrxReport& report) {
  for (const TReportFunction& f : ReportFunctions()) report.AddFunction(f.Declaration, u"Ядро", f.Description);
}

Variant ReportUserFunction(const String& methodName, Variant& params) {
  if (methodName == u"CONVERTAMOUNTTOTEXT")
    return AmountInWords(params[0], params[1].AsInteger(), params[2].AsInteger());
  if (methodName == u"MONTHTOTEXT") return MonthInWords(params[0].AsDateTime());
  if (methodName == u"GETFIELDBYLINK")
    return FieldByLink(params[0].AsString(), params[1].AsString(), params[2].AsDouble(), params[3].AsInteger(),
                       params[4].AsInteger());
  if (methodName == u"GETCLIENTADDRESS")
    return FieldByLink(u"Clients", u"Address", params[0].AsDouble(), params[1].AsInteger(), params[2].AsInteger());
  if (methodName == u"GETFIELDBYCONDITION")
    return FieldByCondition(params[0].AsString(), params[1].AsString(), params[2].AsString(), params[3].AsInteger(),
                            params[4].AsInteger());
  if (methodName == u"GETFUNCTIONRESULT")
    return FunctionResult(params[0].AsString(), params[1].AsInteger(), params[2].AsInteger());
  return String();
}

}  // namespace reports
