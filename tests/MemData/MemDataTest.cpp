/*
 * Runs TdxMemData, an in-memory data set, through its public interface and checks what a caller
 * can observe. A typical test builds a table with MakeTable or AddFields, fills it with AppendRow,
 * changes it, then compares whole columns read back by Column or IntColumn, or a raised message
 * caught by ErrorOf. The tests share no tables, but within a test the steps build on one another:
 * record ids, the current record and the edit state carry over from line to line. The later tests
 * add lookup fields that read a second table, and direct record writing through
 * TdxMemRecordWriter. Both are held to the results of the ordinary search and the ordinary append.
 */
#include "MemDataTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace memdata_test;

// The constructor itself adds the record-id field, so FieldCount is never zero on a fresh table
// and user fields start at index 1. Tests below that count fields include it.
TEST(MemData, NewDataSetHasOnlyTheHiddenRecordIdField) {
  TdxMemData ds;
  ASSERT_EQ(ds.FieldCount(), 1);
  TField* recId = ds.Fields()->Fields(0);
  EXPECT_EQ(recId, ds.RecIdField());
  EXPECT_EQ(recId->FieldName(), u"RecId");
  EXPECT_EQ(recId->Name(), u"RecId");
  EXPECT_EQ(recId->FieldKind(), fkCalculated);
  EXPECT_EQ(recId->DataType(), ftInteger);
  EXPECT_FALSE(recId->Visible());
  // The record-id field alone is enough to open. With no rows there is no current record, which
  // shows as RecNo 0, while real records count from 1.
  ds.Open();
  EXPECT_TRUE(ds.Active());
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_EQ(ds.RecNo(), 0);
}

// Record ids are handed out in order of creation and do not follow position. The bookmark carries
// the same number as the RecId field, so the two are checked side by side.
TEST(MemData, RecordIdsAndBookmarksSurviveInsertsBeforeTheCurrentRecord) {
  auto ds = MakeTable({{u"Name", ftString, 10}});
  for (const char16_t* name : {u"a", u"b", u"c"}) AppendRow(ds.get(), {{u"Name", name}});
  EXPECT_EQ(IntColumn(ds.get(), u"RecId"), (std::vector<int>{1, 2, 3}));
  std::vector<std::int32_t> ids;
  for (ds->First(); !ds->Eof(); ds->Next()) ids.push_back(BookmarkId(ds->GetBookmark()));
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3}));

  // Insert places the new record before the current one. With b current at position 2, x takes
  // position 2, b moves to 3, and x gets the next unused id, 4.
  ds->SetRecNo(2);
  ds->Insert();
  ds->FieldByName(u"Name")->SetAsString(u"x");
  ds->Post();
  EXPECT_EQ(ds->RecNo(), 2);
  EXPECT_EQ(ds->FieldByName(u"RecId")->AsInteger(), 4);
  EXPECT_EQ(BookmarkId(ds->GetBookmark()), 4);
  EXPECT_EQ(Column(ds.get(), u"Name"), (std::vector<String>{u"a", u"x", u"b", u"c"}));

  // Id 2 still belongs to b although b now stands third, so going by bookmark must search for the
  // id and not use it as a position.
  ds->GotoBookmark(MakeBookmark(2));
  EXPECT_EQ(ds->FieldByName(u"Name")->AsString(), u"b");
  EXPECT_EQ(ds->RecNo(), 3);
  EXPECT_TRUE(ds->BookmarkValid(MakeBookmark(4)));
  EXPECT_FALSE(ds->BookmarkValid(MakeBookmark(9)));
  EXPECT_EQ(ErrorOf([&] { ds->GotoBookmark(MakeBookmark(9)); }), u"Bookmark not found");

  // Unsorted: by id; an empty bookmark after any other.
  EXPECT_EQ(ds->CompareBookmarks(MakeBookmark(4), MakeBookmark(2)), 1);
  // In the table x (id 4) stands before b (id 2), yet x compares as the greater one. The ids
  // decide here and not the places.
  EXPECT_EQ(ds->CompareBookmarks(MakeBookmark(2), MakeBookmark(4)), -1);
  EXPECT_EQ(ds->CompareBookmarks({}, MakeBookmark(2)), 1);
  EXPECT_EQ(ds->CompareBookmarks(MakeBookmark(2), {}), -1);
  EXPECT_EQ(ds->CompareBookmarks({}, {}), 0);

  // Renumbers the records in their present order: a, x, b, c held 1, 4, 2, 3 and now hold 1, 2, 3,
  // 4. A bookmark taken earlier may therefore name another record afterwards.
  ds->FillBookMarks();
  ids.clear();
  for (ds->First(); !ds->Eof(); ds->Next()) ids.push_back(BookmarkId(ds->GetBookmark()));
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3, 4}));
}

// A bookmark names its record through deletes and inserts on both sides of it, while the memory
// of deleted records is taken by new ones, through a sort, a filter and a field added while open;
// a deleted record's bookmark never reaches the record that took its memory.
TEST(MemData, BookmarksSurviveInsertsAndDeletesAroundTheirRecord) {
  auto ds = MakeTable({{u"Name", ftString, 10}});
  for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e", u"f"}) AppendRow(ds.get(), {{u"Name", name}});
  const auto name = [&] { return ds->FieldByName(u"Name")->AsString(); };
  // ASSERT_TRUE needs a function returning void and leaves only this lambda when it fails, so the
  // calling step carries on with whatever record is then current.
  const auto gotoName = [&](const String& wanted) {
    ASSERT_TRUE(ds->Locate(u"Name", wanted, {})) << rtl::StringToUtf8(wanted);
  };
  // The value lands directly before the named record as long as the table is unsorted, which is
  // why the steps use this helper only ahead of the sort.
  const auto insertAt = [&](const String& before, const String& value) {
    gotoName(before);
    ds->Insert();
    ds->FieldByName(u"Name")->SetAsString(value);
    ds->Post();
  };
  const auto remove = [&](const String& value) {
    gotoName(value);
    ds->Delete();
  };
  // Both bookmarks are taken while their records exist. The first step deletes b, so from then on
  // b's bookmark must be refused, while c's must keep working to the end.
  gotoName(u"c");
  const TBookmark c = ds->GetBookmark();
  gotoName(u"b");
  const TBookmark b = ds->GetBookmark();

  struct Step {
    const char* what;
    std::function<void()> change;
    // The complete expected order after the change, so a record that was lost, doubled or
    // misplaced shows up too.
    std::vector<String> names;
  };
  // The steps are cumulative: each starts from the table the one before it left, so they cannot be
  // reordered or dropped without reworking the expected names that follow.
  const Step steps[] = {
      {"the record before deleted", [&] { remove(u"b"); }, {u"a", u"c", u"d", u"e", u"f"}},
      {"one inserted before, in the deleted record's memory", [&] { insertAt(u"c", u"x"); },
       {u"a", u"x", u"c", u"d", u"e", u"f"}},
      {"the record after deleted", [&] { remove(u"d"); }, {u"a", u"x", u"c", u"e", u"f"}},
      {"one inserted after", [&] { insertAt(u"e", u"y"); }, {u"a", u"x", u"c", u"y", u"e", u"f"}},
      {"the first and last deleted, two appended",
       [&] {
         // Taking both ends away from a, x, c, y, e, f leaves x, c, y, e. The two appended records
         // then follow in the order they were added.
         remove(u"a");
         remove(u"f");
         AppendRow(ds.get(), {{u"Name", u"z"}});
         AppendRow(ds.get(), {{u"Name", u"w"}});
       },
       {u"x", u"c", u"y", u"e", u"z", u"w"}},
      {"sorted descending",
       [&] {
         // The descending option is in place before the sorted field is named, and the sort then
         // stays active for the remaining steps.
         ds->SetSortOptions(TdxSortOptions{soDesc});
         ds->SetSortedField(u"Name");
       },
       {u"z", u"y", u"x", u"w", u"e", u"c"}},
      {"a field added while open",
       [&] {
         // Attaching a field to an open table changes the layout of its records, so the stored
         // rows are rebuilt. The bookmarks have to outlive that as well.
         TField* f = db::CreateField(ftInteger, ds.get());
         f->SetFieldName(u"Extra");
         f->SetDataSet(ds.get());
       },
       {u"z", u"y", u"x", u"w", u"e", u"c"}},
      {"a record deleted and one appended after the new layout",
       [&] {
         // The sort is still on, so the appended v does not go to the end: it falls between w and
         // e.
         remove(u"y");
         AppendRow(ds.get(), {{u"Name", u"v"}});
       },
       {u"z", u"x", u"w", u"v", u"e", u"c"}},
  };
  std::vector<TBookmark> newer;  // of every record made since, which must stay apart from c's and b's
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(Column(ds.get(), u"Name"), step.names) << step.what;
    // Starts from the last record, so in the unsorted steps the jump to c really has to move the
    // cursor.
    ds->Last();
    ASSERT_TRUE(ds->BookmarkValid(c)) << step.what;
    ds->GotoBookmark(c);
    EXPECT_EQ(name(), u"c") << step.what;
    EXPECT_FALSE(ds->BookmarkValid(b)) << step.what;
    EXPECT_EQ(ErrorOf([&] { ds->GotoBookmark(b); }), u"Bookmark not found") << step.what;
    for (ds->First(); !ds->Eof(); ds->Next())
      if (name() != u"c" && name() != u"e") newer.push_back(ds->GetBookmark());
    for (const TBookmark& other : newer) {
      EXPECT_NE(BookmarkId(other), BookmarkId(c)) << step.what;
      EXPECT_NE(BookmarkId(other), BookmarkId(b)) << step.what;
    }
    newer.clear();
  }

  // Only the visible records can be gone to through a filter.
  ds->SetOnFilterRecord([&](TDataSet* set, bool& accept) { accept = set->FieldByName(u"Name")->AsString() != u"c"; });
  ds->SetFiltered(true);
  EXPECT_FALSE(ds->BookmarkValid(c));
  gotoName(u"w");
  // Taken while the filter is on and used after it is off: the bookmark names the record itself
  // and not its place among the visible rows.
  const TBookmark w = ds->GetBookmark();
  ds->SetFiltered(false);
  ds->GotoBookmark(c);
  EXPECT_EQ(name(), u"c");
  ds->GotoBookmark(w);
  EXPECT_EQ(name(), u"w");

  // Renumbered in store order: ids 1 to N reach the records in that order.
  ds->FillBookMarks();
  const std::vector<String> order = Column(ds.get(), u"Name");
  for (std::int32_t id = 1; id <= static_cast<std::int32_t>(order.size()); ++id) {
    ds->GotoBookmark(MakeBookmark(id));
    EXPECT_EQ(name(), order[static_cast<std::size_t>(id - 1)]) << id;
  }
  // Six records remain, so ids 1 to 6 are in use and 7 is the first that must be refused.
  EXPECT_FALSE(ds->BookmarkValid(MakeBookmark(static_cast<std::int32_t>(order.size()) + 1)));
}

TEST(MemData, AutomaticNumberingKeepsHigherValuesAndNumbersTheRest) {
  // Without its own record-id field, a server column named RECID in any case is numbered too.
  auto ds = std::make_unique<TdxMemData>();
  // With the built-in field gone, the numbering has to find the table's own column by name. Here
  // that column is a float one, so the number is also converted.
  delete ds->RecIdField();
  AddFields(ds.get(), {{u"Id", ftAutoInc}, {u"recid", ftFloat}});
  ds->Open();
  struct Case {
    Variant given;
    int stored;
  };
  // A given value is kept only if it is above the highest so far; otherwise the next number
  // replaces it. After 1, 2, 3 the 10 is kept and Null gives 11. Then 5 is too low and becomes 12,
  // a given 12 merely equals the highest and becomes 13, and 20 is kept.
  const Case cases[] = {{Null, 1}, {Null, 2}, {Null, 3}, {10, 10}, {Null, 11}, {5, 12}, {12, 13}, {20, 20}};
  for (const Case& c : cases) {
    AppendRow(ds.get(), {{u"Id", c.given}});
    EXPECT_EQ(ds->FieldByName(u"Id")->AsInteger(), c.stored) << rtl::StringToUtf8(VarToStr(c.given));
  }
  // No row supplied this column. It counts the records by itself and is not disturbed by the jumps
  // in Id. The name is also found in another case than it was declared in.
  EXPECT_EQ(IntColumn(ds.get(), u"RECID"), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Closing resets the numbering.
  ds->Close();
  ds->Open();
  // Even a row with no values at all gets both numbers, because they are assigned by the table and
  // not by the caller.
  AppendRow(ds.get(), {});
  EXPECT_EQ(ds->FieldByName(u"Id")->AsInteger(), 1);
  EXPECT_EQ(ds->FieldByName(u"recid")->AsInteger(), 1);
}

// After a delete the cursor keeps its position, which puts it on the record that followed. Only
// when the last record goes is there nothing to follow, and the cursor steps back by one.
TEST(MemData, DeletingKeepsTheCursorOrStepsBackFromTheLastRecord) {
  auto ds = MakeTable({{u"N", ftInteger}});
  for (int i = 1; i <= 4; ++i) AppendRow(ds.get(), {{u"N", i}});
  ds->Last();
  ds->Delete();
  EXPECT_EQ(ds->FieldByName(u"N")->AsInteger(), 3);
  EXPECT_EQ(ds->RecNo(), 3);
  // Of 1, 2, 3 the first is deleted, so position 1 now holds 2 and that record is current.
  ds->SetRecNo(1);
  ds->Delete();
  EXPECT_EQ(ds->FieldByName(u"N")->AsInteger(), 2);
  EXPECT_EQ(ds->RecordCount(), 2);
  // The first of these removes 2 and leaves the cursor on 3, the second removes 3. A further
  // delete has no current record to work on and must raise.
  ds->Delete();
  ds->Delete();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ErrorOf([&] { ds->Delete(); }), u"Cannot perform this operation on an empty dataset");
}

TEST(MemData, RecordNumberOutOfRangeChangesNothing) {
  auto ds = MakeTable({{u"N", ftInteger}});
  for (int i = 1; i <= 3; ++i) AppendRow(ds.get(), {{u"N", i}});
  ds->SetRecNo(2);
  int scrolls = 0;
  // Attached after the cursor was put on record 2, so the count begins at zero for the moves under
  // test.
  ds->AfterScroll = [&](TDataSet*) { ++scrolls; };
  // With three records 0, 4 and -1 lie outside 1 to 3, and 2 is already current. None of them
  // raises, moves the cursor or fires AfterScroll.
  for (int n : {0, 4, -1, 2}) ds->SetRecNo(n);
  EXPECT_EQ(ds->RecNo(), 2);
  EXPECT_EQ(scrolls, 0);
  ds->SetRecNo(3);
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(ds->FieldByName(u"N")->AsInteger(), 3);
}

TEST(MemData, MoveCurRecordToKeepsBookmarksAndTheRecordCurrent) {
  auto ds = MakeTable({{u"N", ftInteger}});
  for (int i = 1; i <= 5; ++i) AppendRow(ds.get(), {{u"N", i}});
  ds->SetRecNo(3);
  // The record is taken out and put back at the given position while the others close up: 3 goes
  // to the front and 1, 2 shift down by one. It stays current in its new place.
  ds->MoveCurRecordTo(1);
  EXPECT_EQ(ds->RecNo(), 1);
  EXPECT_EQ(ds->FieldByName(u"N")->AsInteger(), 3);
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{3, 1, 2, 4, 5}));
  // The rows were appended in order, so id and N are equal, and bookmark 4 must still lead to N =
  // 4 after the move.
  ds->GotoBookmark(MakeBookmark(4));
  EXPECT_EQ(ds->FieldByName(u"N")->AsInteger(), 4);
  ds->SetRecNo(1);
  ds->MoveCurRecordTo(5);
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{1, 2, 4, 5, 3}));
  ds->SetRecNo(2);
  // Positions 0 and 6 are outside 1 to 5, and 2 is where the record already stands, so the order
  // must stay as it is.
  for (int n : {0, 6, 2}) ds->MoveCurRecordTo(n);
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{1, 2, 4, 5, 3}));
}

TEST(MemData, ClosingEmptiesAndReopeningStartsAfresh) {
  auto ds = MakeTable({{u"N", ftInteger}});
  AppendRow(ds.get(), {{u"N", 1}});
  ds->Close();
  EXPECT_EQ(ds->RecordCount(), 0);
  ds->Open();
  EXPECT_TRUE(ds->IsEmpty());
  AppendRow(ds.get(), {{u"N", 2}});
  // The ids start from 1 again after a close. A bookmark kept across it may therefore name a
  // different record, as 1 does here.
  EXPECT_EQ(BookmarkId(ds->GetBookmark()), 1);
}

TEST(MemData, StateErrorsCarryThePlatformMessages) {
  auto ds = MakeTable({{u"Name", ftString, 10}, {u"Must", ftInteger}});
  ds->FieldByName(u"Must")->SetRequired(true);
  AppendRow(ds.get(), {{u"Must", 1}});
  TField* name = ds->FieldByName(u"Name");
  struct Case {
    const char* what;
    std::function<void()> action;
    String message;
  };
  // The cases run in order on one data set. The last one leaves a pending insert behind that the
  // checks after the loop rely on, so it has to stay last.
  const Case cases[] = {
      {"write in browse", [&] { name->SetAsString(u"x"); }, u"Dataset not in edit or insert mode"},
      {"post in browse", [&] { ds->Post(); }, u"Dataset not in edit or insert mode"},
      {"unknown field", [&] { ds->FieldByName(u"Nope"); }, u"Field 'Nope' not found"},
      {"unknown field via list", [&] { ds->Fields()->FieldByName(u"Nope"); }, u"Field 'Nope' not found"},
      {"access as wrong type", [&] { ds->FieldByName(u"Must")->AsDateTime(); },
       u"Cannot access field 'Must' as type DateTime"},
      {"required", [&] {
         // Must is left null on purpose. The required check comes with Post, so appending and
         // writing the other field still succeed.
         ds->Append();
         ds->FieldByName(u"Name")->SetAsString(u"y");
         ds->Post();
       }, u"Field 'Must' must have a value"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.action), c.message) << c.what;
  // The failed post stored nothing and left the record in insert state.
  EXPECT_EQ(ds->State(), dsInsert);
  ds->Cancel();
  EXPECT_EQ(ds->RecordCount(), 1);

  ds->SetName(u"mdTest");
  // Once the data set has a name, the same messages begin with it. The cases above ran on an
  // unnamed one and so had no prefix.
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName(u"Nope"); }), u"mdTest: Field 'Nope' not found");
  ds->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { ds->Append(); }), u"mdTest: Cannot modify a read-only dataset");
  ds->Close();
  // Closing is still allowed on a read-only data set, and moving in a closed one raises instead of
  // doing nothing.
  EXPECT_EQ(ErrorOf([&] { ds->First(); }), u"mdTest: Cannot perform this operation on a closed dataset");
}

TEST(MemData, OpeningWithAnUnsupportedFieldTypeFails) {
  TdxMemData ds;
  auto* f = new TBlobField(&ds);
  f->SetFieldName(u"Pic");
  f->SetBlobType(ftOraBlob);
  f->SetDataSet(&ds);
  EXPECT_FALSE(ds.SupportedFieldType(ftOraBlob));
  EXPECT_TRUE(ds.SupportedFieldType(ftExtended));
  // Attaching the field raised nothing; the type is checked when the table opens. The message
  // names the field, and the failed open leaves the table closed.
  EXPECT_EQ(ErrorOf([&] { ds.Open(); }), u"Unsupported field type: Pic");
  EXPECT_FALSE(ds.Active());
}

TEST(MemData, EditOnAnEmptyTableAppendsAndAnInsertedRecordIsNotCounted) {
  auto ds = MakeTable({{u"N", ftInteger}});
  // There is no record to edit, so Edit turns into an insert.
  ds->Edit();
  EXPECT_EQ(ds->State(), dsInsert);
  // The pending record is not yet stored and so does not count, but it is current, so the table is
  // not empty either. Code that tests one of the two cannot stand it in for the other.
  EXPECT_EQ(ds->RecordCount(), 0);
  EXPECT_FALSE(ds->IsEmpty());
  ds->FieldByName(u"N")->SetAsInteger(7);
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 1);
  // An insert nobody touched is dropped by a move.
  ds->Append();
  ds->First();
  EXPECT_EQ(ds->RecordCount(), 1);
  EXPECT_EQ(ds->State(), dsBrowse);
}

TEST(MemData, EventsFireInOrderAndExceptionsAbortTheOperation) {
  auto ds = MakeTable({{u"N", ftInteger}});
  std::vector<std::string> log;
  // Makes a handler that records its own label. The label is captured by value, since it is a
  // parameter that is gone once the call returns, while the log is shared by reference.
  auto note = [&log](const char* what) { return [&log, what](TDataSet*) { log.push_back(what); }; };
  ds->BeforeInsert = note("BeforeInsert");
  ds->OnNewRecord = note("OnNewRecord");
  ds->AfterInsert = note("AfterInsert");
  ds->BeforeScroll = note("BeforeScroll");
  ds->AfterScroll = note("AfterScroll");
  ds->BeforePost = note("BeforePost");
  ds->AfterPost = note("AfterPost");
  ds->BeforeEdit = note("BeforeEdit");
  ds->AfterEdit = note("AfterEdit");
  // Appending moves the cursor, so the scroll events appear nested inside the insert events:
  // BeforeScroll follows BeforeInsert, and AfterScroll comes after AfterInsert. Posting adds no
  // scroll of its own.
  AppendRow(ds.get(), {{u"N", 1}});
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                           "AfterScroll", "BeforePost", "AfterPost"}));
  log.clear();
  // Editing stays on the same record, so neither scroll event may appear.
  ds->Edit();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeEdit", "AfterEdit"}));

  // A refusing BeforePost keeps the edit pending and the stored value unchanged.
  ds->BeforePost = [](TDataSet*) { throw Exception(u"refused"); };
  ds->FieldByName(u"N")->SetAsInteger(2);
  EXPECT_EQ(ErrorOf([&] { ds->Post(); }), u"refused");
  // The exception leaves Post before anything is stored, so the caller can still correct the value
  // or cancel. Cancel then brings back the stored 1.
  EXPECT_EQ(ds->State(), dsEdit);
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName(u"N")->AsInteger(), 1);

  // The same rule for deleting: an exception in the Before handler stops the operation and the
  // record remains.
  ds->BeforeDelete = [](TDataSet*) { throw Exception(u"kept"); };
  EXPECT_EQ(ErrorOf([&] { ds->Delete(); }), u"kept");
  EXPECT_EQ(ds->RecordCount(), 1);

  // The AfterScroll handler can be read, replaced and put back.
  const TDataSetNotifyEvent saved = ds->AfterScroll;
  ds->AfterScroll = nullptr;
  log.clear();
  ds->First();
  // The cursor is already on the first record, so BeforeScroll may or may not be reported. What
  // matters is that the removed AfterScroll handler stays silent.
  EXPECT_TRUE(log.empty() || log == std::vector<std::string>{"BeforeScroll"});
  ds->AfterScroll = saved;
  EXPECT_TRUE(ds->AfterScroll == saved);
  log.clear();
  ds->First();
  EXPECT_EQ(log.back(), "AfterScroll");
}

TEST(MemData, FieldValuesRoundTripThroughTheStoreForEveryType) {
  auto ds = MakeTable({{u"S", ftString, 5},
                       {u"W", ftWideString, 4},
                       {u"Sm", ftSmallint},
                       {u"I", ftInteger},
                       {u"Wd", ftWord},
                       {u"B", ftBoolean},
                       {u"F", ftFloat},
                       {u"C", ftCurrency},
                       {u"Bcd", ftBCD},
                       {u"D", ftDate},
                       {u"T", ftTime},
                       {u"DT", ftDateTime},
                       {u"L", ftLargeint},
                       {u"G", ftGuid},
                       {u"TS", ftTimeStamp},
                       {u"Fmt", ftFMTBcd},
                       {u"Sh", ftShortint},
                       {u"By", ftByte},
                       {u"E", ftExtended}});
  // A leap day with a time down to milliseconds: the whole part of the value is the day and the
  // fraction is the time of day, so both halves have something to lose.
  const TDateTime dt = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 250);
  ds->Append();
  ds->FieldByName(u"S")->SetAsString(u"Привет, мир");
  // Five letters go into a field of size 4. The size counts characters and not bytes, so four
  // whole letters must come back.
  ds->FieldByName(u"W")->SetAsString(u"Ωμέγα");
  // The lowest value a signed 16-bit field can hold; the Word field below gets 65535, the highest
  // for an unsigned one.
  ds->FieldByName(u"Sm")->SetAsInteger(-32768);
  ds->FieldByName(u"I")->SetAsString(u"123456");
  ds->FieldByName(u"Wd")->SetAsInteger(65535);
  ds->FieldByName(u"B")->SetAsBoolean(true);
  ds->FieldByName(u"F")->SetAsFloat(1.5);
  // Currency keeps four decimals exactly, so the values read back can be compared for equality and
  // need no tolerance.
  ds->FieldByName(u"C")->SetAsCurrency(Currency(12.3456));
  ds->FieldByName(u"Bcd")->SetAsCurrency(Currency(-98765.4321));
  // The same moment goes into three fields. The date field keeps only the day, the time field only
  // the fraction, and the combined field both.
  ds->FieldByName(u"D")->SetAsDateTime(dt);
  ds->FieldByName(u"T")->SetAsDateTime(dt);
  ds->FieldByName(u"DT")->SetAsDateTime(dt);
  // Too large for 32 bits, so a store or conversion that passes through a plain integer would
  // show.
  ds->FieldByName(u"L")->SetAsLargeInt(INT64_C(-9000000000));
  ds->FieldByName(u"G")->SetAsString(u"{00000000-0000-0000-0000-000000000001}");
  ds->FieldByName(u"TS")->SetAsDateTime(dt);
  ds->FieldByName(u"Fmt")->SetAsFloat(3.25);
  ds->FieldByName(u"Sh")->SetAsInteger(-5);
  ds->FieldByName(u"By")->SetAsInteger(200);
  ds->FieldByName(u"E")->SetAsFloat(2.5);
  ds->Post();
  ds->First();
  EXPECT_EQ(ds->FieldByName(u"S")->AsString(), u"Приве");  // cut to the size
  EXPECT_EQ(ds->FieldByName(u"W")->AsString(), u"Ωμέγ");
  EXPECT_EQ(ds->FieldByName(u"Sm")->AsInteger(), -32768);
  EXPECT_EQ(ds->FieldByName(u"I")->AsInteger(), 123456);
  EXPECT_EQ(ds->FieldByName(u"Wd")->AsInteger(), 65535);
  EXPECT_TRUE(ds->FieldByName(u"B")->AsBoolean());
  EXPECT_EQ(ds->FieldByName(u"B")->AsString(), u"True");
  // The text form uses a decimal comma, so it depends on the format settings the tests run with.
  EXPECT_EQ(ds->FieldByName(u"F")->AsString(), u"1,5");
  EXPECT_EQ(ds->FieldByName(u"C")->AsCurrency(), Currency(12.3456));
  EXPECT_EQ(ds->FieldByName(u"Bcd")->AsCurrency(), Currency(-98765.4321));
  EXPECT_EQ(ds->FieldByName(u"D")->AsDateTime(), EncodeDate(2024, 2, 29));
  // A tolerance of 1e-9 of a day is under a tenth of a millisecond, so the 250 milliseconds must
  // survive although the fraction may be rounded.
  EXPECT_NEAR(ds->FieldByName(u"T")->AsDateTime(), EncodeTime(13, 45, 30, 250), 1e-9);
  EXPECT_NEAR(ds->FieldByName(u"DT")->AsDateTime(), dt, 1e-9);
  EXPECT_EQ(ds->FieldByName(u"L")->AsLargeInt(), INT64_C(-9000000000));
  EXPECT_EQ(VarType(ds->FieldByName(u"L")->AsVariant()), varInt64);
  EXPECT_EQ(ds->FieldByName(u"G")->AsString(), u"{00000000-0000-0000-0000-000000000001}");
  EXPECT_NEAR(ds->FieldByName(u"TS")->AsDateTime(), dt, 1e-9);
  EXPECT_DOUBLE_EQ(ds->FieldByName(u"Fmt")->AsFloat(), 3.25);
  EXPECT_EQ(ds->FieldByName(u"Sh")->AsInteger(), -5);
  EXPECT_EQ(ds->FieldByName(u"By")->AsInteger(), 200);
  EXPECT_DOUBLE_EQ(ds->FieldByName(u"E")->AsFloat(), 2.5);
  EXPECT_EQ(VarType(ds->FieldByName(u"DT")->AsVariant()), varDate);

  ds->Edit();
  // These three writes must fail at the assignment and not later at Post. Each message quotes the
  // refused value, so the exact text is part of what is checked.
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName(u"Sm")->SetAsInteger(40000); }),
            u"40000 is not a valid value for field 'Sm'. The allowed range is -32768 to 32767");
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName(u"I")->SetAsString(u"12x"); }), u"'12x' is not a valid integer value");
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName(u"B")->SetAsString(u"maybe"); }),
            u"'maybe' is not a valid boolean value for field 'B'");
  // Empty text in a number field means null and is not a conversion error, unlike 12x above.
  ds->FieldByName(u"I")->SetAsString(u"");
  EXPECT_TRUE(ds->FieldByName(u"I")->IsNull());
  ds->FieldByName(u"S")->SetAsVariant(Null);
  EXPECT_TRUE(ds->FieldByName(u"S")->AsVariant().IsNull());
  // The stored value is the old value while the record is modified.
  EXPECT_EQ(ds->FieldByName(u"I")->OldValue().AsInteger(), 123456);
  // Drops the nulls written to the edited copy; the stored record was not touched, as the old
  // value above already showed.
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName(u"I")->AsInteger(), 123456);
}

TEST(MemData, OnValidateSeesTheNewValueAndCanRefuseIt) {
  auto ds = MakeTable({{u"N", ftInteger}});
  TField* n = ds->FieldByName(u"N");
  // Inside the handler the field already reads as the value being set, so the handler needs no
  // extra argument. Throwing keeps that value from being accepted.
  n->OnValidate = [](TField* f) {
    if (f->AsInteger() < 0) throw EDatabaseError(u"negative");
  };
  int changes = 0;
  n->OnChange = [&](TField*) { ++changes; };
  ds->Append();
  n->SetAsInteger(5);
  // The refused -1 leaves the earlier 5 in place and must not reach OnChange, so the counter stays
  // at the one change made by 5.
  EXPECT_EQ(ErrorOf([&] { n->SetAsInteger(-1); }), u"negative");
  EXPECT_EQ(n->AsInteger(), 5);
  EXPECT_EQ(changes, 1);
}

TEST(MemData, CopyingBetweenDataSetsConvertsCompatibleTypes) {
  auto source = MakeTable({{u"Flag", ftInteger},
                           {u"Big", ftLargeint},
                           {u"Auto", ftAutoInc},
                           {u"Text", ftWideString, 10},
                           {u"Memo", ftWideMemo},
                           {u"Amount", ftFloat},
                           {u"Other", ftDateTime}});
  source->FieldByName(u"Text")->SetDisplayLabel(u"Текст");
  const Variant flags[] = {1, 2, Null};
  // Auto is not given, so the source numbers its three rows 1, 2, 3 by itself. Those numbers are
  // what the copies below must carry over.
  for (const Variant& flag : flags)
    AppendRow(source.get(), {{u"Flag", flag}, {u"Big", INT64_C(1) << 40}, {u"Text", u"Ёлка"}, {u"Memo", u"длинный"},
                             {u"Amount", 1.0}});

  auto target = MakeTable({{u"Flag", ftBoolean},
                           {u"Big", ftLargeint},
                           {u"Auto", ftInteger},
                           {u"Text", ftString, 10},
                           {u"Memo", ftString, 20},
                           {u"Amount", ftBoolean},
                           {u"Other", ftInteger}});
  // Fields are paired by name while their types differ on purpose, so most columns pass through a
  // conversion.
  target->LoadFromDataSet(source.get());
  // The source is read through its own cursor, which is left behind the last row. A caller that
  // needs its place in the source must remember it beforehand.
  EXPECT_TRUE(source->Eof());
  // Of the flags 1, 2 and null only 1 becomes True. The null turns into False as well, so a null
  // is not preserved by this conversion.
  EXPECT_EQ(Column(target.get(), u"Flag"), (std::vector<String>{u"True", u"False", u"False"}));
  // 1 shifted left by 40 is 1099511627776, beyond 32 bits, so a narrowing copy would be noticed.
  EXPECT_EQ(Column(target.get(), u"Big"), (std::vector<String>(3, u"1099511627776")));
  EXPECT_EQ(IntColumn(target.get(), u"Auto"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Column(target.get(), u"Text"), (std::vector<String>(3, u"Ёлка")));
  EXPECT_EQ(Column(target.get(), u"Memo"), (std::vector<String>(3, u"длинный")));
  EXPECT_EQ(Column(target.get(), u"Amount"), (std::vector<String>(3, u"True")));
  EXPECT_EQ(Column(target.get(), u"Other"), (std::vector<String>(3, u"null")));  // incompatible: not copied

  // A target of fewer than two fields takes the source's fields; CopyFromDataSet replaces both.
  TdxMemData copy;
  // The name is set before the copy because the created field components take it as a prefix, as
  // in mdText below.
  copy.SetName(u"md");
  copy.CopyFromDataSet(source.get());
  // Seven fields come from the source and one is the copy's own record id. The source's record id
  // is not brought along as a second one.
  ASSERT_EQ(copy.FieldCount(), 8);
  EXPECT_EQ(copy.Fields()->Fields(0), copy.RecIdField());
  TField* text = copy.FieldByName(u"Text");
  EXPECT_EQ(text->ClassName(), u"TWideStringField");
  EXPECT_EQ(text->Size(), 10);
  EXPECT_EQ(text->DisplayLabel(), u"Текст");
  EXPECT_EQ(text->Name(), u"mdText");
  EXPECT_EQ(copy.RecordCount(), 3);
  EXPECT_EQ(Column(&copy, u"Memo"), (std::vector<String>(3, u"длинный")));
  EXPECT_EQ(IntColumn(&copy, u"Auto"), (std::vector<int>{1, 2, 3}));
  // Copying the records again appends, with the ftAutoInc values kept and the record ids renumbered.
  copy.LoadFromDataSet(source.get());
  EXPECT_EQ(IntColumn(&copy, u"Auto"), (std::vector<int>{1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(IntColumn(&copy, u"RecId"), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(MemData, CreateFieldsFromDataSetNamesComponentsUniquely) {
  auto source = MakeTable({{u"1st-Name", ftString, 5}});
  TdxMemData target;
  target.SetName(u"md");
  auto* clash = new TIntegerField(&target);
  // Takes the component name that the new field would otherwise get, though this component is not
  // attached to the table as a field.
  clash->SetName(u"md1st_Name");
  target.CreateFieldsFromDataSet(source.get());
  // The hyphen is not valid in a component name and becomes an underscore, giving md1st_Name. That
  // is taken, so a number starting at 0 is added. The field name itself stays unchanged.
  EXPECT_EQ(target.FieldByName(u"1st-Name")->Name(), u"md1st_Name0");
  // Without a prefix the name would begin with a digit, so an underscore is put in front. Under md
  // the digit is not first and nothing is added.
  EXPECT_EQ(db::FieldComponentBaseName(u"", u"1st-Name"), u"_1st_Name");
}

TEST(MemData, BlobStreamsWriteCancelAndReadTheCurrentRecord) {
  auto ds = MakeTable({{u"N", ftInteger}, {u"Data", ftBlob}, {u"Note", ftMemo}});
  auto* data = static_cast<TBlobField*>(ds->FieldByName(u"Data"));
  AppendRow(ds.get(), {{u"N", 1}});
  EXPECT_TRUE(data->IsNull());

  EXPECT_EQ(ErrorOf([&] { ds->CreateBlobStream(data, bmWrite); }), u"Dataset not in edit or insert mode");
  ds->Edit();
  {
    // The stream lives in its own block so that it is destroyed before the checks and the Post
    // that follow, with its writing finished by then.
    std::unique_ptr<TStream> s = ds->CreateBlobStream(data, bmWrite);
    s->WriteBuffer("\x00\x01\x02", 3);
    // Three bytes are written, so position 5 lies past the end. The single byte written there
    // makes the size 6, and bytes 3 and 4 become zeros.
    s->Seek(5, soFromBeginning);
    s->WriteBuffer("Z", 1);  // beyond the end: the gap is zeros
    EXPECT_EQ(s->Size(), 6);
  }
  EXPECT_TRUE(data->Modified());
  EXPECT_TRUE(ds->Modified());
  ds->Post();
  // The length 6 has to be given because the expected bytes contain zeros, at which a plain
  // literal would be cut.
  EXPECT_EQ(data->AsAnsiString(), std::string("\x00\x01\x02\x00\x00Z", 6));

  ds->Edit();
  {
    std::unique_ptr<TStream> s = ds->CreateBlobStream(data, bmReadWrite);
    s->Seek(0, soFromEnd);
    s->WriteBuffer("!", 1);
  }
  // The added byte went to the edited copy of the record only, so cancelling gives back the six
  // bytes posted before.
  ds->Cancel();
  EXPECT_EQ(data->BlobSize(), 6);

  // Records inserted before keep their blobs apart.
  ds->First();
  // The new record goes in front of the one holding the six bytes. Neither may see the other's
  // blob, so both are checked from both sides.
  ds->Insert();
  ds->FieldByName(u"Note")->SetAsString(u"заметка");
  ds->Post();
  ds->Last();
  EXPECT_EQ(data->BlobSize(), 6);
  EXPECT_TRUE(ds->FieldByName(u"Note")->IsNull());
  ds->First();
  EXPECT_EQ(ds->FieldByName(u"Note")->AsString(), u"заметка");
  {
    std::unique_ptr<TStream> s = ds->CreateBlobStream(ds->FieldByName(u"Note"), bmRead);
    RawByteString bytes(static_cast<std::size_t>(s->Size()), '\0');
    s->ReadBuffer(bytes.data(), s->Size());
    // A memo's stream delivers code page bytes and not UTF-16, so the text is converted before
    // comparing.
    EXPECT_EQ(bytes, ToAnsi(u"заметка"));
  }

  data->SetReadOnly(true);
  ds->Edit();
  // Being in edit state is not enough: a read-only field refuses a stream opened for writing.
  EXPECT_EQ(ErrorOf([&] { ds->CreateBlobStream(data, bmWrite); }), u"Field 'Data' cannot be modified");
  ds->Cancel();

  // Lookup and the old value read blobs as bytes.
  ds->Last();
  EXPECT_EQ(ds->Lookup(u"N", 1, u"Data").AsAnsiString(), std::string("\x00\x01\x02\x00\x00Z", 6));
}

TEST(MemData, AddingAndRemovingFieldsOfAnOpenDataSetRebuildsTheStore) {
  auto ds = MakeTable({{u"N", ftInteger}, {u"Pic", ftBlob}});
  for (int i = 1; i <= 3; ++i) {
    ds->Append();
    ds->FieldByName(u"N")->SetAsInteger(i);
    // The blob is as long as N is large, giving p, pp and ppp, so a value that ends up on the
    // wrong row after a rebuild is recognised at once.
    ds->FieldByName(u"Pic")->SetAsAnsiString(std::string(static_cast<std::size_t>(i), 'p'));
    ds->Post();
  }
  // A wide field and a blob before the old blob: every old value must stay where it was.
  auto* name = new TStringField(ds.get());
  name->SetFieldName(u"Name");
  // Name and size are set before the field joins the open table, so the rebuilt records already
  // have room for 200 characters.
  name->SetSize(200);
  name->SetDataSet(ds.get());
  auto* memo = new TMemoField(ds.get());
  memo->SetFieldName(u"Memo");
  memo->SetDataSet(ds.get());
  // Moves the memo to directly after the record id and so ahead of the old blob. Blob values
  // matched by their order among the blob fields would now be mixed up.
  memo->SetIndex(1);
  ds->First();
  EXPECT_TRUE(name->IsNull());
  ds->Edit();
  name->SetAsString(std::u16string(200, u'я'));
  memo->SetAsString(u"m");
  ds->Post();
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Column(ds.get(), u"Pic"), (std::vector<String>{u"p", u"pp", u"ppp"}));
  EXPECT_EQ(Column(ds.get(), u"Memo"), (std::vector<String>{u"m", u"null", u"null"}));
  EXPECT_EQ(ds->RecordCount(), 3);
  // New records get the next numbers after a rebuild.
  AppendRow(ds.get(), {});
  EXPECT_EQ(ds->FieldByName(u"RecId")->AsInteger(), 4);

  // Deleting the field object also takes its column out of the open table. The other columns must
  // keep their values, including the null of the fourth row added above.
  delete ds->FieldByName(u"N");
  EXPECT_EQ(ds->FindField(u"N"), nullptr);
  EXPECT_EQ(Column(ds.get(), u"Pic"), (std::vector<String>{u"p", u"pp", u"ppp", u"null"}));
  EXPECT_EQ(Column(ds.get(), u"Name").front(), std::u16string(200, u'я'));

  // Freeing the record-id field leaves the data set without one.
  delete ds->RecIdField();
  // The data set forgets the deleted field and returns null, so callers have to check the pointer
  // before using it.
  EXPECT_EQ(ds->RecIdField(), nullptr);
  EXPECT_EQ(ds->RecordCount(), 4);
  AppendRow(ds.get(), {{u"Name", u"z"}});
  EXPECT_EQ(ds->RecordCount(), 5);

  // Without blob fields the records lose their blob values, and nothing else.
  delete ds->FieldByName(u"Pic");
  delete ds->FieldByName(u"Memo");
  EXPECT_EQ(Column(ds.get(), u"Name").back(), u"z");
  // Of RecId, N, Pic, Name and Memo only Name is left, and the table still works with it alone.
  EXPECT_EQ(ds->FieldCount(), 1);
}

TEST(MemData, LoadingStateSilencesEventsAndKeepsAutomaticNumbers) {
  auto ds = MakeTable({{u"Id", ftAutoInc}});
  int events = 0;
  ds->BeforePost = [&](TDataSet*) { ++events; };
  ds->OnNewRecord = [&](TDataSet*) { ++events; };
  // Set before the loading state, to show that rows can be added to a read-only table while it is
  // loading.
  ds->SetReadOnly(true);
  ds->SetLoading(true);
  AppendRow(ds.get(), {{u"Id", 7}});
  // In normal use a 3 after a 7 would be replaced by the next number. While loading, given values
  // are taken as they are.
  AppendRow(ds.get(), {{u"Id", 3}});
  ds->SetLoading(false);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(IntColumn(ds.get(), u"Id"), (std::vector<int>{7, 3}));
  // Leaving the loading state puts the read-only rule back in force.
  EXPECT_EQ(ErrorOf([&] { ds->Append(); }), u"Cannot modify a read-only dataset");
}

namespace {

// A lookup field of the detail table: its keys there, the list's keys and the list's field shown.
TStringField* AddLookup(TDataSet* detail, TDataSet* list, const String& name, const String& keys,
                        const String& listKeys, const String& result) {
  // The key lists pair up by position, the first detail key with the first list key and so on. The
  // field is attached to its table last, once its kind, keys and result are complete.
  auto* lookup = new TStringField(detail);
  lookup->SetFieldName(name);
  lookup->SetFieldKind(fkLookup);
  lookup->SetLookupDataSet(list);
  lookup->SetKeyFields(keys);
  lookup->SetLookupKeyFields(listKeys);
  lookup->SetLookupResultField(result);
  lookup->SetDataSet(detail);
  return lookup;
}

// A list that counts the lookups asked of it.
struct TCountingList : TdxMemData {
  // The tests set this back to zero after their own preparations, so that only the changes under
  // test are counted.
  int lookups = 0;
  Variant Lookup(const String& keyFields, const Variant& keyValues, const String& resultFields) override {
    // Counts and then passes the call on unchanged, so the lookups still answer as they would on a
    // plain table.
    ++lookups;
    return TdxMemData::Lookup(keyFields, keyValues, resultFields);
  }
};

}  // namespace

TEST(MemData, CalculatedAndLookupFieldsAreComputedPerRecord) {
  auto master = MakeTable({{u"Id", ftInteger}, {u"Name", ftString, 10}});
  AppendRow(master.get(), {{u"Id", 1}, {u"Name", u"Первый"}});
  AppendRow(master.get(), {{u"Id", 2}, {u"Name", u"Второй"}});

  TdxMemData detail;
  AddFields(&detail, {{u"Master_ID", ftInteger}, {u"Qty", ftInteger}});
  TStringField* lookup = AddLookup(&detail, master.get(), u"Master_Lookup", u"Master_ID", u"Id", u"Name");
  auto* twice = new TIntegerField(&detail);
  twice->SetFieldName(u"Twice");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(&detail);
  detail.OnCalcFields = [](TDataSet* ds) {
    // A row without Qty leaves Twice unset, and it must then read as null and not keep the value
    // of the row computed before it.
    if (!ds->FieldByName(u"Qty")->IsNull()) ds->FieldByName(u"Twice")->SetAsInteger(2 * ds->FieldByName(u"Qty")->AsInteger());
  };
  detail.Open();
  AppendRow(&detail, {{u"Master_ID", 2}, {u"Qty", 5}});
  // Key 9 is not in the master table, so the lookup shows null instead of raising, and the missing
  // Qty leaves Twice null too.
  AppendRow(&detail, {{u"Master_ID", 9}});
  EXPECT_EQ(Column(&detail, u"Master_Lookup"), (std::vector<String>{u"Второй", u"null"}));
  EXPECT_EQ(Column(&detail, u"Twice"), (std::vector<String>{u"10", u"null"}));
  // Choosing a lookup value sets the key that gives it.
  detail.Edit();
  // Writing to the lookup works backwards: the list is searched for the shown name, and the key of
  // the row found, 1, is put into Master_ID. The text itself is not what gets stored.
  lookup->SetAsString(u"Первый");
  EXPECT_EQ(detail.FieldByName(u"Master_ID")->AsInteger(), 1);
  detail.FieldByName(u"Qty")->SetAsInteger(7);
  // The calculated value follows while the record is still being edited: 7 gives 14 before Post.
  EXPECT_EQ(twice->AsInteger(), 14);
  detail.Post();
  EXPECT_EQ(Column(&detail, u"Master_Lookup"), (std::vector<String>{u"Второй", u"Первый"}));
}

// Without calculated fields or OnCalcFields only a key's change recomputes the lookup: every key of
// a list written with blanks and either case is one.
TEST(MemData, LookupFollowsEachOfItsKeysAlone) {
  auto master = MakeTable({{u"Kind", ftInteger}, {u"Code", ftInteger}, {u"Name", ftString, 10}});
  AppendRow(master.get(), {{u"Kind", 1}, {u"Code", 1}, {u"Name", u"Один"}});
  AppendRow(master.get(), {{u"Kind", 1}, {u"Code", 2}, {u"Name", u"Два"}});
  // Kind 1 and Code 2 occur twice each in the three rows, so neither key alone finds the right row
  // and a lookup using just one of them would show it.
  AppendRow(master.get(), {{u"Kind", 2}, {u"Code", 2}, {u"Name", u"Три"}});

  TdxMemData detail;
  AddFields(&detail, {{u"Kind_ID", ftInteger}, {u"Code_ID", ftInteger}, {u"Qty", ftInteger}});
  TStringField* lookup = AddLookup(&detail, master.get(), u"Kind_Name", u" kind_id ;Code_ID ", u"Kind;Code", u"Name");
  detail.Open();
  AppendRow(&detail, {{u"Kind_ID", 1}, {u"Code_ID", 2}, {u"Qty", 5}});
  EXPECT_EQ(lookup->AsString(), u"Два");
  detail.Edit();
  // The pair goes from 1, 2 to 2, 2, which is listed as the third row.
  detail.FieldByName(u"Kind_ID")->SetAsInteger(2);
  EXPECT_EQ(lookup->AsString(), u"Три");
  // The pair 2, 1 is not listed. The old name must give way to null and not linger.
  detail.FieldByName(u"Code_ID")->SetAsInteger(1);
  EXPECT_TRUE(lookup->IsNull());
  detail.FieldByName(u"Kind_ID")->SetAsInteger(1);
  // Qty is no key, so this change has to leave the name found for the pair 1, 1 in place.
  detail.FieldByName(u"Qty")->SetAsInteger(9);
  EXPECT_EQ(lookup->AsString(), u"Один");
  detail.Post();
  EXPECT_EQ(Column(&detail, u"Kind_Name"), (std::vector<String>{u"Один"}));
}

// The hidden record id is a calculated field the table keeps itself: alone it does not make a change
// of any field recompute the lookups. A calculated field of the record's own, or OnCalcFields, does.
TEST(MemData, TheRecordIdAloneMakesNoChangeRecomputeTheLookups) {
  enum class TExtra { kNone, kCalculatedField, kOnCalcFields };
  struct Case {
    const char* what;
    TExtra extra;
    // How many lookups a change of Qty costs once the key is set, though Qty itself is no key.
    int lookupsForOtherField;
  };
  const Case cases[] = {
      {"the record id alone", TExtra::kNone, 0},
      {"a calculated field", TExtra::kCalculatedField, 1},
      {"OnCalcFields", TExtra::kOnCalcFields, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto list = MakeTable<TCountingList>({{u"Id", ftInteger}, {u"Name", ftString, 10}});
    AppendRow(list.get(), {{u"Id", 1}, {u"Name", u"Один"}});
    AppendRow(list.get(), {{u"Id", 2}, {u"Name", u"Два"}});

    TdxMemData detail;
    AddFields(&detail, {{u"Kind_ID", ftInteger}, {u"Qty", ftInteger}});
    TStringField* lookup = AddLookup(&detail, list.get(), u"Kind_Name", u"Kind_ID", u"Id", u"Name");
    if (c.extra == TExtra::kCalculatedField) {
      // The field never receives a value; its presence in the table is enough to make other
      // changes recompute the lookup.
      auto* calculated = new TIntegerField(&detail);
      calculated->SetFieldName(u"Twice");
      calculated->SetFieldKind(fkCalculated);
      calculated->SetDataSet(&detail);
    }
    // An empty handler counts as well, since the table cannot know what a handler would compute.
    if (c.extra == TExtra::kOnCalcFields) detail.OnCalcFields = [](TDataSet*) {};
    detail.Open();
    EXPECT_TRUE(detail.IsStorageCalcField(detail.RecIdField()));
    EXPECT_FALSE(detail.IsStorageCalcField(lookup));

    detail.Append();
    // Reset after Append, so lookups made while opening and starting the record do not count.
    list->lookups = 0;
    detail.FieldByName(u"Qty")->SetAsInteger(5);
    EXPECT_EQ(list->lookups, 0) << "a null key is looked up in nothing";
    detail.FieldByName(u"Kind_ID")->SetAsInteger(2);
    // A change of the key costs exactly one lookup in all three cases, with or without calculated
    // fields.
    EXPECT_EQ(list->lookups, 1);
    EXPECT_EQ(lookup->AsString(), u"Два");
    detail.FieldByName(u"Qty")->SetAsInteger(6);
    // The total includes the one made for the key, so 1 is expected with the record id alone and 2
    // in the other cases.
    EXPECT_EQ(list->lookups, 1 + c.lookupsForOtherField);
    detail.Post();
    EXPECT_EQ(Column(&detail, u"Kind_Name"), (std::vector<String>{u"Два"}));
  }
}

// A lookup's result field is found by its name again once the fields change.
TEST(MemData, LookupResultFollowsTheFieldsNames) {
  auto list = MakeTable({{u"Id", ftInteger}, {u"Name", ftString, 10}, {u"Short", ftString, 10}});
  AppendRow(list.get(), {{u"Id", 1}, {u"Name", u"Первый"}, {u"Short", u"1-й"}});
  // A first lookup by this name before the renaming, so that a result field remembered from it
  // would give the wrong answer below.
  EXPECT_EQ(list->Lookup(u"Id", 1, u"Name").AsString(), u"Первый");
  // Name has to be given up before Short can take it. Afterwards the same text leads to another
  // column, and a lookup must follow the name and not the old field.
  list->FieldByName(u"Name")->SetFieldName(u"Full");
  list->FieldByName(u"Short")->SetFieldName(u"Name");
  EXPECT_EQ(list->Lookup(u"Id", 1, u"Name").AsString(), u"1-й");
  EXPECT_EQ(list->Lookup(u"Id", 1, u"Full").AsString(), u"Первый");
  // No field has this name any more. Lookup answers with null here, where FieldByName would raise.
  EXPECT_TRUE(list->Lookup(u"Id", 1, u"Short").IsNull());
}

// Which fields a change reaches is kept between changes: a field whose kind changes while the
// table is closed, or one added then, counts from the next change on.
TEST(MemData, AFieldsNewKindCountsForTheNextChange) {
  auto list = MakeTable<TCountingList>({{u"Id", ftInteger}, {u"Name", ftString, 10}});
  AppendRow(list.get(), {{u"Id", 1}, {u"Name", u"Один"}});
  TdxMemData detail;
  AddFields(&detail, {{u"Kind_ID", ftInteger}, {u"Qty", ftInteger}, {u"Twice", ftInteger}});
  AddLookup(&detail, list.get(), u"Kind_Name", u"Kind_ID", u"Id", u"Name");
  // Measures what one change of Qty costs while the key is set. It cancels and closes at the end,
  // so the table stays empty and the caller can change its fields before the next measurement.
  const auto lookupsForQty = [&] {
    detail.Open();
    detail.Append();
    detail.FieldByName(u"Kind_ID")->SetAsInteger(1);
    list->lookups = 0;
    detail.FieldByName(u"Qty")->SetAsInteger(5);
    const int lookups = list->lookups;
    detail.Cancel();
    detail.Close();
    return lookups;
  };
  EXPECT_EQ(lookupsForQty(), 0);
  // The expected counts go 0, 1, 0, 1 as the calculated field comes, goes and comes again. A set
  // of affected fields kept from an earlier opening would fail at one of these turns.
  detail.FieldByName(u"Twice")->SetFieldKind(fkCalculated);
  EXPECT_EQ(lookupsForQty(), 1);
  detail.FieldByName(u"Twice")->SetFieldKind(fkData);
  EXPECT_EQ(lookupsForQty(), 0);
  auto* added = new TIntegerField(&detail);
  added->SetFieldName(u"Thrice");
  added->SetFieldKind(fkCalculated);
  added->SetDataSet(&detail);
  EXPECT_EQ(lookupsForQty(), 1);
}

// A cached lookup answers as the search does (the first row of a key, Null for a key not listed, a
// fraction against whole-number keys left to the search), reads its list once, and reads it again
// only when told to or when its table reopens.
TEST(MemData, CachedLookupAnswersAsTheSearchAndReadsItsListOnce) {
  auto list = MakeTable<TCountingList>({{u"Id", ftInteger}, {u"Name", ftString, 10}});
  AppendRow(list.get(), {{u"Id", 1}, {u"Name", u"Один"}});
  AppendRow(list.get(), {{u"Id", 2}, {u"Name", u"Два"}});
  AppendRow(list.get(), {{u"Id", 2}, {u"Name", u"Другой"}});
  AppendRow(list.get(), {{u"Name", u"Без номера"}});
  // Builds a new detail table for every call, so a cached list from one call cannot help the next.
  // Returns the names shown and the number of searches made in the list.
  const auto names = [&](bool cached, std::initializer_list<double> keys) {
    TdxMemData detail;
    AddFields(&detail, {{u"Kind_ID", ftFloat}});
    AddLookup(&detail, list.get(), u"Kind_Name", u"Kind_ID", u"Id", u"Name")->SetLookupCache(cached);
    detail.Open();
    list->lookups = 0;
    for (double key : keys) AppendRow(&detail, {{u"Kind_ID", key}});
    // The count is read after Column has walked the rows, so lookups made by that walk are
    // included.
    return std::pair{Column(&detail, u"Kind_Name"), list->lookups};
  };
  // Key 2 is listed twice, 7 not at all, and 1.5 lies between two keys. Key 0 is there for the row
  // without an Id: both ways must treat it alike.
  const auto [searched, searches] = names(false, {2, 1, 7, 1.5, 0});
  const auto [listed, listSearches] = names(true, {2, 1, 7, 1.5, 0});
  EXPECT_EQ(listed, searched);
  EXPECT_EQ(listed[0], u"Два");
  EXPECT_EQ(listed[2], u"null");
  // The cached run may still search for 1.5, so it is only required to search less often. Without
  // that key the count below must be exactly zero.
  EXPECT_GT(searches, listSearches);
  EXPECT_EQ(names(true, {2, 1, 7, 0}).second, 0) << "whole keys never reach the search";

  TdxMemData detail;
  AddFields(&detail, {{u"Kind_ID", ftFloat}});
  TStringField* lookup = AddLookup(&detail, list.get(), u"Kind_Name", u"Kind_ID", u"Id", u"Name");
  lookup->SetLookupCache(true);
  detail.Open();
  // Appends a new row with key 1 and reads the name there, so each call makes the lookup be worked
  // out afresh.
  const auto nameOfOne = [&] {
    AppendRow(&detail, {{u"Kind_ID", 1}});
    return lookup->AsString();
  };
  // Changes the list row with Id 1, which is the first one, without telling the lookup about it.
  const auto rename = [&](const String& name) {
    list->First();
    list->Edit();
    list->FieldByName(u"Name")->SetAsString(name);
    list->Post();
  };
  EXPECT_EQ(nameOfOne(), u"Один");
  rename(u"Первый");
  EXPECT_EQ(nameOfOne(), u"Один") << "the list is not read again by itself";
  lookup->RefreshLookupList();
  EXPECT_EQ(nameOfOne(), u"Первый");
  rename(u"Единица");
  // It is the detail table that is closed and opened, not the list: its lookup drops what it had
  // read and picks up the new name.
  detail.Close();
  detail.Open();
  EXPECT_EQ(nameOfOne(), u"Единица");
}

TEST(MemData, FillFieldWritesEveryStoredRecordAndTheCurrentOne) {
  struct Case {
    const char* what;
    FieldPlan field;
    Variant value;
    String shown;
  };
  const Case cases[] = {
      {"a number", {u"F", ftFloat}, 0.0, u"0"},
      {"a flag", {u"F", ftBoolean}, false, u"False"},
      {"text", {u"F", ftString, 4}, u"абвгд", u"абвг"},
      {"null", {u"F", ftInteger}, Null, u"null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ds = MakeTable({{u"N", ftInteger}, c.field});
    // The middle row is null and the others hold a value, so filling has to replace both kinds.
    for (int i = 1; i <= 3; ++i) AppendRow(ds.get(), {{u"N", i}, {u"F", i % 2 == 0 ? Variant(Null) : Variant(1)}});
    // Hidden rows are filled too; the current row shows the value at once.
    ds->SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName(u"N")->AsInteger() != 2; });
    ds->SetFiltered(true);
    ds->Last();
    ds->FillField(ds->FieldByName(u"F"), c.value);
    // Filling does not move the cursor, although it also writes rows the cursor cannot reach
    // through the filter.
    EXPECT_EQ(ds->FieldByName(u"N")->AsInteger(), 3);
    EXPECT_EQ(ds->FieldByName(u"F")->IsNull() ? String(u"null") : ds->FieldByName(u"F")->AsString(), c.shown);
    ds->SetFiltered(false);
    EXPECT_EQ(Column(ds.get(), u"F"), std::vector<String>(3, c.shown));
    EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{1, 2, 3}));
  }

  // A pending edit is posted first; a value that does not convert, or a blob, raises.
  auto ds = MakeTable({{u"N", ftInteger}, {u"B", ftBlob}});
  AppendRow(ds.get(), {{u"N", 1}});
  ds->Edit();
  ds->FieldByName(u"N")->SetAsInteger(5);
  // The pending 5 is posted and then overwritten, so the result is 7. A 5 written back afterwards
  // would mean the edit had been left open.
  ds->FillField(ds->FieldByName(u"N"), 7);
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{7}));
  EXPECT_ANY_THROW(ds->FillField(ds->FieldByName(u"N"), u"семь"));
  EXPECT_ANY_THROW(ds->FillField(ds->FieldByName(u"B"), u"x"));
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{7}));

  // Several fields at once: all or, when one of them fails, none.
  auto two = MakeTable({{u"N", ftInteger}, {u"S", ftString, 5}});
  for (int i = 1; i <= 2; ++i) AppendRow(two.get(), {{u"N", i}, {u"S", u"было"}});
  // The first two pairs are valid and the third fails to convert. Neither the 0 nor the x may then
  // be found in any row.
  EXPECT_ANY_THROW(two->FillFields({{two->FieldByName(u"N"), 0}, {two->FieldByName(u"S"), u"x"}, {two->FieldByName(u"N"), u"ноль"}}));
  EXPECT_EQ(IntColumn(two.get(), u"N"), (std::vector<int>{1, 2}));
  EXPECT_EQ(Column(two.get(), u"S"), (std::vector<String>{u"было", u"было"}));
  two->FillFields({{two->FieldByName(u"N"), 0}, {two->FieldByName(u"S"), u"стало"}});
  EXPECT_EQ(IntColumn(two.get(), u"N"), (std::vector<int>{0, 0}));
  EXPECT_EQ(Column(two.get(), u"S"), (std::vector<String>{u"стало", u"стало"}));
}

TEST(MemData, RecordsWrittenInPlaceReadAsAppendedAndPostedOnes) {
  const auto table = [] {
    // Called twice so that both ways of filling start from identical tables. Id is not written by
    // either of them, which tests the automatic numbering.
    return MakeTable({{u"F", ftFloat}, {u"I", ftInteger}, {u"Id", ftAutoInc}, {u"S", ftString, 4}, {u"L", ftString, 300}});
  };
  // A row's values: a number for F and I, code page bytes for S and L; nullopt leaves one unwritten.
  struct Row {
    std::optional<double> f, i;
    std::optional<AnsiString> s, l;
  };
  const AnsiString longText(250, 'x');
  // The fractions 7.4 and -7.6 go into the integer column, so both ways must also agree on how a
  // fraction is turned into a whole number.
  const std::vector<Row> rows = {
      {1.5, 7.4, rtl::StringToAnsi(u"абвгд"), longText},  // a text cut to the field's size
      {-2, -7.6, AnsiString("a\0b", 3), AnsiString()},    // a text ends at a zero byte; empty is a value
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {0, 0, AnsiString("ok"), AnsiString("long\0tail", 9)},
  };
  auto appended = table();
  for (const Row& r : rows) {
    appended->Append();
    if (r.f) appended->FieldByName(u"F")->SetAsFloat(*r.f);
    if (r.i) appended->FieldByName(u"I")->SetAsFloat(*r.i);
    if (r.s) dynamic_cast<TStringField*>(appended->FieldByName(u"S"))->SetAsAnsiString(*r.s);
    if (r.l) dynamic_cast<TStringField*>(appended->FieldByName(u"L"))->SetAsAnsiString(*r.l);
    appended->Post();
  }
  auto written = table();
  AppendRow(written.get(), {{u"F", 99}});  // replaced by the writing
  {
    // The writer works for as long as it exists: it keeps the controls disabled, and its end
    // completes the load. The table is therefore read only after this block.
    TdxMemRecordWriter writer(*written);
    EXPECT_TRUE(written->ControlsDisabled());
    const TdxMemField* f = writer.Find(written->FieldByName(u"F"));
    const TdxMemField* i = writer.Find(written->FieldByName(u"I"));
    const TdxMemField* s = writer.Find(written->FieldByName(u"S"));
    const TdxMemField* l = writer.Find(written->FieldByName(u"L"));
    ASSERT_TRUE(f && i && s && l);
    // The record id is not among the fields that can be written in place, so callers must be ready
    // for a null from Find.
    EXPECT_EQ(writer.Find(written->RecIdField()), nullptr);
    for (const Row& r : rows) {
      // The pointer is used only until the next Append, and the caller fills the record directly,
      // with no Post in between.
      std::uint8_t* record = writer.Append();
      if (r.f) TdxMemRecordWriter::SetNumber(record, f, *r.f);
      if (r.i) TdxMemRecordWriter::SetNumber(record, i, *r.i);
      if (r.s) TdxMemRecordWriter::SetBytes(record, s, *r.s);
      if (r.l) TdxMemRecordWriter::SetBytes(record, l, *r.l);
    }
    // The record is appended before the wrong kind of value is refused, so this call and the next
    // each leave an unfilled record behind.
    EXPECT_ANY_THROW(TdxMemRecordWriter::SetNumber(writer.Append(), s, 1));
    EXPECT_ANY_THROW(TdxMemRecordWriter::SetBytes(writer.Append(), f, "1"));
  }
  EXPECT_FALSE(written->ControlsDisabled());
  EXPECT_EQ(written->RecNo(), 1) << "a load leaves the first record current";
  // The four rows plus the two left by the refused writes make six. The row with 99 is gone, since
  // the writer replaces the contents.
  EXPECT_EQ(written->RecordCount(), static_cast<int>(rows.size()) + 2);
  for (const char16_t* name : {u"F", u"I", u"Id", u"S", u"L", u"RECID"}) {
    std::vector<String> expected = Column(appended.get(), name);
    std::vector<String> got = Column(written.get(), name);
    // Cuts off the two extra records, so that just the four common rows are compared.
    got.resize(rows.size());
    EXPECT_EQ(got, expected) << rtl::StringToUtf8(name);
  }
  // Every record is found again by its bookmark.
  std::vector<TBookmark> marks;
  for (written->First(); !written->Eof(); written->Next()) marks.push_back(written->GetBookmark());
  // The marks were taken in table order, so mark k has to lead to record number k + 1.
  for (std::size_t k = 0; k < marks.size(); ++k) {
    written->GotoBookmark(marks[k]);
    EXPECT_EQ(written->RecNo(), static_cast<int>(k) + 1);
  }

  // As after a load, a sorted table is sorted and a filtered one filtered.
  auto sorted = MakeTable({{u"N", ftInteger}});
  sorted->SetSortedField(u"N");
  sorted->SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName(u"N")->AsInteger() != 2; });
  sorted->SetFiltered(true);
  {
    TdxMemRecordWriter writer(*sorted);
    const TdxMemField* n = writer.Find(sorted->FieldByName(u"N"));
    for (int v : {3, 1, 2}) TdxMemRecordWriter::SetNumber(writer.Append(), n, v);
  }
  // Written as 3, 1, 2, the rows come out sorted as 1, 2, 3, and the filter then hides 2. Neither
  // had to be asked for again after the writing.
  EXPECT_EQ(IntColumn(sorted.get(), u"N"), (std::vector<int>{1, 3}));
}
