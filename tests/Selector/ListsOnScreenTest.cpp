// Lists as the user handles them: grouping and sort made with the mouse are kept when the program is
// left with the list still open, as they are when the list is closed first; a tree list's names are
// not edited in place, where nothing would store them.

#include "SelectorFixture.h"

#include "../Qt/QtTestSupport.h"

#include "App/GridUtils.h"
#include "server/db/Sqlite.h"

#include <QHeaderView>
#include <QTableView>

namespace {

using namespace selector_test;

class ListsOnScreen : public SelectorFixture {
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
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(ListsOnScreen, GroupingAndSortOfAListLeftOpenAreKept) {
  TCustomForm* form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  TcxGridTableView* view = MainView(form);
  ASSERT_NE(view, nullptr);
  const String grouped = view->VisibleColumns(1)->DataBinding()->FieldName();
  const String sorted = view->VisibleColumns(3)->DataBinding()->FieldName();
  auto* rows = qobject_cast<QTableView*>(qt_test::ItemViewOf(*Part<TControl>(form, u"grdMain")));
  ASSERT_NE(rows, nullptr);
  QHeaderView* header = rows->horizontalHeader();
  // A click on a header sorts by its column; a header dragged onto the group-by box groups by it.
  const int sortSection = view->GetColumnByFieldName(sorted)->VisibleIndex();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(header->sectionViewportPosition(sortSection) + header->sectionSize(sortSection) / 2,
                           header->height() / 2));
  Application->ProcessMessages();
  QWidget* box = qt_test::GroupByBoxOf(qtui::WidgetOf(*Part<TControl>(form, u"grdMain")));
  ASSERT_NE(box, nullptr);
  const int groupSection = view->GetColumnByFieldName(grouped)->VisibleIndex();
  qt_test::DragWithMouse(header->viewport(),
                         QPoint(header->sectionViewportPosition(groupSection) + header->sectionSize(groupSection) / 2,
                                header->height() / 2),
                         box, QPoint(box->width() / 2, box->height() / 2));
  const TcxDataSortOrder order = view->GetColumnByFieldName(sorted)->SortOrder();
  ASSERT_EQ(view->GetColumnByFieldName(grouped)->GroupIndex(), 0);
  ASSERT_NE(order, soNone);

  // The program is left, the list still open: the main window closes every docked window, and what
  // is left goes with the program.
  ASSERT_TRUE(WindowsMan->CloseAllForms());
  Application->ProcessMessages();
  EXPECT_EQ(WindowsMan->Count(), 0) << "the list is closed with the program";
  CloseAll();

  form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr);
  Application->ProcessMessages();
  view = MainView(form);
  EXPECT_EQ(view->GetColumnByFieldName(grouped)->GroupIndex(), 0) << "the grouping is kept";
  EXPECT_EQ(view->GetColumnByFieldName(sorted)->SortOrder(), order) << "the sort is kept";
}

// F2 on a settlement of the settlements list opens no editor over its name, so no typed name seems
// taken and is then lost: the name shown and the name stored stay what they were.
TEST_F(ListsOnScreen, ATreeListsNamesAreNotEditedInPlace) {
  TCustomForm* form = Browse(29);
  ASSERT_NE(form, nullptr);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  auto* tree = Part<TcxDBTreeList>(form, u"grdMain");
  ASSERT_NE(tree, nullptr);
  QAbstractItemView* shown = qt_test::ItemViewOf(*tree);
  ASSERT_NE(shown, nullptr);
  const QModelIndex first = shown->model()->index(0, 0);
  QTest::mouseClick(shown->viewport(), Qt::LeftButton, Qt::NoModifier, shown->visualRect(first).center());
  Application->ProcessMessages();
  TDataSet* rows = Rows(form);
  ASSERT_NE(rows, nullptr);
  const double key = rows->FieldByName(u"SETTLEMENT_ID")->AsFloat();
  const String before = rows->FieldByName(u"SETTLEMENT")->AsString();
  QTest::keyClick(shown, Qt::Key_F2);
  Application->ProcessMessages();
  EXPECT_FALSE(tree->IsEditing()) << "no editor opens over the name";
  qt_test::TypeText(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : shown, QStringLiteral("Новое имя"));
  QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : shown, Qt::Key_Return);
  Application->ProcessMessages();
  ASSERT_TRUE(rows->Locate(u"SETTLEMENT_ID", key, TLocateOptions()));
  EXPECT_EQ(rows->FieldByName(u"SETTLEMENT")->AsString(), before);
  serverdb::Statement stored(Demo().db, "SELECT SETTLEMENT FROM SETTLEMENTS WHERE SETTLEMENT_ID = ?1");
  stored.Bind(1, static_cast<std::int64_t>(key));
  ASSERT_TRUE(stored.Step());
  EXPECT_EQ(rtl::Utf8ToString(stored.Text(0)), before);
}

}  // namespace
