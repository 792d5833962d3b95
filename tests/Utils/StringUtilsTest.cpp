#include "Utils/Text/StringUtils.h"

#include "Platform/Rtl/SysUtils.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>

using testing_support::Bytes;

namespace {

TEST(Utils, ValueToStringTable) {
  struct Case {
    const char16_t* amount;
    const char16_t* words;
  };
  const Case cases[] = {
      {u"1", u"Один тенге "},
      {u"0", u""},
      {u"", u""},
      {u"   ", u""},
      {u"2", u"Два тенге "},
      {u"5", u"Пять тенге "},
      {u"11", u"Одиннадцать тенге "},
      {u"21", u"Двадцать один тенге "},
      {u"1000", u"Одна тысяча тенге "},
      {u"2000000", u"Два миллиона тенге "},
      {u"1000000", u"Один миллион тенге "},
      {u"21000", u"Двадцать одна тысяча тенге "},
      {u"12000", u"Двенадцать тысяч тенге "},
      {u"1 234 567", u"Один миллион двести тридцать четыре тысячи пятьсот шестьдесят семь тенге "},
      {u"1234,5", u"Одна тысяча двести тридцать четыре тенге 50 тиын"},
      {u"0,07", u"07 тиын"},
      {u"2,995", u"Три тенге 00 тиын"},
      {u"102,3", u"Сто два тенге 30 тиын"},
      {u"999999999999999",
       u"Девятьсот девяносто девять триллионов девятьсот девяносто девять миллиардов девятьсот девяносто девять "
       u"миллионов девятьсот девяносто девять тысяч девятьсот девяносто девять тенге "},
      // The largest amount of the currency type to the tiyn, as the original's 80-bit type holds it.
      {u"99999999999999,99",
       u"Девяносто девять триллионов девятьсот девяносто девять миллиардов девятьсот девяносто девять "
       u"миллионов девятьсот девяносто девять тысяч девятьсот девяносто девять тенге 99 тиын"},
      {u"1000000000000000", u""},
      {u"1234.5", u""},  // a point is no separator where the comma is
      {u"abc", u""},
      {u"-5", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueToString(c.amount), c.words) << rtl::StringToUtf8(c.amount);
}

TEST(Utils, Base64LineBreaksEverySeventySixCharacters) {
  EXPECT_EQ(Base64EncodeBytes(""), "");
  EXPECT_EQ(Base64EncodeBytes("a"), "YQ==");
  EXPECT_EQ(Base64EncodeBytes("ab"), "YWI=");
  EXPECT_EQ(Base64EncodeBytes("abc"), "YWJj");
  const std::string line(57, 'x');
  const std::string encoded = Base64EncodeBytes(line);
  ASSERT_EQ(encoded.size(), 78u);
  EXPECT_EQ(encoded.substr(76), "\r\n");  // a full last line is ended too
  const std::string longer = Base64EncodeBytes(std::string(58, 'x'));
  EXPECT_EQ(longer.size(), 76u + 2 + 4);
  EXPECT_EQ(longer.substr(76, 2), "\r\n");
  // Every byte value survives, through the line breaks.
  std::string all;
  for (int i = 0; i < 256 * 3; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(Base64DecodeBytes(Base64EncodeBytes(all)), all);
}

TEST(Utils, Base64LinesAtEveryLengthAsCountedCharacterByCharacter) {
  // The encoder writes whole lines at once; a line count kept per character decides the breaks,
  // also where the padded last group ends a line.
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto counted = [&](const std::string& bytes) {
    std::string out;
    int line = 0;
    const auto put = [&](char c) {
      out += c;
      if (++line == 76) out += "\r\n", line = 0;
    };
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
      unsigned v = 0;
      for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
      for (std::size_t k = 0; k < 4; ++k) put(k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=');
    }
    return out;
  };
  std::string bytes;
  for (int n = 0; n <= 400; ++n) {
    SCOPED_TRACE(n);
    const std::string encoded = Base64EncodeBytes(bytes);
    ASSERT_EQ(encoded, counted(bytes));
    ASSERT_EQ(encoded.size(), Base64EncodedSize(bytes.size()));
    std::string decoded(Base64DecodedBound(encoded.size()), '\0');
    decoded.resize(Base64DecodeTo(encoded, decoded.data()));
    ASSERT_EQ(decoded, bytes);
    std::string appended = "head";
    Base64AppendBytes(appended, bytes);
    ASSERT_EQ(appended, "head" + encoded);
    bytes.push_back(static_cast<char>(n * 37));
  }
}

TEST(Utils, Base64DecoderSkipsBlanksAndRefusesGarbage) {
  EXPECT_EQ(Base64DecodeBytes(" YW\r\nJj \t"), "abc");
  EXPECT_EQ(Base64DecodeBytes("YQ=="), "a");
  EXPECT_EQ(Base64DecodeBytes("YWI"), "ab");  // missing padding is tolerated
  // Groups broken by blanks anywhere, and whole groups after them.
  EXPECT_EQ(Base64DecodeBytes("YWJjY\r\nWJjYW Jj\tYWJjYQ=="), "abcabcabcabca");
  EXPECT_EQ(Base64DecodeBytes("YWJjYWJjYQ"), "abcabca");
  for (const char* bad : {"YW*j", "Y", "YQ==YQ==", "Y===", "=YWJ", "YQ=a", "YWJjYW*j", "YWJj=WJj", "YWJjYQ==YWJj",
                          "YWJjY", "YWJjYWJ\x80", "YWJjYQ= =YWJj"})
    EXPECT_THROW(Base64DecodeBytes(bad), EConvertError) << bad;
}

TEST(Utils, LongBase64DecodesAlikeWhateverItsLinesAndBlanks) {
  // Long texts go in blocks of 32 characters; lines of any length, blanks and a bad character
  // anywhere in a block end a block where the characters one by one would.
  std::string bytes;
  for (int i = 0; i < 6000; ++i) bytes.push_back(static_cast<char>((i * 7919) >> 3 ^ i));
  std::string joined;
  for (char c : Base64EncodeBytes(bytes))
    if (c != '\r' && c != '\n') joined += c;
  const auto lines = [](const std::string& text, std::size_t width, const std::string& end) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += width) out += text.substr(i, width) + end;
    return out;
  };
  const auto blanks = [](std::string text) {
    for (std::size_t at = 5; at < text.size(); at += 97) text.insert(at, at % 2 ? " " : "\t\n");
    return text;
  };
  // Shorter texts end in every place of a block.
  for (std::size_t groups = 0; groups < 9; ++groups) {
    const std::string text = joined.substr(0, joined.size() - groups * 4);
    const std::string expected = bytes.substr(0, groups == 0 ? bytes.size() : (joined.size() - groups * 4) / 4 * 3);
    for (const std::string& form : {text, lines(text, 76, "\r\n"), lines(text, 64, "\n"), lines(text, 32, "\r\n"),
                                    lines(text, 100, "\n"), blanks(text)}) {
      // The output is exactly as long as its bound.
      std::string decoded(Base64DecodedBound(form.size()), '\0');
      decoded.resize(Base64DecodeTo(form, decoded.data()));
      ASSERT_EQ(decoded, expected) << groups << " " << form.size();
    }
  }
  for (std::size_t at : {0, 31, 32, 77, 1000, 7990}) {
    std::string bad = joined;
    bad[at] = '*';
    EXPECT_THROW(Base64DecodeBytes(bad), EConvertError) << at;
    bad[at] = '=';
    EXPECT_THROW(Base64DecodeBytes(bad), EConvertError) << at;
  }
}

TEST(Utils, Base64OfTextInBothModes) {
  EXPECT_EQ(EncodeBase64String(u"Я", true), u"LwQ=");      // UTF-16LE 2F 04
  EXPECT_EQ(EncodeBase64String(u"Я", false), u"3w==");     // Windows-1251 DF
  EXPECT_EQ(DecodeBase64String(u"LwQ=", true), u"Я");
  EXPECT_EQ(DecodeBase64String(u"3w==", false), u"Я");
}

TEST(Utils, Utf8CarriedInEightBitText) {
  const String text = u"Полис №5";
  const String carried = EncodeUtf8String(text);
  EXPECT_EQ(rtl::StringToAnsi(carried), rtl::StringToUtf8(text));
  EXPECT_EQ(DecodeUtf8String(carried), text);
  EXPECT_EQ(DecodeAnsiOrUtf8String("plain"), u"plain");
  EXPECT_EQ(DecodeAnsiOrUtf8String(Bytes({0xC0, 0xE0})), u"Аа");  // not UTF-8: Windows-1251
  EXPECT_EQ(DecodeAnsiOrUtf8String(rtl::StringToUtf8(u"Аа")), u"Аа");
}

TEST(Utils, SmallTextHelpers) {
  EXPECT_EQ(ZeroLPad(u"7", u"0", 3), u"007");
  EXPECT_EQ(ZeroLPad(u"", u"0", 3), u"");
  EXPECT_EQ(ZeroLPad(u"7", u"", 3), u"7");
  EXPECT_EQ(ZeroLPad(u"1234", u"0", 3), u"1234");
  EXPECT_EQ(StrPosEx(u"б", u"абаб", 3), 4);
  EXPECT_EQ(StrPosEx(u"x", u"абаб"), 0);
  EXPECT_EQ(AnsiPosEx("b", "abab", 3), 4);

  TMyStringBuilder b(u"ac");
  b.Put(1, u"b").Add(u"d").Add("\xC0").Add(u'!').Put(0, u"-", 2);
  EXPECT_EQ(b.ToString(), u"--abcdА!");
  EXPECT_THROW(b.Put(100, u"x"), EArgumentOutOfRangeException);

  const Variant array = CreateVarArray(3);
  EXPECT_TRUE(VarIsArray(array));
  EXPECT_EQ(VarArrayLowBound(array, 1), 0);
  EXPECT_EQ(VarArrayHighBound(array, 1), 2);
  EXPECT_TRUE(VarIsEmpty(array[2]));
}

}  // namespace
