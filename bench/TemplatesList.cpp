// Reloading the report template list of 5,000 templates in 40 categories with a filter text set
// and the focused template found again (the fetch over real Ice from the double, the filter, the
// grouped grid, its groups opened), beside the floor in the same run: the same rows stepped out of
// the double's SQLite database with their category's name into a vector of texts, the filter's text
// searched in each name, the rows kept grouped by category in a map and the focused one found again
// (support/Floors.h). The floor leaves out the call and its packet, the case folding of the filter
// (the names measured are in lower case where it matches), UTF-16 texts and the grid's view. Both
// sides are the whole process's processor time, so that the double's work (its query, its reply)
// counts as the floor's stepping does (target: within 2x of the floor). The earlier floor, the product's
// own GetTableData into a memory table, is printed beside (overhead_vs_get_table_data). The grid must
// show the floor's groups and the rows its filter keeps, as many of each. Also at 500
// templates, the larger printing its growth beside the floor's.

#include "DynoForms/ClientStoreDynoforms.h"
#include "Paired.h"
#include "Reports/TemplatesList.h"
#include "support/ClientSession.h"
#include "support/Floors.h"
#include "support/SameOutput.h"
#include "support/Sizes.h"

#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

int templates = 0;  // of the run under way
constexpr int kCategories = 40;

void AddTemplates(serverdb::Database& db) {
  db.Exec("DELETE FROM TEMPLATE_CATEGORIES");
  {
    serverdb::Statement c(db, "INSERT INTO TEMPLATE_CATEGORIES VALUES (?, ?)");
    for (int i = 1; i <= kCategories; ++i) {
      c.Bind(1, i).Bind(2, "Категория " + std::to_string(i)).Run();
      c.Reset();
    }
  }
  serverdb::Transaction tx(db);
  serverdb::Statement t(db,
                        "INSERT INTO LM_TEMPLATES (LM_TEMPLATE_ID, TEMPLATE_NAME, LIVE_TIME, TEMPLATE_VERSION, "
                        "TEMPLATE_DESCRIPTION, TEMPLATE_REVISION, TEMPLATE_TYPE_ID, TEMPLATE_CATEGORY_ID, "
                        "RECORD_CHANGED_AT) VALUES (?, ?, 30, '2', ?, 1, 4, ?, '2024-03-05 10:15:00')");
  for (int i = 100; i < 100 + templates; ++i) {
    t.Bind(1, i).Bind(2, "Отчет по договорам номер " + std::to_string(i)).Bind(3, "Описание отчета " + std::to_string(i));
    t.Bind(4, 1 + i % kCategories).Run();
    t.Reset();
  }
  tx.Commit();
}

void ReloadTemplateList(benchmark::State& state) {
  templates = static_cast<int>(state.range(0));
  bench::ClientSession s(AddTemplates);
  TfrmTemplatesList list(nullptr);
  list.LoadTemplates();
  if (list.mdTemplates->RecordCount() < templates) {
    state.SkipWithError("the list did not load");
    return;
  }
  list.edtFilterText->SetText(u"номер 1");
  // A template the filter keeps ("номер 1" in its name) far down the list: 1999, 199 or 100.
  double focused = 100;
  for (int id = 199; id < 100 + templates; id = id * 10 + 9) focused = id;
  if (!list.mdTemplates->Locate(u"LM_Template_ID", focused, {})) {
    state.SkipWithError("the template to focus is filtered out");
    return;
  }
  TdxMemData floorTable(nullptr);
  std::size_t floorKept = 0, floorGroups = 0;
  const double tableId = GetTableId(u"LM_TEMPLATES");
  bench::Paired paired(state);
  const double ratio =
      paired.WarmUp()
          .WholeProcess()
          .Floor("sqlite_rows",
                 [&] {
                   bench::SqliteStatement q(
                       s.db.Handle(),
                       "SELECT t.LM_TEMPLATE_ID, t.TEMPLATE_NAME, t.LIVE_TIME, t.TEMPLATE_VERSION, "
                       "t.TEMPLATE_DESCRIPTION, t.TEMPLATE_REVISION, t.TEMPLATE_TYPE_ID, t.TEMPLATE_CATEGORY_ID, "
                       "c.TEMPLATE_CATEGORY, t.RUN_ONCE_FOR_GROUP, t.RECORD_CHANGED_AT FROM LM_TEMPLATES t "
                       "LEFT JOIN TEMPLATE_CATEGORIES c ON c.TEMPLATE_CATEGORY_ID = t.TEMPLATE_CATEGORY_ID");
                   constexpr int kColumns = 11;
                   std::vector<std::vector<std::string>> rows;
                   while (q.Step()) {
                     std::vector<std::string>& row = rows.emplace_back(kColumns);
                     for (int c = 0; c < kColumns; ++c) row[static_cast<std::size_t>(c)] = q.Text(c);
                   }
                   std::map<std::string_view, std::vector<std::size_t>> groups;
                   bool found = false;
                   for (std::size_t r = 0; r < rows.size(); ++r)
                     if (rows[r][1].find("номер 1") != std::string::npos) {
                       groups[rows[r][8]].push_back(r);
                       found = found || std::strtod(rows[r][0].c_str(), nullptr) == focused;
                     }
                   if (static_cast<int>(rows.size()) < templates || !found)
                     state.SkipWithError("the floor's rows are short");
                   floorGroups = groups.size();
                   floorKept = 0;
                   for (const auto& [name, kept] : groups) floorKept += kept.size();
                 })
          .OwnFloor("get_table_data",
                 [&] {
                   TPacker packet(nullptr);
                   packet.AutoUpdate = false;
                   packet.AddDouble(u"Search_In_Table_Id", tableId);
                   if (!TClientStoreDynoforms::Instance()->GetTableData(packet, &floorTable) ||
                       floorTable.RecordCount() < templates)
                     state.SkipWithError("the floor's fetch failed");
                 })
          .Run([&] {
            list.btnRefresh->Click();
            if (list.mdTemplates->FieldByName(u"LM_Template_ID")->AsFloat() != focused)
              state.SkipWithError("the focused template was not found again");
          });
  state.counters["ratio_to_floor"] = ratio;
  state.counters["shown_rows"] = list.grdTemplatesView->ViewData()->RowCount();
  if (bench::FloorsRan() && static_cast<std::size_t>(list.grdTemplatesView->ViewData()->RowCount()) != floorKept + floorGroups)
    state.SkipWithError(("the grid shows " + std::to_string(list.grdTemplatesView->ViewData()->RowCount()) +
                         " rows, the floor keeps " + std::to_string(floorKept) + " in " + std::to_string(floorGroups) +
                         " groups")
                            .c_str());
  bench::RecordGrowth(state, "ReloadTemplateList", templates, paired.WorkSeconds(), paired.FloorSeconds());
}

BENCHMARK(ReloadTemplateList)
    ->ArgName("templates")
    ->Arg(bench::Size(500, 50))
    ->Arg(bench::Size(5000, 500))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Rounds(10))
    ->UseManualTime();

}  // namespace
