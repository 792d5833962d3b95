// Building the test data sets of a template of 100 queries of 20 columns each (the template
// designer's step before every body editor: a TestSQL over real Ice to the double per query, a
// memory table with one text field per column, their wrappers), beside the floor of plain libraries:
// each query's text prepared by SQLite's own interface in the double's database across a plain Ice
// round trip carrying as many bytes each way as the TestSQL call did, its columns' names kept
// (ratio_to_plain, target: within 2x). Both must give every query the same columns. The same
// TestSQL calls made alone through our store are printed beside it (overhead_vs_test_sql). Whole
// process time: the double's threads and the floor's server do each side's server work. Also at 10
// queries, the larger printing its growth beside the floor's.

#include "Lumar/ClientStoreLumar.h"
#include "Paired.h"
#include "Reports/LM.h"
#include "Reports/ReportDesigner.h"
#include "Reports/SQLEditor.h"
#include "support/ClientSession.h"
#include "support/IcePadding.h"
#include "support/Sizes.h"

#include "Platform/Db/Fields.h"
#include "Transport/IceSettings.h"

#include <Ice/Ice.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

int kQueries = 0;
constexpr int kColumns = 20;

// The floor's server: a query's text prepared in the double's database, its columns' names back.
class PlainColumns final : public Ice::Blobject {
 public:
  explicit PlainColumns(sqlite3* db) : db_(db) {}
  bool ice_invoke(std::vector<Ice::Byte> in, std::vector<Ice::Byte>& out, const Ice::Current& current) override {
    const Ice::CommunicatorPtr communicator = current.adapter->getCommunicator();
    Ice::InputStream request(communicator, in);
    request.startEncapsulation();
    std::string sql;
    Ice::Int replySize = 0;
    request.read(sql);
    request.read(replySize);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("the floor's query: ") + sqlite3_errmsg(db_));
    std::vector<std::string> names;
    for (int i = 0; i < sqlite3_column_count(s); ++i) names.emplace_back(sqlite3_column_name(s, i));
    sqlite3_finalize(s);
    Ice::OutputStream reply(communicator);
    reply.startEncapsulation();
    reply.write(names);
    bench::PadTo(reply, static_cast<std::size_t>(replySize));
    reply.endEncapsulation();
    reply.finished(out);
    return true;
  }

 private:
  sqlite3* db_;
};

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
  // The columns of each query's table, as the work made them.
  const auto built = [&] {
    std::vector<std::vector<std::string>> columns;
    for (int i = 1; i <= kQueries; ++i) {
      auto* table = dynamic_cast<TdxMemData*>(designer->FindComponent(u"mdDATAQ" + IntToStr(i)));
      columns.emplace_back();
      if (table == nullptr) continue;
      for (int f = 0; f < table->FieldCount(); ++f) {
        TField* field = table->Fields()->Fields(f);
        if (field != table->RecIdField()) columns.back().push_back(rtl::StringToUtf8(field->FieldName()));
      }
    }
    return columns;
  };
  const auto work = [&] {
    designer->ClearTestDataSets();
    designer->BuildTestDataSets();
    // Every column of the last query, beside the table's own record number.
    auto* table = dynamic_cast<TdxMemData*>(designer->FindComponent(last));
    if (table == nullptr || table->FieldCount() != kColumns + 1 ||
        table->FindField(u"Q" + IntToStr(kQueries) + u"_C" + IntToStr(kColumns)) == nullptr)
      state.SkipWithError("the data sets were not built");
  };

  // Once untimed, to learn the bytes each TestSQL call carried each way.
  std::vector<std::size_t> replies;
  s.double_->ObserveReplies([&replies](const std::string& op, const std::string& data) {
    if (op == "TestSQL") replies.push_back(data.size());
  });
  s.double_->ClearRequests();
  work();
  s.double_->ObserveReplies(nullptr);
  std::vector<std::size_t> requests;
  for (const auto& r : s.double_->Requests())
    if (r.operation == "TestSQL" && r.message) requests.push_back(r.message->Data.size());
  if (requests.size() != texts.size() || replies.size() != texts.size()) {
    state.SkipWithError("the work did not make one TestSQL call a query");
    return;
  }
  const std::vector<std::vector<std::string>> expected = built();

  Ice::CommunicatorHolder floorServer(transport::IceInitData());
  Ice::CommunicatorHolder floorClient(transport::IceInitData());
  auto adapter = floorServer->createObjectAdapterWithEndpoints("PlainColumns", "tcp -h 127.0.0.1 -p 0");
  auto object = adapter->add(std::make_shared<PlainColumns>(s.db.Handle()), Ice::stringToIdentity("Columns"));
  adapter->activate();
  auto proxy = floorClient->stringToProxy(floorServer->proxyToString(object));
  std::vector<std::string> utf8;
  for (const String& text : texts) utf8.push_back(rtl::StringToUtf8(text));
  std::vector<std::vector<std::string>> plainColumns;
  std::vector<Ice::Byte> reply;
  const auto plain = [&] {
    plainColumns.assign(utf8.size(), {});
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      Ice::OutputStream out(floorClient.communicator());
      out.startEncapsulation();
      out.write(utf8[i]);
      out.write(static_cast<Ice::Int>(replies[i]));
      bench::PadTo(out, requests[i]);
      out.endEncapsulation();
      reply.clear();
      if (!proxy->ice_invoke("columns", Ice::OperationMode::Normal, out.finished(), reply)) {
        state.SkipWithError("the floor's call failed");
        return;
      }
      Ice::InputStream in(floorClient.communicator(), reply);
      in.startEncapsulation();
      in.read(plainColumns[i]);
    }
  };
  plain();
  if (plainColumns != expected) {
    state.SkipWithError("the floor and the work found different columns");
    return;
  }

  bench::Paired paired(state);
  const double ratio =
      paired.WholeProcess()
          .WarmUp()
          .Floor("to_plain", plain)
          .OwnFloor("test_sql",
                    [&] {
                      for (const String& text : texts) {
                        QueryResultFields columns;
                        if (!TClientStoreLumar::Instance()->TestSQL(text, columns) || columns.size() != kColumns)
                          state.SkipWithError("the floor's TestSQL failed");
                      }
                    })
          .Run(work);
  if (!std::getenv("BENCH_WORK_ONLY") && (plainColumns != expected || built() != expected))
    state.SkipWithError("a round's columns differ");
  state.SetLabel("ratio_to_plain " + std::to_string(ratio));
  bench::RecordGrowth(state, "BuildTestDataSets", kQueries, paired.WorkSeconds(), paired.FloorSeconds());
  delete designer;
  TClientStoreLumar::ReleaseInstance();
}

BENCHMARK(BuildTestDataSets)
    ->Arg(bench::Size(10, 2))
    ->Arg(bench::Size(100, 5))
    ->Unit(benchmark::kMillisecond)->Iterations(bench::Rounds(5))->UseManualTime();

}  // namespace
