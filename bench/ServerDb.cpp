// The server database's description reply for a large catalogue (2,000 tables, 50,000 fields; also
// a tenth of it, the larger printing its growth beside the floors'):
// writing the ten metadata tables into a reply packet. Floors measured in the same run: SQLite
// alone stepping the same ten queries and reading every value, and the landed packet writer
// putting the same rows, already in memory tables, into a packet. The reply is both of these
// plus filling the memory tables; the figures show the share of each (the writer is our own code:
// overhead_vs_packet_write). The reply's tables must hold the rows the queries step. Also the directory rows of
// the generated table of 100,000 rows against stepping its query. No target is set here: the
// end-to-end search target belongs to the client store's benchmark.
#include "support/Sizes.h"
#include "server/db/DataSets.h"
#include "server/db/Demo.h"
#include "server/db/Directories.h"
#include "server/db/Schema.h"

#include "Utils/Data/DataSetPacket.h"

#include "Paired.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

namespace {

using namespace serverdb;

// The catalogue of the given tenths of the full one (fields and rows in proportion), made once.
Database& Catalog(int tenths) {
  static std::map<int, std::unique_ptr<Database>> made;
  std::unique_ptr<Database>& db = made[tenths];
  if (db == nullptr) {
    db = std::make_unique<Database>(":memory:");
    const LargeCatalogOptions full = bench::Short() ? LargeCatalogOptions{50, 1000, 1000} : LargeCatalogOptions{};
    CreateLargeCatalog(*db, {full.tables * tenths / 10, full.fields * tenths / 10, full.bigTableRows * tenths / 10,
                             full.firstTableId});
  }
  return *db;
}

const char* const kDescribed[] = {"TABLES", "TABLES_FIELDS", "TABLES_REFERENCES", "RECORD_PREVIEW_FIELDS",
                                  "HISTORY_TABLES", "INPUT_CHECKING_FIELDS", "CONTEXT_INDEXES",
                                  "DYNAMIC_LINKS_TABLES", "SYSTEM_TRIGGERS_PARAMETERS", "TABLES_FIELDS_GROUPS"};

// Steps a query and touches every value, the way a reader of the rows must.
std::size_t StepAll(Database& db, const std::string& sql) {
  Statement st(db, sql);
  std::size_t bytes = 0;
  while (st.Step()) {
    for (int i = 0; i < st.ColumnCount(); ++i) {
      switch (st.ColumnType(i)) {
        case 1: bytes += static_cast<std::size_t>(st.Int64(i) & 1); break;
        case 2: bytes += st.Double(i) > 0; break;
        case 3: bytes += st.Text(i).size(); break;
        default: break;
      }
    }
  }
  return bytes;
}

void Description(benchmark::State& state) {
  const int tenths = static_cast<int>(state.range(0));
  Database& db = Catalog(tenths);
  // The memory tables of one reply, read back once, for the writer's floor.
  AnsiString once;
  {
    TPacker reply(&once);
    WriteDBDescription(db, reply);
  }
  std::vector<std::unique_ptr<TdxMemData>> tables;
  for (int i = 0; i < 10; ++i) {
    tables.push_back(std::make_unique<TdxMemData>());
    TPacker packer(&once);
    GetDataSetFromPacket(&packer, tables.back().get(), i, false);
  }
  bench::Paired paired(state);
  paired
      .Floor("sqlite_rows",
             [&] {
               std::size_t n = 0;
               for (const char* t : kDescribed) n += StepAll(db, std::string("SELECT * FROM ") + t);
               benchmark::DoNotOptimize(n);
             })
      .OwnFloor("packet_write", [&] {
        AnsiString text;
        TPacker reply(&text);
        for (int i = 0; i < 10; ++i) PutDataSet(reply, *tables[static_cast<std::size_t>(i)], i);
        benchmark::DoNotOptimize(reply.GetPacket().size());
      });
  std::size_t written = 0;
  const double ratio = paired.Run([&] {
    AnsiString text;
    TPacker reply(&text);
    WriteDBDescription(db, reply);
    written = reply.GetPacket().size();
  });
  if (written < once.size() / 2) state.SkipWithError("the description lost its tables");
  for (int i = 0; i < 10; ++i) {
    Statement count(db, std::string("SELECT COUNT(*) FROM ") + kDescribed[i]);
    if (!count.Step() || count.Int64(0) != tables[static_cast<std::size_t>(i)]->RecordCount())
      state.SkipWithError((std::string("the reply's ") + kDescribed[i] + " holds other rows than its query steps").c_str());
  }
  state.counters["ratio"] = ratio;
  bench::RecordGrowth(state, "Description", tenths, paired.WorkSeconds(), paired.FloorSeconds());
}
BENCHMARK(Description)->ArgName("tenths")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(3));

void BigTableRows(benchmark::State& state) {
  const int tenths = static_cast<int>(state.range(0));
  Database& db = Catalog(tenths);
  const int expected = (bench::Short() ? 1000 : 100000) * tenths / 10;
  int rows = 0;
  bench::Paired paired(state);
  paired.Floor("sqlite_rows", [&] { benchmark::DoNotOptimize(StepAll(db, "SELECT * FROM GEN_TABLE_1 ORDER BY GEN_ID")); });
  const double ratio = paired.Run([&] { rows = TableRows(db, 1001)->RecordCount(); });
  if (rows != expected) state.SkipWithError("the table's rows were not all read");
  state.counters["ratio"] = ratio;
  bench::RecordGrowth(state, "BigTableRows", tenths, paired.WorkSeconds(), paired.FloorSeconds());
}
BENCHMARK(BigTableRows)->ArgName("tenths")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(3));

}  // namespace
