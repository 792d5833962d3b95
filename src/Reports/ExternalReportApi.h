#pragma once
// What an external report library reaches through the handles of one call: the handles themselves,
// valid while the call lasts and on the thread that made it, and the functions behind them.

#include "Platform/Rtl/SysUtils.h"
#include "Reports/include/vesk/external-report.h"
#include "Reports/host/Channel.h"

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace reports {

// The report's entry as the library sees it: its id and its fields, name and value as text.
struct TExternalReportEntry {
  double ReportId = 0;
  std::vector<std::pair<String, String>> Fields;
};

// Makes the handles live for one call of a library, on this thread; they expire when it ends, and
// whatever the library left of its result sets and progress window goes with them. Calls do not
// nest: a second scope while one is open is refused (Open() is false).
class TExternalCallScope {
 public:
  explicit TExternalCallScope(TExternalReportEntry entry);
  ~TExternalCallScope();
  TExternalCallScope(const TExternalCallScope&) = delete;
  TExternalCallScope& operator=(const TExternalCallScope&) = delete;

  bool Open() const { return open_; }
  // The handles: the same objects for every call, live only inside one.
  static VeskDataModule* DataModule();
  static VeskDynoformsStore* Dynoforms();
  static VeskReportsStore* Reports();
  // Whether the user cancelled the call in a window of the library's (a message's «Отмена»).
  static bool Cancelled();

 private:
  bool open_ = false;
};

// The table of functions behind every handle.
const VeskFunctions& ExternalFunctions();

// What a call that waits for the server leaves to do once it is checked: the wait and the copy of
// the rows into the reply (status, error text, rows), on a thread of its own. It reads nothing of
// the call's scope, so the call may be over by the time it ends.
using THostServerWork = std::function<void(host::TWriter& reply)>;

// Answers one interface call a library made in the host program, with the call's scope open on
// this thread: the reply gets the status, the error text and what the call returns (a result set
// whole, each value as the client reads it). The data calls, the folder, files and messages; the
// progress window is the caller's. A read of the server's that passed its checks is returned as the
// work that makes the reply instead; else the reply is made here and nothing is returned.
THostServerWork AnswerHostRequest(host::TOperation operation, host::TReader& request, host::TWriter& reply);

// A text a library hands the client to show, cut to maxBytes of its UTF-8 and without control
// characters (a line break kept unless it is one line).
String LibraryText(std::string_view utf8, std::size_t maxBytes, bool oneLine);

}  // namespace reports
