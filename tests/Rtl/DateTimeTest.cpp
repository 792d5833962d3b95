#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/DateUtils.h"
#include "TestText.h"

#include <gtest/gtest.h>

namespace {

TEST(Rtl, DateSerialNumbers) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(EncodeDate(2024, 2, 1), 45323);
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593);
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  int y, m, d, h, n, s, z;
  DecodeDateTime(EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 58, 999), y, m, d, h, n, s, z);
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, z}), (std::vector<int>{2024, 2, 29, 23, 59, 58, 999}));
  // Before 1899 the time of day still counts forward from the date.
  DecodeDateTime(-1.25, y, m, d, h, n, s, z);
  EXPECT_EQ((std::vector<int>{y, m, d, h}), (std::vector<int>{1899, 12, 29, 6}));
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 12)), 7);  // a Saturday
}

TEST(Rtl, FormatDateTimePatterns) {
  const TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 45);
  struct Case {
    const char16_t* pattern;
    String text;
  };
  const Case cases[] = {
      {u"hh:nn:ss:zzz", u"07:08:09:045"},
      {u" HH:nn:ss.zzz", u" 07:08:09.045"},
      {u"yyyy-dd-mm hh:nn:ss.zzz ", u"2024-05-03 07:08:09.045 "},
      {u"dd.mm.yyyy hh:nn:ss", u"05.03.2024 07:08:09"},
      {u"YYYYMMDD", u"20240305"},
      {u"d/m/yy", u"5.3.24"},
      {u"h:mm", u"7:08"},  // minutes right after the hour
      // A month named after its day is in the genitive, as Windows' Russian locale prints it.
      {u"'Дата:' dd mmmm", u"Дата: 05 марта"},
      {u"d mmmm yyyy", u"5 марта 2024"},
      {u"d. MMMM yyyy", u"5. марта 2024"},
      {u"d' 'mmmm", u"5 марта"},
      {u"mmmm yyyy", u"Март 2024"},
      {u"mmmm d", u"Март 5"},
      {u"dddd mmmm", u"вторник Март"},
      {u"d 'числа' mmmm", u"5 числа Март"},
      {u"d yy mmmm", u"5 24 Март"},
      {u"dd mmm", u"05 мар"},
      {u"dddddd", u"5 марта 2024 г."},
      {u"c", u"05.03.2024 07:08:09"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, t), c.text) << rtl::StringToUtf8(c.pattern);
  EXPECT_EQ(DateToStr(EncodeDate(2024, 3, 5)), u"05.03.2024");
  // A twelve-hour clock wherever the pattern names one, in any letter case.
  const TDateTime evening = EncodeDate(2024, 3, 5) + EncodeTime(19, 8, 0, 0);
  const String pm = FormatSettings.TimePMString.empty() ? String(u"pm") : FormatSettings.TimePMString;
  const Case clocks[] = {
      {u"h:nn", u"19:08"}, {u"h:nn AM/PM", u"7:08 " + pm}, {u"h:nn am/Pm", u"7:08 " + pm}, {u"hh a/p", u"07 a.p"},
      {u"hh A/P", u"07 A.P"}, {u"hh A/", u"19 A."},
  };
  for (const auto& c : clocks) EXPECT_EQ(FormatDateTime(c.pattern, evening), c.text) << rtl::StringToUtf8(c.pattern);
}

TEST(Rtl, DateParsingUsesGivenSettings) {
  rtl::ManualClock clock(EncodeDate(2026, 6, 1));
  rtl::ScopedClock scoped(clock);
  TDateTime v = 0;
  EXPECT_TRUE(TryStrToDate(u"1.2.2024", v));
  EXPECT_EQ(v, EncodeDate(2024, 2, 1));
  EXPECT_TRUE(TryStrToDate(u"01.02.75", v));
  EXPECT_EQ(v, EncodeDate(2075, 2, 1));
  EXPECT_TRUE(TryStrToDate(u"01.02.77", v));
  EXPECT_EQ(v, EncodeDate(1977, 2, 1));
  EXPECT_TRUE(TryStrToDate(u"15.08", v));  // this year
  EXPECT_EQ(v, EncodeDate(2026, 8, 15));
  EXPECT_FALSE(TryStrToDate(u"30.02.2024", v));
  EXPECT_FALSE(TryStrToDate(u"01.02.2024x", v));
  EXPECT_TRUE(TryStrToDateTime(u"31.12.2024 23:59:58.5", v));
  EXPECT_DOUBLE_EQ(v, EncodeDate(2024, 12, 31) + EncodeTime(23, 59, 58, 500));
  EXPECT_FALSE(TryStrToDateTime(u"31.12.2024 24:00", v));
  TFormatSettings us = TFormatSettings::Invariant();
  EXPECT_TRUE(TryStrToDate(u"02/01/2024", v, us));
  EXPECT_EQ(v, EncodeDate(2024, 2, 1));
}

TEST(Rtl, ManualClockDrivesTicksAndNow) {
  rtl::ManualClock clock(EncodeDate(2024, 1, 1), 0xFFFFFFF0ULL);
  rtl::ScopedClock scoped(clock);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  clock.Advance(0x20);
  EXPECT_EQ(GetTickCount(), 0x10u);  // the 32-bit tick wraps as the original's did
  EXPECT_EQ(GetTickCount64(), 0x100000010ULL);
  EXPECT_EQ(Date(), EncodeDate(2024, 1, 1));
  EXPECT_NEAR(Time(), 32.0 / kMSecsPerDay, 1e-9);  // well under a millisecond
}

}  // namespace
