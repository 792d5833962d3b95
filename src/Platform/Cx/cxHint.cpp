#include "Platform/Cx/cxHint.h"

#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Publish.h"

namespace {

void PublishHintStyle(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxHintStyle>(list)
      .Value(u"IconType", &TcxHintStyle::IconType, &TcxHintStyle::SetIconType)
      .Value(u"IconSize", &TcxHintStyle::IconSize, &TcxHintStyle::SetIconSize)
      .Value(u"Rounded", &TcxHintStyle::Rounded, &TcxHintStyle::SetRounded)
      .Value(u"RoundRadius", &TcxHintStyle::RoundRadius, &TcxHintStyle::SetRoundRadius)
      .Value(u"CallOutPosition", &TcxHintStyle::CallOutPosition, &TcxHintStyle::SetCallOutPosition)
      .Value(u"Animate", &TcxHintStyle::Animate, &TcxHintStyle::SetAnimate)
      .Value(u"Color", &TcxHintStyle::Color, &TcxHintStyle::SetColor)
      .Value(u"Caption", &TcxHintStyle::Caption, &TcxHintStyle::SetCaption)
      .Object(u"Font", &TcxHintStyle::Font);
}

void PublishHintController(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxHintStyleController>(list)
      .Object(u"HintStyle", &TcxHintStyleController::HintStyle)
      .Value(u"Global", &TcxHintStyleController::Global, &TcxHintStyleController::SetGlobal)
      .Value(u"HintPause", &TcxHintStyleController::HintPause, &TcxHintStyleController::SetHintPause)
      .Value(u"HintShortPause", &TcxHintStyleController::HintShortPause, &TcxHintStyleController::SetHintShortPause)
      .Value(u"HintHidePause", &TcxHintStyleController::HintHidePause, &TcxHintStyleController::SetHintHidePause);
}

}  // namespace

VESK_DEFINE_CLASS(TcxHintStyle, TPersistent, nullptr, &PublishHintStyle)
VESK_DEFINE_CLASS(TcxHintStyleController, TComponent, &vcl::Construct<TcxHintStyleController>, &PublishHintController)

TcxHintStyle::TcxHintStyle() : font_(std::make_unique<TFont>()) {}
TcxHintStyle::~TcxHintStyle() = default;

TcxHintStyleController::TcxHintStyleController(TComponent* owner)
    : TComponent(owner), hintStyle_(std::make_unique<TcxHintStyle>()) {}

TcxHintStyleController::~TcxHintStyleController() = default;

void TcxHintStyleController::SetGlobal(bool value) {
  global_ = value;
  ApplyToApplication();
}

void TcxHintStyleController::SetHintHidePause(int value) {
  hintHidePause_ = value;
  ApplyToApplication();
}

void TcxHintStyleController::ApplyToApplication() const {
  if (global_) Application->SetHintHidePause(hintHidePause_);
}
