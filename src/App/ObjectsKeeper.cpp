#include "App/ObjectsKeeper.h"

#include "App/EventsKeeper.h"
#include "App/HandOff.h"
#include "App/Loading.h"
#include "App/MainWindow.h"
#include "App/TableForm.h"
#include "App/WindowsPanelManager.h"
#include "ASManage/ClientStoreASManage.h"
#include "ConnectionsManager/LogonSession.h"
#include "DynoForms/ClientStoreDirectories.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "DynoForms/DataModuleLinks.h"
#include "Lumar/ClientStoreLumar.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "ReportUtils/ClientStoreReports.h"
#include "Transport/CertificateOperator.h"
#include "Transport/ClientExceptions.h"
#include "Transport/CryptoOperator.h"
#include "Transport/RemoteManager.h"
#include "Transport/RemoteParamList.h"
#include "Transport/ServerList.h"
#include "Utils/System/LoadingProgress.h"
#include "Utils/Log/Log.h"
#include "Utils/System/MachineInfo.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MessageUtils.h"
#include "Utils/Metadata/SystemSettings.h"
#include "Utils/Text/TextUtils.h"
#include "Utils/Log/TimerThread.h"
#include "Utils/Log/Termination.h"
#include "Utils/Log/Trace.h"

#include <chrono>
#include <thread>

TObjectsKeeper* ObjectsKeeper = nullptr;

namespace {

const char16_t kNoServerText[] = u"Не удалось соединиться ни с одним сервером.";

// Runs on every way out of the start-up once the loading window exists.
class TStartupGuard {
 public:
  explicit TStartupGuard(TObjectsKeeper& keeper) : keeper_(keeper) {}
  ~TStartupGuard() {
    TraceStop(u"create TObjectsKeeper");
    delete frmLoading;
    frmLoading = nullptr;
    keeper_.Starting = false;
  }
  TStartupGuard(const TStartupGuard&) = delete;
  TStartupGuard& operator=(const TStartupGuard&) = delete;

 private:
  TObjectsKeeper& keeper_;
};


}  // namespace

TObjectsKeeper::TObjectsKeeper() {
  ObjectsKeeper = this;
  try {
    Construct();
  } catch (...) {
    Teardown();
    if (ObjectsKeeper == this) ObjectsKeeper = nullptr;
    throw;
  }
}

TObjectsKeeper::~TObjectsKeeper() {
  Teardown();
  if (ObjectsKeeper == this) ObjectsKeeper = nullptr;
}

void TObjectsKeeper::Construct() {
  BannerForm = nullptr;
  MU = nullptr;
  EventsKeeper = nullptr;
  Starting = true;
  UpdateStarted = false;

  if (SystemSettings != nullptr) {
    OwnsSettings = false;
  } else {
    OwnsSettings = true;
    SystemSettings = new TSystemSettings(HKEY_CURRENT_USER, kClientSettingsKey);
    try {
      // Without a setting, warnings and errors are written besides the information records: a
      // refusal or a failure must leave a trace in a user's log without asking.
      String level = SystemSettings->Read(u"LogLevel", false);
      if (level.empty()) {
        level = IntToStr(kDefaultLogLevel);
        SystemSettings->Write(u"LogLevel", level);
      }
      InitLog(StrToInt(level), String(), String());
    } catch (const Exception&) {
    }
  }

  terminationsBefore_ = utils::TerminationsAsked();
  clients::TakeFailureNote();
  TraceStart(u"create TObjectsKeeper");
  if (Redirect()) {
    Ready = false;
    Stop = TStop::HandedOff;
    return;
  }
  RegisterFormClasses();
  frmLoading = new TfrmLoading(nullptr);
  Ready = false;
  TStartupGuard guard(*this);

  Application->CreateForm(dmMain);
  ownsDataModule_ = true;
  dynoforms::ConnectDataModule();
  // The server's own name joins the title once its messages are loaded.
  dynoforms::SetServerNameHandler([](const String& serverName) {
    if (TClientStoreConnectionManager* logon = TClientStoreConnectionManager::Instance())
      logon->ShowServerInTitle(serverName);
  });
  EventsKeeper = new TEventsKeeper();
  TraceStart(u"create TMessageUtils");
  MU = new TMessageUtils(dmMain->mdMESSAGES);
  TraceStop(u"create TMessageUtils");
  CryptoOperator = std::make_unique<TCryptoOperator>();
  CertificateOperator = std::make_unique<TCertificateOperator>();

  RemoteParams = std::make_unique<TRemoteParamList>();
  if (SystemSettings->ReadCached(kParamConnectTimeout).empty())
    SystemSettings->Write(kParamConnectTimeout, kDefaultConnectTimeout);
  // A time-out that is no number of milliseconds would fail every call: the default serves instead,
  // and the log names the setting, not the server list.
  String timeout = Trim(SystemSettings->ReadCached(kParamConnectTimeout));
  if (int ms = 0; !TryStrToInt(timeout, ms) || ms <= 0) {
    WriteLog(u"Настройки", u"Неверное значение настройки " + String(kParamConnectTimeout) + u" «" + timeout +
                               u"» (нужно число миллисекунд больше нуля): используется " + kDefaultConnectTimeout,
             llWarning);
    timeout = kDefaultConnectTimeout;
  }
  RemoteParams->SetValue(kParamConnectTimeout, timeout);
  RemoteManager = CreateClientRemoteManager(1, RemoteParams.get());

  auto* thread = new TTimerThread(TNotifyEvent(this, &TObjectsKeeper::LoadThreadExecute));
  thread->Sender = thread;
  thread->Interval = 0;
  thread->SetFreeOnTerminate(false);
  // The thread's end passes through the queue too (OnTerminate is synchronised), so the wait below
  // sleeps until there is work instead of waking every millisecond.
  thread->OnTerminate = TNotifyEvent(this, &TObjectsKeeper::LoadThreadEnded);
  std::unique_ptr<TTimerThread> owned(thread);
  thread->Start();
  // The main thread keeps the windows alive; the loading thread's dialogs and progress reach it
  // through the queue served here, at least every MainThreadWaitMs.
  {
    const rtl::TMainThreadPolls polls;
    while (!thread->Finished()) {
      if (Application->Terminated()) break;
      Application->ProcessMessages();
      CheckSynchronize(MainThreadWaitMs());
    }
  }
  const String error = thread->LastError;
  if (!error.empty()) {
    owned.reset();
    throw Exception(error);
  }
  owned.reset();  // waits for the thread when the wait above stopped early

  if (Loaded) {
    frmLoading->Close();
    Ready = true;
  } else if (Stop == TStop::None) {
    Stop = UpdateStarted ? TStop::UpdateStarted : TStop::Failed;
  }
  if (Stop == TStop::Failed) TellWhyItEnds();
}

void TObjectsKeeper::TellWhyItEnds() {
  const String note = clients::TakeFailureNote();
  // A termination asked for on the way has told the user why, unless it followed a lost connection
  // (a start-up whose message texts never came): that one ends without a word of its own.
  if (utils::TerminationsAsked() != terminationsBefore_ && note.empty()) return;
  if (frmLoading != nullptr) frmLoading->Hide();
  const String why = note.empty() ? String(u"данные для работы с сервера не загружены") : note;
  WriteLog(u"Ошибка загрузки", why, llError);
  Application->MessageBox(u"Программа завершает работу: " + why + u".", clients::ClientFailureCaption(),
                          MB_OK | MB_ICONERROR);
}

bool TObjectsKeeper::LoadMetadata() {
  if (!StoreDirectories || !StoreDirectories->GetDBDescription(dmMain)) return false;
  if (!StoreDirectories || !StoreDirectories->GetDirectories(dmMain, 0)) return false;
  return StoreDynoforms && StoreDynoforms->GetUserRights(dmMain);
}

void TObjectsKeeper::Teardown() {
  CloseReconnectBanner();
  FreeStores();
  StoreDynoforms.reset();
  StoreASManage.reset();
  CertificateOperator.reset();
  CryptoOperator.reset();
  if (OwnsSettings) {
    delete SystemSettings;
    SystemSettings = nullptr;
    OwnsSettings = false;
  }
  delete MU;
  MU = nullptr;
  delete EventsKeeper;
  EventsKeeper = nullptr;
  RemoteManager.reset();
  RemoteParams.reset();
  ServerList.reset();
  dynoforms::DisconnectDataModule();
  dynoforms::SetServerNameHandler(nullptr);
  // The data module goes with the keeper that made it, so that a later start-up can make it again.
  if (ownsDataModule_) {
    delete dmMain;
    dmMain = nullptr;
    ownsDataModule_ = false;
  }
}

void TObjectsKeeper::FreeStores() {
  // A store goes when its last running call returns; the process-wide instance lets go here.
  if (StoreReports) TClientStoreReports::ReleaseInstance();
  StoreReports.reset();
  if (StoreLumar) TClientStoreLumar::ReleaseInstance();
  StoreLumar.reset();
  if (StoreDirectories) TClientStoreDirectories::ReleaseInstance();
  StoreDirectories.reset();
  if (StoreConnectionManager) TClientStoreConnectionManager::ReleaseInstance();
  StoreConnectionManager.reset();
}


int TObjectsKeeper::ExitStatusOfStop() const {
  switch (Stop) {
    case TStop::None:
    case TStop::HandedOff:
    case TStop::Cancelled:
    case TStop::UpdateStarted:
      return 0;
    case TStop::Failed:
      return kExitLoadFailed;
  }
  return kExitLoadFailed;
}

bool TObjectsKeeper::Redirect() {
  TraceStart(u"TObjectsKeeper::Redirect");
  std::vector<String> args = CommandLineArguments();
  if (!args.empty()) args.erase(args.begin());
  const app::TStartSwitches switches = app::ReadStartSwitches(args);
  if (!(switches.TableId > 0)) {
    TraceStop(u"TObjectsKeeper::Redirect 1");
    return false;
  }
  const String caption = app::RunningCopyCaption(Application->Title(), switches.ServerName,
                                                 GetFileVersion(rtl::ProgramFileName()), app::ProgramFileDate());
  const std::filesystem::path socket = app::HandOffSocketPath(caption);
  if (socket.empty() || !app::SendHandOff(socket, app::MakeHandOffRequest(switches))) {
    TraceStop(u"TObjectsKeeper::Redirect 3");
    return false;
  }
  TraceStop(u"TObjectsKeeper::Redirect 2");
  return true;
}

void TObjectsKeeper::LoadThreadEnded(TObject*) {}

std::uint32_t TObjectsKeeper::MainThreadWaitMs() {
  // Until the next window timer is due; the bound covers anything that reaches the main thread
  // other than through its queue.
  constexpr std::uint64_t kMostMs = 50;
  const std::uint64_t due = Application->NextTimerDue();
  const std::uint64_t now = rtl::Clock().TickMs();
  return static_cast<std::uint32_t>(due <= now ? 0 : std::min(due - now, kMostMs));
}

void TObjectsKeeper::LoadThreadExecute(TObject* Sender) {
  auto* thread = dynamic_cast<TThread*>(Sender);
  struct TEndPass {
    TThread* thread;
    ~TEndPass() {
      if (thread) thread->Terminate();
    }
  } endPass{thread};
  Loaded = false;
  if (!Reconnect(false)) return;
  // A main window without the directories or the rights has no menu: the load failed.
  while (!LoadMetadata()) {
    if (utils::TerminationsAsked() != terminationsBefore_ || Stop != TStop::None) return;
    if (Application->MessageBox(kLoadRetryText, u"Внимание", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) return;
  }
  Loaded = true;
}

namespace {

// The server the stores talk to, as the user knows it: its name from the list, and its address.
String CurrentServer(TRemoteParamList* params) {
  if (params == nullptr) return String();
  const String address = params->GetValue(kParamConnectHost) + u":" + params->GetValue(kParamConnectPort);
  const String name = Trim(params->GetValue(kParamServerName));
  return name.empty() ? address : name + u" (" + address + u")";
}

// Every list open in the strip is read again, as its refresh button reads it.
void RefreshOpenLists() {
  if (WindowsMan == nullptr) return;
  std::vector<TComponentRef<TCustomForm>> forms;
  for (int i = 0; i < WindowsMan->Count(); ++i) forms.emplace_back(WindowsMan->Items(i)->Form);
  for (const TComponentRef<TCustomForm>& ref : forms) {
    TCustomForm* form = ref.Get();
    if (form == nullptr) continue;
    if (auto* button = dynamic_cast<TControl*>(form->FindComponent(u"btnRefresh")); button != nullptr && button->Enabled())
      button->Click();
  }
}

// The user learns that the work goes on on another server, and the lists show its rows.
void AnnounceServerChange(const String& before, const String& now) {
  WriteLog(u"Сервер сменился", before + u" -> " + now, llWarning);
  TThread::Synchronize([before, now] {
    Application->MessageBox(u"Сервер «" + before + u"» перестал отвечать. Программа подключилась к серверу «" + now +
                                u"»: дальнейшая работа, в том числе начатое сохранение, идет на нем.\n\n"
                                u"Открытые списки перечитываются с нового сервера.",
                            u"Сервер сменился", MB_ICONWARNING);
    // Once the call that found its server gone has ended on the new one.
    Application->Post(&RefreshOpenLists);
  });
}

}  // namespace

bool TObjectsKeeper::Reconnect(bool reLogon) {
  if (!Starting) ShowReconnectBanner(u"Попытка пересоединения с сервером...");
  const String serverBefore = Starting ? String() : CurrentServer(RemoteParams.get());
  String userName;
  try {
    if (StoreConnectionManager) {
      userName = StoreConnectionManager->GetUserName();
      StoreConnectionManager->Disconnect();
    }
    FreeStores();
  } catch (const Exception&) {
  }
  for (;;) {
    if (ConnectToAnyServer()) {
      if (!Starting) CloseReconnectBanner();
      WriteLog(u"Соединен с сервером",
               RemoteParams->GetValue(kParamConnectHost) + u":" + RemoteParams->GetValue(kParamConnectPort), 0);
      if (!StoreDirectories->GetMessages(dmMain->mdMESSAGES, dmMain->mdLANGUAGES)) return false;
      StoreConnectionManager->GetSystemDelimiter(String(), dmMain->mddirSYSTEM_DELIMITER);
      StoreConnectionManager->SetCredentials(userName, String());
      if (StoreConnectionManager->Logon(reLogon)) {
        if (!Starting) {
          if (utils::ILoadingProgress* loading = utils::LoadingProgress()) loading->CloseForm();
          if (frmMain != nullptr) TThread::Synchronize([] {
            if (frmMain) frmMain->SetCaption(Application->Title() + app::ProgramVersionCaption());
          });
          if (const String now = CurrentServer(RemoteParams.get()); !serverBefore.empty() && now != serverBefore)
            AnnounceServerChange(serverBefore, now);
        }
        return true;
      }
      if (StoreConnectionManager->UpdateStarted) UpdateStarted = true;
      if (StoreConnectionManager->LogonCancelled && Starting) Stop = TStop::Cancelled;
      if (!UpdateStarted) StoreConnectionManager->Disconnect();
      return false;
    }
    // At start-up nothing is unsaved yet; the user reads which servers were tried.
    const String tried = TriedServers.empty() ? String(u"в списке серверов нет ни одного сервера") : TriedServers;
    const int answer = Application->MessageBox(
        u"Не удалось соединиться ни с одним сервером (" + tried + u"). \nПовторить попытку подключения" +
            (Starting ? String(u"?") : String(u" (иначе несохраненные данные будут потеряны)?")),
        u"Внимание", MB_YESNO | MB_ICONINFORMATION);
    if (answer != IDYES) break;
  }
  WriteLog(u"Соедниение", u"Со всеми серверами из списка не удалось", llError);
  if (!Starting) CloseReconnectBanner();
  throw Exception(kNoServerText);
}

bool TObjectsKeeper::ConnectToAnyServer() {
  ShowReconnectBanner(u"Попытка соединения с сервером...");
  bool connected = false;
  try {
    String serverType = SystemSettings->ReadCached(u"ServerType");
    if (serverType.empty()) {
      serverType = u"TUMAR4";
      SystemSettings->Write(u"ServerType", serverType);
    }
    WriteLog(u"Тип сервера", serverType, 0);
    TriedServers.clear();
    ServerList.reset();
    ServerList = std::make_unique<TServerConnectionList>(transport::ServerListPath(), serverType);
    for (TServerConnection* server = ServerList->GetNextServer(); server != nullptr && !connected;
         server = connected ? nullptr : ServerList->GetNextServer()) {
      const String named = u"«" + server->Name + u"» " + server->Host + u":" + IntToStr(server->Port);
      if (TriedServers.find(named) == String::npos) TriedServers += (TriedServers.empty() ? u"" : u", ") + named;
      connected = ConnectToServer(*server, server->Host, IntToStr(server->Port));
    }
  } catch (const Exception& e) {
    WriteLog(u"Ошибка соединения с серверами", e.Message(), llError);
    connected = false;
  } catch (...) {
    WriteLog(u"Ошибка соединения с серверами", u"Неизвестная ошибка", llError);
    connected = false;
  }
  CloseReconnectBanner();
  return connected;
}

bool TObjectsKeeper::ConnectToServer(TServerConnection& server, const String& host, const String& port) {
  WriteLog(u"Попытка соединения  с сервером " + server.Name, host + u":" + port, 0);
  try {
    RemoteParams->SetValue(kParamServerName, server.Name);
    RemoteParams->SetValue(kParamConnectHost, host);
    RemoteParams->SetValue(kParamConnectPort, port);
    const TReLogonEvent reLogon(this, &TObjectsKeeper::Reconnect);
    StoreConnectionManager =
        TClientStoreConnectionManager::Create(CryptoOperator.get(), CertificateOperator.get(), reLogon);
    StoreConnectionManager->attach(RemoteManager.get());
    StoreConnectionManager->activate(RemoteManager.get());
    TClientStoreConnectionManager* logon = StoreConnectionManager.get();
    TConnectionInformation* session = &logon->Session;
    // Every other store sends the session id of the current logon store.
    const TSessionHeaderEvent header([](AnsiString& sessionId) {
      TClientStoreConnectionManager* current = TClientStoreConnectionManager::Instance();
      sessionId = current != nullptr ? current->GetSessionId() : AnsiString();
    });
    StoreDirectories = TClientStoreDirectories::Create(session, CryptoOperator.get(), reLogon, header);
    StoreDirectories->attach(RemoteManager.get());
    StoreDirectories->activate(RemoteManager.get());
    StoreDynoforms = TClientStoreDynoforms::Create(session, CryptoOperator.get(), reLogon, header);
    StoreDynoforms->attach(RemoteManager.get());
    StoreDynoforms->activate(RemoteManager.get());
    StoreLumar = TClientStoreLumar::Create(session, CryptoOperator.get(), reLogon, header);
    StoreLumar->attach(RemoteManager.get());
    StoreLumar->activate(RemoteManager.get());
    StoreReports = TClientStoreReports::Create(session, CryptoOperator.get(), reLogon, header);
    StoreReports->attach(RemoteManager.get());
    StoreReports->activate(RemoteManager.get());
    StoreASManage = TClientStoreASManage::Create(session, CryptoOperator.get(), reLogon, header);
    StoreASManage->attach(RemoteManager.get());
    StoreASManage->activate(RemoteManager.get());
    return true;
  } catch (const InternalException& e) {
    WriteLog(u"Ошибка соединения с сервером " + RemoteParams->GetValue(kParamConnectHost) + u":" +
                 RemoteParams->GetValue(kParamConnectPort),
             e.Message(), llWarning);
    return false;
  }
}

void TObjectsKeeper::ShowReconnectBanner(const String& text) {
  if (BannerForm != nullptr) return;
  // Made on the thread that connects; a loading thread asks the main thread for it.
  TThread::Synchronize([this, text] {
    auto* form = new TForm(nullptr);
    form->SetBorderStyle(bsNone);
    form->SetFormStyle(fsStayOnTop);
    form->SetPosition(poScreenCenter);
    // Borderless, so the caption shows only where the system lists windows; left empty, the list
    // would name the program's file instead.
    form->SetCaption(Application->Title());
    auto* panel = new TPanel(form);
    panel->SetParent(form);
    panel->SetAlign(alClient);
    panel->SetCaption(String());
    auto* label = new TLabel(form);
    label->SetParent(panel);
    label->SetLeft(8);
    label->SetTop(8);
    label->SetCaption(text);
    form->SetClientWidth(label->Width() + 18);
    form->SetClientHeight(label->Height() + 18);
    form->Show();
    form->Repaint();
    BannerForm = form;
  });
}

void TObjectsKeeper::CloseReconnectBanner() {
  if (BannerForm == nullptr) return;
  TThread::Synchronize([this] {
    delete BannerForm;
    BannerForm = nullptr;
  });
}
