#pragma once
// Running the benchmarks of a program: their logs go to a temporary folder of their own, and the
// program fails when any benchmark's work failed, so that a broken benchmark never passes for a
// measurement (and prints no ratio).
#include "Utils/Log/Log.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

// The console's report; remembers a failed run. Reporters that add lines of their own derive from it.
class FailureWatch : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) failed_ = true;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  bool Failed() const { return failed_; }

 private:
  bool failed_ = false;
};

// A folder of its own under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the benchmarks asked for (after benchmark::Initialize); the program's exit code.
inline int RunBenchmarks(FailureWatch& reporter) {
  TemporaryFolder folder;
  if (folder.Path().empty()) return 1;
  SetLogFolder(rtl::Utf8ToString((folder.Path() / "log").string()));
  std::size_t ran = 0;
  try {
    ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  } catch (const std::exception& e) {
    // A benchmark's work raised: a message and a failed exit, never an abort.
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    SetLogFolder(String());
    return 1;
  }
  SetLogFolder(String());
  return reporter.Failed() || ran == 0 ? 1 : 0;
}

}  // namespace bench
