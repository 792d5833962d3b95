#include "Platform/Cx/cxPC.h"

#include "Platform/Vcl/Metrics.h"
#include "Platform/Vcl/PublishControls.h"

#include <algorithm>

namespace {

void PublishTabSheet(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxTabSheet>(list)
      .Value(u"TabVisible", &TcxTabSheet::TabVisible, &TcxTabSheet::SetTabVisible)
      .Value(u"ImageIndex", &TcxTabSheet::ImageIndex, &TcxTabSheet::SetImageIndex)
      .Value(u"PageIndex", &TcxTabSheet::PageIndex, &TcxTabSheet::SetPageIndex);
  vcl::PublishAppearance<TcxTabSheet>(list, true);
  vcl::PublishEvents<TcxTabSheet>(list, vcl::evClick | vcl::evDblClick | vcl::evMouse | vcl::evEnterExit | vcl::evResize);
}

void PublishPageControl(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxPageControl>(list)
      .Value(u"HideTabs", &TcxPageControl::HideTabs, &TcxPageControl::SetHideTabs)
      .Value(u"ShowFrame", &TcxPageControl::ShowFrame, &TcxPageControl::SetShowFrame)
      .Value(u"TabPosition", &TcxPageControl::TabPosition, &TcxPageControl::SetTabPosition)
      .Value(u"Style", &TcxPageControl::Style, &TcxPageControl::SetStyle)
      .Value(u"ActivePageIndex", &TcxPageControl::ActivePageIndex, &TcxPageControl::SetActivePageIndex)
      .Value(u"TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder)
      .Value(u"TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop)
      .Object(u"LookAndFeel", &TcxControl::LookAndFeel)
      .Event(u"OnChange", &TcxPageControl::OnChange);
  vcl::PublishAppearance<TcxPageControl>(list, false);
  vcl::PublishEvents<TcxPageControl>(list, vcl::evMouse | vcl::evEnterExit | vcl::evResize);
}

}  // namespace

VESK_DEFINE_CLASS(TcxTabSheet, TcxControl, &vcl::Construct<TcxTabSheet>, &PublishTabSheet)
VESK_DEFINE_CLASS(TcxPageControl, TcxControl, &vcl::Construct<TcxPageControl>, &PublishPageControl)

// ---- tab sheet ----

TcxTabSheet::TcxTabSheet(TComponent* owner) : TcxControl(owner) {
  InitVisible(false);
  SetAlign(alClient);
  SetParentColor(true);
}

TcxTabSheet::~TcxTabSheet() {
  Destroying();
  if (pageControl_ != nullptr) pageControl_->RemovePage(this);
}

void TcxTabSheet::SetPageControl(TcxPageControl* pageControl) {
  if (pageControl_ == pageControl) return;
  if (pageControl_ != nullptr) pageControl_->RemovePage(this);
  if (pageControl != nullptr) pageControl->InsertPage(this);
}

int TcxTabSheet::PageIndex() const {
  if (pageControl_ == nullptr) return -1;
  auto& pages = pageControl_->pages_;
  return static_cast<int>(std::find(pages.begin(), pages.end(), this) - pages.begin());
}

void TcxTabSheet::SetPageIndex(int value) {
  if (pageControl_ == nullptr) return;
  auto& pages = pageControl_->pages_;
  value = std::clamp(value, 0, static_cast<int>(pages.size()) - 1);
  pages.erase(std::find(pages.begin(), pages.end(), this));
  pages.insert(pages.begin() + value, this);
  if (pageControl_->Peer() != nullptr) pageControl_->Peer()->Changed(vcl::TPeerChange::Items);
}

void TcxTabSheet::SetTabVisible(bool value) {
  if (tabVisible_ == value) return;
  tabVisible_ = value;
  if (pageControl_ == nullptr) return;
  if (pageControl_->Peer() != nullptr) pageControl_->Peer()->Changed(vcl::TPeerChange::Items);
  if (!value && pageControl_->activePage_ == this)
    pageControl_->SetActivePage(pageControl_->NeighbourPage(PageIndex()));
  else if (value && pageControl_->activePage_ == nullptr)
    pageControl_->SetActivePage(this);
}

void TcxTabSheet::TextChanged() {
  if (pageControl_ != nullptr && pageControl_->Peer() != nullptr) pageControl_->Peer()->Changed(vcl::TPeerChange::Items);
}

// ---- page control ----

TcxPageControl::TcxPageControl(TComponent* owner) : TcxControl(owner) {
  SetBounds(0, 0, 289, 193);
  SetTabStop(true);
  SetParentColor(true);
}

TcxPageControl::~TcxPageControl() {
  Destroying();
  for (TcxTabSheet* page : pages_) page->pageControl_ = nullptr;
  pages_.clear();
  activePage_ = nullptr;
}

TcxTabSheet* TcxPageControl::Pages(int index) const {
  if (index < 0 || index >= PageCount()) throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return pages_[static_cast<std::size_t>(index)];
}

void TcxPageControl::InsertPage(TcxTabSheet* page) {
  pages_.push_back(page);
  page->pageControl_ = this;
  page->SetParent(this);
  if (Peer() != nullptr) Peer()->Changed(vcl::TPeerChange::Items);
  if (activePage_ == nullptr && page->TabVisible())
    SetActivePage(page);
  else
    page->SetVisible(false);
}

void TcxPageControl::RemovePage(TcxTabSheet* page) {
  auto it = std::find(pages_.begin(), pages_.end(), page);
  if (it == pages_.end()) return;
  int index = static_cast<int>(it - pages_.begin());
  pages_.erase(it);
  page->pageControl_ = nullptr;
  if (!page->IsDestroying() && page->Parent() == this) page->SetParent(nullptr);
  if (IsDestroying()) return;
  if (Peer() != nullptr) Peer()->Changed(vcl::TPeerChange::Items);
  if (activePage_ == page) {
    activePage_ = nullptr;
    SetActivePage(NeighbourPage(index));
  }
}

TcxTabSheet* TcxPageControl::NeighbourPage(int index) const {
  for (int i = std::max(index, 0); i < PageCount(); ++i)
    if (pages_[static_cast<std::size_t>(i)] != activePage_ && pages_[static_cast<std::size_t>(i)]->TabVisible())
      return pages_[static_cast<std::size_t>(i)];
  for (int i = std::min(index, PageCount()) - 1; i >= 0; --i)
    if (pages_[static_cast<std::size_t>(i)] != activePage_ && pages_[static_cast<std::size_t>(i)]->TabVisible())
      return pages_[static_cast<std::size_t>(i)];
  return nullptr;
}

void TcxPageControl::SetActivePage(TcxTabSheet* page) {
  if (page == activePage_) return;
  if (page != nullptr && page->pageControl_ != this)
    throw EInvalidOperation(u"The tab sheet " + page->Name() + u" is not a page of " + Name());
  activePage_ = page;
  ShowActivePage();
  if (Peer() != nullptr) Peer()->Changed(vcl::TPeerChange::Value);
  if (TNotifyEvent handler = OnChange) handler(this);
}

void TcxPageControl::ShowActivePage() {
  if (activePage_ != nullptr) activePage_->SetVisible(true);
  for (TcxTabSheet* p : pages_)
    if (p != activePage_) p->SetVisible(false);
}

int TcxPageControl::ActivePageIndex() const { return activePage_ != nullptr ? activePage_->PageIndex() : -1; }

void TcxPageControl::SetActivePageIndex(int index) {
  SetActivePage(index >= 0 && index < PageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr);
}

void TcxPageControl::SetHideTabs(bool value) {
  if (hideTabs_ == value) return;
  hideTabs_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
  Realign();
}

void TcxPageControl::SetShowFrame(bool value) {
  if (showFrame_ == value) return;
  showFrame_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
  Realign();
}

void TcxPageControl::SetStyle(int value) {
  if (style_ == value) return;
  style_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}

void TcxPageControl::SizeHiddenPages() {
  const TRect r = AdjustClientRect();
  for (TcxTabSheet* p : pages_)
    if (p != activePage_ && p->Align() == alClient && !p->Visible() && p->BoundsRect() != r) p->SetBoundsRect(r);
}

void TcxPageControl::Resize() {
  TcxControl::Resize();
  SizeHiddenPages();
}

void TcxPageControl::ChildChanged(TControl* child) {
  TcxControl::ChildChanged(child);
  if (!IsDestroying() && child != activePage_ && dynamic_cast<TcxTabSheet*>(child) != nullptr) SizeHiddenPages();
}

int TcxPageControl::TabsHeight() const { return hideTabs_ ? 0 : vcl::Metrics().LineHeight(*Font()) + 8; }

TRect TcxPageControl::AdjustClientRect() const {
  TRect r = TcxControl::AdjustClientRect();
  int frame = showFrame_ ? 1 : 0;
  int tabs = TabsHeight();
  switch (tabPosition_) {
    case tpBottom:
      r.Bottom -= tabs;
      break;
    case tpLeft:
      r.Left += tabs;
      break;
    case tpRight:
      r.Right -= tabs;
      break;
    default:
      r.Top += tabs;
  }
  return Rect(r.Left + frame, r.Top + frame, r.Right - frame, r.Bottom - frame);
}
