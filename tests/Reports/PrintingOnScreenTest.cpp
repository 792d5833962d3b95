// A contract's policy as the user prints it: the contract form docked in the main window, its print
// button, the popup of the contract's reports and the preview of the policy, drawn by the Qt backend
// on the offscreen platform (VESK_KEEP_PICTURES=<folder> keeps the pictures).

#include "../Qt/QtTestSupport.h"
#include "PrintingFixture.h"

#include "Platform/Cx/cxEditors.h"
#include "Platform/Report/XlsConvert.h"
#include "Platform/Vcl/Dialogs.h"
#include "Forms/Systemtriggercommandmanager.h"
#include "Lumar/ClientStoreLumar.h"
#include "Reports/GetReportParameters.h"
#include "Platform/Rtl/ScopeGuard.h"

#include <QMenu>
#include <QToolButton>

#include <fstream>
#include <iterator>

namespace {

using namespace printing_test;

class PrintingOnScreen : public PrintingFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    PrintingFixture::SetUp();
    minder::SetMinderReports(&reports::MinderReports());
  }
  void TearDown() override {
    minder::SetMinderReports(nullptr);
    PrintingFixture::TearDown();
    if (!relogging_) qt_.reset();
  }
  // Another user's session on the same screen.
  void LogOnAs(const String& user) {
    relogging_ = true;
    PrintingFixture::LogOnAs(user);
    relogging_ = false;
    // What the fixture's set-up gave the first session, the new one's too.
    win::SetShellOpener(&shell_);
    ::setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
    std::filesystem::create_directories(folder_ / "tmp");
    minder::SetMinderReports(&reports::MinderReports());
  }
  bool relogging_ = false;
  static void Keep(const QImage& picture, const char* name) {
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/" + name);
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(PrintingOnScreen, ThePrintButtonOfAContractOffersItsReportsAndPreviewsThePolicy) {
  main_->SetBounds(0, 0, 1100, 760);
  pnlFrms->SetBounds(0, 30, 1100, 730);
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  auto* print = dynamic_cast<TControl*>(m->CreatedForm()->FindComponent(u"btnPrint"));
  ASSERT_NE(print, nullptr);
  // The scripted user answers in place of the Qt session's dialogs; the menu is the screen's.
  vcl::TUiScript ui;
  qt_test::TRealMenus menus(&ui);
  bool shown = false;
  ui.OnModal([&](TCustomForm& modal) {
    modal.SetModalResult(mrCancel);  // closes after this step, whatever it finds
    auto* preview = dynamic_cast<TfrxPreviewForm*>(&modal);
    ASSERT_NE(preview, nullptr);
    preview->SetBounds(40, 20, 900, 720);
    Application->ProcessMessages();
    const QImage picture = qtui::Grab(*preview);
    Keep(picture, "policy-preview.png");
    EXPECT_GE(picture.width(), 850) << "the page is read at full size";
    ASSERT_NE(preview->View->Document(), nullptr);
    const String text = PagesText(*preview->View->Document());
    EXPECT_NE(text.find(u"Страховой полис № ДС-2024000"), String::npos);
    EXPECT_NE(text.find(rtl::Utf8ToString(Text("SELECT ADDRESS FROM CLIENTS WHERE CLIENT_ID = 1001"))), String::npos);
    EXPECT_TRUE(preview->View->Showing());
    shown = true;
  });
  qt_test::ShowActive(*main_);
  qt_test::TMenuWatch watch(QStringLiteral("Полис"));
  qt_test::ClickOn(*print, QPoint(8, qtui::WidgetOf(*print)->height() / 2));
  EXPECT_EQ(watch.Offered, (QStringList{QStringLiteral("Полис"), QStringLiteral("Реестр"), QStringLiteral("Полис в Excel")}));
  EXPECT_TRUE(shown);
  EXPECT_TRUE(ui.Texts().empty()) << rtl::StringToUtf8(ui.Texts().empty() ? String() : ui.Texts()[0]);
  Keep(qtui::Grab(*main_), "policy-form.png");
}

}  // namespace

TEST_F(PrintingOnScreen, ThePrintMenuOpensUnderThePrintButtonEachTime) {
  main_->SetBounds(0, 0, 1100, 760);
  pnlFrms->SetBounds(0, 30, 1100, 730);
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  auto* print = dynamic_cast<TControl*>(m->CreatedForm()->FindComponent(u"btnPrint"));
  ASSERT_NE(print, nullptr);
  QWidget* button = qtui::WidgetOf(*print);
  ASSERT_NE(button, nullptr);
  qt_test::ShowActive(*main_);
  qt_test::TRealMenus menus(&ui_);
  // The first press prints the policy from its menu, the second closes the menu with Escape.
  for (int press = 0; press < 2; ++press) {
    QRect shown;
    QPoint under;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr || !menu->isVisible()) return;
      watch.stop();
      shown = menu->geometry();
      under = button->mapToGlobal(QPoint(0, button->height()));
      if (press == 0) {
        ClosePreviews(1);
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(menu->actions().first()).center());
      } else {
        QTest::keyClick(menu, Qt::Key_Escape);
      }
    });
    watch.start(5);
    qt_test::ClickOn(*print, QPoint(8, button->height() / 2));
    ASSERT_TRUE(shown.isValid()) << "press " << press << ": no menu";
    EXPECT_EQ(shown.topLeft(), under) << "press " << press;
  }
  ASSERT_EQ(previews_.size(), 1u);
  EXPECT_NE(previews_[0].find(u"Страховой полис № ДС-2024000"), String::npos);
}

namespace {

// The print button's own part: the press that lists the table's reports.
void PressPrint(const TControl& print) {
  QWidget* button = qtui::WidgetOf(print);
  ASSERT_NE(button, nullptr);
  qt_test::ClickOn(print, QPoint(8, button->height() / 2));
}
// The print button's arrow.
void PressPrintArrow(const TControl& print) {
  QWidget* button = qtui::WidgetOf(print);
  ASSERT_NE(button, nullptr);
  qt_test::ClickOn(print, QPoint(button->width() - 6, button->height() / 2));
}

}  // namespace

// A contracts list offers in its print menu only the reports that the user may run: "Реестр" runs
// through a template whose roles sidorov does not hold, so he is not offered it; "Полис в Excel"
// is filled from a record form, so a list offers it to no one.
TEST_F(PrintingOnScreen, TheListsPrintMenuOffersOnlyTheReportsTheUserMayRun) {
  struct Case {
    const char16_t* user;
    QStringList offered;  // none: the one report left runs at once
  } cases[] = {
      {u"admin", {QStringLiteral("Полис"), QStringLiteral("Реестр")}},
      {u"sidorov", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.user));
    LogOnAs(c.user);
    main_->SetBounds(0, 0, 1100, 760);
    pnlFrms->SetBounds(0, 30, 1100, 730);
    controller_.ShowTable(Request(demo::kContracts, -1));
    ASSERT_GT(WindowsMan->Count(), 0);
    TCustomForm* list = Docked(WindowsMan->Count() - 1);
    auto* print = dynamic_cast<TControl*>(list->FindComponent(u"btnPrint"));
    ASSERT_NE(print, nullptr);
    qt_test::ShowActive(*main_);
    qt_test::TRealMenus menus(&ui_);
    qt_test::TMenuWatch watch;
    const std::size_t previews = previews_.size();
    if (c.offered.isEmpty()) ClosePreviews(1);
    PressPrint(*print);
    EXPECT_EQ(watch.Offered, c.offered);
    if (c.offered.isEmpty()) {
      ASSERT_EQ(previews_.size(), previews + 1);
      EXPECT_NE(previews_.back().find(u"Страховой полис"), String::npos) << rtl::StringToUtf8(previews_.back());
    }
    EXPECT_EQ(ui_.Texts(), std::vector<String>{});
    Keep(qtui::Grab(*main_), "contracts-print-menu.png");
    CloseAll();
  }
}

// A record form's print arrow offers the print designer and a template from a file; an old Excel
// template chosen there is filled with the form's values and opened.
TEST_F(PrintingOnScreen, AnExcelTemplateFromAFileRunsFromTheRecordFormsPrintArrow) {
  if (xlsx::FindOfficeProgram({}).empty()) GTEST_SKIP() << "LibreOffice is not installed (scripts/install-deps)";
  main_->SetBounds(0, 0, 1100, 760);
  pnlFrms->SetBounds(0, 30, 1100, 730);
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  auto* print = dynamic_cast<TControl*>(m->CreatedForm()->FindComponent(u"btnPrint"));
  ASSERT_NE(print, nullptr);
  qt_test::ShowActive(*main_);
  const char* fixtures = std::getenv("VESK_TEST_FIXTURES");
  std::ifstream in(std::string(fixtures ? fixtures : "tests/fixtures") + "/Reports/policy-formats.xls", std::ios::binary);
  const String workbook = WriteFile("Полис.xls", std::string(std::istreambuf_iterator<char>(in), {}));
  const String output = rtl::Utf8ToString((files_ / "Полис 2001.xlsx").string());
  ui_.ChooseFile(workbook).ChooseFile(output);
  qt_test::TRealMenus menus(&ui_);
  qt_test::TMenuWatch watch(QStringLiteral("Открыть из файла"));
  PressPrintArrow(*print);
  EXPECT_EQ(watch.Offered, (QStringList{QStringLiteral("Дизайнер отчетов для принтера"), QStringLiteral("Открыть из файла")}));
  ASSERT_EQ(ui_.FileDialogs().size(), 2u) << rtl::StringToUtf8(ui_.Texts().empty() ? String() : ui_.Texts().back());
  EXPECT_NE(ui_.FileDialogs()[0].Filter.find(u"*.xls"), String::npos);
  EXPECT_TRUE(FileExists(output)) << rtl::StringToUtf8(ui_.Texts().empty() ? String() : ui_.Texts().back());
  ASSERT_EQ(shell_.Requests().size(), 1u);
  EXPECT_EQ(shell_.Requests()[0].file, output);
  Keep(qtui::Grab(*main_), "contract-print-arrow.png");
}

namespace {

using namespace printing_test;

// "Печать полиса" prints the policy and leaves the contract as it was: closing asks nothing, and an
// edit made afterwards saves without a word about fields the user never touched.
TEST_F(PrintingOnScreen, PrintingThePolicyLeavesTheContractUnchangedAndSavable) {
  // An operator: the print trigger is given to the operators' role.
  LogOnAs(u"ivanova");
  main_->SetBounds(0, 0, 1100, 760);
  pnlFrms->SetBounds(0, 30, 1100, 730);
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  TCustomForm* form = m->CreatedForm();
  auto* print = dynamic_cast<TControl*>(form->FindComponent(u"btnPrint"));
  ASSERT_NE(print, nullptr);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  vcl::TUiScript ui;
  // The policy's report is made for the contract the trigger names and opened as a PDF.
  const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
  auto lumar = TClientStoreLumar::Create(&info_, &crypto_, TReLogonEvent(), header);
  lumar->attach(manager_.get());
  lumar->activate(manager_.get());
  reports::ConnectReportGeneration();
  reports::SetReportHost(pnlFrms);
  rtl::ScopeExit disconnect([] {
    forms::SetGenerateReport({});
    reports::SetReportHost(nullptr);
    TClientStoreLumar::ReleaseInstance();
  });
  const std::size_t opened = shell_.Requests().size();
  {
    qt_test::TRealMenus menus(&ui);
    ASSERT_EQ(qt_test::PickFromMenuOf(*print, QStringLiteral("Печать полиса")), "");
  }
  ASSERT_EQ(shell_.Requests().size(), opened + 1) << "the policy is printed; "
                                                  << rtl::StringToUtf8(ui.Texts().empty() ? String() : ui.Texts().back());
  EXPECT_TRUE(shell_.Requests().back().file.ends_with(u".pdf")) << rtl::StringToUtf8(shell_.Requests().back().file);
  EXPECT_TRUE(ui.Texts().empty()) << rtl::StringToUtf8(ui.Texts().empty() ? String() : ui.Texts()[0]);
  bool changed = m->ChangesTracer() != nullptr && m->ChangesTracer()->HasChanges();
  for (TCustomMinder* child : m->State().ChildMinders)
    changed = changed || (child->ChangesTracer() != nullptr && child->ChangesTracer()->HasChanges());
  EXPECT_FALSE(changed) << "printing changes no field";

  // An edit after the print saves.
  const std::string kept = Text("SELECT ifnull(NOTES, '') FROM CONTRACTS WHERE CONTRACT_ID = 2001");
  rtl::ScopeExit restore([&] {
    serverdb::Statement s(Demo().db, "UPDATE CONTRACTS SET NOTES = ?1 WHERE CONTRACT_ID = 2001");
    s.Bind(1, kept);
    s.Run();
  });
  auto* notes = dynamic_cast<TcxCustomEdit*>(form->FindComponent(u"memNOTES"));
  ASSERT_NE(notes, nullptr);
  qt_test::ClickOn(*notes);
  QWidget* typed = qt_test::FocusWidgetOf(*notes);
  ASSERT_NE(typed, nullptr);
  QTest::keyClick(typed, Qt::Key_A, Qt::ControlModifier);
  qt_test::TypeText(typed, QStringLiteral("Полис выдан на руки"));
  Application->ProcessMessages();
  ForgetCalls();
  auto* save = dynamic_cast<TControl*>(form->FindComponent(u"btnSave"));
  ASSERT_NE(save, nullptr);
  qt_test::ClickOn(*save);
  EXPECT_TRUE(ui.Texts().empty()) << rtl::StringToUtf8(ui.Texts().empty() ? String() : ui.Texts()[0]);
  EXPECT_EQ(Calls("SetTableRecords"), 1);
  EXPECT_EQ(Text("SELECT NOTES FROM CONTRACTS WHERE CONTRACT_ID = 2001"), "Полис выдан на руки");
}

}  // namespace

namespace {

// The menu of a claim's document opens under the buttons of its field, where the user pressed, and
// not at a corner of whatever control the focus was left on (here the payments grid at the foot).
TEST_F(PrintingOnScreen, TheDocumentsMenuOpensUnderItsButton) {
  main_->SetBounds(0, 0, 1100, 760);
  pnlFrms->SetBounds(0, 30, 1100, 730);
  Open(Request(demo::kClaims, 9001));
  TCustomForm* form = Docked(WindowsMan->Count() - 1);
  ASSERT_NE(form, nullptr);
  qt_test::ShowActive(*main_);
  auto* document = dynamic_cast<TcxCustomEdit*>(form->FindComponent(u"bedCLAIM_DOCUMENT"));
  ASSERT_NE(document, nullptr);
  ASSERT_FALSE(document->Text().empty());
  // The focus stays where the user left it: the buttons of a field take none.
  for (int i = form->ComponentCount() - 1; i >= 0; --i)
    if (auto* grid = dynamic_cast<TcxGrid*>(form->Components(i)); grid != nullptr && grid->CanFocus()) {
      grid->SetFocus();
      break;
    }
  Application->ProcessMessages();
  QWidget* field = qtui::WidgetOf(*document);
  ASSERT_NE(field, nullptr);
  const QList<QToolButton*> buttons = field->findChildren<QToolButton*>();
  ASSERT_FALSE(buttons.isEmpty());
  QToolButton* open = buttons.back();
  for (QToolButton* b : buttons)
    if (b->x() > open->x()) open = b;
  qt_test::TRealMenus menus(&ui_);
  qt_test::TMenuWatch watch;
  QTest::mouseClick(open, Qt::LeftButton);
  Application->ProcessMessages();
  const QRect shown = watch.Shown;
  ASSERT_TRUE(shown.isValid()) << "no menu";
  const QPoint bottomLeft = field->mapToGlobal(QPoint(0, field->height()));
  EXPECT_EQ(shown.top(), bottomLeft.y()) << "under the field";
  EXPECT_GE(shown.left(), bottomLeft.x());
  EXPECT_LE(shown.left(), bottomLeft.x() + field->width()) << "at the field's buttons";
}

}  // namespace
