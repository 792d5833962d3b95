// The search window of one table: a header with the chooser of the search by link, the simple and
// standard sheets of condition rows, and the result list below a splitter; docked into the main
// window's client panel for browsing, modal for picking.

#include "Selector/Selector.h"
#include "Selector/SearchNames.h"

#include "App/EventsKeeper.h"
#include "App/GridUtils.h"
#include "App/WindowsPanelManager.h"
#include "DynoForms/KeySearch.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Metrics.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Metadata/RightsChecks.h"
#include "Utils/Packet/Packer.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace selector;

namespace {

// Tells whether the table is listed in the directories set. A null or closed set, or one without a
// Table_ID field, counts as not listed, so the caller then treats the table as no directory.
bool InDirectories(TDataSet* directories, double tableId) {
  if (directories == nullptr || !directories->Active() || directories->FindField(u"Table_ID") == nullptr) return false;
  // The scan below moves the data set's current record, so the keeper is taken before the first
  // move; the early return inside the loop leaves through its destructor too.
  utils::CursorKeeper keep(directories);
  for (directories->First(); !directories->Eof(); directories->Next())
    if (utils::FieldNumber(directories->FindField(u"Table_ID")) == tableId) return true;
  return false;
}

}  // namespace

// The fields of the link tree's data set, in the order its handlers read them.
void selector::MakeLinkDataSet(TComponent* window) {
  // The window owns the data set and the source, so both die with it. LinkSearchButtonClick finds
  // the source again by the name dsSearchLinks, so that name must stay the same in both places.
  auto* d = new TdxMemData(window);
  d->SetName(u"mdSearchLinks");
  struct Def {
    const char16_t* name;
    TFieldType type;
    int size;
  };
  constexpr Def defs[] = {{u"ID", ftFloat, 0},          {u"Parent_ID", ftFloat, 0},        {u"Level", ftFloat, 0},
                          {u"Table_Field_ID", ftFloat, 0}, {u"Table_ID", ftFloat, 0},      {u"Primary_Key_Bool", ftBoolean, 0},
                          {u"Field_Name_View", ftWideString, 255}, {u"Field_Name", ftString, 35}, {u"Expanded_Bool", ftBoolean, 0},
                          {u"Table_ID_Field_ID", ftFloat, 0}, {u"Foreign_Field_ID", ftFloat, 0}, {u"Foreign_Table_ID", ftFloat, 0}};
  for (const Def& def : defs) {
    TField* f = db::CreateField(def.type, d);
    f->SetFieldName(def.name);
    // The numeric and boolean fields carry size 0 in the table above and keep the size their class
    // gives them; the two text fields get 255 and 35.
    if (def.size > 0) f->SetSize(def.size);
    f->SetVisible(false);
    f->SetDataSet(d);
  }
  // The one field left visible. TreeColumns copies this flag and label to the tree's columns, so
  // the other fields are there for the handlers and stay out of sight.
  TField* view = d->FieldByName(u"Field_Name_View");
  view->SetVisible(true);
  view->SetDisplayLabel(u"Структура");
  // The fields are attached before the opening, because an open data set takes no change to its
  // field list.
  d->Open();
  auto* source = new TDataSource(window);
  source->SetName(u"dsSearchLinks");
  source->SetDataSet(d);
}

namespace {

// Makes a column for the fields of the tree's data set, then takes caption and visibility from the
// field of the same name. A column whose field isn't found, or a tree without a data set, keeps
// what CreateAllItems gave it.
void TreeColumns(TcxDBTreeList* tree) {
  tree->CreateAllItems();
  TDataSet* d = tree->DataController()->DataSet();
  for (int i = 0; i < tree->ColumnCount(); ++i) {
    TcxTreeListColumn* c = tree->Columns(i);
    const TField* f = d != nullptr ? d->FindField(c->DataBinding()->FieldName()) : nullptr;
    if (f != nullptr) {
      c->SetCaption(f->DisplayLabel());
      c->SetVisible(f->Visible());
    }
  }
}

}  // namespace

// Appends the Search and Clear buttons as the last row of a sheet. The row is placed at the
// container's present height and then adds 30 to it, so the caller must first set that height to
// the sum of its condition rows. The row number counts from 1, while the tab order counts from 0.
void TSelector::AddButtonRow(TCustomForm* window, TPanel* container, int row, const String& suffix,
                             const String& clearName) {
  const TColor background = Background(FColors);
  auto* panel = new TPanel(window);
  panel->SetName(u"pnlCondition" + IntToStr(row) + suffix);
  panel->SetParent(container);
  panel->SetTabOrder(row - 1);
  panel->SetCaption(String());
  panel->SetColor(background);
  panel->SetBevelOuter(bvNone);
  panel->SetBounds(0, container->Height(), kConditionRowWidth, 30);
  panel->SetAnchors(TAnchors{akLeft, akTop});
  container->SetHeight(container->Height() + 30);
  auto* shape = new TShape(window);
  shape->SetParent(panel);
  shape->SetShape(stRoundRect);
  if (FColors != nullptr) {
    shape->Brush()->SetColor((*FColors)[4]);
    shape->Pen()->SetColor((*FColors)[5]);
  }
  // A line one pixel high across the top of the row, parting the buttons from the conditions
  // above. Without a colour table it keeps the shape's default colours.
  shape->SetBounds(5, 1, panel->Width() - 10, 1);
  shape->SetAnchors(TAnchors{akLeft, akRight});
  auto button = [&](const String& name, const char16_t* key, int left, TNotifyEvent click) {
    auto* b = new TcxButton(window);
    b->SetName(name);
    b->SetParent(panel);
    b->SetCaption(Lang(key));
    b->SetBounds(left, 4, 75, 25);
    b->SetAnchors(TAnchors{akTop, akRight});
    b->Colors()->SetDefault(background);
    b->SetTag(0);
    b->OnClick = click;
    b->LookAndFeel()->SetNativeStyle(true);
    return b;
  };
  // The two buttons stand side by side at the right edge: on a panel 600 wide, Search starts at
  // 430 and Clear at 505, ending at 580. Clear is placed from the bounds of Search, so moving one
  // moves both.
  TcxButton* search = button(u"btnSearch" + suffix, u"s_find", panel->Width() - 170, TNotifyEvent(this, &TSelector::SearchButtonClick));
  button(clearName + suffix, u"s_clear", search->Left() + search->Width(), TNotifyEvent(this, &TSelector::ClearButtonClick));
}

// Builds one page of conditions: sheet 0 is the simple one, any other value the standard one. top
// goes in as the place of the first row and comes out below the last; height comes out as the full
// height of the rows panel, buttons included. For an unknown table nothing is built and both keep
// their values.
void TSelector::BuildSearchSheet(int sheet, TcxPageControl* pageControl, std::int32_t& height, std::int32_t& top,
                                 TCustomForm* window, double tableId) {
  const TTableInfo* info = GetTableInfo(tableId);
  if (info == nullptr) return;
  const String root = sheet == 0 ? u"Simple" : u"Standart";
  // Both sheets live in one window and their components are looked up by name, so the simple
  // sheet's names carry a suffix and the standard sheet's stay bare.
  const String suffix = sheet == 0 ? String(kSimpleSuffix) : String();
  auto* page = new TcxTabSheet(window);
  page->SetName(root + u"TabSheet");
  page->SetPageControl(pageControl);
  page->SetCaption(Lang(sheet == 0 ? u"s_search_type_standard" : u"s_search_type_extended"));
  page->SetColor(sheet == 0 ? TColor(12639424) : TColor(15780518));
  const TColor background = Background(FColors);
  auto* panel = new TPanel(window);
  panel->SetName(root + u"TabSheetPanel");
  panel->SetParent(page);
  panel->SetAlign(alClient);
  panel->SetCaption(String());
  panel->SetColor(background);
  panel->SetBevelOuter(bvNone);
  auto* box = new TScrollBox(window);
  box->SetName(u"sb" + suffix);
  box->SetParent(panel);
  box->SetBounds(0, 0, panel->Width(), panel->Height());
  box->SetAlign(alClient);
  box->SetBorderStyle(bsNone);
  box->VertScrollBar()->SetIncrement(25);
  auto* rows = new TPanel(window);
  rows->SetName(u"pnlAllSearchConditions" + suffix);
  rows->SetParent(box);
  rows->SetCaption(String());
  rows->SetBounds(0, 0, box->ClientWidth(), 0);
  rows->SetAlign(alTop);
  rows->SetColor(background);
  rows->SetBevelOuter(bvNone);
  rows->SetTag(sheet);

  int counter = 1;
  // The panel takes its grown height once, after its rows: grown row by row, it laid out every row
  // before each new one.
  int rowsHeight = rows->Height();
  // The fields that other fields name as their table id's source, gathered once: asked of the
  // metadata per field, each question walked all the fields.
  std::vector<double> tableIdSources;
  tableIdSources.reserve(info->Fields.size());
  for (const TFldInfo& f : info->Fields) tableIdSources.push_back(f.TableIdFieldId);
  // The binary_search below needs this order.
  std::sort(tableIdSources.begin(), tableIdSources.end());
  for (const TFldInfo& f : info->Fields) {
    // The map keeps both sheets' entries: the saved conditions read those of either sheet.
    FFieldDataTypes[f.FieldName + suffix] = f.DataTypeId;
    // A field of data type 8 gets a row only when the context index list is open and holds this
    // table. Its type has been noted in the map by then, even if the row is left out.
    if (f.DataTypeId == 8 && !(FContextIndexes != nullptr && FContextIndexes->Active() &&
                               FContextIndexes->Locate(u"Table_ID", Variant(FloatToStr(tableId)), TLocateOptions())))
      continue;
    // No row for virtual fields, the primary key, fields without a positive unique level, and
    // fields that merely supply the table id for another field.
    if (f.Virtual || f.UniqueLevelPercent <= 0 || f.FieldName == info->PrimaryKeyField ||
        std::binary_search(tableIdSources.begin(), tableIdSources.end(), f.FieldId))
      continue;
    if (sheet == 0 && !f.SimpleSearchEnabled) continue;
    // The reference row is tried first, and null means the field takes an ordinary row. If that
    // fails as well, the field is skipped and the counter stands still, so the row numbers have no
    // gaps.
    TPanel* row = AddReferenceConditionRow(rows, window, counter, f.FieldId);
    if (row == nullptr)
      row = AddConditionRow(f.FieldName, f.FieldCaption, tableId, counter, window, rows, f.FieldFormat, f.DataTypeId);
    if (row == nullptr) continue;
    // One pixel is left between rows. With top starting at 0, two rows of 25 stand at 0 and 26,
    // and the panel becomes 52 high; the button row then goes in at 52 and makes it 82.
    rowsHeight += row->Height() + 1;
    row->SetTop(top);
    row->SetTabOrder(counter - 1);
    top += row->Height() + 1;
    ++counter;
  }
  rows->SetHeight(rowsHeight);
  // Pending messages are handled here, so event handlers can run while the window is still being
  // built.
  Application->ProcessMessages();
  if (window->FindComponent(u"btnSearch") == nullptr) AddButtonRow(window, rows, counter, suffix, u"btnClearSearchFields1");
  Application->ProcessMessages();
  height = rows->Height();
}

// Throws away the rows of the standard sheet and makes them anew from the table's metadata. It
// needs the rows panel and the hook data attached to the window; without either it leaves the
// sheet as it is.
void TSelector::RebuildStandardRows(TCustomForm* window) {
  auto* rows = FindOwned<TPanel>(window, u"pnlAllSearchConditions");
  THookData* hook = FindHookData(window);
  if (rows == nullptr || hook == nullptr) return;
  // Runs backwards because each removal shortens the list of controls. Grids on the panel are
  // passed over and survive the rebuild.
  for (int i = rows->ControlCount() - 1; i >= 0; --i) {
    TControl* c = rows->Controls(i);
    if (dynamic_cast<TcxGrid*>(c) != nullptr) continue;
    // The pickers' link records go with their editors, or the list would point at freed ones.
    for (int k = window->ComponentCount() - 1; k >= 0; --k)
      if (auto* picker = dynamic_cast<TcxButtonEdit*>(window->Components(k)))
        for (TControl* p = picker->Parent(); p != nullptr; p = p->Parent())
          if (p == c) {
            RemoveButtonEditLink(picker);
            break;
          }
    rows->RemoveControl(c);
    delete c;
  }
  // Hidden while the rows are added and fitted, so that the half-built state isn't drawn; shown
  // again once FitConditionRows is done.
  rows->SetVisible(false);
  int counter = 1;
  int top = 0;
  if (const TTableInfo* info = GetTableInfo(hook->TableId)) {
    for (const TFldInfo& f : info->Fields) {
      // This choice of fields differs from the one in BuildSearchSheet: it asks for Visible and
      // doesn't look at the unique level or the context indexes, so a rebuilt sheet may hold other
      // rows than the first one.
      if (!f.Visible || f.Virtual || f.PrimaryKey || f.FieldName == info->PrimaryKeyField) continue;
      TPanel* row = AddReferenceConditionRow(rows, window, counter, f.FieldId);
      if (row == nullptr)
        row = AddConditionRow(f.FieldName, f.FieldCaption, info->TableId, counter, window, rows, f.FieldFormat,
                              f.DataTypeId);
      if (row == nullptr) continue;
      row->SetTop(top);
      row->SetTabOrder(counter - 1);
      top += row->Height();
      ++counter;
    }
  }
  // With no rows top is still 0, and the max keeps the height from becoming -1.
  rows->SetHeight(std::max(top - 1, 0));
  // The old button row was a child of the panel and went with the other rows, so its name is
  // normally free again and the row is put back under the new ones.
  if (window->FindComponent(u"btnSearch") == nullptr) AddButtonRow(window, rows, counter, String(), u"btnClearSearchFields");
  FitConditionRows(window);
  rows->SetVisible(true);
  // The saved conditions are put back only while the hook has no sub-table set.
  if (hook->SubTableID == 0) RestoreSearchConditions(window);
}

// Builds the search window and runs it in one of two ways. Modal, it returns true after OK, with
// the choice handed over before the return. Docked, it returns false at once, since the window
// lives on and the choice comes later through its handlers; that is why targets and modes are kept
// in members here instead of being passed on.
bool TSelector::ShowSearch(double* id, String* text, double tableId, const String& displayField, TWinControl* parent,
                           TMinderEvents* events, bool showHeader, TSelectorButtons buttons, TDataSet* targetDataSet,
                           const String& targetKeyField, std::int32_t transferMode, TComponent* owner,
                           double* targetId, TcxCustomButtonEdit* targetEdit, bool linkSearch,
                           const AnsiString& presetPacket) {
  FTargetId = targetId;
  FTargetEdit = targetEdit;
  FDisplayField = ToAnsi(displayField);
  // An empty packet leaves the one already held in place.
  if (!presetPacket.empty()) FPresetPacket = presetPacket;
  FTargetDataSet = targetDataSet;
  FTargetKeyField = targetKeyField;
  FTransferMode = transferMode;
  // Any one of the four targets makes this a pick: a double click then chooses the record, and the
  // Select and Cancel buttons appear even in a docked window.
  FPickForField = targetId != nullptr || targetEdit != nullptr || targetDataSet != nullptr || OnChosen;
  FTransferToDataSet = targetDataSet != nullptr;
  FShowHeader = showHeader;
  const TTableInfo* info = GetTableInfo(tableId);
  if (info == nullptr) {
    Beep();
    return false;
  }
  // The caller's button set can only shrink here: the bits the table or the user's rights don't
  // allow are cleared, and none is added.
  if (!TableOffers(*info, 1)) buttons.reset(0);
  if (!info->UserCanUpdate) buttons.reset(1);
  if (!TableOffers(*info, kActionDeleteNumber)) buttons.reset(2);
  if (!info->UserCanUnion) buttons.reset(3);
  FEvents = events;
  FDocked = parent != nullptr;
  // While an owner is in a modal loop, windows outside that loop take no input, so a docked search
  // couldn't be used. It becomes modal instead, and parent is cleared as well because the sizing
  // and showing below test it.
  if (FDocked && OwnerInModalLoop(owner)) {
    FDocked = false;
    parent = nullptr;
  }
  // The table name is needed below for the docked window's component name and as the key of the
  // saved grid layout.
  if (info->TableName.empty()) {
    Beep();
    return false;
  }

  TForm* window = new TForm(owner);
  window->SetCaption(GetLangTextFmt(owner != nullptr ? u"s_record_select" : u"s_record_search", 0, {info->TableCaption}));
  if (FEvents != nullptr) window->OnKeyDown = FEvents->ControlKeyDown;
  window->SetKeyPreview(true);
  window->SetPosition(poScreenCenter);
  window->SetBorderIcons(window->BorderIcons() - TBorderIcons{biMinimize});
  if (parent != nullptr)
    window->SetBounds(window->Left(), window->Top(), parent->Width(), parent->Height());
  else if (auto* frames = Application->MainForm() != nullptr ? FindOwned<TControl>(Application->MainForm(), u"pnlFrms") : nullptr)
    window->SetBounds(window->Left(), window->Top(), frames->Width(), frames->Height());
  else
    window->SetBounds(window->Left(), window->Top(), 1000, 700);
  window->Constraints()->SetMinWidth(540);
  if (EventsKeeper != nullptr) {
    window->OnMouseWheelDown = TMouseWheelUpDownEvent(EventsKeeper, &TEventsKeeper::FormMouseWheelDown);
    window->OnMouseWheelUp = TMouseWheelUpDownEvent(EventsKeeper, &TEventsKeeper::FormMouseWheelUp);
  }
  // Ties the table id to the window. Handlers such as SearchFormResize and LinkSearchButtonClick
  // get it back through FindHookData, so this must come before anything that may call them.
  AttachHookData(window, tableId);
  if (FDocked) {
    window->SetName(u"frm" + info->TableName);
    window->SetParent(parent);
    // Its widgets are made once it is built, in one pass: made as each control comes, each would
    // follow every change of its control while the rows are added and laid out.
    window->DestroyPeers();
    window->SetBorderStyle(bsNone);
    window->SetAlign(alClient);
  }
  // Set before the controls are made, since handlers such as LinkSearchButtonClick look up their
  // components through FForm.
  FForm = window;
  window->SetColor(Background(FColors));
  if (FDocked)
    CreateToolBar(window, buttons, tableId);
  else
    window->Constraints()->SetMinWidth(450);

  if (FShowHeader) {
    AddHeaderPanel(window, String(), GetLangTextFmt(u"s_record_search", 0, {String()}), true, tableId);
    // The chooser of the search by link sits in the header, so without a header the linkSearch
    // flag has no effect and no link data set is made.
    if (linkSearch) {
      auto* header = FindOwned<TPanel>(window, u"pnlHeader");
      auto* title = FindOwned<TControl>(window, u"shpTitle");
      auto* label = new TLabel(window);
      label->SetName(u"lblLinks");
      label->SetParent(header);
      label->SetAutoSize(true);
      label->SetCaption(Lang(u"s_search_by_link"));
      label->SetTransparent(false);  // it stands on the title line
      label->SetColor(header->Color());
      label->SetTop(16);
      label->SetLeft(title->Left() + title->Width() + 15);
      auto* edit = new TcxButtonEdit(window);
      edit->SetName(u"bdtLinkSearch");
      edit->SetParent(header);
      edit->SetTop(12);
      // The text can't be typed; it is changed from code, and the value change calls
      // LinkTableChanged.
      edit->Properties()->SetReadOnly(true);
      edit->Properties()->SetHideCursor(true);
      const int left = label->Left() + label->Width() + 5;
      // Leaves 250 pixels free at the right but never goes below 200 wide: with the edit starting
      // at 300, a header of 900 gives 350, and one of 700 gives 150, raised to 200. A docked
      // window repeats the sum after it is shown, when the header has its final width.
      edit->SetBounds(left, 12, std::max(header->Width() - left - 250, 200), 21);
      edit->SetAnchors(TAnchors{akLeft, akTop, akRight});
      edit->Style()->SetStyleController(dynamic_cast<TcxEditStyleController*>(FEditStyleController));
      edit->Properties()->Buttons()->Clear();
      edit->Properties()->Buttons()->Add()->SetKind(bkDown);
      edit->SetText(String());
      edit->Properties()->OnButtonClick = TcxEditButtonClickEvent(this, &TSelector::LinkSearchButtonClick);
      edit->Properties()->OnEditValueChanged = TNotifyEvent(this, &TSelector::LinkTableChanged);
      edit->OnKeyDown = TKeyEvent(this, &TSelector::LinkSearchKeyDown);
      MakeLinkDataSet(window);
    }
  }

  auto* pages = new TcxPageControl(window);
  pages->SetName(u"SearchPageControl");
  pages->SetParent(window);
  pages->SetAlign(alClient);
  pages->Constraints()->SetMinHeight(80);
  std::int32_t height = 0;
  std::int32_t top = 0;
  BuildSearchSheet(0, pages, height, top, window, tableId);
  // The standard sheet is built only with the main data module present and the user's right to it
  // confirmed. Otherwise the page control holds just the simple sheet.
  if (dmMain != nullptr &&
      CheckTableActionRight(5, dmMain->mdUserRolesActions, dmMain->FindComponent(u"mdUserRolesActionsFields") != nullptr
                                                               ? dynamic_cast<TDataSet*>(dmMain->FindComponent(u"mdUserRolesActionsFields"))
                                                               : nullptr,
                            nullptr, tableId)) {
    // Rows are placed relative to their own sheet's panel, so the position left over from the
    // simple sheet must not carry on.
    top = 0;
    BuildSearchSheet(1, pages, height, top, window, tableId);
  }
  pages->OnChange = TNotifyEvent(this, &TSelector::SearchPageChange);
  if (pages->PageCount() > 0) pages->SetActivePageIndex(0);
  if (FDocked) window->SetBounds(window->Left(), window->Top(), parent->Width(), parent->Height());

  auto* bottom = new TPanel(window);
  bottom->SetName(u"pnlBottom");
  bottom->SetBevelOuter(bvNone);
  bottom->SetParent(window);
  bottom->SetAlign(alBottom);
  bottom->SetCaption(String());
  bottom->SetWidth(window->Width());
  bottom->SetHeight(0);
  // A table outside the directories also gets the child grid panel, and further down its data
  // set's scrolling is tied to that grid.
  FNotDirectory = !InDirectories(FDirectories, tableId);
  if (FNotDirectory) CreateChildGridPanel(bottom, window, FEvents, tableId);
  auto* splitter = new TSplitter(window);
  splitter->SetName(u"splH");
  splitter->SetParent(window);
  splitter->SetAlign(alBottom);
  splitter->SetColor(TColor(15527920));
  splitter->SetBeveled(false);
  splitter->SetAutoSnap(true);
  splitter->SetHeight(4);
  splitter->SetMinSize(100);
  splitter->SetVisible(false);

  TControl* list = nullptr;
  TDataSource* source = nullptr;
  TcxGridTableView* view = nullptr;
  TcxDBTreeList* tree = nullptr;
  // From here on exactly one of tree and view is set, and the later code tells the two kinds of
  // list apart by testing tree for null.
  if (info->Tree) {
    tree = new TcxDBTreeList(window);
    tree->SetName(u"grdMain");
    tree->SetParent(bottom);
    tree->SetAlign(alClient);
    tree->DataController()->SetKeyField(info->PrimaryKeyField);
    // The parent link is found by naming: a key field called ID needs a field Parent_ID.
    tree->DataController()->SetParentField(u"Parent_" + info->PrimaryKeyField);
    tree->OnDblClick = FPickForField ? TNotifyEvent(this, &TSelector::OkButtonClick)
                                     : TNotifyEvent(this, &TSelector::ListDblClick);
    if (FEvents != nullptr) tree->OnKeyDown = FEvents->ControlKeyDown;
    SetResultTreeOptions(tree, window);
    list = tree;
  } else {
    auto* grid = new TcxGrid(window);
    grid->SetName(u"grdMain");
    grid->SetParent(bottom);
    grid->SetAlign(alClient);
    view = dynamic_cast<TcxGridTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
    grid->Levels()->Add()->SetGridView(view);
    view->OnDblClick = FPickForField ? TNotifyEvent(this, &TSelector::OkButtonClick)
                                     : TNotifyEvent(this, &TSelector::ListDblClick);
    view->OnKeyUp = TKeyEvent(this, &TSelector::GridKeyUp);
    if (FEvents != nullptr) grid->OnKeyDown = FEvents->ControlKeyDown;
    // Column widths, the group-by box and the focus mark stay as a grid has them.
    SetResultViewOptions(view);
    list = grid;
  }
  // Hidden until the bottom panel has its height, so that the list isn't laid out in a panel of
  // height 0.
  list->SetVisible(false);
  FTableName = info->TableName;
  FTableId = tableId;

  // The columns come from an answer without rows.
  AnsiString emptyText;
  TPacker empty(&emptyText);
  empty.AutoUpdate = false;
  empty.AddDouble(dynoforms::kSearchInTableId, tableId);
  empty.AddInteger(u"USE_HISTORY", IsHistoryChecked() ? 1 : 0);
  // The key condition on 0 goes with the request for the structure alone; the columns are then
  // made from the fields of the answer. Should no source come back, the window still opens, with
  // an empty list.
  dynoforms::AddKeyCondition(empty, info->PrimaryKeyField, 0);
  source = GetDataSource(nullptr, String(), 1, window, &empty, FNotDirectory);
  if (source != nullptr) {
    if (tree != nullptr) {
      tree->DataController()->SetDataSource(source);
      TreeColumns(tree);
    } else {
      view->DataController()->SetDataSource(source);
      // Columns are added only if connecting the source made none, or they would appear twice.
      if (view->ColumnCount() == 0) AddFieldsToCXGridView(view, source->DataSet(), true, tableId);
      view->OptionsBehavior()->SetIncSearch(true);
    }
  }

  if (!FDocked || FPickForField) {
    // A picker docked beside its form fills the panel as a docked search does: its results need the
    // room a window sized for the conditions alone would not give them.
    if (!FDocked) {
      // The modal window is sized to its conditions: 40 for the button panel, 48 for the header,
      // then caption, borders and a margin of 10. height comes from the sheet built last. The
      // width is at least 1.33 times the height, so 600 high asks for 798, and both stay 50 short
      // of the desktop.
      int h = height + 40 + (FShowHeader ? 48 : 0) + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYEDGE) +
              GetSystemMetrics(SM_CYFIXEDFRAME) + 10;
      window->Constraints()->SetMinHeight(FShowHeader ? 98 : 90);
      h = std::min(h, Screen->DesktopHeight() - 50);
      int w = window->Width();
      if (w < static_cast<int>(h * 1.33)) w = static_cast<int>(h * 1.33);
      w = std::min(w, Screen->DesktopWidth() - 50);
      window->SetBounds(window->Left(), window->Top(), w, h);
    }
    auto* buttonsPanel = new TPanel(window);
    buttonsPanel->SetName(u"pnlButtons");
    buttonsPanel->SetCaption(String());
    buttonsPanel->SetParent(bottom);
    buttonsPanel->SetAlign(alBottom);
    buttonsPanel->SetHeight(40);
    buttonsPanel->SetColor(Background(FColors));
    buttonsPanel->SetBevelOuter(bvNone);
    // Keeps the button panel in view however far the splitter is dragged down.
    bottom->Constraints()->SetMinHeight(40);
    bottom->SetHeight(40);
    auto* shape = new TShape(window);
    shape->SetParent(buttonsPanel);
    shape->Pen()->SetColor(TColor(5927034));
    shape->SetBounds(8, 3, buttonsPanel->Width() - 16, 3);
    shape->SetAnchors(TAnchors{akLeft, akTop, akRight});
    auto button = [&](const String& name, const String& caption, int left) {
      auto* b = new TcxButton(window);
      b->SetName(name);
      b->SetParent(buttonsPanel);
      b->SetCaption(caption);
      b->SetBounds(left, 8, 75, 25);
      b->SetAnchors(TAnchors{akTop, akRight});
      b->Colors()->SetDefault(buttonsPanel->Color());
      b->LookAndFeel()->SetNativeStyle(true);
      return b;
    };
    TcxButton* ok = button(u"btnOk", Lang(u"s_select"), window->Width() - 170);
    ok->OnClick = FPickForField ? TNotifyEvent(this, &TSelector::OkButtonClick)
                                : TNotifyEvent(this, &TSelector::SelectButtonClick);
    TcxButton* cancel = button(u"btnCancel", Lang(u"cancel"), window->Width() - 90);
    cancel->SetCancel(true);
    if (FPickForField)
      cancel->OnClick = TNotifyEvent(this, &TSelector::CancelButtonClick);
    else
      cancel->SetModalResult(mrCancel);
  }
  if (FNotDirectory && source != nullptr && source->DataSet() != nullptr) {
    source->DataSet()->SetName(u"SelectorDataSet");
    if (FEvents != nullptr) source->DataSet()->AfterScroll = FEvents->ShowChildGrid;
  }
  splitter->SetVisible(true);
  // The list gets what the visible parts leave over. In a window of 700 with a splitter of 4,
  // conditions of 200, a header of 48 and buttons of 40, 292 are reserved and 408 remain. Parts
  // that don't exist are skipped, and the list panel gets at least 150.
  int reserved = splitter->Height();
  for (const char16_t* name : {u"pnlAllSearchConditions", u"pnlToolBar", u"pnlButtons", u"pnlHeader"})
    if (auto* c = FindOwned<TControl>(window, name); c != nullptr && c->Visible()) reserved += c->Height();
  list->SetVisible(true);
  const int whole = window->Parent() != nullptr ? window->Parent()->Height() : window->Height();
  bottom->SetHeight(std::max(whole - reserved, 150));

  window->OnShow = TNotifyEvent(this, &TSelector::FitConditionRows);
  // The rows must exist by now, as the saved values are put into their editors.
  RestoreSearchConditions(window);
  if (auto* grid = dynamic_cast<TcxGrid*>(list)) LoadGridLayoutOf(grid, info->TableName);
  // Called by hand so that the starting page gets the same treatment as one the user switches to.
  SearchPageChange(pages);

  if (!FDocked) {
    // True just while the modal loop runs, and cleared on both ways out. On an exception the
    // window is deleted here, as nobody else would do it, and the exception goes on to the caller.
    FModalRunning = true;
    int result = mrNone;
    try {
      result = window->ShowModal();
    } catch (...) {
      FModalRunning = false;
      delete window;
      FForm = nullptr;
      throw;
    }
    FModalRunning = false;
    if (result == mrOk) {
      // The selection is read while the window still stands, because the list and its data
      // controller are deleted with it.
      TDataSet* data = tree != nullptr ? tree->DataController()->DataSet() : view->DataController()->DataSet();
      if (FTransferToDataSet) {
        if (tree != nullptr)
          TransferTreeSelection(tree, FTargetDataSet, FTransferMode, FTargetKeyField, info->PrimaryKeyField);
        else
          TransferGridSelection(view, FTargetDataSet, FTransferMode, FTargetKeyField, info->PrimaryKeyField);
      } else if (data != nullptr && data->Active() && !data->IsEmpty()) {
        ChooseResult(data, id, text, info->PrimaryKeyField);
      }
    }
    // Conditions and grid layout are saved after Cancel as well as after OK.
    SaveSearchConditions(window);
    if (auto* grid = dynamic_cast<TcxGrid*>(list)) SaveGridLayoutOf(grid, info->TableName);
    for (int i = window->ComponentCount() - 1; i >= 0; --i)
      if (auto* edit = dynamic_cast<TcxButtonEdit*>(window->Components(i))) RemoveButtonEditLink(edit);
    delete window;
    FForm = nullptr;
    // The listener is told last, when the window is gone and FForm is null, so it may open another
    // search from its handler.
    if (result == mrOk && !FTransferToDataSet && id != nullptr) TellChosen(*id);
    return result == mrOk;
  }
  window->OnClose = TCloseEvent(this, &TSelector::SearchWindowClose);
  // Makes up for the DestroyPeers above, in one pass over the finished window. Without a peer on
  // the parent there is nothing to attach to yet.
  if (parent != nullptr && parent->Peer() != nullptr && window->Parent() == parent) window->CreatePeers();
  if (parent != nullptr && SameText(parent->Name(), u"pnlFrms") && WindowsMan != nullptr)
    WindowsMan->AddNewForm(window, true, true, false, nullptr, 0, true);
  else
    window->Show();
  if (auto* edit = FindOwned<TControl>(window, u"bdtLinkSearch"); edit != nullptr)
    if (auto* header = FindOwned<TControl>(window, u"pnlHeader"))
      edit->SetWidth(std::max(header->Width() - edit->Left() - 250, 200));
  // Attached last, so the size changes made during building and showing don't run the handler.
  window->OnResize = TNotifyEvent(this, &TSelector::SearchFormResize);
  return false;
}

// Rearranges the condition rows of both sheets for the new width, then keeps the result list from
// pushing them out of a window that has become smaller.
void TSelector::SearchFormResize(TObject* Sender) {
  auto* window = dynamic_cast<TCustomForm*>(Sender);
  if (window == nullptr) return;
  ArrangeConditionRows(FindOwned<TWinControl>(window, u"pnlAllSearchConditions"),
                       FindOwned<TWinControl>(window, u"pnlAllSearchConditions_Simple"));
  THookData* hook = FindHookData(window);
  if (hook == nullptr || GetTableInfo(hook->TableId) == nullptr) {
    Beep();
    return;
  }
  // The list's parent is the bottom panel, whose own parent is the window. A panel of 700 in a
  // window shrunk to 500 falls back to 150, as 580 is not below 500; a panel of 600 stays, as 480
  // is.
  if (auto* list = FindOwned<TControl>(window, u"grdMain"))
    if (TWinControl* parent = list->Parent(); parent != nullptr && parent->Parent() != nullptr)
      if (parent->Height() - 120 >= parent->Parent()->Height()) parent->SetHeight(150);
}

// Drops a tree of linked tables below the edit. The tree is made anew for each click, but its
// records belong to the search window, so what was loaded or expanded into them before is still
// there next time.
void TSelector::LinkSearchButtonClick(TObject* Sender, int AButtonIndex) {
  (void)AButtonIndex;
  auto* edit = dynamic_cast<TcxCustomEdit*>(Sender);
  THookData* hook = FindHookData(FForm);
  auto* links = FindOwned<TDataSource>(FForm, u"dsSearchLinks");
  if (edit == nullptr) return;
  if (hook == nullptr || links == nullptr) {
    Beep();
    return;
  }
  // The popup has no owner. Once shown, it is left to its deactivate and close handlers; until
  // then the catch below is what frees it.
  auto* popup = new TForm(nullptr);
  try {
    popup->SetName(edit->Name());
    popup->SetBorderStyle(bsNone);
    // The popup is a window of its own, so the edit's lower left corner is turned into screen
    // coordinates.
    const TPoint at = edit->ClientToScreen(TPoint{0, edit->Height()});
    popup->SetBounds(at.X, at.Y, edit->Width(), 400);
    auto* tree = new TcxDBTreeList(popup);
    tree->SetName(u"grdLinkSearch");
    tree->SetParent(popup);
    tree->SetAlign(alClient);
    tree->DataController()->SetDataSource(links);
    tree->DataController()->SetKeyField(u"ID");
    tree->DataController()->SetParentField(u"Parent_ID");
    // Records with a null Parent_ID are the top level of the tree.
    tree->SetRootValue(Null);
    tree->OptionsView()->SetColumnAutoWidth(true);
    tree->OptionsData()->SetInserting(false);
    tree->OptionsData()->SetDeleting(false);
    tree->OptionsBehavior()->SetExpandOnDblClick(false);
    tree->OptionsSelection()->SetCellSelect(false);
    TreeColumns(tree);
    // The one shown column takes the popup's width.
    if (TcxTreeListColumn* view = tree->GetColumnByFieldName(u"Field_Name_View")) view->SetWidth(popup->Width() - 4);
    popup->OnDeactivate = TNotifyEvent(this, &TSelector::LinkPopupDeactivate);
    popup->OnClose = TCloseEvent(this, &TSelector::LinkPopupClose);
    // The first level is loaded once, on the first opening; later clicks find the data set filled
    // and skip this.
    if (links->DataSet() != nullptr && links->DataSet()->IsEmpty()) {
      AddLinkNodes(tree, 0, hook->TableId);
      // The first row current: showing a nested current row would expand its parents, and an
      // expansion grows the tree.
      links->DataSet()->First();
      tree->FullCollapse();
    }
    // The handlers come after the filling and collapsing, so expansions during that work don't
    // call LinkTreeExpanded and load further levels.
    tree->OnExpanded = TcxTreeListNodeEvent(this, &TSelector::LinkTreeExpanded);
    tree->OnDblClick = TNotifyEvent(this, &TSelector::LinkTreeDblClick);
    tree->OnKeyDown = TKeyEvent(this, &TSelector::LinkTreeKeyDown);
    popup->Show();
    popup->SetBounds(at.X, at.Y, edit->Width(), 400);
    popup->FocusControl(tree);
  } catch (const std::exception&) {
    // A standard exception ends here: the popup is freed, and the caller isn't told.
    delete popup;
  }
}
