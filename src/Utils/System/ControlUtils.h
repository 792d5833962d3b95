#pragma once
// Controls and windows created from class names, the control under the mouse, and the lookup combo
// box whose text joins several columns of its list.

#include "Platform/Cx/cxLookupComboBox.h"

#include <cstdint>

// Registers the 36 standard control classes in the class registry, once; GetControlClassByName and
// CreateControlByClass make sure it happened.
void RegisterStandardControlClasses();
// The class registered under that name (letter case ignored), or nullptr.
TComponentClass GetControlClassByName(const String& className);
// A new instance made by the class's virtual constructor, owned by owner (which may be null);
// nullptr for a null class or a name that is not registered.
TComponent* CreateControlByClass(TComponentClass componentClass, TComponent* owner);
TComponent* CreateControlByClass(const String& className, TComponent* owner);
// The program's windowed control under the mouse cursor, or nullptr.
TWinControl* FindControlAtPos();

// The properties of TLookupComboBoxEx: the display text joins every list column.
class TcxLookupComboBoxPropertiesEx : public TcxLookupComboBoxProperties {
  VESK_CLASS(TcxLookupComboBoxPropertiesEx)

 public:
  using TcxLookupComboBoxProperties::TcxLookupComboBoxProperties;
  // Each list column's text of the key's record followed by one blank. A key missing from the list
  // data is looked for in the open data set, whose non-null list fields are then joined the same
  // way. Empty without a list source or when the key is nowhere.
  String GetDisplayLookupText(const Variant& key) override;
  // The list record of the key (-1 when none): the inherited lookup, reachable.
  int GetRecordIndexByKey1(const Variant& key) { return GetRecordIndexByKey(key); }
};

class TLookupComboBoxEx : public TcxLookupComboBox {
  VESK_CLASS(TLookupComboBoxEx)

 public:
  explicit TLookupComboBoxEx(TComponent* owner);
  const TMetaClass& GetPropertiesClass() const override { return TcxLookupComboBoxPropertiesEx::StaticClass(); }
  TcxLookupComboBoxPropertiesEx* Properties() const {
    return static_cast<TcxLookupComboBoxPropertiesEx*>(TcxCustomEdit::Properties());
  }
};

// A timed FindComponent, a diagnostic aid: while the timer runs, the milliseconds spent in each
// lookup are added up.
class TFindComponentTimerFix {
 public:
  // The owned component of that name (letter case ignored, the first in component order), or nullptr.
  static TComponent* FindComponent(const TComponent& owner, const String& name);
  // Resets the total and starts counting.
  static void startFindComponentTimer();
  static void stopFindComponentTimer();
  static std::int64_t getFindComponentExecTime();
};
