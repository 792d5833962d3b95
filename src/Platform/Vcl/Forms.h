#pragma once
// Forms, scroll boxes and the application services: the message queue, timers, modal loops,
// message boxes, the screen and the mouse. All of it belongs to the main thread; other threads reach
// it through TThread::Synchronize or TThread::Queue (MessageBox, ShowMessage and Beep do so
// themselves).

#include "Platform/Vcl/Controls.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderStyle = TFormBorderStyle;
enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;
enum TPosition {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TCloseAction { caNone, caHide, caFree, caMinimize };

using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrAll = 8;
inline constexpr TModalResult mrNoToAll = 9;
inline constexpr TModalResult mrYesToAll = 10;
inline constexpr TModalResult mrClose = 11;

using TCloseEvent = Event<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = Event<void(TObject* Sender, bool& CanClose)>;
using TExceptionEvent = Event<void(TObject* Sender, const Exception& E)>;

// A window message as the message loop takes it from the queue.
struct TMsg {
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};
// Handled: the message is neither dispatched nor seen by later handlers.
using TMessageEvent = Event<void(TMsg& Msg, bool& Handled)>;

enum TScrollBarKind { sbHorizontal, sbVertical };
enum TScrollBarStyle { ssRegular, ssFlat, ssHotTrack };

class TScrollingWinControl;

// A scroll bar of a scroll box or form. Range is the extent of the content; Position how far it is
// scrolled (0 to Range less the visible part).
class TControlScrollBar : public TPersistent {
  VESK_CLASS(TControlScrollBar)

 public:
  TControlScrollBar(TScrollingWinControl& control, TScrollBarKind kind);

  TScrollBarKind Kind() const { return kind_; }
  int Position() const { return position_; }
  void SetPosition(int value);
  int Range() const;
  int Increment() const { return increment_; }
  void SetIncrement(int value) { increment_ = value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  bool Tracking() const { return tracking_; }
  void SetTracking(bool value) { tracking_ = value; }
  TScrollBarStyle Style() const { return style_; }
  void SetStyle(TScrollBarStyle value) { style_ = value; }
  // Whether the content is larger than the visible part.
  bool IsScrollBarVisible() const;

 private:
  TScrollingWinControl& control_;
  TScrollBarKind kind_;
  int position_ = 0;
  int increment_ = 8;
  bool visible_ = true;
  bool tracking_ = false;
  TScrollBarStyle style_ = ssRegular;
};

// A windowed control whose content can be larger than itself: scrolling moves the children.
class TScrollingWinControl : public TWinControl {
  VESK_CLASS(TScrollingWinControl)

 public:
  explicit TScrollingWinControl(TComponent* owner);
  ~TScrollingWinControl() override;

  TControlScrollBar* HorzScrollBar() const { return horz_.get(); }
  TControlScrollBar* VertScrollBar() const { return vert_.get(); }
  // Scrolls so that the control is in view.
  void ScrollInView(TControl* control);

 protected:
  friend class TControlScrollBar;
  // Moves every child by (dx, dy) without touching anchor rules.
  void ScrollBy(int dx, int dy);

 private:
  std::unique_ptr<TControlScrollBar> horz_;
  std::unique_ptr<TControlScrollBar> vert_;
};

class TScrollBox : public TScrollingWinControl {
  VESK_CLASS(TScrollBox)

 public:
  explicit TScrollBox(TComponent* owner);
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle value);
  int ClientWidth() const override;
  int ClientHeight() const override;

 private:
  TBorderStyle borderStyle_ = bsSingle;
};

class TCustomForm : public TScrollingWinControl {
  VESK_CLASS(TCustomForm)

 public:
  // A new empty form (the original's CreateNew): 320 x 240, hidden.
  explicit TCustomForm(TComponent* owner);
  ~TCustomForm() override;

  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle value);
  TBorderIcons BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(TBorderIcons value) { borderIcons_ = value; }
  TPosition Position() const { return position_; }
  void SetPosition(TPosition value) { position_ = value; }
  TWindowState WindowState() const { return windowState_; }
  // A maximised window covers the screen's work area and gets its normal bounds back when restored.
  void SetWindowState(TWindowState value);
  TFormStyle FormStyle() const { return formStyle_; }
  void SetFormStyle(TFormStyle value) { formStyle_ = value; }
  bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool value) { keyPreview_ = value; }

  int ClientWidth() const override;
  int ClientHeight() const override;
  TPoint ClientOrigin() const override;
  bool Showing() const override;

  // Showing brings a top-level form to the front and activates it.
  void SetVisible(bool value) override;
  // Runs a modal loop until ModalResult is set; returns it. Raises EInvalidOperation for a form
  // that is visible, disabled or already modal.
  virtual int ShowModal();
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult value) { modalResult_ = value; }
  // Inside its modal loop.
  bool Modal() const { return modal_; }
  // The close protocol: modal forms get mrCancel; others ask OnCloseQuery, then OnClose decides
  // (hide by default; free releases the form; none keeps it open).
  void Close();
  virtual bool CloseQuery();
  // Destroys the form once the message queue is processed (the handlers on the stack finish first).
  void Release();

  bool Active() const { return active_; }
  TWinControl* ActiveControl() const { return activeControl_; }
  void SetActiveControl(TWinControl* control);
  TWinControl* FocusedControl() const { return focusedControl_; }
  // Gives the control the focus, activating the form.
  void FocusControl(TWinControl* control);
  // The control (or a parent of the focused one) goes away or cannot hold the focus any more.
  void DefocusControl(TWinControl* control, bool removing);
  // Moves the focus inside the form: OnExit up from the old control, OnEnter down to the new one.
  void SetFocusedControl(TWinControl* control);
  bool MouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) override;
  // Enter clicks the focused button or else the default one; Escape clicks the cancel button, or
  // cancels a modal form that has none. True when the key was used.
  bool DialogKey(WORD key, TWinControl* focused);

  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TNotifyEvent OnDestroy;
  TMouseWheelUpDownEvent OnMouseWheelUp;
  TMouseWheelUpDownEvent OnMouseWheelDown;

  void Notification(TComponent* component, TOperation operation) override;

 protected:
  virtual void DoShow();
  virtual void DoHide();
  virtual void DoClose(TCloseAction& action);
  void CloseModal();

 private:
  friend class TScreen;
  int FrameLeft() const;
  int FrameTop() const;
  void ApplyPosition();
  void ApplyWindowState();
  void Activate();
  void Deactivate();

  TFormBorderStyle borderStyle_ = bsSizeable;
  TBorderIcons borderIcons_{biSystemMenu, biMinimize, biMaximize};
  TPosition position_ = poDefaultPosOnly;
  TWindowState windowState_ = wsNormal;
  TRect normalBounds_{};
  bool maximizedBounds_ = false;
  TFormStyle formStyle_ = fsNormal;
  bool keyPreview_ = false;
  TModalResult modalResult_ = mrNone;
  bool modal_ = false;
  bool active_ = false;
  TWinControl* activeControl_ = nullptr;
  TWinControl* focusedControl_ = nullptr;
};

class TForm : public TCustomForm {
  VESK_CLASS(TForm)

 public:
  explicit TForm(TComponent* owner);
};

// The screen: its size, the forms and which one is active, the cursor.
class TScreen : public TComponent {
  VESK_CLASS(TScreen)

 public:
  explicit TScreen(TComponent* owner);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int DesktopLeft() const { return 0; }
  int DesktopTop() const { return 0; }
  int DesktopWidth() const { return width_; }
  int DesktopHeight() const { return height_; }
  int WorkAreaWidth() const { return width_; }
  int WorkAreaHeight() const { return height_; }
  int PixelsPerInch() const { return 96; }
  // Tests and the backend set the size.
  void SetSize(int width, int height);

  int FormCount() const { return static_cast<int>(forms_.size()); }
  TCustomForm* Forms(int index) const;
  int CustomFormCount() const { return FormCount(); }
  TCustomForm* CustomForms(int index) const { return Forms(index); }
  TCustomForm* ActiveForm() const { return activeForm_; }
  TCustomForm* ActiveCustomForm() const { return activeForm_; }
  // The focused control of the active form.
  TWinControl* ActiveControl() const;
  // Activates a top-level form (OnDeactivate of the old one, OnActivate of the new, then the focus).
  void SetActiveForm(TCustomForm* form);

  // Set from any thread; the backend shows it on the main thread.
  TCursor Cursor() const { return cursor_.load(); }
  void SetCursor(TCursor value);

  TNotifyEvent OnActiveFormChange;

 private:
  friend class TCustomForm;
  friend TWinControl* FindVCLWindow(TPoint pos);
  void AddForm(TCustomForm* form);
  void RemoveForm(TCustomForm* form);
  // The form to activate when the active one goes: the last shown visible top-level form.
  TCustomForm* NextActiveForm(TCustomForm* leaving) const;

  int width_ = 1280;
  int height_ = 1024;
  std::vector<TCustomForm*> forms_;  // creation order
  std::vector<TCustomForm*> zOrder_;  // top-level forms, front last
  TCustomForm* activeForm_ = nullptr;
  std::atomic<TCursor> cursor_{crDefault};
};

class TMouse {
 public:
  TPoint CursorPos() const { return cursorPos_; }
  void SetCursorPos(TPoint value) { cursorPos_ = value; }
  bool WheelPresent() const { return true; }

 private:
  TPoint cursorPos_;
};

class TApplication : public TComponent {
  VESK_CLASS(TApplication)

 public:
  explicit TApplication(TComponent* owner);
  ~TApplication() override;

  const String& Title() const { return title_; }
  void SetTitle(const String& value) { title_ = value; }
  TCustomForm* MainForm() const { return mainForm_; }
  void SetMainForm(TCustomForm* form);

  // The entry routine's first call; nothing needs preparing here.
  void Initialize() {}
  // A new instance of that class owned by the application; the first form made so becomes the main
  // form.
  TComponent* CreateForm(const TMetaClass& formClass);
  template <class T>
  void CreateForm(T*& reference) {
    reference = static_cast<T*>(CreateForm(T::StaticClass()));
  }
  // The application's windows minimised to the task bar, or shown again; BringToFront raises the
  // main form.
  bool Minimized() const { return minimized_; }
  void Minimize() { minimized_ = true; }
  void Restore() { minimized_ = false; }
  void BringToFront();

  // Runs what is queued: work other threads synchronised, posted messages (until none is left),
  // then the timers that are due. Exceptions of handlers go to HandleException.
  void ProcessMessages();
  // Tests: called first by every ProcessMessages with its count since the hook was set (from 1), so
  // a test can act exactly where the program lets messages through. An empty hook removes it.
  void SetProcessMessagesHook(std::function<void(int call)> hook);
  int ProcessMessagesCount() const { return processMessagesCount_; }
  // One step of a message loop: one message, or a due timer, or the idle work; waits for the backend
  // when there is nothing to do. Raises EInvalidOperation when nothing can ever happen (headless,
  // nothing queued, nothing scripted).
  void HandleMessage();
  // Shows the main form and runs the message loop until Terminate.
  void Run();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // Lets a test run message loops again after Terminate.
  void ResetTerminated() { terminated_ = false; }

  // Posts work for the message loop (main thread only); owner (may be null) lets it be withdrawn.
  void Post(std::function<void()> work, const void* owner = nullptr);
  void RemovePosted(const void* owner);
  int PostedCount() const { return static_cast<int>(posted_.size()); }

  // Timers: fired by the message loop once their interval has passed on the process clock.
  void SetTimer(const void* owner, std::uint32_t intervalMs, std::function<void()> fire);
  void KillTimer(const void* owner);
  // When the next timer is due on the process clock; UINT64_MAX without timers. A backend that
  // waits for events wakes up by then.
  std::uint64_t NextTimerDue() const;

  // A modal message box; returns the button (IDOK ...). Safe from other threads (it is shown on
  // the main thread).
  int MessageBox(const String& text, const String& caption, int flags);
  // The error display for an exception that escaped a handler: OnException when set, else a box
  // with the message (EAbort shows nothing). Call inside a catch block.
  void HandleException(TObject* sender);
  void ShowException(const Exception& e);
  int ModalLevel() const { return modalLevel_; }
  int BeepCount() const { return beepCount_.load(); }

  int HintHidePause() const { return hintHidePause_; }
  void SetHintHidePause(int value) { hintHidePause_ = value; }
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool value) { showHint_ = value; }

  TExceptionEvent OnException;
  TNotifyEvent OnIdle;
  // The application-wide message filter; it sees every message first (AppEvnts.h posts them).
  TMessageEvent OnMessage;

 private:
  friend class TCustomForm;
  friend void Beep();
  bool ProcessMessage();
  bool FireDueTimers();
  void Idle(TCustomForm* modal);

  struct Posted {
    std::function<void()> work;
    const void* owner;
  };
  struct Timer {
    const void* owner;
    std::uint32_t interval;
    std::uint64_t due;
    std::function<void()> fire;
  };

  String title_;
  TCustomForm* mainForm_ = nullptr;
  bool minimized_ = false;
  bool terminated_ = false;
  std::deque<Posted> posted_;
  std::vector<Timer> timers_;
  int modalLevel_ = 0;
  std::atomic<int> beepCount_{0};
  int hintHidePause_ = 2500;
  bool showHint_ = true;
  std::vector<TCustomForm*> modalStack_;
  std::function<void(int)> processMessagesHook_;
  int processMessagesCount_ = 0;
  // Turns of the loop in a row that had work of its own.
  int busyTurns_ = 0;
};

// The process-wide objects. They live until the process ends.
extern TApplication* const Application;
extern TScreen* const Screen;
extern TMouse* const Mouse;

// The warning sound; counted by Application and handed to the dialog host.
void Beep();

// The program's windowed control under a screen point (the deepest visible one of the front-most
// form there), or nullptr; the backend decides when it knows the desktop.
TWinControl* FindVCLWindow(TPoint pos);
