#include "Platform/Rtl/Threads.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <system_error>

#include <unistd.h>

std::uint32_t GetCurrentThreadId() {
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(gettid());
  return id;
}

std::uint32_t GetCurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

namespace rtl {
namespace {

std::atomic<std::uint32_t> g_mainThread{0};  // 0: the process's initial thread

// Completion record of one Synchronize call, on the caller's stack.
struct Waiter {
  bool done = false;
  std::exception_ptr error;
};

struct Entry {
  std::function<void()> fn;
  const void* owner = nullptr;
  Waiter* waiter = nullptr;
};

struct SyncState {
  std::mutex mutex;
  std::condition_variable mainCv;  // the main thread: work arrived or a thread ended
  std::condition_variable doneCv;  // synchronising threads: their work ran
  std::deque<Entry> queue;
  // The queue's length, kept under the mutex and read without it: the main thread pumps often (once
  // per component while a large window is hooked) and most pumps find nothing queued.
  std::atomic<std::size_t> queued{0};
  std::uint64_t generation = 0;    // moves on every arrival and every thread end
  int polls = 0;                   // the TMainThreadPolls alive
  std::mutex wakeMutex;
  std::function<void()> wake;
};

SyncState& Sync() {
  static SyncState state;
  return state;
}

void WakeMain() {
  SyncState& s = Sync();
  std::function<void()> wake;
  {
    std::lock_guard lock(s.wakeMutex);
    wake = s.wake;
  }
  if (wake) wake();
}

// Unhurried work wakes the main thread only when nothing polls its queue.
void Enqueue(Entry entry, bool unhurried = false) {
  SyncState& s = Sync();
  {
    std::lock_guard lock(s.mutex);
    s.queue.push_back(std::move(entry));
    s.queued.store(s.queue.size(), std::memory_order_release);
    ++s.generation;
    if (unhurried && s.polls > 0) return;
  }
  s.mainCv.notify_all();
  WakeMain();
}

// Lets a main thread waiting in TThread::WaitFor look again.
void PokeMain() {
  SyncState& s = Sync();
  {
    std::lock_guard lock(s.mutex);
    ++s.generation;
  }
  s.mainCv.notify_all();
}

std::uint64_t Generation() {
  SyncState& s = Sync();
  std::lock_guard lock(s.mutex);
  return s.generation;
}

void WaitForGenerationChange(std::uint64_t seen) {
  SyncState& s = Sync();
  std::unique_lock lock(s.mutex);
  s.mainCv.wait(lock, [&] { return s.generation != seen; });
}

}  // namespace

void SetMainThread() { g_mainThread = GetCurrentThreadId(); }

std::uint32_t MainThreadId() {
  const std::uint32_t id = g_mainThread;
  return id != 0 ? id : GetCurrentProcessId();
}

bool IsMainThread() {
  const std::uint32_t id = g_mainThread;
  if (id != 0) return GetCurrentThreadId() == id;
  // Asked on every message a window handles: the process id is taken once per thread, not each time.
  thread_local const bool initial = GetCurrentThreadId() == GetCurrentProcessId();
  return initial;
}

TMainThreadPolls::TMainThreadPolls() {
  SyncState& s = Sync();
  std::lock_guard lock(s.mutex);
  ++s.polls;
}

TMainThreadPolls::~TMainThreadPolls() {
  SyncState& s = Sync();
  {
    std::lock_guard lock(s.mutex);
    if (--s.polls > 0 || s.queue.empty()) return;
  }
  s.mainCv.notify_all();
  WakeMain();
}

void SetWakeMainThread(std::function<void()> wake) {
  SyncState& s = Sync();
  std::lock_guard lock(s.wakeMutex);
  s.wake = std::move(wake);
}

}  // namespace rtl

bool CheckSynchronize(std::uint32_t timeoutMs) {
  if (!rtl::IsMainThread())
    throw EThread(Format(u"CheckSynchronize called from thread %u, which is NOT the main thread",
                         {GetCurrentThreadId()}));
  rtl::SyncState& s = rtl::Sync();
  // Seen empty without the lock: the same as taking the lock just before the work arrived.
  if (timeoutMs == 0 && s.queued.load(std::memory_order_acquire) == 0) return false;
  std::size_t count = 0;
  {
    std::unique_lock lock(s.mutex);
    const auto ready = [&] { return !s.queue.empty(); };
    if (timeoutMs == INFINITE)
      s.mainCv.wait(lock, ready);
    else if (timeoutMs > 0)
      s.mainCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    count = s.queue.size();
  }
  bool ran = false;
  // One entry at a time, so that work withdrawn meanwhile does not run.
  for (std::size_t i = 0; i < count; ++i) {
    rtl::Entry entry;
    {
      std::lock_guard lock(s.mutex);
      if (s.queue.empty()) break;
      entry = std::move(s.queue.front());
      s.queue.pop_front();
      s.queued.store(s.queue.size(), std::memory_order_release);
    }
    ran = true;
    if (entry.waiter == nullptr) {
      entry.fn();
      continue;
    }
    std::exception_ptr error;
    try {
      entry.fn();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(s.mutex);
      entry.waiter->error = std::move(error);  // the waiting thread alone holds it now
      entry.waiter->done = true;
    }
    s.doneCv.notify_all();
  }
  return ran;
}

TThread::TThread() = default;

TThread::~TThread() {
  TerminateAndWait();
  RemoveQueuedEvents(this);
}

void TThread::operator delete(TThread* thread, std::destroying_delete_t) {
  thread->TerminateAndWait();
  void* whole = dynamic_cast<void*>(thread);
  thread->~TThread();
  ::operator delete(whole);
}

void TThread::TerminateAndWait() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // freed on terminate, from its own thread
    } else {
      Terminate();
      for (;;) {
        try {
          WaitUntilDone();
          break;
        } catch (...) {
          // Work queued by someone else failed while we served the queue; not ours to report.
        }
      }
      thread_.join();
    }
  }
}

void TThread::Start() {
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true))
    throw EThread(u"Cannot call Start on a running or suspended thread");
  std::promise<std::uint32_t> idPromise;
  std::future<std::uint32_t> id = idPromise.get_future();
  std::promise<void> go;
  try {
    // The new thread waits for "go" so that thread_ is set before it may free the object.
    thread_ = std::thread([this, idPromise = std::move(idPromise), goFuture = go.get_future()]() mutable {
      idPromise.set_value(GetCurrentThreadId());
      goFuture.wait();
      Run();
    });
  } catch (const std::system_error& e) {
    started_ = false;
    throw EThread(u"Thread creation error: " + rtl::Utf8ToString(e.what()));
  }
  threadId_ = id.get();
  go.set_value();
}

void TThread::Resume() {
  if (!started_) Start();
}

int TThread::WaitFor() {
  if (!started_) throw EThread(u"Cannot call WaitFor on a thread that was not started");
  if (threadId_ == GetCurrentThreadId()) throw EThread(u"Cannot call WaitFor on the current thread");
  if (freeOnTerminate_) throw EThread(u"Cannot call WaitFor on a FreeOnTerminate thread");
  WaitUntilDone();
  return returnValue_;
}

String TThread::FatalException() const {
  std::lock_guard lock(mutex_);
  return fatalText_;
}

std::exception_ptr TThread::FatalExceptionObject() const {
  std::lock_guard lock(mutex_);
  return fatal_;
}

void TThread::DoTerminate() {
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

namespace {
std::atomic<rtl::ThreadExceptionHook> g_threadExceptionHook{nullptr};
}  // namespace

void rtl::SetThreadExceptionHook(ThreadExceptionHook hook) { g_threadExceptionHook.store(hook); }

void TThread::Run() {
  if (!terminated_) {
    std::exception_ptr error;
    try {
      Execute();
    } catch (const std::exception& e) {
      error = std::current_exception();
      std::lock_guard lock(mutex_);
      fatal_ = error;
      fatalText_ = ExceptionMessage(e);
    } catch (...) {
      error = std::current_exception();
      std::lock_guard lock(mutex_);
      fatal_ = error;
      fatalText_ = u"Unknown error";
    }
    if (error) {
      if (const rtl::ThreadExceptionHook hook = g_threadExceptionHook.load()) hook(error);
    }
  }
  const bool freeIt = freeOnTerminate_;
  finished_ = true;
  try {
    DoTerminate();
  } catch (...) {
    // The handler's failure must not take the process down with the thread.
  }
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    doneCv_.notify_all();
  }
  rtl::PokeMain();
  if (freeIt) delete this;
}

void TThread::WaitUntilDone() {
  if (rtl::IsMainThread()) {
    for (;;) {
      const std::uint64_t seen = rtl::Generation();
      {
        std::lock_guard lock(mutex_);
        if (done_) return;
      }
      CheckSynchronize(0);
      rtl::WaitForGenerationChange(seen);
    }
  }
  std::unique_lock lock(mutex_);
  doneCv_.wait(lock, [&] { return done_; });
}

void TThread::Synchronize(std::function<void()> fn) {
  if (rtl::IsMainThread()) {
    fn();
    return;
  }
  rtl::Waiter waiter;
  rtl::Enqueue({std::move(fn), nullptr, &waiter});
  rtl::SyncState& s = rtl::Sync();
  {
    std::unique_lock lock(s.mutex);
    s.doneCv.wait(lock, [&] { return waiter.done; });
  }
  if (waiter.error) std::rethrow_exception(waiter.error);
}

void TThread::Queue(std::function<void()> fn, const void* owner) {
  if (rtl::IsMainThread()) {
    fn();
    return;
  }
  rtl::Enqueue({std::move(fn), owner, nullptr});
}

void TThread::QueueUnhurried(std::function<void()> fn, const void* owner) {
  if (rtl::IsMainThread()) {
    fn();
    return;
  }
  rtl::Enqueue({std::move(fn), owner, nullptr}, true);
}

void TThread::RemoveQueuedEvents(const void* owner) {
  if (owner == nullptr) return;
  rtl::SyncState& s = rtl::Sync();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.queue, [&](const rtl::Entry& e) { return e.waiter == nullptr && e.owner == owner; });
  s.queued.store(s.queue.size(), std::memory_order_release);
}

void TEvent::SetEvent() {
  // Notified under the lock: a woken waiter may free the event at once.
  std::lock_guard lock(mutex_);
  signaled_ = true;
  cv_.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard lock(mutex_);
  signaled_ = false;
}

TWaitResult TEvent::WaitFor(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  const auto signaled = [&] { return signaled_; };
  if (timeoutMs == INFINITE) {
    cv_.wait(lock, signaled);
    return wrSignaled;
  }
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), signaled) ? wrSignaled : wrTimeout;
}
