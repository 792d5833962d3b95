#include "Platform/Qt/QtBackend.h"

#include "Platform/Vcl/GraphicFiles.h"

#include "Platform/Cx/cxEdit.h"
#include "Platform/Qt/QtFonts.h"
#include "Platform/Qt/QtPeerKit.h"
#include "Platform/Qt/QtPeers.h"
#include "Platform/Qt/QtReport.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Descriptors.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/GraphicFiles.h"
#include "Platform/Vcl/Menus.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHash>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleHints>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <functional>
#include <mutex>

namespace qtui {

namespace {

using kit::Q;
using kit::S;

TShiftState ToShift(Qt::KeyboardModifiers m, Qt::MouseButtons buttons = Qt::NoButton) {
  TShiftState s;
  if (m & Qt::ShiftModifier) s.Include(ssShift);
  if (m & Qt::ControlModifier) s.Include(ssCtrl);
  if (m & Qt::AltModifier) s.Include(ssAlt);
  if (buttons & Qt::LeftButton) s.Include(ssLeft);
  if (buttons & Qt::RightButton) s.Include(ssRight);
  if (buttons & Qt::MiddleButton) s.Include(ssMiddle);
  return s;
}

// The virtual key of a Qt key; 0 for keys the controls never look at.
WORD ToVirtualKey(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<WORD>('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<WORD>('0' + (key - Qt::Key_0));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return static_cast<WORD>(VK_F1 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Backspace:
      return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    case Qt::Key_Space:
      return VK_SPACE;
    case Qt::Key_PageUp:
      return VK_PRIOR;
    case Qt::Key_PageDown:
      return VK_NEXT;
    case Qt::Key_End:
      return VK_END;
    case Qt::Key_Home:
      return VK_HOME;
    case Qt::Key_Left:
      return VK_LEFT;
    case Qt::Key_Up:
      return VK_UP;
    case Qt::Key_Right:
      return VK_RIGHT;
    case Qt::Key_Down:
      return VK_DOWN;
    case Qt::Key_Insert:
      return VK_INSERT;
    case Qt::Key_Delete:
      return VK_DELETE;
    default:
      return 0;
  }
}

TMouseButton ToButton(Qt::MouseButton b) {
  return b == Qt::RightButton ? mbRight : b == Qt::MiddleButton ? mbMiddle : mbLeft;
}

// What the user does reaches the model through FromQt; true when the action consumed the event
// (an exception counts as consumed).
template <class F>
bool Guard(TObject* sender, F&& f) {
  bool consumed = true;
  FromQt(sender, [&] { consumed = f(); });
  return consumed;
}

TWinControl* WindowedControlOf(const QObject* object) {
  for (TControl* c = ControlOf(object); c != nullptr; c = c->Parent())
    if (auto* w = dynamic_cast<TWinControl*>(c)) return w;
  return nullptr;
}

// The editor Qt opens inside a cell of an item view: its keys are its own until it closes.
bool IsCellEditor(const QObject* object) {
  for (const QObject* o = object; o != nullptr && o->parent() != nullptr; o = o->parent())
    if (auto* view = qobject_cast<const QAbstractItemView*>(o->parent()->parent()); view != nullptr && view->viewport() == o->parent())
      return o != view->viewport();
  return false;
}

bool IsPeerWidget(const QObject* object) {
  TControl* c = ControlOf(object);
  return c != nullptr && WidgetOf(*c) == object;
}

// The line inside an editor's box: the mouse lands there, and for the editor it is the editor.
bool IsPeerTextLine(const QObject* object) {
  TControl* c = ControlOf(object);
  if (c == nullptr || dynamic_cast<TcxCustomEdit*>(c) == nullptr) return false;
  auto* peer = dynamic_cast<TPeer*>(c->Peer());
  return peer != nullptr && peer->FocusWidget() == object && WidgetOf(*c) != object;
}

// The area of an item view that shows a control (the grid's rows, the tree list's nodes): the mouse
// lands there, not on the peer's widget.
bool IsPeerViewport(const QObject* object) {
  auto* area = object != nullptr ? qobject_cast<const QAbstractScrollArea*>(object->parent()) : nullptr;
  if (area == nullptr || area->viewport() != object) return false;
  TControl* c = ControlOf(area);
  QWidget* peer = c != nullptr ? WidgetOf(*c) : nullptr;
  return peer != nullptr && (peer == area || peer == area->parentWidget());
}

}  // namespace

// Keys, focus, mouse buttons and the wheel go to the model; the model moves the focus (Tab walks
// its tab order) and decides what a key does.
class TQtBackend::TInputFilter : public QObject {
 public:
  // The control under the pointer when the pointer was last at that point of the model's screen.
  bool WindowAt(TPoint at, TWinControl*& control) const {
    if (hovered_.isNull() || at.X != at_.X || at.Y != at_.Y) return false;
    control = WindowedControlOf(hovered_.data());
    return control != nullptr;
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseMove:
        Track(object, static_cast<QMouseEvent*>(event)->globalPosition());
        return false;
      case QEvent::Enter:
        Track(object, static_cast<QEnterEvent*>(event)->globalPosition());
        return false;
      case QEvent::Leave:
        Left(object);
        return false;
      default:
        break;
    }
    switch (event->type()) {
      case QEvent::FocusIn:
        FocusIn(object);
        return false;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        return KeyTarget(object) && !IsCellEditor(object) && Key(object, static_cast<QKeyEvent*>(event));
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        if (StrayClick(object, static_cast<QMouseEvent*>(event))) return true;
        Track(object, static_cast<QMouseEvent*>(event)->globalPosition());
        if (event->type() == QEvent::MouseButtonPress) TakeTypedText(object);
        return (IsPeerWidget(object) || IsPeerViewport(object) || IsPeerTextLine(object)) &&
               Mouse(object, static_cast<QMouseEvent*>(event));
      case QEvent::Wheel:
        return IsPeerWidget(object) && Wheel(object, static_cast<QWheelEvent*>(event));
      case QEvent::ToolTip:
        return Hint(object, static_cast<QHelpEvent*>(event));
      default:
        return false;
    }
  }

 private:
  // Mouse.CursorPos follows the pointer in the model's own screen, whose windows need not lie where
  // the window system put them: the point is taken relative to the control under the pointer (what
  // the windows' timers compare with their grids, to show the tool panels over them).
  void Track(QObject* object, QPointF global) {
    auto* widget = qobject_cast<QWidget*>(object);
    TControl* control = widget != nullptr ? ControlOf(widget) : nullptr;
    QWidget* shown = control != nullptr ? WidgetOf(*control) : nullptr;
    if (shown == nullptr || control->IsDestroying()) return;
    const QPoint local = shown->mapFromGlobal(global.toPoint());
    at_ = control->ClientToScreen(Point(local.x(), local.y()));
    hovered_ = widget;
    ::Mouse->SetCursorPos(at_);
  }
  // The second press of a double click whose first press closed its form, or opened another over
  // it, was meant for what is gone: it would land on whatever came out under the pointer (after a
  // "Сохранить" that closes the form, the list's "Создать"). It goes nowhere, with its double click
  // and its release. A double click is told as Qt tells it: the same button pressed again within
  // the double-click time and distance.
  bool StrayClick(QObject* object, QMouseEvent* e) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return false;
    if (e->type() == QEvent::MouseButtonRelease) {
      if (e->button() == pressedButton_) released_ = true;
      return stray_;
    }
    // Up to the release, a press is one: the parents a child leaves it to, its double click.
    if (!released_ && e->button() == pressedButton_) return stray_;
    const QStyleHints* hints = QGuiApplication::styleHints();
    const QPoint where = e->globalPosition().toPoint();
    const bool second = e->button() == pressedButton_ &&
                        e->timestamp() - pressedAt_ < static_cast<quint64>(hints->mouseDoubleClickInterval()) &&
                        (where - pressedWhere_).manhattanLength() <= hints->mouseDoubleClickDistance();
    QWidget* form = FormWidgetOf(widget);
    stray_ = second && !stray_ && (pressedForm_.isNull() || !pressedForm_->isVisible() || pressedForm_ != form);
    if (!stray_) pressedForm_ = form;
    pressedAt_ = e->timestamp();
    pressedWhere_ = where;
    pressedButton_ = e->button();
    released_ = false;
    return stray_;
  }
  // The widget of the form a widget stands on (a form docked in the main window is one), else its
  // window.
  static QWidget* FormWidgetOf(QWidget* widget) {
    TControl* control = ControlOf(widget);
    TCustomForm* form = control != nullptr ? GetNearestForm(control) : nullptr;
    QWidget* shown = form != nullptr && !form->IsDestroying() ? WidgetOf(*form) : nullptr;
    return shown != nullptr ? shown : widget->window();
  }
  // A button that takes no focus leaves the editor focused when clicked: what was typed there is
  // taken first, as leaving the editor would take it, so that the button's action (a save) sees it.
  static void TakeTypedText(QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    auto* line = widget != nullptr ? qobject_cast<QLineEdit*>(FocusedFor(*widget)) : nullptr;
    if (widget == nullptr || widget->focusPolicy() != Qt::NoFocus || line == nullptr || line == widget ||
        !line->isModified())
      return;
    line->setModified(false);
    emit line->editingFinished();
  }
  // A pointer that leaves a window for no other of ours is over none of the program's controls.
  void Left(QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || !widget->isWindow() || hovered_.isNull() || hovered_->window() != widget) return;
    hovered_.clear();
    at_ = Point(-32000, -32000);
    ::Mouse->SetCursorPos(at_);
  }

  // The widget holding the typed text: the application's focus or, while no window is active (a
  // modal window has just closed and the window system has not given the activation back yet), the
  // focus inside the widget's own window, which Qt gives the keys meanwhile.
  static QWidget* FocusedFor(QWidget& widget) {
    if (QWidget* focused = QApplication::focusWidget()) return focused;
    return widget.window()->focusWidget();
  }
  // The focused widget; a window with no control to focus gets its keys itself, and so does its form.
  static bool KeyTarget(QObject* object) {
    const QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr) return object == focused;
    auto* widget = qobject_cast<QWidget*>(object);
    return widget != nullptr && widget->isWindow() && dynamic_cast<TCustomForm*>(ControlOf(widget)) != nullptr;
  }

  static void FocusIn(QObject* object) {
    TWinControl* control = WindowedControlOf(object);
    if (control == nullptr || control->IsDestroying()) return;
    TCustomForm* form = GetParentForm(control);
    // A window without a control to focus takes the focus itself: nothing for the model to move.
    if (form == nullptr || form->IsDestroying() || form->FocusedControl() == control || !control->CanFocus() ||
        static_cast<TControl*>(control) == form)
      return;
    Guard(control, [&] {
      form->FocusControl(control);
      return true;
    });
  }

  static bool Key(QObject* object, QKeyEvent* e) {
    TWinControl* control = WindowedControlOf(object);
    if (control == nullptr) return false;
    if (const auto* own = dynamic_cast<const IOwnKeys*>(object); own != nullptr && own->OwnsKey(*e)) return false;
    bool press = e->type() == QEvent::KeyPress;
    bool ctrlAlt = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    // A control that takes Tab (a code editor) gets it as a key; elsewhere Tab walks the tab order.
    if ((e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) && !ctrlAlt && !control->WantsKey(VK_TAB)) {
      if (!press) return true;
      TCustomForm* form = GetParentForm(control);
      if (form == nullptr) return false;
      bool forward = e->key() == Qt::Key_Tab && !(e->modifiers() & Qt::ShiftModifier);
      return Guard(control, [&] {
        if (TWinControl* next = form->FindNextControl(form->FocusedControl(), forward, true)) next->SetFocus();
        return true;
      });
    }
    WORD vk = ToVirtualKey(e->key());
    TShiftState shift = ToShift(e->modifiers());
    return Guard(control, [&] {
      if (vk != 0 && (press ? control->KeyDown(vk, shift) : control->KeyUp(vk, shift)) == 0) return true;
      // Enter and Backspace come as characters too, as the original's windows got them: a list
      // that opens its row on Enter or steps back its search on Backspace reads them there.
      const char16_t c = press && e->text().size() == 1 ? e->text()[0].unicode() : 0;
      if (c >= 32 || c == u'\r' || c == u'\b') return control->KeyPress(static_cast<WideChar>(c)) == 0;
      return false;
    });
  }

  static bool Mouse(QObject* object, QMouseEvent* e) {
    TControl* control = ControlOf(object);
    TShiftState shift = ToShift(e->modifiers(), e->buttons());
    int x = static_cast<int>(e->position().x()), y = static_cast<int>(e->position().y());
    Guard(control, [&] {
      switch (e->type()) {
        case QEvent::MouseButtonPress:
          control->MouseDown(ToButton(e->button()), shift, x, y);
          break;
        case QEvent::MouseButtonDblClick:
          control->DblClick();
          break;
        default: {
          control->MouseUp(ToButton(e->button()), shift, x, y);
          // Graphic controls and editors have no widget signal of their own: a release inside is
          // their click (a tab of the window strip is mostly its caption's editor). A button's
          // widget (a check box, a speed button) says clicked itself: a second click would undo it.
          if ((dynamic_cast<TGraphicControl*>(control) != nullptr || dynamic_cast<TcxCustomEdit*>(control) != nullptr) &&
              qobject_cast<QAbstractButton*>(object) == nullptr && e->button() == Qt::LeftButton &&
              static_cast<QWidget*>(object)->rect().contains(x, y))
            control->Click();
        }
      }
      return true;
    });
    return false;
  }

  // A control's hint is its tool tip while it shows hints (its own or its parent's say); a part
  // with a tip of its own (an editor's button) keeps that. The short part, before "|", is shown.
  static bool Hint(QObject* object, QHelpEvent* e) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || !widget->toolTip().isEmpty()) return false;
    TControl* control = ControlOf(object);
    if (control == nullptr || !control->ShowHint() || control->Hint().empty()) return false;
    const String& hint = control->Hint();
    QToolTip::showText(e->globalPos(), Q(hint.substr(0, hint.find(u'|'))), widget);
    return true;
  }

  static bool Wheel(QObject* object, QWheelEvent* e) {
    TControl* control = ControlOf(object);
    QPoint global = e->globalPosition().toPoint();
    return Guard(control, [&] {
      return control->MouseWheel(ToShift(e->modifiers()), e->angleDelta().y(), Point(global.x(), global.y()));
    });
  }

  QPointer<QWidget> hovered_;
  TPoint at_;
  QPointer<QWidget> pressedForm_;  // the form of the last press
  quint64 pressedAt_ = 0;
  Qt::MouseButton pressedButton_ = Qt::NoButton;
  QPoint pressedWhere_;
  bool released_ = true;
  bool stray_ = false;  // the last press, and what follows it up to the next one
};

QApplication& EnsureApplication() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  static int argc = 1;
  static char name[] = "vesk";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

bool LoadRussianTranslations(QApplication& app) {
  static QTranslator* translator = nullptr;
  if (translator != nullptr) return true;
  auto* loaded = new QTranslator(&app);
  if (!loaded->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete loaded;
    return false;
  }
  app.installTranslator(loaded);
  translator = loaded;
  return true;
}

struct TQtBackend::TWidthCache {
  static constexpr qsizetype kMostEntries = 8192;
  static constexpr std::size_t kLongestLine = 256;
  std::mutex mutex;
  QHash<QString, int> widths;
};

TQtBackend::TQtBackend()
    : filter_(std::make_unique<TInputFilter>()),
      previousBackend_(vcl::WidgetBackend()),
      previousHost_(vcl::DialogHost()),
      widths_(std::make_unique<TWidthCache>()) {
  QApplication& app = EnsureApplication();
  // Qt's own dialogs (files, colours) speak the user's language.
  LoadRussianTranslations(app);
  // One look on every machine, so that pictures of windows compare.
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // Windows take the button face of the original as their ground; a window of that colour then
  // needs no palette of its own, which every widget inside would resolve against.
  QPalette palette = app.style()->standardPalette();
  palette.setColor(QPalette::Window, kit::ToQColor(clBtnFace));
  app.setPalette(palette);
  TFont defaultFont;
  app.setFont(ToQFont(defaultFont));
  app.installEventFilter(filter_.get());
  if (frx::ReportPrinter() == nullptr) frx::SetReportPrinter(&QtReportPrinter());
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect g = screen->geometry();
    Screen->SetSize(g.width(), g.height());
  }
  vcl::SetWidgetBackend(this);
  vcl::SetDescriptorsChangedHook([this] { DescriptorsChanged(); });
  DescriptorsChanged();
  vcl::SetDialogHost(&dialogs_);
  vcl::SetMetrics(this);
  // Pictures in formats the model does not read itself (PNG, JPEG, GIF, ICO ...).
  vcl::SetPictureDecoder([](const std::string& bytes, TBitmap& bitmap) {
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()))) return false;
    image = image.convertToFormat(QImage::Format_ARGB32);
    TBitmap out;
    out.SetSize(image.width(), image.height());
    // Clear pixels take the colour a glyph leaves clear: its lower left one.
    const QRgb ground = image.isNull() ? 0 : image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        const QRgb shown = qAlpha(p) < 128 ? ground : p;
        out.SetPixel(x, y, RGB(qRed(shown), qGreen(shown), qBlue(shown)));
      }
    bitmap.Assign(out);
    return true;
  });
  vcl::SetClipboardStore(&clipboard_);
  // Work queued for the main thread runs in whatever loop the main thread is in, a modal box's or
  // a menu's too, as every message loop of a window serves its thread's queue: a box left open is
  // no freeze, and a thread waiting on the main thread is not held by it.
  rtl::SetWakeMainThread([] {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [] {
          try {
            CheckSynchronize(0);
          } catch (...) {
            Application->HandleException(Application);
          }
        },
        Qt::QueuedConnection);
  });
}

TQtBackend::~TQtBackend() {
  vcl::SetDescriptorsChangedHook({});
  notifiers_.clear();
  if (cursorOverridden_) QApplication::restoreOverrideCursor();
  if (frx::ReportPrinter() == &QtReportPrinter()) frx::SetReportPrinter(nullptr);
  rtl::SetWakeMainThread({});
  vcl::SetMetrics(nullptr);
  vcl::SetPictureDecoder({});
  vcl::SetClipboardStore(nullptr);
  if (vcl::DialogHost() == &dialogs_) vcl::SetDialogHost(previousHost_);
  if (vcl::WidgetBackend() == this) vcl::SetWidgetBackend(previousBackend_);
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(filter_.get());
  FreeReleasedWidgets();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

String TQtBackend::TDesktopClipboard::Text() {
  const QString text = QGuiApplication::clipboard()->text();
  return String(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

void TQtBackend::TDesktopClipboard::SetText(const String& text) {
  QGuiApplication::clipboard()->setText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}

std::unique_ptr<vcl::IControlPeer> TQtBackend::CreatePeer(TControl& control) { return MakePeer(control); }

void TQtBackend::DescriptorsChanged() {
  const std::vector<vcl::TWatchedDescriptor> fds = vcl::WatchedDescriptors();
  const auto same = [](const vcl::TWatchedDescriptor& a, const vcl::TWatchedDescriptor& b) {
    return a.Fd == b.Fd && a.ForWriting == b.ForWriting;
  };
  std::erase_if(notifiers_, [&](const auto& n) {
    return std::none_of(fds.begin(), fds.end(), [&](const vcl::TWatchedDescriptor& w) { return same(w, n.first); });
  });
  for (const vcl::TWatchedDescriptor& w : fds) {
    if (std::any_of(notifiers_.begin(), notifiers_.end(), [&](const auto& n) { return same(n.first, w); })) continue;
    notifiers_.emplace_back(w, std::make_unique<QSocketNotifier>(w.Fd, w.ForWriting ? QSocketNotifier::Write : QSocketNotifier::Read));
  }
}

bool TQtBackend::WaitForEvents() {
  // Widgets let go during a Qt event may still be on the stack of its delivery when a handler runs
  // a modal loop: they go once that event returns (Qt's own rule), not in a loop nested inside it.
  if (!InsideQtCall()) {
    FreeReleasedWidgets();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::uint64_t due = Application->NextTimerDue();
  std::uint64_t now = rtl::Clock().TickMs();
  if (due <= now) return true;
  QTimer wake;  // the next model timer ends the wait
  if (due != UINT64_MAX) {
    wake.setSingleShot(true);
    wake.start(static_cast<int>(std::min<std::uint64_t>(due - now, INT_MAX)));
  }
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return true;
}

void TQtBackend::ServePendingEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

namespace {

void AddItems(QMenu& menu, TMenuItem& parent, TMenuItem*& chosen) {
  for (int i = 0; i < parent.Count(); ++i) {
    TMenuItem* item = parent.Items(i);
    if (!item->Visible()) continue;
    if (item->Caption() == u"-") {
      menu.addSeparator();
      continue;
    }
    if (item->Count() > 0) {
      QMenu* sub = menu.addMenu(Q(item->Caption()));
      sub->setEnabled(item->Enabled());
      AddItems(*sub, *item, chosen);
      continue;
    }
    QAction* action = menu.addAction(Q(item->Caption()));
    action->setEnabled(item->Enabled());
    action->setCheckable(item->Checked());
    action->setChecked(item->Checked());
    QObject::connect(action, &QAction::triggered, &menu, [item, &chosen] { chosen = item; });
  }
}

}  // namespace

QPoint GlobalPoint(int x, int y) {
  const auto place = [&](TCustomForm* form, QPoint& out) {
    if (form == nullptr || !form->Visible() || form->Parent() != nullptr) return false;
    QWidget* w = WidgetOf(*form);
    const TPoint o = form->ClientOrigin();
    if (w == nullptr || x < o.X || y < o.Y || x > o.X + form->ClientWidth() || y > o.Y + form->ClientHeight()) return false;
    out = w->mapToGlobal(QPoint(x - o.X, y - o.Y));
    return true;
  };
  QPoint out(x, y);
  if (place(Screen->ActiveForm(), out)) return out;
  for (int i = Screen->FormCount() - 1; i >= 0; --i)
    if (place(Screen->Forms(i), out)) return out;
  return out;
}

void TQtBackend::Popup(TPopupMenu& menu, int x, int y) {
  QMenu qmenu;
  TMenuItem* chosen = nullptr;
  AddItems(qmenu, *menu.Items(), chosen);
  qmenu.exec(GlobalPoint(x, y));
  // Clicked once the menu is closed: the handler may free the menu.
  if (chosen != nullptr) Guard(&menu, [&] {
      chosen->Click();
      return true;
    });
}

void TQtBackend::PopupComponentMenu(TComponent& menu, int x, int y) { RunBarPopup(menu, x, y); }

bool TQtBackend::WindowAt(int x, int y, TWinControl*& control) { return filter_->WindowAt(Point(x, y), control); }

// Screen.Cursor covers every window of the program until it is crDefault again. Another thread's
// change is shown once the GUI thread's loop runs; it then shows the latest value.
void TQtBackend::ScreenCursorChanged() {
  if (QThread::currentThread() == QCoreApplication::instance()->thread())
    ShowScreenCursor();
  else
    QMetaObject::invokeMethod(filter_.get(), [this] { ShowScreenCursor(); }, Qt::QueuedConnection);
}

void TQtBackend::ShowScreenCursor() {
  TCursor cursor = Screen->Cursor();
  if (cursor == crDefault) {
    if (cursorOverridden_) QApplication::restoreOverrideCursor();
    cursorOverridden_ = false;
  } else if (cursorOverridden_) {
    QApplication::changeOverrideCursor(QCursor(ToCursorShape(cursor)));
  } else {
    QApplication::setOverrideCursor(QCursor(ToCursorShape(cursor)));
    cursorOverridden_ = true;
  }
}

Qt::CursorShape ToCursorShape(TCursor cursor) {
  switch (cursor) {
    case crNone:
      return Qt::BlankCursor;
    case crCross:
      return Qt::CrossCursor;
    case crIBeam:
      return Qt::IBeamCursor;
    case crSizeNS:
      return Qt::SizeVerCursor;
    case crSizeWE:
      return Qt::SizeHorCursor;
    case crHourGlass:
    case crSQLWait:
      return Qt::WaitCursor;
    case crAppStart:
      return Qt::BusyCursor;
    case crDrag:
      return Qt::DragMoveCursor;
    case crHSplit:
      return Qt::SplitHCursor;
    case crVSplit:
      return Qt::SplitVCursor;
    case crNo:
      return Qt::ForbiddenCursor;
    case crHelp:
      return Qt::WhatsThisCursor;
    case crHandPoint:
      return Qt::PointingHandCursor;
    case crSizeAll:
      return Qt::SizeAllCursor;
    default:
      return Qt::ArrowCursor;
  }
}

int TQtBackend::LineWidth(const TFont& font, std::u16string_view line) {
  const QFont qfont = ToQFont(font);
  const QString text = QString::fromUtf16(line.data(), static_cast<qsizetype>(line.size()));
  if (line.size() > TWidthCache::kLongestLine) return QFontMetrics(qfont).horizontalAdvance(text);
  QString key = qfont.key();
  key += QChar(u'\n');
  key += text;
  {
    std::lock_guard lock(widths_->mutex);
    if (const auto found = widths_->widths.constFind(key); found != widths_->widths.cend()) return *found;
  }
  const int width = QFontMetrics(qfont).horizontalAdvance(text);
  std::lock_guard lock(widths_->mutex);
  if (widths_->widths.size() >= TWidthCache::kMostEntries) widths_->widths.clear();
  widths_->widths.insert(key, width);
  return width;
}

int TQtBackend::LineHeight(const TFont& font) { return QFontMetrics(ToQFont(font)).height(); }

int TQtBackend::SystemMetric(int index) { return fixed_.SystemMetric(index); }

// ---- message boxes ----

namespace {

const char16_t* ButtonText(int id) {
  switch (id) {
    case IDOK:
      return u"ОК";
    case IDCANCEL:
      return u"Отмена";
    case IDABORT:
      return u"Прервать";
    case IDRETRY:
      return u"Повтор";
    case IDIGNORE:
      return u"Пропустить";
    case IDYES:
      return u"Да";
    case IDALL:
      return u"Все";
    default:
      return u"Нет";
  }
}

QMessageBox::Icon ToIcon(int flags) {
  switch (flags & 0xF0) {
    case MB_ICONSTOP:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONWARNING:
      return QMessageBox::Warning;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// A text longer than a box shows (a library's or a server's) scrolls in a field of a screen's
// size: a label of it takes minutes to lay out and stands taller than the screen, its buttons
// below the screen's edge.
void ScrollLongText(QMessageBox& box, const String& text) {
  constexpr std::size_t kLongText = 2000;
  constexpr std::ptrdiff_t kLongLines = 25;
  if (text.size() <= kLongText && std::count(text.begin(), text.end(), u'\n') <= kLongLines) return;
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  const int at = grid != nullptr && label != nullptr ? grid->indexOf(label) : -1;
  if (at < 0) return;
  int row = 0, column = 0, rows = 0, columns = 0;
  grid->getItemPosition(at, &row, &column, &rows, &columns);
  box.setText(QString());
  label->hide();
  auto* field = new QPlainTextEdit(&box);
  field->setObjectName(QStringLiteral("longText"));
  field->setReadOnly(true);
  field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  field->setPlainText(Q(text));
  QSize size(640, 360);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size() - QSize(80, 200));
  field->setMinimumSize(size);
  grid->addWidget(field, row, column, rows, columns);
}

}  // namespace

int TQtDialogHost::ShowDialog(const vcl::TDialogRequest& request) {
  int flags = request.Kind == vcl::TDialogKind::Exception ? (request.Flags | MB_ICONSTOP) : request.Flags;
  QMessageBox box(ToIcon(flags), Q(request.Caption.empty() ? Application->Title() : request.Caption), Q(request.Text),
                  QMessageBox::NoButton, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  ScrollLongText(box, request.Text);
  // The window frame cuts a title wider than the box: the box grows to show it whole (the frame's
  // own buttons and icon take about 150 pixels), up to the screen's width.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + 150;
    const QMargins margins = grid->contentsMargins();
    if (QScreen* screen = QGuiApplication::primaryScreen())
      width = std::min(width, screen->availableGeometry().width() - 40 - margins.left() - margins.right());
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
  }
  std::vector<std::pair<QPushButton*, int>> buttons;
  int defaultId = vcl::MessageBoxDefaultButton(flags);
  const std::vector<int> ids = vcl::MessageBoxButtons(flags);
  // Escape backs out: Cancel where there is one, else No to a question, else the only button.
  const auto has = [&ids](int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  const int escapeId = has(IDCANCEL) ? IDCANCEL : has(IDNO) ? IDNO : ids.size() == 1 ? ids.front() : 0;
  for (int id : ids) {
    QPushButton* b = box.addButton(Q(ButtonText(id)), QMessageBox::AcceptRole);
    buttons.emplace_back(b, id);
    if (id == defaultId) box.setDefaultButton(b);
    if (id == escapeId) box.setEscapeButton(b);
  }
  box.exec();
  for (const auto& [b, id] : buttons)
    if (box.clickedButton() == b) return id;
  return escapeId != 0 ? escapeId : defaultId;
}

void TQtDialogHost::Beep() { QApplication::beep(); }

// ---- file dialogs ----

namespace {

// "Отчеты (*.fp3)|*.fp3|Все файлы (*.*)|*.*" as Qt's name filters; "*.*" means every file.
QStringList NameFilters(const String& filter) {
  QStringList parts = Q(filter).split(QLatin1Char('|'));
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : patterns) {
      p = p.trimmed();
      if (p == QLatin1String("*.*")) p = QStringLiteral("*");
    }
    out << parts[i].trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return out;
}

bool HasOption(const vcl::TFileDialogRequest& r, TOpenOption option) { return TOpenOptions::FromBits(r.Options).Contains(option); }

}  // namespace

// Qt's own dialog (not the desktop's), so that it looks the same everywhere and tests can answer it.
QString DocumentsFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

bool TQtDialogHost::ShowFileDialog(vcl::TFileDialogRequest& r) {
  bool save = r.Kind == vcl::TFileDialogKind::Save;
  QFileDialog dialog(QApplication::activeWindow(), Q(r.Title.empty() ? String(save ? u"Сохранить как" : u"Открыть") : r.Title));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);  // the descriptions name their patterns already
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(!save && HasOption(r, ofFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  if (save && !HasOption(r, ofOverwritePrompt)) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  QStringList filters = NameFilters(r.Filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    if (r.FilterIndex >= 1 && r.FilterIndex <= filters.size()) dialog.selectNameFilter(filters[r.FilterIndex - 1]);
  }
  // Windows took "*.xls" or ".xls" as the extension "xls"; Qt would add the pattern itself.
  QString suffix = Q(r.DefaultExt).section(QLatin1Char(';'), 0, 0).trimmed();
  while (suffix.startsWith(QLatin1Char('*')) || suffix.startsWith(QLatin1Char('.'))) suffix.remove(0, 1);
  if (!suffix.isEmpty() && !suffix.contains(QLatin1Char('*')) && !suffix.contains(QLatin1Char('?'))) dialog.setDefaultSuffix(suffix);
  QFileInfo given(Q(r.FileName));
  // A bare file name says nothing of a folder: the user's documents, never the working folder.
  const bool named = r.FileName.find(u'/') != String::npos || r.FileName.find(u'\\') != String::npos;
  if (!r.InitialDir.empty())
    dialog.setDirectory(Q(r.InitialDir));
  else if (named && given.dir().exists())
    dialog.setDirectory(given.absolutePath());
  else
    dialog.setDirectory(DocumentsFolder());
  if (!r.FileName.empty()) dialog.selectFile(given.fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  r.FileName = S(QDir::toNativeSeparators(dialog.selectedFiles().first()));
  // The dialog names the chosen filter as it shows it, without the patterns it hides.
  QString chosen = dialog.selectedNameFilter();
  for (int i = 0; i < filters.size(); ++i)
    if (filters[i] == chosen || filters[i].startsWith(chosen + QStringLiteral(" ("))) {
      r.FilterIndex = i + 1;
      break;
    }
  return true;
}

bool TQtDialogHost::ShowFolderDialog(vcl::TFileDialogRequest& r) {
  // Qt's own dialog has the button that makes a new folder, after asking its name.
  QFileDialog dialog(QApplication::activeWindow(), Q(r.Title.empty() ? String(u"Выбор папки") : r.Title));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setFileMode(QFileDialog::Directory);
  const QString start = Q(r.FileName);
  dialog.setDirectory(!start.isEmpty() && QDir(start).exists() ? start : DocumentsFolder());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  r.FileName = S(dialog.selectedFiles().first());
  return true;
}

QImage Grab(const TControl& control) {
  QWidget* w = WidgetOf(control);
  return w != nullptr ? w->grab().toImage() : QImage();
}

}  // namespace qtui
