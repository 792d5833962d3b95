#include "MemDataTestUtil.h"

#include "Utils/Data/MemDataFast.h"

#include <gtest/gtest.h>

using namespace memdata_test;

namespace {

// Counts the lookups that reach the hook.
class CountingMemData : public TdxMemDataFast {
 public:
  using TdxMemDataFast::TdxMemDataFast;
  TField* InternalFindField(const String& name) const override {
    ++lookups;
    return TdxMemDataFast::InternalFindField(name);
  }
  mutable int lookups = 0;
};

}  // namespace

TEST(MemData, FastLookupFindsFieldNamesInAnyCase) {
  auto ds = MakeTable<TdxMemDataFast>({{u"Table_ID", ftInteger}, {u"Имя", ftString, 10}});
  TField* id = ds->Fields()->Fields(1);
  for (const char16_t* name : {u"Table_ID", u"TABLE_ID", u"table_id"}) {
    EXPECT_EQ(ds->FindField(name), id);
    EXPECT_EQ(ds->FindFieldFast(name), id);
    EXPECT_EQ(ds->FieldByName(name), id);
  }
  // Cyrillic letters are matched exactly by the index; the framework's lookup still folds them.
  EXPECT_EQ(ds->FindField(u"ИМЯ"), ds->Fields()->Fields(2));
  EXPECT_EQ(ds->FindField(u"Table"), nullptr);
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName(u"Nope"); }), u"Field 'Nope' not found");
}

TEST(MemData, FastLookupFollowsFieldsRemovedMovedAndRenamed) {
  auto ds = MakeTable<TdxMemDataFast>({{u"A", ftInteger}, {u"B", ftInteger}, {u"C", ftInteger}, {u"D", ftInteger}});
  TField* c = ds->FieldByName(u"C");
  TField* d = ds->FieldByName(u"D");
  delete ds->FieldByName(u"B");
  EXPECT_EQ(ds->FindField(u"B"), nullptr);
  EXPECT_EQ(ds->FindField(u"C"), c);
  EXPECT_EQ(ds->FindField(u"D"), d);
  d->SetIndex(1);
  EXPECT_EQ(ds->FindField(u"D"), d);
  EXPECT_EQ(ds->FindField(u"C"), c);
  c->SetFieldName(u"Renamed");
  EXPECT_EQ(ds->FindField(u"C"), nullptr);
  EXPECT_EQ(ds->FindField(u"RENAMED"), c);
  ds->Fields()->Clear();
  EXPECT_EQ(ds->FindField(u"A"), nullptr);
}

TEST(MemData, FastLookupAgreesWithTheFrameworkThroughRunsOfChangesAndLookups) {
  // Lookups between changes take the walk and runs of lookups the rebuilt index: each must name
  // the field the framework's own lookup names, however changes and lookups interleave.
  TdxMemDataFast ds;
  std::vector<String> names;
  const auto agree = [&](int times) {
    for (int t = 0; t < times; ++t)
      for (const String& name : names) {
        SCOPED_TRACE(rtl::StringToUtf8(name));
        ASSERT_EQ(ds.FindField(name), ds.TDataSet::FindField(name));
        ASSERT_EQ(ds.FindField(UpperCase(name)), ds.TDataSet::FindField(name));
      }
  };
  for (int i = 0; i < 40; ++i) {
    names.push_back(u"Поле_" + IntToStr(39 - i));
    // Looked up before it exists, as a stream's fields are made.
    EXPECT_EQ(ds.FindField(names.back()), nullptr);
    AddFields(&ds, {{names.back(), ftInteger}});
    EXPECT_NE(ds.FindField(names.back()), nullptr);
  }
  agree(3);
  delete ds.FieldByName(u"Поле_7");
  ds.FieldByName(u"Поле_20")->SetFieldName(u"Другое");
  ds.FieldByName(u"Поле_30")->SetIndex(0);
  names.push_back(u"Другое");
  agree(1);
  EXPECT_EQ(ds.FindField(u"Поле_7"), nullptr);
  EXPECT_EQ(ds.FindField(u"Поле_20"), nullptr);
  EXPECT_EQ(ds.FindField(u"ДРУГОЕ"), ds.TDataSet::FindField(u"Другое"));
  agree(2);
}

TEST(MemData, EveryByNameLookupReachesTheHook) {
  CountingMemData ds;
  AddFields(&ds, {{u"Id", ftInteger}, {u"Name", ftString, 10}});
  ds.Indexes()->Add()->SetFieldName(u"Name");
  ds.SetSortedField(u"Id");
  ds.Open();
  AppendRow(&ds, {{u"Id", 1}, {u"Name", u"a"}});
  auto source = MakeTable({{u"Id", ftInteger}});
  AppendRow(source.get(), {{u"Id", 2}});
  struct Case {
    const char* what;
    std::function<void()> lookup;
  };
  const Case cases[] = {
      {"FindField", [&] { ds.FindField(u"Id"); }},
      {"FieldByName", [&] { ds.FieldByName(u"Id"); }},
      {"TFields::FindField", [&] { ds.Fields()->FindField(u"Id"); }},
      {"TFields::FieldByName", [&] { ds.Fields()->FieldByName(u"Id"); }},
      {"TDataSetFastFix", [&] { TDataSetFastFix::FindField(&ds, u"Id"); }},
      {"Locate", [&] { ds.Locate(u"Id", 1, {}); }},
      {"Lookup", [&] { ds.Lookup(u"Id", 1, u"Name"); }},
      {"GetValueCount", [&] { ds.GetValueCount(u"Id", 1); }},
      {"MakeSort", [&] { ds.MakeSort(); }},
      {"index at open", [&] {
         ds.Close();
         ds.Open();
       }},
      {"LoadFromDataSet", [&] { ds.LoadFromDataSet(source.get()); }},
  };
  for (const Case& c : cases) {
    ds.lookups = 0;
    c.lookup();
    EXPECT_GT(ds.lookups, 0) << c.what;
  }
}

TEST(MemData, OtherDataSetsKeepTheFrameworkLookup) {
  TdxMemData ds;
  AddFields(&ds, {{u"Id", ftInteger}});
  auto* total = new TAggregateField(&ds);
  total->SetFieldName(u"Total");
  total->SetDataSet(&ds);
  EXPECT_EQ(ds.AggFields()->Count(), 1);
  EXPECT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(TDataSetFastFix::FindField(&ds, u"ID"), ds.FieldByName(u"Id"));
  EXPECT_EQ(TDataSetFastFix::FindField(&ds, u"total"), total);
  EXPECT_EQ(TDataSetFastFix::FindField(&ds, u"Nope"), nullptr);
}

TEST(MemData, AdapterIndexesTheDataSetItWasLastGiven) {
  auto first = MakeTable({{u"Alpha", ftInteger}});
  auto second = MakeTable({{u"Beta", ftInteger}});
  second->SetName(u"mdSecond");
  for (int i = 1; i <= 3; ++i) AppendRow(second.get(), {{u"Beta", i}});
  {
    TDataSetFastAdapter adapter;
    adapter.SetDataSet(first.get());
    EXPECT_EQ(adapter.FieldByName(u"ALPHA"), first->FieldByName(u"Alpha"));
    adapter.SetDataSet(second.get());
    EXPECT_EQ(adapter.FindField(u"Alpha"), nullptr);
    EXPECT_EQ(ErrorOf([&] { adapter.FieldByName(u"Alpha"); }), u"mdSecond: Field 'Alpha' not found");
    int sum = 0;
    for (adapter.First(); !adapter.getEof(); adapter.Next()) sum += adapter.FieldByName(u"beta")->AsInteger();
    EXPECT_EQ(sum, 6);
    EXPECT_EQ(adapter.GetRecordCount(), 3);
    EXPECT_TRUE(adapter.Locate(u"Beta", 2, {}));
    // A field added to the wrapped data set is found at once.
    second->Close();
    AddFields(second.get(), {{u"Gamma", ftInteger}});
    EXPECT_EQ(adapter.FindFieldFast(u"gamma"), second->FieldByName(u"Gamma"));
  }
  // The adapter is gone: changes to either data set's fields must not reach it.
  first->Close();
  AddFields(first.get(), {{u"Late", ftInteger}});
  AddFields(second.get(), {{u"Later", ftInteger}});
  EXPECT_EQ(first->FieldCount(), 3);
}

// A plain data set of many fields finds them by name without walking its list; through every
// kind of change the lookup names the field the walk names, and refuses the names it refused.
TEST(MemData, LookupAmongManyFieldsFollowsEveryChange) {
  TdxMemData ds(nullptr);
  for (int i = 0; i < 60; ++i) {
    auto* f = new TIntegerField(&ds);
    f->SetFieldName(u"F" + IntToStr(i));
    f->SetDataSet(&ds);
  }
  std::vector<String> probes;
  for (int i = 0; i < 70; ++i) {
    probes.push_back(u"F" + IntToStr(i));
    probes.push_back(u"f" + IntToStr(i));
  }
  probes.insert(probes.end(), {u"Договор", u"ДОГОВОР", u"договор", u"RecId", u"RECID", u""});
  auto walk = [&ds](const String& name) -> TField* {
    for (TField* f : *ds.Fields())
      if (AnsiSameText(f->FieldName(), name)) return f;
    return nullptr;
  };
  auto agree = [&](const char* step) {
    SCOPED_TRACE(step);
    for (const String& p : probes) ASSERT_EQ(ds.FindField(p), walk(p)) << rtl::StringToUtf8(p);
  };
  agree("made");
  ds.FieldByName(u"F10")->SetIndex(0);
  agree("moved");
  delete ds.FieldByName(u"F7");
  ds.FieldByName(u"F8")->SetFieldName(u"f8");
  ds.FieldByName(u"F9")->SetFieldName(u"Договор");
  ds.FieldByName(u"F11")->SetDataSet(nullptr);
  auto* added = new TIntegerField(&ds);
  added->SetFieldName(u"F65");
  added->SetDataSet(&ds);
  agree("renamed, freed, detached, added");

  // A taken name, in any case of its letters, is refused on rename and on joining.
  EXPECT_ANY_THROW(ds.FieldByName(u"F12")->SetFieldName(u"ДОГОВОР"));
  auto twin = std::make_unique<TIntegerField>(nullptr);
  twin->SetFieldName(u"f13");
  EXPECT_ANY_THROW(twin->SetDataSet(&ds));
  agree("refused");
  ds.Fields()->Clear();
  agree("cleared");
}
