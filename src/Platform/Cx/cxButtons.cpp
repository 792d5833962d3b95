#include "Platform/Cx/cxButtons.h"

#include "Platform/Vcl/Menus.h"
#include "Platform/Vcl/Publish.h"

namespace {

void PublishColors(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxButtonColors>(list)
      .Value(u"Default", &TcxButtonColors::Default, &TcxButtonColors::SetDefault)
      .Value(u"Normal", &TcxButtonColors::Normal, &TcxButtonColors::SetNormal)
      .Value(u"Hot", &TcxButtonColors::Hot, &TcxButtonColors::SetHot)
      .Value(u"Pressed", &TcxButtonColors::Pressed, &TcxButtonColors::SetPressed)
      .Value(u"Disabled", &TcxButtonColors::Disabled, &TcxButtonColors::SetDisabled);
}

void PublishSpeedButtonOptions(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxButtonSpeedButtonOptions>(list).Value(u"CanBeFocused", &TcxButtonSpeedButtonOptions::CanBeFocused,
                                                           &TcxButtonSpeedButtonOptions::SetCanBeFocused);
}

void PublishButton(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxButton>(list)
      .Object(u"Colors", &TcxButton::Colors)
      .Object(u"LookAndFeel", &TcxButton::LookAndFeel)
      .Object(u"Glyph", &TcxButton::Glyph)
      .Object(u"SpeedButtonOptions", &TcxButton::SpeedButtonOptions)
      .Value(u"Layout", &TcxButton::Layout, &TcxButton::SetLayout)
      .Value(u"Kind", &TcxButton::Kind, &TcxButton::SetKind);
}

}  // namespace

VESK_DEFINE_CLASS(TcxButtonColors, TPersistent, nullptr, &PublishColors)
VESK_DEFINE_CLASS(TcxButtonSpeedButtonOptions, TPersistent, nullptr, &PublishSpeedButtonOptions)
VESK_DEFINE_CLASS(TcxButton, TButton, &vcl::Construct<TcxButton>, &PublishButton)

TcxButton::TcxButton(TComponent* owner)
    : TButton(owner),
      colors_(std::make_unique<TcxButtonColors>()),
      lookAndFeel_(std::make_unique<TcxLookAndFeel>()),
      glyph_(std::make_unique<TBitmap>()),
      speedButtonOptions_(std::make_unique<TcxButtonSpeedButtonOptions>()) {
  auto changed = TNotifyEvent([this](TObject*) { PeerChanged(vcl::TPeerChange::Appearance); }, this);
  lookAndFeel_->OnChanged = changed;
  glyph_->OnChange = changed;
  speedButtonOptions_->OnChanged = changed;
}

TcxButton::~TcxButton() = default;

void TcxButton::SetLayout(TButtonLayout value) {
  if (layout_ == value) return;
  layout_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}

void TcxButton::SetKind(TcxButtonKind value) {
  if (kind_ == value) return;
  kind_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}

void TcxButton::SetDropDownMenu(TComponent* menu) {
  if (dropDownMenu_ == menu) return;
  dropDownMenu_ = menu;
  if (menu != nullptr) menu->FreeNotification(this);
}

void TcxButton::DropDown() {
  if (kind_ == cxbkStandard || !Enabled()) return;
  if (auto* menu = dynamic_cast<TPopupMenu*>(dropDownMenu_)) {
    const TPoint corner = ClientToScreen(TPoint{0, Height()});
    menu->Popup(corner.X, corner.Y);
  }
}

void TcxButton::Notification(TComponent* component, TOperation operation) {
  TButton::Notification(component, operation);
  if (operation == opRemove && component == dropDownMenu_) dropDownMenu_ = nullptr;
}
