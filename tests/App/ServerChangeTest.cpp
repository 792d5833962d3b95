// A server of the list stops while the user works: the next call finds it gone, the program goes on
// with the next server of the list, says so naming both, and reads the open lists again from the new
// server (their refresh buttons clicked once the call has ended), under a main window that names it.

#include "StartupTest.h"

#include "App/MainWindow.h"
#include "App/WindowsPanelManager.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "DynoForms/KeySearch.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"

#include <gtest/gtest.h>

#include <fstream>

using app_test::S;
using app_test::StartupWorld;

namespace {

// The second server of the list: its own copy of the demo, where one client is named otherwise.
struct SpareServer {
  SpareServer() {
    serverdb::DemoOptions options;
    options.password = app_test::kDemoPassword;
    LoadDemo(db, options);
    db.Exec("UPDATE CLIENTS SET LAST_NAME = 'Запасной' WHERE CLIENT_ID = 1001");
    logon = std::make_unique<server::LogonService>(db);
    data = std::make_unique<server::DataService>(db);
    logon->Register(double_);
    data->ServeOn(double_);
  }
  ~SpareServer() { double_.Stop(); }
  serverdb::Database db{":memory:"};
  std::unique_ptr<server::LogonService> logon;
  std::unique_ptr<server::DataService> data;
  server::ServerDouble double_;
};

TEST(App, AServerThatStopsIsReplacedWithAWordAndTheOpenListsAreReadAgain) {
  StartupWorld w;
  SpareServer spare;
  const auto list = w.user.Path() / "servers.xml";
  std::ofstream(list) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<remote version=\"1\"><locators></locators>"
                         "<servergroups><servergroup name=\"main\" priority=\"1\">"
                         "<server type=\"TUMAR4\" name=\"Основной\" host=\"127.0.0.1\" port=\""
                      << w.double_.Port()
                      << "\"/></servergroup><servergroup name=\"spare\" priority=\"2\"><server type=\"TUMAR4\" "
                         "name=\"Резервный\" host=\"127.0.0.1\" port=\"" << spare.double_.Port()
                      << "\"/></servergroup></servergroups></remote>\n";
  app_test::SetProgramArguments({"/XML:" + list.string(), "/USERNAME:admin"});
  w.AnswerLogon(app_test::kDemoPassword);
  {
    TObjectsKeeper keeper;
    ASSERT_TRUE(keeper.Ready) << "stop " << static_cast<int>(keeper.Stop);
    TMainWindowServices services;
    services.GetAlerts = [] { return AnsiString(); };
    services.ReloadDirectories = [] { return true; };
    services.DirectoriesFolder = S((w.user.Path() / "Directories").string());
    TfrmMain::SetServices(services);
    Application->CreateForm(frmMain);
    TfrmMain* window = frmMain;
    window->Show();
    ASSERT_NE(WindowsMan, nullptr);
    // A list docked in the strip, with the refresh button every list has.
    auto* listForm = new TForm(nullptr);
    listForm->SetName(u"frmCLIENTS");
    listForm->SetCaption(u"Клиенты");
    auto* refresh = new TButton(listForm);
    refresh->SetName(u"btnRefresh");
    refresh->SetParent(listForm);
    int refreshed = 0;
    refresh->OnClick = TNotifyEvent([&refreshed](TObject*) { ++refreshed; }, refresh);
    listForm->SetParent(window->pnlFrms);
    WindowsMan->AddNewForm(listForm, true, true, false, nullptr, -1, true);

    // The first server stops; the next call goes on on the second, once the user has logged on there.
    w.double_.Stop();
    w.AnswerLogon(app_test::kDemoPassword);
    AnsiString text;
    TPacker request(&text);
    dynoforms::AddKeySearch(request, 106, u"CLIENT_ID", 1001);
    TdxMemData rows(nullptr);
    ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(request, &rows));
    ASSERT_FALSE(rows.IsEmpty());
    EXPECT_EQ(rows.FieldByName(u"LAST_NAME")->AsString(), u"Запасной") << "the call went to the second server";

    std::vector<String> said;
    for (const auto& shown : w.ui.Shown())
      if (shown.Request.Caption == u"Сервер сменился") said.push_back(shown.Request.Text);
    ASSERT_EQ(said.size(), 1u) << "the user is told once";
    for (const char16_t* word : {u"«Основной (127.0.0.1:", u"«Резервный (127.0.0.1:", u"списки"})
      EXPECT_NE(said[0].find(word), String::npos) << app_test::U8(word) << " in " << app_test::U8(said[0]);
    EXPECT_EQ(refreshed, 0) << "not while the call is under way";
    Application->ProcessMessages();
    EXPECT_EQ(refreshed, 1) << "the open list is read again from the new server";
    EXPECT_NE(window->Caption().find(u"Резервный"), String::npos) << app_test::U8(window->Caption());

    WindowsMan->RemoveForm(listForm);
    delete listForm;
    delete window;
    Application->ProcessMessages();
    TfrmMain::SetServices({});
  }
  ClearDBDescription();
}

}  // namespace

namespace {

// A time-out in the settings that is no number of milliseconds: the logon goes on with the default,
// and the log names the setting, not the server list.
TEST(App, AConnectTimeoutThatIsNoNumberStopsNoLogonAndIsNamedInTheLog) {
  StartupWorld w;
  SystemSettings->Write(u"ConnectTimeout", u"30 сек");
  w.AnswerLogon(app_test::kDemoPassword);
  // Were the servers found unreachable, the user would give up at the question.
  w.ui.Answer(IDNO);
  try {
    TObjectsKeeper keeper;
    EXPECT_TRUE(keeper.Ready) << "stop " << static_cast<int>(keeper.Stop);
  } catch (const Exception& e) {
    ADD_FAILURE() << app_test::U8(e.Message());
  }
  EXPECT_EQ(w.ui.PendingAnswers(), 1) << "no question was asked";
  std::string log;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(w.user.Path() / "log")) {
    std::ifstream in(entry.path(), std::ios::binary);
    log += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(log.find("ConnectTimeout «30 сек»"), std::string::npos) << log;
  EXPECT_EQ(log.find("servers.xml"), std::string::npos) << log;
  ClearDBDescription();
}

}  // namespace
