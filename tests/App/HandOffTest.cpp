#include "App/HandOff.h"

#include "AppTestSupport.h"

#include "Platform/Rtl/SysUtils.h"
#include "Platform/Rtl/Threads.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

using namespace app;
using app_test::S;

namespace {

// The runtime folder of one test, as the desktop session would give it.
class RuntimeFolder {
 public:
  RuntimeFolder() {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) old_ = old;
    had_ = old != nullptr;
    ::setenv("XDG_RUNTIME_DIR", dir_.Path().c_str(), 1);
  }
  ~RuntimeFolder() {
    if (had_) ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }
  const std::filesystem::path& Path() const { return dir_.Path(); }

 private:
  TempDir dir_;
  std::string old_;
  bool had_ = false;
};

// Sends raw bytes as a peer would, returns what the receiver answered.
std::string SendRaw(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return "no connection";
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[64];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

}  // namespace

TEST(App, StartSwitchesReadAsTheCommandLineGivesThem) {
  struct Case {
    std::vector<std::string> args;
    double table, record;
    std::string server, params;
  } cases[] = {
      {{}, 0, 0, "", ""},
      {{"/TABLEID:5", "/ID:12"}, 5, 12, "", ""},
      {{"/tableid: 7 ", "/id:-1", "/servername: Главный ", "/params:Клиент=Иванов"}, 7, -1, "Главный",
       "Клиент=Иванов"},
      {{"/TABLEID:5", "/TABLEID:9"}, 9, 0, "", ""},  // a later switch wins
      {{"/TABLEIDX:5", "TABLEID:5", "/ID"}, 0, 0, "", ""},  // look-alikes are not switches
  };
  for (const Case& c : cases) {
    std::vector<String> args;
    for (const auto& a : c.args) args.push_back(S(a));
    const TStartSwitches s = ReadStartSwitches(args);
    EXPECT_EQ(s.TableId, c.table);
    EXPECT_EQ(s.RecordId, c.record);
    EXPECT_EQ(s.ServerName, S(c.server));
    EXPECT_EQ(s.Params, S(c.params));
  }
  EXPECT_THROW(ReadStartSwitches({u"/ID:двенадцать"}), EConvertError);
  EXPECT_THROW(ReadStartSwitches({u"/TABLEID:"}), EConvertError);
}

TEST(App, RunningCopyCaptionJoinsTitleServerAndBuild) {
  const TDateTime date = EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 0);
  EXPECT_EQ(RunningCopyCaption(u"ВЕСК ", u"main", u"1.2.3.4", date),
            S("ВЕСК (Сервер - \"main\")(Версия 1.2.3.4 от 04.03.2026 05:06:07)"));
  // Another server or another build is another socket.
  const auto a = HandOffSocketPath(RunningCopyCaption(u"ВЕСК ", u"main", u"1.2.3.4", date));
  EXPECT_NE(a, HandOffSocketPath(RunningCopyCaption(u"ВЕСК ", u"other", u"1.2.3.4", date)));
  EXPECT_NE(a, HandOffSocketPath(RunningCopyCaption(u"ВЕСК ", u"main", u"1.2.3.5", date)));
  EXPECT_EQ(a, HandOffSocketPath(RunningCopyCaption(u"ВЕСК ", u"main", u"1.2.3.4", date)));
}

TEST(App, HandOffMessagesOtherThanAWellFormedRequestAreRefused) {
  const THandOffRequest good{5, -12, u"Клиент=Иванов\r\nДоговор=7"};
  const std::string text = FormatHandOffMessage(good);
  EXPECT_EQ(ParseHandOffMessage(text), good);
  // The sender truncates toward zero into 32 bits.
  EXPECT_EQ(MakeHandOffRequest({5.9, -12.7, u"", u"p"}), (THandOffRequest{5, -12, u"p"}));

  const std::string head = "VESK-HANDOFF 1\n";
  const std::string cases[] = {
      "",
      "TABLEID:5\nID:12\nPARAMS:",
      head + "TABLEID:0\nID:12\nPARAMS:",
      head + "TABLEID:-5\nID:12\nPARAMS:",
      head + "TABLEID:5x\nID:12\nPARAMS:",
      head + "TABLEID:99999999999\nID:12\nPARAMS:",
      head + "TABLEID:5\nID:3000000000\nPARAMS:",
      head + "TABLEID:5\nID:\nPARAMS:",
      head + "TABLEID:5\nPARAMS:",
      head + "TABLEID:5\nID:12\n",
      head + "TABLEID:5\nID:12\nPARAMS:\xff\xfe",
      head + "TABLEID:5\nID:12\nPARAMS:\xd0",
      head + "TABLEID:5\nID:12\nPARAMS:a" + std::string(1, '\0') + "b",
      head + "TABLEID:5\nID:12\nPARAMS:" + std::string(kMaxHandOffMessage, 'a'),
  };
  for (const std::string& bytes : cases) EXPECT_FALSE(ParseHandOffMessage(bytes)) << bytes.substr(0, 60);
}

TEST(App, HandOffReachesTheRunningCopyOnItsMainThread) {
  app_test::UserWorld world;
  RuntimeFolder runtime;
  const auto path = HandOffSocketPath(u"ВЕСК (Сервер - \"main\")");
  ASSERT_EQ(path.parent_path(), runtime.Path());

  std::vector<THandOffRequest> received;
  THandOffReceiver receiver(path, [&](const THandOffRequest& r) { received.push_back(r); });
  ASSERT_TRUE(receiver.Listening());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is closed to other users";

  // A second receiver on the same name finds the first one alive and stays out.
  THandOffReceiver second(path, [](const THandOffRequest&) { ADD_FAILURE(); });
  EXPECT_FALSE(second.Listening());

  const THandOffRequest request{5, 12, u"Параметр"};
  EXPECT_TRUE(SendHandOff(path, request));
  for (int i = 0; i < 200 && received.empty(); ++i) CheckSynchronize(5);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], request);

  // Garbage and half requests are dropped with a log line; the receiver keeps serving.
  EXPECT_EQ(SendRaw(path, "TABLEID:5\nID:12\n"), "");
  EXPECT_EQ(SendRaw(path, "VESK-HANDOFF 1\nTABLEID:abc\nID:12\nPARAMS:"), "");
  EXPECT_TRUE(SendHandOff(path, {7, -1, u""}));
  for (int i = 0; i < 200 && received.size() < 2; ++i) CheckSynchronize(5);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1], (THandOffRequest{7, -1, u""}));
  EXPECT_NE(world.LogText().find("bad table id"), std::string::npos);
}

TEST(App, HandOffSocketLeftByADeadCopyIsTakenOver) {
  RuntimeFolder runtime;
  const auto path = HandOffSocketPath(u"ВЕСК ");
  {
    // A socket file nobody listens on, as a crashed copy leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  EXPECT_FALSE(SendHandOff(path, {5, 12, u""})) << "no copy runs: start normally";
  {
    THandOffReceiver receiver(path, [](const THandOffRequest&) {});
    EXPECT_TRUE(receiver.Listening());
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "the receiver removes its socket";
}

TEST(App, HandOffStaleSocketIsTakenOverByOneCopyOnly) {
  RuntimeFolder runtime;
  const auto path = HandOffSocketPath(u"ВЕСК гонка");
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
      ::close(fd);
    }
    // Copies started together all find the same stale socket.
    std::vector<std::unique_ptr<THandOffReceiver>> copies(4);
    std::vector<std::thread> starts;
    std::atomic<bool> go{false};
    for (auto& copy : copies)
      starts.emplace_back([&] {
        while (!go) std::this_thread::yield();
        copy = std::make_unique<THandOffReceiver>(path, [](const THandOffRequest&) {});
      });
    go = true;
    for (auto& t : starts) t.join();
    const auto listening =
        std::count_if(copies.begin(), copies.end(), [](const auto& c) { return c->Listening(); });
    EXPECT_EQ(listening, 1);
    // The copies that stayed out end first: the socket stays with the one that listens.
    for (auto& copy : copies)
      if (!copy->Listening()) copy.reset();
    EXPECT_EQ(SendRaw(path, ""), "") << "the listening copy is reached";
    EXPECT_TRUE(std::filesystem::exists(path));
    copies.clear();
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(App, HandOffPeerTricklingBytesIsDroppedAtTheDeadline) {
  app_test::UserWorld world;
  RuntimeFolder runtime;
  const auto path = HandOffSocketPath(u"ВЕСК медленно");
  std::vector<THandOffRequest> received;
  THandOffReceiver receiver(path, [&](const THandOffRequest& r) { received.push_back(r); },
                            std::chrono::milliseconds(200));
  ASSERT_TRUE(receiver.Listening());
  // A byte every 50 ms, well inside any wait for one read, for far longer than the deadline.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const std::string message = FormatHandOffMessage({5, 1, u"x"});
  const auto start = std::chrono::steady_clock::now();
  bool dropped = false;
  for (std::size_t i = 0; i < message.size() && std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
       ++i) {
    if (::send(fd, &message[i], 1, MSG_NOSIGNAL) != 1) {
      dropped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(fd);
  EXPECT_TRUE(dropped) << "the receiver still reads the trickle";
  // The next copy is heard.
  EXPECT_TRUE(SendHandOff(path, {7, 2, u""}));
  for (int i = 0; i < 200 && received.empty(); ++i) CheckSynchronize(5);
  EXPECT_EQ(received, std::vector<THandOffRequest>{(THandOffRequest{7, 2, u""})});
}

TEST(App, HandOffFolderMustBeTheUsersOwn) {
  RuntimeFolder runtime;
  ::chmod(runtime.Path().c_str(), 0755);
  const auto folder = HandOffFolder();
  EXPECT_NE(folder, runtime.Path()) << "a runtime folder open to others is not used";
  if (!folder.empty()) {
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, ::getuid());
  }
}
