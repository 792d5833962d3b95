#pragma once
// The single-instance hand-off. A second copy started to open a table or a record passes the request
// to the copy that already runs the same build against the same server and ends. The two meet on a
// local socket in the user's runtime folder, named after the caption both copies agree on; only
// processes of the same user are heard, and what arrives is checked before anything is opened.

#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/Strings.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace app {

// The switches of the program's command line; a later match overwrites an earlier one.
struct TStartSwitches {
  double TableId = 0;
  double RecordId = 0;  // no "/ID:" means 0, on both sides of the hand-off
  String ServerName;
  String Params;
};

// Reads the arguments after the program name. The switch is matched upper-cased, the value keeps its
// case and loses blanks at both ends. A number that does not convert raises EConvertError.
TStartSwitches ReadStartSwitches(const std::vector<String>& args);

// The program file's modification time; 0 when it cannot be read.
TDateTime ProgramFileDate();
// The version part of the main window's caption: "(Версия 1.2.3.4 от dd.mm.yyyy hh:nn:ss)".
String VersionCaption(const String& fileVersion, TDateTime fileDate);
// The version part of this program's own file.
String ProgramVersionCaption();
// The caption of a running copy connected to serverName: what the hand-off looks for.
String RunningCopyCaption(const String& title, const String& serverName, const String& fileVersion,
                          TDateTime fileDate);

// The request as it travels: the table id and record id as the 32-bit numbers of the original
// window message, and the parameter lines.
struct THandOffRequest {
  std::uint32_t TableId = 0;
  std::int32_t RecordId = 0;
  String Params;

  bool operator==(const THandOffRequest&) const = default;
};

// The ids as the sender truncates them toward zero into 32 bits.
THandOffRequest MakeHandOffRequest(const TStartSwitches& switches);

// Largest message a receiver reads; anything longer is refused.
inline constexpr std::size_t kMaxHandOffMessage = 64 * 1024;
// The time a whole message (and its answer) may take; a slower peer is dropped.
inline constexpr std::chrono::milliseconds kHandOffDeadline{2000};

std::string FormatHandOffMessage(const THandOffRequest& request);
// Empty for anything that is not a well-formed request; the reason goes to *why.
std::optional<THandOffRequest> ParseHandOffMessage(std::string_view bytes, std::string* why = nullptr);

// The user's runtime folder: $XDG_RUNTIME_DIR, else a folder of our own under the temporary folder
// that only this user owns. Empty when neither is safe to use.
std::filesystem::path HandOffFolder();
// The socket a copy with this caption listens on; empty when there is no safe folder.
std::filesystem::path HandOffSocketPath(const String& caption);

// Hands the request to the copy listening at path. True when that copy took it.
bool SendHandOff(const std::filesystem::path& path, const THandOffRequest& request);

// Listens for hand-offs while it lives. Each accepted request reaches the handler on the main
// thread (through the application's queue); malformed ones and other users are logged and dropped.
class THandOffReceiver {
 public:
  using Handler = std::function<void(const THandOffRequest&)>;

  // Copies take the name under a lock file beside it ("<path>.lock").
  THandOffReceiver(std::filesystem::path path, Handler handler,
                   std::chrono::milliseconds deadline = kHandOffDeadline);
  ~THandOffReceiver();
  THandOffReceiver(const THandOffReceiver&) = delete;
  THandOffReceiver& operator=(const THandOffReceiver&) = delete;

  // False when another copy already listens there or the socket could not be made.
  bool Listening() const { return listenFd_ >= 0; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  void Serve();
  void Answer(int fd);

  std::filesystem::path path_;
  Handler handler_;
  std::chrono::milliseconds deadline_;
  int listenFd_ = -1;
  ino_t socketInode_ = 0;
  int wakeFd_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace app
