// The program as a user starts it: a second copy hands its request to the running one and ends.

#include "App/HandOff.h"
#include "App/ObjectsKeeper.h"

#include "AppTestSupport.h"

#include "ConnectionsManager/ProgramUpdate.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/Threads.h"
#include "Utils/System/MachineInfo.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

using app_test::S;

namespace {

// Runs the program with the arguments in an environment of its own; returns its exit status.
int RunProgram(const std::vector<std::string>& args, const std::filesystem::path& home,
               const std::filesystem::path& runtime) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("VESK_USER_DIR");
    std::vector<char*> argv{const_cast<char*>(VESK_PROGRAM)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VESK_PROGRAM, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(App, SecondCopyHandsItsRecordToTheRunningOneAndEnds) {
  TempDir home, runtime;
  ::chmod(runtime.Path().c_str(), 0700);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string oldRuntime = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);

  // The running copy: connected to "main", the same build as the program file.
  TDateTime date = 0;
  ASSERT_TRUE(connections::GetFileLastWriteTime(S(VESK_PROGRAM), date));
  const String caption =
      app::RunningCopyCaption(kProductTitle, u"main", GetFileVersion(rtl::ProgramFileName()), date);
  std::vector<app::THandOffRequest> received;
  app::THandOffReceiver running(app::HandOffSocketPath(caption),
                                [&](const app::THandOffRequest& r) { received.push_back(r); });
  ASSERT_TRUE(running.Listening());

  EXPECT_EQ(RunProgram({"/TABLEID:5", "/ID:12", "/SERVERNAME:main", "/PARAMS:Клиент=Иванов"}, home.Path(),
                       runtime.Path()),
            0);
  for (int i = 0; i < 100 && received.empty(); ++i) CheckSynchronize(5);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (app::THandOffRequest{5, 12, S("Клиент=Иванов")}));

  if (oldRuntime.empty()) ::unsetenv("XDG_RUNTIME_DIR");
  else ::setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
}
