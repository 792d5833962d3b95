#include "App/HandOff.h"

#include "ConnectionsManager/ProgramUpdate.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Rtl/Threads.h"
#include "Utils/Log/Log.h"
#include "Utils/System/MachineInfo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace app {

namespace {

const char kMagic[] = "VESK-HANDOFF 1\n";
const char kAccepted[] = "OK\n";

using Clock = std::chrono::steady_clock;

// What is left of the time until deadline, in whole milliseconds for poll; 0 once it has passed.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 60000)) : 0;
}

struct TSwitch {
  std::u16string_view Name;
  int Field;
};
constexpr TSwitch kSwitches[] = {
    {u"/TABLEID:", 0}, {u"/ID:", 1}, {u"/SERVERNAME:", 2}, {u"/PARAMS:", 3}};

void Log(const String& text, int level = llWarning) { WriteLog(u"HandOff", text, level); }

String ErrnoText() { return rtl::Utf8ToString(std::strerror(errno)); }

class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool FillAddress(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string text = path.string();
  if (text.empty() || text.size() >= sizeof(address.sun_path)) return false;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Waits until fd can be read (or written); false on time-out or error.
bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool WriteAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!WaitFor(fd, POLLOUT, RemainingMs(deadline))) return false;
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads to the end, up to limit + 1 bytes so that an overlong message shows as such. The whole
// message must arrive by the deadline: a peer trickling a byte now and then cannot hold the reader.
std::optional<std::string> ReadAll(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() <= limit) {
    if (!WaitFor(fd, POLLIN, RemainingMs(deadline))) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}


// One "NAME:value\n" line of the message; the value must be digits with an optional minus.
template <typename T>
bool ReadNumberLine(std::string_view& rest, std::string_view name, T& value) {
  if (rest.substr(0, name.size()) != name) return false;
  rest.remove_prefix(name.size());
  const std::size_t end = rest.find('\n');
  if (end == std::string_view::npos || end == 0) return false;
  const std::string_view digits = rest.substr(0, end);
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return false;
  rest.remove_prefix(end + 1);
  return true;
}

std::int64_t TruncateToInteger(double value) {
  if (!std::isfinite(value)) return 0;
  const double t = std::trunc(value);
  if (t >= 9.2e18 || t <= -9.2e18) return 0;
  return static_cast<std::int64_t>(t);
}

}  // namespace

TStartSwitches ReadStartSwitches(const std::vector<String>& args) {
  TStartSwitches result;
  for (const String& arg : args) {
    const String upper = UpperCase(arg);
    for (const TSwitch& s : kSwitches) {
      if (upper.compare(0, s.Name.size(), s.Name) != 0) continue;
      const String value = Trim(arg.substr(s.Name.size()));
      switch (s.Field) {
        case 0: result.TableId = StrToFloat(value); break;
        case 1: result.RecordId = StrToFloat(value); break;
        case 2: result.ServerName = value; break;
        case 3: result.Params = value; break;
      }
    }
  }
  return result;
}

TDateTime ProgramFileDate() {
  TDateTime date = 0;
  connections::GetFileLastWriteTime(rtl::ProgramFileName(), date);
  return date;
}

String VersionCaption(const String& fileVersion, TDateTime fileDate) {
  return u"(Версия " + fileVersion + u" от " + FormatDateTime(u"dd.mm.yyyy hh:nn:ss", fileDate) + u")";
}

String ProgramVersionCaption() {
  return VersionCaption(GetFileVersion(rtl::ProgramFileName()), ProgramFileDate());
}

String RunningCopyCaption(const String& title, const String& serverName, const String& fileVersion,
                          TDateTime fileDate) {
  return title + u"(Сервер - \"" + serverName + u"\")" + VersionCaption(fileVersion, fileDate);
}

THandOffRequest MakeHandOffRequest(const TStartSwitches& switches) {
  THandOffRequest request;
  request.TableId = static_cast<std::uint32_t>(TruncateToInteger(switches.TableId));
  request.RecordId = static_cast<std::int32_t>(TruncateToInteger(switches.RecordId));
  request.Params = switches.Params;
  return request;
}

std::string FormatHandOffMessage(const THandOffRequest& request) {
  std::string text = kMagic;
  text += "TABLEID:" + std::to_string(request.TableId) + "\n";
  text += "ID:" + std::to_string(request.RecordId) + "\n";
  text += "PARAMS:" + rtl::StringToUtf8(request.Params);
  return text;
}

std::optional<THandOffRequest> ParseHandOffMessage(std::string_view bytes, std::string* why) {
  auto refuse = [&](const char* reason) -> std::optional<THandOffRequest> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (bytes.size() > kMaxHandOffMessage) return refuse("too long");
  std::string_view rest = bytes;
  const std::string_view magic = kMagic;
  if (rest.substr(0, magic.size()) != magic) return refuse("not a hand-off");
  rest.remove_prefix(magic.size());
  THandOffRequest request;
  if (!ReadNumberLine(rest, "TABLEID:", request.TableId) || request.TableId == 0)
    return refuse("bad table id");
  if (!ReadNumberLine(rest, "ID:", request.RecordId)) return refuse("bad record id");
  if (rest.substr(0, 7) != "PARAMS:") return refuse("no parameters");
  rest.remove_prefix(7);
  if (rest.find('\0') != std::string_view::npos || !rtl::IsValidUtf8(rest)) return refuse("bad parameter text");
  request.Params = rtl::Utf8ToString(rest);
  return request;
}

std::filesystem::path HandOffFolder() {
  namespace fs = std::filesystem;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    struct stat st {};
    if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 077) == 0)
      return fs::path(runtime);
  }
  // No runtime folder: one of our own, which must be ours and closed to others.
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec) / ("vesk-" + std::to_string(::getuid()));
  if (ec) return {};
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return folder;
}

std::filesystem::path HandOffSocketPath(const String& caption) {
  const std::filesystem::path folder = HandOffFolder();
  if (folder.empty()) return {};
  // FNV-1a over the caption: the name only has to tell builds and servers apart.
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : rtl::StringToUtf8(caption)) hash = (hash ^ c) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof(name), "vesk-%016llx.handoff", static_cast<unsigned long long>(hash));
  return folder / name;
}

bool SendHandOff(const std::filesystem::path& path, const THandOffRequest& request) {
  sockaddr_un address{};
  if (!FillAddress(path, address)) return false;
  TFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return false;
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return false;
  const auto deadline = Clock::now() + kHandOffDeadline;
  if (!WriteAll(fd.Get(), FormatHandOffMessage(request), deadline)) return false;
  ::shutdown(fd.Get(), SHUT_WR);
  const auto answer = ReadAll(fd.Get(), 16, deadline);
  return answer && *answer == kAccepted;
}

THandOffReceiver::THandOffReceiver(std::filesystem::path path, Handler handler, std::chrono::milliseconds deadline)
    : path_(std::move(path)), handler_(std::move(handler)), deadline_(deadline) {
  sockaddr_un address{};
  if (!FillAddress(path_, address)) return;
  TFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return;
  // Copies starting at once take the name in turns: otherwise two that find the same stale
  // socket both take it over, and each later removes the other's.
  TFd lock(::open((path_.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.Get() < 0) {
    Log(u"Hand-off lock: " + ErrnoText());
    return;
  }
  while (::flock(lock.Get(), LOCK_EX) != 0)
    if (errno != EINTR) {
      Log(u"Hand-off lock: " + ErrnoText());
      return;
    }
  // Only this user may connect; the peer's identity is checked again on each connection.
  const mode_t old = ::umask(077);
  int rc = ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  if (rc != 0 && errno == EADDRINUSE) {
    // A socket left by a copy that died is taken over; one that answers belongs to a live copy.
    TFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.Get() >= 0 &&
        ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
        errno == ECONNREFUSED) {
      struct stat st {};
      if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid()) {
        ::unlink(path_.c_str());
        rc = ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
      }
    } else {
      Log(u"Другая копия программы уже принимает запросы: " + rtl::Utf8ToString(path_.string()),
          llInformation);
    }
  }
  ::umask(old);
  if (rc != 0 || ::listen(fd.Get(), 8) != 0) {
    if (rc != 0 && errno != EADDRINUSE) Log(u"Hand-off socket: " + ErrnoText());
    return;
  }
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) socketInode_ = st.st_ino;
  if (::pipe2(wakeFd_, O_CLOEXEC) != 0) {
    ::unlink(path_.c_str());
    return;
  }
  listenFd_ = fd.Release();
  thread_ = std::thread([this] { Serve(); });
}

THandOffReceiver::~THandOffReceiver() {
  if (thread_.joinable()) {
    const char stop = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_[1], &stop, 1);
    thread_.join();
  }
  TThread::RemoveQueuedEvents(this);
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    // Only the socket this copy made: never one another copy put there since.
    TFd lock(::open((path_.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (lock.Get() >= 0)
      while (::flock(lock.Get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == socketInode_) ::unlink(path_.c_str());
  }
  for (int fd : wakeFd_)
    if (fd >= 0) ::close(fd);
}

void THandOffReceiver::Serve() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    TFd peer(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.Get() >= 0) Answer(peer.Get());
  }
}

void THandOffReceiver::Answer(int fd) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != ::getuid()) {
    Log(u"Запрос передачи от чужого пользователя отклонён");
    return;
  }
  const auto deadline = Clock::now() + deadline_;
  const auto bytes = ReadAll(fd, kMaxHandOffMessage, deadline);
  if (!bytes) {
    Log(u"Запрос передачи не дочитан и отклонён");
    return;
  }
  std::string why;
  auto request = ParseHandOffMessage(*bytes, &why);
  if (!request) {
    Log(u"Запрос передачи отклонён: " + rtl::Utf8ToString(why));
    return;
  }
  WriteAll(fd, kAccepted, deadline);
  TThread::Queue([this, r = std::move(*request)] { handler_(r); }, this);
}

}  // namespace app
