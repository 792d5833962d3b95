#pragma once
// The common controls and grids, as far as the client creates them by class name: status bar,
// tool and cool bars, date and calendar pickers, tree and list views, header, page scroller, and
// the draw and string grids.

#include "Platform/Rtl/DateUtils.h"
#include "Platform/Vcl/Controls.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class TStatusPanel : public TPersistent {
  VESK_CLASS(TStatusPanel)

 public:
  const String& Text() const { return text_; }
  void SetText(const String& value);
  int Width() const { return width_; }
  void SetWidth(int value);

  TNotifyEvent OnChange;

 private:
  String text_;
  int width_ = 50;
};

// The panels of a status bar, in order.
class TStatusPanels : public TPersistent {
  VESK_CLASS(TStatusPanels)

 public:
  explicit TStatusPanels(TControl& bar) : bar_(bar) {}
  ~TStatusPanels() override;
  int Count() const { return static_cast<int>(items_.size()); }
  TStatusPanel* Items(int index) const;
  TStatusPanel* Add();
  void Delete(int index);
  void Clear();

 private:
  TControl& bar_;
  std::vector<std::unique_ptr<TStatusPanel>> items_;
};

class TStatusBar : public TWinControl {
  VESK_CLASS(TStatusBar)

 public:
  explicit TStatusBar(TComponent* owner);
  ~TStatusBar() override;
  TStatusPanels* Panels() const { return panels_.get(); }
  bool SimplePanel() const { return simplePanel_; }
  void SetSimplePanel(bool value);
  const String& SimpleText() const { return simpleText_; }
  void SetSimpleText(const String& value);

 private:
  std::unique_ptr<TStatusPanels> panels_;
  bool simplePanel_ = false;
  String simpleText_;
};

class TToolBar : public TWinControl {
  VESK_CLASS(TToolBar)

 public:
  explicit TToolBar(TComponent* owner);
};

class TCoolBar : public TWinControl {
  VESK_CLASS(TCoolBar)

 public:
  explicit TCoolBar(TComponent* owner);
};

class TPageScroller : public TWinControl {
  VESK_CLASS(TPageScroller)

 public:
  explicit TPageScroller(TComponent* owner);
};

class THeaderControl : public TWinControl {
  VESK_CLASS(THeaderControl)

 public:
  explicit THeaderControl(TComponent* owner);
};

class TTreeView;

// One node of a tree view: its text, a number of the caller's, its place among the nodes.
class TTreeNode {
 public:
  const String& Text() const { return text_; }
  TTreeNode* Parent() const { return parent_; }
  int Count() const { return static_cast<int>(children_.size()); }
  TTreeNode* Item(int index) const { return children_.at(static_cast<std::size_t>(index)); }
  // Its place among all the tree's nodes, in the order they were added.
  int AbsoluteIndex() const { return index_; }
  int Level() const { return parent_ == nullptr ? 0 : parent_->Level() + 1; }
  std::intptr_t Data = 0;

 private:
  friend class TTreeNodes;
  String text_;
  TTreeNode* parent_ = nullptr;
  std::vector<TTreeNode*> children_;
  int index_ = 0;
};

class TTreeNodes {
 public:
  explicit TTreeNodes(TTreeView& tree) : tree_(tree) {}
  int Count() const { return static_cast<int>(nodes_.size()); }
  // By AbsoluteIndex.
  TTreeNode* Item(int index) const { return nodes_.at(static_cast<std::size_t>(index)).get(); }
  // A node under parent (nullptr: at the top), after its last child.
  TTreeNode* AddChild(TTreeNode* parent, const String& text);
  void Clear();
  // The view is shown again once, at the last EndUpdate.
  void BeginUpdate() { ++updating_; }
  void EndUpdate();

 private:
  TTreeView& tree_;
  std::vector<std::unique_ptr<TTreeNode>> nodes_;
  int updating_ = 0;
};

class TTreeView : public TWinControl {
  VESK_CLASS(TTreeView)

 public:
  explicit TTreeView(TComponent* owner);
  ~TTreeView() override;
  TTreeNodes* Items() const { return items_.get(); }
  TTreeNode* Selected() const { return selected_; }
  // Fires OnChange when another node is selected.
  void SetSelected(TTreeNode* node);

  TNotifyEvent OnChange;

 private:
  friend class TTreeNodes;
  void ItemsChanged();
  std::unique_ptr<TTreeNodes> items_;
  TTreeNode* selected_ = nullptr;
};

class TListView : public TWinControl {
  VESK_CLASS(TListView)

 public:
  explicit TListView(TComponent* owner);
};

enum TDateTimeKind { dtkDate, dtkTime };

class TDateTimePicker : public TWinControl {
  VESK_CLASS(TDateTimePicker)

 public:
  explicit TDateTimePicker(TComponent* owner);
  TDateTime DateTime() const { return dateTime_; }
  void SetDateTime(TDateTime value);
  TDateTime Date() const;
  void SetDate(TDateTime value);
  TDateTime Time() const;
  void SetTime(TDateTime value);
  TDateTimeKind Kind() const { return kind_; }
  void SetKind(TDateTimeKind value) { kind_ = value; }

  TNotifyEvent OnChange;

 private:
  TDateTime dateTime_ = 0;
  TDateTimeKind kind_ = dtkDate;
};

class TMonthCalendar : public TWinControl {
  VESK_CLASS(TMonthCalendar)

 public:
  explicit TMonthCalendar(TComponent* owner);
  TDateTime Date() const { return date_; }
  void SetDate(TDateTime value);

 private:
  TDateTime date_ = 0;
};

class TDrawGrid : public TWinControl {
  VESK_CLASS(TDrawGrid)

 public:
  explicit TDrawGrid(TComponent* owner);
  int ColCount() const { return colCount_; }
  void SetColCount(int value);
  int RowCount() const { return rowCount_; }
  void SetRowCount(int value);
  int FixedCols() const { return fixedCols_; }
  void SetFixedCols(int value) { fixedCols_ = value; }
  int FixedRows() const { return fixedRows_; }
  void SetFixedRows(int value) { fixedRows_ = value; }
  int DefaultColWidth() const { return defaultColWidth_; }
  void SetDefaultColWidth(int value) { defaultColWidth_ = value; }
  int DefaultRowHeight() const { return defaultRowHeight_; }
  void SetDefaultRowHeight(int value) { defaultRowHeight_ = value; }

 private:
  int colCount_ = 5;
  int rowCount_ = 5;
  int fixedCols_ = 1;
  int fixedRows_ = 1;
  int defaultColWidth_ = 64;
  int defaultRowHeight_ = 24;
};

class TStringGrid : public TDrawGrid {
  VESK_CLASS(TStringGrid)

 public:
  using TDrawGrid::TDrawGrid;
  String Cells(int col, int row) const;
  void SetCells(int col, int row, const String& value);

 private:
  std::map<std::pair<int, int>, String> cells_;
};
