#include "Utils/Data/MemData.h"

#include "Platform/Db/DbCommon.h"
#include "Utils/Data/MemDataInternal.h"
#include "Utils/Data/MemDataWriter.h"

#include <algorithm>
#include <cmath>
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

bool TdxMemRecordReader::IsNumber(const TdxMemField* field) {
  switch (field->DataType) {
    case ftFloat:
    case ftCurrency:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftShortint:
    case ftByte: return true;
    default: return false;
  }
}

double TdxMemRecordReader::OtherNumber(const std::uint8_t* record, const TdxMemField* field) {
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

std::uint8_t* TdxCustomMemData::NewLoadedRecord() {
  TdxMemFields& store = *store_;
  std::uint8_t* block = store.NewBlock();
  if (recIdMem_ != nullptr) {
    memdata::SetHasValue(block, recIdMem_, true);
    memdata::PutNumber(recIdMem_, block + recIdMem_->ValueOffset, store.RecordCount() + 1);
  }
  store.SetBookmarkId(block, ++lastBookmarkId_);
  store.records_.push_back(block);
  return block;
}

TdxMemRecordWriter::TdxMemRecordWriter(TdxCustomMemData& dataSet) : dataSet_(dataSet) {
  dataSet_.DisableControls();
  try {
    dataSet_.KeepRecordMemoryForReload();
    dataSet_.Close();
    dataSet_.Open();
    dataSet_.SetLoading(true);
  } catch (...) {
    Finish();
    throw;
  }
}

TdxMemRecordWriter::~TdxMemRecordWriter() { Finish(); }

void TdxMemRecordWriter::Finish() {
  // The controls get their table back however the writing ends.
  TdxCustomMemData::LoadingScope finish{&dataSet_};
  if (last_ != nullptr) dataSet_.ApplyAutoIncrement(last_);
  last_ = nullptr;
  if (dataSet_.IsCursorOpen()) dataSet_.SetDirtyIndexes();
}

const TdxMemField* TdxMemRecordWriter::Find(const TField* field) const {
  if (field == nullptr || field->FieldKind() != fkData || !dataSet_.IsCursorOpen()) return nullptr;
  return dataSet_.MemFieldOf(field);
}

std::uint8_t* TdxMemRecordWriter::Append() {
  if (last_ != nullptr) dataSet_.ApplyAutoIncrement(last_);
  last_ = dataSet_.NewLoadedRecord();
  return last_;
}

void TdxMemRecordWriter::SetNumber(std::uint8_t* record, const TdxMemField* field, double value) {
  std::uint8_t* slot = record + field->ValueOffset;
  switch (field->DataType) {
    case ftFloat:
    case ftCurrency: std::memcpy(slot, &value, sizeof value); break;
    case ftSmallint:
    case ftWord:
    case ftShortint:
    case ftByte:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint: memdata::PutNumber(field, slot, std::llround(value)); break;
    default: throw Exception(u"TdxMemRecordWriter::SetNumber: not a number field");
  }
  memdata::SetHasValue(record, field, true);
}

void TdxMemRecordWriter::SetBytes(std::uint8_t* record, const TdxMemField* field, std::string_view bytes) {
  if (field->DataType != ftString) throw Exception(u"TdxMemRecordWriter::SetBytes: not a string field");
  const int size = field->Field != nullptr ? field->Field->Size() : field->DataSize - 1;
  // The stored text ends at its first zero byte, as a text set through the field does.
  const std::size_t n = strnlen(bytes.data(), std::min(bytes.size(), static_cast<std::size_t>(std::max(size, 0))));
  memdata::PutStoredText(record, field, reinterpret_cast<const std::uint8_t*>(bytes.data()), n);
  memdata::SetHasValue(record, field, true);
}

void memdata::WriteText(std::uint8_t* record, const TdxMemField* field, std::u16string_view text) {
  if (field->DataType != ftWideString) throw Exception(u"memdata::WriteText: not a wide string field");
  const int size = field->Field != nullptr ? field->Field->Size() : field->DataSize / 2 - 1;
  text = text.substr(0, std::min(text.size(), static_cast<std::size_t>(std::max(size, 0))));
  text = text.substr(0, std::min(text.size(), text.find(u'\0')));
  memdata::PutStoredText(record, field, reinterpret_cast<const std::uint8_t*>(text.data()), 2 * text.size());
  memdata::SetHasValue(record, field, true);
}

void memdata::WriteDateTime(std::uint8_t* record, const TdxMemField* field, double value) {
  const db::TTimeStamp stamp = db::DateTimeToTimeStamp(value);
  std::uint8_t* slot = record + field->ValueOffset;
  switch (field->DataType) {
    case ftDate: std::memcpy(slot, &stamp.Date, sizeof stamp.Date); break;
    case ftTime: std::memcpy(slot, &stamp.Time, sizeof stamp.Time); break;
    case ftDateTime: {
      const double msecs = db::TimeStampToMSecs(stamp);
      std::memcpy(slot, &msecs, sizeof msecs);
      break;
    }
    default: throw Exception(u"memdata::WriteDateTime: not a date or time field");
  }
  memdata::SetHasValue(record, field, true);
}
