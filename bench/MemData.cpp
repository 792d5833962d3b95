// The in-memory data set on a million records of five fields, beside the standard library doing
// the same work on plain keys: appending, sorting by a text and by a number, and Locate on an
// indexed and on an unindexed field. Targets: sorting within 3x of std::sort, an indexed Locate
// within 3x of std::lower_bound, and per record at most 1.4 times the raw field bytes resident, and
// the address space the table takes (its heap, padding included) within a tenth of that. The floors
// run in the same iterations (Paired.h). Each also over 100,000 records, the larger printing its
// growth beside the floor's. Once a run each checks its output against the floor's: a sort by number
// walks in std::sort's order, a sort by text gives the same texts, and each Locate lands on the
// record the floor's search finds.

#include "support/Sizes.h"
#include "Paired.h"

#include "Utils/Data/MemData.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <ctime>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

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

// The records of the given count, made once.
const Data& Source(int records) {
  static std::map<int, std::unique_ptr<Data>> made;
  std::unique_ptr<Data>& data = made[records];
  if (data == nullptr) data = std::make_unique<Data>([records] {
    Data d;
    std::mt19937 rng(12345);
    d.ids.resize(records);
    std::iota(d.ids.begin(), d.ids.end(), 1);
    std::shuffle(d.ids.begin(), d.ids.end(), rng);
    const String letters = u"абвгдежзийклмнопрстуфхцчшщыэюяABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::uniform_int_distribution<int> length(6, 18), letter(0, static_cast<int>(letters.size()) - 1);
    std::uniform_real_distribution<double> amount(0, 1e6);
    std::uniform_int_distribution<std::int32_t> code(0, records);
    for (int i = 0; i < records; ++i) {
      String name;
      for (int n = length(rng); n > 0; --n) name.push_back(letters[static_cast<std::size_t>(letter(rng))]);
      d.names.push_back(rtl::StringToAnsi(name));
      d.amounts.push_back(amount(rng));
      d.codes.push_back(code(rng));
    }
    std::uniform_int_distribution<std::int32_t> key(1, records);
    for (int i = 0; i < kLocates; ++i) d.locateKeys.push_back(key(rng));
    return d;
  }());
  return *data;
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

// The thread's processor time, in seconds.
double Seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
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

void Fill(TdxMemData* ds, const Data& d) {
  TField* id = ds->FieldByName(u"Id");
  TField* name = ds->FieldByName(u"Name");
  TField* amount = ds->FieldByName(u"Amount");
  TField* created = ds->FieldByName(u"Created");
  TField* code = ds->FieldByName(u"Code");
  for (std::size_t i = 0; i < d.ids.size(); ++i) {
    ds->Append();
    id->SetAsInteger(d.ids[i]);
    name->SetAsAnsiString(d.names[i]);
    amount->SetAsFloat(d.amounts[i]);
    created->SetAsDateTime(45000 + static_cast<double>(i) / 1000.0);
    code->SetAsInteger(d.codes[i]);
    ds->Post();
  }
}

// One filled table a size, shared by the searching and sorting benchmarks.
TdxMemData* Table(int records) {
  static std::map<int, std::unique_ptr<TdxMemData>> made;
  std::unique_ptr<TdxMemData>& table = made[records];
  if (table == nullptr) {
    table = NewTable();
    Fill(table.get(), Source(records));
  }
  return table.get();
}

int Records(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// The two sizes of every benchmark here.
void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("records")->Arg(bench::Size(100'000, 500))->Arg(bench::Size(1'000'000, 5'000));
}

void Append(benchmark::State& state) {
  const int records = Records(state);
  const Data& d = Source(records);
  std::size_t bytes = 0;
  double filled = 0;
  Footprint grown;
  bool first = true;
  for (auto _ : state) {
    const Footprint before = Measure();
    const double start = Seconds();
    auto ds = NewTable();
    Fill(ds.get(), d);
    filled += Seconds() - start;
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
  state.counters["records"] = records;
  state.counters["bytes_per_record"] = static_cast<double>(bytes) / records;
  state.counters["raw_field_bytes"] = kRawFieldBytes;
  state.counters["memory_ratio"] = static_cast<double>(bytes) / records / kRawFieldBytes;
  state.counters["resident_ratio"] = grown.resident / records / kRawFieldBytes;
  state.counters["heap_ratio"] = grown.mapped / records / kRawFieldBytes;
  state.counters["heap_to_resident"] = grown.resident > 0 ? grown.mapped / grown.resident : 0;
  bench::RecordGrowth(state, "Append", records, filled / static_cast<double>(state.iterations()), 0);
}
BENCHMARK(Append)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(bench::Rounds(2));

// Each round starts from the same unsorted order: sorted by Code, which the timing leaves out.
// The floor sorts a copy of the keys, also copied outside its timing.
template <class Key>
void SortBy(benchmark::State& state, const String& field, const std::vector<Key>& source) {
  TdxMemData* ds = Table(Records(state));
  std::vector<Key> keys;
  bench::Paired paired(state);
  paired.Floor("std_sort", [&] { std::sort(keys.begin(), keys.end()); });
  paired.Prepare([&] {
    ds->SetSortedField(u"Code");
    keys = source;
  });
  state.counters["ratio"] = paired.Run([&] { ds->SetSortedField(field); });
  {
    std::vector<Key> floor = source, walked;
    std::sort(floor.begin(), floor.end());
    ds->SetSortedField(field);
    TField* f = ds->FieldByName(field);
    for (ds->First(); !ds->Eof(); ds->Next()) {
      if constexpr (std::is_same_v<Key, double>) walked.push_back(f->AsFloat());
      else walked.push_back(f->AsAnsiString());
    }
    // Texts sort by the table's own rule, so only their set is the floor's.
    if constexpr (!std::is_same_v<Key, double>) std::sort(walked.begin(), walked.end());
    if (walked != floor) state.SkipWithError("the sorted table is not in the floor's order");
  }
  ds->SetSortedField(u"");
  bench::RecordGrowth(state, rtl::StringToUtf8(field), Records(state), paired.WorkSeconds(), paired.FloorSeconds());
}

void SortByString(benchmark::State& state) { SortBy(state, u"Name", Source(Records(state)).names); }
BENCHMARK(SortByString)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(3));

void SortByNumber(benchmark::State& state) { SortBy(state, u"Amount", Source(Records(state)).amounts); }
BENCHMARK(SortByNumber)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(3));

// Batches of Locate calls on an indexed field beside std::lower_bound on the same keys, sorted.
void LocateIndexed(benchmark::State& state) {
  TdxMemData* ds = Table(Records(state));
  if (ds->Indexes()->Count() == 0) ds->Indexes()->Add()->SetFieldName(u"Id");
  const Data& d = Source(Records(state));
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
  std::size_t missed = 0;
  state.counters["ratio"] = paired.Run([&] {
    for (std::size_t k = 0; k < kBatch; ++k)
      if (!ds->Locate(u"Id", d.locateKeys[workAt++ % d.locateKeys.size()], {})) ++missed;
  });
  if (missed != 0) state.SkipWithError("an indexed Locate missed a key the table holds");
  for (std::size_t k = 0; k < std::min<std::size_t>(100, d.locateKeys.size()); ++k) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), d.locateKeys[k]);
    if (it == sorted.end() || !ds->Locate(u"Id", d.locateKeys[k], {}) || ds->FieldByName(u"Id")->AsInteger() != *it) {
      state.SkipWithError("a Locate landed on another record than the floor's");
      break;
    }
  }
  state.counters["calls_per_iteration"] = kBatch;
  bench::RecordGrowth(state, "LocateIndexed", Records(state), paired.WorkSeconds(), paired.FloorSeconds());
}
BENCHMARK(LocateIndexed)->Apply(Sizes)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(bench::Rounds(kLocates / 1000));

// Batches of Locate calls on an unindexed field beside a plain loop over the same records in the
// same order: rows of the same fields in one array, in the order they were appended, walked through
// a list of pointers in the table's order. Both walks follow that order through memory scattered by
// the sorts before, so both grow with what the caches miss, not with the records alone.
void LocateUnindexed(benchmark::State& state) {
  const int records = Records(state);
  TdxMemData* ds = Table(records);
  const Data& d = Source(records);
  struct Row {
    std::int32_t id;
    char name[20];
    double amount;
    double created;
    std::int32_t code;
  };
  std::vector<Row> rows(d.ids.size());
  std::vector<std::size_t> appended(d.ids.size() + 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].id = d.ids[i];
    std::memcpy(rows[i].name, d.names[i].data(), std::min<std::size_t>(d.names[i].size(), sizeof rows[i].name));
    rows[i].amount = d.amounts[i];
    rows[i].created = 45000 + static_cast<double>(i) / 1000.0;
    rows[i].code = d.codes[i];
    appended[static_cast<std::size_t>(d.ids[i])] = i;
  }
  std::vector<const Row*> order;
  order.reserve(rows.size());
  TField* id = ds->FieldByName(u"Id");
  for (ds->First(); !ds->Eof(); ds->Next()) order.push_back(&rows[appended[static_cast<std::size_t>(id->AsInteger())]]);
  ds->First();
  // Codes of records taken at random: each walk stops at the first record of that code.
  const auto wanted = [&](std::size_t i) {
    return d.codes[static_cast<std::size_t>(d.locateKeys[i % d.locateKeys.size()] - 1)];
  };
  constexpr std::size_t kBatch = 20;
  std::size_t floorAt = 0, workAt = 0, missed = 0;
  bench::Paired paired(state);
  paired.Floor("plain_walk", [&] {
    for (std::size_t k = 0; k < kBatch; ++k) {
      const std::int32_t code = wanted(floorAt++);
      const auto it = std::find_if(order.begin(), order.end(), [code](const Row* r) { return r->code == code; });
      if (it == order.end()) ++missed;
      benchmark::DoNotOptimize(it);
    }
  });
  state.counters["ratio"] = paired.Run([&] {
    for (std::size_t k = 0; k < kBatch; ++k)
      if (!ds->Locate(u"Code", wanted(workAt++), {})) ++missed;
  });
  if (missed != 0) state.SkipWithError("a Locate missed a value the table holds");
  for (std::size_t k = 0; k < 20; ++k) {
    const std::int32_t code = wanted(k);
    const auto it = std::find_if(order.begin(), order.end(), [code](const Row* r) { return r->code == code; });
    if (it == order.end() || !ds->Locate(u"Code", code, {}) || id->AsInteger() != (*it)->id) {
      state.SkipWithError("a Locate landed on another record than the floor's walk");
      break;
    }
  }
  state.counters["calls_per_iteration"] = kBatch;
  bench::RecordGrowth(state, "LocateUnindexed", records, paired.WorkSeconds(), paired.FloorSeconds());
}
BENCHMARK(LocateUnindexed)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(25));

}  // namespace
