#include "ReportFile/ReportFunctionSet.h"

#include "Platform/Rtl/SysUtils.h"
#include "Utils/Text/StringUtils.h"

namespace reports {

namespace {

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

}  // namespace

std::span<const TReportFunction> ReportFunctions() { return kFunctions; }

String PartOfText(const String& text, int start, int length) {
  if (start < 1) return text;
  if (length < 1 || static_cast<std::size_t>(start) > text.size()) return String();
  return text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
}

String PartOfAmountText(const String& text, int start, int length) {
  return PartOfText(text, start < 1 ? 1 : start, length);
}

// LowerCase touches Latin letters only: the Cyrillic capital the words start with stays.
String AmountInWords(const Variant& amount, int start, int length) {
  const String text = amount.VarType() == varCurrency ? CurrToStr(amount.AsCurrency()) : FloatToStr(amount.AsDouble());
  return PartOfAmountText(LowerCase(ValueToString(text)), start, length);
}

String MonthInWords(TDateTime date) { return LowerCase(FormatDateTime(u"mmmm", date)); }

}  // namespace reports
