// The external report benchmark's library: reads the benchmark's directory through the interface
// and writes what it read into the file $BENCH_READ_ROWS_OUT, for the benchmark to compare.

#include "../support/ReadRows.h"

#include <cstdio>
#include <cstdlib>

namespace {
VeskDataModule* g_dataModule = nullptr;
}

extern "C" __attribute__((visibility("default"))) void SetDataModule(VeskDataModule* dataModule) {
  g_dataModule = dataModule;
}

extern "C" __attribute__((visibility("default"))) void ReadRows(VeskDynoformsStore*, VeskReportsStore*, double*) {
  const bench::TReadSum sum = bench::ReadAllRows(g_dataModule, "BENCH_ROWS");
  const char* out = std::getenv("BENCH_READ_ROWS_OUT");
  if (out == nullptr) return;
  if (std::FILE* f = std::fopen(out, "w")) {
    std::fprintf(f, "%d %ld %.4f %lu\n", sum.ok ? 1 : 0, sum.rows, sum.numbers, sum.textBytes);
    std::fclose(f);
  }
}
