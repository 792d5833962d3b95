#pragma once
// The start-up's world: the double on the demo database on loopback (logon and data operations), a
// server list naming only it, the program's arguments, and a scripted user who types the demo
// password into the logon dialog.

#include "App/ObjectsKeeper.h"
#include "App/Loading.h"
#include "AppTestSupport.h"
#include "DemoTemplate.h"
#include "Utils/Text/TextUtils.h"

#include "ConnectionsManager/LogonForm.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/UiScript.h"
#include "Utils/Log/Termination.h"
#include "server/DataService.h"
#include "server/LogonService.h"
#include "server/ServerDouble.h"
#include "server/db/Demo.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace app_test {

inline void SetProgramArguments(std::vector<std::string> args) {
  args.insert(args.begin(), "vesk");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  SetCommandLineArguments(static_cast<int>(argv.size()), argv.data());
}

// A server list of one server on loopback and no locators, so nothing goes beyond 127.0.0.1.
inline std::filesystem::path WriteServerList(const std::filesystem::path& folder, int port) {
  const auto path = folder / "servers.xml";
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<remote version=\"1\"><locators></locators><servergroups><servergroup name=\"t\" "
                         "priority=\"1\"><server type=\"TUMAR4\" name=\"Демо-сервер\" host=\"127.0.0.1\" port=\""
                      << port << "\"/></servergroup></servergroups></remote>\n";
  return path;
}

inline constexpr const char16_t* kDemoPassword = u"демо";

struct StartupWorld {
  UserWorld user;
  serverdb::Database db{":memory:"};
  std::unique_ptr<server::LogonService> logon;
  std::unique_ptr<server::DataService> data;
  server::ServerDouble double_;
  vcl::TUiScript ui;
  std::vector<int> terminations;
  std::filesystem::path serverList;

  // The operation of each request and the loading window's progress when it arrived.
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, int>> seen;

  explicit StartupWorld(const std::function<void(serverdb::Database&)>& fill = {}) {
    serverdb::DemoOptions options;
    options.password = kDemoPassword;
    LoadDemo(db, options);
    if (fill) fill(db);
    logon = std::make_unique<server::LogonService>(db);
    data = std::make_unique<server::DataService>(db);
    logon->Register(double_);
    data->ServeOn(double_);
    double_.SetResponder([this](const server::Request& r) -> std::optional<server::Answer> {
      std::lock_guard lock(mutex);
      seen.emplace_back(r.operation, frmLoading != nullptr ? frmLoading->Progress() : -1);
      return std::nullopt;
    });
    serverList = WriteServerList(user.Path(), double_.Port());
    SetProgramArguments({"/XML:" + serverList.string(), "/USERNAME:admin"});
    utils::SetTerminateProc([this](int status) { terminations.push_back(status); });
    Application->SetTitle(kProductTitle);
  }
  ~StartupWorld() {
    utils::SetTerminateProc({});
    SetProgramArguments({});
    Application->ResetTerminated();
    double_.Stop();
  }

  // The user types the password and presses OK, or cancels.
  void AnswerLogon(const String& password) {
    ui.OnModal([password](TCustomForm& form) {
      auto& f = dynamic_cast<TfrmLogon&>(form);
      f.edtPassword->SetText(password);
      f.btnOk->Click();
    });
  }
  void CancelLogon() {
    ui.OnModal([](TCustomForm& form) { form.SetModalResult(mrCancel); });
  }

  std::vector<std::pair<std::string, int>> Seen() const {
    std::lock_guard lock(mutex);
    return seen;
  }
};

}  // namespace app_test
