#pragma once
// Values written in place into a record a TdxMemRecordWriter appended, beside its SetNumber and
// SetBytes, for the types those do not take.

#include "Platform/Rtl/Strings.h"

#include <cstdint>
#include <string_view>

struct TdxMemField;

namespace memdata {

// A text into a wide string field, cut to its size and at a zero character, as its SetAsString
// stores it: a text kept outside costs its own length, not the field's width. Raises for a field of
// another type.
void WriteText(std::uint8_t* record, const TdxMemField* field, std::u16string_view text);
// A date and time into a date, time or date-time field, as its SetAsDateTime stores it. Raises for a
// field of another type.
void WriteDateTime(std::uint8_t* record, const TdxMemField* field, double value);

}  // namespace memdata
