#pragma once
// The system's functions of print templates as the client and the report service both know them:
// their declarations, in order, and the ones that need no data, so that a template prints the same
// wherever it is prepared.

#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/Strings.h"
#include "Platform/Rtl/Variant.h"

#include <span>

namespace reports {

struct TReportFunction {
  const char16_t* Declaration;
  const char16_t* Description;
};
// Declared under the category "Ядро".
std::span<const TReportFunction> ReportFunctions();

// The part of a text from start (from 1) of at most length characters; the whole text for a start
// below 1. The amount in words always cuts, a start below 1 counting as 1.
String PartOfText(const String& text, int start, int length);
String PartOfAmountText(const String& text, int start, int length);
// ConvertAmountToText and MonthToText. An amount of the currency type is read exactly.
String AmountInWords(const Variant& amount, int start, int length);
String MonthInWords(TDateTime date);

}  // namespace reports
