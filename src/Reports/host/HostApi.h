#pragma once
// The interface an external report library gets inside the host program: the same installed C
// functions, answered over the channel by the client, which does the work with the user's session
// and rights. Result sets come over whole and are read here; texts and error texts stay as the
// header promises. Standard C++ only.

#include "vesk/external-report.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace reports::host {

struct TCallInfo {
  double ReportId = 0;
  // Where the call's handles and result sets start among the places every process of the program
  // shares: the client moves it on past what each call took.
  std::uint32_t FirstPlace = 0;
  std::string UserName;
  std::vector<std::pair<std::string, std::string>> Fields;
};

// Makes the handles live, for the calling thread, for one call of a library over the channel fd;
// they expire with it, and whatever it left of its result sets is freed then. One at a time.
class THostSession {
 public:
  THostSession(int fd, TCallInfo info);
  ~THostSession();
  THostSession(const THostSession&) = delete;
  THostSession& operator=(const THostSession&) = delete;

  // This call's handles.
  VeskDataModule* DataModule() const;
  VeskDynoformsStore* Dynoforms() const;
  VeskReportsStore* Reports() const;
  // Whether the user cancelled (the client said so).
  bool Cancelled() const;

 private:
  struct THandles* handles_ = nullptr;
};

}  // namespace reports::host
