// Every button of the demo's triggers as an operator presses it on the screen: in the list of its
// table on the focused record and in that record's form, with the same effect; where one of the
// two cannot work, it does not offer the button (VESK_KEEP_PICTURES=<folder> keeps the windows).

#include "PrintingOnScreenFixture.h"

#include "Forms/Systemtriggercommandmanager.h"
#include "Platform/Rtl/Currency.h"
#include "server/db/Demo.h"

#include <functional>

namespace {

using namespace printing_test;

// What a press brought about, from what came after it only: the messages shown, the reports asked
// for, the addresses opened, and what the window shows then; a line each.
String Effect(const std::vector<String>& said, const std::vector<String>& printed,
              const std::vector<win::RecordingShellOpener::Request>& opened, const String& shows) {
  String out;
  for (const String& s : said) out += u"said: " + s + u"\n";
  for (const String& p : printed) out += u"printed: " + p + u"\n";
  for (const auto& o : opened) out += u"opened: " + o.file + u"\n";
  if (!shows.empty()) out += u"shows: " + shows + u"\n";
  return out;
}

String Amount(Currency c) { return FormatCurr(u"0.00", c, TFormatSettings::Invariant()); }
// An amount as a message shows it to the user: digits grouped, a decimal comma.
String ShownAmount(Currency c) { return FormatCurr(u",0.00", c); }

class ListTriggersOnScreen : public PrintingOnScreenFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    PrintingFixture::SetUp();
    main_->SetBounds(0, 0, 1100, 760);
    pnlFrms->SetBounds(0, 30, 1100, 730);
    LogOn(u"ivanova");
    // The scripted user answers in place of the Qt session's dialogs.
    script_ = std::make_unique<vcl::TUiScript>();
    forms::SetGenerateReport([this](const forms::TReportTarget& target, const String& values) {
      printed_.push_back(FloatToStr(target.TemplateId) + u" " + values);
    });
  }
  void TearDown() override {
    script_.reset();
    forms::SetGenerateReport({});
    minder::SetMinderReports(nullptr);
    Demo().db.Exec("UPDATE INSURANCE_CASES SET PAYOUT_AMOUNT = NULL WHERE CASE_ID = " + std::to_string(kCase));
    PrintingFixture::TearDown();
    if (!relogging_) qt_.reset();
  }
  // The logon tears the fixture down with the old session; the screen stays.
  void LogOn(const String& user) {
    relogging_ = true;
    PrintingFixture::LogOnAs(user);
    relogging_ = false;
    win::SetShellOpener(&shell_);
    main_->SetBounds(0, 0, 1100, 760);
    pnlFrms->SetBounds(0, 30, 1100, 730);
    minder::SetMinderReports(&reports::MinderReports());
  }
  std::int64_t Scalar(const std::string& sql) { return serverdb::QueryInt(Demo().db, sql).value_or(-1); }

  TCustomForm* RecordForm(double tableId, double key) {
    Open(Request(tableId, key));
    TCustomForm* form = Docked(WindowsMan->Count() - 1);
    qt_test::ShowActive(*main_);
    return form;
  }

  // Presses the trigger's button of the window as the user does: its own button on the toolbar, or
  // with the mouse its item of that caption in the menu of the print button. False when the window
  // does not offer it.
  bool Press(TComponent* window, int trigger, const QString& menuItem) {
    if (menuItem.isEmpty()) {
      auto* button = dynamic_cast<TControl*>(window->FindComponent(u"btnUserButton" + IntToStr(trigger)));
      if (button == nullptr || !button->Visible()) return false;
      qt_test::ClickOn(*button);
      return true;
    }
    auto* print = dynamic_cast<TControl*>(window->FindComponent(u"btnPrint"));
    if (print == nullptr) return false;
    qt_test::TRealMenus menus(script_.get());
    qt_test::TMenuWatch watch(menuItem);
    qt_test::ClickOn(*print, QPoint(8, qtui::WidgetOf(*print)->height() / 2));
    return watch.Chosen;
  }

  static constexpr double kCase = 3001;
  std::unique_ptr<qt_test::TQtSession> qt_;
  bool relogging_ = false;
  std::unique_ptr<vcl::TUiScript> script_;
  std::vector<String> printed_;
};

TEST_F(ListTriggersOnScreen, EveryTriggerButtonActsOnItsRecordFromTheListAsFromTheForm) {
  // What the presses bring about, worked out from the demo's data.
  const std::int64_t payout =
      Scalar("SELECT sum(CLAIM_AMOUNT) FROM CLAIMS WHERE APPROVED_BOOL = 1 AND CASE_ID = " + std::to_string(kCase));
  ASSERT_GT(payout, 0) << "the case has approved claims to pay";
  const String amount = Amount(Currency::FromScaled(payout));
  const String shownAmount = ShownAmount(Currency::FromScaled(payout));
  const std::int64_t twins = Scalar("SELECT count(*) > 0 FROM CLIENTS o JOIN CLIENTS k ON o.IIN = k.IIN AND "
                                    "o.CLIENT_ID <> k.CLIENT_ID WHERE k.CLIENT_ID = 1001");
  struct Case {
    const char* what;
    double table;
    double key;
    int trigger;
    QString menuItem;  // of the print button's menu; empty: its own button
    bool inList, inForm;  // where it is offered to the operator
    std::function<void()> answer;  // the questions it asks, answered in advance
    String expected;  // what the press brings about, from the list as from the form; empty: not pressed
    std::function<String(TCustomForm*, bool list)> shows = nullptr;  // what the window shows after it
  };
  const Case cases[] = {
      {"the payout of the case", demo::kInsuranceCases, kCase, 6, {}, true, true, nullptr,
       u"said: Сумма выплаты: " + shownAmount + u"\nshows: " + amount + u"\n",
       [](TCustomForm* w, bool list) {
         return Amount(list ? ListRows(w)->FieldByName(u"PAYOUT_AMOUNT")->AsCurrency()
                            : dynamic_cast<TcxCurrencyEdit*>(w->FindComponent(u"curPAYOUT_AMOUNT"))->CurrencyValue());
       }},
      {"the policy of the contract", demo::kContracts, 2001, 8, QStringLiteral("Печать полиса"), true, true, nullptr,
       u"printed: 6 <p><CONTRACT>2001</CONTRACT></p>\n"},
      {"the client's card on the site", demo::kClients, 1001, 17, {}, true, true, nullptr,
       u"opened: http://www.insurance-demo.kz/clients/1001\n"},
      {"the clients checked for duplicates: the list's own", demo::kClients, 1001, 19, {}, true, false,
       [this] { script_->Answer(IDYES); },
       u"said: Проверить выбранных клиентов (1) на дубликаты по ИИН?\nsaid: Проверено клиентов: 1, с дубликатами по ИИН: " +
           IntToStr(twins) + u"\n"},
      {"the claim counted in its case's damage: its case's form only", demo::kClaims, 9001, 18, {}, false, true,
       nullptr, {}},
      {"the damage worked out from the claims: the case's form only", demo::kInsuranceCases, kCase, 1, {}, false,
       true, nullptr, {}},
      {"the next contract number: the contract's form only", demo::kContracts, 2001, 13, {}, false, true, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool list : {true, false}) {
      SCOPED_TRACE(list ? "from the list" : "from the form");
      CloseAll();
      Demo().db.Exec("UPDATE INSURANCE_CASES SET PAYOUT_AMOUNT = NULL WHERE CASE_ID = " + std::to_string(kCase));
      TCustomForm* window = list ? ListAt(c.table, c.key) : RecordForm(c.table, c.key);
      ASSERT_NE(window, nullptr);
      const bool offered = list ? c.inList : c.inForm;
      if (!offered || c.expected.empty()) {
        // Offered where it works only: looked at without pressing, as the user sees the toolbar.
        auto* button = dynamic_cast<TControl*>(window->FindComponent(u"btnUserButton" + IntToStr(c.trigger)));
        EXPECT_EQ(button != nullptr && button->Visible(), offered);
        continue;
      }
      if (c.answer) c.answer();
      const std::size_t said = script_->Texts().size(), printed = printed_.size(), opened = shell_.Requests().size();
      ASSERT_TRUE(Press(window, c.trigger, c.menuItem)) << "offered";
      Application->ProcessMessages();
      const std::vector<String> texts = script_->Texts();
      const auto requests = shell_.Requests();
      const String effect = Effect({texts.begin() + static_cast<std::ptrdiff_t>(said), texts.end()},
                                   {printed_.begin() + static_cast<std::ptrdiff_t>(printed), printed_.end()},
                                   {requests.begin() + static_cast<std::ptrdiff_t>(opened), requests.end()},
                                   c.shows ? c.shows(window, list) : String());
      EXPECT_EQ(effect, c.expected);
      if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
        qtui::Grab(*main_).save(QString::fromUtf8(keep) + QStringLiteral("/trigger-%1-%2.png").arg(c.trigger).arg(list ? "list" : "form"));
    }
  }
}

}  // namespace
