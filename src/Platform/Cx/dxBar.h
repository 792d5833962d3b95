#pragma once
// The bar manager: bars docked on a form, the items (buttons and submenus) they show through item
// links, categories, images and the pop-up menus built from the same items.

#include "Platform/Cx/cxControls.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Vcl/Graphics.h"

#include <memory>
#include <vector>

class TCustomImageList;
class TdxBarManager;
class TdxBarItem;
class TdxBar;
class TdxBarItemLinks;
class TdxBarDockControl;

enum TdxBarManagerStyle { bmsStandard, bmsEnhanced, bmsFlat, bmsXP, bmsOffice11, bmsUseLookAndFeel };
enum TdxBarDockingStyle { dsNone, dsLeft, dsTop, dsRight, dsBottom };
enum TdxBarItemVisible { ivNever, ivInCustomizing, ivAlways };
enum TdxBarPaintStyle { psStandard, psCaption, psCaptionGlyph, psCaptionInMenu };

// One appearance of an item in a bar or a menu.
class TdxBarItemLink : public TPersistent {
  VESK_CLASS(TdxBarItemLink)

 public:
  explicit TdxBarItemLink(TdxBarItemLinks& owner) : owner_(&owner) {}
  TdxBarItem* Item() const { return item_; }
  void SetItem(TdxBarItem* item);
  // A separator line before this link.
  bool BeginGroup() const { return beginGroup_; }
  void SetBeginGroup(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  // Shown: visible, with an item that is always visible.
  bool Showing() const;
  // Position in its list; setting it moves the link.
  int Index() const;
  void SetIndex(int value);
  TdxBarItemLinks* Owner() const { return owner_; }

 private:
  friend class TdxBarItemLinks;
  TdxBarItemLinks* owner_;
  TdxBarItem* item_ = nullptr;
  bool beginGroup_ = false;
  bool visible_ = true;
};

class TdxBarItemLinks : public TPersistent {
  VESK_CLASS(TdxBarItemLinks)

 public:
  // changed: told after each change (to refresh what shows the links).
  explicit TdxBarItemLinks(std::function<void()> changed = nullptr);
  ~TdxBarItemLinks() override;
  TdxBarItemLinks(const TdxBarItemLinks&) = delete;
  TdxBarItemLinks& operator=(const TdxBarItemLinks&) = delete;

  int Count() const { return static_cast<int>(links_.size()); }
  // The links that are shown.
  int VisibleItemCount() const;
  TdxBarItemLink* Items(int index) const;
  TdxBarItemLink* operator[](int index) const { return Items(index); }
  TdxBarItemLink* Add();
  TdxBarItemLink* Add(TdxBarItem* item);
  // A new link at that position (0: the top).
  TdxBarItemLink* Insert(int index);
  void Delete(int index);
  void Clear();
  // Moves a link to another position.
  void Move(int from, int to);
  // The first link to the item; nullptr when none.
  TdxBarItemLink* FindByItem(const TdxBarItem* item) const;
  // Drops every link to the item.
  void RemoveItem(const TdxBarItem* item);

 private:
  friend class TdxBarItemLink;
  void Changed();
  std::vector<std::unique_ptr<TdxBarItemLink>> links_;
  std::function<void()> changed_;
};

using TdxBarItemClickEvent = TNotifyEvent;

class TdxBarItem : public TComponent {
  VESK_CLASS(TdxBarItem)

 public:
  // An item made with a bar manager as owner belongs to that manager.
  explicit TdxBarItem(TComponent* owner);
  // Takes its links out of every bar and menu.
  ~TdxBarItem() override;

  TdxBarManager* BarManager() const { return manager_; }
  void SetBarManager(TdxBarManager* value);
  const String& Caption() const { return caption_; }
  void SetCaption(const String& value);
  const String& Hint() const { return hint_; }
  void SetHint(const String& value) { hint_ = value; }
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  TdxBarItemVisible Visible() const { return visible_; }
  void SetVisible(TdxBarItemVisible value);
  // Index into the manager's categories.
  int Category() const { return category_; }
  void SetCategory(int value) { category_ = value; }
  TBitmap* Glyph() const { return glyph_.get(); }
  TdxBarPaintStyle PaintStyle() const { return paintStyle_; }
  void SetPaintStyle(TdxBarPaintStyle value);
  // Links to this item in all bars and menus.
  int LinkCount() const;

  // A press, from code or the user: closes the open menu, then OnClick (not for a disabled item).
  virtual void Click();

  TdxBarItemClickEvent OnClick;

 protected:
  void Changed();

 private:
  friend class TdxBarManager;
  TdxBarManager* manager_ = nullptr;
  String caption_;
  String hint_;
  int imageIndex_ = -1;
  bool enabled_ = true;
  TdxBarItemVisible visible_ = ivAlways;
  int category_ = 0;
  std::unique_ptr<TBitmap> glyph_;
  TdxBarPaintStyle paintStyle_ = psStandard;
};

class TdxBarButton : public TdxBarItem {
  VESK_CLASS(TdxBarButton)

 public:
  using TdxBarItem::TdxBarItem;
  bool Down() const { return down_; }
  void SetDown(bool value);

 private:
  bool down_ = false;
};

class TdxBarSubItem : public TdxBarItem {
  VESK_CLASS(TdxBarSubItem)

 public:
  explicit TdxBarSubItem(TComponent* owner);
  ~TdxBarSubItem() override;
  TdxBarItemLinks* ItemLinks() const { return links_.get(); }
  // Opens the submenu (what a click does); the manager keeps it as the open menu.
  void Click() override;
  bool DroppedDown() const;

  TNotifyEvent OnPopup;

 private:
  std::unique_ptr<TdxBarItemLinks> links_;
};

class TdxBar : public TPersistent {
  VESK_CLASS(TdxBar)

 public:
  explicit TdxBar(TdxBarManager& manager);
  ~TdxBar() override;
  TdxBarManager* BarManager() const { return manager_; }
  int Index() const;
  const String& Name() const { return name_; }
  void SetName(const String& value) { name_ = value; }
  const String& Caption() const { return caption_; }
  void SetCaption(const String& value);
  TdxBarDockingStyle DockingStyle() const { return dockingStyle_; }
  void SetDockingStyle(TdxBarDockingStyle value);
  int Row() const { return row_; }
  void SetRow(int value) { row_ = value; }
  bool OneOnRow() const { return oneOnRow_; }
  void SetOneOnRow(bool value) { oneOnRow_ = value; }
  bool UseRestSpace() const { return useRestSpace_; }
  void SetUseRestSpace(bool value) { useRestSpace_ = value; }
  bool AllowClose() const { return allowClose_; }
  void SetAllowClose(bool value) { allowClose_ = value; }
  bool AllowCustomizing() const { return allowCustomizing_; }
  void SetAllowCustomizing(bool value) { allowCustomizing_ = value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  // Shown: visible, and not an empty bar that the manager hides.
  bool Showing() const;
  TdxBarItemLinks* ItemLinks() const { return links_.get(); }

 private:
  void Changed();
  TdxBarManager* manager_;
  String name_;
  String caption_;
  TdxBarDockingStyle dockingStyle_ = dsTop;
  int row_ = 0;
  bool oneOnRow_ = false;
  bool useRestSpace_ = false;
  bool allowClose_ = true;
  bool allowCustomizing_ = true;
  bool visible_ = true;
  std::unique_ptr<TdxBarItemLinks> links_;
};

class TdxBars : public TPersistent {
  VESK_CLASS(TdxBars)

 public:
  explicit TdxBars(TdxBarManager& manager) : manager_(manager) {}
  ~TdxBars() override;
  int Count() const { return static_cast<int>(bars_.size()); }
  TdxBar* Items(int index) const;
  TdxBar* operator[](int index) const { return Items(index); }
  TdxBar* Add();
  void Delete(int index);
  void Clear();

 private:
  friend class TdxBar;
  TdxBarManager& manager_;
  std::vector<std::unique_ptr<TdxBar>> bars_;
};

// A pop-up menu over items of a bar manager.
class TdxBarPopupMenu : public TComponent {
  VESK_CLASS(TdxBarPopupMenu)

 public:
  explicit TdxBarPopupMenu(TComponent* owner);
  ~TdxBarPopupMenu() override;
  TdxBarManager* BarManager() const { return manager_; }
  void SetBarManager(TdxBarManager* value);
  TdxBarItemLinks* ItemLinks() const { return links_.get(); }
  // Opens the menu at screen coordinates (the manager keeps it as the open menu).
  void Popup(int x, int y);
  void Notification(TComponent* component, TOperation operation) override;

  TNotifyEvent OnPopup;

 private:
  TdxBarManager* manager_ = nullptr;
  std::unique_ptr<TdxBarItemLinks> links_;
};

class TdxBarManager : public TComponent {
  VESK_CLASS(TdxBarManager)

 public:
  explicit TdxBarManager(TComponent* owner);
  // Lets go of its items (they stay with their owners), frees its bars.
  ~TdxBarManager() override;

  TdxBars* Bars() const { return bars_.get(); }
  // Items that belong to this manager, in the order they joined it.
  int ItemCount() const { return static_cast<int>(items_.size()); }
  TdxBarItem* Items(int index) const;
  TStringList* Categories() const { return categories_.get(); }
  TCustomImageList* Images() const { return images_; }
  void SetImages(TCustomImageList* value);
  TdxBarManagerStyle Style() const { return style_; }
  void SetStyle(TdxBarManagerStyle value);
  bool CanCustomize() const { return canCustomize_; }
  void SetCanCustomize(bool value) { canCustomize_ = value; }
  bool AllowReset() const { return allowReset_; }
  void SetAllowReset(bool value) { allowReset_ = value; }
  // Bars without a shown link are not shown.
  bool HideEmptyBars() const { return hideEmptyBars_; }
  void SetHideEmptyBars(bool value);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool value) { showHint_ = value; }

  // The submenu or pop-up menu open now (nullptr when none).
  TComponent* OpenMenu() const { return openMenu_; }
  void SetOpenMenu(TComponent* menu);
  // Closes the open menu, if any.
  void CloseAll() { SetOpenMenu(nullptr); }
  // The dock control on the owner form that shows the top bars (created with the first bar when the
  // owner is a windowed control); nullptr otherwise.
  TdxBarDockControl* DockControl() const { return dock_; }
  // The dock control of that side (dsTop: DockControl()); one for the left, right or bottom side is
  // created with the first bar docked there. nullptr for none (and for dsNone).
  TdxBarDockControl* DockControls(TdxBarDockingStyle side) const;

  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TdxBarItem;
  friend class TdxBar;
  friend class TdxBars;
  friend class TdxBarDockControl;
  // Something shown by the bars changed.
  void BarsChanged();
  void AddItem(TdxBarItem* item);
  void RemoveItem(TdxBarItem* item);

  std::unique_ptr<TdxBars> bars_;
  std::vector<TdxBarItem*> items_;
  std::unique_ptr<TStringList> categories_;
  TCustomImageList* images_ = nullptr;
  TdxBarManagerStyle style_ = bmsStandard;
  bool canCustomize_ = true;
  bool allowReset_ = true;
  bool hideEmptyBars_ = false;
  bool showHint_ = true;
  TComponent* openMenu_ = nullptr;
  TdxBarDockControl* dock_ = nullptr;
  TdxBarDockControl* sideDocks_[dsBottom + 1] = {};  // left, right and bottom ones, by their side
};

// Shows the manager's bars of one side on its form (aligned to that side); the backend renders the
// bars and their links from it.
class TdxBarDockControl : public TcxControl {
  VESK_CLASS(TdxBarDockControl)

 public:
  TdxBarDockControl(TComponent* owner, TdxBarManager* manager, TdxBarDockingStyle side = dsTop);
  ~TdxBarDockControl() override;
  TdxBarManager* BarManager() const { return manager_; }
  TdxBarDockingStyle DockingStyle() const { return side_; }
  // The bars docked here, shown ones only, in order.
  std::vector<TdxBar*> ShownBars() const;
  void BarsChanged();

 private:
  friend class TdxBarManager;
  TdxBarManager* manager_;
  TdxBarDockingStyle side_;
};
