#include "Reports/ExternalHost.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/Descriptors.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Gauges.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Reports/ExternalReportApi.h"
#include "Reports/LM.h"
#include "Utils/Log/Log.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

extern char** environ;

namespace reports {

namespace {

constexpr const char16_t* kLogTitle = u"ExternalReports";
constexpr const char* kHostName = "vesk-report-host";

// How long the host's process may take to end after its answer or the end of its channel.
constexpr std::uint64_t kExitBoundMs = 5000;

String g_hostProgram;
unsigned g_grace = 5000;
TForm* g_window = nullptr;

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

// One call of a library in the host program.
class THostRun {
 public:
  explicit THostRun(const THostCall& call) : call_(call) {}
  ~THostRun() {
    Application->KillTimer(this);
    vcl::UnwatchDescriptor(this);
    if (ownsFd_) ::close(fd_);
    if (pid_ > 0 && !reaped_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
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
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      throw Exception(u"Не удалось запустить внешний отчет: " + rtl::Utf8ToString(std::strerror(errno)));
    fd_ = pair[0];
    ownsFd_ = true;
    Spawn(program, pair[1]);
    ::close(pair[1]);
    outcome_.Pid = pid_;
    if (pid_ <= 0) {
      outcome_.Kind = THostOutcome::Ended;
      outcome_.Text = u"Не удалось запустить программу " + program + u" для внешнего отчета.";
      return outcome_;
    }
    SendCall();
    return Serve();
  }

  // Serves a channel whose other end is no process of ours (the tests' library thread).
  THostOutcome ServeChannel(int fd) {
    fd_ = fd;
    reaped_ = true;
    return Serve();
  }

 private:
  THostOutcome Serve() {
    ShowWindow();
    vcl::WatchDescriptor(this, fd_, [this] { Readable(); });
    window_->ShowModal();
    vcl::UnwatchDescriptor(this);
    Application->KillTimer(this);
    if (!reaped_) Reap();
    Conclude();
    return outcome_;
  }

  void Spawn(const String& program, int childEnd) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // Its end of the channel as descriptor 3 and nothing else of the client's.
    ::posix_spawn_file_actions_adddup2(&actions, childEnd, host::kChannelFd);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, host::kChannelFd + 1);
    // A group of its own: ending it ends what the library started, too.
    ::posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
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
    TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
    const TConnectionInformation* info = store != nullptr ? store->GetConnectionInfo() : nullptr;
    w.Text(info != nullptr ? rtl::StringToUtf8(info->ConnectName) : std::string());
    w.U32(static_cast<std::uint32_t>(call_.Fields.size()));
    for (const auto& [name, value] : call_.Fields) w.Text(rtl::StringToUtf8(name)).Text(rtl::StringToUtf8(value));
    host::Send(fd_, w);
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
    text_->SetCaption(u"Отмена отчета…");
    cancel_->SetEnabled(false);
    host::TWriter w(host::TMessage::Cancel);
    host::Send(fd_, w);
    // A library that does not call back ends with its process.
    Application->SetTimer(this, g_grace, [this] {
      Application->KillTimer(this);
      if (done_) return;
      killed_ = true;
      if (pid_ > 0) ::kill(-pid_, SIGKILL);
      Finish();
    });
  }

  void Finish() {
    if (done_) return;
    done_ = true;
    vcl::UnwatchDescriptor(this);
    window_->SetModalResult(mrOk);
  }

  // What the host sent: requests are answered at once; the answer of the call or the end of the
  // channel ends the window's loop.
  void Readable() {
    if (done_) return;
    // A request may run a loop of its own (a message box): the channel waits meanwhile.
    vcl::UnwatchDescriptor(this);
    const bool open = inbox_.Fill(fd_, false);
    std::string body;
    while (!done_ && inbox_.Next(body)) Handle(body);
    if (done_) return;
    if (!open || inbox_.Bad()) {
      if (inbox_.Bad()) Violation();
      Finish();
      return;
    }
    vcl::WatchDescriptor(this, fd_, [this] { Readable(); });
  }

  void Violation() {
    violated_ = true;
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
  }

  void Handle(const std::string& body) {
    host::TReader r(std::string_view(body).substr(1));
    switch (static_cast<host::TMessage>(body[0])) {
      case host::TMessage::LoadFailed:
        answer_ = THostOutcome::LoadFailed;
        answerText_ = rtl::Utf8ToString(r.Text());
        Finish();
        return;
      case host::TMessage::FunctionNotFound:
        answer_ = THostOutcome::FunctionNotFound;
        Finish();
        return;
      case host::TMessage::Done: {
        const bool failed = r.U8() != 0;
        answer_ = failed ? THostOutcome::Failed : THostOutcome::Called;
        answerText_ = FromUtf8OrAnsiString(r.Text());
        Finish();
        return;
      }
      case host::TMessage::Request:
        Answer(r);
        return;
      default:
        Violation();
        Finish();
        return;
    }
  }

  void Answer(host::TReader& r) {
    const auto operation = static_cast<host::TOperation>(r.U8());
    host::TWriter reply(host::TMessage::Reply);
    if (cancelled_) {
      reply.U32(VESK_ERROR_CANCELLED).Text("Отчет отменен пользователем");
    } else if (operation == host::TOperation::Progress) {
      bool present = false;
      const std::string text = r.Optional(present);
      const double fraction = r.F64();
      text_->SetCaption(present ? rtl::Utf8ToString(text) : DefaultText());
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
      try {
        AnswerHostRequest(operation, r, reply);
      } catch (const Exception& e) {
        reply = host::TWriter(host::TMessage::Reply);
        reply.U32(VESK_ERROR_FAILED).Text(rtl::StringToUtf8(e.Message()));
      } catch (const std::exception& e) {
        reply = host::TWriter(host::TMessage::Reply);
        reply.U32(VESK_ERROR_FAILED).Text(e.what());
      }
    }
    if (reply.Size() > host::kMaxMessage) {
      reply = host::TWriter(host::TMessage::Reply);
      reply.U32(VESK_ERROR_FAILED).Text("Набор строк слишком велик для передачи библиотеке отчета");
    }
    // A host gone meanwhile is seen at the next read.
    host::Send(fd_, reply);
  }

  // Waits for the host's process: it ends right after its answer (or at once when it ended the
  // channel); one that lingers is ended.
  void Reap() {
    const std::uint64_t start = rtl::Clock().TickMs();
    const std::uint64_t bound = std::max<std::uint64_t>(g_grace, kExitBoundMs);
    for (;;) {
      // Seen ended but not yet reaped: its group keeps its number while the rest is ended.
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) break;
      if (info.si_pid == pid_) break;
      if (rtl::Clock().TickMs() - start > bound) break;
      ::usleep(1000);
    }
    // Whatever is left of it, and whatever the library started in its group, goes.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    reaped_ = true;
  }

  void Conclude() {
    const String library = u"«" + call_.Library + u"»";
    const bool signalled = WIFSIGNALED(status_);
    const bool clean = WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    if (answer_ && !violated_ && (clean || *answer_ != THostOutcome::Called)) {
      outcome_.Kind = *answer_;
      outcome_.Text = answerText_;
      return;
    }
    if (answer_ && *answer_ == THostOutcome::Called && !violated_ && !cancelled_) {
      // The report was made; its unloading went wrong.
      outcome_.Kind = THostOutcome::Ended;
      outcome_.Text = u"Библиотека отчета " + library + u" аварийно завершилась при выгрузке: " +
                      (signalled ? SignalText(WTERMSIG(status_)) : u"код " + IntToStr(WEXITSTATUS(status_))) + u".";
    } else if (cancelled_ && !answer_) {
      outcome_.Kind = THostOutcome::Ended;
      outcome_.Text = killed_ ? u"Библиотека отчета " + library + u" не ответила на отмену за " +
                                    IntToStr(static_cast<int>((g_grace + 999) / 1000)) + u" с и была остановлена (" +
                                    SignalText(SIGKILL) + u")."
                              : u"Отчет отменен: библиотека отчета " + library + u" завершилась (" +
                                    (signalled ? SignalText(WTERMSIG(status_)) : u"код " + IntToStr(WEXITSTATUS(status_))) +
                                    u").";
    } else if (violated_) {
      outcome_.Kind = THostOutcome::Ended;
      outcome_.Text = u"Библиотека отчета " + library + u" нарушила обмен с программой и была остановлена.";
    } else if (signalled) {
      outcome_.Kind = THostOutcome::Ended;
      outcome_.Text = u"Библиотека отчета " + library + u" аварийно завершилась: " + SignalText(WTERMSIG(status_)) + u".";
    } else {
      outcome_.Kind = THostOutcome::Ended;
      outcome_.Text = u"Библиотека отчета " + library + u" завершила свой процесс (exit) с кодом " +
                      IntToStr(WEXITSTATUS(status_)) + u", не вернувшись из функции отчета.";
    }
    outcome_.Text += u"\nРабота программы продолжается: открытые окна и несохраненные изменения не затронуты.";
    WriteLog(kLogTitle, outcome_.Text, llError);
  }

  const THostCall& call_;
  int fd_ = -1;
  bool ownsFd_ = false;
  pid_t pid_ = 0;
  bool reaped_ = false;
  int status_ = 0;
  host::TInbox inbox_;
  TForm* window_ = nullptr;
  TLabel* text_ = nullptr;
  TGauge* gauge_ = nullptr;
  TButton* cancel_ = nullptr;
  bool done_ = false;
  bool cancelled_ = false;
  bool killed_ = false;
  bool violated_ = false;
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
