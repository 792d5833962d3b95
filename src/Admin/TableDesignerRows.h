#pragma once
// Writing the table designer's memory-table rows by column name (a column the answer lacks is not
// written), and the numbers its controls' names and text columns hold.

#include "Platform/Db/DataSet.h"
#include "Platform/Rtl/SysUtils.h"

namespace admin::rows {

inline TField* FieldOf(TDataSet* dataSet, const String& name) {
  return dataSet != nullptr ? dataSet->FindField(name) : nullptr;
}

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
