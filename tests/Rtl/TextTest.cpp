#include "Platform/Rtl/Strings.h"
#include "Platform/Rtl/SysUtils.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(Rtl, Windows1251RoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const String text = rtl::AnsiToString(all);
  ASSERT_EQ(text.size(), 256u);
  EXPECT_EQ(rtl::StringToAnsi(text), all);
  EXPECT_EQ(text[0x98], 0x0098);  // the unassigned byte keeps a character of its own
  EXPECT_EQ(text[0xC0], u'А');
  EXPECT_EQ(text[0xFF], u'я');
  EXPECT_EQ(text[0xA8], u'Ё');
  EXPECT_EQ(text[0xB9], u'№');
  // Through UTF-8 and back as well.
  EXPECT_EQ(rtl::StringToAnsi(rtl::Utf8ToString(rtl::StringToUtf8(text))), all);
  EXPECT_EQ(rtl::StringToAnsi(u"€ Ω"), "\x88 ?");
}

TEST(Rtl, Cp866Table) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const String text = rtl::Cp866ToString(all);
  EXPECT_EQ(rtl::StringToCp866(text), all);
  EXPECT_EQ(text[0x80], u'А');
  EXPECT_EQ(text[0xAF], u'п');
  EXPECT_EQ(text[0xE0], u'р');
  EXPECT_EQ(text[0xF0], u'Ё');
  EXPECT_EQ(text[0xF1], u'ё');
  EXPECT_EQ(text[0xFC], u'№');
  EXPECT_EQ(text[0xC4], 0x2500);
}

TEST(Rtl, Utf8Conversions) {
  EXPECT_EQ(rtl::StringToUtf8(u"Привет"), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  EXPECT_EQ(rtl::Utf8ToString("\xF0\x9F\x98\x80"), String(u"\U0001F600"));
  EXPECT_EQ(rtl::StringToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // Malformed input is marked, never dropped.
  EXPECT_EQ(rtl::Utf8ToString("a\xC0z"), String(u"a\uFFFDz"));
  EXPECT_EQ(rtl::Utf8ToString("\xE0\x80\x80"), String(u"\uFFFD\uFFFD\uFFFD"));  // overlong
  EXPECT_FALSE(rtl::IsValidUtf8("\xC0\xE0"));
  EXPECT_TRUE(rtl::IsValidUtf8("abc \xD0\x90"));
  // Each sequence after ASCII of every length around a step of eight, and before more of it.
  const struct {
    std::string_view bytes;
    bool valid;
  } sequences[] = {
      {"\xD0\x90", true},      {"\xC2\x80", true},     {"\xDF\xBF", true},         {"\xE2\x82\xBD", true},
      {"\xF0\x9F\x98\x80", true}, {"\xC1\xBF", false}, {"\xC0\x80", false},        {"\xD0", false},
      {"\xD0z", false},          {"\xD0\xD0", false},    {"\xED\xA0\x80", false},    {"\xF4\x90\x80\x80", false},
      {"\x80", false},           {"\xFF", false},         {"\xE2\x82", false},         {"\xE0\x80\x80", false},
  };
  for (const auto& s : sequences) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (const std::size_t after : {0, 1, 9}) {
        const std::string text = std::string(before, 'a') + std::string(s.bytes) + std::string(after, 'b');
        EXPECT_EQ(rtl::IsValidUtf8(text), s.valid) << before << " " << after << " " << s.bytes.size();
      }
    }
  }
  EXPECT_EQ(rtl::StringToUtf8(String(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(rtl::Utf16LeBytesToString(rtl::StringToUtf16LeBytes(u"Яz")), u"Яz");
  EXPECT_EQ(rtl::StringToUtf16LeBytes(u"Я"), std::string("\x2F\x04", 2));
}

TEST(Rtl, OneBasedHelpers) {
  const String s = u"абвгд";
  EXPECT_EQ(Copy(s, 2, 3), u"бвг");
  EXPECT_EQ(Copy(s, 0, 2), u"аб");
  EXPECT_EQ(Copy(s, 4, 100), u"гд");
  EXPECT_EQ(Copy(s, 6, 1), u"");
  EXPECT_EQ(Pos(u"вг", s), 3);
  EXPECT_EQ(Pos(u"x", s), 0);
  EXPECT_EQ(Pos(u"а", s, 2), 0);
  EXPECT_EQ(Trim(String(u" \t a b \r\n")), u"a b");
  EXPECT_EQ(UpperCase(u"abcабв"), u"ABCабв");
  EXPECT_EQ(AnsiUpperCase(u"abcабвё"), u"ABCАБВЁ");
  EXPECT_EQ(AnsiLowerCase(u"ABCАБВЁ"), u"abcабвё");
  // Kazakh letters fold too, so that a search finds a name typed in the other case.
  EXPECT_EQ(AnsiUpperCase(u"әғқңөұүһі ӏӂ"), u"ӘҒҚҢӨҰҮҺІ ӀӁ");
  EXPECT_EQ(AnsiLowerCase(u"ӘҒҚҢӨҰҮҺІ ӀӁ"), u"әғқңөұүһі ӏӂ");
  EXPECT_TRUE(AnsiSameText(u"Әйгерім Құлымбетова", u"ӘЙГЕРІМ ҚҰЛЫМБЕТОВА"));
  EXPECT_TRUE(SameText(u"Table_ID", u"TABLE_id"));
  EXPECT_FALSE(SameText(u"Таблица", u"ТАБЛИЦА"));
  EXPECT_TRUE(AnsiSameText(u"Таблица", u"ТАБЛИЦА"));
}

}  // namespace
