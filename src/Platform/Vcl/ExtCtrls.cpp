#include "Platform/Vcl/ExtCtrls.h"

#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Metrics.h"
#include "Platform/Vcl/PublishControls.h"

#include <algorithm>

namespace {

void PublishPanel(vcl::TPropertyList& list) {
  vcl::TPublisher<TCustomPanel>(list)
      .Value(u"AutoSize", &TControl::AutoSize, &TControl::SetAutoSize)
      .Value(u"BevelOuter", &TCustomPanel::BevelOuter, &TCustomPanel::SetBevelOuter)
      .Value(u"BevelInner", &TCustomPanel::BevelInner, &TCustomPanel::SetBevelInner)
      .Value(u"BevelWidth", &TCustomPanel::BevelWidth, &TCustomPanel::SetBevelWidth)
      .Value(u"BorderWidth", &TWinControl::BorderWidth, &TWinControl::SetBorderWidth)
      .Value(u"BorderStyle", &TCustomPanel::BorderStyle, &TCustomPanel::SetBorderStyle)
      .Value(u"Alignment", &TCustomPanel::Alignment, &TCustomPanel::SetAlignment)
      .Value(u"FullRepaint", &TCustomPanel::FullRepaint, &TCustomPanel::SetFullRepaint)
      .Value(u"ShowCaption", &TCustomPanel::ShowCaption, &TCustomPanel::SetShowCaption)
      .Value(u"TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder)
      .Value(u"TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop);
  vcl::PublishAppearance<TCustomPanel>(list, true);
  vcl::PublishEvents<TCustomPanel>(list, vcl::evClick | vcl::evDblClick | vcl::evMouse | vcl::evEnterExit |
                                             vcl::evResize);
}

void PublishControlBar(vcl::TPropertyList& list) {
  vcl::PublishAppearance<TControlBar>(list, false);
  vcl::PublishEvents<TControlBar>(list, vcl::evClick | vcl::evDblClick | vcl::evMouse | vcl::evResize);
}

void PublishRadioGroup(vcl::TPropertyList& list) {
  vcl::TPublisher<TRadioGroup>(list)
      .Value(u"ItemIndex", &TRadioGroup::ItemIndex, &TRadioGroup::SetItemIndex)
      .Value(u"Columns", &TRadioGroup::Columns, &TRadioGroup::SetColumns);
}

void PublishImage(vcl::TPropertyList& list) {
  vcl::TPublisher<TImage>(list)
      .Object(u"Picture", &TImage::Picture)
      .Value(u"AutoSize", &TControl::AutoSize, &TControl::SetAutoSize)
      .Value(u"Center", &TImage::Center, &TImage::SetCenter)
      .Value(u"Stretch", &TImage::Stretch, &TImage::SetStretch)
      .Value(u"Proportional", &TImage::Proportional, &TImage::SetProportional)
      .Value(u"Transparent", &TImage::Transparent, &TImage::SetTransparent);
  vcl::PublishEvents<TImage>(list, vcl::evGraphic);
}

void PublishShape(vcl::TPropertyList& list) {
  vcl::TPublisher<TShape>(list)
      .Value(u"Shape", &TShape::Shape, &TShape::SetShape)
      .Object(u"Brush", &TShape::Brush)
      .Object(u"Pen", &TShape::Pen);
  vcl::PublishEvents<TShape>(list, vcl::evMouse);
}

void PublishBevel(vcl::TPropertyList& list) {
  vcl::TPublisher<TBevel>(list).Value(u"Shape", &TBevel::Shape, &TBevel::SetShape).Value(u"Style", &TBevel::Style, &TBevel::SetStyle);
}

void PublishPaintBox(vcl::TPropertyList& list) {
  vcl::TPublisher<TPaintBox>(list).Event(u"OnPaint", &TPaintBox::OnPaint);
  vcl::PublishAppearance<TPaintBox>(list, false);
  vcl::PublishEvents<TPaintBox>(list, vcl::evGraphic);
}

void PublishSplitter(vcl::TPropertyList& list) {
  vcl::TPublisher<TSplitter>(list)
      .Value(u"Beveled", &TSplitter::Beveled, &TSplitter::SetBeveled)
      .Value(u"AutoSnap", &TSplitter::AutoSnap, &TSplitter::SetAutoSnap)
      .Value(u"MinSize", &TSplitter::MinSize, &TSplitter::SetMinSize)
      .Value(u"ResizeStyle", &TSplitter::ResizeStyle, &TSplitter::SetResizeStyle)
      .Value(u"Color", &TControl::Color, &TControl::SetColor)
      .Event(u"OnMoved", &TSplitter::OnMoved);
}

void PublishTimer(vcl::TPropertyList& list) {
  vcl::TPublisher<TTimer>(list)
      .Value(u"Enabled", &TTimer::Enabled, &TTimer::SetEnabled)
      .Value(u"Interval", &TTimer::Interval, &TTimer::SetInterval)
      .Event(u"OnTimer", &TTimer::OnTimer);
}

}  // namespace

VESK_DEFINE_CLASS(TCustomPanel, TCustomControl, nullptr, &PublishPanel)
VESK_DEFINE_CLASS(TPanel, TCustomPanel, &vcl::Construct<TPanel>, nullptr)
VESK_DEFINE_CLASS(TControlBar, TCustomControl, &vcl::Construct<TControlBar>, &PublishControlBar)
VESK_DEFINE_CLASS(TRadioGroup, TCustomGroupBox, &vcl::Construct<TRadioGroup>, &PublishRadioGroup)
VESK_DEFINE_CLASS(TImage, TGraphicControl, &vcl::Construct<TImage>, &PublishImage)
VESK_DEFINE_CLASS(TShape, TGraphicControl, &vcl::Construct<TShape>, &PublishShape)
VESK_DEFINE_CLASS(TBevel, TGraphicControl, &vcl::Construct<TBevel>, &PublishBevel)
VESK_DEFINE_CLASS(TPaintBox, TGraphicControl, &vcl::Construct<TPaintBox>, &PublishPaintBox)
VESK_DEFINE_CLASS(TSplitter, TGraphicControl, &vcl::Construct<TSplitter>, &PublishSplitter)
VESK_DEFINE_CLASS(TTimer, TComponent, &vcl::Construct<TTimer>, &PublishTimer)

// ---- panels ----

TCustomPanel::TCustomPanel(TComponent* owner) : TCustomControl(owner) {
  SetControlStyle(csAcceptsControls | csSetCaption);
  SetBounds(0, 0, 185, 41);
  SetColor(clBtnFace);
}

void TCustomPanel::SetBevelOuter(TBevelCut value) {
  if (bevelOuter_ == value) return;
  bevelOuter_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
  Realign();
}

void TCustomPanel::SetBevelInner(TBevelCut value) {
  if (bevelInner_ == value) return;
  bevelInner_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
  Realign();
}

void TCustomPanel::SetBevelWidth(int value) {
  if (bevelWidth_ == value) return;
  bevelWidth_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
  Realign();
}

void TCustomPanel::SetBorderStyle(int value) {
  if (borderStyle_ == value) return;
  borderStyle_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
  Realign();
}

int TCustomPanel::Edge() const { return borderStyle_ != 0 ? GetSystemMetrics(SM_CXEDGE) : 0; }
int TCustomPanel::ClientWidth() const { return std::max(0, Width() - 2 * Edge()); }
int TCustomPanel::ClientHeight() const { return std::max(0, Height() - 2 * Edge()); }

TRect TCustomPanel::AdjustClientRect() const {
  TRect r = TCustomControl::AdjustClientRect();
  int bevel = (bevelOuter_ != bvNone ? bevelWidth_ : 0) + (bevelInner_ != bvNone ? bevelWidth_ : 0);
  return Rect(r.Left + bevel, r.Top + bevel, r.Right - bevel, r.Bottom - bevel);
}

TControlBar::TControlBar(TComponent* owner) : TCustomControl(owner) {
  SetBounds(0, 0, 100, 50);
  SetColor(clBtnFace);
}

// ---- radio group ----

TRadioGroup::TRadioGroup(TComponent* owner)
    : TCustomGroupBox(owner), items_(std::make_unique<vcl::TControlItems>([this] {
        if (itemIndex_ >= items_->Count()) itemIndex_ = -1;
        PeerChanged(vcl::TPeerChange::Items);
      })) {
  SetTabStop(true);
}

TRadioGroup::~TRadioGroup() = default;

void TRadioGroup::SetItemIndex(int value) {
  if (value < -1 || value >= items_->Count()) value = -1;
  if (itemIndex_ == value) return;
  itemIndex_ = value;
  PeerChanged(vcl::TPeerChange::Value);
  TControl::Click();
}

// ---- images, shapes, bevels, paint boxes ----

TImage::TImage(TComponent* owner) : TGraphicControl(owner), picture_(std::make_unique<TPicture>()) {
  SetBounds(0, 0, 105, 105);
  picture_->OnChange = TNotifyEvent([this](TObject*) {
    if (AutoSize()) AdjustSize();
    PeerChanged(vcl::TPeerChange::Value);
  }, this);
}

TImage::~TImage() = default;

void TImage::AdjustSize() {
  if (!AutoSize()) return;
  TBitmap* bitmap = picture_->Bitmap();
  if (!bitmap->Empty()) SetBounds(Left(), Top(), bitmap->Width(), bitmap->Height());
}

TShape::TShape(TComponent* owner)
    : TGraphicControl(owner), brush_(std::make_unique<TBrush>()), pen_(std::make_unique<TPen>()) {
  SetBounds(0, 0, 65, 65);
  auto changed = TNotifyEvent([this](TObject*) { PeerChanged(vcl::TPeerChange::Appearance); }, this);
  brush_->OnChange = changed;
  pen_->OnChange = changed;
}

TShape::~TShape() = default;

void TShape::SetShape(TShapeType value) {
  if (shape_ == value) return;
  shape_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}

TBevel::TBevel(TComponent* owner) : TGraphicControl(owner) { SetBounds(0, 0, 50, 50); }

TPaintBox::TPaintBox(TComponent* owner) : TGraphicControl(owner) { SetBounds(0, 0, 105, 105); }

// ---- splitter ----

TSplitter::TSplitter(TComponent* owner) : TGraphicControl(owner) {
  SetBounds(0, 0, 3, 100);
  SetAlign(alLeft);
}

void TSplitter::SetAlign(TAlign align) {
  SetCursor(align == alTop || align == alBottom ? crVSplit : crHSplit);
  TGraphicControl::SetAlign(align);
}

// ---- timer ----

TTimer::TTimer(TComponent* owner) : TComponent(owner) { UpdateTimer(); }

TTimer::~TTimer() { Application->KillTimer(this); }

void TTimer::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  UpdateTimer();
}

void TTimer::SetInterval(std::uint32_t value) {
  if (interval_ == value) return;
  interval_ = value;
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  Application->KillTimer(this);
  if (!enabled_ || interval_ == 0) return;
  Application->SetTimer(this, interval_, [this] {
    if (OnTimer) OnTimer(this);
  });
}
