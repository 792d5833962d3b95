/*
 * Picks decimal places from the precision, else the name.
 */
#include "Utils/Metadata/NumberFields.h"

#include "Platform/Rtl/SysUtils.h"

int NumberFieldDecimalPlaces(const String& fieldName, int precision) {
  if (precision >= 1) return precision;
  const String upper = UpperCase(fieldName);
  // Found anywhere in the name: Unit_Price without a precision gives 8.
  for (const char16_t* word : {u"AMOUNT", u"PREMIUM", u"LIABILITY", u"COMMISSION", u"RATE", u"TAX", u"PRICE", u"PERCENT",
                               u"DECLARED_DAMAGE"})
    if (Pos(word, upper) > 0) return 8;
  return 2;
}
