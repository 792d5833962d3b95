// The packet's data model: adding, replacing, lookups with the lazily sorted name list, getters.
#include "Utils/Packet/Packer.h"
#include "TestText.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using namespace utils;

std::vector<String> ListOrder(const TPacker& p) {
  std::vector<String> names;
  for (int i = 0; i < p.Count(); ++i) names.push_back(p.ParameterAt(i)->Name);
  return names;
}

TEST(Utils, PackerLookupsDuringAndAfterABurstOfAppends) {
  rtl::ManualClock clock;
  rtl::ScopedClock scoped(clock);
  AnsiString text;
  TPacker p(&text);
  p.AutoUpdate = false;

  // Appends go to the tail and are found by the scan until the list is sorted again.
  p.AddInteger(u"C", 3);
  p.AddInteger(u"A", 1);
  p.AddInteger(u"B", 2);
  EXPECT_EQ(ListOrder(p), (std::vector<String>{u"C", u"A", u"B"}));
  EXPECT_EQ(p.GetInteger(u"a"), 1);
  clock.Advance(30);
  EXPECT_EQ(p.IndexOf(u"B"), 2);  // 30 ms is not yet "more than 30"
  clock.Advance(1);
  EXPECT_EQ(p.IndexOf(u"B"), 1);
  EXPECT_EQ(ListOrder(p), (std::vector<String>{u"A", u"B", u"C"}));

  // An append to the sorted list starts a new burst: sorted run, then the tail.
  p.AddInteger(u"0", 0);
  p.AddInteger(u"BB", 22);
  EXPECT_EQ(ListOrder(p), (std::vector<String>{u"A", u"B", u"C", u"0", u"BB"}));
  EXPECT_EQ(p.GetInteger(u"bb"), 22);
  EXPECT_EQ(p.GetInteger(u"C"), 3);
  clock.Advance(31);
  EXPECT_TRUE(p.Exists(u"0"));
  EXPECT_EQ(ListOrder(p), (std::vector<String>{u"0", u"A", u"B", u"BB", u"C"}));

  // Deleting from the run or the tail keeps every other name findable.
  p.AddInteger(u"D", 4);
  p.Delete(u"b");
  p.Delete(u"D");
  for (const char16_t* name : {u"0", u"A", u"BB", u"C"}) EXPECT_TRUE(p.Exists(name)) << rtl::StringToUtf8(name);
  EXPECT_FALSE(p.Exists(u"B"));
  EXPECT_FALSE(p.Exists(u"D"));
  EXPECT_EQ(p.Count(), 4);
}

TEST(Utils, PackerManyAppendsWithLookupsInBetween) {
  rtl::ManualClock clock(0, 0xFFFFFF00u);  // the 32-bit tick wraps during the run
  rtl::ScopedClock scoped(clock);
  TPacker p(nullptr);
  p.AutoUpdate = false;
  std::vector<int> ids(3000);
  for (int i = 0; i < 3000; ++i) ids[i] = i;
  std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const String name = u"Field_" + IntToStr(ids[k]);
    p.AddInteger(name, ids[k]);
    if (k % 7 == 0) clock.Advance(13);
    ASSERT_EQ(p.GetInteger(name), ids[k]);
    ASSERT_EQ(p.GetInteger(u"FIELD_" + IntToStr(ids[k / 2])), ids[k / 2]);
  }
  EXPECT_EQ(p.Count(), 3000);
  clock.Advance(31);
  EXPECT_TRUE(p.Exists(u"field_0"));
  const auto order = ListOrder(p);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(p.GetInteger(u"fIeLd_" + IntToStr(i)), i);
}

// A burst of thousands of appends with the clock standing still: the tail is never sorted, and every
// name is found in it, replaced in place, deleted from its middle, appended again; a packet emptied
// or read again finds only its new names.
TEST(Utils, PackerLongUnsortedTail) {
  rtl::ManualClock clock;
  rtl::ScopedClock scoped(clock);
  TPacker p(nullptr);
  p.AutoUpdate = false;
  const auto name = [](int i) { return u"Key_" + IntToStr(i) + u"_Search_Value"; };
  const int n = 2000;
  for (int i = 0; i < n; ++i) {
    p.AddInteger(name(i), i);
    ASSERT_EQ(p.IndexOf(name(i)), i);
    ASSERT_EQ(p.GetInteger(name(i / 3)), i / 3);
    ASSERT_FALSE(p.Exists(name(i + 1)));
  }
  // Replaced in place: same count, same position, new value.
  p.AddString(u"KEY_1500_SEARCH_VALUE", u"x");
  EXPECT_EQ(p.Count(), n);
  EXPECT_EQ(p.IndexOf(name(1500)), 1500);
  EXPECT_EQ(p.GetString(name(1500)), u"x");
  // Deleting from the middle of the tail moves the names after it; all stay findable.
  p.Delete(name(700));
  EXPECT_FALSE(p.Exists(name(700)));
  EXPECT_EQ(p.IndexOf(name(701)), 700);
  EXPECT_EQ(p.IndexOf(name(n - 1)), n - 2);
  p.AddInteger(name(700), -700);
  EXPECT_EQ(p.IndexOf(name(700)), n - 1);
  for (int i = 0; i < n; ++i) ASSERT_EQ(p.GetInteger(name(i)), i == 700 ? -700 : i == 1500 ? 0 : i) << i;
  // Emptied and filled again, twice: only the new names are found, each once.
  for (const int count : {32, 40}) {
    p.Clear();
    for (int i = 0; i < count; ++i) p.AddInteger(u"Other_" + IntToStr(count) + u"_" + IntToStr(i), i);
    for (int i = 0; i < count; ++i) p.AddInteger(u"Other_" + IntToStr(count) + u"_" + IntToStr(i), -i);
    EXPECT_EQ(p.Count(), count);
    EXPECT_FALSE(p.Exists(name(0)));
    EXPECT_FALSE(p.Exists(u"OTHER_32_0") && count == 40);
    EXPECT_EQ(p.GetInteger(u"OTHER_" + IntToStr(count) + u"_31"), -31);
  }
  // A text read: a sorted run of its names, then a tail of new ones behind it.
  AnsiString text;
  {
    TPacker w(&text);
    w.AutoUpdate = false;
    for (int i = 0; i < 50; ++i) w.AddInteger(name(i), i);
    w.UpdatePacket();
  }
  p.SetPacket(&text);
  for (int i = 50; i < 150; ++i) p.AddInteger(name(i), i);
  EXPECT_EQ(p.Count(), 150);
  for (int i = 0; i < 150; ++i) ASSERT_EQ(p.GetInteger(name(i)), i) << i;
  EXPECT_FALSE(p.Exists(u"OTHER_40_1"));
}

TEST(Utils, PackerNamesFoldOnlyAsciiLetters) {
  TPacker p(nullptr);
  p.AddInteger(u"table_id", 1);
  p.AddInteger(u"TABLE_ID", 2);
  p.AddString(u"Договор_name", u"нижний");
  p.AddString(u"ДОГОВОР_NAME", u"верхний");
  EXPECT_EQ(p.Count(), 3);
  EXPECT_EQ(p.GetInteger(u"Table_Id"), 2);
  EXPECT_EQ(p.FindParameter(u"table_id")->Name, u"TABLE_ID");
  EXPECT_EQ(p.GetString(u"Договор_Name"), u"нижний");
  EXPECT_EQ(p.GetString(u"ДОГОВОР_name"), u"верхний");
  EXPECT_FALSE(p.Exists(u"договор_NAME"));
  EXPECT_FALSE(p.Exists(u"дОГОВОР_NAME"));
}

TEST(Utils, PackerReplaceKeepsPlaceAndTakesEverything) {
  rtl::ManualClock clock;
  rtl::ScopedClock scoped(clock);
  TPacker p(nullptr);
  p.AddString(u"A", u"a", kPackerCData);
  p.AddInteger(u"B", 2);
  p.AddDouble(u"C", 3);
  p.AddString(u"b", u"text", kPackerRaw);
  EXPECT_EQ(p.Count(), 3);
  EXPECT_EQ(p.IndexOf(u"B"), 1);
  const TPackerParameter* b = p.ParameterAt(1);
  EXPECT_EQ(b->Type, kPackerString);
  EXPECT_EQ(b->Value, u"text");
  EXPECT_EQ(b->Flags, static_cast<std::uint32_t>(kPackerRaw));

  p.AddBlob(u"b", "\x01\x02");
  EXPECT_EQ(p.GetType(u"B"), kPackerBlob);
  EXPECT_EQ(b->Flags, 0u);
  EXPECT_EQ(p.GetAnsiString(u"B"), "\x01\x02");
  p.AddParameter(nullptr);
  EXPECT_EQ(p.Count(), 3);
}

TEST(Utils, PackerGetterConversions) {
  struct Row {
    const char16_t* value;
    int integer;
    double number;
    double date;
  };
  const Row rows[] = {
      {u"True", 1, 1, 0},     {u"False", 0, 0, 0},       {u"true", 0, 0, 0},        {u"", 0, 0, 0},
      {u"5.0", 0, 5, 5},      {u"1,5", 0, 1.5, 1.5},     {u"1.5", 0, 1.5, 1.5},     {u"1,234.5", 0, 0, 0},
      {u"-17", -17, -17, -17}, {u"abc", 0, 0, 0},        {u"45352.75", 0, 45352.75, 45352.75},
      {u"2147483648", 0, 2147483648.0, 2147483648.0},
  };
  TPacker p(nullptr);
  for (const auto& row : rows) {
    p.AddString(u"V", row.value);
    EXPECT_EQ(p.GetInteger(u"V"), row.integer) << rtl::StringToUtf8(row.value);
    EXPECT_DOUBLE_EQ(p.GetDouble(u"V"), row.number) << rtl::StringToUtf8(row.value);
    EXPECT_DOUBLE_EQ(p.GetDateTime(u"V"), row.date) << rtl::StringToUtf8(row.value);
  }
  // Missing parameters are no error.
  EXPECT_EQ(p.GetInteger(u"NONE"), 0);
  EXPECT_EQ(p.GetDouble(u"NONE"), 0);
  EXPECT_EQ(p.GetDateTime(u"NONE"), 0);
  EXPECT_EQ(p.GetString(u"NONE"), u"");
  EXPECT_EQ(p.GetAnsiString(u"NONE"), "");
  EXPECT_EQ(p.GetType(u"NONE"), kPackerUnknown);
  EXPECT_EQ(p.FindParameter(u"NONE"), nullptr);
  EXPECT_EQ(p.IndexOf(u"NONE"), -1);
  EXPECT_EQ(p.ParameterAt(-1), nullptr);
  EXPECT_EQ(p.ParameterAt(1), nullptr);
}

TEST(Utils, PackerNumbersAreWrittenWithAPoint) {
  const TFormatSettings saved = FormatSettings;
  FormatSettings.DecimalSeparator = u',';
  TPacker p(nullptr);
  p.AddDouble(u"A", 1.5);
  p.AddDouble(u"B", 1e15);
  p.AddDouble(u"C", 1.5e-7);
  p.AddDouble(u"D", -0.1);
  p.AddDateTime(u"E", 0);
  p.AddDateTime(u"F", EncodeDate(2024, 2, 29) + EncodeTime(18, 0, 0, 0));
  p.AddInteger(u"G", INT32_MIN);
  FormatSettings = saved;
  EXPECT_EQ(p.FindParameter(u"A")->Value, u"1.5");
  EXPECT_EQ(p.FindParameter(u"B")->Value, u"1E15");
  EXPECT_EQ(p.FindParameter(u"C")->Value, u"1.5E-7");
  EXPECT_EQ(p.FindParameter(u"D")->Value, u"-0.1");
  EXPECT_EQ(p.FindParameter(u"E")->Value, u"");
  EXPECT_EQ(p.GetDateTime(u"E"), 0);
  EXPECT_EQ(p.FindParameter(u"F")->Value, u"45351.75");
  EXPECT_EQ(p.FindParameter(u"G")->Value, u"-2147483648");
  EXPECT_EQ(p.GetInteger(u"G"), INT32_MIN);
}

TEST(Utils, PackerEmptinessAndBlobPlacementByMode) {
  for (const bool unicode : {true, false}) {
    SCOPED_TRACE(unicode ? "Unicode" : "ANSI");
    TPacker p(nullptr);
    p.Unicode = unicode;
    p.AddBlob(u"BLOB", std::string("\xC0\x98\x00z", 4));
    p.AddNull(u"EMPTY_BLOB", kPackerBlob);
    p.AddNull(u"DATE", kPackerDateTime);
    p.AddString(u"S", u"");
    const TPackerParameter* blob = p.FindParameter(u"BLOB");
    EXPECT_EQ(blob->Bytes, unicode ? std::string("\xC0\x98\x00z", 4) : std::string());
    EXPECT_EQ(blob->Value, unicode ? String() : String(u"А\u0098") + u'\0' + u"z");
    EXPECT_FALSE(p.IsEmpty(u"BLOB"));
    EXPECT_EQ(p.GetAnsiString(u"BLOB"), std::string("\xC0\x98\x00z", 4));
    EXPECT_EQ(p.GetString(u"BLOB"), String(u"А\u0098") + u'\0' + u"z");
    EXPECT_TRUE(p.IsEmpty(u"EMPTY_BLOB"));
    EXPECT_TRUE(p.IsEmpty(u"DATE"));
    EXPECT_EQ(p.GetType(u"DATE"), kPackerDateTime);
    EXPECT_TRUE(p.IsEmpty(u"S"));
    EXPECT_TRUE(p.Exists(u"S"));
    EXPECT_TRUE(p.IsEmpty(u"MISSING"));
  }
}

TEST(Utils, PackerBlobsFromAndToStreams) {
  const std::string bytes("\x00\x98\xFF" "abc<]]>", 10);
  for (const bool unicode : {true, false}) {
    SCOPED_TRACE(unicode ? "Unicode" : "ANSI");
    AnsiString text;
    TPacker p(&text);
    p.Unicode = unicode;
    TMemoryStream source;
    source.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    source.SetPosition(0);
    p.AddBlobFromStream(u"WHOLE", source);
    EXPECT_EQ(source.Position(), 10);
    // From the position to the end, nothing made up for the part before it.
    source.SetPosition(3);
    p.AddBlobFromStream(u"REST", source, kPackerCData);
    source.SetPosition(10);
    p.AddBlobFromStream(u"NONE", source);
    EXPECT_EQ(p.GetAnsiString(u"WHOLE"), bytes);
    EXPECT_EQ(p.GetAnsiString(u"REST"), bytes.substr(3));
    EXPECT_EQ(p.FindParameter(u"REST")->Flags, static_cast<std::uint32_t>(kPackerCData));
    EXPECT_EQ(p.FindParameter(u"WHOLE")->Bytes.empty(), !unicode);
    EXPECT_TRUE(p.IsEmpty(u"NONE"));

    // Written at the target's position; a missing name writes nothing.
    TMemoryStream target;
    target.WriteBuffer("head", 4);
    p.SaveValueToStream(u"whole", target);
    p.SaveValueToStream(u"missing", target);
    p.SaveValueToStream(u"NONE", target);
    std::string written(static_cast<std::size_t>(target.Size()), '\0');
    target.SetPosition(0);
    target.ReadBuffer(written.data(), target.Size());
    EXPECT_EQ(written, "head" + bytes);

    // Through the text and back.
    AnsiString copy = text;
    TPacker back(&copy);
    EXPECT_EQ(back.GetAnsiString(u"WHOLE"), bytes);
    EXPECT_EQ(back.GetAnsiString(u"REST"), bytes.substr(3));
  }
}

TEST(Utils, PackerTextFollowsChangesAsAsked) {
  AnsiString text;
  TPacker p(&text);
  EXPECT_TRUE(p.Unicode);
  EXPECT_EQ(p.Count(), 0);
  EXPECT_EQ(p.ErrorText(), u"");

  // Write-back at once: the caller's text is current after every change.
  p.AddInteger(u"A", 1);
  EXPECT_EQ(text, "<Parameters unicode='1'><Parameter Type='Integer' Name='A'>1</Parameter></Parameters>");
  EXPECT_TRUE(p.Dirty());
  EXPECT_EQ(&p.GetPacket(), &text);
  EXPECT_FALSE(p.Dirty());

  p.AutoUpdate = false;
  p.Delete(u"A");
  EXPECT_TRUE(p.Dirty());
  EXPECT_NE(text, "<Parameters unicode='1'></Parameters>");
  EXPECT_EQ(p.GetPacket(), "<Parameters unicode='1'></Parameters>");

  // Clear changes neither the text nor the flag.
  p.AddInteger(u"B", 2);
  p.GetPacket();
  p.Clear();
  EXPECT_EQ(p.Count(), 0);
  EXPECT_FALSE(p.Dirty());
  EXPECT_EQ(p.GetPacket(), "<Parameters unicode='1'><Parameter Type='Integer' Name='B'>2</Parameter></Parameters>");

  // Rebinding reads the other text; later writes go there.
  AnsiString other = "<Parameters><Parameter Type='Integer' Name='C'>3</Parameter></Parameters>";
  p.SetPacket(&other);
  EXPECT_FALSE(p.Unicode);
  EXPECT_EQ(p.GetInteger(u"C"), 3);
  p.AddInteger(u"D", 4);
  EXPECT_EQ(p.GetPacket(),
            "<Parameters><Parameter Type='Integer' Name='C'>3</Parameter>"
            "<Parameter Type='Integer' Name='D'>4</Parameter></Parameters>");
  EXPECT_EQ(text, "<Parameters unicode='1'><Parameter Type='Integer' Name='B'>2</Parameter></Parameters>");

  // An empty text empties the packet and leaves the mode alone.
  AnsiString empty;
  p.SetPacket(&empty);
  EXPECT_EQ(p.Count(), 0);
  EXPECT_FALSE(p.Unicode);
}

TEST(Utils, PackerTypeNames) {
  const std::pair<int, const char16_t*> names[] = {{0, u"String"},  {1, u"Integer"}, {2, u"Double"},
                                                   {3, u"DateTime"}, {4, u"String"}, {5, u"Unknown"},
                                                   {-1, u"Unknown"}, {77, u"Unknown"}};
  for (const auto& [code, name] : names) EXPECT_EQ(TPacker::TypeName(code), name) << code;
  const std::pair<const char16_t*, int> codes[] = {{u"String", 0}, {u"string", 0}, {u"INTEGER", 1}, {u"Double", 2},
                                                   {u"dateTime", 3}, {u"Blob", 5},  {u"Text", 5},   {u"", 5}};
  for (const auto& [name, code] : codes) EXPECT_EQ(TPacker::TypeFromName(name), code) << rtl::StringToUtf8(name);
}

}  // namespace

// The lookups' sorted list never changes the text: a request sent after a slow burst of appends,
// and a packet read and written again, keep the order their parameters came in.
TEST(Utils, PackerWritesParametersInTheOrderTheyCameIn) {
  rtl::ManualClock clock;
  rtl::ScopedClock scoped(clock);
  AnsiString text;
  TPacker p(&text);
  p.AddString(u"Parameter", u"x");
  p.AddInteger(u"Step", 1);
  clock.Advance(100);
  p.AddBlob(u"CertSerial", RawByteString("\x01\x02", 2));
  EXPECT_TRUE(p.Exists(u"Step"));  // sorts the list
  p.AddString(u"Client_Version", u"1");
  const AnsiString written = p.GetPacket();
  const auto at = [&](const char* name) { return written.find(std::string("Name='") + name + "'"); };
  EXPECT_LT(at("PARAMETER"), at("STEP"));
  EXPECT_LT(at("STEP"), at("CERTSERIAL"));
  EXPECT_LT(at("CERTSERIAL"), at("CLIENT_VERSION"));

  AnsiString again = written;
  TPacker read(&again);
  clock.Advance(100);
  EXPECT_TRUE(read.Exists(u"Client_Version"));
  read.AddInteger(u"Added", 7);
  const AnsiString rewritten = read.GetPacket();
  EXPECT_LT(rewritten.find("Name='PARAMETER'"), rewritten.find("Name='CERTSERIAL'"));
  EXPECT_LT(rewritten.find("Name='CLIENT_VERSION'"), rewritten.find("Name='ADDED'"));
}
