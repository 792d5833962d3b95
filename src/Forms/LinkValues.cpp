#include "Forms/LinkValues.h"

#include "App/TableForm.h"
#include "Forms/MinderBase.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Vcl/Forms.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"

// ---- link values of the controller ----

double TCustomMinder::GetLinkValue(const TComponent* edit, double* linkClassId) const {
  const TCreatedButtonEditLink* link = state_.CreatedButtonEditLinks.Find(edit);
  if (link == nullptr) return -1;
  if (linkClassId != nullptr) *linkClassId = link->LinkClassID;
  return link->Value;
}

void TCustomMinder::SetLinkValue(TComponent* edit, double linkClassId, double value) {
  // One link per edit: a link holding -1 is updated rather than shadowed by a second one.
  if (TCreatedButtonEditLink* link = state_.CreatedButtonEditLinks.Find(edit)) {
    if (value == 0 && link->SecondValueNegative) link->SecondValue = 0;
    if (value > -1) link->Value = value;
    if (linkClassId > 0) link->LinkClassID = linkClassId;
    return;
  }
  TCreatedButtonEditLink* link = state_.CreatedButtonEditLinks.Add();
  link->Edit = dynamic_cast<TcxCustomEdit*>(edit);
  link->Value = value;
  link->LinkClassID = linkClassId;
  link->Buttons = TSelectorButtons().set(0).set(1).set(2).set(4);
  if (auto* control = dynamic_cast<TWinControl*>(edit)) {
    link->SavedOnExit = control->OnExit;
    if (state_.Events != nullptr) control->OnExit = state_.Events->ButtonEditExit;
  }
}

double TCustomMinder::GetPendingValue(const TComponent* edit) const {
  const TCreatedButtonEditLink* link = state_.CreatedButtonEditLinks.Find(edit);
  return link != nullptr ? link->PendingValue : -1;
}

void TCustomMinder::SetPendingValue(const TComponent* edit, double value) {
  if (TCreatedButtonEditLink* link = state_.CreatedButtonEditLinks.Find(edit)) link->PendingValue = value;
}

// ---- link edits of a hooked form ----

namespace {

TCustomMinder* MinderOf(const TComponent* owner) {
  return owner != nullptr ? dynamic_cast<TCustomMinder*>(owner->FindComponent(u"Minder")) : nullptr;
}

// The field behind an editor name ("bdt" + field), also when the name carries "_Simple".
TFldInfo* EditField(const String& editName, double tableId) {
  const String name = editName.size() > 3 ? editName.substr(3) : String();
  if (TFldInfo* field = GetFieldInfoByName(name, tableId)) return field;
  static constexpr std::u16string_view kSimple = u"_Simple";
  if (name.size() > kSimple.size() && name.ends_with(kSimple))
    return GetFieldInfoByName(name.substr(0, name.size() - kSimple.size()), tableId);
  return nullptr;
}

void ShowAsLinked(TcxCustomButtonEdit* edit, const String& text) {
  edit->SetText(text);
  edit->Properties()->SetReadOnly(true);
  edit->Properties()->SetHideCursor(true);
}

}  // namespace

bool IsUserButtonChecked(TComponent* control) {
  auto* edit = dynamic_cast<TcxCustomButtonEdit*>(control);
  if (edit == nullptr || edit->Owner() == nullptr) return false;
  THookData* hook = FindHookData(edit->Owner());
  if (hook == nullptr) {
    Beep();
    return false;
  }
  TFldInfo* field = EditField(edit->Name(), hook->TableId);
  if (field == nullptr || field->TableIdFieldId != 0) return false;
  auto* box = dynamic_cast<TcxCustomCheckBox*>(edit->Owner()->FindComponent(u"btnUserButtonchk_" + FloatToStr(field->FieldId)));
  return box != nullptr && box->Checked();
}

void ShowLinkValue(TComponent* control, double* idHolder, TDataSet* record, THookData* hook, const String& linkFieldName,
                   double id) {
  if (idHolder != nullptr) *idHolder = id;
  auto* edit = dynamic_cast<TcxCustomButtonEdit*>(control);
  if (edit == nullptr) return;
  TcxCustomButtonEditProperties* props = edit->Properties();
  // Detached while the text is rewritten, and put back however the work ends.
  struct Detached {
    TcxCustomButtonEditProperties* props;
    TNotifyEvent saved;
    ~Detached() { props->OnEditValueChanged = saved; }
  } detached{props, props->OnEditValueChanged};
  props->OnEditValueChanged = nullptr;
  const String before = edit->Text();
  edit->SetText(String());
  TComponent* form = edit->Owner();
  TCustomMinder* minder = MinderOf(form);
  if (minder != nullptr) minder->SetButtonEditValue(edit, 0, id);
  const bool checked = IsUserButtonChecked(edit);
  props->SetReadOnly(false);
  props->SetHideCursor(false);
  if (hook == nullptr && form != nullptr) hook = FindHookData(form);
  if (hook == nullptr) {
    Beep();
    return;
  }
  TFldInfo* field = EditField(edit->Name(), hook->TableId);
  double linked = field != nullptr ? GetLinkedTableId(field->FieldId) : 0;
  if (linked == 0) linked = hook->SubTableID != 0 ? hook->SubTableID : hook->TableId;
  TDataSet* previewFields = minder != nullptr && minder->State().RecordPreviewFields != nullptr
                                ? minder->State().RecordPreviewFields
                            : dmMain != nullptr ? dmMain->mdRECORD_PREVIEW_FIELDS
                                                : nullptr;
  String text = record != nullptr ? GetRecordPreviewText(record, previewFields, linked) : String();
  const String stem = linkFieldName.size() > 3 ? linkFieldName.substr(0, linkFieldName.size() - 3) : String();
  for (const String& name : {stem, linkFieldName + u"_text", stem.empty() ? String() : stem + u"_Name"}) {
    if (!text.empty()) break;
    text = utils::FieldText(record, name);
  }
  if (text.empty()) text = FloatToStr(id);
  ShowAsLinked(edit, text);
  if (text != before && detached.saved) detached.saved(edit);
  if (!checked || field == nullptr || record == nullptr || record->FindField(u"H__ID") == nullptr) return;
  auto* history = dynamic_cast<TcxCustomButtonEdit*>(form->FindComponent(u"bdtH_" + field->FieldName));
  if (history == nullptr) return;
  const String dated = utils::FieldText(record, u"H__DATE") + u" " + text;
  ShowAsLinked(edit, dated);
  if (minder != nullptr) minder->SetButtonEditValue(history, 0, record->FieldByName(u"H__ID")->AsFloat());
  ShowAsLinked(history, dated);
}
