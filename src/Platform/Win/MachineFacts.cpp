#include "Platform/Win/MachineFacts.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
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

std::uint64_t ResidentSetBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return 0;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  const int read = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (read != 2) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? resident * static_cast<std::uint64_t>(page) : 0;
}

String LocalHostName() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return String();
  return rtl::AnsiToString(buffer);
}

}  // namespace win
