// An external report library reading a directory of 100,000 rows (an id, a name, an amount, a date)
// through the interface, each value as text and the numeric ones as numbers: in the host program,
// a process of its own that gets the rows over the channel (vesk-report-host, as every call of a
// library now runs), against the same library code in the client's own process over the client's
// functions, as libraries ran before. The in-process read is the floor: the counter
// overhead_vs_in_process is what the host's process and channel cost on top of it (wall time,
// since the work is shared between two processes; the host's start is included). Both sides must
// read the same rows, the same sums: else the program fails. Also at 10,000 rows.

#include "support/ReadRows.h"
#include "support/Runner.h"
#include "support/Sizes.h"

#include "Platform/Db/Fields.h"
#include "Platform/Vcl/Forms.h"
#include "Reports/ExternalHost.h"
#include "Reports/ExternalReportApi.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/MainDataModule.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// The main data module with the benchmark's directory of rows.
struct Directory {
  explicit Directory(int rows) : module(std::make_unique<TdmMain>(nullptr)) {
    dmMain = module.get();
    auto* data = new TdxMemData(module.get());
    data->SetName(u"mddirBENCH_ROWS");
    const std::pair<TFieldType, const char16_t*> fields[] = {
        {ftInteger, u"ROW_ID"}, {ftString, u"ROW_NAME"}, {ftFloat, u"AMOUNT"}, {ftDateTime, u"MADE_AT"}};
    for (const auto& [type, name] : fields) {
      TField* f = db::CreateField(type, data);
      f->SetFieldName(name);
      if (type == ftString) f->SetSize(40);
      f->SetDataSet(data);
    }
    data->Open();
    for (int i = 0; i < rows; ++i) {
      data->Append();
      data->Fields()->Fields(1)->SetAsInteger(i + 1);
      data->Fields()->Fields(2)->SetAsString(u"Договор страхования № " + IntToStr(100000 + i));
      data->Fields()->Fields(3)->SetAsFloat(1000.25 + i % 977);
      data->Fields()->Fields(4)->SetAsFloat(45000 + i % 365 + 0.5);
      data->Post();
    }
  }
  ~Directory() { dmMain = nullptr; }
  std::unique_ptr<TdmMain> module;
};

std::string Line(const bench::TReadSum& s) {
  char text[128];
  std::snprintf(text, sizeof text, "%d %ld %.4f %lu", s.ok ? 1 : 0, s.rows, s.numbers, s.textBytes);
  return text;
}

void BM_ExternalLibraryReadsRowsThroughTheHost(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Directory directory(rows);
  reports::SetExternalHostProgram(rtl::Utf8ToString(VESK_EXTERNAL_HOST));
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("vesk-bench-read-rows-" + std::to_string(::getpid()));
  ::setenv("BENCH_READ_ROWS_OUT", out.c_str(), 1);
  reports::THostCall call;
  call.Library = u"read-rows.so";
  call.Path = rtl::Utf8ToString(VESK_READ_ROWS_LIBRARY);
  call.FunctionName = u"ReadRows";
  call.Caption = u"Выдача отчета";

  using Clock = std::chrono::steady_clock;
  double floorSeconds = 0, hostSeconds = 0;
  for (auto _ : state) {
    // The floor: the same library code in this process over the client's functions.
    const Clock::time_point floorStart = Clock::now();
    bench::TReadSum inProcess;
    {
      reports::TExternalCallScope scope({1, {}});
      inProcess = bench::ReadAllRows(scope.DataModule(), "BENCH_ROWS");
    }
    const Clock::time_point hostStart = Clock::now();
    reports::THostOutcome outcome;
    {
      reports::TExternalCallScope scope({1, {}});
      outcome = reports::RunInHost(call);
    }
    const Clock::time_point end = Clock::now();
    floorSeconds += std::chrono::duration<double>(hostStart - floorStart).count();
    hostSeconds += std::chrono::duration<double>(end - hostStart).count();
    state.SetIterationTime(std::chrono::duration<double>(end - hostStart).count());

    std::ifstream in(out);
    std::string read;
    std::getline(in, read);
    if (outcome.Kind != reports::THostOutcome::Called || read != Line(inProcess) || inProcess.rows != rows) {
      state.SkipWithError(("the host read other rows: " + read + " against " + Line(inProcess) + " " +
                           rtl::StringToUtf8(outcome.Text))
                              .c_str());
      break;
    }
  }
  std::filesystem::remove(out);
  ::unsetenv("BENCH_READ_ROWS_OUT");
  reports::SetExternalHostProgram(String());
  const double n = static_cast<double>(state.iterations());
  if (n > 0 && floorSeconds > 0) {
    state.counters["in_process_ms"] = floorSeconds / n * 1000;
    state.counters["host_ms"] = hostSeconds / n * 1000;
    state.counters["overhead_vs_in_process"] = hostSeconds / floorSeconds;
    std::printf("%d rows: through the host %.1f ms, in process %.1f ms, ratio %.2f\n", rows, hostSeconds / n * 1000,
                floorSeconds / n * 1000, hostSeconds / floorSeconds);
  }
}
BENCHMARK(BM_ExternalLibraryReadsRowsThroughTheHost)
    ->Arg(bench::Size(100'000, 1'000))
    ->Arg(bench::Size(10'000, 100))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Rounds(5));

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::FailureWatch reporter;
  const int status = bench::RunBenchmarks(reporter);
  benchmark::Shutdown();
  return status;
}
