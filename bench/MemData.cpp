// The in-memory data set on a million records of five fields, beside the standard library doing
// the same work on plain keys: appending, sorting by a text and by a number, and Locate on an
// indexed and on an unindexed field. Targets: sorting within 3x of std::sort, an indexed Locate
// within 3x of std::lower_bound, and per record at most 1.4 times the raw field bytes resident, and
// the address space the table takes (its heap, padding included) within a tenth of that. The floors
// run in the same iterations (Paired.h).

#include "support/Sizes.h"
#include "Paired.h"

#include "Utils/Data/MemData.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

const int kRecords = bench::Size(1'000'000, 5'000);
const int kLocates = bench::Size(100'000, 1'000);
// Id 4, Name 20 characters, Amount 8, Created 8, Code 4.
constexpr double kRawFieldBytes = 4 + 20 + 8 + 8 + 4;

struct Data {
  std::vector<std::int32_t> ids;  // a permutation of 1..N
  std::vector<AnsiString> names;  // Windows-1251 text
  std::vector<double> amounts;
  std::vector<std::int32_t> codes;
  std::vector<std::int32_t> locateKeys;
};

const Data& Source() {
  static const Data data = [] {
    Data d;
    std::mt19937 rng(12345);
    d.ids.resize(kRecords);
    std::iota(d.ids.begin(), d.ids.end(), 1);
    std::shuffle(d.ids.begin(), d.ids.end(), rng);
    const String letters = u"абвгдежзийклмнопрстуфхцчшщыэюяABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::uniform_int_distribution<int> length(6, 18), letter(0, static_cast<int>(letters.size()) - 1);
    std::uniform_real_distribution<double> amount(0, 1e6);
    std::uniform_int_distribution<std::int32_t> code(0, kRecords);
    for (int i = 0; i < kRecords; ++i) {
      String name;
      for (int n = length(rng); n > 0; --n) name.push_back(letters[static_cast<std::size_t>(letter(rng))]);
      d.names.push_back(rtl::StringToAnsi(name));
      d.amounts.push_back(amount(rng));
      d.codes.push_back(code(rng));
    }
    std::uniform_int_distribution<std::int32_t> key(1, kRecords);
    for (int i = 0; i < kLocates; ++i) d.locateKeys.push_back(key(rng));
    return d;
  }();
  return data;
}

// The process's address space and resident memory, in bytes.
struct Footprint {
  double mapped = 0;
  double resident = 0;
};

Footprint Measure() {
  Footprint f;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "re")) {
    unsigned long long size = 0, resident = 0;
    if (std::fscanf(statm, "%llu %llu", &size, &resident) == 2) {
      const auto page = static_cast<double>(sysconf(_SC_PAGESIZE));
      f.mapped = static_cast<double>(size) * page;
      f.resident = static_cast<double>(resident) * page;
    }
    std::fclose(statm);
  }
  return f;
}

std::unique_ptr<TdxMemData> NewTable() {
  auto ds = std::make_unique<TdxMemData>();
  const auto add = [&](TField* f, const String& name) {
    f->SetFieldName(name);
    f->SetDataSet(ds.get());
  };
  add(new TIntegerField(ds.get()), u"Id");
  auto* name = new TStringField(ds.get());
  name->SetSize(20);
  add(name, u"Name");
  add(new TFloatField(ds.get()), u"Amount");
  add(new TDateTimeField(ds.get()), u"Created");
  add(new TIntegerField(ds.get()), u"Code");
  ds->Open();
  return ds;
}

void Fill(TdxMemData* ds) {
  const Data& d = Source();
  TField* id = ds->FieldByName(u"Id");
  TField* name = ds->FieldByName(u"Name");
  TField* amount = ds->FieldByName(u"Amount");
  TField* created = ds->FieldByName(u"Created");
  TField* code = ds->FieldByName(u"Code");
  for (int i = 0; i < kRecords; ++i) {
    ds->Append();
    id->SetAsInteger(d.ids[static_cast<std::size_t>(i)]);
    name->SetAsAnsiString(d.names[static_cast<std::size_t>(i)]);
    amount->SetAsFloat(d.amounts[static_cast<std::size_t>(i)]);
    created->SetAsDateTime(45000 + i / 1000.0);
    code->SetAsInteger(d.codes[static_cast<std::size_t>(i)]);
    ds->Post();
  }
}

// One filled table shared by the searching and sorting benchmarks.
TdxMemData* Table() {
  static const std::unique_ptr<TdxMemData> table = [] {
    auto ds = NewTable();
    Fill(ds.get());
    return ds;
  }();
  return table.get();
}

void Append(benchmark::State& state) {
  Source();
  std::size_t bytes = 0;
  Footprint grown;
  bool first = true;
  for (auto _ : state) {
    const Footprint before = Measure();
    auto ds = NewTable();
    Fill(ds.get());
    bytes = ds->MemFields()->MemoryUsed();
    state.PauseTiming();
    // The first round's growth: later rounds refill memory the allocator kept.
    if (first) {
      const Footprint after = Measure();
      grown = {after.mapped - before.mapped, after.resident - before.resident};
      first = false;
    }
    ds.reset();
    state.ResumeTiming();
  }
  state.counters["records"] = kRecords;
  state.counters["bytes_per_record"] = static_cast<double>(bytes) / kRecords;
  state.counters["raw_field_bytes"] = kRawFieldBytes;
  state.counters["memory_ratio"] = static_cast<double>(bytes) / kRecords / kRawFieldBytes;
  state.counters["resident_ratio"] = grown.resident / kRecords / kRawFieldBytes;
  state.counters["heap_ratio"] = grown.mapped / kRecords / kRawFieldBytes;
  state.counters["heap_to_resident"] = grown.resident > 0 ? grown.mapped / grown.resident : 0;
}
BENCHMARK(Append)->Unit(benchmark::kMillisecond)->Iterations(bench::Rounds(2));

// Each round starts from the same unsorted order: sorted by Code, which the timing leaves out.
// The floor sorts a copy of the keys, also copied outside its timing.
template <class Key>
void SortBy(benchmark::State& state, const String& field, const std::vector<Key>& source) {
  TdxMemData* ds = Table();
  std::vector<Key> keys;
  bench::Paired paired(state);
  paired.Floor("std_sort", [&] { std::sort(keys.begin(), keys.end()); });
  paired.Prepare([&] {
    ds->SetSortedField(u"Code");
    keys = source;
  });
  paired.Run([&] { ds->SetSortedField(field); });
  ds->SetSortedField(u"");
}

void SortByString(benchmark::State& state) { SortBy(state, u"Name", Source().names); }
BENCHMARK(SortByString)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(3));

void SortByNumber(benchmark::State& state) { SortBy(state, u"Amount", Source().amounts); }
BENCHMARK(SortByNumber)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(3));

// Batches of Locate calls on an indexed field beside std::lower_bound on the same keys, sorted.
void LocateIndexed(benchmark::State& state) {
  TdxMemData* ds = Table();
  if (ds->Indexes()->Count() == 0) ds->Indexes()->Add()->SetFieldName(u"Id");
  const Data& d = Source();
  ds->Locate(u"Id", d.locateKeys[0], {});  // builds the index
  std::vector<std::int32_t> sorted = d.ids;
  std::sort(sorted.begin(), sorted.end());
  constexpr std::size_t kBatch = 1000;
  std::size_t floorAt = 0, workAt = 0;
  bench::Paired paired(state);
  paired.Floor("lower_bound", [&] {
    for (std::size_t k = 0; k < kBatch; ++k) {
      const auto it = std::lower_bound(sorted.begin(), sorted.end(), d.locateKeys[floorAt++ % d.locateKeys.size()]);
      benchmark::DoNotOptimize(it);
    }
  });
  paired.Run([&] {
    for (std::size_t k = 0; k < kBatch; ++k) {
      const bool found = ds->Locate(u"Id", d.locateKeys[workAt++ % d.locateKeys.size()], {});
      benchmark::DoNotOptimize(found);
    }
  });
  state.counters["calls_per_iteration"] = kBatch;
}
BENCHMARK(LocateIndexed)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(bench::Rounds(kLocates / 1000));

void LocateUnindexed(benchmark::State& state) {
  TdxMemData* ds = Table();
  const Data& d = Source();
  std::size_t i = 0;
  for (auto _ : state) {
    const bool found = ds->Locate(u"Code", d.codes[static_cast<std::size_t>(d.locateKeys[i++ % d.locateKeys.size()] - 1)], {});
    benchmark::DoNotOptimize(found);
  }
}
// Each call walks the records in store order, scattered over memory by the sorts before: this one
// takes minutes.
BENCHMARK(LocateUnindexed)->Unit(benchmark::kMicrosecond)->Iterations(bench::Rounds(kLocates));

}  // namespace
