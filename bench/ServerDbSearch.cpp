// GetTableData of the server double over 10,000 rows of ten fields (one SELECT built from the
// metadata, its rows into a memory table, the data-set packet writer), beside a floor in the same
// iterations: the same rows read by a plain prepared SELECT, plus the data-set packet writer over
// a memory table that already holds them. The writer is our own code, so the figure is the
// overhead on it (overhead_vs_sqlite_and_writer), not a ratio to plain tools. Then the same request
// as a user makes it, the user's rights read and checked, beside the unchecked request, our own
// code again (overhead_vs_unchecked). Each also at 1,000 rows, the larger printing its growth
// beside the floor's.
#include "support/Sizes.h"
#include "Paired.h"

#include "Utils/Data/DataSetPacket.h"
#include "server/db/QuerySqlite.h"
#include "server/db/Rights.h"
#include "server/db/Schema.h"
#include "server/db/SearchRequest.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <sqlite3.h>

namespace {

// The database of the given rows, made once.
serverdb::Database& Db(int rowCount) {
  static std::map<int, std::unique_ptr<serverdb::Database>> made;
  std::unique_ptr<serverdb::Database>& db = made[rowCount];
  if (db == nullptr) db = [rowCount] {
    auto d = std::make_unique<serverdb::Database>(":memory:");
    serverdb::EnsureSchema(*d);
    serverdb::TableDef t;
    t.id = 500;
    t.name = "POLICIES";
    t.caption = "Полисы";
    t.key = "POLICY_ID";
    t.columns = serverdb::ParseColumns(
        "POLICY_ID F|POLICY_NUMBER S20|HOLDER S100|ADDRESS S200|INSURED_AMOUNT F|PREMIUM F|"
        "SIGNED_AT D|PAYMENTS_COUNT I|ACTIVE_BOOL B|NOTES S100");
    serverdb::CreateTable(*d, t);
    serverdb::Transaction tx(*d);
    serverdb::Statement ins(*d, "INSERT INTO POLICIES VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    for (int i = 1; i <= rowCount; ++i) {
      ins.Reset();
      ins.Bind(1, std::int64_t{i}).Bind(2, "П-" + std::to_string(100000 + i)).Bind(3, "Страхователь номер " + std::to_string(i));
      ins.Bind(4, "г. Алматы, ул. Абая, дом " + std::to_string(i % 300)).Bind(5, i * 1000.5).Bind(6, i * 12.25);
      ins.Bind(7, serverdb::DateTimeToSql(45000 + i % 365)).Bind(8, i % 12).Bind(9, i % 2);
      if (i % 3 == 0) ins.Bind(10, "примечание"); else ins.BindNull(10);
      ins.Run();
    }
    // An operator whose roles view the table, among rows for other tables.
    d->Exec("INSERT INTO ROLES VALUES (1, 'Оператор'), (2, 'Аудитор');"
            "INSERT INTO USERS (USER_ID, DISTINGUISHED_NAME, ACTIVE_BOOL) VALUES (901, 'ivanova', 1);"
            "INSERT INTO USERS_ROLES VALUES (1, 901, 1), (2, 901, 2);"
            "INSERT INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID, TABLE_ID, ACTION_TYPE_ID) VALUES "
            "(1, 2, NULL, 1), (2, 1, 500, 1), (3, 1, 500, 2), (4, 1, 500, 3), (5, 1, 501, 1), (6, 1, 502, 1)");
    tx.Commit();
    return d;
  }();
  return *db;
}

void ServerDbGetTableData(benchmark::State& state) {
  const int rowCount = static_cast<int>(state.range(0));
  serverdb::Database& db = Db(rowCount);
  TPacker request(nullptr);
  request.AddDouble(u"Search_In_Table_ID", 500);
  // The floor's table, filled once: the writer's share of the floor.
  TPacker first(nullptr);
  first.AddDouble(u"Search_In_Table_ID", 500);
  AnsiString text = serverdb::GetTableData(db, first);
  TPacker reply(&text);
  TdxMemData rows;
  GetDataSetFromPacket(&reply, &rows, 0, false);
  if (rows.RecordCount() != rowCount) state.SkipWithError("rows lost");

  bench::Paired paired(state);
  paired.OwnFloor("sqlite_and_writer", [&] {
    serverdb::Statement s(db, "SELECT POLICY_ID, POLICY_NUMBER, HOLDER, ADDRESS, INSURED_AMOUNT, PREMIUM, "
                              "julianday(SIGNED_AT) - 2415018.5, PAYMENTS_COUNT, ACTIVE_BOOL, NOTES FROM POLICIES "
                              "ORDER BY POLICY_ID");
    double sum = 0;
    std::size_t bytes = 0;
    while (s.Step()) {
      for (int i : {0, 4, 5, 6, 7, 8}) sum += sqlite3_column_double(s.Handle(), i);
      for (int i : {1, 2, 3, 9}) bytes += serverdb::ColumnText(s, i).size();
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(bytes);
    TPacker packet(nullptr);
    packet.AutoUpdate = false;
    PutDataSetToPacketBinary(&rows, &packet, false, 0);
    benchmark::DoNotOptimize(packet.GetPacket().size());
  });
  const double ratio = paired.Run([&] {
    AnsiString out = serverdb::GetTableData(db, request);
    benchmark::DoNotOptimize(out.size());
  });
  state.SetItemsProcessed(state.iterations() * rowCount);
  state.counters["overhead"] = ratio;
  bench::RecordGrowth(state, "GetTableData", rowCount, paired.WorkSeconds(), paired.FloorSeconds());
}

void ServerDbGetTableDataRightsChecked(benchmark::State& state) {
  const int rowCount = static_cast<int>(state.range(0));
  serverdb::Database& db = Db(rowCount);
  TPacker request(nullptr);
  request.AddDouble(u"Search_In_Table_ID", 500);
  bench::Paired paired(state);
  paired.OwnFloor("unchecked", [&] {
    AnsiString out = serverdb::GetTableData(db, request);
    benchmark::DoNotOptimize(out.size());
  });
  const double ratio = paired.WarmUp().Run([&] {
    const serverdb::UserRights rights(db, 901);
    AnsiString out = serverdb::GetTableData(db, request, &rights);
    benchmark::DoNotOptimize(out.size());
  });
  state.SetItemsProcessed(state.iterations() * rowCount);
  {
    // The checked reply holds every row: the operator may view the table.
    const serverdb::UserRights rights(db, 901);
    AnsiString out = serverdb::GetTableData(db, request, &rights);
    TPacker reply(&out);
    TdxMemData rows;
    GetDataSetFromPacket(&reply, &rows, 0, false);
    if (rows.RecordCount() != rowCount) state.SkipWithError("the checked reply lost rows");
  }
  bench::RecordGrowth(state, "RightsChecked", rowCount, paired.WorkSeconds(), paired.FloorSeconds());
  state.SetLabel("goal: overhead_vs_unchecked within 1.10; this run " + std::to_string(ratio));
}

}  // namespace

BENCHMARK(ServerDbGetTableData)->ArgName("rows")->Arg(bench::Size(1000, 30))->Arg(bench::Size(10000, 100))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ServerDbGetTableDataRightsChecked)->ArgName("rows")->Arg(bench::Size(1000, 30))->Arg(bench::Size(10000, 100))->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(bench::Seconds(1.0));
