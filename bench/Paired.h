#pragma once
// Speed targets are ratios to a floor: plain tools doing the same work. Each iteration runs the
// floors and the measured work side by side, so that both see the same load of a shared machine;
// the benchmark's time is the work's, and the counters give each floor's time and the ratio to it.
// With BENCH_WORK_ONLY set the floors are left out, for profiling the work alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class Paired {
 public:
  explicit Paired(benchmark::State& state) : state_(state) {}

  Paired& Floor(std::string name, std::function<void()> floor) {
    if (std::getenv("BENCH_WORK_ONLY") != nullptr) return *this;
    floors_.push_back({std::move(name), std::move(floor), 0});
    return *this;
  }

  // Untimed, before each floor and before the work.
  Paired& Prepare(std::function<void()> prepare) {
    prepare_ = std::move(prepare);
    return *this;
  }

  // Runs the loop; returns the ratio to the first floor.
  double Run(const std::function<void()>& work) {
    double worked = 0;
    bool workFirst = false;
    for (auto _ : state_) {
      // Turn about, so that neither side always finds the other's data in the caches.
      workFirst = !workFirst;
      double seconds = 0;
      if (workFirst) seconds = Time(work);
      for (auto& f : floors_) f.seconds += Time(f.run);
      if (!workFirst) seconds = Time(work);
      worked += seconds;
      state_.SetIterationTime(seconds);
    }
    const double n = static_cast<double>(state_.iterations());
    for (const auto& f : floors_) {
      state_.counters[f.name + "_ms"] = f.seconds / n * 1e3;
      state_.counters["ratio_" + f.name] = worked / f.seconds;
    }
    return floors_.empty() ? 0 : worked / floors_.front().seconds;
  }

 private:
  double Time(const std::function<void()>& f) {
    if (prepare_) prepare_();
    const auto start = std::chrono::steady_clock::now();
    f();
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  struct Entry {
    std::string name;
    std::function<void()> run;
    double seconds;
  };
  benchmark::State& state_;
  std::vector<Entry> floors_;
  std::function<void()> prepare_;
};

}  // namespace bench
