// The vesk-server program: prints its port first, serves, and stops cleanly on a signal.

#include "IceTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The program as a child process whose standard output the test reads.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& port) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string program = VESK_SERVER_PROGRAM;
    std::vector<char*> argv{program.data()};
    std::string portArg = port;
    if (!port.empty()) argv.push_back(portArg.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("posix_spawn");
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // The first line of output; empty when none comes within a few seconds.
  std::string FirstLine() {
    std::string line;
    char c = 0;
    while (true) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0 || read(out_, &c, 1) != 1 || c == '\n') break;
      line.push_back(c);
    }
    return line;
  }

  // Sends the signal (0: none, for a process that ends by itself) and returns the exit status, or -1
  // when the process did not exit normally.
  int Stop(int signal) {
    kill(pid_, signal);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

bool Answers(int port) {
  Ice::CommunicatorHolder client(connections::IceInitData());
  auto proxy = Ice::checkedCast<LumarIce::ILumarIcePrx>(
      client->stringToProxy("IceLumar:tcp -h 127.0.0.1 -p " + std::to_string(port)));
  // An operation the database does not answer: the double echoes it.
  return proxy && proxy->GetTemplatesList(nullptr) == nullptr;
}

}  // namespace

TEST(Ice, ServerProgramPrintsItsPortServesAndStopsOnSignal) {
  int port = 0;
  {
    ServerProcess process("");
    const std::string line = process.FirstLine();
    ASSERT_FALSE(line.empty());
    port = std::stoi(line);
    ASSERT_GT(port, 0);
    EXPECT_TRUE(Answers(port));
    EXPECT_EQ(process.Stop(SIGTERM), 0);
  }
  // The port given on the command line is the one it listens on.
  ServerProcess process(std::to_string(port));
  EXPECT_EQ(process.FirstLine(), std::to_string(port));
  EXPECT_TRUE(Answers(port));
  EXPECT_EQ(process.Stop(SIGINT), 0);
}

TEST(Ice, ServerProgramRefusesABadPort) {
  ServerProcess process("70000");
  EXPECT_EQ(process.FirstLine(), "");
  EXPECT_EQ(process.Stop(0), 2);
}
