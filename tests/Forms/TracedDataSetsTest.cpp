// The tracer's data-set side and the save packet over the POLICIES form, its "DynamicMD1" grid of
// policy items and a second data set.

#include "BindingFixture.h"

#include "Utils/Data/DataSetPacket.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <unistd.h>

namespace {

using namespace binding_test;

TField* Column(TDataSet* ds, TFieldType type, const char16_t* name, int size = 0) {
  TField* f = db::CreateField(type, ds);
  f->SetFieldName(name);
  if (size > 0) f->SetSize(size);
  f->SetDataSet(ds);
  return f;
}

std::unique_ptr<TdxMemDataFast> ItemsDataSet(TComponent* owner, const char16_t* name) {
  auto ds = std::make_unique<TdxMemDataFast>(owner);
  ds->SetName(name);
  Column(ds.get(), ftFloat, u"ITEM_ID");
  Column(ds.get(), ftFloat, u"POLICY_ID");
  Column(ds.get(), ftString, u"ITEM_NAME", 50);
  Column(ds.get(), ftDateTime, u"ITEM_DATE");
  Column(ds.get(), ftFloat, u"ITEM_SUM");
  Column(ds.get(), ftBoolean, u"ITEM_FLAG");
  Column(ds.get(), ftString, u"FILE_NAME", 255);
  Column(ds.get(), ftBlob, u"BODY");
  Column(ds.get(), ftDateTime, u"ITEM_STAMP");
  Column(ds.get(), ftFloat, u"CITY_ID");
  ds->Open();
  return ds;
}

// A packet as readable lines: parameters in order, each table as its rows.
String Readable(TPacker& p) {
  String out;
  std::set<int> tables;
  for (int i = 0; i < p.Count(); ++i) {
    TPackerParameter* prm = p.ParameterAt(i);
    const String& n = prm->Name;
    const String upper = UpperCase(n);
    if (upper.rfind(u"TABLE", 0) == 0 && n.find(u'.') != String::npos && upper.find(u".TABLEID") == String::npos) {
      tables.insert(std::stoi(rtl::StringToUtf8(n.substr(5, n.find(u'.') - 5))));
      continue;
    }
    out += n + u"=" + prm->Value + u"\n";
  }
  for (int t : tables) {
    TdxMemDataFast ds(nullptr);
    GetDataSetFromPacket(&p, &ds, t, false);
    out += u"Table" + IntToStr(t) + u":";
    for (int i = 0; i < ds.FieldCount(); ++i)
      if (ds.Fields()->Fields(i) != ds.RecIdField())
        out += u" " + ds.Fields()->Fields(i)->FieldName() + (ds.Fields()->Fields(i)->Visible() ? u"" : u"(h)");
    out += u"\n";
    for (ds.First(); !ds.Eof(); ds.Next()) {
      out += u" ";
      for (const char16_t* c : {u"ITEM_ID", u"POLICY_ID", u"ITEM_NAME", u"ITEM_SUM", u"NOTE_ID", u"NewID",
                                u"Sys_Is_Deleted_Row"})
        if (TField* f = ds.FindField(c)) out += u" " + (f->IsNull() ? String(u"∅") : f->AsString());
      out += u"\n";
    }
  }
  return out;
}

class TracedDataSets : public ::testing::Test {
 protected:
  TracedDataSets() {
    items = ItemsDataSet(f.form, u"DynamicMD1");
    parts = std::make_unique<TdxMemDataFast>(f.form);
    parts->SetName(u"DynamicMD2");
    Column(parts.get(), ftFloat, u"PART_ID");
    Column(parts.get(), ftFloat, u"ITEM_ID");
    parts->Open();
    AddRow(items.get(), {{u"ITEM_ID", 1.0}, {u"POLICY_ID", 12.0}, {u"ITEM_NAME", u"Дом"}, {u"ITEM_SUM", 100.0}});
    AddRow(items.get(), {{u"ITEM_ID", 2.0}, {u"POLICY_ID", 12.0}, {u"ITEM_NAME", u"Сарай"}, {u"ITEM_SUM", 5.0}});
    AddRow(items.get(), {{u"ITEM_ID", 3.0}, {u"POLICY_ID", 12.0}, {u"ITEM_NAME", u"Баня"}, {u"ITEM_SUM", 7.0}});
    AddRow(parts.get(), {{u"PART_ID", 11.0}, {u"ITEM_ID", 1.0}});
    AddRow(parts.get(), {{u"PART_ID", 12.0}, {u"ITEM_ID", 2.0}});
    AddRow(parts.get(), {{u"PART_ID", 13.0}, {u"ITEM_ID", 1.0}});
  }

  BindingMetadata meta;
  PolicyForm f;
  vcl::TUiScript ui;
  QuietTime time;
  std::unique_ptr<TdxMemDataFast> items;
  std::unique_ptr<TdxMemDataFast> parts;
  ::TChangesTracer* tracer = new ::TChangesTracer(f.form, nullptr, nullptr, &f.reaper, nullptr, meta.module.get(),
                                                  kPolicies);

  std::vector<std::pair<double, int>> Changes(TDataSet* ds) {
    std::vector<std::pair<double, int>> out;
    for (const auto& c : tracer->FindDataSet(ds)->ChangedRecords) out.emplace_back(c->RecordID, c->Kind);
    return out;
  }
};

TEST_F(TracedDataSets, NewDetailRowsGetATemporaryKeyTheMasterKeyAndDefaults) {
  time.clock.SetNow(45100.625);
  tracer->AddDataSet(items.get(), u"ITEM_ID", true, -1, kItems);
  struct Case {
    const char* what;
    double recordId;
    const char16_t* sumDefault;
  } cases[] = {{"saved record, comma", 12, u"0,5"}, {"saved record, dot", 12, u"0.5"},
               {"no record yet", kNoRecordID, u"0,5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GetFieldInfoByName(u"ITEM_SUM", kItems)->DefaultValue = c.sumDefault;
    tracer->StartTracing(nullptr, c.recordId);
    items->Append();
    EXPECT_LT(items->FieldByName(u"ITEM_ID")->AsFloat(), 0);
    if (c.recordId > 0) {
      EXPECT_EQ(items->FieldByName(u"POLICY_ID")->AsFloat(), 12);
    } else {
      EXPECT_TRUE(items->FieldByName(u"POLICY_ID")->IsNull());
    }
    EXPECT_EQ(items->FieldByName(u"ITEM_NAME")->AsString(), u"без имени");
    EXPECT_EQ(items->FieldByName(u"ITEM_DATE")->AsDateTime(), 45100);
    EXPECT_GT(items->FieldByName(u"ITEM_STAMP")->AsDateTime(), 45100.625);
    EXPECT_EQ(items->FieldByName(u"ITEM_SUM")->AsFloat(), 0.5);
    EXPECT_TRUE(items->FieldByName(u"ITEM_FLAG")->AsBoolean());
    EXPECT_TRUE(items->FieldByName(u"CITY_ID")->IsNull());
    items->Cancel();
  }
}

TEST_F(TracedDataSets, RowsAreRecordedOnceByKind) {
  int ownPosts = 0, ownDeletes = 0, ownInserts = 0;
  items->BeforePost = [&](TDataSet*) { ++ownPosts; };
  items->BeforeDelete = [&](TDataSet*) { ++ownDeletes; };
  items->AfterInsert = [&](TDataSet*) { ++ownInserts; };
  std::vector<int> triggers;
  tracer->TriggerRunner = [&](TObject*, int type) {
    triggers.push_back(type);
    return true;
  };
  tracer->AddDataSet(items.get(), u"ITEM_ID", true, -1, kItems);
  TStringList log;
  tracer->StartTracing(&log, 12);

  items->Append();
  const double newKey = items->FieldByName(u"ITEM_ID")->AsFloat();
  items->Post();
  items->Edit();
  items->FieldByName(u"ITEM_NAME")->SetAsString(u"снова");
  items->Post();  // already listed: the window's own BeforePost does not run again
  ASSERT_TRUE(items->Locate(u"ITEM_ID", Variant(2.0), {}));
  items->Edit();
  items->FieldByName(u"ITEM_SUM")->SetAsFloat(6);
  items->Post();
  EXPECT_EQ(Changes(items.get()), (std::vector<std::pair<double, int>>{{newKey, 0}, {2, 1}}));
  EXPECT_EQ(ownPosts, 2);
  EXPECT_EQ(ownInserts, 1);

  items->Delete();  // row 2 was updated: becomes deleted, own handler not run
  ASSERT_TRUE(items->Locate(u"ITEM_ID", Variant(newKey), {}));
  items->Delete();  // inserted and deleted again: gone
  ASSERT_TRUE(items->Locate(u"ITEM_ID", Variant(3.0), {}));
  items->Delete();  // never changed: a new deleted entry, own handler runs
  EXPECT_EQ(Changes(items.get()), (std::vector<std::pair<double, int>>{{2, 2}, {3, 2}}));
  EXPECT_EQ(ownDeletes, 1);
  EXPECT_EQ(triggers, (std::vector<int>{7, 7, 7, 15, 7, 15, 7, 15, 7}));
  EXPECT_TRUE(tracer->HasChanges());
  EXPECT_EQ(log.Count(), 5);
  EXPECT_EQ(log.Strings(0).substr(0, 24), u"DynamicMD1 inserted ID =");
  EXPECT_EQ(log.Strings(1), u"DynamicMD1 updated ID =2");
  EXPECT_EQ(log.Strings(2), u"DynamicMD1 deleted ID =2");
  EXPECT_EQ(log.Strings(3).substr(0, 38), u"DynamicMD1inserted record deleted ID =");

  // A data set left in edit state counts as changed even with an empty list.
  tracer->StartTracing(nullptr, 12);
  EXPECT_FALSE(tracer->IsDataSetChanged(items.get()));
  items->First();
  items->Edit();
  EXPECT_TRUE(tracer->IsDataSetChanged(items.get()));
  items->Cancel();
}

TEST_F(TracedDataSets, RefusedDeleteSuspensionPendingRowsAndCascade) {
  auto policies = std::make_unique<TdxMemDataFast>(f.form);
  policies->SetName(u"mdPolicies");
  Column(policies.get(), ftFloat, u"POLICY_ID");
  policies->Open();
  AddRow(policies.get(), {{u"POLICY_ID", 12.0}});
  AddRow(policies.get(), {{u"POLICY_ID", 13.0}});
  auto pending = std::make_unique<TdxMemDataFast>(nullptr);
  for (const char16_t* n : {u"ddTableID", u"ddTableIDPrimaryKeyValue", u"ddTableIDNewPrimaryKeyValue", u"AddedByMinder"})
    Column(pending.get(), ftFloat, n);
  pending->Open();
  AddRow(pending.get(), {{u"ddTableID", kItems}, {u"ddTableIDPrimaryKeyValue", 1.0}});
  AddRow(pending.get(), {{u"ddTableID", kItems}, {u"ddTableIDPrimaryKeyValue", 3.0}});
  tracer->PendingRecords = pending.get();
  std::set<int> refuse{15};
  tracer->TriggerRunner = [&](TObject*, int type) { return refuse.count(type) == 0; };
  tracer->AddDataSet(policies.get(), u"POLICY_ID", false, 0, kPolicies);
  tracer->AddDataSet(items.get(), u"ITEM_ID", true, 1, kItems);
  tracer->AddDataSet(parts.get(), u"PART_ID", true, 2, kParts);
  tracer->StartTracing(nullptr, 12);

  items->First();
  EXPECT_THROW(items->Delete(), EAbort);
  EXPECT_EQ(items->RecordCount(), 3);
  EXPECT_TRUE(Changes(items.get()).empty());
  EXPECT_EQ(pending->RecordCount(), 2);

  int own = 0;
  tracer->FindDataSet(items.get())->SavedBeforeDelete = [&](TDataSet*) { ++own; };
  tracer->SuspendTracing();
  refuse.clear();
  items->Last();
  items->Delete();
  tracer->ResumeTracing();
  EXPECT_TRUE(Changes(items.get()).empty());
  EXPECT_EQ(own, 0);
  EXPECT_EQ(pending->RecordCount(), 2);

  // Policy 12 goes, with its items and their parts, each with its own entry; pending row 1 too.
  ASSERT_TRUE(policies->Locate(u"POLICY_ID", Variant(12.0), {}));
  policies->Delete();
  EXPECT_EQ(items->RecordCount(), 0);
  EXPECT_EQ(parts->RecordCount(), 0);
  EXPECT_EQ(Changes(items.get()), (std::vector<std::pair<double, int>>{{1, 2}, {2, 2}}));
  EXPECT_EQ(Changes(parts.get()), (std::vector<std::pair<double, int>>{{11, 2}, {13, 2}, {12, 2}}));
  EXPECT_EQ(Changes(policies.get()), (std::vector<std::pair<double, int>>{{12, 2}}));
  EXPECT_EQ(pending->RecordCount(), 1);
  EXPECT_EQ(policies->FieldByName(u"POLICY_ID")->AsFloat(), 13);

  // Rows deleted but not saved stay hidden after a reload.
  auto reloaded = ItemsDataSet(nullptr, u"reloaded");
  AddRow(reloaded.get(), {{u"ITEM_ID", 1.0}});
  AddRow(reloaded.get(), {{u"ITEM_ID", 4.0}});
  AddRow(reloaded.get(), {{u"ITEM_ID", 2.0}});
  tracer->RemoveDeletedRows(reloaded.get(), kItems);
  ASSERT_EQ(reloaded->RecordCount(), 1);
  EXPECT_EQ(reloaded->FieldByName(u"ITEM_ID")->AsFloat(), 4);
}

TEST_F(TracedDataSets, DataSetsOfTheControllerJoinItsEnvironment) {
  TLinkMinder minder(nullptr, nullptr);
  ::TChangesTracer own(&minder, nullptr, nullptr, nullptr, nullptr, nullptr, kPolicies);
  EXPECT_EQ(own.AddDataSet(items.get(), u"ITEM_ID", true, -1, kItems), 0);
  EXPECT_EQ(own.AddDataSet(parts.get(), u"PART_ID", true, -1, kParts), 1);
  EXPECT_EQ(own.AddDataSet(items.get(), u"ITEM_ID", true, 7, kItems), 0);
  ASSERT_EQ(minder.Environment()->Count(), 2);
  EXPECT_EQ(minder.Environment()->Items(0).Component, items.get());
  EXPECT_EQ(minder.Environment()->Items(0).TableID, kItems);
  EXPECT_EQ(minder.Environment()->Items(0).Kind, 0);
  EXPECT_EQ(tracer->AddDataSet(items.get(), u"ITEM_ID", true, -1, kItems), 0);
  EXPECT_EQ(minder.Environment()->Count(), 2);  // a tracer of another owner announces nothing
}

// Six controls, three of them changed; the grid with an inserted, an updated and a deleted row;
// a second data set with one changed row.
class SavePacket : public TracedDataSets {
 protected:
  void SetUp() override {
    notes = std::make_unique<TdxMemDataFast>(f.form);
    notes->SetName(u"mdNotes");
    Column(notes.get(), ftFloat, u"NOTE_ID");
    Column(notes.get(), ftString, u"TEXT", 20);
    notes->Open();
    AddRow(notes.get(), {{u"NOTE_ID", 5.0}, {u"TEXT", u"a"}});
    AddRow(notes.get(), {{u"NOTE_ID", 6.0}, {u"TEXT", u"b"}});
    items->FieldByName(u"BODY")->SetVisible(false);
    for (TControl* c : std::initializer_list<TControl*>{f.edtNAME, f.memNOTE, f.spnCOUNT_N, f.curAMOUNT,
                                                          f.chkIS_VIP, f.datSTART_DATE})
      tracer->AddControl(c);
    tracer->AddDataSet(items.get(), u"ITEM_ID", true, -1, kItems);
    tracer->AddDataSet(notes.get(), u"NOTE_ID", false, 3, 0);
    f.edtNAME->SetText(u"Полис");
    f.datSTART_DATE->SetDate(45000);
  }
  void Edit(double recordId) {
    tracer->StartTracing(nullptr, recordId);
    time.clock.SetNow(46000.5432109877);
    f.memNOTE->SetText(u"новое");
    f.spnCOUNT_N->SetValue(Variant(3));
    f.chkIS_VIP->SetChecked(true);
    items->Append();
    items->FieldByName(u"ITEM_NAME")->SetAsString(u"Гараж");
    items->Post();
    ASSERT_TRUE(items->Locate(u"ITEM_ID", Variant(2.0), {}));
    items->Edit();
    items->FieldByName(u"ITEM_SUM")->SetAsFloat(6);
    items->Post();
    ASSERT_TRUE(items->Locate(u"ITEM_ID", Variant(3.0), {}));
    items->Delete();
    notes->First();
    notes->Edit();
    notes->FieldByName(u"TEXT")->SetAsString(u"c");  // left in edit state: posted by the packet
  }
  std::unique_ptr<TdxMemDataFast> notes;
};

const char16_t* const kControlsAll =
    u"NAME=Полис\nNOTE=новое\nCOUNT_N=3\nAMOUNT=0\nIS_VIP=1\nSTART_DATE=45000\n";
const char16_t* const kControlsChanged = u"NOTE=новое\nCOUNT_N=3\nIS_VIP=1\n";
const char16_t* const kItemsAll =
    u"Table0: ITEM_ID POLICY_ID ITEM_NAME ITEM_DATE ITEM_SUM ITEM_FLAG FILE_NAME ITEM_STAMP CITY_ID "
    u"NewID(h) Sys_Is_Deleted_Row(h)\n"
    u"  1 12 Дом 100 0 False\n  2 12 Сарай 6 0 False\n  -543210999 12 Гараж 0,5 0 False\n  3 ∅ ∅ ∅ 0 True\n";
const char16_t* const kItemsChanged =
    u"Table0: ITEM_ID POLICY_ID ITEM_NAME ITEM_DATE ITEM_SUM ITEM_FLAG FILE_NAME ITEM_STAMP CITY_ID "
    u"NewID(h) Sys_Is_Deleted_Row(h)\n"
    u"  -543210999 12 Гараж 0,5 0 False\n  2 12 Сарай 6 0 False\n  3 ∅ ∅ ∅ 0 True\n";
// A new record's rows carry its temporary id as their master key.
const String kItemsChangedOfNewRecord = StringReplaceAll(kItemsChanged, u"-543210999 12", u"-543210999 -543210000");
const char16_t* const kNotesAll = u"Table3: NOTE_ID TEXT NewID(h) Sys_Is_Deleted_Row(h)\n  5 0 False\n  6 0 False\n";
const char16_t* const kNotesChanged = u"Table3: NOTE_ID TEXT NewID(h) Sys_Is_Deleted_Row(h)\n  5 0 False\n";
const char16_t* const kTableIds = u"TABLE0.TABLEID=60\nTABLEFORMAT=\nTABLE3.TABLEID=0\n";

TEST_F(SavePacket, ModesWriteTheirControlsAndRows) {
  struct Case {
    int mode;
    double recordId;
    String controls;
    String tables;
  } cases[] = {
      {0, 12, kControlsAll, String(kTableIds) + kItemsAll + kNotesAll},
      {1, 12, kControlsAll, u""},
      {2, 12, kControlsAll, String(kTableIds) + kItemsChanged + kNotesChanged},
      {3, 12, kControlsChanged, String(kTableIds) + kItemsChanged + kNotesChanged},
      {3, -543210000, kControlsAll, String(kTableIds) + kItemsChangedOfNewRecord + kNotesChanged},
      {3, kNoRecordID, kControlsChanged, String(kTableIds) + kItemsChanged + kNotesChanged},
      {4, 12, kControlsChanged, u""},
      {4, -543210000, kControlsAll, u""},
      {5, 12, u"", String(kTableIds) + kItemsAll + kNotesAll},
      {6, 12, u"", String(kTableIds) + kItemsChanged + kNotesChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " record " + std::to_string(c.recordId));
    tracer->StopTracing(false);
    items->Close();
    items->Open();
    AddRow(items.get(), {{u"ITEM_ID", 1.0}, {u"POLICY_ID", 12.0}, {u"ITEM_NAME", u"Дом"}, {u"ITEM_SUM", 100.0}});
    AddRow(items.get(), {{u"ITEM_ID", 2.0}, {u"POLICY_ID", 12.0}, {u"ITEM_NAME", u"Сарай"}, {u"ITEM_SUM", 5.0}});
    AddRow(items.get(), {{u"ITEM_ID", 3.0}, {u"POLICY_ID", 12.0}, {u"ITEM_NAME", u"Баня"}, {u"ITEM_SUM", 7.0}});
    f.memNOTE->SetText(String());
    f.spnCOUNT_N->SetValue(Variant(0));
    f.chkIS_VIP->SetChecked(false);
    notes->Cancel();
    Edit(c.recordId == 12 || c.recordId == kNoRecordID ? 12 : c.recordId);
    tracer->SetRecordID(c.recordId);
    Packet p;
    ASSERT_TRUE(tracer->PutChangesToPacket(p.get(), &f.reaper, true, c.mode));
    const String got = Readable(p.p);
    EXPECT_EQ(got, c.controls + c.tables) << rtl::StringToUtf8(got);
    if (!c.tables.empty()) {
      EXPECT_EQ(notes->State(), dsBrowse);
    }
  }
}

TEST_F(SavePacket, MissingMandatoryValueIsNamedAndTheRowShown) {
  TFldInfo* name = GetFieldInfoByName(u"ITEM_NAME", kItems);
  name->NullableTypeId = 1;
  name->UserCanEdit = true;
  TFldInfo* city = GetFieldInfoByName(u"CITY_ID", kItems);
  city->NullableTypeId = 3;
  city->UserCanEdit = true;
  tracer->StartTracing(nullptr, 12);
  GetFieldInfoByName(u"CITY_ID", kItems)->DefaultValue = u"";
  items->Append();
  items->FieldByName(u"CITY_ID")->SetAsFloat(0);  // "0" in an "_ID" column is no value
  const double key = items->FieldByName(u"ITEM_ID")->AsFloat();
  items->Post();
  items->First();
  Packet p;
  EXPECT_FALSE(tracer->PutChangesToPacket(p.get(), nullptr, true, 6));
  ASSERT_EQ(ui.Shown().size(), 1u);
  EXPECT_EQ(ui.Shown()[0].Request.Text, u"Не указано обязательное поле \"Город\" в таблице \"Объекты полиса\"");
  EXPECT_EQ(ui.Shown()[0].Request.Caption, u"Ограничение");
  EXPECT_EQ(ui.Shown()[0].Request.Flags & MB_ICONERROR, MB_ICONERROR);
  EXPECT_EQ(items->FieldByName(u"ITEM_ID")->AsFloat(), key);
  items->Edit();
  items->FieldByName(u"CITY_ID")->SetAsFloat(7);
  items->Post();
  EXPECT_TRUE(tracer->PutChangesToPacket(p.get(), nullptr, true, 6));
}

TEST_F(SavePacket, OnlyFilesTheUserChoseForChangedRowsAreRead) {
  const auto folder = std::filesystem::temp_directory_path() / ("vesk-blobs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto write = [&](const char* name, const char* bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return rtl::Utf8ToString((folder / name).string());
  };
  const String chosen = write("chosen.txt", "выбран");
  const String server = write("server.txt", "секрет");
  const String vanished = rtl::Utf8ToString((folder / "vanished.txt").string());
  vcl::ForgetChosenFiles();
  // Chosen through the program's open dialog, as the blob field's file action asks.
  for (const String& name : {chosen, vanished}) {
    ui.ChooseFile(name);
    TOpenDialog dialog(nullptr);
    ASSERT_TRUE(dialog.Execute());
  }
  ui.ChooseFile(server);  // a name chosen to save under is no choice of a file to read
  TSaveDialog saveDialog(nullptr);
  ASSERT_TRUE(saveDialog.Execute());
  EXPECT_FALSE(vcl::IsChosenFile(server));
  tracer->StartTracing(nullptr, 12);
  items->First();
  items->Edit();
  items->FieldByName(u"FILE_NAME")->SetAsString(u"заявление.txt");
  items->Post();
  items->Next();  // from the server, never touched here
  items->Edit();
  tracer->SuspendTracing();
  items->FieldByName(u"FILE_NAME")->SetAsString(server);
  items->Post();
  tracer->ResumeTracing();
  // Rows whose files the user did not choose go without the file column: an empty one would wipe
  // what the server keeps.
  Packet none;
  ASSERT_TRUE(tracer->PutChangesToPacket(none.get(), nullptr, false, 6));
  TdxMemDataFast without(nullptr);
  GetDataSetFromPacket(none.get(), &without, 0, false);
  ASSERT_TRUE(without.Locate(u"ITEM_ID", Variant(1.0), {}));
  EXPECT_EQ(without.FindField(u"BODY"), nullptr);
  items->First();
  items->Edit();
  items->FieldByName(u"FILE_NAME")->SetAsString(chosen);
  items->Post();
  Packet p;
  ASSERT_TRUE(tracer->PutChangesToPacket(p.get(), nullptr, false, 5));
  TdxMemDataFast sent(nullptr);
  GetDataSetFromPacket(p.get(), &sent, 0, false);
  ASSERT_TRUE(sent.Locate(u"ITEM_ID", Variant(1.0), {}));
  EXPECT_EQ(SaveBlobFieldToString(static_cast<TBlobField*>(sent.FieldByName(u"BODY"))), "выбран");
  ASSERT_TRUE(sent.Locate(u"ITEM_ID", Variant(2.0), {}));
  EXPECT_TRUE(sent.FieldByName(u"BODY")->IsNull());
  EXPECT_EQ(sent.FieldByName(u"FILE_NAME")->AsString(), server);

  // A chosen file that vanished before the save: the limitation box, and the error goes on.
  items->First();
  items->Edit();
  items->FieldByName(u"FILE_NAME")->SetAsString(vanished);
  items->Post();
  Packet q;
  EXPECT_THROW(tracer->PutChangesToPacket(q.get(), nullptr, false, 6), Exception);
  ASSERT_EQ(ui.Shown().size(), 1u);
  EXPECT_EQ(ui.Shown()[0].Request.Caption, u"Ограничение");
  EXPECT_FALSE(items->ControlsDisabled());
  vcl::ForgetChosenFiles();
  std::filesystem::remove_all(folder);
}

}  // namespace
