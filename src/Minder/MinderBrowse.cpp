// The controller's way into the record browser: opening the browse window of a table, and the
// child-grid strip of a browse window (opening and closing it, filling its grids with the rows that
// refer to the focused record).

#include "Minder/Minder.h"
#include "ConnectionsManager/ClientRemoteObjectStore.h"

#include "App/GridUtils.h"
#include "App/TableForm.h"
#include "App/WindowsPanelManager.h"
#include "DynoForms/KeySearch.h"
#include "Forms/TablesFormsCreator.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxStyles.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/ImgList.h"
#include "Selector/Selector.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Metadata/RightsChecks.h"
#include "Utils/Packet/Packer.h"

namespace minder {

namespace {

constexpr int kOpenHeight = 208;
constexpr int kClosedHeight = 8;

// Swaps the rows of the picture top to bottom.
void MirrorVertically(TBitmap* picture) {
  const int height = picture->Height();
  for (int x = 0; x < picture->Width(); ++x)
    for (int y = 0; y < height / 2; ++y) {
      const TColor top = picture->Pixel(x, y);
      picture->SetPixel(x, y, picture->Pixel(x, height - 1 - y));
      picture->SetPixel(x, height - 1 - y, top);
    }
}

}  // namespace

void AttachMetadata(TMinder& m, TComponent* dataModule, TcxCustomStyleSheet* styleSheet, TColorScheme* colourScheme) {
  TMinderState& state = m.State();
  state.DataModule = dataModule;
  state.TablesFields = FindOwned<TDataSet>(dataModule, u"mddirTABLES_FIELDS");
  state.Tables = FindOwned<TDataSet>(dataModule, u"mddirTABLES");
  state.TablesReferences = FindOwned<TDataSet>(dataModule, u"mddirTABLES_REFERENCES");
  state.RecordPreviewFields = FindOwned<TDataSet>(dataModule, u"mdRECORD_PREVIEW_FIELDS");
  state.HistoryTables = FindOwned<TDataSet>(dataModule, u"mdHISTORY_TABLES");
  state.EditStyleController = FindOwned<TComponent>(dataModule, u"sc");
  state.ButtonImages = FindOwned<TComponent>(dataModule, u"ButtonImages");
  state.StyleSheet = styleSheet;
  state.ColourScheme = colourScheme;
}

bool ShowTable(TMinder& m, const String& tableName, bool showPickerHeader, int selectionMode, const AnsiString& text,
               TDataSet* dataSet, TSelectorButtons options, TColorScheme* colourScheme, TcxCustomStyleSheet* styleSheet,
               TComponent* dataModule, TWinControl* host, double tableId) {
  TMinderState& state = m.State();
  state.DataModule = dataModule;
  state.TableID = tableId;
  state.ShowPickerHeader = showPickerHeader;
  AttachMetadata(m, dataModule, styleSheet, colourScheme);

  if (state.TableID == 0) state.TableID = GetTableId(tableName);
  const TTableInfo* table = GetTableInfo(state.TableID);
  if (table == nullptr) {
    Beep();
    return false;
  }
  const String name = table->TableName;
  state.CanInsert = TableOffers(*table, 1);
  state.CanUpdate = table->UserCanUpdate;
  state.CanDelete = TableOffers(*table, kActionDeleteNumber);
  state.CanUnion = table->UserCanUnion;
  const bool search = GetLinkObjectClassId(String(), 0, state.TableID) == 3;

  if (host != nullptr) {
    if (CreateTableForm(name, 1, nullptr, nullptr, 0, nullptr, &m, host)) return true;
    if (WindowsMan != nullptr && WindowsMan->ShowExistingForm(u"TForm", u"frm" + UpperCase(name), true, 0))
      return false;
  }

  TMinder* self = &m;
  auto selector = std::make_shared<TSelector>(
      state.TablesFields, state.Tables, state.TablesReferences, state.RecordPreviewFields,
      FindOwned<TDataSet>(dataModule, u"mddirDIRECTORIES"), state.HistoryTables,
      FindOwned<TDataSet>(dataModule, u"mdCONTEXT_INDEXES"), state.EditStyleController, state.StyleSheet,
      state.ColourScheme, dynamic_cast<TCustomImageList*>(state.ButtonImages), &state.CreatedButtonEditLinks,
      [self](const String& table, int mode, TDataSet* target, int, bool copy, TPacker* packet) {
        return GetDataSet(*self, table, mode, packet, copy, false, target);
      });
  state.SelectorsForDelete.push_back(selector);
  options.set(selector::sbExport);
  double id = 0;
  String chosen;
  if (search) {
    selector->ShowSearch(&id, &chosen, state.TableID, String(), host, state.Events.get(), showPickerHeader, options,
                         dataSet, String(), selectionMode, Application, nullptr, nullptr, state.EnableLinkSearch,
                         AnsiString());
  } else {
    options.set(selector::sbRefresh);
    selector->ShowList(&id, &chosen, state.TableID, String(), host, state.Events.get(), showPickerHeader, options, text,
                       dataSet, String(), selectionMode, Application, nullptr, nullptr);
  }

  TCustomForm* form = selector->Form();
  state.CreatedForm = form;
  if (form == nullptr) return false;
  form->SetKeyPreview(true);
  if (!form->OnKeyDown) form->OnKeyDown = state.Events->ControlKeyDown;
  if (auto* tree = FindOwned<TcxDBTreeList>(form, u"grd" + name)) tree->OnKeyDown = state.Events->ControlKeyDown;
  for (const String& gridName : {u"grd" + name, String(u"grdMain")})
    if (auto* grid = FindOwned<TcxGrid>(form, gridName))
      for (int i = 0; i < grid->ViewCount(); ++i) grid->Views(i)->OnKeyDown = state.Events->ControlKeyDown;
  return true;
}

void HideUnhideChildGrids(TMinder&, TObject* sender) {
  auto* control = dynamic_cast<TComponent*>(sender);
  TComponent* window = control != nullptr ? control->Owner() : nullptr;
  auto* arrow = FindOwned<TImage>(window, u"iHideUnhide");
  auto* area = FindOwned<TControl>(window, u"pnlChildGrids");
  auto* splitter = FindOwned<TControl>(window, u"splChildGrids");
  auto* rows = FindOwned<TDataSet>(window, u"SelectorDataSet");
  if (arrow == nullptr || area == nullptr || splitter == nullptr || rows == nullptr) return;
  if (arrow->Tag() != 0) {
    arrow->SetTag(0);
    area->SetHeight(kClosedHeight);
    splitter->SetVisible(false);
  } else {
    arrow->SetTag(1);
    area->SetHeight(kOpenHeight);
    splitter->SetVisible(true);
    // The splitter stands just above the strip it resizes.
    splitter->SetTop(area->Top() - splitter->Height());
    if (rows->AfterScroll) rows->AfterScroll(rows);
  }
  MirrorVertically(arrow->Picture()->Bitmap());
  arrow->Invalidate();
}

void ShowChildGrid(TMinder& m, TDataSet* dataSet) {
  TComponent* window = dataSet != nullptr ? dataSet->Owner() : nullptr;
  auto* arrow = FindOwned<TImage>(window, u"iHideUnhide");
  if (arrow == nullptr || arrow->Tag() == 0) return;
  THookData* hook = FindHookData(window);
  if (hook == nullptr) return;
  const TTableInfo* table = GetTableInfo(hook->SubTableID > 0 ? hook->SubTableID : hook->TableId);
  if (table == nullptr || !dataSet->Active()) return;
  clients::TakeAnsweredRefusal();
  for (const TTableReference& ref : table->References) {
    if ((ref.ReferenceTypeId != 1 && ref.ReferenceTypeId != 4) || !ref.ShowInParentForm) continue;
    const String id = FloatToStr(ref.ReferenceId);
    auto* rows = FindOwned<TDataSet>(window, u"DynamicBMD" + id);
    auto* view = FindOwned<TcxGridTableView>(window, u"DynamicGRDV" + id);
    if (rows == nullptr || view == nullptr) continue;
    const String master = GetFieldName(ref.MasterFieldId);
    // The rows of a reference through a bundle table are found by the bundle's link to the master,
    // as the record form finds them; by their own key they would be the wrong rows.
    const bool bundle = ref.ReferenceTypeId == 4;
    const String foreign = GetFieldName(bundle ? ref.BtMasterFieldId : ref.ForeignFieldId);
    TField* masterField = dataSet->FindField(master);
    if (masterField == nullptr || foreign.empty()) continue;
    AnsiString text;
    TPacker request(&text);
    request.AddDouble(dynoforms::kSearchInTableId, bundle ? ref.BundleTableId : ref.ForeignTableId);
    if (bundle) request.AddDouble(u"Sub_Table_ID", ref.ForeignTableId);
    dynoforms::AddKeyCondition(request, foreign, masterField->AsFloat());
    if (GetDataSet(m, String(), 1, &request, false, false, rows) == nullptr) {
      // The server refused the row's first grid: it refuses the others alike, and one word of it is enough.
      if (clients::TakeAnsweredRefusal()) return;
      continue;
    }
    if (view->ColumnCount() > 0) continue;
    if (auto* sheet = FindOwned<TcxCustomStyleSheet>(m.State().DataModule, u"MainGridBandedStyleScheet"))
      view->Styles()->SetStyleSheet(sheet);
    AddFieldsToCXGridView(view, rows, true, ref.ForeignTableId);
    LoadGridLayout(view, view->Name());
    for (const String& hidden : {foreign.substr(0, foreign.size() >= 3 ? foreign.size() - 3 : 0), foreign + u"_Text"})
      for (int i = 0; i < view->ColumnCount(); ++i)
        if (CompareText(view->Columns(i)->DataBinding()->FieldName(), hidden) == 0) view->Columns(i)->SetVisible(false);
  }
}

}  // namespace minder
