// Browse windows drawn by the Qt backend on the offscreen platform against their reference pictures
// (VESK_UPDATE_PICTURES=1 writes them anew, VESK_KEEP_PICTURES=<folder> keeps what was drawn): the
// contracts docked beside the strip with their child grids open, and the settlements tree.

#include "SelectorFixture.h"

#include "../Qt/QtTestSupport.h"

#include "Minder/MinderLinks.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "Platform/Vcl/ExtCtrls.h"

#include <QHeaderView>
#include <QTableView>
#include <QWindow>

namespace {

using namespace selector_test;

class SelectorOnScreen : public SelectorFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    SelectorFixture::SetUp();
    main_->SetBounds(0, 0, 1000, 720);
    pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  }
  void TearDown() override {
    SelectorFixture::TearDown();
    qt_.reset();
  }
  void ExpectPicture(const std::string& name) {
    Application->ProcessMessages();
    QImage picture = qtui::Grab(*main_);
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
    const char* root = std::getenv("VESK_TEST_FIXTURES");
    const std::string path = std::string(root != nullptr ? root : "tests/fixtures") + "/Selector/" + name;
    const qtui::TImageComparison c = qtui::CompareWithReference(picture, QString::fromStdString(path));
    EXPECT_TRUE(c.Matches(0.002)) << name << ": " << c.Differing << " of " << c.Total << " pixels differ";
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(SelectorOnScreen, ContractsWithTheirChildGridsOpen) {
  TCustomForm* form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr);
  ExpectPicture("contracts-list.png");
  auto* strip = Part<TPanel>(form, u"pnlHideUnhide");
  ASSERT_NE(strip, nullptr);
  strip->OnMouseDown(strip, mbLeft, {}, 1, 1);
  ExpectPicture("contracts-child-grids.png");
}

TEST_F(SelectorOnScreen, SettlementsAsATree) {
  TCustomForm* form = Browse(29);
  ASSERT_NE(form, nullptr);
  auto* tree = Part<TcxDBTreeList>(form, u"grdMain");
  ASSERT_NE(tree, nullptr);
  tree->FullExpand();
  ExpectPicture("settlements-tree.png");
}

// The user works in the grid, presses "Удалить" and answers No: the grid keeps the keyboard, so the
// next Enter goes to the rows and never presses the button again.
TEST_F(SelectorOnScreen, TheToolbarLeavesTheKeyboardWithTheGrid) {
  TCustomForm* form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr);
  qt_test::ShowActive(*main_);
  QWidget* grid = qtui::WidgetOf(*Part<TControl>(form, u"grdMain"));
  ASSERT_NE(grid, nullptr);
  QWidget* keys = qt_test::FocusWidgetOf(*Part<TWinControl>(form, u"grdMain"));
  (keys != nullptr ? keys : grid)->setFocus(Qt::OtherFocusReason);
  Application->ProcessMessages();
  ASSERT_TRUE(QApplication::focusWidget() != nullptr && (QApplication::focusWidget() == grid || grid->isAncestorOf(QApplication::focusWidget())));
  const int before = ServerRows("CONTRACTS");
  for (const char16_t* name : {u"btnDel", u"btnRefresh"}) {
    SCOPED_TRACE(rtl::StringToUtf8(name));
    auto* button = Part<TControl>(form, name);
    ASSERT_NE(button, nullptr);
    // The delete asks; Escape answers No.
    if (std::u16string_view(name) == u"btnDel") qt_test::PressInNextDialog(Qt::Key_Escape);
    QTest::mouseClick(qtui::WidgetOf(*button), Qt::LeftButton);
    Application->ProcessMessages();
    // A window manager activates the window again once the question closes; the offscreen platform
    // leaves that to the test. The window's keyboard is where it was left.
    QApplication::setActiveWindow(qtui::WidgetOf(*main_));
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus != nullptr && (focus == grid || grid->isAncestorOf(focus)))
        << (focus != nullptr ? focus->metaObject()->className() : "no focus") << " "
        << (Screen->ActiveControl() != nullptr ? rtl::StringToUtf8(Screen->ActiveControl()->Name()) : "none") << " "
        << (focus != nullptr && focus->parentWidget() ? focus->parentWidget()->metaObject()->className() : "");
  }
  EXPECT_EQ(ServerRows("CONTRACTS"), before);
}

}  // namespace

namespace {

using namespace selector_test;

class SelectorGrouping : public SelectorOnScreen {
 protected:
  static std::vector<String> Grouped(TCustomForm* form) {
    std::vector<String> names;
    TcxGridTableView* view = MainView(form);
    for (int i = 0; i < view->GroupedColumnCount(); ++i) names.push_back(view->GroupedColumns(i)->DataBinding()->FieldName());
    return names;
  }
  void CloseWithItsButton(TCustomForm* form) {
    qt_test::ClickOn(*Part<TControl>(form, u"btnClose"));
    qt_test::LetTimersRun(200);
  }
};

// The user groups the contracts by a header dragged onto the group-by box and closes the list: it
// opens grouped. The caption dragged back onto the rows ungroups; closed and opened again, the list
// is not grouped and the column shows again.
TEST_F(SelectorGrouping, GroupingAndUngroupingByTheMouseAreKeptForTheNextOpening) {
  TCustomForm* form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  TcxGridTableView* view = MainView(form);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->OptionsView()->GroupByBox());
  TcxGridColumn* column = view->VisibleColumns(1);
  const String field = column->DataBinding()->FieldName();
  auto* rows = qobject_cast<QTableView*>(qt_test::ItemViewOf(*Part<TControl>(form, u"grdMain")));
  ASSERT_NE(rows, nullptr);
  QHeaderView* header = rows->horizontalHeader();
  QWidget* box = qt_test::GroupByBoxOf(qtui::WidgetOf(*Part<TControl>(form, u"grdMain")));
  ASSERT_NE(box, nullptr);
  const int section = column->VisibleIndex();
  qt_test::DragWithMouse(header->viewport(), QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2),
       box, QPoint(box->width() / 2, box->height() / 2));
  ASSERT_EQ(Grouped(form), std::vector<String>{field});
  CloseWithItsButton(form);

  form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr);
  Application->ProcessMessages();
  EXPECT_EQ(Grouped(form), std::vector<String>{field}) << "the grouping is kept";
  box = qt_test::GroupByBoxOf(qtui::WidgetOf(*Part<TControl>(form, u"grdMain")));
  ASSERT_NE(box, nullptr);
  rows = qobject_cast<QTableView*>(qt_test::ItemViewOf(*Part<TControl>(form, u"grdMain")));
  qt_test::DragWithMouse(box, QPoint(14, box->height() / 2), rows->viewport(), QPoint(40, 30));
  EXPECT_TRUE(Grouped(form).empty());
  CloseWithItsButton(form);

  form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr);
  Application->ProcessMessages();
  EXPECT_TRUE(Grouped(form).empty()) << "the ungrouping is kept";
  TcxGridColumn* again = MainView(form)->GetColumnByFieldName(field);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->Visible());
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) qtui::Grab(*main_).save(QString::fromUtf8(keep) + "/contracts-ungrouped.png");
}

}  // namespace

namespace {

using namespace selector_test;

// A claim made from its list with "Создать": its case typed and taken from the quick list, a new
// applicant typed into the embedded client form, saved with the mouse. The list shows the new row's
// links at once as a reload shows them: the applicant's name (no editor of the claim holds it) and
// the case as the server names it.
TEST_F(SelectorOnScreen, ANewClaimShowsItsLinksInItsListAsAReloadDoes) {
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
  TCustomForm* list = Browse(demo::kClaims);
  ASSERT_NE(list, nullptr);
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
  auto typeInto = [&](TComponent* owner, const String& name, const QString& text) {
    auto* edit = Part<TcxCustomEdit>(owner, name);
    ASSERT_NE(edit, nullptr) << rtl::StringToUtf8(name);
    click(edit);
    qt_test::TypeText(qt_test::FocusWidgetOf(*edit), text);
    Application->ProcessMessages();
  };

  const int docked = WindowsMan->Count();
  click(Part<TControl>(list, u"btnNew"));
  ASSERT_EQ(WindowsMan->Count(), docked + 1) << "the new claim's form opens";
  TCustomForm* claim = WindowsMan->Items(WindowsMan->Count() - 1)->Form;

  serverdb::Statement number(Demo().db, "SELECT CASE_NUMBER FROM INSURANCE_CASES ORDER BY CASE_ID LIMIT 1");
  ASSERT_TRUE(number.Step());
  typeInto(claim, u"bdtCASE_ID", QString::fromUtf8(number.Text(0).c_str()));
  QTest::keyClick(qt_test::FocusWidgetOf(*Part<TControl>(claim, u"bdtCASE_ID")), Qt::Key_Space, Qt::ControlModifier);
  Application->ProcessMessages();
  QApplication::processEvents();
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  Application->ProcessMessages();

  auto* kind = Part<TcxCustomEdit>(claim, u"dleAPPLICANT_TABLE_ID");
  ASSERT_NE(kind, nullptr);
  activate();
  ASSERT_EQ(qt_test::PickAtArrow(qtui::WidgetOf(*kind), qt_test::Q(GetTableInfo(demo::kClients)->TableCaption)), "");
  auto* panel = Part<TPanel>(claim, u"pnlDynamicLinkAPPLICANT_ID");
  ASSERT_NE(panel, nullptr);
  activate();
  ASSERT_EQ(qt_test::PickAtArrow(qtui::WidgetOf(*Part<TControl>(panel, u"dleCLIENT_TYPE_ID")), QStringLiteral("Физическое лицо")), "");
  typeInto(panel, u"edtLAST_NAME", QStringLiteral("Смағұлова"));
  typeInto(panel, u"edtFIRST_NAME", QStringLiteral("Ольга"));
  typeInto(panel, u"edtIIN", QStringLiteral("900215400321"));

  qt_test::TNextMessageBox none;
  click(Part<TControl>(claim, u"btnSave"));
  EXPECT_TRUE(none.Said().isEmpty()) << none.Said().toStdString();
  const std::int64_t saved = count("SELECT ifnull(max(CLAIM_ID), 0) FROM CLAIMS");
  ASSERT_GT(saved, lastClaim) << "the claim is stored";

  // The links' display texts of the new row, as shown at once and after a reload.
  const String links[] = {u"APPLICANT", u"CASE"};
  auto shown = [&](const char* when) {
    std::vector<String> texts;
    TDataSet* rows = Rows(list);
    EXPECT_TRUE(rows != nullptr && rows->Locate(u"CLAIM_ID", static_cast<double>(saved), TLocateOptions()))
        << "the list has the claim " << when;
    for (const String& name : links) {
      TField* field = rows != nullptr ? rows->FindField(name) : nullptr;
      EXPECT_NE(field, nullptr) << rtl::StringToUtf8(name);
      texts.push_back(field != nullptr ? field->AsString() : String());
    }
    return texts;
  };
  const std::vector<String> atOnce = shown("at once");
  EXPECT_TRUE(atOnce[0].find(u"Смағұлова Ольга") != String::npos) << rtl::StringToUtf8(atOnce[0]);
  QAbstractItemView* grid = qt_test::ItemViewOf(*Part<TControl>(list, u"grdMain"));
  ASSERT_NE(grid, nullptr);
  EXPECT_TRUE(qt_test::CellShowing(*grid, qt_test::Q(atOnce[0])).isValid()) << "the grid shows the applicant";
  click(Part<TControl>(list, u"btnRefresh"));
  const std::vector<String> reloaded = shown("after a reload");
  for (std::size_t i = 0; i < std::size(links); ++i)
    EXPECT_EQ(atOnce[i], reloaded[i]) << rtl::StringToUtf8(links[i]);
}

// A double click on «Сохранить» saves and closes the form once: its second press, made where the
// button stood, lands on the list's «Создать» that the closed form uncovers, and does nothing there
// (as a user's quick double click is meant for the one button).
TEST_F(SelectorOnScreen, ADoubleClickOnSaveClosesTheFormAndOpensNothingUnderIt) {
  TCustomForm* list = Browse(demo::kInsuranceCases);
  ASSERT_NE(list, nullptr);
  qt_test::ShowActive(*main_);
  const int docked = WindowsMan->Count();
  qt_test::ClickOn(*Part<TControl>(list, u"btnEdit"));
  ASSERT_EQ(WindowsMan->Count(), docked + 1) << "the case's form opens over the list";
  TCustomForm* form = WindowsMan->Items(WindowsMan->Count() - 1)->Form;
  QWidget* save = qtui::WidgetOf(*Part<TControl>(form, u"btnSave"));
  QWidget* create = qtui::WidgetOf(*Part<TControl>(list, u"btnNew"));
  ASSERT_NE(save, nullptr);
  ASSERT_NE(create, nullptr);
  QWidget* top = qtui::WidgetOf(*main_);
  const QPoint at = save->mapTo(top, save->rect().center());
  ASSERT_TRUE(create->rect().contains(create->mapFrom(top, at))) << "«Создать» lies under «Сохранить»";
  ASSERT_EQ(top->childAt(at), save) << (top->childAt(at) ? top->childAt(at)->metaObject()->className() : "none");
  // Press, release, press, double click and release, as the window system sends a double click.
  QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  QApplication::processEvents();
  Application->ProcessMessages();
  EXPECT_EQ(WindowsMan->Count(), docked) << "the form closed, and no new record opened";
}

}  // namespace
