#include "Utils/Log/TimerThread.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Counts handler calls and lets the test wait for a given count.
struct Calls {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;

  int Next() {
    std::lock_guard lock(mutex);
    ++count;
    cv.notify_all();
    return count;
  }
  bool WaitFor(int n, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return count >= n; });
  }
  int Count() {
    std::lock_guard lock(mutex);
    return count;
  }
};

std::unique_ptr<TTimerThread> MakeThread(std::function<void(TTimerThread&, int)> body, Calls& calls, int interval) {
  auto thread = std::make_unique<TTimerThread>();
  TTimerThread* self = thread.get();
  thread->OnTimer = TNotifyEvent([self, body, &calls](TObject*) { body(*self, calls.Next()); });
  thread->Sender = thread.get();
  thread->Interval = interval;
  thread->SetFreeOnTerminate(false);
  return thread;
}

TEST(Utils, TimerThreadLastErrorDescribesTheLastCycle) {
  using Step = std::function<void()>;
  const Step ok = [] {};
  const Step fails = [] { throw Exception(u"Сервер недоступен"); };
  const Step throwsInt = [] { throw 42; };
  const Step throwsStd = [] { throw std::runtime_error("bad"); };
  struct Case {
    std::vector<Step> steps;
    String lastError;
  };
  const Case cases[] = {
      {{fails}, u"Сервер недоступен"},
      {{fails, ok}, u""},
      {{ok, throwsInt}, u"Unknown error"},
      {{throwsInt, fails}, u"Сервер недоступен"},
      {{throwsStd}, u"bad"},
  };
  for (const Case& c : cases) {
    Calls calls;
    // The handler ends the loop itself, through its argument, on the last step.
    auto thread = MakeThread(
        [&](TTimerThread& self, int n) {
          if (n == static_cast<int>(c.steps.size())) static_cast<TTimerThread*>(self.Sender)->Terminate();
          c.steps[static_cast<std::size_t>(n - 1)]();
        },
        calls, 0);
    thread->Start();
    thread->WaitFor();
    EXPECT_TRUE(thread->Finished());
    EXPECT_EQ(calls.Count(), static_cast<int>(c.steps.size()));
    EXPECT_EQ(thread->LastError, c.lastError);
  }
}

TEST(Utils, TimerThreadFireEventEndsTheWait) {
  Calls calls;
  auto thread = MakeThread(
      [](TTimerThread& self, int n) {
        if (n == 1) self.FireEvent();  // during the call: lost, the wait that follows is whole
      },
      calls, 10000);
  thread->Start();
  ASSERT_TRUE(calls.WaitFor(1));
  EXPECT_FALSE(calls.WaitFor(2, 100ms));
  // Fired during the wait, the next cycle starts at once. Fired until seen, as the test cannot
  // tell the moment the thread begins to wait.
  const auto start = std::chrono::steady_clock::now();
  while (!calls.WaitFor(2, 5ms)) thread->FireEvent();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  thread->Terminate();
  thread->FireEvent();
  thread->WaitFor();
  EXPECT_EQ(calls.Count(), 2);
  EXPECT_TRUE(thread->LastError.empty());
}

TEST(Utils, TimerThreadStopsCleanly) {
  // Destroyed while it waits out a long interval: it is woken, not waited for.
  Calls calls;
  auto thread = MakeThread([](TTimerThread&, int) {}, calls, 10000);
  thread->Start();
  ASSERT_TRUE(calls.WaitFor(1));
  const auto start = std::chrono::steady_clock::now();
  thread.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(calls.Count(), 1);

  // Without a handler it only waits until it is terminated.
  TTimerThread idle;
  EXPECT_TRUE(idle.FreeOnTerminate());
  EXPECT_FALSE(idle.OnTimer);
  EXPECT_EQ(idle.Interval, 0);
  EXPECT_EQ(idle.Sender, nullptr);
  idle.SetFreeOnTerminate(false);
  idle.Interval = 10000;
  idle.Start();
  EXPECT_FALSE(idle.Finished());
  idle.Terminate();
  idle.FireEvent();
  idle.WaitFor();
  EXPECT_TRUE(idle.Finished());
  EXPECT_TRUE(idle.LastError.empty());
}

TEST(Utils, TimerThreadFreesItselfWhenAsked) {
  Calls calls;
  auto* thread = new TTimerThread(TNotifyEvent([&](TObject* sender) {
    if (calls.Next() == 3) static_cast<TTimerThread*>(sender)->Terminate();
  }));
  thread->Sender = thread;
  std::mutex mutex;
  std::condition_variable cv;
  bool terminated = false;
  thread->OnTerminate = TNotifyEvent([&](TObject*) {
    std::lock_guard lock(mutex);
    terminated = true;
    cv.notify_all();
  });
  thread->Start();
  // OnTerminate runs on the main thread: serve its queue until the thread has ended.
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < limit) {
    CheckSynchronize(10);
    std::lock_guard lock(mutex);
    if (terminated) break;
  }
  EXPECT_TRUE(terminated);
  EXPECT_EQ(calls.Count(), 3);
}

}  // namespace
