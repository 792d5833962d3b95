#include "Forms/TriggerLinkEdits.h"

#include "App/FormController.h"
#include "App/QuickSearchList.h"
#include "Forms/MinderBase.h"
#include "Forms/TriggersMenu.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"

#include <memory>

namespace {

TCustomMinder* OwningMinder(const TComponent* control) {
  TComponent* form = control != nullptr ? control->Owner() : nullptr;
  return form != nullptr ? dynamic_cast<TCustomMinder*>(form->FindComponent(u"Minder")) : nullptr;
}

void Editable(TcxCustomButtonEdit* edit, bool editable) {
  edit->Properties()->SetReadOnly(!editable);
  edit->Properties()->SetHideCursor(!editable);
}

// The text a found row shows: a name column beside the key, else the table's preview fields.
String RowText(TDataSet* row, const String& keyField, double tableId, double id) {
  const String stem = keyField.size() > 3 ? keyField.substr(0, keyField.size() - 3) : String();
  String text;
  bool found = false;
  for (const String& name : {stem, keyField + u"_text", stem + u"_Name"}) {
    if (name.empty()) continue;
    if (TField* field = row->FindField(name)) {
      text = field->AsString();
      found = true;
      break;
    }
  }
  if (!found) text = GetRecordPreviewText(row, dmMain != nullptr ? dmMain->mdRECORD_PREVIEW_FIELDS : nullptr, tableId);
  return text.empty() ? FloatToStr(id) : text;
}

void RunQuickSearch(TParameterButtonEditInfo& info, TcxButtonEdit* edit, TCustomMinder& minder) {
  info.SearchEdit = edit;
  app::TQuickSearch search;
  search.Edit = edit;
  search.TableId = info.TableId;
  search.StyleSheet = minder.State().StyleSheet;
  search.Keeper = &info;
  TParameterButtonEditInfo* self = &info;
  search.Take = [self](TcxGrid* grid) { TakeQuickSearchResult(*self, grid); };
  search.Actions = [self] { ShowTriggersMenu(*self, self->Control); };
  search.NothingFound = [self, edit] { ShowTriggersMenu(*self, edit); };
  try {
    app::ShowQuickSearch(search);
  } catch (const std::exception& e) {
    WriteLog(u"QuickSearch", ExceptionMessage(e), llError);
  }
}

}  // namespace

TParameterButtonEditInfo* HookParameterLinkEdit(TComponent* form, TcxButtonEdit* edit, const String& parameterName,
                                                double tableId, int linkClass) {
  auto* info = new TParameterButtonEditInfo(form, tableId, linkClass);
  info->SetName(u"ButtonEditInfo" + parameterName);
  info->OwnedIdRef = std::make_unique<double>(0);
  info->IdRef = info->OwnedIdRef.get();
  info->Control = edit;
  edit->Properties()->OnButtonClick =
      TcxEditButtonClickEvent([info](TObject* sender, int button) { OnLinkButtonClick(*info, sender, button); }, info);
  edit->OnKeyDown =
      TKeyEvent([info](TObject* sender, WORD& key, TShiftState shift) { OnLinkEditKeyDown(*info, sender, key, shift); },
                info);
  edit->Properties()->SetHideCursor(false);
  CreateTriggersPopupMenu(edit, tableId, info->IdRef);
  return info;
}

void OnLinkButtonClick(TParameterButtonEditInfo& info, TObject* sender, int button) {
  auto* edit = dynamic_cast<TcxCustomButtonEdit*>(sender);
  if (edit == nullptr || OwningMinder(edit) == nullptr) return;
  if (button == 0) {
    if (info.LinkObjectClassId < 1 || info.LinkObjectClassId > 3) return;
    app::TPickRequest request;
    request.Edit = edit;
    request.TableId = info.TableId;
    request.Current = info.IdRef != nullptr ? *info.IdRef : 0;
    request.Search = info.LinkObjectClassId == 3;
    request.Form = edit->Owner();
    const double picked = app::FormController().PickRecord(request);
    if (picked > 0 && info.IdRef != nullptr) *info.IdRef = picked;
    return;
  }
  if (button != 1) return;
  const double id = info.IdRef != nullptr ? *info.IdRef : 0;
  if (id == 0) {
    Beep();
    return;
  }
  app::TFormRequest request;
  request.TableId = info.TableId;
  request.RecordId = id;
  request.ViewMode = 0;
  app::FormController().OpenForm(request);
}

void OnLinkEditKeyDown(TParameterButtonEditInfo& info, TObject* sender, WORD& key, TShiftState shift) {
  auto* edit = dynamic_cast<TcxButtonEdit*>(sender);
  if (edit == nullptr) return;
  TcxCustomButtonEditProperties* props = edit->Properties();
  if (key == VK_DELETE) {
    if (!props->ReadOnly() || props->Buttons()->Count() == 0 || !props->Buttons()->Items(0)->Visible()) return;
    // The key goes with the text: an emptied edit sends no record.
    if (info.IdRef != nullptr) *info.IdRef = 0;
    if (TCustomMinder* minder = OwningMinder(edit)) minder->SetButtonEditValue(edit, 0, 0);
    edit->SetText(String());
    Editable(edit, true);
  } else if (key == VK_RETURN && (shift.Contains(ssCtrl) || shift.Contains(ssAlt))) {
    key = 0;
    if (props->OnButtonClick) props->OnButtonClick(edit, 0);
  } else if (key == VK_SPACE && shift.Contains(ssCtrl)) {
    TCustomMinder* minder = OwningMinder(edit);
    if (minder == nullptr) return;
    key = 0;
    RunQuickSearch(info, edit, *minder);
  }
}

void TakeQuickSearchResult(TParameterButtonEditInfo& info, TcxGrid* grid) {
  auto* edit = dynamic_cast<TcxCustomButtonEdit*>(info.SearchEdit);
  if (edit == nullptr) return;
  const String keyField = GetPrimaryKeyField(info.TableId);
  double id = 0;
  TDataSet* row = nullptr;
  if (auto* view = grid != nullptr ? dynamic_cast<TcxGridTableView*>(grid->FocusedView()) : nullptr) {
    row = view->DataController()->DataSet();
    if (row != nullptr && row->Active() && !row->IsEmpty())
      if (TField* key = row->FindField(keyField)) id = key->AsFloat();
  }
  if (TCustomMinder* minder = OwningMinder(edit)) minder->SetButtonEditValue(edit, 0, id);
  if (info.IdRef != nullptr) *info.IdRef = id;
  if (id == 0) {
    Editable(edit, true);
    edit->SetText(String());
  } else {
    edit->SetText(RowText(row, keyField, info.TableId, id));
    Editable(edit, false);
  }
  if (edit->CanFocus()) edit->SetFocus();
}
