/*
 * Checks TMemIniFile through real files in a temporary folder. Values are written, saved with
 * UpdateFile and read back by a second object, or a file is written by hand and then read. Some
 * tests also compare the raw bytes, because the encoding, line ends and plain values are part of
 * what must stay stable. Each test uses a file name of its own, since the folder is shared within
 * the process.
 */
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/IniFiles.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

String TempFile(const char* name) {
  // The process id keeps test processes that run at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("vesk-vcl-ini-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return rtl::Utf8ToString((dir / name).string());
}

std::string ReadBytes(const String& file) {
  // Binary mode keeps the byte order mark and the CRLF line ends as they are on disk.
  std::ifstream in(rtl::StringToUtf8(file), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Vcl, MemIniFileKeepsTypedValuesInUtf8) {
  String file = TempFile("layout.ini");
  // Removes a leftover of an earlier run, so the first read must give its default.
  DeleteFile(file);
  {
    TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadString(u"Grid", u"Width", u"none"), u"none");
    ini.WriteString(u"Отчёт", u"Период", u"2024");
    ini.WriteInteger(u"Grid", u"Width", 150);
    ini.WriteFloat(u"Grid", u"Ratio", 0.25);
    ini.WriteBool(u"Grid", u"Visible", true);
    ini.WriteDate(u"Grid", u"From", EncodeDate(2024, 3, 1));
    // Overwrites the value 150 without adding a key. The first spelling and position stay, which
    // is why the key list below begins with Width.
    ini.WriteString(u"grid", u"WIDTH", u"160");  // the same key in other letter case
    ini.UpdateFile();
  }
  std::string bytes = ReadBytes(file);
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(bytes.find(rtl::StringToUtf8(u"[Отчёт]\r\nПериод=2024\r\n")), std::string::npos);
  EXPECT_NE(bytes.find("Ratio=0.25\r\n"), std::string::npos);

  TMemIniFile again(file);
  EXPECT_EQ(again.ReadInteger(u"GRID", u"width", 0), 160);
  EXPECT_DOUBLE_EQ(again.ReadFloat(u"Grid", u"Ratio", 0), 0.25);
  EXPECT_TRUE(again.ReadBool(u"Grid", u"Visible", false));
  EXPECT_EQ(again.ReadDate(u"Grid", u"From", 0), EncodeDate(2024, 3, 1));
  // Letter case is ignored for Cyrillic section names too, not just for Latin ones.
  EXPECT_EQ(again.ReadString(u"отчёт", u"Период", u""), u"2024");
  EXPECT_TRUE(again.SectionExists(u"Отчёт"));
  EXPECT_FALSE(again.ValueExists(u"Grid", u"Height"));
  // Both removals act on the object in memory, and ReadSection shows them without a save.
  again.EraseSection(u"Отчёт");
  again.DeleteKey(u"Grid", u"Ratio");
  TStringList keys;
  again.ReadSection(u"Grid", keys);
  EXPECT_EQ(keys.Text(), u"Width\r\nVisible\r\nFrom\r\n");
  DeleteFile(file);
}

TEST(Vcl, MemIniFileReadsWhatPeopleWrite) {
  String file = TempFile("hand.ini");
  {
    std::ofstream out(rtl::StringToUtf8(file), std::ios::binary);
    // A key before the first section is dropped, spaces around names and values are trimmed, and
    // only the first "=" separates. A comma serves as decimal sign and 0x1F reads as 31. Text that
    // is no number, or a date that does not exist such as 31 February, gives the caller's default.
    out << "orphan=1\n; comment\n[ Main ]\n  Key = value with = sign  \nRatio=1,5\nCount=0x1F\nBad=abc\nDate=31.02.2024\n";
  }
  TMemIniFile ini(file);
  EXPECT_EQ(ini.ReadString(u"Main", u"Key", u""), u"value with = sign");
  EXPECT_DOUBLE_EQ(ini.ReadFloat(u"Main", u"Ratio", 0), 1.5);
  EXPECT_EQ(ini.ReadInteger(u"Main", u"Count", 0), 31);
  EXPECT_EQ(ini.ReadInteger(u"Main", u"Bad", 7), 7);
  EXPECT_EQ(ini.ReadDate(u"Main", u"Date", 1.0), 1.0);
  EXPECT_FALSE(ini.ValueExists(u"", u"orphan"));
  TStringList sections;
  ini.ReadSections(sections);
  EXPECT_EQ(sections.Text(), u"Main\r\n");
  DeleteFile(file);
}

TEST(Vcl, MemIniFileHexadecimalIntegersAreThirtyTwoBits) {
  const String file = TempFile("hex.ini");
  DeleteFile(file);
  TMemIniFile ini(file);
  const struct {
    const char16_t* text;
    int expected;
  } cases[] = {
      {u"0xFFFFFFFF", -1},         {u"0x7FFFFFFF", 2147483647}, {u"0x80000000", -2147483647 - 1},
      {u"0XffFF", 65535},          {u"0x100000000", 7},         {u"0x", 7},
      {u"0xFFFFFFFG", 7},
  };
  for (const auto& c : cases) {
    ini.WriteString(u"Main", u"Value", c.text);
    EXPECT_EQ(ini.ReadInteger(u"Main", u"Value", 7), c.expected) << rtl::StringToUtf8(c.text);
  }
}

TEST(Vcl, MemIniFileIsReplacedWholeNeverWrittenInPlace) {
  const String file = TempFile("replaced.ini");
  {
    TMemIniFile ini(file);
    ini.WriteString(u"Grid", u"Width", u"1");
    ini.UpdateFile();
  }
  // A reader that opened the file before the save still reads the old content whole.
  std::ifstream before(rtl::StringToUtf8(file), std::ios::binary);
  TMemIniFile ini(file);
  ini.WriteString(u"Grid", u"Width", String(10000, u'2'));
  ini.UpdateFile();
  const std::string old(std::istreambuf_iterator<char>(before), {});
  EXPECT_NE(old.find("Width=1\r\n"), std::string::npos);
  EXPECT_EQ(TMemIniFile(file).ReadString(u"Grid", u"Width", u""), String(10000, u'2'));
  // Nothing left beside it.
  const auto folder = std::filesystem::path(rtl::StringToUtf8(file)).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().find("replaced.ini."), std::string::npos) << entry.path();
  // A file that cannot be written raises, and the old one stays.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  ini.WriteString(u"Grid", u"Width", u"3");
  // The superuser is not bound by folder permissions, so the failure cannot be expected there.
  if (::geteuid() != 0) {
    EXPECT_THROW(ini.UpdateFile(), EInOutError);
  }
  // Restored before the cleanup, as deleting a file needs write access to its folder.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  EXPECT_EQ(TMemIniFile(file).ReadString(u"Grid", u"Width", u""), String(10000, u'2'));
  DeleteFile(file);
}

// Values with line breaks add no sections or keys and read back as they were written; files
// written before read as they did, and ordinary values keep their bytes.
TEST(Vcl, MemIniFileValuesWithLineBreaksReadBackUnchanged) {
  // Covers a break followed by text that looks like a section and a key, spaces at the ends, and
  // backslash sequences beside real line breaks, which must not be confused on reading.
  const String values[] = {
      u"Иванов\r\n[Evil]\r\nCLIENT_ID.IDValue=666",
      u"a\nb", u"a\rb", u"\n", u"  с пробелами \n по краям  ", u"C:\\new\\x41\nвторая",
      u"\x1B" u"начинается с метки", u"  \x1B\\n", u"\\n\\x0A\\\\", u"табуляция\t\nи \x01",
  };
  const String file = TempFile("escaped.ini");
  DeleteFile(file);
  {
    TMemIniFile ini(file);
    for (std::size_t i = 0; i < std::size(values); ++i) ini.WriteString(u"Saved", u"V" + IntToStr(static_cast<int>(i)), values[i]);
    ini.WriteString(u"Saved", u"Plain", u"C:\\new\\x41");
    ini.UpdateFile();
  }
  EXPECT_NE(ReadBytes(file).find("Plain=C:\\new\\x41\r\n"), std::string::npos);
  TMemIniFile again(file);
  TStringList sections, keys;
  again.ReadSections(sections);
  EXPECT_EQ(sections.Text(), u"Saved\r\n");
  again.ReadSection(u"Saved", keys);
  // Ten values and Plain make eleven keys; a line break stored as it is would have split values
  // into further lines.
  EXPECT_EQ(keys.Count(), static_cast<int>(std::size(values)) + 1);
  for (std::size_t i = 0; i < std::size(values); ++i)
    EXPECT_EQ(again.ReadString(u"Saved", u"V" + IntToStr(static_cast<int>(i)), u"нет"), values[i])
        << rtl::StringToUtf8(values[i]);
  EXPECT_EQ(again.ReadString(u"Saved", u"Plain", u""), u"C:\\new\\x41");

  // A file as the program wrote it before: backslashes, spaces around "=", control characters
  // trimmed at the ends.
  {
    std::ofstream out(rtl::StringToUtf8(file), std::ios::binary);
    // Here a backslash followed by n is plain text and stays two characters. Esc holds one control
    // character, which is trimmed away, so the key exists with an empty value and the default is
    // not used.
    out << "[Old]\r\nPath = C:\\new\\x41 \r\nEsc=\x1B\r\nTab=\tзначение\\n\t\r\n";
  }
  TMemIniFile old(file);
  EXPECT_EQ(old.ReadString(u"Old", u"Path", u""), u"C:\\new\\x41");
  EXPECT_EQ(old.ReadString(u"Old", u"Esc", u"нет"), u"");
  EXPECT_EQ(old.ReadString(u"Old", u"Tab", u""), u"значение\\n");
  DeleteFile(file);
}
