#include "Platform/Cx/cxProgressBar.h"

#include "Platform/Vcl/PublishControls.h"

#include <algorithm>

namespace {

void PublishProperties(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxProgressBarProperties>(list)
      .Value(u"BarStyle", &TcxProgressBarProperties::BarStyle, &TcxProgressBarProperties::SetBarStyle)
      .Value(u"ShowText", &TcxProgressBarProperties::ShowText, &TcxProgressBarProperties::SetShowText)
      .Value(u"Min", &TcxProgressBarProperties::Min, &TcxProgressBarProperties::SetMin)
      .Value(u"Max", &TcxProgressBarProperties::Max, &TcxProgressBarProperties::SetMax);
}

void PublishProgressBar(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxProgressBar>(list)
      .Object(u"Properties", &TcxProgressBar::Properties)
      .Object(u"LookAndFeel", &TcxControl::LookAndFeel)
      .Value(u"Position", &TcxProgressBar::Position, &TcxProgressBar::SetPosition);
  vcl::PublishAppearance<TcxProgressBar>(list, false);
}

}  // namespace

VESK_DEFINE_CLASS(TcxProgressBarProperties, TPersistent, nullptr, &PublishProperties)
VESK_DEFINE_CLASS(TcxProgressBar, TcxControl, &vcl::Construct<TcxProgressBar>, &PublishProgressBar)

void TcxProgressBarProperties::Changed() {
  if (OnChanged) OnChanged(this);
}

void TcxProgressBarProperties::SetBarStyle(TcxProgressBarBarStyle value) {
  if (barStyle_ == value) return;
  barStyle_ = value;
  Changed();
}

void TcxProgressBarProperties::SetShowText(bool value) {
  if (showText_ == value) return;
  showText_ = value;
  Changed();
}

void TcxProgressBarProperties::SetMin(double value) {
  if (min_ == value) return;
  min_ = value;
  Changed();
}

void TcxProgressBarProperties::SetMax(double value) {
  if (max_ == value) return;
  max_ = value;
  Changed();
}

TcxProgressBar::TcxProgressBar(TComponent* owner)
    : TcxControl(owner), properties_(std::make_unique<TcxProgressBarProperties>()) {
  SetBounds(0, 0, 121, 21);
  properties_->OnChanged = TNotifyEvent([this](TObject*) { PeerChanged(vcl::TPeerChange::Value); }, this);
}

TcxProgressBar::~TcxProgressBar() = default;

double TcxProgressBar::Position() const {
  return std::clamp(position_, properties_->Min(), std::max(properties_->Min(), properties_->Max()));
}

void TcxProgressBar::SetPosition(double value) {
  if (position_ == value) return;
  position_ = value;
  PeerChanged(vcl::TPeerChange::Value);
}
