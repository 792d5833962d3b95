// A list's grouping and sort, made with the mouse, are kept when the program is left with the list
// still open, as they are when the list is closed first.

#include "SelectorFixture.h"

#include "../Qt/QtTestSupport.h"

#include "App/GridUtils.h"

#include <QHeaderView>
#include <QTableView>

namespace {

using namespace selector_test;

class ListLayoutOnExit : public SelectorFixture {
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

TEST_F(ListLayoutOnExit, GroupingAndSortOfAListLeftOpenAreKept) {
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

}  // namespace
