#include "Reports/ExternalHost.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Descriptors.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Gauges.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Reports/ExternalReportApi.h"
#include "Transport/ReLogonDeferral.h"
#include "Utils/Log/Log.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

extern char** environ;

namespace reports {

namespace {

constexpr const char16_t* kLogTitle = u"ExternalReports";
constexpr const char* kHostName = "vesk-report-host";
// The host's messages answered in one turn of the loop: the rest wait for the next turn, so that a
// flood of them leaves the windows their turn.
constexpr int kMessagesPerTurn = 64;
// What a library writes to its standard output and error: the start goes to the log, the rest is
// read and dropped while the call lasts, and once the host has ended no more than a pipe holds.
constexpr std::size_t kKeptOutput = 16 * 1024;
constexpr std::size_t kOutputAfterEnd = 64 * 1024;
// How long the host has to end the library once asked, and to be reaped once killed: it is ours,
// and answers at once; a bound only for a process the system holds.
constexpr unsigned kStopBound = 10000;

String g_hostProgram;
unsigned g_grace = kExternalHostGrace;
// Far beyond what a busy machine takes to end a process that has said it is done.
unsigned g_exitBound = kExternalHostExitBound;
TForm* g_window = nullptr;
// Where the next call's handles start among the places every host process shares; a run of the
// client starts at a random one.
std::uint32_t g_nextPlace = [] {
  std::uint32_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != sizeof random) random = static_cast<std::uint32_t>(::getpid());
  return random;
}();

bool Runnable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// "сигнал 11 (SIGSEGV)".
String SignalText(int signal) {
  const char* abbrev = ::sigabbrev_np(signal);
  String text = u"сигнал " + IntToStr(signal);
  if (abbrev != nullptr) text += u" (SIG" + rtl::Utf8ToString(abbrev) + u")";
  return text;
}

// Whole seconds, as the messages give a bound.
String Seconds(unsigned milliseconds) { return IntToStr(static_cast<int>((milliseconds + 999) / 1000)) + u" с"; }

void NonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A descriptor of the process itself (none where the system has none): it reads once the process
// has ended, and a signal through it reaches that process whatever its number has become.
int ProcessDescriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A child not yet reaped keeps its number, so the number reaches it where there is no descriptor.
void Kill(int pidfd, pid_t pid) {
  if (pidfd < 0 || ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0) ::kill(pid, SIGKILL);
}

// The end of a child, taken without waiting.
struct TReaped {
  enum { Running, Ended, Gone } State = Running;
  int Code = 0;  // its exit code, or its signal negated (Ended)
};
TReaped Reap(int pidfd, pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  const int got = pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG)
                             : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
  TReaped reaped;
  // No child to wait for: the system reaped it (SIGCHLD set aside), its end is not known here.
  if (got != 0) {
    if (errno == ECHILD) reaped.State = TReaped::Gone;
    return reaped;
  }
  if (info.si_pid == 0) return reaped;
  reaped.State = TReaped::Ended;
  reaped.Code = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
  return reaped;
}

// Hosts given up on, killed and reaped once they end, on the window's thread without waiting.
class TLeftovers {
 public:
  static void Add(pid_t pid, int pidfd) {
    static TLeftovers leftovers;
    leftovers.entries_.push_back({pid, pidfd});
    Application->SetTimer(&leftovers, 100, [] { leftovers.Look(); });
  }

 private:
  struct TEntry {
    pid_t Pid;
    int Pidfd;
  };
  void Look() {
    std::erase_if(entries_, [](const TEntry& e) {
      if (Reap(e.Pidfd, e.Pid).State == TReaped::Running) return false;
      if (e.Pidfd >= 0) ::close(e.Pidfd);
      return true;
    });
    if (entries_.empty()) Application->KillTimer(this);
  }
  std::vector<TEntry> entries_;
};

class THostRun;

// A read that waits for the server on a thread of its own. The call may go on without it (after
// «Отмена», or when it ends): then its answer is dropped.
struct TServerWait {
  THostRun* Run = nullptr;  // main thread only
  host::TWriter Reply{host::TMessage::Reply};
};

// The threads of those reads. A read the call went on without still ends by itself (the server
// answers, or its time-out comes): it is joined once it has, at the latest when the program ends.
class TServerWaits {
 public:
  static TServerWaits& Instance() {
    static TServerWaits waits;
    return waits;
  }
  ~TServerWaits() {
    std::lock_guard lock(mutex_);
    for (TWait& w : waits_) w.Thread.join();
  }
  void Start(std::function<void()> work) {
    JoinEnded();
    std::lock_guard lock(mutex_);
    auto done = std::make_shared<std::atomic<bool>>(false);
    waits_.push_back({std::thread([work = std::move(work), done] {
                        work();
                        done->store(true);
                      }),
                      done});
  }
  void JoinEnded() {
    std::lock_guard lock(mutex_);
    std::erase_if(waits_, [](TWait& w) {
      if (!w.Done->load()) return false;
      w.Thread.join();
      return true;
    });
  }

 private:
  struct TWait {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };
  std::mutex mutex_;
  std::vector<TWait> waits_;
};

// One call of a library in the host program.
class THostRun {
 public:
  explicit THostRun(const THostCall& call) : call_(call) {}
  ~THostRun() {
    Application->KillTimer(this);
    Application->KillTimer(&pidfd_);
    Application->RemovePosted(this);
    for (const void* owner : {static_cast<const void*>(this), static_cast<const void*>(&outbox_),
                              static_cast<const void*>(&pidfd_), static_cast<const void*>(&outFd_)})
      vcl::UnwatchDescriptor(owner);
    if (waiting_) waiting_->Run = nullptr;
    if (pid_ > 0 && !reaped_) {
      // Left by an exception or given up: it ends, and is reaped once it has.
      Kill(pidfd_, pid_);
      TLeftovers::Add(pid_, pidfd_);
      pidfd_ = -1;
    }
    if (ownsFd_) ::close(fd_);
    if (pidfd_ >= 0) ::close(pidfd_);
    if (outFd_ >= 0) ::close(outFd_);
    if (statusFd_ >= 0) ::close(statusFd_);
    if (g_window == window_) g_window = nullptr;
    delete window_;
  }
  THostRun(const THostRun&) = delete;
  THostRun& operator=(const THostRun&) = delete;

  THostOutcome Run() {
    const String program = ExternalHostProgram();
    if (program.empty()) {
      outcome_.Kind = THostOutcome::Ended;
      outcome_.Text = u"Не найдена программа " + rtl::Utf8ToString(kHostName) +
                      u", которая выполняет внешние отчеты. Переустановите программу.";
      return outcome_;
    }
    // The same user's library reaches neither the client's memory nor its descriptors, nor traces it.
    ::prctl(PR_SET_DUMPABLE, 0);
    TServerWaits::Instance().JoinEnded();
    // The ends the client keeps are closed with the run; what would have been the host's here.
    const auto failed = [](std::initializer_list<int> ends) {
      const int error = errno;
      for (const int fd : ends) ::close(fd);
      return Exception(u"Не удалось запустить внешний отчет: " + rtl::Utf8ToString(std::strerror(error)));
    };
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw failed({});
    fd_ = pair[0];
    ownsFd_ = true;
    int status[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, status) != 0) throw failed({pair[1]});
    statusFd_ = status[0];
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) throw failed({pair[1], status[1]});
    outFd_ = output[0];
    Spawn(program, pair[1], status[1], output[1]);
    ::close(pair[1]);
    ::close(status[1]);
    ::close(output[1]);
    outcome_.Pid = pid_;
    if (pid_ <= 0) {
      outcome_.Kind = THostOutcome::Ended;
      outcome_.Text = u"Не удалось запустить программу " + program + u" для внешнего отчета.";
      return outcome_;
    }
    // Its own process, whatever group it moves to; a number the client has not reaped is its.
    pidfd_ = ProcessDescriptor(pid_);
    NonBlocking(fd_);
    NonBlocking(outFd_);
    NonBlocking(statusFd_);
    SendCall();
    return Serve();
  }

  // Serves a channel whose other end is no process of ours (the tests' library thread).
  THostOutcome ServeChannel(int fd) {
    fd_ = fd;
    reaped_ = true;
    phase_ = TPhase::Calling;
    NonBlocking(fd_);
    return Serve();
  }

  // The answer of a read that waited for the server, back on the main thread.
  void ServerAnswered(TServerWait& wait) {
    if (waiting_.get() != &wait) return;
    waiting_.reset();
    Post(wait.Reply);
  }

 private:
  // Where the library is: what the host said last.
  enum class TPhase {
    Loading,    // the host loads it
    Calling,    // SetDataModule and the function: its requests are answered
    Unloading,  // the function returned; the host unloads it
    Exiting,    // the host gave its answer and ends
  };

  THostOutcome Serve() {
    ShowWindow();
    WatchChannel();
    if (outFd_ >= 0) vcl::WatchDescriptor(&outFd_, outFd_, [this] { OutputReadable(); });
    WatchExit();
    Flush();
    window_->ShowModal();
    for (const void* owner : {static_cast<const void*>(this), static_cast<const void*>(&outbox_),
                              static_cast<const void*>(&pidfd_), static_cast<const void*>(&outFd_)})
      vcl::UnwatchDescriptor(owner);
    Application->KillTimer(this);
    Application->KillTimer(&pidfd_);
    Application->RemovePosted(this);
    Conclude();
    return outcome_;
  }

  void Spawn(const String& program, int childEnd, int status, int output) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // Nothing to read; what it writes goes to the client, which keeps the start of it for the log.
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, output, 1);
    ::posix_spawn_file_actions_adddup2(&actions, output, 2);
    // Its end of the channel as descriptor 3, of its own word as 4, and nothing else of the client's.
    ::posix_spawn_file_actions_adddup2(&actions, childEnd, host::kChannelFd);
    ::posix_spawn_file_actions_adddup2(&actions, status, host::kStatusFd);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, host::kStatusFd + 1);
    // A group of its own, out of the way of what a terminal sends the client's.
    ::posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    // The ends it waits for are its own, whatever the client set aside.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string path = rtl::StringToUtf8(program);
    char* argv[] = {const_cast<char*>(kHostName), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ) == 0) pid_ = pid;
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }

  void SendCall() {
    host::TWriter w(host::TMessage::Call);
    w.Text(rtl::StringToUtf8(call_.Path)).Text(rtl::StringToUtf8(call_.FunctionName)).U8(call_.Settings ? 1 : 0);
    w.F64(call_.ReportId);
    w.U32(g_nextPlace);
    TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
    const TConnectionInformation* info = store != nullptr ? store->GetConnectionInfo() : nullptr;
    w.Text(info != nullptr ? rtl::StringToUtf8(info->ConnectName) : std::string());
    w.U32(static_cast<std::uint32_t>(call_.Fields.size()));
    for (const auto& [name, value] : call_.Fields) w.Text(rtl::StringToUtf8(name)).Text(rtl::StringToUtf8(value));
    outbox_.Add(w);
  }

  String DefaultText() const {
    return u"Выполняется отчет «" + (call_.ReportName.empty() ? call_.Library : call_.ReportName) + u"»…";
  }

  // The call window: what the library says of its progress, and «Отмена», for the whole call.
  void ShowWindow() {
    window_ = new TForm(nullptr);
    window_->SetName(u"frmExternalReportProgress");
    window_->SetCaption(call_.Caption);
    window_->SetBorderStyle(bsDialog);
    window_->SetPosition(poMainFormCenter);
    window_->SetClientWidth(460);
    window_->SetClientHeight(112);
    text_ = new TLabel(window_);
    text_->SetName(u"lblText");
    text_->SetParent(window_);
    text_->SetAutoSize(false);
    text_->SetWordWrap(true);
    text_->SetBounds(12, 10, 436, 36);
    text_->SetCaption(DefaultText());
    gauge_ = new TGauge(window_);
    gauge_->SetName(u"gProgress");
    gauge_->SetParent(window_);
    gauge_->SetBounds(12, 50, 436, 18);
    gauge_->SetShowText(false);
    cancel_ = new TButton(window_);
    cancel_->SetName(u"btnCancel");
    cancel_->SetParent(window_);
    cancel_->SetBounds(348, 76, 100, 28);
    cancel_->SetCaption(u"Отмена");
    cancel_->SetCancel(true);
    cancel_->OnClick = TNotifyEvent([this](TObject*) { Cancel(); });
    // Closing the window by its frame is «Отмена» too: the call ends when the library does.
    window_->OnCloseQuery = TCloseQueryEvent([this](TObject*, bool& canClose) {
      canClose = done_;
      if (!done_) Cancel();
    });
    g_window = window_;
  }

  void Cancel() {
    if (cancelled_ || done_) return;
    cancelled_ = true;
    // Said with its bound: a library that does not answer is ended, and the user knows when.
    text_->SetCaption(u"Отмена отчета: библиотека будет остановлена, если не ответит за " + Seconds(g_grace) + u"…");
    cancel_->SetEnabled(false);
    if (waiting_) {
      // The library's read does not wait for the server any longer: the server's answer is dropped.
      waiting_->Run = nullptr;
      waiting_.reset();
      host::TWriter reply(host::TMessage::Reply);
      reply.U32(VESK_ERROR_CANCELLED).Text("Отчет отменен пользователем");
      Post(reply);
    }
    if (channelOpen_) {
      host::TWriter w(host::TMessage::Cancel);
      Post(w);
    }
    // A library that does not call back ends with its process.
    if (!ended_) SetDeadline(g_grace);
  }

  void Finish() {
    if (done_) return;
    done_ = true;
    window_->SetModalResult(mrOk);
  }

  // ---- the channel --------------------------------------------------------------------------

  void WatchChannel() { vcl::WatchDescriptor(this, fd_, [this] { ChannelReadable(); }); }

  // What the host sent, a turn's worth at a time: requests are answered; the answer of the call or
  // the end of the channel leaves the process to end.
  void ChannelReadable() {
    if (busy_ || !channelOpen_) return;
    // A request may run a loop of its own (a message box): the channel waits meanwhile.
    busy_ = true;
    vcl::UnwatchDescriptor(this);
    // Read only what the next messages need: a peer that writes faster than it is answered does
    // not fill the client's memory.
    if (!inbox_.Ready() && !inbox_.Fill(fd_, false)) eof_ = true;
    std::string body;
    for (int n = 0; n < kMessagesPerTurn && channelOpen_ && inbox_.Next(body); ++n) Handle(body);
    busy_ = false;
    if (exitSeen_) {
      exitSeen_ = false;
      WatchExit();
    }
    if (!channelOpen_) return;
    if (inbox_.Bad()) {
      Breach();
    } else if (inbox_.Ready()) {
      Application->Post([this] { ChannelReadable(); }, this);
    } else if (eof_) {
      ChannelEnded();
    } else {
      WatchChannel();
    }
  }

  void Handle(const std::string& body) {
    host::TReader r(std::string_view(body).substr(1));
    switch (static_cast<host::TMessage>(body[0])) {
      case host::TMessage::Loaded:
        if (phase_ != TPhase::Loading) return Breach();
        phase_ = TPhase::Calling;
        return;
      case host::TMessage::FunctionNotFound:
        if (phase_ != TPhase::Calling) return Breach();
        Answered(THostOutcome::FunctionNotFound, std::string(), r);
        return;
      case host::TMessage::Returned:
      case host::TMessage::Done: {
        const bool done = static_cast<host::TMessage>(body[0]) == host::TMessage::Done;
        if (phase_ != TPhase::Calling && !(done && phase_ == TPhase::Unloading)) return Breach();
        const bool failed = r.U8() != 0;
        const std::string text = r.Text();
        if (!done) {
          if (!r.Good()) return Breach();
          Answer(failed, text);
          phase_ = TPhase::Unloading;
          // What it does while it is unloaded is held to the same bound as its end.
          if (!ended_) SetDeadline(g_exitBound);
          return;
        }
        Answered(failed ? THostOutcome::Failed : THostOutcome::Called, text, r);
        return;
      }
      case host::TMessage::Request:
        if (phase_ != TPhase::Calling) return Breach();
        if (!draining_) Request(r);
        return;
      default:
        Breach();
        return;
    }
  }

  void Answer(bool failed, const std::string& text) {
    answer_ = failed ? THostOutcome::Failed : THostOutcome::Called;
    answerText_ = LibraryText(text, host::kMaxShownText, false);
  }

  // The host's answer: the call is over, and its process ends now.
  void Answered(THostOutcome::TKind kind, const std::string& text, const host::TReader& r) {
    if (!r.Good()) return Breach();
    answer_ = kind;
    answerText_ = LibraryText(text, host::kMaxShownText, false);
    phase_ = TPhase::Exiting;
    if (pid_ <= 0) {
      channelOpen_ = false;
      Finish();
    } else if (!ended_) {
      SetDeadline(g_exitBound);
    }
  }

  void Request(host::TReader& r) {
    // The host asks and then waits for the answer: a request before the last answer was taken is
    // one that does not read them.
    if (waiting_ || !outbox_.Written(lastReply_)) return Breach();
    const auto operation = static_cast<host::TOperation>(r.U8());
    if (operation == host::TOperation::TableRows || operation == host::TOperation::TableRecord ||
        operation == host::TOperation::DirectoryRows || operation == host::TOperation::ReportQuery)
      ++placesTaken_;
    host::TWriter reply(host::TMessage::Reply);
    if (cancelled_) {
      reply.U32(VESK_ERROR_CANCELLED).Text("Отчет отменен пользователем");
    } else if (operation == host::TOperation::Progress) {
      bool present = false;
      const std::string text = r.Optional(present);
      const double fraction = r.F64();
      if (!r.Good()) return Breach();
      text_->SetCaption(present ? LibraryText(text, host::kMaxProgressText, true) : DefaultText());
      gauge_->SetShowText(fraction >= 0);
      gauge_->SetProgress(fraction >= 0 ? static_cast<int>(std::lround(std::min(fraction, 1.0) * 100)) : 0);
      reply.U32(VESK_OK).Text("");
    } else if (operation == host::TOperation::ProgressEnd) {
      text_->SetCaption(DefaultText());
      gauge_->SetShowText(false);
      gauge_->SetProgress(0);
      reply.U32(VESK_OK).Text("");
    } else {
      // Whatever fails in the client is the library's failed call: nothing of the client's runs
      // through the library, and the library always gets its answer.
      THostServerWork work;
      try {
        work = AnswerHostRequest(operation, r, reply);
      } catch (const Exception& e) {
        reply = host::TWriter(host::TMessage::Reply);
        reply.U32(VESK_ERROR_FAILED).Text(rtl::StringToUtf8(e.Message()));
      } catch (const std::exception& e) {
        reply = host::TWriter(host::TMessage::Reply);
        reply.U32(VESK_ERROR_FAILED).Text(e.what());
      }
      if (work) return WaitForServer(std::move(work));
      // «Отмена» in a window of the request (a message of the library's) cancels the call.
      if (TExternalCallScope::Cancelled()) Cancel();
    }
    Post(reply);
  }

  // The read waits for the server on a thread of its own: the window stays drawn and «Отмена»
  // lets the library go on without the answer.
  void WaitForServer(THostServerWork work) {
    auto wait = std::make_shared<TServerWait>();
    wait->Run = this;
    waiting_ = wait;
    TServerWaits::Instance().Start([wait, work = std::move(work)] {
      {
        // The wait may outlive the call: nothing asks the user to log on inside it either.
        transport::TReLogonDeferral deferral;
        try {
          work(wait->Reply);
        } catch (...) {
          wait->Reply = host::TWriter(host::TMessage::Reply);
          wait->Reply.U32(VESK_ERROR_FAILED).Text("Сервер не выполнил запрос");
        }
      }
      TThread::Queue([wait] {
        if (wait->Run != nullptr) wait->Run->ServerAnswered(*wait);
      });
    });
  }

  // A message for the host; written as far as the channel takes it now, the rest when it can.
  void Post(host::TWriter& message) {
    if (!channelOpen_) return;
    if (message.Size() > host::kMaxMessage) {
      message = host::TWriter(host::TMessage::Reply);
      message.U32(VESK_ERROR_FAILED).Text("Набор строк слишком велик для передачи библиотеке отчета");
    }
    const bool reply = message.Size() > 0 && message.Kind() == host::TMessage::Reply;
    const std::uint64_t end = outbox_.Add(message);
    if (reply) lastReply_ = end;
    Flush();
  }

  void Flush() {
    if (!channelOpen_) return;
    if (!outbox_.Flush(fd_)) {
      // The host's end is gone: what it sent before is still read.
      vcl::UnwatchDescriptor(&outbox_);
      return;
    }
    if (outbox_.Empty())
      vcl::UnwatchDescriptor(&outbox_);
    else
      vcl::WatchDescriptor(&outbox_, fd_, [this] { Flush(); }, true);
  }

  // The host broke the exchange: it is ended at once.
  void Breach() {
    violated_ = true;
    StopChannel();
    End();
  }

  void ChannelEnded() {
    StopChannel();
    if (pid_ <= 0) {
      Finish();
    } else if (!ended_ && phase_ != TPhase::Exiting) {
      SetDeadline(g_exitBound);
    }
  }

  void StopChannel() {
    channelOpen_ = false;
    vcl::UnwatchDescriptor(this);
    vcl::UnwatchDescriptor(&outbox_);
    Application->RemovePosted(this);
  }

  // ---- the process ----------------------------------------------------------------------------

  // The host's process ending: its descriptor reads when it has, or a look now and then without one.
  void WatchExit() {
    if (pid_ <= 0 || reaped_) return;
    if (pidfd_ >= 0)
      vcl::WatchDescriptor(&pidfd_, pidfd_, [this] { Exited(); });
    else
      Application->SetTimer(&pidfd_, 20, [this] { Exited(); });
  }

  void SetDeadline(unsigned milliseconds) {
    deadline_ = milliseconds;
    Application->SetTimer(this, milliseconds, [this] {
      Application->KillTimer(this);
      if (!ended_)
        End();
      else if (!hostKilled_)
        KillHost();
      else
        GiveUp();
    });
  }

  // Has the library ended: the host ends it and everything it started, and says how it ended, so
  // that a library that ended by itself meanwhile is told as such.
  void End() {
    if (ended_ || done_) return;
    ended_ = true;
    endPhase_ = phase_;
    endedChannelOpen_ = channelOpen_;
    endedAfter_ = deadline_;
    if (pid_ <= 0 || reaped_) {
      Finish();
      return;
    }
    const char stop = host::kStop;
    stopAsked_ = ::send(statusFd_, &stop, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
    if (stopAsked_)
      SetDeadline(kStopBound);
    else
      KillHost();
  }

  // The host does not answer: its process is killed, and with it the library's (whose processes end
  // with the host's where they have a namespace of their own).
  void KillHost() {
    hostKilled_ = true;
    Kill(pidfd_, pid_);
    SetDeadline(kStopBound);
  }

  // Killed and still there (a process the system holds): the call ends without it.
  void GiveUp() {
    gaveUp_ = true;
    Finish();
  }

  void Exited() {
    // Seen inside a request's own loop (a message box): taken up once the request is answered.
    if (busy_) {
      vcl::UnwatchDescriptor(&pidfd_);
      Application->KillTimer(&pidfd_);
      exitSeen_ = true;
      return;
    }
    const TReaped end = Reap(pidfd_, pid_);
    if (end.State == TReaped::Running) return;
    reaped_ = true;
    hostEndKnown_ = end.State == TReaped::Ended;
    if (end.Code >= 0)
      hostExit_ = end.Code;
    else
      hostSignal_ = -end.Code;
    vcl::UnwatchDescriptor(&pidfd_);
    Application->KillTimer(&pidfd_);
    if (waiting_) {
      waiting_->Run = nullptr;
      waiting_.reset();
    }
    ReadStatus();
    // What it said before it ended is still to be read.
    if (channelOpen_) Drain();
    ReadOutputLeft();
    Finish();
  }

  // The host's word: written before it ended, so all of it is there now.
  void ReadStatus() {
    char record[host::TStatus::kSize];
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = ::recv(statusFd_, record + got, sizeof record - got, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (got < sizeof record) continue;
      got = 0;
      const host::TStatus status = host::TStatus::Unpack(record);
      if (status.Kind == host::TStatusKind::Started)
        isolated_ = status.Value != 0;
      else
        report_ = status;
    }
  }

  void Drain() {
    draining_ = true;
    std::string body;
    for (;;) {
      while (channelOpen_ && inbox_.Next(body)) Handle(body);
      if (!channelOpen_ || inbox_.Bad()) break;
      const std::size_t before = inbox_.Buffered();
      if (!inbox_.Fill(fd_, false) || inbox_.Buffered() == before) break;
    }
    if (channelOpen_ && inbox_.Bad()) violated_ = true;
    StopChannel();
  }

  // What the library wrote, one read's worth; false once there is nothing more to read now.
  bool OutputReadable() {
    if (outFd_ < 0) return false;
    char chunk[65536];
    const ssize_t n = ::read(outFd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (n <= 0) {
      CloseOutput();
      return false;
    }
    const std::size_t kept = std::min(static_cast<std::size_t>(n), kKeptOutput - std::min(kKeptOutput, output_.size()));
    output_.append(chunk, kept);
    outputDropped_ += static_cast<std::size_t>(n) - kept;
    return true;
  }

  // Once the host has ended, what a process of the library still writes is no longer read: only
  // what was written by then, up to a bound.
  void ReadOutputLeft() {
    const std::size_t before = output_.size() + outputDropped_;
    while (output_.size() + outputDropped_ - before < kOutputAfterEnd && OutputReadable()) {
    }
    CloseOutput();
  }

  void CloseOutput() {
    if (outFd_ < 0) return;
    vcl::UnwatchDescriptor(&outFd_);
    ::close(outFd_);
    outFd_ = -1;
  }

  // ---- what the user reads ----------------------------------------------------------------------

  String EndText() const {
    return signal_ != 0 ? SignalText(signal_) : u"код " + IntToStr(exitCode_);
  }

  // What the user reads when the host could not say how the library ended.
  String HostEndText(const String& library) const {
    const auto error = [](std::int32_t code) { return rtl::Utf8ToString(std::strerror(code)); };
    const String host = rtl::Utf8ToString(kHostName);
    if (report_ && report_->Kind == host::TStatusKind::StartFailed)
      return u"Не удалось запустить процесс для библиотеки отчета " + library + u": " + error(report_->Value) + u".";
    if (report_ && report_->Kind == host::TStatusKind::WaitFailed)
      return u"Программа " + host + u" не смогла дождаться завершения библиотеки отчета " + library + u": " +
             error(report_->Value) + u".";
    if (report_ && report_->Kind == host::TStatusKind::KeeperEnded)
      return u"Процесс программы " + host + u", следивший за библиотекой отчета " + library + u", завершился раньше нее (" +
             (report_->Value < 0 ? SignalText(-report_->Value) : u"код " + IntToStr(report_->Value)) + u").";
    String text = u"Программа " + host + u", выполнявшая библиотеку отчета " + library + u", завершилась";
    if (hostEndKnown_) text += u" (" + (hostSignal_ != 0 ? SignalText(hostSignal_) : u"код " + IntToStr(hostExit_)) + u")";
    return text + u", не сказав, чем закончилась библиотека.";
  }

  void Conclude() {
    const String library = u"«" + call_.Library + u"»";
    if (!output_.empty())
      WriteLog(kLogTitle, u"Вывод библиотеки отчета " + library + u" (" + IntToStr(static_cast<std::int64_t>(output_.size() + outputDropped_)) +
                              u" байт):\n" + LibraryText(output_, kKeptOutput, false), llInformation);
    if (pid_ > 0) g_nextPlace += 3 + placesTaken_;
    // The library's own end, as the host saw it; the tests' channel has no process to end.
    const bool refused = report_ && report_->Kind == host::TStatusKind::LoadRefused;
    const bool known = pid_ <= 0 || refused ||
                       (report_ && (report_->Kind == host::TStatusKind::Exited || report_->Kind == host::TStatusKind::Killed));
    if (report_ && report_->Kind == host::TStatusKind::Killed)
      signal_ = report_->Value;
    else if (report_ && report_->Kind == host::TStatusKind::Exited)
      exitCode_ = report_->Value;
    else if (refused)
      exitCode_ = host::kLoadFailedExit;
    const bool clean = known && !refused && signal_ == 0 && exitCode_ == 0;
    // The loader's refusal: its words are in the log, with the rest of what the process wrote, never
    // in the message.
    if (!ended_ && !gaveUp_ && !violated_ && refused && phase_ == TPhase::Loading) {
      outcome_.Kind = THostOutcome::LoadFailed;
      return;
    }
    if (!ended_ && !gaveUp_ && !violated_ && phase_ == TPhase::Exiting && answer_ &&
        (clean || *answer_ != THostOutcome::Called)) {
      outcome_.Kind = *answer_;
      outcome_.Text = answerText_;
      return;
    }
    // Ended by the client: the host killed it as asked, or the client killed the host that did not
    // answer, or there was no process (the tests' channel).
    const bool stopped = ended_ && (pid_ <= 0 || (known && stopAsked_ && signal_ == SIGKILL) || (!known && hostKilled_));
    const String killed = u" (" + SignalText(SIGKILL) + u")";
    String text = u"Библиотека отчета " + library;
    if (gaveUp_) {
      text += u" была остановлена, но ее процесс " + IntToStr(static_cast<int>(pid_)) +
              u" не завершился и после этого: программа его больше не ждет.";
    } else if (!known && !stopped) {
      text = HostEndText(library);
      if (!isolated_) text += u" Процессы, запущенные библиотекой, могли остаться.";
    } else if (violated_) {
      text += u" нарушила обмен с программой" +
              String((ended_ ? endPhase_ : phase_) == TPhase::Loading ? u" при загрузке" : u"") +
              (stopped ? u" и была остановлена." : u" и завершилась (" + EndText() + u").");
    } else if (stopped) {
      const String bound = Seconds(endedAfter_) + (cancelled_ ? u" после отмены" : u"");
      if (endPhase_ == TPhase::Exiting)
        text += u" сообщила о завершении, но ее процесс не завершился за " + bound + u" и был остановлен" + killed + u".";
      else if (endPhase_ == TPhase::Unloading)
        text += u" вернулась из функции отчета, но не выгрузилась за " + bound + u" и была остановлена" + killed + u".";
      else if (!endedChannelOpen_)
        text += u" прервала обмен с программой, " +
                String(endPhase_ == TPhase::Loading ? u"не загрузившись" : u"не вернувшись из функции отчета") +
                u", и была остановлена" + killed + u".";
      else if (cancelled_)
        text += u" не ответила на отмену за " + Seconds(endedAfter_) + u" и была остановлена" + killed + u".";
      else
        text += u" была остановлена" + killed + u".";
    } else if (phase_ == TPhase::Exiting) {
      text += u" сообщила о завершении, но затем ее процесс завершился (" + EndText() + u").";
    } else if (cancelled_ && phase_ == TPhase::Calling) {
      text = u"Отчет отменен: библиотека отчета " + library + u" завершилась (" + EndText() + u").";
    } else {
      const String where = phase_ == TPhase::Loading     ? u" при загрузке"
                           : phase_ == TPhase::Unloading ? u" при выгрузке, вернувшись из функции отчета"
                                                         : u"";
      if (signal_ != 0)
        text += u" аварийно завершилась" + where + u": " + SignalText(signal_) + u".";
      else
        text += u" завершила свой процесс (exit) с кодом " + IntToStr(exitCode_) +
                (where.empty() ? String(u", не вернувшись из функции отчета") : where) + u".";
    }
    if (report_ && (report_->Flags & host::kStatusLeftOver) != 0)
      text += u" Не все процессы, запущенные библиотекой, удалось остановить.";
    outcome_.Kind = THostOutcome::Ended;
    outcome_.Text = text + u"\nРабота программы продолжается: открытые окна и несохраненные изменения не затронуты.";
    WriteLog(kLogTitle, outcome_.Text, llError);
  }

  const THostCall& call_;
  int fd_ = -1;
  bool ownsFd_ = false;
  pid_t pid_ = 0;
  int pidfd_ = -1;
  int outFd_ = -1;
  std::string output_;
  std::size_t outputDropped_ = 0;
  int statusFd_ = -1;
  bool reaped_ = false;
  bool hostEndKnown_ = false;  // the host's own end, when it was reaped here
  int hostExit_ = 0;
  int hostSignal_ = 0;
  bool isolated_ = false;      // the library's processes had a namespace of their own
  std::optional<host::TStatus> report_;
  bool stopAsked_ = false;
  bool hostKilled_ = false;
  std::uint32_t placesTaken_ = 0;
  int exitCode_ = 0;  // the library's end, as the host said
  int signal_ = 0;
  host::TInbox inbox_{host::kMaxRequest};
  host::TOutbox outbox_;
  std::shared_ptr<TServerWait> waiting_;
  TForm* window_ = nullptr;
  TLabel* text_ = nullptr;
  TGauge* gauge_ = nullptr;
  TButton* cancel_ = nullptr;
  TPhase phase_ = TPhase::Loading;
  bool channelOpen_ = true;
  bool eof_ = false;
  bool busy_ = false;
  bool draining_ = false;
  bool exitSeen_ = false;
  std::uint64_t lastReply_ = 0;
  bool done_ = false;
  bool cancelled_ = false;
  bool violated_ = false;
  bool ended_ = false;
  bool gaveUp_ = false;
  TPhase endPhase_ = TPhase::Loading;
  bool endedChannelOpen_ = true;
  unsigned deadline_ = 0;
  unsigned endedAfter_ = 0;
  std::optional<THostOutcome::TKind> answer_;
  String answerText_;
  THostOutcome outcome_;
};

}  // namespace

String ExternalHostProgram() {
  if (!g_hostProgram.empty()) return g_hostProgram;
  const std::filesystem::path beside = std::filesystem::path(rtl::StringToUtf8(rtl::ProgramFolder())) / kHostName;
  if (Runnable(beside)) return rtl::Utf8ToString(beside.string());
  const std::filesystem::path installed = std::filesystem::path(rtl::StringToUtf8(rtl::ProgramFolder())).parent_path().parent_path() /
                                          VESK_PRIVATE_LIBDIR / kHostName;
  if (Runnable(installed)) return rtl::Utf8ToString(installed.string());
  return String();
}

void SetExternalHostProgram(const String& path) { g_hostProgram = path; }

void SetExternalHostGrace(unsigned milliseconds) { g_grace = milliseconds; }

void SetExternalHostExitBound(unsigned milliseconds) { g_exitBound = milliseconds; }

TForm* ExternalCallWindow() { return g_window; }

THostOutcome RunInHost(const THostCall& call) {
  THostRun run(call);
  return run.Run();
}

THostOutcome ServeHostChannel(int fd, const THostCall& call) {
  THostRun run(call);
  return run.ServeChannel(fd);
}

}  // namespace reports
