// vesk-report-host: runs one call of an external report library for the client, in processes of
// its own, so that whatever the library does (a crash, exit(), a loop that never ends, a thread
// left running, processes it starts and leaves, signals to its parents or its group) ends those
// processes and never the client. The client starts it with one end of a socket pair as descriptor
// 3, which only the library's side speaks on (the call and the library's interface calls), and one
// end of another as descriptor 4, the host's own word (TStatus).
//
// Three processes: this one, which answers the client on its own descriptor; the keeper, the first
// process of a PID namespace of its own where the system allows one, which waits for the library's
// process and reaps whatever comes to it; and the library's process. When the keeper ends, the
// kernel ends every process left in its namespace, however they left their parents or groups, and
// none of them can name this program or the client to signal or trace it. Without a namespace the
// keeper and this program end what was handed to them, as far as they can, and say when they
// could not.

#include "Channel.h"
#include "HostApi.h"
#include "Processes.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

using namespace reports::host;

// Under the address sanitizer the library's process must still die of the library's signals, so
// that the client can name them, and a library's leaks are not this program's.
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

void WriteFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// A PID namespace of its own for the processes the library starts, made in a user namespace of
// its own where the user's ids map to themselves: their processes then hold no right over any
// process outside either, even where the user is root. A user namespace the system refuses leaves
// the PID namespace to a user who may make one alone. False when there is none.
bool Isolate() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER) == 0) {
    WriteFile("/proc/self/setgroups", "deny");
    WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  }
  return ::unshare(CLONE_NEWPID) == 0;
}

void Tell(const TStatus& status) {
  char record[TStatus::kSize];
  status.Pack(record);
  SendAll(kStatusFd, std::string_view(record, sizeof record));
}

TStatus Status(TStatusKind kind, std::int32_t value) {
  TStatus status;
  status.Kind = kind;
  status.Value = value;
  return status;
}

int RunLibrary(int refused);

// ---- the keeper ----------------------------------------------------------------------------------

volatile sig_atomic_t g_library = 0;

// The host asks for the library's end.
void OnStop(int) {
  if (g_library > 0) ::kill(g_library, SIGKILL);
}

// The keeper's word to the host, its last.
[[noreturn]] void Said(int report, const TStatus& status) {
  char record[TStatus::kSize];
  status.Pack(record);
  (void)!::write(report, record, sizeof record);
  ::_exit(0);
}

// Starts the library's process, waits for its end while reaping whatever else comes to it, and
// writes that end into report before it ends itself.
[[noreturn]] void Keep(int report, bool isolated) {
  // Goes with the host: the client may end the host before the keeper had its say.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  pollfd host{report, 0, 0};
  if (::poll(&host, 1, 0) > 0 && (host.revents & POLLERR) != 0) ::_exit(0);
  // Without a namespace what the library's processes leave comes here, to be ended.
  if (!isolated) ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // A session and a group of its own, the library's too: a library that signals its group reaches
  // neither the host nor the client.
  ::setsid();
  int refused[2];
  if (::pipe2(refused, O_CLOEXEC) != 0) Said(report, Status(TStatusKind::StartFailed, errno));
  // A library's process may keep a copy of its end: the word is read without waiting.
  ::fcntl(refused[0], F_SETFL, O_NONBLOCK);
  // The host's word to stop waits, blocked since the host made this process, until there is a
  // library's process to stop.
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGUSR1, &stop, nullptr);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  const pid_t library = ::fork();
  if (library == 0) {
    ::signal(SIGUSR1, SIG_DFL);
    ::sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
    ::close(report);
    ::close(refused[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::_exit(RunLibrary(refused[1]));
  }
  const int forkError = errno;
  ::close(refused[1]);
  ::close(kChannelFd);
  if (library < 0) Said(report, Status(TStatusKind::StartFailed, forkError));
  g_library = library;
  ::sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
  TStatus status;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED) != 0) {
      if (errno == EINTR) continue;
      status = Status(TStatusKind::WaitFailed, errno);
      break;
    }
    if (info.si_pid != library) continue;
    status = Status(info.si_code == CLD_EXITED ? TStatusKind::Exited : TStatusKind::Killed, info.si_status);
    break;
  }
  g_library = 0;
  char word = 0;
  if (status.Kind == TStatusKind::Exited && status.Value == kLoadFailedExit && ::read(refused[0], &word, 1) == 1 &&
      word == 'R')
    status.Kind = TStatusKind::LoadRefused;
  // In a namespace the kernel ends the rest when this process ends.
  if (!isolated && !EndChildren()) status.Flags |= kStatusLeftOver;
  Said(report, status);
}

// ---- the host --------------------------------------------------------------------------------------

// Whether the keeper has ended, where the system gives no process descriptor.
bool Ended(pid_t keeper) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(keeper), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == keeper;
}

// Waits for the keeper, having the library ended when the client asks for it or is gone, and tells
// what the keeper said of the library, or how the keeper itself ended.
TStatus Await(pid_t keeper, int report) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, keeper, 0));
  bool listening = true, stopped = false;
  for (;;) {
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {listening ? kStatusFd : -1, POLLIN, 0}};
    if (::poll(fds, 2, pidfd >= 0 ? -1 : 20) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) {
      char word = 0;
      const ssize_t got = ::recv(kStatusFd, &word, 1, MSG_DONTWAIT);
      const bool gone = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      if (gone) listening = false;
      if ((gone || (got == 1 && word == kStop)) && !stopped) {
        stopped = true;
        ::kill(keeper, SIGUSR1);
      }
    }
    if (pidfd >= 0 ? fds[0].revents != 0 : Ended(keeper)) break;
  }
  siginfo_t info{};
  int waited;
  while ((waited = ::waitid(P_PID, static_cast<id_t>(keeper), &info, WEXITED)) != 0 && errno == EINTR) {
  }
  const int waitError = errno;
  char record[TStatus::kSize];
  ::fcntl(report, F_SETFL, O_NONBLOCK);
  if (::read(report, record, sizeof record) == static_cast<ssize_t>(sizeof record)) return TStatus::Unpack(record);
  if (waited != 0) return Status(TStatusKind::WaitFailed, waitError);
  return Status(TStatusKind::KeeperEnded, info.si_code == CLD_EXITED ? info.si_status : -info.si_status);
}

}  // namespace

int main(int argc, char** argv) {
  // Started by hand: the usage, and nothing of the call (no fork, no channel).
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs("Использование: vesk-report-host\n"
                 "Выполняет один вызов внешней библиотеки отчета для клиента vesk в отдельном процессе.\n"
                 "Запускается только клиентом: вызов и ответы о его конце идут по сокетам, переданным как дескрипторы 3 и 4.\n"
                 "\n"
                 "  --help   эта справка\n",
                 stdout);
      return 0;
    }
  // What the client's process had set aside must not hide the ends this program waits for.
  ::signal(SIGCHLD, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);
  const bool isolated = Isolate();
  // The library's processes, and anything else of the user's, reach neither this program's memory
  // nor its descriptors (the client's word among them). Only now: the namespace's maps above are
  // files of this process that it could not write once it is not dumpable.
  ::prctl(PR_SET_DUMPABLE, 0);
  TStatus started = Status(TStatusKind::Started, isolated ? 1 : 0);
  Tell(started);
  // Without a namespace, what the keeper's processes leave when it ends comes here.
  if (!isolated) ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    Tell(Status(TStatusKind::StartFailed, errno));
    return 0;
  }
  // The keeper takes the word to stop once it has a handler for it.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
  const pid_t keeper = ::fork();
  if (keeper == 0) {
    ::close(report[0]);
    ::close(kStatusFd);
    Keep(report[1], isolated);
  }
  const int forkError = errno;
  ::close(report[1]);
  // Only the library's side speaks on the channel: it ends for the client when that side ends.
  ::close(kChannelFd);
  if (keeper < 0) {
    Tell(Status(TStatusKind::StartFailed, forkError));
    return 0;
  }
  TStatus status = Await(keeper, report[0]);
  if (!isolated && !EndChildren()) status.Flags |= kStatusLeftOver;
  Tell(status);
  return 0;
}

namespace {

int RunLibrary(int refused) {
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
  info.FirstPlace = call.U32();
  info.UserName = call.Text();
  const std::uint32_t fields = call.U32();
  for (std::uint32_t i = 0; i < fields && call.Good(); ++i) {
    std::string name = call.Text();
    std::string value = call.Text();
    info.Fields.emplace_back(std::move(name), std::move(value));
  }
  if (!call.Good()) return 2;

  // A full path: the loader searches nothing. Its refusal is told by the keeper, never over the
  // channel: code of the library may have run by now (its constructors, a dependency's resolvers)
  // and written anything there. The loader's words go to the client's log.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = ::dlerror();
    std::fprintf(stderr, "%s: %s\n", "vesk-report-host", Cut(error != nullptr ? error : "", kMaxShownText).c_str());
    std::fflush(nullptr);
    (void)!::write(refused, "R", 1);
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
