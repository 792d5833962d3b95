#pragma once
// A demo user's session with both stores an external report receives, the window strip, and the
// per-user reports folder holding the sample libraries, which write what happens to them into a
// log of the test's own.

#include "../Minder/MinderFixture.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Reports/ExternalLibraries.h"
#include "Reports/ExternalReportApi.h"
#include "Reports/ExternalReports.h"
#include "Lumar/ClientStoreLumar.h"
#include "ReportUtils/ClientStoreReports.h"
#include "Platform/Win/Shell.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

namespace external_test {

using namespace minder_test;

inline std::filesystem::path SamplePath(const std::string& name) {
  return std::filesystem::path(VESK_EXTERNAL_SAMPLES) / name;
}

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
  }
  void TearDown() override {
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

  // What the sample libraries wrote, and forgets it; the summary a report made is kept apart
  // (ReportLines), as its figures are the demo's.
  std::vector<std::string> LibraryCalls() {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("report ", 0) == 0)
        reportLines_.push_back(line);
      else
        lines.push_back(line);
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
  std::string DataModuleCall() const { return "SetDataModule " + Address(reports::TExternalCallScope::DataModule()); }
  std::string Stores() const {
    return Address(reports::TExternalCallScope::Dynoforms()) + " " + Address(reports::TExternalCallScope::Reports());
  }

  std::filesystem::path log_;
  std::filesystem::path reportsFolder_;
};

}  // namespace external_test
