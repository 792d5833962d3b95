#pragma once
// The peers: one Qt widget for each control of a shown form. A peer shows what its control holds
// (it reads the control back on every change) and hands what the user does to the control's own
// setters, so the model fires its events as for a change made by code.

#include "Platform/Vcl/Backend.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QKeyEvent;
class TControl;
class TObject;
class TWinControl;

namespace qtui {

// A widget that, for the moment, handles some keys itself (a list open inside it): the backend hands
// those to it untouched, before the model or the focus move sees them.
class IOwnKeys {
 public:
  virtual ~IOwnKeys() = default;
  virtual bool OwnsKey(const QKeyEvent& event) const = 0;
};

class TPeer : public vcl::IControlPeer {
 public:
  TPeer(TControl& control, QWidget* widget);
  ~TPeer() override;
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;

  void SetParent(vcl::IControlPeer* parent) override;
  void SetBounds(const vcl::TRectI& bounds) override;
  void SetVisible(bool visible) override;
  void SetEnabled(bool enabled) override;
  void SetText(const String& text) override;
  void SetFocus() override;
  void Changed(vcl::TPeerChange what) override;

  TControl& Control() const { return control_; }
  QWidget* Widget() const { return widget_; }
  // The widget that holds the keyboard focus for this control.
  virtual QWidget* FocusWidget() const { return widget_; }
  // Shows the control's value and text again, after the user changed them.
  virtual void ShowValue() {}
  // A child control moved, appeared or disappeared.
  virtual void ChildChanged() {}

 protected:
  virtual void ShowItems() {}
  virtual void ShowAppearance();
  // The control's colours, part of its appearance.
  virtual void ShowColors();
  virtual void ShowState() {}
  // Children of this control are placed in that widget.
  virtual QWidget* ClientWidget() const { return widget_; }
  // Tab stops take the focus from the keyboard and the mouse, other windowed controls from the mouse.
  void ShowFocusPolicy();
  // Restacks this control's siblings as the model orders them.
  void ShowZOrder();
  // Tells the parent's peer that this control moved or changed its visibility.
  void TellParent();

  TControl& control_;
  QPointer<QWidget> widget_;
};

std::unique_ptr<vcl::IControlPeer> MakePeer(TControl& control);

// How many rows of a grid site's view Qt has read since the rows last changed (-1 without a grid
// peer): the view reads what it shows, never the whole table.
int GridRowsRead(const TControl& site);
// The band header cells of a banded grid site's view as drawn: caption and place in the site.
std::vector<std::pair<QString, QRect>> GridBandCells(const TControl& site);

// Runs what the user did (a click, a key, a typed text) in the model. An exception goes to the
// application's error display rather than through Qt; a widget freed meanwhile waits for the event
// loop, since Qt may still be inside one of its signals.
void FromQt(TObject* sender, const std::function<void()>& action);
bool InsideQtCall();
// Lets a widget go that an event may still be delivered to: hidden now, freed by
// FreeReleasedWidgets. Qt's deleteLater is no help here: the model's loops call processEvents,
// never exec, so Qt takes any pumped loop for the outermost one and frees it at once.
void ReleaseWidget(QWidget* widget);
// Frees the widgets let go; only where no Qt event is being delivered (outside FromQt).
void FreeReleasedWidgets();

// The control a widget (or one of its parents) shows; nullptr for a widget of no control.
TControl* ControlOf(const QObject* object);
// The widget that shows a control, or nullptr without a peer.
QWidget* WidgetOf(const TControl& control);

}  // namespace qtui
