#pragma once
// The composition root: it makes and owns the client's long-lived objects (settings, operators,
// connection parameters, remote manager, server list, the six client stores), hands a request to a
// copy of the program that already runs, and loads on a worker thread what the main window needs
// while the main thread keeps the windows alive. It also puts the client on a server, at start-up
// and whenever a store loses its server.

#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"

#include <cstdint>
#include <memory>

class TCertificateOperator;
class TClientRemoteManager;
class TClientStoreASManage;
class TClientStoreConnectionManager;
class TClientStoreDirectories;
class TClientStoreDynoforms;
class TClientStoreLumar;
class TClientStoreReports;
class TCryptoOperator;
class TRemoteParamList;
class TServerConnection;
class TServerConnectionList;

// The product title; the main window's caption and the hand-off are built from it.
inline constexpr const char16_t* kProductTitle = u"ВЕСК: страховой учёт ";

class TObjectsKeeper {
 public:
  // Why start-up did not end ready.
  enum class TStop { None, HandedOff, Cancelled, UpdateStarted, Failed };

  // Runs the start-up; leaves Ready true or false, or lets the loading's error out.
  TObjectsKeeper();
  ~TObjectsKeeper();
  TObjectsKeeper(const TObjectsKeeper&) = delete;
  TObjectsKeeper& operator=(const TObjectsKeeper&) = delete;

  TForm* BannerForm = nullptr;
  bool Starting = false;
  bool UpdateStarted = false;
  bool Loaded = false;
  std::shared_ptr<TClientStoreConnectionManager> StoreConnectionManager;
  std::shared_ptr<TClientStoreDirectories> StoreDirectories;
  std::shared_ptr<TClientStoreDynoforms> StoreDynoforms;
  std::shared_ptr<TClientStoreLumar> StoreLumar;
  std::shared_ptr<TClientStoreReports> StoreReports;
  std::shared_ptr<TClientStoreASManage> StoreASManage;
  std::unique_ptr<TClientRemoteManager> RemoteManager;
  std::unique_ptr<TRemoteParamList> RemoteParams;
  std::unique_ptr<TServerConnectionList> ServerList;
  std::unique_ptr<TCryptoOperator> CryptoOperator;
  std::unique_ptr<TCertificateOperator> CertificateOperator;
  bool OwnsSettings = false;
  bool Ready = false;
  TStop Stop = TStop::None;
  // The servers the last connect pass tried, as the user knows them.
  String TriedServers;

  bool Redirect();
  void LoadThreadExecute(TObject* Sender);
  bool Reconnect(bool reLogon);
  bool ConnectToAnyServer();
  bool ConnectToServer(TServerConnection& server, const String& host, const String& port);
  void ShowReconnectBanner(const String& text);
  void CloseReconnectBanner();

  // The log record of a start-up that did not end ready, and the exit status it calls for: 0 when
  // the user chose it (a hand-off, a cancelled logon, an update that was started), else non-zero.
  int ExitStatusOfStop() const;

 private:
  // The loading thread's end, served on the main thread; it only wakes the wait for the thread.
  void LoadThreadEnded(TObject* Sender);
  // How long the main thread may sleep waiting for queued work while the loading thread runs.
  static std::uint32_t MainThreadWaitMs();
  void Construct();
  void Teardown();
  void FreeStores();
  // The description, the directories and the rights, each on the current stores.
  bool LoadMetadata();
  // Says why the start-up ends, unless whoever ended it has said so.
  void TellWhyItEnds();

  bool ownsDataModule_ = false;
  int terminationsBefore_ = 0;
};

// The one keeper of the program while it runs; null before and after.
extern TObjectsKeeper* ObjectsKeeper;

// The question after a failed load of the description, directories or rights.
inline constexpr const char16_t* kLoadRetryText =
    u"Не удалось загрузить описание базы данных, справочники или права пользователя. \nПовторить загрузку?";

// Exit status of a start-up that failed to load what the main window needs.
inline constexpr int kExitLoadFailed = 6;
