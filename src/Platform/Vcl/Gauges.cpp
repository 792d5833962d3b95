#include "Platform/Vcl/Gauges.h"

#include "Platform/Vcl/PublishControls.h"

#include <algorithm>

namespace {

void PublishGauge(vcl::TPropertyList& list) {
  vcl::TPublisher<TGauge>(list)
      .Value(u"Kind", &TGauge::Kind, &TGauge::SetKind)
      .Value(u"MinValue", &TGauge::MinValue, &TGauge::SetMinValue)
      .Value(u"MaxValue", &TGauge::MaxValue, &TGauge::SetMaxValue)
      .Value(u"Progress", &TGauge::Progress, &TGauge::SetProgress)
      .Value(u"ShowText", &TGauge::ShowText, &TGauge::SetShowText)
      .Value(u"ForeColor", &TGauge::ForeColor, &TGauge::SetForeColor)
      .Value(u"BackColor", &TGauge::BackColor, &TGauge::SetBackColor)
      .ReadOnlyValue(u"PercentDone", &TGauge::PercentDone);
  vcl::PublishAppearance<TGauge>(list, false);
  vcl::PublishEvents<TGauge>(list, vcl::evGraphic);
}

}  // namespace

VESK_DEFINE_CLASS(TGauge, TGraphicControl, &vcl::Construct<TGauge>, &PublishGauge)

TGauge::TGauge(TComponent* owner) : TGraphicControl(owner) { SetBounds(0, 0, 100, 100); }

void TGauge::SetKind(TGaugeKind value) {
  if (kind_ == value) return;
  kind_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}

void TGauge::SetMinValue(int value) {
  if (value == minValue_) return;
  if (value > maxValue_) throw EInvalidOperation(u"Invalid gauge range");
  minValue_ = value;
  if (progress_ < minValue_) progress_ = minValue_;
  PeerChanged(vcl::TPeerChange::Value);
}

void TGauge::SetMaxValue(int value) {
  if (value == maxValue_) return;
  if (value < minValue_) throw EInvalidOperation(u"Invalid gauge range");
  maxValue_ = value;
  if (progress_ > maxValue_) progress_ = maxValue_;
  PeerChanged(vcl::TPeerChange::Value);
}

void TGauge::SetProgress(int value) {
  value = std::clamp(value, minValue_, maxValue_);
  if (value == progress_) return;
  progress_ = value;
  PeerChanged(vcl::TPeerChange::Value);
}

int TGauge::PercentDone() const {
  long long range = static_cast<long long>(maxValue_) - minValue_;
  if (range <= 0) return 0;
  return static_cast<int>((static_cast<long long>(progress_) - minValue_) * 100 / range);
}

void TGauge::SetShowText(bool value) {
  if (showText_ == value) return;
  showText_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}

void TGauge::SetForeColor(TColor value) {
  if (foreColor_ == value) return;
  foreColor_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}

void TGauge::SetBackColor(TColor value) {
  if (backColor_ == value) return;
  backColor_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}
