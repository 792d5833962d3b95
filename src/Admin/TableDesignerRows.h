#pragma once
// Reading and writing the table designer's memory-table rows by column name: a missing column or
// an empty value reads as 0 or empty text, and a column the answer lacks is not written.

#include "Platform/Db/DataSet.h"
#include "Platform/Rtl/SysUtils.h"

namespace admin::rows {

inline TField* FieldOf(TDataSet* dataSet, const String& name) {
  return dataSet != nullptr ? dataSet->FindField(name) : nullptr;
}

inline double NumberOf(TField* f) {
  if (f == nullptr || f->IsNull()) return 0;
  try {
    return f->AsFloat();
  } catch (const Exception&) {
    return 0;
  }
}

inline String TextOf(TField* f) { return f == nullptr || f->IsNull() ? String() : f->AsString(); }

inline bool BoolOf(TField* f) {
  if (f == nullptr || f->IsNull()) return false;
  try {
    return f->AsFloat() != 0;
  } catch (const Exception&) {
    return f->AsBoolean();
  }
}

inline double NumberOf(TDataSet* dataSet, const String& name) { return NumberOf(FieldOf(dataSet, name)); }
inline String TextOf(TDataSet* dataSet, const String& name) { return TextOf(FieldOf(dataSet, name)); }
inline bool BoolOf(TDataSet* dataSet, const String& name) { return BoolOf(FieldOf(dataSet, name)); }

inline void SetValue(TDataSet* dataSet, const String& name, const Variant& value) {
  if (TField* f = FieldOf(dataSet, name)) f->SetAsVariant(value);
}

// The field id a panel control's name holds after its prefix ("_" standing for "-"); 0 when none.
inline double IdOf(TObject* sender, std::size_t prefixLength) {
  auto* component = dynamic_cast<TComponent*>(sender);
  if (component == nullptr || component->Name().size() <= prefixLength) return 0;
  double id = 0;
  return TryStrToFloatAnySeparator(StringReplaceAll(component->Name().substr(prefixLength), u"_", u"-"), id) ? id : 0;
}

// A number as the designer stores it in a text column: "." as decimal separator.
inline String PointNumber(double value) { return FloatToStr(value, TFormatSettings::Invariant()); }

// A stored default read with either separator; false for an empty or unreadable one.
inline bool ReadNumber(const String& text, double& value) {
  return !Trim(text).empty() && TryStrToFloatAnySeparator(Trim(text), value);
}

}  // namespace admin::rows
