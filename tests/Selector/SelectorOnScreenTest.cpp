// Browse windows drawn by the Qt backend on the offscreen platform against their reference pictures
// (VESK_UPDATE_PICTURES=1 writes them anew, VESK_KEEP_PICTURES=<folder> keeps what was drawn): the
// contracts docked beside the strip with their child grids open, and the settlements tree.

#include "SelectorFixture.h"

#include "../Qt/QtTestSupport.h"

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
