/*
 * Keeps one process-wide list of watched descriptors and runs their handlers from poll. Watching
 * and unwatching edit the list and then call the installed hook, so a backend can read the new
 * list through WatchedDescriptors. ServeDescriptors polls a snapshot of that list and runs at most
 * one handler per call.
 */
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
  bool forWriting;
};

std::vector<TWatch> g_watches;
std::function<void()> g_changed;

void Changed() {
  if (g_changed) g_changed();
}

}  // namespace

void WatchDescriptor(const void* owner, int fd, std::function<void()> ready, bool forWriting) {
  // Replacing moves the owner to the end of the list, and the hook runs once, after the new entry
  // is in.
  std::erase_if(g_watches, [owner](const TWatch& w) { return w.owner == owner; });
  g_watches.push_back({owner, fd, std::move(ready), forWriting});
  Changed();
}

void UnwatchDescriptor(const void* owner) {
  if (std::erase_if(g_watches, [owner](const TWatch& w) { return w.owner == owner; }) > 0) Changed();
}

std::vector<TWatchedDescriptor> WatchedDescriptors() {
  std::vector<TWatchedDescriptor> fds;
  for (const TWatch& w : g_watches) fds.push_back({w.fd, w.forWriting});
  return fds;
}

bool HasWatchedDescriptors() { return !g_watches.empty(); }

bool ServeDescriptors(int waitMs) {
  if (g_watches.empty() || !rtl::IsMainThread()) return false;
  std::vector<pollfd> fds;
  for (const TWatch& w : g_watches) fds.push_back({w.fd, static_cast<short>(w.forWriting ? POLLOUT : POLLIN), 0});
  // A timeout and a failed poll both count as nothing served.
  if (::poll(fds.data(), fds.size(), waitMs) <= 0) return false;
  // Each turn starts the look one further on: a descriptor that is always ready does not keep the
  // others waiting.
  static std::size_t turn = 0;
  ++turn;
  for (std::size_t k = 0; k < fds.size(); ++k) {
    // With three watches and turn at 4, the look goes 1, 2, 0. Both lists share this index, as
    // nothing edits g_watches before the handler runs.
    const std::size_t i = (turn + k) % fds.size();
    // Any bit counts: poll reports a hang-up or error unasked, and the handler runs for those too.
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
