#pragma once
// Freeze watchdog, unhandled-exception reports and thread dumps. Everything here produces text and
// hands it to the two hooks below; nothing is written anywhere by this unit itself.
//
// Report texts use line feeds only and end with one. A freeze report starts with
// "Main window freezing detected" followed by the watched thread's stack lines, or by
// "Call stack not available" when that thread did not give up its stack in time (the freeze is
// reported all the same). An exception report is "An exception raised: <message>", the raising
// location, "Call stack:" and the stack lines.

#include "Platform/Rtl/Strings.h"

#include <atomic>
#include <cstdint>
#include <exception>

using TLogProc = void (*)(const String& text);

// How long the main loop may fail to answer before a freeze is reported, in ms.
extern std::atomic<std::int32_t> FreezeTime;
// Receives freeze and exception reports; may be called on any thread, concurrently.
extern std::atomic<TLogProc> ErrorLogProc;
// Receives the periodic thread dumps.
extern std::atomic<TLogProc> ThreadLogProc;

// Watches the calling thread (call it on the main thread): a probe queued into the main thread's
// queue every 10 s must run within FreezeTime, or a freeze report goes to ErrorLogProc. The window
// handle is kept for the record only; the probe needs none. Meant to be called once.
void startFreezeDetecting(std::uintptr_t windowHandle);
// Starts one thread that hands a dump of all other threads to ThreadLogProc every interval; later
// calls do nothing.
void startThreadDumping(std::uint32_t intervalMs);
// The stacks of every thread of the process but the caller, each after a "Thread ID <id>" line;
// lines end with CR LF. Errors give a shorter text.
String getCurrentThreadDump();

namespace utils {

// The exception report for an exception that nothing handled, with the stack at the point of the
// call, to ErrorLogProc. Never raises. Uncaught exceptions (std::terminate) come here by themselves;
// code that catches a thread's last exception passes it on with this.
void NotifyUnhandledException(const std::exception_ptr& error) noexcept;

// The end of the program: stops the watchdog and the dump thread and waits for them. Runs by itself
// at exit; startFreezeDetecting and startThreadDumping may be called again afterwards.
void FinalizeWatchdog();

// Makes a crash (a fault, an abort) leave its report with ErrorLogProc before the program ends:
// "The program crashed: <signal> at <address>", "Call stack:" and the stack lines. Whatever handled
// the signal before still runs afterwards. Later calls do nothing.
void InstallCrashHandler();

// How long a thread may take to give up its stack before its report says it could not.
inline constexpr std::uint32_t kStackCaptureTimeoutMs = 500;

}  // namespace utils
