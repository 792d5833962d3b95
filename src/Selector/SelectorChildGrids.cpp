// The strip of child grids under a browser's list: for each reference shown in the parent form, a
// titled read-only grid over an empty memory table, named by the reference id so that the form
// controller finds and fills it for the focused record. The strip starts collapsed; the
// controller's toggle opens it.

#include "Selector/Selector.h"

#include "App/GridUtils.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Metrics.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"

namespace {

constexpr TColor kSplitterColour = static_cast<TColor>(0xECEFF0);  // red 240, green 239, blue 236
constexpr int kArrowImage = 11;
constexpr int kCollapsedHeight = 8;
constexpr int kGridPanelHeight = 168;

// Gives the data set's controls and position back however the walk ends.
class TReferenceWalk {
 public:
  explicit TReferenceWalk(TDataSet* data) : data_(data), mark_(data->GetBookmark()) { data_->DisableControls(); }
  ~TReferenceWalk() {
    try {
      if (data_->BookmarkValid(mark_)) data_->GotoBookmark(mark_);
    } catch (const std::exception&) {
    }
    data_->EnableControls();
  }

 private:
  TDataSet* data_;
  TBookmark mark_;
};

}  // namespace

void TSelector::CreateChildGridPanel(TWinControl* parent, TComponent* window, TMinderEvents* events, double tableId) {
  const TColor panelColour = Colour(0);
  auto* area = new TPanel(window);
  area->SetName(u"pnlChildGrids");
  area->SetParent(parent);
  area->SetAlign(alBottom);
  area->SetHeight(kCollapsedHeight);
  area->SetCaption(String());
  area->SetColor(panelColour);

  auto* splitter = new TSplitter(window);
  splitter->SetName(u"splChildGrids");
  splitter->SetParent(parent);
  splitter->SetAlign(alBottom);
  splitter->SetHeight(4);
  splitter->SetCursor(crVSplit);
  splitter->SetColor(kSplitterColour);
  splitter->SetBeveled(false);
  splitter->SetAutoSnap(true);
  splitter->SetMinSize(30);
  splitter->SetResizeStyle(rsPattern);
  splitter->SetVisible(false);

  const TMouseEvent toggle = events != nullptr ? events->HideUnhideChildGrids : TMouseEvent();
  auto* strip = new TPanel(window);
  strip->SetName(u"pnlHideUnhide");
  strip->SetParent(area);
  strip->SetAlign(alTop);
  strip->SetHeight(kCollapsedHeight);
  strip->SetCursor(crHandPoint);
  strip->SetCaption(String());
  strip->SetColor(panelColour);
  strip->OnMouseDown = toggle;

  auto* box = new TScrollBox(window);
  box->SetName(u"sbChildGrids");
  box->SetParent(area);
  box->SetAlign(alClient);
  box->SetBorderStyle(bsNone);
  box->VertScrollBar()->SetIncrement(25);
  box->SetHeight(0);

  auto* arrow = new TImage(window);
  arrow->SetName(u"iHideUnhide");
  arrow->SetParent(strip);
  arrow->SetAnchors({akTop});
  arrow->SetCenter(true);
  arrow->SetCursor(crHandPoint);
  arrow->SetBounds(area->Width() / 2 - 5, 0, 9, 7);
  TBitmap* picture = arrow->Picture()->Bitmap();
  // The glyph is drawn whole; the image shows its middle.
  picture->SetSize(0, 0);
  picture->SetSize(16, 16);
  GetImageListBitmap(FButtonImages, kArrowImage, picture);
  // Cleared to the strip's colour: the arrow alone shows.
  for (int y = 0; y < picture->Height(); ++y)
    for (int x = 0; x < picture->Width(); ++x)
      if (picture->Pixel(x, y) == clFuchsia) picture->SetPixel(x, y, panelColour);
  arrow->OnMouseDown = toggle;

  int number = 1;
  CreateChildGrids(box, window, number, tableId);
  if (number == 1) area->SetVisible(false);
}

void TSelector::CreateChildGrids(TScrollBox* scrollBox, TComponent* window, int& number, double tableId) {
  TDataSet* references = FTableReferences;
  if (references == nullptr || !references->Active()) return;
  TReferenceWalk walk(references);
  for (int order = 1;; ++order) {
    if (!references->Locate(u"Master_Table_ID;Reference_Order_Number", VarArrayOf({tableId, order}),
                            TLocateOptions()))
      break;
    const double type = utils::FieldNumber(references->FieldByName(u"Reference_Type_ID"));
    if ((type != 1 && type != 4) || !utils::FieldTrue(references->FieldByName(u"Show_In_Parent_Form_Bool"))) continue;
    const double foreignTableId = utils::FieldNumber(references->FieldByName(u"Foreign_Table_ID"));
    const String id = FloatToStr(utils::FieldNumber(references->FieldByName(u"Table_Reference_ID")));
    const TTableInfo* foreign = GetTableInfo(foreignTableId);
    const String caption = foreign != nullptr ? foreign->TableCaption : String();

    auto* panel = new TPanel(window);
    panel->SetName(u"DynamicPanel" + IntToStr(number));
    panel->SetParent(scrollBox);
    // Below the panels made before it, so that the grids stand in reference order.
    panel->SetTop((number - 1) * kGridPanelHeight);
    panel->SetAlign(alTop);
    panel->SetHeight(kGridPanelHeight);
    panel->SetCaption(GetLangTextFmt(u"panel_for_grid", 0, {caption}));
    panel->SetBevelOuter(bvNone);
    panel->SetColor(Colour(0));
    panel->SetTabOrder(number - 1);
    panel->SetVisible(true);

    auto* label = new TLabel(window);
    label->SetName(u"lReference" + id);
    label->SetParent(panel);
    label->SetCaption(caption);
    label->SetLeft(10);
    label->SetTop(2);
    FitReferenceLabel(label);

    auto* grid = new TcxGrid(window);
    grid->SetName(u"DynamicGRD" + id);
    grid->SetParent(panel);
    grid->SetBounds(135, 5, panel->Width() - 135 - GetSystemMetrics(SM_CXVSCROLL) - 10, panel->Height() - 10);
    grid->SetAnchors({akLeft, akTop, akRight, akBottom});
    grid->SetBorderStyle(cxcbsNone);
    auto* view = static_cast<TcxGridDBBandedTableView*>(grid->CreateView(TcxGridDBBandedTableView::StaticClass()));
    view->SetName(u"DynamicGRDV" + id);
    grid->Levels()->Add()->SetGridView(view);
    view->Bands()->Add()->SetCaption(caption);
    view->OptionsView()->SetColumnAutoWidth(true);
    view->OptionsData()->SetDeleting(false);
    view->OptionsData()->SetInserting(false);
    view->OptionsData()->SetEditing(false);
    view->OptionsSelection()->SetCellSelect(false);
    view->OptionsSelection()->SetHideSelection(false);
    view->OptionsSelection()->SetHideFocusRectOnExit(false);
    view->OptionsView()->SetGroupByBox(true);
    view->OptionsCustomize()->SetColumnFiltering(false);

    auto* rows = new TdxMemDataFast(window);
    rows->SetName(u"DynamicBMD" + id);
    auto* source = new TDataSource(window);
    source->SetName(u"DynamicDS" + id);
    source->SetDataSet(rows);
    view->DataController()->SetDataSource(source);
    ++number;
  }
}

void TSelector::FitReferenceLabel(TLabel* label) {
  const int natural = vcl::TextWidth(*label->Font(), label->Caption());
  label->SetWordWrap(true);
  label->SetWidth(120);
  label->Constraints()->SetMaxWidth(120);
  label->SetHeight(std::max(natural / 120 * 21 + 21, 21));
}
