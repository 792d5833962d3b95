// Loading and saving a version-2 report template of 300 queries and 300 parameters over loopback
// against the double on its demo database. The floor is the fewest calls the stores allow for the
// same template: one search per table and one fetch per query text to load it (texts travel only
// as blobs), and one save packet carrying the header as its main row with the queries (their texts
// in the rows), parameters and roles as data sets. The model's own work (its tables, row rules and
// packets, one call per row as the servers of this system take a template) is printed beside it;
// it used to be compared with its own calls replayed, which hid the cost of a round trip per row. Also at 30 queries and parameters, the
// larger printing its growth beside the floor's.

#include "support/Sizes.h"
#include "Paired.h"
#include "bench/support/ProcessTime.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "Lumar/ClientStoreLumar.h"
#include "Reports/LM.h"

#include "Transport/RemoteManager.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"
#include "server/DataService.h"
#include "server/ServerDouble.h"
#include "server/db/Demo.h"
#include "server/db/Directories.h"
#include "server/db/QuerySqlite.h"
#include "server/db/Schema.h"
#include "server/db/Users.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

int kQueries = 0;
int kParameters = 0;
constexpr double kTemplate = 100;

// Processor time of the whole process: the double's threads serve the calls.
using bench::ProcessSeconds;
using bench::Timed;

// Records what the model sends, then passes it on to the session's stores.
class TRecorder : public TLMStore {
 public:
  struct Call {
    std::string op;
    AnsiString text;
  };
  std::vector<Call> calls;
  bool recording = false;

  bool GetTableData(TPacker& packet, TdxCustomMemData* dataSet) override {
    Note("GetTableData", packet.GetPacket());
    return inner_.GetTableData(packet, dataSet);
  }
  bool SetTableRecords(AnsiString& text) override {
    Note("SetTableRecords", text);
    return inner_.SetTableRecords(text);
  }
  bool DelTableRecord(AnsiString& text) override {
    Note("DelTableRecord", text);
    return inner_.DelTableRecord(text);
  }
  bool GetBlob(TPacker& packet) override {
    Note("GetBlob", packet.GetPacket());
    return inner_.GetBlob(packet);
  }
  bool SetBlob(const AnsiString& text) override {
    Note("SetBlob", text);
    return inner_.SetBlob(text);
  }
  bool GetTemplateBody(double id, const String& file) override { return inner_.GetTemplateBody(id, file); }
  bool SetTemplateBody(double id, const String& file) override { return inner_.SetTemplateBody(id, file); }

  // The same template in the fewest calls: the recorded searches and blob fetches, then the
  // recorded rows and query texts as one save packet (made once, by Pack).
  bool Fewest() {
    TdxMemData target;
    for (const Call& c : calls) {
      if (c.op != "GetTableData" && c.op != "GetBlob") continue;
      AnsiString text = c.text;
      TPacker p(&text);
      p.AutoUpdate = false;
      if (!(c.op == "GetTableData" ? inner_.GetTableData(p, &target) : inner_.GetBlob(p))) return false;
    }
    AnsiString text = saved_;
    return inner_.SetTableRecords(text);
  }

  // The one save packet, made from the template's stored rows and not from what the model sent:
  // the header's row (its body in it) as the main row, the queries (their texts in their rows) and
  // the parameters as data sets of it. Columns the server keeps itself stay out.
  bool Pack(serverdb::Database& db) {
    const auto kept = [](const std::string& column) {
      for (const char* name : {"TEMPLATE_REVISION", "TEMPLATE", "INPUT_DATE", "RECORD_CHANGED_AT", "CREATED_BY_USER_ID",
                               "CHANGED_BY_USER_ID"})
        if (column == name) return true;
      return false;
    };
    TPacker packet(&saved_);
    packet.AutoUpdate = false;
    packet.AddDouble(u"Set_In_Table_Id", GetTableId(u"LM_TEMPLATES"));
    {
      serverdb::Statement header(db, "SELECT * FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 100");
      if (!header.Step()) return false;
      for (int i = 0; i < header.ColumnCount(); ++i) {
        const std::string column = header.ColumnName(i);
        if (kept(column)) continue;
        const String name = rtl::Utf8ToString(column);
        const std::string type = header.ColumnDeclaredType(i);
        if (header.IsNull(i))
          packet.AddString(name, String());
        else if (type == "BLOB")
          packet.AddBlob(name, header.Blob(i));
        else if (type == "TEXT")
          packet.AddString(name, rtl::Utf8ToString(header.Text(i)));
        else
          packet.AddDouble(name, header.Double(i));
      }
    }
    int n = 0;
    for (const char* table : {"LM_TEMPLATE_SQLS", "LM_TEMPLATE_PARAMETERS"}) {
      serverdb::Statement rows(db, std::string("SELECT * FROM ") + table + " WHERE LM_TEMPLATE_ID = 100");
      TdxMemData ds;
      std::vector<std::pair<int, TField*>> columns;
      for (int i = 0; i < rows.ColumnCount(); ++i) {
        const std::string column = rows.ColumnName(i);
        if (kept(column)) continue;
        const std::string type = rows.ColumnDeclaredType(i);
        TField* f = ::db::CreateField(type == "TEXT" ? ftWideString : type == "BLOB" ? ftBlob : ftFloat, &ds);
        f->SetFieldName(rtl::Utf8ToString(column));
        if (type == "TEXT") f->SetSize(4000);
        f->SetDataSet(&ds);
        columns.push_back({i, f});
      }
      // Every saved data set carries these two, as the client writes them.
      TField* newId = ::db::CreateField(ftFloat, &ds);
      newId->SetFieldName(u"NewID");
      newId->SetDataSet(&ds);
      TField* deleted = ::db::CreateField(ftBoolean, &ds);
      deleted->SetFieldName(u"Sys_Is_Deleted_Row");
      deleted->SetDataSet(&ds);
      ds.Open();
      while (rows.Step()) {
        ds.Append();
        for (auto [i, f] : columns) {
          if (rows.IsNull(i)) continue;
          if (f->DataType() == ftBlob)
            f->SetAsAnsiString(rows.Blob(i));
          else if (f->DataType() == ftWideString)
            f->SetAsString(rtl::Utf8ToString(rows.Text(i)));
          else
            f->SetAsFloat(rows.Double(i));
        }
        newId->SetAsFloat(0);
        deleted->SetAsBoolean(false);
        ds.Post();
      }
      PutDataSetToPacketBinary(&ds, &packet, false, n);
      packet.AddDouble(u"Table" + IntToStr(n) + u".TableID", GetTableId(rtl::Utf8ToString(table)));
      ++n;
    }
    packet.UpdatePacket();
    return true;
  }

  // The recorded calls again, each with its own copy of the packet.
  bool Replay() {
    TdxMemData target;
    for (const Call& c : calls) {
      AnsiString text = c.text;
      bool ok = true;
      if (c.op == "GetTableData" || c.op == "GetBlob") {
        TPacker p(&text);
        p.AutoUpdate = false;
        ok = c.op == "GetTableData" ? inner_.GetTableData(p, &target) : inner_.GetBlob(p);
      } else if (c.op == "SetTableRecords") {
        ok = inner_.SetTableRecords(text);
      } else if (c.op == "DelTableRecord") {
        ok = inner_.DelTableRecord(text);
      } else {
        ok = inner_.SetBlob(text);
      }
      if (!ok) return false;
    }
    return true;
  }

 private:
  void Note(const char* op, const AnsiString& text) {
    if (recording) calls.push_back({op, text});
  }
  TLMStore& inner_ = reports::SessionStores();
  AnsiString saved_;
};

struct World {
  World() : db(":memory:") {
    serverdb::DemoOptions options;
    options.now = 45500;
    serverdb::CreateDemoDatabase(db, options);
    FillTemplate();
    LoadMetadata();
    serverdb::ConnectRequest request;
    request.connectName = u"admin";
    const std::string session = serverdb::OpenSession(db, request, 45500);
    info.UserID = static_cast<double>(serverdb::AuthenticateSession(db, session, u"demo", u"", 45500).userId);
    info.SessionId = rtl::Utf8ToString(session);
    service = std::make_unique<server::DataService>(db);
    server = std::make_unique<server::ServerDouble>(server::ServerOptions{0, 0});
    service->ServeOn(*server);
    params.SetValue(kParamConnectHost, u"127.0.0.1");
    params.SetValue(kParamConnectTimeout, u"60000");
    params.SetValue(kParamConnectPort, IntToStr(server->Port()));
    manager = CreateIceClientRemoteManager(1, &params);
    crypto = std::make_unique<TCryptoOperator>(
        transport::OperatorSettings{[](const String&, bool) { return String(); }, [] { return String(); }});
    const TSessionHeaderEvent header([session](AnsiString& id) { id = session; });
    for (auto* store : {static_cast<TClientRemoteObjectStore*>(
                            TClientStoreDynoforms::Create(&info, crypto.get(), TReLogonEvent(), header).get()),
                        static_cast<TClientRemoteObjectStore*>(
                            TClientStoreLumar::Create(&info, crypto.get(), TReLogonEvent(), header).get())}) {
      store->attach(manager.get());
      store->activate(manager.get());
    }
    folder = std::filesystem::temp_directory_path() / "vesk-bench-templates";
    std::filesystem::create_directories(folder);
  }
  ~World() {
    TClientStoreDynoforms::ReleaseInstance();
    TClientStoreLumar::ReleaseInstance();
    manager.reset();
    server.reset();
    ClearDBDescription();
    std::filesystem::remove_all(folder);
  }

  void FillTemplate() {
    db.Exec("INSERT INTO LM_TEMPLATES (LM_TEMPLATE_ID, TEMPLATE_NAME, LIVE_TIME, TEMPLATE_VERSION, TEMPLATE_REVISION, "
            "TEMPLATE_TYPE_ID, TEMPLATE_CATEGORY_ID, RUN_ONCE_FOR_GROUP, TEMPLATE_BODY) VALUES "
            "(100, 'Большой отчет', 0, '2', 1, 2, 1, 0, X'3C7265706F72742F3E')");
    serverdb::Transaction tx(db);
    serverdb::Statement q(db,
                          "INSERT INTO LM_TEMPLATE_SQLS (LM_TEMPLATE_SQL_ID, LM_TEMPLATE_ID, SQL_ID, SQL_ORDER, SQL_TYPE_ID, "
                          "SQL_NAME, MASTER_SQL_ID, LINK_FIELD_NAME, MASTER_LINK_FIELD_NAME, BODY) VALUES "
                          "(?, 100, ?, ?, 1, ?, ?, 'CLIENT_ID', 'CLIENT_ID', ?)");
    for (int i = 1; i <= kQueries; ++i) {
      // Report order is not id order, and every query but the first has a master.
      const int sqlId = (i * 7) % kQueries + 1;
      q.Reset();
      q.Bind(1, 10000 + i).Bind(2, sqlId).Bind(3, i).Bind(4, "Запрос номер " + std::to_string(sqlId));
      if (i > 1)
        q.Bind(5, (sqlId % kQueries) + 1);
      else
        q.BindNull(5);
      q.BindBlob(6, "SELECT LAST_NAME, FIRST_NAME FROM CLIENTS WHERE CLIENT_ID = :Parameter" + std::to_string(i) +
                        " -- запрос " + std::to_string(i))
          .Run();
    }
    serverdb::Statement p(db,
                          "INSERT INTO LM_TEMPLATE_PARAMETERS (LM_TEMPLATE_PARAMETER_ID, LM_TEMPLATE_ID, PARAMETER_ID, "
                          "PARAMETER_TYPE_ID, SQL_ID, LM_TEMPLATE_SQL_ID, PARAMETER_CAPTION, PARAMETER_NAME, DIRECTORY_ID, "
                          "DONT_ASK_FROM_BROWSER_BOOL) VALUES (?, 100, ?, ?, ?, ?, ?, ?, ?, 0)");
    for (int i = 1; i <= kParameters; ++i) {
      p.Reset();
      p.Bind(1, 20000 + i).Bind(2, kParameters + 1 - i).Bind(3, i % 2 ? 13 : 9).Bind(4, (i % kQueries) + 1);
      p.Bind(5, 10000 + i).Bind(6, "Параметр отчета " + std::to_string(i)).Bind(7, "P" + std::to_string(i));
      p.Bind(8, i % 2 ? 0 : 102).Run();
    }
    tx.Commit();
    serverdb::RaiseSequences(db);
  }

  void LoadMetadata() {
    AnsiString text;
    {
      TPacker reply(&text);
      serverdb::WriteDBDescription(db, reply);
    }
    TdxMemData tables, fields, references;
    for (auto [table, n] : {std::pair<TdxMemData*, int>{&tables, 0}, {&fields, 1}, {&references, 2}}) {
      TPacker packer(&text);
      GetDataSetFromPacket(&packer, table, n, false);
    }
    LoadDBDescription(&tables, &fields, &references, nullptr, nullptr);
  }

  serverdb::Database db;
  TConnectionInformation info;
  std::unique_ptr<server::DataService> service;
  std::unique_ptr<server::ServerDouble> server;
  TRemoteParamList params;
  std::unique_ptr<TIceClientRemoteManager> manager;
  std::unique_ptr<TCryptoOperator> crypto;
  std::filesystem::path folder;
};

void TemplateLoadSave(benchmark::State& state) {
  kQueries = kParameters = static_cast<int>(state.range(0));
  World w;
  TRecorder recorder;
  const String file = rtl::Utf8ToString((w.folder / "work").string());
  int queries = 0;
  auto work = [&] {
    TdmLM model(nullptr, &recorder);
    model.LoadTemplate(file, kTemplate);
    model.LoadTemplateContent();
    model.XLSBody.SaveToFile(file + u".xls");
    model.FRBody.SaveToFile(file + u".fr3");
    model.PlaintextBody.SaveToFile(file + u".jrxml");
    if (!model.SaveTemplate(kTemplate)) state.SkipWithError("save refused");
    queries = model.mdTemplateSQLs->RecordCount();
  };
  // Once untimed, recording: the first save gives every row its key, as the later ones keep.
  recorder.recording = true;
  work();
  recorder.recording = false;
  const auto calls = recorder.calls.size();
  if (!recorder.Pack(w.db)) {
    state.SkipWithError("the recorded save does not make one packet");
    return;
  }
  auto floor = [&] {
    if (!recorder.Fewest()) state.SkipWithError("the fewest calls were refused");
  };
  auto replay = [&] {
    if (!recorder.Replay()) state.SkipWithError("replay refused");
  };
  floor();
  // The one packet updated the template's rows in place, as the model's calls did.
  const auto rows = [&](const char* table, const char* condition) {
    return serverdb::QueryInt(w.db, std::string("SELECT count(*) FROM ") + table + " WHERE LM_TEMPLATE_ID = 100" +
                                        condition)
        .value_or(-1);
  };
  if (rows("LM_TEMPLATE_SQLS", " AND CAST(BODY AS TEXT) LIKE 'SELECT %'") != kQueries ||
      rows("LM_TEMPLATE_PARAMETERS", "") != kParameters) {
    state.SkipWithError("the one save packet did not keep the template's rows");
    return;
  }
  std::size_t fewest = 0;
  for (const auto& c : recorder.calls) fewest += c.op == "GetTableData" || c.op == "GetBlob";
  double worked = 0, floored = 0, replayed = 0;
  bool workFirst = false;
  for (auto _ : state) {
    workFirst = !workFirst;
    double seconds = 0;
    if (workFirst) seconds = Timed(work);
    floored += Timed(floor);
    replayed += Timed(replay);
    if (!workFirst) seconds = Timed(work);
    worked += seconds;
    state.SetIterationTime(seconds);
  }
  const double n = static_cast<double>(state.iterations());
  const double ratio = worked / floored;
  state.counters["floor_ms"] = floored / n * 1e3;
  // Both sides are our own stores' calls: what the model costs over the fewest calls, not a ratio to a floor.
  state.counters["overhead_vs_fewest_calls"] = ratio;
  // The old floor, for one round: the model's own calls replayed.
  state.counters["overhead_vs_replay_old"] = worked / replayed;
  state.counters["calls"] = static_cast<double>(calls);
  state.counters["floor_calls"] = static_cast<double>(fewest + 1);
  state.counters["queries"] = queries;
  bench::RecordGrowth(state, "TemplateLoadSave", kQueries, worked / n, floored / n);
  state.SetLabel("goal: overhead_vs_fewest_calls within 2; this run " + std::to_string(ratio));
}
BENCHMARK(TemplateLoadSave)
    ->Arg(bench::Size(30, 5))
    ->Arg(bench::Size(300, 10))
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Rounds(4));

}  // namespace
