// Every button of the demo's triggers as an operator presses it on the screen: in the list of its
// table on the focused record and in that record's form, with the same effect; where one of the
// two cannot work, it does not offer the button (VESK_KEEP_PICTURES=<folder> keeps the windows).

#include "../Qt/QtTestSupport.h"
#include "PrintingFixture.h"

#include "Forms/Systemtriggercommandmanager.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Vcl/Menus.h"
#include "server/db/Demo.h"

#include <QTableView>

#include <functional>

namespace {

using namespace printing_test;

class ListTriggersOnScreen : public PrintingFixture {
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

  // The table's list from the menu; a table searched rather than listed shows the record found by
  // the condition typed into its simple sheet.
  TCustomForm* List(double tableId, double key) {
    controller_.ShowTable(Request(tableId, -1));
    TCustomForm* form = nullptr;
    for (int i = WindowsMan->Count() - 1; i >= 0 && form == nullptr; --i)
      if (WindowsMan->Items(i)->Form->Name() == u"frm" + GetTableInfo(tableId)->TableName) form = WindowsMan->Items(i)->Form;
    if (form == nullptr) return nullptr;
    qt_test::ShowActive(*main_);
    if (auto* name = dynamic_cast<TcxTextEdit*>(form->FindComponent(u"edtLAST_NAME_Simple"))) {
      serverdb::Statement s(Demo().db, "SELECT LAST_NAME FROM CLIENTS WHERE CLIENT_ID = ?1");
      s.Bind(1, static_cast<std::int64_t>(key));
      if (!s.Step()) return nullptr;
      name->SetFocus();
      QApplication::processEvents();
      // What the last search left there goes first.
      QWidget* line = qt_test::FocusWidgetOf(*name);
      QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(line, Qt::Key_Delete);
      qt_test::TypeText(line, QString::fromStdString(s.Text(0)));
      qt_test::ClickOn(*dynamic_cast<TControl*>(form->FindComponent(u"btnSearch")));
    }
    TDataSet* rows = Rows(form);
    if (rows == nullptr || !rows->Locate(GetPrimaryKeyField(tableId), key, TLocateOptions())) return nullptr;
    Application->ProcessMessages();
    // The user's click on the record's row makes it the one chosen.
    QTableView* table = qtui::WidgetOf(*dynamic_cast<TControl*>(form->FindComponent(u"grdMain")))->findChild<QTableView*>();
    if (table == nullptr || !table->currentIndex().isValid()) return nullptr;
    const QModelIndex row = table->currentIndex().siblingAtColumn(0);
    table->scrollTo(row);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, table->visualRect(row).center());
    Application->ProcessMessages();
    const TField* chosen = rows->FindField(GetPrimaryKeyField(tableId));
    return chosen != nullptr && chosen->AsFloat() == key ? form : nullptr;
  }
  static TDataSet* Rows(TComponent* form) {
    auto* grid = dynamic_cast<TcxGrid*>(form->FindComponent(u"grdMain"));
    auto* view = grid != nullptr ? dynamic_cast<TcxGridTableView*>(grid->ActiveView()) : nullptr;
    return view != nullptr ? view->DataController()->DataSet() : nullptr;
  }
  TCustomForm* RecordForm(double tableId, double key) {
    Open(Request(tableId, key));
    TCustomForm* form = Docked(WindowsMan->Count() - 1);
    qt_test::ShowActive(*main_);
    return form;
  }

  // Presses the trigger's button of the window as the user does: its own button on the toolbar, or
  // its item in the menu of the print button. False when the window does not offer it.
  bool Press(TComponent* window, int trigger, bool fromPrintMenu) {
    const String name = u"btnUserButton" + IntToStr(trigger);
    if (!fromPrintMenu) {
      auto* button = dynamic_cast<TControl*>(window->FindComponent(name));
      if (button == nullptr || !button->Visible()) return false;
      qt_test::ClickOn(*button);
      return true;
    }
    auto* print = dynamic_cast<TControl*>(window->FindComponent(u"btnPrint"));
    if (print == nullptr) return false;
    bool offered = false;
    script_->OnPopup([&](TPopupMenu& menu) {
      for (int i = 0; i < menu.Items()->Count(); ++i)
        if (TMenuItem* item = menu.Items()->Items(i); item->Name() == name) {
          offered = true;
          item->Click();
        }
    });
    qt_test::ClickOn(*print, QPoint(8, qtui::WidgetOf(*print)->height() / 2));
    return offered;
  }

  static constexpr double kCase = 3001;
  std::unique_ptr<qt_test::TQtSession> qt_;
  bool relogging_ = false;
  std::unique_ptr<vcl::TUiScript> script_;
  std::vector<String> printed_;
};

TEST_F(ListTriggersOnScreen, EveryTriggerButtonActsOnItsRecordFromTheListAsFromTheForm) {
  const auto said = [this] { return script_->Texts().empty() ? String() : script_->Texts().back(); };
  struct Case {
    const char* what;
    double table;
    double key;
    int trigger;
    bool printMenu;
    bool inList, inForm;  // where it is offered to the operator
    std::function<void()> answer;  // the questions it asks, answered in advance
    std::function<String(TCustomForm*, bool list)> effect;
  };
  const Case cases[] = {
      {"the payout of the case", demo::kInsuranceCases, kCase, 6, false, true, true, nullptr,
       [said](TCustomForm* w, bool list) {
         const double shown = list ? Rows(w)->FieldByName(u"PAYOUT_AMOUNT")->AsFloat()
                                   : dynamic_cast<TcxCurrencyEdit*>(w->FindComponent(u"curPAYOUT_AMOUNT"))->Value();
         return said() + u" | " + FloatToStr(shown);
       }},
      {"the policy of the contract", demo::kContracts, 2001, 8, true, true, true, nullptr,
       [this](TCustomForm*, bool) { return printed_.empty() ? String() : printed_.back(); }},
      {"the client's card on the site", demo::kClients, 1001, 17, false, true, true, nullptr,
       [this](TCustomForm*, bool) { return shell_.Requests().empty() ? String() : shell_.Requests().back().file; }},
      {"the clients checked for duplicates: the list's own", demo::kClients, 1001, 19, false, true, false,
       [this] { script_->Answer(IDYES); }, [said](TCustomForm*, bool) { return said(); }},
      {"the claim counted in its case's damage: its case's form only", demo::kClaims, 9001, 18, false, false, true,
       nullptr, nullptr},
      {"the damage worked out from the claims: the case's form only", demo::kInsuranceCases, kCase, 1, false, false,
       true, nullptr, nullptr},
      {"the next contract number: the contract's form only", demo::kContracts, 2001, 13, false, false, true, nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    String effects[2];
    for (const bool list : {true, false}) {
      SCOPED_TRACE(list ? "from the list" : "from the form");
      CloseAll();
      Demo().db.Exec("UPDATE INSURANCE_CASES SET PAYOUT_AMOUNT = NULL WHERE CASE_ID = " + std::to_string(kCase));
      TCustomForm* window = list ? List(c.table, c.key) : RecordForm(c.table, c.key);
      ASSERT_NE(window, nullptr);
      const bool offered = list ? c.inList : c.inForm;
      if (!offered || c.effect == nullptr) {
        // Offered where it works only: looked at without pressing, as the user sees the toolbar.
        auto* button = dynamic_cast<TControl*>(window->FindComponent(u"btnUserButton" + IntToStr(c.trigger)));
        EXPECT_EQ(button != nullptr && button->Visible(), offered);
        continue;
      }
      if (c.answer) c.answer();
      const std::size_t shownBefore = script_->Texts().size();
      ASSERT_TRUE(Press(window, c.trigger, c.printMenu)) << "offered";
      Application->ProcessMessages();
      effects[list ? 0 : 1] = c.effect(window, list);
      EXPECT_FALSE(effects[list ? 0 : 1].empty());
      for (std::size_t i = shownBefore; i < script_->Texts().size(); ++i)
        EXPECT_EQ(script_->Texts()[i].find(u"еще не сохранен"), String::npos) << rtl::StringToUtf8(script_->Texts()[i]);
      if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
        qtui::Grab(*main_).save(QString::fromUtf8(keep) + QStringLiteral("/trigger-%1-%2.png").arg(c.trigger).arg(list ? "list" : "form"));
    }
    if (c.inList && c.inForm) EXPECT_EQ(effects[0], effects[1]) << "the same effect from the list as from the form";
  }
}

}  // namespace
