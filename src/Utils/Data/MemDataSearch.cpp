// Comparison of stored values, sorting, indexes, filtering, Locate and Lookup.

#include "Utils/Data/MemData.h"

#include "Utils/Data/MemDataInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using db::DatabaseError;
using db::DatabaseErrorFmt;
using namespace memdata;

namespace {

// Windows-1251 bytes as their characters, exact and folded to upper case: the order of
// AnsiCompareStr and AnsiCompareText on the same text.
struct AnsiOrder {
  std::uint16_t exact[256];
  std::uint16_t folded[256];
  AnsiOrder() {
    for (int b = 0; b < 256; ++b) {
      const char16_t c = rtl::AnsiCharToWide(static_cast<unsigned char>(b));
      exact[b] = c;
      folded[b] = AnsiUpperChar(c);
    }
  }
};

const AnsiOrder& Order() {
  static const AnsiOrder order;
  return order;
}

int CompareAnsi(const std::uint8_t* a, std::size_t na, const std::uint8_t* b, std::size_t nb, bool caseInsensitive) {
  const std::uint16_t* key = caseInsensitive ? Order().folded : Order().exact;
  const std::size_t n = std::min(na, nb);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const std::uint16_t x = key[a[i]], y = key[b[i]];
    if (x != y) return x < y ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

char16_t WideAt(const std::uint8_t* p, std::size_t i) {
  char16_t c;
  std::memcpy(&c, p + 2 * i, 2);
  return c;
}

int CompareWide(const std::uint8_t* a, std::size_t na, const std::uint8_t* b, std::size_t nb, bool caseInsensitive) {
  const std::size_t n = std::min(na, nb);
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = WideAt(a, i), y = WideAt(b, i);
    if (x == y) continue;
    if (caseInsensitive) {
      x = AnsiUpperChar(x);
      y = AnsiUpperChar(y);
      if (x == y) continue;
    }
    return x < y ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

template <class T>
T Read(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
int Sign3(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

TDateTime StoredDateTime(TFieldType type, const std::uint8_t* p) {
  db::TTimeStamp ts;
  switch (type) {
    case ftDate: ts.Date = Read<std::int32_t>(p); break;
    case ftTime:
      ts.Time = Read<std::int32_t>(p);
      ts.Date = db::kDateDelta;
      break;
    default: ts = db::MSecsToTimeStamp(Read<double>(p)); break;
  }
  return db::TimeStampToDateTime(ts);
}

bool IsStringType(TFieldType type) { return type == ftString || type == ftGuid || type == ftWideString; }

// How many records ahead a scan asks for: sorting scatters the records over memory, and waiting for
// each one in turn would dominate a scan.
constexpr int kScanAhead = 16;

// Types whose values are equal exactly when their stored bytes are.
bool ExactBytes(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftShortint:
    case ftByte:
    case ftLargeint:
    case ftDate:
    case ftTime: return true;
    default: return false;
  }
}

// Equal stored values of the types with ExactBytes.
bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, int size) {
  switch (size) {
    case 1: return *a == *b;
    case 2: return Read<std::uint16_t>(a) == Read<std::uint16_t>(b);
    case 4: return Read<std::uint32_t>(a) == Read<std::uint32_t>(b);
    case 8: return Read<std::uint64_t>(a) == Read<std::uint64_t>(b);
    default: return std::memcmp(a, b, static_cast<std::size_t>(size)) == 0;
  }
}

// A partial key matches values that begin with it; an empty one only empty values.
bool PartialMatch(const TdxMemField* field, const std::uint8_t* key, const std::uint8_t* stored, bool caseInsensitive,
                  bool partial) {
  const bool wide = field->DataType == ftWideString;
  const std::size_t k = wide ? WideLength(key, field->DataSize) : AnsiLength(key, field->DataSize);
  const std::size_t n = wide ? WideLength(stored, field->DataSize) : AnsiLength(stored, field->DataSize);
  const auto compare = [&](std::size_t lk, std::size_t ln) {
    return wide ? CompareWide(stored, ln, key, lk, caseInsensitive) : CompareAnsi(stored, ln, key, lk, caseInsensitive);
  };
  if (k == n) return compare(k, n) == 0;
  if (!partial || k >= n || k == 0) return false;
  return compare(k, k) == 0;
}

// A value in a stored form, on the stack for the usual sizes.
class KeyBuffer {
 public:
  explicit KeyBuffer(int size) {
    if (size > static_cast<int>(sizeof small_)) heap_.assign(static_cast<std::size_t>(size), 0);
  }
  std::uint8_t* Data() { return heap_.empty() ? small_ : heap_.data(); }

 private:
  std::uint8_t small_[128];  // ConvertToStoredForm clears what it uses
  std::vector<std::uint8_t> heap_;
};

// Ranks of Windows-1251 bytes in the order of AnsiCompareStr (exact) and AnsiCompareText (folded);
// 0 is the end of the text.
struct AnsiRanks {
  std::uint8_t exact[256];
  std::uint8_t folded[256];
  AnsiRanks() {
    const AnsiOrder& order = Order();
    std::vector<std::uint16_t> codes;
    for (int b = 1; b < 256; ++b) codes.push_back(order.exact[b]);
    std::sort(codes.begin(), codes.end());
    for (int b = 1; b < 256; ++b)
      exact[b] = static_cast<std::uint8_t>(1 + (std::lower_bound(codes.begin(), codes.end(), order.exact[b]) - codes.begin()));
    codes.clear();
    for (int b = 1; b < 256; ++b) codes.push_back(order.folded[b]);
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    for (int b = 1; b < 256; ++b)
      folded[b] = static_cast<std::uint8_t>(1 + (std::lower_bound(codes.begin(), codes.end(), order.folded[b]) - codes.begin()));
    exact[0] = folded[0] = 0;
  }
};

const AnsiRanks& Ranks() {
  static const AnsiRanks ranks;
  return ranks;
}

std::uint64_t SignedKey(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63); }

std::uint64_t DoubleKey(double v) {
  if (std::isnan(v)) return UINT64_MAX;
  if (v == 0) v = 0;  // -0 and 0 are one value
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits >> 63) != 0 ? ~bits : (bits | (std::uint64_t{1} << 63));
}

// A number whose order is the order of the values (for texts, of their first characters), so that
// sorting and index searches compare numbers in memory of their own instead of the records.
std::uint64_t OrderKey(const TdxMemField* field, const std::uint8_t* v, bool caseInsensitive) {
  switch (field->DataType) {
    case ftString:
    case ftGuid: {
      const std::uint8_t* rank = caseInsensitive ? Ranks().folded : Ranks().exact;
      const std::size_t n = AnsiLength(v, field->DataSize);
      std::uint64_t key = 0;
      for (std::size_t i = 0; i < 8; ++i) key = (key << 8) | (i < n ? rank[v[i]] : 0);
      return key;
    }
    case ftWideString: {
      const std::size_t n = WideLength(v, field->DataSize);
      std::uint64_t key = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        char16_t c = i < n ? WideAt(v, i) : 0;
        if (caseInsensitive) c = AnsiUpperChar(c);
        key = (key << 16) | c;
      }
      return key;
    }
    case ftSmallint: return SignedKey(Read<std::int16_t>(v));
    case ftWord: return SignedKey(Read<std::uint16_t>(v));
    case ftInteger:
    case ftAutoInc: return SignedKey(Read<std::int32_t>(v));
    case ftShortint: return SignedKey(Read<std::int8_t>(v));
    case ftByte: return SignedKey(v[0]);
    case ftLargeint: return SignedKey(Read<std::int64_t>(v));
    case ftBoolean: return Read<std::int16_t>(v) != 0 ? 1 : 0;
    case ftFloat:
    case ftCurrency: return DoubleKey(Read<double>(v));
    case ftExtended: return DoubleKey(db::ExtendedToDouble(v));
    case ftBCD: {
      Currency c;
      db::BcdToCurr(Read<db::TBcd>(v), c);
      return SignedKey(c.Scaled());
    }
    case ftDate:
    case ftTime:
    case ftDateTime: return DoubleKey(StoredDateTime(field->DataType, v));
    default: return 0;
  }
}

// Texts whose keys are equal may still differ after their first characters.
bool KeyIsPrefix(TFieldType type) { return IsStringType(type); }

struct SortItem {
  std::uint64_t key;
  std::uint8_t* record;
  std::int64_t tie;  // the record id, or the store position without one
  std::int32_t position;
  std::uint32_t slot;
};

}  // namespace

namespace memdata {

std::int64_t GetNumber(const TdxMemField* field, const std::uint8_t* value) {
  switch (field->DataType) {
    case ftSmallint: return Read<std::int16_t>(value);
    case ftWord: return Read<std::uint16_t>(value);
    case ftShortint: return Read<std::int8_t>(value);
    case ftByte: return Read<std::uint8_t>(value);
    case ftInteger:
    case ftAutoInc: return Read<std::int32_t>(value);
    case ftLargeint: return Read<std::int64_t>(value);
    case ftFloat:
    case ftCurrency: return static_cast<std::int64_t>(std::llround(Read<double>(value)));
    default: return 0;
  }
}

void PutNumber(const TdxMemField* field, std::uint8_t* value, std::int64_t number) {
  const auto put = [value](auto v) { std::memcpy(value, &v, sizeof v); };
  switch (field->DataType) {
    case ftSmallint: put(static_cast<std::int16_t>(number)); break;
    case ftWord: put(static_cast<std::uint16_t>(number)); break;
    case ftShortint: put(static_cast<std::int8_t>(number)); break;
    case ftByte: put(static_cast<std::uint8_t>(number)); break;
    case ftInteger:
    case ftAutoInc: put(static_cast<std::int32_t>(number)); break;
    case ftLargeint: put(number); break;
    case ftFloat:
    case ftCurrency: put(static_cast<double>(number)); break;
    default: break;
  }
}

bool StreamTypeSupported(TFieldType type) {
  switch (type) {
    case ftString:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftAutoInc:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftWideString:
    case ftLargeint:
    case ftGuid:
    case ftTimeStamp:
    case ftFMTBcd:
    case ftWideMemo:
    case ftShortint:
    case ftByte:
    case ftExtended: return true;
    default: return false;
  }
}

}  // namespace memdata

// ---------------------------------------------------------------- values

int TdxCustomMemData::CompareValues(const TdxMemField* field, const std::uint8_t* a, const std::uint8_t* b,
                                    bool caseInsensitive) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  switch (field->DataType) {
    case ftString:
    case ftGuid:
      return CompareAnsi(a, AnsiLength(a, field->DataSize), b, AnsiLength(b, field->DataSize), caseInsensitive);
    case ftWideString:
      return CompareWide(a, WideLength(a, field->DataSize), b, WideLength(b, field->DataSize), caseInsensitive);
    case ftSmallint: return Sign3(Read<std::int16_t>(a), Read<std::int16_t>(b));
    case ftWord: return Sign3(Read<std::uint16_t>(a), Read<std::uint16_t>(b));
    case ftInteger:
    case ftAutoInc: return Sign3(Read<std::int32_t>(a), Read<std::int32_t>(b));
    case ftShortint: return Sign3(Read<std::int8_t>(a), Read<std::int8_t>(b));
    case ftByte: return Sign3(a[0], b[0]);
    case ftLargeint: return Sign3(Read<std::int64_t>(a), Read<std::int64_t>(b));
    case ftBoolean: return Sign3(Read<std::int16_t>(a) != 0, Read<std::int16_t>(b) != 0);
    case ftFloat:
    case ftCurrency: return Sign3(Read<double>(a), Read<double>(b));
    case ftExtended: return Sign3(db::ExtendedToDouble(a), db::ExtendedToDouble(b));
    case ftBCD: {
      Currency x, y;
      db::BcdToCurr(Read<db::TBcd>(a), x);
      db::BcdToCurr(Read<db::TBcd>(b), y);
      return Sign3(x, y);
    }
    case ftDate:
    case ftTime:
    case ftDateTime: return Sign3(StoredDateTime(field->DataType, a), StoredDateTime(field->DataType, b));
    default: return 0;
  }
}

bool TdxCustomMemData::ConvertToStoredForm(const TdxMemField* field, const Variant& value, std::uint8_t* key) const {
  std::memset(key, 0, static_cast<std::size_t>(field->DataSize));
  if (value.IsNull() || value.IsEmpty()) return false;
  const auto put = [key](auto v) { std::memcpy(key, &v, sizeof v); };
  switch (field->DataType) {
    case ftString:
    case ftGuid: {
      const AnsiString text = value.VarType() == varString ? value.AsAnsiString() : rtl::StringToAnsi(value.AsString());
      std::memcpy(key, text.data(), std::min(text.size(), static_cast<std::size_t>(field->DataSize - 1)));
      break;
    }
    case ftWideString: {
      const String text = value.AsString();
      std::memcpy(key, text.data(), 2 * std::min(text.size(), static_cast<std::size_t>(field->DataSize / 2 - 1)));
      break;
    }
    case ftSmallint: put(static_cast<std::int16_t>(value.AsInteger())); break;
    case ftWord: put(static_cast<std::uint16_t>(value.AsInteger())); break;
    case ftInteger:
    case ftAutoInc: put(static_cast<std::int32_t>(value.AsInteger())); break;
    case ftShortint: put(static_cast<std::int8_t>(value.AsInteger())); break;
    case ftByte: put(static_cast<std::uint8_t>(value.AsInteger())); break;
    case ftLargeint: put(value.AsInt64()); break;
    case ftBoolean: put(static_cast<std::int16_t>(value.AsBoolean() ? 1 : 0)); break;
    case ftFloat:
    case ftCurrency: put(value.AsDouble()); break;
    case ftExtended: db::DoubleToExtended(value.AsDouble(), key); break;
    case ftBCD: put(db::CurrToBcd(value.AsCurrency(), 32, 4)); break;
    case ftDate: put(db::DateTimeToTimeStamp(value.AsDateTime()).Date); break;
    case ftTime: put(db::DateTimeToTimeStamp(value.AsDateTime()).Time); break;
    case ftDateTime: put(db::TimeStampToMSecs(db::DateTimeToTimeStamp(value.AsDateTime()))); break;
    default: break;
  }
  return true;
}

Variant TdxCustomMemData::StoredValueToVariant(const TdxMemField* field, const std::uint8_t* value) {
  if (value == nullptr) return Null;
  switch (field->DataType) {
    case ftString:
    case ftGuid:
      return Variant(rtl::AnsiToString(
          std::string_view(reinterpret_cast<const char*>(value), AnsiLength(value, field->DataSize))));
    case ftWideString: {
      String text;
      const std::size_t n = WideLength(value, field->DataSize);
      for (std::size_t i = 0; i < n; ++i) text.push_back(WideAt(value, i));
      return Variant(std::move(text));
    }
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftShortint:
    case ftByte: return Variant(static_cast<std::int32_t>(GetNumber(field, value)));
    case ftLargeint: return Variant(Read<std::int64_t>(value));
    case ftBoolean: return Variant(Read<std::int16_t>(value) != 0);
    case ftFloat:
    case ftCurrency: return Variant(Read<double>(value));
    case ftExtended: return Variant(db::ExtendedToDouble(value));
    case ftBCD: {
      Currency c;
      if (!db::BcdToCurr(Read<db::TBcd>(value), c)) return Null;
      return Variant(c);
    }
    case ftDate:
    case ftTime:
    case ftDateTime: return VarFromDateTime(StoredDateTime(field->DataType, value));
    default: return Null;
  }
}

bool TdxCustomMemData::ReadRowNumber(int row, const TField* field, double& value) const {
  if (!IsCursorOpen() || row < 0 || row >= VisibleCount()) return false;
  const TdxMemField* mf = MemFieldOf(field);
  if (mf == nullptr) return false;
  const std::uint8_t* record = store_->Record(VisibleToStore(row));
  if (TdxMemRecordReader::IsNull(record, mf)) return false;
  if (!TdxMemRecordReader::IsNumber(mf)) return TDataSet::ReadRowNumber(row, field, value);
  value = TdxMemRecordReader::Number(record, mf);
  return true;
}

// ---------------------------------------------------------------- sorting

bool TdxCustomMemData::Sorted() const { return sortField_ != nullptr && MemFieldOf(sortField_) != nullptr; }

void TdxCustomMemData::SortRecords(const TdxMemField* field, TdxSortOptions options,
                                   memdata::RecordList& records, std::vector<int>* positions,
                                   std::vector<std::uint64_t>* keys, int* nullCount) const {
  const bool ci = options.Contains(soCaseInsensitive);
  const bool desc = options.Contains(soDesc);
  const TdxMemField* recId = recIdField_ != nullptr ? recIdMem_ : nullptr;
  std::vector<SortItem> nulls, values;
  values.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::uint8_t* record = records[i];
    std::int64_t tie = static_cast<std::int64_t>(i);
    if (recId != nullptr) {
      const std::uint8_t* id = StoredValueOf(record, recId);
      tie = id != nullptr ? GetNumber(recId, id) : INT64_MIN;
    }
    const std::int32_t position = positions != nullptr ? (*positions)[i] : static_cast<std::int32_t>(i);
    const std::uint8_t* value = StoredValueOf(record, field);
    if (value == nullptr)
      nulls.push_back({0, record, tie, position, records.Slot(i)});
    else
      values.push_back({OrderKey(field, value, ci), record, tie, position, records.Slot(i)});
  }
  std::sort(nulls.begin(), nulls.end(), [](const SortItem& a, const SortItem& b) { return a.tie < b.tie; });
  const bool prefix = KeyIsPrefix(field->DataType);
  const int offset = field->ValueOffset;
  const bool outside = field->Outside;
  std::sort(values.begin(), values.end(), [&](const SortItem& a, const SortItem& b) {
    if (a.key != b.key) return desc ? a.key > b.key : a.key < b.key;
    if (prefix) {
      const int c = outside ? CompareValues(field, StoredValueOf(a.record, field), StoredValueOf(b.record, field), ci)
                            : CompareValues(field, a.record + offset, b.record + offset, ci);
      if (c != 0) return desc ? c > 0 : c < 0;
    }
    return a.tie < b.tie;
  });
  std::size_t i = 0;
  if (keys != nullptr) keys->resize(records.size());
  for (const auto* part : {&nulls, &values})
    for (const SortItem& item : *part) {
      records.SetSlot(i, item.slot);
      if (positions != nullptr) (*positions)[i] = item.position;
      if (keys != nullptr) (*keys)[i] = item.key;
      ++i;
    }
  if (nullCount != nullptr) *nullCount = static_cast<int>(nulls.size());
}

bool TdxCustomMemData::SearchRecords(const memdata::RecordList& records, const TdxMemField* field,
                                     const std::uint8_t* key, TdxSortOptions options, int& out, int lo,
                                     int hi) const {
  out = -1;
  const int count = static_cast<int>(records.size());
  if (count == 0 || field == nullptr) return false;
  if (hi < 0) hi = count - 1;
  const bool ci = options.Contains(soCaseInsensitive);
  const bool desc = options.Contains(soDesc);
  const auto c = [&](int i) {
    return CompareValues(field, key, StoredValueOf(records[static_cast<std::size_t>(i)], field), ci);
  };
  const auto firstEqual = [&](int i) {
    while (i > 0 && c(i - 1) == 0) --i;
    return i;
  };
  if (!desc) {
    const int c0 = c(lo);
    if (c0 <= 0) {
      if (c0 != 0) return false;
      out = lo;
      return true;
    }
  } else {
    const int ch = c(hi);
    if (ch <= 0) {
      if (ch != 0) return false;
      out = firstEqual(hi);
      return true;
    }
  }
  for (;;) {
    if (hi - lo == 1) {
      if (out == lo) lo = hi;
      if (out == hi) hi = lo;
    }
    out = lo + (hi - lo) / 2;
    int d = c(out);
    if (d == 0) break;
    if (desc) d = -d;
    if (d > 0)
      lo = out;
    else
      hi = out;
    if (lo == hi) break;
  }
  int d = c(out);
  if (desc) d = -d;
  if (d != 0) {
    if (out < count - 1 && d > 0) ++out;
    return false;
  }
  out = firstEqual(out);
  return true;
}

void TdxCustomMemData::MakeSort() {
  if (loading_ || !IsCursorOpen()) return;
  if (State() == dsEdit || State() == dsInsert) CheckBrowseMode();
  sortField_ = sortedField_.empty() ? nullptr : InternalFindField(sortedField_);
  const TdxMemField* field = MemFieldOf(sortField_);
  if (field == nullptr) return;
  SortRecords(field, sortOptions_, store_->records_, nullptr);
  SetDirtyIndexes();
  UpdateFilters();
}

void TdxCustomMemData::SetSortedField(const String& name) {
  if (name == sortedField_) {
    sortField_ = (IsCursorOpen() && !loading_ && !name.empty()) ? InternalFindField(name) : nullptr;
    return;
  }
  sortedField_ = name;
  if (name.empty()) {
    sortField_ = nullptr;
    return;
  }
  MakeSort();
}

void TdxCustomMemData::SetSortOptions(TdxSortOptions options) {
  if (options == sortOptions_) return;
  sortOptions_ = options;
  MakeSort();
}

void TdxCustomMemData::KeepSortOrder() {
  const TdxMemField* field = MemFieldOf(sortField_);
  auto& records = store_->records_;
  const int count = static_cast<int>(records.size());
  const int cur = curRec_;
  if (field == nullptr || cur < 0 || cur >= count) return;
  const bool ci = sortOptions_.Contains(soCaseInsensitive);
  const int dir = sortOptions_.Contains(soDesc) ? -1 : 1;
  const std::uint8_t* key = StoredValueOf(records[static_cast<std::size_t>(cur)], field);
  const auto withRecord = [&](int i) {
    return CompareValues(field, key, StoredValueOf(records[static_cast<std::size_t>(i)], field), ci);
  };
  int lo = 0, hi = count - 1;
  if (cur == 0 || withRecord(cur - 1) != -dir) {
    if (cur < count - 1 && withRecord(cur + 1) == dir) lo = cur + 1;
  } else {
    hi = cur - 1;
  }
  int target = -1;
  SearchRecords(records, field, key, sortOptions_, target, lo, hi);
  if (target == -1) {
    const int other = cur == 0 ? 1 : 0;
    target = withRecord(other) != -dir ? count - 1 : other;
  }
  if (target < 0) target = 0;
  if (cur < target && -withRecord(target) == dir) --target;
  target = std::clamp(target, 0, count - 1);
  MoveStoreRecord(cur, target);
}

// ---------------------------------------------------------------- indexes

void TdxMemIndex::SetFieldName(const String& name) {
  if (AnsiSameText(name, fieldName_) && (field_ != nullptr || name.empty())) return;
  if (name.empty()) {
    fieldName_.clear();
    field_ = nullptr;
    SetDirty();
    return;
  }
  TField* field = dataSet_->FieldByName(name);
  fieldName_ = field->FieldName();
  field_ = field;
  SetDirty();
}

void TdxMemIndex::SetSortOptions(TdxSortOptions options) {
  if (options == sortOptions_) return;
  sortOptions_ = options;
  SetDirty();
}

void TdxMemIndex::Assign(const TdxMemIndex& source) {
  SetFieldName(source.fieldName_);
  SetSortOptions(source.sortOptions_);
}

void TdxMemIndex::SetDirty() {
  dirty_ = true;
  narrowTree_.Clear();
  wideTree_.Clear();
  nullCount_ = 0;
  firstNull_ = -1;
  memField_ = nullptr;
}

namespace {

// Integer fields of up to 32 bits: their order keys, less the bits all of them share.
bool NarrowKeys(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftShortint:
    case ftByte:
    case ftBoolean: return true;
    default: return false;
  }
}

// The search key of an order key: descending indexes complement theirs, so that every tree ascends.
template <class K>
K TreeKey(std::uint64_t orderKey, bool desc) {
  K key;
  if constexpr (sizeof(K) == sizeof(std::uint32_t))
    key = static_cast<K>(orderKey) ^ K{0x80000000u};  // SignedKey of a 32-bit value
  else
    key = orderKey;
  return desc ? static_cast<K>(~key) : key;
}

// The keys of a line ascend: the count of those below the wanted one is where the first that is not
// below stands.
template <class K, std::size_t N>
[[gnu::always_inline]] inline std::size_t CountBelow(const K (&keys)[N], K wanted) {
  unsigned count = 0;
  for (std::size_t i = 0; i < N; ++i) count += keys[i] < wanted ? 1 : 0;
  return count;
}

#if defined(__SSE2__)
[[gnu::always_inline]] inline std::size_t CountBelow(const std::uint32_t (&keys)[16], std::uint32_t wanted) {
  // Signed comparisons of the keys less 2^31 order them as unsigned ones.
  const __m128i bias = _mm_set1_epi32(INT32_MIN);
  const __m128i w = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(wanted)), bias);
  const auto* lanes = reinterpret_cast<const __m128i*>(keys);
  const auto below = [&](int i) {
    return static_cast<unsigned>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(_mm_xor_si128(_mm_load_si128(lanes + i), bias), w))));
  };
  const unsigned mask = below(0) | below(1) << 4 | below(2) << 8 | below(3) << 12;
  return static_cast<std::size_t>(__builtin_ctz(~mask));
}
#endif

}  // namespace

template <class K>
void memdata::IndexTree<K>::Clear() {
  blocks_.reset();
  blockCount_ = 0;
  std::vector<Line>().swap(levels_);
  levelCount_ = 0;
  size_ = 0;
}

template <class K>
void memdata::IndexTree<K>::Build(const std::vector<K>& keys, const RecordList* records,
                                  const std::vector<int>& positions, std::size_t from) {
  Clear();
  size_ = keys.size() - from;
  const auto lines = [](std::size_t n) { return (n + kWidth - 1) / kWidth; };
  blockCount_ = lines(size_);
  blocks_.reset(static_cast<Block*>(memdata::AllocateLarge(blockCount_ * sizeof(Block))));
  std::uninitialized_default_construct_n(blocks_.get(), blockCount_);
  for (std::size_t b = 0; b < blockCount_; ++b) {
    Block& block = blocks_[b];
    for (std::size_t k = 0; k < kWidth; ++k) {
      const std::size_t i = b * kWidth + k;
      const bool real = i < size_;
      block.keys.keys[k] = real ? keys[from + i] : ~K{0};
      block.positions[k] = real ? positions[from + i] : -1;
      block.records[k] = real && records != nullptr ? (*records)[from + i] : nullptr;
    }
  }
  // Each level holds the largest key of every line below it; the padding's keys are the largest.
  std::vector<std::vector<Line>> built;
  std::vector<K> below(blockCount_);
  for (std::size_t b = 0; b < blockCount_; ++b) below[b] = KeyAt(std::min(size_, (b + 1) * kWidth) - 1);
  while (below.size() > 1) {
    std::vector<Line> level(lines(below.size()));
    std::vector<K> above(level.size());
    for (std::size_t l = 0; l < level.size(); ++l) {
      for (std::size_t k = 0; k < kWidth; ++k) {
        const std::size_t i = l * kWidth + k;
        level[l].keys[k] = i < below.size() ? below[i] : ~K{0};
      }
      above[l] = below[std::min(below.size(), (l + 1) * kWidth) - 1];
    }
    built.push_back(std::move(level));
    below = std::move(above);
  }
  for (auto level = built.rbegin(); level != built.rend(); ++level) {
    levelStart_[levelCount_] = levels_.size();
    levelLines_[levelCount_++] = level->size();
    levels_.insert(levels_.end(), level->begin(), level->end());
  }
  DecideGuessing();
}

template <class K>
std::size_t memdata::IndexTree<K>::GuessBlock(K wanted) const {
  const auto at = static_cast<std::size_t>(static_cast<double>(wanted - low_) * scale_) / kWidth;
  return std::min(at, blockCount_ - 1);
}

template <class K>
void memdata::IndexTree<K>::DecideGuessing() {
  guessing_ = false;
  // A small index stays in the caches, and its levels cost little.
  constexpr std::size_t kGuessFrom = 1 << 14;
  if (size_ < kGuessFrom) return;
  low_ = KeyAt(0);
  high_ = KeyAt(size_ - 1);
  if (high_ <= low_) return;
  scale_ = static_cast<double>(size_ - 1) / static_cast<double>(high_ - low_);
  // A wrong guess costs a wasted read of a block: seven in eight must be right.
  constexpr std::size_t kSamples = 256;
  std::size_t right = 0;
  for (std::size_t s = 0; s < kSamples; ++s) {
    const K key = KeyAt((2 * s + 1) * size_ / (2 * kSamples));
    right += GuessBlock(key) == WalkLevels(key) / kWidth ? 1 : 0;
  }
  guessing_ = right * 8 >= kSamples * 7;
}

template <class K>
std::size_t memdata::IndexTree<K>::LowerBound(K wanted) const {
  if (guessing_ && wanted > low_ && wanted <= high_) {
    // Right when the block before ends below the wanted key and this one does not.
    const std::size_t at = GuessBlock(wanted);
    const auto* block = reinterpret_cast<const char*>(&blocks_[at]);
    for (std::size_t byte = 64; byte < sizeof(Block); byte += 64) __builtin_prefetch(block + byte);
    const K* keys = blocks_[at].keys.keys;
    if ((at == 0 || blocks_[at - 1].keys.keys[kWidth - 1] < wanted) && wanted <= keys[kWidth - 1])
      return at * kWidth + CountBelow(blocks_[at].keys.keys, wanted);
  }
  return WalkLevels(wanted);
}

template <class K>
std::size_t memdata::IndexTree<K>::WalkLevels(K wanted) const {
  if (size_ == 0) return 0;
  // The count of keys below the wanted one in a line names the line to read on the level below.
  std::size_t at = 0;
  for (std::size_t level = 0; level < levelCount_; ++level) {
    if (at >= levelLines_[level]) return size_;
    at = at * kWidth + CountBelow(levels_[levelStart_[level] + at].keys, wanted);
  }
  if (at >= blockCount_) return size_;
  // The whole block: the entry found is read next.
  const auto* block = reinterpret_cast<const char*>(&blocks_[at]);
  for (std::size_t byte = 64; byte < sizeof(Block); byte += 64) __builtin_prefetch(block + byte);
  return at * kWidth + CountBelow(blocks_[at].keys.keys, wanted);
}

template class memdata::IndexTree<std::uint32_t>;
template class memdata::IndexTree<std::uint64_t>;

void TdxMemIndex::Prepare() {
  if (!dirty_ || field_ == nullptr) return;
  const TdxMemField* field = dataSet_->MemFieldOf(field_);
  if (field == nullptr) return;
  memdata::RecordList records = dataSet_->store_->records_;
  std::vector<int> positions(records.size());
  std::iota(positions.begin(), positions.end(), 0);
  std::vector<std::uint64_t> keys;
  dataSet_->SortRecords(field, sortOptions_, records, &positions, &keys, &nullCount_);
  firstNull_ = nullCount_ > 0 ? positions.front() : -1;
  memField_ = field;
  const bool desc = sortOptions_.Contains(soDesc);
  const auto from = static_cast<std::size_t>(nullCount_);
  narrow_ = NarrowKeys(field->DataType);
  if (narrow_) {
    std::vector<std::uint32_t> narrow(keys.size());
    for (std::size_t i = from; i < keys.size(); ++i) narrow[i] = TreeKey<std::uint32_t>(keys[i], desc);
    std::vector<std::uint64_t>().swap(keys);
    narrowTree_.Build(narrow, &records, positions, from);
  } else {
    for (std::size_t i = from; i < keys.size(); ++i) keys[i] = TreeKey<std::uint64_t>(keys[i], desc);
    wideTree_.Build(keys, &records, positions, from);
  }
  dirty_ = false;
}

// Order keys decide alone except between texts with equal keys, which compare their values.
template <class K>
bool TdxMemIndex::FindIn(const memdata::IndexTree<K>& tree, const TdxMemField* field, const std::uint8_t* key,
                         K wanted, int& storePosition, const std::uint8_t*& record) const {
  std::size_t i = tree.LowerBound(wanted);
  if (i == tree.Size() || tree.KeyAt(i) != wanted) return false;
  const bool ci = sortOptions_.Contains(soCaseInsensitive);
  if (KeyIsPrefix(field->DataType)) {
    // The first of the equal keys whose value is not below the key's.
    const bool desc = sortOptions_.Contains(soDesc);
    const auto valueBelow = [&](std::size_t at) {
      const int c = TdxCustomMemData::CompareValues(field, StoredValueOf(tree.RecordAt(at), field), key, ci);
      return desc ? c > 0 : c < 0;
    };
    // Usually the run is one entry long, and the next entry tells so.
    std::size_t end = i + 1;
    if (end < tree.Size() && tree.KeyAt(end) == wanted)
      end = wanted == ~K{0} ? tree.Size() : tree.LowerBound(static_cast<K>(wanted + 1));
    std::size_t n = end - i;
    while (n > 0) {
      const std::size_t half = n / 2;
      if (valueBelow(i + half)) {
        i += half + 1;
        n -= half + 1;
      } else {
        n = half;
      }
    }
    if (i == tree.Size() || tree.KeyAt(i) != wanted ||
        TdxCustomMemData::CompareValues(field, StoredValueOf(tree.RecordAt(i), field), key, ci) != 0)
      return false;
  }
  // The caller reads the record next, and its place in the record list.
  const int position = tree.PositionAt(i);
  record = tree.RecordAt(i);
  // Both ends: a record may lie across two cache lines, and the cursor move copies all of it.
  __builtin_prefetch(record);
  __builtin_prefetch(record + dataSet_->store_->storedWidth_ + 3);
  __builtin_prefetch(dataSet_->store_->records_.SlotData() + position);
  storePosition = position;
  return true;
}

bool TdxMemIndex::Find(const std::uint8_t* key, int& storePosition, const std::uint8_t*& record) {
  record = nullptr;
  if (dirty_) Prepare();
  if (IsDirty()) return false;
  if (key == nullptr) {
    if (nullCount_ == 0) return false;
    storePosition = firstNull_;
    return true;
  }
  // Any change of the layout makes the index dirty.
  const TdxMemField* field = memField_;
  const std::uint64_t wanted = OrderKey(field, key, sortOptions_.Contains(soCaseInsensitive));
  const bool desc = sortOptions_.Contains(soDesc);
  if (narrow_) return FindIn(narrowTree_, field, key, TreeKey<std::uint32_t>(wanted, desc), storePosition, record);
  return FindIn(wideTree_, field, key, TreeKey<std::uint64_t>(wanted, desc), storePosition, record);
}

void TdxCustomMemData::SetDirtyIndexes() {
  for (int i = 0; i < indexes_->Count(); ++i) indexes_->Items(i)->SetDirty();
}

// ---------------------------------------------------------------- filtering

bool TdxCustomMemData::AcceptRecord(int storeIndex) {
  LoadBuffer(storeIndex, filterBuffer_.get());
  filterBuffer_->data[static_cast<std::size_t>(store_->recordWidth_ + 4)] = bfCurrent;
  const TDataSetState saved = SetTempState(dsFilter);
  bool accept = true;
  try {
    CalculateFields(filterBuffer_.get());
    OnFilterRecord()(this, accept);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return accept;
}

void TdxCustomMemData::UpdateFilters() {
  if (!IsCursorOpen()) return;
  const bool disabledHere = !ControlsDisabled();
  if (disabledHere) DisableControls();
  try {
    filterList_.clear();
    filterInForce_ = false;
    filterCur_ = -1;
    if (Filtered() && OnFilterRecord()) {
      for (int i = 0; i < store_->RecordCount(); ++i)
        if (AcceptRecord(i)) filterList_.push_back(i + 1);
      filterInForce_ = true;
      if (!filterList_.empty()) {
        filterCur_ = 0;
        curRec_ = filterList_.front() - 1;
      } else {
        curRec_ = -1;
      }
    } else {
      curRec_ = store_->RecordCount() > 0 ? 0 : -1;
    }
    if (State() == dsBrowse) RefreshBuffer();
  } catch (...) {
    if (disabledHere) EnableControls();
    throw;
  }
  if (disabledHere) EnableControls();
}

void TdxCustomMemData::UpdateFilterRecord() {
  if (!filterInForce_ || curRec_ < 0 || curRec_ >= store_->RecordCount()) return;
  if (AcceptRecord(curRec_)) return;
  const auto it = std::lower_bound(filterList_.begin(), filterList_.end(), curRec_ + 1);
  if (it != filterList_.end() && *it == curRec_ + 1) filterList_.erase(it);
}

void TdxCustomMemData::SetFiltered(bool value) {
  if (value == Filtered()) return;
  if (Active()) CheckBrowseMode();
  TDataSet::SetFiltered(value);
  if (Active()) UpdateFilters();
}

void TdxCustomMemData::SetOnFilterRecord(const TFilterRecordEvent& handler) {
  if (Active()) CheckBrowseMode();
  TDataSet::SetOnFilterRecord(handler);
  if (Active()) UpdateFilters();
}

void TdxCustomMemData::SetFilteredRecNo(int storePosition) {
  if (!IsCursorOpen() || storePosition < 1 || storePosition > store_->RecordCount()) return;
  if (!filterInForce_) {
    SetRecNo(storePosition);
    return;
  }
  const auto it = std::lower_bound(filterList_.begin(), filterList_.end(), storePosition);
  if (it != filterList_.end() && *it == storePosition) SetRecNo(static_cast<int>(it - filterList_.begin()) + 1);
}

// ---------------------------------------------------------------- searching

const std::vector<const TdxMemField*>& TdxCustomMemData::LocateFields(const String& keyFields) {
  if (!locateFields_.empty() && keyFields == locateKeyFields_) return locateFields_;
  locateFields_.clear();
  const auto resolve = [this](const String& name) {
    TField* f = InternalFindField(name);
    if (f == nullptr) DatabaseErrorFmt(db::SFieldNotFound, {name}, this);
    const TdxMemField* mf = MemFieldOf(f);
    if (mf == nullptr) DatabaseErrorFmt(db::SFieldUnsupportedType, {name}, this);
    return mf;
  };
  std::vector<String> names;
  if (keyFields.find(u';') == String::npos) {
    names.push_back(Trim(keyFields));
    if (names[0].empty()) DatabaseErrorFmt(db::SFieldNotFound, {keyFields}, this);
  } else {
    names = db::SplitFieldNames(keyFields);
    if (names.empty()) DatabaseErrorFmt(db::SFieldNotFound, {keyFields}, this);
  }
  std::vector<const TdxMemField*> fields;
  for (const String& name : names) fields.push_back(resolve(name));
  locateKeyFields_ = keyFields;
  locateFields_ = std::move(fields);
  return locateFields_;
}

int TdxCustomMemData::LocateRecord(const String& keyFields, const Variant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  if (HasCurrentRecord()) InternalSetToRecord(ActiveBuffer());
  const std::vector<const TdxMemField*>& fields = LocateFields(keyFields);
  if (VisibleCount() == 0) return -1;

  // A single key field; several fields need their values as an array.
  const TdxMemField* single = fields.size() == 1 ? fields[0] : nullptr;
  const bool isArray = keyValues.IsArray();
  if (single == nullptr && !isArray) return -1;
  const int low = isArray ? VarArrayLowBound(keyValues, 1) : 0;
  const bool ci = options.Contains(loCaseInsensitive);
  const bool partial = options.Contains(loPartialKey);
  const bool caseAsSorted = ci == sortOptions_.Contains(soCaseInsensitive);

  if (single != nullptr && !filterInForce_ && caseAsSorted) {
    const bool bySort = Sorted() && single->Field == sortField_;
    TdxMemIndex* index = nullptr;
    if (!bySort)
      for (int i = 0; i < indexes_->Count() && index == nullptr; ++i)
        if (indexes_->Items(i)->field_ == single->Field) index = indexes_->Items(i);
    if (bySort || index != nullptr) {
      KeyBuffer buffer(single->DataSize);
      const std::uint8_t* key =
          ConvertToStoredForm(single, isArray ? keyValues[low] : keyValues, buffer.Data()) ? buffer.Data() : nullptr;
      int pos = -1;
      const std::uint8_t* record = nullptr;
      if (bySort) {
        if (!SearchRecords(store_->records_, single, key, sortOptions_, pos) && !partial) return -1;
      } else if (!index->Find(key, pos, record)) {
        return -1;
      }
      if (pos < 0 || pos >= store_->RecordCount()) return -1;
      // The index's record is read only when the store still holds it there. Hidden from the compiler,
      // it is not replaced by the store's equal pointer, so the processor reads it while the store's
      // list is still being fetched.
      const std::uint8_t* early = record;
      asm("" : "+r"(early));
      const std::uint8_t* listed = store_->Record(pos);
      const std::uint8_t* stored = listed == record ? StoredValueOf(early, single) : StoredValueOf(listed, single);
      bool confirmed;
      if (key == nullptr || stored == nullptr)
        confirmed = key == stored;
      else if (IsStringType(single->DataType))
        confirmed = PartialMatch(single, key, stored, ci, partial);
      else if (ExactBytes(single->DataType))
        confirmed = SameBytes(key, stored, single->DataSize);
      else
        confirmed = CompareValues(single, key, stored, false) == 0;
      return confirmed ? pos : -1;
    }
  }

  // A lone key, the usual case (a lookup field's on each row it calculates), stays on the stack.
  std::optional<KeyBuffer> loneBuffer;
  const std::uint8_t* loneKey[1] = {nullptr};
  std::vector<KeyBuffer> buffers;
  std::vector<const std::uint8_t*> keyList;
  const std::uint8_t* const* keys = loneKey;
  if (fields.size() == 1) {
    loneBuffer.emplace(fields[0]->DataSize);
    if (ConvertToStoredForm(fields[0], isArray ? keyValues[low] : keyValues, loneBuffer->Data()))
      loneKey[0] = loneBuffer->Data();
  } else {
    buffers.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      buffers.emplace_back(fields[i]->DataSize);
      const Variant& v = isArray ? keyValues[low + static_cast<int>(i)] : keyValues;
      keyList.push_back(ConvertToStoredForm(fields[i], v, buffers.back().Data()) ? buffers.back().Data() : nullptr);
    }
    keys = keyList.data();
  }
  // A lone integer key compares equal exactly when its bytes do.
  if (fields.size() == 1 && keys[0] != nullptr && ExactBytes(fields[0]->DataType)) {
    const TdxMemField* field = fields[0];
    const auto scan = [&](auto wanted) {
      using T = decltype(wanted);
      const int visible = VisibleCount();
      for (int v = 0; v < visible; ++v) {
        if (v + kScanAhead < visible) __builtin_prefetch(store_->Record(VisibleToStore(v + kScanAhead)) + field->NullOffset);
        const std::uint8_t* record = store_->Record(VisibleToStore(v));
        if (HasValue(record, field) && Read<T>(record + field->ValueOffset) == wanted) return v;
      }
      return -1;
    };
    switch (field->DataSize) {
      case 1: return scan(Read<std::uint8_t>(keys[0]));
      case 2: return scan(Read<std::uint16_t>(keys[0]));
      case 4: return scan(Read<std::uint32_t>(keys[0]));
      default: return scan(Read<std::uint64_t>(keys[0]));
    }
  }
  const int visible = VisibleCount();
  for (int v = 0; v < visible; ++v) {
    if (v + kScanAhead < visible) __builtin_prefetch(store_->Record(VisibleToStore(v + kScanAhead)));
    const std::uint8_t* record = store_->Record(VisibleToStore(v));
    bool all = true;
    for (std::size_t i = 0; i < fields.size() && all; ++i) {
      const std::uint8_t* stored = StoredValueOf(record, fields[i]);
      if (keys[i] == nullptr || stored == nullptr)
        all = keys[i] == stored;
      else if (IsStringType(fields[i]->DataType) && !options.Empty())
        all = PartialMatch(fields[i], keys[i], stored, ci, partial);
      else
        all = CompareValues(fields[i], keys[i], stored, ci) == 0;
    }
    if (all) return v;
  }
  return -1;
}

bool TdxCustomMemData::Locate(const String& keyFields, const Variant& keyValues, TLocateOptions options) {
  const int found = LocateRecord(keyFields, keyValues, options);
  if (found < 0) return false;
  if (found + 1 == RecNo()) {
    RefreshBuffer();
  } else {
    // SetRecNo without its browse check: LocateRecord has just made it, and a found record is visible.
    ScrollTo(found);
  }
  return true;
}

Variant TdxCustomMemData::Lookup(const String& keyFields, const Variant& keyValues, const String& resultFields) {
  const int found = LocateRecord(keyFields, keyValues, {});
  if (found < 0) return Null;
  const int position = VisibleToStore(found);
  const auto valueOf = [&](const String& name) -> Variant {
    TField* f = InternalFindField(name);
    if (f == nullptr) return Null;
    return ValueAt(position, f);
  };
  if (resultFields.find(u';') == String::npos) {
    // A lookup field asks for the same lone result on every row it calculates.
    if (lookupResultField_ == nullptr || resultFields != lookupResultName_) {
      TField* f = InternalFindField(resultFields);
      if (f == nullptr) return Null;
      lookupResultName_ = resultFields;
      lookupResultField_ = f;
    }
    return ValueAt(position, lookupResultField_);
  }
  const std::vector<String> names = db::SplitFieldNames(resultFields);
  Variant result = VarArrayCreate(0, static_cast<int>(names.size()) - 1);
  for (std::size_t i = 0; i < names.size(); ++i) result[static_cast<int>(i)] = valueOf(names[i]);
  return result;
}

Variant TdxCustomMemData::ValueAt(int position, TField* f) {
  if (f->IsBlob()) {
    const RawByteString* blob = store_->Blob(position, f->StorageIndex());
    return Variant(blob != nullptr ? *blob : AnsiString());
  }
  const TdxMemField* mf = MemFieldOf(f);
  return mf != nullptr ? StoredValueToVariant(mf, store_->Value(position, mf)) : Variant(Null);
}

int TdxCustomMemData::GetRecNoByFieldValue(const Variant& value, const String& fieldName) {
  const int found = LocateRecord(fieldName, value, {});
  return found < 0 ? -1 : found + 1;
}

int TdxCustomMemData::GetValueCount(const String& fieldName, const Variant& value) {
  TField* f = InternalFindField(fieldName);
  const TdxMemField* field = MemFieldOf(f);
  if (field == nullptr) return -1;
  int count = 0;
  if (value.IsNull() || value.IsEmpty()) {
    for (int i = 0; i < store_->RecordCount(); ++i)
      if (store_->Value(i, field) == nullptr) ++count;
    return count;
  }
  KeyBuffer key(field->DataSize);
  try {
    ConvertToStoredForm(field, value, key.Data());
  } catch (const Exception&) {
    return -1;
  }
  const bool ci = sortOptions_.Contains(soCaseInsensitive);
  for (int i = 0; i < store_->RecordCount(); ++i) {
    if (i + kScanAhead < store_->RecordCount()) __builtin_prefetch(store_->Record(i + kScanAhead));
    const std::uint8_t* stored = store_->Value(i, field);
    if (stored != nullptr && CompareValues(field, key.Data(), stored, ci) == 0) ++count;
  }
  return count;
}

bool TdxCustomMemData::GotoNearest(const std::uint8_t* value, TdxSortOptions options, int& index) {
  index = -1;
  if (loading_ || !Sorted()) return false;
  return SearchRecords(store_->records_, MemFieldOf(sortField_), value, options, index);
}
