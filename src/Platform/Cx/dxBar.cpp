/*
 * Keeps bars, their item links and the open menu in step with the dock controls that show them on
 * a form. A change to a link runs its list's callback, which leads through the owning bar or
 * submenu item to TdxBarManager::BarsChanged; that creates missing docks, resizes them and tells
 * their peers. Items are shared: links hold plain pointers to them, and a registry of live link
 * lists lets a dying item remove its links. The manager owns bars and docks but only refers to
 * items, so destructors on both sides clear the pointers between them.
 */
#include "Platform/Cx/dxBar.h"

#include "Platform/Vcl/Backend.h"
#include "Platform/Vcl/ImgList.h"
#include "Platform/Vcl/PublishControls.h"

#include <algorithm>

namespace {

// Every live link list, so a freed item can take its links out of all of them.
std::vector<TdxBarItemLinks*>& AllLinkLists() {
  // Built on first use, so a list constructed early still finds it. The pointers are not owned:
  // the TdxBarItemLinks constructor adds one and its destructor takes it out.
  static std::vector<TdxBarItemLinks*> lists;
  return lists;
}

// Never returns, so callers can use the index right after the check without a fallback value.
[[noreturn]] void BarOutOfBounds(int index) {
  throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
}

void PublishItem(vcl::TPropertyList& list) {
  vcl::TPublisher<TdxBarItem>(list)
      .Value(u"Caption", &TdxBarItem::Caption, &TdxBarItem::SetCaption)
      .Value(u"Hint", &TdxBarItem::Hint, &TdxBarItem::SetHint)
      .Value(u"ImageIndex", &TdxBarItem::ImageIndex, &TdxBarItem::SetImageIndex)
      .Value(u"Enabled", &TdxBarItem::Enabled, &TdxBarItem::SetEnabled)
      .Value(u"Visible", &TdxBarItem::Visible, &TdxBarItem::SetVisible)
      .Value(u"Category", &TdxBarItem::Category, &TdxBarItem::SetCategory)
      .Value(u"PaintStyle", &TdxBarItem::PaintStyle, &TdxBarItem::SetPaintStyle)
      .Object(u"Glyph", &TdxBarItem::Glyph)
      .Event(u"OnClick", &TdxBarItem::OnClick);
}

void PublishBarButton(vcl::TPropertyList& list) {
  vcl::TPublisher<TdxBarButton>(list).Value(u"Down", &TdxBarButton::Down, &TdxBarButton::SetDown);
}

void PublishSubItem(vcl::TPropertyList& list) {
  vcl::TPublisher<TdxBarSubItem>(list).Object(u"ItemLinks", &TdxBarSubItem::ItemLinks).Event(u"OnPopup", &TdxBarSubItem::OnPopup);
}

void PublishToolBar(vcl::TPropertyList& list) {
  vcl::TPublisher<TdxBar>(list)
      .Value(u"Caption", &TdxBar::Caption, &TdxBar::SetCaption)
      .Value(u"DockingStyle", &TdxBar::DockingStyle, &TdxBar::SetDockingStyle)
      .Value(u"Row", &TdxBar::Row, &TdxBar::SetRow)
      .Value(u"OneOnRow", &TdxBar::OneOnRow, &TdxBar::SetOneOnRow)
      .Value(u"UseRestSpace", &TdxBar::UseRestSpace, &TdxBar::SetUseRestSpace)
      .Value(u"AllowClose", &TdxBar::AllowClose, &TdxBar::SetAllowClose)
      .Value(u"AllowCustomizing", &TdxBar::AllowCustomizing, &TdxBar::SetAllowCustomizing)
      .Value(u"Visible", &TdxBar::Visible, &TdxBar::SetVisible)
      .Object(u"ItemLinks", &TdxBar::ItemLinks);
}

void PublishLink(vcl::TPropertyList& list) {
  vcl::TPublisher<TdxBarItemLink>(list)
      .Value(u"BeginGroup", &TdxBarItemLink::BeginGroup, &TdxBarItemLink::SetBeginGroup)
      .Value(u"Visible", &TdxBarItemLink::Visible, &TdxBarItemLink::SetVisible)
      .Value(u"Index", &TdxBarItemLink::Index, &TdxBarItemLink::SetIndex);
}

void PublishManager(vcl::TPropertyList& list) {
  vcl::TPublisher<TdxBarManager>(list)
      .Object(u"Bars", &TdxBarManager::Bars)
      .Value(u"Style", &TdxBarManager::Style, &TdxBarManager::SetStyle)
      .Value(u"CanCustomize", &TdxBarManager::CanCustomize, &TdxBarManager::SetCanCustomize)
      .Value(u"AllowReset", &TdxBarManager::AllowReset, &TdxBarManager::SetAllowReset)
      .Value(u"HideEmptyBars", &TdxBarManager::HideEmptyBars, &TdxBarManager::SetHideEmptyBars)
      .Value(u"ShowHint", &TdxBarManager::ShowHint, &TdxBarManager::SetShowHint)
      .ReadOnlyValue(u"ItemCount", &TdxBarManager::ItemCount)
      .Object(u"Images", &TdxBarManager::Images);
}

void PublishPopup(vcl::TPropertyList& list) {
  vcl::TPublisher<TdxBarPopupMenu>(list)
      .Object(u"ItemLinks", &TdxBarPopupMenu::ItemLinks)
      .Object(u"BarManager", &TdxBarPopupMenu::BarManager)
      .Event(u"OnPopup", &TdxBarPopupMenu::OnPopup);
}

}  // namespace

// A link and a bar pass no construct function because their constructors need a list or a manager;
// they are made by TdxBarItemLinks::Insert and TdxBars::Add.
VESK_DEFINE_CLASS(TdxBarItemLink, TPersistent, nullptr, &PublishLink)
VESK_DEFINE_CLASS(TdxBarItemLinks, TPersistent, nullptr, nullptr)
VESK_DEFINE_CLASS(TdxBarItem, TComponent, nullptr, &PublishItem)
VESK_DEFINE_CLASS(TdxBarButton, TdxBarItem, &vcl::Construct<TdxBarButton>, &PublishBarButton)
VESK_DEFINE_CLASS(TdxBarSubItem, TdxBarItem, &vcl::Construct<TdxBarSubItem>, &PublishSubItem)
VESK_DEFINE_CLASS(TdxBar, TPersistent, nullptr, &PublishToolBar)
VESK_DEFINE_CLASS(TdxBars, TPersistent, nullptr, nullptr)
VESK_DEFINE_CLASS(TdxBarPopupMenu, TComponent, &vcl::Construct<TdxBarPopupMenu>, &PublishPopup)
VESK_DEFINE_CLASS(TdxBarManager, TComponent, &vcl::Construct<TdxBarManager>, &PublishManager)
VESK_DEFINE_CLASS(TdxBarDockControl, TcxControl, nullptr, nullptr)

// --- links

void TdxBarItemLink::SetItem(TdxBarItem* item) {
  // An unchanged value stops here, which spares the docks a resize and redraw. The other setters
  // that notify use the same guard.
  if (item_ == item) return;
  item_ = item;
  owner_->Changed();
}

void TdxBarItemLink::SetBeginGroup(bool value) {
  if (beginGroup_ == value) return;
  beginGroup_ = value;
  owner_->Changed();
}

void TdxBarItemLink::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  owner_->Changed();
}

// An item set to ivInCustomizing counts as hidden here, just like ivNever.
bool TdxBarItemLink::Showing() const { return visible_ && item_ != nullptr && item_->Visible() == ivAlways; }

// Found by searching for its own address, since a link stores no position that could go stale when
// others are inserted or moved.
int TdxBarItemLink::Index() const {
  const auto& links = owner_->links_;
  for (std::size_t i = 0; i < links.size(); ++i)
    if (links[i].get() == this) return static_cast<int>(i);
  return -1;
}

// Move clamps the target, so a value of 99 in a list of three links puts this one last, at 2.
void TdxBarItemLink::SetIndex(int value) { owner_->Move(Index(), value); }

// The registry keeps this object's address, which is why the class can't be copied.
TdxBarItemLinks::TdxBarItemLinks(std::function<void()> changed) : changed_(std::move(changed)) {
  AllLinkLists().push_back(this);
}

TdxBarItemLinks::~TdxBarItemLinks() {
  auto& all = AllLinkLists();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

// The callback is optional: a pop-up menu creates its list without one, so edits there do not
// refresh the docks.
void TdxBarItemLinks::Changed() {
  if (changed_) changed_();
}

int TdxBarItemLinks::VisibleItemCount() const {
  return static_cast<int>(std::count_if(links_.begin(), links_.end(), [](const auto& l) { return l->Showing(); }));
}

TdxBarItemLink* TdxBarItemLinks::Items(int index) const {
  if (index < 0 || index >= Count()) BarOutOfBounds(index);
  return links_[static_cast<std::size_t>(index)].get();
}

TdxBarItemLink* TdxBarItemLinks::Add() { return Insert(Count()); }

// With a real item the callback runs twice: first from Insert, while the link has no item yet and
// so isn't showing, then from SetItem.
TdxBarItemLink* TdxBarItemLinks::Add(TdxBarItem* item) {
  TdxBarItemLink* link = Add();
  link->SetItem(item);
  return link;
}

TdxBarItemLink* TdxBarItemLinks::Insert(int index) {
  // An index equal to Count() is allowed here, unlike in Items and Delete, and appends.
  if (index < 0 || index > Count()) BarOutOfBounds(index);
  auto it = links_.insert(links_.begin() + index, std::make_unique<TdxBarItemLink>(*this));
  Changed();
  return it->get();
}

// Destroys the link, so pointers to it become invalid; the item it referred to lives on.
void TdxBarItemLinks::Delete(int index) {
  if (index < 0 || index >= Count()) BarOutOfBounds(index);
  links_.erase(links_.begin() + index);
  Changed();
}

void TdxBarItemLinks::Clear() {
  if (links_.empty()) return;
  links_.clear();
  Changed();
}

// The source index must exist, or it throws; the target is clamped. An empty list throws first, so
// the clamp has a valid range. The target is the final position: moving 0 to 2 in A B C D leaves B
// C D after the erase, and the insert gives B C A D. The link object keeps its address.
void TdxBarItemLinks::Move(int from, int to) {
  if (from < 0 || from >= Count()) BarOutOfBounds(from);
  to = std::clamp(to, 0, Count() - 1);
  if (from == to) return;
  std::unique_ptr<TdxBarItemLink> link = std::move(links_[static_cast<std::size_t>(from)]);
  links_.erase(links_.begin() + from);
  links_.insert(links_.begin() + to, std::move(link));
  Changed();
}

// Passing nullptr finds the first link that has no item yet.
TdxBarItemLink* TdxBarItemLinks::FindByItem(const TdxBarItem* item) const {
  for (const auto& l : links_)
    if (l->item_ == item) return l.get();
  return nullptr;
}

void TdxBarItemLinks::RemoveItem(const TdxBarItem* item) {
  auto it = std::remove_if(links_.begin(), links_.end(), [item](const auto& l) { return l->item_ == item; });
  // Lists without a link to the item stay silent, so freeing an item refreshes just the places
  // that used it.
  if (it == links_.end()) return;
  links_.erase(it, links_.end());
  Changed();
}

// --- items

TdxBarItem::TdxBarItem(TComponent* owner) : TComponent(owner), glyph_(std::make_unique<TBitmap>()) {
  // Such an item joins the manager at once, through AddItem.
  if (owner != nullptr && owner->Is<TdxBarManager>()) SetBarManager(static_cast<TdxBarManager*>(owner));
}

TdxBarItem::~TdxBarItem() {
  // Reset directly and not through CloseAll, so the dock peers are not told to redraw while the
  // item is half destroyed.
  if (manager_ != nullptr && manager_->openMenu_ == this) manager_->openMenu_ = nullptr;
  // Copy: a list's change handler must not see the registry change under it.
  std::vector<TdxBarItemLinks*> lists = AllLinkLists();
  // Links go while the item still has its manager and before its members are destroyed, so a
  // refresh started by a list no longer meets a link to it. A submenu's own list has already left
  // the registry by now.
  for (TdxBarItemLinks* links : lists) links->RemoveItem(this);
  SetBarManager(nullptr);
}

// Leaves the old manager before joining the new one, so an item is listed by one manager at a
// time. nullptr just detaches it.
void TdxBarItem::SetBarManager(TdxBarManager* value) {
  if (manager_ == value) return;
  if (manager_ != nullptr) manager_->RemoveItem(this);
  manager_ = value;
  if (manager_ != nullptr) manager_->AddItem(this);
}

void TdxBarItem::Changed() {
  if (manager_ != nullptr) manager_->BarsChanged();
}

void TdxBarItem::SetCaption(const String& value) {
  if (caption_ == value) return;
  caption_ = value;
  Changed();
}

void TdxBarItem::SetImageIndex(int value) {
  if (imageIndex_ == value) return;
  imageIndex_ = value;
  Changed();
}

void TdxBarItem::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  Changed();
}

void TdxBarItem::SetVisible(TdxBarItemVisible value) {
  if (visible_ == value) return;
  visible_ = value;
  Changed();
}

void TdxBarItem::SetPaintStyle(TdxBarPaintStyle value) {
  if (paintStyle_ == value) return;
  paintStyle_ = value;
  Changed();
}

// Counts over the whole registry, so links in submenus, pop-up menus and bars of other managers
// are included. Two links in one bar and one in a pop-up menu give 3.
int TdxBarItem::LinkCount() const {
  int n = 0;
  for (TdxBarItemLinks* links : AllLinkLists())
    for (int i = 0; i < links->Count(); ++i)
      if (links->Items(i)->Item() == this) ++n;
  return n;
}

void TdxBarItem::Click() {
  if (!enabled_) return;
  // Closed before the handler runs, so OnClick sees no open menu and may open another one.
  if (manager_ != nullptr) manager_->CloseAll();
  if (OnClick) OnClick(this);
}

void TdxBarButton::SetDown(bool value) {
  if (down_ == value) return;
  down_ = value;
  Changed();
}

TdxBarSubItem::TdxBarSubItem(TComponent* owner)
    : TdxBarItem(owner), links_(std::make_unique<TdxBarItemLinks>([this] { Changed(); })) {}

TdxBarSubItem::~TdxBarSubItem() = default;

// Does not call the inherited Click, which would close menus. OnPopup comes first so that links it
// adds are in place when the manager announces the open menu. Without a manager only the two
// events run.
void TdxBarSubItem::Click() {
  if (!Enabled()) return;
  if (OnPopup) OnPopup(this);
  if (BarManager() != nullptr) BarManager()->SetOpenMenu(this);
  if (OnClick) OnClick(this);
}

// Derived from the manager's single open menu, so opening another one makes this false without any
// further step.
bool TdxBarSubItem::DroppedDown() const { return BarManager() != nullptr && BarManager()->OpenMenu() == this; }

// --- bars

TdxBar::TdxBar(TdxBarManager& manager)
    : manager_(&manager), links_(std::make_unique<TdxBarItemLinks>([this] { Changed(); })) {}

TdxBar::~TdxBar() = default;

void TdxBar::Changed() { manager_->BarsChanged(); }

int TdxBar::Index() const {
  const auto& bars = manager_->bars_->bars_;
  for (std::size_t i = 0; i < bars.size(); ++i)
    if (bars[i].get() == this) return static_cast<int>(i);
  return -1;
}

void TdxBar::SetCaption(const String& value) {
  if (caption_ == value) return;
  caption_ = value;
  Changed();
}

void TdxBar::SetDockingStyle(TdxBarDockingStyle value) {
  if (dockingStyle_ == value) return;
  dockingStyle_ = value;
  Changed();
}

void TdxBar::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  Changed();
}

// With HideEmptyBars on, a bar whose two links both lead to ivNever items is hidden; with it off,
// even a bar without links shows.
bool TdxBar::Showing() const {
  if (!visible_) return false;
  return !manager_->HideEmptyBars() || links_->VisibleItemCount() > 0;
}

TdxBars::~TdxBars() = default;

TdxBar* TdxBars::Items(int index) const {
  if (index < 0 || index >= Count()) BarOutOfBounds(index);
  return bars_[static_cast<std::size_t>(index)].get();
}

TdxBar* TdxBars::Add() {
  bars_.push_back(std::make_unique<TdxBar>(manager_));
  // Called after the bar is stored, because BarsChanged counts the bars to decide whether a dock
  // is needed.
  manager_.BarsChanged();
  return bars_.back().get();
}

void TdxBars::Delete(int index) {
  // Called only for its range check, which throws before the erase can run on a bad index.
  Items(index);
  bars_.erase(bars_.begin() + index);
  manager_.BarsChanged();
}

// The dock controls stay; with no bars left they shrink to zero thickness.
void TdxBars::Clear() {
  bars_.clear();
  manager_.BarsChanged();
}

// --- pop-up menu

TdxBarPopupMenu::TdxBarPopupMenu(TComponent* owner)
    : TComponent(owner), links_(std::make_unique<TdxBarItemLinks>()) {}

TdxBarPopupMenu::~TdxBarPopupMenu() {
  // Needs manager_, so it comes before the detach below; the dock peers learn that the menu is
  // gone.
  if (manager_ != nullptr && manager_->OpenMenu() == this) manager_->CloseAll();
  SetBarManager(nullptr);
}

// The free notification makes the manager report its own destruction, so it has to move along with
// the pointer.
void TdxBarPopupMenu::SetBarManager(TdxBarManager* value) {
  if (manager_ == value) return;
  if (manager_ != nullptr) manager_->RemoveFreeNotification(this);
  manager_ = value;
  if (manager_ != nullptr) manager_->FreeNotification(this);
}

void TdxBarPopupMenu::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Set directly, as SetBarManager would call back into the manager that is being destroyed.
  if (operation == opRemove && component == manager_) manager_ = nullptr;
}

// OnPopup runs first, so the handler can fill the links before the backend shows them. Without a
// backend the menu is still recorded as open.
void TdxBarPopupMenu::Popup(int x, int y) {
  if (OnPopup) OnPopup(this);
  if (manager_ != nullptr) manager_->SetOpenMenu(this);
  if (vcl::IWidgetBackend* backend = vcl::WidgetBackend()) backend->PopupComponentMenu(*this, x, y);
}

// --- manager

TdxBarManager::TdxBarManager(TComponent* owner)
    : TComponent(owner), bars_(std::make_unique<TdxBars>(*this)), categories_(std::make_unique<TStringList>()) {
  // Gives new items a valid category, since theirs starts at 0.
  categories_->Add(u"Default");
}

TdxBarManager::~TdxBarManager() {
  openMenu_ = nullptr;
  std::vector<TdxBarItem*> items = std::move(items_);
  // Items are not deleted here. Clearing their pointer keeps their later destruction from calling
  // RemoveItem on a manager that is gone.
  for (TdxBarItem* item : items) item->manager_ = nullptr;
  TdxBarDockControl* dock = dock_;
  // Both directions are cut before the delete, so the dock's destructor returns at once and does
  // not reach back into this object.
  dock_ = nullptr;
  if (dock != nullptr) {
    dock->manager_ = nullptr;
    delete dock;
  }
  for (TdxBarDockControl*& side : sideDocks_) {
    dock = side;
    side = nullptr;
    if (dock != nullptr) {
      dock->manager_ = nullptr;
      delete dock;
    }
  }
  bars_.reset();
}

TdxBarItem* TdxBarManager::Items(int index) const {
  if (index < 0 || index >= ItemCount()) BarOutOfBounds(index);
  return items_[static_cast<std::size_t>(index)];
}

void TdxBarManager::AddItem(TdxBarItem* item) { items_.push_back(item); }

// The open menu is cleared without its own notice, because BarsChanged refreshes the docks anyway.
void TdxBarManager::RemoveItem(TdxBarItem* item) {
  items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
  if (openMenu_ == item) openMenu_ = nullptr;
  BarsChanged();
}

void TdxBarManager::SetImages(TCustomImageList* value) {
  if (images_ == value) return;
  if (images_ != nullptr) images_->RemoveFreeNotification(this);
  images_ = value;
  if (images_ != nullptr) images_->FreeNotification(this);
  // The docks take their thickness from the picture size, so new images can resize them.
  BarsChanged();
}

void TdxBarManager::SetStyle(TdxBarManagerStyle value) {
  if (style_ == value) return;
  style_ = value;
  BarsChanged();
}

void TdxBarManager::SetHideEmptyBars(bool value) {
  if (hideEmptyBars_ == value) return;
  hideEmptyBars_ = value;
  BarsChanged();
}

// Keeps one open menu at a time and does not own it. Peers get a State change rather than Items,
// since the bars themselves stay the same; a dock may have no peer, hence the checks.
void TdxBarManager::SetOpenMenu(TComponent* menu) {
  if (openMenu_ == menu) return;
  openMenu_ = menu;
  if (dock_ != nullptr && dock_->Peer() != nullptr) dock_->Peer()->Changed(vcl::TPeerChange::State);
  for (TdxBarDockControl* side : sideDocks_)
    if (side != nullptr && side->Peer() != nullptr) side->Peer()->Changed(vcl::TPeerChange::State);
}

void TdxBarManager::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  // Cleared directly: SetImages would call RemoveFreeNotification on the list being freed.
  if (component == images_) images_ = nullptr;
  if (component == openMenu_) openMenu_ = nullptr;
}

// The central refresh. It does nothing during destruction or once the bars are gone, so late calls
// can't create new docks.
void TdxBarManager::BarsChanged() {
  if (IsDestroying() || bars_ == nullptr) return;
  // The first bar on any side creates the top dock, provided the owner is a windowed control that
  // isn't being destroyed.
  if (dock_ == nullptr && bars_->Count() > 0 && Owner() != nullptr && Owner()->Is<TWinControl>() &&
      !Owner()->IsDestroying()) {
    // The manager owns the dock, while the form is only its parent.
    dock_ = new TdxBarDockControl(this, this);
    dock_->SetParent(static_cast<TWinControl*>(Owner()));
  }
  if (dock_ != nullptr) dock_->BarsChanged();
  for (TdxBarDockingStyle side : {dsLeft, dsRight, dsBottom}) {
    // A reference into the array, so the assignment below stores the new dock. Slots are indexed
    // by the enum value: left 1, right 3, bottom 4; 0 and 2 stay empty.
    TdxBarDockControl*& dock = sideDocks_[side];
    if (dock == nullptr && Owner() != nullptr && Owner()->Is<TWinControl>() && !Owner()->IsDestroying())
      for (int i = 0; i < bars_->Count(); ++i)
        if (bars_->Items(i)->DockingStyle() == side) {
          dock = new TdxBarDockControl(this, this, side);
          dock->SetParent(static_cast<TWinControl*>(Owner()));
          break;
        }
    // Also runs when the last bar has left this side, so the dock shrinks to nothing.
    if (dock != nullptr) dock->BarsChanged();
  }
}

TdxBarDockControl* TdxBarManager::DockControls(TdxBarDockingStyle side) const {
  if (side == dsTop) return dock_;
  return side == dsNone ? nullptr : sideDocks_[side];
}

// --- dock control

TdxBarDockControl::TdxBarDockControl(TComponent* owner, TdxBarManager* manager, TdxBarDockingStyle side)
    : TcxControl(owner), manager_(manager), side_(side == dsNone ? dsTop : side) {
  SetAlign(side_ == dsLeft ? alLeft : side_ == dsRight ? alRight : side_ == dsBottom ? alBottom : alTop);
  // Starts with no thickness in the direction the alignment leaves free; BarsChanged sets the real
  // size.
  if (side_ == dsLeft || side_ == dsRight)
    SetWidth(0);
  else
    SetHeight(0);
  SetColor(clBtnFace);
}

// When a dock is freed before its manager, for example along with the form, its slot is cleared so
// the manager won't delete it again. A null manager_ means the manager is doing the deleting.
TdxBarDockControl::~TdxBarDockControl() {
  if (manager_ == nullptr) return;
  if (manager_->dock_ == this) manager_->dock_ = nullptr;
  for (TdxBarDockControl*& side : manager_->sideDocks_)
    if (side == this) side = nullptr;
}

// Keeps the order of the manager's bar list; Row is not consulted. Bars set to dsNone appear in no
// dock, because side_ is never dsNone.
std::vector<TdxBar*> TdxBarDockControl::ShownBars() const {
  std::vector<TdxBar*> shown;
  if (manager_ == nullptr) return shown;
  for (int i = 0; i < manager_->Bars()->Count(); ++i) {
    TdxBar* bar = manager_->Bars()->Items(i);
    if (bar->DockingStyle() == side_ && bar->Showing()) shown.push_back(bar);
  }
  return shown;
}

void TdxBarDockControl::BarsChanged() {
  // One row per shown bar; the backend draws the bars inside it.
  int rows = static_cast<int>(ShownBars().size());
  if (side_ == dsLeft || side_ == dsRight) {
    // Side bars stand as columns as wide as a picture.
    int imageWidth = manager_ != nullptr && manager_->Images() != nullptr ? manager_->Images()->Width() : 16;
    // Two shown bars with pictures 24 wide give 2 * (24 + 8) = 64; without images, 2 * (16 + 8) =
    // 48.
    SetWidth(rows * (std::max(imageWidth, 16) + 8));
  } else {
    int imageHeight = manager_ != nullptr && manager_->Images() != nullptr ? manager_->Images()->Height() : 16;
    // Pictures lower than 16 still count as 16: three bars with 12-high pictures give 3 * (16 + 6)
    // = 66. No shown bars give 0.
    SetHeight(rows * (std::max(imageHeight, 16) + 6));
  }
  // Sent even when the size is unchanged, since a new caption or a pressed button alters what is
  // drawn but not the thickness.
  PeerChanged(vcl::TPeerChange::Items);
}
