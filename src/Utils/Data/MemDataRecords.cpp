#include "Utils/Data/MemData.h"

#include "Utils/Data/MemDataInternal.h"

#include <cstring>

TdxMemRecordReader::TdxMemRecordReader(const TdxCustomMemData& dataSet) : dataSet_(dataSet) {
  const int n = dataSet.VisibleCount();
  records_.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) records_.push_back(dataSet.store_->Record(dataSet.VisibleToStore(i)));
}

const TdxMemField* TdxMemRecordReader::Find(const TField* field) const {
  if (field == nullptr || field->FieldKind() != fkData) return nullptr;
  return dataSet_.MemFieldOf(field);
}

bool TdxMemRecordReader::IsNull(const std::uint8_t* record, const TdxMemField* field) {
  return !memdata::HasValue(record, field);
}

double TdxMemRecordReader::Number(const std::uint8_t* record, const TdxMemField* field) {
  const std::uint8_t* value = memdata::StoredValueOf(record, field);
  if (value == nullptr) return 0;
  switch (field->DataType) {
    case ftFloat:
    case ftCurrency: {
      double v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case ftBoolean: {
      std::int16_t v;
      std::memcpy(&v, value, sizeof v);
      return v != 0 ? 1 : 0;
    }
    default: return static_cast<double>(memdata::GetNumber(field, value));
  }
}

String TdxMemRecordReader::Text(const std::uint8_t* record, const TdxMemField* field) {
  return rtl::AnsiToString(Bytes(record, field));
}

std::string_view TdxMemRecordReader::Bytes(const std::uint8_t* record, const TdxMemField* field) {
  const std::uint8_t* value = memdata::StoredValueOf(record, field);
  if (value == nullptr) return {};
  const auto* p = reinterpret_cast<const char*>(value);
  const int size = field->Field != nullptr ? field->Field->Size() : field->DataSize - 1;
  return std::string_view(p, strnlen(p, static_cast<std::size_t>(size)));
}
