#include "Utils/Log/Trace.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/Threads.h"
#include "Utils/Log/Log.h"

#include <algorithm>
#include <memory>

namespace {

using TimerList = std::vector<std::unique_ptr<ThreadTimer>>;

// Guarded by the shared log lock; never destroyed, as threads may trace while the process exits.
TimerList& Timers() {
  static auto* timers = new TimerList;
  return *timers;
}

void RemoveTimer(std::uint32_t threadId) {
  rtl::CriticalSectionGuard lock(utils::LogLock());
  std::erase_if(Timers(), [threadId](const auto& t) { return t->ThreadId == threadId; });
}

// A thread that ends with traces still open takes its timer along, so that a later thread with the
// same id starts afresh.
struct TimerRelease {
  bool armed = false;
  ~TimerRelease() {
    if (armed) RemoveTimer(GetCurrentThreadId());
  }
};
thread_local TimerRelease t_release;

String Indent(std::size_t depth) { return depth > 1 ? StringOfChar(u' ', 2 * (depth - 1)) : String(); }

}  // namespace

ThreadTimer* FindThreadTimer(std::uint32_t threadId) {
  rtl::CriticalSectionGuard lock(utils::LogLock());
  TimerList& timers = Timers();
  for (const auto& t : timers)
    if (t->ThreadId == threadId) return t.get();
  auto timer = std::make_unique<ThreadTimer>();
  timer->ThreadId = threadId;
  timers.push_back(std::move(timer));
  return timers.back().get();
}

void TraceStart(const String& name, const String& context) {
  try {
    if (!IsLogLevelEnabled(llDebug)) return;
    ThreadTimer* timer = FindThreadTimer(GetCurrentThreadId());
    t_release.armed = true;
    timer->Ticks.push_back(GetTickCount());
    WriteLog(u"Start ", Indent(timer->Ticks.size()) + name, llDebug, context, String());
  } catch (...) {
    // Tracing never disturbs the traced operation.
  }
}

void TraceStop(const String& name, const String& context) {
  try {
    if (!IsLogLevelEnabled(llDebug)) return;
    const std::uint32_t now = GetTickCount();
    const std::uint32_t threadId = GetCurrentThreadId();
    ThreadTimer* timer = nullptr;
    {
      rtl::CriticalSectionGuard lock(utils::LogLock());
      for (const auto& t : Timers())
        if (t->ThreadId == threadId) timer = t.get();
    }
    if (timer == nullptr || timer->Ticks.empty()) return;
    const std::uint32_t start = timer->Ticks.back();
    const String indent = Indent(timer->Ticks.size());
    timer->Ticks.pop_back();
    if (timer->Ticks.empty()) RemoveTimer(threadId);
    const std::uint32_t elapsed = now - start;  // right across the tick's wrap-around
    const String text = indent + name + FormatDateTime(u" HH:nn:ss.zzz", elapsed / kMSecsPerDay);
    // The stop line's text passes through the code page, as it always has.
    WriteLog(u"Stop  ", rtl::AnsiToString(rtl::StringToAnsi(text)), llDebug, context, String());
  } catch (...) {
  }
}
