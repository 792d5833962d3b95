// vesk-report's data files read into a table, beside a floor: the same file split with std::getline
// at line ends and separators, each value kept as a UTF-16 string in a vector of rows (no quotes, no
// types, no table). Two shapes: values of 4,000 characters, and short values in a column whose one
// long value makes it wide. The table must hold the floor's rows: as many, with the same first and
// last values.
#include "App/ReportTool/CsvTable.h"
#include "Platform/Vcl/DataModule.h"
#include "support/Sizes.h"
#include "Utils/Data/MemData.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::string LongValues(std::size_t bytes) {
  const std::string value(4000, 'z');
  std::string csv = "A;B\n";
  while (csv.size() < bytes) csv += value + ";" + value + "\n";
  return csv;
}

std::string ShortAmongLong(std::size_t bytes) {
  std::string csv = "NOTE;NUMBER\n" + std::string(60000, 'x') + ";1\n";
  for (int r = 0; csv.size() < bytes; ++r) csv += "Иванов;" + std::to_string(r) + "\n";
  return csv;
}

std::string Shape(int shape, std::size_t bytes) { return shape == 0 ? LongValues(bytes) : ShortAmongLong(bytes); }

void BM_CsvTable(benchmark::State& state) {
  const std::string csv = Shape(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  {
    // The floor's first and last values, and the table's.
    std::istringstream in(csv);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const auto firstValue = [](const std::string& line) { return line.substr(0, line.find(';')); };
    TDataModule module(nullptr);
    TDataSet* table = reporttool::CsvTable(csv, &module);
    TField* column = table->FindField(rtl::Utf8ToString(firstValue(lines[0])));
    table->First();
    const String first = column != nullptr ? column->AsString() : String();
    table->Last();
    const String last = column != nullptr ? column->AsString() : String();
    if (table->RecordCount() != static_cast<int>(lines.size()) - 1 || rtl::StringToUtf8(first) != firstValue(lines[1]) ||
        rtl::StringToUtf8(last) != firstValue(lines.back()))
      state.SkipWithError("the table holds other rows than the floor splits");
  }
  for (auto _ : state) {
    TDataModule module(nullptr);
    benchmark::DoNotOptimize(reporttool::CsvTable(csv, &module)->RecordCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(csv.size()));
}

void BM_CsvGetlineFloor(benchmark::State& state) {
  const std::string csv = Shape(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    std::istringstream in(csv);
    std::vector<std::vector<String>> rows;
    std::string line, value;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::vector<String>& row = rows.emplace_back();
      while (std::getline(fields, value, ';')) row.push_back(rtl::Utf8ToString(value));
    }
    benchmark::DoNotOptimize(rows.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(csv.size()));
}

}  // namespace

BENCHMARK(BM_CsvTable)->Args({0, bench::Size(16 << 20, 64 << 10)})->Args({1, bench::Size(16 << 20, 128 << 10)});
BENCHMARK(BM_CsvGetlineFloor)->Args({0, bench::Size(16 << 20, 64 << 10)})->Args({1, bench::Size(16 << 20, 128 << 10)});
