// Leaving and changing the link edits of a hooked form: a typed text that names no record starts the
// search for it, a key written back by a form opened from the edit is taken over, and the link edits
// whose table another field names empty when that field changes.

#include "Minder/Minder.h"

#include "App/TableForm.h"
#include "Platform/Cx/cxEditors.h"
#include "Utils/Metadata/MetadataCache.h"

namespace minder {

void ButtonEditExit(TMinder& m, TObject* sender) {
  auto* edit = dynamic_cast<TcxCustomEdit*>(sender);
  if (edit == nullptr) return;
  // The focus went to another window (a picker opened from the edit): that window decides.
  if (TWinControl* focused = Screen->ActiveControl()) {
    TComponent* owner = focused->Owner();
    while (owner != nullptr && dynamic_cast<TCustomForm*>(owner) == nullptr) owner = owner->Owner();
    if (owner != edit->Owner()) return;
  }
  if (!edit->Text().empty() && m.GetLinkValue(edit) == 0 && edit->OnKeyDown) {
    if (edit->CanFocus()) edit->SetFocus();
    WORD key = VK_SPACE;
    edit->OnKeyDown(edit, key, TShiftState{ssCtrl});
    return;
  }
  if (TCreatedButtonEditLink* link = m.State().CreatedButtonEditLinks.Find(edit); link != nullptr && link->SavedOnExit)
    link->SavedOnExit(edit);
}

void LinkEditChange(TMinder& m, TObject* sender) {
  auto* edit = dynamic_cast<TcxCustomEdit*>(sender);
  if (edit == nullptr) return;
  if (const double pending = m.GetPendingValue(edit); pending > 0) {
    m.SetButtonEditValue(edit, 0, pending);
    m.SetPendingValue(edit, 0);
  }
  if (!m.State().Hooking) ClearDependentLookups(m, edit);
  if (TCreatedButtonEditLink* link = m.State().CreatedButtonEditLinks.Find(edit);
      link != nullptr && link->SavedOnChange)
    link->SavedOnChange(edit);
}

void ClearDependentLookups(TMinder& m, TControl* edit) {
  TComponent* form = edit->Owner();
  THookData* hook = FindHookData(form);
  if (hook == nullptr || hook->TableId <= 0) return;
  const String name = edit->Name().size() > 3 ? edit->Name().substr(3) : String();
  const double fieldId = GetFieldId(name, hook->TableId);
  // An unknown field names no table: every ordinary link field would match an id of 0.
  if (fieldId == 0) return;
  TTableInfo* table = GetTableInfo(hook->TableId);
  if (table == nullptr) return;
  for (const TFldInfo& field : table->Fields) {
    if (field.TableIdFieldId != fieldId) continue;
    if (auto* link = dynamic_cast<TcxCustomEdit*>(form->FindComponent(u"bdt" + field.FieldName))) {
      m.SetLinkValue(link, -1, 0);
      link->SetText(String());
    }
  }
}

}  // namespace minder
