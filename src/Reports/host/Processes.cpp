#include "Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace reports::host {

namespace {

// Reads a small file of /proc whole; empty when it cannot.
std::string ReadProc(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The children of this process, which is single-threaded: the kernel's list, else every process
// whose parent it is.
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  const std::string own = "/proc/" + std::to_string(self) + "/task/" + std::to_string(self) + "/children";
  if (::access(own.c_str(), R_OK) == 0) {
    const std::string list = ReadProc(own);
    char* at = const_cast<char*>(list.c_str());
    for (long pid; (pid = std::strtol(at, &at, 10)) > 0;) children.push_back(static_cast<pid_t>(pid));
    return children;
  }
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    // "pid (name) state parent ...": the name may hold anything, so the fields follow its last ')'.
    const std::string stat = ReadProc(std::string("/proc/") + e->d_name + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    if (std::strtol(stat.c_str() + close + 4, nullptr, 10) == self) children.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return children;
}

}  // namespace

bool EndChildren() {
  // A round ends what is there; a process that forks without end is held to the rounds.
  for (int round = 0; round < 1000; ++round) {
    const std::vector<pid_t> children = Children();
    if (children.empty()) return true;
    for (const pid_t child : children) {
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
      if (fd < 0) {
        // A system without process descriptors: the number is the child's all the same.
        ::kill(child, SIGKILL);
        continue;
      }
      ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
      ::close(fd);
    }
    for (const pid_t child : children) {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  return Children().empty();
}

}  // namespace reports::host
