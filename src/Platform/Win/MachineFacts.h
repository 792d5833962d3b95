#pragma once
// What the operating system tells about this machine and process: network adapters, memory use
// and the host name. Failures give empty answers, never exceptions.

#include "Platform/Rtl/Strings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace win {

struct NetworkAdapter {
  String Name;
  int Index = 0;
  std::array<std::uint8_t, 6> Address{};
};

// Interfaces with a six-byte hardware address, loopback excluded, in interface-index order;
// nullopt when the interfaces cannot be listed.
std::optional<std::vector<NetworkAdapter>> NetworkAdapters();

// Resident set size of the process in bytes; 0 when it cannot be read.
std::uint64_t ResidentSetBytes();

// The host name as the sockets layer reports it; empty when unavailable.
String LocalHostName();

}  // namespace win
