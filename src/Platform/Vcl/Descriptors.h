#pragma once
// Descriptors (a pipe, a socket) the message loop serves besides its own messages: a handler runs
// from the loop, one at a time, once its descriptor can be read or was closed at the other end (or,
// watched for writing, can take more). A backend that waits for the user's events wakes for them
// too (it follows the list through the hook); headless, the loop waits on them until the next timer
// is due. Main thread only.

#include <functional>
#include <vector>

namespace vcl {

// One watch per owner: a new one replaces the owner's earlier one.
void WatchDescriptor(const void* owner, int fd, std::function<void()> ready, bool forWriting = false);
void UnwatchDescriptor(const void* owner);
struct TWatchedDescriptor {
  int Fd;
  bool ForWriting;
};
std::vector<TWatchedDescriptor> WatchedDescriptors();
bool HasWatchedDescriptors();
// Runs the handler of one watched descriptor that can be read, waiting up to waitMs for one;
// whether one ran.
bool ServeDescriptors(int waitMs);
// Called whenever the list changes; the backend installs it.
void SetDescriptorsChangedHook(std::function<void()> hook);

}  // namespace vcl
