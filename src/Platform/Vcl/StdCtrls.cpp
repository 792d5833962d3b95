/*
 * Implements the standard form controls: their starting sizes, setters, text handling and clicks,
 * plus the functions that publish their members by name. The usual setter returns when nothing
 * changes, stores the value and then tells the peer through PeerChanged which aspect to refresh.
 * Strings lead back to their control as well: memo lines are written back as one text, and the
 * item lists of list and combo boxes report through a callback that also repairs ItemIndex. Check
 * and radio buttons turn a user's click into a state change, and the state setter fires OnClick,
 * so code and user take the same path.
 */
#include "Platform/Vcl/StdCtrls.h"

#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Metrics.h"
#include "Platform/Vcl/PublishControls.h"

#include <algorithm>

namespace vcl {

// ---- TControlLines ----

std::vector<String> TControlLines::Lines() const {
  // The text is kept in a local because the loop works on string views, which need a live string
  // behind them until each line has been copied.
  const String text = control_.Text();
  std::vector<String> lines;
  for (std::u16string_view line : SplitLines(text)) lines.emplace_back(line);
  // An empty last line is no line, as in the original's memo.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// Joins the lines with CRLF between them, not after the last: {"a", "b"} becomes "a\r\nb" and an
// empty vector becomes an empty text. Writing through SetText means the control's own rules apply,
// so a memo's CharCase also converts lines set here.
void TControlLines::SetLines(const std::vector<String>& lines) {
  String text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += u"\r\n";
    text += lines[i];
  }
  control_.SetText(text);
}

// Splits the whole text on each call, as Get does. A loop over all lines therefore does quadratic
// work, so take a copy first when the text is long.
int TControlLines::GetCount() const { return static_cast<int>(Lines().size()); }

String TControlLines::Get(int index) const {
  std::vector<String> lines = Lines();
  if (index < 0 || index >= static_cast<int>(lines.size()))
    throw EStringListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return lines[static_cast<std::size_t>(index)];
}

// Rewrites the whole text with one line replaced. A string that itself holds a line break is
// stored as it is and reads back as several lines, which shifts the indexes after it.
void TControlLines::Put(int index, const String& s) {
  std::vector<String> lines = Lines();
  if (index < 0 || index >= static_cast<int>(lines.size()))
    throw EStringListError(u"List index out of bounds (" + IntToStr(index) + u")");
  lines[static_cast<std::size_t>(index)] = s;
  SetLines(lines);
}

void TControlLines::Insert(int index, const String& s) {
  std::vector<String> lines = Lines();
  // Unlike Get, Put and Delete, an index equal to the count is allowed here and appends: with 3
  // lines, 3 is valid and 4 throws.
  if (index < 0 || index > static_cast<int>(lines.size()))
    throw EStringListError(u"List index out of bounds (" + IntToStr(index) + u")");
  lines.insert(lines.begin() + index, s);
  SetLines(lines);
}

void TControlLines::Delete(int index) {
  std::vector<String> lines = Lines();
  if (index < 0 || index >= static_cast<int>(lines.size()))
    throw EStringListError(u"List index out of bounds (" + IntToStr(index) + u")");
  lines.erase(lines.begin() + index);
  SetLines(lines);
}

void TControlLines::Clear() { control_.SetText(String()); }

// The base class handles the change first, so the control's callback already sees the list in its
// new state. The callback may be empty, hence the test before the call.
void TControlItems::Changed() {
  TStringList::Changed();
  if (changed_) changed_();
}

}  // namespace vcl

namespace {

// Shared by the windowed controls below. Labels and speed buttons descend from TGraphicControl,
// have no place in the tab order and so do not call it.
void PublishTabs(vcl::TPropertyList& list) {
  vcl::TPublisher<TWinControl>(list)
      .Value(u"TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder)
      .Value(u"TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop);
}

// A publishing function lists just what its own class adds. Derived classes such as TLabel pass
// none, because a lookup goes on through the base classes' lists.
void PublishLabel(vcl::TPropertyList& list) {
  vcl::TPublisher<TCustomLabel>(list)
      .Value(u"AutoSize", &TControl::AutoSize, &TControl::SetAutoSize)
      .Value(u"WordWrap", &TCustomLabel::WordWrap, &TCustomLabel::SetWordWrap)
      .Value(u"Alignment", &TCustomLabel::Alignment, &TCustomLabel::SetAlignment)
      .Value(u"Layout", &TCustomLabel::Layout, &TCustomLabel::SetLayout)
      .Value(u"Transparent", &TCustomLabel::Transparent, &TCustomLabel::SetTransparent)
      .Value(u"ShowAccelChar", &TCustomLabel::ShowAccelChar, &TCustomLabel::SetShowAccelChar);
  vcl::PublishAppearance<TCustomLabel>(list, true);
  vcl::PublishEvents<TCustomLabel>(list, vcl::evGraphic);
}

// Text is published through TControl's member pointers, but SetText is virtual, so a value set by
// name still runs TCustomEdit::SetText and gets its case conversion.
void PublishEdit(vcl::TPropertyList& list) {
  vcl::TPublisher<TCustomEdit>(list)
      .Value(u"Text", &TControl::Text, &TControl::SetText)
      .Value(u"ReadOnly", &TCustomEdit::ReadOnly, &TCustomEdit::SetReadOnly)
      .Value(u"MaxLength", &TCustomEdit::MaxLength, &TCustomEdit::SetMaxLength)
      .Value(u"CharCase", &TCustomEdit::CharCase, &TCustomEdit::SetCharCase)
      .Value(u"PasswordChar", &TCustomEdit::PasswordChar, &TCustomEdit::SetPasswordChar)
      .Event(u"OnChange", &TCustomEdit::OnChange);
  PublishTabs(list);
  vcl::PublishAppearance<TCustomEdit>(list, false);
  vcl::PublishEvents<TCustomEdit>(list, vcl::evWindowed);
}

// Only the mask is added; Text, ReadOnly and the rest are found in TCustomEdit's list. Publishing
// them again would make them appear twice in GetPropList.
void PublishMaskEdit(vcl::TPropertyList& list) {
  vcl::TPublisher<TMaskEdit>(list).Value(u"EditMask", &TMaskEdit::EditMask, &TMaskEdit::SetEditMask);
}

void PublishMemo(vcl::TPropertyList& list) {
  vcl::TPublisher<TCustomMemo>(list)
      .Value(u"ScrollBars", &TCustomMemo::ScrollBars, &TCustomMemo::SetScrollBars)
      .Value(u"WordWrap", &TCustomMemo::WordWrap, &TCustomMemo::SetWordWrap)
      .Value(u"WantReturns", &TCustomMemo::WantReturns, &TCustomMemo::SetWantReturns);
}

// The event mask is the windowed set with the double-click bit cleared, so OnDblClick is not
// published for buttons or for TBitBtn, which inherits this list.
void PublishButton(vcl::TPropertyList& list) {
  vcl::TPublisher<TButton>(list)
      .Value(u"ModalResult", &TButton::ModalResult, &TButton::SetModalResult)
      .Value(u"Default", &TButton::Default, &TButton::SetDefault)
      .Value(u"Cancel", &TButton::Cancel, &TButton::SetCancel);
  PublishTabs(list);
  vcl::PublishAppearance<TButton>(list, true);
  vcl::PublishEvents<TButton>(list, vcl::evWindowed & ~vcl::evDblClick);
}

void PublishBitBtn(vcl::TPropertyList& list) {
  vcl::TPublisher<TBitBtn>(list).Object(u"Glyph", &TBitBtn::Glyph).Value(u"Layout", &TBitBtn::Layout, &TBitBtn::SetLayout);
}

void PublishCheckBox(vcl::TPropertyList& list) {
  vcl::TPublisher<TCustomCheckBox>(list)
      .Value(u"Checked", &TCustomCheckBox::Checked, &TCustomCheckBox::SetChecked)
      .Value(u"State", &TCustomCheckBox::State, &TCustomCheckBox::SetState)
      .Value(u"AllowGrayed", &TCustomCheckBox::AllowGrayed, &TCustomCheckBox::SetAllowGrayed)
      .Value(u"Alignment", &TCustomCheckBox::Alignment, &TCustomCheckBox::SetAlignment);
  PublishTabs(list);
  vcl::PublishAppearance<TCustomCheckBox>(list, true);
  vcl::PublishEvents<TCustomCheckBox>(list, vcl::evWindowed);
}

void PublishRadioButton(vcl::TPropertyList& list) {
  vcl::TPublisher<TRadioButton>(list).Value(u"Checked", &TRadioButton::Checked, &TRadioButton::SetChecked);
  PublishTabs(list);
  vcl::PublishAppearance<TRadioButton>(list, true);
  vcl::PublishEvents<TRadioButton>(list, vcl::evWindowed);
}

void PublishListBox(vcl::TPropertyList& list) {
  vcl::TPublisher<TCustomListBox>(list)
      .Value(u"ItemIndex", &TCustomListBox::ItemIndex, &TCustomListBox::SetItemIndex)
      .Value(u"MultiSelect", &TCustomListBox::MultiSelect, &TCustomListBox::SetMultiSelect)
      .Value(u"Sorted", &TCustomListBox::Sorted, &TCustomListBox::SetSorted);
  PublishTabs(list);
  vcl::PublishAppearance<TCustomListBox>(list, false);
  vcl::PublishEvents<TCustomListBox>(list, vcl::evWindowed);
}

// As with edits, Text set by name reaches the virtual SetText, which also brings ItemIndex into
// line with the new text.
void PublishComboBox(vcl::TPropertyList& list) {
  vcl::TPublisher<TCustomComboBox>(list)
      .Value(u"Text", &TControl::Text, &TControl::SetText)
      .Value(u"ItemIndex", &TCustomComboBox::ItemIndex, &TCustomComboBox::SetItemIndex)
      .Value(u"Style", &TCustomComboBox::Style, &TCustomComboBox::SetStyle)
      .Value(u"DropDownCount", &TCustomComboBox::DropDownCount, &TCustomComboBox::SetDropDownCount)
      .Event(u"OnChange", &TCustomComboBox::OnChange);
  PublishTabs(list);
  vcl::PublishAppearance<TCustomComboBox>(list, false);
  vcl::PublishEvents<TCustomComboBox>(list, vcl::evWindowed);
}

// Uses a hand-picked event set in place of evWindowed: clicks, double clicks, mouse events, and
// entering and leaving.
void PublishGroupBox(vcl::TPropertyList& list) {
  PublishTabs(list);
  vcl::PublishAppearance<TCustomGroupBox>(list, true);
  vcl::PublishEvents<TCustomGroupBox>(list, vcl::evClick | vcl::evDblClick | vcl::evMouse | vcl::evEnterExit);
}

void PublishSpeedButton(vcl::TPropertyList& list) {
  vcl::TPublisher<TSpeedButton>(list)
      .Object(u"Glyph", &TSpeedButton::Glyph)
      .Value(u"Down", &TSpeedButton::Down, &TSpeedButton::SetDown)
      .Value(u"GroupIndex", &TSpeedButton::GroupIndex, &TSpeedButton::SetGroupIndex)
      .Value(u"Flat", &TSpeedButton::Flat, &TSpeedButton::SetFlat);
  vcl::PublishAppearance<TSpeedButton>(list, true);
  vcl::PublishEvents<TSpeedButton>(list, vcl::evGraphic);
}

}  // namespace

// Each entry names the class, its base, a construct function and a publishing function. The
// construct function is nullptr for the TCustom classes and TButtonControl, which serve as bases,
// and the publishing function is nullptr where a class adds no published members. The base named
// here must match the C++ base, since property lookup climbs this chain.
VESK_DEFINE_CLASS(TCustomLabel, TGraphicControl, nullptr, &PublishLabel)
VESK_DEFINE_CLASS(TLabel, TCustomLabel, &vcl::Construct<TLabel>, nullptr)
VESK_DEFINE_CLASS(TStaticText, TCustomLabel, &vcl::Construct<TStaticText>, nullptr)
VESK_DEFINE_CLASS(TCustomEdit, TWinControl, nullptr, &PublishEdit)
VESK_DEFINE_CLASS(TEdit, TCustomEdit, &vcl::Construct<TEdit>, nullptr)
VESK_DEFINE_CLASS(TMaskEdit, TCustomEdit, &vcl::Construct<TMaskEdit>, &PublishMaskEdit)
VESK_DEFINE_CLASS(TCustomMemo, TCustomEdit, nullptr, &PublishMemo)
VESK_DEFINE_CLASS(TMemo, TCustomMemo, &vcl::Construct<TMemo>, nullptr)
VESK_DEFINE_CLASS(TRichEdit, TCustomMemo, &vcl::Construct<TRichEdit>, nullptr)
VESK_DEFINE_CLASS(TButtonControl, TWinControl, nullptr, nullptr)
VESK_DEFINE_CLASS(TButton, TButtonControl, &vcl::Construct<TButton>, &PublishButton)
VESK_DEFINE_CLASS(TBitBtn, TButton, &vcl::Construct<TBitBtn>, &PublishBitBtn)
VESK_DEFINE_CLASS(TCustomCheckBox, TButtonControl, nullptr, &PublishCheckBox)
VESK_DEFINE_CLASS(TCheckBox, TCustomCheckBox, &vcl::Construct<TCheckBox>, nullptr)
VESK_DEFINE_CLASS(TRadioButton, TButtonControl, &vcl::Construct<TRadioButton>, &PublishRadioButton)
VESK_DEFINE_CLASS(TCustomListBox, TWinControl, nullptr, &PublishListBox)
VESK_DEFINE_CLASS(TListBox, TCustomListBox, &vcl::Construct<TListBox>, nullptr)
VESK_DEFINE_CLASS(TCheckListBox, TCustomListBox, &vcl::Construct<TCheckListBox>, nullptr)
VESK_DEFINE_CLASS(TCustomComboBox, TWinControl, nullptr, &PublishComboBox)
VESK_DEFINE_CLASS(TComboBox, TCustomComboBox, &vcl::Construct<TComboBox>, nullptr)
VESK_DEFINE_CLASS(TCustomGroupBox, TCustomControl, nullptr, &PublishGroupBox)
VESK_DEFINE_CLASS(TGroupBox, TCustomGroupBox, &vcl::Construct<TGroupBox>, nullptr)
VESK_DEFINE_CLASS(TSpeedButton, TGraphicControl, &vcl::Construct<TSpeedButton>, &PublishSpeedButton)

// ---- labels ----

TCustomLabel::TCustomLabel(TComponent* owner) : TGraphicControl(owner) {
  SetControlStyle(csSetCaption);
  SetParentColor(true);
  SetBounds(0, 0, 65, 17);
  InitAutoSize(true);
}

// Strips the accelerator marks only while ShowAccelChar is on; otherwise the caption is shown as
// written. AdjustSize measures this text, not the raw caption, so marks that are not shown take no
// width.
String TCustomLabel::DisplayText() const { return showAccelChar_ ? vcl::StripAccelChars(Caption()) : Caption(); }

void TCustomLabel::SetWordWrap(bool value) {
  if (wordWrap_ == value) return;
  wordWrap_ = value;
  AdjustSize();
  PeerChanged(vcl::TPeerChange::Appearance);
}

void TCustomLabel::SetAlignment(TAlignment value) {
  if (alignment_ == value) return;
  alignment_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}

// Switching this changes the displayed text and with it the measured width, so the label is sized
// again.
void TCustomLabel::SetShowAccelChar(bool value) {
  if (showAccelChar_ == value) return;
  showAccelChar_ = value;
  AdjustSize();
}

void TCustomLabel::TextChanged() { PeerChanged(vcl::TPeerChange::Value); }

// The original measured the text with DrawText: an empty caption measures as one blank; a wrapped
// one is broken at the current width and shrinks to its widest line; a right-justified label keeps
// its right edge.
void TCustomLabel::AdjustSize() {
  if (!AutoSize()) return;
  String text = DisplayText();
  if (text.empty()) text = u" ";
  // Wrapping uses the width from before this call. Later calls wrap at the already shrunken width,
  // so a wrapped label does not grow wider again by itself.
  if (wordWrap_) text = vcl::WrapText(*Font(), text, Width());
  int width = vcl::TextWidth(*Font(), text);
  int height = vcl::TextHeight(*Font(), text);
  int left = Left();
  // Moves the left edge by the change in width. With Left 100, Width 65 and a text 40 wide, left
  // becomes 100 + 65 - 40 = 125, and the right edge stays at 165. This must read Width() before
  // SetBounds replaces it.
  if (alignment_ == taRightJustify) left += Width() - width;
  SetBounds(left, Top(), width, height);
}

// ---- edits ----

TCustomEdit::TCustomEdit(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 121, 21);
  SetTabStop(true);
}

void TCustomEdit::SetReadOnly(bool value) {
  if (readOnly_ == value) return;
  readOnly_ = value;
  PeerChanged(vcl::TPeerChange::State);
}

// Stores the limit and hands it to the peer. Text already in the control is not shortened here,
// and SetText does not compare its value with the limit.
void TCustomEdit::SetMaxLength(int value) {
  if (maxLength_ == value) return;
  maxLength_ = value;
  PeerChanged(vcl::TPeerChange::State);
}

void TCustomEdit::SetCharCase(TEditCharCase value) {
  if (charCase_ == value) return;
  charCase_ = value;
  // Sends the present text through SetText again so that it takes the new case at once. Going back
  // to ecNormal does not restore anything: "Abc" made upper case stays "ABC".
  SetText(Text());
}

void TCustomEdit::SetPasswordChar(WideChar value) {
  if (passwordChar_ == value) return;
  passwordChar_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}

// Converts the case before the base class stores the value, so Text() returns the converted string
// rather than the one passed in.
void TCustomEdit::SetText(const String& value) {
  switch (charCase_) {
    case ecUpperCase:
      TWinControl::SetText(AnsiUpperCase(value));
      break;
    case ecLowerCase:
      TWinControl::SetText(AnsiLowerCase(value));
      break;
    default:
      TWinControl::SetText(value);
  }
}

// Replaces the base reaction to a text change with OnChange. It goes through the virtual Change,
// so a derived class can act before or after the event, or hold it back.
void TCustomEdit::TextChanged() { Change(); }

void TCustomEdit::Change() {
  if (OnChange) OnChange(this);
}

TCustomMemo::TCustomMemo(TComponent* owner)
    : TCustomEdit(owner), lines_(std::make_unique<vcl::TControlLines>(*this)) {
  // Runs after the TCustomEdit constructor and so replaces the single-line size of 121 by 21 set
  // there.
  SetBounds(0, 0, 185, 89);
}

TCustomMemo::~TCustomMemo() = default;

void TCustomMemo::SetScrollBars(TScrollStyle value) {
  if (scrollBars_ == value) return;
  scrollBars_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}

// ---- buttons ----

TButtonControl::TButtonControl(TComponent* owner) : TWinControl(owner) {
  SetControlStyle(csAcceptsControls | csSetCaption);
  SetTabStop(true);
}

TButton::TButton(TComponent* owner) : TButtonControl(owner) {
  SetControlStyle(csSetCaption);
  SetBounds(0, 0, 75, 25);
  SetColor(clBtnFace);
}

void TButton::Click() {
  // The form gets its result before OnClick runs, so a handler can still overwrite it. A button
  // whose ModalResult is 0 writes that 0 to the form too. Without a parent form only the click
  // itself happens.
  if (TCustomForm* form = GetParentForm(this)) form->SetModalResult(modalResult_);
  TButtonControl::Click();
}

TBitBtn::TBitBtn(TComponent* owner) : TButton(owner), glyph_(std::make_unique<TBitmap>()) {}

TBitBtn::~TBitBtn() = default;

TCustomCheckBox::TCustomCheckBox(TComponent* owner) : TButtonControl(owner) {
  SetControlStyle(csSetCaption);
  SetBounds(0, 0, 97, 17);
}

// The new state is stored before the peer and OnClick are called, so a handler reads the new
// value. Setting the present state again does nothing, which also ends the recursion when a
// handler sets the same state.
void TCustomCheckBox::SetState(TCheckBoxState value) {
  if (state_ == value) return;
  state_ = value;
  PeerChanged(vcl::TPeerChange::Value);
  // Calls the base Click by its qualified name. A plain Click() would reach the override below,
  // toggle the state again and never end.
  TControl::Click();
}

// Steps through unchecked, grayed, checked and back to unchecked when AllowGrayed is on, and
// between unchecked and checked when it is off. A box that is grayed goes to checked in either
// case.
void TCustomCheckBox::Click() {
  switch (state_) {
    case cbUnchecked:
      SetState(allowGrayed_ ? cbGrayed : cbChecked);
      break;
    case cbChecked:
      SetState(cbUnchecked);
      break;
    case cbGrayed:
      SetState(cbChecked);
      break;
  }
}

TRadioButton::TRadioButton(TComponent* owner) : TButtonControl(owner) {
  SetControlStyle(csSetCaption);
  SetBounds(0, 0, 113, 17);
}

void TRadioButton::SetChecked(bool value) {
  if (checked_ == value) return;
  checked_ = value;
  // The tab stop follows the check mark on each change, so Tab leads to the checked button of a
  // group.
  SetTabStop(value);
  PeerChanged(vcl::TPeerChange::Value);
  // Unchecking stops here: it fires no OnClick and leaves the siblings alone. The loop below
  // relies on this, as its calls with false end at this line or at the first test.
  if (!value) return;
  if (TWinControl* parent = Parent()) {
    for (int i = 0; i < parent->ControlCount(); ++i) {
      // A group is the set of radio buttons directly under one parent, derived classes included.
      // Two independent groups on a form therefore need two parents, such as two group boxes.
      auto* sibling = dynamic_cast<TRadioButton*>(parent->Controls(i));
      if (sibling != nullptr && sibling != this) sibling->SetChecked(false);
    }
  }
  TControl::Click();
}

// A click on a button that is already checked changes nothing and fires no OnClick, because
// SetChecked returns at its first test.
void TRadioButton::Click() { SetChecked(true); }

// ---- lists ----

TCustomListBox::TCustomListBox(TComponent* owner)
    : TWinControl(owner), items_(std::make_unique<vcl::TControlItems>([this] {
        // Drops a selection that now lies past the end: with index 2 and the list cut to 2 items,
        // it becomes -1. The callback uses items_, which is set by then, since it cannot run while
        // the list is still being constructed.
        if (itemIndex_ >= items_->Count()) itemIndex_ = -1;
        PeerChanged(vcl::TPeerChange::Items);
      })) {
  SetBounds(0, 0, 121, 97);
  SetTabStop(true);
}

TCustomListBox::~TCustomListBox() = default;

void TCustomListBox::SetItemIndex(int value) {
  // Any index out of range means no selection and is no error: with 3 items, 3 and -5 both become
  // -1.
  if (value < -1 || value >= items_->Count()) value = -1;
  if (itemIndex_ == value) return;
  itemIndex_ = value;
  PeerChanged(vcl::TPeerChange::Value);
}

// An index outside the marks stored so far reads as unchecked, be it negative, too large or simply
// never set. Only SetChecked throws.
bool TCheckListBox::Checked(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < checked_.size() && checked_[static_cast<std::size_t>(index)];
}

void TCheckListBox::SetChecked(int index, bool value) {
  if (index < 0 || index >= Items()->Count())
    throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  // The marks grow on demand up to the item count, with new ones unchecked. They are never cut
  // here, so the vector may be longer than the list.
  if (checked_.size() < static_cast<std::size_t>(Items()->Count())) checked_.resize(static_cast<std::size_t>(Items()->Count()));
  checked_[static_cast<std::size_t>(index)] = value;
  PeerChanged(vcl::TPeerChange::Value);
}

TCustomComboBox::TCustomComboBox(TComponent* owner)
    : TWinControl(owner), items_(std::make_unique<vcl::TControlItems>([this] {
        // Only the index is reset when it falls past the end; the text in the control stays as it
        // was.
        if (itemIndex_ >= items_->Count()) itemIndex_ = -1;
        PeerChanged(vcl::TPeerChange::Items);
      })) {
  SetBounds(0, 0, 145, 21);
  SetTabStop(true);
}

TCustomComboBox::~TCustomComboBox() = default;

// There is no early return for an unchanged index. Text that matches no item also leaves the index
// at -1, and SetItemIndex(-1) still has to clear that text.
void TCustomComboBox::SetItemIndex(int value) {
  if (value < -1 || value >= items_->Count()) value = -1;
  itemIndex_ = value;
  // Goes to the base SetText on purpose. The override below would look the text up again and could
  // settle on an earlier item with the same string.
  TWinControl::SetText(value >= 0 ? items_->Strings(value) : String());
  PeerChanged(vcl::TPeerChange::Value);
}

// Keeps index and text together: a text found among the items selects that item, any other text
// sets the index to -1. The index is set first so that it is already right when the base class
// stores the text.
void TCustomComboBox::SetText(const String& value) {
  itemIndex_ = items_->IndexOf(value);
  TWinControl::SetText(value);
  PeerChanged(vcl::TPeerChange::Value);
}

// ---- group boxes, speed buttons ----

TCustomGroupBox::TCustomGroupBox(TComponent* owner) : TCustomControl(owner) {
  SetControlStyle(csAcceptsControls | csSetCaption);
  SetParentColor(true);
  SetBounds(0, 0, 185, 105);
}

TRect TCustomGroupBox::AdjustClientRect() const {
  TRect r = TCustomControl::AdjustClientRect();
  // Leaves room at the top for one line of caption, measured with the digit 0 so that the height
  // does not depend on the caption itself. With a base rectangle of 0, 0, 185, 105 and a text
  // height of 13, the children get 2, 15, 183, 103.
  r.Top += vcl::TextHeight(*Font(), u"0");
  return Rect(r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 2);
}

TSpeedButton::TSpeedButton(TComponent* owner) : TGraphicControl(owner), glyph_(std::make_unique<TBitmap>()) {
  SetBounds(0, 0, 23, 22);
}

TSpeedButton::~TSpeedButton() = default;
