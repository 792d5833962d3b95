// The report data sets of a form, headless: a form whose controller has two ancestors, and three
// child grids of 10,000 rows on two tables (the two of one table merged into one data set), built
// into a report module. Beside it, in the same iterations (Paired.h), its floor: the same rows held
// in an SQLite database in memory, copied by SQL into report tables (the two grids of one table by
// UNION, which drops the rows they share) and the three forms' 20 values each inserted as one-row
// tables (support/Floors.h). Target: within 2x. The floor leaves out finding the grids and the
// ancestors through the controllers and the field descriptions made from the metadata. The earlier
// floor, the rows copied by the product's LoadFromDataSet into three in-memory data sets, is printed
// beside (overhead_vs_load_from_data_set). The work fails (and the program exits non-zero) when a data
// set is missing or holds other rows than it should: the rows of the objects and the payments must be
// the floor's report tables' (ids, titles and amounts). Also at 1,000 rows a grid, the larger printing
// its growth beside the floor's.

#include "support/Sizes.h"
#include "Paired.h"
#include "support/Floors.h"
#include "../tests/support/MetadataCatalogue.h"

#include "Forms/MinderBase.h"
#include "Forms/Sowerreaper.h"
#include "Minder/Minder.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Vcl/DataModule.h"
#include "Platform/Vcl/Forms.h"
#include "Reports/MinderReports.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/MetadataCache.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace metadata_test;

constexpr double kPolicy = 60, kHolder = 61, kAgency = 62, kObjects = 63, kPayments = 64;
int rowCount = 10'000;

TField* Column(TDataSet* ds, TFieldType type, const char16_t* name, int size = 0) {
  TField* f = db::CreateField(type, ds);
  f->SetFieldName(name);
  if (size > 0) f->SetSize(size);
  f->SetDataSet(ds);
  return f;
}

struct Form {
  Form() {
    int order = 0;
    double field = 7000;
    for (const auto& [id, name, key] : {std::tuple{kPolicy, u"POLICIES", u"POLICY_ID"}, std::tuple{kHolder, u"HOLDERS", u"HOLDER_ID"},
                                        std::tuple{kAgency, u"AGENCIES", u"AGENCY_ID"}, std::tuple{kObjects, u"OBJECTS", u"ROW_ID"},
                                        std::tuple{kPayments, u"PAYMENTS", u"ROW_ID"}}) {
      AddTable(tables.get(), {id, name, u"Таблица", key});
      AddField(fields.get(), {++field, id, key, u"Код", 6, 0, true}, ++order);
      if (id <= kAgency)
        for (int i = 1; i <= 20; ++i)
          AddField(fields.get(), {++field, id, (u"FIELD" + IntToStr(i)).c_str(), u"Поле", 1, 100}, ++order);
    }
    LoadDBDescription(tables.get(), fields.get(), references.get(), nullptr, nullptr);
    // The chain: the agency's form opened the holder's, which opened the policy's.
    for (const double table : {kAgency, kHolder, kPolicy}) {
      auto window = std::make_unique<TForm>(nullptr);
      auto* m = new TMinder(nullptr, minders.empty() ? nullptr : minders.back()->Environment());
      m->SetName(u"Minder");
      window->InsertComponent(m);
      m->State().TableID = table;
      m->State().RecordID = table * 100;
      m->State().SowerReaper = &reaper;
      m->State().ParentMinder = minders.empty() ? nullptr : minders.back();
      for (int i = 1; i <= 20; ++i) {
        auto* e = new TcxTextEdit(window.get());
        e->SetName(u"edtFIELD" + IntToStr(i));
        e->SetParent(window.get());
        e->SetText(u"значение поля " + IntToStr(i));
      }
      minders.push_back(m);
      windows.push_back(std::move(window));
    }
    TMinder* policy = minders.back();
    // Two grids of objects, the second sharing half its rows with the first, and one of payments.
    for (int g = 0; g < 3; ++g) {
      auto* rows = new TdxMemDataFast(windows.back().get());
      rows->SetName(u"DynamicMD" + IntToStr(g + 1));
      Column(rows, ftFloat, u"ROW_ID");
      Column(rows, ftString, u"TITLE", 60);
      Column(rows, ftFloat, u"AMOUNT");
      Column(rows, ftDateTime, u"MADE_AT");
      rows->Open();
      const int first = g == 1 ? rowCount / 2 + 1 : 1;
      for (int i = first; i < first + rowCount; ++i) {
        rows->Append();
        rows->FieldByName(u"ROW_ID")->SetAsFloat(i);
        rows->FieldByName(u"TITLE")->SetAsString(u"Строка номер " + IntToStr(i));
        rows->FieldByName(u"AMOUNT")->SetAsFloat(i * 1.25);
        rows->FieldByName(u"MADE_AT")->SetAsDateTime(45000 + i / 100.0);
        rows->Post();
      }
      policy->AddEnvironmentElement(0, rows->Name(), g < 2 ? kObjects : kPayments, 0, 0, rows, 0, 0, 0, 0, 0);
      grids.push_back(rows);
    }
  }
  ~Form() {
    for (TMinder* m : minders) m->State().SowerReaper = nullptr;
    while (!windows.empty()) windows.pop_back();  // the policy's form first, the environment's last user last
    ClearDBDescription();
  }
  std::unique_ptr<TdxMemData> tables = MakeTablesTable();
  std::unique_ptr<TdxMemData> fields = MakeFieldsTable();
  std::unique_ptr<TdxMemData> references = MakeReferencesTable();
  TSowerReaper reaper{fields.get(), 0, references.get(), nullptr, nullptr};
  std::vector<std::unique_ptr<TForm>> windows;
  std::vector<TMinder*> minders;
  std::vector<TDataSet*> grids;
};

// The rows each data set must hold.
bool Checked(TComponent& module) {
  const auto count = [&](const char16_t* name) {
    auto* d = dynamic_cast<TDataSet*>(module.FindComponent(name));
    return d != nullptr ? d->RecordCount() : -1;
  };
  return count(u"mdCurrentForm") == 1 && count(u"mdParentForm1HOLDERS") == 1 && count(u"mdParentForm2AGENCIES") == 1 &&
         count(u"mdOBJECTS") == rowCount + rowCount / 2 && count(u"mdPAYMENTS") == rowCount;
}

void BuildFormReportDataSets(benchmark::State& state) {
  rowCount = static_cast<int>(state.range(0));
  Form form;
  // The floor's database: the grids' rows.
  bench::SqliteMemory floorDb;
  floorDb.Exec("BEGIN");
  for (int g = 0; g < 3; ++g) {
    const std::string name = "G" + std::to_string(g + 1);
    floorDb.Exec(("CREATE TABLE " + name + " (ROW_ID REAL, TITLE TEXT, AMOUNT REAL, MADE_AT REAL)").c_str());
    bench::SqliteStatement insert(floorDb.Handle(), ("INSERT INTO " + name + " VALUES (?, ?, ?, ?)").c_str());
    const int first = g == 1 ? rowCount / 2 + 1 : 1;
    for (int i = first; i < first + rowCount; ++i)
      insert.Bind(1, i).Bind(2, "Строка номер " + std::to_string(i)).Bind(3, i * 1.25).Bind(4, 45000 + i / 100.0).Run();
  }
  floorDb.Exec("COMMIT");
  std::string formColumns;
  std::string places = "?";
  for (int i = 1; i <= 20; ++i) formColumns += (i > 1 ? ", FIELD" : "FIELD") + std::to_string(i) + " TEXT";
  for (int i = 2; i <= 20; ++i) places += ", ?";
  bench::Paired paired(state);
  paired.WarmUp().Floor("sqlite_copies", [&] {
    for (const char* name : {"R_CURRENT", "R_HOLDERS", "R_AGENCIES"}) {
      floorDb.Exec(("CREATE TABLE " + std::string(name) + " (" + formColumns + ")").c_str());
      bench::SqliteStatement insert(floorDb.Handle(),
                                    ("INSERT INTO " + std::string(name) + " VALUES (" + places + ")").c_str());
      for (int i = 1; i <= 20; ++i) insert.Bind(i, "значение поля " + std::to_string(i));
      insert.Run();
    }
    floorDb.Exec("CREATE TABLE R_OBJECTS AS SELECT * FROM G1 UNION SELECT * FROM G2;"
                 "CREATE TABLE R_PAYMENTS AS SELECT * FROM G3");
    {
      bench::SqliteStatement count(floorDb.Handle(),
                                   "SELECT (SELECT COUNT(*) FROM R_OBJECTS), (SELECT COUNT(*) FROM R_PAYMENTS)");
      if (!count.Step() || count.Double(0) != rowCount + rowCount / 2 || count.Double(1) != rowCount)
        throw std::runtime_error("the floor's report tables hold other rows");
    }
    floorDb.Exec("DROP TABLE R_CURRENT; DROP TABLE R_HOLDERS; DROP TABLE R_AGENCIES; DROP TABLE R_OBJECTS; DROP TABLE R_PAYMENTS");
  });
  paired.OwnFloor("load_from_data_set", [&] {
    TDataModule module(nullptr);
    for (TDataSet* grid : form.grids) {
      auto* copy = new TdxMemDataFast(&module);
      copy->LoadFromDataSet(grid);
      benchmark::DoNotOptimize(copy->RecordCount());
    }
  });
  bool ok = true;
  const double ratio = paired.Run([&] {
    TDataModule module(nullptr);
    reports::BuildFormReportDataSets(*form.minders.back(), &module);
    ok = ok && Checked(module);
  });
  if (!ok) {
    state.SkipWithError("the report data sets hold other rows than the form");
    return;
  }
  {
    // The floor's rows and the work's, each sorted by id.
    TDataModule module(nullptr);
    reports::BuildFormReportDataSets(*form.minders.back(), &module);
    const auto rowsOf = [&](const char16_t* name) {
      std::vector<std::tuple<double, std::string, double>> rows;
      if (auto* d = dynamic_cast<TDataSet*>(module.FindComponent(name)))
        for (d->First(); !d->Eof(); d->Next())
          rows.emplace_back(d->FieldByName(u"ROW_ID")->AsFloat(), rtl::StringToUtf8(d->FieldByName(u"TITLE")->AsString()),
                            d->FieldByName(u"AMOUNT")->AsFloat());
      std::sort(rows.begin(), rows.end());
      return rows;
    };
    const auto floorRows = [&](const char* sql) {
      std::vector<std::tuple<double, std::string, double>> rows;
      for (bench::SqliteStatement q(floorDb.Handle(), sql); q.Step();) rows.emplace_back(q.Double(0), std::string(q.Text(1)), q.Double(2));
      return rows;
    };
    if (rowsOf(u"mdOBJECTS") != floorRows("SELECT ROW_ID, TITLE, AMOUNT FROM G1 UNION SELECT ROW_ID, TITLE, AMOUNT FROM G2 ORDER BY 1") ||
        rowsOf(u"mdPAYMENTS") != floorRows("SELECT ROW_ID, TITLE, AMOUNT FROM G3 ORDER BY 1")) {
      state.SkipWithError("the report data sets hold other rows than the floor's report tables");
      return;
    }
  }
  bench::RecordGrowth(state, "BuildFormReportDataSets", rowCount, paired.WorkSeconds(), paired.FloorSeconds());
  std::printf("BuildFormReportDataSets (3 grids of %d rows, 2 ancestors): %.2fx its floor (target 2x)\n",
              rowCount, ratio);
}

}  // namespace

BENCHMARK(BuildFormReportDataSets)
    ->ArgName("rows")
    ->Arg(bench::Size(1'000, 20))
    ->Arg(bench::Size(10'000, 200))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(10));
