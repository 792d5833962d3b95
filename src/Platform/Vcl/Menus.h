#pragma once
// Menu items and popup menus.

#include "Platform/Vcl/Component.h"

#include <memory>
#include <vector>

VESK_DECLARE_EXCEPTION(EMenuError, Exception)

class TMenuItem : public TComponent {
  VESK_CLASS(TMenuItem)

 public:
  explicit TMenuItem(TComponent* owner);
  // Frees its sub-items too, whoever owns them.
  ~TMenuItem() override;

  const String& Caption() const { return caption_; }
  void SetCaption(const String& value) { caption_ = value; }
  const String& Hint() const { return hint_; }
  void SetHint(const String& value) { hint_ = value; }
  bool Checked() const { return checked_; }
  void SetChecked(bool value) { checked_ = value; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value) { enabled_ = value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int value) { imageIndex_ = value; }

  // Sub-items.
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int index) const;
  void Add(TMenuItem* item);
  void Insert(int index, TMenuItem* item);
  // Takes the item out without freeing it.
  void Remove(TMenuItem* item);
  // Frees the item at index.
  void Delete(int index);
  void Clear();
  int IndexOf(const TMenuItem* item) const;
  TMenuItem* Parent() const { return parent_; }
  // The first sub-item with that caption (accelerator marks ignored), or nullptr.
  TMenuItem* Find(const String& caption) const;

  // A click from code or from the user: OnClick, when the item is enabled.
  virtual void Click();

  TNotifyEvent OnClick;

 private:
  String caption_;
  String hint_;
  bool checked_ = false;
  bool enabled_ = true;
  bool visible_ = true;
  int imageIndex_ = -1;
  TMenuItem* parent_ = nullptr;
  std::vector<TMenuItem*> items_;
};

class TMenu : public TComponent {
  VESK_CLASS(TMenu)

 public:
  explicit TMenu(TComponent* owner);
  ~TMenu() override;
  // The root item whose sub-items are the menu's items.
  TMenuItem* Items() const { return items_.get(); }

 private:
  std::unique_ptr<TMenuItem> items_;
};

class TPopupMenu : public TMenu {
  VESK_CLASS(TPopupMenu)

 public:
  explicit TPopupMenu(TComponent* owner);

  bool AutoPopup() const { return autoPopup_; }
  void SetAutoPopup(bool value) { autoPopup_ = value; }
  TComponent* PopupComponent() const { return popupComponent_; }
  void SetPopupComponent(TComponent* value);
  // Where the last Popup showed the menu (screen coordinates).
  int PopupX() const { return popupX_; }
  int PopupY() const { return popupY_; }

  // OnPopup, then the menu is shown at (x, y) by the dialog host or the backend; headless without a
  // script, nothing is chosen.
  virtual void Popup(int x, int y);

  TNotifyEvent OnPopup;

  void Notification(TComponent* component, TOperation operation) override;

 private:
  bool autoPopup_ = true;
  TComponent* popupComponent_ = nullptr;
  int popupX_ = 0;
  int popupY_ = 0;
};
