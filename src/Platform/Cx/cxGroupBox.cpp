#include "Platform/Cx/cxGroupBox.h"

#include "Platform/Vcl/Metrics.h"
#include "Platform/Vcl/PublishControls.h"

#include <algorithm>

namespace {

void PublishGroupBox(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxGroupBox>(list)
      .Object(u"Style", &TcxGroupBox::Style)
      .Object(u"LookAndFeel", &TcxControl::LookAndFeel)
      .Value(u"TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder);
  vcl::PublishAppearance<TcxGroupBox>(list, true);
  vcl::PublishEvents<TcxGroupBox>(list, vcl::evClick | vcl::evDblClick | vcl::evMouse | vcl::evEnterExit | vcl::evResize);
}

}  // namespace

VESK_DEFINE_CLASS(TcxGroupBox, TcxControl, &vcl::Construct<TcxGroupBox>, &PublishGroupBox)

TcxGroupBox::TcxGroupBox(TComponent* owner) : TcxControl(owner), style_(std::make_unique<TcxEditStyle>(this)) {
  SetControlStyle(csAcceptsControls | csSetCaption);
  SetParentColor(true);
  SetBounds(0, 0, 185, 105);
  style_->OnChanged = TNotifyEvent([this](TObject*) {
    PeerChanged(vcl::TPeerChange::Appearance);
    Realign();
  }, this);
}

TcxGroupBox::~TcxGroupBox() = default;

// A frame of 2 pixels unless the border is none; a caption takes one text line at the top.
TRect TcxGroupBox::AdjustClientRect() const {
  TRect r = TcxControl::AdjustClientRect();
  int frame = style_->BorderStyle() == ebsNone ? 0 : 2;
  int top = Caption().empty() ? frame : std::max(frame, vcl::Metrics().LineHeight(*Font()));
  return Rect(r.Left + frame, r.Top + top, r.Right - frame, r.Bottom - frame);
}

void TcxGroupBox::TextChanged() {
  PeerChanged(vcl::TPeerChange::Appearance);
  Realign();
}
