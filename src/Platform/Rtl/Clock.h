#pragma once
// The one source of ticks and wall-clock time. Tests install a manual clock so that nothing
// waits for real time to pass.

#include "Platform/Rtl/DateUtils.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace rtl {

class IClock {
 public:
  virtual ~IClock() = default;
  // Monotonic milliseconds since an arbitrary start.
  virtual std::uint64_t TickMs() = 0;
  // Local date and time.
  virtual TDateTime Now() = 0;
  // Waits that long; a test clock moves instead of waiting.
  virtual void Sleep(std::uint32_t ms);
};

// The clock in use: the system's unless a test installed another.
IClock& Clock();
// Installs a clock (nullptr restores the system's). The caller keeps it alive while installed.
void SetClock(IClock* clock);

// A clock that moves only when told to; safe to read from any thread.
class ManualClock : public IClock {
 public:
  explicit ManualClock(TDateTime now = 0, std::uint64_t tick = 1000) : now_(now), tick_(tick) {}
  std::uint64_t TickMs() override { return tick_.load(); }
  TDateTime Now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Moves both the tick and the wall clock forward.
  void Advance(std::uint64_t ms) {
    tick_ += ms;
    std::lock_guard lock(mutex_);
    now_ += static_cast<double>(ms) / kMSecsPerDay;
  }
  void Sleep(std::uint32_t ms) override { Advance(ms); }
  void SetNow(TDateTime now) {
    std::lock_guard lock(mutex_);
    now_ = now;
  }

 private:
  std::mutex mutex_;
  TDateTime now_;
  std::atomic<std::uint64_t> tick_;
};

// Installs a clock for the life of a scope.
class ScopedClock {
 public:
  explicit ScopedClock(IClock& clock) { SetClock(&clock); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace rtl

// The original's 32-bit millisecond tick: it wraps after 49.7 days, as callers expect.
std::uint32_t GetTickCount();
std::uint64_t GetTickCount64();
TDateTime Now();
TDateTime Date();
TDateTime Time();
// Waits on the process clock.
void Sleep(std::uint32_t ms);
