#include "App/AlertNotifier.h"

#include "AppTestSupport.h"

#include "App/TableForm.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Platform/Vcl/UiScript.h"
#include "Utils/Log/Termination.h"

using app_test::S;
using app_test::UserWorld;

namespace {

AnsiString Record(int table, int key, const std::string& caption) {
  return rtl::StringToAnsi(S("PreviewText:" + caption + "\nTable_id:" + std::to_string(table) +
                        "\nPk_id:" + std::to_string(key) + "\n\n"));
}

// A main window with its bar manager and first bar, and a notifier over them fed by answers.
struct AlertWorld {
  UserWorld world;
  TForm* window = new TForm(nullptr);
  TdxBarManager* bm = new TdxBarManager(window);
  std::deque<AnsiString> answers;
  std::vector<std::pair<double, double>> opened;
  std::vector<TCustomForm*> forms;
  std::unique_ptr<TAlertNotifier> notifier;

  AlertWorld() {
    bm->Bars()->Add();
    notifier = std::make_unique<TAlertNotifier>(window, bm, Services());
  }
  ~AlertWorld() {
    notifier.reset();
    delete window;
  }
  TAlertServices Services() {
    TAlertServices s;
    s.GetAlerts = [this] {
      if (answers.empty()) return AnsiString();
      AnsiString a = answers.front();
      answers.pop_front();
      return a;
    };
    s.OpenRecord = [this](double t, double k) { opened.emplace_back(t, k); };
    s.OpenForms = [this] { return forms; };
    return s;
  }
  // Button captions in the submenu, top first.
  std::vector<String> Captions() const {
    std::vector<String> result;
    TdxBarItemLinks* links = notifier->AlertsItem->ItemLinks();
    for (int i = 0; i < links->Count(); ++i) result.push_back(links->Items(i)->Item()->Caption());
    return result;
  }
  void Poll(const AnsiString& answer) {
    answers.push_back(answer);
    notifier->Poll();
  }
};

std::vector<String> Texts(std::initializer_list<const char*> list) {
  std::vector<String> result;
  for (const char* s : list) result.push_back(S(s));
  return result;
}

}  // namespace

TEST(App, AlertsBecomeButtonsNewestOnTopAndTheIconBlinksTenTimes) {
  AlertWorld w;
  EXPECT_EQ(UserWorld::Setting(u"ALERTING_INTERVAL"), "10000");
  EXPECT_EQ(w.notifier->PollTimer->Interval(), 10000u);
  ASSERT_EQ(w.bm->Bars()->Items(0)->ItemLinks()->Items(0)->Item(), w.notifier->AlertsItem);
  EXPECT_EQ(w.notifier->AlertsItem->Name(), u"mimcAlerts");

  w.notifier->Blink();
  EXPECT_EQ(w.notifier->AlertsItem->ImageIndex(), 0) << "no blinking before the first alert";

  // Names are matched in any case; the first colon splits; the unterminated tail is no record.
  w.Poll(Record(5, 12, "Договор 12") + rtl::StringToAnsi(S("table_ID:7\nPK_ID:3\nPreviewText:Время: 10:30\n\n")) +
         Record(9, 1, "Иск") + "PreviewText:хвост\nTable_id:1\nPk_id:1\n");
  EXPECT_EQ(w.Captions(), Texts({"Иск", "Время: 10:30", "Договор 12"}));
  ASSERT_EQ(w.notifier->Alerts.size(), 3u);
  EXPECT_EQ(w.notifier->Alerts[1]->TableId, 7);
  EXPECT_EQ(w.notifier->Alerts[1]->PkId, 3);
  EXPECT_NE(w.bm->FindComponent(u"mimc5_12"), nullptr);

  std::vector<int> images;
  for (int i = 0; i < 12; ++i) {
    w.notifier->Blink();
    images.push_back(w.notifier->AlertsItem->ImageIndex());
  }
  EXPECT_EQ(images, (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0}));

  // The same record again: no new button, the old one moves up, the icon blinks again.
  w.Poll(Record(5, 12, "Договор 12"));
  EXPECT_EQ(w.Captions(), Texts({"Договор 12", "Иск", "Время: 10:30"}));
  EXPECT_EQ(w.notifier->BlinkCount, 0);

  // An empty answer changes nothing.
  for (int i = 0; i < 10; ++i) w.notifier->Blink();
  w.Poll("");
  EXPECT_EQ(w.notifier->BlinkCount, 10);

  // A click opens the record; the alert stays.
  dynamic_cast<TdxBarItem*>(w.bm->FindComponent(u"mimc7_3"))->Click();
  EXPECT_EQ(w.opened, (std::vector<std::pair<double, double>>{{7, 3}}));
  EXPECT_EQ(w.Captions().size(), 3u);
}

TEST(App, AlertsBeyondTheLimitPushOutTheOldest) {
  AlertWorld w;
  AnsiString answer;
  for (int i = 1; i <= 11; ++i) answer += Record(1, i, "A" + std::to_string(i));
  w.Poll(answer);
  ASSERT_EQ(w.notifier->Alerts.size(), 10u);
  EXPECT_EQ(w.notifier->Alerts.front()->PkId, 2);
  EXPECT_EQ(w.Captions().front(), u"A11");
  EXPECT_EQ(w.Captions().back(), u"A2");
  EXPECT_EQ(w.bm->FindComponent(u"mimc1_1"), nullptr);

  // Moving a button up does not make its alert younger: the oldest alert goes even when it was
  // just sent again.
  w.Poll(Record(1, 2, "A2") + Record(1, 50, "A50"));
  ASSERT_EQ(w.notifier->Alerts.size(), 10u);
  EXPECT_EQ(w.Captions().front(), u"A50");
  EXPECT_EQ(w.Captions()[1], u"A11");
  EXPECT_EQ(w.bm->FindComponent(u"mimc1_2"), nullptr);
  EXPECT_NE(w.bm->FindComponent(u"mimc1_3"), nullptr);

  // Ten megabytes of alerts: one pass, ten buttons.
  AnsiString huge;
  for (int i = 0; huge.size() < 10 * 1024 * 1024; ++i) huge += Record(2, i, "B");
  w.Poll(huge);
  EXPECT_EQ(w.notifier->Alerts.size(), 10u);
  EXPECT_EQ(w.Captions().size(), 10u);
  // And text without a single separator is no alert at all.
  w.Poll(AnsiString(10 * 1024 * 1024, 'x'));
  EXPECT_EQ(w.Captions().size(), 10u);
}

TEST(App, AlertPollFailures) {
  AlertWorld w;
  // A record whose ids are not whole numbers in range is skipped; the records around it count.
  for (const char* bad : {"Table_id:abc\nPk_id:1", "Table_id:-5\nPk_id:1", "Table_id:3\nPk_id:-1",
                          "Table_id:1e300\nPk_id:1", "Table_id:3\nPk_id:1e300", "Table_id:1,5\nPk_id:1",
                          "Table_id:NAN\nPk_id:1", "Table_id:INF\nPk_id:1"}) {
    SCOPED_TRACE(bad);
    for (int poll = 0; poll < 2; ++poll)
      w.Poll(Record(3, 1, "До") + "PreviewText:плохая\n" + bad + "\n\n" + Record(3, 2, "После"));
    EXPECT_FALSE(w.notifier->Busy);
    EXPECT_EQ(w.Captions(), Texts({"После", "До"}));
  }
  // Blank lines are no records: megabytes of them make nothing.
  w.Poll(AnsiString(8 * 1024 * 1024, '\n') + Record(4, 1, "Дальше") + AnsiString(1000, '\n'));
  EXPECT_EQ(w.Captions(), Texts({"Дальше", "После", "До"}));
  EXPECT_EQ(w.notifier->Alerts.size(), 3u);

  // No server left: the user is told and the program ends.
  int status = -1;
  utils::SetTerminateProc([&](int s) { status = s; });
  vcl::TUiScript ui;
  TAlertServices failing;
  failing.GetAlerts = []() -> AnsiString { throw Exception(u"Не удалось соединиться ни с одним сервером."); };
  TdxBarManager* bm2 = new TdxBarManager(w.window);
  bm2->Bars()->Add();
  TAlertNotifier lost(w.window, bm2, failing);
  lost.Poll();
  utils::SetTerminateProc({});
  EXPECT_EQ(status, kExitNoServer);
  ASSERT_EQ(ui.Texts().size(), 1u);
  EXPECT_EQ(ui.Texts()[0], u"Не удалось соединиться ни с одним сервером.");
  EXPECT_FALSE(lost.Busy);

  failing.GetAlerts = []() -> AnsiString { throw Exception(u"Другое"); };
  TdxBarManager* bm3 = new TdxBarManager(w.window);
  TAlertNotifier other(w.window, bm3, failing);
  EXPECT_THROW(other.Poll(), Exception);
  EXPECT_FALSE(other.Busy);
}

TEST(App, AlertsRefreshTheOpenWindowsOfTheirTable) {
  AlertWorld w;
  struct Counted : TButton {
    using TButton::TButton;
    int clicks = 0;
    void Click() override { ++clicks; }
  };
  auto make = [&](double table) {
    auto* form = new TForm(w.window);
    auto* hook = new THookData(form);
    hook->SetName(u"hdtHookedFormData");
    hook->TableId = table;
    auto* button = new Counted(form);
    button->SetName(u"btnRefresh");
    w.forms.push_back(form);
    return button;
  };
  Counted* five = make(5);
  Counted* six = make(6);
  w.Poll(Record(5, 1, "a") + Record(5, 2, "b") + Record(7, 1, "c"));
  EXPECT_EQ(five->clicks, 1);
  EXPECT_EQ(six->clicks, 0);
}

TEST(App, AlertNotifierAndAMenuRebuildFreeNothingTwice) {
  AlertWorld w;
  w.Poll(Record(5, 1, "a") + Record(5, 2, "b"));
  // A rebuild that frees the bar items under a live notifier: it lets go of them.
  while (w.bm->ItemCount() > 0) delete w.bm->Items(0);
  EXPECT_EQ(w.notifier->AlertsItem, nullptr);
  w.Poll(Record(5, 3, "c"));
  w.notifier->Blink();
  w.notifier.reset();

  // The orderly way: the notifier retires first, then the items go, then a new one starts.
  w.notifier = std::make_unique<TAlertNotifier>(w.window, w.bm, w.Services());
  w.Poll(Record(5, 1, "a"));
  w.notifier.reset();
  EXPECT_EQ(w.bm->FindComponent(u"mimc5_1"), nullptr);
  EXPECT_EQ(w.bm->FindComponent(u"mimcAlerts"), nullptr);
  w.notifier = std::make_unique<TAlertNotifier>(w.window, w.bm, w.Services());
  EXPECT_NE(w.notifier->AlertsItem, nullptr);
}
