#pragma once
// The floor of a window: the same controls made as Qt's own widgets directly, with the same names,
// parents, places, texts and hints, put into a shown window and freed, none of the product's
// component model or backend. What a window holds is read from one the product built (a plan,
// outside any timing); each control becomes the plain widget of its kind.
#include "Platform/Qt/QtBackend.h"
#include "Platform/Rtl/Strings.h"
#include "Platform/Vcl/Controls.h"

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
#include <QWidget>

#include <memory>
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

// The plan's widgets made under a new window inside the host, shown; the window, which owns them.
inline std::unique_ptr<QWidget> MakeQtWindow(const std::vector<QtPlanEntry>& plan, QWidget* host) {
  auto window = std::make_unique<QWidget>(host);
  std::vector<QWidget*> made;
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
