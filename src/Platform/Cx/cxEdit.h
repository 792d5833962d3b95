#pragma once
// The editors' common ground: the properties object (Properties.ReadOnly, Properties.OnChange,
// Properties.OnEditValueChanged ...), the style (Style.Color), and the abstract editor with its
// edit value.
//
// The edit value is the editor's value; its text is derived from it. Every change of the edit value,
// by code or by the user, fires Properties.OnChange and then Properties.OnEditValueChanged; setting
// the value it already has fires nothing. Editors do not publish a ReadOnly of their own: only
// Properties.ReadOnly, which governs the user (changes made by code always go through).

#include "Platform/Cx/cxControls.h"
#include "Platform/Rtl/Variant.h"
#include "Platform/Vcl/StdCtrls.h"

#include <functional>
#include <memory>

class TcxCustomEdit;
class TcxEditStyleController;

using TcxEditEditingEvent = Event<void(TObject* Sender, bool& CanEdit)>;
using TcxEditButtonClickEvent = Event<void(TObject* Sender, int AButtonIndex)>;

// A key with modifiers: the key code plus these flags.
using TShortCut = WORD;
inline constexpr TShortCut scShift = 0x2000;
inline constexpr TShortCut scCtrl = 0x4000;
inline constexpr TShortCut scAlt = 0x8000;
TShortCut ShortCut(WORD key, TShiftState shift);

enum TcxEditBorderStyle { ebsNone, ebsSingle, ebsThick, ebsFlat, ebs3D, ebsUltraFlat, ebsOffice11 };
// How an editor's buttons and a check box's mark are drawn; btsSimple is a plain flat square.
enum TcxEditButtonStyle { btsDefault, bts3D, btsFlat, btsHotFlat, btsOffice11, btsSimple, btsUltraFlat };

class TcxEditStyle : public TPersistent {
  VESK_CLASS(TcxEditStyle)

 public:
  explicit TcxEditStyle(TComponent* owner = nullptr);
  ~TcxEditStyle() override;

  TColor Color() const { return color_; }
  void SetColor(TColor value);
  TColor TextColor() const { return textColor_; }
  void SetTextColor(TColor value);
  TcxEditBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TcxEditBorderStyle value);
  TcxEditButtonStyle ButtonStyle() const { return buttonStyle_; }
  void SetButtonStyle(TcxEditButtonStyle value);
  TcxLookAndFeel* LookAndFeel() const { return lookAndFeel_.get(); }
  // The shared style the editor follows; cleared when the controller is destroyed.
  TcxEditStyleController* StyleController() const { return styleController_; }
  void SetStyleController(TcxEditStyleController* value);

  TNotifyEvent OnChanged;

 private:
  friend class TcxCustomEdit;
  void Changed();

  TComponent* owner_;
  TColor color_ = clWindow;
  TColor textColor_ = clWindowText;
  TcxEditBorderStyle borderStyle_ = ebs3D;
  TcxEditButtonStyle buttonStyle_ = btsDefault;
  std::unique_ptr<TcxLookAndFeel> lookAndFeel_;
  TcxEditStyleController* styleController_ = nullptr;
};

// A style shared by several editors.
class TcxEditStyleController : public TComponent {
  VESK_CLASS(TcxEditStyleController)

 public:
  explicit TcxEditStyleController(TComponent* owner);
  ~TcxEditStyleController() override;
  TcxEditStyle* Style() const { return style_.get(); }

 private:
  std::unique_ptr<TcxEditStyle> style_;
};

class TcxEditAlignment : public TPersistent {
  VESK_CLASS(TcxEditAlignment)

 public:
  TAlignment Horz() const { return horz_; }
  void SetHorz(TAlignment value) { horz_ = value; }
  TTextLayout Vert() const { return vert_; }
  void SetVert(TTextLayout value) { vert_ = value; }

 private:
  TAlignment horz_ = taLeftJustify;
  TTextLayout vert_ = tlTop;
};

// The settings and events of an editor. Its events receive the editor as sender.
class TcxCustomEditProperties : public TPersistent {
  VESK_CLASS(TcxCustomEditProperties)

 public:
  explicit TcxCustomEditProperties(TcxCustomEdit* owner);
  ~TcxCustomEditProperties() override;

  TcxCustomEdit* Owner() const { return owner_; }
  // Where no editor owns them (a grid's or a tree list's column), who shows what they set: told when
  // something shown changed, so that the cells are drawn again.
  void SetChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  bool ImmediatePost() const { return immediatePost_; }
  void SetImmediatePost(bool value) { immediatePost_ = value; }
  TcxEditAlignment* Alignment() const { return alignment_.get(); }

  TNotifyEvent OnChange;
  TNotifyEvent OnEditValueChanged;
  // Checks a value the user entered (a grid cell): set Error (and ErrorText) to refuse it, or change
  // DisplayValue.
  Event<void(TObject* Sender, Variant& DisplayValue, String& ErrorText, bool& Error)> OnValidate;

 protected:
  // Something the editor shows changed.
  void Changed();

 private:
  TcxCustomEdit* owner_;
  std::function<void()> listener_;
  bool readOnly_ = false;
  bool immediatePost_ = false;
  std::unique_ptr<TcxEditAlignment> alignment_;
};

class TcxCustomEdit : public TcxControl {
  VESK_CLASS(TcxCustomEdit)

 public:
  ~TcxCustomEdit() override;

  TcxCustomEditProperties* Properties() const { return properties_.get(); }
  TcxCustomEditProperties* ActiveProperties() const { return properties_.get(); }
  // The class of this editor's properties object.
  virtual const TMetaClass& GetPropertiesClass() const { return properties_->ClassType(); }
  // Something the properties hold changed: the editor shows it again.
  virtual void PropertiesChanged();
  TcxEditStyle* Style() const { return style_.get(); }

  const Variant& EditValue() const { return editValue_; }
  void SetEditValue(const Variant& value);
  // The value as shown.
  String Text() const override;
  // Text typed or set: becomes the edit value by the editor's rules.
  void SetText(const String& value) override;
  // Empties the editor (its edit value becomes Null).
  virtual void Clear();
  bool IsEditValueNull() const { return editValue_.IsNull() || editValue_.IsEmpty(); }
  // Typed text that is no value of the editor's kind (a date that does not exist, letters in a
  // number): the editor keeps and shows it, its value stays as it was, and the window refuses to
  // go on with it until the text is mended or a value is set.
  bool TextRefused() const { return textRefused_; }

  // The user is about to change the value: OnEditing may refuse; read-only editors refuse.
  bool DoEditing();
  // Changes the value as the user would: only when DoEditing allows it. Returns whether it did.
  bool UserSetEditValue(const Variant& value);

  TcxEditEditingEvent OnEditing;

  void Notification(TComponent* component, TOperation operation) override;

 protected:
  using PropertiesFactory = TcxCustomEditProperties* (*)(TcxCustomEdit* owner);
  // Editors make their properties object through the factory they are given, so a descendant can
  // choose another properties class (as TLookupComboBoxEx does).
  TcxCustomEdit(TComponent* owner, PropertiesFactory makeProperties);
  // The edit value in the editor's own form (a date, a number ...); Null for none.
  virtual Variant NormalizeEditValue(const Variant& value) const { return value; }
  virtual String PrepareDisplayValue(const Variant& value) const;
  virtual Variant TextToEditValue(const String& text) const { return Variant(text); }
  // Whether a text that is not blank makes a value of the editor's kind.
  virtual bool TextConverts(const String&) const { return true; }
  virtual void DoChange();
  virtual void DoEditValueChanged();
  // Called before the events when the value changed.
  virtual void EditValueChanged() {}

 private:
  std::unique_ptr<TcxCustomEditProperties> properties_;
  std::unique_ptr<TcxEditStyle> style_;
  Variant editValue_;
  bool textRefused_ = false;
  String refusedText_;
  bool DropRefusal();
};

namespace cx {

template <class T>
TcxCustomEditProperties* ConstructProperties(TcxCustomEdit* owner) {
  return new T(owner);
}

}  // namespace cx
