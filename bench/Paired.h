#pragma once
// Speed targets are ratios to a floor: plain tools doing the same work. Each iteration runs the
// floors and the measured work side by side, so that both see the same load of a shared machine;
// the benchmark's time is the work's processor time, and the counters give each floor's time and
// the ratio to it.
// With BENCH_WORK_ONLY set the floors are left out, for profiling the work alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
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

  // One untimed round of the floors and the work before the loop. Where both sides need the same
  // large buffers, whichever side runs first would otherwise alone pay for the process's first
  // touch of that memory, and the other side reuse it as freed.
  Paired& WarmUp() {
    warmUp_ = true;
    return *this;
  }

  // Runs the loop; returns the ratio to the first floor.
  double Run(const std::function<void()>& work) {
    if (warmUp_) {
      for (auto& f : floors_) Time(f.run);
      Time(work);
    }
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
  // The thread's processor time, not the wall clock: on a machine shared with other work the
  // thread waits for a processor now and then, and neither side should be charged for it.
  static double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  double Time(const std::function<void()>& f) {
    if (prepare_) prepare_();
    const double start = ThreadSeconds();
    f();
    benchmark::ClobberMemory();
    return ThreadSeconds() - start;
  }

  struct Entry {
    std::string name;
    std::function<void()> run;
    double seconds;
  };
  benchmark::State& state_;
  std::vector<Entry> floors_;
  std::function<void()> prepare_;
  bool warmUp_ = false;
};

}  // namespace bench
