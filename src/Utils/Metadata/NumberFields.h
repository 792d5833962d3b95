#pragma once
// How a number field of the metadata (data type 6) is held: the decimal places its editor takes,
// and whether that makes it an amount of the currency type, held exactly.

#include "Platform/Rtl/Strings.h"

// Its precision when the metadata gives one; the rates and sums named so and kept without one, 8;
// any other, 2.
int NumberFieldDecimalPlaces(const String& fieldName, int precision);
// Four decimal places at most: an amount.
inline bool NumberFieldHoldsAmount(const String& fieldName, int precision) {
  return NumberFieldDecimalPlaces(fieldName, precision) <= 4;
}
