#include "Utils/Log/Termination.h"

#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Forms.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<int> g_exitStatus{0};
std::atomic<int> g_asked{0};
std::mutex g_procMutex;
utils::TerminateProc g_proc;

void TerminateByApplication(int exitStatus) {
  int none = 0;
  if (exitStatus != 0) g_exitStatus.compare_exchange_strong(none, exitStatus);
  // The loading thread may be the one that learns of it; the flag belongs to the main thread.
  TThread::Queue([] { Application->Terminate(); });
}

}  // namespace

namespace utils {

void TerminateApplication(int exitStatus) {
  ++g_asked;
  TerminateProc proc;
  {
    std::lock_guard lock(g_procMutex);
    proc = g_proc;
  }
  if (proc)
    proc(exitStatus);
  else
    TerminateByApplication(exitStatus);
}

void SetTerminateProc(TerminateProc proc) {
  std::lock_guard lock(g_procMutex);
  g_proc = std::move(proc);
}

int ApplicationExitStatus() { return g_exitStatus.load(); }

void ResetApplicationExitStatus() {
  g_exitStatus = 0;
}

int TerminationsAsked() { return g_asked.load(); }

}  // namespace utils
