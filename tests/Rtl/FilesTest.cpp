#include "Platform/Rtl/Files.h"
#include "TempDir.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <tuple>
#include <fstream>
#include <optional>
#include <vector>

namespace {

String PathText(const std::filesystem::path& path) { return rtl::Utf8ToString(path.string()); }

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets or unsets an environment variable for the life of a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Rtl, FileNameParts) {
  struct Case {
    String name, file, path, ext, changed;
  };
  const Case cases[] = {
      {u"/home/u/Отчёт.2024.pdf", u"Отчёт.2024.pdf", u"/home/u/", u".pdf", u"/home/u/Отчёт.2024.ini"},
      {u"log/20240101.log", u"20240101.log", u"log/", u".log", u"log/20240101.ini"},
      {u"/opt/app.d/vesk", u"vesk", u"/opt/app.d/", u"", u"/opt/app.d/vesk.ini"},
      {u"README", u"README", u"", u"", u"README.ini"},
      {u"dir/", u"", u"dir/", u"", u"dir/.ini"},
      {u".bashrc", u".bashrc", u"", u".bashrc", u".ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.name));
    EXPECT_EQ(ExtractFileName(c.name), c.file);
    EXPECT_EQ(ExtractFilePath(c.name), c.path);
    EXPECT_EQ(ExtractFileExt(c.name), c.ext);
    EXPECT_EQ(ChangeFileExt(c.name, u".ini"), c.changed);
  }
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"/tmp"), u"/tmp/");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"/tmp/"), u"/tmp/");
}

TEST(Rtl, FilesAndFolders) {
  TempDir dir;
  const String folder = PathText(dir / "Справочники" / "a" / "b");
  EXPECT_FALSE(DirectoryExists(folder));
  EXPECT_TRUE(ForceDirectories(folder));
  EXPECT_TRUE(ForceDirectories(folder));  // already there
  EXPECT_TRUE(DirectoryExists(folder));
  EXPECT_FALSE(FileExists(folder));
  EXPECT_THROW(ForceDirectories(u""), EInOutError);

  const String file = folder + u"/файл.txt";
  std::ofstream(rtl::StringToUtf8(file)) << "one";
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_FALSE(ForceDirectories(file + u"/under"));  // a file stands in the way

  const String other = folder + u"/other.txt";
  std::ofstream(rtl::StringToUtf8(other)) << "two";
  EXPECT_FALSE(RenameFile(file, other));  // the target exists: both stay
  EXPECT_EQ(FileBytes(rtl::StringToUtf8(other)), "two");
  EXPECT_TRUE(DeleteFile(other));
  EXPECT_FALSE(DeleteFile(other));
  EXPECT_TRUE(RenameFile(file, other));
  EXPECT_FALSE(FileExists(file));
  EXPECT_EQ(FileBytes(rtl::StringToUtf8(other)), "one");
  EXPECT_FALSE(RenameFile(file, other));  // no source
  EXPECT_FALSE(DeleteFile(folder));       // folders are not files
  EXPECT_TRUE(DirectoryExists(folder));
}

TEST(Rtl, ProgramFile) {
  const String exe = rtl::ProgramFileName();
  EXPECT_TRUE(FileExists(exe));
  EXPECT_EQ(ExtractFileName(exe), u"RtlTests");
  EXPECT_EQ(rtl::ProgramFolder() + ExtractFileName(exe), exe);
}

TEST(Rtl, UserDataFolderDecision) {
  TempDir dir;
  const std::string root = dir.Path().string();
  struct Case {
    std::optional<std::string> vesk, xdg, home;
    std::string expected;
  };
  const Case cases[] = {
      {root + "/own", root + "/xdg", root + "/home", root + "/own/"},
      {root + "/own/", std::nullopt, root + "/home", root + "/own/"},
      {std::nullopt, root + "/xdg", root + "/home", root + "/xdg/vesk-client/"},
      {std::nullopt, "relative", root + "/home", root + "/home/.local/share/vesk-client/"},
      {std::nullopt, std::nullopt, root + "/home", root + "/home/.local/share/vesk-client/"},
  };
  for (const Case& c : cases) {
    ScopedEnv vesk("VESK_USER_DIR", c.vesk), xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
    EXPECT_EQ(rtl::DefaultUserDataDir(), rtl::Utf8ToString(c.expected));
    EXPECT_EQ(rtl::UserDataDir(), rtl::Utf8ToString(c.expected));
    EXPECT_TRUE(DirectoryExists(rtl::Utf8ToString(c.expected)));  // made when first asked for
  }

  // A test's own folder wins over the environment until it is removed again.
  ScopedEnv vesk("VESK_USER_DIR", root + "/own");
  rtl::SetUserDataDir(PathText(dir / "test"));
  EXPECT_EQ(rtl::UserDataDir(), PathText(dir / "test") + u"/");
  EXPECT_TRUE(DirectoryExists(PathText(dir / "test")));
  rtl::SetUserDataDir(u"");
  EXPECT_EQ(rtl::UserDataDir(), rtl::Utf8ToString(root + "/own/"));
}

TEST(Rtl, UserDataFolderIsTheUsersAlone) {
  TempDir dir;
  const std::string root = dir.Path().string();
  auto mode = [](const std::string& folder) {
    struct stat st {};
    ::stat(folder.c_str(), &st);
    return st.st_mode & 0777;
  };
  // Made by the program: for the user alone, whoever named it; its parents as the umask says.
  for (const auto& [vesk, xdg, made] : {std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>{
                                            root + "/own/deep", std::nullopt, root + "/own/deep"},
                                        {std::nullopt, root + "/xdg", root + "/xdg/vesk-client"}}) {
    ScopedEnv v("VESK_USER_DIR", vesk), x("XDG_DATA_HOME", xdg);
    rtl::UserDataDir();
    EXPECT_EQ(mode(made), 0700u) << made;
  }
  // The program's own folder left open by an earlier version is closed; one named by hand is not.
  std::filesystem::create_directories(root + "/old/vesk-client");
  std::filesystem::create_directories(root + "/named");
  ::chmod((root + "/old/vesk-client").c_str(), 0755);
  ::chmod((root + "/named").c_str(), 0755);
  {
    ScopedEnv v("VESK_USER_DIR", std::nullopt), x("XDG_DATA_HOME", root + "/old");
    rtl::UserDataDir();
    EXPECT_EQ(mode(root + "/old/vesk-client"), 0700u);
  }
  {
    ScopedEnv v("VESK_USER_DIR", root + "/named");
    rtl::UserDataDir();
    EXPECT_EQ(mode(root + "/named"), 0755u);
  }
}

TEST(Rtl, WriteFileAtomicallyReplacesWholeAndLeavesNothingBeside) {
  TempDir dir;
  const String file = PathText(dir / "cache.md");
  WriteFileAtomically(file, "first", u"no");
  std::ifstream before(rtl::StringToUtf8(file), std::ios::binary);
  WriteFileAtomically(file, std::string(100000, 'x'), u"no");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), "first");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    EXPECT_EQ(entry.path().filename(), "cache.md");
    ++files;
  }
  EXPECT_EQ(files, 1);
  // The mode a file written in place would have.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct stat st {};
  ::stat(rtl::StringToUtf8(file).c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  // Two writers at once: the file is one of the two, whole.
  std::vector<std::thread> writers;
  for (char c : {'a', 'b'})
    writers.emplace_back([&, c] {
      for (int i = 0; i < 20; ++i) WriteFileAtomically(file, std::string(200000, c), u"no");
    });
  for (auto& w : writers) w.join();
  std::ifstream in(rtl::StringToUtf8(file), std::ios::binary);
  const std::string last(std::istreambuf_iterator<char>(in), {});
  EXPECT_TRUE(last == std::string(200000, 'a') || last == std::string(200000, 'b'));
}

// A forked copy starts from the same state of the program, its temporary names included: it and its
// parent writing the same file at once still leave one of the two whole, and nothing beside.
TEST(Rtl, WriteFileAtomicallyFromTwoProcessesAtOnce) {
  TempDir dir;
  const String file = PathText(dir / "cache.md");
  WriteFileAtomically(file, "first", u"no");
  const std::string parent(300000, 'p'), child(300000, 'c');
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int failed = 0;
    for (int i = 0; i < 30; ++i) {
      try {
        WriteFileAtomically(file, child, u"no");
      } catch (...) {
        ++failed;
      }
    }
    ::_exit(failed == 0 ? 0 : 1);
  }
  for (int i = 0; i < 30; ++i) WriteFileAtomically(file, parent, u"no");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string last = FileBytes(dir / "cache.md");
  EXPECT_TRUE(last == parent || last == child);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    EXPECT_EQ(entry.path().filename(), "cache.md");
    ++files;
  }
  EXPECT_EQ(files, 1);
}

// A signal at the very moment the part file is made (the writer stopped right after the call
// that created it) still takes the part with it: there is no instant where the file is there and
// the handler does not know its name. The program ends by that signal.
TEST(Rtl, ASignalJustAfterThePartIsMadeTakesItWithIt) {
  constexpr int kNoTracing = 77;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    const String file = PathText(dir / "settings.ini");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kNoTracing);
      ::raise(SIGSTOP);
      rtl::RemovePartsOnSignals();
      WriteFileAtomically(file, "[Main]", u"no");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoTracing) GTEST_SKIP() << "tracing a child is refused here";
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    // Every call of the writer, stopped at its way in and out, until the folder holds something:
    // then it stands just past the call that made the part.
    bool made = false;
    int pass = 0;
    while (!made) {
      ASSERT_EQ(::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(pass))), 0);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSTOPPED(status)) << "the writer ended before it made a part: " << status;
      const bool atCall = WSTOPSIG(status) == (SIGTRAP | 0x80);
      pass = atCall ? 0 : WSTOPSIG(status);
      made = atCall && !std::filesystem::is_empty(dir.Path());
    }
    ::kill(child, signal);
    ::ptrace(PTRACE_DETACH, child, nullptr, nullptr);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  }
}

TEST(Rtl, OutsideFileNameReducedToLastComponent) {
  const std::vector<std::pair<String, String>> accepted = {
      {u"отчёт.pdf", u"отчёт.pdf"},
      {u"../../etc/passwd", u"passwd"},
      {u"C:\\Temp\\..\\акт.doc", u"акт.doc"},
      {u"/abs/path/x", u"x"},
      {u"..\\..\\.bashrc", u".bashrc"},
  };
  for (const auto& [name, last] : accepted) EXPECT_EQ(rtl::LastPathComponent(name), last);
  const String refused[] = {u"", u".", u"..", u"a/..", u"dir/", u"C:\\Temp\\", String(u"a\0b", 3)};
  for (const String& name : refused) EXPECT_THROW(rtl::LastPathComponent(name), EInOutError) << rtl::StringToUtf8(name);
}

}  // namespace
