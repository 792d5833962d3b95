#include "Utils/Log/Watchdog.h"

#include "Platform/Rtl/SysUtils.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Win/StackTrace.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unwind.h>

#include <fstream>
#include <optional>

using namespace std::chrono_literals;

// Named procedures with external linkage, so that they appear by name in the reports.
__attribute__((noinline)) void WatchdogTestBlockMainLoop(std::chrono::milliseconds time) {
  std::this_thread::sleep_for(time);
  asm volatile("");
}

__attribute__((noinline)) win::StackTrace WatchdogTestOwnStack() {
  win::StackTrace stack = win::CaptureCurrentStack();
  asm volatile("");
  return stack;
}

__attribute__((noinline)) void WatchdogTestRaise() {
  throw Exception(u"Load failed");
}

__attribute__((noinline)) void WatchdogTestCatchAndNotify(const std::function<void()>& raise) {
  try {
    raise();
  } catch (...) {
    utils::NotifyUnhandledException(std::current_exception());
  }
  asm volatile("");
}

// Throws through frames with destructors, so that the unwinder both raises and resumes.
__attribute__((noinline)) void WatchdogTestThrowThrough(int depth, int n) {
  std::vector<std::string> local{"a string long enough for the heap", std::to_string(n)};
  if (depth == 0) throw std::runtime_error(local[1]);
  WatchdogTestThrowThrough(depth - 1, n + static_cast<int>(local.size()));
}

namespace {

// Threads that run `work` over and over until destroyed.
class BusyThreads {
 public:
  BusyThreads(int count, std::function<void(int)> work) : work_(std::move(work)), ids_(static_cast<std::size_t>(count)) {
    for (auto& id : ids_)
      threads_.emplace_back([this, &id] {
        id = GetCurrentThreadId();
        for (int n = 0; !stop_; ++n) work_(n);
      });
    for (auto& id : ids_)
      while (id == 0) std::this_thread::yield();
  }
  ~BusyThreads() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  std::uint32_t Id(int i) const { return ids_[static_cast<std::size_t>(i) % ids_.size()]; }

 private:
  std::function<void(int)> work_;
  std::atomic<bool> stop_{false};
  std::vector<std::atomic<std::uint32_t>> ids_;
  std::vector<std::thread> threads_;
};

// A thread that waits in a named procedure until released.
class ParkedThread {
 public:
  explicit ParkedThread(bool blockAllSignals = false) {
    thread_ = std::thread([this, blockAllSignals] {
      if (blockAllSignals) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
      }
      Park(this);
    });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return id_ != 0; });
  }
  ~ParkedThread() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::uint32_t Id() const { return id_; }

  static void Park(ParkedThread* self);

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint32_t id_ = 0;
  bool released_ = false;
};

}  // namespace

// Registers the thread while holding the lock that the wait gives up, so that the thread is known
// to be inside this procedure once its id can be read.
__attribute__((noinline)) void WatchdogTestParkedProcedure(std::mutex& mutex, std::condition_variable& cv,
                                                           std::uint32_t& id, bool& released) {
  std::unique_lock lock(mutex);
  id = GetCurrentThreadId();
  cv.notify_all();
  cv.wait(lock, [&] { return released; });
  asm volatile("");
}

__attribute__((noinline)) void WatchdogTestWriteThroughNull(volatile int* where) {
  *where = 1;
  asm volatile("");
}

__attribute__((noinline)) void WatchdogTestAbort() {
  std::abort();
  asm volatile("");
}

namespace {

void ParkedThread::Park(ParkedThread* self) {
  WatchdogTestParkedProcedure(self->mutex_, self->cv_, self->id_, self->released_);
}

// Reports handed to the hooks, from whichever thread.
struct Reports {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<String> texts;

  void Add(const String& text) {
    std::lock_guard lock(mutex);
    texts.push_back(text);
    cv.notify_all();
  }
  std::vector<String> Texts() {
    std::lock_guard lock(mutex);
    return texts;
  }
  bool WaitFor(std::size_t count, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return texts.size() >= count; });
  }
};

Reports g_errors;
Reports g_dumps;

void CollectError(const String& text) { g_errors.Add(text); }
void CollectDump(const String& text) { g_dumps.Add(text); }

bool Contains(const String& text, std::u16string_view part) { return text.find(part) != String::npos; }

// The main loop of these tests: serves the main thread's queue until the condition holds or the time
// is up; true when it held.
bool PumpMainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    CheckSynchronize(5);
  }
  return true;
}

// Leaves the unit as the program starts it, whatever a test did.
struct UnitReset {
  UnitReset() {
    g_errors.texts.clear();
    g_dumps.texts.clear();
  }
  ~UnitReset() {
    utils::FinalizeWatchdog();
    ErrorLogProc = nullptr;
    ThreadLogProc = nullptr;
    FreezeTime = 60000;
  }
};

TEST(Utils, StackCaptureNamesTheProceduresOfAnyThread) {
  const std::vector<String> own = win::StackTraceLines(WatchdogTestOwnStack(), {});
  ASSERT_FALSE(own.empty());
  EXPECT_TRUE(Contains(own.front(), u"WatchdogTestOwnStack")) << testing::PrintToString(own.front());

  ParkedThread parked;
  const std::optional<win::StackTrace> other = win::CaptureThreadStack(parked.Id(), 2000);
  ASSERT_TRUE(other.has_value());
  const std::vector<String> lines = win::StackTraceLines(*other, {});
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const String& l) { return Contains(l, u"WatchdogTestParkedProcedure"); }));
  // Nothing of the capture itself shows: the first frame is the interrupted code.
  EXPECT_FALSE(Contains(lines.front(), u"OnCaptureSignal")) << testing::PrintToString(lines.front());

  // The four parts of a line, and the reduced form of the exception reports.
  const String full = win::StackFrameText(other->back(), {});
  EXPECT_EQ(full.rfind(u"[", 0), 0u) << testing::PrintToString(full);
  const String bare = win::StackFrameText(reinterpret_cast<char*>(&WatchdogTestRaise) + 5, {false, true, true, false});
  EXPECT_EQ(bare, u"WatchdogTestRaise() + 0x5");
}

TEST(Utils, StackCaptureGivesUpOnThreadsThatCannotAnswer) {
  ParkedThread deaf(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(win::CaptureThreadStack(deaf.Id(), 50).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // A thread id that is no thread of this process.
  EXPECT_FALSE(win::CaptureThreadStack(0x7FFFFFF0u, 50).has_value());
  // After a capture was given up, the next one of another thread still answers with its own stack.
  ParkedThread parked;
  const std::optional<win::StackTrace> other = win::CaptureThreadStack(parked.Id(), 2000);
  ASSERT_TRUE(other.has_value());
  const std::vector<String> lines = win::StackTraceLines(*other, {});
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const String& l) { return Contains(l, u"WatchdogTestParkedProcedure"); }));
}

// The executable code of the unwinder's module (libgcc_s), where backtrace and C++ exceptions
// unwind; empty when the module is not loaded.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> UnwinderCode() {
  struct TFind {
    std::uintptr_t symbol;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> code;
  } find{};
  void* library = dlopen("libgcc_s.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return {};
  find.symbol = reinterpret_cast<std::uintptr_t>(dlsym(library, "_Unwind_Backtrace"));
  dlclose(library);
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& f = *static_cast<TFind*>(data);
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> code;
        bool holds = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr, end = begin + ph.p_memsz;
          holds = holds || (f.symbol >= begin && f.symbol < end);
          if ((ph.p_flags & PF_X) != 0) code.emplace_back(begin, end);
        }
        if (holds) f.code = code;
        return holds ? 1 : 0;
      },
      &find);
  return find.code;
}

// Holds a thread of this process stopped at an instruction inside the unwinder, through the
// system's tracing interface from a child process: the child stops the thread now and then until
// it stands there. Released, the thread goes on from there, and takes first whatever signal came
// for it meanwhile.
class HeldInUnwinder {
 public:
  HeldInUnwinder(std::uint32_t thread, const std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& code) {
    int up[2], down[2];
    if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) {
      why_ = "no pipe";
      return;
    }
    child_ = fork();
    if (child_ == 0) {
      close(up[0]);
      close(down[1]);
      Trace(static_cast<pid_t>(thread), code, up[1], down[0]);
    }
    close(up[1]);
    close(down[0]);
    toChild_ = down[1];
    fromChild_ = up[0];
    // A system that lets only a process's ancestors trace it lets this child too.
    prctl(PR_SET_PTRACER, child_, 0, 0, 0);
    const char go = 'g';
    (void)!write(toChild_, &go, 1);
    char said[64] = {};
    const ssize_t n = read(fromChild_, said, sizeof said - 1);
    held_ = n > 0 && said[0] == 'h';
    if (!held_) why_ = n > 0 ? said : "the tracing child ended";
  }
  ~HeldInUnwinder() {
    Release();
    if (fromChild_ >= 0) close(fromChild_);
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }
  HeldInUnwinder(const HeldInUnwinder&) = delete;
  HeldInUnwinder& operator=(const HeldInUnwinder&) = delete;

  bool Held() const { return held_; }
  const std::string& Why() const { return why_; }
  void Release() {
    if (toChild_ < 0) return;
    const char go = 'g';
    (void)!write(toChild_, &go, 1);
    close(toChild_);
    toChild_ = -1;
  }

 private:
  // The child: only system calls.
  [[noreturn]] static void Trace(pid_t thread, const std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& code, int up,
                                 int down) {
    const auto say = [up](const char* text) { (void)!write(up, text, strlen(text)); };
    char go = 0;
    if (read(down, &go, 1) != 1) _exit(1);
    if (ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0) {
      say(errno == EPERM ? "tracing refused" : "no such thread");
      _exit(0);
    }
    bool inside = false;
    for (int tries = 0; tries < 1000000 && !inside; ++tries) {
      ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr);
      int status = 0;
      if (waitpid(thread, &status, __WALL) != thread || !WIFSTOPPED(status)) _exit(1);
      // A signal on its way stops it too: it goes on with that signal.
      const int signal = (status >> 16) == PTRACE_EVENT_STOP ? 0 : WSTOPSIG(status);
      user_regs_struct registers{};
      ptrace(PTRACE_GETREGS, thread, nullptr, &registers);
      for (const auto& [begin, end] : code) inside = inside || (registers.rip >= begin && registers.rip < end);
      if (inside && signal == 0) break;
      inside = false;
      ptrace(PTRACE_CONT, thread, nullptr, reinterpret_cast<void*>(static_cast<std::uintptr_t>(signal)));
    }
    say(inside ? "held" : "never inside the unwinder");
    if (read(down, &go, 1) < 0) _exit(1);
    ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
    _exit(0);
  }

  pid_t child_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  bool held_ = false;
  std::string why_;
};

// Whether a signal waits to be taken by that thread of this process.
bool SignalPending(std::uint32_t thread) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigPnd:", 0) == 0) return line.find_first_not_of("0\t ", 7) != std::string::npos;
  return false;
}

// Capturing a thread stopped inside the unwinder used to crash the process now and then: its
// frames cannot be walked then. Such a thread has no stack; every other capture still answers.
TEST(Utils, StackCaptureOfThreadsInsideTheUnwinder) {
  {
    BusyThreads throwing(3, [](int n) {
      try {
        std::vector<std::string> outer{"x", std::to_string(n)};
        WatchdogTestThrowThrough(n % 6, n);
      } catch (const std::runtime_error&) {
      }
    });
    int answered = 0;
    for (int i = 0; i < 600; ++i)
      if (win::CaptureThreadStack(throwing.Id(i), 2000)) ++answered;
    EXPECT_GT(answered, 0);
  }
  // A thread that keeps looking up frames, held where the unwinder runs while its capture is asked
  // for: the capture's signal reaches it there.
  const auto code = UnwinderCode();
  ASSERT_FALSE(code.empty()) << "the unwinder's module is not loaded";
  BusyThreads lookingUp(1, [](int) {
    void* volatile found = _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(&WatchdogTestRaise));
    (void)found;
  });
  std::optional<std::optional<win::StackTrace>> inside;
  {
    HeldInUnwinder held(lookingUp.Id(0), code);
    if (held.Why() == "tracing refused") GTEST_SKIP() << "the system lets no process trace this one";
    ASSERT_TRUE(held.Held()) << held.Why();
    // A far bound only: a thread that never takes the signal would be given up on after it.
    std::thread capture([&] { inside = win::CaptureThreadStack(lookingUp.Id(0), 60000); });
    while (!SignalPending(lookingUp.Id(0))) std::this_thread::yield();
    const auto asked = std::chrono::steady_clock::now();
    held.Release();
    capture.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s) << "the capture was given up, not refused";
  }
  ASSERT_TRUE(inside.has_value());
  EXPECT_FALSE(inside->has_value()) << "a stack was read inside the unwinder";
  // Outside it, the same thread answers.
  int answered = 0;
  for (int i = 0; i < 100 && answered == 0; ++i)
    if (win::CaptureThreadStack(lookingUp.Id(0), 2000)) ++answered;
  EXPECT_GT(answered, 0);
}

TEST(Utils, FreezeOfTheMainLoopIsReportedOnce) {
  UnitReset reset;
  ErrorLogProc = CollectError;
  FreezeTime = 40;
  startFreezeDetecting(0);
  WatchdogTestBlockMainLoop(300ms);
  ASSERT_TRUE(PumpMainUntil([] { return !g_errors.Texts().empty(); }, 3s));
  PumpMainUntil([] { return false; }, 100ms);

  const std::vector<String> reports = g_errors.Texts();
  ASSERT_EQ(reports.size(), 1u);
  const String& report = reports.front();
  EXPECT_EQ(report.rfind(u"Main window freezing detected\n", 0), 0u) << testing::PrintToString(report);
  EXPECT_TRUE(Contains(report, u"WatchdogTestBlockMainLoop")) << testing::PrintToString(report);
  EXPECT_EQ(report.find(u'\r'), String::npos);
  EXPECT_EQ(report.back(), u'\n');
}

TEST(Utils, AnsweringMainLoopIsNotReported) {
  UnitReset reset;
  ErrorLogProc = CollectError;
  // Long enough that a loaded machine's scheduling is no freeze; the test does not wait for it.
  FreezeTime = 2000;
  startFreezeDetecting(0);
  // The first probe arrives at once; a loop that answers it within FreezeTime is no freeze.
  // Served here only: a probe taken by any other pump would go unnoticed.
  bool served = false;
  for (const auto end = std::chrono::steady_clock::now() + 3s; !served && std::chrono::steady_clock::now() < end;)
    served = CheckSynchronize(5);
  ASSERT_TRUE(served);
  PumpMainUntil([] { return false; }, 300ms);
  EXPECT_TRUE(g_errors.Texts().empty());
}

TEST(Utils, ThreadDumpListsEveryOtherThread) {
  UnitReset reset;
  ParkedThread first;
  ParkedThread second;
  const String dump = getCurrentThreadDump();
  EXPECT_EQ(dump.rfind(u"\r\n", 0), 0u);
  for (std::uint32_t id : {first.Id(), second.Id()}) {
    const String line = u"\r\nThread ID " + IntToStr(id) + u"\r\n";
    const std::size_t at = dump.find(line);
    ASSERT_NE(at, String::npos) << id;
    const std::size_t next = dump.find(u"\r\n\r\n", at + 2);
    EXPECT_TRUE(Contains(dump.substr(at, next - at), u"WatchdogTestParkedProcedure"));
  }
  EXPECT_FALSE(Contains(dump, u"Thread ID " + IntToStr(GetCurrentThreadId()) + u"\r\n"));

  // A thread that cannot be captured is listed and said so.
  ParkedThread deaf(true);
  const String withDeaf = getCurrentThreadDump();
  EXPECT_TRUE(Contains(withDeaf, u"Thread ID " + IntToStr(deaf.Id()) + u"\r\nCall stack not available\r\n"));
}

TEST(Utils, ThreadDumpingStartsOneThreadOnly) {
  UnitReset reset;
  const std::size_t before = win::ProcessThreadIds().size();
  ThreadLogProc = CollectDump;
  startThreadDumping(20);
  startThreadDumping(60000);
  EXPECT_EQ(win::ProcessThreadIds().size(), before + 1);
  // The first interval holds: dumps keep coming.
  ASSERT_TRUE(g_dumps.WaitFor(3));
  for (const String& dump : g_dumps.Texts()) {
    EXPECT_EQ(dump.find(u'\r'), String::npos);
    EXPECT_TRUE(Contains(dump, u"\nThread ID " + IntToStr(GetCurrentThreadId()) + u"\n"));
  }
  utils::FinalizeWatchdog();
  EXPECT_EQ(win::ProcessThreadIds().size(), before);
}

TEST(Utils, CaughtLastExceptionIsReportedWithItsStack) {
  UnitReset reset;
  ErrorLogProc = CollectError;
  WatchdogTestCatchAndNotify(WatchdogTestRaise);
  WatchdogTestCatchAndNotify([] { throw std::runtime_error("Сбой"); });
  WatchdogTestCatchAndNotify([] { throw 42; });
  ErrorLogProc = nullptr;
  WatchdogTestCatchAndNotify(WatchdogTestRaise);

  const std::vector<String> reports = g_errors.Texts();
  ASSERT_EQ(reports.size(), 3u);
  const String firstLines[] = {u"An exception raised: Load failed\n", u"An exception raised: Сбой\n",
                               u"An exception raised: Unknown error\n"};
  for (std::size_t i = 0; i < 3; ++i) {
    const String& report = reports[i];
    EXPECT_EQ(report.rfind(firstLines[i], 0), 0u) << testing::PrintToString(report);
    const std::size_t stack = report.find(u"\nCall stack:\n");
    ASSERT_NE(stack, String::npos) << testing::PrintToString(report);
    // The location line names the catching procedure; the stack lines carry no addresses.
    const String location = report.substr(firstLines[i].size(), stack - firstLines[i].size());
    EXPECT_TRUE(Contains(location, u"WatchdogTestCatchAndNotify")) << testing::PrintToString(location);
    const String lines = report.substr(stack);
    EXPECT_TRUE(Contains(lines, u"\nWatchdogTestCatchAndNotify(")) << testing::PrintToString(lines);
    EXPECT_FALSE(Contains(lines, u"\n[")) << testing::PrintToString(lines);
    EXPECT_EQ(report.find(u'\r'), String::npos);
    EXPECT_EQ(report.back(), u'\n');
  }
}

TEST(Utils, ExceptionEndingAThreadIsReported) {
  UnitReset reset;
  ErrorLogProc = CollectError;
  class Failing : public TThread {
   protected:
    void Execute() override { throw Exception(u"Ошибка загрузки"); }
  } thread;
  thread.Start();
  thread.WaitFor();
  ErrorLogProc = nullptr;
  const std::vector<String> reports = g_errors.Texts();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind(u"An exception raised: Ошибка загрузки\n", 0), 0u) << testing::PrintToString(reports[0]);
  EXPECT_EQ(thread.FatalException(), u"Ошибка загрузки");
}

void PrintReport(const String& text) {
  std::fputs(rtl::StringToUtf8(text).c_str(), stderr);
  std::fflush(stderr);
}

TEST(Utils, UncaughtExceptionIsReportedFromWhereItWasRaised) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ErrorLogProc = PrintReport;
        // On a thread of its own, where nothing catches it.
        std::thread(WatchdogTestRaise).join();
      },
      "An exception raised: Load failed\n\\[[0-9A-F]+\\] [^ ]+ WatchdogTestRaise\\(\\) \\+ 0x[0-9A-F]+\n"
      "Call stack:\nWatchdogTestRaise\\(\\) \\+ 0x");
}

TEST(Utils, CrashLeavesItsReportWithTheStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*crash)();
    const char* expected;
  };
  const Case cases[] = {
      {"null write", [] { WatchdogTestWriteThroughNull(nullptr); },
       "The program crashed: SIGSEGV at [^\n]*\nCall stack:\n(.*\n)*[^\n]*WatchdogTestWriteThroughNull"},
      {"abort", [] { WatchdogTestAbort(); },
       "The program crashed: SIGABRT at [^\n]*\nCall stack:\n(.*\n)*[^\n]*WatchdogTestAbort"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          ErrorLogProc = PrintReport;
          utils::InstallCrashHandler();
          c.crash();
        },
        c.expected);
  }
}

}  // namespace
