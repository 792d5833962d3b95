/*
 * Turns the XML text of a form layout into a tree of elements with live controls, then positions
 * those controls in rows. LoadFromServer fetches the text and BuildFromText parses it. The root
 * tab panel then builds its descendants recursively, and CreateElementControl answers the
 * callbacks for labels, fields, grids and buttons. Building has to come before placing, because
 * Place moves the controls Build made and skips hidden or absent ones. Later width or visibility
 * changes run Relayout, which walks the creators linked as parent and children and places their
 * trees again.
 */
#include "Forms/FormCreatorXml.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxGroupBox.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Metrics.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Layouts are a few kilobytes; a text this long is no layout.
constexpr std::size_t kMaxLayoutBytes = 1 << 20;

// pugixml gives an empty string for an absent attribute, so callers cannot tell a missing
// attribute from an empty one; for a width both mean 100%.
String Attribute(const pugi::xml_node& node, const char* name) {
  return rtl::Utf8ToString(node.attribute(name).value());
}

[[noreturn]] void BadWidth(const String& text) {
  throw Exception(u"Ширина «" + text + u"» в разметке вне пределов: от 0 до 100% или от 0 до " +
                  IntToStr(forms::kMaxLayoutPixels) + u" точек");
}

// Percent "50%" or "33,5%" (either separator); anything else is a whole number of pixels. Both are
// held to what a form can show, so that sums of widths stay far from the integers' end.
void ReadWidth(TFormXMLElement& e, const String& text) {
  // No width means the full room of the container.
  if (text.empty()) {
    e.Percent = 100;
    return;
  }
  // Pos counts from 1, so at > 1 asks for at least one character before the sign. A lone "%" falls
  // through to the pixel branch and is refused there.
  const auto at = Pos(u"%", text);
  if (at > 1) {
    // Only the last character is dropped: "33,5%" becomes "33,5", then "33.5" for the invariant
    // parser.
    String number = Copy(text, 1, static_cast<std::ptrdiff_t>(text.size()) - 1);
    std::replace(number.begin(), number.end(), u',', u'.');
    double percent = 0;
    // NaN would pass both range comparisons, so it needs the isfinite test.
    if (!TryStrToFloat(number, percent, TFormatSettings::Invariant()) || !std::isfinite(percent) || percent < 0 ||
        percent > 100)
      BadWidth(text);
    e.Percent = percent;
    return;
  }
  int pixels = 0;
  // Text that is no whole number ends here too. The exception stops the build and is logged by
  // BuildFromText.
  if (!TryStrToInt(text, pixels) || pixels < 0 || pixels > forms::kMaxLayoutPixels) BadWidth(text);
  e.PixelWidth = pixels;
}

// Gives null for text nodes, comments and unknown names; Build then skips the node with everything
// inside it. Names are matched with their case, so "Panel" is unknown.
std::unique_ptr<TFormXMLElement> CreateXMLElement(const pugi::xml_node& node) {
  if (node.type() != pugi::node_element) return nullptr;
  const std::string_view name = node.name();
  std::unique_ptr<TFormXMLElement> e;
  if (name == "tabpanel")
    e = std::make_unique<TFormXMLTabPanel>();
  else if (name == "tab")
    e = std::make_unique<TFormXMLTabSheet>();
  else if (name == "panel")
    e = std::make_unique<TFormXMLPanel>();
  else if (name == "label")
    e = std::make_unique<TFormXMLLabel>();
  else if (name == "space")
    e = std::make_unique<TFormXMLSpace>();
  else if (name == "br")
    e = std::make_unique<TFormXMLRowBrake>();
  else if (name == "control")
    e = std::make_unique<TFormXMLField>();
  else if (name == "grid")
    e = std::make_unique<TFormXMLGrid>();
  else if (name == "button")
    e = std::make_unique<TFormXMLButton>();
  else
    return nullptr;
  // The width is read before Build, because a container sizes its control from it while building
  // and its children measure against that control.
  ReadWidth(*e, Attribute(node, "width"));
  return e;
}

// An absent name leaves the component's name untouched instead of clearing it.
void SetNameFrom(TComponent* c, const pugi::xml_node& node) {
  const String name = Attribute(node, "name");
  if (!name.empty()) c->SetName(name);
}

// An element that got no control counts as hidden, so the layout gives it no slot.
bool ControlVisible(const TControl* c) { return c != nullptr && c->Visible(); }

}  // namespace

// ---------------------------------------------------------------- elements

int TFormXMLElement::GetTop() const { return GetControl() != nullptr ? GetControl()->Top() : 0; }
bool TFormXMLElement::IsVisible() const { return ControlVisible(GetControl()); }
int TFormXMLElement::GetLeft() const { return GetControl() != nullptr ? GetControl()->Left() : 0; }
// A percentage wins over pixels; "0%" falls through to PixelWidth, which is then 0 as well.
// Truncation keeps slots from outgrowing their room: two of 50% in 301 take 150 each, 300
// together.
int TFormXMLElement::GetWidthIn(int width) const {
  if (Percent > 0) return static_cast<int>(std::trunc(width * Percent * 0.01));
  return PixelWidth;
}

void TFormXMLContainer::Build(TComponent* owner, TWinControl* parent, const pugi::xml_node& node,
                              const TXMLControlCallback& callback) {
  // Depth is the number of container ancestors: 0 for the root, so 64 nested containers pass and
  // the next one is refused before it makes a control. This bounds the recursion here and in
  // Place.
  int depth = 0;
  for (const TFormXMLContainer* p = ParentElement(); p != nullptr; p = p->ParentElement()) ++depth;
  if (depth >= forms::kMaxXmlDepth) throw Exception(u"Слишком глубокая вложенность разметки");
  // The children go into the returned control, which need not be the one the element stands for in
  // its parent: a tab may return its scroll box.
  TWinControl* client = CreateContainerControl(owner, parent, node);
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    std::unique_ptr<TFormXMLElement> element = CreateXMLElement(child);
    if (!element) continue;
    TFormXMLElement* raw = element.get();
    // The parent link has to be set before Build, which counts depth through it.
    raw->SetParentElement(this);
    // Added first, so that what a failing child built stays in the tree.
    AddChild(std::move(element));
    raw->Build(owner, client, child, callback);
  }
}

// The lowest bottom edge among visible children plus the container's own extra. With no visible
// child only the extra remains.
int TFormXMLContainer::ContentHeight() const {
  int height = 0;
  for (const auto& c : children_)
    if (c->IsVisible()) height = std::max(height, c->GetTop() + c->GetHeight());
  return height + GetExtraHeight();
}

// Stacks the visible controls whose names begin with "DynamicPanel" in control order and returns
// the bottom edge. From 100, panels of 30 and 50 go to 100 and 130, and the result is 180. A null
// control returns start unchanged.
int TFormXMLContainer::StackDynamicPanels(TWinControl* control, int start) {
  int y = start;
  if (control == nullptr) return y;
  for (int i = 0; i < control->ControlCount(); ++i) {
    TControl* c = control->Controls(i);
    if (c->Name().rfind(u"DynamicPanel", 0) != 0 || !c->Visible()) continue;
    c->SetTop(y);
    y += c->Height();
  }
  return y;
}

// Lays the children out left to right and then sizes the container to what they took. A row ends
// only at a row break; slots that sum to more than the room do not wrap. Width is the room offered
// by the parent, from which the container takes its own share.
void TFormXMLContainer::Place(int x, int y, int width, bool force) {
  const int top = GetTopMargin();
  const int left = GetLeftMargin();
  const int own = GetWidthIn(width);
  // An unforced pass stops when the height already matches the content. RelayoutSelf forces, and
  // force is handed down, so its pass reaches the whole visible tree.
  if (GetHeight() == ContentHeight() && !force) return;
  BeforeLayout();
  // Percentages of the children refer to this room, not to the container's outer width.
  const int room = ChildRoom(own);
  int cx = left;
  int cy = top;
  int row = 0;
  for (const auto& child : children_) {
    if (child->IsRowBreak()) {
      // The next row starts below the tallest child of this one. A second break straight after
      // adds 0, since row was reset.
      cy += row;
      row = 0;
      cx = left;
      continue;
    }
    // A hidden child takes neither width nor height, so the ones after it move left to close the
    // gap.
    if (!child->IsVisible()) continue;
    // Placed before it is measured, because placing a nested container can change its height. In a
    // room of 400, a 25% label and a 75% field get slots at 0 and 100 from the left margin.
    child->Place(cx, cy, room, force);
    row = std::max(row, child->GetHeight());
    cx += child->GetWidthIn(room);
  }
  // The content's bottom edge, counted from the container's top, is also kept in the control's
  // Tag.
  if (TControl* c = GetControl()) c->SetTag(cy + row);
  ApplyBounds(x, y, cy + row, own);
}

// Keeps the container's current position and recomputes everything inside it. A control without a
// parent is laid out with width 0.
void TFormXMLContainer::RelayoutSelf() {
  TControl* c = GetControl();
  // The room inside the parent: a form's frame is no room for controls.
  const int width = c != nullptr && c->Parent() != nullptr ? c->Parent()->ClientWidth() : 0;
  Place(GetLeft(), GetTop(), width, true);
}

TWinControl* TFormXMLTabPanel::CreateContainerControl(TComponent* owner, TWinControl* parent,
                                                      const pugi::xml_node& node) {
  auto* pages = new TcxPageControl(owner);
  PageControl = pages;
  pages->SetTabPosition(tpTop);
  pages->SetShowFrame(true);
  pages->SetStyle(10);
  // Without a parent the owner itself hosts the pages, if it is a windowed control, and they fill
  // it.
  TWinControl* host = parent != nullptr ? parent : dynamic_cast<TWinControl*>(owner);
  pages->SetParent(host);
  if (parent == nullptr) {
    pages->SetAlign(alClient);
    pages->SetName(u"pnlPageControl");
  } else {
    SetNameFrom(pages, node);
  }
  pages->SetHideTabs(Attribute(node, "hidetabs") == u"1");
  // Set now, as children being built take their first widths from the parent control's width.
  if (host != nullptr) pages->SetWidth(GetWidthIn(host->Width()));
  return pages;
}

TControl* TFormXMLTabPanel::GetControl() const { return PageControl; }
int TFormXMLTabPanel::GetHeight() const { return PageControl != nullptr ? PageControl->Height() : 0; }

// What the page control takes beside its pages: its tab row and frame. Ten pixels were the
// original's; taken from the control itself, a laid-out height stays the same from one layout to
// the next.
int TFormXMLTabPanel::GetExtraHeight() const {
  // For a control 300 high with pages of 270 this gives 30. Until a page has a height, the fixed
  // 10 stands in.
  if (PageControl != nullptr && PageControl->PageCount() > 0 && PageControl->Pages(0)->Height() > 0)
    return PageControl->Height() - PageControl->Pages(0)->Height();
  return 10;
}

// The height passed in is that of the content; the tab row and frame are added here.
void TFormXMLTabPanel::ApplyBounds(int left, int top, int height, int width) {
  if (PageControl == nullptr) return;
  PageControl->SetTop(top);
  PageControl->SetLeft(left);
  PageControl->SetHeight(height + GetExtraHeight());
  PageControl->SetWidth(width);
}

// Called by a tab while it is being laid out. It only enlarges: with 400 needed, a height of 300
// and an extra of 30, the control becomes 430 high. A nested panel also hands its new height to
// the control two levels up.
void TFormXMLTabPanel::GrowToFit(int needed) {
  if (PageControl == nullptr || PageControl->Height() >= needed) return;
  PageControl->SetHeight(needed + GetExtraHeight());
  if (PageControl->Align() != alClient && PageControl->Parent() != nullptr)
    if (TWinControl* above = PageControl->Parent()->Parent()) above->SetHeight(PageControl->Height());
}

TWinControl* TFormXMLTabSheet::CreateContainerControl(TComponent* owner, TWinControl* parent,
                                                      const pugi::xml_node& node) {
  // A tab directly under anything but a page control, or under nothing, fails the build.
  auto* pages = dynamic_cast<TcxPageControl*>(parent);
  if (pages == nullptr) throw Exception(u"Вкладка вне панели вкладок");
  Sheet = new TcxTabSheet(owner);
  Sheet->SetPageControl(pages);
  const TColorScheme* scheme = dmMain != nullptr ? dmMain->ColorScheme() : nullptr;
  Sheet->SetColor(scheme != nullptr ? (*scheme)[7] : static_cast<TColor>(0xE2E8EB));
  Sheet->SetAlign(alClient);
  Sheet->SetCaption(Attribute(node, "caption"));
  SetNameFrom(Sheet, node);
  // Only tabs of a page control that fills its host scroll. In a nested one the sheet holds the
  // children directly, and the page control grows with them through GrowToFit.
  if (pages->Align() != alClient) return Sheet;
  ScrollBox = new TScrollBox(owner);
  ScrollBox->SetParent(Sheet);
  ScrollBox->SetAlign(alClient);
  // The first page's box gets a fixed name; a later sheet named "Extra" gives "sbExtra", and a
  // nameless one leaves its box nameless. The sheet must already be attached to the page control
  // for this comparison.
  if (pages->PageCount() > 0 && pages->Pages(0) == Sheet)
    ScrollBox->SetName(u"pnlBody");
  else if (!Sheet->Name().empty())
    ScrollBox->SetName(u"sb" + Sheet->Name());
  ScrollBox->SetBorderStyle(bsNone);
  ScrollBox->HorzScrollBar()->SetStyle(ssRegular);
  ScrollBox->VertScrollBar()->SetStyle(ssRegular);
  ScrollBox->VertScrollBar()->SetIncrement(25);
  ScrollBox->SetTabOrder(0);
  return ScrollBox;
}

// The innermost control stands for the tab, so that dynamic panels are looked for where the
// children are.
TControl* TFormXMLTabSheet::GetControl() const {
  return ScrollBox != nullptr ? static_cast<TControl*>(ScrollBox) : static_cast<TControl*>(Sheet);
}
int TFormXMLTabSheet::GetHeight() const { return Sheet != nullptr ? Sheet->Height() : 0; }
// Asks whether the tab is offered, not whether it is the active page, so tabs behind the active
// one are laid out too.
bool TFormXMLTabSheet::IsVisible() const { return Sheet != nullptr && Sheet->TabVisible(); }

// Child positions in a scrolled box count from the scrolled origin. Scrolling to 0 first keeps the
// tops set by Place true; ApplyBounds puts the saved position back.
void TFormXMLTabSheet::BeforeLayout() {
  SavedScrollPosition = 0;
  if (ScrollBox != nullptr) {
    SavedScrollPosition = ScrollBox->VertScrollBar()->Position();
    ScrollBox->VertScrollBar()->SetPosition(0);
  }
}

// The sheet lies inside the page control's frame, and its scroll box keeps room for the vertical
// scroll bar, so that a bar shown for a long tab hides nothing at the right.
int TFormXMLTabSheet::ChildRoom(int own) const {
  // With 800 offered, a page control 800 wide, a sheet of 790 and a scroll bar of 17, the children
  // share 773. A sheet with no width yet takes nothing off.
  int room = own;
  if (Sheet != nullptr && Sheet->PageControl() != nullptr && Sheet->Width() > 0)
    room -= std::max(Sheet->PageControl()->Width() - Sheet->Width(), 0);
  if (ScrollBox != nullptr) room -= GetSystemMetrics(SM_CXVSCROLL);
  return std::max(room, 0);
}

// Position and width are ignored because the sheet is aligned to its page control. Dynamic panels
// are stacked under the laid-out content, and the page control is then grown to hold both.
void TFormXMLTabSheet::ApplyBounds(int, int, int height, int) {
  const int total = StackDynamicPanels(dynamic_cast<TWinControl*>(GetControl()), height);
  if (auto* panel = dynamic_cast<TFormXMLTabPanel*>(ParentElement())) panel->GrowToFit(total);
  // Restored last, once the content stands at its final positions.
  if (ScrollBox != nullptr) ScrollBox->VertScrollBar()->SetPosition(SavedScrollPosition);
}

TWinControl* TFormXMLPanel::CreateContainerControl(TComponent* owner, TWinControl* parent,
                                                   const pugi::xml_node& node) {
  GroupBox = new TcxGroupBox(owner);
  GroupBox->LookAndFeel()->SetNativeStyle(true);
  GroupBox->Style()->SetBorderStyle(ebsNone);
  GroupBox->SetParent(parent);
  // Remembered because the margins, the extra height and the children's room all depend on it;
  // without a border they add or take nothing.
  bordered_ = Attribute(node, "border") == u"1";
  if (bordered_) GroupBox->Style()->SetBorderStyle(ebsSingle);
  GroupBox->SetCaption(Attribute(node, "caption"));
  SetNameFrom(GroupBox, node);
  // The children measure their first widths against this one, so it is set before they are built.
  if (parent != nullptr) GroupBox->SetWidth(GetWidthIn(parent->Width()));
  return GroupBox;
}

TControl* TFormXMLPanel::GetControl() const { return GroupBox; }
int TFormXMLPanel::GetHeight() const { return GroupBox != nullptr ? GroupBox->Height() : 0; }

void TFormXMLPanel::ApplyBounds(int left, int top, int height, int width) {
  if (GroupBox == nullptr) return;
  // SetBounds takes width before height, the reverse of this method's parameters.
  GroupBox->SetBounds(left, top, width, height);
}

void TFormXMLLabel::Build(TComponent* owner, TWinControl* parent, const pugi::xml_node& node,
                          const TXMLControlCallback& callback) {
  // The label exists before the callback runs, because CreateElementControl changes its caption
  // and name instead of making a control.
  Label = new TLabel(owner);
  Label->SetParent(parent);
  Label->SetCaption(Attribute(node, "caption"));
  SetNameFrom(Label, node);
  Label->SetHeight(21);
  FieldName = Attribute(node, "fieldname");
  if (!FieldName.empty()) callback(parent, this, String(), FieldName);
  if (parent != nullptr) Label->SetWidth(GetWidthIn(parent->Width()) - 10);
}

TControl* TFormXMLLabel::GetControl() const { return Label; }
int TFormXMLLabel::GetHeight() const { return Label != nullptr ? Label->Height() : 0; }

// Label is used without a null test: Build sets it, and a container places only children whose
// control exists and is visible.
void TFormXMLLabel::Place(int x, int y, int width, bool) {
  Label->SetTop(y + 2);
  Label->SetLeft(x + 10);
  Label->SetWidth(GetWidthIn(width));
}

void TFormXMLField::Build(TComponent*, TWinControl* parent, const pugi::xml_node& node,
                          const TXMLControlCallback& callback) {
  FieldName = Attribute(node, "fieldname");
  // Without a field name, or when the answer is no control, Editor stays null and the field takes
  // no slot.
  if (!FieldName.empty()) Editor = dynamic_cast<TControl*>(callback(parent, this, String(), FieldName));
  if (Editor != nullptr && parent != nullptr) Editor->SetWidth(GetWidthIn(parent->Width()) - 10);
}

// The 2 covers the pixel that Place leaves above the editor and one below: an editor of 21 makes a
// row of at least 23.
int TFormXMLField::GetHeight() const { return Editor != nullptr ? Editor->Height() + 2 : 0; }
bool TFormXMLField::IsVisible() const { return ControlVisible(Editor); }

void TFormXMLField::Place(int x, int y, int width, bool) {
  if (Editor == nullptr) return;
  Editor->SetTop(y + 1);
  Editor->SetLeft(x + 10);
  // The editor stands 10 in from its slot and ends with it, not 10 into the next one.
  Editor->SetWidth(std::max(GetWidthIn(width) - 10, 0));
  // The time of a date-and-time field stays beside its date, as in a generated row.
  if (Editor->Owner() != nullptr)
    if (auto* time = dynamic_cast<TControl*>(Editor->Owner()->FindComponent(u"dti" + FieldName));
        time != nullptr && time->Parent() == Editor->Parent()) {
      // Only a time control under the editor's own parent is moved, since both positions are
      // relative to that parent.
      time->SetTop(Editor->Top());
      time->SetLeft(Editor->Left() + Editor->Width() + 5);
    }
}

void TFormXMLGrid::Build(TComponent*, TWinControl* parent, const pugi::xml_node& node,
                         const TXMLControlCallback& callback) {
  FieldName = UpperCase(Attribute(node, "fieldname"));
  TableName = UpperCase(Attribute(node, "tablename"));
  // The callback also fills ReferenceId, which the name check below relies on, so it has to come
  // first.
  if (!FieldName.empty()) GridView = callback(parent, this, TableName, FieldName);
  auto* view = dynamic_cast<TcxCustomGridView*>(GridView);
  if (view == nullptr || view->Control() == nullptr) return;
  // For reference 12 the expected name is "DynamicGRD12". Only then is the grid's parent taken as
  // the holder to be moved; without a holder Place does nothing and the height is 0.
  if (view->Control()->Name() == u"DynamicGRD" + FloatToStr(ReferenceId)) GridHolder = view->Control()->Parent();
}

TControl* TFormXMLGrid::GetControl() const {
  if (GridHolder != nullptr) return GridHolder;
  auto* view = dynamic_cast<TcxCustomGridView*>(GridView);
  return view != nullptr ? view->Control() : nullptr;
}
int TFormXMLGrid::GetHeight() const { return GridHolder != nullptr ? GridHolder->Height() : 0; }
bool TFormXMLGrid::IsVisible() const { return GridView != nullptr && ControlVisible(GetControl()); }

void TFormXMLGrid::Place(int x, int y, int width, bool) {
  if (GridHolder == nullptr) return;
  GridHolder->SetTop(y);
  GridHolder->SetLeft(x);
  GridHolder->SetWidth(GetWidthIn(width) - 10);
}

void TFormXMLButton::Build(TComponent*, TWinControl* parent, const pugi::xml_node& node,
                           const TXMLControlCallback& callback) {
  Trigger = Attribute(node, "trigger");
  if (!Trigger.empty()) Button = dynamic_cast<TControl*>(callback(parent, this, Attribute(node, "caption"), Trigger));
  // A width given in the layout is dropped here. Percent must be 0, or GetWidthIn would prefer it
  // to the pixels.
  PixelWidth = 21;
  Percent = 0;
  if (Button == nullptr) return;
  Button->SetHeight(21);
  // The layout's caption shows beside the glyph, which alone does not say what the button does.
  const String caption = Attribute(node, "caption");
  if (auto* button = dynamic_cast<TcxButton*>(Button); button != nullptr && !caption.empty()) {
    button->SetCaption(caption);
    // The glyph's 21, the text and 12 of padding: a caption 60 wide makes a slot of 93.
    PixelWidth = 21 + vcl::TextWidth(*button->Font(), caption) + 12;
  }
}

int TFormXMLButton::GetHeight() const { return Button != nullptr ? Button->Height() : 0; }
bool TFormXMLButton::IsVisible() const { return ControlVisible(Button); }

void TFormXMLButton::Place(int x, int y, int width, bool) {
  if (Button == nullptr) return;
  Button->SetTop(y);
  Button->SetLeft(x);
  Button->SetWidth(GetWidthIn(width));
}

// ---------------------------------------------------------------- the creator

VESK_DEFINE_CLASS(TFormCreatorXML, TComponent, nullptr, nullptr)

TFormCreatorXML::TFormCreatorXML(TComponent* owner, double tableId) : TComponent(owner), tableId_(tableId) {}

// Unlinks in both directions, so no linked creator keeps a pointer to this one. The children are
// not owned and live on. Their links are cleared directly, because SetParentCreator would erase
// from the list being walked.
TFormCreatorXML::~TFormCreatorXML() {
  SetParentCreator(nullptr);
  for (TFormCreatorXML* child : childCreators_) child->parentCreator_ = nullptr;
  childCreators_.clear();
}

void TFormCreatorXML::SetParentCreator(TFormCreatorXML* parent) {
  // Setting the same parent again must not add a second entry to its list.
  if (parentCreator_ == parent) return;
  if (parentCreator_ != nullptr) {
    auto& siblings = parentCreator_->childCreators_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  parentCreator_ = parent;
  if (parent != nullptr) parent->childCreators_.push_back(this);
}

void TFormCreatorXML::LoadFromServer(TWinControl* parent) {
  const double tablesId = GetTableId(u"TABLES");
  // Without metadata for TABLES or its XML field there is nothing to ask for, and the form stays
  // without a layout, with no log record.
  if (GetTableInfo(tablesId) == nullptr || GetFieldInfoByName(u"XML", tablesId) == nullptr) return;
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  if (store == nullptr) return;
  AnsiString text;
  TPacker packet(&text);
  // The row asked for belongs to TABLES, and its key is the id of the table whose form this is.
  packet.AddDouble(u"Table_ID", tablesId);
  packet.AddDouble(u"Key_Value", tableId_);
  packet.AddDouble(u"Allow_String", 1);
  packet.AddString(u"Blob_Field_Name", u"XML");
  if (!store->GetBlob(packet)) return;
  // The reply is read from the same packet. A missing blob becomes an empty text, which builds
  // nothing.
  BuildFromText(parent, packet.Exists(u"BLOB") ? packet.GetString(u"BLOB") : String());
  // Replaces the owner's resize handler. It is attached even when the build failed, and
  // OwnerResize checks for that.
  if (auto* form = dynamic_cast<TForm*>(Owner()))
    form->OnResize = TNotifyEvent(this, &TFormCreatorXML::OwnerResize);
  else if (auto* panel = dynamic_cast<TPanel*>(Owner()))
    panel->OnResize = TNotifyEvent(this, &TFormCreatorXML::OwnerResize);
}

// The meaning of a and b depends on the element: for a grid they are table and field, for a button
// caption and trigger, while labels and fields use only b, the field name. Without a factory only
// labels are served.
TComponent* TFormCreatorXML::CreateElementControl(TWinControl* parent, TFormXMLElement* element, const String& a,
                                                  const String& b) {
  if (auto* label = dynamic_cast<TFormXMLLabel*>(element)) {
    // A known field overrides the layout's caption and names the label, "lNAME" for NAME. An
    // unknown one leaves both as they were.
    if (const TFldInfo* f = GetFieldInfoByName(b, tableId_)) {
      label->Label->SetCaption(f->FieldCaption);
      label->Label->SetName(u"l" + f->FieldName);
    }
    return label->Label;
  }
  if (!ControlFactory) return nullptr;
  if (dynamic_cast<TFormXMLField*>(element) != nullptr) {
    // Recorded before the factory runs, so the name is listed even if no editor comes back.
    PlacedFields.Add(b);
    return ControlFactory(this, parent, element, b, 0, String());
  }
  if (auto* grid = dynamic_cast<TFormXMLGrid*>(element)) {
    grid->ReferenceId = 0;
    const double detailTable = GetTableId(a);
    const TFldInfo* field = GetFieldInfoByName(b, detailTable);
    // Finds the reference of this form's table that matches the grid's table and field; the first
    // match wins. With none the id stays 0, no grid is made and the element takes no slot.
    if (const TTableInfo* own = GetTableInfo(tableId_); own != nullptr && field != nullptr)
      for (const TTableReference& r : own->References)
        if (r.ForeignTableId == detailTable && r.ForeignFieldId == field->FieldId) {
          grid->ReferenceId = r.ReferenceId;
          break;
        }
    if (grid->ReferenceId <= 0) return nullptr;
    return ControlFactory(this, parent, element, String(), grid->ReferenceId, String());
  }
  if (dynamic_cast<TFormXMLButton*>(element) != nullptr) return ControlFactory(this, parent, element, a, 0, b);
  return nullptr;
}

// Does not let a failed build reach the caller: standard exceptions are caught and logged with the
// text. The text is kept in text_ either way.
void TFormCreatorXML::BuildFromText(TWinControl* parent, const String& text) {
  text_ = text;
  if (text.empty()) return;
  const TXMLControlCallback callback = [this](TWinControl* p, TFormXMLElement* e, const String& a, const String& b) {
    return CreateElementControl(p, e, a, b);
  };
  String failure;
  try {
    const std::string utf8 = rtl::StringToUtf8(text);
    // The limit counts UTF-8 bytes, not characters; a Cyrillic letter takes two.
    if (utf8.size() > kMaxLayoutBytes) throw Exception(u"Разметка длиннее " + IntToStr(kMaxLayoutBytes) + u" байт");
    pugi::xml_document doc;
    // Only the plain document: no DTD, no entities of its own.
    const pugi::xml_parse_result parsed = doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default);
    if (!parsed) throw Exception(rtl::Utf8ToString(parsed.description()));
    const pugi::xml_node top = doc.document_element();
    // This check also makes the cast to a container below valid, since "tabpanel" creates a
    // TFormXMLTabPanel.
    if (std::string_view(top.name()) != "tabpanel")
      throw Exception(u"Wrong root node - " + rtl::Utf8ToString(top.name()));
    std::unique_ptr<TFormXMLElement> element = CreateXMLElement(top);
    // The root is stored before it is built, so when Build throws, the part already made stays and
    // IsBuilt is true. An earlier failure leaves root_ as it was.
    root_.reset(static_cast<TFormXMLContainer*>(element.release()));
    root_->Build(Owner(), parent, top, callback);
    TControl* control = root_->GetControl();
    // Noted before the layout, so that a resize event with the same width does not repeat it.
    LastWidth = control != nullptr && control->Parent() != nullptr ? control->Parent()->ClientWidth() : 0;
    root_->RelayoutSelf();
    SetName(u"FormCreatorXML" + FloatToStr(tableId_));
    return;
  } catch (const std::exception& e) {
    failure = dynamic_cast<const Exception*>(&e) != nullptr ? static_cast<const Exception&>(e).Message()
                                                             : rtl::Utf8ToString(e.what());
  }
  String title = forms::kXmlErrorTitle + FloatToStr(tableId_);
  if (!failure.empty()) title += u" " + failure;
  WriteLog(title, text, 0, String(), String());
}

// Except names the creator the call came from, which keeps the walk from turning back. If B and C
// are children of A, B lays itself out and calls A, which skips B, lays out C and then itself. A
// creator without a layout ends the walk at that point.
void TFormCreatorXML::Relayout(TFormCreatorXML* except) {
  if (!IsBuilt()) return;
  // A copy, so that links changed during a child's layout cannot break the loop.
  const std::vector<TFormCreatorXML*> children = childCreators_;
  for (TFormCreatorXML* child : children)
    if (child != except) child->Relayout(this);
  root_->RelayoutSelf();
  if (parentCreator_ != nullptr && parentCreator_ != except) parentCreator_->Relayout(this);
}

// Names that match no control of the owner are passed over. The layout runs once, after all
// changes, and also when names is null.
void TFormCreatorXML::ShowControls(TStrings* names, bool visible) {
  if (names != nullptr && Owner() != nullptr)
    for (int i = 0; i < names->Count(); ++i)
      if (auto* c = dynamic_cast<TControl*>(Owner()->FindComponent(names->Strings(i)))) c->SetVisible(visible);
  Relayout(nullptr);
}

void TFormCreatorXML::OwnerResize(TObject*) {
  if (!IsBuilt()) return;
  TControl* control = root_->GetControl();
  if (control == nullptr || control->Parent() == nullptr) return;
  const int width = control->Parent()->ClientWidth();
  // Only the width shapes the rows, so a change of height alone is ignored.
  if (width == LastWidth) return;
  // Stored before Relayout, so a resize raised by the layout itself at the same width stops at the
  // check above.
  LastWidth = width;
  Relayout(this);
}
