#pragma once
// The display format of a text object: how a value from a data set or an expression becomes the
// text printed, as the report component's DisplayFormat describes it.

#include "Platform/Rtl/SysUtils.h"
#include "Platform/Rtl/Variant.h"

namespace frx {

enum class TDisplayKind { dkText, dkNumeric, dkDateTime, dkBoolean };

struct TDisplayFormat {
  TDisplayKind Kind = TDisplayKind::dkText;
  // Numbers: a FormatFloat pattern ("#,##0.00") or a Format one with one argument ("%2.2n",
  // "%2.2m" for money, "%d", "%g"). Dates: a FormatDateTime pattern. Booleans: "false,true" texts.
  String FormatStr;
  // Empty: the user's own.
  String DecimalSeparator;
  String ThousandSeparator;
  // Asked for every cell whose formatted texts are remembered: its texts compared as memory.
  friend bool operator==(const TDisplayFormat& a, const TDisplayFormat& b) {
    return a.Kind == b.Kind && rtl::SameChars(a.FormatStr, b.FormatStr) && rtl::SameChars(a.DecimalSeparator, b.DecimalSeparator) &&
           rtl::SameChars(a.ThousandSeparator, b.ThousandSeparator);
  }
};

// "fkText", "fkNumeric", "fkDateTime", "fkBoolean" as templates name them; anything else is text.
TDisplayKind DisplayKindFromName(std::u16string_view name);
std::u16string_view DisplayKindName(TDisplayKind kind);

// The currency sign money formats ("%m") put after the number.
inline constexpr std::u16string_view kCurrencySign = u"₽";

// The value as text in this format. Null and Unassigned give an empty text. A value that does not
// fit the format's kind (a name under a number format), or a pattern that does not fit the value,
// prints as the value's own text: a report never fails over a format.
String FormatDisplayValue(const Variant& value, const TDisplayFormat& format,
                          const TFormatSettings& settings = FormatSettings);

// A running sum of a report's numbers. Amounts of the currency type, and whole numbers beside them,
// add exactly, as the original adds its currency type; any other number makes it a float sum, as
// does a sum past the currency type's range.
class TNumberSum {
 public:
  // The value and the number the caller reads in it.
  void Add(const Variant& value, double number);
  Variant Sum() const;
  Variant Average(std::size_t count) const;

 private:
  bool Exact() const { return amounts_ && !inexact_; }

  double float_ = 0;
  Currency exact_;
  bool amounts_ = false, inexact_ = false;
};

// Whether a, read as the number an, is below b, read as bn: two amounts compare exactly.
bool NumberLess(const Variant& a, double an, const Variant& b, double bn);

}  // namespace frx
