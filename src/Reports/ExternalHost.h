#pragma once
// Runs one call of an external report library in the host program (vesk-report-host), a process of
// its own: the client serves the library's interface calls from its message loop while its call
// window is shown, so the windows stay drawn and «Отмена» works, and whatever the library does to
// its process leaves the client and the user's unsaved work as they were.

#include "Platform/Rtl/SysUtils.h"

#include <sys/types.h>

#include <utility>
#include <vector>

class TForm;

namespace reports {

// The host program: the one set (tests), else beside the program, else in its private library
// folder. Empty when there is none.
String ExternalHostProgram();
void SetExternalHostProgram(const String& path);

// How long a library has after «Отмена» to end before its processes are ended.
inline constexpr unsigned kExternalHostGrace = 5000;
void SetExternalHostGrace(unsigned milliseconds);
// How long a library's process may take to end once its function has returned, it said it is done
// or it closed its channel: far beyond what a busy machine takes (tests shorten it for libraries
// that never end).
inline constexpr unsigned kExternalHostExitBound = 30000;
void SetExternalHostExitBound(unsigned milliseconds);

struct THostCall {
  String Library;      // the name the entry gives, for the messages
  String Path;         // the checked file to load
  String FunctionName; // empty: only "SetDataModule"
  bool Settings = false;
  double ReportId = 0;
  String Caption;      // of the call window and the messages
  String ReportName;
  std::vector<std::pair<String, String>> Fields;
};

struct THostOutcome {
  enum TKind {
    LoadFailed,        // the loader refused the library (its words are in the log)
    FunctionNotFound,
    Called,
    Failed,            // an exception left the library; Text: its message
    Ended,             // the process ended before the call returned; Text: what the user reads
  } Kind = Called;
  String Text;
  pid_t Pid = 0;       // the host's process, for the tests
};

THostOutcome RunInHost(const THostCall& call);
// The same over a channel whose other end runs the library's side without a process of its own
// (tests); the descriptor stays the caller's.
THostOutcome ServeHostChannel(int fd, const THostCall& call);

// The call window of the call that runs now, or null.
TForm* ExternalCallWindow();

}  // namespace reports
