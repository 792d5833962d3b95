// vesk: the desktop client. Start-up connects, logs on and loads the metadata on a worker thread
// while the loading window shows progress; then the main window runs until the user leaves.

#include "Admin/AdminForms.h"
#include "App/MainWindow.h"
#include "App/ObjectsKeeper.h"
#include "ConnectionsManager/LogonForm.h"
#include "ConnectionsManager/LogonSession.h"
#include "ConnectionsManager/ProgramUpdate.h"
#include "DynoForms/ClientStoreDirectories.h"
#include "Minder/FormController.h"
#include "Minder/Minder.h"
#include "Lumar/ClientStoreLumar.h"
#include "Platform/Qt/QtBackend.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxPreview.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/UiScript.h"
#include "Reports/GetReportParameters.h"
#include "Reports/PrintDesigner.h"
#include "Reports/ReportDesigner.h"
#include "Reports/MinderReports.h"
#include "Reports/ReportForms.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Log/Termination.h"
#include "Utils/Text/TextUtils.h"
#include "Utils/Log/Watchdog.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

void InstallErrorHandlers() {
  ErrorLogProc = &LogUnhandledError;
  utils::InstallCrashHandler();
  // A PDF or file being written when the session ends or the program is killed is not left half-written.
  rtl::RemovePartsOnSignals();
  startFreezeDetecting(0);
}

// What the main window asks of the stores.
TMainWindowServices MainWindowServices() {
  TMainWindowServices services;
  services.GetAlerts = [] {
    TClientStoreConnectionManager* store = TClientStoreConnectionManager::Instance();
    return store != nullptr ? store->GetAlerts() : AnsiString();
  };
  services.ReloadDirectories = [] {
    TClientStoreDirectories* store = TClientStoreDirectories::Instance();
    if (store == nullptr || !store->GetDBDescription(dmMain)) return false;
    // Through the instance again: a reconnect inside the first call replaced the store.
    TClientStoreDirectories* again = TClientStoreDirectories::Instance();
    return again != nullptr && again->GetDirectories(dmMain, 0);
  };
  services.DirectoriesFolder = rtl::UserDataDir() + u"Directories";
  return services;
}

// A check of an installation, in the unattended runs only: the logon dialog gets the password
// from the file VESK_CHECK_PASSWORD_FILE names (its first line), and the main window, once shown,
// is saved as a picture to VESK_CHECK_PICTURE, after which the program ends. Any other modal window
// first is cancelled, so that a check that goes astray ends instead of waiting.
void ScriptInstallationCheck(vcl::TUiScript& ui) {
  const char* passwordFile = std::getenv("VESK_CHECK_PASSWORD_FILE");
  if (passwordFile != nullptr && *passwordFile != '\0') {
    std::string password;
    std::ifstream in(passwordFile);
    std::getline(in, password);
    ui.OnModal([password = rtl::Utf8ToString(password)](TCustomForm& form) {
      auto* logon = dynamic_cast<TfrmLogon*>(&form);
      if (logon == nullptr) {
        form.SetModalResult(mrCancel);
        return;
      }
      logon->edtPassword->SetText(password);
      logon->btnOk->Click();
    });
  }
}

void SaveMainWindowForCheck(vcl::TUiScript& ui) {
  const char* picture = std::getenv("VESK_CHECK_PICTURE");
  if (picture == nullptr || *picture == '\0') return;
  ui.OnIdle([path = std::string(picture)](TCustomForm*) {
    for (int i = 0; i < 10; ++i) Application->ProcessMessages();
    if (frmMain == nullptr || !qtui::Grab(*frmMain).save(QString::fromStdString(path), "PNG"))
      WriteLog(u"Проверка установки", u"Не удалось сохранить главное окно в " + rtl::Utf8ToString(path), llError);
    Application->Terminate();
  });
}

// "--help": the usage, before anything else starts (no display, no settings, no server).
bool AskedForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h" || arg == "/?") return true;
  }
  return false;
}

const char kUsage[] =
    "Использование: vesk [/XML:файл] [/USERNAME:имя] [/TABLEID:код [/ID:код]]\n"
    "Клиент системы страхового учета ВЕСК.\n"
    "\n"
    "  /XML:файл        список серверов вместо servers.xml пользователя\n"
    "  /USERNAME:имя    вход под этим именем (в окне входа оно не меняется)\n"
    "  /TABLEID:код     после запуска открыть таблицу с этим кодом: запись с кодом /ID:,\n"
    "  /ID:код          список таблицы при отрицательном коде; запущенная копия программы\n"
    "                   открывает ее сама\n"
    "  --help           эта справка\n"
    "\n"
    "Имена ключей пишутся в любом регистре. Подробнее: man vesk\n";

}  // namespace

int main(int argc, char** argv) {
  if (AskedForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  SetCommandLineArguments(argc, argv);
  QApplication qt(argc, argv);
  // The installed menu entry and icon: the desktop matches the windows to the entry by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("kz.vesk.Client"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("kz.vesk.Client")));
  qtui::TQtBackend backend;
  // Runs of the program by the test suite answer every message box with its default button.
  std::unique_ptr<vcl::TUiScript> unattended;
  if (std::getenv("VESK_ANSWER_DIALOGS") != nullptr) {
    unattended = std::make_unique<vcl::TUiScript>();
    ScriptInstallationCheck(*unattended);
  }
  int status = 0;
  try {
    Application->Initialize();
    InstallErrorHandlers();
    minder::InstallFormController();
    reports::HoldFormClasses();
    minder::SetMinderReports(&reports::MinderReports());
    reports::ConnectReportGeneration();
    reports::ConnectReportNoticeLog();
    reports::InstallReportDesigner();
    reports::InstallPrintDesigner();
    // The preview's protected PDF is locked with the server's owner password, as a report run's is.
    frx::SetOwnerPasswordSource([] {
      TClientStoreLumar* store = TClientStoreLumar::Instance();
      const String password = store != nullptr ? store->GetOwnerPassword() : String();
      if (password.empty()) throw EfrxError(u"Не удалось получить пароль для защиты документа.");
      return password;
    });
    admin::HoldFormClasses();
    Application->SetTitle(kProductTitle);
    auto keeper = std::make_unique<TObjectsKeeper>();
    if (!keeper->Ready) {
      WriteLog(u"Ошибка загрузки", u"!OK->OK, Выход из программы", llError);
      status = keeper->ExitStatusOfStop();
    } else {
      TfrmMain::SetServices(MainWindowServices());
      Application->CreateForm(frmMain);
      Application->SetMainForm(frmMain);
      frmMain->Show();
      if (unattended) SaveMainWindowForCheck(*unattended);
      Application->Run();
      delete frmMain;
      status = utils::ApplicationExitStatus();
    }
    keeper.reset();
  } catch (const Exception& e) {
    Application->ShowException(e);
    status = kExitLoadFailed;
  } catch (const std::exception&) {
    Application->ShowException(Exception(String()));
    status = kExitLoadFailed;
  }
  utils::FinalizeWatchdog();
  // Files opened from records go with the run (an update below may replace this process).
  minder::RemoveDownloadFolder();
  // A new version fetched during this run is installed now, when the user agrees.
  if (status == 0 && connections::NewProgramFilePending())
    connections::InstallNewProgramFile(std::vector<std::string>(argv, argv + argc));
  return status;
}
