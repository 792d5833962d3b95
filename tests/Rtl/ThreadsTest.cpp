#include "Platform/Rtl/Threads.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class WorkerThread : public TThread {
 public:
  explicit WorkerThread(std::function<int(WorkerThread&)> body) : body_(std::move(body)) {}
  ~WorkerThread() override {
    TerminateAndWait();
    if (destroyed != nullptr) *destroyed = true;
  }
  std::atomic<bool>* destroyed = nullptr;

 protected:
  void Execute() override { SetReturnValue(body_(*this)); }

 private:
  std::function<int(WorkerThread&)> body_;
};

// The main loop of a test: serves the queue until done() holds (or a generous limit passes).
bool ServeUntil(const std::function<bool()>& done) {
  const auto limit = SteadyClock::now() + 5s;
  while (!done() && SteadyClock::now() < limit) CheckSynchronize(10);
  return done();
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto limit = SteadyClock::now() + 5s;
  while (!done() && SteadyClock::now() < limit) std::this_thread::sleep_for(1ms);
  return done();
}

TEST(Rtl, SynchronizeRunsOnTheMainLoopAndWaits) {
  const std::uint32_t mainId = GetCurrentThreadId();
  EXPECT_EQ(mainId, GetCurrentProcessId());
  EXPECT_TRUE(rtl::IsMainThread());

  std::vector<int> order;
  std::vector<std::uint32_t> ranOn;
  std::size_t seenAfterReturn = 0;
  std::uint32_t workerId = 0;
  String caught;
  WorkerThread t([&](WorkerThread&) {
    workerId = GetCurrentThreadId();
    for (int i = 0; i < 3; ++i)
      TThread::Synchronize([&, i] {
        order.push_back(i);
        ranOn.push_back(GetCurrentThreadId());
      });
    seenAfterReturn = order.size();
    try {
      TThread::Synchronize([] { throw EConvertError(u"Неверное число"); });
    } catch (const EConvertError& e) {
      caught = e.Message();
    }
    return 7;
  });
  t.Start();
  ASSERT_TRUE(ServeUntil([&] { return t.Finished(); }));
  EXPECT_EQ(t.WaitFor(), 7);
  EXPECT_EQ(t.ThreadID(), workerId);
  EXPECT_NE(workerId, mainId);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ranOn, (std::vector<std::uint32_t>(3, mainId)));
  EXPECT_EQ(seenAfterReturn, 3u);
  EXPECT_EQ(caught, u"Неверное число");

  // On the main thread both run at once; an empty queue reports that nothing ran.
  int inlineRuns = 0;
  TThread::Synchronize([&] { ++inlineRuns; });
  TThread::Queue([&] { ++inlineRuns; });
  EXPECT_EQ(inlineRuns, 2);
  EXPECT_FALSE(CheckSynchronize(1));
  EXPECT_THROW(t.Start(), EThread);
}

TEST(Rtl, ThreadEndRaisesOnTerminateOnTheMainThreadAndKeepsTheError) {
  struct Case {
    std::function<void()> body;
    String fatal;
  };
  const Case cases[] = {
      {[] {}, u""},
      {[] { throw EConvertError(u"Ошибка загрузки"); }, u"Ошибка загрузки"},
      {[] { throw std::runtime_error("boom"); }, u"boom"},
      {[] { throw 42; }, u"Unknown error"},
  };
  for (const Case& c : cases) {
    std::uint32_t terminatedOn = 0;
    TObject* sender = nullptr;
    bool synchronised = false;
    WorkerThread t([&](WorkerThread&) {
      TThread::Synchronize([&] { synchronised = true; });
      c.body();
      return 3;
    });
    t.OnTerminate = [&](TObject* s) {
      terminatedOn = GetCurrentThreadId();
      sender = s;
    };
    t.Start();
    // WaitFor on the main thread serves the queue: neither Synchronize nor OnTerminate dead-locks.
    t.WaitFor();
    EXPECT_TRUE(synchronised);
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(terminatedOn, GetCurrentThreadId());
    EXPECT_EQ(sender, &t);
    EXPECT_EQ(t.FatalException(), c.fatal);
    EXPECT_EQ(t.FatalExceptionObject() != nullptr, !c.fatal.empty());
  }
}

TEST(Rtl, ThreadDestructionAndFreeOnTerminate) {
  std::atomic<bool> running{false}, left{false};
  {
    WorkerThread never([](WorkerThread&) { return 0; });
    EXPECT_THROW(never.WaitFor(), EThread);
    WorkerThread t([&](WorkerThread& self) {
      running = true;
      while (!self.Terminated()) std::this_thread::sleep_for(1ms);
      left = true;
      return 0;
    });
    t.Start();
    ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
  }
  EXPECT_TRUE(left);

  std::atomic<bool> destroyed{false};
  bool terminated = false;
  auto* t = new WorkerThread([](WorkerThread&) { return 0; });
  t->destroyed = &destroyed;
  t->SetFreeOnTerminate(true);
  t->OnTerminate = [&](TObject*) { terminated = true; };
  t->Start();
  ASSERT_TRUE(ServeUntil([&] { return destroyed.load(); }));
  EXPECT_TRUE(terminated);
}

// A descendant that leaves stopping to the base: Execute waits on a member of its own until
// terminated, then looks whether the descendant's destructor has already run.
class MemberWaiter : public TThread {
 public:
  MemberWaiter(std::atomic<bool>& membersGone, std::atomic<int>& sawGone)
      : membersGone_(membersGone), sawGone_(sawGone) {}
  ~MemberWaiter() override { membersGone_ = true; }

 protected:
  void TerminatedSet() override { wake_.SetEvent(); }
  void Execute() override {
    started_.SetEvent();
    while (!Terminated()) wake_.WaitFor(INFINITE);
    sawGone_ = membersGone_ ? 1 : 0;
  }

 public:
  TEvent started_;

 private:
  TEvent wake_;
  std::atomic<bool>& membersGone_;
  std::atomic<int>& sawGone_;
};

TEST(Rtl, DeletingAThreadStopsItBeforeAnyDestructorRuns) {
  const std::function<void(MemberWaiter*)> deleters[] = {
      [](MemberWaiter* t) { delete t; },
      [](MemberWaiter* t) { std::unique_ptr<TThread> owner(t); },
      [](MemberWaiter* t) { delete static_cast<TObject*>(t); },
  };
  int n = 0;
  for (const auto& deleter : deleters) {
    SCOPED_TRACE(n++);
    std::atomic<bool> membersGone{false};
    std::atomic<int> sawGone{-1};
    auto* t = new MemberWaiter(membersGone, sawGone);
    t->Start();
    ASSERT_EQ(t->started_.WaitFor(5000), wrSignaled);
    deleter(t);
    EXPECT_TRUE(membersGone);
    EXPECT_EQ(sawGone, 0);  // Execute had ended while every member was still there
  }
}

TEST(Rtl, QueueDoesNotWaitAndCanBeWithdrawn) {
  std::vector<int> ran;
  int owner = 0;
  WorkerThread t([&](WorkerThread&) {
    TThread::Queue([&] { ran.push_back(1); });
    TThread::Queue([&] { ran.push_back(2); }, &owner);
    TThread::Queue([] { throw EAbort(u"stop"); });
    TThread::Queue([&] { ran.push_back(4); });
    return 0;
  });
  t.Start();
  ASSERT_TRUE(WaitUntil([&] { return t.Finished(); }));  // nobody served the queue meanwhile
  EXPECT_TRUE(ran.empty());
  TThread::RemoveQueuedEvents(&owner);
  EXPECT_THROW(CheckSynchronize(), EAbort);
  EXPECT_EQ(ran, (std::vector<int>{1}));
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(ran, (std::vector<int>{1, 4}));
  t.WaitFor();
}

// Unhurried work wakes the main thread unless it polls; a poll's end wakes it for what is left.
TEST(Rtl, UnhurriedWorkWaitsForThePollingMainThreadsLook) {
  std::atomic<int> wakes{0};
  rtl::SetWakeMainThread([&] { ++wakes; });
  std::vector<int> ran;
  const auto fromAnotherThread = [](std::function<void()> queue) { std::thread(std::move(queue)).join(); };

  fromAnotherThread([&] { TThread::QueueUnhurried([&] { ran.push_back(1); }); });
  EXPECT_EQ(wakes, 1);
  {
    const rtl::TMainThreadPolls polls;
    {
      const rtl::TMainThreadPolls nested;
      fromAnotherThread([&] { TThread::QueueUnhurried([&] { ran.push_back(2); }); });
    }
    EXPECT_EQ(wakes, 1);  // the outer poll still looks
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    fromAnotherThread([&] { TThread::Queue([&] { ran.push_back(3); }); });
    EXPECT_EQ(wakes, 2);  // other work is not held back
    fromAnotherThread([&] { TThread::QueueUnhurried([&] { ran.push_back(4); }); });
    EXPECT_EQ(wakes, 2);
  }
  EXPECT_EQ(wakes, 3);
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  {
    const rtl::TMainThreadPolls polls;
  }
  EXPECT_EQ(wakes, 3);  // nothing was left to wake it for
  TThread::QueueUnhurried([&] { ran.push_back(5); });  // on the main thread: at once
  EXPECT_EQ(ran.back(), 5);
  rtl::SetWakeMainThread({});
}

TEST(Rtl, MainThreadIsTheInitialOneUnlessNamed) {
  bool refused = false;
  std::thread([&] {
    EXPECT_FALSE(rtl::IsMainThread());
    try {
      CheckSynchronize();
    } catch (const EThread&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);

  std::uint32_t other = 0;
  std::thread([&] {
    rtl::SetMainThread();
    other = GetCurrentThreadId();
  }).join();
  EXPECT_EQ(rtl::MainThreadId(), other);
  EXPECT_FALSE(rtl::IsMainThread());
  rtl::SetMainThread();
  EXPECT_TRUE(rtl::IsMainThread());
}

TEST(Rtl, EventWaitTimesOutOrWakesEarly) {
  TSimpleEvent event;
  const auto start = SteadyClock::now();
  EXPECT_EQ(event.WaitFor(20), wrTimeout);
  EXPECT_GE(SteadyClock::now() - start, 20ms);

  // Manual reset: stays set for every waiter until reset.
  event.SetEvent();
  EXPECT_EQ(event.WaitFor(0), wrSignaled);
  EXPECT_EQ(event.WaitFor(INFINITE), wrSignaled);
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(0), wrTimeout);

  TWaitResult result = wrError;
  SteadyClock::duration waited{};
  std::thread waiter([&] {
    const auto begin = SteadyClock::now();
    result = event.WaitFor(10000);
    waited = SteadyClock::now() - begin;
  });
  std::this_thread::sleep_for(5ms);
  event.SetEvent();
  waiter.join();
  EXPECT_EQ(result, wrSignaled);
  EXPECT_LT(waited, 5s);
}

TEST(Rtl, CriticalSectionIsRecursive) {
  TCriticalSection cs;
  const auto otherThreadEnters = [&] {
    bool entered = false;
    std::thread([&] {
      entered = cs.TryEnter();
      if (entered) cs.Leave();
    }).join();
    return entered;
  };
  cs.Enter();
  {
    rtl::CriticalSectionGuard guard(cs);
    EXPECT_TRUE(cs.TryEnter());
    cs.Release();
  }
  EXPECT_FALSE(otherThreadEnters());  // still held once
  cs.Leave();
  EXPECT_TRUE(otherThreadEnters());
}

}  // namespace
