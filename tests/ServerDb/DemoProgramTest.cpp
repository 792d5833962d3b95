// vesk-server --demo [--large] [file]: writes the demo into a new file, with the password setting.
#ifdef VESK_SERVER_PROGRAM

#include "server/db/Users.h"

#include "ServerDbTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace serverdb;
using namespace serverdb_test;

namespace {

// Runs the program with the arguments and one environment entry; its exit status.
int RunProgram(std::vector<std::string> args, const std::string& environment) {
  std::string program = VESK_SERVER_PROGRAM;
  std::vector<char*> argv{program.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string env = environment;
  char* envp[] = {env.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ServerDb, DemoOptionWritesANewFileOnly) {
  const auto dir = std::filesystem::temp_directory_path() / ("serverdb-demo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "demo.db").string();
  EXPECT_EQ(RunProgram({"--demo", path}, "VESK_DEMO_PASSWORD=из-настройки"), 0);
  {
    Database db(path);
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM CONTRACTS").value_or(0), 40);
    EXPECT_EQ(CodeOf([&] { CheckPassword(db, u"ivanova", u"из-настройки", u"", kNow); }), 0);
    EXPECT_EQ(CodeOf([&] { CheckPassword(db, u"ivanova", u"demo", u"", kNow); }), kWrongPassword);
  }
  // A used file is never written over; bad arguments are refused.
  const auto size = std::filesystem::file_size(path);
  EXPECT_EQ(RunProgram({"--demo", path}, "X=1"), 1);
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_EQ(RunProgram({"--demo", path, "extra"}, "X=1"), 2);
  EXPECT_EQ(RunProgram({"--demo", "--large", "--large", path}, "X=1"), 2);
  EXPECT_EQ(RunProgram({"--demo", "--huge"}, "X=1"), 2);
  EXPECT_EQ(RunProgram({"--demo", (dir / "missing" / "demo.db").string()}, "X=1"), 1);
  std::filesystem::remove_all(dir);
}

TEST(ServerDb, OtherIdsOptionWritesTheSecondDatabase) {
  const auto dir = std::filesystem::temp_directory_path() / ("serverdb-second-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "second.db").string();
  EXPECT_EQ(RunProgram({"--demo", "--other-ids", path}, "VESK_DEMO_PASSWORD=второй"), 0);
  {
    Database db(path);
    const auto contracts = QueryInt(db, "SELECT TABLE_ID FROM TABLES WHERE TABLE_NAME = 'CONTRACTS'");
    ASSERT_TRUE(contracts);
    EXPECT_NE(*contracts, 109);
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM DIRECTORIES WHERE DIRECTORY_ID = TABLE_ID"), 0);
    EXPECT_EQ(CodeOf([&] { CheckPassword(db, u"admin", u"второй", u"", kNow); }), 0);
  }
  EXPECT_EQ(RunProgram({"--demo", "--other-ids", "--other-ids", (dir / "again.db").string()}, "X=1"), 2);
  std::filesystem::remove_all(dir);
}

#endif
