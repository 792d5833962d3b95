#include "Selector/Selector.h"

#include "App/EventsKeeper.h"
#include "App/GridUtils.h"
#include "App/TableForm.h"
#include "App/WindowsPanelManager.h"
#include "Forms/LinkValues.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxStyles.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Vcl/Clipbrd.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Menus.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/IniFiles.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Metadata/RightsChecks.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"

#include <cmath>

namespace selector {

String PickWindowSuffix() { return FormatDateTime(u"hhnnsszz", Now()); }

}  // namespace selector

namespace {

constexpr TColor kSeparatorPen = static_cast<TColor>(5927034);
constexpr WORD kKeyC = 67;
constexpr WORD kKeyNumpad3 = 99;  // a virtual-key code, not the letter c

// The key field name without its "_ID".
String WithoutIdSuffix(const String& keyField) { return keyField.size() >= 3 ? keyField.substr(0, keyField.size() - 3) : String(); }

TDataSet* TreeData(TcxDBTreeList* tree) {
  TDataSource* source = tree->DataController()->DataSource();
  return source != nullptr ? source->DataSet() : nullptr;
}

TcxGridTableView* MainView(TcxGrid* grid) { return dynamic_cast<TcxGridTableView*>(grid->ActiveView()); }

TDataSet* GridData(TcxGrid* grid) {
  TcxGridTableView* view = MainView(grid);
  return view != nullptr ? view->DataController()->DataSet() : nullptr;
}

// The first field of the list that the target holds, in the order of the text fields of a key.
TField* FirstTextField(TDataSet* data, const String& first, const String& keyField) {
  for (const String& name : {first, keyField + u"_text", WithoutIdSuffix(keyField) + u"_Name"})
    if (!name.empty())
      if (TField* f = data->FindField(name)) return f;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- the object

TSelector::TSelector(TDataSet* tablesFields, TDataSet* tables, TDataSet* tableReferences, TDataSet* recordPreviewFields,
                     TDataSet* directories, TDataSet* historyTables, TDataSet* contextIndexes,
                     TComponent* editStyleController, TcxCustomStyleSheet* gridStyleSheet, TColorScheme* colors,
                     TCustomImageList* buttonImages, TCreatedButtonEditLinks* buttonEditLinks, TFetchData fetchData)
    : FTablesFields(tablesFields),
      FTables(tables),
      FTableReferences(tableReferences),
      FRecordPreviewFields(recordPreviewFields),
      FDirectories(directories),
      FHistoryTables(historyTables),
      FContextIndexes(contextIndexes),
      FButtonEditLinks(buttonEditLinks),
      FFetchData(std::move(fetchData)),
      FEditStyleController(editStyleController),
      FGridStyleSheet(gridStyleSheet),
      FColors(colors),
      FButtonImages(buttonImages) {
  for (TDataSet* d : {FTablesFields, FTables, FTableReferences, FRecordPreviewFields})
    if (d != nullptr && !d->Active()) d->Open();
  FKeyboardLayout = GetCurrentLayoutName();
}

TSelector::~TSelector() = default;

TColor TSelector::Colour(int index) const { return FColors != nullptr ? (*FColors)[index] : clBtnFace; }

TDataSource* TSelector::GetDataSource(TDataSource* source, const String& tableName, int mode, TComponent* owner,
                                      TPacker* request, bool copy) {
  if (source == nullptr) source = new TDataSource(owner);
  TDataSet* data = nullptr;
  if (FFetchData) {
    if (request != nullptr && request->Count() > 0)
      data = FFetchData(String(), 1, source->DataSet(), 0, copy, request);
    else
      data = FFetchData(tableName, mode, source->DataSet(), 0, copy, nullptr);
  }
  if (data == nullptr) return nullptr;
  source->SetDataSet(data);
  if (data->Owner() == nullptr && owner != nullptr) owner->InsertComponent(data);
  return source;
}

TSelectorButtons TSelector::GetToolbarButtons(TComponent* window) {
  TSelectorButtons set;
  const char16_t* marks[] = {u"pnlNew", u"pnlEdit", u"pnlDel", u"btnUnion", u"pnlExportToExcel", u"pnlRefresh"};
  for (int i = 0; i < 6; ++i)
    if (window != nullptr && window->FindComponent(marks[i]) != nullptr) set.set(static_cast<std::size_t>(i));
  return set;
}

bool TSelector::IsHistoryChecked() const { return FTargetEdit != nullptr && IsUserButtonChecked(FTargetEdit); }

void TSelector::AttachHookData(TComponent* window, double tableId) {
  auto* hook = new THookData(window);
  hook->SetName(kHookDataName);
  hook->TableId = tableId;
  hook->SubTableID = 0;
  hook->SavedTableID = 0;
  hook->SavedSubTableID = 0;
}

void TSelector::BuildTreeListColumns(TcxDBTreeList* tree) {
  TDataSet* data = TreeData(tree);
  if (data == nullptr) return;
  const String parentField = UpperCase(tree->DataController()->ParentField());
  const bool showIds = ShowIds();
  for (int i = 0; i < data->FieldCount(); ++i) {
    TField* field = data->Fields()->Fields(i);
    TcxTreeListColumn* column = tree->CreateColumn();
    if (field->DataType() == ftBoolean) column->SetPropertiesClass(&TcxCheckBoxProperties::StaticClass());
    column->SetCaption(field->DisplayLabel());
    column->DataBinding()->SetFieldName(field->FieldName());
    const String name = UpperCase(field->FieldName());
    bool visible = field->Visible();
    // "Parent_ID" hides "Parent": the parent field is the key's name with "Parent_" before it.
    if (parentField.size() == name.size() + 3 && parentField.rfind(name, 0) == 0) visible = false;
    if (!showIds && name.size() >= 2 && name.ends_with(u"ID"))
      visible = false;
    else if (column->Caption() == field->FieldName())
      visible = false;
    column->SetVisible(visible);
  }
}

void TSelector::SetResultTreeOptions(TcxDBTreeList* tree, TComponent* window) const {
  tree->OptionsView()->SetColumnAutoWidth(true);
  tree->OptionsData()->SetInserting(false);
  tree->OptionsData()->SetDeleting(false);
  // Rows of a list are changed in their record forms, as in a grid list: a name typed into a cell
  // would be stored nowhere.
  tree->OptionsData()->SetEditing(false);
  tree->OptionsData()->SetCaseInsensitive(true);
  tree->OptionsBehavior()->SetExpandOnDblClick(false);
  tree->OptionsSelection()->SetCellSelect(false);
  tree->OptionsBehavior()->SetIncSearch(true);
  tree->OptionsBehavior()->SetExpandOnIncSearch(true);
  tree->OptionsSelection()->SetMultiSelect(FTransferToDataSet || window->FindComponent(u"pnlUserToolbar") != nullptr ||
                                           window->FindComponent(u"btnUnion") != nullptr);
}

void TSelector::SetResultViewOptions(TcxGridTableView* view) {
  view->OptionsData()->SetDeleting(false);
  view->OptionsData()->SetInserting(false);
  view->OptionsData()->SetEditing(false);
  view->OptionsSelection()->SetCellSelect(false);
  view->OptionsSelection()->SetMultiSelect(true);
  view->OptionsSelection()->SetHideSelection(false);
}

// ---------------------------------------------------------------- the list window

bool TSelector::ShowList(double* id, String* text, double tableId, const String& displayField,
                         TWinControl* parentPanel, TMinderEvents* events, bool showHeader, TSelectorButtons buttons,
                         const AnsiString& requestPacket, TDataSet* targetDataSet, const String& targetKeyField,
                         int transferMode, TComponent* owner, double* targetId, TcxCustomButtonEdit* targetEdit) {
  FTargetId = targetId;
  FTargetEdit = targetEdit;
  FDisplayField = ToAnsi(displayField);
  FTargetDataSet = targetDataSet;
  FTargetKeyField = targetKeyField;
  FTransferMode = transferMode;
  FPickForField = targetId != nullptr || targetEdit != nullptr || targetDataSet != nullptr || OnChosen;
  FTransferToDataSet = targetDataSet != nullptr;
  FShowHeader = showHeader;

  const TTableInfo* table = GetTableInfo(tableId);
  if (table == nullptr) {
    Beep();
    return false;
  }
  // What the table or the user's roles refuse is not offered; a record opens for viewing all the same.
  if (!TableOffers(*table, 1)) buttons.reset(selector::sbNew);
  if (!table->UserCanUpdate) buttons.reset(selector::sbEdit);
  if (!TableOffers(*table, kActionDeleteNumber)) buttons.reset(selector::sbDelete);
  if (!(table->UserCanUnion && IsSystemAdministrator())) buttons.reset(selector::sbUnion);

  FEvents = events;
  FDocked = parentPanel != nullptr;
  // A window opened from a window in its modal loop must be modal too.
  if (FDocked && OwnerInModalLoop(owner)) {
    FDocked = false;
    parentPanel = nullptr;
  }

  const String caption = table->TableCaption;
  const String tableName = table->TableName;
  const String keyField = GetPrimaryKeyField(tableId);
  if (tableName.empty() || keyField.empty()) {
    Beep();
    return false;
  }

  auto* form = new TForm(owner);
  form->SetKeyPreview(true);
  form->SetHeight(400);
  form->SetWidth(450);
  form->SetCaption(caption);
  form->SetPosition(poScreenCenter);
  form->SetColor(Colour(0));
  if (EventsKeeper != nullptr) {
    form->OnMouseWheelDown = EventsKeeper->WheelDownEvent;
    form->OnMouseWheelUp = EventsKeeper->WheelUpEvent;
  }
  AttachHookData(form, tableId);
  FForm = form;

  if (FDocked) {
    String name = u"frm" + tableName;
    if (FPickForField) name += selector::PickWindowSuffix();
    form->SetName(forms::ValidComponentName(name));
    form->SetParent(parentPanel);
    form->SetBounds(0, 0, parentPanel->Width(), parentPanel->Height());
    form->SetAlign(alClient);
    form->SetBorderStyle(bsNone);
  }

  if (!FDocked || FPickForField) {
    auto* bottom = new TPanel(form);
    bottom->SetParent(form);
    bottom->SetAlign(alBottom);
    bottom->SetHeight(40);
    bottom->SetBevelOuter(bvNone);
    bottom->SetCaption(String());
    bottom->SetColor(Colour(0));
    auto* shape = new TShape(form);
    shape->SetParent(bottom);
    shape->Pen()->SetColor(kSeparatorPen);
    shape->SetBounds(8, 3, bottom->Width() - 16, 3);
    shape->SetAnchors({akLeft, akTop, akRight});
    auto button = [&](const char16_t* name, const String& label, int left) {
      auto* b = new TcxButton(form);
      b->SetName(name);
      b->SetParent(bottom);
      b->SetLeft(left);
      b->SetTop(9);
      b->SetAnchors({akTop, akRight});
      b->SetCaption(label);
      b->Colors()->SetDefault(bottom->Color());
      b->LookAndFeel()->SetNativeStyle(true);
      return b;
    };
    TcxButton* ok = button(u"btnOk", Lang(u"s_select"), 280);
    TcxButton* cancel = button(u"btnCancel", Lang(u"cancel"), 360);
    cancel->SetCancel(true);
    if (FPickForField) {
      ok->OnClick = TNotifyEvent(this, &TSelector::OkButtonClick);
      cancel->OnClick = TNotifyEvent(this, &TSelector::CancelButtonClick);
    } else {
      ok->SetModalResult(mrOk);
      cancel->SetModalResult(mrCancel);
    }
  }

  if (FDocked || FPickForField) CreateToolBar(form, buttons, tableId);
  // The header panel belongs to the search window's work; the list window shows the caption only.

  FNotDirectory = FDirectories == nullptr ||
                  !FDirectories->Locate(u"Table_ID", Variant(tableId), TLocateOptions());

  auto* popup = FindOwned<TComponent>(form, u"SelectorBarPopupMenu");
  TcxDBTreeList* tree = nullptr;
  TcxGrid* grid = nullptr;
  TcxGridDBTableView* view = nullptr;
  auto* source = new TDataSource(form);
  if (table->Tree) {
    tree = new TcxDBTreeList(form);
    tree->SetName(u"grdMain");
    tree->SetParent(form);
    if (auto* menu = dynamic_cast<TPopupMenu*>(popup)) tree->SetPopupMenu(menu);
    if (FGridStyleSheet != nullptr)
      if (auto* styles = dynamic_cast<TcxGridTableViewStyles*>(FGridStyleSheet->Styles())) {
        tree->Styles()->SetColumnHeader(styles->Header());
        tree->Styles()->SetFooter(styles->Footer());
        tree->Styles()->SetInactive(styles->Inactive());
        tree->Styles()->SetSelection(styles->Selection());
      }
    tree->DataController()->SetKeyField(keyField);
    tree->DataController()->SetParentField(u"Parent_" + keyField);
    SetResultTreeOptions(tree, form);
    tree->SetAlign(alClient);
  } else {
    grid = new TcxGrid(form);
    grid->SetName(u"grdMain");
    grid->SetParent(form);
    grid->SetAlign(alClient);
    grid->SetBorderStyle(cxcbsNone);
    view = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
    grid->Levels()->Add()->SetGridView(view);
    view->OnKeyUp = TKeyEvent(this, &TSelector::GridKeyUp);
    if (auto* menu = dynamic_cast<TPopupMenu*>(popup)) view->SetPopupMenu(menu);
    SetResultViewOptions(view);
    view->OptionsView()->SetColumnAutoWidth(true);
    view->OptionsSelection()->SetHideFocusRectOnExit(false);
  }

  FTableName = tableName;
  FTableId = tableId;
  FRequestPacket = requestPacket;
  {
    AnsiString requestText = requestPacket;
    TPacker request(&requestText);
    GetDataSource(source, tableName, 0, form, &request, FNotDirectory);
  }
  if (tree != nullptr)
    tree->DataController()->SetDataSource(source);
  else
    view->DataController()->SetDataSource(source);
  TDataSet* data = source->DataSet();

  const TNotifyEvent dblClick =
      FPickForField ? TNotifyEvent(this, &TSelector::OkButtonClick) : TNotifyEvent(this, &TSelector::ListDblClick);
  const TKeyEvent keyDown = FEvents != nullptr ? FEvents->ControlKeyDown : TKeyEvent();
  if (tree != nullptr) {
    tree->OnDblClick = dblClick;
    if (EventsKeeper != nullptr)
      tree->OnColumnHeaderClick = TcxTreeListColumnEvent(EventsKeeper, &TEventsKeeper::TreeListColumnHeaderClick);
    tree->OnKeyDown = keyDown;
    BuildTreeListColumns(tree);
    for (int i = 0; i < tree->ColumnCount(); ++i) {
      TcxTreeListColumn* column = tree->Columns(i);
      if (column->Visible() && UpperCase(column->DataBinding()->FieldName()) != u"LVL") {
        tree->OptionsBehavior()->SetIncSearchItem(column);
        break;
      }
    }
  } else {
    view->OnDblClick = dblClick;
    view->OnKeyDown = keyDown;
    if (data != nullptr) AddFieldsToCXGridView(view, data, true, tableId);
    view->OptionsView()->SetGroupByBox(view->ColumnCount() >= 2);
    if (FGridStyleSheet != nullptr) view->Styles()->SetStyleSheet(FGridStyleSheet);
    view->OptionsBehavior()->SetIncSearch(true);
    for (int i = 0; i < view->ColumnCount(); ++i)
      if (EventsKeeper != nullptr)
        view->Columns(i)->OnHeaderClick = TNotifyEvent(EventsKeeper, &TEventsKeeper::GridColumnHeaderClick);
  }

  if (FNotDirectory) {
    CreateChildGridPanel(form, form, FEvents, tableId);
    // Only a data set of the window's own takes the window's name for it.
    if (data != nullptr && data->Owner() == form) {
      data->SetName(u"SelectorDataSet");
      if (FEvents != nullptr) data->AfterScroll = FEvents->ShowChildGrid;
    }
  }

  // No record is 0: there is nothing to stand on, and no need to walk the rows for it.
  if (data != nullptr && data->Active() && id != nullptr && *id != 0 && data->FindField(keyField) != nullptr)
    data->Locate(keyField, Variant(*id), TLocateOptions());

  if (grid != nullptr) LoadGridLayoutOf(grid, tableName);

  if (!FDocked) {
    form->OnShow = TNotifyEvent(this, &TSelector::ListFormShow);
    form->OnClose = TCloseEvent(this, &TSelector::ListFormClose);
    bool chosen = false;
    std::unique_ptr<TForm> window(form);
    int result = mrNone;
    FModalRunning = true;
    try {
      result = form->ShowModal();
    } catch (...) {
      FModalRunning = false;
      FForm = nullptr;
      throw;
    }
    FModalRunning = false;
    if (result == mrOk) {
      data = tree != nullptr ? TreeData(tree) : view->DataController()->DataSet();
      if (FTransferToDataSet) {
        if (tree != nullptr)
          TransferTreeSelection(tree, FTargetDataSet, FTransferMode, FTargetKeyField, keyField);
        else
          TransferGridSelection(view, FTargetDataSet, FTransferMode, FTargetKeyField, keyField);
      } else if (data != nullptr && data->Active() && !data->IsEmpty()) {
        ChooseResult(data, id, text, keyField);
      }
      if (grid != nullptr) SaveGridLayoutOf(grid, tableName);
      chosen = true;
    }
    FForm = nullptr;
    if (chosen && !FTransferToDataSet && id != nullptr) TellChosen(*id);
    return chosen;
  }

  form->OnClose = TCloseEvent(this, &TSelector::BrowseWindowClose);
  if (parentPanel->Name() == u"pnlFrms" && WindowsMan != nullptr) {
    // Leaving the program, or the session, with the list open closes it as its own button does, so
    // that its grouping and sort are kept as they are when it is closed first.
    const TComponentRef<TCustomForm> shown(form);
    WindowsMan->AddNewForm(form, true, true, false, TFormCloseCallback([shown] {
                             if (TCustomForm* open = shown.Get()) open->Close();
                             return true;
                           }, this));
  }
  form->Show();
  if (!FPickForField && table->BrowserRefreshTimeout > 0) {
    auto* timer = new TTimer(form);
    timer->SetName(u"tmrRefresh");
    timer->OnTimer = TNotifyEvent(this, &TSelector::RefreshData);
    timer->SetInterval(static_cast<std::uint32_t>(table->BrowserRefreshTimeout * 1000));
    timer->SetEnabled(true);
  }
  return false;
}

void TSelector::TellChosen(double key) const {
  if (!OnChosen || key <= 0) return;
  // The handler may end this selector's window or its owner's: it runs on a copy.
  const auto tell = OnChosen;
  tell(key);
}

void TSelector::ChooseResult(TDataSet* data, double* id, String* text, const String& keyField) {
  if (TField* key = data->FindField(keyField); key != nullptr && id != nullptr) *id = key->AsFloat();
  if (text == nullptr) return;
  const String first = !FDisplayField.empty() ? rtl::AnsiToString(FDisplayField) : WithoutIdSuffix(keyField);
  if (TField* f = FirstTextField(data, first, keyField))
    *text = f->AsString();
  else
    *text = GetRecordPreviewText(data, FRecordPreviewFields, FTableId);
}

// ---------------------------------------------------------------- handlers

void TSelector::BrowseWindowClose(TObject*, TCloseAction& Action) {
  if (FForm != nullptr) {
    THookData* hook = FindHookData(FForm);
    if (hook != nullptr && GetTableInfo(hook->TableId) != nullptr)
      if (auto* grid = FindOwned<TcxGrid>(FForm, u"grdMain")) SaveGridLayoutOf(grid, FTableName);
  }
  Action = caFree;
  // The window goes; the selector may outlive it in its controller's list.
  FForm = nullptr;
}

void TSelector::GridKeyUp(TObject*, WORD& Key, TShiftState Shift) {
  if ((Key == kKeyC || Key == kKeyNumpad3 || Key == VK_INSERT) && Shift.Contains(ssCtrl)) {
    Key = 0;
    Clipboard()->SetAsText(u"Empty");
  }
}

void TSelector::ListDblClick(TObject*) {
  if (FForm == nullptr) return;
  if (!FDocked) {
    FForm->SetModalResult(mrOk);
    return;
  }
  if (auto* edit = FindOwned<TWinControl>(FForm, u"btnEdit")) {
    if (edit->CanFocus()) edit->SetFocus();
    edit->Click();
  }
}

void TSelector::OkButtonClick(TObject*) {
  if (IsInsideEncryption() || FForm == nullptr) return;
  THookData* hook = FindHookData(FForm);
  if (hook == nullptr || GetTableInfo(hook->TableId) == nullptr) {
    Beep();
    return;
  }
  const String keyField = GetPrimaryKeyField(hook->SubTableID != 0 ? hook->SubTableID : hook->TableId);
  auto* tree = FindOwned<TcxDBTreeList>(FForm, u"grdMain");
  auto* grid = FindOwned<TcxGrid>(FForm, u"grdMain");
  TDataSet* data = nullptr;
  if (tree != nullptr) {
    data = TreeData(tree);
  } else if (grid != nullptr) {
    data = GridData(grid);
    if (data != nullptr && (!grid->Visible() || !data->Active() || data->IsEmpty())) data = nullptr;
  }
  if (data == nullptr) {
    Beep();
    return;
  }
  if (FTransferToDataSet) {
    if (tree != nullptr)
      TransferTreeSelection(tree, FTargetDataSet, FTransferMode, FTargetKeyField, keyField);
    else
      TransferGridSelection(MainView(grid), FTargetDataSet, FTransferMode, FTargetKeyField, keyField);
  }
  double chosen = 0;
  if (!FTransferToDataSet) {
    try {
      TField* key = data->FindField(keyField);
      chosen = key != nullptr ? key->AsFloat() : 0;
      ShowLinkValue(FTargetEdit, FTargetId, data, hook, keyField, chosen);
      if (FTargetId != nullptr) *FTargetId = chosen;
    } catch (const std::exception& e) {
      WriteLog(u"TSelector", u"OkButtonClick: " + rtl::Utf8ToString(e.what()), llError);
      return;
    }
  }
  FForm->SetModalResult(mrOk);
  if (FForm->Modal()) return;
  FForm->Close();
  TellChosen(chosen);
}

void TSelector::CancelButtonClick(TObject*) {
  if (FForm != nullptr) FForm->Close();
}

void TSelector::CloseButtonClick(TObject*) {
  if (FForm == nullptr) return;
  FForm->Hide();
  FForm->Close();
}

void TSelector::ListFormShow(TObject* Sender) {
  auto* form = dynamic_cast<TCustomForm*>(Sender);
  if (form == nullptr) return;
  if (auto* ok = FindOwned<TWinControl>(form, u"btnOk"); ok != nullptr && ok->CanFocus()) ok->SetFocus();
  THookData* hook = FindHookData(form);
  const TTableInfo* table = hook != nullptr ? GetTableInfo(hook->TableId) : nullptr;
  TMemIniFile* ini = GetLayoutIniFile();
  if (table == nullptr || ini == nullptr) return;
  const String& section = table->TableName;
  int width = ini->ReadInteger(section, u"Width", -1);
  int height = ini->ReadInteger(section, u"Height", -1);
  int top = ini->ReadInteger(section, u"Top", -1);
  int left = ini->ReadInteger(section, u"Left", -1);
  if (width == -1 && height == -1 && top == -1 && left == -1) return;
  top = std::min(std::max(top, 1), Screen->DesktopHeight() - 20);
  left = std::min(std::max(left, 1), Screen->DesktopWidth() - 20);
  // A size no window can have (a damaged file) keeps the window's own.
  if (width > 0) form->SetWidth(width);
  if (height > 0) form->SetHeight(height);
  form->SetTop(top);
  form->SetLeft(left);
}

void TSelector::ListFormClose(TObject* Sender, TCloseAction&) {
  auto* form = dynamic_cast<TCustomForm*>(Sender);
  if (form == nullptr) return;
  THookData* hook = FindHookData(form);
  const TTableInfo* table = hook != nullptr ? GetTableInfo(hook->TableId) : nullptr;
  TMemIniFile* ini = GetLayoutIniFile();
  if (table == nullptr || ini == nullptr) return;
  const String& section = table->TableName;
  ini->WriteInteger(section, u"Width", form->Width());
  ini->WriteInteger(section, u"Height", form->Height());
  ini->WriteInteger(section, u"Top", form->Top());
  ini->WriteInteger(section, u"Left", form->Left());
  ini->UpdateFile();
}

// ---------------------------------------------------------------- result transfer

void TSelector::TransferRecord(TDataSet* source, TDataSet* target, int mode, const String& targetKeyField,
                               const String& sourceKeyField, const String& textField,
                               const std::function<TField*(const String&)>& columnField, double tableId) {
  TField* sourceKey = source->FindField(sourceKeyField);
  if (sourceKey == nullptr) return;
  target->Append();
  try {
    if (mode == 1) {
      target->FieldByName(targetKeyField)->SetAsFloat(sourceKey->AsFloat());
      TField* shown = columnField(textField);
      target->FieldByName(textField)->SetAsString(shown != nullptr ? shown->AsString()
                                                                  : GetRecordPreviewText(source, FRecordPreviewFields, tableId));
    } else {
      for (int i = 0; i < target->FieldCount(); ++i) {
        TField* into = target->Fields()->Fields(i);
        TField* from = columnField(into->FieldName());
        // Text goes to text whether it is held as bytes or as UTF-16.
        const auto text = [](const TField* f) { return f->DataType() == ftString || f->DataType() == ftWideString; };
        if (from != nullptr && (from->DataType() == into->DataType() || (text(from) && text(into))))
          into->SetValue(from->Value());
        else if (from == nullptr && CompareText(into->FieldName() + u"_ID", targetKeyField) == 0)
          into->SetAsString(GetRecordPreviewText(source, FRecordPreviewFields, tableId));
      }
    }
    target->Post();
  } catch (...) {
    target->Cancel();
    throw;
  }
}

namespace {

// The text field of a mode-1 transfer; empty when the target has none (the transfer is then a
// mode-0 one).
String TargetTextField(TDataSet* target, const String& targetKeyField) {
  const String base = WithoutIdSuffix(targetKeyField);
  for (const String& name : {base, base + u"_text", WithoutIdSuffix(base) + u"_Name"})
    if (!name.empty() && target->FindField(name) != nullptr) return name;
  return String();
}

bool AlreadyThere(TDataSet* target, const String& targetKeyField, const Variant& key) {
  return !key.IsNull() && target->Locate(targetKeyField, key, TLocateOptions());
}

}  // namespace

void TSelector::TransferTreeSelection(TcxDBTreeList* tree, TDataSet* target, int mode, const String& targetKeyField,
                                      const String& sourceKeyField) {
  if (tree == nullptr || target == nullptr || targetKeyField.empty() || tree->SelectionCount() == 0) return;
  TDataSet* source = TreeData(tree);
  if (source == nullptr) return;
  String textField;
  if (mode == 1 && (textField = TargetTextField(target, targetKeyField)).empty()) mode = 0;
  const double tableId = FForm != nullptr && FindHookData(FForm) != nullptr ? FindHookData(FForm)->TableId : FTableId;
  std::vector<Variant> keys;
  for (int i = 0; i < tree->SelectionCount(); ++i) keys.push_back(tree->Selections(i)->KeyValue());
  TBookmark back = source->GetBookmark();
  source->DisableControls();
  try {
    for (const Variant& key : keys) {
      if (AlreadyThere(target, targetKeyField, key)) continue;
      // The record is found by the column named like the target's key, else by the tree's own key.
      const bool byTargetKey = tree->GetColumnByFieldName(targetKeyField) != nullptr && source->FindField(targetKeyField);
      if (!source->Locate(byTargetKey ? targetKeyField : sourceKeyField, key, TLocateOptions())) continue;
      TransferRecord(source, target, mode, targetKeyField, sourceKeyField, textField,
                     [&](const String& name) -> TField* {
                       return tree->GetColumnByFieldName(name) != nullptr ? source->FindField(name) : nullptr;
                     },
                     tableId);
    }
  } catch (...) {
    if (source->BookmarkValid(back)) source->GotoBookmark(back);
    source->EnableControls();
    throw;
  }
  if (source->BookmarkValid(back)) source->GotoBookmark(back);
  source->EnableControls();
}

void TSelector::TransferGridSelection(TcxGridTableView* view, TDataSet* target, int mode,
                                      const String& targetKeyField, const String& sourceKeyField) {
  if (view == nullptr || target == nullptr || targetKeyField.empty()) return;
  TcxGridTableController* controller = view->Controller();
  if (controller->SelectedRecordCount() == 0) return;
  TDataSet* source = view->DataController()->DataSet();
  if (source == nullptr) return;
  String textField;
  if (mode == 1 && (textField = TargetTextField(target, targetKeyField)).empty()) mode = 0;
  const double tableId = FForm != nullptr && FindHookData(FForm) != nullptr ? FindHookData(FForm)->TableId : FTableId;
  std::vector<int> records;
  for (int i = 0; i < controller->SelectedRecordCount(); ++i)
    records.push_back(controller->SelectedRecords(i)->RecordIndex());
  for (int record : records) {
    if (record < 0) continue;
    controller->SetFocusedRecordIndex(record);
    TField* key = source->FindField(sourceKeyField);
    if (key == nullptr || AlreadyThere(target, targetKeyField, key->Value())) continue;
    TransferRecord(source, target, mode, targetKeyField, sourceKeyField, textField,
                   [&](const String& name) -> TField* {
                     return view->GetColumnByFieldName(name) != nullptr ? source->FindField(name) : nullptr;
                   },
                   tableId);
  }
}


bool TSelector::OwnerInModalLoop(TComponent* owner) const {
  if (FEvents == nullptr || FEvents->Owner == nullptr) return false;
  const auto& selectors = FEvents->Owner->State().SelectorsForDelete;
  for (auto it = selectors.rbegin(); it != selectors.rend(); ++it) {
    const TSelector* other = it->get();
    if (other == this || other == nullptr || other->FForm == nullptr || other->FForm != owner) continue;
    return other->FModalRunning;
  }
  return false;
}
