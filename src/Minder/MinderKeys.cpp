// The keys of hooked forms beyond the shortcut table: the controls' own key handlers kept and called
// after the controller's, the link edits' keys, the case and keyboard layout of formatted editors,
// and the editors of fields the user may not edit.

#include "Minder/Minder.h"
#include "Minder/MinderLinks.h"

#include "Forms/ChangesTracer.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Rtl/Classes.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Text/TextUtils.h"

#include <vector>

namespace minder {

bool IsPlainEditor(const TComponent* c) {
  return dynamic_cast<const TcxDBTreeList*>(c) != nullptr || typeid(*c) == typeid(TcxTextEdit) ||
         dynamic_cast<const TcxMemo*>(c) != nullptr || dynamic_cast<const TcxTimeEdit*>(c) != nullptr ||
         dynamic_cast<const TcxDateEdit*>(c) != nullptr || dynamic_cast<const TcxSpinEdit*>(c) != nullptr ||
         dynamic_cast<const TcxCurrencyEdit*>(c) != nullptr || dynamic_cast<const TcxCheckBox*>(c) != nullptr;
}

void SaveKeyDownHandler(TMinder& m, TControl* control, const TKeyEvent& handler) {
  m.State().KeyDownComponents.push_back(TKeyDownComponent{control, handler});
}

void CallSavedKeyDownHandlers(TMinder& m, TControl* control, WORD& key, TShiftState shift) {
  TMinderState& state = m.State();
  // A handler may keep further ones (a window it opens is hooked): walk by index over a stable count.
  const std::size_t count = state.KeyDownComponents.size();
  for (std::size_t i = 0; i < count && i < state.KeyDownComponents.size(); ++i) {
    const TKeyDownComponent kept = state.KeyDownComponents[i];
    if (kept.Control == control && kept.Handler) kept.Handler(control, key, shift);
  }
}

void AddControlKeyHandler(TMinder& m, TWinControl* control) {
  const TKeyEvent& own = m.State().Events->ControlKeyDown;
  if (control->OnKeyDown && !(control->OnKeyDown == own)) SaveKeyDownHandler(m, control, control->OnKeyDown);
  control->OnKeyDown = own;
}

void AddControlKeyHandlers(TMinder& m, TComponent* form) {
  if (form == nullptr) return;
  for (int i = 0; i < form->ComponentCount(); ++i) {
    TComponent* c = form->Components(i);
    if (c == nullptr || !IsPlainEditor(c)) continue;
    if (auto* control = dynamic_cast<TWinControl*>(c)) AddControlKeyHandler(m, control);
  }
}

void UnlinkButtonEdit(TMinder& m, TcxCustomButtonEdit* edit) {
  TcxCustomButtonEditProperties* props = edit->Properties();
  m.SetPendingValue(edit, 0);
  m.SetLinkValue(edit, -1, 0);
  edit->SetText(String());
  props->SetReadOnly(false);
  props->SetHideCursor(false);
}

void ButtonEditKeyPress(TMinder& m, TObject* sender, WideChar& key) {
  auto* edit = dynamic_cast<TcxCustomButtonEdit*>(sender);
  if (edit == nullptr || key < 32) return;
  TcxCustomButtonEditProperties* props = edit->Properties();
  if (!props->ReadOnly() || props->Buttons()->Count() == 0 || !props->Buttons()->Items(0)->Visible()) return;
  // Typing over a filled link starts a new search text with what was typed.
  UnlinkButtonEdit(m, edit);
}

void ButtonEditKeyDown(TMinder& m, TObject* sender, WORD& key, TShiftState shift) {
  auto* edit = dynamic_cast<TcxCustomButtonEdit*>(sender);
  if (edit == nullptr) return;
  const bool ctrlOrAlt = shift.Contains(ssCtrl) || shift.Contains(ssAlt);
  TcxCustomButtonEditProperties* props = edit->Properties();
  if (key == VK_RETURN && ctrlOrAlt) {
    if (props->OnButtonClick) props->OnButtonClick(edit, 0);
    key = 0;
    return;
  }
  ControlKeyDown(m, sender, key, shift);
  if (props->Buttons()->Count() == 0 || !props->Buttons()->Items(0)->Visible()) return;
  // Delete and Backspace both let go of the record, as a filled field expects.
  if ((key == VK_DELETE || key == VK_BACK) && props->ReadOnly()) {
    UnlinkButtonEdit(m, edit);
    if (key == VK_BACK) key = 0;  // the emptied line has nothing to take back
  } else if (key == VK_SPACE && ctrlOrAlt && !props->ReadOnly()) {
    key = 0;
    // An empty edit has nothing to look for.
    if (edit->Text().empty())
      Beep();
    else
      SearchByEditText(m, edit);
  } else if (key == VK_RETURN && !ctrlOrAlt && !props->ReadOnly() && !Trim(edit->Text()).empty() &&
             edit->Name().starts_with(u"bdt") && m.GetLinkValue(edit) <= 0) {
    // Text typed into a link that names no record yet (a name, an IIN) is looked up when the user
    // presses Enter, as with Ctrl+Space: the record found is taken from the list.
    key = 0;
    SearchByEditText(m, edit);
  }
}

void ApplyFieldFormat(TMinder& m, TcxCustomEdit* edit, const String& format) {
  TMinderState& state = m.State();
  auto* props = dynamic_cast<TcxCustomTextEditProperties*>(edit->Properties());
  auto* masked = dynamic_cast<TcxCustomMaskEditProperties*>(edit->Properties());
  if (props != nullptr && format.find(u'U') != String::npos && (masked == nullptr || masked->EditMask().empty()))
    props->SetCharCase(ecUpperCase);
  if (state.ChangesTracer == nullptr) return;
  for (const auto& [letter, layout] : {std::pair{u'R', GetRussianLayoutName()}, std::pair{u'E', GetEnglishLayoutName()}}) {
    if (format.find(letter) == String::npos) continue;
    state.ChangesTracer->AddControl(edit);
    state.ChangesTracer->SetControlText(edit, layout);
  }
}

void MakeFieldReadOnly(TMinder& m, const String& fieldName, int dataType, TComponent* form) {
  TMinderState& state = m.State();
  if (form == nullptr) return;
  const double fieldId = GetFieldId(fieldName, state.TableID);
  if (auto* add = FindOwned<TControl>(form, u"btnAddNewRecord" + FloatToStr(fieldId))) add->SetVisible(false);
  // The field's own buttons fill it ("Следующий номер"): they cannot act on a field kept from the user.
  if (const TTableInfo* table = GetTableInfo(state.TableID))
    for (const TSystemTrigger& trigger : table->Triggers)
      if (trigger.ButtonFieldId == fieldId && trigger.TriggerTypeId == 10)
        if (auto* button = FindOwned<TControl>(form, u"btnUserButton" + FloatToStr(trigger.TriggerId)))
          button->SetEnabled(false);
  std::vector<const char16_t*> prefixes;
  switch (dataType) {
    case 1: prefixes = {u"edt"}; break;
    case 2: prefixes = {u"mem"}; break;
    case 3: prefixes = {u"dat"}; break;
    case 4: prefixes = {u"dti", u"dat"}; break;
    case 5: prefixes = {u"spn"}; break;
    case 6: prefixes = {u"cur", u"dle", u"bdt"}; break;
    case 7: prefixes = {u"chk"}; break;
    case 8: prefixes = {u"bed"}; break;
    default: return;
  }
  for (const char16_t* prefix : prefixes) {
    auto* edit = FindOwned<TcxCustomEdit>(form, prefix + fieldName);
    if (edit == nullptr) continue;
    edit->Properties()->SetReadOnly(true);
    if (state.ColourScheme != nullptr) edit->Style()->SetColor(state.ColourScheme->Colors[0]);
    edit->SetTabStop(false);
    // A link's picker and a file field's choice of a file are what change them; a stored file can
    // still be opened and saved from its other button.
    if (auto* link = dynamic_cast<TcxCustomButtonEdit*>(edit);
        link != nullptr && (String(prefix) == u"bdt" || String(prefix) == u"bed")) {
      link->Properties()->SetHideCursor(true);
      if (link->Properties()->Buttons()->Count() > 0) link->Properties()->Buttons()->Items(0)->SetVisible(false);
    }
  }
}

void SetReadOnlyToUserCanEditBoolFields(TMinder& m, TComponent* form, double tableId) {
  TTableInfo* table = GetTableInfo(tableId);
  if (table == nullptr) return;
  const TStringList* allowed = m.State().RightsFieldIds.get();
  const TBaseFieldsList fields = table->Fields;
  for (const TFldInfo& field : fields) {
    const bool editable = field.UserCanEdit || field.Virtual;
    const bool byRoles = allowed != nullptr && allowed->Count() > 0 && allowed->IndexOf(FloatToStr(field.FieldId)) < 0;
    if (!editable || byRoles) MakeFieldReadOnly(m, field.FieldName, field.DataTypeId, form);
  }
}

TWinControl* FindHostPanel(TControl* control) {
  for (TControl* c = control; c != nullptr; c = c->Parent())
    if (c->Name() == u"pnlFrms")
      if (auto* panel = dynamic_cast<TWinControl*>(c)) return panel;
  return dynamic_cast<TWinControl*>(control);
}

}  // namespace minder
