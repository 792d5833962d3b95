#include "ConnectionsManager/LogonSession.h"

#include "ConnectionsManager/ProgramUpdate.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Forms.h"
#include "Transport/RemoteMessage.h"
#include "Transport/RetryBounds.h"
#include "Transport/SecurityStatus.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Metadata/MessageIds.h"
#include "Utils/System/LoadingProgress.h"
#include "Utils/Log/Log.h"
#include "Utils/System/MachineInfo.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MessageUtils.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Metadata/SystemSettings.h"
#include "Utils/Log/Termination.h"
#include "Utils/Text/TextUtils.h"
#include "Utils/Log/Trace.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

constexpr const char16_t* kAttention = u"Внимание";
constexpr const char16_t* kServerPrefix = u"(Сервер - \"";

// The hourglass while the scope runs, on the main thread (other threads leave the screen alone).
class TCursorScope {
 public:
  TCursorScope() : active_(rtl::IsMainThread()) {
    if (!active_) return;
    saved_ = Screen->Cursor();
    Screen->SetCursor(crHourGlass);
  }
  ~TCursorScope() {
    if (active_) Screen->SetCursor(saved_);
  }
  TCursorScope(const TCursorScope&) = delete;
  TCursorScope& operator=(const TCursorScope&) = delete;

 private:
  bool active_;
  TCursor saved_ = crDefault;
};

// The start and stop trace lines of one operation of the store.
class TOperationTrace {
 public:
  explicit TOperationTrace(const char16_t* operation)
      : name_(String(TClientStoreConnectionManager::kClassName) + u"::" + operation + u": ") {
    TraceStart(name_);
  }
  ~TOperationTrace() { TraceStop(name_); }

 private:
  String name_;
};


// The reply's data as a packet; raises when it is none.
std::unique_ptr<TPacker> ReplyPacket(AnsiString& data, const char16_t* operation) {
  auto packet = std::make_unique<TPacker>(&data);
  if (!packet->ErrorText().empty())
    throw Exception(String(u"Ответ ") + operation + u" не читается: " + packet->ErrorText());
  return packet;
}

double DoubleOrZero(TPacker& packet, const char16_t* name) {
  return packet.Exists(name) && !packet.IsEmpty(name) ? packet.GetDouble(name) : 0;
}

// A blob parameter's bytes, wherever the packet keeps them.
AnsiString BytesOf(TPacker& packet, const char16_t* name) {
  const TPackerParameter* p = packet.FindParameter(name);
  if (p == nullptr) return AnsiString();
  return !p->Bytes.empty() ? AnsiString(p->Bytes) : packet.GetAnsiString(name);
}

TDateTime ProgramDate(const String& programPath) {
  TDateTime time = 0;
  return connections::GetFileLastWriteTime(programPath, time) ? time : 0;
}

void Terminate() { utils::TerminateApplication(kExitLogonFailed); }

void ShowGeneralError() {
  if (MU != nullptr) MU->ShowMessageById(MB_ICONERROR, utils::kMessageOtherError, utils::kMessageCaption);
}

}  // namespace

// The two remote operations of the version check and the update, with the session's header, for
// the landed update code.
class TClientStoreConnectionManager::UpdateSeam : public connections::IVersionUpdateSession {
 public:
  explicit UpdateSeam(TClientStoreConnectionManager& store) : store_(store) {}

  AnsiString GetVersionInformation(const AnsiString& requestData) override {
    TOperationTrace trace(u"GetVersionInformation");
    TRemoteMessage request;
    request.Header = store_.GetSessionId();
    request.Data = requestData;
    return store_.Send(&TClientConnectionManager::GetVersionInformation, std::move(request)).Data;
  }
  AnsiString GetNewVersion(const AnsiString& requestData) override {
    TOperationTrace trace(u"GetNewVersion");
    TRemoteMessage request;
    request.Data = requestData;
    return store_.Send(&TClientConnectionManager::GetNewVersion, std::move(request)).Data;
  }
  bool ReLogon(bool retrying) override { return store_.Logon(retrying); }

 private:
  TClientStoreConnectionManager& store_;
};

TClientStoreConnectionManager::TClientStoreConnectionManager(TCryptoOperator* crypto,
                                                             TCertificateOperator* certificates,
                                                             TReLogonEvent onReLogon, TSystemSettings* settings)
    : TClientStore(&Session, crypto, onReLogon, TSessionHeaderEvent([this](AnsiString& id) { id = GetSessionId(); })),
      OnReLogon(std::move(onReLogon)),
      Crypto(crypto),
      Certificates(certificates),
      settings_(settings != nullptr ? settings : SystemSettings),
      seam_(std::make_unique<UpdateSeam>(*this)) {
  Session.Language = 1.0;
  if (settings_ != nullptr) update_ = std::make_unique<connections::TVersionUpdate>(*seam_, *settings_);
}

TClientStoreConnectionManager::~TClientStoreConnectionManager() { Disconnect(); }

TReLogonEvent TClientStoreConnectionManager::LogonCallback() {
  return TReLogonEvent(this, &TClientStoreConnectionManager::Logon);
}

void TClientStoreConnectionManager::attach(TClientRemoteManager* manager) {
  TClientStore::attach(manager);
  if (GetClient() != nullptr) ServerName = GetClient()->ServerName;
}

void TClientStoreConnectionManager::activate(TClientRemoteManager* manager) {
  TClientStore::activate(manager);
  TCursorScope cursor;
  try {
    ShowServerInTitle(String());
    if (update_) update_->CheckForNewVersion();
  } catch (const Exception& e) {
    Application->MessageBox(e.Message(), kAttention, MB_OK | MB_ICONERROR);
    Terminate();
  } catch (...) {
    ShowGeneralError();
    Terminate();
  }
}

AnsiString TClientStoreConnectionManager::GetSessionId() const { return rtl::StringToAnsi(Session.SessionId); }

void TClientStoreConnectionManager::SetCredentials(const String& userName, const String& password) {
  UserName = userName;
  Password = password;
}

TRemoteMessage TClientStoreConnectionManager::Send(TRemoteMessage (TClientConnectionManager::*slot)(TRemoteMessage),
                                                   TRemoteMessage request) {
  TClientConnectionManager* client = GetClient();
  if (client == nullptr) throw OtherException(kOtherExceptionText);
  return (client->*slot)(std::move(request));
}

void TClientStoreConnectionManager::Progress(int steps) {
  utils::ILoadingProgress* loading = utils::LoadingProgress();
  if (loading == nullptr) return;
  loading->AddProgress(steps);
  loading->Renew();
}

bool TClientStoreConnectionManager::ShowLogonDialog(String& name, String& password, double& language,
                                                    String& newPassword, bool reLogon) {
  if (settings_ == nullptr) return false;
  const TGetDelimitersEvent getDelimiters(
      [this](const String& user, TDataSet* table) { return GetSystemDelimiter(user, table); });
  return connections::RunLogonDialog(*settings_, getDelimiters, name, password, language, newPassword, reLogon,
                                     SelectedDelimiterID);
}

bool TClientStoreConnectionManager::Logon(bool reLogon) {
  LogonCancelled = false;
  Disconnect();
  String name = UserName;
  String newPassword;
  double language = 0;
  if (utils::ILoadingProgress* loading = utils::LoadingProgress()) loading->CloseForm();

  if (!Password.empty() && !name.empty() && SelectedDelimiterID <= 0) {
    TdxMemData delimiters(nullptr);
    if (GetSystemDelimiter(name, &delimiters) && delimiters.Active() && delimiters.RecordCount() == 1) {
      delimiters.First();
      SelectedDelimiterID = delimiters.FieldByName(u"System_Delimiter_ID")->AsFloat();
    }
  }
  if (Password.empty() && !ShowLogonDialog(name, Password, language, newPassword, reLogon)) {
    // A cancelled dialog keeps no password.
    Password.clear();
    LogonCancelled = true;
    return false;
  }

  if (utils::ILoadingProgress* loading = utils::LoadingProgress()) {
    loading->SetProgress(0);
    loading->ShowForm();
    loading->Renew();
  }
  LoggedOn = false;
  Session.ConnectName = name;
  Session.Language = language;
  Session.Address = rtl::AnsiToString(GetLocalIPAddresses());
  Session.MacAddress = GetMACAdress();
  Session.SessionId.clear();

  TCursorScope cursor;
  // A refusal box is not shown over the loading window.
  auto hideLoading = [] {
    if (utils::ILoadingProgress* loading = utils::LoadingProgress()) loading->CloseForm();
  };
  try {
    if (!LogonSteps(newPassword, language)) {
      SetCredentials(name, String());
      return false;
    }
  } catch (const SecurityException& e) {
    hideLoading();
    Password.clear();
    HandleSecurityStatus(e.Code, reLogon, e.Text, LogonCallback());
    return LoggedOn;
  } catch (const UnknownException& e) {
    hideLoading();
    Password.clear();
    if (MU != nullptr) MU->ShowTextWithCaptionId(e.Text, MB_ICONERROR, utils::kMessageServerErrorCaption);
    Terminate();
    return false;
  } catch (const DatabaseException& e) {
    hideLoading();
    Password.clear();
    if (MU != nullptr)
      MU->ShowCodedMessage(e.Text, MB_ICONERROR, e.Code, e.DatabaseCode, utils::kMessageDatabaseCaption);
    Terminate();
    return false;
  } catch (const InternalException& e) {
    // The composition root tries the next server.
    WriteLog(u"Logon", e.Message(), llError);
    clients::NoteFailure(clients::FailureWords(e.IceName));
    Password.clear();
    return LoggedOn;
  } catch (const std::exception& e) {
    hideLoading();
    Password.clear();
    WriteLog(u"Logon", ExceptionMessage(e), llError);
    ShowGeneralError();
    Terminate();
    return false;
  } catch (...) {
    hideLoading();
    Password.clear();
    ShowGeneralError();
    Terminate();
    return false;
  }
  SetCredentials(name, String());
  return LoggedOn;
}

bool TClientStoreConnectionManager::LogonSteps(const String& newPassword, double language) {
  // Step 1: Connect.
  AnsiString answerText;
  {
    TOperationTrace trace(u"Connect");
    TRemoteMessage request;
    request.Data = clients::RequestPacket([&](TPacker& p) {
      p.AddString(u"ConnectName", Session.ConnectName);
      p.AddInteger(u"ConnectType", 0);
      p.AddInteger(u"Language", static_cast<std::int32_t>(language));
      p.AddString(u"Address", Session.Address);
      p.AddString(u"MacAddress", Session.MacAddress);
      p.AddInteger(u"SystemDelimiter", static_cast<std::int32_t>(SelectedDelimiterID));
    });
    answerText = Send(&TClientConnectionManager::Connect, std::move(request)).Data;
  }
  {
    const std::unique_ptr<TPacker> answer = ReplyPacket(answerText, u"Connect");
    Session.SessionId = answer->Exists(u"PIN") ? answer->GetString(u"PIN") : String();
    Session.Certificate = answer->Exists(u"Certificate") ? answer->GetString(u"Certificate") : String();
    AnsiString allowed = answer->Exists(u"AllowedSerials") ? answer->GetAnsiString(u"AllowedSerials") : AnsiString();
    std::erase(allowed, '?');
    Session.AllowedSerials = allowed;
    if (Session.Certificate.empty()) Session.Certificate = Session.ConnectName;
    Session.ConnectType = answer->Exists(u"ConnectType") && !answer->IsEmpty(u"ConnectType")
                              ? answer->GetInteger(u"ConnectType")
                              : 0;
  }
  // Without a session there is nothing to log on to.
  if (Session.SessionId.empty()) {
    WriteLog(u"Logon", u"The Connect answer holds no session id", llError);
    if (utils::ILoadingProgress* loading = utils::LoadingProgress()) loading->CloseForm();
    Application->MessageBox(u"Сервер не открыл сеанс. Вход в систему не выполнен.", kAttention, MB_OK | MB_ICONERROR);
    return false;
  }
  Progress(1);
  if (Session.ConnectType != 3) Progress(1);

  switch (Session.ConnectType) {
    case 0:
    case 2: {
      const String subject = Session.AllowedSerials.empty() ? Session.Certificate : String();
      CertificatePtr certificate =
          Certificates != nullptr
              ? Certificates->FindCertificate(subject, Certificates->KeyExchangeAlgId, nullptr, &Session)
              : nullptr;
      if (!certificate) throw Exception(u"Не найден сертификат пользователя " + Session.ConnectName);
      Session.CertSerial = transport::CertSerialOf(*certificate);
      Session.CertSerialHex = transport::CertSerialHexOf(*certificate);
      break;
    }
    case 3:
      break;
    default:
      WriteLog(u"Logon", u"ConnectType " + IntToStr(Session.ConnectType), llError);
      clients::NoteFailure(u"сервер предложил способ входа, которого программа не знает");
      return false;
  }

  // Step 2: ConnectContinue.
  Progress(1);
  AnsiString keyBlob;
  {
    TOperationTrace trace(u"ConnectContinue");
    TRemoteMessage request;
    request.Header = GetSessionId();
    const String programPath = update_ ? update_->ProgramPath : rtl::ProgramFileName();
    const String version = update_ ? update_->ClientVersion : GetFileVersion(programPath);
    request.Data = clients::RequestPacket([&](TPacker& p) {
      p.AddString(u"Parameter", Password);
      p.AddString(u"Parameter2", newPassword);
      p.AddInteger(u"Step", 1);
      p.AddBlob(u"CertSerial", Session.CertSerial);
      p.AddString(u"CertSerialHex", rtl::AnsiToString(Session.CertSerialHex));
      p.AddString(u"Client_Version", version);
      p.AddDateTime(u"Client_Version_Date", ProgramDate(programPath));
    });
    AnsiString reply = Send(&TClientConnectionManager::ConnectContinue, std::move(request)).Data;
    if (UpperCase(reply.substr(0, 11)) == "<PARAMETERS") {
      const std::unique_ptr<TPacker> answer = ReplyPacket(reply, u"ConnectContinue");
      keyBlob = BytesOf(*answer, u"Result");
      const String message = answer->Exists(u"message") ? answer->GetString(u"message") : String();
      if (!message.empty() && newPassword.empty()) Application->MessageBox(message, kAttention, MB_OK);
    } else {
      keyBlob = std::move(reply);
    }
  }

  Progress(1);
  if (!GetConnectionInformation()) return false;
  if (Session.ConnectType == 0 && (Crypto == nullptr || !Crypto->StartSession(&Session, Certificates, keyBlob))) {
    Application->MessageBox(
        u"Сервер затребовал защищенное соединение,\nоднако у Вас либо не установлен Криптопровайдер Тумар,\nлибо он "
        u"неправильно настроен.",
        kAttention, MB_OK | MB_ICONERROR);
    // An orderly end: the server hears of it, the log is written, the exit status tells.
    WriteLog(u"Logon", u"The protected session could not be set up; the program ends", llError);
    Disconnect();
    Terminate();
    return false;
  }
  LoggedOn = true;
  if (!newPassword.empty()) {
    LoggedOn = SetUserPassword(0, Session.ConnectName, newPassword);
    if (LoggedOn) Password = newPassword;
  }
  return LoggedOn;
}

bool TClientStoreConnectionManager::Failed(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SecurityException& e) {
    HandleSecurityStatus(e.Code, false, e.Text, LogonCallback());
  } catch (const UnknownException& e) {
    if (MU != nullptr) MU->ShowTextWithCaptionId(e.Text, MB_ICONERROR, utils::kMessageServerErrorCaption);
  } catch (const DatabaseException& e) {
    if (MU != nullptr)
      MU->ShowCodedMessage(e.Text, MB_ICONERROR, e.Code, e.DatabaseCode, utils::kMessageDatabaseCaption);
  } catch (const InternalException&) {
  } catch (const std::exception& e) {
    WriteLog(String(kClassName), ExceptionMessage(e), llError);
    ShowGeneralError();
  } catch (...) {
    ShowGeneralError();
  }
  return false;
}

bool TClientStoreConnectionManager::GetSystemDelimiter(const String& userName, TDataSet* dataSet) {
  transport::TRepeatBudget budget;
  for (;;) {
    try {
      TOperationTrace trace(u"GetSystemDelimiter");
      TCursorScope cursor;
      TRemoteMessage request;
      request.Data = rtl::StringToAnsi(userName);
      AnsiString reply = Send(&TClientConnectionManager::GetSystemDelimiter, std::move(request)).Data;
      const std::unique_ptr<TPacker> answer = ReplyPacket(reply, u"GetSystemDelimiter");
      auto* table = dynamic_cast<TdxCustomMemData*>(dataSet);
      if (table == nullptr) return false;
      GetDataSetFromPacket(answer.get(), table, 0, true);
      return true;
    } catch (const SecurityException& e) {
      if (HandleSecurityStatus(e.Code, false, e.Text, LogonCallback()) != kSecurityRepeat ||
          !budget.TakeAfterSecurityStatus(e.Code))
        return false;
    } catch (...) {
      return Failed(std::current_exception());
    }
  }
}

bool TClientStoreConnectionManager::GetConnectionInformation() {
  try {
    if (update_ && !connections::VersionCompared() && update_->CheckClientVersion()) {
      UpdateStarted = true;
      return false;
    }
    TOperationTrace trace(u"GetConnectionInformation");
    TCursorScope cursor;
    TRemoteMessage request;
    request.Header = GetSessionId();
    const String programPath = update_ ? update_->ProgramPath : rtl::ProgramFileName();
    const String version = update_ ? update_->ClientVersion : GetFileVersion(programPath);
    request.Data = clients::RequestPacket([&](TPacker& p) {
      p.AddString(u"Client_Version", version);
      p.AddDateTime(u"Client_Version_Date", ProgramDate(programPath));
    });
    AnsiString reply = Send(&TClientConnectionManager::GetConnectionInformation, std::move(request)).Data;
    const std::unique_ptr<TPacker> answer = ReplyPacket(reply, u"GetConnectionInformation");
    Session.SiteAdministrator = answer->Exists(u"SiteAdministrator") && answer->GetInteger(u"SiteAdministrator") == 1;
    Session.SystemAdministrator =
        answer->Exists(u"SystemAdministrator") && answer->GetInteger(u"SystemAdministrator") == 1;
    Session.SiteID = DoubleOrZero(*answer, u"SiteID");
    Session.BranchID = DoubleOrZero(*answer, u"BranchID");
    Session.UserID = DoubleOrZero(*answer, u"UserID");
    Session.SystemDelimiterID = DoubleOrZero(*answer, u"SystemDelimiterID");
    return true;
  } catch (...) {
    return Failed(std::current_exception());
  }
}

bool TClientStoreConnectionManager::SetUserPassword(double userId, const String& distinguishedName,
                                                    const String& newPassword, const String* oldPassword) {
  try {
    TOperationTrace trace(u"SetUserPassword");
    TCursorScope cursor;
    TRemoteMessage request;
    request.Header = GetSessionId();
    request.Data = clients::RequestPacket([&](TPacker& p) {
      p.AddDouble(u"User_ID", userId);
      p.AddString(u"Distinguished_Name", distinguishedName);
      p.AddString(u"Password", newPassword);
      if (distinguishedName == Session.ConnectName) p.AddString(u"Old_Password", oldPassword != nullptr ? *oldPassword : Password);
    });
    request.CryptRemoteMessage(Crypto, &Session);
    Send(&TClientConnectionManager::SetUserPassword, std::move(request));
    return true;
  } catch (const SecurityException& e) {
    if ((e.Code == 102 || e.Code == 117) && distinguishedName == Session.ConnectName)
      HandleSecurityStatus(e.Code, distinguishedName == UserName, e.Text, LogonCallback());
    else if (MU != nullptr)
      MU->ShowCodedMessage(e.Text, MB_ICONERROR, e.Code, 0, utils::kMessageSecurityCaption);
    return false;
  } catch (const Errors::UnknownException& e) {
    WriteLog(String(kClassName) + u"::SetUserPassword", e.Message, llError);
    ShowGeneralError();
    return false;
  } catch (...) {
    return Failed(std::current_exception());
  }
}

bool TClientStoreConnectionManager::Disconnect() {
  if (Session.SessionId.empty()) {
    Session.SessionId.clear();
    return true;
  }
  TCursorScope cursor;
  try {
    TOperationTrace trace(u"Disconnect");
    TRemoteMessage request;
    request.Header = GetSessionId();
    request.Data = GetSessionId();
    request.CryptRemoteMessage(Crypto, &Session);
    if (GetClient() != nullptr) GetClient()->Disconnect(std::move(request));
  } catch (const Exception&) {
  } catch (const Errors::UnknownException&) {
  }
  // The session's key ends with it; the provider context would otherwise outlive every logon.
  if (Crypto != nullptr) Crypto->CloseContainer(&Session);
  Password.clear();
  return true;
}

AnsiString TClientStoreConnectionManager::GetAlerts() {
  AnsiString alerts;
  clients::TStoreCall call;
  call.Operation = u"GetAlerts";
  call.Encrypt = false;
  call.DecryptReply = false;
  call.DecompressReply = false;
  Exchange(
      call, [] { return AnsiString(); }, &TClientConnectionManager::GetAlerts,
      [&](TRemoteMessage& reply) { alerts = reply.Data; },
      [&] {
        TClientStoreConnectionManager* current = Instance();
        alerts = current != nullptr ? current->GetAlerts() : AnsiString();
        return current != nullptr;
      });
  return alerts;
}

void TClientStoreConnectionManager::ShowServerInTitle(const String& extraText) {
  Session.ServerName = rtl::AnsiToString(ServerName);
  String title = Application->Title();
  const std::size_t mark = title.find(kServerPrefix);
  if (mark != String::npos) title = title.substr(0, mark);
  String name = Session.ServerName;
  if (!extraText.empty()) name += u" - " + extraText;
  Application->SetTitle(title + kServerPrefix + name + u"\")");
}

AnsiString TClientStoreConnectionManager::GetLocalIPAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return AnsiString();
  AnsiString result;
  AnsiString loopback;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    AnsiString& target = (a->ifa_flags & IFF_LOOPBACK) != 0 ? loopback : result;
    if (!target.empty()) target += ',';
    target += text;
  }
  ::freeifaddrs(list);
  // A machine without a network still has its own address.
  return result.empty() ? loopback : result;
}
