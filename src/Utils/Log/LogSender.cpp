#include "Utils/Log/LogSender.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Win/MachineFacts.h"
#include "Utils/Log/Log.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int kConnectTimeoutMs = 300;
constexpr int kSendTimeoutMs = 1000;

std::atomic<std::uint64_t> g_connectAttempts{0};

thread_local std::unique_ptr<TLogConnection> t_connection;
thread_local bool t_sending = false;

// Idle connections between records; guarded by the shared log lock.
std::deque<std::unique_ptr<TLogConnection>>& Pool() {
  static auto* pool = new std::deque<std::unique_ptr<TLogConnection>>;  // outlives threads that log at exit
  return *pool;
}

class SendingScope {
 public:
  SendingScope() { t_sending = true; }
  ~SendingScope() { t_sending = false; }
  SendingScope(const SendingScope&) = delete;
  SendingScope& operator=(const SendingScope&) = delete;
};

bool WaitConnected(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    int error = 0;
    socklen_t len = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }
}

AnsiString BuildHeader(int severity, const String& applicationName, const String& context) {
  const String prefix = u"<" + IntToStr(severity + 8) + u">1 " + FormatDateTime(u"yyyy-dd-mm hh:nn:ss.zzz ", Now()) +
                        GetLocalName() + u" [ " + applicationName + u" " + IntToStr(GetCurrentProcessId()) + u" " +
                        IntToStr(GetCurrentThreadId()) + u" ";
  const AnsiString head = rtl::StringToAnsi(prefix);
  AnsiString ctx = rtl::StringToAnsi(context);
  const AnsiString tail = " ]";
  // A header must leave room for at least one body byte in every piece.
  constexpr std::size_t maxHeader = utils::kCollectorPieceBuffer - utils::kCollectorLabelRoom - 1;
  if (head.size() + ctx.size() + tail.size() > maxHeader)
    ctx.resize(head.size() + tail.size() < maxHeader ? maxHeader - head.size() - tail.size() : 0);
  AnsiString header = head + ctx + tail;
  if (header.size() > maxHeader) header.resize(maxHeader);
  return header;
}

std::string BuildBody(const String& title, const String& text) {
  String body = text + u"\t" + title;
  for (char16_t& c : body)
    if (c == u'\r' || c == u'\n') c = u' ';
  return rtl::StringToUtf8(body);
}

}  // namespace

TLogConnection::TLogConnection(String host, int port) : host_(std::move(host)), port_(port) {}

TLogConnection::~TLogConnection() { Close(); }

bool TLogConnection::Connected() const {
  if (fd_ < 0) return false;
  char c;
  const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return true;
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

bool TLogConnection::Connect() {
  Close();
  ++g_connectAttempts;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string port = std::to_string(port_);
  if (::getaddrinfo(rtl::StringToUtf8(host_).c_str(), port.c_str(), &hints, &list) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  for (const addrinfo* a = list; a != nullptr && fd_ < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const bool ok =
        ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || (errno == EINPROGRESS && WaitConnected(fd, deadline));
    if (!ok) {
      ::close(fd);
      continue;
    }
    // Blocking from here on, but a stuck collector still lets go after the send time-out.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    fd_ = fd;
  }
  ::freeaddrinfo(list);
  return fd_ >= 0;
}

bool TLogConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (fd_ < 0) return false;
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void TLogConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

TLogConnection* GetThreadLocalSocket() { return t_connection.get(); }

void SetThreadLocalSocket(std::unique_ptr<TLogConnection> connection) { t_connection = std::move(connection); }

String GetLocalName() {
  static const String name = win::LocalHostName();
  return name;
}

void LogToSyslog(TObject*, const String& host, int port, const String& applicationName, int severity,
                 const String& context, const String& title, const String& text) {
  if (t_sending || host.empty() || port == 0) return;
  try {
    if (!t_connection || t_connection->Host() != host || t_connection->Port() != port)
      t_connection = std::make_unique<TLogConnection>(host, port);
    SendingScope sending;
    TLogConnection& connection = *t_connection;
    if (!connection.Connected() && !connection.Connect()) {
      connection.Close();
      return;
    }
    const AnsiString header = BuildHeader(severity, applicationName, context);
    const std::string body = BuildBody(title, text);
    const std::size_t room = utils::kCollectorPieceBuffer - utils::kCollectorLabelRoom - header.size();
    std::array<char, utils::kCollectorPieceBuffer> piece;
    std::size_t offset = 0;
    // Pieces beyond the last label that fits the buffer are dropped.
    for (int n = 1; offset < body.size() && n <= utils::kCollectorMaxPieces; ++n) {
      const std::string label = "(" + std::to_string(n) + ")";
      const std::size_t part = std::min(room, body.size() - offset);
      std::size_t used = 0;
      for (std::string_view chunk :
           {std::string_view(header), std::string_view(label), std::string_view(body).substr(offset, part)}) {
        std::memcpy(piece.data() + used, chunk.data(), chunk.size());
        used += chunk.size();
      }
      if (!connection.Send(std::string_view(piece.data(), used)) || !connection.Send("\r")) {
        connection.Close();
        return;
      }
      offset += part;
    }
  } catch (...) {
    if (t_connection) t_connection->Close();
  }
}

namespace utils {

std::unique_ptr<TLogConnection> TakeThreadLocalSocket() { return std::move(t_connection); }

bool IsInsideLogSend() { return t_sending; }

std::uint64_t CollectorConnectAttempts() { return g_connectAttempts; }

void SendToCollector(const String& host, int port, const String& applicationName, int severity, const String& context,
                     const String& title, const String& text) {
  if (t_sending || host.empty() || port == 0) return;
  {
    rtl::CriticalSectionGuard lock(LogLock());
    auto& pool = Pool();
    // Connections to an earlier target are of no further use.
    std::erase_if(pool, [&](const auto& c) { return c->Host() != host || c->Port() != port; });
    if (!pool.empty()) {
      t_connection = std::move(pool.front());
      pool.pop_front();
    }
  }
  LogToSyslog(nullptr, host, port, applicationName, severity, context, title, text);
  if (t_connection) {
    auto connection = std::move(t_connection);
    rtl::CriticalSectionGuard lock(LogLock());
    Pool().push_back(std::move(connection));
  }
}

}  // namespace utils
