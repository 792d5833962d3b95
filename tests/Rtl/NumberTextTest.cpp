#include "Platform/Rtl/NumberText.h"
#include "Platform/Rtl/SysUtils.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct FloatCase {
  double value;
  const char16_t* text;
};

TEST(Rtl, FloatToStrGeneralFormat) {
  const FloatCase cases[] = {
      {0, u"0"},
      {1.5, u"1,5"},
      {-2.25, u"-2,25"},
      {1e15, u"1E15"},
      {123456789012345.0, u"123456789012345"},
      {1234567890123456.0, u"1,23456789012346E15"},
      {1.5e-7, u"1,5E-7"},
      // The original switches to the exponent below 1E-4, not at 1E-5 as its manual says.
      {0.0001, u"0,0001"},
      {0.00001, u"1E-5"},
      {1.0 / 3, u"0,333333333333333"},
      {100, u"100"},
      {-0.0, u"0"},
      {1e100, u"1E100"},
      {2.5e-300, u"2,5E-300"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
  EXPECT_EQ(FloatToStr(1.5, TFormatSettings::Invariant()), u"1.5");
}

TEST(Rtl, FloatToStrFGeneralWholeNumbersByPrecision) {
  struct Case {
    double value;
    int precision;
    const char16_t* text;
  } cases[] = {
      {12345, 5, u"12345"},           {-99999, 5, u"-99999"},
      {123456, 5, u"1,2346E5"},       {100000, 5, u"1E5"},
      {7, 1, u"7"},                   {10, 1, u"1E1"},
      {-0.0, 3, u"0"},                {999999999999999, 15, u"999999999999999"},
      {-999999999999999, 18, u"-999999999999999"},
      {1e15, 17, u"1000000000000000"}, {4503599627370497, 16, u"4503599627370497"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FloatToStrF(c.value, TFloatFormat::ffGeneral, c.precision, 0), c.text) << c.value << " " << c.precision;
}

TEST(Rtl, StrToFloatFollowsTheSeparator) {
  double v = 0;
  EXPECT_TRUE(TryStrToFloat(u" 1234,5 ", v));
  EXPECT_DOUBLE_EQ(v, 1234.5);
  EXPECT_FALSE(TryStrToFloat(u"1234.5", v));  // a point is no number where the comma is the separator
  EXPECT_TRUE(TryStrToFloat(u"-1,5E-7", v));
  EXPECT_DOUBLE_EQ(v, -1.5e-7);
  EXPECT_FALSE(TryStrToFloat(u"", v));
  EXPECT_FALSE(TryStrToFloat(u"1,2,3", v));
  EXPECT_FALSE(TryStrToFloat(u"1E", v));
  EXPECT_TRUE(TryStrToFloatAnySeparator(u"2.5", v));
  EXPECT_DOUBLE_EQ(v, 2.5);
  EXPECT_TRUE(TryStrToFloatAnySeparator(u"2,5", v));
  EXPECT_THROW(StrToFloat(u"abc"), EConvertError);
}

TEST(Rtl, IntegerTexts) {
  EXPECT_EQ(IntToStr(-9223372036854775807LL - 1), u"-9223372036854775808");
  int v = 0;
  EXPECT_TRUE(TryStrToInt(u" 42 ", v));
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(TryStrToInt(u"$FF", v));
  EXPECT_EQ(v, 255);
  EXPECT_FALSE(TryStrToInt(u"2147483648", v));
  EXPECT_FALSE(TryStrToInt(u"12a", v));
  EXPECT_EQ(StrToIntDef(u"", 7), 7);
  EXPECT_THROW(StrToInt(u"x"), EConvertError);
}

TEST(Rtl, FormatPatterns) {
  EXPECT_EQ(Format(u"%5d|", {42}), u"   42|");
  EXPECT_EQ(Format(u"%-5d|", {42}), u"42   |");
  EXPECT_EQ(Format(u"%.2d %s", {7, String(u"тиын")}), u"07 тиын");
  EXPECT_EQ(Format(u"%.2d", {-7}), u"-07");
  EXPECT_EQ(Format(u"%s=%x", {String(u"a"), 255}), u"a=FF");
  EXPECT_EQ(Format(u"%.3f", {2.0 / 3}), u"0,667");
  EXPECT_EQ(Format(u"%1:s %0:s", {String(u"a"), String(u"b")}), u"b a");
  EXPECT_EQ(Format(u"100%%", {}), u"100%");
  EXPECT_THROW(Format(u"%d", {String(u"x")}), EConvertError);
  EXPECT_THROW(Format(u"%d %d", {1}), EConvertError);
  EXPECT_EQ(Format(u"%d", {INT64_MIN}), u"-9223372036854775808");
  EXPECT_EQ(Format(u"%.20d", {INT64_MIN}), u"-09223372036854775808");
}

TEST(Rtl, FormatBoundsWidthsAndPrecisions) {
  const String bound = IntToStr(kMaxFormatWidth);
  EXPECT_EQ(Format(u"%" + bound + u"d", {1}).size(), static_cast<std::size_t>(kMaxFormatWidth));
  EXPECT_EQ(Format(u"%." + bound + u"d", {1}).size(), static_cast<std::size_t>(kMaxFormatWidth));
  // Past the bound, and far past the range of an int while it is read: the format error.
  const String over = IntToStr(kMaxFormatWidth + 1);
  const String patterns[] = {u"%" + over + u"d", u"%." + over + u"d", u"%99999999999d", u"%.99999999999f",
                             u"%-4294967297s", u"%99999999999:d"};
  for (const String& pattern : patterns) EXPECT_THROW(Format(pattern, {1}), EConvertError) << ToAnsi(pattern);
  EXPECT_THROW(Format(u"%*d", {std::int64_t{1} << 40, 1}), EConvertError);
  EXPECT_THROW(Format(u"%.*d", {-(std::int64_t{1} << 40), 1}), EConvertError);
  EXPECT_EQ(Format(u"%*d", {3, 1}), u"  1");
}

TEST(Rtl, FormatFloatPatterns) {
  EXPECT_EQ(FormatFloat(u"###0", 123456.7), u"123457");
  EXPECT_EQ(FormatFloat(u"###0", 0), u"0");
  EXPECT_EQ(FormatFloat(u"0.00", 3.14159), u"3,14");
  EXPECT_EQ(FormatFloat(u"0.00;-0.00;''", 0), u"");
  EXPECT_EQ(FormatFloat(u"0.00;-0.00;нет", 0), u"нет");
  EXPECT_EQ(FormatFloat(u"0.00;-0.00;нет", 2), u"2,00");
  EXPECT_EQ(FormatFloat(u"0.##", 3.1), u"3,1");
  EXPECT_EQ(FormatFloat(u"#,##0.00", 1234567.891, TFormatSettings::Invariant()), u"1,234,567.89");
  EXPECT_EQ(FormatFloat(u"0.00", -1.005), u"-1,00");  // the double below 1.005 rounds down
  // A long pattern keeps every digit it asks for.
  EXPECT_EQ(FormatFloat(u"0." + String(500, u'0'), 1.5), u"1,5" + String(499, u'0'));
  EXPECT_EQ(FormatFloat(String(400, u'0'), 1e300).size(), 400u);
}

// The C library's "%.*f" with the Russian separator and without a "-" before nothing but zeros.
String PrintfFixed(double value, int decimals) {
  std::vector<char> text(static_cast<std::size_t>(std::snprintf(nullptr, 0, "%.*f", decimals, value)) + 1);
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  std::string s(text.data());
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  if (const auto dot = s.find('.'); dot != std::string::npos) s[dot] = ',';
  return String(s.begin(), s.end());
}

// Doubles of every kind: amounts in kopecks, ties of binary fractions, values near powers of ten,
// subnormals, and random bits over the whole finite range.
std::vector<double> SampleDoubles() {
  std::vector<double> values = {0.125, 0.375, 2.675, 1.005, 0.5, 1.5, 2.5, -2.5, 0.045, 1e-5, -0.004, -0.0, 5e-324,
                                2.2250738585072014e-308, 999999999999999.5, 9999999999999998.0, 1e15, 0.1 + 0.2,
                                123456.785, 4503599627370495.5, 1.7976931348623157e308, -1e300};
  std::mt19937_64 random(129);
  for (int i = 0; i < 4000; ++i) {
    const auto kopecks = static_cast<double>(random() % 100000000000);
    values.push_back((i % 2 ? -kopecks : kopecks) / 100);
    values.push_back(static_cast<double>(random() % 1000000) / std::pow(10.0, static_cast<double>(random() % 12)));
    double bits = 0;
    do {
      const std::uint64_t word = random();
      std::memcpy(&bits, &word, sizeof bits);
    } while (!std::isfinite(bits));
    values.push_back(bits);
  }
  return values;
}

TEST(Rtl, FixedTextIsTheCorrectlyRoundedOne) {
  // Ties of binary fractions go to the even digit; what only looks like a tie goes the way its
  // double lies.
  const struct {
    double value;
    int decimals;
    const char16_t* text;
  } cases[] = {
      {0.125, 2, u"0,12"},  {0.375, 2, u"0,38"},     {2.675, 2, u"2,67"}, {1.005, 2, u"1,00"},
      {0.5, 0, u"0"},       {1.5, 0, u"2"},          {2.5, 0, u"2"},      {-0.004, 2, u"0,00"},
      {-0.0, 2, u"0,00"},   {5e-324, 3, u"0,000"},   {-1.5, 0, u"-2"},    {1e16, 2, u"10000000000000000,00"},
      {1e17, 2, u"1E+17"},  {123456789012345678.0, 2, u"1,2345678901234568E+17"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStrF(c.value, TFloatFormat::ffFixed, 18, c.decimals), c.text) << c.value << " " << c.decimals;
  for (const double value : SampleDoubles()) {
    if (std::fabs(value) >= 1e16) continue;  // the exponent's text, above
    for (const int decimals : {0, 2, 4, 9, 18}) {
      ASSERT_EQ(FloatToStrF(value, TFloatFormat::ffFixed, 18, decimals), PrintfFixed(value, decimals))
          << value << " " << decimals;
    }
    ASSERT_EQ(FormatFloat(u"0.00", value), PrintfFixed(value, 2)) << value;
  }
  // As many digits as a pattern asks for, each the exact binary value's.
  EXPECT_EQ(FormatFloat(u"0." + String(60, u'0'), 0.1), PrintfFixed(0.1, 60));
  EXPECT_EQ(FormatFloat(String(320, u'0'), 1.7976931348623157e308), String(11, u'0') + PrintfFixed(1.7976931348623157e308, 0));
}

TEST(Rtl, GeneralTextReadsBackAsFifteenDigits) {
  // The general format's 15 significant digits name the same double as the C library's.
  for (const double value : SampleDoubles()) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    if (std::isinf(std::strtod(text, nullptr))) continue;  // the largest doubles round past the range
    double printed = 0;
    ASSERT_TRUE(TryStrToFloat(FloatToStr(value), printed)) << value;
    ASSERT_EQ(printed, std::strtod(text, nullptr)) << value << " " << ToAnsi(FloatToStr(value));
  }
  EXPECT_EQ(FloatToStr(5e-324), u"4,94065645841247E-324");
  EXPECT_EQ(FloatToStrF(-1234.56, TFloatFormat::ffExponent, 4, 2), u"-1,235E+03");
}

}  // namespace

// One number, date or time reads as one: cut to fit its cell it would read as another, so it shows
// as marks. A text that only holds digits and signs (a list of numbers or dates, a phone number) is
// text, and shows cut as text.
TEST(Rtl, ReadsAsNumberOnlyForASingleNumberDateOrTime) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"7", true},
      {u"-1 234 567,89", true},
      {u"99\u00A0999\u00A0999,99", true},
      {u"1,234,567.89", true},
      {u"1.234.567,89", true},
      {u"(1 234,56)", true},
      {u"12,5 %", true},
      {u"1 500 \u20BD", true},
      {u"1,5E-7", true},
      {u"1E15", true},
      {u",5", true},
      {u"31.12.2024", true},
      {u"2024-12-31", true},
      {u"31.12.2024 23:59", true},
      {u"23:59:30", true},
      {u"", false},
      {u"-", false},
      {u"E5", false},
      {u"10001, 10002, 10003", false},
      {u"10 001, 10 002", false},
      {u"1,234,5", false},
      {u"1234 567", false},
      {u"+7 (701) 123-45-67", false},
      {u"8-701-123-45-67", false},
      {u"01.02.2024, 02.02.2024", false},
      {u"12:30 - 13:00", false},
      {u"№ 15", false},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(ReadsAsNumber(text), number) << rtl::StringToUtf8(text);
}
