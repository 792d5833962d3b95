#pragma once
// The client store of the connection-manager service, which is also the user's logon session: the
// two-step logon (with the certificate and the protected channel when the server asks for them),
// the user's identity, password changes, alerts and log-off. Its record TConnectionInformation is
// where the session lives; every other store reads it and sends the session id it hands out.

#include "ConnectionsManager/ClientConnectionManager.h"
#include "ConnectionsManager/ClientRemoteObjectStore.h"
#include "ConnectionsManager/LogonForm.h"
#include "ConnectionsManager/VersionUpdate.h"
#include "Transport/CertificateOperator.h"
#include "Transport/ConnectionInformation.h"
#include "Transport/CryptoOperator.h"

#include <memory>

class TSystemSettings;

// Exit status of a program ended by a failed logon (a server error, or a protected session the
// crypto provider could not set up).
inline constexpr int kExitLogonFailed = 4;

class TClientStoreConnectionManager final
    : public TClientStore<TClientStoreConnectionManager, TClientConnectionManager, &CreateClientConnectionManager> {
 public:
  static constexpr const char16_t* kClassName = u"TClientStoreConnectionManager";

  // The settings are the program's (SystemSettings) unless given.
  TClientStoreConnectionManager(TCryptoOperator* crypto, TCertificateOperator* certificates, TReLogonEvent onReLogon,
                                TSystemSettings* settings = nullptr);
  // Logs off first.
  ~TClientStoreConnectionManager();

  void attach(TClientRemoteManager* manager) override;
  void activate(TClientRemoteManager* manager) override;

  bool Logon(bool reLogon);
  bool Disconnect();
  bool IsConnected() const { return !Session.SessionId.empty(); }
  AnsiString GetSessionId() const;
  bool GetSystemDelimiter(const String& userName, TDataSet* dataSet);
  bool GetConnectionInformation();
  // The caller's own change carries the old password: the one given, else the one kept from the
  // logon (which the logon clears once it is done with it).
  bool SetUserPassword(double userId, const String& distinguishedName, const String& newPassword,
                       const String* oldPassword = nullptr);
  // The name this session logged on with.
  String GetConnectName() const { return Session.ConnectName; }
  void SetCredentials(const String& userName, const String& password);
  String GetUserName() const { return UserName; }
  AnsiString GetAlerts();
  bool ShowLogonDialog(String& name, String& password, double& language, String& newPassword, bool reLogon);
  void ShowServerInTitle(const String& extraText);
  // Every IPv4 address of the machine's interfaces, joined by ","; empty when none can be read.
  static AnsiString GetLocalIPAddresses();

  // The version check and the program-file update (their settings, the download state).
  connections::TVersionUpdate* Updates() const { return update_.get(); }

  // Set when an installer of a new version was started.
  bool UpdateStarted = false;
  // The user closed the logon dialog instead of logging on.
  bool LogonCancelled = false;
  bool LoggedOn = false;
  TReLogonEvent OnReLogon;
  AnsiString ServerName;
  TConnectionInformation Session;
  TCryptoOperator* Crypto;
  TCertificateOperator* Certificates;
  String UserName;
  String Password;
  double SelectedDelimiterID = 0;

 private:
  class UpdateSeam;

  // Steps 1 and 2 of the logon and what follows them; false when the logon failed without an exception.
  bool LogonSteps(const String& newPassword, double language);
  // Sends one request; the client's failures pass to the caller.
  TRemoteMessage Send(TRemoteMessage (TClientConnectionManager::*slot)(TRemoteMessage), TRemoteMessage request);
  // The failure handling of every operation but the logon's own: false after the message.
  bool Failed(const std::exception_ptr& error);
  TReLogonEvent LogonCallback();
  void Progress(int steps);

  TSystemSettings* settings_;
  std::unique_ptr<UpdateSeam> seam_;
  std::unique_ptr<connections::TVersionUpdate> update_;
};
