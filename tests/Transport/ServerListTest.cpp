// The server list: the order servers are handed out in, the refusal of bad files and bad downloads
// (the good file stays), and the refresh from locators served over HTTP on loopback.

#include "Transport/ServerList.h"

#include "HttpsTestServer.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/UiScript.h"
#include "Platform/Win/Registry.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/SystemSettings.h"
#include "Utils/Text/TextUtils.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::HttpsTestServer;

// A folder with a unique name that lives as long as the object. Whatever points at it, such as the
// log folder or the user data folder, has to be turned away before the object is destroyed.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vesk-servers-XXXXXX").string();
    // mkdtemp writes the unique letters over the X's in place, so it needs the string's own
    // writable buffer, and pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // With an error code the removal does not throw, which would end the process if it happened in
    // a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The file byte for byte, with no decoding. A file that cannot be opened reads as an empty string,
// so the cases that care whether it exists ask that separately.
std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  // An existing file is cut to nothing first, and the stream closes on return, so a list made
  // right after the call reads the complete bytes.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A whole list file around the given groups and locators. Its version is fixed at 7, the value the
// hand-out test expects to read back.
std::string List(const std::string& groups, const std::string& locators = "") {
  return "<?xml version=\"1.0\"?>\n<remote version=\"7\"><locators>" + locators + "</locators><servergroups>" + groups +
         "</servergroups></remote>";
}

// The defaults describe a server that the lists under test accept. The port is text so that a case
// can also write one that is no number, such as 80x.
std::string Server(const std::string& name, const std::string& type = "TUMAR4", const std::string& port = "10001") {
  return "<server type=\"" + type + "\" name=\"" + name + "\" host=\"127.0.0.1\" port=\"" + port + "\"/>";
}

// The priority is text for the same reason as the port: cases write words, hexadecimal or nothing
// in its place.
std::string Group(const std::string& priority, const std::string& servers) {
  return "<servergroup name=\"g\" priority=\"" + priority + "\">" + servers + "</servergroup>";
}

// A list file, a scripted user, the log in a folder of the test's own at the level a new user's log
// keeps (the list's failures are warnings and errors), and no proxy for loopback.
class ServerListScope {
 public:
  // The current log mask is taken before InitLog changes it, so that the destructor can put it
  // back.
  ServerListScope() : mask_(LogLevelMask()) {
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    SetLogFolder(rtl::Utf8ToString(logs_.Path().string()));
    InitLog(kDefaultLogLevel, String(), String());
  }
  // The body runs before the members are destroyed, so logging has left the temporary folder by
  // the time that folder is removed.
  ~ServerListScope() {
    InitLog(mask_, String(), String());
    SetLogFolder(String());
  }

  // The same path as FilePath, in the string type the list's constructor takes.
  String File() const { return rtl::Utf8ToString((dir_.Path() / "servers.xml").string()); }
  fs::path FilePath() const { return dir_.Path() / "servers.xml"; }

  // Every log line so far, as text.
  String Log() const {
    // The files come in no particular order, so the result serves to search for a line and not to
    // compare the sequence of lines across files.
    String all;
    for (const auto& entry : fs::directory_iterator(logs_.Path())) all += rtl::AnsiToString(ReadBytes(entry.path()));
    return all;
  }

  // A list that never goes to the network unless the case gives a locator answer.
  transport::ServerListOptions Offline(std::deque<int> draws = {}) {
    // The fetch function keeps a pointer to this scope, so the options and any list made with them
    // must not outlive it.
    transport::ServerListOptions options;
    options.defaultLocator = u"http://127.0.0.1:1/servers.xml";
    options.fetch = [this](const String& url) -> std::string {
      // The address is recorded before the throw, so a test can see what was asked for although
      // every download fails.
      fetched_.push_back(url);
      throw Exception(u"offline");
    };
    // Without draws the random source is left as the options set it by default.
    if (!draws.empty())
      options.random = [draws](int bound) mutable {
        // One number is used up for each server handed out, even when only one is left to choose
        // from, so a case has to list as many draws as it has servers of the asked type. The
        // numbers belong to this copy of the function, and a copy of the options starts with its
        // own.
        const int d = draws.front();
        draws.pop_front();
        // The bound passed in is that of the raw number, not the count of servers left: a draw of
        // 29 has to pass here even with three servers to choose from.
        EXPECT_LT(d, bound);
        return d;
      };
    return options;
  }

  // Takes servers until the list answers null, which uses the list up. The names are copied, so
  // they stay valid apart from the list.
  static std::vector<String> HandOut(TServerConnectionList& list) {
    std::vector<String> names;
    while (TServerConnection* s = list.GetNextServer()) names.push_back(s->Name);
    return names;
  }

  int mask_;
  TempDir dir_;
  TempDir logs_;
  vcl::TUiScript ui_;
  std::vector<String> fetched_;
};

}  // namespace

TEST(Transport, ServerListHandsOutGroupsByPriorityAndServersOnceEach) {
  // The test body derives from the scope, so the log, the folders and the scripted user are ready
  // before Run starts and are put back when the body object goes.
  struct Body : ServerListScope {
    void Run() {
      struct Case {
        const char* what;
        std::string file;
        std::deque<int> draws;  // the random numbers drawn, in order
        std::vector<String> expected;
      };
      // The draws show the choice step by step: with s0, s1 and s2 left, 29 modulo 3 is 2 and
      // gives s2; with s0 and s1 left, 10 modulo 2 is 0 and gives s0; s1 remains. The type is
      // compared exactly, so tumar4 in small letters is left out.
      const std::vector<Case> cases = {
          {"priority 1 before 2", List(Group("2", Server("b1")) + Group("1", Server("a1") + Server("a2"))), {0, 0, 0},
           {u"a1", u"a2", u"b1"}},
          {"equal priorities in file order", List(Group("5", Server("x")) + Group("5", Server("y"))), {0, 0}, {u"x", u"y"}},
          {"negative priority loses to any other", List(Group("-1", Server("n")) + Group("9", Server("p"))), {0, 0},
           {u"p", u"n"}},
          {"draws taken modulo the remaining count", List(Group("1", Server("s0") + Server("s1") + Server("s2"))),
           {29, 10, 0}, {u"s2", u"s0", u"s1"}},
          {"other types left out", List(Group("1", Server("old", "TUMAR3") + Server("new") + Server("case", "tumar4"))),
           {0}, {u"new"}},
          {"a group of no server of the type is skipped", List(Group("1", Server("old", "TUMAR3")) + Group("2", Server("z"))),
           {0}, {u"z"}},
          {"no servers", List(""), {}, {}},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(FilePath(), c.file);
        // The constructor reads the file, so the file has to be written first.
        TServerConnectionList list(File(), u"TUMAR4", Offline(c.draws));
        EXPECT_EQ(list.Version, u"7");
        EXPECT_EQ(HandOut(list), c.expected);
        // HandOut has already met the null at the end; asking again must give null once more
        // rather than start over.
        EXPECT_EQ(list.GetNextServer(), nullptr);
        // A list that names no servers is still a good file, so the user is told nothing in that
        // case either.
        EXPECT_TRUE(ui_.Shown().empty());
      }
    }
  } body;
  body.Run();
}

TEST(Transport, ServerListRandomChoiceHandsOutEveryServerOnce) {
  struct Body : ServerListScope {
    void Run() {
      WriteBytes(FilePath(), List(Group("1", Server("a") + Server("b") + Server("c") + Server("d"))));
      TServerConnectionList list(File(), u"TUMAR4", [&] {
        auto options = Offline();
        // An empty function in place of the scripted draws makes the list use its own random
        // source.
        options.random = nullptr;
        return options;
      }());
      const std::vector<String> names = HandOut(list);
      EXPECT_EQ(std::set<String>(names.begin(), names.end()), (std::set<String>{u"a", u"b", u"c", u"d"}));
      // The set above would hide a server handed out twice, so the count is checked as well.
      EXPECT_EQ(names.size(), 4u);
    }
  } body;
  body.Run();
}

TEST(Transport, ServerListBadFilesAreRefusedWithTheMessageAndTheBuiltInLocatorIsTried) {
  struct Body : ServerListScope {
    void Run() {
      struct Case {
        const char* what;
        std::string file;  // empty: no file
      };
      // Each file is meant to fail for one reason. The ports go wrong in three ways: 80x is no
      // number, 99999999999 does not fit 32 bits, and 70000 fits but lies above 65535. The last
      // file is well-formed XML and is refused all the same, with 10 << 20 = 10485760 characters
      // of comment after its root.
      const std::vector<Case> cases = {
          {"no file", ""},
          {"port not a number", List(Group("1", Server("a", "TUMAR4", "80x")))},
          {"port too large for 32 bits", List(Group("1", Server("a", "TUMAR4", "99999999999")))},
          {"port outside the port range", List(Group("1", Server("a", "TUMAR4", "70000")))},
          {"port missing", List(Group("1", "<server type=\"TUMAR4\" name=\"a\" host=\"h\"/>"))},
          {"priority not a number", List(Group("first", Server("a")))},
          {"priority in hexadecimal", List(Group("0x10", Server("a")))},
          {"locator priority empty", List(Group("1", Server("a")), "<locator url=\"http://x/\" priority=\"\"/>")},
          {"an entity of its own", List(Group("1", "<server type=\"TUMAR4\" name=\"&xxe;\" host=\"h\" port=\"1\"/>"))},
          {"a document type", "<!DOCTYPE remote [<!ENTITY e \"x\">]>" + List(Group("1", Server("a")))},
          {"not XML", "garbage \x01\x02 <remote"},
          {"another root", "<html><body>Please log in to the Wi-Fi</body></html>"},
          {"10 MB of text", List(Group("1", Server("a"))) + "<!--" + std::string(10 << 20, 'x') + "-->"},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Each case starts without a file, so the case named for a missing one does not depend on
        // its place in the table.
        fs::remove(FilePath(), ec);
        if (!c.file.empty()) WriteBytes(FilePath(), c.file);
        fetched_.clear();
        // The scripted user keeps its dialogs from case to case, so only the increase is counted.
        const std::size_t shown = ui_.Shown().size();
        TServerConnectionList list(File(), u"TUMAR4", Offline({0}));
        // Exactly one box appears: the failed download that follows the refusal adds none of its
        // own.
        ASSERT_EQ(ui_.Shown().size(), shown + 1);
        EXPECT_EQ(ui_.Shown().back().Request.Text, u"Ошибка обработки файла servers.xml \nБудет загружен новый файл");
        EXPECT_EQ(fetched_, std::vector<String>{u"http://127.0.0.1:1/servers.xml"});
        EXPECT_NE(Log().find(u"Ошибка обработки XML файла " + File() + u": "), String::npos);
        // The offline refresh left the file as it was.
        EXPECT_EQ(fs::exists(FilePath()), !c.file.empty());
        if (!c.file.empty()) {
          // The refused bytes are still in place, since only a successful download may replace
          // them.
          EXPECT_EQ(ReadBytes(FilePath()), c.file);
        }
      }
    }
  } body;
  body.Run();
}

TEST(Transport, ServerListDownloadsReplaceTheFileOnlyWhenTheyAreServerLists) {
  struct Body : ServerListScope {
    void Run() {
      const std::string good = List(Group("1", Server("good")));
      const std::string fresh = List(Group("1", Server("Сервер в Алматы")));
      // Several bad answers carry the good list and spoil one thing: the one with a document type
      // puts it before the list, and the huge one adds as many spaces as the whole bound allows,
      // so that the list's own length takes it over. /missing.xml, asked for below, has no entry
      // here.
      HttpsTestServer http(
          {
              {"/error.xml", "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 5\r\n\r\nerror"},
              {"/portal.xml", HttpsTestServer::Ok("<html><head><title>Wi-Fi</title></head><body>Войдите</body></html>")},
              {"/garbage.xml", HttpsTestServer::Ok(std::string(3000, '\x7f'))},
              {"/dtd.xml", HttpsTestServer::Ok("<!DOCTYPE remote SYSTEM \"file:///etc/passwd\">" + good)},
              {"/badport.xml", HttpsTestServer::Ok(List(Group("1", Server("a", "TUMAR4", "port"))))},
              {"/huge.xml", HttpsTestServer::Ok(good + std::string(transport::kMaxServerListBytes, ' '))},
              {"/empty.xml", HttpsTestServer::Ok("")},
              {"/fresh.xml", HttpsTestServer::Ok(fresh)},
          },
          false);
      const auto url = [&](const char* path) { return http.Url(path); };
      for (const char* bad : {"/error.xml", "/portal.xml", "/garbage.xml", "/dtd.xml", "/badport.xml", "/huge.xml",
                              "/empty.xml", "/missing.xml"}) {
        SCOPED_TRACE(bad);
        // The bad locator comes first; the next one is not tried when it is down.
        WriteBytes(FilePath(), List(Group("1", Server("good")), "<locator url=\"" + url(bad) +
                                                                    "\" priority=\"1\"/><locator url=\"http://127.0.0.1:1/\" "
                                                                    "priority=\"2\"/>"));
        // Taken from the disk before the list is made, because the constructor is what runs the
        // refresh.
        const std::string before = ReadBytes(FilePath());
        // No options are given, so the download goes through the real HTTP code to the test
        // server.
        TServerConnectionList list(File(), u"TUMAR4");
        EXPECT_EQ(ReadBytes(FilePath()), before);
        // A failed refresh does not cost the user the servers already known: the list from the old
        // file is still handed out.
        EXPECT_EQ(HandOut(list), std::vector<String>{u"good"});
        // The line names the locator's address, which differs in each case, so a line logged for
        // an earlier one cannot satisfy the check.
        EXPECT_NE(Log().find(u"Ошибка загрузки файла с " + rtl::Utf8ToString(url(bad)) + u" в файл " + File() + u": "),
                  String::npos);
        // A failed download must leave no partial file beside the list.
        EXPECT_FALSE(fs::exists(dir_.Path() / "servers.xml.part"));
      }

      // A bad locator, then a good one by priority: the good list replaces the file, in the system's
      // code page and without a byte-order mark, and is what the list hands out.
      WriteBytes(FilePath(), List(Group("1", Server("good")), "<locator url=\"" + url("/fresh.xml") +
                                                                  "\" priority=\"3\"/><locator url=\"" + url("/portal.xml") +
                                                                  "\" priority=\"2\"/>"));
      // The file names the fresh locator first, but its priority is 3, so the portal with priority
      // 2 is asked before it and refused.
      TServerConnectionList list(File(), u"TUMAR4");
      EXPECT_EQ(HandOut(list), std::vector<String>{u"Сервер в Алматы"});
      EXPECT_EQ(ReadBytes(FilePath()), rtl::StringToAnsi(rtl::Utf8ToString(fresh)));
      const auto heads = http.Heads();
      // The server has kept the requests of the cases above too, so only the last two belong to
      // this list.
      ASSERT_GE(heads.size(), 2u);
      EXPECT_NE(heads[heads.size() - 2].find("GET /portal.xml"), std::string::npos);
      EXPECT_NE(heads.back().find("GET /fresh.xml"), std::string::npos);
    }
  } body;
  body.Run();
}

// The size bound holds whether the answer announces its length or not: an endless body of no
// length ends with the bound's message, not with the time running out.
TEST(Transport, ServerListDownloadsStopAtTheSizeBoundWithOrWithoutALength) {
  // The download function is called directly here; the scope is needed for its proxy setting and
  // its log folder.
  ServerListScope scope;
  const std::string fits = List(Group("1", Server("good")));
  HttpsTestServer http(
      {
          {"/endless.xml", HttpsTestServer::Endless()},
          {"/long.xml", HttpsTestServer::Ok(fits + std::string(transport::kMaxServerListBytes, ' '))},
          {"/fits.xml", HttpsTestServer::Ok(fits)},
      },
      false);
  const struct {
    const char* path;
    const char16_t* error;  // none: the body comes whole
  } cases[] = {
      {"/endless.xml", u"Ответ больше 1048576 байт"},
      {"/long.xml", u"Ответ больше 1048576 байт"},
      {"/fits.xml", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each row can end in two ways, and both are checked: a body that arrives is right only where
    // no error is expected, and an exception only where one is. A refusal that does not happen
    // therefore fails the test as well.
    try {
      // The bound passed in is the 1048576 bytes that the expected message names.
      const std::string body = transport::FetchOverHttp(rtl::Utf8ToString(http.Url(c.path)), transport::kMaxServerListBytes, 60000);
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(body, fits);
    } catch (const Exception& e) {
      ASSERT_NE(c.error, nullptr) << rtl::StringToUtf8(e.Message());
      EXPECT_EQ(e.Message(), c.error);
    }
  }
}

TEST(Transport, ServerListLocatorsAreTriedByPriorityEachOnce) {
  struct Body : ServerListScope {
    void Run() {
      // The server has no answers to give, so every locator fails and the list goes on to the
      // next, which brings the whole order to light.
      HttpsTestServer http({}, false);
      std::string locators;
      for (const char* p : {"3", "1", "2", "1"})
        locators += "<locator url=\"" + http.Url(std::string("/p") + p) + "\" priority=\"" + p + "\"/>";
      // The file has locators but no groups. It is accepted as a list, and nothing is left to hand
      // out once the refresh has failed.
      WriteBytes(FilePath(), List("", locators));
      TServerConnectionList list(File(), u"TUMAR4");
      std::vector<std::string> paths;
      // Cuts the path out of the request line: in "GET /p1 HTTP/1.0" it starts at position 4 and
      // the next space is at 7, which leaves the three characters /p1.
      for (const std::string& head : http.Heads()) paths.push_back(head.substr(4, head.find(' ', 4) - 4));
      // Two locators have the same address and priority, and each is tried: once each counts
      // entries of the file, not different addresses.
      EXPECT_EQ(paths, (std::vector<std::string>{"/p1", "/p1", "/p2", "/p3"}));
      EXPECT_EQ(list.GetNextServer(), nullptr);
    }
  } body;
  body.Run();
}

TEST(Transport, ServerListTheBuiltInLocatorIsASettingAndTheXmlOptionNamesTheFile) {
  struct Body : ServerListScope {
    void Run() {
      const std::string fresh = List(Group("1", Server("from the setting")));
      HttpsTestServer http({{"/servers.xml", HttpsTestServer::Ok(fresh)}}, false);
      TempDir registry;
      // The registry is moved to a folder of the test's own before the settings object is made, so
      // that writing the locator does not touch the user's settings.
      win::SetRegistryFolder(rtl::Utf8ToString(registry.Path().string()));
      TSystemSettings settings(HKEY_CURRENT_USER, kClientSettingsKey);
      // The global pointer is about to refer to a local object, so the old value is kept and put
      // back before that object goes out of scope.
      TSystemSettings* const saved = SystemSettings;
      SystemSettings = &settings;
      settings.Write(transport::kServerListLocatorSetting, rtl::Utf8ToString(http.Url("/servers.xml")));

      // There is no list file yet, so this goes the way of a refused file: the message to the
      // scripted user, then the built-in locator, which now comes from the setting.
      TServerConnectionList list(File(), u"TUMAR4");
      EXPECT_EQ(HandOut(list), std::vector<String>{u"from the setting"});
      EXPECT_EQ(ReadBytes(FilePath()), fresh);

      SystemSettings = saved;
      win::SetRegistryFolder(String());

      // With this folder as the user's, the default path is the same servers.xml that File()
      // names.
      rtl::SetUserDataDir(rtl::Utf8ToString(dir_.Path().string()));
      const std::vector<String> arguments = CommandLineArguments();
      // An option naming a file that does not exist is passed over, and the default path is used.
      SetCommandLineArguments(2, std::vector<const char*>{"vesk", "/xml:/no/such/servers.xml"}.data());
      EXPECT_EQ(transport::ServerListPath(), File());
      const std::string other = (dir_.Path() / "other.xml").string();
      WriteBytes(other, fresh);
      // Kept in a named string, because the argument array holds only a pointer into it.
      const std::string option = "/XML:" + other;
      SetCommandLineArguments(2, std::vector<const char*>{"vesk", option.c_str()}.data());
      EXPECT_EQ(transport::ServerListPath(), rtl::Utf8ToString(other));
      // All the strings are in place before the first pointer is taken: a vector that grows moves
      // its strings, and pointers to short ones would then be left dangling.
      std::vector<std::string> saved8;
      for (const String& a : arguments) saved8.push_back(rtl::StringToUtf8(a));
      std::vector<const char*> savedArgs;
      for (const std::string& a : saved8) savedArgs.push_back(a.c_str());
      SetCommandLineArguments(static_cast<int>(savedArgs.size()), savedArgs.data());
      rtl::SetUserDataDir(String());
    }
  } body;
  body.Run();
}

TEST(Transport, ServerListRefreshesFromTheLoadingThreadWhileTheMainThreadServes) {
  ServerListScope s;
  const std::string fresh = List(Group("1", Server("fresh")));
  HttpsTestServer http({{"/servers.xml", HttpsTestServer::Ok(fresh)}}, false);
  WriteBytes(s.FilePath(), List(Group("1", Server("old")), "<locator url=\"" + http.Url("/servers.xml") +
                                                               "\" priority=\"1\"/>"));
  // Atomic because the main thread polls it while the loading thread sets it. The names need no
  // lock, as they are read only after the join.
  std::atomic<bool> done{false};
  std::vector<String> names;
  std::thread loading([&] {
    // The download happens inside this constructor, so the thread does not get past this line
    // until the refresh is over.
    TServerConnectionList list(s.File(), u"TUMAR4");
    names = ServerListScope::HandOut(list);
    // Set last, when the list has been used up and destroyed, so the main thread goes on serving
    // events until nothing more can need them.
    done = true;
  });
  // The downloader's events come through this thread's queue.
  while (!done) CheckSynchronize(10);
  // Joining comes only after the loop: a main thread blocked in join would not serve the queue
  // that the download's events pass through.
  loading.join();
  EXPECT_EQ(names, std::vector<String>{u"fresh"});
  EXPECT_EQ(ReadBytes(s.FilePath()), fresh);
}

// An office lays its list down once: a user without a list of their own starts from a copy of it
// (which the locators' refresh may then rewrite), and a user's own list is never replaced by it.
TEST(Transport, ServerListOfTheOfficeIsCopiedForAUserWithoutOne) {
  TempDir user, office;
  rtl::SetUserDataDir(rtl::Utf8ToString(user.Path().string()));
  rtl::SetSystemConfigDir(rtl::Utf8ToString(office.Path().string()));
  const String own = rtl::Utf8ToString((user.Path() / "servers.xml").string());
  const std::string officeList = List(Group("1", Server("office")));

  // With no list in either folder the answer is still the user's path, and asking for it creates
  // no file.
  EXPECT_EQ(transport::ServerListPath(), own) << "neither: the user's, as before";
  EXPECT_FALSE(fs::exists(user.Path() / "servers.xml"));

  WriteBytes(office.Path() / "servers.xml", officeList);
  // Asking for the path is what makes the copy, so this call has to come before the bytes are
  // compared.
  EXPECT_EQ(transport::ServerListPath(), own);
  EXPECT_EQ(ReadBytes(user.Path() / "servers.xml"), officeList);

  const std::string mine = List(Group("1", Server("mine")));
  WriteBytes(user.Path() / "servers.xml", mine);
  // The office's list now differs from both the user's own and the first copy, so a second copy
  // would show in the bytes below.
  WriteBytes(office.Path() / "servers.xml", List(Group("1", Server("office, later"))));
  EXPECT_EQ(transport::ServerListPath(), own);
  EXPECT_EQ(ReadBytes(user.Path() / "servers.xml"), mine);

  // Both settings are process-wide, so they are cleared before the two folders are removed at the
  // end of the test.
  rtl::SetUserDataDir(String());
  rtl::SetSystemConfigDir(String());
}
