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

  // A floor that is our own code (the same engine without a part, our own reader): what the work
  // costs on top of it says nothing about speed against plain tools, so its counter is
  // overhead_vs_<name>, never a ratio.
  Paired& OwnFloor(std::string name, std::function<void()> floor) {
    Floor(std::move(name), std::move(floor));
    if (!floors_.empty()) floors_.back().own = true;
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

  // Both sides timed by the whole process's processor time instead of the calling thread's: for work
  // that other threads of the process do for it (the server double's), which a floor does itself.
  Paired& WholeProcess() {
    process_ = true;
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
    workMean_ = worked / n;
    for (const auto& f : floors_) {
      state_.counters[f.name + "_ms"] = f.seconds / n * 1e3;
      state_.counters[std::string(f.own ? "overhead_vs_" : "ratio_") + f.name] = worked / f.seconds;
    }
    return floors_.empty() ? 0 : worked / floors_.front().seconds;
  }

  // After Run: the mean seconds of an iteration of the work, and of the first floor (0 without one).
  double WorkSeconds() const { return workMean_; }
  double FloorSeconds() const {
    return floors_.empty() ? 0 : floors_.front().seconds / static_cast<double>(state_.iterations());
  }

 private:
  // The thread's processor time (or the process's, WholeProcess), not the wall clock: on a machine
  // shared with other work the thread waits for a processor now and then, and neither side should be
  // charged for it.
  double Seconds() const {
    timespec t{};
    clock_gettime(process_ ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  double Time(const std::function<void()>& f) {
    if (prepare_) prepare_();
    const double start = Seconds();
    f();
    benchmark::ClobberMemory();
    return Seconds() - start;
  }

  struct Entry {
    std::string name;
    std::function<void()> run;
    double seconds;
    bool own = false;
  };
  benchmark::State& state_;
  std::vector<Entry> floors_;
  std::function<void()> prepare_;
  bool warmUp_ = false;
  bool process_ = false;
  double workMean_ = 0;
};

// Growth: a benchmark run at two sizes of its input records each size's figures under its name;
// the larger size's run prints how much its work grew ("growth"), how much the floor's did
// ("floor_growth") and how much the input did ("size_growth"). Work that grows faster than its
// input, where the floor does not, shows there.
inline void RecordGrowth(benchmark::State& state, const std::string& name, double size, double workSeconds,
                         double floorSeconds) {
  struct Figures {
    double size, work, floor;
  };
  static std::vector<std::pair<std::string, Figures>> recorded;
  for (const auto& [n, f] : recorded) {
    if (n != name || f.size >= size || f.work <= 0) continue;
    state.counters["size_growth"] = size / f.size;
    state.counters["growth"] = workSeconds / f.work;
    if (f.floor > 0 && floorSeconds > 0) state.counters["floor_growth"] = floorSeconds / f.floor;
  }
  recorded.push_back({name, {size, workSeconds, floorSeconds}});
}

}  // namespace bench
