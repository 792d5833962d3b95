#pragma once
// The process's own CPU time, so that a benchmark's figures hold on a machine other work shares.
#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>

namespace bench {

inline double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The CPU seconds one call of f took.
inline double Timed(const std::function<void()>& f) {
  const double start = ProcessSeconds();
  f();
  benchmark::ClobberMemory();
  return ProcessSeconds() - start;
}

}  // namespace bench
