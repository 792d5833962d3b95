#pragma once
// vesk-report in a child process held to a memory and a time bound, for inputs whose fault was
// unbounded: what it exited with, how much it took and what it said.

#include "ReportTestSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace report_test {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// What a run of the program may take: its own bound plus what the sanitizer's shadow and
// quarantine add to it. Time is the child's processor time, which a busy machine does not add to;
// the clock only stops a child that waits for ever, far beyond it.
constexpr long kMemoryLimitMb = kAddressSanitizer ? 2600 : 1400;
constexpr int kTimeLimitSeconds = 120;
constexpr int kWallClockNetSeconds = 1800;

inline std::string HostileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void HostilePut(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

inline bool HostileHas(const std::string& text, std::u16string_view part) { return text.find(rtl::StringToUtf8(part)) != std::string::npos; }

struct TBoundedRun {
  int Status = -1;         // the exit status; -1 when killed or not finished
  bool InTime = true;      // finished within its processor time (and the clock's far net)
  double CpuSeconds = 0;   // the child's processor time, user and system
  long PeakMb = 0;         // the child's largest resident size
  int Signal = 0;          // the signal that ended it, 0 when it exited
  std::string Err;
};

// vesk-report in a child process under a memory limit (the address space where no sanitizer
// reserves its shadow, else the sanitizer's own limit of resident memory) and a bound on its
// processor time (a child past it gets SIGXCPU). env: NAME=VALUE settings the child runs with
// besides the parent's.
inline TBoundedRun RunBounded(const TempDir& dir, const std::vector<std::string>& args, int timeLimitSeconds = kTimeLimitSeconds,
                              const std::vector<std::string>& env = {}) {
  const std::string errFile = dir.Path("stderr.txt");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    if (kAddressSanitizer) {
      const std::string options = "hard_rss_limit_mb=" + std::to_string(kMemoryLimitMb) + ":detect_leaks=0";
      ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    } else {
      const rlim_t bytes = static_cast<rlim_t>(kMemoryLimitMb) << 20;
      const rlimit limit{bytes, bytes};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    const rlimit cpu{static_cast<rlim_t>(timeLimitSeconds), static_cast<rlim_t>(timeLimitSeconds) + 5};
    ::setrlimit(RLIMIT_CPU, &cpu);
    for (const std::string& setting : env)
      if (const std::size_t eq = setting.find('='); eq != std::string::npos)
        ::setenv(setting.substr(0, eq).c_str(), setting.c_str() + eq + 1, 1);
    std::vector<char*> argv{const_cast<char*>(VESK_REPORT_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VESK_REPORT_PROGRAM, argv.data());
    ::_exit(127);
  }
  TBoundedRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(kWallClockNetSeconds, 10 * timeLimitSeconds));
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      run.InTime = false;
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
    ::usleep(20000);
  }
  run.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  run.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (run.Signal == SIGXCPU || run.CpuSeconds > timeLimitSeconds) run.InTime = false;
  run.Status = run.InTime && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.PeakMb = usage.ru_maxrss / 1024;
  run.Err = HostileBytes(errFile);
  return run;
}

}  // namespace report_test
