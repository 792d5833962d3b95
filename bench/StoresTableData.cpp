// GetTableData of 10,000 rows of ten fields end to end: the dynamic-forms store asks the double
// over loopback, the double runs the search on its database and answers a compressed data-set
// packet, the store reads it into a memory table. The floor is the same work without the stores and
// the wire, by plain libraries (support/Floors.h): the rows stepped out of SQLite by a prepared
// SELECT, each value appended as bytes (numbers in their eight bytes, texts after their length), put
// in Base64 by OpenSSL into a packet's text, deflated at level 9 and inflated by zlib, the bytes found
// and decoded again and one pass over them reading every row (target: within 2x). The floor leaves
// out the search built from the metadata, the field descriptions, the rows held as a table and
// texts in one-byte code pages; the rows it reads must be as many, with the same sum of amounts, as
// the store's table holds. The floor used before, the same work by the double's own query, the
// data-set packet writer and reader, is printed beside (overhead_vs_own_path: our own code); both
// sides deflate the reply at level 9, and the figure with that deflation (timed alone in the same
// iterations) taken from both is printed beside ("overhead_without_compression"); the two tables read
// must hold the same records. Also at 1,000 rows, the larger printing its growth beside the floor's.

#include "support/Sizes.h"
#include "Paired.h"
#include "support/Floors.h"
#include "support/SameOutput.h"
#include "bench/support/ProcessTime.h"
#include "DynoForms/ClientStoreDynoforms.h"

#include "Transport/RemoteManager.h"
#include "Utils/Packet/Compression.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Packet/Packer.h"
#include "server/DataService.h"
#include "server/ServerDouble.h"
#include "server/db/QueryMetadata.h"
#include "server/db/QueryReply.h"
#include "server/db/QuerySqlite.h"
#include "server/db/Schema.h"
#include "server/db/SearchRequest.h"
#include "server/db/Users.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace {

int rowCount = 0;  // of the run under way

// Processor time of the whole process: the double's threads serve the call, so the calling
// thread's time alone would leave out half the work. Both sides are measured the same way.
using bench::ProcessSeconds;
using bench::Timed;
constexpr int kTableId = 501;

struct World {
  World() : db(":memory:") {
    serverdb::EnsureSchema(db);
    serverdb::RegisterQueryFunctions(db);
    serverdb::TableDef t;
    t.id = kTableId;
    t.name = "BENCH_ROWS";
    t.caption = "Строки";
    t.columns = serverdb::ParseColumns(
        "ROW_ID F|NAME S100|CITY S60|AMOUNT F|RATE F|COUNT_1 I|COUNT_2 I|SIGNED_AT D|NOTE S200|ACTIVE_BOOL B");
    t.key = "ROW_ID";
    serverdb::CreateTable(db, t);
    serverdb::Transaction tx(db);
    serverdb::Statement insert(db, "INSERT INTO BENCH_ROWS VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (int i = 1; i <= rowCount; ++i) {
      insert.Bind(1, i).Bind(2, "Клиент номер " + std::to_string(i)).Bind(3, i % 2 ? "Алматы" : "Астана");
      insert.Bind(4, i * 1.25).Bind(5, 0.0125).Bind(6, i % 97).Bind(7, i % 13).Bind(8, "2024-03-05 10:15:00");
      insert.Bind(9, "примечание к строке " + std::to_string(i)).Bind(10, i % 2).Run();
      insert.Reset();
    }
    tx.Commit();
    // An operator whose role views the table: the double refuses a user without a role.
    db.Exec("INSERT INTO ROLES VALUES (1, 'Оператор');"
            "INSERT INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID, TABLE_ID, ACTION_TYPE_ID) VALUES (1, 1, " +
            std::to_string(kTableId) + ", 1)");
    serverdb::NewUser user;
    user.name = u"bench";
    user.roles = {1};
    info.UserID = static_cast<double>(serverdb::AddUser(db, user));
    serverdb::StorePassword(db, static_cast<std::int64_t>(info.UserID), u"p");
    serverdb::ConnectRequest request;
    request.connectName = u"bench";
    const std::string session = serverdb::OpenSession(db, request, 45500);
    serverdb::AuthenticateSession(db, session, u"p", u"", 45500);
    info.SessionId = rtl::Utf8ToString(session);

    service = std::make_unique<server::DataService>(db);
    server = std::make_unique<server::ServerDouble>(server::ServerOptions{0, 0});
    service->ServeOn(*server);
    params.SetValue(kParamConnectHost, u"127.0.0.1");
    params.SetValue(kParamConnectTimeout, bench::kCallTimeoutMs);
    params.SetValue(kParamConnectPort, IntToStr(server->Port()));
    manager = CreateIceClientRemoteManager(1, &params);
    crypto = std::make_unique<TCryptoOperator>(
        transport::OperatorSettings{[](const String&, bool) { return String(); }, [] { return String(); }});
    store = TClientStoreDynoforms::Create(&info, crypto.get(), TReLogonEvent(), TSessionHeaderEvent([this](AnsiString& id) {
                                            id = rtl::StringToAnsi(info.SessionId);
                                          }));
    store->attach(manager.get());
    store->activate(manager.get());
  }
  ~World() {
    store.reset();
    TClientStoreDynoforms::ReleaseInstance();
    manager.reset();
    server.reset();
  }

  serverdb::Database db;
  TConnectionInformation info;
  std::unique_ptr<server::DataService> service;
  std::unique_ptr<server::ServerDouble> server;
  TRemoteParamList params;
  std::unique_ptr<TIceClientRemoteManager> manager;
  std::unique_ptr<TCryptoOperator> crypto;
  std::shared_ptr<TClientStoreDynoforms> store;
};

void GetTableDataEndToEnd(benchmark::State& state) {
  rowCount = static_cast<int>(state.range(0));
  World w;
  TPacker request(nullptr);
  request.AddDouble(u"Search_In_Table_ID", kTableId);
  serverdb::MetadataReader meta(w.db);
  const serverdb::SearchStatement search = serverdb::BuildSearch(meta, request);

  TdxMemDataFast floorTable;
  TdxMemDataFast table;
  auto floor = [&] {
    // The double's own query of the rows, read into its reply table.
    serverdb::Statement st(w.db, search.sql);
    serverdb::BindAll(st, search.bindings);
    serverdb::ReplyTable rows(search.columns);
    rows.Fill(st);
    // The packet writer, the compression and inflation, the packet reader.
    AnsiString text;
    TPacker packet(&text);
    packet.AutoUpdate = false;
    rows.PutToPacket(packet, 0);
    packet.UpdatePacket();
    const AnsiString packed = CompressAnsiString(text);
    AnsiString unpacked = DecompressAnsiString(packed);
    GetDataSetFromPacketText(&unpacked, &floorTable, 0, false);
    benchmark::DoNotOptimize(floorTable.RecordCount());
  };
  // The plain floor's rows: as many as it read, and their amounts summed.
  long plainRows = 0;
  double plainAmounts = 0;
  auto plain = [&] {
    bench::SqliteStatement q(w.db.Handle(), "SELECT ROW_ID, NAME, CITY, AMOUNT, RATE, COUNT_1, COUNT_2, "
                                            "julianday(SIGNED_AT) - 2415018.5, NOTE, ACTIVE_BOOL FROM BENCH_ROWS ORDER BY ROW_ID");
    constexpr bool kText[10] = {false, true, true, false, false, false, false, false, true, false};
    std::string bytes;
    while (q.Step())
      for (int c = 0; c < 10; ++c) {
        if (kText[c]) bench::AppendText(bytes, q.Text(c));
        else bench::AppendNumber(bytes, q.Double(c));
      }
    std::string text = "<Parameters>";
    bench::AppendBytesParameter(text, "TABLE0.DATA", bytes, false);
    text += "</Parameters>";
    const std::string unpacked = bench::Inflated(bench::Deflated(text, 9), text.size());
    const std::size_t open = unpacked.find('>', unpacked.find("Name='TABLE0.DATA'"));
    const std::size_t close = unpacked.find('<', open);
    std::string read((close - open) / 4 * 3 + 3, '\0');
    const long n = bench::DecodeBase64To(std::string_view(unpacked).substr(open + 1, close - open - 1),
                                         reinterpret_cast<unsigned char*>(read.data()));
    read.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    plainRows = 0;
    plainAmounts = 0;
    for (std::size_t at = 0; at < read.size(); ++plainRows)
      for (int c = 0; c < 10; ++c) {
        if (kText[c]) {
          std::uint32_t length = 0;
          std::memcpy(&length, read.data() + at, sizeof length);
          at += sizeof length + length;
        } else {
          double v = 0;
          std::memcpy(&v, read.data() + at, sizeof v);
          if (c == 3) plainAmounts += v;
          at += sizeof v;
        }
      }
  };
  auto work = [&] {
    TPacker packet(nullptr);
    packet.AddDouble(u"Search_In_Table_ID", kTableId);
    if (!w.store->GetTableData(packet, &table) || table.RecordCount() != rowCount) state.SkipWithError("wrong reply");
  };
  // The level-9 deflation of the reply's text alone: both sides pay it.
  AnsiString replyText;
  {
    serverdb::Statement st(w.db, search.sql);
    serverdb::BindAll(st, search.bindings);
    serverdb::ReplyTable rows(search.columns);
    rows.Fill(st);
    TPacker packet(&replyText);
    packet.AutoUpdate = false;
    rows.PutToPacket(packet, 0);
    packet.UpdatePacket();
  }
  auto deflate = [&] { benchmark::DoNotOptimize(CompressAnsiString(replyText).size()); };
  // Turn about, so that neither side always finds the other's data in the caches.
  double worked = 0, floored = 0, deflated = 0, plained = 0;
  bool workFirst = false;
  for (auto _ : state) {
    workFirst = !workFirst;
    double seconds = 0;
    if (workFirst) seconds = Timed(work);
    plained += Timed(plain);
    floored += Timed(floor);
    deflated += Timed(deflate);
    if (!workFirst) seconds = Timed(work);
    worked += seconds;
    state.SetIterationTime(seconds);
  }
  const double n = static_cast<double>(state.iterations());
  const double ratio = worked / plained;
  state.counters["floor_ms"] = plained / n * 1e3;
  state.counters["ratio_floor"] = ratio;
  state.counters["own_path_ms"] = floored / n * 1e3;
  state.counters["overhead_vs_own_path"] = worked / floored;
  state.counters["deflate_ms"] = deflated / n * 1e3;
  if (floored > deflated) state.counters["overhead_without_compression"] = (worked - deflated) / (floored - deflated);
  if (floorTable.RecordCount() != rowCount) state.SkipWithError("the floor lost rows");
  bench::FailOnDifference(state, bench::SameRecords(table, floorTable));
  {
    double amounts = 0;
    for (table.First(); !table.Eof(); table.Next()) amounts += table.FieldByName(u"AMOUNT")->AsFloat();
    if (plainRows != table.RecordCount() || std::abs(plainAmounts - amounts) > 1e-9 * amounts)
      state.SkipWithError("the plain floor read other rows than the store's table holds");
  }
  state.counters["rows"] = table.RecordCount();
  bench::RecordGrowth(state, "GetTableDataEndToEnd", rowCount, worked / n, plained / n);
  state.SetLabel("goal: ratio_floor within 2; this run " + std::to_string(ratio));
}
BENCHMARK(GetTableDataEndToEnd)
    ->ArgName("rows")
    ->Arg(bench::Size(1000, 30))
    ->Arg(bench::Size(10000, 100))
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(bench::Seconds(2.0));

}  // namespace
