#include "Utils/Log/Watchdog.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Win/StackTrace.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <dlfcn.h>
#include <signal.h>
#include <ucontext.h>

std::atomic<std::int32_t> FreezeTime{60000};
std::atomic<TLogProc> ErrorLogProc{nullptr};
std::atomic<TLogProc> ThreadLogProc{nullptr};

namespace {

constexpr std::uint32_t kProbeIntervalMs = 10000;

constexpr win::StackLineOptions kAllParts{};
constexpr win::StackLineOptions kExceptionStackParts{false, true, true, false};

// Every line followed by the line break, the last one too.
String JoinLines(const std::vector<String>& lines, std::u16string_view lineBreak) {
  String text;
  for (const String& line : lines) {
    text += line;
    text += lineBreak;
  }
  return text;
}

void Report(std::atomic<TLogProc>& hook, const String& text) {
  if (TLogProc proc = hook.load()) proc(text);
}

String ExceptionText(const std::exception_ptr& error) {
  if (!error) return u"std::terminate called without an active exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return ExceptionMessage(e);
  } catch (...) {
    return u"Unknown error";
  }
}

String ExceptionReport(const String& message, const win::StackTrace& stack) {
  std::vector<String> lines{u"An exception raised: " + message,
                            stack.empty() ? String(u"??") : win::StackFrameText(stack.front(), kAllParts),
                            u"Call stack:"};
  for (String& line : win::StackTraceLines(stack, kExceptionStackParts)) lines.push_back(std::move(line));
  return JoinLines(lines, u"\n");
}

bool IsRaiseFrame(void* address) {
  Dl_info info{};
  if (dladdr(static_cast<char*>(address) - 1, &info) == 0 || info.dli_sname == nullptr) return false;
  const char* name = info.dli_sname;
  return std::strcmp(name, "__cxa_throw") == 0 || std::strcmp(name, "__cxa_rethrow") == 0 ||
         std::strcmp(name, "_ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE") == 0;
}

// The stack of an exception that reached std::terminate: from the code that raised it when the run
// time has not unwound past it yet, else the stack as it stands.
win::StackTrace RaisedStack(win::StackTrace stack) {
  for (std::size_t i = 0; i + 1 < stack.size(); ++i)
    if (IsRaiseFrame(stack[i])) return win::StackTrace(stack.begin() + static_cast<std::ptrdiff_t>(i) + 1, stack.end());
  return stack;
}

std::terminate_handler g_previousTerminate = nullptr;
thread_local bool t_inTerminate = false;

[[noreturn]] void OnTerminate() {
  if (!t_inTerminate) {
    t_inTerminate = true;
    try {
      Report(ErrorLogProc, ExceptionReport(ExceptionText(std::current_exception()),
                                           RaisedStack(win::CaptureCurrentStack())));
    } catch (...) {
      // The process is ending anyway; a report that cannot be made is not sent.
    }
  }
  if (g_previousTerminate != nullptr) g_previousTerminate();
  std::abort();
}

// Active before main() runs, like the rest of the unit's start-up.
const bool g_terminateHooked = [] {
  g_previousTerminate = std::set_terminate(OnTerminate);
  rtl::SetThreadExceptionHook(&utils::NotifyUnhandledException);
  return true;
}();

// Signals that end the program without a word of their own. What ran before (the sanitizers' reports,
// the default action) still runs: the handler chains to it.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previousCrashActions[std::size(kCrashSignals)];
std::atomic<bool> g_crashHandlerInstalled{false};
std::atomic<bool> g_crashReported{false};

const char16_t* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return u"SIGSEGV";
    case SIGBUS: return u"SIGBUS";
    case SIGILL: return u"SIGILL";
    case SIGFPE: return u"SIGFPE";
    case SIGABRT: return u"SIGABRT";
    default: return u"?";
  }
}

void* FaultingInstruction(void* context) {
#if defined(__x86_64__)
  if (context != nullptr) return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (context != nullptr) return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
  return nullptr;
}

void OnCrashSignal(int signal, siginfo_t* info, void* context) {
  // One report per process: a fault inside the report itself (a broken heap) ends it silently.
  if (!g_crashReported.exchange(true)) {
    try {
      std::vector<String> lines{u"The program crashed: " + String(SignalName(signal)) + u" at " +
                                    win::StackFrameText(FaultingInstruction(context), kAllParts),
                                u"Call stack:"};
      for (String& line : win::StackTraceLines(win::CaptureCurrentStack(1), kAllParts)) lines.push_back(std::move(line));
      Report(ErrorLogProc, JoinLines(lines, u"\n"));
    } catch (...) {
    }
  }
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    if (kCrashSignals[i] != signal) continue;
    const struct sigaction& previous = g_previousCrashActions[i];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
      previous.sa_handler(signal);
    }
    break;
  }
  // Default action: the fault repeats on return (or the signal is raised again) and ends the process.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  if (signal == SIGABRT || (info != nullptr && info->si_code <= 0)) ::raise(signal);
}

// A thread that cannot be captured is said so rather than waited for.
void AppendStackLines(std::uint32_t threadId, std::vector<String>& lines) {
  const std::optional<win::StackTrace> trace = win::CaptureThreadStack(threadId, utils::kStackCaptureTimeoutMs);
  if (!trace) {
    lines.push_back(u"Call stack not available");
    return;
  }
  for (String& line : win::StackTraceLines(*trace, kAllParts)) lines.push_back(std::move(line));
}

String DumpOtherThreads() {
  std::vector<String> lines{String()};
  try {
    const std::uint32_t self = GetCurrentThreadId();
    for (std::uint32_t id : win::ProcessThreadIds()) {
      if (id == self) continue;
      lines.push_back(u"Thread ID " + IntToStr(id));
      AppendStackLines(id, lines);
      lines.push_back(String());
    }
  } catch (...) {
    // What was gathered so far is the dump.
  }
  return JoinLines(lines, u"\r\n");
}

// A stop request and the answers to the probes, shared with probes that may still wait in the main
// thread's queue after the watchdog has gone.
class WatchSignals {
 public:
  void Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
  }
  void Answer(std::uint64_t probe) {
    std::lock_guard lock(mutex_);
    if (probe > answered_) answered_ = probe;
    cv_.notify_all();
  }
  void WaitAnswer(std::uint64_t probe, std::int32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                 [&] { return stopped_ || answered_ >= probe; });
  }
  void Sleep(std::uint32_t ms) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopped_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::uint64_t answered_ = 0;
};

}  // namespace

class TFreezeThread : public TThread {
 public:
  explicit TFreezeThread(std::uint32_t watchedThreadId) : watchedThreadId_(watchedThreadId) {}
  String ClassName() const override { return u"TFreezeThread"; }

  void Stop() { Terminate(); }

 protected:
  void TerminatedSet() override { signals_->Stop(); }
  void Execute() override {
    std::uint64_t probe = 0;
    while (!Terminated()) {
      const std::uint32_t start = GetTickCount();
      // A probe left from an earlier freeze is withdrawn so that the queue does not grow.
      TThread::RemoveQueuedEvents(this);
      ++probe;
      TThread::Queue([signals = signals_, probe] { signals->Answer(probe); }, this);
      signals_->WaitAnswer(probe, FreezeTime.load());
      if (Terminated()) break;
      const std::uint32_t elapsed = GetTickCount() - start;
      if (static_cast<std::int64_t>(elapsed) >= FreezeTime.load()) FreezeReport();
      signals_->Sleep(kProbeIntervalMs);
    }
  }

 private:
  void FreezeReport() {
    try {
      std::vector<String> lines{u"Main window freezing detected"};
      AppendStackLines(watchedThreadId_, lines);
      Report(ErrorLogProc, JoinLines(lines, u"\n"));
    } catch (...) {
      // The watchdog goes on.
    }
  }

  const std::uint32_t watchedThreadId_;
  const std::shared_ptr<WatchSignals> signals_ = std::make_shared<WatchSignals>();
};

class TThreadDump : public TThread {
 public:
  explicit TThreadDump(std::uint32_t intervalMs) : interval_(intervalMs) {}
  String ClassName() const override { return u"TThreadDump"; }

  void Stop() { Terminate(); }

 protected:
  void TerminatedSet() override { signals_.Stop(); }
  void Execute() override {
    while (!Terminated()) {
      try {
        Report(ThreadLogProc, StringReplaceAll(DumpOtherThreads(), u"\r\n", u"\n"));
      } catch (...) {
      }
      signals_.Sleep(interval_);
    }
  }

 private:
  const std::uint32_t interval_;
  WatchSignals signals_;
};

namespace {

struct WatchdogUnit {
  WatchdogUnit() {
    // The main thread's queue must outlive this object, whose end waits for threads that use it:
    // touching it here makes it be built first and so destroyed last.
    TThread::RemoveQueuedEvents(this);
  }
  ~WatchdogUnit() { Finalize(); }

  void Finalize() {
    std::unique_ptr<TFreezeThread> freezeThread;
    std::unique_ptr<TThreadDump> dumpThread;
    {
      std::lock_guard lock(mutex);
      freezeThread = std::move(freeze);
      dumpThread = std::move(dump);
    }
    if (freezeThread) freezeThread->Stop();
    if (dumpThread) dumpThread->Stop();
  }

  std::mutex mutex;
  std::uintptr_t windowHandle = 0;
  std::unique_ptr<TFreezeThread> freeze;
  std::unique_ptr<TThreadDump> dump;
};

WatchdogUnit& Unit() {
  static WatchdogUnit unit;
  return unit;
}

}  // namespace

void startFreezeDetecting(std::uintptr_t windowHandle) {
  WatchdogUnit& unit = Unit();
  std::lock_guard lock(unit.mutex);
  if (unit.freeze) return;
  unit.windowHandle = windowHandle;
  unit.freeze = std::make_unique<TFreezeThread>(GetCurrentThreadId());
  unit.freeze->Start();
}

void startThreadDumping(std::uint32_t intervalMs) {
  WatchdogUnit& unit = Unit();
  std::lock_guard lock(unit.mutex);
  if (unit.dump) return;
  unit.dump = std::make_unique<TThreadDump>(intervalMs);
  unit.dump->Start();
}

String getCurrentThreadDump() {
  try {
    return DumpOtherThreads();
  } catch (...) {
    return String();
  }
}

namespace utils {

void NotifyUnhandledException(const std::exception_ptr& error) noexcept {
  try {
    Report(ErrorLogProc, ExceptionReport(ExceptionText(error), win::CaptureCurrentStack(1)));
  } catch (...) {
  }
}

void FinalizeWatchdog() { Unit().Finalize(); }

void InstallCrashHandler() {
  if (g_crashHandlerInstalled.exchange(true)) return;
  // Its own stack, so that a stack overflow can still be reported.
  static std::vector<char> alternateStack(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
  stack_t stack{};
  stack.ss_sp = alternateStack.data();
  stack.ss_size = alternateStack.size();
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = OnCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
    ::sigaction(kCrashSignals[i], &action, &g_previousCrashActions[i]);
}

}  // namespace utils
