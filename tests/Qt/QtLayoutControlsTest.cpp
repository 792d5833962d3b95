// The scroll box's scroll bars and the splitter's drag, both going through the model.
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/StdCtrls.h"
#include "QtTestSupport.h"

#include <QScrollBar>

#include <gtest/gtest.h>

// The vertical bar shows while the children reach below the box; moved by the user it scrolls the
// children through the model, and a scroll made by the model moves the bar.
TEST(Qt, ScrollBoxScrollBarsFollowTheModelBothWays) {
  qt_test::TQtSession qt;
  TForm form(nullptr);
  form.SetClientWidth(300);
  form.SetClientHeight(200);
  auto* box = new TScrollBox(&form);
  box->SetParent(&form);
  box->SetBounds(8, 8, 200, 100);
  std::vector<TCheckBox*> rows;
  for (int i = 0; i < 10; ++i) {
    auto* row = new TCheckBox(&form);
    row->SetParent(box);
    row->SetBounds(4, 4 + i * 24, 150, 17);
    rows.push_back(row);
  }
  form.Show();
  auto bar = [&](Qt::Orientation o) {
    for (QScrollBar* b : qtui::WidgetOf(*box)->findChildren<QScrollBar*>())
      if (b->orientation() == o) return b;
    return static_cast<QScrollBar*>(nullptr);
  };
  QScrollBar* vertical = bar(Qt::Vertical);
  ASSERT_NE(vertical, nullptr);
  EXPECT_TRUE(vertical->isVisible());
  EXPECT_FALSE(bar(Qt::Horizontal)->isVisible());
  EXPECT_EQ(vertical->maximum(), box->VertScrollBar()->Range() - box->ClientHeight());

  vertical->setValue(60);  // the user drags the bar
  EXPECT_EQ(box->VertScrollBar()->Position(), 60);
  EXPECT_EQ(rows[0]->Top(), 4 - 60);
  EXPECT_EQ(qtui::WidgetOf(*rows[0])->y(), 4 - 60);

  box->VertScrollBar()->SetPosition(0);  // the model scrolls back to the top
  EXPECT_EQ(vertical->value(), 0);
  EXPECT_EQ(qtui::WidgetOf(*rows[0])->y(), 4);

  for (int i = 4; i < 10; ++i) rows[static_cast<std::size_t>(i)]->Hide();  // all of it fits now
  EXPECT_FALSE(vertical->isVisible());
}

// Dragging the splitter resizes the panel it stands against, within MinSize on both sides, and
// fires OnMoved once per drag.
TEST(Qt, SplitterDragResizesItsNeighbourThroughTheModel) {
  qt_test::TQtSession qt;
  TForm form(nullptr);
  form.SetClientWidth(300);
  form.SetClientHeight(100);
  auto* left = new TPanel(&form);
  left->SetParent(&form);
  left->SetAlign(alLeft);
  left->SetWidth(100);
  auto* splitter = new TSplitter(&form);
  splitter->SetParent(&form);
  splitter->SetLeft(100);
  splitter->SetWidth(5);
  auto* right = new TPanel(&form);
  right->SetParent(&form);
  right->SetAlign(alClient);
  int moved = 0;
  splitter->OnMoved = TNotifyEvent([&](TObject*) { ++moved; });
  form.Show();
  ASSERT_EQ(splitter->Left(), 100);
  QWidget* handle = qtui::WidgetOf(*splitter);
  EXPECT_EQ(handle->cursor().shape(), Qt::SplitHCursor);

  const struct {
    int dx;
    int width;
  } drags[] = {{40, 140}, {500, 300 - 5 - 30}, {-500, 30}};
  for (const auto& d : drags) {
    QPoint origin = handle->mapToGlobal(QPoint(2, 50));
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, handle->mapFromGlobal(origin));
    QTest::mouseMove(handle, handle->mapFromGlobal(origin + QPoint(d.dx / 2, 0)));
    QTest::mouseMove(handle, handle->mapFromGlobal(origin + QPoint(d.dx, 0)));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, handle->mapFromGlobal(origin + QPoint(d.dx, 0)));
    EXPECT_EQ(left->Width(), d.width) << d.dx;
    EXPECT_EQ(qtui::WidgetOf(*right)->x(), d.width + 5) << d.dx;
  }
  EXPECT_EQ(moved, 3);
  QPoint origin = handle->mapToGlobal(QPoint(2, 50));
  QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, handle->mapFromGlobal(origin));  // no drag: no move
  EXPECT_EQ(moved, 3);
}
