// Loading and saving a version-2 report template of 300 queries and 300 parameters over loopback
// against the double on its demo database. The floor is the same remote calls made alone: every
// request the model sent, recorded once, sent again through the same stores. The model's own work
// (its tables, row rules and packets) must stay within twice the calls themselves, which it cannot
// when a row rule walks every row for every row.

#include "support/Sizes.h"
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
#include "server/db/Schema.h"
#include "server/db/Users.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

const int kQueries = bench::Size(300, 10);
const int kParameters = bench::Size(300, 10);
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
  auto floor = [&] {
    if (!recorder.Replay()) state.SkipWithError("replay refused");
  };
  double worked = 0, floored = 0;
  bool workFirst = false;
  for (auto _ : state) {
    workFirst = !workFirst;
    double seconds = 0;
    if (workFirst) seconds = Timed(work);
    floored += Timed(floor);
    if (!workFirst) seconds = Timed(work);
    worked += seconds;
    state.SetIterationTime(seconds);
  }
  const double n = static_cast<double>(state.iterations());
  const double ratio = worked / floored;
  state.counters["floor_ms"] = floored / n * 1e3;
  state.counters["ratio_floor"] = ratio;
  state.counters["calls"] = static_cast<double>(calls);
  state.counters["queries"] = queries;
  state.SetLabel("goal: ratio_floor within 2; this run " + std::to_string(ratio));
}
BENCHMARK(TemplateLoadSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Rounds(4));

}  // namespace
