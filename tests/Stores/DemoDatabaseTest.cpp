// The start-up loads over real Ice against the double on its demo database: message texts, the
// database description, the directories twice (fetched, then from the cache) and the user's rights,
// for users of each kind.

#include "DynoForms/ClientStoreDirectories.h"
#include "DynoForms/ClientStoreDynoforms.h"

#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/UiScript.h"
#include "Transport/RemoteManager.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Log/Termination.h"
#include "server/DataService.h"
#include "server/LogonService.h"
#include "server/ServerDouble.h"
#include "server/db/Demo.h"
#include "server/db/Users.h"

#include "DemoTemplate.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace {

// Plays the client's start-up against a server double that serves an in-memory demo database, once
// for each of four users. Each turn opens and authenticates a session, creates both stores on the
// shared manager, and then loads messages, the database description, directories and rights into a
// new TdmMain. The order matters, since the directories load works with the description read
// before it. A user with roles loads the directories twice, to tell fetching from the file cache,
// while the user without roles must end in a recorded termination. The user data folder, the store
// instances and the terminate procedure are process-wide and are put back at the end.
TEST(DemoDatabase, StartUpLoadsForEachKindOfUser) {
  // The process id keeps test processes running at the same time out of each other's cache files.
  const auto folder = std::filesystem::temp_directory_path() / ("vesk-demo-loads-" + std::to_string(::getpid()));
  serverdb::Database db(":memory:");
  serverdb::DemoOptions options;
  options.password = u"демо";
  // The same value is passed to OpenSession and AuthenticateSession below, so the data and the
  // sessions agree on the time whatever the clock says.
  options.now = 45500;
  LoadDemo(db, options);
  server::DataService service(db);
  server::LogonService logon(db);
  server::ServerDouble double_;
  logon.Register(double_);
  service.ServeOn(double_);
  TRemoteParamList params;
  params.SetValue(kParamConnectHost, u"127.0.0.1");
  params.SetValue(kParamConnectPort, IntToStr(double_.Port()));
  params.SetValue(kParamConnectTimeout, u"10000");
  auto manager = CreateIceClientRemoteManager(1, &params);
  TCryptoOperator crypto(transport::OperatorSettings{[](const String&, bool) { return String(); }, [] { return String(); }});
  vcl::TUiScript ui;
  std::vector<int> terminations;
  utils::SetTerminateProc([&](int status) { terminations.push_back(status); });

  struct Case {
    const char16_t* user;
    bool hasRoles;
  } cases[] = {{u"admin", true}, {u"ivanova", true}, {u"sidorov", true}, {u"norole", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.user));
    // Directory files left by the previous user would serve this user's first load, and the check
    // for more than one fetch would fail.
    std::filesystem::remove_all(folder);
    rtl::SetUserDataDir(rtl::Utf8ToString(folder.string()));
    TConnectionInformation info;
    serverdb::ConnectRequest request;
    request.connectName = c.user;
    const std::string session = serverdb::OpenSession(db, request, 45500);
    info.UserID = static_cast<double>(serverdb::AuthenticateSession(db, session, u"демо", u"", 45500).userId);
    info.SessionId = rtl::Utf8ToString(session);
    const TSessionHeaderEvent header([&](AnsiString& id) { id = session; });
    // The pointer returned by Create is dropped at once, so the loop relies on the class keeping
    // its own instance, the one Instance() returns later.
    for (auto* store : {static_cast<TClientRemoteObjectStore*>(TClientStoreDirectories::Create(&info, &crypto, TReLogonEvent(), header).get()),
                        static_cast<TClientRemoteObjectStore*>(TClientStoreDynoforms::Create(&info, &crypto, TReLogonEvent(), header).get())}) {
      store->attach(manager.get());
      store->activate(manager.get());
    }
    TdmMain dm(nullptr);
    TClientStoreDirectories* directories = TClientStoreDirectories::Instance();
    ASSERT_TRUE(directories->GetMessages(dm.mdMESSAGES, dm.mdLANGUAGES));
    EXPECT_GT(dm.mdMESSAGES->RecordCount(), 0);
    EXPECT_EQ(dm.mdLANGUAGES->RecordCount(), 2);
    ASSERT_TRUE(directories->GetDBDescription(&dm));
    EXPECT_GT(dm.mddirTABLES->RecordCount(), 60);
    // Cleared here so that the counts below cover the directories load alone.
    double_.ClearRequests();
    terminations.clear();
    // The answer has to be queued before the call that shows the box. It is queued just for the
    // user expected to see one.
    if (!c.hasRoles) ui.Answer(IDOK);
    const bool loaded = directories->GetDirectories(&dm, 0);
    EXPECT_EQ(loaded, c.hasRoles);
    if (!c.hasRoles) {
      EXPECT_EQ(terminations, std::vector<int>{kExitNoRoles});
      continue;
    }
    int first = 0;
    for (const server::Request& r : double_.Requests()) first += r.operation == "GetDirectory";
    // How many directories are fetched depends on the demo data; more than one is enough to differ
    // from the second start, which fetches exactly one.
    EXPECT_GT(first, 1);
    ASSERT_NE(GetTableInfo(serverdb::demo::kClients), nullptr);
    EXPECT_NE(dm.FindComponent(u"mddirMAIN_MENU_ITEMS"), nullptr);
    // A second start: only the menu is fetched again.
    double_.ClearRequests();
    // The folder is untouched between the two loads, so files written by the first can answer the
    // second.
    ASSERT_TRUE(directories->GetDirectories(&dm, 0));
    int second = 0;
    for (const server::Request& r : double_.Requests()) second += r.operation == "GetDirectory";
    EXPECT_EQ(second, 1);
    ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetUserRights(&dm));
    EXPECT_GT(dm.mdUserRoles->RecordCount(), 0);
    EXPECT_GT(dm.mdUserRolesActions->RecordCount(), 0);
    EXPECT_TRUE(terminations.empty());
  }
  // One box over the four turns: the one shown to `norole`. The other users saw none.
  EXPECT_EQ(ui.Shown().size(), 1u);
  TClientStoreDirectories::ReleaseInstance();
  TClientStoreDynoforms::ReleaseInstance();
  // The installed lambda refers to the local `terminations`, so it is removed before that vector
  // goes out of scope.
  utils::SetTerminateProc({});
  rtl::SetUserDataDir(String());
  std::filesystem::remove_all(folder);
}

}  // namespace
