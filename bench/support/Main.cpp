// The program of the benchmarks that add nothing to the console's report.
#include "Runner.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::FailureWatch reporter;
  const int status = bench::RunBenchmarks(reporter);
  benchmark::Shutdown();
  return status;
}
