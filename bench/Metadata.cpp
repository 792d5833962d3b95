// The database description of 2,000 tables with 50,000 fields (plus a reference and a trigger a
// table, and 200 directories): loading it into the cache, and 1,000,000 lookups of a field by table
// and name. Floors measured in the same run: reading the same packets into memory tables, and the
// same lookups in a std::unordered_map. Targets: the load within 1.3x of reading the packets, the
// lookups within 3x of the map. Each target reports "ratio_to_floor". Tables' fields are made on
// first use: the load with every table made after it is printed beside, against the same floor.
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/MetadataCache.h"

#include "../tests/support/MetadataCatalogue.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <unordered_map>

namespace {

using namespace metadata_test;

constexpr int kTables = 2000;
constexpr int kFieldsPerTable = 25;
constexpr int kLookups = 1000000;

struct Description {
  AnsiString packets[5];  // tables, fields, references, triggers, directories
  std::vector<std::unique_ptr<TdxMemDataFast>> read;
  std::vector<std::pair<double, String>> probes;

  Description() {
    auto tables = MakeTablesTable();
    auto fields = MakeFieldsTable();
    auto refs = MakeReferencesTable();
    auto triggers = MakeTriggersTable();
    auto directories = MakeDirectoriesTable();
    std::vector<String> names;
    for (int f = 0; f < kFieldsPerTable; ++f) names.push_back(f == 0 ? u"ID" : u"COLUMN_" + IntToStr(f) + u"_ID");
    for (int t = 1; t <= kTables; ++t) {
      const String name = u"TABLE_" + IntToStr(t);
      AddTable(tables.get(), {double(t), name.c_str(), u"Таблица", u"ID"});
      for (int f = 0; f < kFieldsPerTable; ++f)
        AddField(fields.get(), {t * 100.0 + f, double(t), names[f].c_str(), u"Поле", f == 0 ? 6 : 1 + f % 8, 50,
                                f == 0},
                 f + 1);
      if (t > 1) AddReference(refs.get(), {double(t), 2, double(t), t * 100.0 + 1, t - 1.0, (t - 1) * 100.0});
      AddRow(triggers.get(), {{u"System_Trigger_ID", double(t)}, {u"Table_ID", double(t)},
                              {u"System_Trigger", String(u"trigger")}, {u"System_Trigger_Type_ID", 10.0},
                              {u"System_Picture_ID", 0.0}, {u"Button_Field_ID", 0.0}, {u"Button_Location", 0.0}});
      if (t % 10 == 0)
        AddRow(directories.get(), {{u"Directory_ID", double(t)}, {u"Table_ID", double(t)},
                                   {u"Directory_Type_ID", 1.0}, {u"Table", name}});
    }
    TdxMemData* sources[5] = {tables.get(), fields.get(), refs.get(), triggers.get(), directories.get()};
    for (int i = 0; i < 5; ++i) packets[i] = PacketOf({sources[i]});
    read = Read();

    std::mt19937 rng(5);
    for (int i = 0; i < kLookups; ++i)
      probes.emplace_back(1 + rng() % kTables, names[rng() % kFieldsPerTable]);
  }

  // The packets read as a store reads them.
  std::vector<std::unique_ptr<TdxMemDataFast>> Read() const {
    std::vector<std::unique_ptr<TdxMemDataFast>> tables;
    for (const AnsiString& packet : packets) {
      AnsiString text = packet;
      tables.push_back(std::make_unique<TdxMemDataFast>());
      GetDataSetFromPacketText(&text, tables.back().get(), 0, true);
    }
    return tables;
  }

  void Load() const {
    LoadDBDescription(read[0].get(), read[1].get(), read[2].get(), read[3].get(), read[4].get());
  }
};

const Description& Data() {
  static const Description d;
  return d;
}

// Mean seconds an iteration of a floor took, by name.
std::unordered_map<std::string, double>& Floors() {
  static std::unordered_map<std::string, double> floors;
  return floors;
}

// Runs the body once an iteration and reports the mean; a floor keeps it, a target reports its ratio.
template <class Body>
void Timed(benchmark::State& state, const std::string& floor, bool isFloor, Body body) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double mean = total / static_cast<double>(state.iterations());
  if (isFloor) {
    Floors()[floor] = mean;
  } else if (Floors().count(floor) != 0) {
    state.counters["ratio_to_floor"] = mean / Floors()[floor];
  }
}

void ReadPackets(benchmark::State& state) {
  const Description& d = Data();
  Timed(state, "read", true, [&] { benchmark::DoNotOptimize(d.Read()); });
}
BENCHMARK(ReadPackets)->Unit(benchmark::kMillisecond)->Iterations(5);

void LoadDescription(benchmark::State& state) {
  const Description& d = Data();
  Timed(state, "read", false, [&] { d.Load(); });
  state.counters["tables"] = static_cast<double>(TablesInfo.size());
  state.counters["fields"] = static_cast<double>(FieldsById.size());
}
BENCHMARK(LoadDescription)->Unit(benchmark::kMillisecond)->Iterations(5);

// The load with every table's fields made after it, as a session that opens every table would pay.
void LoadDescriptionAndEveryTable(benchmark::State& state) {
  const Description& d = Data();
  Timed(state, "read", false, [&] {
    d.Load();
    for (const TTableInfo& t : TablesInfo) benchmark::DoNotOptimize(t.Fields.begin());
  });
}
BENCHMARK(LoadDescriptionAndEveryTable)->Unit(benchmark::kMillisecond)->Iterations(5);

struct KeyHash {
  std::size_t operator()(const std::pair<double, String>& k) const {
    return std::hash<double>()(k.first) * 31 + std::hash<String>()(k.second);
  }
};

void LookupInMap(benchmark::State& state) {
  const Description& d = Data();
  d.Load();
  std::unordered_map<std::pair<double, String>, TFldInfo*, KeyHash> map;
  for (TTableInfo& t : TablesInfo)
    for (TFldInfo& f : t.Fields) map.emplace(std::make_pair(t.TableId, f.FieldName), &f);
  Timed(state, "map", true, [&] {
    for (const auto& probe : d.probes) benchmark::DoNotOptimize(map.find(probe)->second);
  });
}
BENCHMARK(LookupInMap)->Unit(benchmark::kMillisecond)->Iterations(5);

void LookupFieldByName(benchmark::State& state) {
  const Description& d = Data();
  d.Load();
  Timed(state, "map", false, [&] {
    for (const auto& probe : d.probes) benchmark::DoNotOptimize(GetFieldInfoByName(probe.second, probe.first));
  });
}
BENCHMARK(LookupFieldByName)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
