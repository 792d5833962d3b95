// The packet's XML text: the writer byte for byte, round trips, the reader's rules and errors,
// and the masked text that goes to the log.
#include "LogTestSupport.h"
#include "Utils/Packet/Compression.h"
#include "Utils/Log/Log.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Packet/PacketText.h"
#include "Utils/Text/StringUtils.h"
#include "TestText.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace utils;
using testing_support::Hex;

constexpr char kPrefix[] = "Ошибка обработки пакета - ";

std::string Utf8(const String& s) { return rtl::StringToUtf8(s); }

// The error message of reading a text outside construction; empty when it reads.
std::string ReadError(AnsiString text) {
  TPacker p(nullptr);
  try {
    p.SetPacket(&text);
  } catch (const Exception& e) {
    return Utf8(e.Message());
  }
  return std::string();
}

// The content of one element of a written text.
std::string ElementOf(const std::string& text, const std::string& name) {
  const auto at = text.find("Name='" + name + "'");
  const auto open = text.find('>', at) + 1;
  return text.substr(open, text.find("</Parameter>", open) - open);
}

TEST(Utils, PackerWorkedExampleInBothModes) {
  rtl::ManualClock clock;
  rtl::ScopedClock scoped(clock);
  for (const bool unicode : {true, false}) {
    SCOPED_TRACE(unicode ? "Unicode" : "ANSI");
    AnsiString text;
    TPacker p(&text);
    p.Unicode = unicode;
    p.AddInteger(u"TABLE_ID", 15);
    p.AddString(u"TABLE_NAME", u"CLIENTS", kPackerRaw);
    p.AddString(u"COMMENT", u"abc");
    p.AddDouble(u"SUM", 1.5);
    p.AddNull(u"PHOTO", kPackerBlob);
    const std::string expected =
        std::string(unicode ? "<Parameters unicode='1'>" : "<Parameters>") +
        "<Parameter Type='Integer' Name='TABLE_ID'>15</Parameter>"
        "<Parameter Type='String' Name='TABLE_NAME' raw='1'>CLIENTS</Parameter>"
        "<Parameter Type='String' Name='COMMENT'>" + (unicode ? "YQBiAGMA" : "YWJj") + "</Parameter>"
        "<Parameter Type='Double' Name='SUM'>1.5</Parameter>"
        "<Parameter Type='String' Name='PHOTO' Blob='1'></Parameter>"
        "</Parameters>";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(p.GetPacket(), expected);

    AnsiString copy = text;
    TPacker back(&copy);
    EXPECT_EQ(back.Unicode, unicode);
    ASSERT_EQ(back.Count(), 5);
    const char16_t* sorted[] = {u"COMMENT", u"PHOTO", u"SUM", u"TABLE_ID", u"TABLE_NAME"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(back.ParameterAt(i)->Name, sorted[i]);
    EXPECT_EQ(back.GetInteger(u"table_id"), 15);
    EXPECT_EQ(back.GetType(u"TABLE_ID"), kPackerInteger);
    EXPECT_EQ(back.GetString(u"TABLE_NAME"), u"CLIENTS");
    EXPECT_EQ(back.FindParameter(u"TABLE_NAME")->Flags, static_cast<std::uint32_t>(kPackerRaw));
    EXPECT_EQ(back.GetString(u"COMMENT"), u"abc");
    EXPECT_EQ(back.GetDouble(u"SUM"), 1.5);
    EXPECT_EQ(back.GetType(u"PHOTO"), kPackerBlob);
    EXPECT_TRUE(back.IsEmpty(u"PHOTO"));
    EXPECT_FALSE(back.Dirty());
    EXPECT_EQ(copy, text);  // reading leaves the text alone
  }
}

TEST(Utils, PackerEmptyPacketText) {
  AnsiString text;
  TPacker p(&text);
  EXPECT_EQ(p.Count(), 0);
  EXPECT_EQ(text, "");
  p.UpdatePacket();
  EXPECT_EQ(text, "<Parameters unicode='1'></Parameters>");
  p.Unicode = false;
  p.UpdatePacket();
  EXPECT_EQ(text, "<Parameters></Parameters>");
}

TEST(Utils, PackerRoundTripOfEveryKindInBothModes) {
  std::string allBytes;  // every byte but the control characters that XML refuses
  for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
  std::string cdataBytes;
  for (int b = 0; b < 256; ++b)
    if (b >= 0x20 || b == 9 || b == 10) cdataBytes.push_back(static_cast<char>(b));
  cdataBytes += "]]>x]!]";

  struct Row {
    const char* label;
    std::function<void(TPacker&)> add;
    int type;           // after the read
    std::uint32_t flags;
    String text;        // GetString after the read
    std::string bytes;  // GetAnsiString after the read
  };
  const String cyrillic = u"Страховой случай №5 «Иванов» — ЁЖИК";
  const String raw = u"<a href='x'>&amp; \"Иванов\" И</a>";
  const std::string rawBlob = rtl::StringToAnsi(u"Иванов <&> ") + "\x98";
  const std::vector<Row> rows = {
      {"String", [](TPacker& p) { p.AddString(u"S_ASCII", u"CLIENTS"); }, kPackerString, 0, u"CLIENTS", "CLIENTS"},
      {"String Cyrillic", [&](TPacker& p) { p.AddString(u"S_RU", cyrillic); }, kPackerString, 0, cyrillic,
       rtl::StringToAnsi(cyrillic)},
      {"String empty", [](TPacker& p) { p.AddString(u"S_EMPTY", u""); }, kPackerString, 0, u"", ""},
      {"raw", [&](TPacker& p) { p.AddString(u"RAW", raw, kPackerRaw); }, kPackerString, kPackerRaw, raw,
       rtl::StringToAnsi(raw)},
      {"raw empty", [](TPacker& p) { p.AddString(u"RAW_EMPTY", u"", kPackerRaw); }, kPackerString, kPackerRaw, u"", ""},
      {"CDATA String",
       [](TPacker& p) { p.AddString(u"CD", u"if a]]>b then ]!] Ж\tИ", kPackerCData); }, kPackerBlob, kPackerCData,
       u"if a]]>b then ]] Ж\tИ", rtl::StringToAnsi(u"if a]]>b then ]] Ж\tИ")},
      {"CDATA String empty", [](TPacker& p) { p.AddString(u"CD_EMPTY", u"", kPackerCData); }, kPackerBlob, kPackerCData,
       u"", ""},
      {"CDATA and raw", [](TPacker& p) { p.AddString(u"BOTH", u"a<b", kPackerCData | kPackerRaw); }, kPackerString,
       kPackerRaw, u"a<b", "a<b"},
      {"CDATA Blob",
       [&](TPacker& p) {
         p.AddBlob(u"CD_BLOB", cdataBytes);
         p.FindParameter(u"CD_BLOB")->Flags = kPackerCData;
       },
       kPackerBlob, kPackerCData, rtl::AnsiToString(cdataBytes.substr(0, cdataBytes.size() - 7) + "]]>x]]"),
       cdataBytes.substr(0, cdataBytes.size() - 7) + "]]>x]]"},
      // Raw and CDATA Blobs keep their payload wherever the mode holds it.
      {"raw Blob",
       [&](TPacker& p) {
         p.AddBlob(u"RAW_BLOB", rawBlob);
         p.FindParameter(u"RAW_BLOB")->Flags = kPackerRaw;
       },
       kPackerBlob, kPackerRaw, rtl::AnsiToString(rawBlob), rawBlob},
      {"Integer", [](TPacker& p) { p.AddInteger(u"I", -2147483647 - 1); }, kPackerInteger, 0, u"-2147483648",
       "-2147483648"},
      {"Double", [](TPacker& p) { p.AddDouble(u"D", -1.5e-7); }, kPackerDouble, 0, u"-1.5E-7", "-1.5E-7"},
      {"DateTime", [](TPacker& p) { p.AddDateTime(u"DT", 45351.75); }, kPackerDateTime, 0, u"45351.75", "45351.75"},
      {"DateTime zero", [](TPacker& p) { p.AddDateTime(u"DT_ZERO", 0); }, kPackerDateTime, 0, u"", ""},
      {"Unknown", [](TPacker& p) { p.AddNull(u"U", kPackerUnknown); }, kPackerUnknown, 0, u"", ""},
      {"Blob", [&](TPacker& p) { p.AddBlob(u"BLOB", allBytes); }, kPackerBlob, 0, rtl::AnsiToString(allBytes),
       allBytes},
      {"Blob empty", [](TPacker& p) { p.AddNull(u"BLOB_EMPTY", kPackerBlob); }, kPackerBlob, 0, u"", ""},
      {"Blob 512", [](TPacker& p) { p.AddBlob(u"B512", std::string(512, 'x')); }, kPackerBlob, 0,
       String(512, u'x'), std::string(512, 'x')},
      {"Blob 513", [](TPacker& p) { p.AddBlob(u"B513", std::string(513, 'y')); }, kPackerBlob, 0,
       String(513, u'y'), std::string(513, 'y')},
      {"String 513", [](TPacker& p) { p.AddString(u"S513", String(513, u'Ж')); }, kPackerString, 0,
       String(513, u'Ж'), std::string(513, '\xC6')},
  };

  rtl::ManualClock clock;
  rtl::ScopedClock scoped(clock);
  for (const bool unicode : {true, false}) {
    AnsiString text;
    TPacker p(&text);
    p.AutoUpdate = false;
    p.CompressValues = true;
    p.Unicode = unicode;
    for (const auto& row : rows) row.add(p);
    p.GetPacket();

    AnsiString copy = text;
    TPacker back(&copy);
    ASSERT_EQ(back.ErrorText(), u"");
    EXPECT_EQ(back.Unicode, unicode);
    EXPECT_EQ(back.Count(), static_cast<int>(rows.size()));
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.label) + (unicode ? " Unicode" : " ANSI"));
      const String name = p.ParameterAt(static_cast<int>(&row - rows.data()))->Name;
      const TPackerParameter* q = back.FindParameter(name);
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(q->Type, row.type);
      EXPECT_EQ(q->Flags, row.flags);
      EXPECT_EQ(back.GetString(name), row.text);
      EXPECT_EQ(Hex(back.GetAnsiString(name)), Hex(row.bytes));
    }

    // Compression: byte payloads longer than 512 only; Unicode-mode Strings never.
    EXPECT_NE(text.find("Name='B512' Blob='1'>"), std::string::npos);
    EXPECT_NE(text.find("Name='B513' Compressed='1' Blob='1'>"), std::string::npos);
    EXPECT_EQ(Hex(Base64DecodeBytes(ElementOf(text, "B513")).substr(0, 2)), "78 DA");
    EXPECT_EQ(text.find("Name='S513' Compressed='1'>") != std::string::npos, !unicode);
    // Writing what was read gives the same text as writing the read packet's parameters again.
    back.UpdatePacket();
    AnsiString again = copy;
    TPacker third(&again);
    third.UpdatePacket();
    EXPECT_EQ(again, copy);
  }
}

TEST(Utils, PackerContentForms) {
  rtl::ManualClock clock;
  rtl::ScopedClock scoped(clock);
  AnsiString text;
  TPacker p(&text);
  p.AutoUpdate = false;
  p.AddBlob(u"B57", std::string(57, '\xFF'));
  p.AddString(u"CD", u"a]]>b И", kPackerCData);
  p.AddString(u"RAW", u"<&>'\"И", kPackerRaw);
  p.AddBlob(u"CDB", "x]]y");
  p.FindParameter(u"CDB")->Flags = kPackerCData;
  p.GetPacket();
  // 57 bytes: one full line of Base64, and its line break.
  EXPECT_EQ(ElementOf(text, "B57"), std::string(76, '/') + "\r\n");
  EXPECT_NE(text.find("Name='CD' xml:space='preserve' CData='1'><![CDATA[a]!]>b \xD0\x98]]></Parameter>"),
            std::string::npos);
  EXPECT_EQ(ElementOf(text, "RAW"), "&lt;&amp;&gt;'\"\xD0\x98");
  EXPECT_NE(text.find("Name='CDB' Blob='1' xml:space='preserve' CData='1'><![CDATA[x]!]y]]>"), std::string::npos);
}

TEST(Utils, PackerWriterEscapesNamesAndTypedValues) {
  AnsiString text;
  TPacker p(&text);
  auto odd = std::make_unique<TPackerParameter>();
  odd->Type = kPackerUnknown;
  odd->Name = u"A&B<C>'D";
  odd->Value = u"</Parameter><Parameter Type='String' Name='X'>&";
  p.AddParameter(std::move(odd));
  EXPECT_EQ(text,
            "<Parameters unicode='1'><Parameter Type='Unknown' Name='A&amp;B&lt;C&gt;&apos;D'>"
            "&lt;/Parameter&gt;&lt;Parameter Type='String' Name='X'&gt;&amp;</Parameter></Parameters>");
  AnsiString copy = text;
  TPacker back(&copy);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.ParameterAt(0)->Name, u"A&B<C>'D");
  EXPECT_EQ(back.ParameterAt(0)->Value, u"</Parameter><Parameter Type='String' Name='X'>&");
}

TEST(Utils, PackerCDataWithARunOfBracketsKeepsThePacketWhole) {
  // Pairs replaced one after another would write "]!]]>" and close the section early.
  AnsiString text;
  TPacker p(&text);
  p.AutoUpdate = false;
  p.AddString(u"A", u"x]]]>y", kPackerCData);
  p.AddInteger(u"B", 7);
  const AnsiString written = p.GetPacket();
  EXPECT_NE(written.find("<![CDATA[x]!]!]>y]]>"), AnsiString::npos) << written;
  AnsiString copy = written;
  TPacker back(&copy);
  ASSERT_TRUE(back.ErrorText().empty()) << rtl::StringToUtf8(back.ErrorText());
  EXPECT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetInteger(u"B"), 7);
  EXPECT_EQ(back.GetString(u"A"), u"x]]!]>y");  // "]!]" reads as "]]": the form cannot carry every run
}

TEST(Utils, PackerNamesOutsideTheCodePageSurviveAWrite) {
  AnsiString text = "<Parameters><Parameter Type='Text' Name='A&#x2122;&#x3A9;&#xAAAA0;'>&#x3A9;</Parameter></Parameters>";
  TPacker p(&text);
  ASSERT_EQ(p.Count(), 1);
  EXPECT_EQ(p.ParameterAt(0)->Name, u"A\u2122\u03A9\U000AAAA0");
  p.UpdatePacket();
  // ™ is in Windows-1251 (0x99); Ω and the rest are not, and go as references.
  EXPECT_EQ(text, "<Parameters><Parameter Type='Unknown' Name='A\x99&#937;&#699040;'>&#937;</Parameter></Parameters>");
  AnsiString copy = text;
  TPacker back(&copy);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.ParameterAt(0)->Name, u"A\u2122\u03A9\U000AAAA0");
  EXPECT_EQ(back.ParameterAt(0)->Value, u"\u03A9");
}

TEST(Utils, PackerNamesAndTypedValuesKeepTabsAndLineEnds) {
  // A name read with a tab reference came back with a blank once written literally.
  AnsiString text = "<Parameters><Parameter Type='Text' Name='A&#9;B&#10;C&#13;D'>x&#13;y\tz</Parameter></Parameters>";
  TPacker p(&text);
  ASSERT_TRUE(p.ErrorText().empty());
  ASSERT_EQ(p.Count(), 1);
  EXPECT_EQ(p.ParameterAt(0)->Name, u"A\tB\nC\rD");
  EXPECT_EQ(p.ParameterAt(0)->Value, u"x\ry\tz");
  p.UpdatePacket();
  EXPECT_EQ(text,
            "<Parameters><Parameter Type='Unknown' Name='A&#9;B&#10;C&#13;D'>x&#13;y\tz</Parameter></Parameters>");
  AnsiString copy = text;
  TPacker back(&copy);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.ParameterAt(0)->Name, u"A\tB\nC\rD");
  EXPECT_EQ(back.ParameterAt(0)->Value, u"x\ry\tz");
}

TEST(Utils, PackerReaderAcceptsWhatOtherWritersProduce) {
  // Another writer: declaration with a foreign encoding, double quotes, line breaks between
  // elements, references, lower-case types, flags on types that ignore them, duplicate names.
  AnsiString text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<Parameters>\r\n"
      "  <Parameter Type=\"string\" Name=\"name\">yOLg7Q==</Parameter>\r\n"
      "  <Parameter Type=\"Integer\" Name=\"ID\" Blob=\"1\">42</Parameter>\r\n"
      "  <Parameter Type=\"Text\" Name=\"Note\">\xC8\xE2\xE0\xED &#1048;&#x418;&lt;</Parameter>\r\n"
      "  <Parameter Type=\"String\" Name=\"Raw\" raw=\"1\">a\r\nb\rc&#13;&#65;\x98</Parameter>\r\n"
      "  <Parameter Type='String' Name='CD' CData=' 1 '>x<![CDATA[ignored]]></Parameter>\r\n"
      "  <Other Type='Double' Name='id' Compressed='0'>2,5</Other>\r\n"
      "</Parameters>\r\n";
  TPacker p(&text);
  ASSERT_EQ(p.ErrorText(), u"");
  EXPECT_FALSE(p.Unicode);
  EXPECT_EQ(p.Count(), 6);
  EXPECT_EQ(p.GetString(u"NAME"), u"Иван");  // ANSI mode: Base64 of Windows-1251 bytes
  EXPECT_EQ(p.GetType(u"NAME"), kPackerString);
  EXPECT_EQ(p.GetType(u"Note"), kPackerUnknown);
  EXPECT_EQ(p.GetString(u"NOTE"), u"Иван ИИ<");
  // CR and CR LF become LF, as in any XML parser; a referenced CR stays.
  EXPECT_EQ(p.GetAnsiString(u"RAW"), "a\nb\nc\rA?");
  EXPECT_EQ(p.GetString(u"CD"), u"x");  // the first child: the text before the section
  // Two elements named alike give two entries; the first one read answers.
  const TPackerParameter* first = p.ParameterAt(p.IndexOf(u"ID"));
  EXPECT_EQ(first->Type, kPackerInteger);
  EXPECT_EQ(first->Value, u"42");
  EXPECT_EQ(p.ParameterAt(p.IndexOf(u"ID") + 1)->Name, u"ID");
  EXPECT_EQ(p.ParameterAt(p.IndexOf(u"ID") + 1)->Type, kPackerDouble);

  // A later write follows the mode read: no unicode attribute, Strings as ANSI bytes.
  p.AutoUpdate = false;
  p.Delete(u"id");
  p.Delete(u"id");
  p.Delete(u"note");
  p.Delete(u"raw");
  p.Delete(u"cd");
  EXPECT_EQ(p.GetPacket(), "<Parameters><Parameter Type='String' Name='NAME'>yOLg7Q==</Parameter></Parameters>");
}

TEST(Utils, PackerBytesThatCodePageLeavesUnassignedSurvive) {
  // И is D0 98 in UTF-8; Windows-1251 has no character for 0x98.
  for (const int flags : {kPackerRaw, kPackerCData}) {
    AnsiString text;
    TPacker p(&text);
    p.AddString(u"S", u"ИИ", flags);
    AnsiString copy = text;
    TPacker back(&copy);
    EXPECT_EQ(back.GetString(u"S"), u"ИИ");
  }
  AnsiString text;
  TPacker p(&text);
  p.AddBlob(u"B", "\x98\x98");
  p.FindParameter(u"B")->Flags = kPackerCData;
  p.UpdatePacket();
  EXPECT_NE(text.find("<![CDATA[\x98\x98]]>"), std::string::npos);
  AnsiString copy = text;
  TPacker back(&copy);
  EXPECT_EQ(back.GetAnsiString(u"B"), "\x98\x98");
}

TEST(Utils, PackerReaderErrors) {
  const std::string zlibBad = Base64EncodeBytes("definitely not zlib");
  struct Row {
    const char* label;
    std::string text;
    std::string message;  // exact when it does not end with "*"
  };
  const Row rows[] = {
      {"wrong root", "<parameters unicode='1'></parameters>",
       std::string(kPrefix) + "Wrong root node - parameters"},
      {"missing Type", "<Parameters><Parameter Name='A'>1</Parameter></Parameters>",
       std::string(kPrefix) + "Attribute Type is missing"},
      {"missing Name", "<Parameters><Parameter Type='Integer'>1</Parameter></Parameters>",
       std::string(kPrefix) + "Attribute Name is missing"},
      {"text child", "<Parameters>stray</Parameters>", std::string(kPrefix) + "Attribute Type is missing"},
      {"unicode flag", "<Parameters unicode='yes'></Parameters>",
       std::string(kPrefix) + "'yes' is not a valid integer value"},
      {"Blob flag", "<Parameters><Parameter Type='String' Name='A' Blob='1.0'></Parameter></Parameters>",
       std::string(kPrefix) + "'1.0' is not a valid integer value"},
      {"bad Base64", "<Parameters unicode='1'><Parameter Type='String' Name='A'>QQ=@</Parameter></Parameters>",
       std::string(kPrefix) + "Некорректные данные Base64"},
      {"bad zlib",
       "<Parameters><Parameter Type='String' Name='A' Compressed='1' Blob='1'>" + zlibBad + "</Parameter></Parameters>",
       std::string(kPrefix) + "*"},
      {"not closed", "<Parameters><Parameter Type='Integer' Name='A'>1</Parameter>", std::string(kPrefix) + "*"},
      {"garbage", "not xml at all", std::string(kPrefix) + "Text outside the root element at offset 0"},
      {"control character", "<Parameters><Parameter Type='Integer' Name='A'>1\x01</Parameter></Parameters>",
       std::string(kPrefix) + "Invalid character at offset 48"},
      {"control character in CDATA",
       "<Parameters><Parameter Type='String' Name='A' CData='1'><![CDATA[\x1F]]></Parameter></Parameters>",
       std::string(kPrefix) + "Invalid character at offset 65"},
      {"control reference", "<Parameters><Parameter Type='Integer' Name='&#1;'/></Parameters>",
       std::string(kPrefix) + "Invalid character reference at offset 44"},
      {"bare ampersand", "<Parameters><Parameter Type='Integer' Name='A'>1 & 2</Parameter></Parameters>",
       std::string(kPrefix) + "Invalid entity reference at offset 49"},
      {"unknown entity", "<Parameters><Parameter Type='Integer' Name='A'>&nbsp;</Parameter></Parameters>",
       std::string(kPrefix) + "Invalid entity reference at offset 47"},
      {"less-than in attribute", "<Parameters><Parameter Type='Integer' Name='<'/></Parameters>",
       std::string(kPrefix) + "\"<\" in an attribute value at offset 44"},
      {"CDATA end in text", "<Parameters><Parameter Type='Integer' Name='A'>]]></Parameter></Parameters>",
       std::string(kPrefix) + "\"]]>\" in text at offset 47"},
      {"two roots", "<Parameters/><Parameters/>", std::string(kPrefix) + "More than one root element at offset 13"},
      {"text after root", "<Parameters/>x", std::string(kPrefix) + "Text outside the root element at offset 13"},
      {"byte-order mark", "\xEF\xBB\xBF<Parameters/>",
       std::string(kPrefix) + "Text outside the root element at offset 0"},
      {"DTD", "<!DOCTYPE Parameters><Parameters/>", std::string(kPrefix) + "DTD is prohibited at offset 0"},
      {"late declaration", " <?xml version='1.0'?><Parameters/>",
       std::string(kPrefix) + "XML declaration not at the start at offset 1"},
      {"comment", "<Parameters><!-- a -- b --></Parameters>",
       std::string(kPrefix) + "\"--\" in a comment at offset 19"},
      {"duplicate attribute", "<Parameters><Parameter Type='Integer' Type='Double' Name='A'/></Parameters>",
       std::string(kPrefix) + "Duplicate attribute Type in element Parameter"},
      // Offsets count the packet's bytes, whatever the characters they stand for.
      {"mismatched tags", "<Parameters><Parameter Type='Integer' Name='Z'></parameter></Parameters>",
       std::string(kPrefix) + "Start-end tags mismatch at offset 49"},
      {"mismatched tags after Cyrillic", "<Parameters><Parameter Type='Integer' Name='\xC6'></parameter></Parameters>",
       std::string(kPrefix) + "Start-end tags mismatch at offset 49"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string message = ReadError(row.text);
    if (!row.message.empty() && row.message.back() == '*') {
      EXPECT_EQ(message.substr(0, row.message.size() - 1), row.message.substr(0, row.message.size() - 1));
      EXPECT_GT(message.size(), row.message.size());
    } else {
      EXPECT_EQ(message, row.message);
    }
  }
}

TEST(Utils, PackerConstructedOnBadTextRaisesAtTheFirstLookup) {
  AnsiString bad =
      "<Parameters unicode='1'><Parameter Type='Integer' Name='B'>2</Parameter>"
      "<Parameter Type='Integer' Name='A'>1</Parameter><Parameter Type='Integer'/></Parameters>";
  TPacker p(&bad);
  const String message = String(u"Ошибка обработки пакета - ") + u"Attribute Name is missing";
  EXPECT_EQ(p.ErrorText(), message);
  // Counted and walked, sorted, without a raise.
  ASSERT_EQ(p.Count(), 2);
  EXPECT_EQ(p.ParameterAt(0)->Name, u"A");
  EXPECT_EQ(p.ParameterAt(1)->Name, u"B");
  EXPECT_EQ(p.GetPacket(), bad);
  p.UpdatePacket();
  const std::function<void()> lookups[] = {
      [&] { p.Exists(u"A"); },          [&] { p.GetInteger(u"A"); }, [&] { p.GetString(u"A"); },
      [&] { p.AddInteger(u"C", 3); },   [&] { p.Delete(u"A"); },     [&] { p.IsEmpty(u"A"); },
      [&] { p.FindParameter(u"A"); },   [&] { p.GetType(u"A"); },
  };
  for (const auto& lookup : lookups) {
    try {
      lookup();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
  // The error stays with the packet, also after a good read.
  AnsiString good = "<Parameters unicode='1'></Parameters>";
  p.SetPacket(&good);
  EXPECT_THROW(p.Exists(u"A"), Exception);

  // Outside construction the read raises; what was read before the failure stays.
  TPacker q(nullptr);
  AnsiString again =
      "<Parameters><Parameter Type='Integer' Name='X'>1</Parameter><Parameter Name='Y'/></Parameters>";
  EXPECT_THROW(q.SetPacket(&again), Exception);
  EXPECT_EQ(q.ErrorText(), u"");
  EXPECT_EQ(q.GetInteger(u"X"), 1);
  EXPECT_FALSE(q.Unicode);
}

TEST(Utils, PackerCDataBlobWithControlCharactersIsRefusedOnRead) {
  AnsiString text;
  TPacker p(&text);
  p.AddBlob(u"B", "a\x01z");
  p.FindParameter(u"B")->Flags = kPackerCData;
  p.UpdatePacket();
  EXPECT_NE(text.find("<![CDATA[a\x01z]]>"), std::string::npos);
  EXPECT_EQ(ReadError(text).substr(0, std::strlen(kPrefix)), kPrefix);
}

TEST(Utils, PackerLogTextMasksSecrets) {
  rtl::ManualClock clock;
  rtl::ScopedClock scoped(clock);
  AnsiString text;
  TPacker p(&text);
  p.AutoUpdate = false;
  p.AddString(u"Password", u"секрет1");
  p.AddString(u"old_password", u"секрет2", kPackerRaw);
  p.AddString(u"login", u"ivanov");
  p.AddString(u"pass", u"secret</Parameter>", kPackerCData);
  p.AddString(u"Parameter", u"p1");
  p.AddString(u"PARAMETER2", u"p2");
  p.AddString(u"PASSWORDS", u"visible");
  p.AddInteger(u"USER_ID", 7);
  const AnsiString wire = p.GetPacket();
  const AnsiString masked = MaskPacketSecrets(wire);
  EXPECT_EQ(masked,
            "<Parameters unicode='1'>"
            "<Parameter Type='String' Name='PASSWORD'>***</Parameter>"
            "<Parameter Type='String' Name='OLD_PASSWORD' raw='1'>***</Parameter>"
            "<Parameter Type='String' Name='LOGIN'>***</Parameter>"
            "<Parameter Type='String' Name='PASS' xml:space='preserve' CData='1'>***</Parameter>"
            "<Parameter Type='String' Name='PARAMETER'>***</Parameter>"
            "<Parameter Type='String' Name='PARAMETER2'>***</Parameter>"
            "<Parameter Type='String' Name='PASSWORDS'>dgBpAHMAaQBiAGwAZQA=</Parameter>"
            "<Parameter Type='Integer' Name='USER_ID'>7</Parameter>"
            "</Parameters>");
  EXPECT_EQ(p.GetPacket(), wire);  // the wire text itself is never touched

  // Texts from elsewhere: other quotes, references in the name, nested markup, no end at all.
  const std::pair<std::string, std::string> others[] = {
      {"<P><X Name=\"p&#97;ss\" Type='String'>a<b>c</b>d</X><X Name='N'>e</X></P>",
       "<P><X Name=\"p&#97;ss\" Type='String'>***</X><X Name='N'>e</X></P>"},
      {"<P><X Name = 'Login' /><X Name='login'>abc", "<P><X Name = 'Login' /><X Name='login'>***"},
      {"<P><X Name='PASS'><!-- </X> --><![CDATA[</X>]]></X>tail</P>", "<P><X Name='PASS'>***</X>tail</P>"},
      {"plain text, no markup", "plain text, no markup"},
  };
  for (const auto& [in, out] : others) EXPECT_EQ(MaskPacketSecrets(in), out);
  EXPECT_TRUE(IsSecretParameterName("Old_Password"));
  EXPECT_TRUE(IsSecretParameterName("pin"));
  EXPECT_TRUE(IsSecretParameterName("Result"));
  EXPECT_FALSE(IsSecretParameterName("ПАРОЛЬ"));
  EXPECT_FALSE(IsSecretParameterName("PASSWORD "));
}

TEST(Utils, PackerLogsItsTextsMasked) {
  log_test::LogScope scope;
  InitLog(llPacket | llError, u"", u"");
  AnsiString text;
  TPacker p(&text);
  p.AddString(u"password", u"Секрет-1");
  p.AddInteger(u"USER_ID", 7);
  const std::string secret = ElementOf(text, "PASSWORD");
  AnsiString copy = text;
  TPacker back(&copy);
  EXPECT_EQ(back.GetString(u"PASSWORD"), u"Секрет-1");
  AnsiString bad = "<Parameters><Parameter Type='String' Name='Login'>" + secret + "</Parameter><oops></Parameters>";
  const std::string error = ReadError(bad);

  const auto lines = log_test::ReadLines(scope.Today());
  ASSERT_EQ(lines.size(), 5u);  // two writes, two reads, one failure
  const std::string masked =
      "<Parameters unicode='1'><Parameter Type='String' Name='PASSWORD'>***</Parameter>"
      "<Parameter Type='Integer' Name='USER_ID'>7</Parameter></Parameters>";
  EXPECT_NE(lines[1].find("|Pck|"), std::string::npos);
  EXPECT_NE(lines[1].find("|TPacker::UpdatePacket\t" + masked), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("|TPacker::SetPacket\t" + masked), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("|TPacker::SetPacket\t<Parameters><Parameter Type='String' Name='Login'>***"),
            std::string::npos)
      << lines[3];
  EXPECT_NE(lines[4].find("|Err|"), std::string::npos);
  EXPECT_NE(lines[4].find("|" + rtl::StringToAnsi(rtl::Utf8ToString(error)) + "\t<Parameters>"), std::string::npos)
      << lines[4];
  for (const auto& line : lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace


namespace {

// Everything a read into the given packet leaves in it, as text, for comparing two reads.
std::string ReadOutcomeIn(TPacker& p, AnsiString text) {
  std::string out;
  try {
    p.SetPacket(&text);
  } catch (const Exception& e) {
    out = "error " + Utf8(e.Message()) + "\n";
  }
  out += p.Unicode ? "unicode\n" : "ansi\n";
  for (int i = 0; i < p.Count(); ++i) {
    const TPackerParameter* q = p.ParameterAt(i);
    out += std::to_string(q->Type) + " [" + Utf8(q->Name) + "] [" + Utf8(q->Value) + "] [" + Hex(q->Bytes) + "] " +
           std::to_string(q->Flags) + "\n";
  }
  return out;
}

std::string ReadOutcome(AnsiString text) {
  TPacker p(nullptr);
  return ReadOutcomeIn(p, std::move(text));
}

// The same text in a form that only the general reader takes, at the same byte offsets: its
// first attribute in double quotes, or, without attributes, a comment after it.
std::string ForGeneralReader(std::string text) {
  const auto eq = text.find("='");
  const auto close = eq == std::string::npos ? eq : text.find('\'', eq + 2);
  if (close == std::string::npos) return text + "<!---->";
  text[eq + 1] = text[close] = '"';
  return text;
}

}  // namespace

TEST(Utils, PackerPacketsAsWrittenReadLikeAnyOtherText) {
  // Texts in the form that this client and the servers write are read without an XML document;
  // every such text, and every near miss, must read exactly as the general reader reads it.
  std::vector<std::string> texts;
  for (const bool unicode : {true, false}) {
    AnsiString text;
    TPacker p(&text);
    p.AutoUpdate = false;
    if (!unicode) {
      AnsiString ansi = "<Parameters></Parameters>";
      p.SetPacket(&ansi);
      p.SetPacket(&text);
    }
    p.CompressValues = true;
    p.AddInteger(u"b_int", -15);
    p.AddDouble(u"A_DOUBLE", 1.5);
    p.AddDateTime(u"DATE", 45351.75);
    p.AddDateTime(u"NO_DATE", 0);
    p.AddString(u"Comment", u"Иванов, \"кавычки\" & <теги>");
    p.AddString(u"RAW", u"CLIENT_1 > 0", kPackerRaw);
    p.AddBlob(u"BLOB", "\x01\x02\xFF");
    p.AddBlob(u"BIG", std::string(2000, 'x'));
    p.AddNull(u"EMPTY_BLOB", kPackerBlob);
    p.AddNull(u"EMPTY_STRING", kPackerString);
    p.AddNull(u"UNKNOWN", kPackerUnknown);
    p.AddInteger(u"NAME_OF_MORE_THAN_SIXTEEN", 1);
    texts.push_back(p.GetPacket());
  }
  const std::string p = "<Parameter Type='Integer' Name='";
  const std::vector<std::string> more = {
      "<Parameters unicode='1'></Parameters>",
      "<Parameters/>",
      " \r\n<Parameters unicode='0'>\r\n  " + p + "B'>2</Parameter>\r\n  " + p + "A'/>\r\n</Parameters>\r\n",
      "<Parameters><Parameter Name='x' Blob='0' Type='string'>YWJj</Parameter></Parameters>",
      "<Parameters><Parameter Type='Text' Name='T'>a\r\nb\rc\n</Parameter>"
      "<Parameter Type='String' Name='R' raw='1'>x\r\n\ry</Parameter></Parameters>",
      "<Parameters><Parameter Type='Integer' Name='W'>  </Parameter><Parameter Type='Integer' Name='E'></Parameter>"
      "<Parameter Type='Integer' Name='Blob' Blob='1'>5</Parameter></Parameters>",
      "<Parameters>" + p + "D'>1</Parameter>" + p + "D'>2</Parameter>" + p + "C'>3</Parameter></Parameters>",
      // Failures, with what was read before them.
      "<Parameters>" + p + "A'>1</Parameter><Parameter Name='B'>2</Parameter></Parameters>",
      "<Parameters>" + p + "A'>1</Parameter>" + p + "B' Name='C'>2</Parameter></Parameters>",
      "<Parameters unicode='1'>" + p + "A'>1</Parameter><Parameter Type='String' Name='S'>QQ=@</Parameter>" + p +
          "Z'>3</Parameter></Parameters>",
      // The same out of order: what came before the failure in the text stays.
      "<Parameters unicode='1'>" + p + "Z'>3</Parameter><Parameter Type='String' Name='S'>QQ=@</Parameter>" + p +
          "A'>1</Parameter></Parameters>",
      "<Parameters><Parameter Type='String' Name='Z' Compressed='1' Blob='1'>YWJj</Parameter></Parameters>",
      "<Parameters>" + p + "A' Blob='2'>1</Parameter></Parameters>",
      "<Parameters>" + p + "A' Other='1'>1</Parameter></Parameters>",
      "<Parameters>" + p + "A'>1</Parameter>" + p + "B'>2</Parameters>",
      "<Parameters>" + p + "A'>1</Parameter>" + p + "B'>2</Parameter>",
      // Out of order, with line ends in contents and a name too long for a short key.
      "<Parameters unicode='1'>" + p + "B'>1\r\n</Parameter><Parameter Type='String' Name='S'>QQBC\r\nAA==</Parameter>" +
          "<Parameter Type='Text' Name='T'>a\r\r\nb\r</Parameter>" + p + "A'>\r2\r</Parameter></Parameters>",
      "<Parameters>" + p + "B'>1</Parameter>" + p + "NAME_LONGER_THAN_SIXTEEN'>2</Parameter>" + p + "A'>3</Parameter>" + p +
          "b'>4</Parameter></Parameters>",
      // CDATA sections keep their line ends, the text around them does not.
      "<Parameters unicode='1'><Parameter Type='String' Name='C' xml:space='preserve' CData='1'>"
      "<![CDATA[a\r\nb\rc]]></Parameter><Parameter Type='String' Name='D' Blob='1' xml:space='preserve' "
      "CData='1'>\r\n<![CDATA[x\r\ny]]>\r</Parameter></Parameters>",
      // Near misses: the general reader decides.
      "<Parameters>" + p + "A'>1\r&amp;</Parameter></Parameters>",
      "<Parameters>" + p + "A&amp;B'>1</Parameter></Parameters>",
      "<Parameters>" + p + "A]'>1</Parameter></Parameters>",
      "<Parameters>" + p + "A'>1</Parameter>" + p + "B'>\x7F\x01</Parameter></Parameters>",
      "<Parameters unicode='01'>" + p + "A'>1</Parameter></Parameters>",
      "<Parameters>" + p + "A\tB'>1</Parameter></Parameters>",
      "<Parameters>" + p + "A'>1</Parameter ></Parameters>",
      "<Parameters>" + p + "A'  >1</Parameter></Parameters>",
      "<Parameters>" + p + "A' CData='1'>x</Parameter></Parameters>",
      "<Parameters>" + p + "A'>1 &amp; 2</Parameter></Parameters>",
      "<Parameters>" + p + "A'>]]></Parameter></Parameters>",
      "<Parameters>" + p + "A'>\xC8</Parameter></Parameters>",
      "<Parameters>" + p + "A'>1</Parameter></Parameters><Parameters/>",
      "<Parameters>" + p + "A'>1</Parameter></Parameters>x",
      "<Parameters>" + p + "A'>1<b/></Parameter></Parameters>",
      "<Parameters>" + p + "A'>1</parameter></Parameters>",
      "<Parameters>" + p + "A'>1</Parameter><Param Type='Integer' Name='B'>2</Param></Parameters>",
      "<Parameters><Parameters Type='Integer' Name='B'>2</Parameters></Parameters>",
  };
  texts.insert(texts.end(), more.begin(), more.end());
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadOutcome(text), ReadOutcome(ForGeneralReader(text)));
  }
  // A failed read reports the same error whichever reader took it.
  EXPECT_NE(ReadOutcome(more[9]).find("error " + std::string(kPrefix) + "Некорректные данные Base64"),
            std::string::npos);
}

TEST(Utils, PackerCDataKeepsItsLineEnds) {
  // Report bodies and query texts travel in CDATA: they come back byte for byte, whichever reader
  // takes the text.
  AnsiString text;
  {
    TPacker p(&text);
    p.AddString(u"SQL", u"SELECT 1\r\nFROM DUAL\r", kPackerCData);
    AnsiString body = "<report>\r\n  <page/>\r\n</report>\r\n";
    TMemoryStream stream;
    stream.WriteBuffer(body.data(), static_cast<std::int64_t>(body.size()));
    stream.SetPosition(0);
    p.AddBlobFromStream(u"BODY", stream, kPackerCData);
  }
  for (AnsiString copy : {text, ForGeneralReader(text)}) {
    SCOPED_TRACE(copy);
    TPacker p(&copy);
    EXPECT_EQ(p.GetString(u"SQL"), u"SELECT 1\r\nFROM DUAL\r");
    EXPECT_EQ(p.GetAnsiString(u"BODY"), "<report>\r\n  <page/>\r\n</report>\r\n");
  }
}

TEST(Utils, PackerReadSortsWhateverTheOrder) {
  // Sorted as written, in reverse, and with equal names (the first read stays first).
  const std::string p = "<Parameter Type='Integer' Name='";
  for (const std::string& body :
       {p + "A'>1</Parameter>" + p + "B'>2</Parameter>" + p + "C'>3</Parameter>",
        p + "C'>3</Parameter>" + p + "B'>2</Parameter>" + p + "A'>1</Parameter>",
        p + "B'>2</Parameter>" + p + "A'>1</Parameter>" + p + "C'>3</Parameter>" + p + "a'>4</Parameter>"}) {
    AnsiString text = "<Parameters>" + body + "</Parameters>";
    TPacker r(&text);
    ASSERT_GE(r.Count(), 3);
    EXPECT_EQ(r.ParameterAt(0)->Name, u"A");
    EXPECT_EQ(r.ParameterAt(0)->Value, u"1");
    EXPECT_EQ(r.ParameterAt(r.Count() - 2)->Name, u"B");
    EXPECT_EQ(r.ParameterAt(r.Count() - 1)->Name, u"C");
    EXPECT_EQ(r.GetInteger(u"a"), 1);
  }
  // Longer and non-ASCII names take the general sort; the order is by code unit.
  AnsiString text = "<Parameters>" + p + "NAME_LONGER_THAN_SIXTEEN_B'>1</Parameter>" + p +
                    "NAME_LONGER_THAN_SIXTEEN_A'>2</Parameter>" + p + "\xC1'>3</Parameter>" + p +
                    "Z'>4</Parameter></Parameters>";
  TPacker r(&text);
  ASSERT_EQ(r.Count(), 4);
  EXPECT_EQ(r.ParameterAt(0)->Name, u"NAME_LONGER_THAN_SIXTEEN_A");
  EXPECT_EQ(r.ParameterAt(1)->Name, u"NAME_LONGER_THAN_SIXTEEN_B");
  EXPECT_EQ(r.ParameterAt(2)->Name, u"Z");
  EXPECT_EQ(r.ParameterAt(3)->Name, u"Б");
}

namespace {

// Texts of every kind a read meets: written ones in both modes, a plain and a general one, one
// that fails half-way, one without parameters, and no packet at all.
std::vector<std::string> TextsOfEveryKind() {
  const std::string p = "<Parameter Type='Integer' Name='";
  std::vector<std::string> texts;
  for (const bool unicode : {true, false}) {
    AnsiString text = unicode ? "" : "<Parameters></Parameters>";
    TPacker w(&text);
    w.AutoUpdate = false;
    w.AddString(u"Comment", u"Иванов & <теги>");
    w.AddString(u"RAW", u"CLIENT_1 > 0", kPackerRaw);
    w.AddString(u"XML", u"<a>]]></a>", kPackerCData);
    w.AddBlob(u"BIG", std::string(10000, 'b'));
    w.AddBlob(u"SMALL", "\x01\xFF");
    w.AddInteger(u"N", 7);
    w.AddDateTime(u"NO_DATE", 0);
    w.AddNull(u"EMPTY", kPackerString);
    texts.push_back(w.GetPacket());
  }
  texts.push_back("<Parameters unicode='1'>" + p + "A'>1</Parameter></Parameters>");
  texts.push_back("<Parameters>" + p + "Z'>1</Parameter>" + p + "A' CData='1'>x</Parameter></Parameters>");
  texts.push_back("<Parameters unicode='1'>" + p + "A'>1</Parameter><Parameter Type='String' Name='S'>QQ=@</Parameter>" +
                  p + "Z'>3</Parameter></Parameters>");
  texts.push_back("<Parameters><Parameter Type='String' Name='COMMENT' Blob='1'></Parameter></Parameters>");
  texts.push_back("not a packet");
  // Plain texts whose every kind of element comes at every place, so that each kind fills a slot
  // that another kind held.
  std::vector<std::string> kinds = {"<Parameter Type='String' Name='B' Blob='1'>AAEC</Parameter>", p + "I'>12</Parameter>",
                                    "<Parameter Type='String' Name='R' raw='1'>x</Parameter>",
                                    "<Parameter Type='String' Name='S'>QQBCAA==</Parameter>",
                                    "<Parameter Type='Double' Name='D'>1.5</Parameter>"};
  for (std::size_t turn = 0; turn < kinds.size(); ++turn) {
    for (const char* root : {"<Parameters unicode='1'>", "<Parameters>"}) {
      std::string text = root;
      for (const auto& kind : kinds) text += kind;
      texts.push_back(text + "</Parameters>");
    }
    std::rotate(kinds.begin(), kinds.begin() + 1, kinds.end());
  }
  return texts;
}

// A failed read leaves the mode of the read before it, so only the rest compares then.
std::string WithoutModeOnError(std::string outcome) {
  if (outcome.rfind("error ", 0) != 0) return outcome;
  const auto line = outcome.find('\n') + 1;
  return outcome.erase(line, outcome.find('\n', line) + 1 - line);
}

// Changes a packet in place: one parameter overwritten with a large value, one deleted.
void ChangeInPlace(TPacker& packet) {
  if (packet.Count() < 2) return;
  packet.AutoUpdate = false;
  packet.AddString(packet.ParameterAt(0)->Name, String(5000, u'ж'));
  packet.Delete(packet.ParameterAt(1)->Name);
}

// A packet written, then added to and written again appending, gives the text that writing all of
// it at once gives: whatever came between the two writes (the same value again, a value replaced,
// a deletion, a mode switched, the owner's text made longer, a clearing, a read, a sort by lookups).
TEST(Utils, PackerWritingAgainAfterAddsEqualsAWholeWrite) {
  rtl::ManualClock clock;
  rtl::ScopedClock scoped(clock);
  const RawByteString bytes(2000, 'x');
  struct Case {
    const char* name;
    const char* start;  // the text the packet reads first
    std::function<void(TPacker&, AnsiString&)> between;
  };
  const Case cases[] = {
      {"adds only", "", [](TPacker& p, AnsiString&) { p.AddDouble(u"ID", -5); }},
      {"the same value again", "", [](TPacker& p, AnsiString&) { p.AddString(u"Name", u"первое"); }},
      {"a value replaced", "", [](TPacker& p, AnsiString&) { p.AddString(u"Name", u"другое"); }},
      {"a parameter deleted", "", [](TPacker& p, AnsiString&) { p.Delete(u"Name"); }},
      {"ANSI mode after the write", "", [](TPacker& p, AnsiString&) { p.Unicode = false; }},
      {"values compressed after the write", "", [](TPacker& p, AnsiString&) { p.CompressValues = true; }},
      {"the text changed by its owner", "", [](TPacker&, AnsiString& text) { text += "<!-- -->"; }},
      {"a clearing", "", [](TPacker& p, AnsiString&) { p.Clear(); }},
      {"a text read", "<Parameters unicode='1'> <Parameter Type='Integer' Name='B'>1</Parameter> </Parameters>",
       [](TPacker& p, AnsiString& text) {
         text = "<Parameters><Parameter Type='Integer' Name='A'>2</Parameter></Parameters>";
         p.SetPacket(&text);
       }},
      {"lookups sorted the list", "", [&clock](TPacker& p, AnsiString&) {
         p.AddInteger(u"Z", 1);
         p.AddInteger(u"A", 2);
         clock.Advance(1000);
         EXPECT_TRUE(p.Exists(u"Z"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnsiString text = c.start;
    TPacker p(&text);
    p.AutoUpdate = false;
    p.AddString(u"Name", u"первое");
    p.AddBlob(u"Table0.Data", bytes);
    p.GetPacket();
    c.between(p, text);
    p.AddBlob(u"Table1.Data", bytes);
    p.AddString(u"Key", u"k-1");
    const AnsiString again = p.GetPacketAppending();
    p.UpdatePacket();
    EXPECT_EQ(again, text);
    // And once more, after a write that took only the adds.
    p.AddInteger(u"Last", 3);
    const AnsiString third = p.GetPacketAppending();
    p.UpdatePacket();
    EXPECT_EQ(third, text);
  }
}

}  // namespace

TEST(Utils, PackerReadIntoAPacketThatHeldOthersIsAFreshRead) {
  // A packet reused for reply after reply keeps the parameters of its earlier reads for the next
  // one to fill; nothing of them may show through, whatever they held and however the packet was
  // changed in between.
  const std::vector<std::string> texts = TextsOfEveryKind();
  for (const auto& before : texts) {
    for (const auto& text : texts) {
      SCOPED_TRACE(before + "\nthen\n" + text);
      TPacker reused(nullptr);
      ReadOutcomeIn(reused, before);
      // Changed in place between the reads.
      ChangeInPlace(reused);
      EXPECT_EQ(WithoutModeOnError(ReadOutcomeIn(reused, text)), WithoutModeOnError(ReadOutcome(text)));
      // And once more, as the third read of the same packet.
      EXPECT_EQ(WithoutModeOnError(ReadOutcomeIn(reused, text)), WithoutModeOnError(ReadOutcome(text)));
    }
  }
}

TEST(Utils, PackerNewPacketTakesTheSlotsOfPacketsGoneAsIfFresh) {
  // A packet that goes leaves its parameters' memory to the next packets of its thread; a new
  // packet that takes it reads as one made from nothing does.
  const std::vector<std::string> texts = TextsOfEveryKind();
  for (const auto& before : texts) {
    for (const auto& text : texts) {
      SCOPED_TRACE(before + "\nthen\n" + text);
      utils::FreeKeptPacketSlots();
      const std::string fresh = ReadOutcome(text);
      {
        TPacker gone(nullptr);
        ReadOutcomeIn(gone, before);
        ChangeInPlace(gone);
        TPacker alsoGone(nullptr);
        ReadOutcomeIn(alsoGone, text);
      }
      EXPECT_EQ(ReadOutcome(text), fresh);
    }
  }
  // Packets that go on another thread leave their memory to that thread, which frees it when it
  // ends (the sanitizers check that nothing leaks or goes twice).
  const std::string text = texts.front();
  const std::string fresh = ReadOutcome(text);
  auto here = std::make_unique<TPacker>(nullptr);
  ReadOutcomeIn(*here, text);
  std::thread([&] {
    here.reset();
    TPacker there(nullptr);
    EXPECT_EQ(ReadOutcomeIn(there, text), fresh);
  }).join();
  EXPECT_EQ(ReadOutcome(text), fresh);
}

TEST(Utils, PackerReadSortsManyNamesAsOrdinalOrderDoes) {
  // Short ASCII names take a counting or radix sort on their characters; the order must be the
  // ordinal one of the upper-cased names, equal names in the order read, whatever the mix.
  const std::string p = "<Parameter Type='Integer' Name='";
  for (const std::string& alphabet : {std::string("ab"), std::string("0123456789"), std::string("aZ_9 .x-")}) {
    for (const std::size_t count : {std::size_t{3}, std::size_t{200}, std::size_t{5000}}) {
      SCOPED_TRACE(alphabet + " " + std::to_string(count));
      unsigned seed = static_cast<unsigned>(count) * 7919u + static_cast<unsigned>(alphabet.size());
      std::string text = "<Parameters>";
      std::vector<std::pair<String, int>> expected;
      for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        std::string name(1 + (seed >> 16) % (count > 1000 ? 16 : 4), ' ');
        for (char& c : name) {
          seed = seed * 1103515245u + 12345u;
          c = alphabet[(seed >> 16) % alphabet.size()];
        }
        text += p + name + "'>" + std::to_string(i) + "</Parameter>";
        String upper(name.begin(), name.end());
        for (char16_t& c : upper)
          if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        expected.emplace_back(upper, static_cast<int>(i));
      }
      text += "</Parameters>";
      std::stable_sort(expected.begin(), expected.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      AnsiString copy = text;
      TPacker r(&copy);
      ASSERT_EQ(r.Count(), static_cast<int>(count));
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(r.ParameterAt(static_cast<int>(i))->Name, expected[i].first) << i;
        ASSERT_EQ(r.ParameterAt(static_cast<int>(i))->Value, IntToStr(expected[i].second)) << i;
      }
    }
  }
}

TEST(Utils, PackerCompressedValuesShareOneInflateBudget) {
  struct Restore {
    std::size_t was = utils::PacketInflateLimit();
    ~Restore() { utils::SetPacketInflateLimit(was); }
  } restore;
  utils::SetPacketInflateLimit(std::size_t{1} << 20);
  // Values of 400 KB each, every one well under the cap; the long way reads the same text through
  // the XML document.
  auto packetOf = [](int values, bool longWay) {
    AnsiString text;
    TPacker p(&text);
    p.AutoUpdate = false;
    p.CompressValues = true;
    for (int i = 0; i < values; ++i) p.AddBlob(u"V" + IntToStr(i), RawByteString(std::size_t{400} << 10, 'x'));
    p.UpdatePacket();
    return longWay ? text + "<!---->" : text;
  };
  struct Case {
    int values;
    bool longWay, reads;
  } cases[] = {{2, false, true}, {3, false, false}, {2, true, true}, {3, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.values) + (c.longWay ? " values, the long way" : " values"));
    AnsiString text = packetOf(c.values, c.longWay);
    ASSERT_LT(text.size(), std::size_t{100} << 10);
    TPacker read(&text);
    EXPECT_EQ(read.ErrorText().empty(), c.reads) << rtl::StringToUtf8(read.ErrorText());
    if (c.reads) {
      EXPECT_EQ(read.Count(), c.values);
    }
  }
}

namespace {

// Every parameter of a packet as name, type and payload, in its order.
std::vector<std::string> Contents(TPacker& p) {
  std::vector<std::string> out;
  for (int i = 0; i < p.Count(); ++i) {
    const TPackerParameter* q = p.ParameterAt(i);
    out.push_back(Utf8(q->Name) + "/" + std::to_string(q->Type) + "/" + Utf8(q->Value) + "/" +
                  std::to_string(q->Bytes.size()) + "/" + std::to_string(std::hash<std::string>()(q->Bytes)));
  }
  return out;
}

// Bytes of every value, several lines of Base64.
RawByteString Payload(std::size_t size, unsigned seed) {
  RawByteString bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) >> 3);
  return bytes;
}

}  // namespace

// A packet that takes its text decodes the value that is most of it in the text's own memory: it
// reads as a packet bound to the text does, also where the reading fails, and writes its text again
// when asked. Other values and other texts read as they always do.
TEST(Utils, PackerThatTakesItsTextReadsAsOneBoundToIt) {
  const auto textOf = [](bool unicode, std::size_t bulk) {
    AnsiString text;
    TPacker p(&text);
    p.AutoUpdate = false;
    p.Unicode = unicode;
    p.AddString(u"Head", u"Заголовок");
    p.AddInteger(u"Count", 7);
    p.AddBlob(u"Small", Payload(100, 1));
    p.AddBlob(u"Table0.Data", Payload(bulk, 2));
    p.AddBlob(u"After", Payload(60, 3));
    p.AddDouble(u"Tail", 2.5);
    p.AddString(u"Last", u"конец");
    p.UpdatePacket();
    return text;
  };
  struct Case {
    const char* what;
    AnsiString text;
    bool inPlace;
  } cases[] = {
      {"a large value", textOf(true, 300000), true},
      {"a value just long enough", textOf(true, 49200), true},
      {"a value too short", textOf(true, 40000), false},
      {"the code page's mode", textOf(false, 300000), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnsiString bound = c.text;
    TPacker expected(&bound);
    ASSERT_TRUE(expected.ErrorText().empty());
    TPacker taken{AnsiString(c.text)};
    ASSERT_TRUE(taken.ErrorText().empty()) << Utf8(taken.ErrorText());
    EXPECT_EQ(taken.Dirty(), c.inPlace);
    EXPECT_EQ(Contents(taken), Contents(expected));
    // Written again, its text reads as the one it took.
    AnsiString again = taken.GetPacket();
    TPacker reread(&again);
    EXPECT_EQ(Contents(reread), Contents(expected));

    // The value moves into an empty stream whole; into one that holds bytes it is copied.
    const auto bytesOf = [](TMemoryStream& m) {
      return RawByteString(static_cast<const char*>(m.Memory()), static_cast<std::size_t>(m.Size()));
    };
    TMemoryStream wanted, moved, copied;
    expected.SaveValueToStream(u"Table0.Data", wanted);
    copied.WriteBuffer("x", 1);
    taken.MoveValueToStream(u"Table0.Data", copied);
    taken.MoveValueToStream(u"Table0.Data", moved);
    EXPECT_TRUE(bytesOf(moved) == bytesOf(wanted));
    EXPECT_TRUE(bytesOf(copied) == "x" + bytesOf(wanted));
  }

  // A read that fails keeps what came before the failure, the value decoded in place among it; one
  // that fails in that value keeps only what came before it.
  const AnsiString good = textOf(true, 300000);
  const auto spoilt = [&](const char* name) {
    AnsiString text = good;
    const std::size_t at = text.find("Name='" + std::string(name) + "'");
    const std::size_t content = text.find('>', at) + 1;
    text[content + (std::string(name) == "TABLE0.DATA" ? 200000 : 0)] = '*';
    return text;
  };
  for (const char* name : {"AFTER", "TABLE0.DATA", "SMALL"}) {
    SCOPED_TRACE(name);
    AnsiString bound = spoilt(name);
    TPacker expected(&bound);
    TPacker taken{spoilt(name)};
    EXPECT_FALSE(taken.ErrorText().empty());
    EXPECT_EQ(taken.ErrorText(), expected.ErrorText());
    EXPECT_EQ(Contents(taken), Contents(expected));
  }
}
