// The ".strg" file of a system trigger as bytes on disk: golden files for what the writer gives,
// and what the reader makes of files that other hands or tools may have written.

#include "Admin/SystemTriggerFile.h"

#include "Platform/Rtl/SysUtils.h"
#include "Utils/Packet/Packer.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace {

using admin::ReadSystemTriggerFile;
using admin::WriteSystemTriggerFile;

void ExpectGoldenBytes(const AnsiString& actual, const std::string& name) {
  const char* root = std::getenv("VESK_TEST_FIXTURES");
  const std::filesystem::path path = std::filesystem::path(root ? root : "tests/fixtures") / "Admin" / name;
  if (std::getenv("VESK_UPDATE_DUMPS") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden " << path << "; run with VESK_UPDATE_DUMPS=1 to write it";
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), actual) << name;
}

TSystemTriggerFileData Premium() {
  TSystemTriggerFileData data;
  data.TableName = u"CONTRACTS";
  data.TriggerName = u"calc_premium";
  data.TriggerHeader = u"Расчёт премии";
  data.TypeId = 8;
  data.Body = u"BEGIN\r\n  :NEW.PREMIUM := :NEW.SUM_INSURED * 0.015;\r\nEND;";
  return data;
}

TSystemTriggerFileData PremiumWithLists() {
  TSystemTriggerFileData data = Premium();
  data.TriggerHeader = u"Проверка ИИН и «премии»";
  // A body with Cyrillic, an И (its UTF-8 bytes hold 0x98), markup characters and a "]]".
  data.Body = u"BEGIN\r\n  -- Итог < 0 & a[b[1]] > 0\r\n  raise_application_error(-20001, 'Иначе');\r\nEND;";
  data.ButtonLocation = 2;
  data.ButtonField = u"PREMIUM";
  data.InputCheckingFields = {{u"SUM_INSURED", u"CONTRACTS"}, {u"PRODUCT_ID", u"CONTRACTS"}};
  data.Parameters = {{u"P_DATE", u"Дата расчёта", 3, u"", u""},
                     {u"P_CLIENT", u"Клиент", 5, u"CLIENTS", u"SELECT CLIENT_ID FROM CLIENTS\r\nWHERE NAME LIKE 'И%'"}};
  return data;
}

TEST(SystemTriggerFile, TheFixedEntriesAloneAsTheGoldenFile) {
  const AnsiString bytes = WriteSystemTriggerFile(Premium());
  ExpectGoldenBytes(bytes, "calc_premium-fixed.strg");
  // CR LF after every line, the last included; no bare CR or LF; no byte-order mark.
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ("\r\n", bytes.substr(bytes.size() - 2));
  EXPECT_NE(0xEF, static_cast<unsigned char>(bytes[0]));
  EXPECT_EQ('<', bytes[0]);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      EXPECT_EQ('\n', bytes[i + 1]) << i;
    }
    if (bytes[i] == '\n') {
      EXPECT_EQ('\r', bytes[i - 1]) << i;
    }
  }
  const TSystemTriggerFileData back = ReadSystemTriggerFile(bytes);
  EXPECT_TRUE(back.InputCheckingFields.empty());
  EXPECT_TRUE(back.Parameters.empty());
  EXPECT_EQ(Premium().Body, back.Body);
}

TEST(SystemTriggerFile, FieldsParametersAndCyrillicAsTheGoldenFileAndBack) {
  const TSystemTriggerFileData data = PremiumWithLists();
  const AnsiString bytes = WriteSystemTriggerFile(data);
  ExpectGoldenBytes(bytes, "calc_premium-lists.strg");
  // Raw and CDATA values stand as readable UTF-8 (И is D0 98); "]]" is written "]!]".
  EXPECT_NE(AnsiString::npos, bytes.find("raw='1'>\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB0 \xD0\x98\xD0\x98\xD0\x9D"));
  EXPECT_NE(AnsiString::npos, bytes.find("a[b[1]!]"));
  EXPECT_NE(AnsiString::npos, bytes.find("Name='INPUT_CHECKING_FIELDTBL2' raw='1'>CONTRACTS<"));
  EXPECT_NE(AnsiString::npos, bytes.find("Name='PARAM_DATA_TYPE_ID2'>5<"));

  const TSystemTriggerFileData back = ReadSystemTriggerFile(bytes);
  EXPECT_EQ(data.TableName, back.TableName);
  EXPECT_EQ(data.TriggerName, back.TriggerName);
  EXPECT_EQ(data.TriggerHeader, back.TriggerHeader);
  EXPECT_EQ(8, back.TypeId);
  EXPECT_EQ(2, back.ButtonLocation);
  EXPECT_EQ(data.Body, back.Body);
  EXPECT_EQ(u"PREMIUM", back.ButtonField);
  ASSERT_EQ(2u, back.InputCheckingFields.size());
  EXPECT_EQ(u"PRODUCT_ID", back.InputCheckingFields[1].FieldName);
  EXPECT_EQ(u"CONTRACTS", back.InputCheckingFields[1].TableName);
  ASSERT_EQ(2u, back.Parameters.size());
  EXPECT_EQ(u"P_CLIENT", back.Parameters[1].Name);
  EXPECT_EQ(u"Клиент", back.Parameters[1].Caption);
  EXPECT_EQ(5, back.Parameters[1].DataTypeId);
  EXPECT_EQ(u"CLIENTS", back.Parameters[1].TableName);
  EXPECT_EQ(data.Parameters[1].Sql, back.Parameters[1].Sql);
  EXPECT_EQ(u"", back.Parameters[0].TableName);
  // Written again, the trigger gives the same bytes.
  EXPECT_EQ(bytes, WriteSystemTriggerFile(back));
}

// Replaces the first occurrence, for files made by hand from a written one.
AnsiString Replaced(AnsiString text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(AnsiString::npos, at) << from;
  if (at != AnsiString::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SystemTriggerFile, ReadsFilesThatOtherHandsWrote) {
  const AnsiString written = WriteSystemTriggerFile(PremiumWithLists());
  // Numbering stops at the first missing number: 1 and 3 give one parameter.
  TSystemTriggerFileData withThird = PremiumWithLists();
  withThird.Parameters.push_back({u"P3", u"Третий", 1, u"", u""});
  const AnsiString gap = Replaced(WriteSystemTriggerFile(withThird), "Name='PARAM2'", "Name='PARAMX2'");
  EXPECT_EQ(1u, ReadSystemTriggerFile(gap).Parameters.size());

  // Numbers that do not convert read as 0; a type written as text is taken as its number.
  AnsiString numbers = Replaced(written, "Name='PARAM_DATA_TYPE_ID2'>5<", "Name='PARAM_DATA_TYPE_ID2'>пять<");
  numbers = Replaced(numbers, "<Parameter Type='Double' Name='SYSTEM_TRIGGER_TYPE_ID'>8<",
                     "<Parameter Type='String' Name='SYSTEM_TRIGGER_TYPE_ID' raw='1'>7<");
  const TSystemTriggerFileData read = ReadSystemTriggerFile(numbers);
  EXPECT_EQ(0, read.Parameters[1].DataTypeId);
  EXPECT_EQ(7, read.TypeId);

  // An XML tool that turned the line ends into LF, or left none after the last line: the body
  // comes back with CR LF between its lines all the same.
  AnsiString lf;
  for (char c : written)
    if (c != '\r') lf += c;
  lf.pop_back();
  const TSystemTriggerFileData fromLf = ReadSystemTriggerFile(lf);
  EXPECT_EQ(PremiumWithLists().Body, fromLf.Body);
  EXPECT_EQ(PremiumWithLists().Parameters[1].Sql, fromLf.Parameters[1].Sql);

  // Missing entries read as empty text or 0.
  const TSystemTriggerFileData bare = ReadSystemTriggerFile("<Parameters unicode='1'></Parameters>\r\n");
  EXPECT_EQ(u"", bare.TableName);
  EXPECT_EQ(0, bare.TypeId);
  EXPECT_EQ(u"", bare.Body);

  // A file that is no packet gives the packet's error.
  for (const char* text : {"not a packet", "<Other></Other>", "<Parameters><Parameter Type='String'>x</Parameter></Parameters>"}) {
    try {
      ReadSystemTriggerFile(text);
      ADD_FAILURE() << text;
    } catch (const Exception& e) {
      EXPECT_EQ(0u, e.Message().find(u"Ошибка обработки пакета")) << text;
    }
  }
}

void ExpectSame(const TSystemTriggerFileData& a, const TSystemTriggerFileData& b) {
  EXPECT_EQ(a.TableName, b.TableName);
  EXPECT_EQ(a.TriggerName, b.TriggerName);
  EXPECT_EQ(a.TriggerHeader, b.TriggerHeader);
  EXPECT_EQ(a.TypeId, b.TypeId);
  EXPECT_EQ(a.ButtonLocation, b.ButtonLocation);
  EXPECT_EQ(a.Body, b.Body);
  EXPECT_EQ(a.ButtonField, b.ButtonField);
  ASSERT_EQ(a.InputCheckingFields.size(), b.InputCheckingFields.size());
  for (std::size_t i = 0; i < a.InputCheckingFields.size(); ++i) {
    EXPECT_EQ(a.InputCheckingFields[i].FieldName, b.InputCheckingFields[i].FieldName);
    EXPECT_EQ(a.InputCheckingFields[i].TableName, b.InputCheckingFields[i].TableName);
  }
  ASSERT_EQ(a.Parameters.size(), b.Parameters.size());
  for (std::size_t i = 0; i < a.Parameters.size(); ++i) {
    EXPECT_EQ(a.Parameters[i].Name, b.Parameters[i].Name);
    EXPECT_EQ(a.Parameters[i].Caption, b.Parameters[i].Caption);
    EXPECT_EQ(a.Parameters[i].DataTypeId, b.Parameters[i].DataTypeId);
    EXPECT_EQ(a.Parameters[i].TableName, b.Parameters[i].TableName);
    EXPECT_EQ(a.Parameters[i].Sql, b.Parameters[i].Sql);
  }
}

TEST(SystemTriggerFile, WhatItReadsItWritesSoThatItReadsBackTheSame) {
  // Values the usual raw and CDATA forms cannot hold, as a file that carries them in the packet's
  // other forms gives them: control characters, a form feed in the body, the CDATA form's own
  // escape, a lone surrogate, a number past the double's range.
  struct Planted {
    const char* what;
    std::function<void(TPacker&)> put;
  };
  const std::vector<Planted> planted = {
      {"a control character in every name",
       [](TPacker& p) {
         for (const char16_t* name : {u"Table_Name", u"SYSTEM_TRIGGER_NAME", u"SYSTEM_TRIGGER", u"BUTTON_FIELD",
                                      u"Input_Checking_Field1", u"Input_Checking_FieldTbl1", u"param1",
                                      u"param_caption1", u"param_table_name1"})
           p.AddString(name, String(u"A\x01B\x1F"));
       }},
      {"a form feed and a vertical tab in the body and the query",
       [](TPacker& p) {
         p.AddString(u"System_Trigger_Body", u"BEGIN\f\r\n  NULL;\vEND;");
         p.AddString(u"param1", u"P");
         p.AddString(u"param_sql1", u"SELECT 1\f FROM DUAL");
       }},
      {"characters the ANSI code page lacks in the body and the query",
       [](TPacker& p) {
         p.AddString(u"System_Trigger_Body", u"x := '\u2713 \u170C';");
         p.AddString(u"param1", u"P");
         p.AddString(u"param_sql1", u"SELECT '\u2713' FROM DUAL");
       }},
      {"the CDATA form's escape, and a run of brackets, in the body and the query",
       [](TPacker& p) {
         p.AddString(u"System_Trigger_Body", u"x := a]!]b;");
         p.AddString(u"param1", u"P");
         p.AddString(u"param_sql1", u"SELECT a[b[1]]] FROM DUAL");
       }},
      {"a CR alone in a name and a lone surrogate in the header",
       [](TPacker& p) {
         p.AddString(u"Table_Name", u"A\rB");
         p.AddString(u"SYSTEM_TRIGGER", String(u"x") + char16_t(0xD800) + u"y");
       }},
      {"a type past the double's range", [](TPacker& p) { p.AddString(u"System_Trigger_Type_ID", u"1e400", utils::kPackerRaw); }},
  };
  for (const Planted& c : planted) {
    SCOPED_TRACE(c.what);
    TPacker packet(nullptr);
    packet.AutoUpdate = false;
    c.put(packet);
    const TSystemTriggerFileData read = ReadSystemTriggerFile(packet.GetPacket());
    const AnsiString written = WriteSystemTriggerFile(read);
    TSystemTriggerFileData back;
    ASSERT_NO_THROW(back = ReadSystemTriggerFile(written)) << written;
    ExpectSame(read, back);
    EXPECT_EQ(written, WriteSystemTriggerFile(back));
  }
  // What the writer could never write is refused as the packet's error: a control character
  // standing in a raw value.
  const AnsiString raw = "<Parameters unicode='1'><Parameter Type='String' Name='TABLE_NAME' raw='1'>A\x01B</Parameter></Parameters>";
  try {
    ReadSystemTriggerFile(raw);
    ADD_FAILURE() << "read a control character in a raw value";
  } catch (const Exception& e) {
    EXPECT_EQ(0u, e.Message().find(u"Ошибка обработки пакета"));
  }
}

// Texts that take every form and escape the file has: references in the raw form, a "!" between
// brackets in the CDATA form, line ends of every kind, characters of four UTF-8 bytes, characters
// only the Base64 form keeps; numbers out of the ordinary.
TSystemTriggerFileData OddTexts() {
  TSystemTriggerFileData data;
  data.TableName = u"A&B<C>D\tE\nF";
  data.TriggerName = u"имя \U0001D11E";
  data.TriggerHeader = u"строка\rвторая";
  data.TypeId = 1e300;
  data.ButtonLocation = -1.5e-7;
  data.Body = u"a]]b\r\nc\rd\ne\tf «№» Ё \u0098 ~\x7F";
  data.InputCheckingFields = {{u"F&1", u"T<2>"}, {u"", u"\u00A0"}};
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  data.Parameters = {{u"P1", u"Подпись", nan, u"", u"SELECT ']]]' FROM DUAL"},
                     {u"P2", u"", inf, u"T", u"x ]!] y"},
                     {u"P3", u"\U0001D11E", -0.0, u"\uFFFE", u"SELECT '\u2713'"},
                     {String(u"P\x01"), u"c", 123456789012345678.0, u"T", u""},
                     {String(u"P") + char16_t(0xD800), u"c", 0.1, u"x\ry", u"l1\nl2\rl3\r\n]"}};
  return data;
}

// Both readers give the same trigger, or both the same error.
void ExpectReadAsThePacketReads(const AnsiString& text) {
  std::optional<TSystemTriggerFileData> read, byPacket;
  String error, packetError = u"(none)";
  try {
    read = ReadSystemTriggerFile(text);
  } catch (const Exception& e) {
    error = e.Message();
  }
  try {
    byPacket = admin::ReadSystemTriggerFileByPacket(text);
    packetError.clear();
  } catch (const Exception& e) {
    packetError = e.Message();
  }
  EXPECT_EQ(packetError, error);
  if (read && byPacket) ExpectSame(*byPacket, *read);
}

TEST(SystemTriggerFile, OddTextsAsTheGoldenFileAndBackAsThePacketReadsThem) {
  const AnsiString bytes = WriteSystemTriggerFile(OddTexts());
  ExpectGoldenBytes(bytes, "odd-texts.strg");
  ExpectReadAsThePacketReads(bytes);
  const TSystemTriggerFileData back = ReadSystemTriggerFile(bytes);
  EXPECT_EQ(OddTexts().TableName, back.TableName);
  EXPECT_EQ(OddTexts().TriggerName, back.TriggerName);
  EXPECT_EQ(u"a]]b\r\nc\r\nd\r\ne\tf «№» Ё \u0098 ~\x7F", back.Body);
  EXPECT_EQ(OddTexts().Parameters[2].Sql, back.Parameters[2].Sql);
  EXPECT_EQ(u"l1\r\nl2\r\nl3\r\n]", back.Parameters[4].Sql);
  // Numbers that are no finite double read as 0.
  EXPECT_EQ(0, back.Parameters[0].DataTypeId);
  EXPECT_EQ(0, back.Parameters[1].DataTypeId);
  EXPECT_EQ(0.1, back.Parameters[4].DataTypeId);
}

// Each CR LF as the given line end.
AnsiString LineEndsAs(const AnsiString& text, const std::string& end) {
  AnsiString out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\r\n") == 0) out += end, ++i;
    else out += text[i];
  }
  return out;
}

AnsiString AllReplaced(AnsiString text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != AnsiString::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(SystemTriggerFile, ReadsEveryTextAsThePacketReadsIt) {
  const AnsiString lists = WriteSystemTriggerFile(PremiumWithLists());
  const AnsiString odd = WriteSystemTriggerFile(OddTexts());
  const AnsiString spaced = AllReplaced(odd, "><", ">\r\n <");
  const std::vector<std::pair<const char*, AnsiString>> texts = {
      {"as written", lists},
      {"odd texts as written", odd},
      {"LF line ends and none at the end", LineEndsAs(odd, "\n").substr(0, LineEndsAs(odd, "\n").size() - 1)},
      {"CR line ends", LineEndsAs(odd, "\r")},
      {"blanks and line ends between the elements and in them", spaced},
      {"blanks and line ends between the elements", AllReplaced(odd, "</Parameter><", "</Parameter>\r\n\t<")},
      {"blanks before the root", "  \r\n" + lists},
      {"names in lower case", Replaced(Replaced(lists, "Name='PARAM_SQL2'", "Name='param_sql2'"), "Name='TABLE_NAME'", "Name='Table_Name'")},
      {"a name twice, the first of it counts",
       Replaced(lists, "<Parameter Type='String' Name='TABLE_NAME'", "<Parameter Type='String' Name='TABLE_NAME' raw='1'>FIRST</Parameter><Parameter Type='String' Name='TABLE_NAME'")},
      {"a number with a leading zero", Replaced(lists, "Name='PARAM2'", "Name='PARAM02'")},
      {"numbering past the elements", Replaced(lists, "Name='PARAM2'", "Name='PARAM999999999'")},
      {"a name too long to be asked for", Replaced(lists, "Name='PARAM2'", "Name='PARAM_SQL_OF_THE_SECOND_PARAMETER_2'")},
      {"a number as a raw text with a comma", Replaced(lists, "<Parameter Type='Double' Name='BUTTON_LOCATION'>2<", "<Parameter Type='String' Name='BUTTON_LOCATION' raw='1'> 2,5 <")},
      {"a number in a CDATA section", Replaced(lists, "<Parameter Type='Double' Name='BUTTON_LOCATION'>2<", "<Parameter Type='String' Name='BUTTON_LOCATION' xml:space='preserve' CData='1'><![CDATA[7]]><")},
      {"a text as a number", Replaced(lists, "<Parameter Type='String' Name='TABLE_NAME' raw='1'>CONTRACTS<", "<Parameter Type='Double' Name='TABLE_NAME'>1E5<")},
      {"a number that does not convert", Replaced(lists, "Name='PARAM_DATA_TYPE_ID2'>5<", "Name='PARAM_DATA_TYPE_ID2'>five<")},
      {"other references in a raw value", Replaced(odd, "A&amp;B", "A&#38;B&apos;")},
      {"a character reference in a raw value", Replaced(lists, ">CONTRACTS<", ">&#1055;&#x41f;<")},
      {"a reference that is none", Replaced(odd, "A&amp;B", "A&amp B")},
      {"a \">\" in a raw value", Replaced(lists, ">CONTRACTS<", ">CON>TRACTS<")},
      {"bytes that are no UTF-8 in a raw value", Replaced(lists, ">CONTRACTS<", ">CON\xC0\x80\xFF\xD0TRACTS<")},
      {"bytes that are no UTF-8 in a CDATA section", Replaced(lists, "BEGIN", "BE\xC0\x80\xFF\xE0\x80\x80\xED\xA0\x80GIN\xD0")},
      {"a character of four bytes in a CDATA section", Replaced(lists, "BEGIN", "BE\xF0\x9D\x84\x9EGIN")},
      {"characters outside the code page in a CDATA section", Replaced(lists, "BEGIN", "BE\xE2\x9C\x93\xC3\xBF\xE2\x80\x94GIN")},
      {"a Base64 text with a blank", Replaced(lists, "'PARAM_CAPTION2'>", "'PARAM_CAPTION2'> ")},
      {"a Base64 text cut short", Replaced(lists, "'PARAM_CAPTION2'>", "'PARAM_CAPTION2'>A")},
      {"a Base64 text with data after its padding", Replaced(lists, "'PARAM_CAPTION2'>", "'PARAM_CAPTION2'>AA==AAAA")},
      {"a Base64 text of an odd byte count", Replaced(lists, "'PARAM_CAPTION2'>", "'PARAM_CAPTION2'>AAA=")},
      {"a control character in a CDATA section", Replaced(lists, "BEGIN", "BE\x01GIN")},
      {"a control character in a name", Replaced(lists, "Name='PARAM2'", "Name='PAR\x01M2'")},
      {"a line end in a name", Replaced(lists, "Name='PARAM2'", "Name='PARAM\n2'")},
      {"a self-closing element", Replaced(lists, "<Parameter Type='String' Name='TABLE_NAME' raw='1'>CONTRACTS</Parameter>", "<Parameter Type='String' Name='TABLE_NAME' raw='1'/>")},
      {"text after a CDATA section", Replaced(lists, "]]></Parameter>", "]]>x</Parameter>")},
      {"a CDATA section never closed", Replaced(lists, "]]></Parameter>", "</Parameter>")},
      {"an element of another type", Replaced(lists, "Type='Double' Name='BUTTON_LOCATION'", "Type='Integer' Name='BUTTON_LOCATION'")},
      {"a blob", Replaced(lists, "Name='PARAM_CAPTION2'>", "Name='PARAM_CAPTION2' Blob='1'>")},
      {"attributes in another order", Replaced(lists, "Type='String' Name='TABLE_NAME' raw='1'", "raw='1' Name='TABLE_NAME' Type='String'")},
      {"a root without Unicode", Replaced(lists, "<Parameters unicode='1'>", "<Parameters>")},
      {"a declaration before the root", "<?xml version='1.0' encoding='UTF-8'?>\r\n" + lists},
      {"text after the root", lists + "x"},
      {"a second root", lists + lists},
      {"cut short", lists.substr(0, lists.size() / 2)},
      {"empty", ""},
  };
  for (const auto& [what, text] : texts) {
    SCOPED_TRACE(what);
    ExpectReadAsThePacketReads(text);
  }
}

TEST(SystemTriggerFile, ProposesTheNameFromTableTriggerAndType) {
  EXPECT_EQ(u"CONTRACTS.calc_premium.8.strg", admin::SystemTriggerFileName(u"CONTRACTS", u"calc_premium", 8));
  EXPECT_EQ(u"CONTRACTS.8.strg", admin::SystemTriggerFileName(u"CONTRACTS", u"", 8));
}

}  // namespace
