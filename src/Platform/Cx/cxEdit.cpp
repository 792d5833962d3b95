#include "Platform/Cx/cxEdit.h"

#include "Platform/Rtl/Strings.h"
#include "Platform/Vcl/Forms.h"

#include "Platform/Vcl/PublishControls.h"

namespace {

void PublishEditStyle(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxEditStyle>(list)
      .Value(u"Color", &TcxEditStyle::Color, &TcxEditStyle::SetColor)
      .Value(u"TextColor", &TcxEditStyle::TextColor, &TcxEditStyle::SetTextColor)
      .Value(u"BorderStyle", &TcxEditStyle::BorderStyle, &TcxEditStyle::SetBorderStyle)
      .Value(u"ButtonStyle", &TcxEditStyle::ButtonStyle, &TcxEditStyle::SetButtonStyle)
      .Object(u"LookAndFeel", &TcxEditStyle::LookAndFeel);
}

void PublishStyleController(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxEditStyleController>(list).Object(u"Style", &TcxEditStyleController::Style);
}

void PublishAlignment(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxEditAlignment>(list)
      .Value(u"Horz", &TcxEditAlignment::Horz, &TcxEditAlignment::SetHorz)
      .Value(u"Vert", &TcxEditAlignment::Vert, &TcxEditAlignment::SetVert);
}

void PublishEditProperties(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxCustomEditProperties>(list)
      .Value(u"ReadOnly", &TcxCustomEditProperties::ReadOnly, &TcxCustomEditProperties::SetReadOnly)
      .Value(u"ImmediatePost", &TcxCustomEditProperties::ImmediatePost, &TcxCustomEditProperties::SetImmediatePost)
      .Object(u"Alignment", &TcxCustomEditProperties::Alignment)
      .Event(u"OnChange", &TcxCustomEditProperties::OnChange)
      .Event(u"OnEditValueChanged", &TcxCustomEditProperties::OnEditValueChanged)
      .Event(u"OnValidate", &TcxCustomEditProperties::OnValidate);
}

void PublishEdit(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxCustomEdit>(list)
      .Object(u"Properties", &TcxCustomEdit::Properties)
      .Object(u"Style", &TcxCustomEdit::Style)
      .Value(u"TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder)
      .Value(u"TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop)
      .Event(u"OnEditing", &TcxCustomEdit::OnEditing);
  vcl::PublishEvents<TcxCustomEdit>(list, vcl::evWindowed | vcl::evMouseWheel);
}

}  // namespace

VESK_DEFINE_CLASS(TcxEditStyle, TPersistent, nullptr, &PublishEditStyle)
VESK_DEFINE_CLASS(TcxEditStyleController, TComponent, &vcl::Construct<TcxEditStyleController>, &PublishStyleController)
VESK_DEFINE_CLASS(TcxEditAlignment, TPersistent, nullptr, &PublishAlignment)
VESK_DEFINE_CLASS(TcxCustomEditProperties, TPersistent, nullptr, &PublishEditProperties)
VESK_DEFINE_CLASS(TcxCustomEdit, TcxControl, nullptr, &PublishEdit)

TShortCut ShortCut(WORD key, TShiftState shift) {
  TShortCut result = key & 0xFF;
  if (shift.Contains(ssShift)) result |= scShift;
  if (shift.Contains(ssCtrl)) result |= scCtrl;
  if (shift.Contains(ssAlt)) result |= scAlt;
  return result;
}

// ---- style ----

TcxEditStyle::TcxEditStyle(TComponent* owner) : owner_(owner), lookAndFeel_(std::make_unique<TcxLookAndFeel>()) {
  lookAndFeel_->OnChanged = TNotifyEvent([this](TObject*) { Changed(); }, this);
}

TcxEditStyle::~TcxEditStyle() = default;

void TcxEditStyle::Changed() {
  if (OnChanged) OnChanged(this);
}

void TcxEditStyle::SetColor(TColor value) {
  if (color_ == value) return;
  color_ = value;
  Changed();
}

void TcxEditStyle::SetTextColor(TColor value) {
  if (textColor_ == value) return;
  textColor_ = value;
  Changed();
}

void TcxEditStyle::SetBorderStyle(TcxEditBorderStyle value) {
  if (borderStyle_ == value) return;
  borderStyle_ = value;
  Changed();
}

void TcxEditStyle::SetButtonStyle(TcxEditButtonStyle value) {
  if (buttonStyle_ == value) return;
  buttonStyle_ = value;
  Changed();
}

void TcxEditStyle::SetStyleController(TcxEditStyleController* value) {
  if (styleController_ == value) return;
  styleController_ = value;
  if (value != nullptr && owner_ != nullptr) value->FreeNotification(owner_);
  Changed();
}

TcxEditStyleController::TcxEditStyleController(TComponent* owner)
    : TComponent(owner), style_(std::make_unique<TcxEditStyle>(this)) {}

TcxEditStyleController::~TcxEditStyleController() = default;

// ---- properties ----

TcxCustomEditProperties::TcxCustomEditProperties(TcxCustomEdit* owner)
    : owner_(owner), alignment_(std::make_unique<TcxEditAlignment>()) {}

TcxCustomEditProperties::~TcxCustomEditProperties() = default;

void TcxCustomEditProperties::Changed() {
  if (owner_ != nullptr) owner_->PropertiesChanged();
  if (listener_) listener_();
}

void TcxCustomEditProperties::SetReadOnly(bool value) {
  if (readOnly_ == value) return;
  readOnly_ = value;
  Changed();
}

// ---- editor ----

TcxCustomEdit::TcxCustomEdit(TComponent* owner, PropertiesFactory makeProperties)
    : TcxControl(owner), properties_(makeProperties(this)), style_(std::make_unique<TcxEditStyle>(this)) {
  editValue_ = Null;
  SetBounds(0, 0, 121, 21);
  SetTabStop(true);
  SetColor(clWindow);
  style_->OnChanged = TNotifyEvent([this](TObject*) { PeerChanged(vcl::TPeerChange::Appearance); }, this);
}

TcxCustomEdit::~TcxCustomEdit() = default;

void TcxCustomEdit::PropertiesChanged() {
  PeerChanged(vcl::TPeerChange::State);
  // A format set after the value shows the value in it; an editor being typed into keeps its text.
  if (!Focused()) PeerChanged(vcl::TPeerChange::Value);
}

void TcxCustomEdit::Notification(TComponent* component, TOperation operation) {
  TcxControl::Notification(component, operation);
  if (operation == opRemove && style_ && static_cast<TComponent*>(style_->styleController_) == component)
    style_->styleController_ = nullptr;
}

bool TcxCustomEdit::DropRefusal() {
  if (!textRefused_) return false;
  textRefused_ = false;
  refusedText_.clear();
  return true;
}

void TcxCustomEdit::SetEditValue(const Variant& value) {
  Variant normalized = NormalizeEditValue(value);
  if (DropRefusal() && normalized == editValue_) PeerChanged(vcl::TPeerChange::Value);
  if (normalized == editValue_) return;
  editValue_ = normalized;
  EditValueChanged();
  PeerChanged(vcl::TPeerChange::Value);
  DoChange();
  DoEditValueChanged();
}

String TcxCustomEdit::Text() const { return textRefused_ ? refusedText_ : PrepareDisplayValue(editValue_); }

void TcxCustomEdit::SetText(const String& value) {
  if (!Trim(value).empty() && !TextConverts(value)) {
    textRefused_ = true;
    refusedText_ = value;
    PeerChanged(vcl::TPeerChange::Value);
    ::Beep();
    return;
  }
  SetEditValue(TextToEditValue(value));
}

void TcxCustomEdit::Clear() { SetEditValue(Null); }

String TcxCustomEdit::PrepareDisplayValue(const Variant& value) const {
  return value.IsNull() || value.IsEmpty() ? String() : VarToStr(value);
}

// Handlers are copied first: one may free the editor while it runs.
void TcxCustomEdit::DoChange() {
  if (TNotifyEvent handler = properties_->OnChange) handler(this);
}

void TcxCustomEdit::DoEditValueChanged() {
  if (TNotifyEvent handler = properties_->OnEditValueChanged) handler(this);
}

bool TcxCustomEdit::DoEditing() {
  if (properties_->ReadOnly()) return false;
  bool canEdit = true;
  if (OnEditing) OnEditing(this, canEdit);
  return canEdit;
}

bool TcxCustomEdit::UserSetEditValue(const Variant& value) {
  if (!DoEditing()) return false;
  SetEditValue(value);
  return true;
}
