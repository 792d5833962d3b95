#include "Minder/MinderLinks.h"

#include "App/GridUtils.h"
#include "App/QuickSearchList.h"
#include "App/TableForm.h"
#include "App/WindowsPanelManager.h"
#include "DynoForms/ClientStoreDirectories.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "DynoForms/KeySearch.h"
#include "Forms/ChangesTracer.h"
#include "Forms/FormCreator.h"
#include "Forms/FormCreatorXml.h"
#include "Forms/LinkValues.h"
#include "Forms/TriggersMenu.h"
#include "Minder/Minder.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Cx/cxStyles.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Utils/Text/TextUtils.h"
#include "Platform/Vcl/ImgList.h"
#include "Selector/Selector.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Data/MemData.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Metadata/RightsChecks.h"
#include "Utils/Packet/Packer.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

namespace minder {

namespace {

TPickerOpener& Pickers() {
  static TPickerOpener opener;
  return opener;
}

using rtl::StartsWith;
bool EndsWith(const String& text, std::u16string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
String Drop(const String& text, std::size_t count) { return text.size() > count ? text.substr(count) : String(); }

// A reference id written after a fixed prefix; false when the rest is no number.
bool NumberAfter(const String& name, std::size_t prefix, double& number) {
  const String rest = Drop(name, prefix);
  if (rest.empty()) return false;
  for (char16_t c : rest)
    if (c < u'0' || c > u'9') return false;
  number = StrToFloat(rest);
  return true;
}

// The edit's link record's buttons; those of a link without a record.
TSelectorButtons ButtonsOf(TMinder& m, const TComponent* edit) {
  if (TCreatedButtonEditLink* link = m.State().CreatedButtonEditLinks.Find(edit)) return link->Buttons;
  return TSelectorButtons().set(0).set(1).set(2).set(4);
}

TWinControl* FormHost(TMinder& m) {
  return m.State().CreatedForm != nullptr ? FindHostPanel(m.State().CreatedForm->Parent()) : nullptr;
}

void Editable(TcxCustomEdit* edit, bool editable) {
  edit->Properties()->SetReadOnly(!editable);
  if (auto* text = dynamic_cast<TcxCustomTextEditProperties*>(edit->Properties())) text->SetHideCursor(!editable);
}

// What every link handler needs of the edit: its field, the form's table and the linked table.
struct TLinkField {
  THookData* Hook = nullptr;
  TFldInfo* Field = nullptr;
  double TableID = 0;
  double LinkedTableID = 0;  // 0 when unknown
};

// With the "_Simple" editors of a browser's simple search: their field is the name without it.
TLinkField FindLinkField(TMinder& m, const TComponent* edit) {
  TLinkField f;
  if (edit == nullptr) return f;
  f.Hook = FindHookData(edit->Owner());
  if (f.Hook == nullptr) return f;
  f.TableID = f.Hook->TableId != 0 ? f.Hook->TableId : m.State().TableID;
  String name = Drop(edit->Name(), 3);
  f.Field = GetFieldInfoByName(name, f.TableID);
  if (f.Field == nullptr && EndsWith(name, u"_Simple"))
    f.Field = GetFieldInfoByName(name.substr(0, name.size() - 7), f.TableID);
  if (f.Field == nullptr) return f;
  if (f.Field->TableIdFieldId != 0) {
    TFldInfo* tableField = GetFieldInfo(f.Field->TableIdFieldId);
    TComponent* tableEdit = tableField != nullptr ? edit->Owner()->FindComponent(u"bdt" + tableField->FieldName) : nullptr;
    const double value = tableEdit != nullptr ? m.GetLinkValue(tableEdit) : 0;
    f.LinkedTableID = value > 0 ? value : 0;
  } else {
    f.LinkedTableID = GetLinkedTableId(f.Field->FieldId);
  }
  return f;
}

TOpenParams OpenerParams(TMinder& m) {
  TMinderState& state = m.State();
  TOpenParams p;
  p.ShowPickerHeader = state.ShowPickerHeader;
  p.KeepDynamicRow = true;
  p.ColourScheme = state.ColourScheme;
  p.StyleSheet = state.StyleSheet;
  p.DataModule = state.DataModule;
  p.Parent = FormHost(m);
  p.FormMode = state.FormMode;
  return p;
}

// One linked record open at a time: a second click while the first open runs is dropped.
thread_local bool openingLinkedRecord = false;

void OpenLinkedRecord(TMinder& m, double tableId, double recordId, bool copyContext) {
  if (openingLinkedRecord) return;
  openingLinkedRecord = true;
  // Cleared however the open ends, so that a failed open leaves the button working.
  struct TClear {
    ~TClear() { openingLinkedRecord = false; }
  } clear;
  TMinder* opened = CreateMinder(nullptr, nullptr);
  if (copyContext) opened->State().ContextValue = m.State().ContextValue;
  TOpenParams p = OpenerParams(m);
  p.RecordID = recordId;
  p.TableID = tableId;
  OpenAndRelease(opened, p);
}

// The popup that offers the tables a dynamic link may point to.
void ShowDynamicLinkPopup(TMinder& m, TcxCustomEdit* edit, const TFldInfo& field) {
  TComponent* owner = edit->Owner();
  const String name = u"frmPopup" + edit->Name();
  auto* popup = FindOwned<TForm>(owner, name);
  if (popup == nullptr) {
    popup = new TForm(owner);
    popup->SetName(name);
    popup->SetCaption(String());
    popup->SetBorderStyle(bsNone);
    auto* rows = new TdxMemData(popup);
    rows->SetName(u"mdDYNAMIC_LINKS_TABLES");
    TField* id = db::CreateField(ftFloat, rows);
    id->SetFieldName(u"Table_ID");
    id->SetVisible(false);
    id->SetDataSet(rows);
    TField* caption = db::CreateField(ftWideString, rows);
    caption->SetFieldName(u"Table_Caption");
    caption->SetSize(200);
    caption->SetDataSet(rows);
    rows->Open();
    if (auto* tables = FindOwned<TDataSet>(m.State().DataModule, u"mdDYNAMIC_LINKS_TABLES");
        tables != nullptr && tables->Active()) {
      utils::CursorKeeper keep(tables);
      for (tables->First(); !tables->Eof(); tables->Next()) {
        if (utils::FieldNumber(tables->FindField(u"Table_Field_ID")) != field.FieldId) continue;
        const double tableId = utils::FieldNumber(tables->FindField(u"Table_ID"));
        TTableInfo* info = GetTableInfo(tableId);
        rows->Append();
        id->SetAsFloat(tableId);
        caption->SetAsString(info != nullptr ? info->TableCaption : FloatToStr(tableId));
        rows->Post();
      }
      rows->First();
    }
    TcxGridDBTableView* view = app::MakeListGrid(popup, rows, TNotifyEvent([&m](TObject* s) { PopupExit(m, s); }, popup));
    view->OptionsCustomize()->SetColumnFiltering(false);
    view->OnKeyDown = TKeyEvent([&m](TObject* s, WORD& k, TShiftState sh) { DynamicLinkTableKeyDown(m, s, k, sh); }, view);
    view->OnDblClick = TNotifyEvent([&m](TObject* s) { DynamicLinkTableDblClick(m, s); }, view);
    view->DataController()->SetKeyFieldNames(u"Table_ID");
    auto* column = static_cast<TcxGridDBColumn*>(view->CreateColumn());
    column->SetCaption(kChooseTable);
    column->DataBinding()->SetFieldName(u"Table_Caption");
    // The one column fills the popup, as wide as the edit.
    column->SetWidth(std::max(edit->Width() - 4, 50));
    if (m.State().StyleSheet != nullptr) view->Styles()->SetStyleSheet(m.State().StyleSheet);
    popup->SetWidth(edit->Width());
    popup->SetHeight(200);
    popup->OnDeactivate = TNotifyEvent([&m](TObject* s) { PopupExit(m, s); }, popup);
  }
  const TPoint at = edit->ClientToScreen(TPoint{0, edit->Height()});
  popup->Show();
  popup->Hide();
  popup->SetBounds(at.X, at.Y, popup->Width(), popup->Height());
  popup->Show();
  popup->BringToFront();
  if (auto* grid = dynamic_cast<TcxGrid*>(popup->Controls(0)); grid != nullptr && grid->CanFocus()) grid->SetFocus();
}

// Key handlers of a view get its site as the sender.
TcxCustomGridView* ViewOf(TObject* sender) {
  if (auto* site = dynamic_cast<TcxGridSite*>(sender)) return site->GridView();
  return dynamic_cast<TcxCustomGridView*>(sender);
}

}  // namespace

void SetPickerOpener(TPickerOpener opener) { Pickers() = std::move(opener); }

// ---- lookup edits ----

void ButtonEditButtonClick(TMinder& m, TObject* sender, int buttonIndex) {
  TMinderState& state = m.State();
  auto* edit = dynamic_cast<TcxCustomButtonEdit*>(sender);
  if (edit == nullptr) return;
  const TLinkField lf = FindLinkField(m, edit);
  if (lf.Hook == nullptr || lf.TableID == 0 || lf.Field == nullptr) {
    Beep();
    return;
  }
  TComponent* owner = edit->Owner();
  if (StartsWith(edit->Name(), u"bed")) {
    if (buttonIndex == 0) {
      // A file field the user may not change takes no file.
      if (edit->Properties()->ReadOnly()) {
        Beep();
        return;
      }
      TOpenDialog dialog(nullptr);
      dialog.SetOptions(dialog.Options().Include(ofFileMustExist));
      // The dialog starts from what the edit holds: its folder, and its name chosen there.
      if (const String typed = Trim(edit->Text()); !typed.empty()) dialog.SetFileName(typed);
      if (!dialog.Execute()) return;
      const String path = dialog.FileName();
      std::error_code error;
      const auto size = std::filesystem::file_size(rtl::StringToUtf8(path), error);
      // A size of 0 in the metadata sets no limit: blob fields are stored so.
      const bool limited = lf.Field->FieldSize > 0;
      if (error || (limited && size > static_cast<std::uintmax_t>(lf.Field->FieldSize))) {
        Application->MessageBox(Lang(u"max_size_exceed"), Lang(u"limitation"), MB_ICONERROR);
        return;
      }
      edit->SetText(path);
      if (auto* fileName = FindOwned<TcxCustomEdit>(owner, u"edtFILE_NAME")) fileName->SetText(path);
      return;
    }
    const String text = edit->Text();
    if (text.empty()) {
      Beep();
      return;
    }
    // A name from the record is never a local path to open: only a file the user chose here is.
    if (vcl::IsChosenFile(text)) {
      ShellOpen(text);
      return;
    }
    ShowBlobMenu(m, edit);
    return;
  }
  double linkClass = 0;
  const double value = m.GetLinkValue(edit, &linkClass);
  const bool history = IsUserButtonChecked(edit);
  if (lf.Field->TableIdFieldId != 0) {
    ShowDynamicLinkPopup(m, edit, *lf.Field);
    return;
  }
  const double linked = GetLinkedTableId(lf.Field->FieldId);
  if (linked <= 0) {
    Beep();
    return;
  }
  const int buttons = edit->Properties()->Buttons()->Count();
  if (buttonIndex == 0) {
    TCreatedButtonEditLink* link = state.CreatedButtonEditLinks.Find(edit);
    TPickerRequest r;
    r.Edit = edit;
    r.Key = link != nullptr ? &link->PendingValue : nullptr;
    r.LinkIndex = link != nullptr ? std::max(state.CreatedButtonEditLinks.IndexOf(link), 0) : 0;
    r.Buttons = ButtonsOf(m, edit);
    r.ShowPickerHeader = state.ShowPickerHeader;
    r.Events = state.Events.get();
    r.Host = FormHost(m);
    r.Form = state.CreatedForm;
    r.Value = value;
    r.TableID = linked;
    switch (static_cast<int>(linkClass)) {
      case 1:
      case 2:
      case 4:
      case 5: SelectFromList(m, r); break;
      case 3: SelectBySearch(m, r); break;
      default: break;
    }
    return;
  }
  if (buttonIndex != buttons - 1 || value <= 0) return;
  double tableId = linked;
  double recordId = value;
  if (history) {
    auto* historyEdit = FindOwned<TComponent>(owner, u"bdtH_" + lf.Field->FieldName);
    const double historyValue = historyEdit != nullptr ? m.GetLinkValue(historyEdit) : 0;
    TTableInfo* info = GetTableInfo(linked);
    const double historyTable = info != nullptr ? GetTableId(u"H_" + info->TableName) : 0;
    if (historyTable > 0 && historyValue > 0) {
      tableId = historyTable;
      recordId = historyValue;
    }
  }
  OpenLinkedRecord(m, tableId, recordId, true);
}

void SearchByEditText(TMinder& m, TObject* sender) {
  auto* edit = dynamic_cast<TcxCustomButtonEdit*>(sender);
  if (edit == nullptr) return;
  const TLinkField lf = FindLinkField(m, edit);
  if (lf.Field == nullptr || lf.LinkedTableID <= 0) return;
  m.State().QuickSearchEdit = edit;
  app::TQuickSearch search;
  search.Edit = edit;
  search.TableId = lf.LinkedTableID;
  search.History = IsUserButtonChecked(edit);
  search.StyleSheet = m.State().StyleSheet;
  search.Keeper = &m;
  search.Take = [&m](TcxGrid* grid) { ApplyLookupChoice(m, grid); };
  search.Actions = [&m] { QuickSearchActionsClick(m, nullptr); };
  search.OtherKey = [&m](WORD& key) {
    if (key == VK_INSERT) AddLinkedRecordFromText(m, m.State().QuickSearchEdit);
  };
  search.NothingFound = [&m, edit] { ShowLookupMenu(m, edit); };
  app::ShowQuickSearch(search);
}

void QuickSearchActionsClick(TMinder& m, TObject* sender) {
  (void)sender;
  ShowLookupMenu(m, m.State().QuickSearchEdit);
}

void LookupLinkClick(TMinder& m, TObject* sender) {
  auto* button = dynamic_cast<TControl*>(sender);
  if (button == nullptr || button->Name().size() <= 14) return;
  const String comboName = button->Name().substr(0, button->Name().size() - 14);
  auto* combo = FindOwned<TcxCustomEdit>(button->Owner(), comboName);
  if (combo == nullptr) return;
  const Variant& v = combo->EditValue();
  if (v.IsNull() || v.IsEmpty()) return;
  double value = 0;
  try {
    value = v.AsDouble();
  } catch (const std::exception&) {
    return;
  }
  // 1 is the smallest key that names a record.
  if (value < 1) return;
  THookData* hook = FindHookData(button->Owner());
  if (hook == nullptr) return;
  const double tableId = hook->TableId != 0 ? hook->TableId : m.State().TableID;
  if (tableId == 0) {
    Beep();
    return;
  }
  TFldInfo* field = GetFieldInfoByName(Drop(comboName, 3), tableId);
  const double linked = field != nullptr ? GetLinkedTableId(field->FieldId) : 0;
  if (linked <= 0) {
    Beep();
    return;
  }
  OpenLinkedRecord(m, linked, value, false);
}

// ---- the table choice of a dynamic link ----

void DynamicLinkTableKeyDown(TMinder& m, TObject* sender, WORD& key, TShiftState shift) {
  (void)shift;
  TComponent* popup = nullptr;
  TComponent* from = ViewOf(sender);
  if (from == nullptr) from = dynamic_cast<TComponent*>(sender);
  for (TComponent* c = from; c != nullptr; c = c->Owner())
    if (StartsWith(c->Name(), u"frmPopup")) {
      popup = c;
      break;
    }
  if (popup == nullptr || popup->Owner() == nullptr) return;
  auto* editor = FindOwned<TcxCustomEdit>(popup->Owner(), Drop(popup->Name(), 8));
  if (editor == nullptr) return;
  auto focusEditor = [&] {
    if (auto* form = dynamic_cast<TCustomForm*>(popup)) form->Close();
    if (editor->CanFocus()) editor->SetFocus();
  };
  if (key == VK_ESCAPE) {
    focusEditor();
    return;
  }
  if (key != VK_RETURN) return;
  auto* rows = FindOwned<TDataSet>(popup, u"mdDYNAMIC_LINKS_TABLES");
  if (rows == nullptr || !rows->Active() || rows->IsEmpty() || rows->RecNo() <= 0) {
    focusEditor();
    return;
  }
  TCreatedButtonEditLink* link = m.State().CreatedButtonEditLinks.Find(editor);
  if (link == nullptr) return;
  const double tableId = utils::FieldNumber(rows->FindField(u"Table_ID"));
  link->SecondValue = tableId;
  if (auto* form = dynamic_cast<TCustomForm*>(popup)) form->Close();
  TPickerRequest r;
  r.Edit = editor;
  r.Key = &link->Value;
  r.LinkIndex = std::max(m.State().CreatedButtonEditLinks.IndexOf(link), 0);
  r.Buttons = ButtonsOf(m, dynamic_cast<TComponent*>(sender));
  r.ShowPickerHeader = m.State().ShowPickerHeader;
  r.Events = m.State().Events.get();
  r.Host = FormHost(m);
  r.Form = editor->Owner();
  r.Value = link->Value;
  r.TableID = tableId;
  switch (static_cast<int>(GetLinkObjectClassId(String(), 0, tableId))) {
    case 1:
    case 2:
    case 4:
    case 5: SelectFromList(m, r); break;
    case 3: SelectBySearch(m, r); break;
    default: break;
  }
}

void ChooseDynamicLinkRecord(TMinder& m, TObject* sender) {
  auto* button = dynamic_cast<TComponent*>(sender);
  TComponent* form = button != nullptr ? button->Owner() : nullptr;
  THookData* hook = form != nullptr ? FindHookData(form) : nullptr;
  if (hook == nullptr || m.State().FormMode != 0) return;
  const double tableId = hook->TableId != 0 ? hook->TableId : m.State().TableID;
  TFldInfo* field = GetFieldInfoByName(Drop(button->Name(), 20), tableId);
  TFldInfo* kindField = field != nullptr ? GetFieldInfo(field->TableIdFieldId) : nullptr;
  auto* value = field != nullptr ? FindOwned<TcxCustomEdit>(form, u"cur" + field->FieldName) : nullptr;
  if (kindField == nullptr || value == nullptr || value->Properties()->ReadOnly()) {
    Beep();
    return;
  }
  auto* kind = FindOwned<TcxCustomEdit>(form, u"dle" + kindField->FieldName);
  double linked = 0;
  if (kind != nullptr) {
    const Variant& v = kind->EditValue();
    linked = v.IsNull() || v.IsEmpty() ? 0 : StrToFloatDef(v.AsString(), 0);
  } else if ((kind = FindOwned<TcxCustomEdit>(form, u"bdt" + kindField->FieldName)) != nullptr) {
    linked = m.GetLinkValue(kind);
  }
  if (linked <= 0) {
    Application->MessageBox(u"Сначала выберите «" + kindField->FieldCaption + u"».", Lang(u"attention"),
                            MB_OK | MB_ICONINFORMATION);
    if (kind != nullptr && kind->CanFocus()) kind->SetFocus();
    return;
  }
  const Variant& current = value->EditValue();
  TPickerRequest r;
  r.Buttons = ButtonsOf(m, button);
  r.ShowPickerHeader = m.State().ShowPickerHeader;
  r.Events = m.State().Events.get();
  r.Host = FormHost(m);
  r.Form = form;
  r.Value = current.IsNull() || current.IsEmpty() ? 0 : StrToFloatDef(current.AsString(), 0);
  r.TableID = linked;
  // The taken key goes where the user would type it: the tracer rebuilds the embedded form on it.
  r.Chosen = [watch = TComponentWatch(value), value](double key) {
    if (watch.IsAlive() && !value->Properties()->ReadOnly()) value->SetEditValue(key);
  };
  switch (static_cast<int>(GetLinkObjectClassId(String(), 0, linked))) {
    case 1:
    case 2:
    case 4:
    case 5: SelectFromList(m, r); break;
    case 3: SelectBySearch(m, r); break;
    default: Beep(); break;
  }
}

void DynamicLinkTableDblClick(TMinder& m, TObject* sender) {
  WORD key = VK_RETURN;
  DynamicLinkTableKeyDown(m, sender, key, TShiftState());
}

void PopupExit(TMinder& m, TObject* sender) {
  (void)m;
  try {
    if (auto* control = dynamic_cast<TControl*>(sender); control != nullptr && control->Parent() != nullptr) {
      if (TCustomForm* form = GetParentForm(control)) form->Close();
    } else if (auto* form = dynamic_cast<TCustomForm*>(sender)) {
      form->Close();
    }
  } catch (const std::exception&) {
  }
}

// ---- pickers ----

namespace {

// The record browser's list or search window, owned by the controller.
bool OpenBrowser(TMinder& m, const TPickerRequest& r) {
  TMinderState& state = m.State();
  TMinder* self = &m;
  auto selector = std::make_shared<TSelector>(
      state.TablesFields, state.Tables, state.TablesReferences, state.RecordPreviewFields,
      FindOwned<TDataSet>(state.DataModule, u"mddirDIRECTORIES"), state.HistoryTables,
      FindOwned<TDataSet>(state.DataModule, u"mdCONTEXT_INDEXES"), state.EditStyleController, state.StyleSheet,
      state.ColourScheme, dynamic_cast<TCustomImageList*>(state.ButtonImages), &state.CreatedButtonEditLinks,
      [self](const String& table, int mode, TDataSet* target, int, bool copy, TPacker* packet) {
        return GetDataSet(*self, table, mode, packet, copy, false, target);
      });
  state.SelectorsForDelete.push_back(selector);
  selector->OnChosen = r.Chosen;
  double id = r.Value > 0 ? r.Value : 0;
  String text;
  auto* edit = dynamic_cast<TcxCustomButtonEdit*>(r.Edit);
  if (r.Search)
    return selector->ShowSearch(&id, &text, r.TableID, String(), r.Host, r.Events, r.ShowPickerHeader, r.Buttons,
                                r.Target, r.KeyField, 0, r.Form, r.Key, edit, r.EnableLinkSearch, r.RequestText);
  return selector->ShowList(&id, &text, r.TableID, String(), r.Host, r.Events, r.ShowPickerHeader, r.Buttons,
                            r.RequestText, r.Target, r.KeyField, 0, r.Form, r.Key, edit);
}

bool OpenPicker(TMinder& m, TPickerRequest& r) {
  // Not while the form is being hooked or closed: the picker's message loop would run the rest of
  // either inside it.
  if (m.State().Hooking || m.State().Saving) return false;
  if (r.Key != nullptr) *r.Key = 0;
  if (!Pickers()) return OpenBrowser(m, r);
  return Pickers()(m, r);
}

}  // namespace

bool SelectFromList(TMinder& m, TPickerRequest r) {
  if (!r.RequestText.empty()) {
    AnsiString text = r.RequestText;
    TPacker request(&text);
    if (request.Exists(u"Sub_Sub_Table_ID"))
      r.TableID = request.GetDouble(u"Sub_Sub_Table_ID");
    else if (request.Exists(u"Sub_Table_ID"))
      r.TableID = request.GetDouble(u"Sub_Table_ID");
    else if (request.Exists(dynoforms::kSearchInTableId))
      r.TableID = request.GetInteger(dynoforms::kSearchInTableId);
  }
  r.Search = false;
  return OpenPicker(m, r);
}

bool SelectBySearch(TMinder& m, TPickerRequest r) {
  r.Search = true;
  r.EnableLinkSearch = m.State().EnableLinkSearch;
  return OpenPicker(m, r);
}

void ApplyLookupChoice(TMinder& m, TControl* grid) {
  auto* edit = dynamic_cast<TcxCustomEdit*>(m.State().QuickSearchEdit);
  if (edit == nullptr) return;
  const TLinkField lf = FindLinkField(m, edit);
  if (lf.Field == nullptr || (lf.Field->TableIdFieldId != 0 && lf.LinkedTableID <= 0)) return;
  const String keyName = GetPrimaryKeyField(lf.LinkedTableID);
  double value = 0;
  TcxGridTableView* view = nullptr;
  TDataSet* rows = nullptr;
  if (auto* g = dynamic_cast<TcxGrid*>(grid)) {
    view = dynamic_cast<TcxGridTableView*>(g->FocusedView());
    rows = view != nullptr ? view->DataController()->DataSet() : nullptr;
    if (rows != nullptr && rows->Active() && !rows->IsEmpty())
      if (TField* key = rows->FindField(keyName)) value = key->AsFloat();
  }
  m.SetLinkValue(edit, -1, value);
  if (value > 0) {
    ShowLinkValue(edit, nullptr, rows, nullptr, keyName, value);
  } else {
    Editable(edit, true);
    edit->SetText(String());
    Application->ProcessMessages();
  }
  if (view != nullptr) view->OnKeyDown = nullptr;
  if (edit->CanFocus()) edit->SetFocus();
}

void AddLinkedRecordFromText(TMinder& m, TControl* edit) {
  auto* buttonEdit = dynamic_cast<TcxCustomButtonEdit*>(edit);
  if (buttonEdit == nullptr) return;
  auto* form = dynamic_cast<TControl*>(edit->Owner());
  if (form == nullptr || form->Parent() == nullptr) return;
  THookData* hook = FindHookData(edit->Owner());
  if (hook == nullptr) {
    Beep();
    return;
  }
  const double table = hook->TableId != 0 ? hook->TableId : m.State().TableID;
  if (table == 0) {
    Beep();
    return;
  }
  const double linked = GetLinkedTableId(GetFieldId(Drop(edit->Name(), 3), table));
  TCreatedButtonEditLink* link = m.State().CreatedButtonEditLinks.Find(edit);
  const String typed = buttonEdit->Text();
  String text = typed;
  AnsiString packetText;
  TPacker packet(&packetText);
  packet.AutoUpdate = false;
  // The typed words go into the preview groups of the linked table in order: surname, first name ...
  if (TDataSet* preview = m.State().RecordPreviewFields; preview != nullptr && preview->Active()) {
    utils::CursorKeeper keep(preview);
    TField* tableField = preview->FindField(u"Table_ID");
    TField* fieldField = preview->FindField(u"Table_Field_ID");
    TField* orderField = preview->FindField(u"SEE_BY_ORDER_NUMBER");
    bool more = tableField != nullptr && fieldField != nullptr &&
                preview->Locate(u"Table_ID", FloatToStr(linked), TLocateOptions());
    while (more && !preview->Eof() && utils::FieldNumber(tableField) == linked) {
      std::vector<String> names;
      auto nameOf = [&] {
        if (TFldInfo* f = GetFieldInfo(utils::FieldNumber(fieldField))) names.push_back(f->FieldName);
      };
      nameOf();
      const double order = utils::FieldNumber(orderField);
      while (true) {
        preview->Next();
        if (preview->Eof() || utils::FieldNumber(tableField) != linked || utils::FieldNumber(orderField) != order) {
          if (!preview->Eof()) preview->Prior();
          else preview->Last();
          break;
        }
        nameOf();
      }
      const std::size_t blank = text.find(u' ');
      if (blank == String::npos || StartsWith(typed, u"\"")) {
        if (StartsWith(typed, u"\"") && StartsWith(text, u"\"")) text = text.substr(1);
        for (const String& n : names) packet.AddString(n, text, 0);
        break;
      }
      if (blank + 1 == text.size()) {
        for (const String& n : names) packet.AddString(n, text, 0);
        break;
      }
      for (const String& n : names) packet.AddString(n, text.substr(0, blank), 0);
      text = text.substr(blank + 1);
      preview->Next();
    }
  }
  packet.GetPacket();
  TMinder* child = CreateMinder(nullptr, nullptr);
  child->State().ContextValue = m.State().ContextValue;
  TOpenParams p = OpenerParams(m);
  p.ReturnIntoEdit = buttonEdit;
  p.ReturnIntoID = link != nullptr ? &link->Value : nullptr;
  p.TableID = linked;
  bool lives = false;
  try {
    lives = BuildForm(*child, p, packetText);
  } catch (const std::exception& e) {
    ShowMessage(ExceptionMessage(e));
  }
  if (!lives && child->Owner() == nullptr) delete child;
}

void BuildLookupMenu(TMinder& m, TControl* edit) {
  const TLinkField lf = FindLinkField(m, edit);
  if (lf.Field == nullptr) return;
  if (lf.Field->TableIdFieldId != 0 && lf.LinkedTableID <= 0) return;
  CreateTriggersPopupMenu(edit, lf.LinkedTableID, nullptr);
}

void ShowLookupMenu(TMinder& m, TControl* edit) {
  if (edit == nullptr || edit->Owner() == nullptr) return;
  TComponent* owner = edit->Owner();
  const String name = u"Menu" + edit->Name();
  auto* menu = FindOwned<TPopupMenu>(owner, name);
  if (menu == nullptr) {
    BuildLookupMenu(m, edit);
    menu = FindOwned<TPopupMenu>(owner, name);
    // A record is offered to be added only where the user may add one.
    const TTableInfo* linked = GetTableInfo(FindLinkField(m, edit).LinkedTableID);
    if (menu != nullptr && (linked == nullptr || TableOffers(*linked, 1))) {
      auto* add = new TMenuItem(owner);
      add->SetCaption(u"Добавить");
      add->OnClick = TNotifyEvent([&m](TObject* s) { LookupMenuAddClick(m, s); }, add);
      menu->Items()->Add(add);
    }
    if (menu != nullptr) {
      auto* cancel = new TMenuItem(owner);
      cancel->SetCaption(u"Отмена");
      menu->Items()->Add(cancel);
    }
  }
  if (menu == nullptr) return;
  // Under the edit it is the menu of, wherever the focus was left.
  const TPoint at = edit->ClientToScreen(TPoint{0, edit->Height()});
  menu->Popup(at.X, at.Y);
}

void LookupMenuAddClick(TMinder& m, TObject* sender) {
  (void)sender;
  auto* edit = dynamic_cast<TcxCustomEdit*>(m.State().QuickSearchEdit);
  if (edit == nullptr) return;
  edit->SetText(TrimRight(edit->Text()));
  AddLinkedRecordFromText(m, edit);
}

// ---- row actions of browse windows ----

namespace {

// The rows of a browse window and the table they belong to.
struct TWindowRows {
  THookData* Hook = nullptr;
  TcxGridTableView* View = nullptr;
  TDataSet* Rows = nullptr;
  double RowTable = 0;
  String KeyField;
};

TWindowRows WindowRowsOf(TObject* sender) {
  TWindowRows w;
  auto* component = dynamic_cast<TComponent*>(sender);
  TComponent* owner = component != nullptr ? component->Owner() : nullptr;
  w.Hook = FindHookData(owner);
  if (w.Hook == nullptr) return w;
  w.RowTable = w.Hook->SubTableID != 0 ? w.Hook->SubTableID : w.Hook->TableId;
  w.KeyField = GetPrimaryKeyField(w.RowTable);
  auto* grid = FindOwned<TcxGrid>(owner, u"grd" + GetTableName(w.Hook->TableId));
  if (grid == nullptr) grid = FindOwned<TcxGrid>(owner, u"grdMain");
  if (grid != nullptr && grid->ViewCount() > 0) {
    w.View = dynamic_cast<TcxGridTableView*>(grid->Views(0));
    if (w.View != nullptr) w.Rows = w.View->DataController()->DataSet();
  }
  return w;
}

bool Usable(const TObject* sender) {
  auto* control = dynamic_cast<const TWinControl*>(sender);
  if (control == nullptr) return dynamic_cast<const TControl*>(sender) != nullptr;
  return control->Visible() && (control->Parent() == nullptr || control->Parent()->Visible()) && control->CanFocus();
}

void OpenRow(TMinder& m, TObject* sender, const TWindowRows& w, double key, int formMode) {
  TMinderState& state = m.State();
  TMinder* opened = CreateMinder(nullptr, nullptr);
  opened->State().ContextValue = state.ContextValue;
  TOpenParams p;
  p.TableID = w.RowTable;
  p.RecordID = key;
  p.FormMode = formMode;
  p.ShowPickerHeader = state.ShowPickerHeader;
  p.ReturnIntoDataSet = w.Rows;
  p.ReturnIntoSource = w.View != nullptr ? w.View->DataController()->DataSource() : nullptr;
  p.DataModule = state.DataModule;
  p.StyleSheet = state.StyleSheet;
  p.ColourScheme = state.ColourScheme;
  auto* component = dynamic_cast<TComponent*>(sender);
  auto* ownerControl = component != nullptr ? dynamic_cast<TControl*>(component->Owner()) : nullptr;
  p.Parent = ownerControl != nullptr ? FindHostPanel(ownerControl->Parent()) : nullptr;
  OpenAndRelease(opened, p);
}

// What a table's record takes with it: its fields and links, the rights on it and the menu items
// that open it. Empty for a record of any other table.
String GoesWithTable(double rowTable, double key) {
  if (dmMain == nullptr || rowTable != GetTableId(u"Tables")) return String();
  auto count = [key](TDataSet* rows, std::initializer_list<const char16_t*> fields) {
    int n = 0;
    if (rows == nullptr || !rows->Active()) return n;
    utils::CursorKeeper keep(rows);
    std::vector<TField*> columns;
    for (const char16_t* name : fields) columns.push_back(rows->FindField(name));
    for (rows->First(); !rows->Eof(); rows->Next())
      n += std::any_of(columns.begin(), columns.end(), [key](TField* f) { return utils::FieldNumber(f) == key; });
    return n;
  };
  const int fields = count(dmMain->mddirTABLES_FIELDS, {u"Table_ID"});
  const int links = count(dmMain->mddirTABLES_REFERENCES, {u"Master_Table_ID", u"Foreign_Table_ID"});
  return u"Вместе с таблицей удаляются её поля (" + IntToStr(fields) + u") и связи (" + IntToStr(links) +
         u"), права ролей на неё и пункты меню, которые её открывают.";
}

// The question before a delete: a single record by its name, with what goes with it.
String DeleteQuestion(const TWindowRows& w, const std::vector<String>& keys) {
  String question = Lang(u"want_delete_records");
  if (const std::size_t at = question.find(u"%0$"); at != String::npos)
    question.replace(at, 3, IntToStr(static_cast<int>(keys.size())));
  if (keys.size() != 1) return question;
  utils::CursorKeeper keep(w.Rows);
  if (!w.Rows->Locate(w.KeyField, keys.front(), TLocateOptions())) return question;
  const String name = Trim(GetRecordPreviewText(w.Rows, dmMain != nullptr ? dmMain->mdRECORD_PREVIEW_FIELDS : nullptr,
                                                w.RowTable));
  if (name.empty()) return question;
  const String table = GetTableInfo(w.RowTable) != nullptr ? Trim(GetTableInfo(w.RowTable)->TableCaption) : String();
  String named = u"Удалить запись «" + name + u"»" + (table.empty() ? String() : u" из списка «" + table + u"»") + u"?";
  if (const String along = GoesWithTable(w.RowTable, StrToFloatDef(keys.front(), 0)); !along.empty())
    named += u"\n\n" + along;
  return named;
}

}  // namespace

void EditFocusedRecord(TMinder& m, TObject* sender) {
  const TWindowRows w = WindowRowsOf(sender);
  if (w.Hook == nullptr || w.Rows == nullptr || !w.Rows->Active() || w.Rows->IsEmpty()) {
    Beep();
    return;
  }
  auto* control = dynamic_cast<TControl*>(sender);
  const bool viewOnly =
      control != nullptr && (!control->Visible() || (control->Parent() != nullptr && !control->Parent()->Visible()));
  if (control != nullptr && control->Tag() == 1) return;
  if (control != nullptr) control->SetTag(1);
  struct TUntag {
    TControl* c;
    ~TUntag() {
      if (c != nullptr) c->SetTag(0);
    }
  } untag{control};
  TField* key = w.Rows->FindField(w.KeyField);
  if (key == nullptr) {
    Beep();
    return;
  }
  OpenRow(m, sender, w, key->AsFloat(), viewOnly ? 1 : 0);
}

void AddNewRecord(TMinder& m, TObject* sender) {
  if (!Usable(sender)) return;
  const TWindowRows w = WindowRowsOf(sender);
  if (w.Hook == nullptr) {
    Beep();
    return;
  }
  OpenRow(m, sender, w, 0, 0);
}

void DeleteSelectedRecords(TMinder& m, TObject* sender) {
  if (!Usable(sender)) return;
  const TWindowRows w = WindowRowsOf(sender);
  if (w.Hook == nullptr) {
    Beep();
    return;
  }
  if (w.Rows == nullptr || !w.Rows->Active() || w.Rows->IsEmpty()) {
    Beep();
    return;
  }
  TField* keyField = w.Rows->FindField(w.KeyField);
  std::vector<String> keys;
  if (keyField != nullptr) {
    TcxGridTableController* selection = w.View->Controller();
    if (selection->SelectedRecordCount() > 0) {
      // Moving through the rows may change the selection: its records are read first.
      std::vector<int> records;
      for (int i = 0; i < selection->SelectedRecordCount(); ++i) records.push_back(selection->SelectedRecords(i)->Index());
      utils::CursorKeeper keep(w.Rows);
      for (int record : records) {
        w.Rows->SetRecNo(record + 1);
        keys.push_back(keyField->AsString());
      }
    } else {
      keys.push_back(keyField->AsString());
    }
  }
  if (keys.empty()) {
    Beep();
    return;
  }
  if (TField* system = w.Rows->FindField(u"SYSTEM_BOOL")) {
    utils::CursorKeeper keep(w.Rows);
    for (const String& k : keys)
      if (w.Rows->Locate(w.KeyField, k, TLocateOptions()) && utils::FieldTrue(system)) {
        Application->MessageBox(Lang(u"cant_del_sys_rec"), Lang(u"attention"), MB_OK | MB_ICONWARNING);
        return;
      }
  }
  if (Application->MessageBox(DeleteQuestion(w, keys), Lang(u"attention"), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  double directoryId = 0;
  if (auto* directories = FindOwned<TDataSet>(m.State().DataModule, u"mddirDIRECTORIES");
      directories != nullptr && directories->Active() && !KeyedAsDirectory(w.RowTable)) {
    utils::CursorKeeper keep(directories);
    if (directories->Locate(u"Table_ID", FloatToStr(w.RowTable), TLocateOptions()))
      directoryId = utils::FieldNumber(directories->FindField(u"Directory_ID"));
  }
  try {
    AnsiString text;
    TPacker request(&text);
    request.AutoUpdate = false;
    for (const String& k : keys) {
      const double key = StrToFloatDef(k, 0);
      if (key == 0) continue;
      request.Clear();
      request.AddDouble(w.KeyField, key);
      bool deleted = false;
      if (directoryId != 0) {
        request.AddDouble(u"Directory_ID", directoryId);
        AnsiString packet = request.GetPacket();
        TClientStoreDirectories* store = TClientStoreDirectories::Instance();
        deleted = store != nullptr && store->DelDirectoryItem(packet);
      } else {
        request.AddDouble(u"Del_In_Table_ID", w.RowTable);
        AnsiString packet = request.GetPacket();
        TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
        deleted = store != nullptr && store->DelTableRecord(packet);
      }
      if (deleted && w.Rows->Locate(w.KeyField, key, TLocateOptions())) w.Rows->Delete();
    }
    w.View->Controller()->ClearSelection();
  } catch (const std::exception&) {
    Beep();
  }
}

// ---- dynamic links ----

void RebuildDynamicLinks(TMinder& m, bool readOnly, double recordId, double fieldId, double tableId) {
  TMinderState& state = m.State();
  // Not while the form saves. The hook's filling asks for the rebuild of a record's link; then it
  // lets no messages through, which would run the user's input in the middle of the hook.
  if (state.Saving || state.CreatedForm == nullptr) return;
  TFldInfo* field = GetFieldInfo(fieldId);
  if (field == nullptr) return;
  TCustomForm* form = state.CreatedForm;
  auto* panel = FindOwned<TPanel>(form, u"pnlDynamicLink" + field->FieldName);
  if (panel == nullptr) return;
  auto* parentXml = FindOwned<TFormCreatorXML>(form, u"FormCreatorXML" + FloatToStr(field->TableId));
  THookData* hook = FindHookData(form);
  if (hook == nullptr) return;
  TSubTableInfo* entry = nullptr;
  for (TSubTableInfo& s : hook->SubTables)
    if (s.FieldID == fieldId) entry = &s;
  if (entry != nullptr && entry->TableID == tableId && entry->RecordID == recordId) return;
  if (entry == nullptr) entry = &hook->SubTables.emplace_back();
  entry->TableID = tableId;
  entry->RecordID = recordId;
  entry->FieldID = fieldId;

  TWinControl* container = panel->Parent();
  if (container == nullptr) return;
  container->Hide();
  if (auto* old = FindOwned<TMinder>(panel, u"Minder")) {
    // The old child's pending rows go with it; they carry its number.
    if (TDataSet* pending = state.DynamicDataSet; pending != nullptr && pending->Active()) {
      const String mark = IntToStr(static_cast<std::int64_t>(old->State().AddedByMinder));
      TField* by = pending->FindField(u"AddedByMinder");
      pending->First();
      while (by != nullptr && !pending->Eof()) {
        if (IntToStr(static_cast<std::int64_t>(by->AsFloat())) == mark && !by->IsNull())
          pending->Delete();
        else
          pending->Next();
      }
    }
    std::erase(state.ChildMinders, old);
  }
  // A pumped message may free the form this works on.
  const TComponentWatch formWatch(form);
  panel->Hide();
  if (!state.Hooking) Application->ProcessMessages();
  if (!formWatch.IsAlive()) return;
  // The old child's layout answers the panel's resizing; it goes with the child.
  for (int i = 0; i < panel->ComponentCount(); ++i)
    if (panel->OnResize && panel->OnResize.Object() == panel->Components(i)) panel->OnResize = nullptr;
  while (panel->ComponentCount() > 0) delete panel->Components(panel->ComponentCount() - 1);
  panel->Show();
  const int oldHeight = container->Height();
  TFormCreatorXML* childXml = nullptr;
  if (tableId == 0) {
    container->SetHeight(0);
  } else {
    TMinder* child = CreateMinder(&m, state.Environment);
    child->State().ContextValue = state.ContextValue;
    child->State().NewDynamicLinkChild = true;
    TOpenParams p;
    p.ShowPickerHeader = true;
    p.KeepDynamicRow = true;
    p.Embedded = true;
    p.DataSet = state.DynamicDataSet;
    p.WorkOnlyWithDataSet = true;
    p.ColourScheme = state.ColourScheme;
    p.StyleSheet = state.StyleSheet;
    p.ReturnIntoDataSet = state.DynamicDataSet;
    p.DataModule = state.DataModule;
    p.Parent = panel;
    p.FormMode = readOnly ? 1 : 0;
    p.RecordID = recordId;
    p.TableID = tableId;
    OpenAndRelease(child, p);
    if (!formWatch.IsAlive()) return;
    childXml = FindOwned<TFormCreatorXML>(panel, u"FormCreatorXML" + FloatToStr(tableId));
    if (childXml != nullptr && parentXml != nullptr) childXml->SetParentCreator(parentXml);
  }
  container->Show();
  const int delta = container->Height() - oldHeight;
  if (delta == 0 || !StartsWith(container->Name(), u"DynamicPanel")) return;
  if (TWinControl* column = container->Parent()) column->SetTag(column->Tag() + delta);
  const int n = StrToIntDef(Drop(container->Name(), 12), 0);
  for (int k = n + 1;; ++k) {
    auto* next = FindOwned<TControl>(form, u"DynamicPanel" + IntToStr(k));
    if (next == nullptr) break;
    if (next->Parent() == container->Parent()) next->SetTop(next->Top() + delta);
  }
  if (auto* body = FindOwned<TControl>(form, u"pnlBody")) {
    body->SetHeight(body->Height() + delta);
    for (TWinControl* up = body->Parent(); up != nullptr && up->Parent() != nullptr; up = up->Parent())
      up->SetHeight(up->Height() + delta);
    TControl* scroll = FindOwned<TControl>(form, u"sbBody");
    if (scroll == nullptr) scroll = dynamic_cast<TControl*>(FindParentOfClass(body, u"TScrollBox"));
    if (scroll != nullptr) {
      scroll->Invalidate();
      scroll->SetHeight(scroll->Height() - 1);
    }
  }
  if (childXml != nullptr) childXml->Relayout(nullptr);
  if (auto* pages = FindOwned<TcxPageControl>(form, u"pnlPageControl")) FitPageControlHeight(pages);
}

// ---- child grids ----

namespace {

// The grid a toolbar button serves: "btnDynamicGRD" + reference part + word.
TcxGrid* GridOfButton(const TComponent* button, const char16_t* word) {
  if (button == nullptr || !StartsWith(button->Name(), u"btnDynamicGRD")) return nullptr;
  const String rest = Drop(button->Name(), 13);
  const std::size_t at = rest.find(word);
  if (at == String::npos) return nullptr;
  return FindOwned<TcxGrid>(button->Owner(), u"DynamicGRD" + rest.substr(0, at));
}

TcxCustomGridView* KeyedViewOf(TcxGrid* grid) {
  if (TcxCustomGridView* view = FindGridViewByKeyFields(grid)) return view;
  return grid->ViewCount() > 0 ? grid->Views(0) : nullptr;
}

// The reference row of a view ("DynamicGRDV" + id) in the metadata table, located.
bool LocateReference(TMinder& m, const TComponent* view, double& referenceId) {
  if (view == nullptr || !NumberAfter(view->Name(), 11, referenceId)) return false;
  TDataSet* refs = m.State().TablesReferences;
  return refs != nullptr && refs->Active() &&
         refs->Locate(u"Table_Reference_ID", FloatToStr(referenceId), TLocateOptions());
}

double RefValue(TMinder& m, const char16_t* field) {
  return utils::FieldNumber(m.State().TablesReferences->FindField(field));
}

// A child controller for a row of a child grid, with the parent's hidden fields plus the foreign key
// and the parent's manual parameters.
TMinder* MakeRowChild(TMinder& m, TStringList& hidden) {
  TMinderState& state = m.State();
  TMinder* child = CreateMinder(&m, state.Environment);
  child->State().ContextValue = state.ContextValue;
  hidden.SetText(state.HiddenFields->Text());
  if (TFldInfo* fk = GetFieldInfo(RefValue(m, u"Foreign_Field_ID"))) hidden.Add(fk->FieldName);
  for (const TManualParameter& parameter : state.ManualParameters) child->State().ManualParameters.push_back(parameter);
  return child;
}

void AddManual(TMinder& child, const String& name, double value) {
  TManualParameter& parameter = child.State().ManualParameters.emplace_back();
  parameter.Name = name;
  parameter.Value = value;
  parameter.Type = 6;
}

void RememberFocus(TMinder& m, TcxGrid* grid) {
  TMinderState& state = m.State();
  if (WindowsMan == nullptr) return;
  TComponent* form = state.Embedded && state.CreatedForm != nullptr ? state.CreatedForm->Owner() : state.CreatedForm;
  if (auto* f = dynamic_cast<TCustomForm*>(form)) WindowsMan->SetFocusControl(f, grid);
}

TOpenParams RowParams(TMinder& m, TStringList& hidden, TDataSet* rows) {
  TMinderState& state = m.State();
  TOpenParams p;
  p.ShowPickerHeader = state.ShowPickerHeader;
  p.DataSet = state.DynamicDataSet;
  p.WorkOnlyWithDataSet = true;
  p.HiddenFields = &hidden;
  p.ReadOnlyFields = state.ReadOnlyFields.get();
  p.ColourScheme = state.ColourScheme;
  p.StyleSheet = state.StyleSheet;
  p.ReturnIntoDataSet = rows;
  p.DataModule = state.DataModule;
  p.Parent = FormHost(m);
  p.FormMode = state.FormMode;
  return p;
}

TDataSet* RowsOf(TcxCustomGridView* view) {
  auto* table = dynamic_cast<TcxGridTableView*>(view);
  return table != nullptr ? table->DataController()->DataSet() : nullptr;
}

// A row of a grid through a bundle table is a link, not the record: taking it off the grid deletes
// its bundle rows, and the linked record itself stays.
void Unlink(TMinder& m, const TTableReference& reference, TDataSet* rows, double key) {
  // First, so that a refused bundle row below cannot send the record's own deletion.
  if (m.State().ChangesTracer != nullptr)
    if (TTracingDataSet* traced = m.State().ChangesTracer->FindDataSet(rows)) {
      auto& changed = traced->ChangedRecords;
      changed.erase(std::remove_if(changed.begin(), changed.end(),
                                   [key](const auto& r) { return r->Kind == 2 && r->RecordID == key; }),
                    changed.end());
    }
  auto* bundle = FindOwned<TDataSet>(rows->Owner(), u"DynamicBMD" + FloatToStr(reference.ReferenceId));
  TField* link = bundle != nullptr ? bundle->FindField(GetFieldName(reference.BtForeignFieldId)) : nullptr;
  if (link == nullptr || !bundle->Active()) return;
  bundle->First();
  while (!bundle->Eof()) {
    if (!link->IsNull() && link->AsFloat() == key)
      bundle->Delete();
    else
      bundle->Next();
  }
}

}  // namespace

void ChildGridAdd(TMinder& m, TObject* sender) {
  auto* button = dynamic_cast<TControl*>(sender);
  TcxGrid* grid = GridOfButton(button, u"AddButton");
  if (grid == nullptr) return;
  if (grid->ViewCount() == 1)
    AddChildRecord(m, button, grid, grid->Views(0));
  else
    ShowChildGridAddMenu(m, button, grid);
}

void ShowChildGridAddMenu(TMinder& m, TControl* button, TcxGrid* grid) {
  const String name = u"MenuGrid" + button->Name();
  auto* adder = FindOwned<TGridButtonAdd>(button->Owner(), name);
  if (adder == nullptr) {
    adder = new TGridButtonAdd(button->Owner(), &m, grid);
    adder->SetName(name);
  }
  adder->ShowMenu(button);
}

void AddChildRecord(TMinder& m, TControl* button, TcxGrid* grid, TcxCustomGridView* view) {
  TMinderState& state = m.State();
  if (state.Hooking || state.Saving) return;
  double ref = 0;
  if (!LocateReference(m, view, ref)) return;
  const double childTable = RefValue(m, u"Foreign_Table_ID");
  TStringList hidden;
  TMinder* child = MakeRowChild(m, hidden);
  if (RefValue(m, u"Reference_Type_ID") != 4) {
    if (TFldInfo* fk = GetFieldInfo(RefValue(m, u"Foreign_Field_ID"))) AddManual(*child, fk->FieldName, state.RecordID);
    // A nested level: the new row belongs to the focused row of the level above too.
    TcxGridLevel* level = view->Level();
    TcxGridLevel* parentLevel = level != nullptr ? level->Parent() : nullptr;
    TcxCustomGridView* parentView = parentLevel != nullptr ? parentLevel->GridView() : nullptr;
    double parentRef = 0;
    if (parentView != nullptr && NumberAfter(parentView->Name(), 11, parentRef)) {
      TTableReference* upper = GetTableReference(parentRef);
      TTableReference* own = GetTableReference(ref);
      TTableReference* link =
          upper != nullptr && own != nullptr ? FindSubTableReference(upper->ForeignTableId, own->ForeignTableId) : nullptr;
      TDataSet* parentRows = RowsOf(parentView);
      TFldInfo* master = link != nullptr ? GetFieldInfo(link->MasterFieldId) : nullptr;
      TFldInfo* foreign = link != nullptr ? GetFieldInfo(link->ForeignFieldId) : nullptr;
      if (master != nullptr && foreign != nullptr && parentRows != nullptr && parentRows->Active() &&
          !parentRows->IsEmpty())
        if (TField* f = parentRows->FindField(master->FieldName)) AddManual(*child, foreign->FieldName, f->AsFloat());
    }
  }
  TOpenParams p = RowParams(m, hidden, RowsOf(view));
  p.KeepDynamicRow = false;
  p.RecordID = state.ChangesTracer != nullptr ? state.ChangesTracer->NewTempID() : -1;
  p.TableID = childTable;
  OpenAndRelease(child, p);
  (void)button;
  RememberFocus(m, grid);
}

void ChildGridAddExisting(TMinder& m, TObject* sender) {
  auto* button = dynamic_cast<TControl*>(sender);
  TcxGrid* grid = GridOfButton(button, u"AddExistsButton");
  if (grid == nullptr) return;
  TcxCustomGridView* view = KeyedViewOf(grid);
  double ref = 0;
  if (!LocateReference(m, view, ref)) return;
  const double childTable = RefValue(m, u"Foreign_Table_ID");
  const String fkName = GetFieldName(RefValue(m, u"Foreign_Field_ID"));
  TTableInfo* info = GetTableInfo(childTable);
  if (info == nullptr) return;
  TSelectorButtons buttons;
  buttons.set(4);
  if (TableOffers(*info, 1)) buttons.set(0);
  if (info->UserCanUpdate) buttons.set(1);
  if (TableOffers(*info, kActionDeleteNumber)) buttons.set(2);
  if (info->UserCanUnion) buttons.set(3);
  const int cls = static_cast<int>(GetLinkObjectClassId(String(), childTable, 0));
  TPickerRequest r;
  r.Buttons = buttons;
  r.Target = RowsOf(view);
  r.KeyField = info->PrimaryKeyField;
  r.Form = button->Owner();
  r.Events = m.State().Events.get();
  r.ShowPickerHeader = m.State().ShowPickerHeader;
  r.Host = FormHost(m);
  r.TableID = childTable;
  AnsiString text;
  TPacker request(&text);
  if (cls == 1 || cls == 2 || cls == 4 || cls == 5) {
    request.AddDouble(dynoforms::kSearchInTableId, childTable);
    request.AddInteger(fkName + u"_Search_Type", 1);
    request.AddString(fkName + u"_Search_Value", String(), 0);
    r.RequestText = request.GetPacket();
    SelectFromList(m, r);
  } else if (cls == 3) {
    request.AddInteger(fkName + u".Checked", 1);
    request.AddInteger(fkName + u".SearchType", 2);
    request.AddDouble(fkName + u".IDValue", 1.0);
    r.RequestText = request.GetPacket();
    SelectBySearch(m, r);
  }
}

void ChildGridEditView(TMinder& m, TObject* sender) {
  TMinderState& state = m.State();
  if (state.Hooking || state.Saving) return;
  auto* button = dynamic_cast<TControl*>(sender);
  if (button == nullptr || !StartsWith(button->Name(), u"btnDynamicGRD")) return;
  const String rest = Drop(button->Name(), 13);
  const char16_t* word = nullptr;
  bool readOnly = false;
  if (rest.find(u"EditButton") != String::npos) {
    word = u"EditButton";
    readOnly = button->Caption() == u"Просмотр" || !button->Visible();
  } else if (rest.find(u"ViewButton") != String::npos) {
    word = u"ViewButton";
    readOnly = true;
  } else {
    return;
  }
  TcxGrid* grid = GridOfButton(button, word);
  if (grid == nullptr) return;
  TcxCustomGridView* view = KeyedViewOf(grid);
  TDataSet* rows = RowsOf(view);
  if (rows == nullptr || !rows->Active() || rows->IsEmpty()) return;
  double ref = 0;
  if (!LocateReference(m, view, ref)) return;
  const double childTable = RefValue(m, u"Foreign_Table_ID");
  const String pk = GetPrimaryKeyField(childTable);
  TField* keyField = rows->FindField(pk);
  if (keyField == nullptr) return;
  const double key = keyField->AsFloat();
  TStringList hidden;
  TMinder* child = MakeRowChild(m, hidden);
  if (RefValue(m, u"Reference_Type_ID") != 4)
    if (TFldInfo* fk = GetFieldInfo(RefValue(m, u"Foreign_Field_ID"))) AddManual(*child, fk->FieldName, state.RecordID);
  // Rows a trigger's answer marked read-only open read-only.
  if (!readOnly && state.ChangesTracer != nullptr) readOnly = state.ChangesTracer->ContainsRecordID(rows, key);
  TOpenParams p = RowParams(m, hidden, rows);
  p.RecordID = key;
  p.TableID = childTable;
  if (readOnly) p.FormMode = 1;
  OpenAndRelease(child, p);
  RememberFocus(m, grid);
}

void ChildGridDelete(TMinder& m, TObject* sender) {
  auto* button = dynamic_cast<TControl*>(sender);
  TcxGrid* grid = GridOfButton(button, u"DelButton");
  if (grid == nullptr) return;
  TcxCustomGridView* view = KeyedViewOf(grid);
  auto* table = dynamic_cast<TcxGridTableView*>(view);
  TDataSet* rows = RowsOf(view);
  if (table == nullptr || rows == nullptr || !rows->Active() || rows->IsEmpty()) return;
  const int focused = table->DataController()->FocusedRecordIndex();
  double ref = 0;
  if (view == nullptr || !NumberAfter(view->Name(), 11, ref)) return;
  TTableReference* reference = GetTableReference(ref);
  double keyValue = 0;
  if (reference != nullptr) {
    TField* key = rows->FindField(GetPrimaryKeyField(reference->ForeignTableId));
    if (key != nullptr) keyValue = key->AsFloat();
    if (key != nullptr && m.State().ChangesTracer != nullptr &&
        m.State().ChangesTracer->ContainsRecordID(rows, keyValue))
      return;
  }
  if (Application->MessageBox(Lang(u"are_you_sure"), Lang(u"record_deleting"),
                              MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
    return;
  try {
    rows->Delete();
    if (reference != nullptr && reference->ReferenceTypeId == 4) Unlink(m, *reference, rows, keyValue);
    const int count = table->DataController()->RecordCount();
    if (count > 0) table->DataController()->SetFocusedRecordIndex(focused < count ? focused : focused - 1);
  } catch (const Exception& e) {
    if (!e.Message().empty())
      Application->MessageBox(e.Message(), Lang(u"record_deleting"), MB_OK | MB_ICONINFORMATION);
  }
}

void GridDblClick(TMinder& m, TObject* sender) {
  (void)m;
  TcxGrid* grid = nullptr;
  if (TcxCustomGridView* view = ViewOf(sender)) grid = view->Control();
  if (grid == nullptr) grid = dynamic_cast<TcxGrid*>(sender);
  if (grid == nullptr) return;
  for (const char16_t* word : {u"EditButton", u"ViewButton"}) {
    auto* button = FindOwned<TControl>(grid->Owner(), u"btn" + grid->Name() + word);
    if (button != nullptr && button->OnClick) {
      button->OnClick(button);
      return;
    }
  }
}

void GridEnter(TMinder& m, TObject* sender) {
  auto* grid = dynamic_cast<TcxGrid*>(sender);
  if (grid == nullptr || grid->ViewCount() == 0 || grid->Levels()->Count() == 0) return;
  auto* view = dynamic_cast<TcxGridTableView*>(grid->Levels()->Items(0)->GridView());
  if (view == nullptr) return;
  TDataSet* rows = view->DataController()->DataSet();
  const bool empty = rows == nullptr || (rows->IsEmpty() && rows->State() != dsInsert);
  TcxStyle* style =
      empty && m.State().StyleSheet != nullptr ? m.State().StyleSheet->Styles()->GetValue(vsBackground) : nullptr;
  view->Styles()->SetValue(vsBackground, style);
}

void GridExit(TMinder& m, TObject* sender) {
  (void)m;
  auto* grid = dynamic_cast<TcxGrid*>(sender);
  if (grid == nullptr || grid->ViewCount() == 0 || grid->Levels()->Count() == 0) return;
  for (int i = 0; i < grid->ViewCount(); ++i) {
    auto* view = dynamic_cast<TcxGridTableView*>(grid->Views(i));
    if (view == nullptr) continue;
    view->Styles()->SetValue(vsBackground, nullptr);
    if (TDataSet* rows = view->DataController()->DataSet();
        rows != nullptr && (rows->State() == dsEdit || rows->State() == dsInsert))
      view->DataController()->Post();
  }
}

void BundleRowBeforePost(TMinder& m, TDataSet* dataSet) {
  TMinderState& state = m.State();
  // Rows the hook loads and the save merges back already have their bundle rows.
  if (state.Hooking || state.Saving) return;
  if (dataSet == nullptr || dataSet->State() != dsInsert || !StartsWith(dataSet->Name(), u"DynamicMD")) return;
  double ref = 0;
  if (!NumberAfter(dataSet->Name(), 9, ref)) return;
  TDataSet* refs = state.TablesReferences;
  if (refs == nullptr || !refs->Active() || !refs->Locate(u"Table_Reference_ID", FloatToStr(ref), TLocateOptions()))
    return;
  auto* bundle = FindOwned<TDataSet>(dataSet->Owner(), u"DynamicBMD" + FloatToStr(ref));
  if (bundle == nullptr) return;
  TField* target = bundle->FindField(GetFieldName(RefValue(m, u"BT_Foreign_Field_ID")));
  TField* source = dataSet->FindField(GetPrimaryKeyField(RefValue(m, u"Foreign_Table_ID")));
  if (target == nullptr || source == nullptr) return;
  // The bundle row links both records: without this record's key (the temporary one of a new
  // record, which the server replaces) the saved link would belong to no record.
  TField* master = bundle->FindField(GetFieldName(RefValue(m, u"BT_Master_Field_ID")));
  bundle->Append();
  target->SetAsFloat(source->AsFloat());
  if (master != nullptr && master != target && master->IsNull()) master->SetAsFloat(state.RecordID);
  bundle->Post();
}

// ---- binding and hooking ----

void BindLinks(TMinder& minder) {
  TMinder* self = &minder;
  TMinderEvents& e = *minder.State().Events;
  e.EditFocusedRecord = TNotifyEvent([self](TObject* s) { EditFocusedRecord(*self, s); }, &e.EditFocusedRecord);
  e.AddNewRecord = TNotifyEvent([self](TObject* s) { AddNewRecord(*self, s); }, &e.AddNewRecord);
  e.DeleteSelectedRecords =
      TNotifyEvent([self](TObject* s) { DeleteSelectedRecords(*self, s); }, &e.DeleteSelectedRecords);
  e.ButtonEditButtonClick = TcxEditButtonClickEvent(
      [self](TObject* s, int index) { ButtonEditButtonClick(*self, s, index); }, &e.ButtonEditButtonClick);
}

void HookLink(TMinder& m, TComponent* form, TComponent* c, TcxGrid* grid, TControl* button, TDataSet* rows) {
  TMinder* self = &m;
  if (grid != nullptr) {
    if (!grid->OnEnter) grid->OnEnter = TNotifyEvent([self](TObject* s) { GridEnter(*self, s); }, grid);
    if (!grid->OnExit) grid->OnExit = TNotifyEvent([self](TObject* s) { GridExit(*self, s); }, grid);
    for (int v = 0; v < grid->ViewCount(); ++v)
      if (TcxCustomGridView* view = grid->Views(v); !view->OnDblClick)
        view->OnDblClick = TNotifyEvent([self](TObject* s) { GridDblClick(*self, s); }, view);
  } else if (button != nullptr && !button->OnClick && StartsWith(c->Name(), u"btnDynamicGRD")) {
    const String& name = c->Name();
    auto bind = [&](void (*handler)(TMinder&, TObject*)) {
      button->OnClick = TNotifyEvent([self, handler](TObject* s) { handler(*self, s); }, button);
    };
    if (EndsWith(name, u"EditButton") || EndsWith(name, u"ViewButton"))
      bind(&ChildGridEditView);
    else if (m.State().FormMode != 0)
      return;
    else if (EndsWith(name, u"AddExistsButton"))
      bind(&ChildGridAddExisting);
    else if (EndsWith(name, u"AddButton"))
      bind(&ChildGridAdd);
    else if (EndsWith(name, u"DelButton"))
      bind(&ChildGridDelete);
  } else if (button != nullptr && !button->OnClick && StartsWith(c->Name(), u"btnChooseDynamicLink")) {
    button->OnClick = TNotifyEvent([self](TObject* s) { ChooseDynamicLinkRecord(*self, s); }, button);
    button->SetEnabled(m.State().FormMode == 0);
  } else if (button != nullptr && !button->OnClick && EndsWith(c->Name(), u"_btnLookupLink")) {
    button->OnClick = TNotifyEvent([self](TObject* s) { LookupLinkClick(*self, s); }, button);
  } else if (rows != nullptr && !rows->BeforePost && StartsWith(c->Name(), u"DynamicMD")) {
    // A new row of a reference through a bundle table brings its bundle row.
    double ref = 0;
    const TTableReference* reference = NumberAfter(c->Name(), 9, ref) ? GetTableReference(ref) : nullptr;
    if (reference != nullptr && reference->ReferenceTypeId == 4 &&
        FindOwned<TDataSet>(form, u"DynamicBMD" + FloatToStr(ref)) != nullptr)
      rows->BeforePost = TDataSetNotifyEvent([self](TDataSet* d) { BundleRowBeforePost(*self, d); }, rows);
  }
}

void HookLinks(TMinder& m, TComponent* form) {
  if (form == nullptr) return;
  for (int i = 0; i < form->ComponentCount(); ++i) {
    TComponent* c = form->Components(i);
    auto* grid = dynamic_cast<TcxGrid*>(c);
    HookLink(m, form, c, grid, grid != nullptr ? nullptr : dynamic_cast<TControl*>(c), dynamic_cast<TDataSet*>(c));
  }
}

}  // namespace minder

// ---- the add menu of a child grid ----

VESK_DEFINE_CLASS(TGridButtonAdd, TComponent, nullptr, nullptr)

TGridButtonAdd::TGridButtonAdd(TComponent* owner, TMinder* minder, TcxGrid* grid)
    : TComponent(owner), Grid(grid), Minder(minder) {}

void TGridButtonAdd::ShowMenu(TControl* button) {
  Button = button;
  if (Menu == nullptr) {
    Menu = new TPopupMenu(Owner());
    for (int i = 0; i < Grid->ViewCount(); ++i) {
      auto* item = new TMenuItem(Owner());
      String caption = u"Добавить";
      if (auto* banded = dynamic_cast<TcxGridBandedTableView*>(Grid->Views(i)); banded != nullptr && banded->Bands()->Count() > 0)
        caption = banded->Bands()->Items(0)->Caption();
      item->SetCaption(caption);
      item->SetTag(i);
      item->OnClick = TNotifyEvent(this, &TGridButtonAdd::MenuItemClick);
      Menu->Items()->Add(item);
    }
    auto* cancel = new TMenuItem(Owner());
    cancel->SetCaption(u"Отмена");
    Menu->Items()->Add(cancel);
  }
  // Beside the button pressed: the focus stays on the grid, whose right edge may be far away.
  const TPoint at = button->ClientToScreen(TPoint{button->Width(), 0});
  Menu->Popup(at.X, at.Y);
}

void TGridButtonAdd::MenuItemClick(TObject* sender) {
  auto* item = dynamic_cast<TMenuItem*>(sender);
  if (item == nullptr || Minder == nullptr || item->Tag() < 0 || item->Tag() >= Grid->ViewCount()) return;
  minder::AddChildRecord(*Minder, Button, Grid, Grid->Views(static_cast<int>(item->Tag())));
}
