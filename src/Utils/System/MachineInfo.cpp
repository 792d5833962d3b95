#include "Utils/System/MachineInfo.h"

#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Win/MachineFacts.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#ifndef VESK_VERSION_TEXT
#error "VESK_VERSION_TEXT must name the program's four-part version"
#endif

namespace {

namespace fs = std::filesystem;

// The version goes to the server at logon, which decides on updates by it.
constexpr std::string_view kVersion = VESK_VERSION_TEXT;
static_assert(kVersion != "0.0.0.0", "the program's version must be set");
static_assert(std::count(kVersion.begin(), kVersion.end(), '.') == 3, "the program's version has four parts");

bool AllZero(const std::array<std::uint8_t, 6>& a) {
  return std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; });
}

fs::path PathOf(const String& s) { return fs::path(rtl::StringToUtf8(s)); }

constexpr fs::perms kOwnerFile = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms kOwnerDir = fs::perms::owner_all;

bool RemoveEntries(const fs::path& folder, bool resetAttributes, bool stopOnError);

// One entry of a folder; a link (to a folder or not) is an entry of its own, never followed.
bool RemoveEntry(const fs::path& entry, bool resetAttributes, bool stopOnError) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(entry, ec);
  if (ec) return false;
  if (fs::is_symlink(st)) return fs::remove(entry, ec) && !ec;
  if (fs::is_directory(st)) {
    if (resetAttributes) fs::permissions(entry, kOwnerDir, fs::perm_options::add | fs::perm_options::nofollow, ec);
    if (!RemoveEntries(entry, resetAttributes, stopOnError)) return false;
    return fs::remove(entry, ec) && !ec;
  }
  if (resetAttributes) {
    fs::permissions(entry, kOwnerFile, fs::perm_options::add | fs::perm_options::nofollow, ec);
  } else if ((st.permissions() & fs::perms::owner_write) == fs::perms::none) {
    return false;  // read-only
  }
  return fs::remove(entry, ec) && !ec;
}

bool RemoveEntries(const fs::path& folder, bool resetAttributes, bool stopOnError) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return false;
  bool result = true;
  for (const fs::path& entry : entries) {
    if (RemoveEntry(entry, resetAttributes, stopOnError)) continue;
    result = false;
    if (stopOnError) return false;
  }
  return result;
}

}  // namespace

namespace utils {

String FormatMacAddress(const std::array<std::uint8_t, 6>& a) {
  return Format(u"%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X", {a[0], a[1], a[2], a[3], a[4], a[5]});
}

}  // namespace utils

int GetMacAddresses(const String& nameFilter, std::vector<String>& list) {
  list.clear();
  const auto adapters = win::NetworkAdapters();
  if (!adapters) return -1;
  const String name = Trim(UpperCase(nameFilter));
  const bool local = name.empty() || name == u"*";
  for (const win::NetworkAdapter& adapter : *adapters) {
    if (local && !AllZero(adapter.Address)) list.push_back(utils::FormatMacAddress(adapter.Address));
  }
  return static_cast<int>(adapters->size());
}

String GetMACAdress() {
  std::vector<String> list;
  GetMacAddresses(u"*", list);
  String text;
  for (const String& entry : list) text += entry + u",";
  return text;
}

String GetFileVersion(const String& filePath) {
  std::error_code ec;
  const String program = rtl::ProgramFileName();
  if (!program.empty() && fs::equivalent(PathOf(filePath), PathOf(program), ec) && !ec)
    return rtl::AnsiToString(kVersion);
  return u"0.0.0.0";
}

std::uint64_t GetCurrentMemorySize() { return win::ResidentSetBytes(); }

bool FullRemoveDir(const String& folder, bool resetAttributes, bool stopOnError, bool removeFolderItself) {
  const fs::path path = PathOf(folder);
  std::error_code ec;
  // The folder itself must be a real folder: emptying a linked one would delete elsewhere.
  if (!fs::is_directory(fs::symlink_status(path, ec)) || ec) return false;
  if (resetAttributes) fs::permissions(path, kOwnerDir, fs::perm_options::add, ec);
  bool result = RemoveEntries(path, resetAttributes, stopOnError);
  if (result && removeFolderItself) result = fs::remove(path, ec) && !ec;
  return result;
}
