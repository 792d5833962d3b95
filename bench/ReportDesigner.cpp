// Building the test data sets of a template of 100 queries of 20 columns each (the template
// designer's step before every body editor: a TestSQL over real Ice to the double per query, a
// memory table with one text field per column, their wrappers), beside the floor: the same TestSQL
// calls made alone, in the same run (target: within 2x of the floor). Also at 10 queries, the larger
// printing its growth beside the floor's.

#include "Lumar/ClientStoreLumar.h"
#include "Paired.h"
#include "Reports/LM.h"
#include "Reports/ReportDesigner.h"
#include "Reports/SQLEditor.h"
#include "support/ClientSession.h"
#include "support/Sizes.h"

#include "Platform/Db/Fields.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

int kQueries = 0;
constexpr int kColumns = 20;

std::string WideQuery(int n) {
  std::string sql = "SELECT ";
  for (int c = 1; c <= kColumns; ++c)
    sql += "CONTRACT_NUMBER AS Q" + std::to_string(n) + "_C" + std::to_string(c) + (c < kColumns ? ", " : " ");
  return sql + "FROM CONTRACTS WHERE CLIENT_ID = :CLIENT";
}

void BuildTestDataSets(benchmark::State& state) {
  kQueries = static_cast<int>(state.range(0));
  bench::ClientSession s;
  const TSessionHeaderEvent header([&s](AnsiString& id) { id = s.sessionId; });
  auto lumar = TClientStoreLumar::Create(&s.info, &s.crypto, TReLogonEvent(), header);
  lumar->attach(s.manager.get());
  lumar->activate(s.manager.get());
  auto* designer = new TfrmReportDesigner(nullptr);
  designer->NewTemplate(rtl::Utf8ToString((s.folder / "bench").string()));
  TdmLM* lm = designer->Model();
  lm->mdTemplateParameters->Append();
  lm->mdTemplateParameters->FieldByName(u"Parameter_Name")->SetAsString(u"CLIENT");
  lm->mdTemplateParameters->FieldByName(u"Parameter_Type")->SetAsInteger(2);
  lm->mdTemplateParameters->Post();
  TDataSet* queries = lm->mdTemplateSQLs;
  for (int i = 1; i <= kQueries; ++i) {
    queries->Append();
    queries->FieldByName(u"SQL_Name")->SetAsString(u"Q" + IntToStr(i));
    queries->FieldByName(u"SQL")->SetAsAnsiString(WideQuery(i));
    queries->Post();
  }
  std::vector<String> texts;
  for (queries->First(); !queries->Eof(); queries->Next())
    texts.push_back(reports::QueryTestText(queries, lm->mdTemplateParameters));
  const String last = u"mdDATAQ" + IntToStr(kQueries);
  bench::Paired paired(state);
  const double ratio =
      paired
          .WarmUp()
          .Floor("test_sql",
                 [&] {
                   for (const String& text : texts) {
                     QueryResultFields columns;
                     if (!TClientStoreLumar::Instance()->TestSQL(text, columns) || columns.size() != kColumns)
                       state.SkipWithError("the floor's TestSQL failed");
                   }
                 })
          .Run([&] {
            designer->ClearTestDataSets();
            designer->BuildTestDataSets();
            // Every column of the last query, beside the table's own record number.
            auto* table = dynamic_cast<TdxMemData*>(designer->FindComponent(last));
            if (table == nullptr || table->FieldCount() != kColumns + 1 ||
                table->FindField(u"Q" + IntToStr(kQueries) + u"_C" + IntToStr(kColumns)) == nullptr)
              state.SkipWithError("the data sets were not built");
          });
  state.counters["ratio_to_floor"] = ratio;
  bench::RecordGrowth(state, "BuildTestDataSets", kQueries, paired.WorkSeconds(), paired.FloorSeconds());
  delete designer;
  TClientStoreLumar::ReleaseInstance();
}

BENCHMARK(BuildTestDataSets)
    ->Arg(bench::Size(10, 2))
    ->Arg(bench::Size(100, 5))
    ->Unit(benchmark::kMillisecond)->Iterations(bench::Rounds(5))->UseManualTime();

}  // namespace
