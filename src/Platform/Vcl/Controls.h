#pragma once
// Controls: the parent tree, geometry with alignment and anchors, visibility, focus and tab order,
// mouse and keyboard events, and the peer that shows a control when a backend is installed.

#include "Platform/Vcl/Backend.h"
#include "Platform/Vcl/Graphics.h"
#include "Platform/Vcl/Sets.h"

#include <cstdint>
#include <memory>
#include <vector>

class TWinControl;
class TCustomForm;
class TPopupMenu;

using WORD = std::uint16_t;

struct TPoint {
  int X = 0;
  int Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool Contains(TPoint p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TPoint Point(int x, int y) { return TPoint{x, y}; }
inline TRect Rect(int left, int top, int right, int bottom) { return TRect{left, top, right, bottom}; }

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;

enum TShiftStateFlag { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateFlag>;
enum TMouseButton { mbLeft, mbRight, mbMiddle };

using TKeyEvent = Event<void(TObject* Sender, WORD& Key, TShiftState Shift)>;
using TKeyPressEvent = Event<void(TObject* Sender, WideChar& Key)>;
using TMouseEvent = Event<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = Event<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TMouseWheelEvent =
    Event<void(TObject* Sender, TShiftState Shift, int WheelDelta, TPoint MousePos, bool& Handled)>;
using TMouseWheelUpDownEvent = Event<void(TObject* Sender, TShiftState Shift, TPoint MousePos, bool& Handled)>;

// Virtual key codes the client uses.
inline constexpr WORD VK_BACK = 8;
inline constexpr WORD VK_TAB = 9;
inline constexpr WORD VK_RETURN = 13;
inline constexpr WORD VK_SHIFT = 16;
inline constexpr WORD VK_CONTROL = 17;
inline constexpr WORD VK_MENU = 18;
inline constexpr WORD VK_ESCAPE = 27;
inline constexpr WORD VK_SPACE = 32;
inline constexpr WORD VK_PRIOR = 33;
inline constexpr WORD VK_NEXT = 34;
inline constexpr WORD VK_END = 35;
inline constexpr WORD VK_HOME = 36;
inline constexpr WORD VK_LEFT = 37;
inline constexpr WORD VK_UP = 38;
inline constexpr WORD VK_RIGHT = 39;
inline constexpr WORD VK_DOWN = 40;
inline constexpr WORD VK_INSERT = 45;
inline constexpr WORD VK_DELETE = 46;
inline constexpr WORD VK_F1 = 112;
inline constexpr WORD VK_F2 = 113;

// Minimum and maximum size; 0 means no limit.
class TSizeConstraints : public TPersistent {
  VESK_CLASS(TSizeConstraints)

 public:
  int MinWidth() const { return minWidth_; }
  int MaxWidth() const { return maxWidth_; }
  int MinHeight() const { return minHeight_; }
  int MaxHeight() const { return maxHeight_; }
  void SetMinWidth(int value);
  void SetMaxWidth(int value);
  void SetMinHeight(int value);
  void SetMaxHeight(int value);
  void Apply(int& width, int& height) const;

  TNotifyEvent OnChange;

 private:
  void Changed();
  int minWidth_ = 0;
  int maxWidth_ = 0;
  int minHeight_ = 0;
  int maxHeight_ = 0;
};

// Style flags of a control class.
enum TControlStyleFlag : unsigned {
  csAcceptsControls = 1,
  csSetCaption = 2,  // a new name becomes the caption while the caption equals the old name
};

class TControl : public TComponent {
  VESK_CLASS(TControl)

 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  void SetName(const String& name) override;

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);
  bool HasParent() const { return parent_ != nullptr; }

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int value) { SetBounds(value, top_, width_, height_); }
  void SetTop(int value) { SetBounds(left_, value, width_, height_); }
  void SetWidth(int value) { SetBounds(left_, top_, value, height_); }
  void SetHeight(int value) { SetBounds(left_, top_, width_, value); }
  virtual void SetBounds(int left, int top, int width, int height);
  TRect BoundsRect() const { return Rect(left_, top_, left_ + width_, top_ + height_); }
  void SetBoundsRect(const TRect& r) { SetBounds(r.Left, r.Top, r.Width(), r.Height()); }

  // The inside of the control (all of it, unless a class has a frame).
  virtual int ClientWidth() const { return width_; }
  virtual int ClientHeight() const { return height_; }
  void SetClientWidth(int value);
  void SetClientHeight(int value);
  TRect ClientRect() const { return Rect(0, 0, ClientWidth(), ClientHeight()); }
  // Screen position of the client area's top left corner.
  virtual TPoint ClientOrigin() const;
  TPoint ClientToScreen(TPoint p) const;
  TPoint ScreenToClient(TPoint p) const;

  TAlign Align() const { return align_; }
  virtual void SetAlign(TAlign align);
  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors anchors);
  TSizeConstraints* Constraints() const { return constraints_.get(); }
  bool AutoSize() const { return autoSize_; }
  virtual void SetAutoSize(bool value);

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible and every parent visible (a top-level window: visible).
  virtual bool Showing() const;
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool value);

  const String& Hint() const { return hint_; }
  void SetHint(const String& value) { hint_ = value; }
  bool ShowHint() const;
  void SetShowHint(bool value);
  bool ParentShowHint() const { return parentShowHint_; }
  void SetParentShowHint(bool value) { parentShowHint_ = value; }

  TColor Color() const { return color_; }
  void SetColor(TColor value);
  bool ParentColor() const { return parentColor_; }
  void SetParentColor(bool value);
  TFont* Font() const { return font_.get(); }
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool value);
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor value);
  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* menu);

  // Caption or text: the original kept one text per control, shown as either.
  const String& Caption() const { return text_; }
  void SetCaption(const String& value) { SetText(value); }
  virtual String Text() const { return text_; }
  virtual void SetText(const String& value);

  unsigned ControlStyle() const { return controlStyle_; }

  // Peers and z-order.
  void BringToFront();
  void SendToBack();
  // Repaint paints at once (a window shown while no message loop runs); Invalidate leaves it to
  // the loop.
  void Refresh() { Repaint(); }
  void Repaint() { PeerChanged(vcl::TPeerChange::Repaint); }
  void Invalidate() {}
  void Update() { Repaint(); }

  // Input, from code or from the backend: fires the events the original fired.
  virtual void Click();
  virtual void DblClick();
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  // Returns whether a handler took the wheel movement.
  virtual bool MouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos);

  vcl::IControlPeer* Peer() const { return peer_.get(); }
  // Creates the peer (and the children's) when a backend is installed; see Backend.h.
  virtual void CreatePeers();
  void DestroyPeers();

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TMouseWheelEvent OnMouseWheel;
  TNotifyEvent OnResize;

  void Notification(TComponent* component, TOperation operation) override;

 protected:
  void SetControlStyle(unsigned style) { controlStyle_ = style; }
  // Sets the flag alone, for constructors of classes that start hidden.
  void InitVisible(bool value) { visible_ = value; }
  // Sets the flag alone: the size is kept until the content changes, as the original did.
  void InitAutoSize(bool value) { autoSize_ = value; }
  // Called after the size changed: aligns children (windowed controls), then OnResize.
  virtual void Resize();
  virtual void TextChanged() {}
  virtual void FontChanged();
  // AutoSize: the size the content asks for; by default the current size.
  virtual void AdjustSize() {}
  void PeerChanged(vcl::TPeerChange what);
  // Bounds set by the parent's alignment or anchors: the anchor rules stay as they were.
  void SetBoundsFromParent(int left, int top, int width, int height);
  void UpdateAnchorRules();
  // Where the anchors put this control in a parent of that client size.
  TRect AnchoredBounds(int parentWidth, int parentHeight) const;
  bool HasAnchorRules() const { return anchorParentWidth_ != 0 || anchorParentHeight_ != 0; }

 private:
  friend class TWinControl;
  // A windowed control that is hidden or disabled gives up the focus of its form.
  void DefocusInForm();
  friend class TScrollingWinControl;

  TWinControl* parent_ = nullptr;
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  TAlign align_ = alNone;
  TAnchors anchors_{akLeft, akTop};
  std::unique_ptr<TSizeConstraints> constraints_;
  bool autoSize_ = false;
  bool visible_ = true;
  bool enabled_ = true;
  String hint_;
  bool showHint_ = false;
  bool parentShowHint_ = true;
  TColor color_ = clWindow;
  bool parentColor_ = false;
  std::unique_ptr<TFont> font_;
  bool parentFont_ = true;
  TCursor cursor_ = crDefault;
  TPopupMenu* popupMenu_ = nullptr;
  String text_;
  unsigned controlStyle_ = 0;
  std::unique_ptr<vcl::IControlPeer> peer_;

  // Anchor rules: for left and right anchors the width, for right alone the left, for neither the
  // centre; and the parent's client size they were taken in.
  bool anchorMove_ = false;
  bool fontFromParent_ = false;
  int anchorRuleX_ = 0;
  int anchorRuleY_ = 0;
  int anchorParentWidth_ = 0;
  int anchorParentHeight_ = 0;
};

// A control that holds other controls and can take the focus.
class TWinControl : public TControl {
  VESK_CLASS(TWinControl)

 public:
  explicit TWinControl(TComponent* owner);
  // Destroys the child controls too, whoever owns them.
  ~TWinControl() override;

  // Child controls: graphic controls first, then windowed ones, each in z-order (as the original).
  int ControlCount() const { return static_cast<int>(graphic_.size() + windowed_.size()); }
  TControl* Controls(int index) const;
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  // This control or one of its descendants.
  bool ContainsControl(const TControl* control) const;
  // The direct child of that name (letter case ignored).
  TControl* FindChildControl(std::u16string_view name) const;

  // Tab order: the position among the parent's windowed children; -1 without parent. A value
  // below 0 moves the control to the front, one past the end to the end.
  int TabOrder() const;
  void SetTabOrder(int value);
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool value);
  // The windowed children in tab order.
  std::vector<TWinControl*> TabList() const { return tabList_; }
  // The tab-order walk of all descendants that can take the focus, as Tab moves through them.
  void GetTabOrderList(std::vector<TWinControl*>& list) const;
  // The next control after current in tab order (first when current is null) that can take the
  // focus; with checkTabStop only those with TabStop.
  TWinControl* FindNextControl(TWinControl* current, bool goForward, bool checkTabStop) const;

  virtual bool CanFocus() const;
  // Raises EInvalidOperation when the control cannot take the focus.
  virtual void SetFocus();
  bool Focused() const;

  int BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int value);

  // Alignment of the children; DisableAlign/EnableAlign bracket several changes.
  void DisableAlign() { ++alignDisabled_; }
  void EnableAlign();
  void Realign() { AlignControls(nullptr); }
  bool AlignDisabled() const { return alignDisabled_ > 0; }

  // Keyboard input, from code or from the backend. With KeyPreview the form sees keys first.
  // KeyDown returns the key after the handlers (0 when one of them consumed it).
  virtual WORD KeyDown(WORD key, TShiftState shift);
  virtual WideChar KeyPress(WideChar key);
  virtual WORD KeyUp(WORD key, TShiftState shift);
  // Whether the control takes Enter or Escape itself; otherwise the key goes to the form's default
  // or cancel button before the control sees it.
  virtual bool WantsKey(WORD key) const;

  // Called by the form when the focus enters or leaves.
  virtual void DoEnter();
  virtual void DoExit();

  void CreatePeers() override;

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;
  TKeyPressEvent OnKeyPress;
  TKeyEvent OnKeyUp;

 protected:
  void Resize() override;
  void AlignControls(TControl* trigger);
  // The area the children are aligned in (client rectangle less borders).
  virtual TRect AdjustClientRect() const;
  // A child's bounds, visibility or alignment changed.
  virtual void ChildChanged(TControl* child);
  void FontChanged() override;
  void AdjustSize() override;

 private:
  friend class TControl;
  void DoAlign(TAlign align, TControl* trigger, TRect& rect);
  void AnchorChildren();

  std::vector<TControl*> graphic_;
  std::vector<TWinControl*> windowed_;
  std::vector<TWinControl*> tabList_;
  int pendingTabOrder_ = -1;
  bool tabStop_ = false;
  int borderWidth_ = 0;
  int alignDisabled_ = 0;
  bool alignPending_ = false;
  bool aligning_ = false;
};

class TGraphicControl : public TControl {
  VESK_CLASS(TGraphicControl)

 public:
  using TControl::TControl;
};

class TCustomControl : public TWinControl {
  VESK_CLASS(TCustomControl)

 public:
  using TWinControl::TWinControl;
};

// The top-level form of the control (through the parent chain); nullptr when there is none.
TCustomForm* GetParentForm(const TControl* control);
// The nearest form in the parent chain, an embedded form included.
TCustomForm* GetNearestForm(const TControl* control);
