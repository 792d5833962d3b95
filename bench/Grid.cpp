// The grid over a million records of five fields: grouped by one column, sorted by two, with a
// footer sum and a sum per group, beside std::sort of the same keys plus one summing pass in the
// same run (target: within 3x); and the first screen of an opened grid beside one pass over the
// same records held in a std::vector (target: at most one pass). Both also over 100,000 records,
// the larger printing its growth beside the floor's. Each checks its output against the floor's
// once a run: the sums and the number of groups, and the first screen's ids in the records' order.
#include "support/Sizes.h"
#include "Paired.h"
#include "Platform/Cx/cxGrid.h"
#include "Utils/Data/MemData.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

namespace {

constexpr int kScreenRows = 40;

struct Fixture {
  std::unique_ptr<TdxMemData> table = std::make_unique<TdxMemData>();
  TDataSource source{nullptr};
  std::unique_ptr<TcxGrid> grid = std::make_unique<TcxGrid>(nullptr);
  TcxGridDBTableView* view = nullptr;
  std::vector<std::tuple<String, double, int>> keys;  // region, amount, id

  explicit Fixture(int records) {
    const auto add = [&](TField* f, const String& name) {
      f->SetFieldName(name);
      f->SetDataSet(table.get());
    };
    add(new TIntegerField(table.get()), u"ID");
    auto* region = new TStringField(table.get());
    region->SetSize(20);
    add(region, u"Region");
    auto* name = new TStringField(table.get());
    name->SetSize(20);
    add(name, u"Name");
    add(new TFloatField(table.get()), u"Amount");
    add(new TDateTimeField(table.get()), u"Created");
    table->Open();
    std::mt19937 rng(777);
    std::uniform_int_distribution<int> regionOf(0, 49), cents(0, 10'000'000);
    table->DisableControls();
    TField* fId = table->FieldByName(u"ID");
    TField* fRegion = table->FieldByName(u"Region");
    TField* fName = table->FieldByName(u"Name");
    TField* fAmount = table->FieldByName(u"Amount");
    TField* fCreated = table->FieldByName(u"Created");
    for (int i = 0; i < records; ++i) {
      String r = u"Регион " + IntToStr(regionOf(rng));
      double amount = cents(rng) / 100.0;
      table->Append();
      fId->SetAsInteger(i + 1);
      fRegion->SetAsString(r);
      fName->SetAsString(u"Клиент " + IntToStr(i % 9973));
      fAmount->SetAsFloat(amount);
      fCreated->SetAsDateTime(45000 + i / 1000.0);
      table->Post();
      keys.emplace_back(r, amount, i + 1);
    }
    table->EnableControls();
    table->First();
    source.SetDataSet(table.get());
    TcxGridLevel* level = grid->Levels()->Add();
    view = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
    level->SetGridView(view);
    view->DataController()->SetDataSource(&source);
    view->DataController()->CreateAllItems();
  }

  TcxGridColumn* Column(const char16_t* field) const { return view->GetColumnByFieldName(field); }
};

// The grid over the given records, made once.
Fixture& Shared(int records) {
  static std::map<int, std::unique_ptr<Fixture>> made;
  std::unique_ptr<Fixture>& f = made[records];
  if (f == nullptr) f = std::make_unique<Fixture>(records);
  return *f;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void GridSortGroupSum(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  Fixture& f = Shared(records);
  auto* summary = f.view->DataController()->Summary();
  if (summary->FooterSummaryItems()->Count() == 0) {
    summary->FooterSummaryItems()->Add(f.Column(u"Amount"), spFooter, skSum);
    summary->DefaultGroupSummaryItems()->Add(f.Column(u"Amount"), spFooter, skSum);
  }
  double gridMs = 0, floorMs = 0;
  double checksum = 0;
  int gridGroups = 0, floorGroups = 0;
  for (auto _ : state) {
    // The grid: ungrouped and unsorted first, outside the timing.
    f.Column(u"Region")->SetGroupIndex(-1);
    f.Column(u"Amount")->SetSortOrder(soNone);
    f.Column(u"ID")->SetSortOrder(soNone);
    f.view->ViewData()->RowCount();
    auto t0 = std::chrono::steady_clock::now();
    f.Column(u"Region")->SetGroupIndex(0);
    f.Column(u"Amount")->SetSortOrder(soAscending);
    f.Column(u"ID")->SetSortOrder(soDescending);
    const int groups = f.view->ViewData()->RowCount();
    gridGroups = groups;
    double total = summary->FooterSummaryValues(0).AsDouble();
    for (int g = 0; g < groups; ++g)
      total += static_cast<TcxGridGroupRow*>(f.view->ViewData()->Rows(g))->SummaryValues(0).AsDouble();
    auto t1 = std::chrono::steady_clock::now();

    // The floor: the same keys sorted by the standard library, and one summing pass.
    std::vector<std::tuple<String, double, int>> keys = f.keys;
    auto t2 = std::chrono::steady_clock::now();
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
      if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
      if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) < std::get<1>(b);
      return std::get<2>(a) > std::get<2>(b);
    });
    double floorTotal = 0, groupSum = 0;
    floorGroups = keys.empty() ? 0 : 1;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i > 0 && std::get<0>(keys[i]) != std::get<0>(keys[i - 1])) {
        floorTotal += groupSum;
        groupSum = 0;
        ++floorGroups;
      }
      groupSum += std::get<1>(keys[i]);
      floorTotal += std::get<1>(keys[i]);
    }
    floorTotal += groupSum;
    auto t3 = std::chrono::steady_clock::now();
    gridMs += Ms(t1 - t0);
    floorMs += Ms(t3 - t2);
    checksum = total - floorTotal;
    benchmark::DoNotOptimize(checksum);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["grid_ms"] = gridMs / n;
  state.counters["floor_ms"] = floorMs / n;
  state.counters["ratio_to_floor"] = gridMs / floorMs;
  state.counters["sum_difference"] = checksum;
  // The grid's sums are the floor's, but for rounding.
  if (std::abs(checksum) > 1e-6 * std::abs(summary->FooterSummaryValues(0).AsDouble()) + 1e-3)
    state.SkipWithError("the grid's sums differ from the floor's");
  if (gridGroups != floorGroups) state.SkipWithError("the grid shows other groups than the floor makes");
  bench::RecordGrowth(state, "GridSortGroupSum", records, gridMs / n, floorMs / n);
}
BENCHMARK(GridSortGroupSum)
    ->ArgName("records")
    ->Arg(bench::Size(100'000, 200))
    ->Arg(bench::Size(1'000'000, 2'000))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Rounds(3));

void GridFirstScreen(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  Fixture& f = Shared(records);
  double screenMs = 0, passMs = 0;
  bool same = true;
  for (auto _ : state) {
    f.Column(u"Region")->SetGroupIndex(-1);
    f.Column(u"Amount")->SetSortOrder(soNone);
    f.Column(u"ID")->SetSortOrder(soNone);
    // Opening: the grid binds anew and shows its first rows.
    auto t0 = std::chrono::steady_clock::now();
    f.view->DataController()->SetDataSource(nullptr);
    f.view->DataController()->SetDataSource(&f.source);
    const int rows = f.view->ViewData()->RowCount();
    std::size_t chars = 0;
    for (int r = 0; r < kScreenRows && r < rows; ++r)
      for (int c = 0; c < f.view->ColumnCount(); ++c) chars += f.view->ViewData()->Rows(r)->DisplayTexts(c).size();
    auto t1 = std::chrono::steady_clock::now();
    // The floor: one pass over the records, reading one text of each.
    std::size_t passChars = 0;
    for (const auto& key : f.keys) passChars += std::get<0>(key).empty() ? 0 : 1;
    auto t2 = std::chrono::steady_clock::now();
    // The screen's rows are the first records, in the order they were appended.
    if (rows != static_cast<int>(f.keys.size()) || passChars != f.keys.size()) same = false;
    for (int r = 0; r < kScreenRows && r < rows; ++r)
      if (f.view->ViewData()->Rows(r)->DisplayTexts(f.Column(u"ID")->Index()) !=
          IntToStr(std::get<2>(f.keys[static_cast<std::size_t>(r)])))
        same = false;
    screenMs += Ms(t1 - t0);
    passMs += Ms(t2 - t1);
    benchmark::DoNotOptimize(chars + passChars);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["screen_ms"] = screenMs / n;
  state.counters["one_pass_ms"] = passMs / n;
  state.counters["ratio_to_floor"] = screenMs / passMs;
  if (!same) state.SkipWithError("the grid's first screen is not the first records");
  bench::RecordGrowth(state, "GridFirstScreen", records, screenMs / n, passMs / n);
}
BENCHMARK(GridFirstScreen)
    ->ArgName("records")
    ->Arg(bench::Size(100'000, 200))
    ->Arg(bench::Size(1'000'000, 2'000))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Rounds(3));

}  // namespace
