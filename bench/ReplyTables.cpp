// A table of a store's reply read all or nothing (clients::ReadReplyTable: a damaged table leaves
// the data set as it was) beside the floor of reading it straight into the data set
// (GetDataSetFromPacket), in the same iterations (Paired.h): the ratio is what the guarantee
// costs. Into a new table, as at start-up, and into the table that holds the previous read, as a
// reload; a table of a directory's size (20 rows) and a large one (100,000 rows of ten fields).
#include "Paired.h"

#include "ConnectionsManager/ReplyTables.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemDataFast.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

AnsiString ReplyText(int records) {
  TdxMemDataFast ds(nullptr);
  const struct {
    const char16_t* name;
    TFieldType type;
    int size;
  } plans[] = {{u"ID", ftInteger, 0},    {u"NAME", ftString, 40}, {u"CODE", ftString, 10}, {u"SUM", ftFloat, 0},
               {u"RATE", ftCurrency, 0}, {u"WHEN", ftDateTime, 0}, {u"DAY", ftDate, 0},    {u"OK", ftBoolean, 0},
               {u"BIG", ftLargeint, 0},  {u"NOTE", ftWideString, 20}};
  for (const auto& p : plans) {
    TField* f = db::CreateField(p.type, &ds);
    f->SetFieldName(p.name);
    if (p.size > 0) f->SetSize(p.size);
    f->SetDataSet(&ds);
  }
  ds.Open();
  ds.DisableControls();
  for (int i = 0; i < records; ++i) {
    ds.Append();
    ds.Fields()->Fields(1)->SetAsInteger(i);
    ds.Fields()->Fields(2)->SetAsString(u"Страхователь номер " + IntToStr(i));
    ds.Fields()->Fields(3)->SetAsString(u"K" + IntToStr(i % 977));
    ds.Fields()->Fields(4)->SetAsFloat(i * 1.25);
    ds.Fields()->Fields(5)->SetAsFloat(i % 100 / 8.0);
    ds.Fields()->Fields(6)->SetAsDateTime(45000.5 + i % 365);
    ds.Fields()->Fields(7)->SetAsDateTime(45000 + i % 365);
    ds.Fields()->Fields(8)->SetAsBoolean(i % 2 == 0);
    ds.Fields()->Fields(9)->SetAsLargeInt(std::int64_t{i} * 1000003);
    if (i % 3 == 0) ds.Fields()->Fields(10)->SetAsString(u"примечание");
    ds.Post();
  }
  ds.EnableControls();
  AnsiString text;
  PutDataSetToPacket(&ds, &text, nullptr, u"", false, 0);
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
  paired.WarmUp().Floor("straight_read", [&] {
    read(floorTable, [&reply](TdxMemDataFast* t) { GetDataSetFromPacket(&reply, t, 0, false); });
  });
  paired.Run([&] { read(table, [&reply](TdxMemDataFast* t) { clients::ReadReplyTable(&reply, t, 0, false); }); });
}

void IntoNewTable(benchmark::State& state) { Read(state, false); }
void IntoTableRead(benchmark::State& state) { Read(state, true); }

}  // namespace

BENCHMARK(IntoNewTable)->Arg(20)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(IntoNewTable)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(IntoTableRead)->Arg(20)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(IntoTableRead)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
