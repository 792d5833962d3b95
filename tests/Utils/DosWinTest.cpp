#include "Utils/Text/Dos_win.h"

#include "TestText.h"

#include <gtest/gtest.h>

using testing_support::Bytes;

namespace {

TEST(Utils, CodePageTablesAndRules) {
  // Letters both ways by the table.
  std::string dos, win;
  for (int b = 0x80; b <= 0xAF; ++b) dos.push_back(static_cast<char>(b));
  for (int b = 0xE0; b <= 0xEF; ++b) dos.push_back(static_cast<char>(b));
  for (int b = 0xC0; b <= 0xFF; ++b) win.push_back(static_cast<char>(b));
  EXPECT_EQ(StrCoder(dos), win);
  EXPECT_EQ(StrCoder2Dos(win), dos);
  EXPECT_EQ(rtl::Cp866ToString(dos), rtl::AnsiToString(win));  // agrees with the published pages

  EXPECT_EQ(StrCoder(Bytes({0xF0, 0xF1, 0xB3})), Bytes({0xA8, 0xF1, 0xB3}));
  EXPECT_EQ(StrCoder2Dos(Bytes({0xA8, 0xB8})), Bytes({0xA8, 0xB8}));
  EXPECT_EQ(DosWin(Bytes({0xF0, 0xF1, 0xFC, 0xFE, 0xB3, 0xF2})), Bytes({0xA8, 0xB8, 0xB9, 0x7C, 0xB3, 0xF2}));
  EXPECT_EQ(WinToDos(Bytes({0xA8, 0xB8, 0xB9, 0xB0, 0xB1, 0xBA, 0xC0, 0xFF})),
            Bytes({0xF0, 0xF1, 0xFC, 0xF0, 0xF1, 0xFA, 0x80, 0xEF}));
  // A text starting with "[" is left whole; the same letters elsewhere are converted.
  EXPECT_EQ(WinToDos(Bytes({0x5B, 0xC0})), Bytes({0x5B, 0xC0}));
  EXPECT_EQ(WinToDos(Bytes({0x20, 0x5B, 0xC0})), Bytes({0x20, 0x5B, 0x80}));
  // Blank-only input: nothing by rules, byte for byte by the table.
  EXPECT_EQ(DosWin(" \t\x01 "), "");
  EXPECT_EQ(WinToDos("  "), "");
  EXPECT_EQ(StrCoder(" \t"), " \t");
  EXPECT_EQ(StrCoder(""), "");
}

TEST(Utils, LatinKeysGiveRussianLetters) {
  const std::string latin = "qwertyuiop[]QWERTYUIOP{asdfghjkl;ASDFGHJKL:zxcvbnm,.ZXCVBNM<>";
  std::string typed;
  for (char c : latin) typed.push_back(GetEngRuskey(c));
  EXPECT_EQ(rtl::AnsiToString(typed), u"йцукенгшщзхъЙЦУКЕНГШЩЗХфывапролджФЫВАПРОЛДЖячсмитьбюЯЧСМИТЬБЮ");
  const std::pair<int, int> others[] = {{0x27, 0xFD}, {0x22, 0xDD}, {0x2F, 0x2E}, {0x3F, 0x2C}, {0x40, 0x22},
                                        {0x5E, 0x3A}, {0x26, 0x3F}, {0x20, 0x20}, {0x7D, 0x7D}, {0x60, 0x60},
                                        {0x7E, 0x7E}, {0x23, 0x23}, {0x24, 0x24}, {0x7C, 0x7C}, {0x5C, 0x5C},
                                        {0x31, 0x31}, {0xC0, 0xC0}};
  for (auto [in, out] : others)
    EXPECT_EQ(static_cast<unsigned char>(GetEngRuskey(static_cast<char>(in))), out) << std::hex << in;
}

TEST(Utils, RussianCharacterClassesAndCase) {
  EXPECT_TRUE(RusK('\xA8'));
  EXPECT_TRUE(RusK('\xB8'));
  EXPECT_TRUE(RusK('\xC0'));
  EXPECT_FALSE(RusK('\xB9'));
  EXPECT_FALSE(RusKZ('\xA8'));
  EXPECT_TRUE(RusKZ('\xDF'));
  EXPECT_TRUE(RusKm('\xE0'));
  EXPECT_FALSE(RusKm('\xB8'));
  EXPECT_TRUE(EngK('_'));
  EXPECT_FALSE(EngK('{'));
  EXPECT_TRUE(NumKs("0123"));
  EXPECT_FALSE(NumKs(""));
  EXPECT_FALSE(NumKs("12a"));
  EXPECT_EQ(UpRusCh('\xB8'), '\xA8');
  EXPECT_EQ(DownRusCh('\xA8'), '\xA8');  // lowering leaves Ё as it is
  EXPECT_EQ(UpRusCh('a'), 'a');
  EXPECT_EQ(UpperStr("\xE0\xB8z"), "\xC0\xA8z");
  EXPECT_EQ(UpSt("\xC0\xDFZ"), "\xE0\xFFZ");
  EXPECT_EQ(UpSt(""), "");
  EXPECT_EQ(UpSOne("\xE8\xC2\xC0\xCD"), "\xC8\xE2\xE0\xED");  // иВАН -> Иван
  EXPECT_EQ(UpSOne(" \xC8\xC2"), " \xE8\xE2");                // a leading blank stays, the letter is lowered
  EXPECT_EQ(UpSOne("  "), "");
  EXPECT_EQ(InvertStr("abc"), "cba");
}

TEST(Utils, DelSpModesAndLookAlikes) {
  const std::string text = "  a b";
  EXPECT_EQ(DelSp(text, 0), "ab");
  EXPECT_EQ(DelSp(text, 1), "a b");
  EXPECT_EQ(DelSp(text, 2), "  ab");
  EXPECT_EQ(DelSp(text, 3), text);
  EXPECT_EQ(DelSp("a\tb", 0), "a\tb");  // only the space counts
  EXPECT_EQ(DelSp("", 0), "");

  EXPECT_EQ(GetRSChar("ABCEHKMOPTXy aceopx"),
            "\xC0\xC2\xD1\xC5\xCD\xCA\xCC\xCE\xD0\xD2\xD5\xF3 aceopx");

  std::string message = "old";
  EXPECT_TRUE(GetRusText("", message));
  EXPECT_EQ(message, "");
  EXPECT_TRUE(GetRusText("\xC8\xE2\xE0\xED\xA8", message));
  EXPECT_FALSE(GetRusText("\xC8\xE2\xE0\xED ", message));
  EXPECT_EQ(rtl::AnsiToString(message), u"Буква \" \" - латинская");
  EXPECT_FALSE(GetRusText("\xC8v", message));
  EXPECT_EQ(rtl::AnsiToString(message), u"Буква \"v\" - латинская");
}

}  // namespace
