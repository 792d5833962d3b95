#pragma once
// The machine and the program's files: adapter addresses (sent at logon), the program's version,
// the process's memory use (in every log line) and a recursive folder delete.

#include "Platform/Rtl/Strings.h"

#include <array>
#include <cstdint>
#include <vector>

// "XX-XX-XX-XX-XX-XX," for every adapter, in adapter order; empty when there is none.
String GetMACAdress();
// Clears the list and adds "XX-XX-XX-XX-XX-XX" for every adapter that has an address. Returns the
// number of adapters listed, or -1 when they cannot be listed. Only the local query ("*" or empty)
// exists here; another call name reaches no adapter.
int GetMacAddresses(const String& nameFilter, std::vector<String>& list);

// "a.b.c.d" of the running program (its build's version); "0.0.0.0" for any other file, since
// program files here carry no version resource.
String GetFileVersion(const String& filePath);

// Resident memory of the process in bytes; 0 when it cannot be read.
std::uint64_t GetCurrentMemorySize();

// Deletes what the folder holds, and the folder too when asked. Links are removed as links, never
// followed. A file without the owner's write permission counts as read-only: it stays unless
// resetAttributes, which gives files and folders back the owner's permissions first. Returns false
// when the folder does not exist or anything could not be deleted.
bool FullRemoveDir(const String& folder, bool resetAttributes, bool stopOnError, bool removeFolderItself);

namespace utils {
String FormatMacAddress(const std::array<std::uint8_t, 6>& address);
}  // namespace utils
