#include "Platform/Win/MachineFacts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace win {

std::optional<std::vector<NetworkAdapter>> NetworkAdapters() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> guard(list, &::freeifaddrs);
  std::vector<NetworkAdapter> adapters;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
    if ((a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen != 6) continue;
    NetworkAdapter adapter;
    adapter.Name = rtl::Utf8ToString(a->ifa_name ? a->ifa_name : "");
    adapter.Index = ll->sll_ifindex;
    std::copy_n(ll->sll_addr, 6, adapter.Address.begin());
    adapters.push_back(std::move(adapter));
  }
  std::stable_sort(adapters.begin(), adapters.end(),
                   [](const NetworkAdapter& x, const NetworkAdapter& y) { return x.Index < y.Index; });
  return adapters;
}

namespace {

// One descriptor of "/proc/self/statm", read again from its start for each reading: the log asks
// for every line, and opening the file costs several times the reading. A child of fork() opens
// its own (the inherited one would describe the parent).
std::atomic<int> g_statm{-1};

void ForgetStatm() {
  const int fd = g_statm.exchange(-1);
  if (fd >= 0) ::close(fd);
}

int StatmDescriptor() {
  int fd = g_statm.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  static const bool registered = ::pthread_atfork(nullptr, nullptr, &ForgetStatm) == 0;
  if (!registered) return -1;
  const int opened = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (opened < 0) return -1;
  if (g_statm.compare_exchange_strong(fd, opened, std::memory_order_acq_rel)) return opened;
  ::close(opened);  // another thread's came first
  return fd;
}

}  // namespace

std::uint64_t ResidentSetBytes() {
  const int fd = StatmDescriptor();
  if (fd < 0) return 0;
  char text[128];
  ssize_t n;
  do {
    n = ::pread(fd, text, sizeof text - 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  // "size resident shared text lib data dt", in pages.
  const char* p = text;
  const char* const end = text + n;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  auto [afterSize, sizeError] = std::from_chars(p, end, size);
  if (sizeError != std::errc() || afterSize == end || *afterSize != ' ') return 0;
  auto [afterResident, residentError] = std::from_chars(afterSize + 1, end, resident);
  if (residentError != std::errc()) return 0;
  static const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? resident * static_cast<std::uint64_t>(page) : 0;
}

String LocalHostName() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return String();
  return rtl::AnsiToString(buffer);
}

}  // namespace win
