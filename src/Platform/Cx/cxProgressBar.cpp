/*
 * Keeps a progress bar's position inside its range and tells the peer when what it shows has to
 * change. The property setters defined here store a value and call Changed, which reaches the
 * handler the bar installed in its constructor. That handler fits the position to the new range
 * and sends the peer both a value and an appearance change, while SetPosition called directly
 * sends a value change only.
 */
#include "Platform/Cx/cxProgressBar.h"

#include "Platform/Vcl/PublishControls.h"

#include <algorithm>

namespace {

void PublishProgressBarProperties(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxProgressBarProperties>(list)
      .Value(u"BarStyle", &TcxProgressBarProperties::BarStyle, &TcxProgressBarProperties::SetBarStyle)
      .Value(u"ShowText", &TcxProgressBarProperties::ShowText, &TcxProgressBarProperties::SetShowText)
      .Value(u"Min", &TcxProgressBarProperties::Min, &TcxProgressBarProperties::SetMin)
      .Value(u"Max", &TcxProgressBarProperties::Max, &TcxProgressBarProperties::SetMax)
      .Value(u"AnimationSpeed", &TcxProgressBarProperties::AnimationSpeed, &TcxProgressBarProperties::SetAnimationSpeed)
      .Value(u"BeginColor", &TcxProgressBarProperties::BeginColor, &TcxProgressBarProperties::SetBeginColor);
}

void PublishProgressBar(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxProgressBar>(list)
      .Object(u"Properties", &TcxProgressBar::Properties)
      .Object(u"LookAndFeel", &TcxControl::LookAndFeel)
      .Value(u"Position", &TcxProgressBar::Position, &TcxProgressBar::SetPosition);
  vcl::PublishAppearance<TcxProgressBar>(list, false);
  vcl::PublishEvents<TcxProgressBar>(list, vcl::evClick | vcl::evDblClick | vcl::evMouse);
}

}  // namespace

VESK_DEFINE_CLASS(TcxProgressBarProperties, TPersistent, nullptr, &PublishProgressBarProperties)
VESK_DEFINE_CLASS(TcxProgressBar, TcxControl, &vcl::Construct<TcxProgressBar>, &PublishProgressBar)

void TcxProgressBarProperties::Changed() {
  if (OnChanged) OnChanged(this);
}

void TcxProgressBarProperties::SetBarStyle(TcxProgressBarBarStyle value) {
  barStyle_ = value;
  Changed();
}

void TcxProgressBarProperties::SetShowText(bool value) {
  showText_ = value;
  Changed();
}

void TcxProgressBarProperties::SetMin(double value) {
  min_ = value;
  // A lower bound above the upper one drags it along: with 0..100, SetMin(150) gives 150..150.
  // SetPosition needs this, as std::clamp is undefined when the low bound exceeds the high one.
  if (max_ < min_) max_ = min_;
  Changed();
}

void TcxProgressBarProperties::SetMax(double value) {
  max_ = value;
  if (min_ > max_) min_ = max_;
  Changed();
}

void TcxProgressBarProperties::SetBeginColor(TColor value) {
  beginColor_ = value;
  Changed();
}

TcxProgressBar::TcxProgressBar(TComponent* owner)
    : TcxControl(owner), properties_(std::make_unique<TcxProgressBarProperties>()) {
  SetBounds(0, 0, 121, 21);
  properties_->OnChanged = TNotifyEvent(
      [this](TObject*) {
        // Passing the present position again clamps it: at 80, a Max lowered to 50 brings it down
        // to 50.
        SetPosition(position_);
        // The range moves what the bar shows even when the position stays.
        PeerChanged(vcl::TPeerChange::Value);
        PeerChanged(vcl::TPeerChange::Appearance);
      },
      this);
}

TcxProgressBar::~TcxProgressBar() = default;

void TcxProgressBar::SetPosition(double value) {
  value = std::clamp(value, properties_->Min(), properties_->Max());
  if (value == position_) return;
  position_ = value;
  PeerChanged(vcl::TPeerChange::Value);
}

double TcxProgressBar::PercentDone() const {
  double range = properties_->Max() - properties_->Min();
  // An empty range would divide by zero, so it counts as 0 percent; with 50..150 and position 75
  // the result is 25.
  return range <= 0 ? 0 : (position_ - properties_->Min()) * 100 / range;
}
