#pragma once
// The floor of a window: the same controls made as Qt's own widgets directly, with the same names,
// parents, places, texts and hints, put into a shown window and freed, none of the product's
// component model or backend. What a window holds is read from one the product built (a plan,
// outside any timing); each control becomes the plain widget of its kind.
#include "Platform/Qt/QtBackend.h"
#include "Platform/Rtl/Strings.h"
#include "Platform/Vcl/Controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimeEdit>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// What the window's controls are, in the order they were made.
struct QtPlanEntry {
  std::string className;
  QString name, text, hint;
  int parent = -1;  // index into the plan, -1 for the window itself
  QRect bounds;
};

// The controls under the root, parents before their children; the root is the window itself.
inline void CollectQtPlan(const TWinControl& root, int parent, std::vector<QtPlanEntry>& plan) {
  for (int i = 0; i < root.ControlCount(); ++i) {
    const TControl* control = root.Controls(i);
    QtPlanEntry e;
    e.className = rtl::StringToUtf8(control->ClassName());
    e.name = QString::fromStdU16String(control->Name());
    e.text = QString::fromStdU16String(control->Caption());
    e.hint = QString::fromStdU16String(control->Hint());
    e.parent = parent;
    const TRect r = control->BoundsRect();
    e.bounds = QRect(r.Left, r.Top, r.Width(), r.Height());
    plan.push_back(std::move(e));
    if (const auto* windowed = dynamic_cast<const TWinControl*>(control))
      CollectQtPlan(*windowed, static_cast<int>(plan.size()) - 1, plan);
  }
}

inline std::vector<QtPlanEntry> CollectQtPlan(const TWinControl& root) {
  std::vector<QtPlanEntry> plan;
  CollectQtPlan(root, -1, plan);
  return plan;
}

// The plain Qt widget of a control's kind, by its class's name.
inline QWidget* MakeQtWidget(const QtPlanEntry& e, QWidget* parent) {
  const std::string& c = e.className;
  const auto has = [&c](const char* part) { return c.find(part) != std::string::npos; };
  if (has("Label")) return new QLabel(e.text, parent);
  if (has("CheckBox")) return new QCheckBox(e.text, parent);
  if (has("RadioButton")) return new QRadioButton(e.text, parent);
  if (has("PageControl")) return new QTabWidget(parent);
  if (has("Grid") || has("TreeList") || has("ListView")) return new QTableView(parent);
  if (has("ComboBox")) return new QComboBox(parent);
  if (has("DateEdit")) return new QDateEdit(parent);
  if (has("TimeEdit")) return new QTimeEdit(parent);
  if (has("SpinEdit") || has("CurrencyEdit") || has("CalcEdit")) return new QDoubleSpinBox(parent);
  if (has("Memo")) return new QPlainTextEdit(e.text, parent);
  if (has("Edit")) return new QLineEdit(e.text, parent);
  if (has("Button")) return new QPushButton(e.text, parent);
  if (has("GroupBox") || has("RadioGroup")) return new QGroupBox(e.text, parent);
  if (has("Panel") || has("Bevel") || has("Splitter")) return new QFrame(parent);
  return new QWidget(parent);
}

inline std::unique_ptr<QWidget> MakeQtWindow(const std::vector<QtPlanEntry>& plan, QWidget* host,
                                             std::vector<QWidget*>& made);

// The plan's widgets made under a new window inside the host, shown; the window, which owns them.
inline std::unique_ptr<QWidget> MakeQtWindow(const std::vector<QtPlanEntry>& plan, QWidget* host) {
  std::vector<QWidget*> made;
  return MakeQtWindow(plan, host, made);
}

// A shown top-level window for the floors' windows, Qt's application made first when none is.
inline std::unique_ptr<QWidget> QtFloorHost(int width, int height) {
  if (QCoreApplication::instance() == nullptr) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qtui::EnsureApplication();
  }
  auto host = std::make_unique<QWidget>();
  host->resize(width, height);
  host->show();
  return host;
}

// Widgets Qt frees later are freed within the side that made them.
inline void FreeQtDeferred() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace bench

namespace bench {

// The same as MakeQtWindow, the widgets made kept in the plan's order, for comparing them after.
inline std::unique_ptr<QWidget> MakeQtWindow(const std::vector<QtPlanEntry>& plan, QWidget* host,
                                             std::vector<QWidget*>& made) {
  auto window = std::make_unique<QWidget>(host);
  made.clear();
  made.reserve(plan.size());
  for (const QtPlanEntry& e : plan) {
    QWidget* parent = e.parent >= 0 ? made[static_cast<std::size_t>(e.parent)] : window.get();
    auto* tabs = qobject_cast<QTabWidget*>(parent);
    QWidget* w = MakeQtWidget(e, tabs != nullptr ? nullptr : parent);
    if (tabs != nullptr) tabs->addTab(w, e.text);
    w->setObjectName(e.name);
    w->setGeometry(e.bounds);
    if (!e.hint.isEmpty()) w->setToolTip(e.hint);
    made.push_back(w);
  }
  window->show();
  return window;
}

// What a plain widget of MakeQtWidget shows as its text; null for the kinds that show none.
inline std::optional<QString> QtWidgetText(const QWidget* w) {
  if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  if (const auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
  if (const auto* m = qobject_cast<const QPlainTextEdit*>(w)) return m->toPlainText();
  if (const auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
  return std::nullopt;
}

inline std::string Quoted(const QString& s) { return "\"" + s.toStdString() + "\""; }

// The first difference between two plans, or empty when they hold the same controls in the same
// order with the same names, classes, texts, hints, parents and places.
inline std::string PlanDifference(const std::vector<QtPlanEntry>& a, const std::vector<QtPlanEntry>& b) {
  if (a.size() != b.size()) return std::to_string(a.size()) + " controls against " + std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const QtPlanEntry &x = a[i], &y = b[i];
    if (x.className != y.className || x.name != y.name || x.text != y.text || x.hint != y.hint ||
        x.parent != y.parent || x.bounds != y.bounds)
      return "control " + std::to_string(i) + " " + Quoted(x.name) + " against " + Quoted(y.name);
  }
  return {};
}

// The first widget of a floor's window that does not show its plan's control: its name, its text
// where the kind shows one, its place (a tab widget places its pages itself).
inline std::string MadeDifference(const std::vector<QtPlanEntry>& plan, const std::vector<QWidget*>& made) {
  if (plan.size() != made.size()) return std::to_string(made.size()) + " widgets for " + std::to_string(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const QtPlanEntry& e = plan[i];
    const QWidget* w = made[i];
    const bool paged = e.parent >= 0 && qobject_cast<const QTabWidget*>(made[static_cast<std::size_t>(e.parent)]) != nullptr;
    if (w->objectName() != e.name) return "widget " + std::to_string(i) + " is named " + Quoted(w->objectName());
    if (const auto text = QtWidgetText(w); text && *text != e.text)
      return "widget " + Quoted(e.name) + " shows " + Quoted(*text) + " for " + Quoted(e.text);
    if (!paged && w->geometry() != e.bounds) return "widget " + Quoted(e.name) + " is out of place";
  }
  return {};
}

// The first control under the root, in the plan's order, that the product's Qt backend shows by no
// widget of its name; empty when each has one.
inline std::string ShownDifference(const TWinControl& root) {
  for (int i = 0; i < root.ControlCount(); ++i) {
    const TControl* c = root.Controls(i);
    const QWidget* w = qtui::WidgetOf(*c);
    const QString name = QString::fromStdU16String(c->Name());
    if (w == nullptr) return "control " + Quoted(name) + " has no widget";
    if (w->objectName() != name) return "control " + Quoted(name) + " is shown as " + Quoted(w->objectName());
    if (const auto* windowed = dynamic_cast<const TWinControl*>(c))
      if (std::string d = ShownDifference(*windowed); !d.empty()) return d;
  }
  return {};
}

// The plan's controls as Qt objects without widgets: named, parented, their texts, hints and
// places as properties. The floor of a window the product builds without a backend.
inline std::unique_ptr<QObject> MakeQtObjects(const std::vector<QtPlanEntry>& plan, std::vector<QObject*>& made) {
  auto root = std::make_unique<QObject>();
  made.clear();
  made.reserve(plan.size());
  for (const QtPlanEntry& e : plan) {
    auto* o = new QObject(e.parent >= 0 ? made[static_cast<std::size_t>(e.parent)] : root.get());
    o->setObjectName(e.name);
    o->setProperty("text", e.text);
    o->setProperty("geometry", e.bounds);
    if (!e.hint.isEmpty()) o->setProperty("toolTip", e.hint);
    made.push_back(o);
  }
  return root;
}

// The first object of MakeQtObjects that does not hold its plan's control.
inline std::string ObjectsDifference(const std::vector<QtPlanEntry>& plan, const std::vector<QObject*>& made) {
  if (plan.size() != made.size()) return std::to_string(made.size()) + " objects for " + std::to_string(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const QtPlanEntry& e = plan[i];
    const QObject* o = made[i];
    const QObject* parent = e.parent >= 0 ? made[static_cast<std::size_t>(e.parent)] : nullptr;
    if (o->objectName() != e.name || o->property("text").toString() != e.text ||
        o->property("geometry").toRect() != e.bounds || (parent != nullptr && o->parent() != parent))
      return "object " + std::to_string(i) + " " + Quoted(o->objectName()) + " against " + Quoted(e.name);
  }
  return {};
}

}  // namespace bench

namespace bench {

// What the event loop does for a window just shown, before the user sees it: the posted layouts
// and polish delivered and the shown windows painted. Without it both pile up, and each widget
// freed searches the piles.
inline void SettleQt() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  QCoreApplication::sendPostedEvents();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) w->repaint();
}

}  // namespace bench
