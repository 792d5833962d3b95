#pragma once
// A demo user's session with both stores an external report receives, the window strip, and the
// per-user reports folder holding the sample libraries, which write what happens to them into a
// log of the test's own.

#include "../Minder/MinderFixture.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Reports/ExternalHost.h"
#include "Reports/ExternalLibraries.h"
#include "Reports/ExternalReportApi.h"
#include "Reports/ExternalReports.h"
#include "Reports/host/HostApi.h"
#include "Lumar/ClientStoreLumar.h"
#include "ReportUtils/ClientStoreReports.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Win/Shell.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace external_test {

using namespace minder_test;

inline std::filesystem::path SamplePath(const std::string& name) {
  return std::filesystem::path(VESK_EXTERNAL_SAMPLES) / name;
}

// How long the main thread leaves work queued for it waiting while the watch lives: a thread of its
// own hands it a mark, waits for the mark to be served, and keeps the longest wait (also of a mark
// never served). How a mark reaches the main thread is the caller's: its queue, or Qt's events.
class TMainThreadWatch {
 public:
  using TPost = std::function<void(std::function<void()>)>;
  explicit TMainThreadWatch(TPost post = [](std::function<void()> mark) { TThread::Queue(std::move(mark)); })
      : post_(std::move(post)), state_(std::make_shared<TState>()), thread_([this] { Run(); }) {}
  ~TMainThreadWatch() { Stop(); }
  TMainThreadWatch(const TMainThreadWatch&) = delete;
  TMainThreadWatch& operator=(const TMainThreadWatch&) = delete;

  // How many marks the main thread has served so far.
  std::uint64_t Served() const {
    std::lock_guard lock(state_->mutex);
    return state_->marks;
  }
  // The longest wait so far.
  std::chrono::milliseconds Longest() const {
    std::lock_guard lock(state_->mutex);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(state_->longest, Outstanding()));
  }
  void Stop() {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->stop) return;
      state_->stop = true;
    }
    state_->served.notify_all();
    thread_.join();
  }

 private:
  using TClock = std::chrono::steady_clock;
  struct TState {
    std::mutex mutex;
    std::condition_variable served;
    bool stop = false;
    std::uint64_t sent = 0, done = 0, marks = 0;
    TClock::time_point at;
    TClock::duration longest{};
  };
  TClock::duration Outstanding() const { return state_->done < state_->sent ? TClock::now() - state_->at : TClock::duration{}; }

  void Run() {
    std::unique_lock lock(state_->mutex);
    while (!state_->stop) {
      const std::uint64_t mark = ++state_->sent;
      state_->at = TClock::now();
      lock.unlock();
      post_([state = state_, mark] {
        std::lock_guard served(state->mutex);
        ++state->marks;
        if (mark != state->sent) return;
        state->done = mark;
        state->longest = std::max(state->longest, TClock::now() - state->at);
        state->served.notify_all();
      });
      lock.lock();
      while (!state_->stop && state_->done < mark) {
        state_->served.wait_for(lock, std::chrono::milliseconds(50));
        state_->longest = std::max(state_->longest, Outstanding());
      }
      state_->served.wait_for(lock, std::chrono::milliseconds(20), [this] { return state_->stop; });
    }
  }

  TPost post_;
  std::shared_ptr<TState> state_;
  std::thread thread_;
};

// Holds the double's answers to the Dynoforms reads once armed, until it opens: a server that takes
// its time over a library's read. The hold is bounded (5 s) only so that a client that waits on its
// window's thread cannot stop the test for good.
class TServerGate {
 public:
  explicit TServerGate(server::ServerDouble& server) : server_(server), state_(std::make_shared<TState>()) {
    server_.SetResponder([state = state_](const server::Request& r) -> std::optional<server::Answer> {
      if (r.service != server::Service::Dynoforms) return std::nullopt;
      std::unique_lock lock(state->mutex);
      if (!state->armed) return std::nullopt;
      ++state->held;
      state->changed.notify_all();
      state->changed.wait_for(lock, std::chrono::seconds(5), [&] { return state->open; });
      return std::nullopt;
    });
  }
  ~TServerGate() {
    Open();
    server_.SetResponder({});
  }
  TServerGate(const TServerGate&) = delete;
  TServerGate& operator=(const TServerGate&) = delete;

  void Arm() {
    std::lock_guard lock(state_->mutex);
    state_->armed = true;
  }
  void Open() {
    {
      std::lock_guard lock(state_->mutex);
      state_->open = true;
    }
    state_->changed.notify_all();
  }
  // Whether a read is held now or was, waiting for one at most that long.
  bool Held(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, wait, [&] { return state_->held > 0; });
  }

 private:
  struct TState {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false, open = false;
    int held = 0;
  };
  server::ServerDouble& server_;
  std::shared_ptr<TState> state_;
};

// A fifo the sample libraries hold open for writing ($MISBEHAVING_HOLD) in every process a call
// starts that should end with it: whether any still holds it is read from its other end. Such a
// process ends by itself only once the hold is let go, so that one a call left does not run on
// after the test.
class TCallHold {
 public:
  explicit TCallHold(const std::filesystem::path& folder) : path_(folder / "hold") {
    std::filesystem::remove(path_);
    std::filesystem::remove(path_.string() + ".stop");
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
    ::setenv("MISBEHAVING_HOLD", path_.c_str(), 1);
  }
  ~TCallHold() {
    std::ofstream(path_.string() + ".stop").put('\n');
    ::unsetenv("MISBEHAVING_HOLD");
    if (fd_ >= 0) ::close(fd_);
  }
  TCallHold(const TCallHold&) = delete;
  TCallHold& operator=(const TCallHold&) = delete;

  // Whether a process still holds it: with no writer left a read finds the end.
  bool Held() const {
    char byte = 0;
    return ::read(fd_, &byte, 1) != 0;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

class ExternalReports : public MinderFixture {
 protected:
  void SetUp() override {
    MinderFixture::SetUp();
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto reportsStore = TClientStoreReports::Create(&info_, &crypto_, TReLogonEvent(), header);
    reportsStore->attach(manager_.get());
    reportsStore->activate(manager_.get());
    AttachLumar();
    // The logon dialog's name, as the program's session keeps it.
    info_.ConnectName = u"admin";
    log_ = folder_ / "losses-calls.log";
    ::setenv("VESK_LOSSES_LOG", log_.c_str(), 1);
    reportsFolder_ = rtl::StringToUtf8(reports::ExternalReportsFolder());
    Install("losses.so");
    Install("losses-plain.so");
    // The sample opens its report with the desktop's program: here it is only noted.
    win::SetShellOpener(&shell_);
    // Each call runs in the host program the build made.
    reports::SetExternalHostProgram(rtl::Utf8ToString(VESK_EXTERNAL_HOST));
  }
  void TearDown() override {
    reports::SetExternalHostProgram(String());
    reports::SetExternalHostGrace(reports::kExternalHostGrace);
    reports::SetExternalHostExitBound(reports::kExternalHostExitBound);
    win::SetShellOpener(nullptr);
    TClientStoreLumar::ReleaseInstance();
    ::unsetenv("VESK_LOSSES_LOG");
    TClientStoreReports::ReleaseInstance();
    MinderFixture::TearDown();
  }

  // The template service's store: libraries run report queries through it.
  void AttachLumar() {
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto lumar = TClientStoreLumar::Create(&info_, &crypto_, TReLogonEvent(), header);
    lumar->attach(manager_.get());
    lumar->activate(manager_.get());
  }
  void LogOnAs(const String& user) {
    TClientStoreLumar::ReleaseInstance();
    MinderFixture::LogOnAs(user);
    info_.ConnectName = user;
    AttachLumar();
  }

  // A sample library copied into a folder (the reports folder unless named), as scripts/run puts it.
  std::filesystem::path Install(const std::string& sample, const std::string& as = std::string(),
                                std::filesystem::path folder = std::filesystem::path()) {
    if (folder.empty()) folder = reportsFolder_;
    const std::filesystem::path target = folder / (as.empty() ? sample : as);
    std::filesystem::copy_file(SamplePath(sample), target, std::filesystem::copy_options::overwrite_existing);
    ::chmod(target.c_str(), 0644);
    return target;
  }

  // The window as the main menu opens it.
  TfrmExternalReports* Open() {
    auto* window = new TfrmExternalReports(nullptr);
    window->SetParent(pnlFrms);
    window->SetAlign(alClient);
    window->SetBorderStyle(bsNone);
    window->OpenForm();
    Application->ProcessMessages();
    return window;
  }

  TDataSet* Entries() const { return dynamic_cast<TDataSet*>(dm_->FindComponent(u"mddirEXTERNAL_REPORTS")); }

  // Changes the demo entry in the local copy, as a changed server row would come.
  void SetEntry(const String& library, const String& function, const String& settings, int callType = 1) {
    TDataSet* d = Entries();
    ASSERT_TRUE(d->Locate(u"External_Report_ID", 1, {}));
    d->Edit();
    d->FieldByName(u"Library_File_Name")->SetAsString(library);
    d->FieldByName(u"Function_Name")->SetAsString(function);
    d->FieldByName(u"Settings_Function_Name")->SetAsString(settings);
    d->FieldByName(u"External_Report_Call_Type_ID")->SetAsInteger(callType);
    d->Post();
  }

  // Whether a sample library has written anything yet, leaving it to LibraryCalls.
  bool LibraryWrote() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(log_, error);
    return !error && size > 0;
  }

  // What the sample libraries wrote, and forgets it; the summary a report made is kept apart
  // (ReportLines), as its figures are the demo's.
  std::vector<std::string> LibraryCalls() {
    std::vector<std::string> lines;
    // Each call runs in a process of its own: its handles are its own.
    handles_.clear();
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("report ", 0) == 0)
        reportLines_.push_back(line);
      else
        lines.push_back(NameHandles(line));
    }
    std::filesystem::remove(log_);
    return lines;
  }
  std::vector<std::string> reportLines_;
  win::RecordingShellOpener shell_;
  // Whether the process holds the library now; the question itself loads nothing.
  bool Loaded(const std::string& name) const {
    void* handle = ::dlopen((reportsFolder_ / name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
  }
  static std::string Address(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
  }
  // The library runs in the host program: the handles it logs are that process's. Each is named by
  // the argument it came as; one name stands for one address throughout a call, and the three are
  // distinct.
  std::string NameHandles(const std::string& line) {
    std::istringstream words(line);
    std::string function;
    words >> function;
    std::vector<const char*> roles;
    if (function == "SetDataModule") roles = {"DM"};
    if (function == "BuildLossReport") roles = {"FORMS", "REPORTS"};
    if (function == "LossReportSettings") roles = {"FORMS"};
    if (roles.empty()) return line;
    std::string out = function;
    for (const char* role : roles) {
      std::string address;
      words >> address;
      EXPECT_NE(address, "(nil)") << line;
      auto [at, added] = handles_.emplace(role, address);
      EXPECT_EQ(at->second, address) << role << " came as another address: " << line;
      for (const auto& [other, seen] : handles_) {
        if (other != role) {
          EXPECT_NE(seen, address) << role << " and " << other << " are one address";
        }
      }
      out += std::string(" ") + role;
    }
    std::string rest;
    std::getline(words, rest);
    return out + rest;
  }
  // What a library's body gets: the call's three handles.
  using TLibraryBody = std::function<void(VeskDataModule*, VeskDynoformsStore*, VeskReportsStore*)>;

  // Runs a library's body as the host program runs it: the host's interface on a thread of its own
  // over a socket pair, while this thread serves its calls as the client does, with the call's
  // window. The outcome is the client's.
  reports::THostOutcome ThroughHost(const TLibraryBody& body, double reportId = 1,
                                    const std::vector<std::pair<String, String>>& fields = {}) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    reports::host::TCallInfo info;
    info.ReportId = reportId;
    info.UserName = rtl::StringToUtf8(info_.ConnectName);
    for (const auto& [name, value] : fields) info.Fields.emplace_back(rtl::StringToUtf8(name), rtl::StringToUtf8(value));
    std::thread library([&] {
      {
        reports::host::THostSession session(ends[1], info);
        body(session.DataModule(), session.Dynoforms(), session.Reports());
      }
      reports::host::TWriter done(reports::host::TMessage::Done);
      done.U8(0).Text("");
      reports::host::Send(ends[1], done);
    });
    reports::THostOutcome outcome;
    {
      reports::TExternalCallScope scope({reportId, fields});
      EXPECT_TRUE(scope.Open());
      reports::THostCall call;
      call.Library = u"test.so";
      call.Caption = u"Выдача отчета";
      outcome = reports::ServeHostChannel(ends[0], call);
    }
    library.join();
    ::close(ends[0]);
    ::close(ends[1]);
    return outcome;
  }

  // The body in the client's own process over the client's functions, then as the host runs it.
  void BothWays(const TLibraryBody& body, double reportId = 1, const std::vector<std::pair<String, String>>& fields = {}) {
    {
      SCOPED_TRACE("in the client's process");
      reports::TExternalCallScope call({reportId, fields});
      ASSERT_TRUE(call.Open());
      body(call.DataModule(), call.Dynoforms(), call.Reports());
    }
    SCOPED_TRACE("through the host");
    const reports::THostOutcome outcome = ThroughHost(body, reportId, fields);
    EXPECT_EQ(outcome.Kind, reports::THostOutcome::Called) << rtl::StringToUtf8(outcome.Text);
  }

  std::string DataModuleCall() const { return "SetDataModule DM"; }
  std::string Stores() const { return "FORMS REPORTS"; }
  std::string FormsHandle() const { return "FORMS"; }
  std::map<std::string, std::string> handles_;

  std::filesystem::path log_;
  std::filesystem::path reportsFolder_;
};

}  // namespace external_test
