// The form tools around a save and the grids: the reload of a tree directory's local copy, the
// reopen of a saved record in a fresh form, the floating toolbars of the grids and the blob menu.

#include "Minder/Minder.h"

#include "App/TableForm.h"
#include "DynoForms/ClientStoreDirectories.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Menus.h"
#include "Utils/Data/MemData.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MetadataCache.h"

#include <algorithm>

namespace minder {

void ReloadTreeDirectory(TMinder& m) {
  TMinderState& state = m.State();
  THookData* hook = state.CreatedForm != nullptr ? FindHookData(state.CreatedForm) : nullptr;
  if (hook == nullptr || hook->TableId <= 0 || state.DataModule == nullptr) return;
  TTableInfo* table = GetTableInfo(hook->TableId);
  if (table == nullptr || !table->Tree) return;
  auto* directories = dynamic_cast<TDataSet*>(state.DataModule->FindComponent(u"mddirDIRECTORIES"));
  if (directories == nullptr || !directories->Active()) return;
  auto* copy = dynamic_cast<TdxMemData*>(state.DataModule->FindComponent(u"mddir" + table->TableName));
  if (copy == nullptr) return;
  TField* tableField = directories->FindField(u"Table_ID");
  TField* idField = directories->FindField(u"Directory_ID");
  if (tableField == nullptr || idField == nullptr) return;
  const String wanted = FloatToStr(hook->TableId);
  TBookmark mark = directories->GetBookmark();
  double directoryId = 0;
  bool found = false;
  for (directories->First(); !directories->Eof() && !found; directories->Next()) {
    if (tableField->AsString() != wanted) continue;
    directoryId = idField->AsFloat();
    found = true;
  }
  directories->GotoBookmark(mark);
  directories->FreeBookmark(mark);
  if (!found) return;
  TClientStoreDirectories* store = TClientStoreDirectories::Instance();
  if (store == nullptr) return;
  if (copy->Active()) copy->Close();
  store->GetDirectory(copy, false, directoryId);
}

void ReopenAfterSave(TMinder& m) {
  TMinderState& state = m.State();
  if (state.CloseAfterSave || state.Embedded || state.WorkOnlyWithDataSet || state.ClearAfterSave) return;
  WriteLog(u"ActionsIsDone", u"arOK:((TForm*)CreatedForm)->Close()", 0);
  if (TTableInfo* table = GetTableInfo(state.TableID); table != nullptr && table->Virtual) return;
  TOpenParams p;
  const String contextValue = state.ContextValue;
  p.RecordID = state.RecordID;
  p.ShowPickerHeader = state.ShowPickerHeader;
  p.FormMode = state.FormMode;
  p.Parent = state.CreatedForm != nullptr ? state.CreatedForm->Parent() : nullptr;
  p.DataModule = state.DataModule;
  p.ReturnIntoDataSet = state.ReturnIntoDataSet.Get();
  p.ReturnIntoSource = state.ReturnIntoDataSet.Source();
  p.StyleSheet = state.StyleSheet;
  p.ColourScheme = state.ColourScheme;
  p.KeepDynamicRow = state.KeepDynamicRow;
  p.Embedded = state.Embedded;
  // A record data set of the controller's own goes with the closed form; the new one makes its own.
  p.DataSet = state.OwnsDynamicDataSet ? nullptr : state.DynamicDataSet;
  p.WorkOnlyWithDataSet = state.WorkOnlyWithDataSet;
  // The lists die with the closed form's controller: the new open gets copies.
  auto hidden = std::make_shared<TStringList>();
  auto readOnly = std::make_shared<TStringList>();
  hidden->SetText(state.HiddenFields->Text());
  readOnly->SetText(state.ReadOnlyFields->Text());
  p.HiddenFields = hidden.get();
  p.ReadOnlyFields = readOnly.get();
  p.ReturnIntoEdit = state.ReturnIntoEdit;
  p.ReturnIntoID = state.ReturnIntoID;
  p.TableID = state.TableID;
  if (state.CreatedForm != nullptr) state.CreatedForm->Close();
  // The closed form goes here, with this controller; only the copies above are used below.
  Application->ProcessMessages();
  TMinder* reopened = CreateMinder(nullptr, nullptr);
  reopened->State().ContextValue = contextValue;
  OpenAndRelease(reopened, p);
}

void ToolBarTimer(TMinder& m) {
  if (m.State().CreatedForm == nullptr) return;
  TComponent* form = m.State().CreatedForm;
  for (int i = 0; i < form->ComponentCount(); ++i) {
    auto* grid = dynamic_cast<TcxGrid*>(form->Components(i));
    if (grid == nullptr) continue;
    auto* panel = dynamic_cast<TControl*>(form->FindComponent(grid->Name() + u"ToolBarPanel"));
    if (panel == nullptr) continue;
    const TPoint at = grid->ScreenToClient(Mouse->CursorPos());
    const bool inside = at.X >= 0 && at.X < grid->Width() && at.Y >= 0 && at.Y < grid->Height();
    if (inside && !panel->Visible()) {
      panel->SetVisible(grid->Visible());
    } else if (!inside && panel->Visible()) {
      panel->SetVisible(false);
    }
  }
}

namespace {
constexpr int kEditButtonWidth = 17;
constexpr std::u16string_view kSavePrefix = u"MenuBlobSave_";
constexpr std::u16string_view kOpenPrefix = u"MenuBlobOpen_";
}  // namespace

void ShowBlobMenu(TMinder& m, TcxCustomEdit* edit) {
  if (edit == nullptr) return;
  TComponent* form = edit->Owner();
  const String menuName = u"MenuBlob" + edit->Name();
  auto* menu = form != nullptr ? dynamic_cast<TPopupMenu*>(form->FindComponent(menuName)) : nullptr;
  if (menu == nullptr) {
    menu = new TPopupMenu(form);
    menu->SetName(menuName);
    TMinder* self = &m;
    const struct {
      std::u16string_view prefix;
      const char16_t* caption;
      int action;
    } items[] = {{kSavePrefix, u"Сохранить как ", kBlobSaveAs}, {kOpenPrefix, u"Открыть", kBlobOpen}, {{}, u"Отмена", 0}};
    for (const auto& it : items) {
      auto* item = new TMenuItem(form);
      item->SetCaption(it.caption);
      if (it.action != 0) {
        item->SetName(String(it.prefix) + edit->Name());
        const int action = it.action;
        item->OnClick = TNotifyEvent([self, action](TObject* sender) {
          BlobMenuClick(*self, dynamic_cast<TComponent*>(sender), action);
        });
      }
      menu->Items()->Add(item);
    }
  }
  // Under the edit's buttons, where the user pressed: the control that has the focus may be any
  // other, as far away as the form's other corner.
  int buttons = 0;
  if (auto* withButtons = dynamic_cast<TcxCustomButtonEdit*>(edit))
    for (int i = 0; i < withButtons->Properties()->Buttons()->Count(); ++i)
      if (TcxEditButton* b = withButtons->Properties()->Buttons()->Items(i); b->Visible())
        buttons += b->Width() > 0 ? b->Width() : kEditButtonWidth;
  const TPoint corner = edit->ClientToScreen(TPoint{std::max(0, edit->Width() - buttons), edit->Height()});
  menu->Popup(corner.X, corner.Y);
}

void BlobMenuClick(TMinder& m, TComponent* item, int action) {
  TMinderState& state = m.State();
  if (item == nullptr || item->Name().size() <= kSavePrefix.size()) return;
  const String editName = item->Name().substr(kSavePrefix.size());
  TComponent* form = item->Owner();
  auto* edit = form != nullptr ? dynamic_cast<TcxCustomEdit*>(form->FindComponent(editName)) : nullptr;
  if (edit == nullptr) return;
  String fieldName = editName;
  static constexpr std::u16string_view kSimple = u"_Simple";
  if (fieldName.ends_with(kSimple)) fieldName.resize(fieldName.size() - kSimple.size());
  fieldName = fieldName.size() > 3 ? fieldName.substr(3) : String();
  THookData* hook = FindHookData(form);
  if (hook == nullptr) {
    Beep();
    return;
  }
  const double tableId = hook->TableId != 0 ? hook->TableId : state.TableID;
  if (tableId == 0 || GetFieldInfo(GetFieldId(fieldName, tableId)) == nullptr) {
    Beep();
    return;
  }
  if (edit->Text().empty()) {
    Beep();
    Application->MessageBox(u"К записи не прикреплен файл: " +
                                String(action == kBlobOpen ? u"открывать нечего." : u"сохранять нечего."),
                            Lang(u"attention"), MB_ICONWARNING);
    return;
  }
  DownloadBlob(m, editName.substr(3), edit->Text(), action == kBlobSaveAs, action == kBlobOpen, state.RecordID,
               state.TableID);
}

}  // namespace minder
