#include "Platform/Vcl/ComCtrls.h"

#include "Platform/Vcl/PublishControls.h"

#include <cmath>

namespace {

void PublishStatusPanel(vcl::TPropertyList& list) {
  vcl::TPublisher<TStatusPanel>(list)
      .Value(u"Text", &TStatusPanel::Text, &TStatusPanel::SetText)
      .Value(u"Width", &TStatusPanel::Width, &TStatusPanel::SetWidth);
}

void PublishStatusBar(vcl::TPropertyList& list) {
  vcl::TPublisher<TStatusBar>(list)
      .Object(u"Panels", &TStatusBar::Panels)
      .Value(u"SimplePanel", &TStatusBar::SimplePanel, &TStatusBar::SetSimplePanel)
      .Value(u"SimpleText", &TStatusBar::SimpleText, &TStatusBar::SetSimpleText);
  vcl::PublishAppearance<TStatusBar>(list, false);
  vcl::PublishEvents<TStatusBar>(list, vcl::evClick | vcl::evDblClick | vcl::evMouse | vcl::evResize);
}

template <class C>
void PublishPlain(vcl::TPropertyList& list) {
  vcl::TPublisher<C>(list)
      .Value(u"TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder)
      .Value(u"TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop);
  vcl::PublishAppearance<C>(list, false);
  vcl::PublishEvents<C>(list, vcl::evWindowed);
}

void PublishDateTimePicker(vcl::TPropertyList& list) {
  vcl::TPublisher<TDateTimePicker>(list)
      .Value(u"DateTime", &TDateTimePicker::DateTime, &TDateTimePicker::SetDateTime)
      .Value(u"Date", &TDateTimePicker::Date, &TDateTimePicker::SetDate)
      .Value(u"Time", &TDateTimePicker::Time, &TDateTimePicker::SetTime)
      .Value(u"Kind", &TDateTimePicker::Kind, &TDateTimePicker::SetKind)
      .Event(u"OnChange", &TDateTimePicker::OnChange);
  PublishPlain<TDateTimePicker>(list);
}

void PublishDrawGrid(vcl::TPropertyList& list) {
  vcl::TPublisher<TDrawGrid>(list)
      .Value(u"ColCount", &TDrawGrid::ColCount, &TDrawGrid::SetColCount)
      .Value(u"RowCount", &TDrawGrid::RowCount, &TDrawGrid::SetRowCount)
      .Value(u"FixedCols", &TDrawGrid::FixedCols, &TDrawGrid::SetFixedCols)
      .Value(u"FixedRows", &TDrawGrid::FixedRows, &TDrawGrid::SetFixedRows)
      .Value(u"DefaultColWidth", &TDrawGrid::DefaultColWidth, &TDrawGrid::SetDefaultColWidth)
      .Value(u"DefaultRowHeight", &TDrawGrid::DefaultRowHeight, &TDrawGrid::SetDefaultRowHeight);
  PublishPlain<TDrawGrid>(list);
}

}  // namespace

VESK_DEFINE_CLASS(TStatusPanel, TPersistent, nullptr, &PublishStatusPanel)
VESK_DEFINE_CLASS(TStatusPanels, TPersistent, nullptr, nullptr)
VESK_DEFINE_CLASS(TStatusBar, TWinControl, &vcl::Construct<TStatusBar>, &PublishStatusBar)
VESK_DEFINE_CLASS(TToolBar, TWinControl, &vcl::Construct<TToolBar>, &PublishPlain<TToolBar>)
VESK_DEFINE_CLASS(TCoolBar, TWinControl, &vcl::Construct<TCoolBar>, &PublishPlain<TCoolBar>)
VESK_DEFINE_CLASS(TPageScroller, TWinControl, &vcl::Construct<TPageScroller>, &PublishPlain<TPageScroller>)
VESK_DEFINE_CLASS(THeaderControl, TWinControl, &vcl::Construct<THeaderControl>, &PublishPlain<THeaderControl>)
VESK_DEFINE_CLASS(TTreeView, TWinControl, &vcl::Construct<TTreeView>, &PublishPlain<TTreeView>)
VESK_DEFINE_CLASS(TListView, TWinControl, &vcl::Construct<TListView>, &PublishPlain<TListView>)
VESK_DEFINE_CLASS(TDateTimePicker, TWinControl, &vcl::Construct<TDateTimePicker>, &PublishDateTimePicker)
VESK_DEFINE_CLASS(TMonthCalendar, TWinControl, &vcl::Construct<TMonthCalendar>, &PublishPlain<TMonthCalendar>)
VESK_DEFINE_CLASS(TDrawGrid, TWinControl, &vcl::Construct<TDrawGrid>, &PublishDrawGrid)
VESK_DEFINE_CLASS(TStringGrid, TDrawGrid, &vcl::Construct<TStringGrid>, nullptr)

// ---- status bar ----

void TStatusPanel::SetText(const String& value) {
  if (text_ == value) return;
  text_ = value;
  if (OnChange) OnChange(this);
}

void TStatusPanel::SetWidth(int value) {
  if (width_ == value) return;
  width_ = value;
  if (OnChange) OnChange(this);
}

TStatusPanels::~TStatusPanels() = default;

TStatusPanel* TStatusPanels::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return items_[static_cast<std::size_t>(index)].get();
}

TStatusPanel* TStatusPanels::Add() {
  items_.push_back(std::make_unique<TStatusPanel>());
  TStatusPanel* panel = items_.back().get();
  panel->OnChange = TNotifyEvent([this](TObject*) {
    if (bar_.Peer() != nullptr) bar_.Peer()->Changed(vcl::TPeerChange::Items);
  }, this);
  if (bar_.Peer() != nullptr) bar_.Peer()->Changed(vcl::TPeerChange::Items);
  return panel;
}

void TStatusPanels::Delete(int index) {
  Items(index);
  items_.erase(items_.begin() + index);
  if (bar_.Peer() != nullptr) bar_.Peer()->Changed(vcl::TPeerChange::Items);
}

void TStatusPanels::Clear() {
  items_.clear();
  if (bar_.Peer() != nullptr) bar_.Peer()->Changed(vcl::TPeerChange::Items);
}

TStatusBar::TStatusBar(TComponent* owner) : TWinControl(owner), panels_(std::make_unique<TStatusPanels>(*this)) {
  SetBounds(0, 0, 185, 19);
  SetColor(clBtnFace);
  SetAlign(alBottom);
}

TStatusBar::~TStatusBar() = default;

void TStatusBar::SetSimplePanel(bool value) {
  if (simplePanel_ == value) return;
  simplePanel_ = value;
  PeerChanged(vcl::TPeerChange::Items);
}

void TStatusBar::SetSimpleText(const String& value) {
  if (simpleText_ == value) return;
  simpleText_ = value;
  PeerChanged(vcl::TPeerChange::Items);
}

// ---- bars and views ----

TToolBar::TToolBar(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 150, 29);
  SetColor(clBtnFace);
  SetAlign(alTop);
}

TCoolBar::TCoolBar(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 150, 75);
  SetColor(clBtnFace);
  SetAlign(alTop);
}

TPageScroller::TPageScroller(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 150, 45); }

THeaderControl::THeaderControl(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 170, 17);
  SetAlign(alTop);
}

TTreeView::TTreeView(TComponent* owner) : TWinControl(owner), items_(std::make_unique<TTreeNodes>(*this)) {
  SetBounds(0, 0, 121, 97);
  SetTabStop(true);
}

TTreeView::~TTreeView() { OnChange = TNotifyEvent(); }

void TTreeView::SetSelected(TTreeNode* node) {
  if (node == selected_) return;
  selected_ = node;
  PeerChanged(vcl::TPeerChange::Value);
  if (OnChange) OnChange(this);
}

void TTreeView::ItemsChanged() {
  PeerChanged(vcl::TPeerChange::Items);
}

TTreeNode* TTreeNodes::AddChild(TTreeNode* parent, const String& text) {
  auto node = std::make_unique<TTreeNode>();
  node->text_ = text;
  node->parent_ = parent;
  node->index_ = Count();
  if (parent != nullptr) parent->children_.push_back(node.get());
  nodes_.push_back(std::move(node));
  if (updating_ == 0) tree_.ItemsChanged();
  return nodes_.back().get();
}

void TTreeNodes::Clear() {
  tree_.selected_ = nullptr;
  nodes_.clear();
  if (updating_ == 0) tree_.ItemsChanged();
}

void TTreeNodes::EndUpdate() {
  if (updating_ > 0 && --updating_ == 0) tree_.ItemsChanged();
}

TListView::TListView(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 250, 150);
  SetTabStop(true);
}

// ---- date and time ----

TDateTimePicker::TDateTimePicker(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 186, 21);
  SetTabStop(true);
}

void TDateTimePicker::SetDateTime(TDateTime value) {
  if (dateTime_ == value) return;
  dateTime_ = value;
  PeerChanged(vcl::TPeerChange::Value);
}

TDateTime TDateTimePicker::Date() const { return std::trunc(dateTime_); }
TDateTime TDateTimePicker::Time() const { return dateTime_ - std::trunc(dateTime_); }
void TDateTimePicker::SetDate(TDateTime value) { SetDateTime(std::trunc(value) + Time()); }
void TDateTimePicker::SetTime(TDateTime value) { SetDateTime(Date() + (value - std::trunc(value))); }

TMonthCalendar::TMonthCalendar(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 225, 160);
  SetTabStop(true);
}

void TMonthCalendar::SetDate(TDateTime value) {
  if (date_ == value) return;
  date_ = value;
  PeerChanged(vcl::TPeerChange::Value);
}

// ---- grids ----

TDrawGrid::TDrawGrid(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 320, 120);
  SetTabStop(true);
}

void TDrawGrid::SetColCount(int value) {
  if (colCount_ == value) return;
  colCount_ = value;
  PeerChanged(vcl::TPeerChange::Items);
}

void TDrawGrid::SetRowCount(int value) {
  if (rowCount_ == value) return;
  rowCount_ = value;
  PeerChanged(vcl::TPeerChange::Items);
}

String TStringGrid::Cells(int col, int row) const {
  auto it = cells_.find({col, row});
  return it == cells_.end() ? String() : it->second;
}

void TStringGrid::SetCells(int col, int row, const String& value) {
  cells_[{col, row}] = value;
  PeerChanged(vcl::TPeerChange::Value);
}
