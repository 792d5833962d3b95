// vesk-report-host: runs one call of an external report library for the client, in a process of
// its own, so that whatever the library does (a crash, exit(), a loop that never ends, a thread
// left running) ends this process and never the client. The client starts it with one end of a
// socket pair as descriptor 3 and sends the call; the library's interface calls go back over it.
// The library runs in a child of this program: this one only waits for it, then ends whatever it
// started (processes it left behind come to this one), and ends as the child ended.

#include "Channel.h"
#include "HostApi.h"
#include "Processes.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

using namespace reports::host;

// Under the address sanitizer this program must still die of the library's signals, so that the
// client can name them, and a library's leaks are not this program's.
extern "C" const char* __asan_default_options() { return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:detect_leaks=0"; }
extern "C" const char* __tsan_default_options() { return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0"; }

namespace {

// An export of the library itself: a look-up on its handle also searches what it links, and a name
// from an entry must not reach the C library's functions.
void* Find(void* library, const std::string& name) {
  void* symbol = ::dlsym(library, name.c_str());
  link_map* own = nullptr;
  link_map* found = nullptr;
  Dl_info info{};
  if (symbol == nullptr || ::dlinfo(library, RTLD_DI_LINKMAP, &own) != 0 ||
      ::dladdr1(symbol, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP) == 0 || found != own)
    return nullptr;
  return symbol;
}

// Threads of this process besides the one asking.
int OtherThreads() {
  int count = -1;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(tasks))
      if (e->d_name[0] != '.') ++count;
    ::closedir(tasks);
  }
  return count;
}

// Waits for the child that runs the library, ends what it left, and ends as it did: the client
// reads the library's end (its signal, its exit code) from this process.
[[noreturn]] void Supervise(pid_t library) {
  int status = 0;
  while (::waitpid(library, &status, 0) < 0 && errno == EINTR) {
  }
  EndDescendants(::getpid());
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  if (WIFSIGNALED(status)) {
    // Its signal again, on this process, without a core of its own.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::signal(WTERMSIG(status), SIG_DFL);
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
    ::raise(WTERMSIG(status));
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
}

int RunLibrary();

}  // namespace

int main(int argc, char** argv) {
  // Started by hand: the usage, and nothing of the call (no fork, no channel).
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs("Использование: vesk-report-host\n"
                 "Выполняет один вызов внешней библиотеки отчета для клиента vesk в отдельном процессе.\n"
                 "Запускается только клиентом: вызов приходит по сокету, переданному как дескриптор 3.\n"
                 "\n"
                 "  --help   эта справка\n",
                 stdout);
      return 0;
    }
  // Whatever the library's processes leave behind when they end comes to this process.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t library = ::fork();
  if (library < 0) return 2;
  if (library == 0) return RunLibrary();
  // Only the library's side speaks on the channel: it ends for the client when that side ends.
  ::close(kChannelFd);
  Supervise(library);
}

namespace {

int RunLibrary() {
  TInbox inbox;
  std::string body;
  while (!inbox.Next(body)) {
    if (inbox.Bad() || !inbox.Fill(kChannelFd, true)) return 2;
  }
  TReader call(body);
  if (static_cast<TMessage>(call.U8()) != TMessage::Call) return 2;
  const std::string path = call.Text();
  const std::string function = call.Text();
  const bool settings = call.U8() != 0;
  TCallInfo info;
  info.ReportId = call.F64();
  info.UserName = call.Text();
  const std::uint32_t fields = call.U32();
  for (std::uint32_t i = 0; i < fields && call.Good(); ++i) {
    std::string name = call.Text();
    std::string value = call.Text();
    info.Fields.emplace_back(std::move(name), std::move(value));
  }
  if (!call.Good()) return 2;

  // A full path: the loader searches nothing. Its refusal is told by this process's end alone,
  // never over the channel: code of the library may have run by now (its constructors, a
  // dependency's resolvers) and written anything there. The loader's words go to the client's log.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = ::dlerror();
    std::fprintf(stderr, "%s: %s\n", "vesk-report-host", Cut(error != nullptr ? error : "", kMaxShownText).c_str());
    std::fflush(nullptr);
    ::_exit(kLoadFailedExit);
  }
  TWriter loaded(TMessage::Loaded);
  Send(kChannelFd, loaded);
  bool failed = false;
  bool found = true;
  std::string failure;
  double reportId = info.ReportId;
  {
    THostSession session(kChannelFd, std::move(info));
    try {
      if (auto setDataModule = reinterpret_cast<VeskSetDataModuleFunction>(Find(library, VESK_SET_DATA_MODULE)))
        setDataModule(session.DataModule());
      if (!function.empty()) {
        void* entry = Find(library, function);
        if (entry == nullptr) {
          found = false;
        } else if (settings) {
          reinterpret_cast<VeskReportSettingsFunction>(entry)(session.Dynoforms(), &reportId);
        } else {
          reinterpret_cast<VeskReportFunction>(entry)(session.Dynoforms(), session.Reports(), &reportId);
        }
      }
    } catch (const std::exception& e) {
      failed = true;
      failure = e.what();
    } catch (...) {
      failed = true;
    }
  }
  if (!found) {
    if (OtherThreads() == 0) ::dlclose(library);
    std::fflush(nullptr);
    TWriter answer(TMessage::FunctionNotFound);
    Send(kChannelFd, answer);
    ::_exit(0);
  }
  failure = Cut(failure, kMaxShownText);
  // The function has returned: said before the library goes, so that what it does on unloading
  // is told as that.
  TWriter returned(TMessage::Returned);
  returned.U8(failed ? 1 : 0).Text(failure);
  Send(kChannelFd, returned);
  // The library goes before the answer: what it does on unloading is still part of its call. A
  // thread it left running would run on in unloaded code: then the process ends without unloading.
  if (OtherThreads() == 0) ::dlclose(library);
  std::fflush(nullptr);
  TWriter answer(TMessage::Done);
  answer.U8(failed ? 1 : 0).Text(failure);
  Send(kChannelFd, answer);
  ::_exit(0);
}

}  // namespace
