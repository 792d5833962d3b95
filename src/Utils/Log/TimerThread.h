#pragma once
// A worker thread that calls one handler over and over: call, note the handler's error, wait for
// the interval (or until woken), until terminated.

#include "Platform/Rtl/Threads.h"

#include <cstdint>
#include <memory>

class TTimerThread : public TThread {
 public:
  // Created suspended and freed on terminate; set Sender, Interval and FreeOnTerminate, then Start.
  TTimerThread();
  explicit TTimerThread(TNotifyEvent onTimer);

  String ClassName() const override { return u"TTimerThread"; }

  // Ends a wait in progress at once. Callable from any thread.
  void FireEvent();

  TNotifyEvent OnTimer;
  TObject* Sender = nullptr;
  // Empty, or the message of the error the handler raised in the latest cycle. Read it once the
  // thread has finished.
  String LastError;
  // Milliseconds between cycles; 0 or less: none.
  std::int32_t Interval = 0;

 protected:
  void Execute() override;
  // Terminating wakes a wait in progress.
  void TerminatedSet() override { FireEvent(); }

 private:
  std::unique_ptr<TEvent> WakeEvent;
};
