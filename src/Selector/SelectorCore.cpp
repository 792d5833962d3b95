#include "Selector/Selector.h"

#include "App/GridUtils.h"
#include "Forms/MinderBase.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Utils/Metadata/LangResources.h"
#include "Platform/Db/DataSet.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"

#include <algorithm>

TSelector::TSelector(TDataSet* tablesFields, TDataSet* tables, TDataSet* tableReferences,
                     TDataSet* recordPreviewFields, TDataSet* directories, TDataSet* historyTables,
                     TDataSet* contextIndexes, TcxEditStyleController* editStyleController,
                     TcxCustomStyleSheet* gridStyleSheet, TColorScheme* colors, TComponent* buttonImages,
                     TCreatedButtonEditLinks* buttonEditLinks, TMinder::TGetDataSet fetchData)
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

TDataSource* TSelector::GetDataSource(TDataSource* source, const String& tableName, int mode, TComponent* owner,
                                      TPacker* request, bool copy) {
  if (source == nullptr) source = new TDataSource(owner);
  if (!FFetchData) return nullptr;
  TDataSet* current = source->DataSet();
  TDataSet* data = request != nullptr && request->Count() > 0
                       ? FFetchData(String(), 1, request, copy, false, current)
                       : FFetchData(tableName, mode, nullptr, copy, false, current);
  if (data == nullptr) return nullptr;
  source->SetDataSet(data);
  if (data->Owner() == nullptr && owner != nullptr) owner->InsertComponent(data);
  return source;
}

TSelectorButtons TSelector::GetToolbarButtons(TComponent* window) {
  static constexpr const char16_t* kMarks[] = {u"pnlNew", u"pnlEdit", u"pnlDel", u"btnUnion", u"pnlExportToExcel",
                                               u"pnlRefresh"};
  TSelectorButtons buttons;
  if (window == nullptr) return buttons;
  for (std::size_t i = 0; i < std::size(kMarks); ++i)
    if (window->FindComponent(kMarks[i]) != nullptr) buttons.set(i);
  return buttons;
}

bool TSelector::IsHistoryChecked() {
  // The history switch belongs to the field being picked for; a search without a target has none.
  // Reading the switch itself is the form controller's (its user buttons), not wired here yet.
  return false;
}

void TSelector::AttachHookData(TComponent* window, double tableId) {
  auto* hook = new THookData(window);
  hook->SetName(kHookDataName);
  hook->TableId = tableId;
  hook->SubTableID = 0;
  hook->SavedTableID = 0;
  hook->SavedSubTableID = 0;
}

void TSelector::ListFormShow(TObject* Sender) {
  auto* window = dynamic_cast<TCustomForm*>(Sender);
  if (window == nullptr) return;
  if (auto* ok = dynamic_cast<TWinControl*>(window->FindComponent(u"btnOk")); ok != nullptr && ok->CanFocus())
    window->FocusControl(ok);
  THookData* hook = FindHookData(window);
  const TTableInfo* info = hook != nullptr ? GetTableInfo(hook->TableId) : nullptr;
  if (info == nullptr) return;
  TMemIniFile* ini = GetLayoutIniFile();
  int width = ini->ReadInteger(info->TableName, u"Width", -1);
  int height = ini->ReadInteger(info->TableName, u"Height", -1);
  int top = ini->ReadInteger(info->TableName, u"Top", -1);
  int left = ini->ReadInteger(info->TableName, u"Left", -1);
  if (width == -1 && height == -1 && top == -1 && left == -1) return;
  top = std::min(std::max(top, 1), Screen->DesktopHeight() - 20);
  left = std::min(std::max(left, 1), Screen->DesktopWidth() - 20);
  window->SetBounds(left, top, width, height);
}

void TSelector::BuildToolbar(TCustomForm* window, TSelectorButtons buttons, double tableId) {
  (void)buttons;
  (void)tableId;
  auto* bar = new TPanel(window);
  bar->SetName(u"pnlToolBar");
  bar->SetParent(window);
  bar->SetAlign(alTop);
  bar->SetHeight(32);
  bar->SetBevelOuter(bvNone);
  bar->SetCaption(String());
  int left = 4;
  auto button = [&](const char16_t* name, const char16_t* key, TNotifyEvent click) {
    auto* b = new TcxButton(window);
    b->SetName(name);
    b->SetParent(bar);
    b->SetCaption(GetLangText(key, 0));
    b->SetBounds(left, 4, 85, 25);
    b->OnClick = click;
    left += 89;
  };
  button(u"btnSearch", u"s_find", TNotifyEvent(this, &TSelector::SearchButtonClick));
  button(u"btnClearSearchFields", u"s_clear", TNotifyEvent(this, &TSelector::ClearButtonClick));
  button(u"btnClose", u"close", TNotifyEvent(this, &TSelector::CloseButtonClick));
}

void TSelector::CloseButtonClick(TObject* Sender) {
  auto* button = dynamic_cast<TComponent*>(Sender);
  auto* window = dynamic_cast<TCustomForm*>(button != nullptr ? button->Owner() : nullptr);
  if (window == nullptr) return;
  window->Hide();
  window->Close();
}
