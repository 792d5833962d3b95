/*
 * Lets the user edit a report page with mouse and keyboard: bands are laid out one under another,
 * and objects on them are found, moved, sized, added and deleted. Pointer positions go from pixels
 * to paper units, and SetRect stores them relative to the parent band. Layout is worked out anew
 * on each call and underlies hit tests, snapping and origins. An edit takes a Checkpoint, alters
 * the tree and ends with Changed; a drag holds its snapshot back until the button is released. The
 * selection holds plain pointers into the tree, so Restore finds its members again by name.
 */
#include "Platform/Report/Fr3Designer.h"

#include "Platform/Rtl/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <map>

VESK_DEFINE_CLASS(TfrxDesignerView, TCustomControl, vcl::Construct<TfrxDesignerView>, nullptr)

using namespace frx::fr3;
using namespace frx::design;

namespace frx::design {

namespace {

// Where a band prints relative to the others; bands of the data (headers, groups, data, footers)
// keep the order they stand in.
int Rank(const TfrxBand& b, bool titleBeforeHeader) {
  // Lower ranks print higher. With titleBeforeHeader off, the page header gets 0 and the title 1;
  // with it on, they trade places.
  if (dynamic_cast<const TfrxReportTitle*>(&b)) return titleBeforeHeader ? 0 : 1;
  if (dynamic_cast<const TfrxPageHeader*>(&b)) return titleBeforeHeader ? 1 : 0;
  if (dynamic_cast<const TfrxColumnHeader*>(&b)) return 2;
  if (dynamic_cast<const TfrxReportSummary*>(&b)) return 4;
  if (dynamic_cast<const TfrxColumnFooter*>(&b)) return 5;
  if (dynamic_cast<const TfrxPageFooter*>(&b)) return 6;
  if (dynamic_cast<const TfrxOverlay*>(&b)) return 7;
  // Layout compares ranks with this 3 to decide where Top counts, so the two must change together.
  return 3;
}

// Copied objects, for any designer of the program.
std::vector<std::unique_ptr<TNode>>& DesignClipboard() {
  // Holds clones that it owns, so they outlive the report they were copied from. Their Left and
  // Top are places on the paper, not offsets from a parent.
  static std::vector<std::unique_ptr<TNode>> items;
  return items;
}

template <class T>
std::unique_ptr<TfrxBand> Make() {
  // Gives each band class a maker of one common signature, so that NewBand can keep them all in
  // one table of plain function pointers.
  return std::make_unique<T>();
}

// Names are gathered in upper case because they are compared without regard to case throughout.
void CollectNames(const TNode& node, std::vector<String>& out) {
  if (const auto* c = dynamic_cast<const TfrxComponent*>(&node)) out.push_back(UpperCase(c->Name));
  for (const auto& child : node.Children) CollectNames(*child, out);
}

// The name must come in upper case already. The search goes down each branch before the next, so
// of two equal names the one met first in the tree wins.
TfrxComponent* FindIn(TNode& node, const String& upper) {
  if (auto* c = dynamic_cast<TfrxComponent*>(&node); c != nullptr && UpperCase(c->Name) == upper) return c;
  for (const auto& child : node.Children)
    if (TfrxComponent* found = FindIn(*child, upper)) return found;
  return nullptr;
}

// Nodes keep no link to their parent as far as this search goes: it walks down from the given node
// and compares addresses. The root itself, or a node outside the tree, gives null.
TNode* ParentIn(TNode& node, const TNode* of) {
  for (const auto& child : node.Children) {
    if (child.get() == of) return &node;
    if (TNode* found = ParentIn(*child, of)) return found;
  }
  return nullptr;
}

const String kNameless;

}  // namespace

const std::vector<std::pair<std::string, String>>& BandKinds() {
  // The class names are the keys of NewBand, so a kind added here needs a maker there. KindName
  // takes its band captions from this list too.
  static const std::vector<std::pair<std::string, String>> kinds = {
      {"TfrxReportTitle", u"Заголовок отчета"},    {"TfrxReportSummary", u"Подвал отчета"},
      {"TfrxPageHeader", u"Заголовок страницы"},   {"TfrxPageFooter", u"Подвал страницы"},
      {"TfrxHeader", u"Заголовок данных"},         {"TfrxFooter", u"Подвал данных"},
      {"TfrxMasterData", u"Данные 1 уровня"},      {"TfrxDetailData", u"Данные 2 уровня"},
      {"TfrxSubdetailData", u"Данные 3 уровня"},   {"TfrxGroupHeader", u"Заголовок группы"},
      {"TfrxGroupFooter", u"Подвал группы"},       {"TfrxColumnHeader", u"Заголовок колонки"},
      {"TfrxColumnFooter", u"Подвал колонки"},     {"TfrxChild", u"Дочерний бэнд"},
      {"TfrxOverlay", u"Фон страницы"},
  };
  return kinds;
}

std::unique_ptr<TfrxBand> NewBand(std::string_view className) {
  static const std::map<std::string_view, std::unique_ptr<TfrxBand> (*)()> makers = {
      {"TfrxReportTitle", &Make<TfrxReportTitle>},     {"TfrxReportSummary", &Make<TfrxReportSummary>},
      {"TfrxPageHeader", &Make<TfrxPageHeader>},       {"TfrxPageFooter", &Make<TfrxPageFooter>},
      {"TfrxHeader", &Make<TfrxHeader>},               {"TfrxFooter", &Make<TfrxFooter>},
      {"TfrxMasterData", &Make<TfrxMasterData>},       {"TfrxDetailData", &Make<TfrxDetailData>},
      {"TfrxSubdetailData", &Make<TfrxSubdetailData>}, {"TfrxGroupHeader", &Make<TfrxGroupHeader>},
      {"TfrxGroupFooter", &Make<TfrxGroupFooter>},     {"TfrxColumnHeader", &Make<TfrxColumnHeader>},
      {"TfrxColumnFooter", &Make<TfrxColumnFooter>},   {"TfrxChild", &Make<TfrxChild>},
      {"TfrxOverlay", &Make<TfrxOverlay>},
  };
  const auto it = makers.find(className);
  // A class name that isn't in the table gives null, which InsertBand checks before it touches the
  // report.
  return it != makers.end() ? it->second() : nullptr;
}

String KindName(const TfrxComponent& component) {
  static const std::map<std::string_view, const char16_t*> kinds = {
      {"TfrxMemoView", u"Текст"},           {"TfrxSysMemoView", u"Системный текст"},
      {"TfrxLineView", u"Линия"},           {"TfrxShapeView", u"Фигура"},
      {"TfrxPictureView", u"Рисунок"},      {"TfrxBarCodeView", u"Штрихкод"},
      {"TfrxBarcode2DView", u"QR-код"},     {"TfrxSubreport", u"Вложенный отчет"},
      {"TfrxRichView", u"Форматированный текст"}, {"TfrxCheckBoxView", u"Флажок"},
      {"TfrxGradientView", u"Градиент"},    {"TfrxCrossView", u"Кросс-таблица"},
      {"TfrxDBCrossView", u"Кросс-таблица"}, {"TfrxReportPage", u"Страница"},
      {"TfrxDialogPage", u"Диалог"},        {"TfrxReport", u"Отчет"},
  };
  // Objects and pages are looked up first, then the band list; a class in neither is shown under
  // its own class name.
  const std::string element = component.ElementName();
  if (const auto it = kinds.find(element); it != kinds.end()) return it->second;
  for (const auto& [cls, name] : BandKinds())
    if (cls == element) return name;
  return rtl::Utf8ToString(element);
}

String BandCaption(const TfrxBand& band) {
  String caption = KindName(band) + u": " + band.Name;
  if (const auto* data = dynamic_cast<const TfrxDataBand*>(&band)) {
    // DataSetName is preferred and DataSet stands in when it is empty; the caption says there is
    // no data set just when both are.
    const String& ds = data->DataSetName.empty() ? data->DataSet : data->DataSetName;
    caption += ds.empty() ? String(u" (нет набора данных)") : u" (" + ds + u")";
  } else if (const auto* group = dynamic_cast<const TfrxGroupHeader*>(&band)) {
    if (!group->Condition.empty()) caption += u" (" + group->Condition + u")";
  }
  return caption;
}

}  // namespace frx::design

TfrxDesignerView::TfrxDesignerView(TComponent* owner) : TCustomControl(owner) {
  SetTabStop(true);
  // report_ is filled from the start and SetReport replaces a null with a new report, so the other
  // methods use it without a test. It may still have no pages.
  report_ = NewReport();
}

TfrxDesignerView::~TfrxDesignerView() = default;

void TfrxDesignerView::SetReport(std::unique_ptr<TfrxReport> report) {
  report_ = report != nullptr ? std::move(report) : NewReport();
  // The undo steps, the selection and the drag all belong to the report just replaced. The
  // pointers among them would dangle, so they go before anything below can use them.
  undo_.clear();
  redo_.clear();
  selection_.clear();
  drag_ = TDrag::None;
  dragFrom_.clear();
  dragBand_ = nullptr;
  dragBefore_.reset();
  modified_ = false;
  // The inner max keeps the upper bound at 0 for a report with no pages; std::clamp must not be
  // given an upper bound below the lower one.
  pageIndex_ = std::clamp(pageIndex_, 0, std::max(0, PageCount() - 1));
  ApplyFitWidth();
  ClampScroll();
  Repaint();
  SelectionChanged();
}

int TfrxDesignerView::PageCount() const { return static_cast<int>(report_->Pages().size()); }

// Null when the report has no pages, so callers test the result. The index is clamped again here
// because pages can go away without SetPageIndex being called.
TfrxReportPage* TfrxDesignerView::Page() const {
  const auto pages = report_->Pages();
  return pages.empty() ? nullptr : pages[static_cast<std::size_t>(std::clamp(pageIndex_, 0, PageCount() - 1))];
}

void TfrxDesignerView::SetPageIndex(int index) {
  index = std::clamp(index, 0, std::max(0, PageCount() - 1));
  if (index == pageIndex_) return;
  pageIndex_ = index;
  // The selected objects lie on the page being left. Setting the same index returns earlier and
  // keeps both selection and scroll.
  selection_.clear();
  scrollY_ = 0;
  ApplyFitWidth();
  Repaint();
  SelectionChanged();
}

void TfrxDesignerView::SetZoom(double zoom) {
  fitWidth_ = false;
  // A NaN would pass through std::clamp unchanged, so it is refused before it can reach the
  // conversions that divide by the zoom.
  if (!std::isfinite(zoom)) return;
  zoom = std::clamp(zoom, 0.5, 4.0);
  if (zoom == zoom_) return;
  zoom_ = zoom;
  ClampScroll();
  Repaint();
}

void TfrxDesignerView::SetFitWidth() {
  fitWidth_ = true;
  ApplyFitWidth();
  ClampScroll();
  Repaint();
}

void TfrxDesignerView::ApplyFitWidth() {
  if (!fitWidth_ || Width() <= 0) return;
  // What is left for the paper after the ruler and the desk on both sides. With 600 pixels of room
  // and paper 800 units wide the zoom is 0.75; the limits of 0.5 and 4 still hold, so a very
  // narrow window may not show the whole width.
  const double room = Width() - kRuler - 2 * kDesk - 18;  // less a vertical scroll bar
  if (room > 0 && PaperWidth() > 0) zoom_ = std::clamp(room / PaperWidth(), 0.5, 4.0);
}

void TfrxDesignerView::Resize() {
  TCustomControl::Resize();
  ApplyFitWidth();
  ClampScroll();
}

void TfrxDesignerView::SetGridMm(double mm) {
  if (!std::isfinite(mm)) return;
  // The lower limit also keeps Unit above zero, and the snapping divides by it.
  gridMm_ = std::clamp(mm, 0.5, 50.0);
  Repaint();
}

void TfrxDesignerView::SetShowGrid(bool value) {
  showGrid_ = value;
  Repaint();
}

void TfrxDesignerView::SetRulerUnits(TRulerUnits units) {
  rulerUnits_ = units;
  Repaint();
}

void TfrxDesignerView::SetTool(TTool tool) {
  tool_ = tool;
  PeerChanged(vcl::TPeerChange::State);
}

void TfrxDesignerView::SetScroll(int x, int y) {
  scrollX_ = x;
  scrollY_ = y;
  ClampScroll();
  Repaint();
}

void TfrxDesignerView::ClampScroll() {
  // Content 1000 pixels wide in a visible 600 can scroll from 0 to 400; content that fits is held
  // at 0. This has to run again whenever zoom, window or page content changes, as each of them
  // moves the limit.
  scrollX_ = std::clamp(scrollX_, 0, std::max(0, ContentWidth() - (Width() - kRuler)));
  scrollY_ = std::clamp(scrollY_, 0, std::max(0, ContentHeight() - (Height() - kRuler)));
}

// Rounded up so that a last partial pixel of paper can still be scrolled into view.
int TfrxDesignerView::ContentWidth() const { return static_cast<int>(std::ceil(PaperWidth() * zoom_)) + 2 * kDesk; }
int TfrxDesignerView::ContentHeight() const { return static_cast<int>(std::ceil(DesignHeight() * zoom_)) + 2 * kDesk; }

double TfrxDesignerView::PaperWidth() const {
  const TfrxReportPage* page = Page();
  return page != nullptr ? page->PaperWidth * kUnitsPerMm : 210 * kUnitsPerMm;
}

// The part of the paper inside the margins, in paper units. Margins wider than the paper give a
// size of zero, not a negative one, and without a page the whole rectangle is empty.
TRectD TfrxDesignerView::AreaRect() const {
  const TfrxReportPage* page = Page();
  if (page == nullptr) return {};
  const double left = page->LeftMargin * kUnitsPerMm, top = page->TopMargin * kUnitsPerMm;
  const double width = std::max(0.0, PaperWidth() - left - page->RightMargin * kUnitsPerMm);
  const double height = std::max(0.0, DesignHeight() - top - page->BottomMargin * kUnitsPerMm);
  return {left, top, width, height};
}

std::vector<TBandBox> TfrxDesignerView::Layout() const {
  std::vector<TBandBox> out;
  const TfrxReportPage* page = Page();
  if (page == nullptr) return out;
  std::vector<TfrxBand*> bands = page->Bands();
  std::vector<String> children;
  for (const TfrxBand* b : bands)
    if (!b->Child.empty()) children.push_back(UpperCase(b->Child));
  // A child band follows its parent just when some band names it. One that nobody names is sorted
  // among the data's bands like any other.
  const auto isChild = [&](const TfrxBand* b) {
    return dynamic_cast<const TfrxChild*>(b) != nullptr &&
           std::find(children.begin(), children.end(), UpperCase(b->Name)) != children.end();
  };
  std::vector<TfrxBand*> order;
  for (TfrxBand* b : bands)
    if (!isChild(b)) order.push_back(b);
  // The sort must be stable: two bands of equal rank, such as two page headers, keep the order
  // they have in the page, and so do data bands with the same Top.
  std::stable_sort(order.begin(), order.end(), [&](const TfrxBand* a, const TfrxBand* b) {
    const int ra = Rank(*a, page->TitleBeforeHeader), rb = Rank(*b, page->TitleBeforeHeader);
    if (ra != rb) return ra < rb;
    return ra == 3 && a->Top < b->Top;
  });
  double y = page->TopMargin * kUnitsPerMm;
  std::vector<const TfrxBand*> placed;
  // The lambda is handed itself so that it can recurse. A band is placed and its child right after
  // it, then the child's own child, while y runs on through all of them.
  const auto place = [&](auto& self, TfrxBand* b) -> void {
    if (std::find(placed.begin(), placed.end(), b) != placed.end()) return;  // a child chain that loops
    placed.push_back(b);
    // Room for the caption strip comes first, so a box's Top is where the band's body begins.
    // BandAt and MouseDown count the strip above it as part of the band.
    y += kCaption;
    out.push_back({b, y, b->Height});
    // A negative height takes no room, though the box still reports it as it is.
    y += std::max(0.0, b->Height);
    if (b->Child.empty()) return;
    for (TfrxBand* c : bands)
      if (isChild(c) && UpperCase(c->Name) == UpperCase(b->Child)) self(self, c);
  };
  // Bands whose Child names form a closed ring are all children, so none of them is in order; the
  // loop after this one picks them up.
  for (TfrxBand* b : order) place(place, b);
  // A child whose parent is gone still shows.
  for (TfrxBand* b : bands)
    if (std::find(placed.begin(), placed.end(), b) == placed.end()) place(place, b);
  return out;
}

double TfrxDesignerView::DesignHeight() const {
  const TfrxReportPage* page = Page();
  if (page == nullptr) return 297 * kUnitsPerMm;
  const std::vector<TBandBox> boxes = Layout();
  double bottom = page->TopMargin * kUnitsPerMm;
  if (!boxes.empty()) bottom = boxes.back().Top + std::max(0.0, boxes.back().Height);
  // The sheet grows when the bands don't fit it: with paper 1000 high, the last band ending at
  // 1200 and a bottom margin of 40, the result is 1240.
  return std::max(page->PaperHeight * kUnitsPerMm, bottom + page->BottomMargin * kUnitsPerMm);
}

// Empty for a band that isn't on the current page. Each call lays out the whole page, so a box
// should be taken once and reused while nothing changes.
std::optional<TBandBox> TfrxDesignerView::BoxOf(const TfrxBand* band) const {
  for (const TBandBox& box : Layout())
    if (box.Band == band) return box;
  return std::nullopt;
}

TNode* TfrxDesignerView::ParentOf(const TNode* node) const { return ParentIn(*report_, node); }

// Objects in a band count from the band's left edge, and objects of the page itself from its left
// margin.
double TfrxDesignerView::OriginX(const TNode* container) const {
  const TfrxReportPage* page = Page();
  double x = page != nullptr ? page->LeftMargin * kUnitsPerMm : 0;
  if (const auto* band = dynamic_cast<const TfrxBand*>(container)) x += band->Left;
  return x;
}

// A band's origin is where Layout shows it, not its stored Top. Anything else, and a band not on
// this page, counts from the top margin.
double TfrxDesignerView::OriginY(const TNode* container) const {
  if (const auto* band = dynamic_cast<const TfrxBand*>(container))
    if (auto box = BoxOf(band)) return box->Top;
  const TfrxReportPage* page = Page();
  return page != nullptr ? page->TopMargin * kUnitsPerMm : 0;
}

// Gives the place on the paper by adding the parent's origin to the stored offsets; SetRect goes
// the other way.
TRectD TfrxDesignerView::ObjectRect(const TfrxView& view) const {
  const TNode* parent = ParentOf(&view);
  return {OriginX(parent) + view.Left, OriginY(parent) + view.Top, view.Width, view.Height};
}

// The view must already be in the tree, since its parent decides the origin that is taken off.
// That is why Place, Paste and DropField add the object first. In a band whose box starts at 100,
// a Y of 112.3456 is stored as Top 12.346.
void TfrxDesignerView::SetRect(TfrxView& view, const TRectD& r) {
  const TNode* parent = ParentOf(&view);
  view.Left = std::round((r.X - OriginX(parent)) * 1000) / 1000;
  view.Top = std::round((r.Y - OriginY(parent)) * 1000) / 1000;
  view.Width = std::round(r.W * 1000) / 1000;
  view.Height = std::round(r.H * 1000) / 1000;
}

// These four are inverses in pairs. With no scroll, the pixel at kRuler + kDesk is the paper's
// edge, unit 0.
double TfrxDesignerView::ToUnitsX(double px) const { return (px - kRuler - kDesk + scrollX_) / zoom_; }
double TfrxDesignerView::ToUnitsY(double py) const { return (py - kRuler - kDesk + scrollY_) / zoom_; }
double TfrxDesignerView::ToPixelX(double ux) const { return ux * zoom_ + kRuler + kDesk - scrollX_; }
double TfrxDesignerView::ToPixelY(double uy) const { return uy * zoom_ + kRuler + kDesk - scrollY_; }

std::vector<TfrxView*> TfrxDesignerView::SelectedViews() const {
  std::vector<TfrxView*> out;
  for (TfrxComponent* c : selection_)
    if (auto* v = dynamic_cast<TfrxView*>(c)) out.push_back(v);
  return out;
}

TfrxBand* TfrxDesignerView::SelectedBand() const {
  return selection_.size() == 1 ? dynamic_cast<TfrxBand*>(selection_[0]) : nullptr;
}

// A band isn't kept together with other components: choosing one, or adding to a selected one,
// starts afresh. Adding an object that is chosen already takes it out again, and null without add
// just clears.
void TfrxDesignerView::Select(TfrxComponent* component, bool add) {
  if (!add || dynamic_cast<TfrxBand*>(component) != nullptr || SelectedBand() != nullptr) selection_.clear();
  if (component != nullptr) {
    const auto it = std::find(selection_.begin(), selection_.end(), component);
    if (it != selection_.end())
      selection_.erase(it);
    else
      selection_.push_back(component);
  }
  Repaint();
  SelectionChanged();
}

void TfrxDesignerView::ClearSelection() {
  if (selection_.empty()) return;
  selection_.clear();
  Repaint();
  SelectionChanged();
}

void TfrxDesignerView::SelectAll() {
  selection_.clear();
  const TfrxReportPage* page = Page();
  if (page == nullptr) return;
  // Objects are gathered from the top band down, with the page's own last. The first one gathered
  // becomes the one that AlignSelection and SameSize go by.
  for (const TBandBox& box : Layout())
    for (TfrxView* v : box.Band->Objects()) selection_.push_back(v);
  for (TfrxView* v : page->Objects()) selection_.push_back(v);
  Repaint();
  SelectionChanged();
}

void TfrxDesignerView::SelectionChanged() {
  if (OnSelectionChange) OnSelectionChange(this);
}

TfrxComponent* TfrxDesignerView::FindByName(const String& name) const {
  return name.empty() ? nullptr : FindIn(*report_, UpperCase(name));
}

TfrxBand* TfrxDesignerView::BandAt(int x, int y) const {
  const double ux = ToUnitsX(x), uy = ToUnitsY(y);
  const TRectD area = AreaRect();
  // The desk's width is in pixels, so it is divided by the zoom. A click on the desk right beside
  // the printable area still finds the band at that height.
  if (ux < area.X - kDesk / zoom_ || ux > area.Right() + kDesk / zoom_) return nullptr;
  // The caption strip counts as the band, and a band of no height still has one unit that can be
  // hit.
  for (const TBandBox& box : Layout())
    if (uy >= box.Top - kCaption && uy < box.Top + std::max(box.Height, 1.0)) return box.Band;
  return nullptr;
}

TfrxView* TfrxDesignerView::ViewAt(int x, int y) const {
  // Three pixels whatever the zoom: at zoom 2 this is 1.5 units.
  const double ux = ToUnitsX(x), uy = ToUnitsY(y), slack = 3 / zoom_;
  const TfrxReportPage* page = Page();
  if (page == nullptr) return nullptr;
  // The topmost first: the page's own objects, then bands from the bottom, each from its last child.
  std::vector<TfrxView*> all;
  for (const TBandBox& box : Layout())
    for (TfrxView* v : box.Band->Objects()) all.push_back(v);
  for (TfrxView* v : page->Objects()) all.push_back(v);
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    TRectD r = ObjectRect(**it);
    // A line is as wide as it is long in one direction only: it is found within a few pixels.
    r = {std::min(r.X, r.Right()) - slack, std::min(r.Y, r.Bottom()) - slack, std::fabs(r.W) + 2 * slack,
         std::fabs(r.H) + 2 * slack};
    if (r.Contains(ux, uy)) return *it;
  }
  return nullptr;
}

int TfrxDesignerView::HandleAt(int x, int y) const {
  const std::vector<TfrxView*> views = SelectedViews();
  if (views.size() != 1) return -1;
  const TRectD r = ObjectRect(*views[0]);
  const double l = ToPixelX(r.X), t = ToPixelY(r.Y), rr = ToPixelX(r.Right()), b = ToPixelY(r.Bottom());
  const double mx = (l + rr) / 2, my = (t + b) / 2;
  // Numbered clockwise from the top left corner: 0 to 2 along the top, 3 on the right, 4 to 6
  // along the bottom from the right, 7 on the left. MouseMove picks the sides to move by these
  // numbers. Where handles coincide, as 0, 6 and 7 do on a level line, the lowest wins.
  const double points[8][2] = {{l, t}, {mx, t}, {rr, t}, {rr, my}, {rr, b}, {mx, b}, {l, b}, {l, my}};
  for (int i = 0; i < 8; ++i)
    if (std::fabs(points[i][0] - x) <= kHandle && std::fabs(points[i][1] - y) <= kHandle) return i;
  return -1;
}

TfrxBand* TfrxDesignerView::BandEdgeAt(int x, int y) const {
  const TRectD area = AreaRect();
  const double ux = ToUnitsX(x);
  if (ux < area.X || ux > area.Right()) return nullptr;
  // Compared in pixels, so the edge is as easy to catch at a small zoom as at a large one. Where
  // two edges lie close together, the upper band is found.
  for (const TBandBox& box : Layout())
    if (std::fabs(ToPixelY(box.Top + box.Height) - y) <= 3) return box.Band;
  return nullptr;
}

std::optional<TRectD> TfrxDesignerView::DragFrame() const {
  if (drag_ != TDrag::Frame && drag_ != TDrag::Place) return std::nullopt;
  // The corners are put in order, so dragging up or to the left gives a proper rectangle as well.
  return TRectD{std::min(startX_, nowX_), std::min(startY_, nowY_), std::fabs(nowX_ - startX_), std::fabs(nowY_ - startY_)};
}

double TfrxDesignerView::Unit() const { return gridMm_ * kUnitsPerMm; }

std::vector<double> TfrxDesignerView::Edges(bool horizontal) const {
  std::vector<double> out;
  const TfrxReportPage* page = Page();
  if (page == nullptr) return out;
  // The objects being dragged are left out, or each would catch on its own edges and hardly move.
  // When a new object is drawn, dragFrom_ is empty and all of them count.
  const auto moving = [&](const TfrxView* v) {
    for (const auto& [view, from] : dragFrom_)
      if (view == v) return true;
    return false;
  };
  const double x0 = page->LeftMargin * kUnitsPerMm;
  const auto add = [&](const TfrxView* v, double ox, double oy) {
    if (moving(v)) return;
    out.push_back(horizontal ? ox + v->Left : oy + v->Top);
    out.push_back(horizontal ? ox + v->Left + v->Width : oy + v->Top + v->Height);
  };
  for (const TBandBox& box : Layout()) {
    for (const TfrxView* v : box.Band->Objects()) add(v, x0 + box.Band->Left, box.Top);
    // The top and bottom of bands matter just for vertical snapping; the sides of the printable
    // area are added below for horizontal.
    if (!horizontal) {
      out.push_back(box.Top);
      out.push_back(box.Top + box.Height);
    }
  }
  for (const TfrxView* v : page->Objects()) add(v, x0, page->TopMargin * kUnitsPerMm);
  const TRectD area = AreaRect();
  if (horizontal) {
    out.push_back(area.X);
    out.push_back(area.Right());
  }
  return out;
}

// The nearest edge within the threshold wins over the grid. An edge exactly at the threshold
// doesn't catch, and of two equally near the first in the list is kept.
double TfrxDesignerView::SnapValue(double value, bool, double origin, const std::vector<double>& edges) const {
  double best = value, distance = Threshold();
  for (double e : edges)
    if (std::fabs(e - value) < distance) {
      distance = std::fabs(e - value);
      best = e;
    }
  if (best != value || !snapToGrid_) return best;
  // Grid lines are counted from the origin, not from the paper's corner: with origin 40 and a step
  // of 10, the value 57 becomes 40 + 2 * 10 = 60.
  return origin + std::round((value - origin) / Unit()) * Unit();
}

double TfrxDesignerView::SnapMove(double start, double size, bool horizontal, double origin,
                                  const std::vector<double>& edges) const {
  // An edge of another object within reach wins over the grid, whichever side of the moved object meets it.
  double best = start, distance = Threshold();
  // The result is the new start, whichever side met the edge. An object 20 long starting at 48
  // ends at 68; an edge at 70, if within the threshold, gives a start of 70 - 20 = 50.
  for (double e : edges) {
    if (std::fabs(e - start) < distance) distance = std::fabs(e - start), best = e;
    if (std::fabs(e - (start + size)) < distance) distance = std::fabs(e - (start + size)), best = e - size;
  }
  if (best != start || !snapToGrid_) return best;
  (void)horizontal;
  return origin + std::round((start - origin) / Unit()) * Unit();
}

String TfrxDesignerView::UniqueName(const String& base) const {
  std::vector<String> names;
  CollectNames(*report_, names);
  // Takes the lowest free number: with Memo1 and Memo3 in the report the next is Memo2. The whole
  // report is searched, not just this page, because Restore and FindByName look names up across
  // all of it.
  for (int i = 1;; ++i) {
    const String name = base + IntToStr(i);
    if (std::find(names.begin(), names.end(), UpperCase(name)) == names.end()) return name;
  }
}

TfrxDesignerView::TSnapshot TfrxDesignerView::Snapshot() const {
  TSnapshot s;
  s.Report.reset(static_cast<TfrxReport*>(report_->Clone().release()));
  // Names are kept instead of pointers, since the clone's components lie at other addresses.
  for (const TfrxComponent* c : selection_) s.Selection.push_back(c->Name);
  s.PageIndex = pageIndex_;
  return s;
}

// Selected names are looked up after the report is replaced, so they lead to the restored
// components; a name no longer found is left out. Repainting and the events are left to the
// caller.
void TfrxDesignerView::Restore(TSnapshot s) {
  report_ = std::move(s.Report);
  pageIndex_ = std::clamp(s.PageIndex, 0, std::max(0, PageCount() - 1));
  selection_.clear();
  for (const String& name : s.Selection)
    if (TfrxComponent* c = FindByName(name)) selection_.push_back(c);
}

// Must run before the first change of an edit, because it copies the report as it stands. It keeps
// the last 200 steps and drops the oldest. The redo steps go, since they would bring back a report
// without the new edit.
void TfrxDesignerView::Checkpoint() {
  undo_.push_back(Snapshot());
  if (undo_.size() > 200) undo_.erase(undo_.begin());
  redo_.clear();
}

// Ends every edit once the tree is in its final shape. Band positions are put in order first, so
// what is painted and what OnChange handlers read agree.
void TfrxDesignerView::Changed() {
  modified_ = true;
  NormalizeBands();
  ClampScroll();
  Repaint();
  Notify();
}

void TfrxDesignerView::Notify() {
  if (OnChange) OnChange(this);
}

void TfrxDesignerView::NormalizeBands() {
  // Bands keep the places they show at, as the Windows designer writes them.
  const TfrxReportPage* page = Page();
  if (page == nullptr) return;
  const double top = page->TopMargin * kUnitsPerMm;
  const double width = AreaRect().W;
  // The boxes are all computed before the first write, so changing Top here doesn't disturb the
  // loop. The new values rise in the order shown, and the next Layout sorts the bands the same
  // way.
  for (const TBandBox& box : Layout()) {
    box.Band->Top = std::round((box.Top - top) * 1000) / 1000;
    box.Band->Left = 0;
    box.Band->Width = std::round(width * 1000) / 1000;
  }
}

void TfrxDesignerView::Undo() {
  if (undo_.empty()) return;
  // The present state goes to the other list before it is replaced, so Redo can come back to it.
  redo_.push_back(Snapshot());
  TSnapshot s = std::move(undo_.back());
  undo_.pop_back();
  Restore(std::move(s));
  modified_ = true;
  ClampScroll();
  Repaint();
  Notify();
  SelectionChanged();
}

void TfrxDesignerView::Redo() {
  if (redo_.empty()) return;
  // Pushed by hand instead of through Checkpoint, which would clear the very steps being redone.
  undo_.push_back(Snapshot());
  TSnapshot s = std::move(redo_.back());
  redo_.pop_back();
  Restore(std::move(s));
  modified_ = true;
  ClampScroll();
  Repaint();
  Notify();
  SelectionChanged();
}

// Takes r in paper units and adds a new object to the band, or to the page when band is null. The
// tree owns the object; the pointer returned is for the caller's use alone.
TfrxView* TfrxDesignerView::Place(TTool tool, TfrxBand* band, TRectD r) {
  TfrxReportPage* page = Page();
  if (page == nullptr || tool == TTool::Select) return nullptr;
  std::unique_ptr<TfrxView> view;
  String base;
  double w = 0, h = 0;  // the size a click gives
  switch (tool) {
    case TTool::Memo: {
      view = std::make_unique<TfrxMemoView>();
      base = u"Memo", w = 100, h = 18.9;
      break;
    }
    case TTool::SysMemo: {
      auto memo = std::make_unique<TfrxSysMemoView>();
      memo->Text = u"[Date]";
      view = std::move(memo);
      base = u"SysMemo", w = 100, h = 18.9;
      break;
    }
    case TTool::Line:
      view = std::make_unique<TfrxLineView>();
      view->FrameTyp = ftTop;
      base = u"Line", w = 100, h = 0;
      break;
    case TTool::Shape:
      view = std::make_unique<TfrxShapeView>();
      base = u"Shape", w = 60, h = 40;
      break;
    case TTool::Picture:
      view = std::make_unique<TfrxPictureView>();
      base = u"Picture", w = 64, h = 64;
      break;
    case TTool::Barcode:
      view = std::make_unique<TfrxBarCodeView>();
      base = u"BarCode", w = 120, h = 50;
      break;
    case TTool::QRCode:
      view = std::make_unique<TfrxBarcode2DView>();
      base = u"Barcode2D", w = 64, h = 64;
      break;
    case TTool::Subreport:
      view = std::make_unique<TfrxSubreport>();
      base = u"Subreport", w = 200, h = 20;
      break;
    case TTool::Select:
      return nullptr;
  }
  // Taken after the switch, so a call that makes no object leaves no undo step behind.
  Checkpoint();
  view->Name = UniqueName(base);
  // Less than 3 units both ways counts as a click and gets the tool's own size; a long, thin drag
  // is kept as drawn.
  if (r.W < 3 && r.H < 3) {
    r.W = w;
    r.H = h;
  }
  if (tool == TTool::Line) {
    // A line drawn mostly across stays level, mostly down stays upright.
    if (r.W >= r.H)
      r.H = 0;
    else
      r.W = 0, view->FrameTyp = ftLeft;
  }
  if (auto* sub = dynamic_cast<TfrxSubreport*>(view.get())) {
    // The subreport prints a page of its own, made with it.
    auto subPage = std::make_unique<TfrxReportPage>();
    subPage->Name = UniqueName(u"Page");
    subPage->PaperWidth = page->PaperWidth;
    subPage->PaperHeight = page->PaperHeight;
    subPage->Orientation = page->Orientation;
    // The link is the page's name alone, so renaming the page without changing this would break
    // it.
    sub->Page = subPage->Name;
    // Added at the end, so the current page index still means the same page. The pointer page
    // stays good as well, because just the owning pointers can move.
    report_->Children.push_back(std::move(subPage));
  }
  TNode* container = band != nullptr ? static_cast<TNode*>(band) : static_cast<TNode*>(page);
  // Kept before the ownership moves into the tree, as view is null after that.
  TfrxView* placed = view.get();
  container->Children.push_back(std::move(view));
  if (band != nullptr) {
    // Inside its band: a click near the lower edge does not leave the object hanging below it.
    const auto box = BoxOf(band);
    // With a band from 100 to 130, an object 20 high put at 125 moves up to 110. An object taller
    // than the band isn't moved up, and the next line keeps its top from rising above the band.
    if (box && r.H <= box->Height && r.Y + r.H > box->Top + box->Height) r.Y = box->Top + box->Height - r.H;
    if (box && r.Y < box->Top) r.Y = box->Top;
  }
  SetRect(*placed, r);
  selection_ = {placed};
  Changed();
  SelectionChanged();
  return placed;
}

// Hands a view over to the band its top edge lies in; with no band there it stays with its present
// parent. Just the owner changes, not the place on the paper.
void TfrxDesignerView::Rehome(TfrxView& view) {
  TfrxReportPage* page = Page();
  TNode* parent = ParentOf(&view);
  if (page == nullptr || parent == nullptr) return;
  // Read before the move, since the stored offsets count from the old parent; the last line turns
  // the same rectangle into offsets from the new one.
  const TRectD r = ObjectRect(view);
  TfrxBand* target = nullptr;
  for (const TBandBox& box : Layout())
    // Positions are kept to a thousandth: an object put on a band's top edge lies in that band.
    if (r.Y >= box.Top - 0.01 && r.Y < box.Top + std::max(box.Height, 1.0)) target = box.Band;
  TNode* into = target != nullptr ? static_cast<TNode*>(target) : parent;
  if (into == parent) return;
  auto& from = parent->Children;
  const auto it = std::find_if(from.begin(), from.end(), [&](const auto& c) { return c.get() == &view; });
  if (it == from.end()) return;
  // The node is taken out of its slot first; erasing the slot while it still owned the view would
  // destroy it.
  std::unique_ptr<TNode> node = std::move(*it);
  from.erase(it);
  into->Children.push_back(std::move(node));
  SetRect(view, r);
}

// Moves by the exact distance, without snapping, and leaves each object with its present parent.
// With nothing to move it returns before the Checkpoint, so no empty undo step appears.
void TfrxDesignerView::MoveSelection(double dx, double dy) {
  const std::vector<TfrxView*> views = SelectedViews();
  if (views.empty() || (dx == 0 && dy == 0)) return;
  Checkpoint();
  for (TfrxView* v : views) {
    TRectD r = ObjectRect(*v);
    r.X += dx;
    r.Y += dy;
    SetRect(*v, r);
  }
  Changed();
}

void TfrxDesignerView::ResizeSelection(double dw, double dh) {
  const std::vector<TfrxView*> views = SelectedViews();
  if (views.empty() || (dw == 0 && dh == 0)) return;
  Checkpoint();
  for (TfrxView* v : views) {
    const bool line = dynamic_cast<TfrxLineView*>(v) != nullptr;
    // A level or upright line keeps its zero side, so it can't turn into a slanted one. Other
    // sizes stop at 1: a width of 5 with dw of -10 becomes 1.
    v->Width = line && v->Width == 0 ? 0 : std::max(1.0, v->Width + dw);
    v->Height = line && v->Height == 0 ? 0 : std::max(1.0, v->Height + dh);
  }
  Changed();
}

void TfrxDesignerView::AlignSelection(TAlignKind kind) {
  const std::vector<TfrxView*> views = SelectedViews();
  if (views.size() < 2) return;
  Checkpoint();
  // The first chosen object stays; the others line up with it.
  const TRectD anchor = ObjectRect(*views[0]);
  // Starts at 1 because views[0] is the anchor; MouseDown turns the clicked object to the front of
  // the selection for this.
  for (std::size_t i = 1; i < views.size(); ++i) {
    TRectD r = ObjectRect(*views[i]);
    switch (kind) {
      case TAlignKind::Lefts: r.X = anchor.X; break;
      case TAlignKind::Rights: r.X = anchor.Right() - r.W; break;
      case TAlignKind::Tops: r.Y = anchor.Y; break;
      case TAlignKind::Bottoms: r.Y = anchor.Bottom() - r.H; break;
      case TAlignKind::HCenters: r.X = anchor.X + (anchor.W - r.W) / 2; break;
      case TAlignKind::VCenters: r.Y = anchor.Y + (anchor.H - r.H) / 2; break;
    }
    SetRect(*views[i], r);
  }
  Changed();
}

void TfrxDesignerView::SameSize(TSizeKind kind) {
  const std::vector<TfrxView*> views = SelectedViews();
  if (views.size() < 2) return;
  Checkpoint();
  for (std::size_t i = 1; i < views.size(); ++i) {
    // Each test excludes the opposite kind, so any value but these two copies both sizes.
    if (kind != TSizeKind::Height) views[i]->Width = views[0]->Width;
    if (kind != TSizeKind::Width) views[i]->Height = views[0]->Height;
  }
  Changed();
}

void TfrxDesignerView::BringToFront() {
  const std::vector<TfrxView*> views = SelectedViews();
  if (views.empty()) return;
  Checkpoint();
  for (TfrxView* v : views) {
    // The last child lies on top, the order ViewAt searches by. Each view in turn goes to the end:
    // from A B C D with B, then A selected, the list becomes C D B A.
    auto& list = ParentOf(v)->Children;
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.get() == v; });
    std::rotate(it, it + 1, list.end());
  }
  Changed();
}

void TfrxDesignerView::SendToBack() {
  const std::vector<TfrxView*> views = SelectedViews();
  if (views.empty()) return;
  Checkpoint();
  // Runs backwards so that the selected objects keep their own order at the front of the list: A B
  // C D with B, then A selected becomes B A C D.
  for (auto v = views.rbegin(); v != views.rend(); ++v) {
    auto& list = ParentOf(*v)->Children;
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.get() == *v; });
    std::rotate(list.begin(), it, it + 1);
  }
  Changed();
}

void TfrxDesignerView::DeleteSelection() {
  if (selection_.empty()) return;
  Checkpoint();
  for (TfrxComponent* c : selection_) {
    TNode* parent = ParentOf(c);
    // The report itself has no parent and can't be deleted this way. Deleting a band takes its
    // objects along, since the band owns them.
    if (parent == nullptr) continue;
    auto& list = parent->Children;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& n) { return n.get() == c; }), list.end());
  }
  // The pointers are dead by now and must be gone before Changed calls its handlers.
  selection_.clear();
  Changed();
  SelectionChanged();
}

void TfrxDesignerView::CopySelection() {
  const std::vector<TfrxView*> views = SelectedViews();
  // With no objects selected the clipboard keeps what it had. Bands are passed over here, so Paste
  // may rely on every item being a view.
  if (views.empty()) return;
  auto& clip = DesignClipboard();
  clip.clear();
  for (const TfrxView* v : views) {
    std::unique_ptr<TNode> copy = v->Clone();
    // Kept where it lay on the paper, so it pastes back there.
    const TRectD r = ObjectRect(*v);
    auto* cv = static_cast<TfrxView*>(copy.get());
    cv->Left = r.X;
    cv->Top = r.Y;
    clip.push_back(std::move(copy));
  }
}

void TfrxDesignerView::CutSelection() {
  CopySelection();
  DeleteSelection();
}

bool TfrxDesignerView::CanPaste() const { return !DesignClipboard().empty() && Page() != nullptr; }

void TfrxDesignerView::Paste() {
  if (!CanPaste()) return;
  Checkpoint();
  TfrxReportPage* page = Page();
  // Into the band last clicked, else the band the first object came from lies at; one grid step
  // aside when the copy would cover its original.
  TfrxBand* band = BandAt(lastX_, lastY_);
  std::vector<TfrxComponent*> pasted;
  for (const auto& node : DesignClipboard()) {
    std::unique_ptr<TNode> copy = node->Clone();
    auto* v = static_cast<TfrxView*>(copy.get());
    TRectD r{v->Left, v->Top, v->Width, v->Height};
    // The name is still in the report when the original is, so the copy is set aside. After a cut
    // the name is gone and the object goes back to its old place.
    if (FindByName(v->Name) != nullptr) {
      r.X += Unit();
      r.Y += Unit();
    }
    // TfrxMemoView loses its first four letters and then the ending View, so the copy is named
    // from Memo, say Memo2.
    std::string base = v->ElementName().substr(4);
    if (base.size() > 4 && base.ends_with("View")) base.resize(base.size() - 4);
    v->Name = UniqueName(rtl::Utf8ToString(base));
    TNode* into = band != nullptr ? static_cast<TNode*>(band) : static_cast<TNode*>(page);
    if (band != nullptr) {
      const auto box = BoxOf(band);
      // An object copied from elsewhere on the page would lie outside this band, so it starts at
      // the band's top.
      if (box && (r.Y < box->Top || r.Y >= box->Top + box->Height)) r.Y = box->Top;
    }
    into->Children.push_back(std::move(copy));
    SetRect(*v, r);
    // With no band clicked, the copy is first given its place as an object of the page. Rehome
    // then reads that place to find the band it belongs in, so SetRect has to come before.
    if (band == nullptr) Rehome(*v);
    pasted.push_back(v);
  }
  selection_ = pasted;
  Changed();
  SelectionChanged();
}

TfrxBand* TfrxDesignerView::InsertBand(std::string_view className, const String& dataSet, const String& condition) {
  TfrxReportPage* page = Page();
  std::unique_ptr<TfrxBand> band = NewBand(className);
  if (page == nullptr || band == nullptr) return nullptr;
  Checkpoint();
  // Cutting four letters needs no check here: NewBand knew the class, and every name it knows is
  // longer.
  String base = rtl::Utf8ToString(std::string(className.substr(4)));
  band->Name = UniqueName(base);
  band->Height = 5 * kUnitsPerMm;
  if (auto* data = dynamic_cast<TfrxDataBand*>(band.get())) {
    data->DataSet = dataSet;
    data->DataSetName = dataSet;
  }
  if (auto* group = dynamic_cast<TfrxGroupHeader*>(band.get())) group->Condition = condition;
  TfrxBand* chosen = SelectedBand();
  // With an object selected, the band that holds it counts as the chosen one; an object lying on
  // the page itself gives none.
  if (chosen == nullptr && !selection_.empty()) chosen = dynamic_cast<TfrxBand*>(ParentOf(selection_[0]));
  // Far below the other bands, so without a better place the new band sorts to the end of the
  // data.
  double top = 1e9;
  if (dynamic_cast<TfrxHeader*>(band.get()) != nullptr || dynamic_cast<TfrxGroupHeader*>(band.get()) != nullptr) {
    // A header prints for the data band below it: it goes right above the chosen data band, else
    // above the first data band that has no header of its own yet.
    TfrxBand* data = dynamic_cast<TfrxDataBand*>(chosen);
    if (data == nullptr) {
      const std::vector<TBandBox> boxes = Layout();
      for (std::size_t i = 0; i < boxes.size() && data == nullptr; ++i)
        if (dynamic_cast<TfrxDataBand*>(boxes[i].Band) != nullptr && HeaderOf(boxes[i].Band) == nullptr) data = boxes[i].Band;
    }
    // Half a unit is enough for the sort: above a data band with Top 120 the header gets 119.5 and
    // comes right before it.
    if (data != nullptr) top = data->Top - 0.5;
  } else if (chosen != nullptr) {
    // Any other band of the data goes after the chosen one, else at the end of the data.
    top = chosen->Top + 0.5;
  }
  // Serves just as a sort key. Changed writes the position actually shown over it, and for kinds
  // with a fixed rank it has no effect.
  band->Top = top;
  TfrxBand* added = band.get();
  page->Children.push_back(std::move(band));
  selection_ = {added};
  Changed();
  SelectionChanged();
  return added;
}

TfrxBand* TfrxDesignerView::HeaderOf(const TfrxBand* data) const {
  if (dynamic_cast<const TfrxDataBand*>(data) == nullptr) return nullptr;
  const std::vector<TBandBox> boxes = Layout();
  auto at = std::find_if(boxes.begin(), boxes.end(), [&](const TBandBox& b) { return b.Band == data; });
  // The headers that print for a data band stand right above it, group headers among them; a
  // column header above the first data band serves it as well.
  while (at != boxes.begin()) {
    --at;
    if (dynamic_cast<TfrxHeader*>(at->Band) != nullptr || dynamic_cast<TfrxColumnHeader*>(at->Band) != nullptr) return at->Band;
    // Group headers are stepped over; any other kind ends the search. From the data in Header,
    // GroupHeader, MasterData this finds Header, while a footer directly above the data gives
    // null.
    if (dynamic_cast<TfrxGroupHeader*>(at->Band) == nullptr) break;
  }
  return nullptr;
}

TfrxMemoView* TfrxDesignerView::DropField(const String& dataSet, const String& field, int x, int y) {
  TfrxBand* band = BandAt(x, y);
  if (band == nullptr || field.empty()) return nullptr;
  // Can be used without a test: BandAt took the band from the same Layout that BoxOf searches.
  const auto box = BoxOf(band);
  Checkpoint();
  // The usual height of one text line, less when the band is lower than that, but at least 1.
  const double height = std::min(18.9, std::max(box->Height, 1.0));
  const TRectD area = AreaRect();
  double left = SnapValue(ToUnitsX(x), true, area.X, {});
  double top = std::clamp(SnapValue(ToUnitsY(y), false, box->Top, {}), box->Top, box->Top + box->Height - height);
  auto memo = std::make_unique<TfrxMemoView>();
  // For data set dsA and field NAME this is [dsA."NAME"]. Its length sets the width at 8 units a
  // character: these 12 characters give 96, which is then rounded up to the grid and raised to 100
  // if still below it.
  memo->Text = u"[" + dataSet + u".\"" + field + u"\"]";
  // Wide enough to show its expression whole, as far as the page allows.
  const double width = std::min(area.W, std::max(100.0, std::ceil(memo->Text.size() * 8.0 / Unit()) * Unit()));
  // Moves the memo left when it would cross the right margin. One as wide as the area starts at
  // its left edge.
  left = std::clamp(left, area.X, std::max(area.X, area.Right() - width));
  memo->Name = UniqueName(u"Memo");
  memo->DataSet = dataSet;
  memo->DataSetName = dataSet;
  memo->DataField = field;
  TfrxMemoView* placed = memo.get();
  band->Children.push_back(std::move(memo));
  SetRect(*placed, {left, top, width, height});
  // The caption below joins this selection, so the next drag moves both. The single Checkpoint
  // above covers both too, and one undo removes them together.
  selection_ = {placed};
  // The caption goes into the data's header, where a column's title belongs.
  if (TfrxBand* above = HeaderOf(band)) {
    if (const auto head = BoxOf(above)) {
      auto caption = std::make_unique<TfrxMemoView>();
      caption->Name = UniqueName(u"Memo");
      caption->Text = field;
      caption->Font.Style = 1;
      TfrxMemoView* c = caption.get();
      above->Children.push_back(std::move(caption));
      // The caption stands on the header's lower edge: in a header at 50 that is 30 high, one 18.9
      // high goes to 50 + 11.1 = 61.1.
      const double ch = std::min(18.9, std::max(above->Height, 1.0));
      SetRect(*c, {left, head->Top + std::max(0.0, above->Height - ch), width, ch});
      selection_.push_back(c);
    }
  }
  Changed();
  SelectionChanged();
  return placed;
}

void TfrxDesignerView::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  // Noted for every button and before the early return, because Paste and DblClick ask later where
  // the last click was.
  lastX_ = x, lastY_ = y;
  if (button != mbLeft || Page() == nullptr) return;
  startX_ = nowX_ = ToUnitsX(x);
  startY_ = nowY_ = ToUnitsY(y);
  dragFrom_.clear();
  dragBand_ = nullptr;
  dragBefore_.reset();
  dragAdd_ = shift.Contains(ssShift);
  if (tool_ != TTool::Select) {
    drag_ = TDrag::Place;
    return;
  }
  // Handles are tried before objects, since they reach over the outline and would otherwise be
  // hidden by whatever lies beneath. Objects come next, then band edges, then captions; what is
  // left starts a frame.
  if ((handle_ = HandleAt(x, y)) >= 0) {
    drag_ = TDrag::Resize;
    for (TfrxView* v : SelectedViews()) dragFrom_.emplace_back(v, ObjectRect(*v));
    return;
  }
  if (TfrxView* v = ViewAt(x, y)) {
    const bool chosen = std::find(selection_.begin(), selection_.end(), v) != selection_.end();
    if (dragAdd_)
      Select(v, true);
    else if (!chosen)
      Select(v);
    else
      // The chosen object goes first: it leads the move and what lines up with it.
      std::rotate(selection_.begin(), std::find(selection_.begin(), selection_.end(), v), std::find(selection_.begin(), selection_.end(), v) + 1);
    // A click with Shift may just have taken the object out of the selection; then there is
    // nothing to drag.
    if (std::find(selection_.begin(), selection_.end(), v) == selection_.end()) {
      drag_ = TDrag::None;
      return;
    }
    drag_ = TDrag::Move;
    // The rectangles at the start are kept, and MouseMove works from them each time, so snapping
    // errors don't add up along the way.
    for (TfrxView* s : SelectedViews()) dragFrom_.emplace_back(s, ObjectRect(*s));
    return;
  }
  if (TfrxBand* edge = BandEdgeAt(x, y)) {
    Select(edge);
    drag_ = TDrag::BandResize;
    dragBand_ = edge;
    dragBandFrom_ = edge->Height;
    return;
  }
  if (TfrxBand* band = BandAt(x, y)) {
    const auto box = BoxOf(band);
    // Above Top lies the caption strip, and just that moves the band. A press on the band's body
    // goes on to draw a selection frame.
    if (box && startY_ < box->Top) {
      Select(band);
      drag_ = TDrag::BandMove;
      dragBand_ = band;
      dragBandFrom_ = box->Top;
      return;
    }
  }
  if (!dragAdd_) ClearSelection();
  drag_ = TDrag::Frame;
}

void TfrxDesignerView::MouseMove(TShiftState shift, int x, int y) {
  TCustomControl::MouseMove(shift, x, y);
  if (drag_ == TDrag::None) return;
  nowX_ = ToUnitsX(x);
  nowY_ = ToUnitsY(y);
  const double dx = nowX_ - startX_, dy = nowY_ - startY_;
  const auto begin = [&] {
    // Taken once, before the drag's first change. MouseUp makes an undo step just when this
    // snapshot exists.
    if (!dragBefore_) dragBefore_ = Snapshot();
  };
  switch (drag_) {
    case TDrag::Move: {
      // A move of less than 2 pixels is taken as a shaky click. Once the drag has begun the limit
      // no longer applies, so the object can be brought back close to its start.
      if (dragFrom_.empty() || (std::fabs(dx) * zoom_ < 2 && std::fabs(dy) * zoom_ < 2 && !dragBefore_)) return;
      begin();
      const TRectD lead = dragFrom_[0].second;
      const TNode* parent = ParentOf(dragFrom_[0].first);
      const double nx = SnapMove(lead.X + dx, lead.W, true, OriginX(parent), Edges(true));
      const double ny = SnapMove(lead.Y + dy, lead.H, false, OriginY(parent), Edges(false));
      // Only the first object snaps; the others shift by the same amount and keep their distances.
      // If it goes from 50 to 60, each of them moves by 10.
      for (auto& [view, from] : dragFrom_) SetRect(*view, {from.X + nx - lead.X, from.Y + ny - lead.Y, from.W, from.H});
      break;
    }
    case TDrag::Resize: {
      if (dragFrom_.empty()) return;
      begin();
      auto& [view, from] = dragFrom_[0];
      const TNode* parent = ParentOf(view);
      const std::vector<double> ex = Edges(true), ey = Edges(false);
      double l = from.X, t = from.Y, r = from.Right(), b = from.Bottom();
      // The handle numbers come from HandleAt: 0, 6 and 7 carry the left side, 2 to 4 the right, 0
      // to 2 the top and 4 to 6 the bottom. A corner is in two groups and moves two sides.
      if (handle_ == 0 || handle_ == 6 || handle_ == 7) l = SnapValue(from.X + dx, true, OriginX(parent), ex);
      if (handle_ >= 2 && handle_ <= 4) r = SnapValue(from.Right() + dx, true, OriginX(parent), ex);
      if (handle_ <= 2) t = SnapValue(from.Y + dy, false, OriginY(parent), ey);
      if (handle_ >= 4 && handle_ <= 6) b = SnapValue(from.Bottom() + dy, false, OriginY(parent), ey);
      const bool line = dynamic_cast<TfrxLineView*>(view) != nullptr;
      const double minimum = line ? 0 : 1;
      // The side being dragged gives way, so the opposite one stays put: with the right side at
      // 100, a left side pulled to 105 stops at 99. A line may shrink to 0.
      if (r - l < minimum) (handle_ == 0 || handle_ == 6 || handle_ == 7) ? l = r - minimum : r = l + minimum;
      if (b - t < minimum) handle_ <= 2 ? t = b - minimum : b = t + minimum;
      SetRect(*view, {l, t, r - l, b - t});
      break;
    }
    case TDrag::BandResize: {
      begin();
      const auto box = BoxOf(dragBand_);
      if (!box) return;
      // No edges are passed, so just the grid, counted from the band's top, applies. A band 30
      // high dragged down by 14 with a step of 10 ends at 40.
      const double bottom = SnapValue(box->Top + dragBandFrom_ + dy, false, box->Top, {});
      dragBand_->Height = std::round(std::max(0.0, bottom - box->Top) * 1000) / 1000;
      break;
    }
    // These change nothing in the report while the button is down; the repaint below shows their
    // progress and MouseUp does the work.
    case TDrag::BandMove:
    case TDrag::Frame:
    case TDrag::Place:
    case TDrag::None:
      break;
  }
  Repaint();
}

void TfrxDesignerView::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseUp(button, shift, x, y);
  if (button != mbLeft) return;
  const TDrag drag = drag_;
  // Cleared before the work below, so DragFrame is already empty when the change handlers run.
  drag_ = TDrag::None;
  if (drag == TDrag::None) return;
  nowX_ = ToUnitsX(x);
  nowY_ = ToUnitsY(y);
  const auto commit = [&] {
    // A drag that changed nothing has no snapshot and leaves no undo step. Checkpoint wouldn't do
    // here: the report has already changed, and it would store the state after the drag.
    if (!dragBefore_) return;
    undo_.push_back(std::move(*dragBefore_));
    dragBefore_.reset();
    redo_.clear();
    Changed();
  };
  switch (drag) {
    case TDrag::Place: {
      TRectD r{std::min(startX_, nowX_), std::min(startY_, nowY_), std::fabs(nowX_ - startX_), std::fabs(nowY_ - startY_)};
      const TfrxReportPage* page = Page();
      // The band is the one under the point where the button went down, even if it was released
      // over another.
      TfrxBand* band = BandAt(static_cast<int>(ToPixelX(startX_)), static_cast<int>(ToPixelY(startY_)));
      const TRectD area = AreaRect();
      const auto box = band != nullptr ? BoxOf(band) : std::nullopt;
      const double ox = area.X, oy = box ? box->Top : area.Y;
      if (page != nullptr) {
        const double l = SnapValue(r.X, true, ox, Edges(true)), t = SnapValue(r.Y, false, oy, Edges(false));
        // Measured in pixels, so the zoom doesn't matter. Anything smaller is a click, and the
        // zero size tells Place to use the tool's own.
        if (r.W * zoom_ >= 3 || r.H * zoom_ >= 3) {
          r.W = SnapValue(r.Right(), true, ox, Edges(true)) - l;
          r.H = SnapValue(r.Bottom(), false, oy, Edges(false)) - t;
        } else {
          r.W = r.H = 0;
        }
        r.X = l, r.Y = t;
        const TTool tool = tool_;
        // Each choice of a tool places one object. The field is reset before Place runs, so its
        // handlers find the selection tool active.
        tool_ = TTool::Select;
        Place(tool, band, r);
        PeerChanged(vcl::TPeerChange::State);
      }
      break;
    }
    case TDrag::Move:
      // Objects change bands when released and not on the way, so passing over other bands leaves
      // the tree alone. It comes before commit, which lays out and reports the final state.
      if (dragBefore_)
        for (auto& [view, from] : dragFrom_) Rehome(*view);
      commit();
      break;
    case TDrag::Resize:
    case TDrag::BandResize:
      commit();
      break;
    case TDrag::BandMove: {
      const double dy = nowY_ - startY_;
      // Less than 3 pixels is a click on the caption, and MouseDown has selected the band already.
      if (std::fabs(dy) * zoom_ < 3 || dragBand_ == nullptr) break;
      Checkpoint();
      // Placed among the others where it was let go; only the data's bands change places.
      dragBand_->Top = (dragBandFrom_ + dy) - Page()->TopMargin * kUnitsPerMm - kCaption + (dy > 0 ? 0.5 : -0.5);
      for (const TBandBox& box : Layout())
        if (box.Band != dragBand_) box.Band->Top = box.Top - kCaption - Page()->TopMargin * kUnitsPerMm;
      Changed();
      break;
    }
    case TDrag::Frame: {
      const TRectD f = *std::optional<TRectD>(TRectD{std::min(startX_, nowX_), std::min(startY_, nowY_),
                                                     std::fabs(nowX_ - startX_), std::fabs(nowY_ - startY_)});
      // Too small to be a frame. The selection was cleared on the press unless Shift was held, so
      // there is nothing left to do.
      if (f.W * zoom_ < 2 && f.H * zoom_ < 2) break;
      if (!dragAdd_) selection_.clear();
      std::vector<TfrxView*> all;
      for (const TBandBox& box : Layout())
        for (TfrxView* v : box.Band->Objects()) all.push_back(v);
      for (TfrxView* v : Page()->Objects()) all.push_back(v);
      for (TfrxView* v : all) {
        const TRectD r = ObjectRect(*v);
        // Touching the frame is enough; the object needn't lie inside it. Ordering the sides first
        // makes this hold for objects of negative size too.
        const bool meets = std::max(r.X, r.Right()) >= f.X && std::min(r.X, r.Right()) <= f.Right() &&
                           std::max(r.Y, r.Bottom()) >= f.Y && std::min(r.Y, r.Bottom()) <= f.Bottom();
        // With Shift the frame adds to the selection and doesn't take out what was chosen before,
        // unlike a click with Shift.
        if (meets && std::find(selection_.begin(), selection_.end(), v) == selection_.end()) selection_.push_back(v);
      }
      SelectionChanged();
      break;
    }
    case TDrag::None:
      break;
  }
  dragFrom_.clear();
  dragBand_ = nullptr;
  Repaint();
}

bool TfrxDesignerView::MouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  if (TCustomControl::MouseWheel(shift, wheelDelta, mousePos)) return true;
  if (shift.Contains(ssCtrl)) {
    // The factors are reciprocal, so one step in and one out lead back: 1 to 1.25 to 1, unless a
    // limit was met. SetZoom also ends fitting to the width.
    SetZoom(zoom_ * (wheelDelta > 0 ? 1.25 : 0.8));
    return true;
  }
  // A wheel notch of 120 scrolls 60 pixels. Turning away from the user is positive and moves
  // towards the top.
  SetScroll(scrollX_, scrollY_ - wheelDelta / 2);
  return true;
}

void TfrxDesignerView::DblClick() {
  TCustomControl::DblClick();
  // The event brings no position, so the place of the last press is used.
  if (ViewAt(lastX_, lastY_) != nullptr && OnEditObject) OnEditObject(this);
}

bool TfrxDesignerView::WantsKey(WORD key) const {
  // KeyDown gives both keys a meaning here, so the control claims them in addition to what its
  // base class wants.
  return key == VK_RETURN || key == VK_ESCAPE || TCustomControl::WantsKey(key);
}

WORD TfrxDesignerView::KeyDown(WORD key, TShiftState shift) {
  key = TCustomControl::KeyDown(key, shift);
  if (key == 0) return 0;
  const bool ctrl = shift.Contains(ssCtrl), sh = shift.Contains(ssShift);
  // With Ctrl the arrows move by one unit, otherwise by a whole grid step; Shift makes them change
  // the size instead. Both together size by one unit.
  double step = ctrl ? 1 : Unit();
  double dx = 0, dy = 0;
  switch (key) {
    case VK_LEFT: dx = -step; break;
    case VK_RIGHT: dx = step; break;
    case VK_UP: dy = -step; break;
    case VK_DOWN: dy = step; break;
    case VK_DELETE: DeleteSelection(); return 0;
    case VK_ESCAPE:
      if (tool_ != TTool::Select) SetTool(TTool::Select);
      else ClearSelection();
      return 0;
    case VK_RETURN:
      if (!SelectedViews().empty() && OnEditObject) OnEditObject(this);
      return 0;
    default: break;
  }
  if (dx != 0 || dy != 0) {
    // Without objects to move the arrow isn't used up. It is returned unchanged, while 0 tells the
    // caller that the key was handled.
    if (SelectedViews().empty()) return key;
    if (sh)
      ResizeSelection(dx, dy);
    else
      MoveSelection(dx, dy);
    return 0;
  }
  if (!ctrl) return key;
  // The codes of letter keys equal their capital letters, so these cases match whether or not
  // Shift is held.
  switch (key) {
    case 'Z': sh ? Redo() : Undo(); return 0;
    case 'Y': Redo(); return 0;
    case 'C': CopySelection(); return 0;
    case 'X': CutSelection(); return 0;
    case 'V': Paste(); return 0;
    case 'A': SelectAll(); return 0;
    default: return key;
  }
}
