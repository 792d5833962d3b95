// A table of a store's reply read all or nothing (clients::ReadReplyTable: a damaged table leaves
// the data set as it was) beside the floor of reading it straight into the data set
// (GetDataSetFromPacket), in the same iterations (Paired.h): the ratio is what the guarantee
// costs. Into a new table, as at start-up, and into the table that holds the previous read, as a
// reload; a table of a directory's size (20 rows) and a large one (100,000 rows of ten fields). The
// floor is the product's own reader, so its figure is overhead_vs_straight_read, not a ratio. Both
// tables are compared record by record after the loop.
#include "support/Sizes.h"
#include "Paired.h"
#include "support/MixedTable.h"
#include "support/SameOutput.h"

#include "ConnectionsManager/ReplyTables.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemDataFast.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

AnsiString ReplyText(int records) {
  AnsiString text;
  PutDataSetToPacket(bench::MixedTable(records).get(), &text, nullptr, u"", false, 0);
  return text;
}

void Read(benchmark::State& state, bool reload) {
  const int records = static_cast<int>(state.range(0));
  AnsiString text = ReplyText(records);
  TPacker reply(&text);
  reply.AutoUpdate = false;
  // Each side its own table, named as the description's are.
  auto fresh = [] {
    auto t = std::make_unique<TdxMemDataFast>(nullptr);
    t->SetName(u"mddirTABLES");
    return t;
  };
  std::unique_ptr<TdxMemDataFast> floorTable = fresh(), table = fresh();
  auto read = [&](std::unique_ptr<TdxMemDataFast>& t, const std::function<void(TdxMemDataFast*)>& how) {
    if (!reload) t = fresh();
    how(t.get());
    if (t->RecordCount() != records) state.SkipWithError("records lost");
  };
  bench::Paired paired(state);
  paired.WarmUp().OwnFloor("straight_read", [&] {
    read(floorTable, [&reply](TdxMemDataFast* t) { GetDataSetFromPacket(&reply, t, 0, false); });
  });
  paired.Run([&] { read(table, [&reply](TdxMemDataFast* t) { clients::ReadReplyTable(&reply, t, 0, false); }); });
  if (bench::FloorsRan()) bench::FailOnDifference(state, bench::SameRecords(*table, *floorTable));
}

void IntoNewTable(benchmark::State& state) { Read(state, false); }
void IntoTableRead(benchmark::State& state) { Read(state, true); }

}  // namespace

BENCHMARK(IntoNewTable)->Arg(20)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(IntoNewTable)->Arg(bench::Size(100000, 2000))->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(10));
BENCHMARK(IntoTableRead)->Arg(20)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(IntoTableRead)->Arg(bench::Size(100000, 2000))->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(10));
