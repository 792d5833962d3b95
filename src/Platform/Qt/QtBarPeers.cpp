// The bar manager's dock: one Qt tool bar row per shown bar, buttons for its items, drop-down menus
// for its submenus. A press goes to the item's Click, an opened submenu to the subitem's Click, so
// the manager knows the open menu as it does for a click made by code.
#include "Platform/Cx/dxBar.h"
#include "Platform/Qt/QtPeerKit.h"
#include "Platform/Vcl/ImgList.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <memory>
#include <vector>

namespace qtui {

namespace {

using namespace kit;

int menuOpening = 0;  // Qt is opening a submenu (GUI thread only)

// What an entry chosen by the user does.
using TChoose = std::function<void(TdxBarItem*)>;

void FillMenu(QMenu& menu, TdxBarItemLinks& links, TObject* sender, const TChoose& choose);

// The item's picture: its own glyph, else its image in the manager's list; none without either.
QIcon ItemIcon(const TdxBarItem& item) {
  if (item.Glyph() != nullptr && !item.Glyph()->Empty()) return QIcon(QPixmap::fromImage(ToQImage(*item.Glyph())));
  TdxBarManager* manager = item.BarManager();
  TCustomImageList* images = manager != nullptr ? manager->Images() : nullptr;
  if (images == nullptr || item.ImageIndex() < 0 || item.ImageIndex() >= images->Count()) return {};
  // Drawn on black and on white: the pixels the list leaves out (masked) keep the ground, and are
  // clear in the picture.
  TBitmap onBlack, onWhite;
  onBlack.SetSize(images->Width(), images->Height());
  onWhite.SetSize(images->Width(), images->Height());
  onBlack.Fill(clBlack);
  onWhite.Fill(clWhite);
  images->Draw(&onBlack, 0, 0, item.ImageIndex());
  images->Draw(&onWhite, 0, 0, item.ImageIndex());
  QImage picture = ToQImage(onBlack);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (onBlack.Pixel(x, y) != onWhite.Pixel(x, y)) picture.setPixelColor(x, y, Qt::transparent);
  return QIcon(QPixmap::fromImage(picture));
}

// On a bar: the picture alone unless the paint style asks for the caption (or there is none).
Qt::ToolButtonStyle ButtonStyle(const TdxBarItem& item, bool hasIcon) {
  if (!hasIcon || item.PaintStyle() == psCaption) return Qt::ToolButtonTextOnly;
  return item.PaintStyle() == psCaptionGlyph ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
}

// A submenu's entries are read when it opens, after the subitem's own Click (its OnPopup may change
// them); hidden runs once it closed.
QMenu* MakeSubMenu(TdxBarSubItem& sub, QWidget* parent, TObject* sender, const TChoose& choose,
                   std::function<void()> hidden) {
  auto* menu = new QMenu(parent);
  menu->setProperty("veskBarMenu", true);
  QObject::connect(menu, &QMenu::aboutToShow, menu, [&sub, menu, sender, choose] {
    FromQt(sender, [&] {
      ++menuOpening;
      try {
        if (!sub.DroppedDown()) sub.Click();
      } catch (...) {
        --menuOpening;
        throw;
      }
      --menuOpening;
      FillMenu(*menu, *sub.ItemLinks(), sender, choose);
    });
  });
  QObject::connect(menu, &QMenu::aboutToHide, menu, [&sub, sender, hidden] {
    FromQt(sender, [&] {
      if (sub.DroppedDown() && sub.BarManager() != nullptr) sub.BarManager()->CloseAll();
    });
    if (hidden) hidden();
  });
  return menu;
}

void FillMenu(QMenu& menu, TdxBarItemLinks& links, TObject* sender, const TChoose& choose) {
  menu.clear();
  for (int i = 0; i < links.Count(); ++i) {
    TdxBarItemLink* link = links.Items(i);
    if (!link->Showing()) continue;
    if (link->BeginGroup() && i > 0) menu.addSeparator();
    TdxBarItem* item = link->Item();
    if (auto* sub = dynamic_cast<TdxBarSubItem*>(item)) {
      QMenu* inner = MakeSubMenu(*sub, &menu, sender, choose, nullptr);
      inner->setTitle(Q(item->Caption()));
      inner->setIcon(ItemIcon(*item));
      inner->setEnabled(item->Enabled());
      menu.addMenu(inner);
      continue;
    }
    QAction* action = menu.addAction(ItemIcon(*item), Q(item->Caption()));
    action->setEnabled(item->Enabled());
    if (auto* b = dynamic_cast<TdxBarButton*>(item)) {
      action->setCheckable(b->Down());
      action->setChecked(b->Down());
    }
    QObject::connect(action, &QAction::triggered, &menu, [item, choose] { choose(item); });
  }
}

// Tells when a widget is shown or hidden with its window.
class TShowWatch : public QObject {
 public:
  TShowWatch(QWidget* widget, std::function<void(bool)> shown) : QObject(widget), shown_(std::move(shown)) {
    widget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) shown_(event->type() == QEvent::Show);
    return false;
  }

 private:
  std::function<void(bool)> shown_;
};

class TBarDockPeer : public TPeer {
 public:
  explicit TBarDockPeer(TdxBarDockControl& dock) : TPeer(dock, new QWidget), dock_(dock) {
    widget_->setAutoFillBackground(true);
    // The floating bars come and go with the form.
    new TShowWatch(widget_, [this, alive = std::weak_ptr<int>(alive_)](bool shown) {
      if (alive.expired()) return;  // the peer goes (and hides its widget)
      for (QToolBar* bar : floating_) bar->setVisible(shown);
    });
  }
  void SetBounds(const vcl::TRectI& b) override {
    TPeer::SetBounds(b);
    Place();
  }
  // A rebuild while one of the menus is open waits until it closes: the menu belongs to a bar.
  void ShowItems() override {
    if (MenuOpen()) {
      pending_ = true;
      return;
    }
    pending_ = false;
    for (QToolBar* bar : bars_) {
      ReleaseWidget(bar);
    }
    for (QToolBar* bar : floating_) ReleaseWidget(bar);
    bars_.clear();
    floating_.clear();
    buttons_.clear();
    TdxBarManager* manager = dock_.BarManager();
    TCustomImageList* images = manager != nullptr ? manager->Images() : nullptr;
    for (TdxBar* bar : dock_.ShownBars()) {
      auto* row = new QToolBar(widget_);
      row->setObjectName(Q(bar->Name()));
      row->setMovable(false);
      row->setFloatable(false);
      row->setOrientation(Vertical() ? Qt::Vertical : Qt::Horizontal);
      row->setIconSize(images != nullptr ? QSize(images->Width(), images->Height()) : QSize(16, 16));
      FillBar(*row, *bar->ItemLinks());
      row->show();
      bars_.push_back(row);
    }
    // Floating bars (docked nowhere) stand in small windows of their own over the form's top left;
    // the top dock shows them.
    if (manager != nullptr && dock_.DockingStyle() == dsTop)
      for (int i = 0; i < manager->Bars()->Count(); ++i) {
        TdxBar* bar = manager->Bars()->Items(i);
        if (bar->DockingStyle() != dsNone || !bar->Showing()) continue;
        auto* window = new QToolBar(widget_);
        window->setWindowFlags(Qt::Tool);
        window->setObjectName(Q(bar->Name()));
        window->setWindowTitle(Q(bar->Caption()));
        window->setIconSize(images != nullptr ? QSize(images->Width(), images->Height()) : QSize(16, 16));
        FillBar(*window, *bar->ItemLinks());
        int offset = 24 * (static_cast<int>(floating_.size()) + 1);
        window->adjustSize();
        window->move(widget_->mapToGlobal(QPoint(offset, widget_->height() + offset)));
        window->setVisible(widget_->isVisible());
        floating_.push_back(window);
      }
    Place();
  }
  void ShowAppearance() override {
    TPeer::ShowAppearance();
    ShowItems();
  }
  // The manager's open menu changed: a submenu opened by code drops down under its button, a menu
  // closed by code closes on the screen.
  void ShowState() override {
    if (menuOpening > 0) return;  // Qt is showing that menu now
    TdxBarManager* manager = dock_.BarManager();
    TComponent* open = manager != nullptr ? manager->OpenMenu() : nullptr;
    if (open == nullptr) {
      if (QWidget* popup = QApplication::activePopupWidget(); popup != nullptr && popup->property("veskBarMenu").isValid())
        popup->close();
      return;
    }
    for (const auto& [item, button] : buttons_)
      if (item == open && !button.isNull() && button->menu() != nullptr && !button->menu()->isVisible()) {
        QMenu* menu = button->menu();
        QTimer::singleShot(0, menu, [this, alive = std::weak_ptr<int>(alive_), menu, open, b = QPointer<QToolButton>(button)] {
          if (alive.expired()) return;
          TdxBarManager* m = dock_.BarManager();
          if (!b.isNull() && !menu->isVisible() && m != nullptr && m->OpenMenu() == open)
            menu->popup(b->mapToGlobal(QPoint(0, b->height())));
        });
      }
  }

 private:
  // The bars of the top and bottom stand in rows, those of the sides in columns.
  bool Vertical() const { return dock_.DockingStyle() == dsLeft || dock_.DockingStyle() == dsRight; }
  void Place() {
    if (bars_.empty()) return;
    int n = static_cast<int>(bars_.size());
    for (int i = 0; i < n; ++i) {
      QToolBar* bar = bars_[static_cast<std::size_t>(i)];
      if (Vertical())
        bar->setGeometry(i * (widget_->width() / n), 0, widget_->width() / n, widget_->height());
      else
        bar->setGeometry(0, i * (widget_->height() / n), widget_->width(), widget_->height() / n);
    }
  }
  static bool MenuOpen() {
    QWidget* popup = QApplication::activePopupWidget();
    return popup != nullptr && popup->property("veskBarMenu").isValid();
  }
  void FillBar(QToolBar& row, TdxBarItemLinks& links) {
    for (int i = 0; i < links.Count(); ++i) {
      TdxBarItemLink* link = links.Items(i);
      if (!link->Showing()) continue;
      if (link->BeginGroup() && i > 0) row.addSeparator();
      TdxBarItem* item = link->Item();
      auto* button = new QToolButton(&row);
      button->setText(Q(item->Caption()));
      QIcon icon = ItemIcon(*item);
      button->setIcon(icon);
      button->setIconSize(row.iconSize());
      button->setToolButtonStyle(ButtonStyle(*item, !icon.isNull()));
      button->setToolTip(Q(item->Hint().empty() && !icon.isNull() ? item->Caption() : item->Hint()));
      button->setEnabled(item->Enabled());
      button->setAutoRaise(true);
      button->setFocusPolicy(Qt::NoFocus);
      if (auto* sub = dynamic_cast<TdxBarSubItem*>(item)) {
        auto click = [this](TdxBarItem* chosen) { FromQt(&control_, [chosen] { chosen->Click(); }); };
        button->setMenu(MakeSubMenu(*sub, button, &control_, click, [this, alive = std::weak_ptr<int>(alive_)] {
          if (alive.expired() || !pending_) return;
          QTimer::singleShot(0, widget_, [this, alive] {
            if (!alive.expired()) ShowItems();
          });
        }));
        button->setPopupMode(QToolButton::InstantPopup);
        button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
      } else {
        if (auto* b = dynamic_cast<TdxBarButton*>(item)) {
          button->setCheckable(b->Down());
          button->setChecked(b->Down());
        }
        QObject::connect(button, &QToolButton::clicked, button, Slot(control_, [item] { item->Click(); }));
      }
      row.addWidget(button);
      buttons_.emplace_back(item, button);
    }
  }
  TdxBarDockControl& dock_;
  std::vector<QToolBar*> bars_;
  std::vector<QToolBar*> floating_;
  std::vector<std::pair<TdxBarItem*, QPointer<QToolButton>>> buttons_;
  bool pending_ = false;
  // Gone with the peer: what Qt runs later checks it (the widget may outlive the peer a little).
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace

// The bar manager's pop-up menu as a Qt menu; the item chosen is clicked once the menu closed (its
// handler may free the menu).
void RunBarPopup(TComponent& component, int x, int y) {
  auto* popup = dynamic_cast<TdxBarPopupMenu*>(&component);
  if (popup == nullptr) return;
  QMenu menu;
  menu.setProperty("veskBarMenu", true);
  TdxBarItem* chosen = nullptr;
  FillMenu(menu, *popup->ItemLinks(), popup, [&chosen](TdxBarItem* item) { chosen = item; });
  menu.exec(GlobalPoint(x, y));
  FromQt(popup, [&] {
    TdxBarManager* manager = popup->BarManager();
    if (manager != nullptr && manager->OpenMenu() == popup) manager->CloseAll();
    if (chosen != nullptr) chosen->Click();
  });
}

std::unique_ptr<TPeer> MakeBarPeer(TControl& c) {
  if (auto* dock = dynamic_cast<TdxBarDockControl*>(&c)) return std::make_unique<TBarDockPeer>(*dock);
  return nullptr;
}

}  // namespace qtui
