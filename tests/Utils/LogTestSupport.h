#pragma once
// A temporary log folder with an injected clock, and readers of what the log wrote.

#include "Platform/Rtl/Clock.h"
#include "Utils/Log/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace log_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vesk-log-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Read-only leftovers of a test must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines of a log file, each without its CR LF.
inline std::vector<std::string> ReadLines(const fs::path& file) {
  const std::string bytes = ReadBytes(file);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(bytes.substr(start, end - start));
  return lines;
}

inline String S(const fs::path& p) { return rtl::Utf8ToString(p.string()); }

// The log writes into a temporary folder at 5 March 2025 09:15:02.047 while it lives.
class LogScope {
 public:
  LogScope() : clock(EncodeDate(2025, 3, 5) + EncodeTime(9, 15, 2, 47)), scoped_(clock) { SetLogFolder(S(dir.Path())); }
  ~LogScope() {
    InitLog(0, String(), String());
    SetLogFolder(String());
  }
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;
  fs::path Today() const { return dir.Path() / "20250305.log"; }

  TempDir dir;
  rtl::ManualClock clock;

 private:
  rtl::ScopedClock scoped_;
};

}  // namespace log_test
