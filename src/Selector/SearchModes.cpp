// The two search modes as far as they are shared: the header panel with its switches, the kind
// boxes of the simple sheet locked by the external-systems switch, the rows fitted to their wrapped
// captions, clearing the active sheet and the Select button of a window without a pick target.

#include "Selector/Selector.h"
#include "Selector/SearchNames.h"

#include "App/GridUtils.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Text/TextUtils.h"

#include <algorithm>

using namespace selector;

namespace {

// A null colour record yields the fallback, so the header can still be drawn in system colours.
TColor SchemeColour(const TColorScheme* colors, int index, TColor fallback) {
  return colors != nullptr ? (*colors)[index] : fallback;
}

// A null or closed data set, or one without the id field, counts as having no history, so the
// header then gets no history switch. The id is looked up as text: 12 is sought as "12".
bool HasHistoryTable(TDataSet* historyTables, double tableId) {
  if (historyTables == nullptr || !historyTables->Active() || historyTables->FindField(u"Original_Table_ID") == nullptr)
    return false;
  // Locate moves the data set's current record, so the keeper has to be made before it and live
  // until the return.
  utils::CursorKeeper keep(historyTables);
  return historyTables->Locate(u"Original_Table_ID", Variant(FloatToStr(tableId)), TLocateOptions());
}

}  // namespace

// Adds nothing for a null window or an unknown table. The window owns every control made here, and
// the search code later finds them through that owner by name: BuildSearchPacket reads the three
// switches and SearchButtonClick counts the height of "pnlHeader". A renamed switch would simply
// count as off, without an error.
void TSelector::AddHeaderPanel(TCustomForm* window, const String& prefix, const String& suffix, bool forSearch,
                               double tableId) {
  const TTableInfo* info = GetTableInfo(tableId);
  if (window == nullptr || info == nullptr) return;
  const TColor title = SchemeColour(FColors, 4, clBtnFace);
  const TColor frame = SchemeColour(FColors, 5, clBlack);
  auto* panel = new TPanel(window);
  panel->SetName(u"pnlHeader");
  panel->SetParent(window);
  panel->SetAlign(alTop);
  panel->SetHeight(48);
  panel->SetBevelOuter(bvNone);
  panel->SetCaption(String());
  panel->SetColor(Background(FColors));

  auto* shape = new TShape(window);
  shape->SetName(u"shpTitle");
  shape->SetParent(panel);
  shape->SetShape(stRoundRect);
  shape->Brush()->SetColor(title);
  shape->Pen()->SetColor(frame);
  auto* label = new TLabel(window);
  label->SetName(u"lTitle");
  label->SetParent(panel);
  label->SetAutoSize(true);
  label->SetLeft(15);
  label->SetTop(15);
  label->SetColor(title);
  label->Font()->SetColor(SchemeColour(FColors, 3, clWindowText));
  label->Font()->SetStyle(TFontStyles{fsBold});
  label->SetCaption(prefix + info->TableCaption + suffix);
  // The label sizes itself, so its width is final only once the font and caption are set. A label
  // 100 wide gives a box from 7 to 127 around text from 15 to 115.
  shape->SetBounds(7, 11, label->Width() + 20, 23);

  auto* line = new TShape(window);
  line->SetParent(panel);
  line->SetShape(stRoundRect);
  line->Brush()->SetColor(title);
  line->Pen()->SetColor(frame);
  // The line starts 10 right of the title box and ends 10 short of the panel's edge. With the box
  // ending at 127 and a panel 600 wide it runs from 137 to 590, and the anchors keep both gaps
  // when the panel is resized.
  const int lineLeft = shape->Left() + shape->Width() + 10;
  line->SetBounds(lineLeft, 21, panel->Width() - lineLeft - 10, 4);
  line->SetAnchors(TAnchors{akLeft, akTop, akRight});

  if (HasHistoryTable(FHistoryTables, tableId)) {
    auto* history = new TcxCheckBox(window);
    history->SetName(u"SearchInHistoryBool");
    history->SetParent(panel);
    history->Properties()->SetAlignment(taRightJustify);
    history->Properties()->SetMultiLine(true);
    history->SetCaption(GetLangText(u"s_search_in_history", 0));
    history->SetTop(12);
    history->SetLeft(panel->Width() - history->Width() - 15);
    history->SetAnchors(TAnchors{akTop, akRight});
    history->SetChecked(false);
    if (FEvents != nullptr) history->OnKeyDown = FEvents->ControlKeyDown;
  }
  TcxCheckBox* ext = nullptr;
  if (info->ExtSearchEnabled) {
    ext = new TcxCheckBox(window);
    ext->SetName(u"chkExtSearch");
    ext->SetParent(panel);
    ext->SetCaption(GetLangText(u"s_search_ext_systems", 0));
    ext->SetHint(ext->Caption());
    ext->SetShowHint(true);
    ext->SetBounds(lineLeft + 10, 12, 200, 24);
    ext->SetChecked(true);
    // Attached after the initial tick, so that setting it does not already call ExtSearchChange
    // while the header is being built.
    ext->Properties()->OnChange = TNotifyEvent(this, &TSelector::ExtSearchChange);
  }
  if (forSearch && info->Tree) {
    auto* tree = new TcxCheckBox(window);
    tree->SetName(u"chkTreeSearch");
    tree->SetParent(panel);
    tree->SetCaption(GetLangText(u"s_search_tree", 0));
    tree->SetHint(tree->Caption());
    tree->SetShowHint(true);
    // The tree switch stands to the right of the external-systems switch if there is one,
    // otherwise in its place: with lineLeft at 137 its left edge is 347 or 147.
    tree->SetBounds((ext != nullptr ? ext->Width() : 0) + lineLeft + 10, 12, 200, 24);
    tree->SetChecked(true);
  }
  if (forSearch) {
    auto* bottom = new TShape(window);
    bottom->SetParent(panel);
    bottom->SetBounds(4, 44, panel->Width() - 8, 1);
    bottom->SetAnchors(TAnchors{akLeft, akTop, akRight});
  }
}

// Finds its window as the sender's owner and the table through that window's hook data. It then
// visits the table's fields and picks out the simple sheet's kind boxes by name, so the standard
// sheet is left alone. A sender or window that leads to no table only beeps.
void TSelector::ExtSearchChange(TObject* Sender) {
  auto* ext = dynamic_cast<TcxCheckBox*>(Sender);
  TComponent* window = ext != nullptr ? ext->Owner() : nullptr;
  THookData* hook = FindHookData(window);
  const TTableInfo* info = hook != nullptr ? GetTableInfo(hook->TableId) : nullptr;
  if (info == nullptr) {
    Beep();
    return;
  }
  for (const TFldInfo& f : info->Fields) {
    auto* kinds = FindOwned<TcxComboBox>(window, u"pke" + f.FieldName + kSimpleSuffix);
    if (kinds == nullptr) continue;
    auto* sw = FindOwned<TcxCheckBox>(window, u"Enabled_" + f.FieldName + kSimpleSuffix);
    // The lock follows the row's own switch, not the sender: a kind box can be edited only while
    // its row is ticked, and a row without a switch stays locked.
    kinds->Properties()->SetReadOnly(sw == nullptr || !sw->Checked());
    OfferEqualityOnly(kinds, ext->Checked());
  }
}

// Makes each row as tall as its switch, whose caption may have wrapped, and moves the rows after
// it by the accumulated growth. The shift follows component order, so a sheet's rows have to be
// created from top to bottom. The window is then resized by what the two panels gained or lost.
void TSelector::FitConditionRows(TObject* Sender) {
  auto* window = dynamic_cast<TCustomForm*>(Sender);
  if (window == nullptr) return;
  auto* standard = FindOwned<TWinControl>(window, u"pnlAllSearchConditions");
  auto* simple = FindOwned<TWinControl>(window, u"pnlAllSearchConditions_Simple");
  // Both heights are taken before the rows are fitted and arranged, since those steps can change
  // them.
  const int standardBefore = standard != nullptr ? standard->Height() : 0;
  const int simpleBefore = simple != nullptr ? simple->Height() : 0;
  // One pass per sheet, standard first, each with its own shift, because growth on one sheet must
  // not move the rows of the other.
  for (const bool simpleRows : {false, true}) {
    int shift = 0;
    for (int i = 0; i < window->ComponentCount(); ++i) {
      // The name first: a cast of each of the window's thousands of components costs more.
      TComponent* c = window->Components(i);
      if (!StartsWith(c->Name(), u"pnlCondition") || EndsWith(c->Name(), kSimpleSuffix) != simpleRows) continue;
      auto* row = dynamic_cast<TControl*>(c);
      if (row == nullptr) continue;
      // A row's hint holds the field name from which its switch's name is made. A row without a
      // hint has no switch to fit, so it is moved but keeps its height.
      if (row->Hint().empty()) {
        row->SetTop(row->Top() + shift);
        continue;
      }
      auto* sw = FindOwned<TControl>(window, u"Enabled_" + row->Hint() + (simpleRows ? kSimpleSuffix : u""));
      if (sw == nullptr) continue;
      row->SetTop(row->Top() + shift);
      // Measured before the new height is set. A row 23 high with a switch 34 high becomes 36, so
      // later rows move down 13, and the parent also gains 34 - 21 = 13.
      const int grown = sw->Height() + 2 - row->Height();
      row->SetHeight(sw->Height() + 2);
      shift += grown;
      if (TWinControl* parent = row->Parent()) parent->SetHeight(parent->Height() + sw->Height() - 21);
    }
  }
  // Has to follow the fitting, so that it works with the final row heights, and precede the
  // comparison with the heights taken at the start.
  ArrangeConditionRows(standard, simple);
  if (standard != nullptr) {
    window->SetHeight(window->Height() + standard->Height() - standardBefore);
    if (window->Height() > Screen->DesktopHeight() - 50) window->SetHeight(Screen->DesktopHeight() - 50);
  }
  if (simple != nullptr) window->SetHeight(window->Height() + simple->Height() - simpleBefore);
  if (window->Modal()) ListFormShow(window);
}

// Unticks the active sheet's switches and leaves the values in the rows' editors as they are.
// Returns 0 only if the window has no page control, otherwise 1, even when nothing was ticked.
int TSelector::ClearConditions(TComponent* window) {
  auto* pages = FindOwned<TcxPageControl>(window, u"SearchPageControl");
  if (pages == nullptr) return 0;
  const String active = pages->ActivePage() != nullptr ? pages->ActivePage()->Name() : String();
  // Sheet 0 stands for no active page or one that is neither condition sheet; the loop then
  // unticks nothing.
  const int sheet = SameText(active, u"SimpleTabSheet") ? 1 : SameText(active, u"StandartTabSheet") ? 2 : 0;
  for (int i = 0; i < window->ComponentCount(); ++i) {
    TComponent* c = window->Components(i);
    auto* sw = StartsWith(c->Name(), u"Enabled_") ? dynamic_cast<TcxCheckBox*>(c) : nullptr;
    if (sw == nullptr || !sw->Checked()) continue;
    // The suffix tells the sheets apart: with the simple sheet active, "Enabled_Name_Simple" is
    // unticked while "Enabled_Name" keeps its tick.
    const bool simple = EndsWith(sw->Name(), kSimpleSuffix);
    if ((sheet == 1 && simple) || (sheet == 2 && !simple)) sw->SetChecked(false);
  }
  return 1;
}

// Accepts only when the result list is visible and its data set is open and not empty. Which row
// is current is not read here. A missing table or hidden list beeps, while an empty result just
// leaves the window open.
void TSelector::SelectButtonClick(TObject* Sender) {
  if (IsInsideEncryption()) return;
  auto* button = dynamic_cast<TComponent*>(Sender);
  auto* window = dynamic_cast<TCustomForm*>(button != nullptr ? button->Owner() : nullptr);
  THookData* hook = FindHookData(window);
  if (hook == nullptr || GetTableInfo(hook->TableId) == nullptr) {
    Beep();
    return;
  }
  TControl* list = nullptr;
  TDataSet* data = nullptr;
  // Either kind of list goes by the name "grdMain", so the class decides, tree first as in
  // SearchButtonClick. For a grid the data is reached through its first view; if a link in that
  // chain is absent, data stays null and the click ends without accepting.
  if (auto* tree = FindOwned<TcxDBTreeList>(window, u"grdMain")) {
    list = tree;
    data = tree->DataController()->DataSet();
  } else if (auto* grid = FindOwned<TcxGrid>(window, u"grdMain")) {
    list = grid;
    if (grid->ViewCount() > 0)
      if (auto* view = dynamic_cast<TcxGridTableView*>(grid->Views(0)))
        if (TDataSource* s = view->DataController()->DataSource()) data = s->DataSet();
  }
  // SearchButtonClick shows a hidden list only once a search has found rows, so with such a list a
  // click before that ends here.
  if (list == nullptr || !list->Visible()) {
    Beep();
    return;
  }
  if (data == nullptr || !data->Active() || data->IsEmpty()) return;
  // A modal window ends its loop on the result; a docked one closes.
  window->SetModalResult(mrOk);
  if (!window->Modal()) window->Close();
}
