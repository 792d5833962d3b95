#include "MemDataTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

using namespace memdata_test;

namespace {

std::unique_ptr<TdxMemData> Letters(std::initializer_list<Variant> values) {
  auto ds = MakeTable({{u"Name", ftString, 10}, {u"N", ftInteger}});
  for (const Variant& v : values) AppendRow(ds.get(), {{u"Name", v}});
  return ds;
}

}  // namespace

TEST(MemData, SortingPutsNullsFirstAndBreaksTiesByRecordId) {
  struct Case {
    TdxSortOptions options;
    std::vector<String> order;  // name and record id
  };
  const Case cases[] = {
      {{soCaseInsensitive}, {u"null/2", u"A/3", u"a/4", u"B/1"}},
      {{soCaseInsensitive, soDesc}, {u"null/2", u"B/1", u"A/3", u"a/4"}},
      {{}, {u"null/2", u"A/3", u"B/1", u"a/4"}},  // by character code
      {{soDesc}, {u"null/2", u"a/4", u"B/1", u"A/3"}},
  };
  for (const Case& c : cases) {
    auto ds = Letters({u"B", Null, u"A", u"a"});
    ds->SetSortOptions(c.options);
    ds->SetSortedField(u"Name");
    std::vector<String> got;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      TField* name = ds->FieldByName(u"Name");
      got.push_back((name->IsNull() ? String(u"null") : name->AsString()) + u"/" +
                    ds->FieldByName(u"RecId")->AsString());
    }
    EXPECT_EQ(got, c.order);
  }
}

TEST(MemData, SortingRussianTextIgnoresCaseOfCyrillicLetters) {
  auto ds = Letters({u"яблоко", u"Банан", u"абрикос", u"Ящик", u"банан"});
  ds->SetSortOptions({soCaseInsensitive});
  ds->SetSortedField(u"Name");
  EXPECT_EQ(Column(ds.get(), u"Name"),
            (std::vector<String>{u"абрикос", u"Банан", u"банан", u"яблоко", u"Ящик"}));
}

TEST(MemData, SortedOrderIsKeptAfterPosts) {
  auto ds = MakeTable({{u"N", ftInteger}, {u"Other", ftInteger}});
  for (int n : {50, 10, 40, 20, 30}) AppendRow(ds.get(), {{u"N", n}});
  ds->SetRecNo(3);
  ds->SetSortedField(u"N");
  EXPECT_EQ(ds->RecNo(), 1);  // the first record of the new order is current
  EXPECT_EQ(ds->FieldByName(u"N")->AsInteger(), 10);
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{10, 20, 30, 40, 50}));

  // Changing the sorted value moves the record, which stays current.
  ds->SetRecNo(2);
  ds->Edit();
  ds->FieldByName(u"N")->SetAsInteger(45);
  ds->Post();
  EXPECT_EQ(ds->FieldByName(u"N")->AsInteger(), 45);
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{10, 30, 40, 45, 50}));

  // Editing another field moves nothing.
  ds->SetRecNo(5);
  ds->Edit();
  ds->FieldByName(u"Other")->SetAsInteger(1);
  ds->Post();
  EXPECT_EQ(ds->RecNo(), 5);

  // Inserted and appended records go to their places; nulls to the front.
  for (const Variant& v : {Variant(35), Variant(5), Variant(99), Variant(Null)}) {
    ds->First();
    ds->Insert();
    ds->FieldByName(u"N")->SetAsVariant(v);
    ds->Post();
  }
  EXPECT_EQ(Column(ds.get(), u"N"),
            (std::vector<String>{u"null", u"5", u"10", u"30", u"35", u"40", u"45", u"50", u"99"}));

  ds->SetSortOptions({soDesc});
  AppendRow(ds.get(), {{u"N", 42}});
  EXPECT_EQ(Column(ds.get(), u"N"),
            (std::vector<String>{u"null", u"99", u"50", u"45", u"42", u"40", u"35", u"30", u"10", u"5"}));
  // Sorted bookmarks compare by position.
  ds->First();
  const TBookmark first = ds->GetBookmark();
  ds->Last();
  EXPECT_EQ(ds->CompareBookmarks(first, ds->GetBookmark()), -1);
}

TEST(MemData, SettingTheSameSortedFieldAgainDoesNotSort) {
  auto ds = MakeTable({{u"N", ftInteger}});
  for (int n : {3, 1, 2}) AppendRow(ds.get(), {{u"N", n}});
  ds->SetSortedField(u"N");
  ds->SetLoading(true);
  for (int n : {0, -1}) AppendRow(ds.get(), {{u"N", n}});  // not sorted in while loading
  ds->SetLoading(false);
  ds->SetSortedField(u"N");
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{1, 2, 3, 0, -1}));
  ds->MakeSort();
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{-1, 0, 1, 2, 3}));
  // A name that matches no field leaves the order alone.
  ds->SetSortedField(u"Nope");
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{-1, 0, 1, 2, 3}));
}

TEST(MemData, LocateFindsTheFirstMatchWithAndWithoutSortOrIndex) {
  enum Mode { kUnsorted, kSorted, kIndexed };
  for (Mode mode : {kUnsorted, kSorted, kIndexed}) {
    auto ds = MakeTable({{u"Table_ID", ftInteger}, {u"Tag", ftInteger}});
    int tag = 0;
    for (int id : {7, 5, 3, 5, 9, 5}) AppendRow(ds.get(), {{u"Table_ID", id}, {u"Tag", ++tag}});
    if (mode == kSorted) ds->SetSortedField(u"Table_ID");
    if (mode == kIndexed) ds->Indexes()->Add()->SetFieldName(u"table_id");
    ASSERT_TRUE(ds->Locate(u"Table_ID", 5, {}));
    EXPECT_EQ(ds->FieldByName(u"Tag")->AsInteger(), 2) << mode;
    EXPECT_TRUE(ds->Locate(u"Table_ID", u"9", {}));  // text keys convert to the field's type
    EXPECT_EQ(ds->FieldByName(u"Tag")->AsInteger(), 5);
    EXPECT_FALSE(ds->Locate(u"Table_ID", 4, {}));
    EXPECT_EQ(ds->FieldByName(u"Tag")->AsInteger(), 5);  // nothing moved
    // An index keeps serving after records are inserted and deleted.
    AppendRow(ds.get(), {{u"Table_ID", 4}, {u"Tag", 0}});
    EXPECT_TRUE(ds->Locate(u"Table_ID", 4, {}));
    ds->Delete();
    EXPECT_FALSE(ds->Locate(u"Table_ID", 4, {}));
    EXPECT_EQ(ds->GetRecNoByFieldValue(3, u"Table_ID"), mode == kSorted ? 1 : 3);
    EXPECT_EQ(ds->GetRecNoByFieldValue(8, u"Table_ID"), -1);
  }
}

TEST(MemData, LocateStringKeysWithCaseAndPartialOptions) {
  struct Case {
    String key;
    TLocateOptions options;
    int tag;  // of the found record, 0 for none
  };
  const Case cases[] = {
      {u"ABC", {loPartialKey}, 2},  // ABCD comes first
      {u"ABC", {}, 3},
      {u"abc", {}, 0},
      {u"abc", {loCaseInsensitive}, 3},
      {u"abc", {loCaseInsensitive, loPartialKey}, 2},
      {u"ABCDE", {loPartialKey}, 0},
      {u"", {loPartialKey}, 5},  // an empty partial key matches only empty values
      {u"", {}, 5},
      {u"ёж", {loCaseInsensitive}, 6},
  };
  for (int sorted = 0; sorted < 2; ++sorted) {
    auto ds = MakeTable({{u"Name", ftString, 10}, {u"Tag", ftInteger}});
    int tag = 0;
    for (const char16_t* v : {u"AB", u"ABCD", u"ABC", u"XYZ", u"", u"ЁЖ"})
      AppendRow(ds.get(), {{u"Name", v}, {u"Tag", ++tag}});
    if (sorted != 0) ds->SetSortedField(u"Name");
    for (const Case& c : cases) {
      const bool found = ds->Locate(u"Name", c.key, c.options);
      if (sorted == 0 || c.tag == 0) {
        EXPECT_EQ(found, c.tag != 0) << rtl::StringToUtf8(c.key) << " sorted " << sorted;
        if (found) {
          EXPECT_EQ(ds->FieldByName(u"Tag")->AsInteger(), c.tag) << rtl::StringToUtf8(c.key);
        }
      } else {
        EXPECT_TRUE(found) << rtl::StringToUtf8(c.key);
      }
    }
  }
}

TEST(MemData, LocateOnSeveralFieldsComparesEachWithItsValue) {
  auto ds = MakeTable({{u"Table_ID", ftInteger}, {u"Field_Name", ftString, 20}, {u"Tag", ftInteger}});
  AppendRow(ds.get(), {{u"Table_ID", 1}, {u"Field_Name", u"NAME"}, {u"Tag", 1}});
  AppendRow(ds.get(), {{u"Table_ID", 2}, {u"Field_Name", u"NAME"}, {u"Tag", 2}});
  AppendRow(ds.get(), {{u"Table_ID", 2}, {u"Field_Name", Null}, {u"Tag", 3}});
  EXPECT_TRUE(ds->Locate(u"Table_ID;Field_Name", VarArrayOf({2, u"name"}), {loCaseInsensitive}));
  EXPECT_EQ(ds->FieldByName(u"Tag")->AsInteger(), 2);
  EXPECT_TRUE(ds->Locate(u"Table_ID;Field_Name", VarArrayOf({2, Null}), {}));
  EXPECT_EQ(ds->FieldByName(u"Tag")->AsInteger(), 3);
  EXPECT_FALSE(ds->Locate(u"Table_ID;Field_Name", VarArrayOf({1, u"name"}), {}));
  // Several fields need one value each: a single value finds nothing.
  EXPECT_FALSE(ds->Locate(u"Table_ID;Tag", 2, {}));

  auto withBlob = MakeTable({{u"Pic", ftBlob}});
  AppendRow(withBlob.get(), {});
  EXPECT_EQ(ErrorOf([&] { ds->Locate(u"Table_ID;Nope", VarArrayOf({1, 2}), {}); }), u"Field 'Nope' not found");
  EXPECT_EQ(ErrorOf([&] { ds->Locate(u"", 1, {}); }), u"Field '' not found");
  EXPECT_EQ(ErrorOf([&] { withBlob->Locate(u"Pic", u"x", {}); }), u"Field 'Pic' is of an unsupported type");
}

TEST(MemData, LookupReadsValuesWithoutMoving) {
  auto ds = MakeTable({{u"Id", ftInteger}, {u"Name", ftString, 10}, {u"When", ftDate}, {u"Amount", ftBCD}});
  AppendRow(ds.get(), {{u"Id", 1}, {u"Name", u"один"}, {u"When", VarFromDateTime(EncodeDate(2020, 1, 2))},
                       {u"Amount", Currency(10)}});
  AppendRow(ds.get(), {{u"Id", 2}, {u"Name", Null}});
  ds->First();
  const Variant one = ds->Lookup(u"Id", 2, u"Name");
  EXPECT_TRUE(one.IsNull());
  const Variant both = ds->Lookup(u"Id", 1, u"Name;When;Nope;Amount");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both[0].AsString(), u"один");
  EXPECT_EQ(VarType(both[1]), varDate);
  EXPECT_EQ(both[1].AsDateTime(), EncodeDate(2020, 1, 2));
  EXPECT_TRUE(both[2].IsNull());
  EXPECT_EQ(VarType(both[3]), varCurrency);
  EXPECT_TRUE(ds->Lookup(u"Id", 3, u"Name").IsNull());
  EXPECT_EQ(ds->RecNo(), 1);
}

TEST(MemData, GetValueCountCountsStoredRecordsIgnoringTheFilter) {
  auto ds = MakeTable({{u"N", ftInteger}});
  for (const Variant& v : {Variant(1), Variant(2), Variant(1), Variant(Null)}) AppendRow(ds.get(), {{u"N", v}});
  ds->SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName(u"N")->AsInteger() != 1; });
  ds->SetFiltered(true);
  EXPECT_EQ(ds->RecordCount(), 2);
  EXPECT_EQ(ds->GetValueCount(u"N", 1), 2);
  EXPECT_EQ(ds->GetValueCount(u"N", Null), 1);
  EXPECT_EQ(ds->GetValueCount(u"N", u"x"), -1);
  EXPECT_EQ(ds->GetValueCount(u"Nope", 1), -1);
}

TEST(MemData, GotoNearestSearchesTheSortedStore) {
  auto ds = MakeTable({{u"N", ftInteger}});
  for (int n : {10, 30, 20, 20}) AppendRow(ds.get(), {{u"N", n}});
  int index = 0;
  const std::int32_t twenty = 20, twentyFive = 25, five = 5;
  EXPECT_FALSE(ds->GotoNearest(reinterpret_cast<const std::uint8_t*>(&twenty), {}, index));  // not sorted
  ds->SetSortedField(u"N");
  EXPECT_TRUE(ds->GotoNearest(reinterpret_cast<const std::uint8_t*>(&twenty), {}, index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(ds->GotoNearest(reinterpret_cast<const std::uint8_t*>(&twentyFive), {}, index));
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(ds->GotoNearest(reinterpret_cast<const std::uint8_t*>(&five), {}, index));
  EXPECT_EQ(index, -1);
}

TEST(MemData, FilteredRecordsAreHiddenButStayStored) {
  auto ds = MakeTable({{u"N", ftInteger}});
  for (int n = 1; n <= 6; ++n) AppendRow(ds.get(), {{u"N", n}});
  int calls = 0;
  ds->SetOnFilterRecord([&](TDataSet* d, bool& accept) {
    ++calls;
    accept = d->FieldByName(u"N")->AsInteger() % 2 == 0;
  });
  EXPECT_EQ(calls, 0);  // not filtered yet
  ds->SetFiltered(true);
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(ds->RecordCount(), 3);
  ds->SetRecNo(2);
  EXPECT_EQ(ds->FieldByName(u"N")->AsInteger(), 4);

  // A record rejected after an edit disappears from the visible records.
  ds->Edit();
  ds->FieldByName(u"N")->SetAsInteger(5);
  ds->Post();
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{2, 6}));
  EXPECT_EQ(ds->MemFields()->RecordCount(), 6);
  EXPECT_EQ(ds->GetValueCount(u"N", 5), 2);

  // A new record goes before the current one in the store and is re-checked on post.
  ds->First();
  ds->Insert();
  ds->FieldByName(u"N")->SetAsInteger(8);
  ds->Post();
  EXPECT_EQ(ds->RecNo(), 1);
  EXPECT_EQ(ds->FieldByName(u"N")->AsInteger(), 8);
  AppendRow(ds.get(), {{u"N", 7}});
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{8, 2, 6}));

  ds->SetRecNo(2);
  ds->Delete();
  EXPECT_EQ(ds->FieldByName(u"N")->AsInteger(), 6);
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{8, 6}));

  // Only visible records can be reached, by bookmark or by store position.
  ds->First();
  ds->GotoBookmark(MakeBookmark(1));  // N = 1, hidden
  EXPECT_EQ(ds->FieldByName(u"N")->AsInteger(), 8);
  EXPECT_FALSE(ds->BookmarkValid(MakeBookmark(1)));
  ds->Last();
  ds->SetFilteredRecNo(1);  // N = 1, hidden
  EXPECT_EQ(ds->FieldByName(u"N")->AsInteger(), 6);
  ds->SetFilteredRecNo(2);  // the inserted 8
  EXPECT_EQ(ds->FieldByName(u"N")->AsInteger(), 8);

  ds->SetFiltered(false);
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{1, 8, 3, 5, 5, 6, 7}));
}

TEST(MemData, MovingAFilteredRecordKeepsTheFilterList) {
  auto ds = MakeTable({{u"N", ftInteger}});
  for (int n = 1; n <= 6; ++n) AppendRow(ds.get(), {{u"N", n}});
  ds->SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName(u"N")->AsInteger() != 3; });
  ds->SetFiltered(true);
  ds->SetRecNo(4);  // N = 5
  ds->MoveCurRecordTo(1);
  EXPECT_EQ(ds->RecNo(), 1);
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{5, 1, 2, 4, 6}));
  ds->SetFiltered(false);
  EXPECT_EQ(IntColumn(ds.get(), u"N"), (std::vector<int>{5, 1, 2, 3, 4, 6}));
}

TEST(MemData, IndexFieldNamesAreCheckedAndFollowTheDataSet) {
  auto ds = MakeTable({{u"Code", ftString, 5}, {u"N", ftInteger}});
  TdxMemIndex* index = ds->Indexes()->Add();
  EXPECT_EQ(ErrorOf([&] { index->SetFieldName(u"Nope"); }), u"Field 'Nope' not found");
  index->SetFieldName(u"code");
  EXPECT_EQ(index->FieldName(), u"Code");
  EXPECT_TRUE(index->IsDirty());
  index->SetSortOptions({soCaseInsensitive});
  // The index serves searches whose case option is the data set's.
  ds->SetSortOptions({soCaseInsensitive});
  for (const char16_t* code : {u"b", u"A", u"c", u"a"}) AppendRow(ds.get(), {{u"Code", code}});
  EXPECT_TRUE(ds->Locate(u"Code", u"A", {loCaseInsensitive}));
  EXPECT_EQ(ds->RecNo(), 2);
  EXPECT_FALSE(index->IsDirty());
  // Editing the indexed value invalidates the index, which is rebuilt on its next use.
  ds->Edit();
  ds->FieldByName(u"Code")->SetAsString(u"z");
  ds->Post();
  EXPECT_TRUE(index->IsDirty());
  EXPECT_TRUE(ds->Locate(u"Code", u"a", {loCaseInsensitive}));
  EXPECT_EQ(ds->RecNo(), 4);
  // Freeing the field clears it from the index.
  delete ds->FieldByName(u"Code");
  EXPECT_EQ(index->Field(), nullptr);
  EXPECT_TRUE(index->IsDirty());
}

TEST(MemData, LocateFollowsFieldsRenamedAddedAndRemovedBetweenCalls) {
  // A run of Locate calls on the same names resolves them once; a rename, a new field or a
  // removed one between the calls must be seen all the same.
  auto ds = MakeTable({{u"A", ftInteger}, {u"B", ftInteger}});
  for (int i = 1; i <= 3; ++i) AppendRow(ds.get(), {{u"A", i}, {u"B", i * 10}});
  ds->Indexes()->Add()->SetFieldName(u"A");
  EXPECT_TRUE(ds->Locate(u"A", 2, {}));
  EXPECT_EQ(ds->RecNo(), 2);
  EXPECT_TRUE(ds->Locate(u"A;B", VarArrayOf({3, 30}), {}));
  EXPECT_EQ(ds->RecNo(), 3);
  ds->FieldByName(u"A")->SetFieldName(u"X");
  ds->FieldByName(u"B")->SetFieldName(u"A");
  EXPECT_FALSE(ds->Locate(u"A", 2, {}));
  EXPECT_TRUE(ds->Locate(u"A", 10, {}));
  EXPECT_EQ(ds->RecNo(), 1);
  EXPECT_EQ(ErrorOf([&] { ds->Locate(u"A;B", VarArrayOf({3, 30}), {}); }), u"Field 'B' not found");
  EXPECT_TRUE(ds->Locate(u"X;A", VarArrayOf({2, 20}), {}));
  EXPECT_EQ(ds->RecNo(), 2);
  EXPECT_EQ(ErrorOf([&] { ds->Locate(u"B", 1, {}); }), u"Field 'B' not found");
  delete ds->FieldByName(u"A");
  EXPECT_EQ(ErrorOf([&] { ds->Locate(u"A", 10, {}); }), u"Field 'A' not found");
  EXPECT_TRUE(ds->Locate(u"X", 3, {}));
  EXPECT_EQ(ds->RecNo(), 3);
}

TEST(MemData, IndexedLocateFindsWhatAScanFindsOnLargeTables) {
  // Thousands of records, so that the index has several levels above its entries: duplicates,
  // nulls, extreme values, texts that share long beginnings and differ in case.
  struct Case {
    const char* name;
    TFieldType type;
    int size;
    TdxSortOptions options;
    std::function<Variant(int)> value;  // of the i-th record; also probed with i past the records
  };
  const auto text = [](int i) {
    if (i % 97 == 0) return Variant(Null);
    if (i % 89 == 0) return Variant(String());
    // Most share their first 8 characters; some differ early.
    String s = i % 5 == 0 ? String(u"№") : String(u"Страховой полис № ");
    for (const char c : std::to_string((i * 7919) % 1500)) s.push_back(static_cast<char16_t>(c));
    if (i % 3 == 0) s = AnsiUpperCase(s);
    return Variant(s);
  };
  const auto number = [](std::int64_t low, std::int64_t high) {
    return [low, high](int i) {
      if (i % 101 == 0) return Variant(Null);
      if (i % 53 == 0) return Variant(i % 2 == 0 ? low : high);
      return Variant(low + (static_cast<std::int64_t>(i) * 2654435761LL) % (high - low + 1) / 7 * 7);
    };
  };
  const auto toInt = [](std::function<Variant(int)> f) {
    return [f](int i) {
      const Variant v = f(i);
      return v.IsNull() ? v : Variant(static_cast<std::int32_t>(v.AsInt64()));
    };
  };
  const Case cases[] = {
      {"integer", ftInteger, 0, {}, toInt(number(INT32_MIN, INT32_MAX))},
      {"integer desc", ftInteger, 0, {soDesc}, toInt(number(INT32_MIN, INT32_MAX))},
      {"smallint", ftSmallint, 0, {}, toInt(number(-32768, 32767))},
      {"largeint", ftLargeint, 0, {}, number(INT64_MIN / 4, INT64_MAX / 4)},
      {"float", ftFloat, 0, {soDesc},
       [](int i) { return i % 61 == 0 ? Variant(i % 2 == 0 ? -0.0 : 0.0) : Variant(((i * 37) % 900 - 450) / 8.0); }},
      {"text", ftString, 30, {}, text},
      {"text ignoring case", ftString, 30, {soCaseInsensitive}, text},
      {"text ignoring case desc", ftString, 30, {soCaseInsensitive, soDesc}, text},
  };
  constexpr int kRecords = 3000;
  for (const Case& c : cases) {
    std::unique_ptr<TdxMemData> tables[2];
    for (auto& t : tables) {
      t = std::make_unique<TdxMemData>();
      AddFields(t.get(), {{u"V", c.type, c.size}, {u"Tag", ftInteger}});
      t->Open();
      t->SetSortOptions(c.options.Contains(soCaseInsensitive) ? TdxSortOptions{soCaseInsensitive} : TdxSortOptions{});
      for (int i = 0; i < kRecords; ++i) AppendRow(t.get(), {{u"V", c.value(i)}, {u"Tag", i}});
    }
    TdxMemIndex* index = tables[0]->Indexes()->Add();
    index->SetFieldName(u"V");
    index->SetSortOptions(c.options);
    const TLocateOptions options = c.options.Contains(soCaseInsensitive) ? TLocateOptions{loCaseInsensitive}
                                                                         : TLocateOptions{};
    int found = 0;
    for (int i = 0; i < kRecords + 300; i += 3) {
      const Variant key = c.value(i);
      bool hit[2];
      int tag[2];
      for (int t = 0; t < 2; ++t) {
        hit[t] = tables[t]->Locate(u"V", key, options);
        tag[t] = tables[t]->FieldByName(u"Tag")->AsInteger();
      }
      ASSERT_EQ(hit[0], hit[1]) << c.name << " record " << i;
      if (hit[0]) {
        EXPECT_EQ(tag[0], tag[1]) << c.name << " record " << i;
        ++found;
      }
    }
    EXPECT_GT(found, kRecords / 4) << c.name;
    EXPECT_FALSE(index->IsDirty()) << c.name;
  }
}

TEST(MemData, IndexedLocateOnAHugeTableFollowsEveryChange) {
  // Enough records for the largest record chunks and index blocks; every change moves records in
  // the store, and each Locate after it must find the record that holds the value now.
  constexpr int kRecords = 140'000;
  auto ds = MakeTable({{u"V", ftInteger}, {u"Tag", ftInteger}});
  ds->Indexes()->Add()->SetFieldName(u"V");
  TField* v = ds->FieldByName(u"V");
  TField* tag = ds->FieldByName(u"Tag");
  std::map<int, int> tagOf;  // value -> tag
  for (int i = 0; i < kRecords; ++i) {
    const int value = static_cast<int>((static_cast<std::int64_t>(i) * 7919) % kRecords) * 3;
    ds->Append();
    v->SetAsInteger(value);
    tag->SetAsInteger(i);
    ds->Post();
    tagOf[value] = i;
  }
  const auto check = [&](const char* after) {
    for (int probe = 0; probe < kRecords * 3; probe += 97) {
      const auto it = tagOf.find(probe);
      ASSERT_EQ(ds->Locate(u"V", probe, {}), it != tagOf.end()) << after << ", value " << probe;
      if (it != tagOf.end()) {
        ASSERT_EQ(tag->AsInteger(), it->second) << after << ", value " << probe;
      }
    }
  };
  check("filling");
  const auto goTo = [&](int value) { ASSERT_TRUE(ds->Locate(u"V", value, {})); };
  // An edited value, a deleted record and an inserted one shift or change what the index holds.
  goTo(97 * 3);
  ds->Edit();
  v->SetAsInteger(1);
  ds->Post();
  tagOf[1] = tagOf[97 * 3];
  tagOf.erase(97 * 3);
  check("an edit");
  goTo(97 * 6);
  ds->Delete();
  tagOf.erase(97 * 6);
  check("a delete");
  goTo(97 * 9);
  ds->Insert();
  v->SetAsInteger(97 * 2);
  tag->SetAsInteger(-1);
  ds->Post();
  tagOf[97 * 2] = -1;
  check("an insert");
  // Sorting and moving reorder the whole store or part of it.
  ds->SetSortedField(u"Tag");
  check("a sort");
  ds->SetSortedField(u"");
  goTo(97 * 12);
  ds->MoveCurRecordTo(5);
  check("a move");
}

// The index search guesses the block of keys that rise evenly; a guess it cannot trust must never
// change what it finds. Every wanted key from below the first to above the last, against the
// standard library's search, with the guessing expected on or off.
TEST(MemData, IndexSearchFindsTheSameWhetherItGuessesTheBlockOrNot) {
  struct Case {
    const char* name;
    std::function<std::uint32_t(std::uint32_t)> key;  // of the i-th entry, then sorted
    bool guessing;
  };
  constexpr std::uint32_t kEntries = 40'000;
  const Case cases[] = {
      {"numbered from 1", [](std::uint32_t i) { return i + 1; }, true},
      {"every third number", [](std::uint32_t i) { return 100 + 3 * i; }, true},
      {"each number twice", [](std::uint32_t i) { return i / 2; }, true},
      // Guessed right but around a run of one key, where the guess falls far behind or ahead.
      {"numbered, a run then a gap", [](std::uint32_t i) { return i >= 20'000 && i < 22'000 ? 20'000 : i; }, true},
      {"numbered, a gap then a run", [](std::uint32_t i) { return i >= 20'000 && i < 22'000 ? 22'000 : i; }, true},
      {"up to the largest key", [](std::uint32_t i) { return 0xFFFFFFFFu - (kEntries - 1 - i) * 5; }, true},
      {"squares", [](std::uint32_t i) { return i * i; }, false},
      {"a few far apart", [](std::uint32_t i) { return i < 100 ? i * 1'000'000 : i; }, false},
      {"one key", [](std::uint32_t) { return 7u; }, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> keys(kEntries);
    for (std::uint32_t i = 0; i < kEntries; ++i) keys[i] = c.key(i);
    std::sort(keys.begin(), keys.end());
    std::vector<int> positions(kEntries);
    memdata::IndexTree<std::uint32_t> tree;
    tree.Build(keys, nullptr, positions, 0);
    EXPECT_EQ(tree.Guessing(), c.guessing) << c.name;
    std::vector<std::uint32_t> wanted = {0, 1, 0xFFFFFFFFu, 0xFFFFFFFEu, keys.front() - 1, keys.back() + 1};
    for (std::uint32_t i = 0; i < kEntries; ++i) wanted.insert(wanted.end(), {keys[i] - 1, keys[i], keys[i] + 1});
    for (const std::uint32_t w : wanted)
      ASSERT_EQ(tree.LowerBound(w), static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), w) - keys.begin()))
          << c.name << ", key " << w;
  }
}
