#pragma once
// The strip of buttons above the main window's client area, one per docked window: a click shows
// its window, a close glyph closes it, arrows scroll the strip when the buttons do not fit. The
// manager answers whether a window of a class and record id is open, keeps the strip in step with
// the windows' close and destroy events, and closes the windows one by one at exit.

#include "Platform/Cx/cxEditors.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"

#include <vector>

using TFormIdentityEvent = Event<void(String& ClassName, double& Id, String& FormName)>;
using TFormCloseCallback = Event<bool()>;

class TWindowsPanelManagerButton {
 public:
  TCustomForm* Form = nullptr;
  TControl* FocusControl = nullptr;
  TCloseEvent OldOnClose;
  TCloseQueryEvent OldOnCloseQuery;
  TNotifyEvent OldOnDestroy;
  TPanel* Panel = nullptr;
  TcxButtonEdit* Edit = nullptr;
  TImage* Image = nullptr;
  TShape* Shape = nullptr;
  TFormIdentityEvent IdentityCallback;
  TNotifyEvent NotificationHook;
  String ClassName;
  double Id = 0;
  TFormCloseCallback CloseCallback;
  int ActivationOrder = 0;
  bool Locked = false;
  bool Closable = false;
  // The animation of a window still loading, until the button is first painted.
  bool Rotating = false;
  // Asked for without a close glyph.
  bool CloseGlyphHidden = false;
};

class TWindowsPanelManager {
 public:
  // The header image would take the current window's icon; our windows carry none, so it keeps
  // the picture the main window gave it.
  TWindowsPanelManager(TPanel* stripPanel, TScrollBox* scrollBox, TImage* backwardArrow, TImage* forwardArrow,
                       TLabel* titleLabel, TImage* headerImage, TPanel* arrowPanel);
  ~TWindowsPanelManager();
  TWindowsPanelManager(const TWindowsPanelManager&) = delete;
  TWindowsPanelManager& operator=(const TWindowsPanelManager&) = delete;

  void AddNewForm(TCustomForm* form, bool activate, bool closable, bool locked,
                  const TFormCloseCallback& closeCallback = nullptr, double id = 0, bool showClose = true,
                  const TNotifyEvent& hook = nullptr, const TFormIdentityEvent& identity = nullptr);
  void RemoveForm(TCustomForm* form);
  // False when a window refused, or when an error stopped the walk.
  bool CloseAllForms();
  TWindowsPanelManagerButton* FindForm(const String& className, const String& formName, double id);
  bool ShowExistingForm(const String& className, const String& formName, bool closable, double id);
  void ActivateForm(TCustomForm* form);
  void SetFocusControl(TCustomForm* form, TControl* control);
  int Count() const { return static_cast<int>(Forms.size()); }
  TWindowsPanelManagerButton* Items(int index) const;
  void SetActiveButton(TWindowsPanelManagerButton* button);
  void PaintButtonState(TWindowsPanelManagerButton* button, bool active);
  void Relayout();

  TWindowsPanelManagerButton* CurrentButton() const { return currentButton_; }
  TCustomForm* PendingClose() const { return pendingClose_; }
  TTimer* CloseTimer() const { return closeTimer_; }
  // The scroll position at which the last button shows in full.
  int ScrollEnd() const { return scrollEnd_; }

  void OnFormClose(TObject* Sender, TCloseAction& Action);
  void OnFormCloseQuery(TObject* Sender, bool& CanClose);
  void OnFormDestroy(TObject* Sender);
  void CloseButtonClick(TObject* Sender, int AButtonIndex);
  void ButtonMouseEnter(TObject* Sender);
  void ButtonMouseLeave(TObject* Sender);
  void ButtonClick(TObject* Sender);
  void ShapeMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void CloseTimerTick(TObject* Sender);
  void ScrollForwardClick(TObject* Sender);
  void ScrollBackwardClick(TObject* Sender);

 private:
  TWindowsPanelManagerButton* ButtonOfForm(const TObject* form) const;
  // The button whose panel is the part or holds it.
  TWindowsPanelManagerButton* FindButton(const TObject* part) const;
  bool Matches(TWindowsPanelManagerButton* button, const String& className, const String& formName, double id);
  void SetLook(TWindowsPanelManagerButton* button, bool lit);
  void Unhook(TWindowsPanelManagerButton* button);
  void FreeButton(TWindowsPanelManagerButton* button);
  void ReportError(const String& operation, const std::exception_ptr& error);

  TPanel* stripPanel_;
  TScrollBox* scrollBox_;
  TPanel* arrowPanel_;
  TImage* forwardArrow_;
  TImage* backwardArrow_;
  TCustomForm* mainWindow_ = nullptr;
  TLabel* titleLabel_;
  TCustomForm* pendingClose_ = nullptr;
  TTimer* closeTimer_;
  std::vector<TWindowsPanelManagerButton*> Forms;
  TWindowsPanelManagerButton* currentButton_ = nullptr;
  int scrollEnd_ = 0;
  int shapeNumber_ = 0;
};

// The one strip of the main window.
extern TWindowsPanelManager* WindowsMan;

// Colours of the strip.
inline constexpr TColor kStripPanelColor = static_cast<TColor>(13818590);
inline constexpr TColor kButtonIdleColor = static_cast<TColor>(14607335);
inline constexpr TColor kCaptionIdleColor = static_cast<TColor>(3819856);
inline constexpr int kStripButtonWidth = 150;
