#pragma once
// Threads, the main thread's queue, events and critical sections.
//
// The main thread is the process's initial thread (the one that runs main()) unless
// rtl::SetMainThread() named another. Windows and controls are touched only there; other threads
// reach it through TThread::Synchronize or TThread::Queue, and the main loop serves the queue with
// CheckSynchronize. Thread-local data is plain thread_local.

#include "Platform/Rtl/Events.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

// Kernel thread id (gettid) and process id, as the log and the dumps print them.
std::uint32_t GetCurrentThreadId();
std::uint32_t GetCurrentProcessId();

inline constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

namespace rtl {

// Makes the calling thread the main thread.
void SetMainThread();
bool IsMainThread();
std::uint32_t MainThreadId();

// Called (on the queuing thread) whenever work is queued for the main thread, so that a main loop
// that sleeps in its own event wait can wake up and call CheckSynchronize. Empty to remove.
void SetWakeMainThread(std::function<void()> wake);

// While one lives, the main thread looks at its queue on its own every few tens of milliseconds at
// most (a loading loop), so work queued with TThread::QueueUnhurried waits for that look instead of
// waking it. The end of the last one wakes the main thread for whatever is still queued.
class TMainThreadPolls {
 public:
  TMainThreadPolls();
  ~TMainThreadPolls();
  TMainThreadPolls(const TMainThreadPolls&) = delete;
  TMainThreadPolls& operator=(const TMainThreadPolls&) = delete;
};

// Called on the dying thread with an exception that ended a TThread's Execute, so the error
// reporter above this layer hears of it; nullptr removes it.
using ThreadExceptionHook = void (*)(const std::exception_ptr& error) noexcept;
void SetThreadExceptionHook(ThreadExceptionHook hook);

}  // namespace rtl

// Runs what other threads queued for the main thread: everything queued when the call began, in
// order. Waits up to timeoutMs for work when there is none. Returns whether anything ran. An
// exception of a queued (not synchronised) procedure passes to the caller; the rest stay queued.
// Raises EThread on any other thread than the main one.
bool CheckSynchronize(std::uint32_t timeoutMs = 0);

// A thread object made with new is stopped by delete (directly, by a smart pointer or by
// FreeOnTerminate) before any destructor runs, so Execute may use every member of its class and
// no descendant stops the thread itself. One on the stack or held by value is stopped by this
// class's destructor, after its descendants' members are gone: it must have ended (WaitFor) first.
class TThread : public TObject {
 public:
  // Created suspended: Start() runs Execute on a new thread.
  TThread();
  ~TThread() override;
  // Stops the thread (TerminateAndWait), then destroys the object.
  void operator delete(TThread* thread, std::destroying_delete_t);

  String ClassName() const override { return u"TThread"; }

  void Start();
  // Starts a thread that was never started; does nothing otherwise.
  void Resume();
  // Asks Execute to stop; Execute looks at Terminated().
  void Terminate() {
    terminated_ = true;
    TerminatedSet();
  }
  bool Terminated() const { return terminated_; }
  // True once Execute has returned (OnTerminate may still be pending).
  bool Finished() const { return finished_; }
  // Waits until the thread has ended, OnTerminate included, and returns ReturnValue. On the main
  // thread the queue is served while waiting, so a thread inside Synchronize cannot dead-lock it.
  int WaitFor();

  // The object deletes itself once Execute has returned and OnTerminate has run.
  bool FreeOnTerminate() const { return freeOnTerminate_; }
  void SetFreeOnTerminate(bool value) { freeOnTerminate_ = value; }

  // The kernel thread id; 0 until started.
  std::uint32_t ThreadID() const { return threadId_; }
  int ReturnValue() const { return returnValue_; }

  // Text of the exception that escaped Execute ("Unknown error" for a non-exception object); empty
  // when none did. The exception itself is kept too.
  String FatalException() const;
  std::exception_ptr FatalExceptionObject() const;

  // Called on the main thread after Execute has returned, with the thread as sender.
  TNotifyEvent OnTerminate;

  // Runs fn on the main thread and waits until it has run; an exception it raises comes back here.
  // On the main thread fn runs at once.
  static void Synchronize(std::function<void()> fn);
  // Queues fn for the main thread without waiting; on the main thread fn runs at once. Work queued
  // with an owner can be withdrawn with RemoveQueuedEvents (a thread withdraws its own when it dies).
  static void Queue(std::function<void()> fn, const void* owner = nullptr);
  // As Queue, but while the main thread polls its queue (rtl::TMainThreadPolls) fn waits for its
  // next look instead of waking it: for what may show a moment late, such as the cursor.
  static void QueueUnhurried(std::function<void()> fn, const void* owner = nullptr);
  static void RemoveQueuedEvents(const void* owner);

 protected:
  virtual void Execute() = 0;
  // Runs OnTerminate on the main thread.
  virtual void DoTerminate();
  void SetReturnValue(int value) { returnValue_ = value; }
  // Called by Terminate, on the terminating thread: a descendant whose Execute waits for something
  // wakes it here.
  virtual void TerminatedSet() {}
  // Terminates the thread if it runs and waits for its end, serving the main thread's queue
  // meanwhile when called there.
  void TerminateAndWait();

 private:
  void Run();
  void WaitUntilDone();

  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> freeOnTerminate_{false};
  std::atomic<std::uint32_t> threadId_{0};
  std::atomic<int> returnValue_{0};
  mutable std::mutex mutex_;
  std::condition_variable doneCv_;
  bool done_ = false;
  std::exception_ptr fatal_;
  String fatalText_;
};

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

// A manual-reset event: once set, every wait returns at once until it is reset. Waits use real time.
class TEvent : public TObject {
 public:
  explicit TEvent(bool initialState = false) : signaled_(initialState) {}
  String ClassName() const override { return u"TEvent"; }

  void SetEvent();
  void ResetEvent();
  TWaitResult WaitFor(std::uint32_t timeoutMs = INFINITE);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_;
};

class TSimpleEvent : public TEvent {
 public:
  using TEvent::TEvent;
  String ClassName() const override { return u"TSimpleEvent"; }
};

// A recursive lock: the owning thread may enter again and leaves as often as it entered.
// Also a standard Lockable, so std::lock_guard / rtl::CriticalSectionGuard scope it.
class TCriticalSection : public TObject {
 public:
  String ClassName() const override { return u"TCriticalSection"; }

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  void Acquire() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

namespace rtl {
using CriticalSectionGuard = std::lock_guard<TCriticalSection>;
}  // namespace rtl
