#include "Utils/Data/FieldValues.h"

#include "Platform/Db/Fields.h"
#include "Platform/Rtl/SysUtils.h"

namespace utils {

namespace {

bool IsTextField(const TField* field) { return field->DataType() == ftString || field->DataType() == ftWideString; }

bool TextTrue(const String& text) {
  const String trimmed = Trim(text);
  return trimmed == u"1" || SameText(trimmed, u"True");
}

}  // namespace

double FieldNumber(const TField* field) {
  if (field == nullptr || field->IsNull()) return 0;
  if (field->DataType() == ftBoolean) return field->AsBoolean() ? 1 : 0;
  if (IsTextField(field)) {
    double value = 0;
    return TryStrToFloatAnySeparator(Trim(field->AsString()), value) ? value : 0;
  }
  try {
    return field->AsFloat();
  } catch (const Exception&) {
    return 0;
  }
}

double FieldNumber(const TDataSet* dataSet, const String& name) {
  return dataSet != nullptr ? FieldNumber(dataSet->FindField(name)) : 0;
}

bool FieldTrue(const TField* field) {
  if (field == nullptr || field->IsNull()) return false;
  if (field->DataType() == ftBoolean) return field->AsBoolean();
  if (IsTextField(field)) return TextTrue(field->AsString());
  try {
    return field->AsFloat() != 0;
  } catch (const Exception&) {
    return false;
  }
}

bool FieldTrue(const TDataSet* dataSet, const String& name) {
  return dataSet != nullptr && FieldTrue(dataSet->FindField(name));
}

bool ValueTrue(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) return false;
  switch (value.VarType() & varTypeMask) {
    case varBoolean: return value.AsBoolean();
    case varString:
    case varUString:
    case varOleStr: return TextTrue(value.AsString());
    default: break;
  }
  try {
    return value.AsDouble() != 0;
  } catch (const Exception&) {
    return false;
  }
}

String FieldText(const TField* field) { return field == nullptr || field->IsNull() ? String() : field->AsString(); }

String FieldText(const TDataSet* dataSet, const String& name) {
  return dataSet != nullptr ? FieldText(dataSet->FindField(name)) : String();
}

}  // namespace utils
