// Opening a record of a 200-field table with three child grids through the form controller,
// headless over real Ice against the double (the record's GetTableData, build, sow, hook, the grids'
// loads), beside the floor in the same run: the same window's controls made as Qt's own widgets
// directly, with the same names, parents, places, texts and hints, put into a shown window
// (support/QtFloor.h). The client's own time is the wall time less the double's handling time, which
// is printed apart (target: the client within 3x of the floor). The floor leaves out the record and
// the grids' rows, their data sets and bindings, and the metadata read for each field. The product's
// side puts its form into a shown window through the Qt backend (offscreen unless QT_QPA_PLATFORM
// says otherwise); the headless figure (qt:0), where the product makes no widgets, is printed beside,
// against the same controls made as plain Qt objects (support/QtFloor.h). The floor
// used before, the same form built by the form builder with no binding, is printed beside
// (overhead_vs_form_builder: our own code). The opened form must hold every named control the
// floor makes.
//
// Rebuilding the dynamic-link panel of a new record of a 200-field-panel table (the old child form
// freed, the new one opened embedded, the following panels moved), headless, beside the floor: the
// child form's controls made as Qt's own widgets in a panel and freed, and as many plain widgets as
// there are field panels moved down (target: within 2x of the floor). The floor leaves out the
// child's data set and its bindings; the work, headless, makes no widgets (through the Qt backend
// each rebuild stops at the message that the linked table has no list field, which a headless run
// passes by). The floor used before, the same child form opened embedded on its own and freed, is
// printed beside (overhead_vs_embedded_open). The rebuilt panel must hold the controls the floor
// makes, by name, in the same order.
//
// Both also with 20 fields, the larger printing its growth beside the floor's.

#include "support/Sizes.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "Forms/FormCreator.h"
#include "Minder/Minder.h"
#include "Minder/MinderLinks.h"
#include "Paired.h"
#include "support/ClientSession.h"
#include "support/QtFloor.h"

#include "App/GridUtils.h"
#include "Platform/Qt/QtBackend.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Utils/Metadata/MetadataCache.h"
#include "server/ServerDouble.h"
#include "server/db/Catalog.h"
#include "server/db/Demo.h"
#include "server/db/Schema.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <optional>
#include <vector>


namespace {

constexpr int kWide = 900;
constexpr int kRecord = 1;

std::int64_t FieldIdOf(serverdb::Database& db, int table, const std::string& name) {
  auto st = db.Prepare("SELECT TABLE_FIELD_ID FROM TABLES_FIELDS WHERE TABLE_ID = ? AND FIELD_NAME = ?");
  st.Bind(1, table).Bind(2, name);
  return st.Step() ? st.Int64(0) : 0;
}

// Adds copies of the table's fields named like `pattern` (renamed, ordered after them) until the
// table has `wanted` fields: the double holds fewer than 100 columns a table.
void CopyFields(serverdb::Database& db, int table, const std::string& pattern, int wanted) {
  int have = 0;
  {
    auto count = db.Prepare("SELECT COUNT(*) FROM TABLES_FIELDS WHERE TABLE_ID = ?");
    count.Bind(1, table);
    if (count.Step()) have = static_cast<int>(count.Int64(0));
  }
  if (have >= wanted) return;
  const std::string id = std::to_string(table);
  db.Exec("CREATE TEMP TABLE COPIED AS SELECT * FROM TABLES_FIELDS WHERE TABLE_ID = " + id + " AND FIELD_NAME LIKE '" +
          pattern + "'");
  for (const char* suffix : {"_A", "B", "C", "D", "E", "F"}) {
    if (have >= wanted) break;
    db.Exec(std::string("UPDATE COPIED SET TABLE_FIELD_ID = TABLE_FIELD_ID + 100000, FIELD_NAME = FIELD_NAME || '") +
            suffix + "', FIELD_ORDER_NUMBER = FIELD_ORDER_NUMBER + 100");
    db.Exec("INSERT INTO TABLES_FIELDS SELECT * FROM COPIED ORDER BY TABLE_FIELD_ID LIMIT " +
            std::to_string(wanted - have));
    have += static_cast<int>(db.Changes());
  }
  db.Exec("DROP TABLE COPIED");
}

int fieldCount = 0;  // of the tables of the run under way

// The wide table, its three detail tables with a few rows each, and the references that show them.
void AddWideTables(serverdb::Database& db) {
  serverdb::TableDef wide;
  wide.id = kWide;
  wide.name = "WIDE";
  wide.caption = "Широкая таблица";
  wide.key = "WIDE_ID";
  wide.linkClass = 2;
  std::string columns = "WIDE_ID F Код";
  for (int f = 1; f < std::min(fieldCount, 99); ++f) {
    const std::string n = std::to_string(f);
    // The double holds fewer than 100 columns a table; the rest are computed fields, as link texts
    // are, copied below to reach 200.
    if (f >= 59) {
      columns += "|CALC_" + n + " S100 Расчетное " + n + " {VIRTUAL_BOOL=1}";
      continue;
    }
    switch (f % 4) {
      case 0: columns += "|NUM_" + n + " F Число " + n; break;
      case 1: columns += "|TEXT_" + n + " S100 Текст " + n; break;
      case 2: columns += "|DATE_" + n + " D Дата " + n; break;
      default: columns += "|FLAG_" + n + "_BOOL B Признак " + n; break;
    }
  }
  wide.columns = serverdb::ParseColumns(columns);
  serverdb::CreateTable(db, wide);
  CopyFields(db, kWide, "CALC%", fieldCount);
  db.Exec("INSERT INTO WIDE (WIDE_ID, TEXT_1, NUM_4) VALUES (1, 'Первая', 12.5)");
  for (int d = 1; d <= 3; ++d) {
    serverdb::TableDef detail;
    detail.id = kWide + d;
    detail.name = "WIDE_DETAIL_" + std::to_string(d);
    detail.caption = "Строки " + std::to_string(d);
    detail.key = "DETAIL_ID";
    detail.linkClass = 2;
    detail.columns = serverdb::ParseColumns("DETAIL_ID F Код|WIDE_ID F Запись|NAME S50 Название|AMOUNT F Сумма");
    serverdb::CreateTable(db, detail);
    for (int r = 1; r <= 20; ++r)
      db.Exec("INSERT INTO " + detail.name + " VALUES (" + std::to_string(d * 1000 + r) + ", " +
              std::to_string(r % 2 == 0 ? kRecord : 2) + ", 'Строка " + std::to_string(r) + "', " +
              std::to_string(r * 10) + ")");
    auto st = db.Prepare(
        "INSERT INTO TABLES_REFERENCES (TABLE_REFERENCE_ID, REFERENCE_TYPE_ID, MASTER_TABLE_ID, MASTER_FIELD_ID, "
        "FOREIGN_TABLE_ID, FOREIGN_FIELD_ID, REFERENCE_ORDER_NUMBER, SHOW_IN_PARENT_FORM_BOOL, "
        "SHOW_SEARCH_BY_LINK_BOOL, REPLICABLE_BOOL, DROP_IF_NOT_APPLICABLE_BOOL) VALUES (?, 1, ?, ?, ?, ?, ?, 1, 1, 0, 0)");
    st.Bind(1, 9000 + d).Bind(2, kWide).Bind(3, FieldIdOf(db, kWide, "WIDE_ID")).Bind(4, kWide + d);
    st.Bind(5, FieldIdOf(db, kWide + d, "WIDE_ID")).Bind(6, d).Run();
  }
}

constexpr int kDynamic = 950;

// A table of 200 stored fields whose second and third fields are a dynamic link to clients or
// agents. The double holds fewer than 100 columns a table, and a new record never reads the
// table: the fields beyond are metadata rows only.
void AddDynamicLinkTable(serverdb::Database& db) {
  serverdb::TableDef t;
  t.id = kDynamic;
  t.name = "DYNAMIC_WIDE";
  t.caption = "Запись со ссылкой";
  t.key = "DYNAMIC_WIDE_ID";
  t.linkClass = 2;
  std::string columns = "DYNAMIC_WIDE_ID F Код|LINK_TABLE_ID F Вид ссылки|LINK_ID F Ссылка";
  for (int f = 3; f < std::min(fieldCount, 99); ++f) columns += "|TEXT_" + std::to_string(f) + " S100 Текст " + std::to_string(f);
  t.columns = serverdb::ParseColumns(columns);
  serverdb::CreateTable(db, t);
  CopyFields(db, kDynamic, "TEXT%", fieldCount);
  auto link = db.Prepare("UPDATE TABLES_FIELDS SET TABLE_ID_FIELD_ID = ? WHERE TABLE_FIELD_ID = ?");
  link.Bind(1, FieldIdOf(db, kDynamic, "LINK_TABLE_ID")).Bind(2, FieldIdOf(db, kDynamic, "LINK_ID")).Run();
  auto tables = db.Prepare("INSERT INTO DYNAMIC_LINKS_TABLES VALUES (?, ?, ?)");
  tables.Bind(1, 950).Bind(2, FieldIdOf(db, kDynamic, "LINK_ID")).Bind(3, serverdb::demo::kClients).Run();
}

// The demo database with the wide table and the dynamic-link table of the given fields.
struct Session : bench::ClientSession {
  explicit Session(int fields)
      : bench::ClientSession([fields](serverdb::Database& db) {
          fieldCount = fields;
          AddWideTables(db);
          AddDynamicLinkTable(db);
        }) {}
};

using bench::Seconds;

// The named controls of the plan that the form's tree of controls does not hold; empty when it
// holds them all.
std::string MissingControls(const std::vector<bench::QtPlanEntry>& plan, const TComponent& form) {
  const auto* root = dynamic_cast<const TWinControl*>(&form);
  if (root == nullptr) return "the form is no window";
  std::set<QString> shown;
  for (const bench::QtPlanEntry& e : bench::CollectQtPlan(*root)) shown.insert(e.name);
  std::string missing;
  for (const bench::QtPlanEntry& e : plan)
    if (!e.name.isEmpty() && shown.count(e.name) == 0) missing += (missing.empty() ? "" : ", ") + e.name.toStdString();
  return missing;
}

void OpenWideRecord(benchmark::State& state) {
  const int fields = static_cast<int>(state.range(1));
  std::optional<qtui::TQtBackend> backend;
  if (state.range(0) != 0) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qtui::EnsureApplication();
    backend.emplace();
  }
  Session s(fields);
  TForm parent(nullptr);
  parent.SetBounds(0, 0, 1200, 800);
  parent.Show();
  // The floor's plan: the controls of the form the builder makes.
  std::vector<bench::QtPlanEntry> plan;
  {
    TFormCreator creator(s.dm->mddirTABLES_FIELDS, s.dm->mddirTABLES, s.dm->mddirTABLES_REFERENCES,
                         s.dm->mddirTABLES_FIELDS_GROUPS, s.dm->sc, s.dm->MainGridBandedStyleScheet,
                         s.dm->ColorScheme(), s.dm->ButtonImages, nullptr, nullptr);
    std::unique_ptr<TWinControl> form(
        creator.CreateRecordForm(0, kWide, nullptr, nullptr, nullptr, nullptr, false, TFormCreatedEvent()));
    if (form != nullptr) plan = bench::CollectQtPlan(*form);
  }
  const std::unique_ptr<QWidget> qtHost = bench::QtFloorHost(1200, 800);
  double client = 0, floor = 0, server = 0, qtFloor = 0;
  bool compared = false;
  std::vector<QObject*> madeObjects;
  for (auto _ : state) {
    {
      const auto qtStarted = std::chrono::steady_clock::now();
      if (state.range(0) != 0)
        bench::MakeQtWindow(plan, qtHost.get()).reset();
      else
        bench::MakeQtObjects(plan, madeObjects).reset();
      bench::FreeQtDeferred();
      qtFloor += Seconds(std::chrono::steady_clock::now() - qtStarted);
    }
    // The floor: the same form built, nothing loaded, filled or hooked.
    auto started = std::chrono::steady_clock::now();
    {
      TFormCreator creator(s.dm->mddirTABLES_FIELDS, s.dm->mddirTABLES, s.dm->mddirTABLES_REFERENCES,
                           s.dm->mddirTABLES_FIELDS_GROUPS, s.dm->sc, s.dm->MainGridBandedStyleScheet,
                           s.dm->ColorScheme(), s.dm->ButtonImages, nullptr, nullptr);
      std::unique_ptr<TWinControl> form(creator.CreateRecordForm(0, kWide, nullptr, nullptr, nullptr, nullptr, false,
                                                                 TFormCreatedEvent()));
      if (form == nullptr) {
        state.SkipWithError("the form was not built");
        break;
      }
      form->SetParent(&parent);
      // Freed outside the timing, as the opened record is.
      floor += Seconds(std::chrono::steady_clock::now() - started);
    }
    Application->ProcessMessages();

    const auto handledBefore = s.double_->HandlingTime();
    started = std::chrono::steady_clock::now();
    TMinder* minder = minder::CreateMinder(nullptr, nullptr);
    minder::TOpenParams p;
    p.TableID = kWide;
    p.RecordID = kRecord;
    p.DataModule = s.dm.get();
    p.Parent = &parent;
    const bool opened = minder::OpenAndRelease(minder, p);
    const double total = Seconds(std::chrono::steady_clock::now() - started);
    const double handled = Seconds(s.double_->HandlingTime() - handledBefore);
    server += handled;
    client += total - handled;
    if (state.iterations() == 0 && static_cast<int>(GetTableInfo(kWide)->Fields.size()) != fields) {
      state.SkipWithError("the wide table has other fields than asked");
      break;
    }
    if (!opened || minder->RecordID() != kRecord) {
      state.SkipWithError("the record did not open");
      break;
    }
    if (!compared && minder->CreatedForm() != nullptr) {
      compared = true;
      if (const std::string why = MissingControls(plan, *minder->CreatedForm()); !why.empty()) {
        state.SkipWithError(("the opened form lacks what the floor makes: " + why).c_str());
        break;
      }
    }
    delete minder->Owner();
    Application->ProcessMessages();
  }
  if (!compared && !state.error_occurred()) state.SkipWithError("no opened form was compared with the floor");
  const double n = static_cast<double>(state.iterations());
  state.counters["client_ms"] = client / n * 1e3;
  state.counters["floor_ms"] = qtFloor / n * 1e3;
  state.counters["form_builder_ms"] = floor / n * 1e3;
  state.counters["double_ms"] = server / n * 1e3;
  state.counters["ratio_to_floor"] = qtFloor > 0 ? client / qtFloor : 0;
  state.counters["overhead_vs_form_builder"] = floor > 0 ? client / floor : 0;
  state.counters["widgets"] = static_cast<double>(plan.size());
  bench::RecordGrowth(state, "OpenWideRecord/qt:" + std::to_string(state.range(0)), fields, client / n, qtFloor / n);
}

BENCHMARK(OpenWideRecord)
    ->ArgNames({"qt", "fields"})
    ->Args({1, 20})
    ->Args({1, 200})
    ->Args({0, 20})
    ->Args({0, 200})
    ->Unit(benchmark::kMillisecond)->Iterations(bench::Rounds(10));

void RebuildDynamicLink(benchmark::State& state) {
  const int fields = static_cast<int>(state.range(0));
  Session s(fields);
  TForm parent(nullptr);
  parent.SetBounds(0, 0, 1200, 800);
  TMinder* minder = minder::CreateMinder(nullptr, nullptr);
  minder::TOpenParams p;
  p.TableID = kDynamic;
  p.DataModule = s.dm.get();
  p.Parent = &parent;
  if (!minder::OpenAndRelease(minder, p) || minder->CreatedForm() == nullptr) {
    state.SkipWithError("the record form did not open");
    return;
  }
  TComponent* form = minder->CreatedForm();
  auto* linkPanel = dynamic_cast<TWinControl*>(form->FindComponent(u"pnlDynamicLinkLINK_ID"));
  const double fieldId = GetFieldId(u"LINK_ID", kDynamic);
  int panels = 0;
  while (form->FindComponent(u"DynamicPanel" + IntToStr(panels + 1)) != nullptr) ++panels;
  if (linkPanel == nullptr || panels < fields - 1) {
    state.SkipWithError("the form has no link panel or too few field panels");
    return;
  }
  auto* floorHost = new TPanel(&parent);
  floorHost->SetParent(&parent);
  floorHost->SetBounds(0, 0, 1000, 10);
  double key = 0;
  // The floor's plan: the controls of the child form embedded in the link's panel.
  minder::RebuildDynamicLinks(*minder, false, --key, fieldId, serverdb::demo::kClients);
  const std::vector<bench::QtPlanEntry> childPlan = bench::CollectQtPlan(*linkPanel);
  const std::unique_ptr<QWidget> qtHost = bench::QtFloorHost(1200, 800);
  if (childPlan.size() < 2) {
    state.SkipWithError("no child form to plan the floor from");
    return;
  }
  std::vector<std::unique_ptr<QWidget>> qtPanels;
  for (int i = 0; i < panels; ++i) {
    qtPanels.push_back(std::make_unique<QWidget>(qtHost.get()));
    qtPanels.back()->setGeometry(0, 30 + i * 23, 1000, 23);
  }
  int moved = 0;
  bench::Paired paired(state);
  const double ratio =
      paired.WarmUp()
          .Floor("qt_widgets",
                 [&] {
                   bench::MakeQtWindow(childPlan, qtHost.get()).reset();
                   const int by = (++moved % 2 == 0 ? 1 : -1) * 40;
                   for (const auto& panel : qtPanels) panel->move(panel->x(), panel->y() + by);
                   bench::FreeQtDeferred();
                 })
          .OwnFloor("embedded_open",
                 [&] {
                   auto* panel = new TPanel(floorHost);
                   panel->SetParent(floorHost);
                   TMinder* child = minder::CreateMinder(nullptr, nullptr);
                   minder::TOpenParams c;
                   c.Embedded = true;
                   c.KeepDynamicRow = true;
                   c.WorkOnlyWithDataSet = true;
                   c.DataSet = minder->State().DynamicDataSet;
                   c.ReturnIntoDataSet = minder->State().DynamicDataSet;
                   c.DataModule = s.dm.get();
                   c.Parent = panel;
                   c.RecordID = --key;
                   c.TableID = serverdb::demo::kClients;
                   minder::OpenForm(*child, c);
                   if (panel->FindComponent(u"Minder") == nullptr) state.SkipWithError("the floor embedded nothing");
                   delete panel;
                 })
          .Run([&] {
            minder::RebuildDynamicLinks(*minder, false, --key, fieldId, serverdb::demo::kClients);
          });
  if (linkPanel->FindComponent(u"Minder") == nullptr) state.SkipWithError("no child form was embedded");
  {
    const std::vector<bench::QtPlanEntry> rebuilt = bench::CollectQtPlan(*linkPanel);
    bool same = rebuilt.size() == childPlan.size();
    for (std::size_t i = 0; same && i < rebuilt.size(); ++i)
      same = rebuilt[i].name == childPlan[i].name && rebuilt[i].className == childPlan[i].className;
    if (!same) state.SkipWithError("the rebuilt panel holds other controls than the floor makes");
  }
  state.counters["field_panels"] = panels;
  state.counters["child_widgets"] = static_cast<double>(childPlan.size());
  state.counters["ratio"] = ratio;
  bench::RecordGrowth(state, "RebuildDynamicLink", fields, paired.WorkSeconds(), paired.FloorSeconds());
  delete form;
  Application->ProcessMessages();
}

BENCHMARK(RebuildDynamicLink)
    ->ArgName("fields")
    ->Arg(20)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Rounds(20))
    ->UseManualTime();

}  // namespace
