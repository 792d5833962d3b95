#include "Platform/Rtl/Clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace rtl {

void IClock::Sleep(std::uint32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {

class SystemClock : public IClock {
 public:
  std::uint64_t TickMs() override {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  TDateTime Now() override {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&t, &local);
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
  }
};

SystemClock& System() {
  static SystemClock clock;
  return clock;
}

std::atomic<IClock*> g_clock{nullptr};

}  // namespace

IClock& Clock() {
  IClock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : System();
}

void SetClock(IClock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace rtl

std::uint32_t GetTickCount() { return static_cast<std::uint32_t>(rtl::Clock().TickMs()); }
std::uint64_t GetTickCount64() { return rtl::Clock().TickMs(); }
TDateTime Now() { return rtl::Clock().Now(); }
TDateTime Date() { return std::floor(Now()); }
TDateTime Time() {
  const TDateTime n = Now();
  return n - std::floor(n);
}
void Sleep(std::uint32_t ms) { rtl::Clock().Sleep(ms); }
