#include "Reports/MinderReports.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Rtl/DateUtils.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/StringUtils.h"

namespace reports {

namespace {

struct TReportFunction {
  const char16_t* Declaration;
  const char16_t* Description;
};

const TReportFunction kFunctions[] = {
    {u"function GetClientAddress(aClientID: Extended;aStart,aLength: Integer)", u"Возвращает адрес клиента по его ClientID"},
    {u"function ConvertAmountToText(aAmount: Extended;aStart,aLength: Integer)", u"Конвретирует сумму в текст(сумма прописью)"},
    {u"function MonthToText(aDate: TDateTime)", u"Конвертирует номер месяца в его название"},
    {u"function GetFieldByLink(aTableName,aFieldName:String;aID:Extended;aStart,aLength: Integer)", u"Получает поле по ссылке"},
    {u"function GetFieldByCondition(aTableName,aFieldName,aCondition:String;aStart,aLength: Integer)",
     u"Получает поле по указанному в формате SQL условию"},
    {u"function GetFunctionResult(aFunctionCallStringWithParams:String;aStart,aLength: Integer)",
     u"Первый параметр-строка вызова функции - с параметрами"},
};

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
  packet.AddInteger(key + u"_Search_Type", 0);
  packet.AddInteger(key + u"_Search_Data_Type", 6);
  packet.AddDouble(key + u"_Search_Value", id);
  packet.AddDouble(u"Search_In_Table_ID", tableId);
  return PartOfText(AskField(packet, fieldName), start, length);
}

String FieldByCondition(const String& tableName, const String& fieldName, const String& condition, int start,
                        int length) {
  TPacker packet(nullptr);
  packet.AutoUpdate = false;
  packet.AddDouble(u"Search_In_Table_ID", GetTableId(tableName));
  packet.AddString(u"Additional_Condition", condition);
  return PartOfText(AskField(packet, fieldName), start, length);
}

String FunctionResult(const String& call, int start, int length) {
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  const TConnectionInformation* session = store != nullptr ? store->GetConnectionInfo() : nullptr;
  TPacker packet(nullptr);
  packet.AutoUpdate = false;
  packet.AddDouble(u"Search_In_Table_ID", GetTableId(u"USERS"));
  packet.AddString(u"Additional_Select_Condition", call + u" as Res ");
  packet.AddString(u"Additional_Condition", u"tab99.USER_ID=" + FloatToStr(session != nullptr ? session->UserID : 0));
  return PartOfText(AskField(packet, u"Res"), start, length);
}

}  // namespace

String PartOfText(const String& text, int start, int length) {
  if (start < 1) return text;
  if (length < 1 || static_cast<std::size_t>(start) > text.size()) return String();
  return text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
}

String PartOfAmountText(const String& text, int start, int length) {
  return PartOfText(text, start < 1 ? 1 : start, length);
}

void RegisterReportFunctions(TfrxReport& report) {
  for (const TReportFunction& f : kFunctions) report.AddFunction(f.Declaration, u"Ядро", f.Description);
}

// LowerCase touches Latin letters only: the Cyrillic capital the words start with stays.
Variant ReportUserFunction(const String& methodName, Variant& params) {
  if (methodName == u"CONVERTAMOUNTTOTEXT")
    return PartOfAmountText(LowerCase(ValueToString(FloatToStr(params[0].AsDouble()))), params[1].AsInteger(),
                            params[2].AsInteger());
  if (methodName == u"MONTHTOTEXT") return LowerCase(FormatDateTime(u"mmmm", params[0].AsDateTime()));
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
