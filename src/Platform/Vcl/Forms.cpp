#include "Platform/Vcl/Forms.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Descriptors.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Metrics.h"
#include "Platform/Vcl/PublishControls.h"
#include "Platform/Vcl/StdCtrls.h"

#include <algorithm>

TScreen* const Screen = new TScreen(nullptr);
TApplication* const Application = new TApplication(nullptr);
TMouse* const Mouse = new TMouse();

int GetSystemMetrics(int index) {
  if (index == SM_CXSCREEN) return Screen->Width();
  if (index == SM_CYSCREEN) return Screen->Height();
  return vcl::Metrics().SystemMetric(index);
}

namespace {

void PublishScrollBar(vcl::TPropertyList& list) {
  vcl::TPublisher<TControlScrollBar>(list)
      .Value(u"Position", &TControlScrollBar::Position, &TControlScrollBar::SetPosition)
      .Value(u"Increment", &TControlScrollBar::Increment, &TControlScrollBar::SetIncrement)
      .Value(u"Visible", &TControlScrollBar::Visible, &TControlScrollBar::SetVisible)
      .Value(u"Tracking", &TControlScrollBar::Tracking, &TControlScrollBar::SetTracking)
      .Value(u"Style", &TControlScrollBar::Style, &TControlScrollBar::SetStyle)
      .ReadOnlyValue(u"Range", &TControlScrollBar::Range);
}

void PublishScrollBox(vcl::TPropertyList& list) {
  vcl::TPublisher<TScrollBox>(list)
      .Value(u"BorderStyle", &TScrollBox::BorderStyle, &TScrollBox::SetBorderStyle)
      .Object(u"HorzScrollBar", &TScrollingWinControl::HorzScrollBar)
      .Object(u"VertScrollBar", &TScrollingWinControl::VertScrollBar)
      .Value(u"TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder)
      .Value(u"TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop);
  vcl::PublishAppearance<TScrollBox>(list, false);
  vcl::PublishEvents<TScrollBox>(list, vcl::evClick | vcl::evDblClick | vcl::evMouse | vcl::evMouseWheel |
                                           vcl::evEnterExit | vcl::evResize);
}

void PublishForm(vcl::TPropertyList& list) {
  vcl::TPublisher<TCustomForm>(list)
      .Value(u"BorderStyle", &TCustomForm::BorderStyle, &TCustomForm::SetBorderStyle)
      .Value(u"BorderIcons", &TCustomForm::BorderIcons, &TCustomForm::SetBorderIcons)
      .Value(u"Position", &TCustomForm::Position, &TCustomForm::SetPosition)
      .Value(u"KeyPreview", &TCustomForm::KeyPreview, &TCustomForm::SetKeyPreview)
      .Value(u"ClientWidth", &TControl::ClientWidth, &TControl::SetClientWidth)
      .Value(u"ClientHeight", &TControl::ClientHeight, &TControl::SetClientHeight)
      .Object(u"HorzScrollBar", &TScrollingWinControl::HorzScrollBar)
      .Object(u"VertScrollBar", &TScrollingWinControl::VertScrollBar)
      .Event(u"OnShow", &TCustomForm::OnShow)
      .Event(u"OnHide", &TCustomForm::OnHide)
      .Event(u"OnClose", &TCustomForm::OnClose)
      .Event(u"OnCloseQuery", &TCustomForm::OnCloseQuery)
      .Event(u"OnActivate", &TCustomForm::OnActivate)
      .Event(u"OnDeactivate", &TCustomForm::OnDeactivate)
      .Event(u"OnDestroy", &TCustomForm::OnDestroy)
      .Event(u"OnMouseWheelUp", &TCustomForm::OnMouseWheelUp)
      .Event(u"OnMouseWheelDown", &TCustomForm::OnMouseWheelDown);
  vcl::PublishAppearance<TCustomForm>(list, true);
  vcl::PublishEvents<TCustomForm>(list, vcl::evClick | vcl::evDblClick | vcl::evMouse | vcl::evMouseWheel |
                                            vcl::evKeys | vcl::evResize);
}

}  // namespace

VESK_DEFINE_CLASS(TControlScrollBar, TPersistent, nullptr, &PublishScrollBar)
VESK_DEFINE_CLASS(TScrollingWinControl, TWinControl, nullptr, nullptr)
VESK_DEFINE_CLASS(TScrollBox, TScrollingWinControl, &vcl::Construct<TScrollBox>, &PublishScrollBox)
VESK_DEFINE_CLASS(TCustomForm, TScrollingWinControl, nullptr, &PublishForm)
VESK_DEFINE_CLASS(TForm, TCustomForm, &vcl::Construct<TForm>, nullptr)
VESK_DEFINE_CLASS(TScreen, TComponent, nullptr, nullptr)
VESK_DEFINE_CLASS(TApplication, TComponent, nullptr, nullptr)

// ---- scroll bars and scrolling controls ----

TControlScrollBar::TControlScrollBar(TScrollingWinControl& control, TScrollBarKind kind)
    : control_(control), kind_(kind) {}

int TControlScrollBar::Range() const {
  int extent = 0;
  for (int i = 0; i < control_.ControlCount(); ++i) {
    TControl* c = control_.Controls(i);
    if (!c->Visible()) continue;
    extent = std::max(extent, kind_ == sbVertical ? c->Top() + c->Height() : c->Left() + c->Width());
  }
  return extent + position_;
}

bool TControlScrollBar::IsScrollBarVisible() const {
  int visiblePart = kind_ == sbVertical ? control_.ClientHeight() : control_.ClientWidth();
  return visible_ && Range() > visiblePart;
}

void TControlScrollBar::SetPosition(int value) {
  int visiblePart = kind_ == sbVertical ? control_.ClientHeight() : control_.ClientWidth();
  int limit = std::max(0, Range() - visiblePart);
  value = std::clamp(value, 0, limit);
  if (value == position_) return;
  int delta = value - position_;
  position_ = value;
  if (kind_ == sbVertical)
    control_.ScrollBy(0, -delta);
  else
    control_.ScrollBy(-delta, 0);
}

TScrollingWinControl::TScrollingWinControl(TComponent* owner)
    : TWinControl(owner),
      horz_(std::make_unique<TControlScrollBar>(*this, sbHorizontal)),
      vert_(std::make_unique<TControlScrollBar>(*this, sbVertical)) {}

TScrollingWinControl::~TScrollingWinControl() = default;

void TScrollingWinControl::ScrollBy(int dx, int dy) {
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    if (c->Align() != alNone) continue;
    c->SetBoundsFromParent(c->Left() + dx, c->Top() + dy, c->Width(), c->Height());
  }
}

void TScrollingWinControl::ScrollInView(TControl* control) {
  if (control == nullptr || !ContainsControl(control)) return;
  TPoint p = ScreenToClient(control->ClientToScreen(Point(0, 0)));
  if (p.Y < 0)
    vert_->SetPosition(vert_->Position() + p.Y);
  else if (p.Y + control->Height() > ClientHeight())
    vert_->SetPosition(vert_->Position() + p.Y + control->Height() - ClientHeight());
  if (p.X < 0)
    horz_->SetPosition(horz_->Position() + p.X);
  else if (p.X + control->Width() > ClientWidth())
    horz_->SetPosition(horz_->Position() + p.X + control->Width() - ClientWidth());
}

TScrollBox::TScrollBox(TComponent* owner) : TScrollingWinControl(owner) {
  SetBounds(0, 0, 185, 41);
  SetColor(clBtnFace);
}

void TScrollBox::SetBorderStyle(TBorderStyle value) {
  if (borderStyle_ == value) return;
  borderStyle_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
  Realign();
}

int TScrollBox::ClientWidth() const {
  return std::max(0, Width() - (borderStyle_ == bsNone ? 0 : 2 * GetSystemMetrics(SM_CXEDGE)));
}

int TScrollBox::ClientHeight() const {
  return std::max(0, Height() - (borderStyle_ == bsNone ? 0 : 2 * GetSystemMetrics(SM_CYEDGE)));
}

// ---- TCustomForm ----

TCustomForm::TCustomForm(TComponent* owner) : TScrollingWinControl(owner) {
  InitVisible(false);
  SetControlStyle(csAcceptsControls | csSetCaption);
  SetParentFont(false);
  SetBounds(0, 0, 320, 240);
  SetColor(clBtnFace);
  Screen->AddForm(this);
}

TCustomForm::~TCustomForm() {
  Destroying();
  if (OnDestroy) {
    try {
      OnDestroy(this);
    } catch (...) {
      Application->HandleException(this);
    }
  }
  Application->RemovePosted(this);
  if (Application->mainForm_ == this) Application->mainForm_ = nullptr;
  activeControl_ = nullptr;
  focusedControl_ = nullptr;
  Screen->RemoveForm(this);
}

int TCustomForm::FrameLeft() const {
  switch (borderStyle_) {
    case bsNone:
      return 0;
    case bsSizeable:
    case bsSizeToolWin:
      return GetSystemMetrics(SM_CXFRAME);
    default:
      return GetSystemMetrics(SM_CXFIXEDFRAME);
  }
}

int TCustomForm::FrameTop() const {
  switch (borderStyle_) {
    case bsNone:
      return 0;
    case bsToolWindow:
    case bsSizeToolWin:
      return FrameLeft() + GetSystemMetrics(SM_CYSMCAPTION);
    default:
      return FrameLeft() + GetSystemMetrics(SM_CYCAPTION);
  }
}

int TCustomForm::ClientWidth() const { return std::max(0, Width() - 2 * FrameLeft()); }
int TCustomForm::ClientHeight() const { return std::max(0, Height() - FrameTop() - FrameLeft()); }

TPoint TCustomForm::ClientOrigin() const {
  TPoint base = Parent() != nullptr ? Parent()->ClientOrigin() : Point(0, 0);
  return Point(base.X + Left() + FrameLeft(), base.Y + Top() + FrameTop());
}

bool TCustomForm::Showing() const { return Parent() != nullptr ? TControl::Showing() : Visible(); }

void TCustomForm::SetBorderStyle(TFormBorderStyle value) {
  if (borderStyle_ == value) return;
  borderStyle_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
  Realign();
}

void TCustomForm::ApplyPosition() {
  TCustomForm* centreOn = nullptr;
  switch (position_) {
    case poScreenCenter:
    case poDesktopCenter:
      break;
    case poMainFormCenter:
      centreOn = Application->MainForm();
      break;
    case poOwnerFormCenter:
      centreOn = dynamic_cast<TCustomForm*>(Owner());
      if (centreOn == nullptr) centreOn = Application->MainForm();
      break;
    default:
      return;
  }
  if (centreOn == this || (centreOn != nullptr && !centreOn->Visible())) centreOn = nullptr;
  if (centreOn != nullptr)
    SetBounds(centreOn->Left() + (centreOn->Width() - Width()) / 2, centreOn->Top() + (centreOn->Height() - Height()) / 2,
              Width(), Height());
  else
    SetBounds((Screen->Width() - Width()) / 2, (Screen->Height() - Height()) / 2, Width(), Height());
}

void TCustomForm::SetWindowState(TWindowState value) {
  if (windowState_ == value) return;
  windowState_ = value;
  if (Visible() && Parent() == nullptr) ApplyWindowState();
  if (vcl::IControlPeer* peer = Peer()) peer->Changed(vcl::TPeerChange::State);
}

void TCustomForm::ApplyWindowState() {
  if (windowState_ == wsMaximized) {
    if (!maximizedBounds_) normalBounds_ = BoundsRect();
    maximizedBounds_ = true;
    SetBounds(Screen->DesktopLeft(), Screen->DesktopTop(), Screen->WorkAreaWidth(), Screen->WorkAreaHeight());
  } else if (windowState_ == wsNormal && maximizedBounds_) {
    maximizedBounds_ = false;
    SetBounds(normalBounds_.Left, normalBounds_.Top, normalBounds_.Width(), normalBounds_.Height());
  }
}

namespace {

// The first button below control (forms inside it keep their own) that can be clicked and matches.
TButton* FindDialogButton(const TWinControl& control, bool (TButton::*flag)() const) {
  for (int i = 0; i < control.ControlCount(); ++i) {
    auto* child = dynamic_cast<TWinControl*>(control.Controls(i));
    if (child == nullptr || child->Is<TCustomForm>()) continue;
    if (auto* button = dynamic_cast<TButton*>(child); button != nullptr && (button->*flag)() && button->CanFocus())
      return button;
    if (TButton* found = FindDialogButton(*child, flag)) return found;
  }
  return nullptr;
}

}  // namespace

bool TCustomForm::DialogKey(WORD key, TWinControl* focused) {
  TButton* button = nullptr;
  if (key == VK_RETURN) {
    button = dynamic_cast<TButton*>(focused);
    if (button == nullptr || !button->CanFocus()) button = FindDialogButton(*this, &TButton::Default);
  } else if (key == VK_ESCAPE) {
    button = FindDialogButton(*this, &TButton::Cancel);
    if (button == nullptr && modal_) {
      SetModalResult(mrCancel);
      return true;
    }
  }
  if (button == nullptr) return false;
  button->Click();
  return true;
}

void TCustomForm::SetVisible(bool value) {
  if (Visible() == value) return;
  bool topLevel = Parent() == nullptr;
  if (value) {
    if (topLevel) ApplyPosition();
    if (topLevel) ApplyWindowState();
    TScrollingWinControl::SetVisible(true);
    if (topLevel && vcl::WidgetBackend() != nullptr) CreatePeers();
    DoShow();
    if (topLevel && Visible()) Screen->SetActiveForm(this);
  } else {
    DoHide();
    TScrollingWinControl::SetVisible(false);
    if (active_) Screen->SetActiveForm(Screen->NextActiveForm(this));
  }
}

void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TCustomForm::DoHide() {
  if (OnHide) OnHide(this);
}

void TCustomForm::DoClose(TCloseAction& action) {
  if (OnClose) OnClose(this, action);
}

bool TCustomForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TCustomForm::Close() {
  if (modal_) {
    modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  if (formStyle_ == fsMDIChild) action = borderIcons_.Contains(biMinimize) ? caMinimize : caNone;
  DoClose(action);
  if (action == caNone) return;
  if (Application->MainForm() == this)
    Application->Terminate();
  else if (action == caHide)
    Hide();
  else if (action == caMinimize)
    windowState_ = wsMinimized;
  else
    Release();
}

void TCustomForm::Release() {
  Application->Post([this] { delete this; }, this);
}

void TCustomForm::CloseModal() {
  try {
    TCloseAction action = caNone;
    if (CloseQuery()) {
      action = caHide;
      DoClose(action);
    }
    if (action == caNone)
      modalResult_ = mrNone;
    else if (action == caFree)
      Release();
  } catch (...) {
    modalResult_ = mrNone;
    Application->HandleException(this);
  }
}

int TCustomForm::ShowModal() {
  if (Visible() || !Enabled() || modal_) throw EInvalidOperation(u"Cannot make a visible window modal");
  TCustomForm* previous = Screen->ActiveForm();
  modal_ = true;
  modalResult_ = mrNone;
  ++Application->modalLevel_;
  Application->modalStack_.push_back(this);
  auto leave = [&] {
    Application->modalStack_.pop_back();
    --Application->modalLevel_;
    modal_ = false;
    if (Visible()) Hide();
    if (previous != nullptr && previous != this) {
      for (int i = 0; i < Screen->FormCount(); ++i)
        if (Screen->Forms(i) == previous && previous->Visible()) Screen->SetActiveForm(previous);
    }
  };
  try {
    Show();
    while (modalResult_ == mrNone) {
      Application->HandleMessage();
      if (Application->Terminated())
        modalResult_ = mrCancel;
      else if (modalResult_ != mrNone)
        CloseModal();
    }
  } catch (...) {
    leave();
    throw;
  }
  leave();
  return modalResult_;
}

void TCustomForm::SetActiveControl(TWinControl* control) {
  if (activeControl_ == control) return;
  if (control != nullptr && (static_cast<TControl*>(control) == this || !ContainsControl(control) || !control->CanFocus()))
    throw EInvalidOperation(u"Cannot focus a disabled or invisible window");
  TCustomForm* top = GetParentForm(this);
  if (top != nullptr && top != this) {
    activeControl_ = control;
    top->SetActiveControl(control);
    return;
  }
  activeControl_ = control;
  if (active_) SetFocusedControl(control);
}

void TCustomForm::FocusControl(TWinControl* control) {
  bool wasActive = active_;
  SetActiveControl(control);
  if (!wasActive && Visible() && Parent() == nullptr) Screen->SetActiveForm(this);
}

void TCustomForm::DefocusControl(TWinControl* control, bool removing) {
  if (control == nullptr) return;
  if (removing && focusedControl_ != nullptr && control->ContainsControl(focusedControl_)) {
    TWinControl* parent = control->Parent();
    focusedControl_ = parent != nullptr && ContainsControl(parent) && static_cast<TControl*>(parent) != this ? parent : nullptr;
  }
  if (activeControl_ != nullptr && control->ContainsControl(activeControl_)) {
    activeControl_ = nullptr;
    if (active_ && !IsDestroying()) SetFocusedControl(nullptr);
  }
}

void TCustomForm::SetFocusedControl(TWinControl* control) {
  TWinControl* old = focusedControl_;
  if (control != nullptr) activeControl_ = control;
  if (old == control) return;
  focusedControl_ = control;
  // Leave upwards until a control that also contains the new one (the form itself is not left).
  TWinControl* common = old;
  while (common != nullptr && static_cast<TControl*>(common) != this && !common->ContainsControl(control)) {
    common->DoExit();
    common = common->Parent();
  }
  if (focusedControl_ != control) return;  // a handler moved the focus elsewhere
  // Enter downwards from below the common parent.
  std::vector<TWinControl*> chain;
  for (TWinControl* c = control; c != nullptr && c != common && static_cast<TControl*>(c) != this; c = c->Parent())
    chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    (*it)->DoEnter();
    if (focusedControl_ != control) return;
  }
  if (control != nullptr && control->Peer() != nullptr) control->Peer()->SetFocus();
}

bool TCustomForm::MouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
  if (!handled) {
    if (wheelDelta < 0 && OnMouseWheelDown) OnMouseWheelDown(this, shift, mousePos, handled);
    if (wheelDelta > 0 && OnMouseWheelUp) OnMouseWheelUp(this, shift, mousePos, handled);
  }
  if (!handled && Parent() != nullptr) return Parent()->MouseWheel(shift, wheelDelta, mousePos);
  return handled;
}

void TCustomForm::Notification(TComponent* component, TOperation operation) {
  TScrollingWinControl::Notification(component, operation);
}

void TCustomForm::Activate() {
  if (OnActivate) OnActivate(this);
}

void TCustomForm::Deactivate() {
  if (OnDeactivate) OnDeactivate(this);
}

TForm::TForm(TComponent* owner) : TCustomForm(owner) {}

// ---- TScreen ----

TScreen::TScreen(TComponent* owner) : TComponent(owner) {}

void TScreen::SetSize(int width, int height) {
  width_ = width;
  height_ = height;
}

TCustomForm* TScreen::Forms(int index) const {
  if (index < 0 || index >= FormCount()) throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return forms_[static_cast<std::size_t>(index)];
}

TWinControl* TScreen::ActiveControl() const {
  return activeForm_ != nullptr ? activeForm_->FocusedControl() : nullptr;
}

void TScreen::SetCursor(TCursor value) {
  if (cursor_.exchange(value) == value) return;
  if (vcl::IWidgetBackend* backend = vcl::WidgetBackend()) backend->ScreenCursorChanged();
}

void TScreen::AddForm(TCustomForm* form) {
  forms_.push_back(form);
  zOrder_.push_back(form);
}

void TScreen::RemoveForm(TCustomForm* form) {
  forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
  zOrder_.erase(std::remove(zOrder_.begin(), zOrder_.end(), form), zOrder_.end());
  if (activeForm_ == form) {
    activeForm_ = nullptr;
    SetActiveForm(NextActiveForm(form));
  }
}

TCustomForm* TScreen::NextActiveForm(TCustomForm* leaving) const {
  for (auto it = zOrder_.rbegin(); it != zOrder_.rend(); ++it)
    if (*it != leaving && (*it)->Visible() && (*it)->Parent() == nullptr && !(*it)->IsDestroying()) return *it;
  return nullptr;
}

void TScreen::SetActiveForm(TCustomForm* form) {
  if (activeForm_ == form) return;
  TCustomForm* old = activeForm_;
  activeForm_ = form;
  if (old != nullptr) {
    old->active_ = false;
    old->Deactivate();
  }
  if (form != nullptr && activeForm_ == form) {
    zOrder_.erase(std::remove(zOrder_.begin(), zOrder_.end(), form), zOrder_.end());
    zOrder_.push_back(form);
    form->active_ = true;
    form->Activate();
    if (activeForm_ == form) {
      TWinControl* target = form->activeControl_;
      if (target == nullptr || !target->CanFocus()) target = form->FindNextControl(nullptr, true, true);
      if (target != nullptr) form->SetFocusedControl(target);
    }
  }
  if (OnActiveFormChange) OnActiveFormChange(this);
}

// ---- TApplication ----

TApplication::TApplication(TComponent* owner) : TComponent(owner) {}

TApplication::~TApplication() = default;

TComponent* TApplication::CreateForm(const TMetaClass& formClass) {
  TComponent* made = formClass.Create(this);
  if (mainForm_ == nullptr && made->Is<TCustomForm>()) SetMainForm(static_cast<TCustomForm*>(made));
  return made;
}

void TApplication::BringToFront() {
  if (mainForm_ != nullptr) mainForm_->BringToFront();
}

void TApplication::SetMainForm(TCustomForm* form) {
  mainForm_ = form;
}

void TApplication::Post(std::function<void()> work, const void* owner) {
  posted_.push_back({std::move(work), owner});
}

void TApplication::RemovePosted(const void* owner) {
  if (owner == nullptr) return;
  posted_.erase(std::remove_if(posted_.begin(), posted_.end(), [owner](const Posted& p) { return p.owner == owner; }),
                posted_.end());
}

bool TApplication::ProcessMessage() {
  bool ran = false;
  if (rtl::IsMainThread()) {
    try {
      ran = CheckSynchronize(0);
    } catch (...) {
      HandleException(this);
      ran = true;
    }
  }
  if (posted_.empty()) return vcl::ServeDescriptors(0) || ran;
  Posted p = std::move(posted_.front());
  posted_.pop_front();
  try {
    p.work();
  } catch (...) {
    HandleException(this);
  }
  return true;
}

void TApplication::SetProcessMessagesHook(std::function<void(int call)> hook) {
  processMessagesHook_ = std::move(hook);
  processMessagesCount_ = 0;
}

void TApplication::ProcessMessages() {
  ++processMessagesCount_;
  if (processMessagesHook_) {
    const std::function<void(int)> hook = processMessagesHook_;  // the step may replace the hook
    hook(processMessagesCount_);
  }
  while (ProcessMessage()) {
  }
  if (FireDueTimers()) {
    while (ProcessMessage()) {
    }
  }
}

void TApplication::SetTimer(const void* owner, std::uint32_t intervalMs, std::function<void()> fire) {
  KillTimer(owner);
  timers_.push_back({owner, intervalMs, rtl::Clock().TickMs() + intervalMs, std::move(fire)});
}

void TApplication::KillTimer(const void* owner) {
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [owner](const Timer& t) { return t.owner == owner; }),
                timers_.end());
}

std::uint64_t TApplication::NextTimerDue() const {
  std::uint64_t due = UINT64_MAX;
  for (const Timer& t : timers_) due = std::min(due, t.due);
  return due;
}

bool TApplication::FireDueTimers() {
  if (timers_.empty()) return false;  // no clock read on each pump
  std::uint64_t now = rtl::Clock().TickMs();
  std::vector<std::pair<std::uint64_t, const void*>> due;
  for (const Timer& t : timers_)
    if (t.due <= now) due.emplace_back(t.due, t.owner);
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : due) {
    const auto owner = entry.second;
    auto it = std::find_if(timers_.begin(), timers_.end(), [owner](const Timer& t) { return t.owner == owner; });
    if (it == timers_.end()) continue;  // killed by an earlier handler
    it->due = now + it->interval;
    std::function<void()> fire = it->fire;
    try {
      fire();
    } catch (...) {
      HandleException(this);
    }
  }
  return !due.empty();
}

void TApplication::HandleMessage() {
  if (ProcessMessage()) {
    // Work that keeps coming (a descriptor that is always ready, work that queues more) still
    // leaves the timers and the user's events their turn.
    if (++busyTurns_ >= 4) {
      busyTurns_ = 0;
      FireDueTimers();
      if (vcl::IWidgetBackend* backend = vcl::WidgetBackend()) backend->ServePendingEvents();
    }
    return;
  }
  busyTurns_ = 0;
  if (FireDueTimers()) return;
  Idle(modalStack_.empty() ? nullptr : modalStack_.back());
}

void TApplication::Idle(TCustomForm* modal) {
  if (OnIdle) OnIdle(this);
  if (!posted_.empty()) return;
  if (vcl::IDialogHost* host = vcl::DialogHost(); host != nullptr && host->Idle(modal)) return;
  if (vcl::IWidgetBackend* backend = vcl::WidgetBackend(); backend != nullptr && backend->WaitForEvents()) return;
  if (vcl::HasWatchedDescriptors()) {
    // Headless: the watched descriptors are all that can bring work, until the next timer.
    const std::uint64_t due = NextTimerDue();
    const std::uint64_t now = rtl::Clock().TickMs();
    vcl::ServeDescriptors(due <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(due - now, 100)));
    return;
  }
  if (modal != nullptr)
    throw EInvalidOperation(u"The modal loop of " + (modal->Name().empty() ? modal->ClassName() : modal->Name()) +
                            u" has nothing to do");
  throw EInvalidOperation(u"The message loop has nothing to do");
}

void TApplication::Run() {
  if (mainForm_ != nullptr && !mainForm_->Visible()) mainForm_->Show();
  while (!terminated_) HandleMessage();
}

int TApplication::MessageBox(const String& text, const String& caption, int flags) {
  vcl::TDialogRequest request{vcl::TDialogKind::MessageBox, text, caption, flags};
  if (!rtl::IsMainThread()) {
    if (vcl::IDialogHost* own = vcl::ThreadDialogHost()) return own->ShowDialog(request);
    int result = 0;
    TThread::Synchronize([&] { result = MessageBox(text, caption, flags); });
    return result;
  }
  if (vcl::IDialogHost* host = vcl::DialogHost()) return host->ShowDialog(request);
  return vcl::MessageBoxDefaultButton(flags);
}

void TApplication::HandleException(TObject* sender) {
  try {
    throw;
  } catch (const EAbort&) {
  } catch (const Exception& e) {
    if (OnException)
      OnException(sender, e);
    else
      ShowException(e);
  } catch (const std::exception& e) {
    Exception wrapped(ExceptionMessage(e));
    if (OnException)
      OnException(sender, wrapped);
    else
      ShowException(wrapped);
  } catch (...) {
    Exception wrapped(u"Unknown error");
    if (OnException)
      OnException(sender, wrapped);
    else
      ShowException(wrapped);
  }
}

void TApplication::ShowException(const Exception& e) {
  String text = e.Message();
  if (!text.empty() && text.back() > u'.') text += u'.';
  vcl::TDialogRequest request{vcl::TDialogKind::Exception, text, title_, MB_OK | MB_ICONSTOP};
  if (!rtl::IsMainThread()) {
    if (vcl::IDialogHost* own = vcl::ThreadDialogHost()) {
      own->ShowDialog(request);
      return;
    }
    TThread::Synchronize([&] { ShowException(e); });
    return;
  }
  if (vcl::IDialogHost* host = vcl::DialogHost()) host->ShowDialog(request);
}

void Beep() {
  ++Application->beepCount_;
  if (!rtl::IsMainThread()) return;
  if (vcl::IDialogHost* host = vcl::DialogHost()) host->Beep();
}

namespace {

TWinControl* DeepestAt(TWinControl* control, TPoint pos) {
  for (int i = control->ControlCount() - 1; i >= 0; --i) {
    auto* child = dynamic_cast<TWinControl*>(control->Controls(i));
    if (child == nullptr || !child->Visible()) continue;
    TPoint topLeft = control->ClientToScreen(Point(child->Left(), child->Top()));
    if (Rect(topLeft.X, topLeft.Y, topLeft.X + child->Width(), topLeft.Y + child->Height()).Contains(pos))
      return DeepestAt(child, pos);
  }
  return control;
}

}  // namespace

TWinControl* FindVCLWindow(TPoint pos) {
  if (vcl::IWidgetBackend* backend = vcl::WidgetBackend()) {
    TWinControl* control = nullptr;
    if (backend->WindowAt(pos.X, pos.Y, control)) return control;
  }
  for (auto it = Screen->zOrder_.rbegin(); it != Screen->zOrder_.rend(); ++it) {
    TCustomForm* form = *it;
    if (!form->Visible() || form->Parent() != nullptr) continue;
    if (Rect(form->Left(), form->Top(), form->Left() + form->Width(), form->Top() + form->Height()).Contains(pos))
      return DeepestAt(form, pos);
  }
  return nullptr;
}
