// The version check at logon: the decision, the question, the installer's download over HTTPS
// through the download dialog and its hand-over to the desktop's opener.

#include "ConnectionsManager/UpdateForm.h"
#include "ConnectionsManager/VersionUpdate.h"
#include "HttpsTestServer.h"
#include "Platform/Vcl/ComponentDump.h"
#include "Platform/Win/Shell.h"
#include "UpdateTestSupport.h"
#include "Utils/Download/HttpFtpGrabber.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace update_test;

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new update_test::Environment);

const String kQuestionStart = u"Доступно обновление версии ";
const String kDownloadError = u"Ошибка скачивания обновления. \nПроверьте подключение к Интернету.";

AnsiString VersionAnswer(const String& version) {
  return Packet([&](TPacker& p) { p.AddString(u"Version", version); });
}

AnsiString OfferAnswer(const String& url, const String& fileName) {
  return Packet([&](TPacker& p) {
    p.AddString(u"Version", u"2.0.0.0");
    if (!url.empty()) p.AddString(u"Url", url);
    if (!fileName.empty()) p.AddString(u"FileName", fileName);
    p.AddString(u"login", u"update");
    p.AddString(u"pass", u"s3cret");
  });
}

bool QuestionAsked(const vcl::TUiScript& ui) {
  for (const String& text : ui.Texts())
    if (text.starts_with(kQuestionStart)) return true;
  return false;
}

// A TCP port that accepts connections and never answers: a download that only Cancel ends.
class SilentPort {
 public:
  SilentPort() { fd_ = testsupport::ListenOnLoopback(port_); }
  ~SilentPort() { ::close(fd_); }
  String Url() const { return u"https://127.0.0.1:" + IntToStr(port_) + u"/setup.bin"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(ConnectionsManager, AsksOnlyWhenTheServerIsNewer) {
  struct Case {
    String server;
    bool asked;
  };
  // Client "1.0.0.1". Another number of parts counts as newer, whatever the numbers; a text that
  // is no version never asks.
  const Case cases[] = {
      {u"1.0.0.2", true},  {u"1.1.0.0", true},   {u"1.0.0.1", false}, {u"1.0.0.0", false}, {u"0.9.9.9", false},
      {u"0.1.0", true},    {u"1.0.0.1.0", true}, {u"", false},        {u"новая", false},   {u"1.0.x.2", false},
      {u"1..0.2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.server));
    connections::SetVersionCompared(false);
    session_.versionRequests.clear();
    session_.versionAnswer = VersionAnswer(c.server);
    vcl::TUiScript ui;
    ui.Answer(IDNO);
    connections::TVersionUpdate updater = Updater();
    EXPECT_FALSE(updater.CheckClientVersion());
    EXPECT_TRUE(connections::VersionCompared());
    EXPECT_EQ(QuestionAsked(ui), c.asked);
    EXPECT_FALSE(updater.UpdateStarted);
    if (c.asked) {
      ASSERT_EQ(ui.Shown().size(), 1u);
      EXPECT_EQ(ui.Shown()[0].Request.Text, kQuestionStart + c.server + u" \nХотите установить обновление?");
      EXPECT_EQ(ui.Shown()[0].Request.Caption, u"Внимание");
      EXPECT_EQ(ui.Shown()[0].Request.Flags, 292);
    }
    ASSERT_EQ(session_.versionRequests.size(), 1u);
    AnsiString request = session_.versionRequests[0];
    TPacker sent(&request);
    EXPECT_EQ(sent.GetString(u"Client_Version"), u"1.0.0.1");
    EXPECT_EQ(sent.GetType(u"Client_Version_Date"), utils::kPackerDateTime);
  }
  EXPECT_TRUE(opener_.Requests().empty());
}

TEST_F(ConnectionsManager, AsksAtMostOncePerProcess) {
  session_.versionAnswer = VersionAnswer(u"2.0.0.0");
  vcl::TUiScript ui;
  ui.Answer(IDNO).Answer(IDNO);
  // Two sessions, as a reconnect makes them.
  for (int i = 0; i < 2; ++i) {
    connections::TVersionUpdate updater = Updater();
    EXPECT_FALSE(updater.CheckClientVersionOnce());
  }
  EXPECT_EQ(session_.versionRequests.size(), 1u);
  EXPECT_EQ(ui.Shown().size(), 1u);
}

TEST_F(ConnectionsManager, YesDownloadsOverHttpsAndHandsTheInstallerToTheDesktop) {
  session_.versionAnswer = OfferAnswer(Url("/setup.bin"), u"setup.bin");
  WaitingUi ui;
  ui.Answer(IDYES);
  connections::TVersionUpdate updater = Updater();
  EXPECT_TRUE(OnLogonThread<bool>([&] { return updater.CheckClientVersion(); }));
  EXPECT_TRUE(updater.UpdateStarted);
  EXPECT_EQ(updater.DownloadResult, 1);
  EXPECT_EQ(updater.UpdateLogin, u"update");
  EXPECT_EQ(updater.UpdatePassword, u"s3cret");
  const fs::path installer = PathOf(updater.UpdateFilePath);
  EXPECT_EQ(installer.filename(), "setup.bin");
  EXPECT_EQ(installer.parent_path().parent_path(), tmp_.Path());
  EXPECT_TRUE(ReadFile(installer) == Installer());
  // No partial file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(installer.parent_path()), fs::directory_iterator()), 1);
  const auto requests = opener_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].file, updater.UpdateFilePath);
  EXPECT_TRUE(requests[0].parameters.empty());
  const auto heads = server_.Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_NE(heads[0].find("Authorization: Basic dXBkYXRlOnMzY3JldA==\r\n"), std::string::npos);
  // Only the question was shown: no error.
  EXPECT_EQ(ui.Shown().size(), 1u);
}

TEST_F(ConnectionsManager, NoAndCancelLeaveTheLogonGoingOn) {
  SilentPort silent;
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "no");
    connections::SetVersionCompared(false);
    session_.versionAnswer = OfferAnswer(cancel ? silent.Url() : Url("/setup.bin"), u"setup.bin");
    WaitingUi ui;
    ui.Answer(cancel ? IDYES : IDNO);
    TCustomForm* shown = nullptr;
    if (cancel)
      ui.OnModal([&](TCustomForm& form) {
        shown = &form;
        auto& update = dynamic_cast<TUpdateForm&>(form);
        EXPECT_EQ(update.Label1->Caption(), u"Загрузка обновления");
        EXPECT_EQ(update.Label2->Caption(), u"0");
        EXPECT_EQ(update.Button1->Caption(), u"Отмена");
        EXPECT_EQ(update.cxProgressBar1->Properties()->BarStyle(), cxbsAnimation);
        EXPECT_FALSE(update.cxProgressBar1->Properties()->ShowText());
        EXPECT_TRUE(update.Grabber()->GetWorking());
        update.Button1->Click();
      });
    connections::TVersionUpdate updater = Updater();
    EXPECT_FALSE(OnLogonThread<bool>([&] { return updater.CheckClientVersion(); }));
    EXPECT_FALSE(updater.UpdateStarted);
    EXPECT_EQ(shown != nullptr, cancel);
    if (cancel) {
      EXPECT_EQ(updater.DownloadResult, 2);
    }
    EXPECT_EQ(ui.Shown().size(), 1u);  // the question, nothing else
    EXPECT_TRUE(TempFolderEmpty());
  }
  EXPECT_TRUE(server_.Heads().empty());
  EXPECT_TRUE(opener_.Requests().empty());
}

TEST_F(ConnectionsManager, BadOffersEndWithAMessage) {
  struct Case {
    const char* name;
    String url;
    String fileName;
    String allowInsecure;
    String message;  // the text shown after the question
    String maxSize = u"";
  };
  const String incomplete = u"Сервер передал неполные сведения об обновлении.";
  const String httpsOnly = u"Обновление можно загрузить только по защищённому соединению (https).";
  const Case cases[] = {
      {"no url", u"", u"setup.bin", u"", incomplete},
      {"no file name", Url("/setup.bin"), u"", u"", incomplete},
      {"parent", Url("/setup.bin"), u"../setup.bin", u"", incomplete},
      {"path", Url("/setup.bin"), u"/tmp/setup.bin", u"", incomplete},
      {"windows path", Url("/setup.bin"), u"..\\..\\setup.bin", u"", incomplete},
      {"hidden", Url("/setup.bin"), u".bashrc", u"", incomplete},
      {"http", u"http://127.0.0.1:1/setup.bin", u"setup.bin", u"", httpsOnly},
      {"ftp", u"ftp://127.0.0.1:1/setup.bin", u"setup.bin", u"0", httpsOnly},
      // Allowed by the setting: the download is tried, and fails as downloads fail.
      {"http allowed", u"http://127.0.0.1:1/setup.bin", u"setup.bin", u"1", kDownloadError},
      {"empty download", Url("/empty.bin"), u"setup.bin", u"", kDownloadError},
      {"truncated", Url("/truncated.bin"), u"setup.bin", u"", kDownloadError},
      {"error page", Url("/missing.bin"), u"setup.bin", u"", kDownloadError},
      // The installer is 70000 bytes.
      {"larger than the bound", Url("/setup.bin"), u"setup.bin", u"", kDownloadError, u"50000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connections::SetVersionCompared(false);
    session_.versionAnswer = OfferAnswer(c.url, c.fileName);
    settings_->Write(connections::kAllowInsecureUpdateDownload, c.allowInsecure);
    settings_->Write(connections::kMaxUpdateDownloadSize, c.maxSize);
    WaitingUi ui;
    ui.Answer(IDYES);
    connections::TVersionUpdate updater = Updater();
    EXPECT_FALSE(OnLogonThread<bool>([&] { return updater.CheckClientVersion(); }));
    EXPECT_FALSE(updater.UpdateStarted);
    ASSERT_EQ(ui.Shown().size(), 2u);
    EXPECT_EQ(ui.Shown()[1].Request.Text, c.message);
    EXPECT_TRUE(TempFolderEmpty());
  }
  EXPECT_TRUE(opener_.Requests().empty());
}

TEST_F(ConnectionsManager, ServerFileNamesAreBaseNamesOnly) {
  for (const String good : {u"setup.bin", u"Обновление 2.1.exe", u"a..b"})
    EXPECT_EQ(connections::ServerFileBaseName(good), good);
  for (const String& bad : std::vector<String>{u"", u".", u"..", u".hidden", u"../x", u"a/b", u"a\\b", u"/etc/passwd", u"x\ny",
                           String(u"a\0b", 3)})
    EXPECT_THROW(connections::ServerFileBaseName(bad), EInOutError) << rtl::StringToUtf8(bad);
}

TEST_F(ConnectionsManager, UpdateFormShowsTheProgress) {
  TUpdateForm form(nullptr);
  const char* fixtures = std::getenv("VESK_TEST_FIXTURES");
  EXPECT_EQ(vcl::DumpComponentTree(form),
            rtl::Utf8ToString(ReadFile(std::string(fixtures != nullptr ? fixtures : "tests/fixtures") +
                                       "/ConnectionsManager/UpdateForm.txt")));
  EXPECT_EQ(form.BorderStyle(), bsSingle);
  EXPECT_TRUE(form.BorderIcons().Empty());
  EXPECT_EQ(form.Position(), poScreenCenter);
  bool goOn = true;
  form.Grabber()->OnProgress(form.Grabber(), 0, 2500, 10000, u"https://x/", goOn);
  EXPECT_EQ(form.Label2->Caption(), u"25%");
  EXPECT_EQ(form.cxProgressBar1->Properties()->Max(), 10000);
  EXPECT_EQ(form.cxProgressBar1->Position(), 2500);
  // An unknown total leaves the display as it was.
  form.Grabber()->OnProgress(form.Grabber(), 0, 0, 0, u"https://x/", goOn);
  EXPECT_EQ(form.Label2->Caption(), u"25%");
  EXPECT_TRUE(goOn);
}

}  // namespace
