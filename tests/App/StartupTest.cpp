// The start-up end to end over Ice against the double on the demo database: the loading window
// advancing, the logon answered, metadata, directories and rights loaded, then the main window with
// the demo's menu; and the ways start-up stops short, in process and as the program itself.

#include "StartupTest.h"

#include "App/MainWindow.h"
#include "ConnectionsManager/LogonSession.h"
#include "DynoForms/ClientStoreDirectories.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Metadata/SystemSettings.h"
#include "Transport/RemoteParamList.h"
#include "Transport/RetryBounds.h"

#include "../Qt/QtTestSupport.h"

#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using app_test::S;
using app_test::StartupWorld;

namespace {

std::vector<String> MainBar(TfrmMain& window) {
  std::vector<String> captions;
  TdxBarItemLinks* links = window.bmBar1->ItemLinks();
  for (int i = 0; i < links->Count(); ++i) captions.push_back(links->Items(i)->Item()->Caption());
  return captions;
}

// The whole start-up to the main window; the same with the Qt backend drawing the windows.
void StartsUpToTheMainWindow() {
  StartupWorld w;
  w.AnswerLogon(app_test::kDemoPassword);
  {
    TObjectsKeeper keeper;
    ASSERT_TRUE(keeper.Ready) << "stop " << static_cast<int>(keeper.Stop);
    EXPECT_EQ(keeper.Stop, TObjectsKeeper::TStop::None);
    EXPECT_EQ(keeper.ExitStatusOfStop(), 0);
    EXPECT_EQ(w.ui.PendingSteps(), 0);
    EXPECT_TRUE(w.terminations.empty());
    EXPECT_EQ(frmLoading, nullptr);

    // Logon first, then the description, the directories with the bar moving, then the rights.
    const auto seen = w.Seen();
    auto at = [&](const std::string& op) {
      for (std::size_t i = 0; i < seen.size(); ++i)
        if (seen[i].first == op) return static_cast<int>(i);
      return -1;
    };
    for (const char* op : {"GetMessages", "Connect", "GetDBDescription", "GetDirectory", "GetTableData"})
      EXPECT_GE(at(op), 0) << op;
    EXPECT_LT(at("Connect"), at("GetDBDescription"));
    EXPECT_LT(at("GetDBDescription"), at("GetDirectory"));
    EXPECT_LT(at("GetDirectory"), at("GetTableData")) << "the rights come after the directories";
    std::vector<int> progress;
    for (const auto& [op, value] : seen)
      if (op == "GetDirectory") progress.push_back(value);
    ASSERT_GT(progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.back(), progress.front()) << "the loading bar stood still";

    ASSERT_NE(dmMain, nullptr);
    EXPECT_GT(dmMain->mddirTABLES->RecordCount(), 60);
    EXPECT_GT(dmMain->mdUserRoles->RecordCount(), 0);
    ASSERT_NE(TClientStoreConnectionManager::Instance(), nullptr);
    EXPECT_EQ(TClientStoreConnectionManager::Instance()->GetUserName(), u"admin");

    TMainWindowServices services;
    services.GetAlerts = [] { return AnsiString(); };
    services.ReloadDirectories = [] { return true; };
    services.DirectoriesFolder = S((w.user.Path() / "Directories").string());
    TfrmMain::SetServices(services);
    auto* window = new TfrmMain(nullptr);
    window->Show();
    const String caption = window->Caption();
    EXPECT_EQ(caption.rfind(kProductTitle, 0), 0u) << app_test::U8(caption);
    EXPECT_EQ(MainBar(*window), (std::vector<String>{u"Страхование", u"Справочники", u"Отчеты",
                                                     u"Администрирование", u"Выход"}));
    delete window;
    Application->ProcessMessages();
    TfrmMain::SetServices({});
  }
  // An orderly end: the keeper let go of what it made.
  EXPECT_EQ(ObjectsKeeper, nullptr);
  EXPECT_EQ(TClientStoreConnectionManager::Instance(), nullptr);
  EXPECT_EQ(TClientStoreDirectories::Instance(), nullptr);
  ClearDBDescription();
}

TEST(App, StartUpAgainstTheDemoReachesTheMainWindow) { StartsUpToTheMainWindow(); }

// The demo's operator and auditor get the items of their work and the exit, each item of a
// submenu one that opens something.
TEST(App, DemoOperatorAndAuditorGetTheirMenus) {
  struct Case {
    const char* user;
    std::vector<String> bar;
    std::map<String, std::vector<String>> submenus;
  } cases[] = {
      {"ivanova",
       {u"Страхование", u"Справочники", u"Отчеты", u"Выход"},
       {{u"Страхование", {u"Клиенты", u"Договоры страхования", u"Страховые случаи", u"Страховые события",
                          u"Заявления о выплате", u"Бланки строгой отчетности", u"Новый договор"}},
        {u"Отчеты", {u"Шаблоны отчетов", u"Внешние отчеты"}}}},
      {"sidorov",
       {u"Страхование", u"Отчеты", u"Выход"},
       {{u"Страхование", {u"Клиенты", u"Договоры страхования", u"Страховые случаи", u"Страховые события",
                          u"Заявления о выплате", u"Бланки строгой отчетности"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    StartupWorld w;
    app_test::SetProgramArguments({"/XML:" + w.serverList.string(), std::string("/USERNAME:") + c.user});
    w.AnswerLogon(app_test::kDemoPassword);
    {
      TObjectsKeeper keeper;
      ASSERT_TRUE(keeper.Ready) << "stop " << static_cast<int>(keeper.Stop);
      TMainWindowServices services;
      services.GetAlerts = [] { return AnsiString(); };
      services.ReloadDirectories = [] { return true; };
      services.DirectoriesFolder = S((w.user.Path() / "Directories").string());
      TfrmMain::SetServices(services);
      auto* window = new TfrmMain(nullptr);
      window->Show();
      EXPECT_EQ(MainBar(*window), c.bar);
      TdxBarItemLinks* links = window->bmBar1->ItemLinks();
      for (int i = 0; i < links->Count(); ++i) {
        auto* sub = dynamic_cast<TdxBarSubItem*>(links->Items(i)->Item());
        const auto expected = c.submenus.find(links->Items(i)->Item()->Caption());
        if (sub == nullptr || expected == c.submenus.end()) continue;
        std::vector<String> items;
        for (int k = 0; k < sub->ItemLinks()->Count(); ++k) items.push_back(sub->ItemLinks()->Items(k)->Item()->Caption());
        EXPECT_EQ(items, expected->second) << app_test::U8(expected->first);
      }
      delete window;
      Application->ProcessMessages();
      TfrmMain::SetServices({});
    }
    ClearDBDescription();
  }
}

TEST(App, StartUpAgainstTheDemoReachesTheMainWindowWithQt) {
  qt_test::TQtSession qt;
  StartsUpToTheMainWindow();
}

// The title of every window as it appears: a window shows the caption it is meant to bear from its
// first moment, never its component name nor, for want of one, the program's name.
class TShownWindowTitles : public QObject {
 public:
  TShownWindowTitles() { qApp->installEventFilter(this); }
  ~TShownWindowTitles() override { qApp->removeEventFilter(this); }
  std::vector<QString> titles;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget != nullptr && widget->isWindow() &&
        (widget->windowType() == Qt::Window || widget->windowType() == Qt::Dialog))
      titles.push_back(widget->windowTitle());
    return false;
  }
};

TEST(App, EveryWindowOfTheStartUpAppearsWithItsCaption) {
  qt_test::TQtSession qt;
  TShownWindowTitles shown;
  StartsUpToTheMainWindow();
  ASSERT_GE(shown.titles.size(), 2u) << "the loading and the main window";
  for (const QString& title : shown.titles) {
    EXPECT_FALSE(title.trimmed().isEmpty()) << "a window without a caption";
    EXPECT_FALSE(title.startsWith(QStringLiteral("frm"))) << title.toStdString();
    EXPECT_NE(title, QStringLiteral("vesk"));
  }
}

// Alerts that the server holds for the user reach the main window's alerts submenu over Ice, each
// once.
TEST(App, AlertsFromTheServerReachTheMainWindow) {
  StartupWorld w;
  w.AnswerLogon(app_test::kDemoPassword);
  {
    TObjectsKeeper keeper;
    ASSERT_TRUE(keeper.Ready);
    TClientStoreConnectionManager* logon = TClientStoreConnectionManager::Instance();
    ASSERT_NE(logon, nullptr);
    const auto user = static_cast<std::int64_t>(logon->Session.UserID);
    ASSERT_GT(user, 0);
    w.db.Exec("DELETE FROM ALERTS");
    w.db.Exec("INSERT INTO ALERTS (USER_ID, TABLE_ID, PK_ID, PREVIEW_TEXT) VALUES (" + std::to_string(user) +
              ", 109, 2001, 'Истекает срок: договор 2001'), (" + std::to_string(user) +
              ", 113, 3002, 'Новый случай')," + "(" + std::to_string(user + 1) + ", 114, 1, 'чужое')");
    SystemSettings->Write(u"ENABLE_ALERTING", u"1");
    TMainWindowServices services;
    services.GetAlerts = [] {
      TClientStoreConnectionManager* store = TClientStoreConnectionManager::Instance();
      return store != nullptr ? store->GetAlerts() : AnsiString();
    };
    services.ReloadDirectories = [] { return true; };
    services.DirectoriesFolder = S((w.user.Path() / "Directories").string());
    TfrmMain::SetServices(services);
    auto* window = new TfrmMain(nullptr);
    window->Show();
    ASSERT_NE(window->AlertNotifier, nullptr);
    window->AlertNotifier->Poll();
    const auto& alerts = window->AlertNotifier->Alerts;
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0]->TableId, 109);
    EXPECT_EQ(alerts[0]->PkId, 2001);
    EXPECT_EQ(alerts[0]->PreviewText, S("Истекает срок: договор 2001"));
    EXPECT_EQ(alerts[1]->TableId, 113);
    EXPECT_EQ(alerts[1]->PreviewText, S("Новый случай"));
    // Delivered alerts do not come again.
    window->AlertNotifier->Poll();
    EXPECT_EQ(window->AlertNotifier->Alerts.size(), 2u);
    bool asked = false;
    for (const server::Request& r : w.double_.Requests()) asked |= r.operation == "GetAlerts";
    EXPECT_TRUE(asked);
    delete window;
    Application->ProcessMessages();
    TfrmMain::SetServices({});
  }
  ClearDBDescription();
}

// While the server takes its time, the main thread sleeps: it wakes for the loading thread's work
// and its end, not every millisecond.
TEST(App, StartUpSleepsWhileTheServerIsSlow) {
  StartupWorld w;
  w.AnswerLogon(app_test::kDemoPassword);
  std::atomic<int> pumps{0};
  std::atomic<int> pumpsWhileAnswering{-1};
  Application->SetProcessMessagesHook([&](int n) { pumps = n; });
  w.double_.SetResponder([&](const server::Request& r) -> std::optional<server::Answer> {
    if (r.operation == "GetDBDescription") {
      const int before = pumps;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      pumpsWhileAnswering = pumps - before;
    }
    return std::nullopt;
  });
  {
    TObjectsKeeper keeper;
    EXPECT_TRUE(keeper.Ready);
  }
  Application->SetProcessMessagesHook(nullptr);
  ClearDBDescription();
  ASSERT_GE(pumpsWhileAnswering, 0) << "the description was not asked for";
  EXPECT_LT(pumpsWhileAnswering, 30) << "the main thread polled while the server answered";
}

// A start-up that stops short ends not ready, with the exit status the reason calls for.
TEST(App, StartUpThatStopsShortEndsNotReady) {
  struct Case {
    const char* name;
    std::function<void(StartupWorld&)> arrange;
    TObjectsKeeper::TStop stop;
    int status;
  } cases[] = {
      {"description refused",
       [](StartupWorld& w) {
         w.AnswerLogon(app_test::kDemoPassword);
         w.double_.Script(server::Service::Directories, "GetDBDescription",
                          server::Answer::Raise({server::RemoteError::Kind::Database, 1, "нет описания", 1}));
       },
       TObjectsKeeper::TStop::Failed, kExitLoadFailed},
      {"messages refused",
       [](StartupWorld& w) {
         w.double_.Script(server::Service::Directories, "GetMessages",
                          server::Answer::Raise({server::RemoteError::Kind::Base, 1, "нет сообщений", 0}));
       },
       TObjectsKeeper::TStop::Failed, kExitLoadFailed},
      {"logon cancelled", [](StartupWorld& w) { w.CancelLogon(); }, TObjectsKeeper::TStop::Cancelled, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartupWorld w;
    c.arrange(w);
    {
      TObjectsKeeper keeper;
      EXPECT_FALSE(keeper.Ready);
      EXPECT_EQ(keeper.Stop, c.stop);
      EXPECT_EQ(keeper.ExitStatusOfStop(), c.status);
      EXPECT_EQ(w.ui.PendingSteps(), 0);
      EXPECT_EQ(frmLoading, nullptr);
    }
    EXPECT_EQ(ObjectsKeeper, nullptr);
    EXPECT_EQ(TClientStoreConnectionManager::Instance(), nullptr);
    EXPECT_EQ(TClientStoreDirectories::Instance(), nullptr);
    ClearDBDescription();
  }
}

// A logon the server refuses: its box is not shown over the loading window; the user logs on again.
TEST(App, LogonRefusalIsNotShownUnderTheLoadingWindow) {
  // Looks at the screen as each box comes up, then lets the script answer it.
  struct TWatch : vcl::IDialogHost {
    vcl::IDialogHost* inner = vcl::DialogHost();
    std::vector<bool> loadingVisible;
    int ShowDialog(const vcl::TDialogRequest& r) override {
      loadingVisible.push_back(frmLoading != nullptr && frmLoading->Visible());
      return inner->ShowDialog(r);
    }
    bool Idle(TCustomForm* modal) override { return inner->Idle(modal); }
    bool Popup(TPopupMenu& menu, int x, int y) override { return inner->Popup(menu, x, y); }
    void Beep() override { inner->Beep(); }
  };
  StartupWorld w;
  w.AnswerLogon(u"не тот пароль");
  w.AnswerLogon(app_test::kDemoPassword);
  TWatch watch;
  vcl::SetDialogHost(&watch);
  {
    TObjectsKeeper keeper;
    EXPECT_TRUE(keeper.Ready);
  }
  vcl::SetDialogHost(watch.inner);
  ASSERT_EQ(watch.loadingVisible.size(), 1u) << "the refusal";
  EXPECT_FALSE(watch.loadingVisible[0]);
  EXPECT_EQ(w.ui.PendingSteps(), 0);
  ClearDBDescription();
}

// A server that drops, times out, answers 206 forever, sends what is no packet or offers an unknown
// logon kind: the start-up asks whether to load again (the default is No), then says in one sentence
// why the program ends; never a main window without its menu, and no logon once the reconnect budget
// is spent.
TEST(App, StartUpOnAFailingServerSaysWhyItEnds) {
  using server::Answer;
  using server::Service;
  struct Case {
    const char* name;
    std::function<void(StartupWorld&)> arrange;
    int logons;         // logon dialogs answered
    bool retryAsked;    // the load failed after the logon
    const char16_t* why;
    const char16_t* clientText;  // a box of the client's own before the end
  } cases[] = {
      {"connection dropped on every rights call",
       [](StartupWorld& w) { w.double_.Script(Service::Dynoforms, "GetTableData", Answer::Drop()); },
       1 + transport::kReLogonRepeatLimit, true, u"соединение с сервером потеряно", clients::kConnectionLostText},
      {"message texts dropped",
       [](StartupWorld& w) { w.double_.Script(Service::Directories, "GetMessages", Answer::Drop()); }, 0, false,
       u"соединение с сервером потеряно", nullptr},
      {"206 forever on the directories",
       [](StartupWorld& w) {
         w.double_.Script(Service::Directories, "GetDirectory",
                          Answer::Raise({server::RemoteError::Kind::Unknown, 206, "контрольная сумма", 0}));
       },
       1, true, u"данные для работы с сервера не загружены", nullptr},
      {"description that is no packet",
       [](StartupWorld& w) {
         w.double_.Script(Service::Directories, "GetDBDescription", Answer::Reply({false, false, 0, "", {'x', 'y'}}));
       },
       1, true, u"данные для работы с сервера не загружены", clients::kBadReplyText},
      {"description too slow",
       [](StartupWorld& w) {
         SystemSettings->Write(kParamConnectTimeout, u"150");
         w.double_.Script(Service::Directories, "GetDBDescription",
                          Answer::Echo().After(std::chrono::milliseconds(600)));
       },
       1, true, u"сервер не ответил вовремя", nullptr},
      {"unknown logon kind",
       [](StartupWorld& w) {
         server::LogonSettings settings;
         settings.connectTypeOf = [](const String&) { return 7; };
         w.logon = std::make_unique<server::LogonService>(w.db, settings);
         w.logon->Register(w.double_);
       },
       1, false, u"сервер предложил способ входа, которого программа не знает", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartupWorld w;
    c.arrange(w);
    for (int i = 0; i < c.logons; ++i) w.AnswerLogon(app_test::kDemoPassword);
    {
      TObjectsKeeper keeper;
      EXPECT_FALSE(keeper.Ready);
      EXPECT_EQ(keeper.Stop, TObjectsKeeper::TStop::Failed);
      EXPECT_EQ(keeper.ExitStatusOfStop(), kExitLoadFailed);
      EXPECT_EQ(w.ui.PendingSteps(), 0) << "logon dialogs not asked for";
    }
    const std::vector<String> texts = w.ui.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), u"Программа завершает работу: " + String(c.why) + u".");
    EXPECT_EQ(w.ui.Shown().back().Request.Caption, Application->Title());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), String(kLoadRetryText)), c.retryAsked ? 1 : 0);
    if (c.clientText != nullptr) {
      auto box = std::find_if(w.ui.Shown().begin(), w.ui.Shown().end(),
                              [&](const vcl::TShownDialog& d) { return d.Request.Text == c.clientText; });
      ASSERT_NE(box, w.ui.Shown().end());
      EXPECT_EQ(box->Request.Caption, Application->Title()) << "under the client's own caption";
    }
    ClearDBDescription();
  }
}

// The program itself against the double: a load that fails logs it and ends with a non-zero status.
TEST(App, ProgramWhoseLoadFailsLogsItAndEndsNonZero) {
  StartupWorld w;
  w.double_.Script(server::Service::Directories, "GetMessages",
                   server::Answer::Raise({server::RemoteError::Kind::Base, 1, "нет сообщений", 0}));
  TempDir home, runtime;
  ::chmod(runtime.Path().c_str(), 0700);
  // The program logs in Windows-1251 in the per-user folder; a log beside it would count too.
  const auto logFolder = std::filesystem::path(VESK_PROGRAM).parent_path() / "log";
  std::filesystem::create_directories(logFolder);
  std::map<std::filesystem::path, std::uintmax_t> before;
  for (const auto& entry : std::filesystem::directory_iterator(logFolder)) before[entry.path()] = entry.file_size();
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("HOME", home.Path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.Path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.Path() / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("VESK_ANSWER_DIALOGS", "1", 1);
    ::unsetenv("VESK_USER_DIR");
    const std::string xml = "/XML:" + w.serverList.string();
    ::execl(VESK_PROGRAM, VESK_PROGRAM, xml.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), kExitLoadFailed);
  std::string log;
  for (const auto& [path, size] : before) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size));
    log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const auto& entry : std::filesystem::directory_iterator(logFolder))
    if (!before.count(entry.path())) {
      std::ifstream in(entry.path(), std::ios::binary);
      log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Path()))
    if (entry.is_regular_file() && entry.path().extension() == ".log") {
      std::ifstream in(entry.path(), std::ios::binary);
      log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  EXPECT_NE(log.find(rtl::StringToAnsi(u"Ошибка загрузки")), std::string::npos);
  bool reached = false;
  for (const server::Request& r : w.double_.Requests()) reached |= r.operation == "GetMessages";
  EXPECT_TRUE(reached) << "the program did not reach the double";
}

}  // namespace

namespace {

// Run by its own test under Xvfb with the xcb platform (disabled elsewhere): the main window on the
// demo database with its whole menu bar, against its reference picture (VESK_UPDATE_PICTURES=1
// writes it anew, VESK_KEEP_PICTURES=<folder> keeps what was drawn).
TEST(App, DISABLED_MainWindowOnTheDemoUnderXvfb) {
  qt_test::TQtSession qt;
  StartupWorld w;
  w.AnswerLogon(app_test::kDemoPassword);
  TObjectsKeeper keeper;
  ASSERT_TRUE(keeper.Ready);
  TMainWindowServices services;
  services.GetAlerts = [] { return AnsiString(); };
  services.ReloadDirectories = [] { return true; };
  services.DirectoriesFolder = S((w.user.Path() / "Directories").string());
  TfrmMain::SetServices(services);
  auto* window = new TfrmMain(nullptr);
  window->SetBounds(0, 0, 900, 500);
  window->Show();
  for (int i = 0; i < 20; ++i) Application->ProcessMessages();
  // It opens maximised: the whole screen, its menu bar unfolded.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window->WindowState(), wsMaximized);
  EXPECT_EQ(window->BoundsRect(), Rect(screen.left(), screen.top(), screen.right() + 1, screen.bottom() + 1));
  EXPECT_EQ(qtui::WidgetOf(*window)->size(), QSize(window->ClientWidth(), window->ClientHeight()));
  // The window, and under it each menu of the main bar dropped down in turn, side by side.
  const QImage bar = qtui::Grab(*window);
  std::vector<QImage> menus;
  QWidget* top = qtui::WidgetOf(*window);
  for (QToolButton* button : top->findChildren<QToolButton*>()) {
    QMenu* menu = button->menu();
    if (menu == nullptr || !button->isVisible()) continue;
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    menus.push_back(menu->grab().toImage());
    menu->close();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  EXPECT_EQ(menus.size(), 4u) << "the submenus of the main bar";
  int width = bar.width(), below = 0, x = 0;
  for (const QImage& m : menus) {
    x += m.width();
    below = std::max(below, m.height());
  }
  QImage picture(std::max(width, x), bar.height() + below, QImage::Format_RGB32);
  picture.fill(Qt::white);
  {
    QPainter painter(&picture);
    painter.drawImage(0, 0, bar);
    x = 0;
    for (const QImage& m : menus) {
      painter.drawImage(x, bar.height(), m);
      x += m.width();
    }
  }
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
    picture.save(QString::fromUtf8(keep) + "/main-window-demo.png");
  const char* dir = std::getenv("VESK_TEST_FIXTURES");
  const QString reference =
      QString::fromUtf8((std::string(dir ? dir : "tests/fixtures") + "/App/main-window-demo.png").c_str());
  const qtui::TImageComparison c = qtui::CompareWithReference(picture, reference);
  EXPECT_TRUE(c.Matches(0.01)) << c.Differing << " of " << c.Total << " pixels differ";
  delete window;
  Application->ProcessMessages();
  TfrmMain::SetServices({});
  ClearDBDescription();
}

}  // namespace
