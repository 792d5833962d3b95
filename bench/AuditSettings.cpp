// The audit settings window over 300 tables of 50 fields each, headless: every table made current
// once (its field list rebuilt from the metadata, its box and markers read) and one field switched
// on, beside the floor: the same field rows held in an SQLite database in memory (indexed by their
// table), each table's stepped by a bound query into a vector, its first field's marker set and a
// setting row inserted (support/Floors.h), in the same run (target: within 2x of the floor). The
// floor leaves out the window's controls that follow the current table and UTF-16 texts. The earlier
// floor, the product's memory tables loaded with the same rows, is printed beside
// (overhead_vs_memory_tables). The settings the window adds must be the floor's (each table with its
// first field). Also over 30 tables, the larger printing its growth beside the floor's.

#include "Admin/AuditSettings.h"
#include "Paired.h"
#include "support/ClientSession.h"
#include "support/Floors.h"
#include "support/Sizes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

int tableCount = 0;  // of the run under way
constexpr int kFields = 50;
constexpr double kFirstTable = 5000;

struct FieldRow {
  double tableId, fieldId;
  String name, caption;
};

// The tables and fields, added to the client's metadata tables as the start-up would load them.
std::vector<FieldRow> AddTables(TdmMain& dm) {
  std::vector<FieldRow> rows;
  TdxMemData* tables = dm.mddirTABLES;
  TdxMemData* fields = dm.mddirTABLES_FIELDS;
  for (int t = 0; t < tableCount; ++t) {
    const double tableId = kFirstTable + t;
    tables->Append();
    tables->FieldByName(u"TABLE_ID")->SetAsFloat(tableId);
    tables->FieldByName(u"TABLE_NAME")->SetAsString(u"BENCH_" + IntToStr(t));
    tables->FieldByName(u"TABLE_CAPTION")->SetAsString(u"Таблица " + IntToStr(t));
    tables->Post();
    for (int f = 0; f < kFields; ++f) {
      FieldRow row{tableId, tableId * 100 + f, u"FIELD_" + IntToStr(f), u"Поле " + IntToStr(f)};
      fields->Append();
      fields->FieldByName(u"TABLE_FIELD_ID")->SetAsFloat(row.fieldId);
      fields->FieldByName(u"TABLE_ID")->SetAsFloat(row.tableId);
      fields->FieldByName(u"FIELD_NAME")->SetAsString(row.name);
      fields->FieldByName(u"FIELD_CAPTION")->SetAsString(row.caption);
      fields->Post();
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

void AuditOverManyTables(benchmark::State& state) {
  tableCount = static_cast<int>(state.range(0));
  bench::ClientSession s;
  const std::vector<FieldRow> rows = AddTables(*s.dm);
  std::unique_ptr<TfrmAuditSettings> form;
  // The floor's tables: the window's field list and settings, as plain memory tables.
  TdxMemData fieldList(nullptr), settings(nullptr);
  auto field = [](TdxMemData& table, TField* f, const String& name) {
    f->SetFieldName(name);
    f->SetDataSet(&table);
  };
  field(fieldList, new TStringField(&fieldList), u"Field_Name");
  fieldList.FieldByName(u"Field_Name")->SetSize(255);
  field(fieldList, new TFloatField(&fieldList), u"Table_Field_ID");
  field(fieldList, new TStringField(&fieldList), u"Field_Caption");
  fieldList.FieldByName(u"Field_Caption")->SetSize(255);
  field(fieldList, new TSmallintField(&fieldList), u"Logging_Bool");
  field(fieldList, new TFloatField(&fieldList), u"Table_ID");
  field(settings, new TFloatField(&settings), u"Audit_Setting_ID");
  field(settings, new TFloatField(&settings), u"Table_ID");
  field(settings, new TFloatField(&settings), u"Table_Field_ID");

  TField* listName = fieldList.FieldByName(u"Field_Name");
  TField* listId = fieldList.FieldByName(u"Table_Field_ID");
  TField* listCaption = fieldList.FieldByName(u"Field_Caption");
  TField* listLogging = fieldList.FieldByName(u"Logging_Bool");
  TField* listTable = fieldList.FieldByName(u"Table_ID");
  TField* settingKey = settings.FieldByName(u"Audit_Setting_ID");
  TField* settingTable = settings.FieldByName(u"Table_ID");
  TField* settingField = settings.FieldByName(u"Table_Field_ID");
  // The floor's database: the same field rows.
  bench::SqliteMemory floorDb;
  floorDb.Exec("CREATE TABLE FIELDS (TABLE_FIELD_ID REAL, TABLE_ID REAL, FIELD_NAME TEXT, FIELD_CAPTION TEXT);"
               "CREATE INDEX FIELDS_TABLE ON FIELDS (TABLE_ID);"
               "CREATE TABLE SETTINGS (AUDIT_SETTING_ID REAL, TABLE_ID REAL, TABLE_FIELD_ID REAL)");
  {
    floorDb.Exec("BEGIN");
    bench::SqliteStatement insert(floorDb.Handle(), "INSERT INTO FIELDS VALUES (?, ?, ?, ?)");
    for (const FieldRow& row : rows) {
      insert.Bind(1, row.fieldId).Bind(2, row.tableId).Bind(3, rtl::StringToUtf8(row.name));
      insert.Bind(4, rtl::StringToUtf8(row.caption)).Run();
    }
    floorDb.Exec("COMMIT");
  }
  struct FloorField {
    double id;
    std::string name, caption;
    bool logging;
  };
  int marked = 0;
  bool failed = false;
  std::vector<std::pair<double, double>> shownSettings;
  bench::Paired paired(state);
  paired
      .Prepare([&] {
        form.reset();
        form = std::make_unique<TfrmAuditSettings>(nullptr);
        form->FormShow(form.get());
        settings.Close();
        settings.Open();
        floorDb.Exec("DELETE FROM SETTINGS");
      })
      .Floor("sqlite_rows",
             [&] {
               bench::SqliteStatement select(
                   floorDb.Handle(), "SELECT TABLE_FIELD_ID, FIELD_NAME, FIELD_CAPTION FROM FIELDS WHERE TABLE_ID = ?");
               bench::SqliteStatement insert(floorDb.Handle(), "INSERT INTO SETTINGS VALUES (-1, ?, ?)");
               std::vector<FloorField> list;
               for (int t = 0; t < tableCount; ++t) {
                 const double table = kFirstTable + t;
                 list.clear();
                 select.Bind(1, table);
                 while (select.Step()) list.push_back({select.Double(0), std::string(select.Text(1)), std::string(select.Text(2)), false});
                 select.Reset();
                 if (list.size() != static_cast<std::size_t>(kFields)) {
                   failed = true;
                   return;
                 }
                 list.front().logging = true;
                 insert.Bind(1, table).Bind(2, list.front().id).Run();
               }
             })
      .OwnFloor("memory_tables",
             [&] {
               for (int t = 0; t < tableCount; ++t) {
                 fieldList.Close();
                 fieldList.Open();
                 for (int f = 0; f < kFields; ++f) {
                   const FieldRow& row = rows[static_cast<std::size_t>(t * kFields + f)];
                   fieldList.Append();
                   listName->SetAsString(row.name);
                   listId->SetAsFloat(row.fieldId);
                   listCaption->SetAsString(row.caption);
                   listLogging->SetAsInteger(0);
                   listTable->SetAsFloat(row.tableId);
                   fieldList.Post();
                 }
                 fieldList.First();
                 fieldList.Edit();
                 listLogging->SetAsInteger(1);
                 fieldList.Post();
                 const FieldRow& first = rows[static_cast<std::size_t>(t * kFields)];
                 settings.Append();
                 settingKey->SetAsFloat(-1);
                 settingTable->SetAsFloat(first.tableId);
                 settingField->SetAsFloat(first.fieldId);
                 settings.Post();
               }
             })
      .WarmUp();
  const double ratio = paired.Run([&] {
    TdxMemData* tables = form->mdTables;
    if (!tables->Locate(u"Table_ID", Variant(kFirstTable), {})) return;
    marked = 0;
    for (; !tables->Eof(); tables->Next()) {
      form->mdTablesFields->First();
      form->mdTablesFields->Edit();
      form->mdTablesFields->FieldByName(u"Logging_Bool")->SetAsInteger(1);
      form->mdTablesFields->Post();
      ++marked;
    }
    // Every table shown with its new marker.
    int newRows = 0;
    TdxMemData* md = form->mdAuditSettings;
    for (md->First(); !md->Eof(); md->Next())
      if (md->FieldByName(u"Audit_Setting_ID")->AsFloat() == -1) {
        ++newRows;
        if (shownSettings.size() < static_cast<std::size_t>(tableCount))
          shownSettings.emplace_back(md->FieldByName(u"Table_ID")->AsFloat(), md->FieldByName(u"Table_Field_ID")->AsFloat());
      }
    if (marked != tableCount || newRows != tableCount || form->mdTablesFields->RecordCount() != kFields) failed = true;
  });
  if (failed || marked != tableCount) state.SkipWithError("the settings were not marked");
  {
    // The floor's settings, made once more untimed.
    floorDb.Exec("DELETE FROM SETTINGS");
    bench::SqliteStatement select(floorDb.Handle(), "SELECT TABLE_ID, TABLE_FIELD_ID FROM FIELDS WHERE TABLE_ID = ? LIMIT 1");
    bench::SqliteStatement insert(floorDb.Handle(), "INSERT INTO SETTINGS VALUES (-1, ?, ?)");
    for (int t = 0; t < tableCount; ++t) {
      select.Bind(1, kFirstTable + t);
      if (select.Step()) insert.Bind(1, select.Double(0)).Bind(2, select.Double(1)).Run();
      select.Reset();
    }
    std::vector<std::pair<double, double>> floorSettings;
    for (bench::SqliteStatement q(floorDb.Handle(), "SELECT TABLE_ID, TABLE_FIELD_ID FROM SETTINGS"); q.Step();)
      floorSettings.emplace_back(q.Double(0), q.Double(1));
    std::sort(floorSettings.begin(), floorSettings.end());
    std::sort(shownSettings.begin(), shownSettings.end());
    if (floorSettings != shownSettings) state.SkipWithError("the window's new settings are not the floor's");
  }
  state.counters["ratio"] = ratio;
  bench::RecordGrowth(state, "AuditOverManyTables", tableCount, paired.WorkSeconds(), paired.FloorSeconds());
  form.reset();
}

BENCHMARK(AuditOverManyTables)
    ->ArgName("tables")
    ->Arg(bench::Size(30, 3))
    ->Arg(bench::Size(300, 30))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Rounds(5))
    ->UseManualTime();

}  // namespace
