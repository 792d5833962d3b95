#include "Platform/Win/StackTrace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace win {
namespace {

// One capture at a time, process-wide. The request word holds the target thread and the state, so
// that a late answer from a thread whose capture was given up can never fill another's request.
enum : std::uint64_t { kPending = 1, kWriting = 2, kAnswered = 3 };

struct CaptureSlot {
  std::atomic<std::uint64_t> request{0};
  void* frames[kMaxStackFrames];
  int count = 0;
  sem_t answered;
};

CaptureSlot g_slot;
std::mutex g_captureMutex;
std::once_flag g_installOnce;
int g_signal = 0;

// The executable segments of the unwinder's own module (libgcc_s), found before any capture.
struct CodeRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};
constexpr int kMaxUnwinderRanges = 4;
CodeRange g_unwinder[kMaxUnwinderRanges];
int g_unwinderRanges = 0;

constexpr std::uint64_t Request(std::uint64_t threadId, std::uint64_t state) { return (threadId << 8) | state; }

void* InterruptedInstruction(void* context) {
#if defined(__x86_64__)
  return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
  return nullptr;
#endif
}

// A thread stopped inside the unwinder (an exception on its way, a backtrace of its own) has
// frames the unwinder cannot read back: half-restored registers while it installs a landing pad,
// its frame cache in the middle of a change. Walking such a stack crashes the process.
bool InsideUnwinder(void* pc) {
  const auto address = reinterpret_cast<std::uintptr_t>(pc);
  for (int i = 0; i < g_unwinderRanges; ++i)
    if (address >= g_unwinder[i].begin && address < g_unwinder[i].end) return true;
  return false;
}

// Index of the interrupted instruction among the frames the handler saw; what lies above it is the
// handler and the kernel's return trampoline.
int FirstInterruptedFrame(void* const* frames, int count, void* pc) {
  for (int i = 0; i < count; ++i)
    if (frames[i] == pc) return i;
  return std::min(2, count);
}

// Runs on the interrupted thread. backtrace is primed beforehand so that it loads nothing here,
// but it is not async-signal-safe: it runs only when the thread was stopped outside the unwinder,
// whose state it shares. Otherwise the answer is "no stack" (count -1).
void OnCaptureSignal(int, siginfo_t*, void* context) {
  const int savedErrno = errno;
  const auto self = static_cast<std::uint64_t>(syscall(SYS_gettid));
  if (g_slot.request.load(std::memory_order_acquire) == Request(self, kPending)) {
    void* const pc = InterruptedInstruction(context);
    void* local[kMaxStackFrames + 8];
    const bool walkable = !InsideUnwinder(pc);
    const int n = walkable ? backtrace(local, kMaxStackFrames + 8) : 0;
    const int first = FirstInterruptedFrame(local, n, pc);
    std::uint64_t expected = Request(self, kPending);
    if (g_slot.request.compare_exchange_strong(expected, Request(self, kWriting), std::memory_order_acq_rel)) {
      const int count = walkable ? std::min(n - first, kMaxStackFrames) : -1;
      if (count > 0) std::memcpy(g_slot.frames, local + first, sizeof(void*) * static_cast<std::size_t>(count));
      g_slot.count = count;
      g_slot.request.store(Request(self, kAnswered), std::memory_order_release);
      sem_post(&g_slot.answered);
    }
  }
  errno = savedErrno;
}

// Notes the executable segments of the module that holds `symbol`.
int NoteUnwinderSegments(dl_phdr_info* info, std::size_t, void* data) {
  const auto symbol = reinterpret_cast<std::uintptr_t>(data);
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && symbol >= begin && symbol < begin + ph.p_memsz) holds = true;
  }
  if (!holds) return 0;
  for (int i = 0; i < info->dlpi_phnum && g_unwinderRanges < kMaxUnwinderRanges; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0)
      g_unwinder[g_unwinderRanges++] = {info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
  }
  return 1;
}

// backtrace and the exceptions of C++ both unwind through libgcc_s. When the unwinder is linked
// into the program itself instead, its code cannot be told apart and no range is noted.
void FindUnwinder() {
  void* library = dlopen("libgcc_s.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return;
  if (void* symbol = dlsym(library, "_Unwind_Backtrace")) dl_iterate_phdr(NoteUnwinderSegments, symbol);
  dlclose(library);
}

void Install() {
  void* prime[4];
  backtrace(prime, 4);
  FindUnwinder();
  sem_init(&g_slot.answered, 0, 0);
  g_signal = SIGRTMIN + 5;
  struct sigaction action {};
  action.sa_sigaction = OnCaptureSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(g_signal, &action, nullptr);
}

void WaitAnswered() {
  while (sem_wait(&g_slot.answered) != 0 && errno == EINTR) {
  }
}

// False when the deadline passed first.
bool WaitAnswered(std::uint32_t timeoutMs) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (sem_clockwait(&g_slot.answered, CLOCK_MONOTONIC, &deadline) == 0) return true;
    if (errno != EINTR) return false;
  }
}

std::string Hex(std::uintptr_t value, int width = 0) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*zX", width, static_cast<std::size_t>(value));
  return buffer;
}

std::string BaseName(const char* path) {
  if (path == nullptr || *path == '\0') return std::string();
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? std::string(slash + 1) : std::string(path);
}

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                        &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

// The procedures of one module from its full symbol table, which also holds what the dynamic one
// lacks: internal procedures and the split-off cold parts of others.
class ModuleSymbols {
 public:
  explicit ModuleSymbols(const std::string& path) { Load(path); }

  // Name of the procedure holding the module-relative address; nullptr when none is known.
  const std::string* Find(std::uintptr_t address, std::uintptr_t& start) const {
    auto it = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                               [](std::uintptr_t a, const Symbol& s) { return a < s.start; });
    if (it == symbols_.begin()) return nullptr;
    --it;
    if (it->size != 0 && address >= it->start + it->size) return nullptr;
    start = it->start;
    return &it->name;
  }

 private:
  struct Symbol {
    std::uintptr_t start;
    std::size_t size;
    std::string name;
  };

  void Load(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    void* map = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(sizeof(Elf64_Ehdr)))
      map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return;
    Read(static_cast<const unsigned char*>(map), static_cast<std::size_t>(st.st_size));
    ::munmap(map, static_cast<std::size_t>(st.st_size));
    std::sort(symbols_.begin(), symbols_.end(), [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
  }

  // Every offset is checked against the file size: the file is not trusted to be well formed.
  void Read(const unsigned char* data, std::size_t size) {
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(data);
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) return;
    if (header->e_shentsize != sizeof(Elf64_Shdr) || header->e_shoff == 0 ||
        header->e_shoff > size || header->e_shnum > (size - header->e_shoff) / sizeof(Elf64_Shdr))
      return;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(data + header->e_shoff);
    const auto inFile = [&](const Elf64_Shdr& s) { return s.sh_offset <= size && s.sh_size <= size - s.sh_offset; };
    for (std::size_t i = 0; i < header->e_shnum; ++i) {
      const Elf64_Shdr& table = sections[i];
      if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum || !inFile(table)) continue;
      const Elf64_Shdr& strings = sections[table.sh_link];
      if (!inFile(strings)) continue;
      const auto* names = reinterpret_cast<const char*>(data + strings.sh_offset);
      const auto* symbols = reinterpret_cast<const Elf64_Sym*>(data + table.sh_offset);
      const std::size_t count = table.sh_size / sizeof(Elf64_Sym);
      for (std::size_t k = 0; k < count; ++k) {
        const Elf64_Sym& sym = symbols[k];
        if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_shndx == SHN_UNDEF ||
            sym.st_name >= strings.sh_size)
          continue;
        const char* name = names + sym.st_name;
        symbols_.push_back({sym.st_value, sym.st_size, std::string(name, strnlen(name, strings.sh_size - sym.st_name))});
      }
    }
  }

  std::vector<Symbol> symbols_;
};

std::string ProgramName() {
  static const std::string name = [] {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string("?");
    buffer[n] = '\0';
    return BaseName(buffer);
  }();
  return name;
}

const ModuleSymbols& SymbolsOf(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<ModuleSymbols>> modules;
  std::lock_guard lock(mutex);
  std::unique_ptr<ModuleSymbols>& entry = modules[path];
  if (!entry) entry = std::make_unique<ModuleSymbols>(path);
  return *entry;
}

}  // namespace

__attribute__((noinline)) StackTrace CaptureCurrentStack(int skip) {
  void* frames[kMaxStackFrames + 24];
  const int n = backtrace(frames, kMaxStackFrames + 24);
  // The caller's frame is found by its return address, whatever lies between (an interposed
  // backtrace adds frames of its own).
  void* const caller = __builtin_return_address(0);
  int first = 1;
  for (int i = 0; i < n; ++i) {
    if (frames[i] == caller) {
      first = i;
      break;
    }
  }
  first += std::clamp(skip, 0, 16);
  if (n <= first) return {};
  return StackTrace(frames + first, frames + std::min(n, first + kMaxStackFrames));
}

std::optional<StackTrace> CaptureThreadStack(std::uint32_t threadId, std::uint32_t timeoutMs) {
  if (threadId == 0) return std::nullopt;
  if (threadId == static_cast<std::uint32_t>(syscall(SYS_gettid))) return CaptureCurrentStack(1);
  std::call_once(g_installOnce, Install);
  std::lock_guard lock(g_captureMutex);
  g_slot.request.store(Request(threadId, kPending), std::memory_order_release);
  if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(threadId), g_signal) != 0) {
    g_slot.request.store(0);
    return std::nullopt;
  }
  if (!WaitAnswered(timeoutMs)) {
    std::uint64_t expected = Request(threadId, kPending);
    if (g_slot.request.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return std::nullopt;
    WaitAnswered();  // the handler has begun writing and posts at once
  }
  if (g_slot.request.load(std::memory_order_acquire) != Request(threadId, kAnswered) || g_slot.count < 0) {
    g_slot.request.store(0);
    return std::nullopt;
  }
  StackTrace trace(g_slot.frames, g_slot.frames + g_slot.count);
  g_slot.request.store(0, std::memory_order_release);
  return trace;
}

std::vector<std::uint32_t> ProcessThreadIds() {
  std::vector<std::uint32_t> ids;
  struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(opendir("/proc/self/task"));
  if (!dir) return ids;
  while (const dirent* entry = readdir(dir.get())) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && id != 0) ids.push_back(static_cast<std::uint32_t>(id));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

String StackFrameText(void* address, const StackLineOptions& options) {
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  std::string line;
  if (options.VirtualAddress) line += "[" + Hex(value, 12) + "] ";
  // A return address may lie just past the end of its procedure (a call that never returns), so
  // the address before it names the procedure.
  Dl_info info{};
  link_map* module = nullptr;
  if (value == 0 || dladdr1(reinterpret_cast<void*>(value - 1), &info, reinterpret_cast<void**>(&module),
                            RTLD_DL_LINKMAP) == 0 || module == nullptr) {
    return rtl::Utf8ToString(line + "??");
  }
  const bool isProgram = module->l_name == nullptr || module->l_name[0] == '\0';
  const std::string path = isProgram ? std::string("/proc/self/exe") : std::string(module->l_name);
  const std::string moduleName = isProgram ? ProgramName() : BaseName(module->l_name);

  std::string procedure;
  std::uintptr_t start = 0;
  if (const std::string* name = SymbolsOf(path).Find(value - 1 - module->l_addr, start)) {
    procedure = *name;
    start += module->l_addr;
  } else if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
    procedure = info.dli_sname;
    start = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
  }
  if (!procedure.empty()) {
    if (options.ModuleName) line += moduleName + " ";
    line += Demangle(procedure.c_str());
    if (options.AddressOffset) line += " + 0x" + Hex(value - start);
  } else {
    line += moduleName + "+0x" + Hex(value - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
  }
  return rtl::Utf8ToString(line);
}

std::vector<String> StackTraceLines(const StackTrace& trace, const StackLineOptions& options) {
  std::vector<String> lines;
  lines.reserve(trace.size());
  for (void* address : trace) lines.push_back(StackFrameText(address, options));
  return lines;
}

}  // namespace win
