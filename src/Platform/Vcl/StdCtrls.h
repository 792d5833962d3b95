/*
 * Declares the standard controls as a family of classes in which the TCustom bases hold the
 * behaviour and classes such as TEdit or TListBox mostly just inherit it. Controls keep their own
 * state in plain fields with defaults given here, while text and bounds live in the base classes.
 * Memos, list boxes and combo boxes own a string list tied back to them, so changing the list
 * through the returned pointer also updates the control. Lists and bitmaps returned by pointer
 * stay the property of their control.
 */
#pragma once
// The standard controls: labels, edits, memos, buttons, check and radio buttons, list and combo
// boxes, group boxes, static texts, bitmap and speed buttons, mask edits and check list boxes.

#include "Platform/Rtl/Classes.h"
#include "Platform/Vcl/Controls.h"

#include <memory>

// The order matters where a property is read or written as a number, so new values belong at the
// end.
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout { tlTop, tlCenter, tlBottom };
enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };
enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
// Grayed is a third state of its own, and Checked() reports false for it.
enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };
enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };
enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

namespace vcl {

// The lines of a control's text (a memo's Lines), read and written through the control.
class TControlLines : public TStrings {
 public:
  // Keeps a reference, so the control must outlive this list. A memo meets this by owning its
  // list.
  explicit TControlLines(TControl& control) : control_(control) {}
  // Reports a name other than the C++ class name; code that compares class names sees this one.
  String ClassName() const override { return u"TMemoStrings"; }
  void Insert(int index, const String& s) override;
  void Delete(int index) override;
  void Clear() override;

 protected:
  int GetCount() const override;
  String Get(int index) const override;
  void Put(int index, const String& s) override;

 private:
  // The list stores no strings itself. Each read splits the control's current text, so it can
  // never go stale when the text is set directly.
  std::vector<String> Lines() const;
  void SetLines(const std::vector<String>& lines);
  TControl& control_;
};

// A string list that tells its control when it changed.
class TControlItems : public TStringList {
 public:
  // Takes over the callback that Changed runs after each change. The callback usually captures the
  // owning control, which must therefore live as long as the list does.
  explicit TControlItems(std::function<void()> changed) : changed_(std::move(changed)) {}
  String ClassName() const override { return u"TStringList"; }

 protected:
  void Changed() override;

 private:
  std::function<void()> changed_;
};

}  // namespace vcl

// Common base of TLabel and TStaticText. With AutoSize on, its bounds are derived from font,
// caption, wrapping and accelerator marks, so a width set by hand matters only as the limit for
// wrapping.
class TCustomLabel : public TGraphicControl {
  VESK_CLASS(TCustomLabel)

 public:
  explicit TCustomLabel(TComponent* owner);

  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  TTextLayout Layout() const { return layout_; }
  void SetLayout(TTextLayout value) { layout_ = value; }
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value) { transparent_ = value; }
  bool ShowAccelChar() const { return showAccelChar_; }
  void SetShowAccelChar(bool value);
  // The text as shown (accelerator marks removed).
  String DisplayText() const;

 protected:
  void AdjustSize() override;
  void TextChanged() override;

 private:
  bool wordWrap_ = false;
  TAlignment alignment_ = taLeftJustify;
  TTextLayout layout_ = tlTop;
  bool transparent_ = false;
  // On by default, so an accelerator mark in a caption is removed from the shown text unless this
  // is turned off.
  bool showAccelChar_ = true;
};

class TLabel : public TCustomLabel {
  VESK_CLASS(TLabel)

 public:
  using TCustomLabel::TCustomLabel;
};

class TStaticText : public TCustomLabel {
  VESK_CLASS(TStaticText)

 public:
  using TCustomLabel::TCustomLabel;
};

// Base of the single-line edits and of the memos. Whatever sets the text from code passes through
// the virtual SetText, which applies CharCase.
class TCustomEdit : public TWinControl {
  VESK_CLASS(TCustomEdit)

 public:
  explicit TCustomEdit(TComponent* owner);

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int value);
  TEditCharCase CharCase() const { return charCase_; }
  void SetCharCase(TEditCharCase value);
  WideChar PasswordChar() const { return passwordChar_; }
  void SetPasswordChar(WideChar value);
  void SetText(const String& value) override;
  // Goes through SetText, so clearing takes the same path as any other change of text.
  void Clear() { SetText(String()); }

  TNotifyEvent OnChange;

 protected:
  void TextChanged() override;
  // Called when the text has changed; fires OnChange if a handler is set. Overrides should call
  // it, or the event is lost.
  virtual void Change();

 private:
  bool readOnly_ = false;
  // 0, the default, stands for no limit.
  int maxLength_ = 0;
  TEditCharCase charCase_ = ecNormal;
  // 0 means the text is shown as it is.
  WideChar passwordChar_ = 0;
};

class TEdit : public TCustomEdit {
  VESK_CLASS(TEdit)

 public:
  using TCustomEdit::TCustomEdit;
};

class TMaskEdit : public TCustomEdit {
  VESK_CLASS(TMaskEdit)

 public:
  using TCustomEdit::TCustomEdit;
  const String& EditMask() const { return editMask_; }
  void SetEditMask(const String& value) { editMask_ = value; }

 private:
  String editMask_;
};

// A multi-line edit whose Lines are a view of its Text: changing either one changes the other.
class TCustomMemo : public TCustomEdit {
  VESK_CLASS(TCustomMemo)

 public:
  explicit TCustomMemo(TComponent* owner);
  ~TCustomMemo() override;

  TStrings* Lines() const { return lines_.get(); }
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle value);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value) { wordWrap_ = value; }
  bool WantReturns() const { return wantReturns_; }
  void SetWantReturns(bool value) { wantReturns_ = value; }
  // Claims the Enter key for line breaks while WantReturns is on. It claims no other key, and none
  // at all when WantReturns is off.
  bool WantsKey(WORD key) const override { return key == VK_RETURN && wantReturns_; }

 private:
  // Refers back to this memo. As a member it is destroyed before the base classes, so its
  // reference stays valid for its whole life.
  std::unique_ptr<vcl::TControlLines> lines_;
  TScrollStyle scrollBars_ = ssNone;
  bool wordWrap_ = true;
  bool wantReturns_ = true;
};

class TMemo : public TCustomMemo {
  VESK_CLASS(TMemo)

 public:
  using TCustomMemo::TCustomMemo;
};

class TRichEdit : public TCustomMemo {
  VESK_CLASS(TRichEdit)

 public:
  using TCustomMemo::TCustomMemo;
};

// Common base of push buttons, check boxes and radio buttons. Each derived constructor replaces
// the style and sets its own size, while the tab stop set here carries over.
class TButtonControl : public TWinControl {
  VESK_CLASS(TButtonControl)

 public:
  explicit TButtonControl(TComponent* owner);
};

class TButton : public TButtonControl {
  VESK_CLASS(TButton)

 public:
  explicit TButton(TComponent* owner);

  int ModalResult() const { return modalResult_; }
  void SetModalResult(int value) { modalResult_ = value; }
  bool Default() const { return default_; }
  void SetDefault(bool value) { default_ = value; }
  bool Cancel() const { return cancel_; }
  void SetCancel(bool value) { cancel_ = value; }
  // Hands ModalResult to the form, then OnClick.
  void Click() override;

 private:
  // Passed to the parent form on each click; 0 is passed on as well.
  int modalResult_ = 0;
  bool default_ = false;
  bool cancel_ = false;
};

class TBitBtn : public TButton {
  VESK_CLASS(TBitBtn)

 public:
  explicit TBitBtn(TComponent* owner);
  ~TBitBtn() override;
  // Created in the constructor and never replaced, so the pointer is not null and stays the same
  // for the button's life. Callers change the bitmap in place and must not delete it.
  TBitmap* Glyph() const { return glyph_.get(); }
  TButtonLayout Layout() const { return layout_; }
  void SetLayout(TButtonLayout value) { layout_ = value; }

 private:
  std::unique_ptr<TBitmap> glyph_;
  TButtonLayout layout_ = blGlyphLeft;
};

class TCustomCheckBox : public TButtonControl {
  VESK_CLASS(TCustomCheckBox)

 public:
  explicit TCustomCheckBox(TComponent* owner);

  TCheckBoxState State() const { return state_; }
  // A changed state fires OnClick, by code as by the user.
  void SetState(TCheckBoxState value);
  bool Checked() const { return state_ == cbChecked; }
  // On a grayed box even SetChecked(false) is a change, from grayed to unchecked, and fires
  // OnClick although Checked() was false before.
  void SetChecked(bool value) { SetState(value ? cbChecked : cbUnchecked); }
  bool AllowGrayed() const { return allowGrayed_; }
  // Affects only what a click does. Code can still set cbGrayed with the flag off, and turning the
  // flag off leaves a grayed box grayed.
  void SetAllowGrayed(bool value) { allowGrayed_ = value; }
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value) { alignment_ = value; }
  // A click by the user: toggles the state (and so fires OnClick).
  void Click() override;

 private:
  TCheckBoxState state_ = cbUnchecked;
  bool allowGrayed_ = false;
  TAlignment alignment_ = taRightJustify;
};

class TCheckBox : public TCustomCheckBox {
  VESK_CLASS(TCheckBox)

 public:
  using TCustomCheckBox::TCustomCheckBox;
};

// Exclusive among the radio buttons with the same parent. The group is found by searching the
// parent's children on each check, so there is no group object to keep up to date.
class TRadioButton : public TButtonControl {
  VESK_CLASS(TRadioButton)

 public:
  explicit TRadioButton(TComponent* owner);
  bool Checked() const { return checked_; }
  // Checking one unchecks the radio buttons beside it; checking fires OnClick.
  void SetChecked(bool value);
  // A click by the user checks the button.
  void Click() override;

 private:
  bool checked_ = false;
};

class TCustomListBox : public TWinControl {
  VESK_CLASS(TCustomListBox)

 public:
  explicit TCustomListBox(TComponent* owner);
  ~TCustomListBox() override;

  // Never null, and owned by the list box. Changes made through it reach the box by callback, so
  // no separate refresh is needed.
  TStrings* Items() const { return items_.get(); }
  int ItemIndex() const { return itemIndex_; }
  void SetItemIndex(int value);
  bool MultiSelect() const { return multiSelect_; }
  void SetMultiSelect(bool value) { multiSelect_ = value; }
  bool Sorted() const { return items_->Sorted(); }
  // Sorting belongs to the item list, which holds the flag; the box keeps no copy that could
  // differ.
  void SetSorted(bool value) { items_->SetSorted(value); }

 private:
  std::unique_ptr<vcl::TControlItems> items_;
  // -1 for no selection, otherwise an index below the item count. The setter and the list's
  // callback both keep it in that range.
  int itemIndex_ = -1;
  bool multiSelect_ = false;
};

class TListBox : public TCustomListBox {
  VESK_CLASS(TListBox)

 public:
  using TCustomListBox::TCustomListBox;
};

class TCheckListBox : public TCustomListBox {
  VESK_CLASS(TCheckListBox)

 public:
  using TCustomListBox::TCustomListBox;
  bool Checked(int index) const;
  void SetChecked(int index, bool value);

 private:
  // Marks by item position, filled only as SetChecked needs them. It may be shorter than the item
  // list, and Checked treats the missing ones as unchecked.
  std::vector<bool> checked_;
};

// Joins a text with an item list. ItemIndex follows the text and the text follows ItemIndex, so
// both setters write both values.
class TCustomComboBox : public TWinControl {
  VESK_CLASS(TCustomComboBox)

 public:
  explicit TCustomComboBox(TComponent* owner);
  ~TCustomComboBox() override;

  TStrings* Items() const { return items_.get(); }
  int ItemIndex() const { return itemIndex_; }
  // Selects the item and shows its text; -1 clears the text of a drop-down list.
  void SetItemIndex(int value);
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle value) { style_ = value; }
  int DropDownCount() const { return dropDownCount_; }
  void SetDropDownCount(int value) { dropDownCount_ = value; }
  void SetText(const String& value) override;

  TNotifyEvent OnChange;

 private:
  std::unique_ptr<vcl::TControlItems> items_;
  // -1 when the text matches no item, which is normal for free text.
  int itemIndex_ = -1;
  TComboBoxStyle style_ = csDropDown;
  int dropDownCount_ = 8;
};

class TComboBox : public TCustomComboBox {
  VESK_CLASS(TComboBox)

 public:
  using TCustomComboBox::TCustomComboBox;
};

class TCustomGroupBox : public TCustomControl {
  VESK_CLASS(TCustomGroupBox)

 public:
  explicit TCustomGroupBox(TComponent* owner);

 protected:
  // The area left for children, below the caption and inside the border. It depends on the font's
  // height.
  TRect AdjustClientRect() const override;
};

class TGroupBox : public TCustomGroupBox {
  VESK_CLASS(TGroupBox)

 public:
  using TCustomGroupBox::TCustomGroupBox;
};

// Drawn on its parent, not a window of its own: it descends from TGraphicControl and publishes
// neither TabOrder nor TabStop.
class TSpeedButton : public TGraphicControl {
  VESK_CLASS(TSpeedButton)

 public:
  explicit TSpeedButton(TComponent* owner);
  ~TSpeedButton() override;
  TBitmap* Glyph() const { return glyph_.get(); }
  bool Down() const { return down_; }
  void SetDown(bool value) { down_ = value; }
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int value) { groupIndex_ = value; }
  bool Flat() const { return flat_; }
  void SetFlat(bool value) { flat_ = value; }

 private:
  std::unique_ptr<TBitmap> glyph_;
  bool down_ = false;
  int groupIndex_ = 0;
  bool flat_ = false;
};
