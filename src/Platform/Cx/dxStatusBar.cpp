#include "Platform/Cx/dxStatusBar.h"

#include "Platform/Vcl/PublishControls.h"

namespace {

void PublishPanel(vcl::TPropertyList& list) {
  vcl::TPublisher<TdxStatusBarPanel>(list)
      .Value(u"Text", &TdxStatusBarPanel::Text, &TdxStatusBarPanel::SetText)
      .Value(u"Width", &TdxStatusBarPanel::Width, &TdxStatusBarPanel::SetWidth)
      .Value(u"Fixed", &TdxStatusBarPanel::Fixed, &TdxStatusBarPanel::SetFixed);
}

void PublishStatusBar(vcl::TPropertyList& list) {
  vcl::TPublisher<TdxStatusBar>(list)
      .Object(u"Panels", &TdxStatusBar::Panels)
      .Value(u"AutoHint", &TdxStatusBar::AutoHint, &TdxStatusBar::SetAutoHint);
  vcl::PublishAppearance<TdxStatusBar>(list, false);
  vcl::PublishEvents<TdxStatusBar>(list, vcl::evClick | vcl::evDblClick | vcl::evMouse | vcl::evResize);
}

}  // namespace

VESK_DEFINE_CLASS(TdxStatusBarTextPanelStyle, TPersistent, nullptr, nullptr)
VESK_DEFINE_CLASS(TdxStatusBarPanel, TPersistent, nullptr, &PublishPanel)
VESK_DEFINE_CLASS(TdxStatusBarPanels, TPersistent, nullptr, nullptr)
VESK_DEFINE_CLASS(TdxStatusBar, TcxControl, &vcl::Construct<TdxStatusBar>, &PublishStatusBar)

void TdxStatusBarPanel::SetText(const String& value) {
  if (text_ == value) return;
  text_ = value;
  if (OnChanged) OnChanged(this);
}

void TdxStatusBarPanel::SetWidth(int value) {
  if (width_ == value) return;
  width_ = value;
  if (OnChanged) OnChanged(this);
}

TdxStatusBarPanels::~TdxStatusBarPanels() = default;

void TdxStatusBarPanels::Changed() {
  if (bar_.Peer() != nullptr) bar_.Peer()->Changed(vcl::TPeerChange::Items);
}

TdxStatusBarPanel* TdxStatusBarPanels::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return items_[static_cast<std::size_t>(index)].get();
}

TdxStatusBarPanel* TdxStatusBarPanels::Add() {
  items_.push_back(std::make_unique<TdxStatusBarPanel>());
  TdxStatusBarPanel* panel = items_.back().get();
  panel->OnChanged = TNotifyEvent([this](TObject*) { Changed(); }, this);
  Changed();
  return panel;
}

void TdxStatusBarPanels::Delete(int index) {
  Items(index);
  items_.erase(items_.begin() + index);
  Changed();
}

void TdxStatusBarPanels::Clear() {
  items_.clear();
  Changed();
}

TdxStatusBar::TdxStatusBar(TComponent* owner) : TcxControl(owner), panels_(std::make_unique<TdxStatusBarPanels>(*this)) {
  SetBounds(0, 0, 185, 20);
  SetColor(clBtnFace);
  SetAlign(alBottom);
}

TdxStatusBar::~TdxStatusBar() = default;
