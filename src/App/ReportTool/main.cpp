#include "App/ReportTool/ReportTool.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

namespace {

// The bytes of the data files a render names (--data NAME=FILE, --data=NAME=FILE).
std::uintmax_t DataBytes(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "render") != 0) return 0;
  std::uintmax_t bytes = 0;
  for (int i = 2; i < argc; ++i) {
    std::string_view item = argv[i];
    if (item == "--data" && i + 1 < argc) item = argv[++i];
    else if (item.starts_with("--data=")) item.remove_prefix(7);
    else continue;
    const std::size_t equals = item.find('=');
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(std::string(item.substr(equals + 1)), error);
    if (equals != std::string_view::npos && !error) bytes += size;
  }
  return bytes;
}

// The pages of a long register are prepared in memory before they are written, hundreds of
// megabytes touched once: on the kernel's large pages the process takes a hundredth of the page
// faults, a quarter less time on a virtual machine; and the buffers of each page, taken from the
// heap rather than mapped anew, are not cleared again page after page. The C library takes these
// settings only as a process starts, so a render of that much data starts itself once more with
// them, unless the caller chose either way. A shorter one is not worth the second start, and the
// large pages would add more to its memory than its pages take.
void StartOnLargePages(int argc, char** argv) {
  constexpr std::uintmax_t kLargeData = 4 << 20;
  if (DataBytes(argc, argv) < kLargeData) return;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if ((tunables != nullptr && std::strstr(tunables, "glibc.malloc.hugetlb") != nullptr) || ::getauxval(AT_SECURE) != 0) return;
  const std::string before = tunables != nullptr ? tunables : "";
  const std::string value = (before.empty() ? "" : before + ":") + "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=33554432";
  if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not started again: the run goes on as it is.
  if (tunables != nullptr) ::setenv("GLIBC_TUNABLES", before.c_str(), 1);
  else ::unsetenv("GLIBC_TUNABLES");
}

}  // namespace

int main(int argc, char** argv) {
  StartOnLargePages(argc, argv);
  return reporttool::Main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
