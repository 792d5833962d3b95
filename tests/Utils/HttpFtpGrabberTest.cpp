#include "Utils/Download/HttpFtpGrabber.h"

#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Rtl/Threads.h"
#include "HttpsTestServer.h"
#include "LoopbackSocket.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::string Pattern(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return body;
}

using testsupport::Readable;

int Listen(int& port) { return testsupport::ListenOnLoopback(port); }

void SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Reads up to the end of a request head ("\r\n\r\n"), at most a few seconds.
std::string ReadHead(int fd) {
  std::string head;
  char buffer[1024];
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
    if (!Readable(fd, 50)) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

// A small HTTP server on 127.0.0.1: each path is one kind of answer. It keeps the request heads and
// notes when a client gave up a slow answer. Stops by itself when destroyed.
class TestHttpServer {
 public:
  static constexpr std::size_t kBodySize = 5000;
  static constexpr std::size_t kSlowSize = 100000;
  static constexpr std::int64_t kHugeSize = 5'000'000'000;

  TestHttpServer() {
    listener_ = Listen(port_);
    thread_ = std::thread([this] { Accept(); });
  }
  ~TestHttpServer() {
    stop_ = true;
    thread_.join();
    for (std::thread& t : connections_) t.join();
    ::close(listener_);
  }

  String Url(const char* path) const { return u"http://127.0.0.1:" + IntToStr(port_) + rtl::Utf8ToString(path); }
  int Port() const { return port_; }

  std::vector<std::string> Heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }
  // Waits until the endless answer ends: the bytes sent before the client went away.
  std::size_t WaitEndlessEnd(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return endlessSent_ != 0; });
    return endlessSent_;
  }
  static constexpr std::size_t kEndlessCap = 32u << 20;

  // Waits until the client of the slow answer has closed its connection.
  bool WaitSlowClientGone(std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return slowClientGone_; });
  }

 private:
  void Accept() {
    while (!stop_) {
      if (!Readable(listener_, 20)) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] {
        Serve(fd);
        ::close(fd);
      });
    }
  }

  void Serve(int fd) {
    const std::string head = ReadHead(fd);
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    const std::size_t space = head.find(' ');
    const std::string path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    const std::string body = Pattern(kBodySize);
    if (path == "/dir/file.bin") {
      SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    } else if (path == "/moved") {
      SendAll(fd, "HTTP/1.0 302 Found\r\nLocation: /dir/file.bin\r\nContent-Length: 5\r\n\r\nmoved");
    } else if (path == "/nolength") {
      SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body);
    } else if (path == "/empty") {
      SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    } else if (path == "/truncated") {
      SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                      body.substr(0, 2000));
    } else if (path == "/huge") {
      // Announces more than 4 GB, sends a little and closes.
      SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kHugeSize) + "\r\n\r\n" + body.substr(0, 3000));
    } else if (path == "/slow") {
      SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kSlowSize) + "\r\n\r\n" + body.substr(0, 3000));
      // Holds the rest back until the client gives up (or the time is over).
      char byte;
      if (Readable(fd, 3000) && ::recv(fd, &byte, 1, 0) <= 0) {
        std::lock_guard lock(mutex_);
        slowClientGone_ = true;
        cv_.notify_all();
      }
    } else if (path == "/endless") {
      // No length, and data for as long as the client reads (bounded, so a client that never stops
      // still ends the test).
      if (::send(fd, "HTTP/1.0 200 OK\r\n\r\n", 19, MSG_NOSIGNAL) != 19) return;
      const std::string block(64 * 1024, 'e');
      std::size_t sent = 0;
      while (sent < kEndlessCap && !stop_) {
        const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      std::lock_guard lock(mutex_);
      endlessSent_ = sent;
      cv_.notify_all();
    } else {
      SendAll(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 22\r\n\r\n<html>not found</html>");
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> heads_;
  bool slowClientGone_ = false;
  std::size_t endlessSent_ = 0;
};

// A small FTP server on 127.0.0.1 with one file, "/pub/file.bin", reached in passive mode. Active
// mode is refused. It keeps every command it was sent.
class TestFtpServer {
 public:
  static constexpr std::size_t kFileSize = 3000;

  TestFtpServer() {
    listener_ = Listen(port_);
    thread_ = std::thread([this] {
      if (!Readable(listener_, 3000)) return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      Serve(fd);
      ::close(fd);
    });
  }
  ~TestFtpServer() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  String Url(const char* path) const { return u"ftp://127.0.0.1:" + IntToStr(port_) + rtl::Utf8ToString(path); }
  // The commands, once the client has left.
  std::vector<std::string> Commands() {
    if (thread_.joinable()) thread_.join();
    return commands_;
  }

 private:
  void Serve(int control) {
    SendAll(control, "220 ready\r\n");
    int dataListener = -1;
    std::string pending;
    char buffer[512];
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
      const std::size_t eol = pending.find("\r\n");
      if (eol == std::string::npos) {
        if (!Readable(control, 50)) continue;
        const ssize_t n = ::recv(control, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      const std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 2);
      commands_.push_back(line);
      const std::string verb = line.substr(0, line.find(' '));
      const std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
      const bool known = argument == "/pub/file.bin";
      if (verb == "USER") {
        SendAll(control, "331 password please\r\n");
      } else if (verb == "PASS") {
        SendAll(control, "230 logged in\r\n");
      } else if (verb == "PWD") {
        SendAll(control, "257 \"/home\"\r\n");
      } else if (verb == "TYPE") {
        SendAll(control, "200 type set\r\n");
      } else if (verb == "EPSV") {
        int dataPort = 0;
        dataListener = Listen(dataPort);
        SendAll(control, "229 Entering Extended Passive Mode (|||" + std::to_string(dataPort) + "|)\r\n");
      } else if (verb == "SIZE") {
        SendAll(control, known ? "213 " + std::to_string(kFileSize) + "\r\n" : "550 no such file\r\n");
      } else if (verb == "RETR" && known && dataListener >= 0) {
        SendAll(control, "150 sending\r\n");
        if (Readable(dataListener, 2000)) {
          const int data = ::accept4(dataListener, nullptr, nullptr, SOCK_CLOEXEC);
          SendAll(data, Pattern(kFileSize));
          ::close(data);
        }
        SendAll(control, "226 sent\r\n");
      } else if (verb == "QUIT") {
        SendAll(control, "221 bye\r\n");
        break;
      } else {
        SendAll(control, "502 not here\r\n");
      }
    }
    if (dataListener >= 0) ::close(dataListener);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::string> commands_;
};

// Everything a grabber reports, in order, each checked to arrive on the main thread.
struct Recorder {
  struct Entry {
    std::string kind;
    std::int64_t position = 0;
    std::int64_t total = 0;
    String text;
    String url;
    std::int64_t size = 0;
  };
  std::vector<Entry> events;
  std::string data;
  bool offMainThread = false;
  bool stopOnProgress = false;  // sets Continue to false

  void Hook(THttpFtpGrabber& g) {
    g.OnProgress = TJvHTTPProgressEvent(
        [this, &g](TObject* sender, std::int32_t userData, std::int64_t position, std::int64_t total, const String& url,
                   bool& goOn) {
          Note(sender == &g && userData == 0);
          events.push_back({"progress", position, total, String(), url, 0});
          if (stopOnProgress) goOn = false;
        });
    g.OnError = TJvErrorEvent([this, &g](TObject* sender, const String& message) {
      Note(sender == &g);
      events.push_back({"error", 0, 0, message, String(), 0});
    });
    g.OnDoneStream = TJvDoneStreamEvent([this, &g](TObject* sender, TStream* stream, std::int64_t size, const String& url) {
      Note(sender == &g && stream->Position() == 0);
      data.resize(static_cast<std::size_t>(stream->Size()));
      stream->ReadBuffer(data.data(), stream->Size());
      events.push_back({"done", 0, 0, String(), url, size});
    });
    g.OnClosed = TNotifyEvent([this, &g](TObject* sender) {
      Note(sender == &g);
      events.push_back({"closed", 0, 0, String(), String(), 0});
    });
  }
  void Note(bool argumentsRight) {
    if (!rtl::IsMainThread() || !argumentsRight) offMainThread = true;
  }
  bool Has(const std::string& kind) const {
    return std::any_of(events.begin(), events.end(), [&](const Entry& e) { return e.kind == kind; });
  }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> kinds;
    for (const Entry& e : events)
      if (kinds.empty() || kinds.back() != e.kind) kinds.push_back(e.kind);
    return kinds;
  }
};

// The main loop of these tests.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    CheckSynchronize(5);
  }
  return true;
}

void RunToEnd(THttpFtpGrabber& grabber, Recorder& recorder) {
  grabber.Execute();
  ASSERT_TRUE(PumpUntil([&] { return recorder.Has("closed") && !grabber.GetWorking(); }));
}

class NoProxy : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("NO_PROXY", "127.0.0.1", 1); }
};
const auto* const g_noProxy = ::testing::AddGlobalTestEnvironment(new NoProxy);

TEST(Utils, GrabberSplitsAddresses) {
  struct Case {
    String url;
    String host;
    int port;
    String path;
    bool ftp;
    AnsiString transfer;
  };
  const Case cases[] = {
      {u"ftp://files.example.kz:2121/pub/Обновление 2.exe", u"files.example.kz", 2121, u"/pub/Обновление 2.exe", true,
       "ftp://files.example.kz:2121/%2Fpub/%D0%9E%D0%B1%D0%BD%D0%BE%D0%B2%D0%BB%D0%B5%D0%BD%D0%B8%D0%B5%202.exe"},
      {u"http://example.kz/dir/setup.exe?v=2", u"example.kz", 80, u"/dir/setup.exe?v=2", false,
       "http://example.kz:80/dir/setup.exe?v=2"},
      {u"HTTP://EXAMPLE.KZ", u"EXAMPLE.KZ", 80, u"", false, "http://EXAMPLE.KZ:80"},
      {u"FTP://Host", u"Host", 21, u"", true, "ftp://Host:21/"},
      {u"example.kz:8080/a:b/c", u"example.kz", 8080, u"/a:b/c", false, "http://example.kz:8080/a:b/c"},
      {u"ftp://h:0/f", u"h", 21, u"/f", true, "ftp://h:21/%2Ff"},
  };
  for (const Case& c : cases) {
    const utils::TGrabberAddress a = utils::SplitGrabberUrl(c.url);
    EXPECT_EQ(a.Host, c.host) << testing::PrintToString(c.url);
    EXPECT_EQ(a.Port, c.port) << testing::PrintToString(c.url);
    EXPECT_EQ(a.Path, c.path) << testing::PrintToString(c.url);
    EXPECT_EQ(a.IsFtp, c.ftp) << testing::PrintToString(c.url);
    EXPECT_EQ(utils::GrabberTransferUrl(a), c.transfer);
  }
  EXPECT_THROW(utils::SplitGrabberUrl(u"http://host:port/x"), EConvertError);
}

TEST(Utils, GrabberEmptyUrlRaisesOnlyTheError) {
  THttpFtpGrabber grabber;
  Recorder recorder;
  recorder.Hook(grabber);
  grabber.Execute();
  ASSERT_TRUE(PumpUntil([&] { return !grabber.GetWorking(); }));
  PumpUntil([] { return false; }, 50ms);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].kind, "error");
  EXPECT_EQ(recorder.events[0].text, u"URL is empty");
  EXPECT_FALSE(recorder.offMainThread);
}

TEST(Utils, GrabberDownloadsWithAndWithoutLength) {
  TestHttpServer server;
  struct Case {
    const char* path;
    bool lengthKnown;
    std::size_t size;
  };
  for (const Case c : {Case{"/dir/file.bin", true, TestHttpServer::kBodySize},
                       Case{"/nolength", false, TestHttpServer::kBodySize}, Case{"/empty", true, 0},
                       Case{"/moved", true, TestHttpServer::kBodySize}}) {
    SCOPED_TRACE(c.path);
    THttpFtpGrabber grabber;
    Recorder recorder;
    recorder.Hook(grabber);
    grabber.Url = server.Url(c.path);
    RunToEnd(grabber, recorder);

    EXPECT_EQ(recorder.Kinds(), (c.size > 0 || c.lengthKnown ? std::vector<std::string>{"progress", "done", "closed"}
                                                               : std::vector<std::string>{"done", "closed"}));
    EXPECT_FALSE(recorder.offMainThread);
    EXPECT_TRUE(recorder.data == Pattern(c.size));
    const Recorder::Entry& done = recorder.events[recorder.events.size() - 2];
    EXPECT_EQ(done.size, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(done.url, grabber.Url);
    // Blocks of at most 1025 bytes; with a known length the positions count up to it and the end
    // of the data reports once more; without one, position and total stay 0.
    std::int64_t last = 0;
    std::size_t progressCount = 0;
    for (const Recorder::Entry& e : recorder.events) {
      if (e.kind != "progress") continue;
      ++progressCount;
      EXPECT_EQ(e.url, grabber.Url);
      if (c.lengthKnown) {
        EXPECT_EQ(e.total, static_cast<std::int64_t>(c.size));
        EXPECT_GE(e.position, last);
        EXPECT_LE(e.position - last, 1025);
        last = e.position;
      } else {
        EXPECT_EQ(e.position, 0);
        EXPECT_EQ(e.total, 0);
      }
    }
    EXPECT_GE(progressCount, c.size / 1025 + (c.lengthKnown ? 1 : 0));
    if (c.lengthKnown) {
      EXPECT_EQ(last, static_cast<std::int64_t>(c.size));
    }
  }
  const std::string head = server.Heads().front();
  EXPECT_EQ(head.rfind("GET /dir/file.bin HTTP/1.0\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("User-Agent: THttpFtpGrabber\r\n"), std::string::npos) << head;
}

TEST(Utils, GrabberSendsTheSettingsOfTheRequest) {
  TestHttpServer server;
  THttpFtpGrabber grabber;
  Recorder recorder;
  recorder.Hook(grabber);
  grabber.Url = server.Url("/dir/file.bin");
  grabber.Referer = u"http://vesk.local/";
  grabber.Agent = u"VeskClient";
  grabber.UserName = u"update";
  grabber.Password = u"s3cret";
  RunToEnd(grabber, recorder);
  ASSERT_EQ(server.Heads().size(), 1u);
  const std::string head = server.Heads().front();
  for (const char* line : {"Referer: http://vesk.local/\r\n", "User-Agent: VeskClient\r\n",
                           "Authorization: Basic dXBkYXRlOnMzY3JldA==\r\n", "Pragma: no-cache\r\n"})
    EXPECT_NE(head.find(line), std::string::npos) << line << head;
}

TEST(Utils, GrabberFailuresRaiseTheErrorAndNoDone) {
  TestHttpServer server;
  int closedPort = 0;
  ::close(Listen(closedPort));
  struct Case {
    String url;
    String error;  // empty: any text
  };
  const Case cases[] = {
      {server.Url("/missing"), u"HTTP/1.0 404 Not Found"},
      {server.Url("/truncated"), u""},
      {u"http://127.0.0.1:" + IntToStr(closedPort) + u"/file", u""},
      {u"http://127.0.0.1:port/file", u""},
      {u"ftp://127.0.0.1:" + IntToStr(closedPort) + u"/pub/file", u""},
      {u"ftp://127.0.0.1:" + IntToStr(closedPort) + u"/pub/", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.url));
    THttpFtpGrabber grabber;
    Recorder recorder;
    recorder.Hook(grabber);
    grabber.Url = c.url;
    RunToEnd(grabber, recorder);
    const std::vector<std::string> kinds = recorder.Kinds();
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[kinds.size() - 2], "error");
    EXPECT_EQ(kinds.back(), "closed");
    EXPECT_FALSE(recorder.Has("done"));
    const auto error = std::find_if(recorder.events.begin(), recorder.events.end(),
                                    [](const Recorder::Entry& e) { return e.kind == "error"; });
    if (c.error.empty())
      EXPECT_FALSE(error->text.empty());
    else
      EXPECT_EQ(error->text, c.error);
  }
  // The 404 page was never handed over as data.
  THttpFtpGrabber grabber;
  Recorder recorder;
  recorder.Hook(grabber);
  grabber.Url = server.Url("/missing");
  RunToEnd(grabber, recorder);
  EXPECT_FALSE(recorder.Has("progress"));
}

TEST(Utils, GrabberCountsAnnouncedLengthsAbove4GB) {
  TestHttpServer server;
  THttpFtpGrabber grabber;
  Recorder recorder;
  recorder.Hook(grabber);
  grabber.Url = server.Url("/huge");
  RunToEnd(grabber, recorder);
  EXPECT_FALSE(recorder.offMainThread);
  std::vector<std::int64_t> positions;
  for (const Recorder::Entry& e : recorder.events)
    if (e.kind == "progress") {
      EXPECT_EQ(e.total, TestHttpServer::kHugeSize);
      positions.push_back(e.position);
    }
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), 3000);
  EXPECT_EQ(recorder.Kinds(), (std::vector<std::string>{"progress", "error", "closed"}));
}

TEST(Utils, GrabberContinueFalseEndsTheTransferAtOnce) {
  TestHttpServer server;
  for (const char* path : {"/dir/file.bin", "/endless"}) {
    SCOPED_TRACE(path);
    THttpFtpGrabber grabber;
    Recorder recorder;
    recorder.Hook(grabber);
    recorder.stopOnProgress = true;
    grabber.Url = server.Url(path);
    RunToEnd(grabber, recorder);
    // One block read, then neither done nor error: the handler asked for the end.
    EXPECT_EQ(recorder.Kinds(), (std::vector<std::string>{"progress", "closed"}));
    EXPECT_EQ(recorder.events.size(), 2u);
  }
  // The connection was dropped, not read to its end.
  EXPECT_LT(server.WaitEndlessEnd(), TestHttpServer::kEndlessCap);
}

TEST(Utils, GrabberWritesTheFile) {
  TestHttpServer server;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("grabber-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (bool withHandler : {false, true}) {
    SCOPED_TRACE(withHandler);
    const std::filesystem::path file = folder / (withHandler ? "with.bin" : "without.bin");
    THttpFtpGrabber grabber;
    Recorder recorder;
    recorder.Hook(grabber);
    grabber.OnDoneStream = nullptr;
    std::vector<std::pair<String, std::int64_t>> done;
    if (withHandler)
      grabber.OnDoneFile = TJvDoneFileEvent([&](TObject*, const String& name, std::int64_t size, const String& url) {
        EXPECT_EQ(url, grabber.Url);
        done.emplace_back(name, size);
      });
    grabber.Url = server.Url("/dir/file.bin");
    grabber.OutputMode = omFile;
    grabber.FileName = rtl::Utf8ToString(file.string());
    RunToEnd(grabber, recorder);
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, Pattern(TestHttpServer::kBodySize));
    if (withHandler) {
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0].first, grabber.FileName);
      EXPECT_EQ(done[0].second, static_cast<std::int64_t>(TestHttpServer::kBodySize));
    }
  }
  // A file that cannot be written is an error, not a completion.
  THttpFtpGrabber grabber;
  Recorder recorder;
  recorder.Hook(grabber);
  bool doneFile = false;
  grabber.OnDoneFile = TJvDoneFileEvent([&](TObject*, const String&, std::int64_t, const String&) { doneFile = true; });
  grabber.Url = server.Url("/dir/file.bin");
  grabber.OutputMode = omFile;
  grabber.FileName = rtl::Utf8ToString((folder / "no-such-folder" / "x.bin").string());
  RunToEnd(grabber, recorder);
  EXPECT_TRUE(recorder.Has("error"));
  EXPECT_FALSE(doneFile);
  std::filesystem::remove_all(folder);
}

TEST(Utils, GrabberTerminateStopsTheTransferSilently) {
  TestHttpServer server;
  THttpFtpGrabber grabber;
  Recorder recorder;
  recorder.Hook(grabber);
  grabber.Url = server.Url("/slow");
  grabber.Execute();
  grabber.Execute();  // ignored while working
  ASSERT_TRUE(PumpUntil([&] { return recorder.Has("progress"); }));
  grabber.Terminate();
  EXPECT_FALSE(grabber.GetWorking());
  const std::size_t seen = recorder.events.size();
  // The transfer really stops: the server sees the connection go.
  bool gone = false;
  PumpUntil([&] { return gone = server.WaitSlowClientGone(10ms); }, 3s);
  EXPECT_TRUE(gone);
  PumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(recorder.events.size(), seen);
  EXPECT_EQ(server.Heads().size(), 1u);
}

TEST(Utils, GrabberAbortLeavesOnlyTheClosingEvent) {
  TestHttpServer server;
  THttpFtpGrabber grabber;
  Recorder recorder;
  recorder.Hook(grabber);
  grabber.Url = server.Url("/slow");
  grabber.Execute();
  ASSERT_TRUE(PumpUntil([&] { return recorder.Has("progress"); }));
  grabber.Abort();
  EXPECT_FALSE(grabber.GetWorking());
  const std::size_t seen = recorder.events.size();
  ASSERT_TRUE(PumpUntil([&] { return recorder.Has("closed"); }));
  EXPECT_EQ(recorder.events.size(), seen + 1);
  EXPECT_TRUE(server.WaitSlowClientGone());
}

TEST(Utils, GrabberFreedDuringATransferStopsIt) {
  TestHttpServer server;
  Recorder recorder;
  {
    THttpFtpGrabber grabber;
    recorder.Hook(grabber);
    grabber.Url = server.Url("/slow");
    grabber.Execute();
    ASSERT_TRUE(PumpUntil([&] { return recorder.Has("progress"); }));
  }
  const std::size_t seen = recorder.events.size();
  EXPECT_TRUE(server.WaitSlowClientGone());
  PumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(recorder.events.size(), seen);
}

TEST(Utils, GrabberFetchesFtpFilesInPassiveMode) {
  struct Case {
    String user;
    String password;
    TJvDownloadMode mode;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {u"update", u"s3cret", hmBinary, {"USER update", "PASS s3cret", "TYPE I", "SIZE /pub/file.bin", "RETR /pub/file.bin"}},
      {u"", u"", hmAscii, {"USER anonymous", "TYPE A", "RETR /pub/file.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.user));
    TestFtpServer server;
    THttpFtpGrabber grabber;
    Recorder recorder;
    recorder.Hook(grabber);
    grabber.Url = server.Url("/pub/file.bin");
    grabber.UserName = c.user;
    grabber.Password = c.password;
    grabber.DownloadMode = c.mode;
    grabber.Passive = true;
    RunToEnd(grabber, recorder);
    EXPECT_EQ(recorder.Kinds(), (std::vector<std::string>{"progress", "done", "closed"}));
    // A text transfer turns line ends into the local ones and asks for no size.
    if (c.mode == hmBinary) {
      EXPECT_TRUE(recorder.data == Pattern(TestFtpServer::kFileSize));
      EXPECT_EQ(recorder.events.front().total, static_cast<std::int64_t>(TestFtpServer::kFileSize));
    }
    const std::vector<std::string> commands = server.Commands();
    for (const std::string& command : c.expected)
      EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end()) << command;
  }
}

TEST(Utils, GrabberAsksForActiveFtpUnlessPassive) {
  TestFtpServer server;
  THttpFtpGrabber grabber;
  Recorder recorder;
  recorder.Hook(grabber);
  grabber.Url = server.Url("/pub/file.bin");
  RunToEnd(grabber, recorder);
  // This server refuses active mode: an error, never a completion.
  EXPECT_TRUE(recorder.Has("error"));
  EXPECT_FALSE(recorder.Has("done"));
  const std::vector<std::string> commands = server.Commands();
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                          [](const std::string& c) { return c.rfind("EPRT", 0) == 0 || c.rfind("PORT", 0) == 0; }));
  EXPECT_TRUE(std::none_of(commands.begin(), commands.end(), [](const std::string& c) { return c == "EPSV"; }));
}

TEST(Utils, GrabberFetchesHttpsFromATrustedServerOnly) {
  const utils::TGrabberAddress address = utils::SplitGrabberUrl(u"HTTPS://secure.example.kz/setup.bin");
  EXPECT_TRUE(address.IsHttps);
  EXPECT_FALSE(address.IsFtp);
  EXPECT_EQ(address.Host, u"secure.example.kz");
  EXPECT_EQ(address.Port, 443);
  EXPECT_EQ(utils::GrabberTransferUrl(address), "https://secure.example.kz:443/setup.bin");

  const std::string body = Pattern(TestHttpServer::kBodySize);
  TestHttpServer plain;
  testsupport::HttpsTestServer server(
      {{"/setup.bin", testsupport::HttpsTestServer::Ok(body)},
       {"/to-plain", "HTTP/1.0 302 Found\r\nLocation: " + rtl::StringToUtf8(plain.Url("/dir/file.bin")) +
                         "\r\nContent-Length: 0\r\n\r\n"}});
  const std::filesystem::path caFile =
      std::filesystem::temp_directory_path() / ("grabber-ca-" + std::to_string(::getpid()) + ".pem");
  server.WriteCaFile(caFile);
  struct Restore {
    ~Restore() { utils::SetGrabberCAFile(String()); }
  } restore;

  struct Case {
    const char* path;
    bool trusted;
    bool done;
  };
  // Untrusted: the test certificate is in no system store. A redirect to plain http is refused.
  for (const Case c : {Case{"/setup.bin", true, true}, Case{"/setup.bin", false, false},
                       Case{"/missing", true, false}, Case{"/to-plain", true, false}}) {
    SCOPED_TRACE(std::string(c.path) + (c.trusted ? " trusted" : " untrusted"));
    utils::SetGrabberCAFile(c.trusted ? rtl::Utf8ToString(caFile.string()) : String());
    THttpFtpGrabber grabber;
    Recorder recorder;
    recorder.Hook(grabber);
    grabber.Url = rtl::Utf8ToString(server.Url(c.path));
    RunToEnd(grabber, recorder);
    EXPECT_EQ(recorder.Has("done"), c.done);
    EXPECT_EQ(recorder.Has("error"), !c.done);
    if (c.done) {
      EXPECT_TRUE(recorder.data == body);
    }
  }
  EXPECT_TRUE(plain.Heads().empty());
  std::filesystem::remove(caFile);
}

}  // namespace
