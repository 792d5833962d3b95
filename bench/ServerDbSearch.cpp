// GetTableData of the server double over 10,000 rows of ten fields (one SELECT built from the
// metadata, its rows into a memory table, the data-set packet writer), beside a floor in the same
// iterations: the same rows read by a plain prepared SELECT, each value appended as bytes (numbers
// in their eight bytes, texts after their length) and the bytes put in Base64 into a packet's text
// by OpenSSL (support/Floors.h). The floor leaves out the field descriptions built from the
// metadata, the rows held as a table and texts converted to one-byte code pages. The floor used
// before, the same SELECT plus the product's packet writer over a memory table that already holds
// the rows, is printed beside (overhead_vs_sqlite_and_writer). The work's reply must hold the rows
// the floor steps (their count, the sum of their numbers, the first and last rows' texts). Then the
// same request as a user makes it, the user's rights read and checked, beside the unchecked request
// (our own code on both sides: overhead_vs_unchecked), both replies the same. Each also at 1,000
// rows, the larger printing its growth beside the floor's.
#include "support/Sizes.h"
#include "Paired.h"
#include "support/Floors.h"
#include "support/SameOutput.h"

#include "Utils/Data/DataSetPacket.h"
#include "server/db/QuerySqlite.h"
#include "server/db/Rights.h"
#include "server/db/Schema.h"
#include "server/db/SearchRequest.h"

#include <benchmark/benchmark.h>

#include <map>
#include <cmath>
#include <memory>
#include <string>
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

  const char* const select =
      "SELECT POLICY_ID, POLICY_NUMBER, HOLDER, ADDRESS, INSURED_AMOUNT, PREMIUM, julianday(SIGNED_AT) - 2415018.5, "
      "PAYMENTS_COUNT, ACTIVE_BOOL, NOTES FROM POLICIES ORDER BY POLICY_ID";
  std::string bytes, packet;
  double floorSum = 0;
  int floorRows = 0;
  std::string firstTexts, lastTexts;
  bench::Paired paired(state);
  paired.Floor("sqlite_and_appends", [&] {
    bench::SqliteStatement s(db.Handle(), select);
    bytes.clear();
    floorSum = 0;
    floorRows = 0;
    while (s.Step()) {
      for (int i = 0; i < 10; ++i) {
        if (i == 1 || i == 2 || i == 3 || i == 9) {
          bench::AppendText(bytes, s.Text(i));
        } else {
          bench::AppendNumber(bytes, s.Double(i));
          floorSum += s.Double(i);
        }
      }
      if (++floorRows == 1) firstTexts = std::string(s.Text(1)) + "|" + std::string(s.Text(2));
      lastTexts = std::string(s.Text(1)) + "|" + std::string(s.Text(2));
    }
    packet.assign("<Parameters>");
    bench::AppendBytesParameter(packet, "TABLE0.DATA", bytes, false);
    packet += "</Parameters>";
    benchmark::DoNotOptimize(packet.data());
  });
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
  AnsiString out;
  const double ratio = paired.Run([&] {
    out = serverdb::GetTableData(db, request);
    benchmark::DoNotOptimize(out.size());
  });
  state.SetItemsProcessed(state.iterations() * rowCount);
  state.counters["ratio"] = ratio;
  if (bench::FloorsRan()) {
    TPacker answer(&out);
    TdxMemData got;
    GetDataSetFromPacket(&answer, &got, 0, false);
    double sum = 0;
    std::string first, last;
    for (got.First(); !got.Eof(); got.Next()) {
      for (const char16_t* name : {u"POLICY_ID", u"INSURED_AMOUNT", u"PREMIUM", u"SIGNED_AT", u"PAYMENTS_COUNT", u"ACTIVE_BOOL"})
        if (TField* v = got.FieldByName(name); !v->IsNull())
          sum += v->DataType() == ftBoolean ? (v->AsBoolean() ? 1.0 : 0.0) : v->AsFloat();
      last = rtl::StringToUtf8(got.FieldByName(u"POLICY_NUMBER")->AsString() + u"|" + got.FieldByName(u"HOLDER")->AsString());
      if (first.empty()) first = last;
    }
    if (got.RecordCount() != floorRows || std::abs(sum - floorSum) > 1e-9 * std::abs(floorSum) || first != firstTexts ||
        last != lastTexts)
      bench::FailOnDifference(state, "the reply holds other rows than the floor steps (" + std::to_string(got.RecordCount()) +
                                         " rows, first " + first + ", last " + last + "; the floor's " +
                                         std::to_string(floorRows) + ", " + firstTexts + ", " + lastTexts + ")");
  }
  bench::RecordGrowth(state, "GetTableData", rowCount, paired.WorkSeconds(), paired.FloorSeconds());
}

void ServerDbGetTableDataRightsChecked(benchmark::State& state) {
  const int rowCount = static_cast<int>(state.range(0));
  serverdb::Database& db = Db(rowCount);
  TPacker request(nullptr);
  request.AddDouble(u"Search_In_Table_ID", 500);
  bench::Paired paired(state);
  AnsiString unchecked;
  paired.OwnFloor("unchecked", [&] {
    unchecked = serverdb::GetTableData(db, request);
    benchmark::DoNotOptimize(unchecked.size());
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
    if (bench::FloorsRan() && out != unchecked) bench::FailOnDifference(state, "the checked reply is not the unchecked one");
  }
  bench::RecordGrowth(state, "RightsChecked", rowCount, paired.WorkSeconds(), paired.FloorSeconds());
  state.SetLabel("goal: overhead_vs_unchecked within 1.10; this run " + std::to_string(ratio));
}

}  // namespace

BENCHMARK(ServerDbGetTableData)->ArgName("rows")->Arg(bench::Size(1000, 30))->Arg(bench::Size(10000, 100))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ServerDbGetTableDataRightsChecked)->ArgName("rows")->Arg(bench::Size(1000, 30))->Arg(bench::Size(10000, 100))->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(bench::Seconds(1.0));
