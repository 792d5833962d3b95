#pragma once
// A logged-on client against the demo database behind the server double on loopback Ice: the
// administrator and ivanova both connected, the stores of the administration windows attached,
// and the main data module loaded as after logon. Whose session a call carries is switched with
// ActAs, so one client can show what each user may do. It serves the demo, or the second database
// (the demo under other ids, server/db/DemoOtherIds.h) when asked.

#include "ASManage/ClientStoreASManage.h"
#include "DynoForms/ClientStoreDirectories.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "Lumar/ClientStoreLumar.h"

#include "App/EventsKeeper.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/UiScript.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"
#include "Transport/RemoteManager.h"
#include "Utils/Log/Termination.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "server/DataService.h"
#include "server/LogonService.h"
#include "server/ServerDouble.h"
#include "server/db/Demo.h"
#include "server/db/DemoOtherIds.h"
#include "server/db/QueryError.h"
#include "server/db/Users.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>
#include <string>

#include <unistd.h>

namespace admin_test {

inline constexpr double kNow = 45500;

enum class DemoDatabase { Demo, OtherIds };

class AdminClient {
 public:
  explicit AdminClient(DemoDatabase database = DemoDatabase::Demo) : db(":memory:") {
    serverdb::DemoOptions options;
    options.password = u"демо";
    options.now = kNow;
    serverdb::CreateDemoDatabase(db, options);
    if (database == DemoDatabase::OtherIds) ids = serverdb::RenumberDemoCatalogue(db);
    service = std::make_unique<server::DataService>(db);
    logon = std::make_unique<server::LogonService>(db);
    double_ = std::make_unique<server::ServerDouble>();
    logon->Register(*double_);
    // Every call is counted by its operation before the double answers it.
    for (const char* op : {"GetTableData", "SetTableRecords", "DelTableRecord"}) Count(server::Service::Dynoforms, op);
    Count(server::Service::Lumar, "GetQueryResult");
    WidenDump();
    service->ServeOn(*double_);
    folder = std::filesystem::temp_directory_path() / ("vesk-admin-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    rtl::SetUserDataDir(rtl::Utf8ToString(folder.string()));
    utils::SetTerminateProc([](int) {});
    params.SetValue(kParamConnectHost, u"127.0.0.1");
    params.SetValue(kParamConnectPort, IntToStr(double_->Port()));
    // A sanitized build on a loaded machine can take over ten seconds for a large save.
    params.SetValue(kParamConnectTimeout, u"60000");
    manager = CreateIceClientRemoteManager(1, &params);
    admin = Open(u"admin", u"10.0.0.1");
    ivanova = Open(u"ivanova", u"10.0.0.2");
    current = admin;
    info.UserID = 901;
    info.SessionId = rtl::Utf8ToString(admin);
    const TSessionHeaderEvent header([this](AnsiString& id) { id = current; });
    Attach(TClientStoreDirectories::Create(&info, &crypto, TReLogonEvent(), header));
    Attach(TClientStoreDynoforms::Create(&info, &crypto, TReLogonEvent(), header));
    Attach(TClientStoreLumar::Create(&info, &crypto, TReLogonEvent(), header));
    Attach(TClientStoreASManage::Create(&info, &crypto, TReLogonEvent(), header));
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
  ~AdminClient() {
    delete EventsKeeper;
    EventsKeeper = nullptr;
    dm.reset();
    dmMain = nullptr;
    TClientStoreASManage::ReleaseInstance();
    TClientStoreLumar::ReleaseInstance();
    TClientStoreDirectories::ReleaseInstance();
    TClientStoreDynoforms::ReleaseInstance();
    ClearDBDescription();
    manager.reset();
    double_.reset();
    std::filesystem::remove_all(folder);
  }
  AdminClient(const AdminClient&) = delete;
  AdminClient& operator=(const AdminClient&) = delete;

  // The session the next calls carry.
  void ActAs(const std::string& session) { current = session; }

  // One request as the double received it: the operation and every key with its value as text.
  struct Request {
    std::string op;
    std::map<String, String> keys;
    String Get(const String& name) const {
      const auto found = keys.find(UpperCase(name));
      return found == keys.end() ? String(u"<none>") : found->second;
    }
  };
  std::vector<Request> Requests() {
    std::lock_guard lock(mutex);
    return requests;
  }
  // When not 0, the double's thread dump is that many characters long.
  std::atomic<std::size_t> dumpSize{0};

  // The double refuses the operation from now on (as a database refusal).
  void Refuse(const std::string& op) {
    std::lock_guard lock(mutex);
    refused.insert(op);
  }

  int Calls(const std::string& op) {
    std::lock_guard lock(mutex);
    return calls[op];
  }
  void ResetCalls() {
    std::lock_guard lock(mutex);
    calls.clear();
    requests.clear();
  }

  serverdb::Database db;
  // The second database's ids by the demo's; empty on the demo.
  serverdb::CatalogueRenumbering ids;
  std::unique_ptr<server::DataService> service;
  std::unique_ptr<server::LogonService> logon;
  std::unique_ptr<server::ServerDouble> double_;
  std::filesystem::path folder;
  TRemoteParamList params;
  std::unique_ptr<TIceClientRemoteManager> manager;
  TCryptoOperator crypto{transport::OperatorSettings{[](const String&, bool) { return String(); },
                                                     [] { return String(); }}};
  TConnectionInformation info;
  std::string admin, ivanova, current;
  std::unique_ptr<TdmMain> dm;

  // A further session opened and logged on, as another start of the program would.
  std::string Open(const String& name, const String& address) {
    serverdb::ConnectRequest request;
    request.connectName = name;
    request.address = address;
    const std::string id = serverdb::OpenSession(db, request, kNow);
    serverdb::AuthenticateSession(db, id, u"демо", u"", kNow);
    return id;
  }

 private:
  template <class Store>
  void Attach(const std::shared_ptr<Store>& store) {
    store->attach(manager.get());
    store->activate(manager.get());
  }
  void Count(server::Service service_, const char* op) {
    const server::DataService::Operation* found = service->Find(service_, op);
    ASSERT_NE(found, nullptr);
    auto handler = found->handler;
    const std::string name = op;
    service->Register(service_, op, {[this, handler, name](std::string& payload, const serverdb::SessionInfo& s) {
                        {
                          std::lock_guard lock(mutex);
                          ++calls[name];
                          requests.push_back({name, KeysOf(payload)});
                          if (refused.count(name))
                            throw serverdb::DbError(serverdb::kErrNotAllowed, "refused by the test");
                        }
                        return handler(payload, s);
                      }});
  }

  void WidenDump() {
    auto handler = service->Find(server::Service::ASManage, "GetConnectedUsers")->handler;
    service->Register(server::Service::ASManage, "GetConnectedUsers",
                      {[this, handler](std::string& payload, const serverdb::SessionInfo& s) {
                        std::string reply = handler(payload, s);
                        if (const std::size_t size = dumpSize.load()) {
                          TPacker p(&reply);
                          p.AddString(u"ThreadDump", String(size, u'x'));
                          reply = p.GetPacket();
                        }
                        return reply;
                      }});
  }
  static std::map<String, String> KeysOf(const std::string& payload) {
    AnsiString copy = payload;
    TPacker p(&copy);
    std::map<String, String> out;
    for (int i = 0; i < p.Count(); ++i) {
      TPackerParameter* param = p.ParameterAt(i);
      out[UpperCase(param->Name)] = param->Type == utils::kPackerBlob ? rtl::AnsiToString(p.GetAnsiString(param->Name))
                                                                       : p.GetString(param->Name);
    }
    return out;
  }

  std::mutex mutex;
  std::map<std::string, int> calls;
  std::vector<Request> requests;
  std::set<std::string> refused;
};

}  // namespace admin_test
