#pragma once
// A logged-on client for benchmarks, as the program has it after logon: the demo database on SQLite
// behind the server double on loopback Ice, the directories and dynamic-forms stores connected with
// the administrator's session, and the main data module holding messages, metadata, directories and
// rights. A benchmark may add tables to the database before the double serves it.

#include "Sizes.h"

#include "DynoForms/ClientStoreDirectories.h"
#include "DynoForms/ClientStoreDynoforms.h"

#include "App/EventsKeeper.h"
#include "Platform/Rtl/Files.h"
#include "Transport/RemoteManager.h"
#include "Utils/Log/Termination.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "server/DataService.h"
#include "server/LogonService.h"
#include "server/ServerDouble.h"
#include "server/db/Demo.h"
#include "server/db/Users.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <time.h>

#include <unistd.h>

namespace bench {

class ClientSession {
 public:
  explicit ClientSession(const std::function<void(serverdb::Database&)>& extend = nullptr) : db(":memory:") {
    serverdb::DemoOptions options;
    options.password = u"демо";
    options.now = kNow;
    serverdb::CreateDemoDatabase(db, options);
    if (extend) extend(db);
    service = std::make_unique<server::DataService>(db);
    logon = std::make_unique<server::LogonService>(db);
    double_ = std::make_unique<server::ServerDouble>();
    logon->Register(*double_);
    service->ServeOn(*double_);
    folder = std::filesystem::temp_directory_path() / ("vesk-bench-client-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    rtl::SetUserDataDir(rtl::Utf8ToString(folder.string()));
    utils::SetTerminateProc([](int) {});
    params.SetValue(kParamConnectHost, u"127.0.0.1");
    params.SetValue(kParamConnectPort, IntToStr(double_->Port()));
    params.SetValue(kParamConnectTimeout, kCallTimeoutMs);
    manager = CreateIceClientRemoteManager(1, &params);
    serverdb::ConnectRequest request;
    request.connectName = u"admin";
    sessionId = serverdb::OpenSession(db, request, kNow);
    info.UserID = static_cast<double>(serverdb::AuthenticateSession(db, sessionId, u"демо", u"", kNow).userId);
    info.SessionId = rtl::Utf8ToString(sessionId);
    const TSessionHeaderEvent header([this](AnsiString& id) { id = sessionId; });
    auto directories = TClientStoreDirectories::Create(&info, &crypto, TReLogonEvent(), header);
    directories->attach(manager.get());
    directories->activate(manager.get());
    auto dynoforms = TClientStoreDynoforms::Create(&info, &crypto, TReLogonEvent(), header);
    dynoforms->attach(manager.get());
    dynoforms->activate(manager.get());
    dm = std::make_unique<TdmMain>(nullptr);
    dmMain = dm.get();
    LoadDefaultLangResources(1);
    TClientStoreDirectories* store = TClientStoreDirectories::Instance();
    store->GetMessages(dm->mdMESSAGES, dm->mdLANGUAGES);
    store->GetDBDescription(dm.get());
    store->GetDirectories(dm.get(), 0);
    TClientStoreDynoforms::Instance()->GetUserRights(dm.get());
    EventsKeeper = new TEventsKeeper();
  }
  ~ClientSession() {
    delete EventsKeeper;
    EventsKeeper = nullptr;
    dm.reset();
    dmMain = nullptr;
    TClientStoreDirectories::ReleaseInstance();
    TClientStoreDynoforms::ReleaseInstance();
    ClearDBDescription();
    manager.reset();
    double_.reset();
    std::filesystem::remove_all(folder);
  }
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  static constexpr double kNow = 45500;

  serverdb::Database db;
  std::unique_ptr<server::DataService> service;
  std::unique_ptr<server::LogonService> logon;
  std::unique_ptr<server::ServerDouble> double_;
  std::filesystem::path folder;
  TRemoteParamList params;
  std::unique_ptr<TIceClientRemoteManager> manager;
  TCryptoOperator crypto{transport::OperatorSettings{[](const String&, bool) { return String(); },
                                                     [] { return String(); }}};
  TConnectionInformation info;
  std::string sessionId;
  std::unique_ptr<TdmMain> dm;
};

inline double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The calling thread's processor time: the client's own work, not the waits of a loaded machine.
inline double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace bench
