#pragma once
// The page control and its tab sheets. Only the active sheet is visible; the sheets fill the page
// control less its tab row (none with HideTabs) and frame. Changing the active page, by code or by
// the user, fires OnChange.

#include "Platform/Cx/cxControls.h"

#include <vector>

class TcxPageControl;

class TcxTabSheet : public TcxControl {
  VESK_CLASS(TcxTabSheet)

 public:
  explicit TcxTabSheet(TComponent* owner);
  ~TcxTabSheet() override;

  TcxPageControl* PageControl() const { return pageControl_; }
  // Moves the sheet to the end of that page control's pages (nullptr takes it out).
  void SetPageControl(TcxPageControl* pageControl);
  int PageIndex() const;
  void SetPageIndex(int value);
  bool TabVisible() const { return tabVisible_; }
  void SetTabVisible(bool value);
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int value) { imageIndex_ = value; }

 protected:
  void TextChanged() override;

 private:
  friend class TcxPageControl;
  TcxPageControl* pageControl_ = nullptr;
  bool tabVisible_ = true;
  int imageIndex_ = -1;
};

enum TcxTabPosition { tpTop, tpBottom, tpLeft, tpRight };

class TcxPageControl : public TcxControl {
  VESK_CLASS(TcxPageControl)

 public:
  explicit TcxPageControl(TComponent* owner);
  ~TcxPageControl() override;

  int PageCount() const { return static_cast<int>(pages_.size()); }
  TcxTabSheet* Pages(int index) const;
  TcxTabSheet* ActivePage() const { return activePage_; }
  // Shows that page (it must be one of this control's) and fires OnChange when it changed.
  void SetActivePage(TcxTabSheet* page);
  int ActivePageIndex() const;
  void SetActivePageIndex(int index);

  bool HideTabs() const { return hideTabs_; }
  void SetHideTabs(bool value);
  bool ShowFrame() const { return showFrame_; }
  void SetShowFrame(bool value);
  TcxTabPosition TabPosition() const { return tabPosition_; }
  void SetTabPosition(TcxTabPosition value) { tabPosition_ = value; }
  // The painting style number of the tabs.
  int Style() const { return style_; }
  void SetStyle(int value);
  // The height of the tab row: one text line and 8 pixels; 0 with HideTabs.
  int TabsHeight() const;

  TNotifyEvent OnChange;

 protected:
  TRect AdjustClientRect() const override;
  void Resize() override;
  void ChildChanged(TControl* child) override;

 private:
  friend class TcxTabSheet;
  // The pages not shown keep the size of the shown one, so that what is built on them is laid out
  // for the width it will be seen at.
  void SizeHiddenPages();
  void InsertPage(TcxTabSheet* page);
  void RemovePage(TcxTabSheet* page);
  // The first page with a visible tab after (or before) index, or nullptr.
  TcxTabSheet* NeighbourPage(int index) const;
  void ShowActivePage();

  std::vector<TcxTabSheet*> pages_;
  TcxTabSheet* activePage_ = nullptr;
  bool hideTabs_ = false;
  bool showFrame_ = false;
  TcxTabPosition tabPosition_ = tpTop;
  int style_ = 0;
};
