#pragma once
// The record forms over real Ice: the double serves its demo database on loopback, a demo user logs
// on, and the start-up's loads (messages, the database description, the directories, the user's
// rights) fill the main data module and the metadata cache, as the program does before a form
// opens. Goldens of built forms live in tests/fixtures/Forms; VESK_UPDATE_DUMPS rewrites them.

#include "DynoForms/ClientStoreDirectories.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "Forms/FormCreator.h"

#include "App/EventsKeeper.h"
#include "App/GridUtils.h"
#include "Platform/Cx/cxComponentDump.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/UiScript.h"
#include "Transport/RemoteManager.h"
#include "Utils/Log/Termination.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "server/DataService.h"
#include "server/LogonService.h"
#include "server/ServerDouble.h"
#include "server/db/Demo.h"
#include "server/db/DemoOtherIds.h"
#include "server/db/Users.h"

#include "DemoTemplate.h"
#include "StartupReplyCache.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <unistd.h>

namespace forms_test {

namespace demo = serverdb::demo;

// The demo database and the double serving it, made once per test program; or the second database
// (the demo under other ids, server/db/DemoOtherIds.h).
struct DemoServer {
  explicit DemoServer(bool otherIds = false) : db(":memory:") {
    serverdb::DemoOptions options;
    options.password = u"демо";
    options.now = 45500;
    LoadDemo(db, options);
    if (otherIds) ids = serverdb::RenumberDemoCatalogue(db);
    {
      serverdb::Statement last(db, "SELECT ifnull(MAX(LM_TEMPLATE_ID), 0) FROM LM_TEMPLATES");
      lastTemplate = last.Step() ? last.Int64(0) : 0;
    }
    service = std::make_unique<server::DataService>(db);
    replies = std::make_unique<StartupReplyCache>(db, *service);
    logon = std::make_unique<server::LogonService>(db);
    double_ = std::make_unique<server::ServerDouble>();
    logon->Register(*double_);
    service->ServeOn(*double_);
  }
  serverdb::Database db;
  // The second database's ids by the demo's; empty on the demo.
  serverdb::CatalogueRenumbering ids;
  // The demo's own templates end here; tests take away those added after.
  std::int64_t lastTemplate = 0;
  std::unique_ptr<server::DataService> service;
  // Tests log on again and again: the start-up's replies are made once while nothing changes.
  std::unique_ptr<StartupReplyCache> replies;
  std::unique_ptr<server::LogonService> logon;
  std::unique_ptr<server::ServerDouble> double_;
};

// Made by the first test that needs it and stopped after the last test, before global destruction
// (the communicator must not outlive main).
class DemoEnvironment : public ::testing::Environment {
 public:
  static DemoServer& Get(bool otherIds = false) {
    std::unique_ptr<DemoServer>& server = otherIds ? second_ : server_;
    if (!server) server = std::make_unique<DemoServer>(otherIds);
    return *server;
  }
  void TearDown() override {
    server_.reset();
    second_.reset();
  }

 private:
  static inline std::unique_ptr<DemoServer> server_;
  static inline std::unique_ptr<DemoServer> second_;
};

inline DemoServer& Demo(bool otherIds = false) {
  static const bool registered = (::testing::AddGlobalTestEnvironment(new DemoEnvironment), true);
  (void)registered;
  return DemoEnvironment::Get(otherIds);
}

// The second database, served as the demo is.
inline DemoServer& SecondDemo() { return Demo(true); }

// A session of its own on the demo for another of its users, logged on with the demo's password:
// what a second copy of the program sends as.
inline std::string DemoSession(const String& user) {
  serverdb::ConnectRequest request;
  request.connectName = user;
  const std::string session = serverdb::OpenSession(Demo().db, request, 45500);
  serverdb::AuthenticateSession(Demo().db, session, u"демо", u"", 45500);
  return session;
}

class FormsFixture : public ::testing::Test {
 protected:
  void SetUp() override { LogOnAs(u"admin"); }

  void TearDown() override {
    forms_.clear();
    manager_.reset();
    dm_.reset();
    TClientStoreDirectories::ReleaseInstance();
    TClientStoreDynoforms::ReleaseInstance();
    ClearDBDescription();
    delete EventsKeeper;
    EventsKeeper = nullptr;
    ResetLayoutIniFile();
    utils::SetTerminateProc({});
    rtl::SetUserDataDir(String());
    if (!homeKept_) std::filesystem::remove_all(folder_);
  }

  // The double the fixture's sessions go to.
  virtual DemoServer& Server() { return Demo(); }

  // A session of the demo user with everything the start-up loads; in a folder of its own, or in
  // home, the user's folder kept from an earlier session with its cached directories (the test
  // removes it).
  void LogOnAs(const String& user, const std::filesystem::path& home = {}) {
    if (dm_) TearDown();
    homeKept_ = !home.empty();
    folder_ = homeKept_ ? home
                        : std::filesystem::temp_directory_path() /
                              ("vesk-forms-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    if (!homeKept_) std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    rtl::SetUserDataDir(rtl::Utf8ToString(folder_.string()));
    ResetLayoutIniFile();
    utils::SetTerminateProc([](int) {});
    DemoServer& demo = Server();
    params_.SetValue(kParamConnectHost, u"127.0.0.1");
    params_.SetValue(kParamConnectPort, IntToStr(demo.double_->Port()));
    // A sanitized build on a loaded machine can take over ten seconds for a large save.
    params_.SetValue(kParamConnectTimeout, u"60000");
    if (!manager_) manager_ = CreateIceClientRemoteManager(1, &params_);
    serverdb::ConnectRequest request;
    request.connectName = user;
    session_ = serverdb::OpenSession(demo.db, request, 45500);
    info_.UserID = static_cast<double>(serverdb::AuthenticateSession(demo.db, session_, u"демо", u"", 45500).userId);
    info_.SessionId = rtl::Utf8ToString(session_);
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto directories = TClientStoreDirectories::Create(&info_, &crypto_, TReLogonEvent(), header);
    directories->attach(manager_.get());
    directories->activate(manager_.get());
    auto dynoforms = TClientStoreDynoforms::Create(&info_, &crypto_, TReLogonEvent(), header);
    dynoforms->attach(manager_.get());
    dynoforms->activate(manager_.get());
    dm_ = std::make_unique<TdmMain>(nullptr);
    dmMain = dm_.get();
    LoadDefaultLangResources(1);
    TClientStoreDirectories* store = TClientStoreDirectories::Instance();
    ASSERT_TRUE(store->GetMessages(dm_->mdMESSAGES, dm_->mdLANGUAGES));
    ASSERT_TRUE(store->GetDBDescription(dm_.get()));
    ASSERT_TRUE(store->GetDirectories(dm_.get(), 0));
    ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetUserRights(dm_.get()));
    EventsKeeper = new TEventsKeeper();
  }

  // A creator as the form controller makes one.
  std::unique_ptr<TFormCreator> MakeCreator(TLinkMinder* minder = nullptr) {
    return std::make_unique<TFormCreator>(dm_->mddirTABLES_FIELDS, dm_->mddirTABLES, dm_->mddirTABLES_REFERENCES,
                                          dm_->mddirTABLES_FIELDS_GROUPS, dm_->sc, dm_->MainGridBandedStyleScheet,
                                          dm_->ColorScheme(), dm_->ButtonImages, nullptr, minder);
  }

  // The record form of the table; the test owns it.
  TWinControl* BuildForm(double tableId, TLinkMinder* minder = nullptr, int toolBarKind = 0) {
    auto creator = MakeCreator(minder);
    TStringList hidden;
    TWinControl* form =
        creator->CreateRecordForm(toolBarKind, tableId, nullptr, &hidden, nullptr, nullptr, false, TFormCreatedEvent());
    if (form != nullptr) forms_.emplace_back(form);
    creators_.push_back(std::move(creator));
    return form;
  }

  std::filesystem::path folder_;
  bool homeKept_ = false;
  TRemoteParamList params_;
  std::unique_ptr<TIceClientRemoteManager> manager_;
  TCryptoOperator crypto_{transport::OperatorSettings{[](const String&, bool) { return String(); },
                                                      [] { return String(); }}};
  TConnectionInformation info_;
  std::string session_;
  std::unique_ptr<TdmMain> dm_;
  std::vector<std::unique_ptr<TFormCreator>> creators_;
  std::vector<std::unique_ptr<TComponent>> forms_;
  vcl::TUiScript ui_;
};

// The rows of a table whose field equals the value, as the server answers a search.
inline bool Fetch(TdxCustomMemData* into, double tableId, const String& field, double value) {
  AnsiString text;
  TPacker p(&text);
  p.AddDouble(u"Search_In_Table_ID", tableId);
  p.AddInteger(field + u"_Search_Type", 0);
  p.AddInteger(field + u"_Search_Data_Type", 6);
  p.AddDouble(field + u"_Search_Value", value);
  return TClientStoreDynoforms::Instance()->GetTableData(p, into);
}

inline std::filesystem::path FixturePath(const std::string& name) {
  const char* root = std::getenv("VESK_TEST_FIXTURES");
  return std::filesystem::path(root != nullptr ? root : "tests/fixtures") / "Forms" / name;
}

// Compares a dump with its golden file; prints the differing lines. VESK_UPDATE_DUMPS rewrites it.
inline void ExpectMatchesGolden(const String& dump, const std::string& name) {
  const std::string actual = rtl::StringToUtf8(dump);
  const std::filesystem::path path = FixturePath(name);
  if (std::getenv("VESK_UPDATE_DUMPS") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden " << path << "; run with VESK_UPDATE_DUMPS=1 to write it";
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == actual) return;
  std::istringstream a(actual), e(expected.str());
  std::string la, le;
  std::string diff;
  int line = 0, shown = 0;
  while (shown < 20) {
    const bool ga = static_cast<bool>(std::getline(a, la));
    const bool ge = static_cast<bool>(std::getline(e, le));
    if (!ga && !ge) break;
    ++line;
    if (ga && ge && la == le) continue;
    diff += "line " + std::to_string(line) + "\n- " + (ge ? le : "(none)") + "\n+ " + (ga ? la : "(none)") + "\n";
    ++shown;
  }
  ADD_FAILURE() << path << " differs:\n" << diff;
}

inline const TControl* Control(const TComponent* form, const char16_t* name) {
  return dynamic_cast<const TControl*>(form->FindComponent(name));
}

}  // namespace forms_test
