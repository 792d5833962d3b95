// The database description of 2,000 tables with 50,000 fields (plus a reference and a trigger a
// table, and 200 directories): loading it into the cache, and 1,000,000 lookups of a field by table
// and name. Floors measured in the same run:
// - for the load, building the same indexes with standard containers from the same memory tables:
//   every column the load keeps read from every row through the data set, tables by id and by name,
//   fields by id and by table, references by id and by master field, triggers and directories by
//   table (target: within 1.3x, "ratio_to_floor"); the cache must hold the floor's tables and fields.
//   The floor used before, reading the packets into the memory tables by the product's own reader (a
//   step before the load, not the load), is printed beside ("overhead_vs_packet_read");
// - for the lookups, the same lookups in a std::unordered_map (target: within 3x), each finding the
//   same field.
// Tables' fields are made on first use: the load with every table made after it is printed beside.
// Each also for 200 tables, the larger printing its growth beside the floor's (the lookups are as
// many at either size).
#include "support/Sizes.h"
#include "Paired.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/MetadataCache.h"

#include "../tests/support/MetadataCatalogue.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>

namespace {

using namespace metadata_test;

constexpr int kFieldsPerTable = 25;
const int kLookups = bench::Size(1000000, 1000);
// A load of 200 tables takes about a millisecond: over five rounds one slow round moves the growth
// figure by a point or more, while over fifty runs stay within about five percent of each other.
const int kLoadRounds = bench::Rounds(50);

struct Description {
  AnsiString packets[5];  // tables, fields, references, triggers, directories
  std::vector<std::unique_ptr<TdxMemDataFast>> read;
  std::vector<std::pair<double, String>> probes;

  explicit Description(int tableCount) {
    auto tables = MakeTablesTable();
    auto fields = MakeFieldsTable();
    auto refs = MakeReferencesTable();
    auto triggers = MakeTriggersTable();
    auto directories = MakeDirectoriesTable();
    std::vector<String> names;
    for (int f = 0; f < kFieldsPerTable; ++f) names.push_back(f == 0 ? u"ID" : u"COLUMN_" + IntToStr(f) + u"_ID");
    for (int t = 1; t <= tableCount; ++t) {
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
      probes.emplace_back(1 + rng() % tableCount, names[rng() % kFieldsPerTable]);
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

// The description of the given tables, made once.
const Description& Data(int tables) {
  static std::map<int, std::unique_ptr<Description>> made;
  std::unique_ptr<Description>& d = made[tables];
  if (d == nullptr) d = std::make_unique<Description>(tables);
  return *d;
}

int Tables(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("tables")->Arg(bench::Size(200, 10))->Arg(bench::Size(2000, 50));
}

// The load's floor: the indexes the load builds, with standard containers.
struct PlainIndexes {
  struct Table {
    std::vector<double> numbers;
    std::vector<String> texts;
    std::vector<std::size_t> fields, references, triggers;
    double directory = 0;
  };
  std::vector<Table> tables;
  std::unordered_map<double, std::size_t> tableById;
  std::vector<std::pair<String, std::size_t>> tableByName;
  std::vector<std::vector<double>> fields;  // the attributes of each field row
  std::vector<std::pair<double, std::size_t>> fieldById;
  std::vector<std::vector<double>> references;
  std::vector<std::pair<double, std::size_t>> referenceByMaster;
  std::vector<std::vector<double>> triggerNumbers;
  std::vector<String> triggerTexts;
};

// Every row's values of the named columns through the data set's own reading.
void ReadRows(TDataSet* ds, std::initializer_list<const char16_t*> numbers, std::initializer_list<const char16_t*> texts,
              const std::function<void(std::vector<double>&&, std::vector<String>&&)>& row) {
  std::vector<TField*> n, t;
  for (const char16_t* name : numbers) n.push_back(ds->FieldByName(name));
  for (const char16_t* name : texts) t.push_back(ds->FieldByName(name));
  for (ds->First(); !ds->Eof(); ds->Next()) {
    std::vector<double> values;
    values.reserve(n.size());
    for (TField* f : n) values.push_back(f->IsNull() ? 0 : f->AsFloat());
    std::vector<String> strings;
    strings.reserve(t.size());
    for (TField* f : t) strings.push_back(f->AsString());
    row(std::move(values), std::move(strings));
  }
}

PlainIndexes BuildPlainIndexes(const std::vector<std::unique_ptr<TdxMemDataFast>>& read) {
  PlainIndexes x;
  ReadRows(read[0].get(),
           {u"Table_ID", u"Sequence_ID", u"Link_Object_Class_ID", u"Tree_Bool", u"Virtual_Bool", u"User_Can_Insert_Bool",
            u"User_Can_Update_Bool", u"User_Can_Delete_Bool", u"User_Can_Union_Bool", u"New_After_Save_Bool",
            u"NOCLOSE_AFTER_SAVE_BOOL", u"HISTORY_BOOL", u"EXT_SEARCH_ENABLED_BOOL", u"BROWSER_REFRESH_TIMEOUT",
            u"LANG_RESOURCE_ID"},
           {u"Table_Name", u"Table_Caption", u"Primary_Key_Field"}, [&](std::vector<double>&& n, std::vector<String>&& t) {
             x.tableById.emplace(n[0], x.tables.size());
             x.tableByName.emplace_back(UpperCase(t[0]), x.tables.size());
             x.tables.push_back({std::move(n), std::move(t), {}, {}, {}, 0});
           });
  std::sort(x.tableByName.begin(), x.tableByName.end());
  ReadRows(read[1].get(),
           {u"Table_Field_ID", u"Table_ID", u"Data_Type_ID", u"Field_Size", u"Field_Precision", u"Field_NULLable_Type_ID",
            u"Unique_Level_Percent", u"Visible_Bool", u"Virtual_Bool", u"User_Can_Edit_Bool", u"Primary_Key_Bool",
            u"Simple_Search_Enabled_Bool", u"Clear_On_New_Bool", u"Table_ID_Field_ID", u"Data_Type_ID_Field_ID",
            u"EXACT_SEARCH_BOOL", u"SHOW_LINK_BUTTON_BOOL", u"Link_Object_Class_ID"},
           {}, [&](std::vector<double>&& n, std::vector<String>&&) {
             if (auto t = x.tableById.find(n[1]); t != x.tableById.end()) x.tables[t->second].fields.push_back(x.fields.size());
             x.fieldById.emplace_back(n[0], x.fields.size());
             x.fields.push_back(std::move(n));
           });
  std::sort(x.fieldById.begin(), x.fieldById.end());
  ReadRows(read[2].get(),
           {u"Table_Reference_ID", u"Reference_Type_ID", u"Master_Table_ID", u"Foreign_Table_ID", u"Master_Field_ID",
            u"Foreign_Field_ID", u"Bundle_Table_ID", u"BT_Master_Field_ID", u"BT_Foreign_Field_ID",
            u"Show_Before_Field_ID", u"Show_In_Parent_Form_Bool"},
           {}, [&](std::vector<double>&& n, std::vector<String>&&) {
             if (auto t = x.tableById.find(n[2]); t != x.tableById.end())
               x.tables[t->second].references.push_back(x.references.size());
             if (n[1] == 2 || n[1] == 3) x.referenceByMaster.emplace_back(n[4], x.references.size());
             x.references.push_back(std::move(n));
           });
  std::sort(x.referenceByMaster.begin(), x.referenceByMaster.end());
  ReadRows(read[3].get(),
           {u"System_Trigger_ID", u"Table_ID", u"System_Trigger_Type_ID", u"System_Picture_ID", u"Button_Field_ID",
            u"Button_Location"},
           {u"System_Trigger"}, [&](std::vector<double>&& n, std::vector<String>&& t) {
             if (auto table = x.tableById.find(n[1]); table != x.tableById.end())
               x.tables[table->second].triggers.push_back(x.triggerNumbers.size());
             x.triggerNumbers.push_back(std::move(n));
             x.triggerTexts.push_back(UpperCase(t[0]));
           });
  ReadRows(read[4].get(), {u"Directory_ID", u"Table_ID"}, {}, [&](std::vector<double>&& n, std::vector<String>&&) {
    if (auto t = x.tableById.find(n[1]); t != x.tableById.end()) x.tables[t->second].directory = n[0];
  });
  return x;
}

// Mean seconds an iteration of a floor took, by name and size.
std::map<std::pair<std::string, int>, double>& Floors() {
  static std::map<std::pair<std::string, int>, double> floors;
  return floors;
}

double Floor(const std::string& name, const benchmark::State& state) {
  const auto found = Floors().find({name, Tables(state)});
  return found != Floors().end() ? found->second : 0;
}

// Runs the body once an iteration and reports the mean; a floor keeps it, a target reports its ratio
// and, at the larger size, its growth beside the floor's.
template <class Body>
void Timed(benchmark::State& state, const std::string& floor, bool isFloor, Body body, const std::string& name) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double mean = total / static_cast<double>(state.iterations());
  if (isFloor) {
    Floors()[{floor, Tables(state)}] = mean;
    return;
  }
  const double floorMean = Floor(floor, state);
  if (floorMean > 0) state.counters["ratio_to_floor"] = mean / floorMean;
  bench::RecordGrowth(state, name, Tables(state), mean, floorMean);
}

void ReadPackets(benchmark::State& state) {
  const Description& d = Data(Tables(state));
  Timed(state, "read", true, [&] { benchmark::DoNotOptimize(d.Read()); }, "");
}
BENCHMARK(ReadPackets)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(kLoadRounds);

void BuildIndexes(benchmark::State& state) {
  const Description& d = Data(Tables(state));
  std::size_t fields = 0;
  Timed(state, "indexes", true, [&] { fields = BuildPlainIndexes(d.read).fieldById.size(); }, "");
  if (fields != static_cast<std::size_t>(Tables(state) * kFieldsPerTable)) state.SkipWithError("the floor lost fields");
}
BENCHMARK(BuildIndexes)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(kLoadRounds);

void LoadDescription(benchmark::State& state) {
  const Description& d = Data(Tables(state));
  Timed(state, "indexes", false, [&] { d.Load(); }, "LoadDescription");
  if (Floor("read", state) > 0 && state.counters.count("ratio_to_floor") != 0)
    state.counters["overhead_vs_packet_read"] = state.counters["ratio_to_floor"] * Floor("indexes", state) / Floor("read", state);
  state.counters["tables"] = static_cast<double>(TablesInfo.size());
  state.counters["fields"] = static_cast<double>(FieldsById.size());
  if (FieldsById.size() != static_cast<std::size_t>(Tables(state) * kFieldsPerTable)) state.SkipWithError("fields lost");
  const PlainIndexes plain = BuildPlainIndexes(d.read);
  if (plain.tables.size() != TablesInfo.size() || plain.fieldById.size() != FieldsById.size())
    state.SkipWithError("the cache holds other tables or fields than the floor's indexes");
}
BENCHMARK(LoadDescription)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(kLoadRounds);

// The load with every table's fields made after it, as a session that opens every table would pay.
void LoadDescriptionAndEveryTable(benchmark::State& state) {
  const Description& d = Data(Tables(state));
  Timed(
      state, "indexes", false,
      [&] {
        d.Load();
        for (const TTableInfo& t : TablesInfo) benchmark::DoNotOptimize(t.Fields.begin());
      },
      "LoadDescriptionAndEveryTable");
}
BENCHMARK(LoadDescriptionAndEveryTable)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(kLoadRounds);

struct KeyHash {
  std::size_t operator()(const std::pair<double, String>& k) const {
    return std::hash<double>()(k.first) * 31 + std::hash<String>()(k.second);
  }
};

void LookupInMap(benchmark::State& state) {
  const Description& d = Data(Tables(state));
  d.Load();
  std::unordered_map<std::pair<double, String>, TFldInfo*, KeyHash> map;
  for (TTableInfo& t : TablesInfo)
    for (TFldInfo& f : t.Fields) map.emplace(std::make_pair(t.TableId, f.FieldName), &f);
  Timed(
      state, "map", true, [&] {
        for (const auto& probe : d.probes) benchmark::DoNotOptimize(map.find(probe)->second);
      },
      "");
}
BENCHMARK(LookupInMap)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(bench::Rounds(5));

void LookupFieldByName(benchmark::State& state) {
  const Description& d = Data(Tables(state));
  d.Load();
  std::size_t missed = 0;
  Timed(
      state, "map", false,
      [&] {
        for (const auto& probe : d.probes)
          if (GetFieldInfoByName(probe.second, probe.first) == nullptr) ++missed;
      },
      "LookupFieldByName");
  if (missed != 0) state.SkipWithError("a lookup missed a field the description holds");
  std::unordered_map<std::pair<double, String>, TFldInfo*, KeyHash> map;
  for (TTableInfo& t : TablesInfo)
    for (TFldInfo& f : t.Fields) map.emplace(std::make_pair(t.TableId, f.FieldName), &f);
  for (std::size_t i = 0; i < std::min<std::size_t>(d.probes.size(), 1000); ++i)
    if (GetFieldInfoByName(d.probes[i].second, d.probes[i].first) != map.find(d.probes[i])->second) {
      state.SkipWithError("a lookup found another field than the map");
      break;
    }
}
BENCHMARK(LookupFieldByName)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(bench::Rounds(5));

}  // namespace
