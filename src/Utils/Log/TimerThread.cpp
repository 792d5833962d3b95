#include "Utils/Log/TimerThread.h"

#include "Platform/Rtl/SysUtils.h"

#include <exception>

TTimerThread::TTimerThread() : TTimerThread(TNotifyEvent()) {}

TTimerThread::TTimerThread(TNotifyEvent onTimer)
    : OnTimer(std::move(onTimer)), WakeEvent(std::make_unique<TEvent>(false)) {
  SetFreeOnTerminate(true);
  WakeEvent->ResetEvent();
}

void TTimerThread::FireEvent() { WakeEvent->SetEvent(); }

void TTimerThread::Execute() {
  try {
    while (!Terminated()) {
      LastError.clear();
      if (OnTimer) {
        try {
          OnTimer(Sender);
        } catch (const std::exception& e) {
          LastError = ExceptionMessage(e);
        } catch (...) {
          LastError = u"Unknown error";
        }
      }
      if (Interval > 0) {
        WakeEvent->ResetEvent();
        // Looked at after the reset: a Terminate with FireEvent before it must not cost a whole wait.
        if (!Terminated()) WakeEvent->WaitFor(static_cast<std::uint32_t>(Interval));
      }
    }
  } catch (...) {
    Terminate();
    throw;
  }
  Terminate();
}
