#include "Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace reports::host {

namespace {

struct TProcess {
  pid_t Parent = 0;
  bool Alive = false;  // neither a zombie nor on its way out
};

// Every process of the system with its parent, as /proc shows them now.
std::unordered_map<pid_t, TProcess> Processes() {
  std::unordered_map<pid_t, TProcess> all;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return all;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string path = std::string("/proc/") + e->d_name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    const std::string stat(text, static_cast<std::size_t>(n));
    // "pid (name) state parent ...": the name may hold anything, so the fields follow its last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    const char state = stat[close + 2];
    TProcess p;
    p.Parent = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
    p.Alive = state != 'Z' && state != 'X' && state != 'x';
    all.emplace(static_cast<pid_t>(pid), p);
  }
  ::closedir(proc);
  return all;
}

}  // namespace

int EndDescendants(pid_t root) {
  int signalled = 0;
  std::unordered_set<pid_t> killed;
  // A round ends what it finds; a process that forks without end is held to the rounds.
  for (int round = 0; round < 100; ++round) {
    const std::unordered_map<pid_t, TProcess> all = Processes();
    std::unordered_map<pid_t, std::vector<pid_t>> children;
    for (const auto& [pid, p] : all) children[p.Parent].push_back(pid);
    std::vector<pid_t> below{root};
    bool any = false;
    for (std::size_t i = 0; i < below.size(); ++i) {
      const auto found = children.find(below[i]);
      if (found == children.end()) continue;
      for (const pid_t child : found->second) {
        below.push_back(child);
        if (!all.at(child).Alive) continue;
        any = true;
        // Signalled once: a process that takes a moment to die is not counted again.
        if (killed.insert(child).second) ++signalled;
        ::kill(child, SIGKILL);
      }
    }
    if (!any) break;
    ::usleep(1000);
  }
  return signalled;
}

}  // namespace reports::host
