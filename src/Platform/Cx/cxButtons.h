#pragma once
// The button. Click() hands the button's ModalResult to its form, then fires OnClick, as the
// standard button does.

#include "Platform/Cx/cxControls.h"
#include "Platform/Vcl/StdCtrls.h"

#include <memory>

class TcxButtonColors : public TPersistent {
  VESK_CLASS(TcxButtonColors)

 public:
  // clDefault: the look-and-feel's own colour.
  TColor Default() const { return default_; }
  void SetDefault(TColor value) { default_ = value; }
  TColor Normal() const { return normal_; }
  void SetNormal(TColor value) { normal_ = value; }
  TColor Hot() const { return hot_; }
  void SetHot(TColor value) { hot_ = value; }
  TColor Pressed() const { return pressed_; }
  void SetPressed(TColor value) { pressed_ = value; }
  TColor Disabled() const { return disabled_; }
  void SetDisabled(TColor value) { disabled_ = value; }

 private:
  TColor default_ = clDefault;
  TColor normal_ = clDefault;
  TColor hot_ = clDefault;
  TColor pressed_ = clDefault;
  TColor disabled_ = clDefault;
};

// A button of a tool bar is clicked without taking the focus, which stays where the user works; the
// program may still focus it.
class TcxButtonSpeedButtonOptions : public TPersistent {
  VESK_CLASS(TcxButtonSpeedButtonOptions)

 public:
  bool CanBeFocused() const { return canBeFocused_; }
  void SetCanBeFocused(bool value) {
    if (canBeFocused_ == value) return;
    canBeFocused_ = value;
    if (OnChanged) OnChanged(this);
  }
  TNotifyEvent OnChanged;

 private:
  bool canBeFocused_ = true;
};

enum TcxButtonKind { cxbkStandard, cxbkDropDown, cxbkDropDownButton };

class TcxButton : public TButton {
  VESK_CLASS(TcxButton)

 public:
  explicit TcxButton(TComponent* owner);
  ~TcxButton() override;

  TcxButtonColors* Colors() const { return colors_.get(); }
  TcxLookAndFeel* LookAndFeel() const { return lookAndFeel_.get(); }
  TBitmap* Glyph() const { return glyph_.get(); }
  TcxButtonSpeedButtonOptions* SpeedButtonOptions() const { return speedButtonOptions_.get(); }
  TButtonLayout Layout() const { return layout_; }
  void SetLayout(TButtonLayout value);
  TcxButtonKind Kind() const { return kind_; }
  void SetKind(TcxButtonKind value);
  // The menu of a drop-down button; cleared when the menu is destroyed.
  TComponent* DropDownMenu() const { return dropDownMenu_; }
  void SetDropDownMenu(TComponent* menu);
  // A press of the drop-down part (the whole of a cxbkDropDown button, the arrow of a
  // cxbkDropDownButton): the menu opens under the button's lower left corner.
  void DropDown();

  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::unique_ptr<TcxButtonColors> colors_;
  std::unique_ptr<TcxLookAndFeel> lookAndFeel_;
  std::unique_ptr<TBitmap> glyph_;
  std::unique_ptr<TcxButtonSpeedButtonOptions> speedButtonOptions_;
  TButtonLayout layout_ = blGlyphLeft;
  TcxButtonKind kind_ = cxbkStandard;
  TComponent* dropDownMenu_ = nullptr;
};
