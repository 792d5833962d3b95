#include "Platform/Rtl/NumberText.h"
#include "Platform/Rtl/SysUtils.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cstdint>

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
