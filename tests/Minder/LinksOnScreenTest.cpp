// The lookups drawn by the Qt backend on the offscreen platform against reference pictures
// (VESK_UPDATE_PICTURES=1 writes them anew, VESK_KEEP_PICTURES=<folder> keeps what was drawn): the
// quick-search list under a contract's client edit, the table-choice popup of a claim's applicant
// and the claim with a new client's form embedded as its applicant.

#include "LinksFixture.h"

#include "../Qt/QtTestSupport.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "Platform/Vcl/ExtCtrls.h"

#include <QFileDialog>
#include <QTableView>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

using namespace minder_test;

class LinksOnScreen : public LinksFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    LinksFixture::SetUp();
    main_->SetBounds(0, 0, 1000, 720);
    pnlFrms->SetBounds(0, 30, 1000, 690);
  }
  void TearDown() override {
    LinksFixture::TearDown();
    qt_.reset();
  }
  static void Compare(TControl& control, const std::string& name) {
    Application->ProcessMessages();
    QImage picture = qtui::Grab(control);
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
    const char* root = std::getenv("VESK_TEST_FIXTURES");
    const std::string path = std::string(root != nullptr ? root : "tests/fixtures") + "/Minder/" + name;
    const qtui::TImageComparison c = qtui::CompareWithReference(picture, QString::fromStdString(path));
    EXPECT_TRUE(c.Matches(0.002)) << name << ": " << c.Differing << " of " << c.Total << " pixels differ";
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(LinksOnScreen, TheQuickSearchListUnderTheClientEdit) {
  TCustomForm* form = OpenDocked(demo::kContracts, 0);
  ASSERT_NE(form, nullptr);
  auto* client = Part<TcxButtonEdit>(form, u"bdtCLIENT_ID");
  TypeAndSearch(client, u"Ив");
  TCustomForm* list = QuickList();
  ASSERT_NE(list, nullptr);
  list->SetHeight(220);
  Compare(*list, "quick-search-list.png");
}

TEST_F(LinksOnScreen, TheTableChoicePopupAndTheEmbeddedApplicant) {
  TCustomForm* form = OpenDocked(demo::kClaims, 0);
  ASSERT_NE(form, nullptr);
  TMinder* minder = MinderOf(form);
  TcxButtonEdit* edit = AddApplicantEdit(form, minder, 140, 300);
  edit->ButtonClick(0);
  auto* popup = Part<TForm>(form, u"frmPopupbdtAPPLICANT_ID");
  ASSERT_NE(popup, nullptr);
  Compare(*popup, "table-choice-popup.png");
  popup->Close();
  delete edit;

  auto* table = Part<TcxCustomEdit>(form, u"dleAPPLICANT_TABLE_ID");
  ASSERT_NE(table, nullptr);
  table->SetEditValue(static_cast<double>(demo::kClients));
  ASSERT_NE(Part<TMinder>(Part<TComponent>(form, u"pnlDynamicLinkAPPLICANT_ID"), u"Minder"), nullptr);
  Compare(*main_, "claim-with-embedded-applicant.png");
}

TEST_F(LinksOnScreen, TheTableChoicePopupUnderTheClaimsSearchRowOfTheApplicant) {
  TCustomForm* form = OpenDocked(demo::kClaims, 0);
  ASSERT_NE(form, nullptr);
  TMinder* minder = MinderOf(form);
  TCustomForm* window = OpenSearchWindow(minder, demo::kClaims);
  ASSERT_NE(window, nullptr);
  // The applicant's row is on the extended sheet.
  Part<TcxPageControl>(window, u"SearchPageControl")->SetActivePage(Part<TcxTabSheet>(window, u"StandartTabSheet"));
  Part<TcxCheckBox>(window, u"Enabled_APPLICANT_ID")->SetChecked(true);
  Part<TcxComboBox>(window, u"pkeAPPLICANT_ID")->SetItemIndex(0);
  auto* edit = Part<TcxButtonEdit>(window, u"bdtAPPLICANT_ID");
  ASSERT_NE(edit, nullptr);
  edit->ButtonClick(0);
  auto* popup = Part<TForm>(window, u"frmPopupbdtAPPLICANT_ID");
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->Visible());
  Compare(*main_, "claims-search-applicant-row.png");
  Compare(*popup, "claims-search-table-choice.png");
}

// Ctrl+Space under a client edit opens the list on its first row; each Down, the first one too,
// moves one row further, as the user sees the rows.
TEST_F(LinksOnScreen, EachDownInTheQuickSearchListMovesOneRow) {
  ASSERT_GE(ClientsWith("Ив"), 4);
  TCustomForm* form = OpenDocked(demo::kContracts, 0);
  ASSERT_NE(form, nullptr);
  qt_test::ShowActive(*main_);
  auto* client = Part<TcxButtonEdit>(form, u"bdtCLIENT_ID");
  ASSERT_NE(client, nullptr);
  client->SetFocus();
  QApplication::processEvents();
  QWidget* edit = qt_test::FocusWidgetOf(*client);
  ASSERT_NE(edit, nullptr);
  qt_test::TypeText(edit, QStringLiteral("Ив"));
  QTest::keyClick(edit, Qt::Key_Space, Qt::ControlModifier);
  Application->ProcessMessages();
  QApplication::processEvents();
  TCustomForm* list = QuickList();
  ASSERT_NE(list, nullptr);
  TcxGridTableView* view = ListView(list);
  ASSERT_NE(view, nullptr);
  TDataSet* rows = view->DataController()->DataSet();
  ASSERT_EQ(rows->RecNo(), 1) << "the list opens on its first row";
  for (int press = 1; press <= 3; ++press) {
    SCOPED_TRACE(press);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, Qt::Key_Down);
    Application->ProcessMessages();
    QApplication::processEvents();
    EXPECT_EQ(rows->RecNo(), press + 1);
  }
  list->SetHeight(220);
  Compare(*list, "quick-search-after-three-downs.png");
  // Enter takes the row the user moved to.
  const double chosen = rows->FieldByName(u"CLIENT_ID")->AsFloat();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  Application->ProcessMessages();
  EXPECT_EQ(LinkOf(MinderOf(form), client), chosen);
}

// The search picker of a new contract's client: "Найти" shows what it found in the picker's own
// result list, and "Выбрать" takes the row the user chose there, and nothing before a row is seen.
TEST_F(LinksOnScreen, TheClientSearchPickerShowsItsResultsAndTakesTheChosenRow) {
  // The panel within the window's client area, so that the picture shows the whole picker.
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  TCustomForm* form = OpenDocked(demo::kContracts, 0);
  ASSERT_NE(form, nullptr);
  TMinder* minder = MinderOf(form);
  auto* client = Part<TcxButtonEdit>(form, u"bdtCLIENT_ID");
  ASSERT_NE(client, nullptr);
  minder::SetPickerOpener(nullptr);
  client->ButtonClick(0);
  ASSERT_FALSE(minder->State().SelectorsForDelete.empty());
  TCustomForm* picker = minder->State().SelectorsForDelete.back()->Form();
  ASSERT_NE(picker, nullptr);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  auto* ok = Part<TControl>(picker, u"btnOk");
  ASSERT_NE(ok, nullptr);
  auto click = [](TControl* control) {
    QWidget* w = qtui::WidgetOf(*control);
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    Application->ProcessMessages();
    QApplication::processEvents();
  };
  // Nothing found yet: nothing is taken.
  click(ok);
  EXPECT_EQ(LinkOf(minder, client), 0);

  Part<TcxPageControl>(picker, u"SearchPageControl")->SetActivePage(Part<TcxTabSheet>(picker, u"SimpleTabSheet"));
  Part<TcxCheckBox>(picker, u"Enabled_LAST_NAME_Simple")->SetChecked(true);
  Part<TcxTextEdit>(picker, u"edtLAST_NAME_Simple")->SetText(u"Иванов");
  auto* find = Part<TControl>(picker, u"btnSearch_Simple");
  if (find == nullptr) find = Part<TControl>(picker, u"btnSearch");
  ASSERT_NE(find, nullptr);
  click(find);
  auto* grid = Part<TcxGrid>(picker, u"grdMain");
  ASSERT_NE(grid, nullptr);
  auto* view = dynamic_cast<TcxGridTableView*>(grid->Views(0));
  TDataSet* rows = view->DataController()->DataSet();
  ASSERT_TRUE(rows != nullptr && rows->Active() && rows->RecordCount() >= 2);
  // The rows are where the user sees them: the list has room for several of them.
  QWidget* shown = qtui::WidgetOf(*grid);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_GE(shown->height(), 120);
  EXPECT_GE(shown->width(), 300);
  Compare(*main_, "client-search-picker-found.png");

  // The second row, clicked: "Выбрать" takes it.
  auto* table = shown->findChild<QTableView*>();
  ASSERT_NE(table, nullptr);
  const QPoint at = table->visualRect(table->model()->index(1, 0)).center();
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  Application->ProcessMessages();
  const double chosen = rows->FieldByName(u"CLIENT_ID")->AsFloat();
  ASSERT_EQ(rows->RecNo(), 2);
  click(ok);
  EXPECT_EQ(LinkOf(minder, client), chosen);
}

}  // namespace

namespace {

using namespace minder_test;

// The applicant's kind, opened with the mouse, offers the tables the link may point to and nothing
// else, as the metadata names them, not only where an open trigger filters the list; the one picked
// embeds its form.
TEST_F(LinksOnScreen, TheApplicantsKindOffersOnlyTheLinksTables) {
  // The demo's open trigger filters the list too: without it the metadata alone must do.
  Demo().db.Exec("UPDATE SYSTEM_TRIGGERS SET SYSTEM_TRIGGER_TYPE_ID = 99 WHERE SYSTEM_TRIGGER_NAME = 'claim_open'");
  rtl::ScopeExit unmute(
      [] { Demo().db.Exec("UPDATE SYSTEM_TRIGGERS SET SYSTEM_TRIGGER_TYPE_ID = 4 WHERE SYSTEM_TRIGGER_NAME = 'claim_open'"); });
  TCustomForm* form = OpenDocked(demo::kClaims, 0);
  ASSERT_NE(form, nullptr);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  auto* kind = Part<TcxCustomEdit>(form, u"dleAPPLICANT_TABLE_ID");
  ASSERT_NE(kind, nullptr);
  QWidget* widget = qtui::WidgetOf(*kind);
  ASSERT_NE(widget, nullptr);
  qt_test::ClickOnArrow(widget);
  QWidget* popup = QApplication::activePopupWidget();
  ASSERT_NE(popup, nullptr) << "the click on the arrow opens the list";
  QAbstractItemView* list = qobject_cast<QAbstractItemView*>(popup);
  if (list == nullptr) list = popup->findChild<QAbstractItemView*>();
  ASSERT_NE(list, nullptr);
  QStringList offered;
  for (int r = 0; r < list->model()->rowCount(); ++r) offered << list->model()->index(r, 0).data().toString();
  offered.sort();
  EXPECT_EQ(offered, (QStringList{QString::fromUtf16(GetTableInfo(demo::kAgents)->TableCaption.c_str()),
                                  QString::fromUtf16(GetTableInfo(demo::kClients)->TableCaption.c_str())}));
  popup->close();
  Application->ProcessMessages();
  EXPECT_EQ(qt_test::PickAtArrow(widget, QString::fromUtf16(GetTableInfo(demo::kClients)->TableCaption.c_str())), "");
  auto* panel = Part<TPanel>(form, u"pnlDynamicLinkAPPLICANT_ID");
  ASSERT_NE(panel, nullptr);
  TMinder* applicant = Part<TMinder>(panel, u"Minder");
  ASSERT_NE(applicant, nullptr);
  EXPECT_EQ(applicant->TableID(), demo::kClients);
}

}  // namespace

namespace {

using namespace minder_test;

// A contract's agents are existing records joined through a bundle table: the grid shows its
// "Выбрать" button, and a click on it opens the picker of the agents.
TEST_F(LinksOnScreen, TheAgentsGridOffersThePickerOfExistingAgents) {
  TCustomForm* form = OpenDocked(demo::kContracts, 2001);
  ASSERT_NE(form, nullptr);
  qt_test::ShowActive(*main_);
  String grid;
  for (const TTableReference& r : GetTableInfo(demo::kContracts)->References)
    if (r.ForeignTableId == demo::kAgents && form->FindComponent(u"DynamicGRD" + FloatToStr(r.ReferenceId)) != nullptr)
      grid = u"DynamicGRD" + FloatToStr(r.ReferenceId);
  ASSERT_FALSE(grid.empty());
  auto* choose = Part<TControl>(form, u"btn" + grid + u"AddExistsButton");
  ASSERT_NE(choose, nullptr);
  for (TWinControl* up = choose->Parent(); up != nullptr; up = up->Parent())
    if (auto* sheet = dynamic_cast<TcxTabSheet*>(up); sheet != nullptr && sheet->PageControl() != nullptr)
      sheet->PageControl()->SetActivePage(sheet);
  Application->ProcessMessages();
  ASSERT_TRUE(choose->Visible());
  pickers_.clear();
  qt_test::ClickOn(*choose);
  ASSERT_EQ(pickers_.size(), 1u);
  EXPECT_EQ(pickers_[0].TableID, demo::kAgents);
}

}  // namespace

namespace {

using namespace minder_test;

// The file dialog opens where the user last chose a file: the second attach starts in the folder
// of the first.
TEST_F(LinksOnScreen, TheFileDialogStartsInTheFolderLastUsed) {
  TCustomForm* form = OpenDocked(demo::kContracts, 0);
  ASSERT_NE(form, nullptr);
  qt_test::ShowActive(*main_);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vesk-last-folder-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  rtl::ScopeExit removeDir([&] { std::filesystem::remove_all(dir); });
  std::ofstream(dir / "скан.pdf") << "%PDF-1.4";
  auto* scan = Part<TcxButtonEdit>(form, u"bedCONTRACT_SCAN");
  ASSERT_NE(scan, nullptr);
  for (TWinControl* up = scan->Parent(); up != nullptr; up = up->Parent())
    if (auto* sheet = dynamic_cast<TcxTabSheet*>(up); sheet != nullptr && sheet->PageControl() != nullptr)
      sheet->PageControl()->SetActivePage(sheet);
  Application->ProcessMessages();
  QToolButton* choose = nullptr;
  for (QToolButton* b : qtui::WidgetOf(*scan)->findChildren<QToolButton*>())
    if (b->text() == QStringLiteral("…")) choose = b;
  ASSERT_NE(choose, nullptr);
  ASSERT_TRUE(choose->isVisible());
  const QString file = QString::fromStdString((dir / "скан.pdf").string());
  qt_test::AnswerNextFileDialog([&](QFileDialog& dialog) {
    dialog.selectFile(file);
    // What the dialog's own "Открыть" does.
    QMetaObject::invokeMethod(&dialog, "accept");
  });
  QTest::mouseClick(choose, Qt::LeftButton);
  Application->ProcessMessages();
  ASSERT_EQ(scan->Text(), qt_test::S(file));
  QString startedIn;
  qt_test::AnswerNextFileDialog([&](QFileDialog& dialog) {
    startedIn = dialog.directory().absolutePath();
    dialog.reject();
  });
  QTest::mouseClick(choose, Qt::LeftButton);
  Application->ProcessMessages();
  EXPECT_EQ(startedIn, QString::fromStdString(dir.string()));
}

}  // namespace

namespace {

using namespace minder_test;

// A claim opened from its case's grid with a double click and closed unchanged leaves the case
// unchanged: it closes without a question, and so does the claim.
TEST_F(LinksOnScreen, AClaimOpenedFromItsCaseAndClosedUnchangedLeavesTheCaseUnchanged) {
  serverdb::Statement s(Demo().db, "SELECT CASE_ID FROM CLAIMS GROUP BY CASE_ID ORDER BY CASE_ID LIMIT 1");
  ASSERT_TRUE(s.Step());
  const double caseId = static_cast<double>(s.Int64(0));
  TCustomForm* form = OpenDocked(demo::kInsuranceCases, caseId);
  ASSERT_NE(form, nullptr);
  qt_test::ShowActive(*main_);
  String grid;
  for (const TTableReference& r : GetTableInfo(demo::kInsuranceCases)->References)
    if (r.ForeignTableId == demo::kClaims && form->FindComponent(u"DynamicGRD" + FloatToStr(r.ReferenceId)) != nullptr)
      grid = u"DynamicGRD" + FloatToStr(r.ReferenceId);
  ASSERT_FALSE(grid.empty());
  auto* claims = Part<TcxGrid>(form, grid);
  ASSERT_NE(claims, nullptr);
  for (TWinControl* up = claims->Parent(); up != nullptr; up = up->Parent())
    if (auto* sheet = dynamic_cast<TcxTabSheet*>(up); sheet != nullptr && sheet->PageControl() != nullptr)
      sheet->PageControl()->SetActivePage(sheet);
  Application->ProcessMessages();
  TMinder* minder = MinderOf(form);
  ASSERT_FALSE(minder->ChangesTracer()->HasChanges());
  // A question would be a fault: every box that comes is read and closed.
  qt_test::TEveryMessageBox boxes;
  QAbstractItemView* view = qt_test::ItemViewOf(*claims);
  ASSERT_NE(view, nullptr);
  ASSERT_GE(view->model()->rowCount(), 1);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const QModelIndex first = view->model()->index(0, 0);
    qt_test::DoubleClick(view->viewport(), view->visualRect(first).center());
    Application->ProcessMessages();
    ASSERT_EQ(WindowsMan->Count(), 2) << "the claim opens in its own window";
    TCustomForm* claim = Docked(1);
    ASSERT_EQ(MinderOf(claim)->TableID(), demo::kClaims);
    EXPECT_FALSE(MinderOf(claim)->ChangesTracer()->HasChanges());
    qt_test::ClickOn(*Part<TControl>(claim, u"btnClose"));
    Application->ProcessMessages();
    ASSERT_EQ(WindowsMan->Count(), 1);
    EXPECT_TRUE(boxes.Said().isEmpty()) << boxes.Said().join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(minder->ChangesTracer()->HasChanges()) << "the case is unchanged";
  }
  ForgetCalls();
  qt_test::ClickOn(*Part<TControl>(form, u"btnClose"));
  Application->ProcessMessages();
  EXPECT_EQ(WindowsMan->Count(), 0);
  EXPECT_TRUE(boxes.Said().isEmpty()) << boxes.Said().join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(Calls("SetTableRecords"), 0);
}

}  // namespace

namespace {

using namespace minder_test;

// A claim's applicant may be a client already stored: the button beside "Вид заявителя" opens the
// picker of the chosen kind, the client taken there fills the embedded form, and the claim saves and
// reopens with that client, none made anew.
TEST_F(LinksOnScreen, AnExistingClientIsTakenAsTheClaimsApplicant) {
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  auto count = [](const std::string& sql) {
    serverdb::Statement s(Demo().db, sql);
    return s.Step() ? s.Int64(0) : -1;
  };
  const std::int64_t lastClaim = count("SELECT ifnull(max(CLAIM_ID), 0) FROM CLAIMS");
  rtl::ScopeExit tidy([lastClaim] { Demo().db.Exec("DELETE FROM CLAIMS WHERE CLAIM_ID > " + std::to_string(lastClaim)); });
  const std::int64_t clients = count("SELECT count(*) FROM CLIENTS");
  minder::SetPickerOpener(nullptr);
  TCustomForm* form = OpenDocked(demo::kClaims, 0);
  ASSERT_NE(form, nullptr);
  TMinder* claim = MinderOf(form);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();

  // Before a kind is chosen the button says what to choose first.
  auto* choose = Part<TControl>(form, u"btnChooseDynamicLinkAPPLICANT_ID");
  ASSERT_NE(choose, nullptr);
  {
    qt_test::TNextMessageBox box;
    qt_test::ClickOn(*choose);
    EXPECT_TRUE(box.Said().contains(QStringLiteral("«Вид заявителя»"))) << box.Said().toStdString();
    EXPECT_TRUE(claim->State().SelectorsForDelete.empty());
  }

  auto* kind = Part<TcxCustomEdit>(form, u"dleAPPLICANT_TABLE_ID");
  ASSERT_NE(kind, nullptr);
  qt_test::ShowActive(*main_);
  ASSERT_EQ(qt_test::PickAtArrow(qtui::WidgetOf(*kind),
                                 qt_test::Q(GetTableInfo(demo::kClients)->TableCaption)), "");
  // What a user typed into the new applicant's form goes when an existing one is taken.
  auto* panel = Part<TPanel>(form, u"pnlDynamicLinkAPPLICANT_ID");
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(Part<TMinder>(panel, u"Minder"), nullptr);
  Compare(*main_, "claim-applicant-chooser.png");

  qt_test::ClickOn(*choose);
  ASSERT_FALSE(claim->State().SelectorsForDelete.empty()) << "the picker opens";
  TCustomForm* picker = claim->State().SelectorsForDelete.back()->Form();
  ASSERT_NE(picker, nullptr);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  auto click = [](TControl* control) {
    ASSERT_NE(control, nullptr);
    QWidget* w = qtui::WidgetOf(*control);
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    Application->ProcessMessages();
    QApplication::processEvents();
  };
  if (auto* pages = Part<TcxPageControl>(picker, u"SearchPageControl")) {
    pages->SetActivePage(Part<TcxTabSheet>(picker, u"SimpleTabSheet"));
    Application->ProcessMessages();
    auto* on = Part<TcxCheckBox>(picker, u"Enabled_LAST_NAME_Simple");
    ASSERT_NE(on, nullptr);
    if (!on->Checked()) qt_test::ClickOn(*on);
    auto* name = Part<TcxTextEdit>(picker, u"edtLAST_NAME_Simple");
    ASSERT_NE(name, nullptr);
    name->SetFocus();
    QApplication::processEvents();
    qt_test::TypeText(qt_test::FocusWidgetOf(*name), QStringLiteral("Иванов"));
    auto* find = Part<TControl>(picker, u"btnSearch_Simple");
    click(find != nullptr ? find : Part<TControl>(picker, u"btnSearch"));
  }
  auto* grid = Part<TcxGrid>(picker, u"grdMain");
  ASSERT_NE(grid, nullptr);
  TDataSet* rows = dynamic_cast<TcxGridTableView*>(grid->Views(0))->DataController()->DataSet();
  ASSERT_TRUE(rows != nullptr && rows->Active() && rows->RecordCount() >= 2);
  QAbstractItemView* table = qt_test::ItemViewOf(*grid);
  ASSERT_NE(table, nullptr);
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                    table->visualRect(table->model()->index(1, 0)).center());
  Application->ProcessMessages();
  const double chosen = rows->FieldByName(u"CLIENT_ID")->AsFloat();
  const String lastName = rows->FieldByName(u"LAST_NAME")->AsString();
  ASSERT_GT(chosen, 0);
  click(Part<TControl>(picker, u"btnOk"));

  TMinder* applicant = Part<TMinder>(panel, u"Minder");
  ASSERT_NE(applicant, nullptr);
  EXPECT_EQ(applicant->TableID(), demo::kClients);
  EXPECT_EQ(applicant->RecordID(), chosen);
  auto* shownName = Part<TcxCustomEdit>(panel, u"edtLAST_NAME");
  ASSERT_NE(shownName, nullptr);
  EXPECT_EQ(shownName->Text(), lastName);

  // The case, found by its number as the user types it.
  const std::int64_t caseId = count("SELECT min(CASE_ID) FROM INSURANCE_CASES");
  serverdb::Statement number(Demo().db, "SELECT CASE_NUMBER FROM INSURANCE_CASES WHERE CASE_ID = " + std::to_string(caseId));
  ASSERT_TRUE(number.Step());
  auto* caseEdit = Part<TcxButtonEdit>(form, u"bdtCASE_ID");
  ASSERT_NE(caseEdit, nullptr);
  qt_test::ShowActive(*main_);
  caseEdit->SetFocus();
  QApplication::processEvents();
  QWidget* caseWidget = qt_test::FocusWidgetOf(*caseEdit);
  ASSERT_NE(caseWidget, nullptr);
  qt_test::TypeText(caseWidget, QString::fromUtf8(number.Text(0).c_str()));
  QTest::keyClick(caseWidget, Qt::Key_Space, Qt::ControlModifier);
  Application->ProcessMessages();
  QApplication::processEvents();
  ASSERT_NE(QuickList(), nullptr);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  Application->ProcessMessages();
  ASSERT_EQ(LinkOf(claim, caseEdit), caseId);

  qt_test::TNextMessageBox none;
  click(Part<TControl>(form, u"btnSave"));
  EXPECT_TRUE(none.Said().isEmpty()) << none.Said().toStdString();
  EXPECT_EQ(count("SELECT count(*) FROM CLIENTS"), clients) << "no client is made anew";
  const std::int64_t saved = count("SELECT ifnull(max(CLAIM_ID), 0) FROM CLAIMS");
  ASSERT_GT(saved, lastClaim);
  EXPECT_EQ(count("SELECT APPLICANT_ID FROM CLAIMS WHERE CLAIM_ID = " + std::to_string(saved)),
            static_cast<std::int64_t>(chosen));
  EXPECT_EQ(count("SELECT APPLICANT_TABLE_ID FROM CLAIMS WHERE CLAIM_ID = " + std::to_string(saved)),
            static_cast<std::int64_t>(demo::kClients));

  CloseAll();
  TCustomForm* again = OpenDocked(demo::kClaims, static_cast<double>(saved));
  ASSERT_NE(again, nullptr);
  auto* againPanel = Part<TPanel>(again, u"pnlDynamicLinkAPPLICANT_ID");
  TMinder* shown = Part<TMinder>(againPanel, u"Minder");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->RecordID(), chosen);
  auto* againName = Part<TcxCustomEdit>(againPanel, u"edtLAST_NAME");
  ASSERT_NE(againName, nullptr);
  EXPECT_EQ(againName->Text(), lastName);
}

}  // namespace

namespace {

using namespace minder_test;

// A new client typed into the claim's embedded applicant form with the keyboard and the mouse is
// saved with the claim in one save, and the claim names the client by the key the server gave it;
// the document chosen in the file dialog is stored under its name alone.
TEST_F(LinksOnScreen, ANewApplicantTypedIntoTheEmbeddedFormIsTheSavedClaimsApplicant) {
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  auto count = [](const std::string& sql) {
    serverdb::Statement s(Demo().db, sql);
    return s.Step() ? s.Int64(0) : -1;
  };
  const std::int64_t lastClaim = count("SELECT ifnull(max(CLAIM_ID), 0) FROM CLAIMS");
  const std::int64_t lastClient = count("SELECT ifnull(max(CLIENT_ID), 0) FROM CLIENTS");
  rtl::ScopeExit tidy([lastClaim, lastClient] {
    Demo().db.Exec("DELETE FROM CLAIMS WHERE CLAIM_ID > " + std::to_string(lastClaim));
    Demo().db.Exec("DELETE FROM CLIENTS WHERE CLIENT_ID > " + std::to_string(lastClient));
  });
  minder::SetPickerOpener(nullptr);
  TCustomForm* form = OpenDocked(demo::kClaims, 0);
  ASSERT_NE(form, nullptr);
  TMinder* claim = MinderOf(form);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  auto activate = [this] {
    QWidget* top = qtui::WidgetOf(*main_);
    top->windowHandle()->requestActivate();
    (void)QTest::qWaitForWindowActive(top, 1000);
  };
  auto typeInto = [&](TComponent* owner, const String& name, const QString& text) {
    auto* edit = Part<TcxCustomEdit>(owner, name);
    ASSERT_NE(edit, nullptr) << rtl::StringToUtf8(name);
    activate();
    qt_test::ClickOn(*edit);
    QWidget* line = qt_test::FocusWidgetOf(*edit);
    ASSERT_NE(line, nullptr);
    qt_test::TypeText(line, text);
    Application->ProcessMessages();
  };

  // The case, found by its number as the user types it.
  const std::int64_t caseId = count("SELECT min(CASE_ID) FROM INSURANCE_CASES");
  serverdb::Statement number(Demo().db, "SELECT CASE_NUMBER FROM INSURANCE_CASES WHERE CASE_ID = " + std::to_string(caseId));
  ASSERT_TRUE(number.Step());
  typeInto(form, u"bdtCASE_ID", QString::fromUtf8(number.Text(0).c_str()));
  auto* caseEdit = Part<TcxButtonEdit>(form, u"bdtCASE_ID");
  QTest::keyClick(qt_test::FocusWidgetOf(*caseEdit), Qt::Key_Space, Qt::ControlModifier);
  Application->ProcessMessages();
  QApplication::processEvents();
  ASSERT_NE(QuickList(), nullptr);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  Application->ProcessMessages();
  ASSERT_EQ(LinkOf(claim, caseEdit), caseId);

  auto* kind = Part<TcxCustomEdit>(form, u"dleAPPLICANT_TABLE_ID");
  ASSERT_NE(kind, nullptr);
  activate();
  ASSERT_EQ(qt_test::PickAtArrow(qtui::WidgetOf(*kind), qt_test::Q(GetTableInfo(demo::kClients)->TableCaption)), "");
  auto* panel = Part<TPanel>(form, u"pnlDynamicLinkAPPLICANT_ID");
  ASSERT_NE(panel, nullptr);
  TMinder* applicant = Part<TMinder>(panel, u"Minder");
  ASSERT_NE(applicant, nullptr);
  EXPECT_LT(applicant->RecordID(), 0) << "a new client, under a key of its own until saved";
  auto* type = Part<TcxCustomEdit>(panel, u"dleCLIENT_TYPE_ID");
  ASSERT_NE(type, nullptr);
  activate();
  ASSERT_EQ(qt_test::PickAtArrow(qtui::WidgetOf(*type), QStringLiteral("Физическое лицо")), "");
  typeInto(panel, u"edtLAST_NAME", QStringLiteral("Жолдасбекова"));
  typeInto(panel, u"edtFIRST_NAME", QStringLiteral("Әсел"));
  typeInto(panel, u"edtIIN", QStringLiteral("850312400118"));

  // The claim's document, chosen in the file dialog from a folder of this machine: the server
  // keeps only its name.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vesk-claim-walk-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  rtl::ScopeExit removeDir([&] { std::filesystem::remove_all(dir); });
  std::ofstream(dir / "заявление Әсел.pdf", std::ios::binary) << "%PDF-1.4 заявление";
  auto* document = Part<TcxButtonEdit>(form, u"bedCLAIM_DOCUMENT");
  ASSERT_NE(document, nullptr);
  QToolButton* choose = nullptr;
  for (QToolButton* b : qtui::WidgetOf(*document)->findChildren<QToolButton*>())
    if (b->text() == QStringLiteral("…")) choose = b;
  ASSERT_NE(choose, nullptr);
  qt_test::AnswerNextFileDialog([&](QFileDialog& dialog) {
    dialog.selectFile(QString::fromStdString((dir / "заявление Әсел.pdf").string()));
    static_cast<QDialog&>(dialog).accept();
  });
  activate();
  QTest::mouseClick(choose, Qt::LeftButton);
  Application->ProcessMessages();
  ASSERT_EQ(document->Text(), rtl::Utf8ToString((dir / "заявление Әсел.pdf").string()));

  qt_test::TNextMessageBox none;
  activate();
  qt_test::ClickOn(*Part<TControl>(form, u"btnSave"));
  QApplication::processEvents();
  EXPECT_TRUE(none.Said().isEmpty()) << none.Said().toStdString();
  const std::int64_t clientId = count("SELECT CLIENT_ID FROM CLIENTS WHERE IIN = '850312400118'");
  ASSERT_GT(clientId, lastClient) << "the client is stored";
  const std::int64_t saved = count("SELECT ifnull(max(CLAIM_ID), 0) FROM CLAIMS");
  ASSERT_GT(saved, lastClaim);
  EXPECT_EQ(count("SELECT APPLICANT_ID FROM CLAIMS WHERE CLAIM_ID = " + std::to_string(saved)), clientId)
      << "the claim names the client by its stored key";
  serverdb::Statement file(Demo().db, "SELECT FILE_NAME, length(CLAIM_DOCUMENT) FROM CLAIMS WHERE CLAIM_ID = " +
                                          std::to_string(saved));
  ASSERT_TRUE(file.Step());
  EXPECT_EQ(file.Text(0), "заявление Әсел.pdf") << "the document is stored under its name, not its path";
  EXPECT_EQ(file.Int64(1), static_cast<std::int64_t>(std::string("%PDF-1.4 заявление").size()));

  CloseAll();
  TCustomForm* again = OpenDocked(demo::kClaims, static_cast<double>(saved));
  ASSERT_NE(again, nullptr);
  auto* againPanel = Part<TPanel>(again, u"pnlDynamicLinkAPPLICANT_ID");
  TMinder* shown = Part<TMinder>(againPanel, u"Minder");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->RecordID(), clientId);
  auto* firstName = Part<TcxCustomEdit>(againPanel, u"edtFIRST_NAME");
  ASSERT_NE(firstName, nullptr);
  EXPECT_EQ(firstName->Text(), u"Әсел");
}

}  // namespace

namespace {

using namespace minder_test;

// A client made with the search window's "Создать" and saved with the mouse shows its full name,
// which the server makes of the name parts, in the window's list at once.
TEST_F(LinksOnScreen, ANewClientShowsItsFullNameInTheListItWasMadeFrom) {
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  auto count = [](const std::string& sql) {
    serverdb::Statement s(Demo().db, sql);
    return s.Step() ? s.Int64(0) : -1;
  };
  const std::int64_t lastClient = count("SELECT ifnull(max(CLIENT_ID), 0) FROM CLIENTS");
  rtl::ScopeExit tidy([lastClient] { Demo().db.Exec("DELETE FROM CLIENTS WHERE CLIENT_ID > " + std::to_string(lastClient)); });
  TCustomForm* form = OpenDocked(demo::kClaims, 0);
  ASSERT_NE(form, nullptr);
  // The clients' search window as the menu opens it, docked, with its toolbar.
  minder::SetPickerOpener(nullptr);
  TMinder* host = MinderOf(form);
  minder::TPickerRequest open;
  open.TableID = demo::kClients;
  open.Host = pnlFrms;
  open.Events = host->Events();
  open.Buttons = TSelectorButtons(0x1f);
  minder::SelectBySearch(*host, open);
  ASSERT_FALSE(host->State().SelectorsForDelete.empty());
  TCustomForm* window = host->State().SelectorsForDelete.back()->Form();
  ASSERT_NE(window, nullptr);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  auto activate = [this] {
    QWidget* top = qtui::WidgetOf(*main_);
    top->windowHandle()->requestActivate();
    (void)QTest::qWaitForWindowActive(top, 1000);
  };
  auto click = [&](TControl* control) {
    ASSERT_NE(control, nullptr);
    activate();
    qt_test::ClickOn(*control);
    QApplication::processEvents();
  };
  // The clients found by a name first, so that the list has rows.
  Part<TcxPageControl>(window, u"SearchPageControl")->SetActivePage(Part<TcxTabSheet>(window, u"SimpleTabSheet"));
  Application->ProcessMessages();
  auto* on = Part<TcxCheckBox>(window, u"Enabled_LAST_NAME_Simple");
  ASSERT_NE(on, nullptr);
  if (!on->Checked()) click(on);
  auto* name = Part<TcxTextEdit>(window, u"edtLAST_NAME_Simple");
  click(name);
  qt_test::TypeText(qt_test::FocusWidgetOf(*name), QStringLiteral("Иванов"));
  auto* find = Part<TControl>(window, u"btnSearch_Simple");
  click(find != nullptr ? find : Part<TControl>(window, u"btnSearch"));
  auto* grid = Part<TcxGrid>(window, u"grdMain");
  ASSERT_NE(grid, nullptr);
  TDataSet* rows = dynamic_cast<TcxGridTableView*>(grid->Views(0))->DataController()->DataSet();
  ASSERT_TRUE(rows != nullptr && rows->Active() && !rows->IsEmpty());

  const int before = WindowsMan->Count();
  click(Part<TControl>(window, u"btnNew"));
  ASSERT_EQ(WindowsMan->Count(), before + 1) << "the new client's form opens";
  TCustomForm* client = Docked(WindowsMan->Count() - 1);
  ASSERT_EQ(MinderOf(client)->TableID(), demo::kClients);
  auto* type = Part<TcxCustomEdit>(client, u"dleCLIENT_TYPE_ID");
  ASSERT_NE(type, nullptr);
  activate();
  ASSERT_EQ(qt_test::PickAtArrow(qtui::WidgetOf(*type), QStringLiteral("Физическое лицо")), "");
  for (auto [field, text] : {std::pair{u"edtLAST_NAME", QStringLiteral("Оспанова")},
                             std::pair{u"edtFIRST_NAME", QStringLiteral("Гүлназ")},
                             std::pair{u"edtMIDDLE_NAME", QStringLiteral("Ерболқызы")},
                             std::pair{u"edtIIN", QStringLiteral("910305400126")}}) {
    auto* edit = Part<TcxCustomEdit>(client, field);
    click(edit);
    qt_test::TypeText(qt_test::FocusWidgetOf(*edit), text);
    Application->ProcessMessages();
  }
  qt_test::TNextMessageBox none;
  click(Part<TControl>(client, u"btnSave"));
  EXPECT_TRUE(none.Said().isEmpty()) << none.Said().toStdString();
  const std::int64_t saved = count("SELECT CLIENT_ID FROM CLIENTS WHERE IIN = '910305400126'");
  ASSERT_GT(saved, lastClient);
  ASSERT_TRUE(rows->Locate(u"CLIENT_ID", static_cast<double>(saved), TLocateOptions())) << "the list has the client";
  EXPECT_EQ(rows->FieldByName(u"FULL_NAME")->AsString(), u"Оспанова Гүлназ Ерболқызы");
  QAbstractItemView* shown = qt_test::ItemViewOf(*grid);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(qt_test::CellShowing(*shown, QStringLiteral("Оспанова Гүлназ Ерболқызы")).isValid())
      << "the list shows the full name";
}

}  // namespace
