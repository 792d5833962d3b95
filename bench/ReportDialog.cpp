// Building the report parameter dialog of a template of 60 parameters of every kind, with
// default-value queries and lookups, over loopback against the double on its demo database, shown
// through the Qt backend as a user sees it (offscreen unless QT_QPA_PLATFORM says otherwise). The
// floor, in the same run, is the same useful work by plain libraries: the rights check, the
// template's rows (its own, its queries, its parameters), every default query and list query
// stepped in the double's SQLite database into vectors of texts (support/Floors.h), plus the
// dialog's controls made as Qt's own widgets directly, with the same names, places and texts, in a
// shown window (support/QtFloor.h). The dialog's own work must stay within twice that. The floor
// leaves out the calls and their packets, the template's file, the editors' bindings and the
// directories' rows (the session's copies). After the loop the dialog is built once more and
// compared: its controls with the floor's widgets (names, texts, places), each shown by a widget of
// its name, and its lists' rows with the rows the floor stepped. The calling thread's share of the
// work (client_ms, client_ratio_floor) leaves out the double's answers, which a user's machine does
// not pay: most of the process's time at 60 parameters. The same remote calls made alone
// plus the product's editors created on a form without binding, our own code, are printed beside
// as overhead_vs_calls_and_editors. Processor time of the whole process. Also at 600 parameters,
// printing its growth beside the floor's.

#include "DynoForms/ClientStoreDynoforms.h"
#include "bench/support/ProcessTime.h"
#include "Lumar/ClientStoreLumar.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Qt/QtBackend.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/UiScript.h"
#include "Reports/GetReportParameters.h"
#include "Reports/LM.h"

#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"
#include "server/db/Demo.h"

#include "Paired.h"
#include "support/ClientSession.h"
#include "support/Floors.h"
#include "support/QtFloor.h"
#include "support/Sizes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

int parameterCount = 0;  // of the run under way
constexpr double kTemplate = 100;
// The kinds asked, in turn (9 to 11 have no editor).
constexpr int kKinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13};
constexpr char kListSql[] = "SELECT PRODUCT_ID, PRODUCT FROM INSURANCE_PRODUCTS ORDER BY PRODUCT_ID";
// A text the server stores, so that it may run; it answers two columns.
constexpr const char* kDefaultSql = kListSql;

using bench::ProcessSeconds;
using bench::Timed;

// A failed build or call ends the program with a failure status, after the report is printed.
bool runFailed = false;
void Fail(benchmark::State& state, const char* why) {
  if (!runFailed) std::atexit([] { std::_Exit(1); });
  runFailed = true;
  state.SkipWithError(why);
}

int KindOf(int i) { return kKinds[i % (sizeof kKinds / sizeof kKinds[0])]; }
bool HasDefault(int i) { return i % 3 == 0 && KindOf(i) != 8 && KindOf(i) != 5; }

// The administrator's session with the template, the report-template store and a host panel.
struct World {
  World() : session([](serverdb::Database& db) { FillTemplate(db); }) {
    const std::string id = session.sessionId;
    const TSessionHeaderEvent header([id](AnsiString& text) { text = id; });
    auto lumar = TClientStoreLumar::Create(&session.info, &session.crypto, TReLogonEvent(), header);
    lumar->attach(session.manager.get());
    lumar->activate(session.manager.get());
    host = std::make_unique<TForm>(nullptr);
    host->SetBounds(0, 0, 1000, 900);
    panel = new TPanel(host.get());
    panel->SetParent(host.get());
    panel->SetAlign(alClient);
    reports::SetReportHost(panel);
  }
  ~World() {
    reports::SetReportHost(nullptr);
    host.reset();
    TClientStoreLumar::ReleaseInstance();
  }

  static void FillTemplate(serverdb::Database& db) {
    db.Exec("INSERT INTO LM_TEMPLATES (LM_TEMPLATE_ID, TEMPLATE_NAME, LIVE_TIME, TEMPLATE_VERSION, TEMPLATE_REVISION, "
            "TEMPLATE_TYPE_ID, TEMPLATE_CATEGORY_ID) VALUES (100, 'Отчет с параметрами', 0, '2', 1, 4, 1)");
    db.Exec("INSERT INTO TEMPLATES_ROLES VALUES (100, 100, 1), (101, 100, 2)");
    serverdb::Statement q(db,
                          "INSERT INTO LM_TEMPLATE_SQLS (LM_TEMPLATE_SQL_ID, LM_TEMPLATE_ID, SQL_ID, SQL_ORDER, SQL_TYPE_ID, "
                          "SQL_NAME, BODY) VALUES (100, 100, 1, 1, 1, 'Продукты', ?)");
    q.BindBlob(1, kListSql).Run();
    serverdb::Transaction tx(db);
    serverdb::Statement p(db,
                          "INSERT INTO LM_TEMPLATE_PARAMETERS (LM_TEMPLATE_PARAMETER_ID, LM_TEMPLATE_ID, PARAMETER_ID, "
                          "PARAMETER_TYPE_ID, SQL_ID, LM_TEMPLATE_SQL_ID, PARAMETER_CAPTION, PARAMETER_NAME, DEFAULT_VALUE, "
                          "DIRECTORY_ID, SQL_KEY_FIELD, SQL_DISPLAY_FIELDS, DONT_ASK_FROM_BROWSER_BOOL) "
                          "VALUES (?, 100, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)");
    for (int i = 0; i < parameterCount; ++i) {
      const int kind = KindOf(i);
      p.Reset();
      p.Bind(1, 1000 + i).Bind(2, i + 1).Bind(3, kind + 1);
      if (kind == 12)
        p.Bind(4, 1).Bind(5, 100);
      else
        p.BindNull(4).BindNull(5);
      p.Bind(6, "Параметр отчета " + std::to_string(i + 1)).Bind(7, "P" + std::to_string(i + 1));
      if (HasDefault(i))
        p.Bind(8, kDefaultSql);
      else
        p.BindNull(8);
      if (kind == 8)
        p.Bind(9, serverdb::demo::kInsuranceProducts);
      else if (kind == 13)
        p.Bind(9, serverdb::demo::kClients);
      else
        p.BindNull(9);
      p.Bind(10, "PRODUCT_ID").Bind(11, "PRODUCT").Run();
    }
    tx.Commit();
  }

  bench::ClientSession session;
  std::unique_ptr<TForm> host;
  TPanel* panel = nullptr;
  vcl::TUiScript ui;
};

bool Why(const char* call) {
  std::fprintf(stderr, "the floor's %s call failed\n", call);
  return false;
}

// The calls and the editors, without the dialog.
bool Floor(World& w) {
  TClientStoreLumar* lumar = TClientStoreLumar::Instance();
  bool right = false;
  if (!lumar->CheckUserRoleRight(kTemplate, right) || !right) return Why("rights");
  {
    TdmLM model(nullptr);
    const String file = rtl::Utf8ToString((w.session.folder / "floor").string());
    model.LoadTemplate(file, kTemplate);
    model.LoadTemplateContent();
  }
  TForm form(nullptr);
  for (int i = 0; i < parameterCount; ++i) {
    const int kind = KindOf(i);
    if (HasDefault(i)) {
      TdxMemData rows;
      if (!lumar->GetQueryResult(rtl::Utf8ToString(kDefaultSql), &rows, nullptr, nullptr)) return Why("default");
    }
    switch (kind) {
      case 0: new TcxSpinEdit(&form); break;
      case 1: new TcxCurrencyEdit(&form); break;
      case 2: new TcxDateEdit(&form); break;
      case 3:
        new TcxDateEdit(&form);
        new TcxTimeEdit(&form);
        break;
      case 4:
        new TcxDateEdit(&form);
        new TcxDateEdit(&form);
        break;
      case 5:
        for (int k = 0; k < 2; ++k) {
          new TcxDateEdit(&form);
          new TcxTimeEdit(&form);
        }
        break;
      case 6: new TcxTextEdit(&form); break;
      case 7: new TcxCheckBox(&form); break;
      // The directory's rows are the session's own copy.
      case 8: new TcxLookupComboBox(&form); break;
      case 12: {
        new TcxLookupComboBox(&form);
        auto* rows = new TdxMemData(&form);
        if (!lumar->GetQueryResult(kTemplate, 1, rows, nullptr, nullptr)) return Why("list");
        break;
      }
      case 13: new TcxButtonEdit(&form); break;
      default: break;
    }
  }
  return true;
}

// A query's rows as texts, as a plain client of SQLite takes them; how many rows.
std::size_t StepTexts(sqlite3* db, const char* sql, double bound = 0) {
  bench::SqliteStatement q(db, sql);
  if (bound != 0) q.Bind(1, bound);
  std::vector<std::string> texts;
  std::size_t rows = 0;
  const int columns = sqlite3_column_count(q.Handle());
  for (; q.Step(); ++rows)
    for (int c = 0; c < columns; ++c) texts.emplace_back(q.Text(c));
  return rows;
}

// The rows the dialog needs, stepped in the double's database, and its controls made as Qt widgets;
// the widgets made and the rows of the lists are kept for the comparison.
bool PlainFloor(World& w, const std::vector<bench::QtPlanEntry>& plan, QWidget* host, std::vector<QWidget*>& made,
                std::size_t& listRows) {
  sqlite3* db = w.session.db.Handle();
  {
    bench::SqliteStatement right(db,
                                 "SELECT 1 FROM TEMPLATES_ROLES t JOIN USERS_ROLES u ON u.ROLE_ID = t.ROLE_ID "
                                 "WHERE u.USER_ID = ? AND t.LM_TEMPLATE_ID = ? LIMIT 1");
    right.Bind(1, w.session.info.UserID).Bind(2, kTemplate);
    if (!right.Step()) return Why("rights");
  }
  if (StepTexts(db, "SELECT * FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = ?", kTemplate) == 0 ||
      StepTexts(db, "SELECT * FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_ID = ?", kTemplate) == 0 ||
      StepTexts(db, "SELECT * FROM LM_TEMPLATE_PARAMETERS WHERE LM_TEMPLATE_ID = ? ORDER BY PARAMETER_ID", kTemplate) == 0)
    return Why("template");
  listRows = 0;
  for (int i = 0; i < parameterCount; ++i) {
    if (HasDefault(i) && StepTexts(db, kDefaultSql) == 0) return Why("default");
    if (KindOf(i) == 12) {
      const std::size_t rows = StepTexts(db, kListSql);
      if (rows == 0) return Why("list");
      listRows += rows;
    }
  }
  std::unique_ptr<QWidget> window = bench::MakeQtWindow(plan, host, made);
  bench::SettleQt();
  window.reset();
  bench::FreeQtDeferred();
  return true;
}

// The rows of the dialog's query lists (the directories' lists are the session's copies).
std::size_t ListRows(const TComponent& dialog) {
  std::size_t rows = 0;
  for (int i = 0; i < dialog.ComponentCount(); ++i) {
    const auto* list = dynamic_cast<const TcxLookupComboBox*>(dialog.Components(i));
    if (list == nullptr || list->ClassName() != u"TcxLookupComboBox") continue;
    const TDataSource* source = list->Properties()->ListSource();
    if (source != nullptr && source->DataSet() != nullptr) rows += static_cast<std::size_t>(source->DataSet()->RecordCount());
  }
  return rows;
}

TfrmGetReportParameters* Dialog(World& w) {
  return dynamic_cast<TfrmGetReportParameters*>(w.panel->ControlCount() > 0 ? w.panel->Controls(0) : nullptr);
}

void ReportDialog(benchmark::State& state) {
  parameterCount = static_cast<int>(state.range(0));
  // Qt's application and the backend first: the dialog is measured with the fonts it is shown in.
  const std::unique_ptr<QWidget> qtHost = bench::QtFloorHost(1000, 900);
  qtui::TQtBackend backend;
  World w;
  w.host->Show();
  int editors = 0;
  bool failed = false;
  auto work = [&] {
    GenerateReport(nullptr, 0, String(), String(), {.TemplateId = kTemplate});
    auto* dialog = Dialog(w);
    if (dialog == nullptr) {
      for (const auto& shown : w.ui.Shown()) std::fprintf(stderr, "%s\n", rtl::StringToUtf8(shown.Request.Text).c_str());
      failed = true;
      return;
    }
    bench::SettleQt();
    editors = 0;
    for (int i = 0; i < dialog->ComponentCount(); ++i)
      if (dynamic_cast<TcxCustomEdit*>(dialog->Components(i)) != nullptr) ++editors;
    delete dialog;
    bench::FreeQtDeferred();
  };
  auto floor = [&] {
    if (!Floor(w)) failed = true;
  };
  // The plain floor's plan: the controls of the dialog the product builds.
  std::vector<bench::QtPlanEntry> plan;
  GenerateReport(nullptr, 0, String(), String(), {.TemplateId = kTemplate});
  if (auto* dialog = Dialog(w)) {
    plan = bench::CollectQtPlan(*dialog);
    delete dialog;
  }
  std::vector<QWidget*> made;
  std::size_t floorRows = 0;
  auto plain = [&] {
    if (!PlainFloor(w, plan, qtHost.get(), made, floorRows)) failed = true;
  };
  work();
  if (failed || plan.empty()) {
    Fail(state, "the dialog was not built");
    return;
  }
  double worked = 0, floored = 0, plained = 0, client = 0;
  bool workFirst = false;
  // The work's time on the calling thread alone: the dialog's side, without the double's answers.
  const auto clientTimed = [&] {
    const double start = bench::ThreadSeconds();
    const double seconds = Timed(work);
    client += bench::ThreadSeconds() - start;
    return seconds;
  };
  for (auto _ : state) {
    workFirst = !workFirst;
    double seconds = 0;
    if (workFirst) seconds = clientTimed();
    plained += Timed(plain);
    floored += Timed(floor);
    if (!workFirst) seconds = clientTimed();
    worked += seconds;
    state.SetIterationTime(seconds);
  }
  if (failed) {
    Fail(state, "a call or a build failed");
    return;
  }
  // Both sides made the same: the dialog's controls, their widgets and the floor's, the lists' rows.
  std::string difference;
  GenerateReport(nullptr, 0, String(), String(), {.TemplateId = kTemplate});
  if (auto* dialog = Dialog(w)) {
    difference = bench::PlanDifference(bench::CollectQtPlan(*dialog), plan);
    if (difference.empty()) difference = bench::ShownDifference(*dialog);
    if (difference.empty() && ListRows(*dialog) != floorRows)
      difference = "the lists hold " + std::to_string(ListRows(*dialog)) + " rows, the floor stepped " + std::to_string(floorRows);
    delete dialog;
    bench::FreeQtDeferred();
  } else {
    difference = "the dialog was not built again";
  }
  if (difference.empty()) {
    const std::unique_ptr<QWidget> window = bench::MakeQtWindow(plan, qtHost.get(), made);
    difference = bench::MadeDifference(plan, made);
  }
  bench::FreeQtDeferred();
  if (!difference.empty()) {
    std::fprintf(stderr, "the dialog and its floor differ: %s\n", difference.c_str());
    Fail(state, "the dialog and its floor differ");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  const double ratio = worked / plained;
  state.counters["floor_ms"] = plained / n * 1e3;
  state.counters["ratio_floor"] = ratio;
  state.counters["client_ms"] = client / n * 1e3;
  state.counters["client_ratio_floor"] = client / plained;
  state.counters["calls_and_editors_ms"] = floored / n * 1e3;
  state.counters["overhead_vs_calls_and_editors"] = worked / floored;
  state.counters["editors"] = editors;
  state.counters["widgets"] = static_cast<double>(plan.size());
  state.counters["list_rows"] = static_cast<double>(floorRows);
  bench::RecordGrowth(state, "ReportDialog", parameterCount, worked / n, plained / n);
  state.SetLabel("goal: ratio_floor within 2; this run " + std::to_string(ratio));
}
BENCHMARK(ReportDialog)
    ->ArgName("parameters")
    ->Arg(60)
    ->Arg(bench::Size(600, 120))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Rounds(6));

}  // namespace
