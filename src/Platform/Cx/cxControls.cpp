#include "Platform/Cx/cxControls.h"

#include "Platform/Vcl/Publish.h"

namespace {

void PublishLookAndFeel(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxLookAndFeel>(list)
      .Value(u"Kind", &TcxLookAndFeel::Kind, &TcxLookAndFeel::SetKind)
      .Value(u"NativeStyle", &TcxLookAndFeel::NativeStyle, &TcxLookAndFeel::SetNativeStyle);
}

}  // namespace

VESK_DEFINE_CLASS(TcxLookAndFeel, TPersistent, nullptr, &PublishLookAndFeel)
VESK_DEFINE_CLASS(TcxControl, TCustomControl, nullptr, nullptr)

void TcxLookAndFeel::SetKind(TcxLookAndFeelKind value) {
  if (kind_ == value) return;
  kind_ = value;
  if (OnChanged) OnChanged(this);
}

void TcxLookAndFeel::SetNativeStyle(bool value) {
  if (nativeStyle_ == value) return;
  nativeStyle_ = value;
  if (OnChanged) OnChanged(this);
}

TcxControl::TcxControl(TComponent* owner) : TCustomControl(owner), lookAndFeel_(std::make_unique<TcxLookAndFeel>()) {
  lookAndFeel_->OnChanged = TNotifyEvent([this](TObject*) { PeerChanged(vcl::TPeerChange::Appearance); }, this);
}

TcxControl::~TcxControl() = default;
