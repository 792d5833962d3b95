#include "MemDataTestUtil.h"

#include <gtest/gtest.h>

#include <string>

using namespace memdata_test;

namespace {

std::unique_ptr<TdxMemData> Expressions() {
  return MakeTable({{u"Id", ftInteger}, {u"Expr", ftString, 2000}, {u"Name", ftString, 30}});
}

String Long(char16_t c, int n, const String& tail = {}) { return String(static_cast<std::size_t>(n), c) + tail; }

}  // namespace

// A long text lives out of the stored record: what is read back, searched, sorted, streamed and
// copied is the value written, null and empty kept apart, through edits, cancels and deletes.
TEST(MemData, LongTextsKeepTheirValuesThroughEditsSearchesAndCopies) {
  auto ds = Expressions();
  const String longB = Long(u'b', 1999), prefixA = Long(u'a', 8, u"Z"), prefixA2 = Long(u'a', 8, u"Y");
  AppendRow(ds.get(), {{u"Id", 1}, {u"Expr", longB}, {u"Name", u"one"}});
  AppendRow(ds.get(), {{u"Id", 2}, {u"Expr", Null}, {u"Name", u"two"}});
  AppendRow(ds.get(), {{u"Id", 3}, {u"Expr", u""}, {u"Name", u"three"}});
  AppendRow(ds.get(), {{u"Id", 4}, {u"Expr", prefixA}, {u"Name", u"four"}});
  AppendRow(ds.get(), {{u"Id", 5}, {u"Expr", u"delete me"}, {u"Name", u"five"}});

  ds->Locate(u"Id", 4, {});
  ds->Edit();
  ds->FieldByName(u"Expr")->SetAsString(u"changed");
  EXPECT_EQ(ds->FieldByName(u"Expr")->OldValue().AsString(), prefixA);
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName(u"Expr")->AsString(), prefixA);
  ds->Edit();
  ds->FieldByName(u"Expr")->SetAsString(prefixA2);
  ds->Post();
  ds->Locate(u"Id", 5, {});
  ds->Delete();
  AppendRow(ds.get(), {{u"Id", 6}, {u"Expr", prefixA}, {u"Name", u"six"}});

  const std::vector<String> expected = {longB, u"null", u"", prefixA2, prefixA};
  EXPECT_EQ(Column(ds.get(), u"Expr"), expected);
  EXPECT_EQ(ds->ReadRowValue(0, ds->FieldByName(u"Expr")).AsString(), longB);
  EXPECT_TRUE(ds->ReadRowValue(1, ds->FieldByName(u"Expr")).IsNull());

  EXPECT_TRUE(ds->Locate(u"Expr", Long(u'A', 8, u"z"), {loCaseInsensitive}));
  EXPECT_EQ(ds->FieldByName(u"Id")->AsInteger(), 6);
  EXPECT_TRUE(ds->Locate(u"Expr", Long(u'b', 10), {loPartialKey}));
  EXPECT_EQ(ds->FieldByName(u"Id")->AsInteger(), 1);
  EXPECT_EQ(ds->Lookup(u"Expr", u"", u"Name").AsString(), u"three");
  EXPECT_EQ(ds->GetValueCount(u"Expr", prefixA2), 1);

  // Sorted by the long text the values that share their first characters compare whole.
  ds->SetSortedField(u"Expr");
  EXPECT_EQ(IntColumn(ds.get(), u"Id"), (std::vector<int>{2, 3, 4, 6, 1}));
  TdxMemIndex* index = ds->Indexes()->Add();
  index->SetFieldName(u"Expr");
  ds->SetSortedField(u"Id");
  EXPECT_TRUE(ds->Locate(u"Expr", prefixA, {}));
  EXPECT_EQ(ds->FieldByName(u"Id")->AsInteger(), 6);

  // A stream, a copy and a move carry the same values.
  TMemoryStream stream;
  ds->SaveToStream(stream);
  auto streamed = Expressions();
  stream.SetPosition(0);
  ASSERT_TRUE(streamed->LoadFromStream(stream));
  auto copied = Expressions();
  copied->LoadFromMemData(*ds);
  auto moved = Expressions();
  ASSERT_TRUE(moved->TakeRecordsFrom(*copied));
  for (TdxMemData* other : {streamed.get(), moved.get()}) EXPECT_EQ(Column(other, u"Expr"), expected);

  // Filled in every record, then emptied.
  streamed->FillField(streamed->FieldByName(u"Expr"), longB);
  EXPECT_EQ(Column(streamed.get(), u"Expr"), std::vector<String>(5, longB));
  streamed->FillField(streamed->FieldByName(u"Expr"), Null);
  EXPECT_EQ(Column(streamed.get(), u"Expr"), std::vector<String>(5, u"null"));
}

// Records of a catalogue whose long texts are mostly empty cost the width of the short values.
TEST(MemData, EmptyLongTextsCostNoRecordWidth) {
  auto ds = Expressions();
  ds->SetLoading(true);
  for (int i = 0; i < 20000; ++i)
    AppendRow(ds.get(), {{u"Id", i}, {u"Expr", i % 100 == 0 ? Variant(Long(u'x', 1500)) : Variant(u"")}, {u"Name", u"n"}});
  ds->SetLoading(false);
  const std::size_t perRecord = ds->MemFields()->MemoryUsed() / 20000;
  EXPECT_LT(perRecord, 400u) << "the 2,000-character text is held in the record";
  ds->Last();
  EXPECT_EQ(ds->FieldByName(u"Expr")->AsString(), u"");
  ds->RecNo();
  ds->SetRecNo(19901);
  EXPECT_EQ(ds->FieldByName(u"Expr")->AsString(), Long(u'x', 1500));
}

// Texts read by a load are carved together and given back with the table: edits that replace them,
// deletes, a move to another table that outlives the first, and writing the table anew in place
// leave every value as written.
TEST(MemData, LoadedLongTextsSurviveEditsMovesAndRewrites) {
  auto source = Expressions();
  for (int i = 1; i <= 300; ++i)
    AppendRow(source.get(), {{u"Id", i}, {u"Expr", i % 3 == 0 ? Variant(u"") : Variant(Long(u'e', i, u"!"))}, {u"Name", u"n"}});
  TMemoryStream stream;
  source->SaveToStream(stream);
  auto loaded = Expressions();
  stream.SetPosition(0);
  ASSERT_TRUE(loaded->LoadFromStream(stream));
  ASSERT_TRUE(loaded->Locate(u"Id", 7, {}));
  for (const String& text : {Long(u'x', 1500), String(u"short"), Long(u'y', 40)}) {
    loaded->Edit();
    loaded->FieldByName(u"Expr")->SetAsString(text);
    loaded->Post();
  }
  ASSERT_TRUE(loaded->Locate(u"Id", 8, {}));
  loaded->Delete();
  std::vector<String> expected;
  for (int i = 1; i <= 300; ++i)
    if (i != 8) expected.push_back(i == 7 ? Long(u'y', 40) : i % 3 == 0 ? String() : Long(u'e', i, u"!"));
  EXPECT_EQ(Column(loaded.get(), u"Expr"), expected);

  auto moved = Expressions();
  ASSERT_TRUE(moved->TakeRecordsFrom(*loaded));
  loaded.reset();
  EXPECT_EQ(Column(moved.get(), u"Expr"), expected);

  {
    TdxMemRecordWriter writer(*moved);
    const TdxMemField* expr = writer.Find(moved->FieldByName(u"Expr"));
    ASSERT_NE(expr, nullptr);
    for (int i = 0; i < 3; ++i) TdxMemRecordWriter::SetBytes(writer.Append(), expr, std::string(200 + i, 'w'));
  }
  EXPECT_EQ(Column(moved.get(), u"Expr"), (std::vector<String>{Long(u'w', 200), Long(u'w', 201), Long(u'w', 202)}));
  moved->First();
  moved->Edit();
  moved->FieldByName(u"Expr")->SetAsString(u"edited");
  moved->Post();
  EXPECT_EQ(Column(moved.get(), u"Expr"), (std::vector<String>{u"edited", Long(u'w', 201), Long(u'w', 202)}));
}

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VESK_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define VESK_TEST_LEAK_CHECK 1
#endif
#endif

// The leak checker finds what a table's records point to (texts kept outside, blob values) in
// records of any width and in chunks large enough to be mapped apart from the allocator: a fuzzer
// stopped on those as lost.
TEST(MemData, LeakCheckerFindsWhatRecordsPointTo) {
#ifndef VESK_TEST_LEAK_CHECK
  GTEST_SKIP() << "needs the leak checker";
#else
  // Odd widths before the pointers: a flag byte, an integer and a text of three characters.
  auto ds = MakeTable({{u"Id", ftInteger}, {u"Code", ftString, 3}, {u"Name", ftString, 100}, {u"Expr", ftString, 2000},
                       {u"Note", ftMemo}});
  {
    // Enough records for the store's next chunk to be a mapped one.
    TdxMemRecordWriter writer(*ds);
    const TdxMemField* id = writer.Find(ds->FieldByName(u"Id"));
    for (int i = 0; i < 40000; ++i) TdxMemRecordWriter::SetNumber(writer.Append(), id, i);
  }
  for (int i = 0; i < 3; ++i)
    AppendRow(ds.get(), {{u"Id", -i}, {u"Code", u"abc"}, {u"Expr", Long(u'e', 1500 + i)}, {u"Note", Long(u'n', 300)}});
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  ds->Last();
  EXPECT_EQ(ds->FieldByName(u"Expr")->AsString(), Long(u'e', 1502));
#endif
}
