#pragma once
// Numbers as text: Format's patterns over an amount of the currency type, as the original formats
// that type (its fixed and number conversions print the exact decimal, never a binary fraction of
// it), and what reads as one number where a cell shows it.

#include "Platform/Rtl/Currency.h"
#include "Platform/Rtl/SysUtils.h"

#include <string_view>

namespace rtl {
// Format's first conversion of the pattern: where its format item starts (after the "%") and where its
// letter stands; false when there is none.
bool FindFormatConversion(std::u16string_view pattern, std::size_t& start, std::size_t& letter);
}  // namespace rtl

// The pattern's one conversion over the amount: %f and %n (with their width, precision, "-" and
// "index:") print it exactly, grouped for %n; %d prints it rounded to a whole number; the others
// as Format prints its float. Raises EConvertError as Format does for a pattern that does not fit.
String FormatAmount(std::u16string_view pattern, Currency value, const TFormatSettings& fs = FormatSettings);

// Whether a shown text is one number, date or time: digits grouped by threes, a fraction and an
// exponent, a sign or brackets, a percent or the rouble's sign; a date with or without its time; a
// time. Cut to fit a cell such a text would read as another one. A text that merely holds digits
// and signs (a list of numbers or dates, a phone number) is none.
bool ReadsAsNumber(std::u16string_view text);
