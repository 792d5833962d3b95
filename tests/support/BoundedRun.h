#pragma once
// Runs a piece of work in a child process held to a memory budget and a processor bound, and tells
// how it ended: a reader that must refuse a crafted file shows here that it does so without first
// taking gigabytes (or looping for ever). Under the address sanitizer the budget counts the bytes
// the program holds at once through the allocator's hooks (its shadow memory makes an address-space
// limit useless); elsewhere the child's address space is limited to what it had plus the budget.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_BOUNDED_RUN_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VESK_BOUNDED_RUN_HOOKS 1
#endif

#ifdef VESK_BOUNDED_RUN_HOOKS
// The allocator's interface, as the sanitizer runtime exports it (g++ ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace bounded {

enum class TEnd { Returned, Threw, OverMemory, OverTime, Crashed };

struct TResult {
  TEnd End = TEnd::Crashed;
  std::string Message;  // what the work returned or the exception's text
};

inline const char* Name(TEnd end) {
  switch (end) {
    case TEnd::Returned: return "returned";
    case TEnd::Threw: return "threw";
    case TEnd::OverMemory: return "went over its memory budget";
    case TEnd::OverTime: return "went over its processor bound";
    case TEnd::Crashed: return "crashed";
  }
  return "?";
}

namespace detail {

constexpr int kThrew = 70, kOverMemory = 71, kReturned = 72;

inline std::atomic<std::int64_t> held{0};
inline std::atomic<std::int64_t> budget{0};  // 0: not counting

#ifdef VESK_BOUNDED_RUN_HOOKS
inline void OnMalloc(const volatile void*, std::size_t size) {
  if (budget.load(std::memory_order_relaxed) == 0) return;
  if (held.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) + static_cast<std::int64_t>(size) >
      budget.load(std::memory_order_relaxed))
    ::_exit(kOverMemory);
}
inline void OnFree(const volatile void* p) {
  if (budget.load(std::memory_order_relaxed) == 0) return;
  held.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)),
                 std::memory_order_relaxed);
}
#endif

inline void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

inline void Hold(std::size_t bytes) {
#ifdef VESK_BOUNDED_RUN_HOOKS
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  held = 0;
  budget = static_cast<std::int64_t>(bytes);
#else
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + bytes;
  const rlimit as{limit, limit};
  ::setrlimit(RLIMIT_AS, &as);
#endif
}

}  // namespace detail

// The work returns its outcome's text (or throws); a memory budget of `bytes` and `cpuSeconds` of
// processor bound it.
inline TResult Run(const std::function<std::string()>& work, std::size_t bytes, int cpuSeconds = 20) {
  int pipe[2];
  if (::pipe(pipe) != 0) return {TEnd::Crashed, "no pipe"};
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return {TEnd::Crashed, "no fork"};
  if (child == 0) {
    ::close(pipe[0]);
    const rlimit cpu{static_cast<rlim_t>(cpuSeconds), static_cast<rlim_t>(cpuSeconds)};
    ::setrlimit(RLIMIT_CPU, &cpu);
    int code = detail::kReturned;
    std::string text;
    detail::Hold(bytes);
    try {
      text = work();
    } catch (const std::bad_alloc&) {
      code = detail::kOverMemory;
    } catch (const std::exception& e) {
      code = detail::kThrew;
      text = e.what();
    } catch (...) {
      code = detail::kThrew;
      text = "unknown exception";
    }
    detail::budget = 0;
    detail::WriteAll(pipe[1], text);
    ::_exit(code);
  }
  ::close(pipe[1]);
  TResult result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.Message.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) {
    switch (WEXITSTATUS(status)) {
      case detail::kReturned: result.End = TEnd::Returned; break;
      case detail::kThrew: result.End = TEnd::Threw; break;
      case detail::kOverMemory: result.End = TEnd::OverMemory; break;
      default: result.End = TEnd::Crashed; break;
    }
  } else if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)) {
    result.End = TEnd::OverTime;
  }
  return result;
}

}  // namespace bounded
