// The bar manager's pictures and its bars docked on every side, as Qt shows them.
#include "Platform/Cx/dxBar.h"
#include "Platform/Vcl/ImgList.h"
#include "QtTestSupport.h"

#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A square of one colour with a corner of the mask colour.
void Square(TBitmap& b, TColor color) {
  b.SetSize(16, 16);
  b.Fill(color);
  b.SetPixel(0, 0, clFuchsia);
}

struct TDockedBarsForm {
  TForm form{nullptr};
  TImageList* images = new TImageList(&form);
  TdxBarManager* manager = new TdxBarManager(&form);
  TdxBarSubItem* alerts = new TdxBarSubItem(&form);
  TdxBarButton* open = new TdxBarButton(&form);
  TdxBarButton* save = new TdxBarButton(&form);
  TdxBarButton* exit = new TdxBarButton(&form);
  TdxBarButton* print = new TdxBarButton(&form);
  TdxBarButton* total = new TdxBarButton(&form);
  TdxBarButton* find = new TdxBarButton(&form);
  std::vector<String> clicks;

  TDockedBarsForm() {
    form.SetClientWidth(400);
    form.SetClientHeight(220);
    TBitmap red, blue;
    Square(red, clRed);
    Square(blue, clBlue);
    images->AddMasked(&red, clFuchsia);
    images->AddMasked(&blue, clFuchsia);
    manager->SetImages(images);
    const struct {
      TdxBarItem* item;
      const char16_t* caption;
      int image;
    } items[] = {{alerts, u" ", 0}, {open, u"Открыть", 1}, {save, u"Сохранить", 1},
                 {exit, u"Выход", -1}, {print, u"Печать", 0}, {total, u"Итого", -1}, {find, u"Найти", -1}};
    for (const auto& i : items) {
      i.item->SetBarManager(manager);
      i.item->SetCaption(i.caption);
      i.item->SetImageIndex(i.image);
      i.item->OnClick = TNotifyEvent([this, item = i.item](TObject*) { clicks.push_back(item->Caption()); });
    }
    save->SetPaintStyle(psCaptionGlyph);
    alerts->ItemLinks()->Add(open);
    TdxBar* top = manager->Bars()->Add();
    for (TdxBarItem* item : std::initializer_list<TdxBarItem*>{alerts, save, exit}) top->ItemLinks()->Add(item);
    for (auto [side, item] : {std::pair{dsLeft, static_cast<TdxBarItem*>(print)}, std::pair{dsBottom, static_cast<TdxBarItem*>(total)},
                              std::pair{dsNone, static_cast<TdxBarItem*>(find)}}) {
      TdxBar* bar = manager->Bars()->Add();
      bar->SetDockingStyle(side);
      bar->SetCaption(u"Поиск");
      bar->ItemLinks()->Add(item);
    }
  }
  QToolButton* Button(TdxBarDockingStyle side, int index) const {
    TdxBarDockControl* dock = manager->DockControls(side);
    QWidget* w = dock != nullptr ? qtui::WidgetOf(*dock) : nullptr;
    if (w == nullptr) return nullptr;
    auto buttons = w->findChildren<QToolButton*>();
    buttons.removeIf([](QToolButton* b) { return b->text().isEmpty() || !b->isVisible(); });
    return index < buttons.size() ? buttons[index] : nullptr;
  }
};

QColor Middle(const QIcon& icon) { return icon.pixmap(16, 16).toImage().pixelColor(8, 8); }
int CornerAlpha(const QIcon& icon) { return icon.pixmap(16, 16).toImage().pixelColor(0, 0).alpha(); }

}  // namespace

// Items show their pictures from the manager's image list on the bar (alone, or beside the caption
// as the paint style says; the masked colour clear) and in menus; a new image index shows at once.
// Bars docked left and bottom stand on those sides, in columns and rows, a floating one in a window
// of its own; they click their items.
TEST(Qt, BarItemsShowTheirPicturesAndBarsStandOnTheirSides) {
  qt_test::TQtSession qt;
  TDockedBarsForm f;
  f.form.Show();
  QToolButton* alerts = f.Button(dsTop, 0);
  QToolButton* save = f.Button(dsTop, 1);
  QToolButton* exit = f.Button(dsTop, 2);
  ASSERT_TRUE(alerts && save && exit);
  EXPECT_EQ(alerts->toolButtonStyle(), Qt::ToolButtonIconOnly);
  EXPECT_EQ(Middle(alerts->icon()), QColor(Qt::red));
  EXPECT_EQ(CornerAlpha(alerts->icon()), 0);
  EXPECT_EQ(save->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  EXPECT_EQ(Middle(save->icon()), QColor(Qt::blue));
  EXPECT_EQ(exit->toolButtonStyle(), Qt::ToolButtonTextOnly);
  EXPECT_TRUE(exit->icon().isNull());

  QColor entry;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    entry = Middle(menu->actions().first()->icon());
    menu->close();
  });
  QTest::mouseClick(alerts, Qt::LeftButton);
  EXPECT_EQ(entry, QColor(Qt::blue));

  f.alerts->SetImageIndex(1);  // the alerts blink
  EXPECT_EQ(Middle(f.Button(dsTop, 0)->icon()), QColor(Qt::blue));

  TdxBarDockControl* top = f.manager->DockControl();
  TdxBarDockControl* left = f.manager->DockControls(dsLeft);
  TdxBarDockControl* bottom = f.manager->DockControls(dsBottom);
  ASSERT_TRUE(top && left && bottom);
  EXPECT_EQ(f.manager->DockControls(dsRight), nullptr);
  EXPECT_EQ(left->Align(), alLeft);
  EXPECT_EQ(bottom->Align(), alBottom);
  QRect l = qtui::WidgetOf(*left)->geometry(), b = qtui::WidgetOf(*bottom)->geometry();
  EXPECT_EQ(l, QRect(0, top->Height(), 24, 220 - top->Height() - bottom->Height()));
  EXPECT_EQ(b.bottom() + 1, 220);
  EXPECT_EQ(b.width(), 400);
  EXPECT_EQ(qtui::WidgetOf(*left)->findChild<QToolBar*>()->orientation(), Qt::Vertical);
  EXPECT_EQ(qtui::WidgetOf(*bottom)->findChild<QToolBar*>()->orientation(), Qt::Horizontal);
  QTest::mouseClick(f.Button(dsLeft, 0), Qt::LeftButton);
  QTest::mouseClick(f.Button(dsBottom, 0), Qt::LeftButton);

  // A floating bar: a small window of its own, shown and hidden with the form.
  QToolBar* floating = nullptr;
  for (QToolBar* bar : qtui::WidgetOf(*top)->findChildren<QToolBar*>())
    if (bar->isWindow()) floating = bar;
  ASSERT_NE(floating, nullptr);
  EXPECT_EQ(floating->windowTitle(), QStringLiteral("Поиск"));
  EXPECT_TRUE(floating->isVisible());
  QToolButton* find = floating->findChildren<QToolButton*>().constLast();
  ASSERT_EQ(find->text(), QStringLiteral("Найти"));
  QTest::mouseClick(find, Qt::LeftButton);
  EXPECT_EQ(f.clicks, (std::vector<String>{u" ", u"Печать", u"Итого", u"Найти"}));  // a subitem clicks as it opens
  f.form.Hide();
  EXPECT_FALSE(floating->isVisible());
}
