// Values printed through a text object's display format: numbers, money, dates and truth values,
// with the format's own separators, and values that do not fit their format.
#include "Platform/Report/ReportFormat.h"
#include "Platform/Rtl/Currency.h"
#include "Platform/Rtl/DateUtils.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct TCase {
  const char* what;
  Variant value;
  frx::TDisplayKind kind;
  const char16_t* pattern;
  const char16_t* decimal;
  const char16_t* thousands;
  const char16_t* expected;
};

}  // namespace

TEST(Report, DisplayFormatsPrintValuesAsTemplatesAsk) {
  using enum frx::TDisplayKind;
  const TDateTime date = EncodeDate(2024, 3, 7) + EncodeTime(9, 5, 3, 0);
  const TCase cases[] = {
      {"money with kopecks, grouped", 1234567.891, dkNumeric, u"%2.2m", u"", u"", u"1\u00A0234\u00A0567,89 ₽"},
      {"number grouped", 1234567.891, dkNumeric, u"%2.2n", u"", u"", u"1\u00A0234\u00A0567,89"},
      {"the format's own separators", 1234.5, dkNumeric, u"%2.2n", u".", u" ", u"1 234.50"},
      {"fixed", -0.005, dkNumeric, u"%2.2f", u"", u"", u"-0,01"},
      {"integer from a float rounds", 41.6, dkNumeric, u"%d", u"", u"", u"42"},
      {"integer wider than 32 bits", 5000000000.0, dkNumeric, u"%d шт.", u"", u"", u"5000000000 шт."},
      {"FormatFloat pattern", 1234.5, dkNumeric, u"#,##0.00", u"", u"", u"1\u00A0234,50"},
      {"FormatFloat sections", -3.0, dkNumeric, u"0.0;(0.0);ноль", u"", u"", u"(3,0)"},
      {"FormatFloat zero section", 0.0, dkNumeric, u"0.0;(0.0);ноль", u"", u"", u"ноль"},
      {"zeros hidden by an empty section", 0.0, dkNumeric, u"#,##0.00;-#,##0.00;''", u"", u"", u""},
      {"no pattern", 2.5, dkNumeric, u"", u"", u"", u"2,5"},
      {"currency value", Variant(Currency::FromScaled(999900)), dkNumeric, u"%2.2m", u"", u"", u"99,99 ₽"},
      {"number held as text with a dot", String(u" 12.5 "), dkNumeric, u"%2.2n", u"", u"", u"12,50"},
      {"number held as text with a comma", String(u"12,5"), dkNumeric, u"0.000", u"", u"", u"12,500"},
      {"text under a number format", String(u"нет данных"), dkNumeric, u"%2.2n", u"", u"", u"нет данных"},
      {"pattern that does not fit", 7.0, dkNumeric, u"%s и %s", u"", u"", u"7"},
      {"date", Variant::FromDateTime(date), dkDateTime, u"dd.mm.yyyy", u"", u"", u"07.03.2024"},
      {"date and time", Variant::FromDateTime(date), dkDateTime, u"dd mmmm yyyy hh:nn", u"", u"", u"07 марта 2024 09:05"},
      {"date from text", String(u"07.03.2024"), dkDateTime, u"yyyy-mm-dd", u"", u"", u"2024-03-07"},
      {"date from a number", 45358.0, dkDateTime, u"dd.mm.yy", u"", u"", u"07.03.24"},
      {"date past the calendar", 1e12, dkDateTime, u"dd.mm.yyyy", u"", u"", u"1000000000000"},
      {"not a date", String(u"завтра"), dkDateTime, u"dd.mm.yyyy", u"", u"", u"завтра"},
      {"truth", true, dkBoolean, u"Нет,Да", u"", u"", u"Да"},
      {"untruth from a number", 0, dkBoolean, u"Нет,Да", u"", u"", u"Нет"},
      {"truth without texts", true, dkBoolean, u"", u"", u"", u"True"},
      {"text kind leaves numbers alone", 1234.5, dkText, u"%2.2n", u"", u"", u"1234,5"},
      {"null is empty", Variant(Null), dkNumeric, u"%2.2n", u"", u"", u""},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), dkNumeric, u"%2.2n", u"", u"", u"NAN"},
  };
  for (const TCase& c : cases) {
    frx::TDisplayFormat format;
    format.Kind = c.kind;
    format.FormatStr = c.pattern;
    format.DecimalSeparator = c.decimal;
    format.ThousandSeparator = c.thousands;
    EXPECT_EQ(frx::FormatDisplayValue(c.value, format), String(c.expected)) << c.what;
  }
}

TEST(Report, DisplayFormatKindsReadByTheirNames) {
  EXPECT_EQ(frx::DisplayKindFromName(u"fkNumeric"), frx::TDisplayKind::dkNumeric);
  EXPECT_EQ(frx::DisplayKindFromName(u"FKDATETIME"), frx::TDisplayKind::dkDateTime);
  EXPECT_EQ(frx::DisplayKindFromName(u"fkBoolean"), frx::TDisplayKind::dkBoolean);
  EXPECT_EQ(frx::DisplayKindFromName(u"fkSomethingNew"), frx::TDisplayKind::dkText);
  for (auto kind : {frx::TDisplayKind::dkText, frx::TDisplayKind::dkNumeric, frx::TDisplayKind::dkDateTime,
                    frx::TDisplayKind::dkBoolean})
    EXPECT_EQ(frx::DisplayKindFromName(frx::DisplayKindName(kind)), kind);
}
