#include "Platform/Vcl/Descriptors.h"

#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Forms.h"

#include <poll.h>

#include <algorithm>

namespace vcl {

namespace {

struct TWatch {
  const void* owner;
  int fd;
  std::function<void()> ready;
};

std::vector<TWatch> g_watches;
std::function<void()> g_changed;

void Changed() {
  if (g_changed) g_changed();
}

}  // namespace

void WatchDescriptor(const void* owner, int fd, std::function<void()> ready) {
  std::erase_if(g_watches, [owner](const TWatch& w) { return w.owner == owner; });
  g_watches.push_back({owner, fd, std::move(ready)});
  Changed();
}

void UnwatchDescriptor(const void* owner) {
  if (std::erase_if(g_watches, [owner](const TWatch& w) { return w.owner == owner; }) > 0) Changed();
}

std::vector<int> WatchedDescriptors() {
  std::vector<int> fds;
  for (const TWatch& w : g_watches) fds.push_back(w.fd);
  return fds;
}

bool HasWatchedDescriptors() { return !g_watches.empty(); }

bool ServeDescriptors(int waitMs) {
  if (g_watches.empty() || !rtl::IsMainThread()) return false;
  std::vector<pollfd> fds;
  for (const TWatch& w : g_watches) fds.push_back({w.fd, POLLIN, 0});
  if (::poll(fds.data(), fds.size(), waitMs) <= 0) return false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    // The handler may unwatch itself or others: it runs from a copy.
    const std::function<void()> ready = g_watches[i].ready;
    try {
      ready();
    } catch (...) {
      Application->HandleException(Application);
    }
    return true;
  }
  return false;
}

void SetDescriptorsChangedHook(std::function<void()> hook) { g_changed = std::move(hook); }

}  // namespace vcl
