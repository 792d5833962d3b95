#include "Platform/Db/Fields.h"

#include "Platform/Db/DataSet.h"
#include "Platform/Rtl/NameIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

using db::DatabaseError;
using db::DatabaseErrorFmt;

namespace {

// A byte buffer for one value: on the stack for the usual sizes.
class ValueBuffer {
 public:
  explicit ValueBuffer(int size) : size_(size < 1 ? 1 : size) {
    // Only the value's own bytes are zeroed: a text field's value is read for every cell printed.
    if (size_ > static_cast<int>(sizeof small_)) heap_.assign(static_cast<std::size_t>(size_), 0);
    else std::memset(small_, 0, static_cast<std::size_t>(size_));
  }
  std::uint8_t* Data() { return heap_.empty() ? small_ : heap_.data(); }
  int Size() const { return size_; }

 private:
  int size_;
  std::uint8_t small_[256];
  std::vector<std::uint8_t> heap_;
};

// Round half to even, as the original's Round.
std::int64_t RoundToInt64(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

}  // namespace

// ---------------------------------------------------------------- TField

VESK_DEFINE_CLASS(TField, TComponent, nullptr, nullptr)
VESK_DEFINE_CLASS(TNumericField, TField, nullptr, nullptr)
VESK_DEFINE_CLASS(TStringField, TField, &vcl::Construct<TStringField>, nullptr)
VESK_DEFINE_CLASS(TWideStringField, TStringField, &vcl::Construct<TWideStringField>, nullptr)
VESK_DEFINE_CLASS(TGuidField, TStringField, &vcl::Construct<TGuidField>, nullptr)
VESK_DEFINE_CLASS(TIntegerField, TNumericField, &vcl::Construct<TIntegerField>, nullptr)
VESK_DEFINE_CLASS(TSmallintField, TIntegerField, &vcl::Construct<TSmallintField>, nullptr)
VESK_DEFINE_CLASS(TWordField, TIntegerField, &vcl::Construct<TWordField>, nullptr)
VESK_DEFINE_CLASS(TShortintField, TIntegerField, &vcl::Construct<TShortintField>, nullptr)
VESK_DEFINE_CLASS(TByteField, TIntegerField, &vcl::Construct<TByteField>, nullptr)
VESK_DEFINE_CLASS(TAutoIncField, TIntegerField, &vcl::Construct<TAutoIncField>, nullptr)
VESK_DEFINE_CLASS(TLargeintField, TNumericField, &vcl::Construct<TLargeintField>, nullptr)
VESK_DEFINE_CLASS(TFloatField, TNumericField, &vcl::Construct<TFloatField>, nullptr)
VESK_DEFINE_CLASS(TCurrencyField, TFloatField, &vcl::Construct<TCurrencyField>, nullptr)
VESK_DEFINE_CLASS(TExtendedField, TFloatField, &vcl::Construct<TExtendedField>, nullptr)
VESK_DEFINE_CLASS(TBCDField, TNumericField, &vcl::Construct<TBCDField>, nullptr)
VESK_DEFINE_CLASS(TFMTBCDField, TNumericField, &vcl::Construct<TFMTBCDField>, nullptr)
VESK_DEFINE_CLASS(TBooleanField, TField, &vcl::Construct<TBooleanField>, nullptr)
VESK_DEFINE_CLASS(TDateTimeField, TField, &vcl::Construct<TDateTimeField>, nullptr)
VESK_DEFINE_CLASS(TDateField, TDateTimeField, &vcl::Construct<TDateField>, nullptr)
VESK_DEFINE_CLASS(TTimeField, TDateTimeField, &vcl::Construct<TTimeField>, nullptr)
VESK_DEFINE_CLASS(TSQLTimeStampField, TField, &vcl::Construct<TSQLTimeStampField>, nullptr)
VESK_DEFINE_CLASS(TBlobField, TField, &vcl::Construct<TBlobField>, nullptr)
VESK_DEFINE_CLASS(TMemoField, TBlobField, &vcl::Construct<TMemoField>, nullptr)
VESK_DEFINE_CLASS(TWideMemoField, TMemoField, &vcl::Construct<TWideMemoField>, nullptr)
VESK_DEFINE_CLASS(TGraphicField, TBlobField, &vcl::Construct<TGraphicField>, nullptr)
VESK_DEFINE_CLASS(TAggregateField, TField, &vcl::Construct<TAggregateField>, nullptr)

// A field heeds others only for its lookup data set, which it watches.
TField::TField(TComponent* owner) : TComponent(owner) { SetQuietNotification(true); }

TField::~TField() {
  DetachFromDataSet();
  if (lookupDataSet_ != nullptr) RemoveFreeNotification(lookupDataSet_);
}

void TField::SetLookupDataSet(TDataSet* dataSet) {
  if (dataSet == lookupDataSet_) return;
  if (lookupDataSet_ != nullptr) RemoveFreeNotification(lookupDataSet_);
  lookupDataSet_ = dataSet;
  lookupList_.reset();
  if (dataSet != nullptr) FreeNotification(dataSet);
  SetQuietNotification(dataSet == nullptr);
}

void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component != nullptr && component == lookupDataSet_) {
    lookupDataSet_ = nullptr;
    lookupList_.reset();
  }
}

// The lookup data set's results by key, the first row of a key answering as a search would; a list
// that cannot answer (a key of several fields or of no number type, rows the data set cannot read in
// place) sends every record to the search.
struct TField::TLookupList {
  bool usable = false;
  bool wholeKeys = false;  // an integer key matches whole numbers only
  std::unordered_map<double, Variant> results;
};

// The list is of the lookup data set's keys: which of this data set's fields give the key leaves it
// as it is.
void TField::SetKeyFields(const String& names) { keyFields_ = names; }

void TField::SetLookupKeyFields(const String& names) {
  lookupKeyFields_ = names;
  lookupList_.reset();
}

void TField::SetLookupResultField(const String& name) {
  lookupResultField_ = name;
  lookupList_.reset();
}

void TField::SetLookupCache(bool value) {
  lookupCache_ = value;
  lookupList_.reset();
}

void TField::RefreshLookupList() { lookupList_.reset(); }

bool TField::LookupListValue(const Variant& key, Variant& value) {
  TDataSet* lookup = lookupDataSet_;
  if (!lookupCache_ || lookup == nullptr || !lookup->Active()) return false;
  if (lookupList_ == nullptr) {
    lookupList_ = std::make_unique<TLookupList>();
    TField* keyField = lookup->FindField(lookupKeyFields_);
    TField* result = lookup->FindField(lookupResultField_);
    const TFieldType type = keyField != nullptr ? keyField->DataType() : ftUnknown;
    const bool whole = type == ftSmallint || type == ftInteger || type == ftWord || type == ftLargeint || type == ftAutoInc;
    if (result != nullptr && lookup->CanReadRows() && (type == ftFloat || whole)) {
      lookupList_->usable = true;
      lookupList_->wholeKeys = whole;
      const int rows = lookup->RecordCount();
      for (int row = 0; row < rows; ++row) {
        double k = 0;
        if (lookup->ReadRowNumber(row, keyField, k)) lookupList_->results.try_emplace(k, lookup->ReadRowValue(row, result));
      }
    }
  }
  if (!lookupList_->usable || !VarIsNumeric(key) || key.VarType() == varBoolean) return false;
  const double k = key.AsDouble();
  if (std::isnan(k) || (lookupList_->wholeKeys && k != std::trunc(k))) return false;
  const auto found = lookupList_->results.find(k);
  value = found != lookupList_->results.end() ? found->second : Variant(Null);
  return true;
}

static TFields* ListOf(TDataSet* ds, const TField* field) {
  return field->FieldKind() == fkAggregate ? ds->AggFields() : ds->Fields();
}

void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet != nullptr && !fieldName_.empty() && ListOf(dataSet, this)->FindInList(fieldName_) != nullptr)
    DatabaseErrorFmt(db::SDuplicateFieldName, {fieldName_}, dataSet);
  DetachFromDataSet();
  if (dataSet != nullptr) {
    dataSet_ = dataSet;
    ListOf(dataSet, this)->InsertField(this);
    dataSet->FieldAdded(this);
  }
}

void TField::DetachFromDataSet() {
  if (dataSet_ == nullptr) return;
  TDataSet* ds = dataSet_;
  ListOf(ds, this)->RemoveField(this);
  dataSet_ = nullptr;
  ds->FieldRemoved(this);
}

void TField::SetFieldName(const String& name) {
  if (name == fieldName_) return;
  if (dataSet_ != nullptr) {
    TField* other = ListOf(dataSet_, this)->FindInList(name);
    if (other != nullptr && other != this) DatabaseErrorFmt(db::SDuplicateFieldName, {name}, dataSet_);
  }
  const String from = std::exchange(fieldName_, name);
  if (dataSet_ != nullptr) ListOf(dataSet_, this)->FieldRenamed(this, from);
}

void TField::SetDisplayLabel(const String& label) {
  if (label == displayLabel_) return;
  displayLabel_ = label;
  if (dataSet_ != nullptr) dataSet_->DataEvent(deLayoutChange, nullptr);
}

void TField::SetDisplayWidth(int width) {
  if (width == displayWidth_) return;
  displayWidth_ = width;
  if (dataSet_ != nullptr) dataSet_->DataEvent(deLayoutChange, nullptr);
}

void TField::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (dataSet_ != nullptr) dataSet_->DataEvent(deLayoutChange, nullptr);
}

void TField::SetSize(int size) {
  CheckInactive();
  if (size < 0) DatabaseError(db::SInvalidFieldSize, this);
  size_ = size;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (kind == fieldKind_) return;
  CheckInactive();
  if (dataSet_ != nullptr && (kind == fkAggregate) != (fieldKind_ == fkAggregate)) {
    TDataSet* ds = dataSet_;
    DetachFromDataSet();
    fieldKind_ = kind;
    SetDataSet(ds);
    return;
  }
  fieldKind_ = kind;
  if (dataSet_ != nullptr) ListOf(dataSet_, this)->calcAndLookupKnown_ = false;
}

int TField::Index() const { return dataSet_ != nullptr ? ListOf(dataSet_, this)->IndexOf(this) : -1; }

void TField::SetIndex(int index) {
  if (dataSet_ != nullptr) ListOf(dataSet_, this)->MoveField(this, index);
}

bool TField::IsNull() const {
  if (IsBlob()) {
    RawByteString value;
    return dataSet_ == nullptr || !dataSet_->GetBlobFieldData(this, value) || value.empty();
  }
  return !GetData(nullptr);
}

void TField::Clear() { SetData(nullptr); }

void TField::AccessError(std::u16string_view typeName) const {
  DatabaseErrorFmt(db::SFieldAccessError, {DisplayName(), typeName});
}

void TField::RangeError(double value, double min, double max) const {
  DatabaseErrorFmt(db::SFieldRangeError, {value, DisplayName(), min, max});
}

void TField::CheckInactive() const {
  if (dataSet_ != nullptr && dataSet_->Active()) DatabaseError(db::SDataSetOpen, dataSet_);
}

String TField::AsString() const { AccessError(u"String"); }
void TField::SetAsString(const String&) { AccessError(u"String"); }
int TField::AsInteger() const { AccessError(u"Integer"); }
void TField::SetAsInteger(int) { AccessError(u"Integer"); }
std::int64_t TField::AsLargeInt() const { return AsInteger(); }
void TField::SetAsLargeInt(std::int64_t value) {
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    RangeError(static_cast<double>(value), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  SetAsInteger(static_cast<int>(value));
}
double TField::AsFloat() const { AccessError(u"Float"); }
void TField::SetAsFloat(double) { AccessError(u"Float"); }
Currency TField::AsCurrency() const { return Currency(AsFloat()); }
void TField::SetAsCurrency(Currency value) { SetAsFloat(value.ToDouble()); }
bool TField::AsBoolean() const { AccessError(u"Boolean"); }
void TField::SetAsBoolean(bool) { AccessError(u"Boolean"); }
TDateTime TField::AsDateTime() const { AccessError(u"DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError(u"DateTime"); }
AnsiString TField::AsAnsiString() const { return rtl::StringToAnsi(AsString()); }
void TField::SetAsAnsiString(const AnsiString& value) { SetAsString(rtl::AnsiToString(value)); }
Variant TField::AsVariant() const { AccessError(u"Variant"); }

void TField::SetAsVariant(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) {
    Clear();
    return;
  }
  switch (value.VarType()) {
    case varBoolean: SetAsBoolean(value.AsBoolean()); break;
    case varInteger: SetAsInteger(value.AsInteger()); break;
    case varInt64: SetAsLargeInt(value.AsInt64()); break;
    case varDouble: SetAsFloat(value.AsDouble()); break;
    case varCurrency: SetAsCurrency(value.AsCurrency()); break;
    case varDate: SetAsDateTime(value.AsDateTime()); break;
    case varString: SetAsAnsiString(value.AsAnsiString()); break;
    default: SetAsString(value.AsString()); break;
  }
}

String TField::GetText(bool) const { return IsNull() ? String() : AsString(); }
String TField::Text() const { return GetText(false); }
void TField::SetText(const String& text) { SetEditText(text); }
String TField::DisplayText() const { return GetText(true); }

Variant TField::OldValue() const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(db::SDataSetMissing, {DisplayName()});
  return dataSet_->GetOldFieldValue(this);
}

bool TField::CanModify() const {
  return !readOnly_ && dataSet_ != nullptr && dataSet_->CanModify() &&
         (fieldKind_ == fkData || fieldKind_ == fkInternalCalc || fieldKind_ == fkLookup);
}

void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  struct Restore {
    TField* f;
    ~Restore() {
      f->validating_ = nullptr;
      f->validatingNull_ = false;
    }
  } restore{this};
  validating_ = buffer;
  validatingNull_ = buffer == nullptr;
  OnValidate(this);
}

bool TField::GetData(void* buffer) const {
  if (validating_ != nullptr || validatingNull_) {
    if (validatingNull_) return false;
    if (buffer != nullptr) std::memcpy(buffer, validating_, static_cast<std::size_t>(DataSize()));
    return true;
  }
  if (dataSet_ == nullptr) DatabaseErrorFmt(db::SDataSetMissing, {DisplayName()});
  return dataSet_->GetFieldData(this, buffer);
}

void TField::SetData(const void* buffer) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(db::SDataSetMissing, {DisplayName()});
  dataSet_->SetFieldData(this, buffer);
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

// ---------------------------------------------------------------- strings

TStringField::TStringField(TComponent* owner) : TField(owner) {
  SetDataType(ftString);
  size_ = 20;
}

void TStringField::SetSize(int size) { TField::SetSize(size); }

bool TStringField::GetValue(String& value) const {
  ValueBuffer buf(DataSize());
  if (!GetData(buf.Data())) return false;
  const char* p = reinterpret_cast<const char*>(buf.Data());
  value = rtl::AnsiToString(std::string_view(p, strnlen(p, static_cast<std::size_t>(size_))));
  return true;
}

String TStringField::AsString() const {
  String s;
  GetValue(s);
  return s;
}

void TStringField::SetAsString(const String& value) { SetAsAnsiString(rtl::StringToAnsi(value)); }

AnsiString TStringField::AsAnsiString() const {
  AnsiString bytes;
  ReadAnsi(bytes);
  return bytes;
}

void TStringField::ReadAnsi(AnsiString& into) const {
  into.assign(static_cast<std::size_t>(DataSize()), '\0');
  if (!GetData(into.data())) {
    into.clear();
    return;
  }
  into.resize(strnlen(into.data(), static_cast<std::size_t>(size_)));
}

void TStringField::SetAsAnsiString(const AnsiString& value) {
  ValueBuffer buf(DataSize());
  const std::size_t n = std::min(value.size(), static_cast<std::size_t>(size_));
  std::memcpy(buf.Data(), value.data(), n);
  SetData(buf.Data());
}

int TStringField::AsInteger() const { return StrToInt(AsString()); }
void TStringField::SetAsInteger(int value) { SetAsString(IntToStr(value)); }
std::int64_t TStringField::AsLargeInt() const { return StrToInt64(AsString()); }
void TStringField::SetAsLargeInt(std::int64_t value) { SetAsString(IntToStr(value)); }
double TStringField::AsFloat() const { return StrToFloat(AsString()); }
void TStringField::SetAsFloat(double value) { SetAsString(FloatToStr(value)); }
TDateTime TStringField::AsDateTime() const { return StrToDateTime(AsString()); }
void TStringField::SetAsDateTime(TDateTime value) { SetAsString(DateTimeToStr(value)); }

bool TStringField::AsBoolean() const {
  const String s = AsString();
  return !s.empty() && (s[0] == u'T' || s[0] == u't' || s[0] == u'Y' || s[0] == u'y');
}

void TStringField::SetAsBoolean(bool value) { SetAsString(value ? u"T" : u"F"); }

Variant TStringField::AsVariant() const {
  String s;
  if (!GetValue(s)) return Null;
  return Variant(std::move(s));
}

void TStringField::SetAsVariant(const Variant& value) {
  if (value.IsNull() || value.IsEmpty())
    Clear();
  else if (value.VarType() == varString)
    SetAsAnsiString(value.AsAnsiString());
  else
    SetAsString(value.AsString());
}

TWideStringField::TWideStringField(TComponent* owner) : TStringField(owner) { SetDataType(ftWideString); }

bool TWideStringField::GetValue(String& value) const {
  ValueBuffer buf(DataSize());
  if (!GetData(buf.Data())) return false;
  const std::uint8_t* p = buf.Data();
  int length = 0;
  for (char16_t c = 0; length < size_; ++length) {
    std::memcpy(&c, p + 2 * length, 2);
    if (c == 0) break;
  }
  value.resize(static_cast<std::size_t>(length));
  std::memcpy(value.data(), p, 2 * static_cast<std::size_t>(length));
  return true;
}

void TWideStringField::SetAsString(const String& value) {
  ValueBuffer buf(DataSize());
  const std::size_t n = std::min(value.size(), static_cast<std::size_t>(size_));
  std::memcpy(buf.Data(), value.data(), n * 2);
  SetData(buf.Data());
}

AnsiString TWideStringField::AsAnsiString() const { return rtl::StringToAnsi(AsString()); }
void TWideStringField::SetAsAnsiString(const AnsiString& value) { SetAsString(rtl::AnsiToString(value)); }

TGuidField::TGuidField(TComponent* owner) : TStringField(owner) {
  SetDataType(ftGuid);
  size_ = 38;
}

// ---------------------------------------------------------------- integers

TIntegerField::TIntegerField(TComponent* owner) : TNumericField(owner) { SetDataType(ftInteger); }
TSmallintField::TSmallintField(TComponent* owner) : TIntegerField(owner) { SetDataType(ftSmallint); }
TWordField::TWordField(TComponent* owner) : TIntegerField(owner) { SetDataType(ftWord); }
TShortintField::TShortintField(TComponent* owner) : TIntegerField(owner) { SetDataType(ftShortint); }
TByteField::TByteField(TComponent* owner) : TIntegerField(owner) { SetDataType(ftByte); }
TAutoIncField::TAutoIncField(TComponent* owner) : TIntegerField(owner) { SetDataType(ftAutoInc); }

int TIntegerField::DataSize() const {
  switch (DataType()) {
    case ftSmallint:
    case ftWord: return 2;
    case ftShortint:
    case ftByte: return 1;
    default: return 4;
  }
}

bool TIntegerField::GetValue(std::int64_t& value) const {
  std::uint8_t b[4] = {};
  if (!GetData(b)) return false;
  switch (DataType()) {
    case ftSmallint: {
      std::int16_t v;
      std::memcpy(&v, b, 2);
      value = v;
      break;
    }
    case ftWord: {
      std::uint16_t v;
      std::memcpy(&v, b, 2);
      value = v;
      break;
    }
    case ftShortint: value = static_cast<std::int8_t>(b[0]); break;
    case ftByte: value = b[0]; break;
    default: {
      std::int32_t v;
      std::memcpy(&v, b, 4);
      value = v;
      break;
    }
  }
  return true;
}

void TIntegerField::SetValue64(std::int64_t value) {
  std::int64_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  switch (DataType()) {
    case ftSmallint: lo = -32768, hi = 32767; break;
    case ftWord: lo = 0, hi = 65535; break;
    case ftShortint: lo = -128, hi = 127; break;
    case ftByte: lo = 0, hi = 255; break;
    default: break;
  }
  if (minValue_ != 0 || maxValue_ != 0) {
    lo = std::max<std::int64_t>(lo, minValue_);
    hi = std::min<std::int64_t>(hi, maxValue_);
  }
  if (value < lo || value > hi)
    RangeError(static_cast<double>(value), static_cast<double>(lo), static_cast<double>(hi));
  std::uint8_t b[4] = {};
  switch (DataSize()) {
    case 1: b[0] = static_cast<std::uint8_t>(value); break;
    case 2: {
      const auto v = static_cast<std::uint16_t>(value);
      std::memcpy(b, &v, 2);
      break;
    }
    default: {
      const auto v = static_cast<std::int32_t>(value);
      std::memcpy(b, &v, 4);
      break;
    }
  }
  SetData(b);
}

String TIntegerField::AsString() const {
  std::int64_t v = 0;
  return GetValue(v) ? IntToStr(v) : String();
}

String TIntegerField::GetText(bool displayText) const {
  std::int64_t v = 0;
  if (!GetValue(v)) return {};
  const String& format = displayText ? DisplayFormat() : EditFormat();
  if (!format.empty()) return FormatFloat(format, static_cast<double>(v));
  return IntToStr(v);
}

void TIntegerField::SetAsString(const String& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  std::int64_t v = 0;
  if (!TryStrToInt64(value, v)) throw EConvertError(Format(db::SInvalidIntegerValue, {value}));
  SetValue64(v);
}

int TIntegerField::AsInteger() const {
  std::int64_t v = 0;
  GetValue(v);
  return static_cast<int>(v);
}
void TIntegerField::SetAsInteger(int value) { SetValue64(value); }
std::int64_t TIntegerField::AsLargeInt() const {
  std::int64_t v = 0;
  GetValue(v);
  return v;
}
void TIntegerField::SetAsLargeInt(std::int64_t value) { SetValue64(value); }
double TIntegerField::AsFloat() const { return static_cast<double>(AsLargeInt()); }
void TIntegerField::SetAsFloat(double value) { SetValue64(RoundToInt64(value)); }
Currency TIntegerField::AsCurrency() const { return Currency(AsLargeInt()); }
void TIntegerField::SetAsCurrency(Currency value) { SetValue64(RoundToInt64(value.ToDouble())); }

Variant TIntegerField::AsVariant() const {
  std::int64_t v = 0;
  if (!GetValue(v)) return Null;
  return Variant(static_cast<std::int32_t>(v));
}

void TIntegerField::SetAsVariant(const Variant& value) {
  if (value.IsNull() || value.IsEmpty())
    Clear();
  else
    SetValue64(value.AsInt64());
}

TLargeintField::TLargeintField(TComponent* owner) : TNumericField(owner) { SetDataType(ftLargeint); }

std::int64_t TLargeintField::AsLargeInt() const {
  std::int64_t v = 0;
  GetData(&v);
  return v;
}
void TLargeintField::SetAsLargeInt(std::int64_t value) { SetData(&value); }
String TLargeintField::AsString() const {
  std::int64_t v = 0;
  return GetData(&v) ? IntToStr(v) : String();
}
String TLargeintField::GetText(bool displayText) const {
  std::int64_t v = 0;
  if (!GetData(&v)) return {};
  const String& format = displayText ? DisplayFormat() : EditFormat();
  if (!format.empty()) return FormatFloat(format, static_cast<double>(v));
  return IntToStr(v);
}
void TLargeintField::SetAsString(const String& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  std::int64_t v = 0;
  if (!TryStrToInt64(value, v)) throw EConvertError(Format(db::SInvalidIntegerValue, {value}));
  SetAsLargeInt(v);
}
int TLargeintField::AsInteger() const { return static_cast<int>(AsLargeInt()); }
void TLargeintField::SetAsInteger(int value) { SetAsLargeInt(value); }
double TLargeintField::AsFloat() const { return static_cast<double>(AsLargeInt()); }
void TLargeintField::SetAsFloat(double value) { SetAsLargeInt(RoundToInt64(value)); }
Variant TLargeintField::AsVariant() const {
  std::int64_t v = 0;
  if (!GetData(&v)) return Null;
  return Variant(v);
}
void TLargeintField::SetAsVariant(const Variant& value) {
  if (value.IsNull() || value.IsEmpty())
    Clear();
  else
    SetAsLargeInt(value.AsInt64());
}

// ---------------------------------------------------------------- reals

TFloatField::TFloatField(TComponent* owner) : TNumericField(owner) { SetDataType(ftFloat); }

void TFloatField::SetPrecision(int value) { precision_ = std::clamp(value, 2, 15); }

bool TFloatField::GetValue(double& value) const { return GetData(&value); }
void TFloatField::PutValue(double value) { SetData(&value); }

String TFloatField::AsString() const {
  double v = 0;
  return GetValue(v) ? FloatToStrF(v, TFloatFormat::ffGeneral, precision_, 0) : String();
}

String TFloatField::GetText(bool displayText) const {
  double v = 0;
  if (!GetValue(v)) return {};
  const String& format = displayText ? DisplayFormat() : EditFormat();
  if (!format.empty()) return FormatFloat(format, v);
  if (currency_) return FloatToStrF(v, TFloatFormat::ffFixed, precision_, 2);
  return FloatToStrF(v, TFloatFormat::ffGeneral, precision_, 0);
}

void TFloatField::SetAsString(const String& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  double v = 0;
  if (!TryStrToFloatAnySeparator(value, v)) throw EConvertError(Format(db::SInvalidFloatValue, {value}));
  PutValue(v);
}

int TFloatField::AsInteger() const { return static_cast<int>(RoundToInt64(AsFloat())); }
void TFloatField::SetAsInteger(int value) { PutValue(value); }
std::int64_t TFloatField::AsLargeInt() const { return RoundToInt64(AsFloat()); }
void TFloatField::SetAsLargeInt(std::int64_t value) { PutValue(static_cast<double>(value)); }
double TFloatField::AsFloat() const {
  double v = 0;
  GetValue(v);
  return v;
}
void TFloatField::SetAsFloat(double value) { PutValue(value); }
::Currency TFloatField::AsCurrency() const { return ::Currency(AsFloat()); }
void TFloatField::SetAsCurrency(::Currency value) { PutValue(value.ToDouble()); }
Variant TFloatField::AsVariant() const {
  double v = 0;
  if (!GetValue(v)) return Null;
  return Variant(v);
}
void TFloatField::SetAsVariant(const Variant& value) {
  if (value.IsNull() || value.IsEmpty())
    Clear();
  else
    PutValue(value.AsDouble());
}

TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner) {
  SetDataType(ftCurrency);
  SetCurrency(true);
}

TExtendedField::TExtendedField(TComponent* owner) : TFloatField(owner) { SetDataType(ftExtended); }

bool TExtendedField::GetValue(double& value) const {
  std::uint8_t b[10];
  if (!GetData(b)) return false;
  value = db::ExtendedToDouble(b);
  return true;
}

void TExtendedField::PutValue(double value) {
  std::uint8_t b[10];
  db::DoubleToExtended(value, b);
  SetData(b);
}

TBCDField::TBCDField(TComponent* owner) : TNumericField(owner) {
  SetDataType(ftBCD);
  size_ = 4;
}

bool TBCDField::GetValue(::Currency& value) const {
  db::TBcd bcd;
  if (!GetData(&bcd)) return false;
  if (!db::BcdToCurr(bcd, value)) DatabaseErrorFmt(db::SFieldValueError, {DisplayName()});
  return true;
}

String TBCDField::AsString() const {
  ::Currency c;
  return GetValue(c) ? CurrToStr(c) : String();
}
String TBCDField::GetText(bool displayText) const {
  ::Currency c;
  if (!GetValue(c)) return {};
  const String& format = displayText ? DisplayFormat() : EditFormat();
  if (!format.empty()) return FormatCurr(format, c);
  return CurrToStr(c);
}
void TBCDField::SetAsString(const String& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  ::Currency c;
  if (!TryStrToCurr(value, c)) throw EConvertError(Format(db::SInvalidFloatValue, {value}));
  SetAsCurrency(c);
}
int TBCDField::AsInteger() const { return static_cast<int>(AsLargeInt()); }
void TBCDField::SetAsInteger(int value) { SetAsCurrency(::Currency(value)); }
std::int64_t TBCDField::AsLargeInt() const { return RoundToInt64(AsCurrency().ToDouble()); }
double TBCDField::AsFloat() const { return AsCurrency().ToDouble(); }
void TBCDField::SetAsFloat(double value) { SetAsCurrency(::Currency(value)); }
::Currency TBCDField::AsCurrency() const {
  ::Currency c;
  GetValue(c);
  return c;
}
void TBCDField::SetAsCurrency(::Currency value) {
  const db::TBcd bcd = db::CurrToBcd(value, 32, 4);
  SetData(&bcd);
}
Variant TBCDField::AsVariant() const {
  ::Currency c;
  if (!GetValue(c)) return Null;
  return Variant(c);
}
void TBCDField::SetAsVariant(const Variant& value) {
  if (value.IsNull() || value.IsEmpty())
    Clear();
  else
    SetAsCurrency(value.AsCurrency());
}

TFMTBCDField::TFMTBCDField(TComponent* owner) : TNumericField(owner) {
  SetDataType(ftFMTBcd);
  size_ = 8;
}

bool TFMTBCDField::GetValue(double& value) const {
  db::TBcd bcd;
  if (!GetData(&bcd)) return false;
  value = db::BcdToDouble(bcd);
  return true;
}
String TFMTBCDField::AsString() const {
  double v = 0;
  return GetValue(v) ? FloatToStr(v) : String();
}
void TFMTBCDField::SetAsString(const String& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  double v = 0;
  if (!TryStrToFloatAnySeparator(value, v)) throw EConvertError(Format(db::SInvalidFloatValue, {value}));
  SetAsFloat(v);
}
int TFMTBCDField::AsInteger() const { return static_cast<int>(RoundToInt64(AsFloat())); }
void TFMTBCDField::SetAsInteger(int value) { SetAsFloat(value); }
double TFMTBCDField::AsFloat() const {
  double v = 0;
  GetValue(v);
  return v;
}
void TFMTBCDField::SetAsFloat(double value) {
  const db::TBcd bcd = db::DoubleToBcd(value);
  SetData(&bcd);
}
::Currency TFMTBCDField::AsCurrency() const { return ::Currency(AsFloat()); }
void TFMTBCDField::SetAsCurrency(::Currency value) {
  const db::TBcd bcd = db::CurrToBcd(value, 32, 4);
  SetData(&bcd);
}
Variant TFMTBCDField::AsVariant() const {
  double v = 0;
  if (!GetValue(v)) return Null;
  return Variant(v);
}
void TFMTBCDField::SetAsVariant(const Variant& value) {
  if (value.IsNull() || value.IsEmpty())
    Clear();
  else
    SetAsFloat(value.AsDouble());
}

// ---------------------------------------------------------------- boolean

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) { SetDataType(ftBoolean); }

void TBooleanField::SetDisplayValues(const String& values) {
  displayValues_ = values;
  const auto sep = values.find(u';');
  if (sep == String::npos) {
    trueText_ = values;
    falseText_.clear();
  } else {
    trueText_ = values.substr(0, sep);
    falseText_ = values.substr(sep + 1);
  }
}

bool TBooleanField::AsBoolean() const {
  std::int16_t v = 0;
  GetData(&v);
  return v != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  const std::int16_t v = value ? 1 : 0;
  SetData(&v);
}

String TBooleanField::AsString() const {
  std::int16_t v = 0;
  if (!GetData(&v)) return {};
  return v != 0 ? trueText_ : falseText_;
}

String TBooleanField::GetText(bool) const { return AsString(); }

void TBooleanField::SetAsString(const String& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  const auto matches = [&](const String& text) {
    return AnsiCompareText(value, std::u16string_view(text).substr(0, value.size())) == 0;
  };
  if (matches(falseText_))
    SetAsBoolean(false);
  else if (matches(trueText_))
    SetAsBoolean(true);
  else
    DatabaseErrorFmt(db::SInvalidBoolValue, {value, DisplayName()});
}

int TBooleanField::AsInteger() const { return AsBoolean() ? 1 : 0; }
void TBooleanField::SetAsInteger(int value) { SetAsBoolean(value != 0); }

Variant TBooleanField::AsVariant() const {
  std::int16_t v = 0;
  if (!GetData(&v)) return Null;
  return Variant(v != 0);
}

void TBooleanField::SetAsVariant(const Variant& value) {
  if (value.IsNull() || value.IsEmpty())
    Clear();
  else
    SetAsBoolean(value.AsBoolean());
}

// ---------------------------------------------------------------- dates and times

TDateTimeField::TDateTimeField(TComponent* owner) : TField(owner) { SetDataType(ftDateTime); }
TDateField::TDateField(TComponent* owner) : TDateTimeField(owner) { SetDataType(ftDate); }
TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner) { SetDataType(ftTime); }

int TDateTimeField::DataSize() const { return DataType() == ftDateTime ? 8 : 4; }

bool TDateTimeField::GetValue(TDateTime& value) const {
  std::uint8_t b[8] = {};
  if (!GetData(b)) return false;
  db::TTimeStamp ts;
  switch (DataType()) {
    case ftDate:
      std::memcpy(&ts.Date, b, 4);
      break;
    case ftTime:
      std::memcpy(&ts.Time, b, 4);
      ts.Date = db::kDateDelta;
      break;
    default: {
      double ms = 0;
      std::memcpy(&ms, b, 8);
      ts = db::MSecsToTimeStamp(ms);
      break;
    }
  }
  value = db::TimeStampToDateTime(ts);
  return true;
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
  const db::TTimeStamp ts = db::DateTimeToTimeStamp(value);
  std::uint8_t b[8] = {};
  switch (DataType()) {
    case ftDate: std::memcpy(b, &ts.Date, 4); break;
    case ftTime: std::memcpy(b, &ts.Time, 4); break;
    default: {
      const double ms = db::TimeStampToMSecs(ts);
      std::memcpy(b, &ms, 8);
      break;
    }
  }
  SetData(b);
}

TDateTime TDateTimeField::AsDateTime() const {
  TDateTime v = 0;
  GetValue(v);
  return v;
}

String TDateTimeField::GetText(bool displayText) const {
  TDateTime v = 0;
  if (!GetValue(v)) return {};
  if (displayText && !displayFormat_.empty()) return FormatDateTime(displayFormat_, v);
  switch (DataType()) {
    case ftDate: return DateToStr(v);
    case ftTime: return TimeToStr(v);
    default: return DateTimeToStr(v);
  }
}

String TDateTimeField::AsString() const { return GetText(false); }

void TDateTimeField::SetAsString(const String& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  TDateTime v = 0;
  switch (DataType()) {
    case ftDate:
      if (!TryStrToDate(value, v)) throw EConvertError(Format(db::SInvalidDate, {value}));
      break;
    case ftTime:
      if (!TryStrToTime(value, v)) throw EConvertError(Format(db::SInvalidTime, {value}));
      break;
    default:
      if (!TryStrToDateTime(value, v)) throw EConvertError(Format(db::SInvalidDateTime, {value}));
      break;
  }
  SetAsDateTime(v);
}

double TDateTimeField::AsFloat() const { return AsDateTime(); }
void TDateTimeField::SetAsFloat(double value) { SetAsDateTime(value); }

Variant TDateTimeField::AsVariant() const {
  TDateTime v = 0;
  if (!GetValue(v)) return Null;
  return VarFromDateTime(v);
}

void TDateTimeField::SetAsVariant(const Variant& value) {
  if (value.IsNull() || value.IsEmpty())
    Clear();
  else
    SetAsDateTime(value.AsDateTime());
}

TSQLTimeStampField::TSQLTimeStampField(TComponent* owner) : TField(owner) { SetDataType(ftTimeStamp); }

TDateTime TSQLTimeStampField::AsDateTime() const {
  db::TSQLTimeStamp ts;
  if (!GetData(&ts)) return 0;
  return db::SQLTimeStampToDateTime(ts);
}

void TSQLTimeStampField::SetAsDateTime(TDateTime value) {
  const db::TSQLTimeStamp ts = db::DateTimeToSQLTimeStamp(value);
  SetData(&ts);
}

String TSQLTimeStampField::AsString() const { return IsNull() ? String() : DateTimeToStr(AsDateTime()); }

void TSQLTimeStampField::SetAsString(const String& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  TDateTime v = 0;
  if (!TryStrToDateTime(value, v)) throw EConvertError(Format(db::SInvalidDateTime, {value}));
  SetAsDateTime(v);
}

Variant TSQLTimeStampField::AsVariant() const {
  db::TSQLTimeStamp ts;
  if (!GetData(&ts)) return Null;
  return VarFromDateTime(db::SQLTimeStampToDateTime(ts));
}

void TSQLTimeStampField::SetAsVariant(const Variant& value) {
  if (value.IsNull() || value.IsEmpty())
    Clear();
  else
    SetAsDateTime(value.AsDateTime());
}

// ---------------------------------------------------------------- blobs

TBlobField::TBlobField(TComponent* owner) : TField(owner) { SetDataType(ftBlob); }
TMemoField::TMemoField(TComponent* owner) : TBlobField(owner) { SetDataType(ftMemo); }
TWideMemoField::TWideMemoField(TComponent* owner) : TMemoField(owner) { SetDataType(ftWideMemo); }
TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner) { SetDataType(ftGraphic); }

void TBlobField::SetBlobType(TFieldType type) {
  if (db::IsBlobType(type)) SetDataType(type);
}

int TBlobField::BlobSize() const { return static_cast<int>(AsAnsiString().size()); }

void TBlobField::Clear() { SetAsAnsiString({}); }

AnsiString TBlobField::AsAnsiString() const {
  if (DataSet() == nullptr) DatabaseErrorFmt(db::SDataSetMissing, {DisplayName()});
  RawByteString value;
  DataSet()->GetBlobFieldData(this, value);
  return value;
}

void TBlobField::SetAsAnsiString(const AnsiString& value) {
  if (DataSet() == nullptr) DatabaseErrorFmt(db::SDataSetMissing, {DisplayName()});
  DataSet()->SetBlobFieldData(this, value);
}

String TBlobField::AsString() const { return rtl::AnsiToString(AsAnsiString()); }
void TBlobField::SetAsString(const String& value) { SetAsAnsiString(rtl::StringToAnsi(value)); }

Variant TBlobField::AsVariant() const {
  AnsiString bytes = AsAnsiString();
  if (bytes.empty()) return Null;
  return Variant(std::move(bytes));
}

void TBlobField::SetAsVariant(const Variant& value) {
  if (value.IsNull() || value.IsEmpty())
    Clear();
  else if (value.VarType() == varString)
    SetAsAnsiString(value.AsAnsiString());
  else
    SetAsString(value.AsString());
}

String TBlobField::GetText(bool displayText) const {
  if (!displayText) return AsString();
  String text = u"(" + db::FieldTypeName(DataType()) + u")";
  return IsNull() ? text : AnsiUpperCase(text);
}

void TBlobField::LoadFromStream(TStream& stream) {
  if (DataSet() == nullptr) DatabaseErrorFmt(db::SDataSetMissing, {DisplayName()});
  std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(this, bmWrite);
  if (blob == nullptr) {
    RawByteString bytes(static_cast<std::size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()))));
    SetAsAnsiString(bytes);
    return;
  }
  blob->CopyFrom(stream, 0);
}

void TBlobField::SaveToStream(TStream& stream) const {
  const RawByteString bytes = AsAnsiString();
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TBlobField::LoadFromFile(const String& fileName) {
  TMemoryStream stream;
  stream.LoadFromFile(fileName);
  LoadFromStream(stream);
}

void TBlobField::SaveToFile(const String& fileName) const {
  TMemoryStream stream;
  SaveToStream(stream);
  stream.SaveToFile(fileName);
}

Variant TMemoField::AsVariant() const {
  if (IsNull()) return Null;
  return Variant(AsString());
}

String TWideMemoField::AsString() const { return rtl::Utf16LeBytesToString(AsAnsiString()); }
void TWideMemoField::SetAsString(const String& value) { SetAsAnsiString(rtl::StringToUtf16LeBytes(value)); }

TAggregateField::TAggregateField(TComponent* owner) : TField(owner) { SetFieldKind(fkAggregate); }

// ---------------------------------------------------------------- TFields

namespace {

// Field names compare as AnsiSameText compares them.
char16_t FoldFieldName(char16_t c) { return AnsiUpperChar(c); }

}  // namespace

class TFieldNames : public rtl::TNameIndex<TField, &FoldFieldName> {
 public:
  using TNameIndex::TNameIndex;
};

namespace {

template <class Change>
void Follow(std::unique_ptr<TFieldNames>& names, Change change) {
  if (names != nullptr && !change(*names)) names.reset();
}

}  // namespace

TFields::TFields(TDataSet* dataSet) : dataSet_(dataSet) {}

TFields::~TFields() = default;

TField* TFields::Fields(int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return list_[static_cast<std::size_t>(index)];
}

TField* TFields::FindField(const String& name) const {
  if (dataSet_ != nullptr && dataSet_->Fields() == this) return dataSet_->FindField(name);
  return FindInList(name);
}

TField* TFields::FieldByName(const String& name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt(db::SFieldNotFound, {name}, dataSet_);
  return f;
}

TField* TFields::FieldByNumber(int fieldNo) const {
  for (TField* f : list_)
    if (f->FieldNo() == fieldNo) return f;
  return nullptr;
}

TField* TFields::FindInList(const String& name) const {
  if (names_ == nullptr && dataSet_ != nullptr && list_.size() >= TFieldNames::kFromItems)
    names_ = std::make_unique<TFieldNames>(list_, [](const TField* f) -> const String& { return f->FieldName(); });
  if (names_ != nullptr) return names_->Find(name);
  for (TField* f : list_)
    if (AnsiSameText(f->FieldName(), name)) return f;
  return nullptr;
}

int TFields::IndexOf(const TField* field) const {
  const auto it = std::find(list_.begin(), list_.end(), field);
  return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

void TFields::Add(TField* field) {
  if (dataSet_ != nullptr)
    field->SetDataSet(dataSet_);
  else
    InsertField(field);
}

void TFields::Remove(TField* field) {
  if (IndexOf(field) < 0) return;
  if (dataSet_ != nullptr && field->DataSet() == dataSet_)
    field->SetDataSet(nullptr);
  else
    RemoveField(field);
}

void TFields::Clear() {
  while (!list_.empty()) {
    TField* f = list_.back();
    if (f->DataSet() == nullptr) list_.pop_back();  // a list without a data set does not own
    delete f;
  }
}

void TFields::AddChangeHandler(const TNotifyEvent& handler) {
  if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) handlers_.push_back(handler);
}

void TFields::RemoveChangeHandler(const TNotifyEvent& handler) {
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

void TFields::InsertField(TField* field) {
  list_.push_back(field);
  Follow(names_, [field](TFieldNames& names) { return names.Added(field, field->FieldName()); });
  Changed();
}

void TFields::RemoveField(TField* field) {
  const auto it = std::find(list_.begin(), list_.end(), field);
  if (it == list_.end()) return;
  list_.erase(it);
  Follow(names_, [field](TFieldNames& names) { return names.Removed(field, field->FieldName()); });
  Changed();
}

void TFields::FieldRenamed(TField* field, const String& from) {
  Follow(names_, [&](TFieldNames& names) { return names.Renamed(field, from, field->FieldName()); });
  Changed();
}

void TFields::MoveField(TField* field, int index) {
  const int from = IndexOf(field);
  if (from < 0) return;
  index = std::clamp(index, 0, Count() - 1);
  if (index == from) return;
  list_.erase(list_.begin() + from);
  list_.insert(list_.begin() + index, field);
  names_.reset();  // the first of a shared name may change
  Changed();
  if (dataSet_ != nullptr) dataSet_->DataEvent(deFieldListChange, nullptr);
}

const std::vector<TField*>& TFields::CalcAndLookupFields() const {
  if (!calcAndLookupKnown_) {
    calcAndLookup_.clear();
    for (TField* f : list_)
      if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup) calcAndLookup_.push_back(f);
    calcAndLookupKnown_ = true;
  }
  return calcAndLookup_;
}

void TFields::Changed() {
  calcAndLookupKnown_ = false;
  const std::vector<TNotifyEvent> handlers = handlers_;
  for (const auto& h : handlers) h(this);
}

// ---------------------------------------------------------------- field definitions

TField* TFieldDef::CreateField(TComponent* owner, TDataSet* dataSet) const {
  TField* f = db::CreateField(dataType_, owner);
  if (f == nullptr) return nullptr;
  try {
    f->SetFieldName(name_);
    if (dynamic_cast<TStringField*>(f) != nullptr || f->IsBlob() || dynamic_cast<TBCDField*>(f) != nullptr)
      f->SetSize(size_);
    if (auto* ff = dynamic_cast<TFloatField*>(f); ff != nullptr && precision_ > 0) ff->SetPrecision(precision_);
    f->SetRequired(required_);
    if (dataSet != nullptr) f->SetDataSet(dataSet);
  } catch (...) {
    delete f;
    throw;
  }
  return f;
}

TFieldDef* TFieldDefs::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return items_[static_cast<std::size_t>(index)].get();
}

TFieldDef* TFieldDefs::Add(const String& name, TFieldType type, int size, bool required) {
  items_.push_back(std::make_unique<TFieldDef>(name, type, size, required, Count() + 1));
  return items_.back().get();
}

int TFieldDefs::IndexOf(const String& name) const {
  for (int i = 0; i < Count(); ++i)
    if (AnsiSameText(items_[static_cast<std::size_t>(i)]->Name(), name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::Find(const String& name) const {
  const int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(db::SFieldNotFound, {name});
  return items_[static_cast<std::size_t>(i)].get();
}

// ---------------------------------------------------------------- helpers

namespace db {

TFieldClass DefaultFieldClass(TFieldType type) {
  switch (type) {
    case ftString: return &TStringField::StaticClass();
    case ftSmallint: return &TSmallintField::StaticClass();
    case ftInteger: return &TIntegerField::StaticClass();
    case ftWord: return &TWordField::StaticClass();
    case ftBoolean: return &TBooleanField::StaticClass();
    case ftFloat: return &TFloatField::StaticClass();
    case ftCurrency: return &TCurrencyField::StaticClass();
    case ftBCD: return &TBCDField::StaticClass();
    case ftDate: return &TDateField::StaticClass();
    case ftTime: return &TTimeField::StaticClass();
    case ftDateTime: return &TDateTimeField::StaticClass();
    case ftAutoInc: return &TAutoIncField::StaticClass();
    case ftBlob:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary: return &TBlobField::StaticClass();
    case ftMemo: return &TMemoField::StaticClass();
    case ftGraphic: return &TGraphicField::StaticClass();
    case ftWideString: return &TWideStringField::StaticClass();
    case ftLargeint: return &TLargeintField::StaticClass();
    case ftGuid: return &TGuidField::StaticClass();
    case ftTimeStamp: return &TSQLTimeStampField::StaticClass();
    case ftFMTBcd: return &TFMTBCDField::StaticClass();
    case ftWideMemo: return &TWideMemoField::StaticClass();
    case ftShortint: return &TShortintField::StaticClass();
    case ftByte: return &TByteField::StaticClass();
    case ftExtended: return &TExtendedField::StaticClass();
    default: return nullptr;
  }
}

TField* CreateField(TFieldType type, TComponent* owner) {
  const TFieldClass cls = DefaultFieldClass(type);
  if (cls == nullptr) return nullptr;
  auto* f = static_cast<TField*>(cls->Create(owner));
  if (auto* blob = dynamic_cast<TBlobField*>(f)) blob->SetBlobType(type);
  return f;
}

String FieldComponentBaseName(const String& dataSetName, const String& fieldName) {
  String s = dataSetName + fieldName;
  for (auto& c : s)
    if (!((c >= u'A' && c <= u'z') || (c >= u'0' && c <= u'9'))) c = u'_';
  if (!s.empty() && s[0] >= u'0' && s[0] <= u'9') s.insert(s.begin(), u'_');
  return s;
}

std::vector<String> SplitFieldNames(const String& names) {
  std::vector<String> out;
  std::size_t pos = 0;
  while (pos < names.size()) {
    std::size_t end = names.find(u';', pos);
    if (end == String::npos) end = names.size();
    out.push_back(Trim(names.substr(pos, end - pos)));
    pos = end + 1;
  }
  return out;
}

}  // namespace db
