/*
 * Links styles, style sheets, style sets and repositories by plain pointers in both directions and
 * keeps both ends in step when one of them goes. A style set has one slot per name; a lookup takes
 * its own slot first, then the slot of the same name in its sheet's set. Styles and sheets list
 * the sets that point at them in users_, and their destructors use that list to clear those
 * pointers and fire OnChanged. A repository deletes the styles and sheets still registered with
 * it.
 */
#include "Platform/Cx/cxStyles.h"

#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Publish.h"

#include <algorithm>

namespace {

// Takes the pointer out of the list wherever it occurs and does not delete the object. A pointer
// that is not there changes nothing, which callers rely on.
template <class T>
void Erase(std::vector<T*>& list, const T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

void PublishStyle(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxStyle>(list)
      .Value(u"Color", &TcxStyle::Color, &TcxStyle::SetColor)
      .Value(u"TextColor", &TcxStyle::TextColor, &TcxStyle::SetTextColor)
      .Object(u"Font", &TcxStyle::Font)
      .Value(u"AssignedValues", &TcxStyle::AssignedValues, &TcxStyle::SetAssignedValues);
}

void PublishRepository(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxStyleRepository>(list).ReadOnlyValue(u"Count", &TcxStyleRepository::Count);
}

void PublishSheet(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxCustomStyleSheet>(list)
      .Value(u"Caption", &TcxCustomStyleSheet::Caption, &TcxCustomStyleSheet::SetCaption)
      .Object(u"Styles", &TcxCustomStyleSheet::Styles);
}

void PublishStyles(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxCustomStyles>(list)
      .Object(u"StyleSheet", &TcxCustomStyles::StyleSheet)
      .Event(u"OnChanged", &TcxCustomStyles::OnChanged);
}

}  // namespace

VESK_DEFINE_CLASS(TcxCustomStyle, TComponent, nullptr, nullptr)
VESK_DEFINE_CLASS(TcxStyle, TcxCustomStyle, &vcl::Construct<TcxStyle>, &PublishStyle)
VESK_DEFINE_CLASS(TcxStyleRepository, TComponent, &vcl::Construct<TcxStyleRepository>, &PublishRepository)
VESK_DEFINE_CLASS(TcxCustomStyles, TPersistent, nullptr, &PublishStyles)
VESK_DEFINE_CLASS(TcxGridTableViewStyles, TcxCustomStyles, nullptr, nullptr)
VESK_DEFINE_CLASS(TcxGridBandedTableViewStyles, TcxGridTableViewStyles, nullptr, nullptr)
VESK_DEFINE_CLASS(TcxGridCardViewStyles, TcxCustomStyles, nullptr, nullptr)
VESK_DEFINE_CLASS(TcxTreeListStyles, TcxCustomStyles, nullptr, nullptr)
VESK_DEFINE_CLASS(TcxCustomStyleSheet, TComponent, nullptr, &PublishSheet)
VESK_DEFINE_CLASS(TcxGridTableViewStyleSheet, TcxCustomStyleSheet, &vcl::Construct<TcxGridTableViewStyleSheet>, nullptr)
VESK_DEFINE_CLASS(TcxGridBandedTableViewStyleSheet, TcxCustomStyleSheet,
                  &vcl::Construct<TcxGridBandedTableViewStyleSheet>, nullptr)
VESK_DEFINE_CLASS(TcxGridCardViewStyleSheet, TcxCustomStyleSheet, &vcl::Construct<TcxGridCardViewStyleSheet>, nullptr)
VESK_DEFINE_CLASS(TcxTreeListStyleSheet, TcxCustomStyleSheet, &vcl::Construct<TcxTreeListStyleSheet>, nullptr)

// --- styles

TcxCustomStyle::TcxCustomStyle(TComponent* owner) : TComponent(owner) {}

TcxCustomStyle::~TcxCustomStyle() {
  if (repository_ != nullptr) Erase(repository_->items_, this);
  // Detach fires OnChanged, and a handler that changes another set's slot can edit users_; looping
  // over a moved-out list keeps the iterators valid.
  std::vector<TcxCustomStyles*> users = std::move(users_);
  for (TcxCustomStyles* u : users) u->Detach(this);
}

// Found by searching, not stored, so it shifts when an earlier style goes: of styles 0, 1 and 2,
// deleting 1 turns 2 into 1.
int TcxCustomStyle::Index() const {
  if (repository_ == nullptr) return -1;
  auto it = std::find(repository_->items_.begin(), repository_->items_.end(), this);
  return it == repository_->items_.end() ? -1 : static_cast<int>(it - repository_->items_.begin());
}

TcxStyle::TcxStyle(TComponent* owner) : TcxCustomStyle(owner), font_(std::make_unique<TFont>()) {
  // Callers edit the font in place through Font(), with no setter involved, so this handler does
  // what SetColor does for the colour.
  font_->OnChange = TNotifyEvent(
      [this](TObject*) {
        assigned_.Include(svFont);
        Changed();
      },
      this);
}

TcxStyle::~TcxStyle() = default;

void TcxStyle::Changed() {
  if (OnChanged) OnChanged(this);
}

void TcxStyle::SetColor(TColor value) {
  color_ = value;
  // Setting clDefault counts as assigned too; only SetAssignedValues can take the mark away again.
  assigned_.Include(svColor);
  Changed();
}

void TcxStyle::SetTextColor(TColor value) {
  textColor_ = value;
  assigned_.Include(svTextColor);
  Changed();
}

// --- repository

TcxStyleRepository::TcxStyleRepository(TComponent* owner) : TComponent(owner) {}

TcxStyleRepository::~TcxStyleRepository() {
  // Both lists must be emptied while they still exist, because each deleted object erases itself
  // from them. With the sheets gone first, deleting the styles no longer fires OnChanged on the
  // sheets' own sets.
  ClearStyleSheets();
  Clear();
}

TcxCustomStyle* TcxStyleRepository::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return items_[static_cast<std::size_t>(index)];
}

TcxCustomStyleSheet* TcxStyleRepository::StyleSheets(int index) const {
  if (index < 0 || index >= StyleSheetCount())
    throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return sheets_[static_cast<std::size_t>(index)];
}

TcxCustomStyle* TcxStyleRepository::CreateItemEx(const TMetaClass& styleClass, TComponent* owner) {
  if (!styleClass.InheritsFrom(TcxCustomStyle::StaticClass()))
    throw EInvalidOperation(styleClass.ClassName() + u" is not a style class");
  auto* style = static_cast<TcxCustomStyle*>(styleClass.Create(owner));
  // This is the only place that ties a style to a repository; one constructed directly stays
  // outside, with Index -1.
  style->repository_ = this;
  items_.push_back(style);
  return style;
}

TcxCustomStyleSheet* TcxStyleRepository::CreateStyleSheetEx(const TMetaClass& sheetClass, TComponent* owner) {
  if (!sheetClass.InheritsFrom(TcxCustomStyleSheet::StaticClass()))
    throw EInvalidOperation(sheetClass.ClassName() + u" is not a style sheet class");
  auto* sheet = static_cast<TcxCustomStyleSheet*>(sheetClass.Create(owner));
  // Unlike a style, a sheet enters the repository's list through its own setter, so nothing is
  // pushed here.
  sheet->SetStyleRepository(this);
  return sheet;
}

// The loop ends because each style's destructor takes it off items_.
void TcxStyleRepository::Clear() {
  while (!items_.empty()) delete items_.back();
}

void TcxStyleRepository::ClearStyleSheets() {
  while (!sheets_.empty()) delete sheets_.back();
}

// --- style sets

TcxCustomStyles::TcxCustomStyles(std::initializer_list<const char16_t*> names)
    : names_(names), values_(names.size(), nullptr) {}

TcxCustomStyles::~TcxCustomStyles() {
  // A style held in two slots is met twice; the second Erase finds nothing.
  for (TcxStyle* s : values_)
    if (s != nullptr) Erase(s->users_, this);
  if (sheet_ != nullptr) Erase(sheet_->users_, this);
}

String TcxCustomStyles::NameOf(int index) const {
  if (index < 0 || index >= Count()) return String();
  return names_[static_cast<std::size_t>(index)];
}

int TcxCustomStyles::IndexOf(std::u16string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (SameText(String(names_[i]), String(name))) return static_cast<int>(i);
  return -1;
}

TcxStyle* TcxCustomStyles::OwnValue(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return values_[static_cast<std::size_t>(index)];
}

TcxStyle* TcxCustomStyles::GetValue(int index) const {
  TcxStyle* own = OwnValue(index);
  if (own != nullptr || sheet_ == nullptr || sheet_->Styles() == nullptr || index < 0 || index >= Count()) return own;
  const TcxCustomStyles* lent = sheet_->Styles();
  // Matching goes by name because numbers differ between kinds of view: Footer is 8 in a tree list
  // but 7 in a table view sheet. A name the sheet lacks gives -1, which OwnValue turns into
  // nullptr. Only the sheet's own values count, so a sheet set on the sheet's set is not followed.
  return lent == this ? nullptr : lent->OwnValue(lent->IndexOf(names_[static_cast<std::size_t>(index)]));
}

void TcxCustomStyles::SetValue(int index, TcxStyle* style) {
  if (index < 0 || index >= Count()) throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  TcxStyle*& slot = values_[static_cast<std::size_t>(index)];
  if (slot == style) return;
  TcxStyle* old = slot;
  slot = style;
  // users_ holds a set once however many slots share the style, so the set leaves it only with the
  // last slot. With one style in Content and Footer, clearing Content keeps the entry and clearing
  // Footer removes it. The slot has to be overwritten before this search, or the old style would
  // still be found.
  if (old != nullptr && std::find(values_.begin(), values_.end(), old) == values_.end()) Erase(old->users_, this);
  if (style != nullptr && std::find(style->users_.begin(), style->users_.end(), this) == style->users_.end())
    style->users_.push_back(this);
  Changed();
}

void TcxCustomStyles::SetValues(std::u16string_view name, TcxStyle* style) {
  int index = IndexOf(name);
  // Writing to an unknown name throws, while reading one through Values gives nullptr.
  if (index < 0) throw EPropertyError(u"Unknown style: " + String(name));
  SetValue(index, style);
}

void TcxCustomStyles::SetStyleSheet(TcxCustomStyleSheet* sheet) {
  if (sheet_ == sheet) return;
  if (sheet_ != nullptr) Erase(sheet_->users_, this);
  sheet_ = sheet;
  if (sheet_ != nullptr) sheet_->users_.push_back(this);
  Changed();
}

// Names this set lacks are skipped, and its names missing from the source keep their values. An
// unset source slot clears the one here. OnChanged fires once for each slot that changes, not once
// for the whole copy.
void TcxCustomStyles::Assign(const TcxCustomStyles& source) {
  for (int i = 0; i < source.Count(); ++i) {
    int own = IndexOf(source.names_[static_cast<std::size_t>(i)]);
    if (own >= 0) SetValue(own, source.OwnValue(i));
  }
}

// The sheet stays, so its values come into force again in the emptied slots.
void TcxCustomStyles::ResetStyles() {
  for (int i = 0; i < Count(); ++i) SetValue(i, nullptr);
}

void TcxCustomStyles::Changed() {
  if (OnChanged) OnChanged(this);
}

// Called from the style's destructor, so the style is only compared by address and its users_ is
// left alone.
void TcxCustomStyles::Detach(const TcxCustomStyle* style) {
  for (TcxStyle*& s : values_)
    if (s == style) s = nullptr;
  Changed();
}

// The order must match the vs... numbers in the header, since the accessors go by index: FilterBox
// is seventh here and vsFilterBox is 6.
TcxGridTableViewStyles::TcxGridTableViewStyles()
    : TcxCustomStyles({u"Content", u"ContentEven", u"ContentOdd", u"Inactive", u"Selection", u"Background",
                       u"FilterBox", u"Footer", u"Group", u"GroupByBox", u"Header", u"Indicator", u"Preview",
                       u"IncSearch"}) {}

// The first 14 names repeat the table view's order because the inherited accessors use the same
// numbers; the band styles follow at 14 and 15.
TcxGridBandedTableViewStyles::TcxGridBandedTableViewStyles()
    : TcxGridTableViewStyles({u"Content", u"ContentEven", u"ContentOdd", u"Inactive", u"Selection", u"Background",
                              u"FilterBox", u"Footer", u"Group", u"GroupByBox", u"Header", u"Indicator",
                              u"Preview", u"IncSearch", u"BandBackground", u"BandHeader"}) {}

// ContentEven, ContentOdd and CardBorder have no accessor, yet they must keep places 1, 2 and 7
// for the others to match their numbers.
TcxGridCardViewStyles::TcxGridCardViewStyles()
    : TcxCustomStyles({u"Content", u"ContentEven", u"ContentOdd", u"Inactive", u"Selection", u"Background",
                       u"CaptionRow", u"CardBorder", u"RowCaption"}) {}

TcxTreeListStyles::TcxTreeListStyles()
    : TcxCustomStyles({u"Content", u"ContentEven", u"ContentOdd", u"Inactive", u"Selection", u"Background",
                       u"ColumnFooter", u"ColumnHeader", u"Footer", u"IncSearch", u"Indicator", u"Preview"}) {}

// --- style sheets

TcxCustomStyleSheet::TcxCustomStyleSheet(TComponent* owner) : TComponent(owner) {}

TcxCustomStyleSheet::~TcxCustomStyleSheet() {
  SetStyleRepository(nullptr);
  std::vector<TcxCustomStyles*> users = std::move(users_);
  for (TcxCustomStyles* u : users) {
    // Cleared before Changed, so a handler calling GetValue on this set no longer gets the dying
    // sheet's styles.
    u->sheet_ = nullptr;
    u->Changed();
  }
}

// A sheet is in one repository's list at most; nullptr takes it out, and that repository then no
// longer deletes it.
void TcxCustomStyleSheet::SetStyleRepository(TcxStyleRepository* value) {
  if (repository_ == value) return;
  if (repository_ != nullptr) Erase(repository_->sheets_, this);
  repository_ = value;
  if (repository_ != nullptr) repository_->sheets_.push_back(this);
}

void TcxCustomStyleSheet::CopyTo(TcxCustomStyles* target) const {
  if (target != nullptr && styles_ != nullptr) target->Assign(*styles_);
}

// The set made here must be of the type that Styles() casts to in the header, as that static_cast
// is unchecked; the same holds for the other sheets.
TcxGridTableViewStyleSheet::TcxGridTableViewStyleSheet(TComponent* owner) : TcxCustomStyleSheet(owner) {
  SetStyles(std::make_unique<TcxGridTableViewStyles>());
}

TcxGridBandedTableViewStyleSheet::TcxGridBandedTableViewStyleSheet(TComponent* owner) : TcxCustomStyleSheet(owner) {
  SetStyles(std::make_unique<TcxGridBandedTableViewStyles>());
}

TcxGridCardViewStyleSheet::TcxGridCardViewStyleSheet(TComponent* owner) : TcxCustomStyleSheet(owner) {
  SetStyles(std::make_unique<TcxGridCardViewStyles>());
}

TcxTreeListStyleSheet::TcxTreeListStyleSheet(TComponent* owner) : TcxCustomStyleSheet(owner) {
  SetStyles(std::make_unique<TcxTreeListStyles>());
}
