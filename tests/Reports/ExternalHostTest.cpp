// External report libraries run in the host program, a process of their own: what a library does
// to that process (a crash, also while loading, exit(), a hang, a thread left running) leaves the
// client, its windows and an unsaved record form as they were, and the user is told what happened,
// with the library's name and the signal or exit status. Over real Ice against the double's demo.

#include "ExternalReportsFixture.h"

#include "../support/BoundedRun.h"

#include "Platform/Vcl/Gauges.h"
#include "Platform/Vcl/UiScript.h"
#include "Reports/host/HostApi.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace external_test;

std::string Utf8Of(const String& s) { return rtl::StringToUtf8(s); }
using Lines = std::vector<std::string>;

class ExternalHost : public ExternalReports {
 protected:
  void SetUp() override {
    ExternalReports::SetUp();
    Install("misbehaving.so");
    Install("crashing.so");
  }

  // The demo entry's record form, opened from the list, its name edited and not saved.
  TcxTextEdit* EditEntryWithoutSaving(TfrmExternalReports* window, TCustomForm*& form) {
    window->btnEdit->Click();
    EXPECT_EQ(WindowsMan->Count(), 2);
    form = Docked(1);
    auto* name = dynamic_cast<TcxTextEdit*>(form->FindComponent(u"edtREPORT_NAME"));
    if (name != nullptr) name->SetText(u"Убытки, еще не сохранено");
    return name;
  }

  static void Cancel(TCustomForm& window) {
    auto* cancel = dynamic_cast<TButton*>(window.FindComponent(u"btnCancel"));
    ASSERT_NE(cancel, nullptr);
    cancel->Click();
  }

  // Waits, serving the loop, until the library has written something (it is inside its call); a
  // sanitized library on a loaded machine takes seconds to build a text of 100 MB.
  void UntilLibraryWrote() {
    for (int i = 0; i < 3000 && !LibraryWrote(); ++i) {
      Application->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // What the user went through in one click of «Отчет», made with the record form's edit unsaved.
  struct TSeen {
    bounded::TResult Run;
    std::string Said;        // the one message shown, or "" for none
    std::string Caption;     // its title
    std::string Progress;    // the call window's line when «Отмена» was pressed
    bool OutputKept = false; // the client's standard output and error went to a file of the test's
    bool LibraryOutput = false;  // a library's text is somewhere in that file
    long Longest = -1;       // the main thread's longest wait for work queued to it, ms
    bool EditKept = false;   // the unsaved edit is still in the open form
    bool CallEnded = false;  // the call's window is gone
  };

  // How the client that clicks treats its children's ends.
  enum class TChildren { Waited, SetAside };

  // The click in a child process held to 20 s and 256 MB more than it holds, so that a client that
  // hangs or takes memory without bound fails the test instead of stopping it; «Отмена» once the
  // library is in its call when cancel is set.
  TSeen BoundedClick(TfrmExternalReports* window, bool cancel, TChildren children = TChildren::Waited) {
    TSeen seen;
    // The form opens here: the child has none of the connection's threads, and the call needs none.
    TCustomForm* form = nullptr;
    TcxTextEdit* name = EditEntryWithoutSaving(window, form);
    seen.Run = bounded::Run(
        [&] {
          ::alarm(45);
          // The client's own standard output and error go to a file of this child's.
          const std::string output = (std::filesystem::temp_directory_path() /
                                      ("external-host-output-" + std::to_string(::getpid()))).string();
          std::fflush(nullptr);
          const int out = ::open(output.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0600);
          if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
          }
          // The process a library may look for above its own.
          ::setenv("MISBEHAVING_CLIENT", std::to_string(::getpid()).c_str(), 1);
          if (children == TChildren::SetAside) ::signal(SIGCHLD, SIG_IGN);
          vcl::TUiScript ui;
          std::string progress;
          if (cancel)
            ui.OnModal([this, &progress](TCustomForm& call) {
              UntilLibraryWrote();
              if (auto* line = dynamic_cast<TLabel*>(call.FindComponent(u"lblText"))) progress = Utf8Of(line->Caption());
              Cancel(call);
            });
          TMainThreadWatch watch;
          window->btnReport->Click();
          watch.Stop();
          const auto oneLine = [](std::string text) {
            std::replace(text.begin(), text.end(), '\n', ' ');
            return text;
          };
          std::string said = ui.Shown().size() == 1 ? oneLine(Utf8Of(ui.Shown()[0].Request.Text)) : std::string();
          const std::string caption = ui.Shown().size() == 1 ? oneLine(Utf8Of(ui.Shown()[0].Request.Caption)) : std::string();
          if (ui.Shown().size() > 1) said = "more than one message";
          const bool kept = name != nullptr && IsOpen(form) && name->Text() == u"Убытки, еще не сохранено";
          // All that reached the file, wherever a library's text may stand in it.
          std::string written;
          char chunk[65536];
          for (ssize_t n; out >= 0 && (n = ::pread(out, chunk, sizeof chunk, static_cast<off_t>(written.size()))) > 0;)
            written.append(chunk, static_cast<std::size_t>(n));
          if (out >= 0) ::close(out);
          ::unlink(output.c_str());
          const bool library = written.find("Отладочный вывод") != std::string::npos ||
                               written.find("Текст самой библиотеки") != std::string::npos;
          return said + "\n" + caption + "\n" + oneLine(progress) + "\n" + (out >= 0 ? "kept" : "lost") + "\n" +
                 (library ? "library" : "own") + "\n" + std::to_string(watch.Longest().count()) + "\n" +
                 (kept ? "kept" : "lost") + "\n" + (reports::ExternalCallWindow() == nullptr ? "ended" : "open");
        },
        256u << 20, 20);
    std::istringstream lines(seen.Run.Message);
    std::string output, library, longest, kept, ended;
    std::getline(lines, seen.Said);
    std::getline(lines, seen.Caption);
    std::getline(lines, seen.Progress);
    std::getline(lines, output);
    std::getline(lines, library);
    std::getline(lines, longest);
    std::getline(lines, kept);
    std::getline(lines, ended);
    seen.OutputKept = output == "kept";
    seen.LibraryOutput = library == "library";
    seen.Longest = longest.empty() ? -1 : std::stol(longest);
    seen.EditKept = kept == "kept";
    seen.CallEnded = ended == "ended";
    return seen;
  }

  // The bounds a case asks for, 0 for the program's own; back to the program's own afterwards.
  struct TBounds {
    TBounds(unsigned grace, unsigned exit) {
      reports::SetExternalHostGrace(grace != 0 ? grace : reports::kExternalHostGrace);
      reports::SetExternalHostExitBound(exit != 0 ? exit : reports::kExternalHostExitBound);
    }
    ~TBounds() {
      reports::SetExternalHostGrace(reports::kExternalHostGrace);
      reports::SetExternalHostExitBound(reports::kExternalHostExitBound);
    }
  };
};

TEST_F(ExternalHost, ALibraryThatEndsItsProcessLeavesTheClientAndAnUnsavedFormAsTheyWere) {
  struct Case {
    const char* what;
    const char16_t* library;
    const char16_t* function;
    bool cancel;            // the user presses «Отмена» on the call's window
    const char16_t* said;   // null: nothing to say
    Lines calls;
  };
  const std::vector<Case> cases = {
      {"a crash", u"misbehaving.so", u"CrashReport", false, u"аварийно завершилась: сигнал 11 (SIGSEGV)", {"crash"}},
      {"a crash while loading", u"crashing.so", u"BuildLossReport", false, u"аварийно завершилась при загрузке: сигнал 11 (SIGSEGV)",
       {"load crashing"}},
      {"exit()", u"misbehaving.so", u"ExitReport", false, u"завершила свой процесс (exit) с кодом 3", {"exit"}},
      {"never returns", u"misbehaving.so", u"HangReport", true, u"не ответила на отмену за 1 с и была остановлена (сигнал 9 (SIGKILL))",
       {"hang"}},
      {"a thread left running", u"misbehaving.so", u"ThreadReport", false, nullptr, {"thread left"}},
  };
  TfrmExternalReports* window = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetEntry(c.library, c.function, u"");
    TCustomForm* form = nullptr;
    TcxTextEdit* name = EditEntryWithoutSaving(window, form);
    ASSERT_NE(name, nullptr);
    vcl::TUiScript ui;
    // «Отмена» once the library is in its call: pressed while the host still loads it (a slow
    // sanitized start), the host would be ended before the library ran.
    if (c.cancel)
      ui.OnModal([this](TCustomForm& call) {
        UntilLibraryWrote();
        Cancel(call);
      });
    // A library that does not call back after «Отмена» is ended after the grace: a short one here.
    const TBounds bounds(c.cancel ? 200 : 0, 0);
    window->btnReport->Click();
    if (c.said == nullptr) {
      EXPECT_TRUE(ui.Shown().empty()) << Utf8Of(ui.Texts().front());
    } else {
      ASSERT_EQ(ui.Shown().size(), 1u);
      const String text = ui.Shown()[0].Request.Text;
      EXPECT_EQ(ui.Shown()[0].Request.Caption, u"Выдача отчета");
      EXPECT_NE(ui.Shown()[0].Request.Flags & MB_ICONERROR, 0);
      EXPECT_TRUE(text.starts_with(u"Библиотека отчета «" + String(c.library) + u"» ")) << Utf8Of(text);
      EXPECT_NE(text.find(c.said), String::npos) << Utf8Of(text);
      EXPECT_NE(text.find(u"несохраненные изменения не затронуты"), String::npos) << Utf8Of(text);
    }
    EXPECT_EQ(LibraryCalls(), c.calls);
    // The client goes on: the list and the record form are open, the edit is still there, unsaved.
    EXPECT_EQ(reports::ExternalCallWindow(), nullptr);
    ASSERT_TRUE(IsOpen(window));
    ASSERT_TRUE(IsOpen(form));
    EXPECT_EQ(name->Text(), u"Убытки, еще не сохранено");
    // Closed without saving, for the next case.
    vcl::TUiScript closing;
    closing.Answer(IDNO);
    form->Close();
    Application->ProcessMessages();
  }
}

// A long report reports its progress until the user presses «Отмена»: its next call answers
// VESK_ERROR_CANCELLED, and so does every later one.
TEST_F(ExternalHost, ALongReportLearnsOfTheCancelAtItsNextCall) {
  SetEntry(u"misbehaving.so", u"LongReport", u"");
  TfrmExternalReports* window = Open();
  vcl::TUiScript ui;
  String shown;
  ui.OnModal([&](TCustomForm& call) {
    // The window shows what the library says of its progress.
    auto* text = dynamic_cast<TLabel*>(call.FindComponent(u"lblText"));
    ASSERT_NE(text, nullptr);
    for (int i = 0; i < 100000 && text->Caption() != u"Долгий отчет"; ++i) Application->ProcessMessages();
    shown = text->Caption();
    Cancel(call);
  });
  window->btnReport->Click();
  EXPECT_EQ(shown, u"Долгий отчет");
  EXPECT_TRUE(ui.Shown().empty());
  EXPECT_EQ(LibraryCalls(), (Lines{"progress 7, then table 7"}));
}

// The server stops while a library waits inside its call: its next read is VESK_ERROR_FAILED with
// a text, no logon is asked inside the call, and the client goes on.
TEST_F(ExternalHost, TheServerStoppedInsideACallFailsTheLibrarysReadNotTheClient) {
  const std::filesystem::path go = folder_ / "go";
  ::setenv("MISBEHAVING_GO", go.c_str(), 1);
  SetEntry(u"misbehaving.so", u"ServerGoneReport", u"");
  TfrmExternalReports* window = Open();
  const int port = Demo().double_->Port();
  vcl::TUiScript ui;
  ui.OnModal([&](TCustomForm&) {
    Demo().double_.reset();
    std::ofstream(go).put('\n');
  });
  window->btnReport->Click();
  // The server again, where it was, for the tests after.
  Demo().double_ = std::make_unique<server::ServerDouble>(server::ServerOptions{port});
  Demo().logon->Register(*Demo().double_);
  Demo().service->ServeOn(*Demo().double_);
  ::unsetenv("MISBEHAVING_GO");
  EXPECT_EQ(LibraryCalls(), (Lines{"waiting", "table 5 with text"}));
  EXPECT_TRUE(ui.Shown().empty()) << Utf8Of(ui.Texts().front());
  EXPECT_TRUE(IsOpen(window));
}

// What the interface keeps: an error text stays readable after later calls, a handle's text after
// calls on other handles, and a freed result set stays freed: later sets never take its address.
TEST_F(ExternalHost, KeptErrorTextsAndFreedResultSetsStayAsTheyWere) {
  SetEntry(u"misbehaving.so", u"KeptReport", u"");
  TfrmExternalReports* window = Open();
  vcl::TUiScript ui;
  window->btnReport->Click();
  EXPECT_TRUE(ui.Shown().empty());
  EXPECT_EQ(LibraryCalls(), (Lines{"error kept yes, freed set 2, aliased no, later set rows yes, user's name kept yes"}));
}

// The entry's fields reach the library as its parameters, in the directory's order, values as text.
TEST_F(ExternalHost, TheEntrysFieldsArriveAsTheReportsParameters) {
  SetEntry(u"misbehaving.so", u"ParametersReport", u"");
  TfrmExternalReports* window = Open();
  vcl::TUiScript ui;
  window->btnReport->Click();
  EXPECT_EQ(LibraryCalls(), (Lines{"parameters RecId EXTERNAL_REPORT_ID REPORT_NAME LIBRARY_FILE_NAME FUNCTION_NAME "
                                   "SETTINGS_FUNCTION_NAME EXTERNAL_REPORT_CALL_TYPE_ID; call type \"1\""}));
}

}  // namespace

namespace {

// A library that works against the client: it leaves the process group the client made for it
// (and closes its channel), floods the channel with requests it never reads the answers of,
// announces a message of 500 MB, or says it is done and goes on. The client ends it, answering
// its own events throughout, tells what happened and only that, and the unsaved edit stays. The
// bounds are short only for a library that never ends: one that does is never stopped for being
// slow on a busy machine.
TEST_F(ExternalHost, ALibraryWorkingAgainstItsChannelIsEndedAndTheClientAnswersThroughout) {
  struct Case {
    const char* what;
    const char16_t* function;
    bool cancel;
    unsigned grace, exit;  // ms, 0: the program's own
    const char16_t* said;
    Lines calls;
  };
  const std::vector<Case> cases = {
      {"leaves its group, then «Отмена»", u"LeaveGroupReport", true, 200, 0,
       u"не ответила на отмену за 1 с и была остановлена (сигнал 9 (SIGKILL))", {"left its group yes"}},
      {"leaves its group and closes its channel", u"LeaveGroupAndCloseReport", false, 0, 200,
       u"прервала обмен с программой, не вернувшись из функции отчета, и была остановлена (сигнал 9 (SIGKILL))",
       {"left its group yes"}},
      {"never reads the answers", u"FloodReport", false, 0, 0, u"нарушила обмен с программой и была остановлена",
       {"flooding"}},
      {"a length of 500 MB", u"ForgedLengthReport", false, 0, 0, u"нарушила обмен с программой и была остановлена",
       {"forging a length"}},
      {"done, and goes on", u"ForgedDoneReport", false, 0, 200,
       u"сообщила о завершении, но ее процесс не завершился за 1 с и был остановлен (сигнал 9 (SIGKILL))",
       {"forging done"}},
  };
  TfrmExternalReports* window = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetEntry(u"misbehaving.so", c.function, u"");
    const TBounds bounds(c.grace, c.exit);
    const TSeen seen = BoundedClick(window, c.cancel);
    EXPECT_EQ(seen.Run.End, bounded::TEnd::Returned) << bounded::Name(seen.Run.End) << ": " << seen.Run.Message;
    const Lines calls = LibraryCalls();
    if (seen.Run.End != bounded::TEnd::Returned) continue;
    EXPECT_EQ(calls, c.calls);
    EXPECT_TRUE(seen.Said.starts_with("Библиотека отчета «misbehaving.so» ")) << seen.Said;
    EXPECT_NE(seen.Said.find(Utf8Of(c.said)), std::string::npos) << seen.Said;
    EXPECT_NE(seen.Said.find("несохраненные изменения не затронуты"), std::string::npos) << seen.Said;
    EXPECT_GE(seen.Longest, 0);
    EXPECT_LT(seen.Longest, 1000) << "the main thread kept its work waiting";
    EXPECT_TRUE(seen.EditKept);
    EXPECT_TRUE(seen.CallEnded);
  }
}

// Every process a call starts ends with it, whatever it does to the processes above it or to its
// group: a library that kills its parent, then returns or runs on; one that leaves a chain of
// processes, each starting the next and ending; a process it leaves that ends is reaped while the
// library still runs. A library reaches neither the memory, the output nor the tracing of the
// client or of the host's processes above it. What the user reads is what happened: also when the
// clicking client has set its children's ends aside (SIGCHLD ignored), so that it cannot wait for
// them itself.
TEST_F(ExternalHost, EveryProcessACallStartsEndsWithItWhateverItDoesToThoseAboveIt) {
  struct Case {
    const char* what;
    const char16_t* function;
    bool cancel;
    TChildren children;
    const char16_t* said;  // within the message shown; null: none
    Lines calls;
  };
  const std::vector<Case> cases = {
      {"kills its parent, then returns", u"KillParentReport", false, TChildren::Waited, nullptr,
       {"killed its parent yes, held"}},
      {"kills its parent, then runs on until «Отмена»", u"KillParentAndHangReport", true, TChildren::Waited,
       u"не ответила на отмену за 1 с и была остановлена (сигнал 9 (SIGKILL))", {"killed its parent yes, held"}},
      {"a chain of processes, each starting the next and ending", u"ForkChainReport", false, TChildren::Waited, nullptr,
       {"chain started, held"}},
      {"a child in a session of its own", u"SetsidChildReport", false, TChildren::Waited, nullptr, {"child held"}},
      {"a process it left behind ends", u"OrphanReport", false, TChildren::Waited, nullptr, {"orphan reaped yes"}},
      {"reaches for the processes above it", u"ReachClientReport", false, TChildren::Waited, nullptr,
       {"reached nothing, looked above"}},
      {"a crash, the client's SIGCHLD set aside", u"CrashReport", false, TChildren::SetAside,
       u"аварийно завершилась: сигнал 11 (SIGSEGV)", {"crash"}},
  };
  TfrmExternalReports* window = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetEntry(u"misbehaving.so", c.function, u"");
    const TBounds bounds(c.cancel ? 200 : 0, 0);
    const TCallHold hold(folder_);
    const TSeen seen = BoundedClick(window, c.cancel, c.children);
    EXPECT_EQ(seen.Run.End, bounded::TEnd::Returned) << bounded::Name(seen.Run.End) << ": " << seen.Run.Message;
    EXPECT_FALSE(hold.Held()) << "a process of the call outlived it";
    EXPECT_EQ(LibraryCalls(), c.calls);
    if (c.said == nullptr) {
      EXPECT_EQ(seen.Said, "");
    } else {
      EXPECT_TRUE(seen.Said.starts_with("Библиотека отчета «misbehaving.so» ")) << seen.Said;
      EXPECT_NE(seen.Said.find(Utf8Of(c.said)), std::string::npos) << seen.Said;
    }
    EXPECT_TRUE(seen.OutputKept);
    EXPECT_FALSE(seen.LibraryOutput) << "the library wrote into the client's output";
    EXPECT_LT(seen.Longest, 1000) << "the main thread kept its work waiting";
    EXPECT_TRUE(seen.EditKept);
    EXPECT_TRUE(seen.CallEnded);
  }
}

}  // namespace

namespace {

// What a library hands the client to show is held to what a window shows, and what the client
// says at the end is what happened: a hang or an exit while the library is unloaded after its
// function returned, a library's own output, a query without its text. The call stays bounded and
// the window answers throughout; the bounds are short only for a library that never ends.
TEST_F(ExternalHost, WhatALibraryHandsTheClientIsBoundedAndTheEndIsToldAsItHappened) {
  struct Case {
    const char* what;
    const char16_t* function;
    bool cancel;
    unsigned exit;         // ms, 0: the program's own
    const char16_t* said;  // within the one message shown; null: none shown
    std::vector<std::string> calls;  // the library's records, the first ones' starts
  };
  const std::vector<Case> cases = {
      {"a 10 MB message", u"LongMessageReport", false, 0, u"Очень длинное сообщение библиотеки. ", {"long message 0"}},
      {"a 100 MB progress text", u"LongProgressReport", true, 0, nullptr, {"long progress 0", "then 7"}},
      {"a hang while unloading", u"UnloadHangReport", false, 200,
       u"вернулась из функции отчета, но не выгрузилась за 1 с и была остановлена (сигнал 9 (SIGKILL))",
       {"returning", "hanging while unloading"}},
      {"exit() while unloading", u"UnloadExitReport", false, 0,
       u"завершила свой процесс (exit) с кодом 4 при выгрузке, вернувшись из функции отчета.",
       {"returning", "exit while unloading"}},
      {"much on its output", u"NoisyReport", false, 0, nullptr, {"noisy"}},
      {"a query without its text", u"NullSqlReport", false, 0, nullptr, {"sql 1, in Russian"}},
  };
  TfrmExternalReports* window = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetEntry(u"misbehaving.so", c.function, u"");
    const TBounds bounds(0, c.exit);
    const TSeen seen = BoundedClick(window, c.cancel);
    EXPECT_EQ(seen.Run.End, bounded::TEnd::Returned) << bounded::Name(seen.Run.End) << ": " << seen.Run.Message;
    const Lines calls = LibraryCalls();
    if (seen.Run.End != bounded::TEnd::Returned) continue;
    ASSERT_EQ(calls.size(), c.calls.size()) << ::testing::PrintToString(calls) << seen.Said;
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_TRUE(calls[i].starts_with(c.calls[i])) << calls[i];
    if (c.said == nullptr) {
      EXPECT_EQ(seen.Said, "");
    } else {
      EXPECT_NE(seen.Said.find(Utf8Of(c.said)), std::string::npos) << seen.Said.substr(0, 400);
    }
    // A window shows at most 64 KB of a library's text, a title of 256 bytes, a line of progress
    // of 1 KB; the rest is cut where a character starts.
    EXPECT_LE(seen.Said.size(), 65536u + 1024u);
    EXPECT_LE(seen.Caption.size(), 256u);
    EXPECT_LE(seen.Progress.size(), 1024u);
    EXPECT_EQ(rtl::StringToUtf8(rtl::Utf8ToString(seen.Said)), seen.Said) << "cut inside a character";
    if (c.cancel) {
      EXPECT_TRUE(seen.Progress.starts_with("Очень длинный ход отчета.")) << seen.Progress.substr(0, 200);
    }
    EXPECT_TRUE(seen.OutputKept);
    EXPECT_FALSE(seen.LibraryOutput) << "the library's output reached the client's";
    EXPECT_LT(seen.Longest, 1000) << "the main thread kept its work waiting";
    EXPECT_TRUE(seen.EditKept);
    EXPECT_TRUE(seen.CallEnded);
  }
}

}  // namespace

namespace {

// While the server takes its time over a library's read, the call's window keeps answering and
// «Отмена» ends the wait: the library gets VESK_ERROR_CANCELLED at once, and the server's late
// answer is dropped.
TEST_F(ExternalHost, CancelEndsAWaitForTheServerOnALibrarysBehalf) {
  TServerGate gate(*Demo().double_);
  SetEntry(u"misbehaving.so", u"ServerGoneReport", u"");
  TfrmExternalReports* window = Open();
  TCustomForm* form = nullptr;
  TcxTextEdit* name = EditEntryWithoutSaving(window, form);
  bool held = false;
  long longestWhileHeld = -1;
  vcl::TUiScript ui;
  ui.OnModal([&](TCustomForm& call) {
    gate.Arm();
    TMainThreadWatch watch;
    for (int i = 0; i < 2000 && !held; ++i) {
      Application->ProcessMessages();
      held = gate.Held(std::chrono::milliseconds(5));
    }
    // The server holds the read: the window's thread still serves what is queued to it.
    for (int i = 0; i < 20; ++i) {
      Application->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    longestWhileHeld = watch.Longest().count();
    Cancel(call);
  });
  TMainThreadWatch watch;
  window->btnReport->Click();
  watch.Stop();
  EXPECT_TRUE(held) << "the library's read never reached the server";
  EXPECT_GE(longestWhileHeld, 0);
  EXPECT_LT(longestWhileHeld, 1000) << "the window's thread waited for the server";
  EXPECT_LT(watch.Longest().count(), 1000);
  EXPECT_EQ(LibraryCalls(), (Lines{"waiting", "table 7 with text"}));
  EXPECT_TRUE(ui.Shown().empty()) << Utf8Of(ui.Texts().front());
  EXPECT_EQ(reports::ExternalCallWindow(), nullptr);
  EXPECT_TRUE(name != nullptr && IsOpen(form) && name->Text() == u"Убытки, еще не сохранено");
}

}  // namespace

namespace {

// A handle and a result set a library keeps from one call and uses in the next, which runs in
// another process of the host, are refused as expired, as for a handle kept within one process:
// the header's own check reads them instead of crashing the library.
TEST_F(ExternalHost, AHandleKeptFromAnEarlierCallIsRefusedInTheNext) {
  const std::filesystem::path kept = folder_ / "kept";
  ::setenv("MISBEHAVING_KEPT", kept.c_str(), 1);
  SetEntry(u"misbehaving.so", u"KeepHandleReport", u"");
  TfrmExternalReports* window = Open();
  vcl::TUiScript ui;
  window->btnReport->Click();
  window->btnReport->Click();
  ::unsetenv("MISBEHAVING_KEPT");
  EXPECT_TRUE(ui.Shown().empty()) << Utf8Of(ui.Texts().front());
  EXPECT_EQ(LibraryCalls(), (Lines{"kept", "kept handle 2, kept set 2"}));
}

}  // namespace

namespace {

// Code of a library that runs while it is loaded (a constructor, a dependency's resolver) writes
// its own text to its output, its error and the host's channel, then ends its process or has the
// loader refuse it: the user reads what happened, never the library's text, and a process that
// ended by itself is no library that was not found.
TEST_F(ExternalHost, TextALibraryWritesWhileLoadingNeverBecomesTheLoadersRefusal) {
  Install("writing.so");
  Install("refused-helper.so");
  Install("refused.so");
  struct Case {
    const char* what;
    const char16_t* library;
    const char* channel;    // the constructor writes into the channel
    const char* exitCode;   // and ends its process so
    const char16_t* said;
  };
  const std::vector<Case> cases = {
      {"a message of refusal, then exit(0)", u"writing.so", "1", "0", u"нарушила обмен с программой при загрузке"},
      {"a message of refusal, then the loader's code", u"writing.so", "1", "127", u"нарушила обмен с программой при загрузке"},
      {"its outputs only, then exit(5)", u"writing.so", "0", "5", u"завершила свой процесс (exit) с кодом 5 при загрузке"},
      {"its outputs only, then the loader's code", u"writing.so", "0", "127",
       u"завершила свой процесс (exit) с кодом 127 при загрузке"},
      {"a message of refusal, then refused by the loader", u"refused.so", "0", "0",
       u"нарушила обмен с программой при загрузке"},
  };
  TfrmExternalReports* window = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv("MISBEHAVING_LOAD_CHANNEL", c.channel, 1);
    ::setenv("MISBEHAVING_LOAD_EXIT", c.exitCode, 1);
    SetEntry(c.library, u"BuildLossReport", u"");
    const TSeen seen = BoundedClick(window, false);
    ::unsetenv("MISBEHAVING_LOAD_CHANNEL");
    ::unsetenv("MISBEHAVING_LOAD_EXIT");
    EXPECT_EQ(seen.Run.End, bounded::TEnd::Returned) << bounded::Name(seen.Run.End) << ": " << seen.Run.Message;
    if (seen.Run.End != bounded::TEnd::Returned) continue;
    EXPECT_TRUE(seen.Said.starts_with("Библиотека отчета «" + Utf8Of(c.library) + "» ")) << seen.Said;
    EXPECT_NE(seen.Said.find(Utf8Of(c.said)), std::string::npos) << seen.Said;
    EXPECT_EQ(seen.Said.find("Текст самой библиотеки"), std::string::npos) << seen.Said;
    EXPECT_TRUE(seen.OutputKept);
    EXPECT_FALSE(seen.LibraryOutput) << "the library's output reached the client's";
    EXPECT_TRUE(seen.EditKept);
    EXPECT_TRUE(seen.CallEnded);
  }
}

}  // namespace
