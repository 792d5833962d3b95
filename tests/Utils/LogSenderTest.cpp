/*
 * Tests the sending of log records over TCP by running a real collector on the loopback interface
 * and comparing the bytes it receives. SenderScope fixes the clock and empties the thread's
 * connection slot, so Header can build the exact header expected from the calling thread. Records
 * go out either directly through LogToSyslog or through InitLog and WriteLog. Each test then waits
 * for a number of CRs, since every piece ends in one, before it reads the streams. The cases cover
 * splitting into pieces, connection reuse, reconnecting and targets that can't be used.
 */
#include "Utils/Log/LogSender.h"

#include "LogTestSupport.h"
#include "Platform/Rtl/Threads.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace log_test;
using namespace std::chrono_literals;

// A log collector on 127.0.0.1 that keeps every byte it receives, per connection.
class TestCollector {
 public:
  // Port 0 lets the system pick a free port; a given port lets a collector appear where a sender
  // has already failed to connect.
  explicit TestCollector(int port = 0) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Allows binding to a port that still has old connections in the TIME_WAIT state.
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
      throw std::runtime_error("collector cannot listen");
    // Reads back the port actually bound, which is unknown until now when 0 was asked for.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TestCollector() {
    // The thread must have ended before the descriptors are closed, because Serve polls and reads
    // them. It notices the flag within about one 10 ms poll.
    stop_ = true;
    thread_.join();
    for (const Connection& c : connections_)
      if (c.fd >= 0) ::close(c.fd);
    ::close(listener_);
  }

  int Port() const { return port_; }
  String Target() const { return u"127.0.0.1:" + IntToStr(port_); }

  // Waits (a bounded time) until the bytes of all connections together hold `count` CRs.
  bool WaitForPieces(std::size_t count) {
    // The count covers everything since the collector started, so callers pass a running total,
    // not the number of new pieces. Returns false after 30 seconds.
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return CountLocked('\r') >= count; });
  }
  std::vector<std::string> Received() {
    std::lock_guard lock(mutex_);
    // One entry per connection in the order accepted, including those already closed.
    std::vector<std::string> all;
    for (const Connection& c : connections_) all.push_back(c.bytes);
    return all;
  }
  std::size_t Connections() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  // The collector goes away from every open connection.
  void DropConnections() {
    std::lock_guard lock(mutex_);
    for (Connection& c : connections_)
      if (c.fd >= 0) {
        ::shutdown(c.fd, SHUT_RDWR);
        ::close(c.fd);
        // The entry and its bytes stay, so later connections keep their index in Received(); -1
        // takes it out of polling.
        c.fd = -1;
      }
  }

 private:
  struct Connection {
    int fd;
    std::string bytes;
  };

  // The caller must hold mutex_.
  std::size_t CountLocked(char c) const {
    std::size_t n = 0;
    for (const Connection& conn : connections_)
      n += static_cast<std::size_t>(std::count(conn.bytes.begin(), conn.bytes.end(), c));
    return n;
  }

  void Serve() {
    while (!stop_) {
      // The listener is always entry 0; connections start at 1. The list is rebuilt each round to
      // pick up new and closed connections.
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        for (const Connection& c : connections_)
          if (c.fd >= 0) fds.push_back({c.fd, POLLIN, 0});
      }
      // Polls without the lock, so tests can read or drop connections meanwhile. The timeout
      // bounds how long a stop request waits.
      if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
      std::lock_guard lock(mutex_);
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections_.push_back({fd, std::string()});
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        // Looks the descriptor up again, since DropConnections may have closed it after the list
        // was built.
        for (Connection& c : connections_) {
          if (c.fd != fds[i].fd) continue;
          char buffer[4096];
          // Must not block: the mutex is held, and the descriptor number may by now belong to a
          // newer connection with nothing to read.
          const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n > 0)
            c.bytes.append(buffer, static_cast<std::size_t>(n));
          else if (n == 0) {
            ::close(c.fd);
            c.fd = -1;
          }
        }
      }
      // Wakes WaitForPieces to count the CRs again.
      cv_.notify_all();
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Connection> connections_;
  std::thread thread_;
};

// Pieces of a collector's stream, each without its CR.
std::vector<std::string> Pieces(const std::string& stream) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t end; (end = stream.find('\r', start)) != std::string::npos; start = end + 1)
    pieces.push_back(stream.substr(start, end - start));
  // An unfinished piece at the end is reported as a failure and left out of the result.
  EXPECT_EQ(start, stream.size()) << "bytes after the last CR";
  return pieces;
}

int FreePort() {
  // The probe is destroyed on return, so nothing of this test listens on the port afterwards.
  TestCollector probe;
  return probe.Port();
}

// The header as this thread sends it at the scope's time.
std::string Header(int severity, const std::string& app, const std::string& context) {
  // The number in angle brackets is the severity plus 8, so severity 6 gives "<14>". The thread id
  // is the caller's, so this must run on the thread that sends.
  return "<" + std::to_string(severity + 8) + ">1 2025-05-03 14:07:09.042 " + rtl::StringToAnsi(GetLocalName()) +
         " [ " + app + " " + std::to_string(GetCurrentProcessId()) + " " + std::to_string(GetCurrentThreadId()) + " " +
         context + " ]";
}

// A collector, and the log at 5 March 2025 14:07:09.042 with a fresh connection slot.
struct SenderScope : LogScope {
  SenderScope() {
    clock.SetNow(EncodeDate(2025, 3, 5) + EncodeTime(14, 7, 9, 42));
    // A connection left by an earlier test would lead to that test's collector.
    SetThreadLocalSocket(nullptr);
  }
  // Runs before the collector member is destroyed, so the slot is emptied while the collector
  // still exists.
  ~SenderScope() { SetThreadLocalSocket(nullptr); }

  TestCollector collector;
};

TEST(Utils, LogSenderRecordLayout) {
  SenderScope s;
  struct Case {
    int severity;
    String context, title, text;
    std::string body;
  };
  // The body is the text, a tab and the title. CR and LF each become a space, so "line1\r\nline2"
  // has two spaces and a CR can only mean the end of a piece.
  const Case cases[] = {
      {6, u"ctx", u"Title", u"line1\r\nline2", "line1  line2\tTitle"},
      {3, u"", u"", u"", "\t"},
      {7, u"Контекст", u"Заголовок", u"Текст", rtl::StringToUtf8(u"Текст\tЗаголовок")},
  };
  std::string expected;
  for (const Case& c : cases) {
    LogToSyslog(nullptr, u"127.0.0.1", s.collector.Port(), u"app", c.severity, c.context, c.title, c.text);
    // The context in the header is in the ANSI encoding, while the body is UTF-8.
    expected += Header(c.severity, "app", rtl::StringToAnsi(c.context)) + "(1)" + c.body + "\r";
  }
  ASSERT_TRUE(s.collector.WaitForPieces(3));
  const auto received = s.collector.Received();
  ASSERT_EQ(received.size(), 1u);  // the thread keeps its connection
  EXPECT_EQ(testing_support::Hex(received[0]), testing_support::Hex(expected));
  ASSERT_NE(GetThreadLocalSocket(), nullptr);
  EXPECT_TRUE(GetThreadLocalSocket()->Connected());
}

TEST(Utils, LogSenderPiecesFitTheBuffer) {
  SenderScope s;
  const std::string header = Header(6, "", "c");
  // Header, three-byte label and body come to at most 1022 bytes without the CR, so the body gets
  // 1019 minus the header.
  const std::size_t room = 1019 - header.size();
  for (std::size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    // Forces a new connection, as the slot may still hold the one to the previous round's
    // collector.
    SetThreadLocalSocket(nullptr);
    TestCollector collector;
    // The body is the text, a tab and the (empty) title.
    const std::string text = std::string(room - 1 + extra, 'x');
    LogToSyslog(nullptr, u"127.0.0.1", collector.Port(), u"", 6, u"c", u"", rtl::AnsiToString(text));
    ASSERT_TRUE(collector.WaitForPieces(1 + extra));
    const auto pieces = Pieces(collector.Received().at(0));
    ASSERT_EQ(pieces.size(), 1 + extra);
    EXPECT_EQ(pieces[0], header + "(1)" + (extra ? std::string(room, 'x') : std::string(room - 1, 'x') + "\t"));
    if (extra) {
      EXPECT_EQ(pieces[1], header + "(2)\t");
    }
    for (const auto& p : pieces) EXPECT_LE(p.size(), 1024u);
  }
}

TEST(Utils, LogSenderLongContextIsCutSoEveryPieceCarriesBody) {
  SenderScope s;
  // A header too long for any body byte: the context gives way, never the buffer.
  LogToSyslog(nullptr, u"127.0.0.1", s.collector.Port(), u"app", 6, StringOfChar(u'c', 2000), u"", u"ab");
  ASSERT_TRUE(s.collector.WaitForPieces(3));
  const auto pieces = Pieces(s.collector.Received().at(0));
  // The body is "ab" and a tab, three bytes, sent one per piece.
  ASSERT_EQ(pieces.size(), 3u);
  const std::string head = Header(6, "app", "");
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].size(), 1018u + 3 + 1);  // header, label, one body byte
    // Leaves out the closing " ]" of the short header, because in the sent one the cut context
    // stands before it.
    EXPECT_EQ(pieces[i].substr(0, head.size() - 2), head.substr(0, head.size() - 2));
    // The header is cut to 1018 bytes, so its closing " ]" occupies the last two and the label
    // follows directly.
    EXPECT_EQ(pieces[i].substr(1018 - 2), " ](" + std::to_string(i + 1) + ")" + "ab\t"[i]);
  }
}

TEST(Utils, LogSenderRecordsBeyondTheLastLabelAreCut) {
  SenderScope s;
  // One body byte per piece: the 999th piece is the last whose label fits.
  LogToSyslog(nullptr, u"127.0.0.1", s.collector.Port(), u"", 6, StringOfChar(u'c', 2000), u"",
              StringOfChar(u'x', 1500));
  ASSERT_TRUE(s.collector.WaitForPieces(999));
  const auto pieces = Pieces(s.collector.Received().at(0));
  // The body has 1501 bytes, but sending stops at label 999. That piece is 1018 + 5 + 1 = 1024
  // bytes without its CR.
  ASSERT_EQ(pieces.size(), 999u);
  EXPECT_EQ(pieces.back().substr(1018), "(999)x");
  for (const auto& p : pieces) EXPECT_LE(p.size(), 1024u);
}

TEST(Utils, LogSenderWriteLogSendsEnabledRecordsThroughThePool) {
  SenderScope s;
  InitLog(kLogToCollector | llWarning, u"client", s.collector.Target());
  WriteLog(u"T1", u"one", llWarning, u"x");
  // Expected to arrive although the flags name only llWarning.
  WriteLog(u"T2", u"two", llInformation, u"x");
  WriteLog(u"T3", u"three", llError, u"x");  // not enabled
  ASSERT_TRUE(s.collector.WaitForPieces(2));
  EXPECT_EQ(GetThreadLocalSocket(), nullptr);  // back in the pool between records
  const auto received = s.collector.Received();
  // Both records came over one connection, even though the thread's slot is empty between them.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], Header(4, "client", "x") + "(1)one\tT1\r" + Header(6, "client", "x") + "(1)two\tT2\r");
  EXPECT_EQ(ReadLines(s.Today()).size(), 2u);  // the file too
  // With 0x40 the collector alone gets the record.
  InitLog(kLogToCollector | kLogNoFile, u"client", s.collector.Target());
  WriteLog(u"T4", u"four", 0);
  ASSERT_TRUE(s.collector.WaitForPieces(3));
  // Still the two earlier lines, so T4 didn't reach the file.
  EXPECT_EQ(ReadLines(s.Today()).size(), 2u);
}

TEST(Utils, LogSenderConcurrentThreadsShareFewConnections) {
  SenderScope s;
  InitLog(kLogToCollector | kLogNoFile, String(), s.collector.Target());
  constexpr int kThreads = 4;
  constexpr int kRecords = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < kRecords; ++i) WriteLog(u"t", IntToStr(i), 0);
    });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(s.collector.WaitForPieces(kThreads * kRecords));
  // A thread may reuse a connection another has released, so there can be fewer than four, but
  // never more than one per thread.
  EXPECT_LE(s.collector.Connections(), static_cast<std::size_t>(kThreads));
  // Every record is short enough for one piece, so each must carry label 1. A missing label would
  // mean that records got mixed within a stream.
  for (const auto& stream : s.collector.Received())
    for (const auto& piece : Pieces(stream)) EXPECT_NE(piece.find(" ](1)"), std::string::npos) << piece;
}

TEST(Utils, LogSenderUnreachableCollectorCostsOneConnectPerRecord) {
  SenderScope s;
  const int port = FreePort();
  InitLog(kLogToCollector | llWarning, String(), u"127.0.0.1:" + IntToStr(port));
  // The counter runs on across tests, so only the difference is meaningful.
  const std::uint64_t before = utils::CollectorConnectAttempts();
  for (int i = 0; i < 3; ++i) WriteLog(u"lost", IntToStr(i), llWarning);
  // One attempt for each record: a failure is neither retried for the same record nor remembered
  // to skip the next.
  EXPECT_EQ(utils::CollectorConnectAttempts() - before, 3u);
  EXPECT_EQ(ReadLines(s.Today()).size(), 3u);  // the file still has them
  // The next record tries again and reaches a collector that has come up.
  TestCollector late(port);
  WriteLog(u"kept", u"4", llWarning);
  ASSERT_TRUE(late.WaitForPieces(1));
  EXPECT_EQ(late.Received().at(0), Header(4, "", "") + "(1)4\tkept\r");
}

TEST(Utils, LogSenderReconnectsAfterTheCollectorClosed) {
  SenderScope s;
  InitLog(kLogToCollector | kLogNoFile, String(), s.collector.Target());
  WriteLog(u"a", u"1", 0);
  ASSERT_TRUE(s.collector.WaitForPieces(1));
  s.collector.DropConnections();
  WriteLog(u"b", u"2", 0);
  // One CR from the dropped connection, whose bytes are kept, plus one from the new connection.
  ASSERT_TRUE(s.collector.WaitForPieces(2));
  const auto received = s.collector.Received();
  ASSERT_EQ(received.size(), 2u);
  // The record arrives whole on the second connection, with its label starting at 1.
  EXPECT_EQ(received[1], Header(6, "", "") + "(1)2\tb\r");
}

TEST(Utils, CollectorTargetNeedsHostAndPort) {
  const std::uint64_t before = utils::CollectorConnectAttempts();
  // In turn: nothing, no host, no port, an empty port and a port that isn't a number. None may
  // lead to a connection attempt.
  for (const char16_t* target : {u"", u":514", u"host", u"127.0.0.1:", u"127.0.0.1:x"}) {
    InitLog(kLogToCollector | kLogNoFile, String(), target);
    WriteLog(u"t", u"x", 0);
  }
  LogToSyslog(nullptr, u"", 514, u"", 6, u"", u"", u"");
  LogToSyslog(nullptr, u"127.0.0.1", 0, u"", 6, u"", u"", u"");
  InitLog(0, String(), String());
  EXPECT_EQ(utils::CollectorConnectAttempts(), before);
}

}  // namespace
