/*
 * Keeps the tree of parent and child controls behind a window and mirrors it to backend peers when
 * there are any. A setter typically stores its value, tells the peer if one exists, and lets the
 * parent lay out its children again. Bounds go through SetBounds; the parent's own moves use
 * SetBoundsFromParent, which neither reports back nor rewrites the anchor rules. Fonts and colours
 * are copied down from the parent, and keys pass the enclosing forms before the control's own
 * handler. Destructors take a control out of its parent, and a windowed control deletes its
 * children.
 */
#include "Platform/Vcl/Controls.h"

#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Menus.h"
#include "Platform/Vcl/Metrics.h"
#include "Platform/Vcl/Publish.h"

#include <algorithm>
#include <utility>

namespace {

void PublishConstraints(vcl::TPropertyList& list) {
  vcl::TPublisher<TSizeConstraints>(list)
      .Value(u"MinWidth", &TSizeConstraints::MinWidth, &TSizeConstraints::SetMinWidth)
      .Value(u"MaxWidth", &TSizeConstraints::MaxWidth, &TSizeConstraints::SetMaxWidth)
      .Value(u"MinHeight", &TSizeConstraints::MinHeight, &TSizeConstraints::SetMinHeight)
      .Value(u"MaxHeight", &TSizeConstraints::MaxHeight, &TSizeConstraints::SetMaxHeight);
}

// Members every control publishes; events are published class by class (vcl::PublishEvents).
void PublishControl(vcl::TPropertyList& list) {
  vcl::TPublisher<TControl>(list)
      .Value(u"Left", &TControl::Left, &TControl::SetLeft)
      .Value(u"Top", &TControl::Top, &TControl::SetTop)
      .Value(u"Width", &TControl::Width, &TControl::SetWidth)
      .Value(u"Height", &TControl::Height, &TControl::SetHeight)
      .Value(u"Align", &TControl::Align, &TControl::SetAlign)
      .Value(u"Anchors", &TControl::Anchors, &TControl::SetAnchors)
      .Object(u"Constraints", &TControl::Constraints)
      .Value(u"Visible", &TControl::Visible, &TControl::SetVisible)
      .Value(u"Enabled", &TControl::Enabled, &TControl::SetEnabled)
      .Value(u"Hint", &TControl::Hint, &TControl::SetHint)
      .Value(u"ShowHint", &TControl::ShowHint, &TControl::SetShowHint)
      .Value(u"ParentShowHint", &TControl::ParentShowHint, &TControl::SetParentShowHint)
      .Value(u"Cursor", &TControl::Cursor, &TControl::SetCursor);
}

// Sizes are clamped here because a layout rectangle can turn negative once aligned siblings have
// used up more room than there is.
int Clamp0(int v) { return v < 0 ? 0 : v; }

}  // namespace

VESK_DEFINE_CLASS(TSizeConstraints, TPersistent, nullptr, &PublishConstraints)
VESK_DEFINE_CLASS(TControl, TComponent, nullptr, &PublishControl)
VESK_DEFINE_CLASS(TWinControl, TControl, nullptr, nullptr)
VESK_DEFINE_CLASS(TGraphicControl, TControl, nullptr, nullptr)
VESK_DEFINE_CLASS(TCustomControl, TWinControl, nullptr, nullptr)

// ---- TSizeConstraints ----

void TSizeConstraints::Changed() {
  // The owning control sets OnChange to reapply its current bounds, so a new limit takes effect at
  // once and not at the next move.
  if (OnChange) OnChange(this);
}

void TSizeConstraints::SetMinWidth(int value) {
  if (minWidth_ == value) return;
  minWidth_ = value;
  Changed();
}

void TSizeConstraints::SetMaxWidth(int value) {
  if (maxWidth_ == value) return;
  maxWidth_ = value;
  Changed();
}

void TSizeConstraints::SetMinHeight(int value) {
  if (minHeight_ == value) return;
  minHeight_ = value;
  Changed();
}

void TSizeConstraints::SetMaxHeight(int value) {
  if (maxHeight_ == value) return;
  maxHeight_ = value;
  Changed();
}

// The minimum is applied after the maximum and so wins when the two conflict: with a minimum of 50
// and a maximum of 30, a width of 40 becomes 30 and then 50. A maximum of 0 or less means no
// limit.
void TSizeConstraints::Apply(int& width, int& height) const {
  if (maxWidth_ > 0 && width > maxWidth_) width = maxWidth_;
  if (width < minWidth_) width = minWidth_;
  if (maxHeight_ > 0 && height > maxHeight_) height = maxHeight_;
  if (height < minHeight_) height = minHeight_;
}

// ---- TControl ----

TControl::TControl(TComponent* owner)
    : TComponent(owner), constraints_(std::make_unique<TSizeConstraints>()), font_(std::make_unique<TFont>()) {
  // Passing the current bounds back through SetBounds is enough: Apply changes the size if it
  // breaks the new limits, and otherwise SetBounds returns early.
  constraints_->OnChange = TNotifyEvent([this](TObject*) { SetBounds(left_, top_, width_, height_); }, this);
  // A font change made directly on this control ends its tie to the parent's font. A change copied
  // down by SetParentFont is marked by fontFromParent_ and keeps the tie.
  font_->OnChange = TNotifyEvent([this](TObject*) {
    if (!fontFromParent_) parentFont_ = false;
    FontChanged();
  }, this);
}

TControl::~TControl() {
  Destroying();
  // Windowed controls leave their parent in ~TWinControl, while they still are one.
  if (parent_ != nullptr) parent_->RemoveControl(this);
  // RemoveControl leaves the peer of a control being destroyed alone, so it is released here. For
  // a windowed control DestroyPeers has already done so.
  peer_.reset();
}

// Lets the text follow the name as long as nobody has given the control a text of its own:
// renaming Button1 to OkButton changes the text Button1 but not the text Save. The comparison has
// to come before TComponent::SetName, while the old name is still there.
void TControl::SetName(const String& name) {
  bool changeText = (controlStyle_ & csSetCaption) != 0 && Name() == text_;
  TComponent::SetName(name);
  if (changeText) SetText(name);
}

// Both checks run before the control leaves its old parent, so a refused parent leaves the tree
// unchanged. A null parent just takes the control out.
void TControl::SetParent(TWinControl* parent) {
  if (parent_ == parent) return;
  if (parent != nullptr) {
    if (static_cast<TControl*>(parent) == this) throw EInvalidOperation(u"A control cannot have itself as its parent");
    // Without this check the parent chain would close into a ring, and the loops that climb it,
    // such as GetParentForm, would not end.
    if (auto* self = dynamic_cast<TWinControl*>(this); self != nullptr && self->ContainsControl(parent))
      throw EInvalidOperation(u"A control cannot be the parent of its own parent");
  }
  if (parent_ != nullptr) parent_->RemoveControl(this);
  if (parent != nullptr) parent->InsertControl(this);
}

// The one place where bounds are stored. The size is limited first, so the early return compares
// what would really be stored. The anchor rules are taken before Resize and the parent's layout
// run, since both may move things again.
void TControl::SetBounds(int left, int top, int width, int height) {
  width = Clamp0(width);
  height = Clamp0(height);
  constraints_->Apply(width, height);
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  bool resized = width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // A move made by the parent is the result of the anchor rules, so it must not become their new
  // base.
  if (!anchorMove_) UpdateAnchorRules();
  if (peer_) peer_->SetBounds({left_, top_, width_, height_});
  if (resized) Resize();
  // The parent is already in its layout when it moves a child itself; telling it again would start
  // another one.
  if (parent_ != nullptr && !anchorMove_) parent_->ChildChanged(this);
}

// Used by the parent's layout in place of SetBounds. The old flag is put back, not cleared, so a
// nested call does not end the outer one's protection.
void TControl::SetBoundsFromParent(int left, int top, int width, int height) {
  bool saved = anchorMove_;
  anchorMove_ = true;
  SetBounds(left, top, width, height);
  anchorMove_ = saved;
}

// Keeps the frame around the client area: with a width of 110 and a client width of 100, asking
// for 200 sets the width to 210. Constraints still apply, so the result can differ from the
// request.
void TControl::SetClientWidth(int value) { SetWidth(width_ - ClientWidth() + value); }
void TControl::SetClientHeight(int value) { SetHeight(height_ - ClientHeight() + value); }

// Adds up the positions along the parent chain, taking those of the topmost control as screen
// coordinates: a form at 100, a panel at 10 and a button at 5 give 115. Frames between a control's
// edge and its client area are not counted.
TPoint TControl::ClientOrigin() const {
  if (parent_ == nullptr) return Point(left_, top_);
  TPoint p = parent_->ClientOrigin();
  return Point(p.X + left_, p.Y + top_);
}

TPoint TControl::ClientToScreen(TPoint p) const {
  TPoint o = ClientOrigin();
  return Point(p.X + o.X, p.Y + o.Y);
}

TPoint TControl::ScreenToClient(TPoint p) const {
  TPoint o = ClientOrigin();
  return Point(p.X - o.X, p.Y - o.Y);
}

void TControl::Resize() {
  if (IsDestroying()) return;
  if (OnResize) OnResize(this);
}

// The parent lays out again both when alignment begins and when it ends, so siblings can take over
// the space this control gives up. It is passed as the trigger, which decides its place among
// siblings at the same edge.
void TControl::SetAlign(TAlign align) {
  if (align_ == align) return;
  TAlign old = align_;
  align_ = align;
  // A control that stops being aligned keeps its last bounds and takes its anchor rules from them.
  if (align == alNone) UpdateAnchorRules();
  if (parent_ != nullptr && (old != alNone || align != alNone)) parent_->AlignControls(this);
}

void TControl::SetAnchors(TAnchors anchors) {
  if (anchors_ == anchors) return;
  anchors_ = anchors;
  UpdateAnchorRules();
}

// Records the control's place relative to the parent's present client size. AnchoredBounds later
// works from this record and not from the last result, so rounding does not add up over many
// resizes.
void TControl::UpdateAnchorRules() {
  // Left and top anchors need no adjusting when the parent grows. A stored parent size of 0 stands
  // for no rule on that axis, and it also keeps AnchoredBounds from dividing by zero.
  if (anchors_ == TAnchors{akLeft, akTop} || parent_ == nullptr) {
    anchorParentWidth_ = 0;
    anchorParentHeight_ = 0;
    return;
  }
  // The rule value depends on the anchors: the width if both sides are held, the left edge if only
  // the right is, and the centre if neither is. AnchoredBounds must read it with the same cases,
  // so the two methods have to change together.
  if (anchors_.Contains(akRight))
    anchorRuleX_ = anchors_.Contains(akLeft) ? width_ : left_;
  else
    anchorRuleX_ = left_ + width_ / 2;
  if (anchors_.Contains(akBottom))
    anchorRuleY_ = anchors_.Contains(akTop) ? height_ : top_;
  else
    anchorRuleY_ = top_ + height_ / 2;
  anchorParentWidth_ = parent_->ClientWidth();
  anchorParentHeight_ = parent_->ClientHeight();
}

// Computes the bounds for a new parent size without storing anything; AnchorChildren applies them.
// Each axis stands on its own and stays as it is when it has no rule.
TRect TControl::AnchoredBounds(int parentWidth, int parentHeight) const {
  int left = left_, top = top_, width = width_, height = height_;
  if (anchorParentWidth_ != 0) {
    // Say the parent grows from 200 to 260. Held on both sides, a width of 100 becomes 260 - (200
    // - 100) = 160. Held on the right only, a left edge of 150 becomes 150 + 60 = 210.
    if (anchors_.Contains(akRight)) {
      if (anchors_.Contains(akLeft))
        width = parentWidth - (anchorParentWidth_ - anchorRuleX_);
      else
        left = anchorRuleX_ + (parentWidth - anchorParentWidth_);
    } else if (!anchors_.Contains(akLeft)) {
      // With neither side held the centre keeps its share of the parent: left 50 and width 40 put
      // it at 70, and a parent growing from 200 to 300 moves it to 105, so left becomes 85. The
      // product is taken in long long because it can exceed an int.
      left = static_cast<int>(static_cast<long long>(anchorRuleX_) * parentWidth / anchorParentWidth_) - width / 2;
    }
  }
  if (anchorParentHeight_ != 0) {
    if (anchors_.Contains(akBottom)) {
      if (anchors_.Contains(akTop))
        height = parentHeight - (anchorParentHeight_ - anchorRuleY_);
      else
        top = anchorRuleY_ + (parentHeight - anchorParentHeight_);
    } else if (!anchors_.Contains(akTop)) {
      top = static_cast<int>(static_cast<long long>(anchorRuleY_) * parentHeight / anchorParentHeight_) - height / 2;
    }
  }
  return Rect(left, top, left + width, top + height);
}

void TControl::SetAutoSize(bool value) {
  if (autoSize_ == value) return;
  autoSize_ = value;
  if (value) AdjustSize();
}

// Takes the focus from a windowed control that is being hidden or disabled. Callers store the new
// flag first, so CanFocus already refuses this control while the form reacts.
void TControl::DefocusInForm() {
  if (parent_ == nullptr) return;
  if (auto* self = dynamic_cast<TWinControl*>(this)) {
    if (TCustomForm* form = GetParentForm(this)) form->DefocusControl(self, false);
  }
}

void TControl::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  if (!value) DefocusInForm();
  if (peer_) peer_->SetVisible(value);
  // Hiding or showing changes which children take part in alignment and automatic sizing, so the
  // parent has to look again.
  if (parent_ != nullptr) parent_->ChildChanged(this);
}

// The answer climbs the parents, so one hidden ancestor is enough to make it false, as is having
// no parent at this level.
bool TControl::Showing() const { return visible_ && parent_ != nullptr && parent_->Showing(); }

void TControl::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  if (!value) DefocusInForm();
  if (peer_) peer_->SetEnabled(value);
}

// While the control follows its parent the stored value is not used; the answer comes from the
// nearest ancestor that does not follow, or from the topmost control.
bool TControl::ShowHint() const {
  if (parentShowHint_ && parent_ != nullptr) return parent_->ShowHint();
  return showHint_;
}

void TControl::SetShowHint(bool value) {
  showHint_ = value;
  parentShowHint_ = false;
}

// Setting a colour ends the tie to the parent even when the value is the same, which is why the
// flag is cleared before the early return.
void TControl::SetColor(TColor value) {
  parentColor_ = false;
  if (color_ == value) return;
  color_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}

// Copies the parent's colour at this moment. Without a parent only the flag is kept, and
// InsertControl calls this again once there is one.
void TControl::SetParentColor(bool value) {
  parentColor_ = value;
  if (value && parent_ != nullptr) {
    color_ = parent_->Color();
    PeerChanged(vcl::TPeerChange::Appearance);
  }
}

void TControl::SetParentFont(bool value) {
  parentFont_ = value;
  // Skipping an equal font avoids a needless change event, which would measure this control again
  // and walk down through its children.
  if (value && parent_ != nullptr && !font_->SameAs(*parent_->Font())) {
    fontFromParent_ = true;  // the change comes from the parent: ParentFont stays
    font_->Assign(*parent_->Font());
    fontFromParent_ = false;
  }
}

void TControl::FontChanged() {
  if (autoSize_) AdjustSize();
  PeerChanged(vcl::TPeerChange::Appearance);
}

void TControl::SetCursor(TCursor value) {
  if (cursor_ == value) return;
  cursor_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}

void TControl::SetPopupMenu(TPopupMenu* menu) {
  if (popupMenu_ == menu) return;
  popupMenu_ = menu;
  // Asks to be told when the menu is freed; Notification then clears the pointer, which would
  // otherwise dangle.
  if (menu != nullptr) menu->FreeNotification(this);
}

void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && popupMenu_ != nullptr && component == popupMenu_) popupMenu_ = nullptr;
}

// The size is adjusted before TextChanged, so code reacting to the new text already sees the new
// bounds.
void TControl::SetText(const String& value) {
  if (text_ == value) return;
  text_ = value;
  if (peer_) peer_->SetText(value);
  if (autoSize_) AdjustSize();
  TextChanged();
}

// Moves the control to the end of its list, which is the front. Graphic and windowed controls are
// kept in separate lists, so it passes only siblings of its own kind. The tab order is a third
// list and does not change.
void TControl::BringToFront() {
  if (parent_ == nullptr) return;
  // Generic because the two lists hold different pointer types. The control is in just one of
  // them, and for the other the search ends without a change.
  auto move = [this](auto& list) {
    auto it = std::find(list.begin(), list.end(), this);
    if (it == list.end()) return;
    auto* item = *it;
    list.erase(it);
    list.push_back(item);
  };
  move(parent_->graphic_);
  move(parent_->windowed_);
  PeerChanged(vcl::TPeerChange::ZOrder);
  // List order settles which aligned sibling comes first when their positions are equal, so the
  // layout may now come out differently.
  if (align_ != alNone) parent_->AlignControls(this);
}

void TControl::SendToBack() {
  if (parent_ == nullptr) return;
  auto move = [this](auto& list) {
    auto it = std::find(list.begin(), list.end(), this);
    if (it == list.end()) return;
    auto* item = *it;
    list.erase(it);
    list.insert(list.begin(), item);
  };
  move(parent_->graphic_);
  move(parent_->windowed_);
  PeerChanged(vcl::TPeerChange::ZOrder);
  if (align_ != alNone) parent_->AlignControls(this);
}

// The handler is copied first: it may free the control (and so the event member) while it runs.
void TControl::Click() {
  if (TNotifyEvent handler = OnClick) handler(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

// An event that no handler takes climbs to the parent, with mousePos passed on unchanged. The
// result is false only if nobody up the chain handled it.
bool TControl::MouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
  if (!handled && parent_ != nullptr) return parent_->MouseWheel(shift, wheelDelta, mousePos);
  return handled;
}

// Without a peer nothing is lost: the value is already stored, and CreatePeers announces the state
// when a peer is made.
void TControl::PeerChanged(vcl::TPeerChange what) {
  if (peer_) peer_->Changed(what);
}

namespace {
// The windowed control whose peer is shown only once its children's peers are made (GUI thread only).
const TControl* peerShownAfterChildren = nullptr;
}  // namespace

// Makes the peer and hands it the stored state. Without a backend, or with a peer already present,
// it does nothing, so it can be called again at will. The parent's peer should exist by then,
// since it is what the new one is attached to.
void TControl::CreatePeers() {
  vcl::IWidgetBackend* backend = vcl::WidgetBackend();
  if (backend == nullptr || peer_) return;
  peer_ = backend->CreatePeer(*this);
  if (!peer_) return;
  peer_->SetParent(parent_ != nullptr ? parent_->Peer() : nullptr);
  peer_->SetBounds({left_, top_, width_, height_});
  peer_->SetText(text_);
  peer_->SetEnabled(enabled_);
  peer_->Changed(vcl::TPeerChange::Appearance);
  peer_->Changed(vcl::TPeerChange::Value);
  // A windowed control is left hidden here; TWinControl::CreatePeers shows it after its children.
  if (peerShownAfterChildren != this) peer_->SetVisible(visible_);
}

// The control's peer before its children's: a backend frees the children's widgets with its own in
// one pass rather than one at a time.
void TControl::DestroyPeers() {
  peer_.reset();
  if (auto* self = dynamic_cast<TWinControl*>(this)) {
    for (int i = self->ControlCount() - 1; i >= 0; --i) self->Controls(i)->DestroyPeers();
  }
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* owner) : TControl(owner) { SetControlStyle(csAcceptsControls); }

TWinControl::~TWinControl() {
  Destroying();
  // The form must let go of the focus while this control can still reach it through its parents.
  if (TCustomForm* form = GetParentForm(this)) form->DefocusControl(this, true);
  // Every peer goes before the children: none is told of a child leaving a window being freed.
  DestroyPeers();
  // Children are deleted with their parent whoever owns them. Each is removed first, so its
  // destructor finds no parent to call back into. Reading the count anew each time allows for a
  // child that takes others with it.
  while (ControlCount() > 0) {
    TControl* child = Controls(ControlCount() - 1);
    RemoveControl(child);
    delete child;
  }
  if (Parent() != nullptr) Parent()->RemoveControl(this);
}

// One index runs over both lists, graphic controls first: with two graphic and three windowed
// children, index 3 is the second windowed one.
TControl* TWinControl::Controls(int index) const {
  if (index < 0 || index >= ControlCount())
    throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  auto i = static_cast<std::size_t>(index);
  if (i < graphic_.size()) return graphic_[i];
  return windowed_[i - graphic_.size()];
}

// Order matters here: parent_ and the lists are set first because the tab order, font, colour and
// anchor steps all read them. The layout run comes last, when the child is complete.
void TWinControl::InsertControl(TControl* control) {
  if (control == nullptr) return;
  control->parent_ = this;
  if (auto* win = dynamic_cast<TWinControl*>(control)) {
    windowed_.push_back(win);
    tabList_.push_back(win);
    // A tab order set while there was no parent was only remembered. It can be applied now that
    // the control is in tabList_, and -1 marks it as used up.
    if (win->pendingTabOrder_ >= 0) {
      int pending = win->pendingTabOrder_;
      win->pendingTabOrder_ = -1;
      win->SetTabOrder(pending);
    }
  } else {
    graphic_.push_back(control);
  }
  if (control->parentFont_) control->SetParentFont(true);
  if (control->parentColor_) control->SetParentColor(true);
  control->UpdateAnchorRules();
  // A child gets a peer at once only if this control has one; otherwise it waits for this
  // control's CreatePeers.
  if (Peer() != nullptr) control->CreatePeers();
  ChildChanged(control);
}

void TWinControl::RemoveControl(TControl* control) {
  if (control == nullptr || control->parent_ != this) return;
  // A control being destroyed has already given up the focus in its own destructor. The form is
  // looked up through this control, so this has to happen before the link is cut.
  if (!control->IsDestroying() && !IsDestroying()) {
    if (auto* win = dynamic_cast<TWinControl*>(control)) {
      if (TCustomForm* form = GetParentForm(this)) form->DefocusControl(win, true);
    }
  }
  auto drop = [control](auto& list) {
    auto it = std::find(list.begin(), list.end(), control);
    if (it != list.end()) list.erase(it);
  };
  drop(graphic_);
  drop(windowed_);
  drop(tabList_);
  control->parent_ = nullptr;
  // The peers belong to the old parent's peer; InsertControl makes new ones under the next parent.
  if (!control->IsDestroying()) control->DestroyPeers();
  // Only an aligned child leaves a gap for its siblings to fill. The trigger is null because the
  // child is no longer part of this parent.
  if (!IsDestroying() && control->align_ != alNone) AlignControls(nullptr);
}

// Climbs from the given control, so a control counts as containing itself, and null gives false.
bool TWinControl::ContainsControl(const TControl* control) const {
  for (const TControl* c = control; c != nullptr; c = c->parent_)
    if (c == this) return true;
  return false;
}

TControl* TWinControl::FindChildControl(std::u16string_view name) const {
  for (int i = 0; i < ControlCount(); ++i)
    if (SameText(Controls(i)->Name(), name)) return Controls(i);
  return nullptr;
}

// The number is the position in the parent's list and is not stored, so siblings renumber
// themselves when one is added, moved or removed.
int TWinControl::TabOrder() const {
  if (Parent() == nullptr) return pendingTabOrder_;
  const auto& list = Parent()->tabList_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int value) {
  if (Parent() == nullptr) {
    pendingTabOrder_ = value;
    return;
  }
  auto& list = Parent()->tabList_;
  auto it = std::find(list.begin(), list.end(), this);
  if (it == list.end()) return;
  int count = static_cast<int>(list.size());
  if (value < 0) value = 0;
  // After the erase the list has count - 1 entries, so count - 1 is the last valid insert
  // position. In the list A, B, C, giving A any value from 2 up yields B, C, A.
  if (value >= count) value = count - 1;
  list.erase(it);
  list.insert(list.begin() + value, this);
  PeerChanged(vcl::TPeerChange::State);
}

void TWinControl::SetTabStop(bool value) {
  if (tabStop_ == value) return;
  tabStop_ = value;
  PeerChanged(vcl::TPeerChange::State);
}

// Appends depth first, each control directly followed by its own descendants, so tabbing goes
// through a panel before moving on to the panel's next sibling.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& list) const {
  for (TWinControl* c : tabList_) {
    list.push_back(c);
    c->GetTabOrderList(list);
  }
}

// Searches all descendants once around, starting after current. In A, B, C with current B the
// order is C, then A; going backward the list is reversed, giving A, then C. A current that is
// null or not in the list starts the search at the first entry.
TWinControl* TWinControl::FindNextControl(TWinControl* current, bool goForward, bool checkTabStop) const {
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  if (list.empty()) return nullptr;
  if (!goForward) std::reverse(list.begin(), list.end());
  std::size_t start = 0;
  if (current != nullptr) {
    auto it = std::find(list.begin(), list.end(), current);
    start = it == list.end() ? 0 : static_cast<std::size_t>(it - list.begin()) + 1;
  }
  for (std::size_t n = 0; n < list.size(); ++n) {
    TWinControl* c = list[(start + n) % list.size()];
    // The round comes back to current at its end. Skipping it makes the result null when no other
    // control qualifies.
    if (c == current) continue;
    if ((!checkTabStop || c->TabStop()) && c->CanFocus()) return c;
  }
  return nullptr;
}

// Every control from this one up to the form must be visible and enabled. The form itself is not
// tested, so a control can be chosen before its form is shown.
bool TWinControl::CanFocus() const {
  TCustomForm* form = GetParentForm(this);
  if (form == nullptr) return false;
  for (const TControl* c = this; c != nullptr && static_cast<const TControl*>(c) != form; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}

void TWinControl::SetFocus() {
  TCustomForm* form = GetParentForm(this);
  if (form == nullptr) throw EInvalidOperation(u"Control '" + Name() + u"' has no parent window");
  form->FocusControl(this);
}

bool TWinControl::Focused() const {
  TCustomForm* form = GetParentForm(this);
  return form != nullptr && form->Active() && form->FocusedControl() == this;
}

void TWinControl::SetBorderWidth(int value) {
  if (borderWidth_ == value) return;
  borderWidth_ = value;
  Realign();
}

// Ends one level of disabling; calls may nest. However many layouts were asked for meanwhile, a
// single one runs when the count reaches 0, with no trigger because several children may have
// changed.
void TWinControl::EnableAlign() {
  if (alignDisabled_ > 0) --alignDisabled_;
  if (alignDisabled_ == 0 && alignPending_) {
    alignPending_ = false;
    AlignControls(nullptr);
  }
}

TRect TWinControl::AdjustClientRect() const {
  TRect r = ClientRect();
  int b = borderWidth_;
  return Rect(r.Left + b, r.Top + b, r.Right - b, r.Bottom - b);
}

// The children are laid out before the event, so an OnResize handler finds them at their new
// places unless alignment is disabled.
void TWinControl::Resize() {
  AlignControls(nullptr);
  TControl::Resize();
}

// An aligned child leads to a full layout, which adjusts the automatic size at its end. Any other
// child can only affect that size. While a layout is running both ways come to nothing, because
// AdjustSize returns then.
void TWinControl::ChildChanged(TControl* child) {
  if (IsDestroying()) return;
  if (child->Align() != alNone && !aligning_)
    AlignControls(child);
  else if (AutoSize())
    AdjustSize();
}

namespace {

// Tells whether c1 lies nearer to the edge than c2. Ties differ by side: with equal positions at
// the top or left the one already in the list stays first, while at the bottom or right the
// newcomer goes ahead. DoAlign lists the trigger first, so among equals it keeps the top edge but
// gives up the bottom one.
bool InsertBefore(const TControl* c1, const TControl* c2, TAlign align) {
  switch (align) {
    case alTop:
      return c1->Top() < c2->Top();
    case alBottom:
      return c1->Top() + c1->Height() >= c2->Top() + c2->Height();
    case alLeft:
      return c1->Left() < c2->Left();
    case alRight:
      return c1->Left() + c1->Width() >= c2->Left() + c2->Width();
    default:
      return false;
  }
}

}  // namespace

// Lays out the children side by side, each pass shrinking rect for the next. In a 100 by 80 area a
// top child 20 high and a left child 30 wide leave the client child 70 by 60. Anchored children
// follow, measured against the whole client area.
void TWinControl::AlignControls(TControl* trigger) {
  if (IsDestroying()) return;
  if (alignDisabled_ > 0) {
    alignPending_ = true;
    return;
  }
  // Moving children can lead back here through their events; the layout already running carries on
  // instead of starting over.
  if (aligning_) return;
  aligning_ = true;
  TRect rect = AdjustClientRect();
  for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient}) DoAlign(a, trigger, rect);
  AnchorChildren();
  aligning_ = false;
  // aligning_ has to be cleared before this, because AdjustSize does nothing while it is set.
  if (AutoSize()) AdjustSize();
}

// Sorts the visible children with this alignment by their present position, nearest to the edge
// first, so a user sees them keep their order. Then it places them one by one and takes their
// space out of rect.
void TWinControl::DoAlign(TAlign align, TControl* trigger, TRect& rect) {
  std::vector<TControl*> list;
  if (trigger != nullptr && trigger->Parent() == this && trigger->Align() == align && trigger->Visible())
    list.push_back(trigger);
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    if (c == trigger || c->Align() != align || !c->Visible()) continue;
    std::size_t j = 0;
    while (j < list.size() && !InsertBefore(c, list[j], align)) ++j;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(j), c);
  }
  for (TControl* c : list) {
    switch (align) {
      case alTop:
        c->SetBoundsFromParent(rect.Left, rect.Top, Clamp0(rect.Width()), c->Height());
        // The height is read again after the move because the child's constraints may have changed
        // it.
        rect.Top += c->Height();
        break;
      case alBottom:
        c->SetBoundsFromParent(rect.Left, rect.Bottom - c->Height(), Clamp0(rect.Width()), c->Height());
        rect.Bottom -= c->Height();
        break;
      case alLeft:
        c->SetBoundsFromParent(rect.Left, rect.Top, c->Width(), Clamp0(rect.Height()));
        rect.Left += c->Width();
        break;
      case alRight:
        c->SetBoundsFromParent(rect.Right - c->Width(), rect.Top, c->Width(), Clamp0(rect.Height()));
        rect.Right -= c->Width();
        break;
      case alClient:
        // rect is not reduced here, so several client children lie on top of one another in the
        // same area.
        c->SetBoundsFromParent(rect.Left, rect.Top, Clamp0(rect.Width()), Clamp0(rect.Height()));
        break;
      default:
        break;
    }
  }
}

void TWinControl::AnchorChildren() {
  int w = ClientWidth(), h = ClientHeight();
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    if (c->Align() != alNone || !c->HasAnchorRules()) continue;
    TRect r = c->AnchoredBounds(w, h);
    c->SetBoundsFromParent(r.Left, r.Top, r.Width(), r.Height());
  }
}

// Fits the control around its visible children, measured by their right and bottom edges. During a
// layout it waits, since those edges are still moving.
void TWinControl::AdjustSize() {
  if (!AutoSize() || aligning_) return;
  int right = 0, bottom = 0;
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    if (!c->Visible()) continue;
    right = std::max(right, c->Left() + c->Width());
    bottom = std::max(bottom, c->Top() + c->Height());
  }
  TRect inner = AdjustClientRect();
  // This comes to the width minus the inner width, so frame and border on both sides. With width
  // 104, client width 100 and a border of 4 it is 12; a child ending at 60 then gives 60 - 4 + 12
  // = 68.
  int frameW = Width() - ClientWidth() + (ClientWidth() - inner.Width());
  int frameH = Height() - ClientHeight() + (ClientHeight() - inner.Height());
  int width = right - inner.Left + frameW;
  int height = bottom - inner.Top + frameH;
  if (width != Width() || height != Height()) SetBounds(Left(), Top(), width, height);
}

// Hands the new font down to the children that follow it. Each one whose font really changes comes
// through here again, so the change reaches the whole subtree.
void TWinControl::FontChanged() {
  TControl::FontChanged();
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    if (c->ParentFont()) c->SetParentFont(true);
  }
}

// Offers the key to the nearest form, then the topmost form, then this control, and last to the
// forms' dialog handling. The result is the key that remains, with 0 meaning it is used up. After
// every handler alive is asked before this control is touched again.
WORD TWinControl::KeyDown(WORD key, TShiftState shift) {
  // A handler may free the window and this control with it: the key is spent then.
  const TComponentWatch alive(this);
  TCustomForm* nearest = GetNearestForm(this);
  if (nearest != nullptr && static_cast<TControl*>(nearest) != this && nearest->KeyPreview() && nearest->OnKeyDown) {
    nearest->OnKeyDown(nearest, key, shift);
    if (key == 0 || !alive.IsAlive()) return 0;
  }
  // Looked up only now because the handler before may have changed the parents. A form that has
  // already seen the key is not asked twice.
  TCustomForm* top = GetParentForm(this);
  if (top != nullptr && top != nearest && static_cast<TControl*>(top) != this && top->KeyPreview() && top->OnKeyDown) {
    top->OnKeyDown(top, key, shift);
    if (key == 0 || !alive.IsAlive()) return 0;
  }
  if (OnKeyDown) OnKeyDown(this, key, shift);
  if (!alive.IsAlive()) return 0;
  if ((key == VK_RETURN || key == VK_ESCAPE) && !WantsKey(key) && !shift.Contains(ssShift) && !shift.Contains(ssCtrl) &&
      !shift.Contains(ssAlt)) {
    // The nearest form first: a form shown inside another one keeps its own buttons.
    TCustomForm* form = GetNearestForm(this);
    if (form != nullptr && form->DialogKey(key, this)) return 0;
    TCustomForm* top = GetParentForm(this);
    if (top != nullptr && top != form && top->DialogKey(key, this)) return 0;
  }
  return key;
}

// By default Return and Escape go on to the form's dialog handling; a control that needs them
// itself overrides this to return true.
bool TWinControl::WantsKey(WORD) const { return false; }

// Follows the same order as KeyDown for characters, without the dialog step.
WideChar TWinControl::KeyPress(WideChar key) {
  const TComponentWatch alive(this);
  TCustomForm* nearest = GetNearestForm(this);
  if (nearest != nullptr && static_cast<TControl*>(nearest) != this && nearest->KeyPreview() && nearest->OnKeyPress) {
    nearest->OnKeyPress(nearest, key);
    if (key == 0 || !alive.IsAlive()) return 0;
  }
  TCustomForm* top = GetParentForm(this);
  if (top != nullptr && top != nearest && static_cast<TControl*>(top) != this && top->KeyPreview() && top->OnKeyPress) {
    top->OnKeyPress(top, key);
    if (key == 0 || !alive.IsAlive()) return 0;
  }
  if (OnKeyPress) OnKeyPress(this, key);
  // key is a local copy and can still be returned, but once the control is gone the caller must
  // not act on it any more.
  return alive.IsAlive() ? key : 0;
}

WORD TWinControl::KeyUp(WORD key, TShiftState shift) {
  const TComponentWatch alive(this);
  TCustomForm* nearest = GetNearestForm(this);
  if (nearest != nullptr && static_cast<TControl*>(nearest) != this && nearest->KeyPreview() && nearest->OnKeyUp) {
    nearest->OnKeyUp(nearest, key, shift);
    if (key == 0 || !alive.IsAlive()) return 0;
  }
  if (OnKeyUp) OnKeyUp(this, key, shift);
  return alive.IsAlive() ? key : 0;
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

void TWinControl::CreatePeers() {
  // The children first, the control shown after them: a shown parent would show, lay out and
  // announce each child one by one, where a parent shown last shows them all in one pass.
  const bool made = Peer() == nullptr;
  {
    // The destructor puts the earlier mark back even if the backend throws, so a stale one cannot
    // keep a later peer hidden.
    struct Deferred {
      const TControl* before;
      ~Deferred() { peerShownAfterChildren = before; }
    } deferred{std::exchange(peerShownAfterChildren, this)};
    TControl::CreatePeers();
  }
  // With no backend, or none of its peers for this control, the children would have nothing to
  // attach to.
  if (Peer() == nullptr) return;
  for (int i = 0; i < ControlCount(); ++i) Controls(i)->CreatePeers();
  // Only a peer made by this call is shown. A later call that merely fills in missing children
  // leaves the visibility alone.
  if (made) Peer()->SetVisible(Visible());
}

// Climbs to the topmost control and gives it only if it is a form, so a tree not yet placed in a
// window yields null.
TCustomForm* GetParentForm(const TControl* control) {
  if (control == nullptr) return nullptr;
  while (control->Parent() != nullptr) control = control->Parent();
  return dynamic_cast<TCustomForm*>(const_cast<TControl*>(control));
}

// Stops at the first form on the way up, starting with the control itself. For a form shown inside
// another one this is the inner form, where GetParentForm gives the outer one.
TCustomForm* GetNearestForm(const TControl* control) {
  for (const TControl* c = control; c != nullptr; c = c->Parent())
    if (auto* form = dynamic_cast<TCustomForm*>(const_cast<TControl*>(c))) return form;
  return nullptr;
}
