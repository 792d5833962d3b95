#pragma once
// Fields of a data set: the field classes by type, the ordered field list and field definitions.
// A field reads and writes its value through its data set's record buffer in the byte form of its
// type (see DataSize): strings zero-terminated in Windows-1251, wide strings in UTF-16, dates as day
// numbers, times as milliseconds, date-times as milliseconds in a double, BCD as the 34-byte record.

#include "Platform/Db/DbCommon.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/Variant.h"

#include <memory>
#include <vector>

class TDataSet;
class TField;
class TFields;

using TFieldNotifyEvent = Event<void(TField* Sender)>;
using TFieldGetTextEvent = Event<void(TField* Sender, String& Text, bool DisplayText)>;
// A field class; its Create makes a field of that class (a TField*) owned by the given owner.
using TFieldClass = const TMetaClass*;

class TField : public TComponent {
  VESK_CLASS(TField)

 public:
  explicit TField(TComponent* owner = nullptr);
  // Detaches from the data set first.
  ~TField() override;

  TDataSet* DataSet() const { return dataSet_; }
  // Attaches to (or, with nullptr, detaches from) a data set; the data set frees its fields.
  void SetDataSet(TDataSet* dataSet);

  const String& FieldName() const { return fieldName_; }
  void SetFieldName(const String& name);
  // The label, or the field name when none is set.
  String DisplayLabel() const { return DisplayName(); }
  void SetDisplayLabel(const String& label);
  String DisplayName() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultWidth(); }
  void SetDisplayWidth(int width);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  int Size() const { return size_; }
  virtual void SetSize(int size);
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return fieldKind_ == fkCalculated; }
  bool Lookup() const { return fieldKind_ == fkLookup; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  const String& EditMask() const { return editMask_; }
  void SetEditMask(const String& mask) { editMask_ = mask; }
  const String& DefaultExpression() const { return defaultExpression_; }
  void SetDefaultExpression(const String& text) { defaultExpression_ = text; }

  // Lookup fields: the value of LookupResultField of the LookupDataSet record whose LookupKeyFields
  // equal this data set's KeyFields.
  const String& KeyFields() const { return keyFields_; }
  void SetKeyFields(const String& names);
  TDataSet* LookupDataSet() const { return lookupDataSet_; }
  // Forgotten when that data set is destroyed.
  void SetLookupDataSet(TDataSet* dataSet);
  const String& LookupKeyFields() const { return lookupKeyFields_; }
  void SetLookupKeyFields(const String& names);
  const String& LookupResultField() const { return lookupResultField_; }
  void SetLookupResultField(const String& name);
  // With the cache on, the field's values come from a list of the lookup data set's keys and
  // results, read at first use and again after RefreshLookupList or the data set's reopening,
  // instead of a search of that data set for every record: for a lookup table that stays as it is
  // while the field is used.
  bool LookupCache() const { return lookupCache_; }
  void SetLookupCache(bool value);
  void RefreshLookupList();
  // The listed result of a lone number key: true with the value (Null for a key the list lacks);
  // false where the list cannot answer and the lookup data set is to be searched.
  bool LookupListValue(const Variant& key, Variant& value);

  TFieldType DataType() const { return dataType_; }
  // Bytes of the value in a record buffer; 0 for blob fields, which live outside the record.
  virtual int DataSize() const { return 0; }
  virtual bool IsBlob() const { return false; }
  // Position in the data set's field list (-1 when detached); setting it moves the field.
  int Index() const;
  void SetIndex(int index);
  // 1-based position among the data set's fields; 0 when detached.
  int FieldNo() const { return Index() + 1; }

  bool IsNull() const;
  virtual void Clear();

  // Values. A conversion that the field's class does not offer raises
  // "Cannot access field '%s' as type %s"; a text that does not parse raises EConvertError.
  virtual String AsString() const;
  virtual void SetAsString(const String& value);
  virtual int AsInteger() const;
  virtual void SetAsInteger(int value);
  virtual std::int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(std::int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual Currency AsCurrency() const;
  virtual void SetAsCurrency(Currency value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  // Bytes of a blob, or the text in Windows-1251.
  virtual AnsiString AsAnsiString() const;
  virtual void SetAsAnsiString(const AnsiString& value);
  // Null when the field is null; Null and Unassigned clear it.
  virtual Variant AsVariant() const;
  virtual void SetAsVariant(const Variant& value);
  Variant Value() const { return AsVariant(); }
  void SetValue(const Variant& value) { SetAsVariant(value); }

  // The text for editing (no display format; dates in the short date and long time format) and the
  // text for showing (with the display format). Setting the text parses it.
  String Text() const;
  void SetText(const String& text);
  String EditText() const { return Text(); }
  // Parses the text; a text that does not convert raises the field's conversion error.
  virtual void SetEditText(const String& text) { SetAsString(text); }
  String DisplayText() const;

  // The value held before the current edit began (the data set's answer).
  Variant OldValue() const;

  // Whether a write would be accepted now: the field is not read-only and its data set can be
  // modified.
  bool CanModify() const;

  // Runs OnValidate over a value about to be written; the field reads that value meanwhile.
  void Validate(const void* buffer);

  // Native byte exchange with the data set's current buffer. GetData returns false for null.
  bool GetData(void* buffer) const;
  void SetData(const void* buffer);

  // Fired after the value has changed.
  TFieldNotifyEvent OnChange;
  // Fired before a value is written; raise to refuse it.
  TFieldNotifyEvent OnValidate;

  // The data set's own slot for this field: its storage number, or its blob number for blob fields.
  int StorageIndex() const { return storageIndex_; }
  void SetStorageIndex(int index) { storageIndex_ = index; }

 protected:
  friend class TDataSet;
  friend class TFields;

  void Notification(TComponent* component, TOperation operation) override;
  void SetDataType(TFieldType type) { dataType_ = type; }
  virtual int DefaultWidth() const { return 10; }
  [[noreturn]] void AccessError(std::u16string_view typeName) const;
  [[noreturn]] void RangeError(double value, double min, double max) const;
  void CheckInactive() const;
  // Text of the value; displayText selects the display format over the edit form.
  virtual String GetText(bool displayText) const;
  // Runs OnChange; the data set calls it after each write.
  virtual void Change();

  int size_ = 0;

 private:
  void DetachFromDataSet();

  TDataSet* dataSet_ = nullptr;
  String fieldName_;
  String displayLabel_;
  int displayWidth_ = 0;
  bool visible_ = true;
  TFieldKind fieldKind_ = fkData;
  bool readOnly_ = false;
  bool required_ = false;
  String editMask_;
  String defaultExpression_;
  String keyFields_;
  TDataSet* lookupDataSet_ = nullptr;
  String lookupKeyFields_;
  String lookupResultField_;
  bool lookupCache_ = false;
  struct TLookupList;
  std::unique_ptr<TLookupList> lookupList_;
  TFieldType dataType_ = ftUnknown;
  int storageIndex_ = -1;
  const void* validating_ = nullptr;  // the value under validation
  bool validatingNull_ = false;
};

#define VESK_FIELD_CLASS(Name) \
  VESK_CLASS(Name)             \
                               \
 public:

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TStringField)
  int DataSize() const override { return size_ + 1; }
  void SetSize(int size) override;
  String AsString() const override;
  void SetAsString(const String& value) override;
  int AsInteger() const override;
  void SetAsInteger(int value) override;
  std::int64_t AsLargeInt() const override;
  void SetAsLargeInt(std::int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  AnsiString AsAnsiString() const override;
  void SetAsAnsiString(const AnsiString& value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  // The stored Windows-1251 bytes into the given text, whose memory a walk over many records
  // reuses; empty for null.
  void ReadAnsi(AnsiString& into) const;

 protected:
  int DefaultWidth() const override { return size_; }
  // Reads the value; false for null.
  virtual bool GetValue(String& value) const;
};

class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TWideStringField)
  int DataSize() const override { return (size_ + 1) * 2; }
  void SetAsString(const String& value) override;
  AnsiString AsAnsiString() const override;
  void SetAsAnsiString(const AnsiString& value) override;

 protected:
  bool GetValue(String& value) const override;
};

class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TGuidField)
};

class TNumericField : public TField {
  VESK_CLASS(TNumericField)

 public:
  explicit TNumericField(TComponent* owner = nullptr) : TField(owner) {}
  const String& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const String& format) { displayFormat_ = format; }
  const String& EditFormat() const { return editFormat_; }
  void SetEditFormat(const String& format) { editFormat_ = format; }

 private:
  String displayFormat_;
  String editFormat_;
};

// 32-bit and narrower integers; the storage width follows the data type.
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TIntegerField)
  int DataSize() const override;
  String AsString() const override;
  void SetAsString(const String& value) override;
  int AsInteger() const override;
  void SetAsInteger(int value) override;
  std::int64_t AsLargeInt() const override;
  void SetAsLargeInt(std::int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  Currency AsCurrency() const override;
  void SetAsCurrency(Currency value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  // 0 and 0 mean the type's own range.
  int MinValue() const { return minValue_; }
  int MaxValue() const { return maxValue_; }
  void SetMinValue(int value) { minValue_ = value; }
  void SetMaxValue(int value) { maxValue_ = value; }

 protected:
  bool GetValue(std::int64_t& value) const;
  void SetValue64(std::int64_t value);
  String GetText(bool displayText) const override;

 private:
  int minValue_ = 0;
  int maxValue_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TSmallintField)
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TWordField)
};

class TShortintField : public TIntegerField {
 public:
  explicit TShortintField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TShortintField)
};

class TByteField : public TIntegerField {
 public:
  explicit TByteField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TByteField)
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TAutoIncField)
};

class TLargeintField : public TNumericField {
 public:
  explicit TLargeintField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TLargeintField)
  int DataSize() const override { return 8; }
  String AsString() const override;
  void SetAsString(const String& value) override;
  int AsInteger() const override;
  void SetAsInteger(int value) override;
  std::int64_t AsLargeInt() const override;
  void SetAsLargeInt(std::int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;

 protected:
  String GetText(bool displayText) const override;
};

// Real numbers held as doubles (ftFloat, ftCurrency) or as 80-bit extended reals (ftExtended).
class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TFloatField)
  int DataSize() const override { return 8; }
  // Significant digits of the text form (15 by default).
  int Precision() const { return precision_; }
  void SetPrecision(int value);
  bool Currency() const { return currency_; }
  void SetCurrency(bool value) { currency_ = value; }
  String AsString() const override;
  void SetAsString(const String& value) override;
  int AsInteger() const override;
  void SetAsInteger(int value) override;
  std::int64_t AsLargeInt() const override;
  void SetAsLargeInt(std::int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  ::Currency AsCurrency() const override;
  void SetAsCurrency(::Currency value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;

 protected:
  virtual bool GetValue(double& value) const;
  virtual void PutValue(double value);
  String GetText(bool displayText) const override;

 private:
  int precision_ = 15;
  bool currency_ = false;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TCurrencyField)
};

class TExtendedField : public TFloatField {
 public:
  explicit TExtendedField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TExtendedField)
  int DataSize() const override { return 10; }

 protected:
  bool GetValue(double& value) const override;
  void PutValue(double value) override;
};

// Amounts in the packed-decimal record, read and written as Currency.
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TBCDField)
  int DataSize() const override { return 34; }
  int Precision() const { return precision_; }
  void SetPrecision(int value) { precision_ = value; }
  String AsString() const override;
  void SetAsString(const String& value) override;
  int AsInteger() const override;
  void SetAsInteger(int value) override;
  std::int64_t AsLargeInt() const override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  ::Currency AsCurrency() const override;
  void SetAsCurrency(::Currency value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;

 protected:
  bool GetValue(::Currency& value) const;
  String GetText(bool displayText) const override;

 private:
  int precision_ = 32;
};

// Decimal numbers in the packed-decimal record, read and written as doubles.
class TFMTBCDField : public TNumericField {
 public:
  explicit TFMTBCDField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TFMTBCDField)
  int DataSize() const override { return 34; }
  int Precision() const { return precision_; }
  void SetPrecision(int value) { precision_ = value; }
  String AsString() const override;
  void SetAsString(const String& value) override;
  int AsInteger() const override;
  void SetAsInteger(int value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  ::Currency AsCurrency() const override;
  void SetAsCurrency(::Currency value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;

 protected:
  bool GetValue(double& value) const;

 private:
  int precision_ = 15;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TBooleanField)
  int DataSize() const override { return 2; }
  // "True;False" by default: the texts of true and false.
  const String& DisplayValues() const { return displayValues_; }
  void SetDisplayValues(const String& values);
  String AsString() const override;
  void SetAsString(const String& value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  int AsInteger() const override;
  void SetAsInteger(int value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;

 protected:
  int DefaultWidth() const override { return 5; }
  String GetText(bool displayText) const override;

 private:
  String displayValues_ = u"True;False";
  String trueText_ = u"True";
  String falseText_ = u"False";
};

// ftDateTime, and through the subclasses ftDate and ftTime.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TDateTimeField)
  int DataSize() const override;
  const String& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const String& format) { displayFormat_ = format; }
  String AsString() const override;
  void SetAsString(const String& value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;

 protected:
  String GetText(bool displayText) const override;
  bool GetValue(TDateTime& value) const;

 private:
  String displayFormat_;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TDateField)
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TTimeField)
};

class TSQLTimeStampField : public TField {
 public:
  explicit TSQLTimeStampField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TSQLTimeStampField)
  int DataSize() const override { return 16; }
  String AsString() const override;
  void SetAsString(const String& value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;
};

// Blob values live outside the record; an empty value is null.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TBlobField)
  bool IsBlob() const override { return true; }
  TFieldType BlobType() const { return DataType(); }
  void SetBlobType(TFieldType type);
  // Whether the value was written in the current edit.
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  int BlobSize() const;
  void Clear() override;
  String AsString() const override;
  void SetAsString(const String& value) override;
  AnsiString AsAnsiString() const override;
  void SetAsAnsiString(const AnsiString& value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  // The whole stream (from its start) becomes the value; the value is written at the stream's
  // position.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const String& fileName);
  void SaveToFile(const String& fileName) const;

 protected:
  String GetText(bool displayText) const override;

 private:
  bool modified_ = false;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TMemoField)
  Variant AsVariant() const override;
};

class TWideMemoField : public TMemoField {
 public:
  explicit TWideMemoField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TWideMemoField)
  String AsString() const override;
  void SetAsString(const String& value) override;
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TGraphicField)
};

// An aggregate over the records, kept in the data set's aggregate list; it has no stored value.
class TAggregateField : public TField {
 public:
  explicit TAggregateField(TComponent* owner = nullptr);
  VESK_FIELD_CLASS(TAggregateField)
  Variant AsVariant() const override { return Null; }
};

#undef VESK_FIELD_CLASS

// The field list of a data set, in field order. Attaching a field to a data set adds it here.
class TFieldNames;

class TFields : public TObject {
 public:
  explicit TFields(TDataSet* dataSet);
  ~TFields() override;
  String ClassName() const override { return u"TFields"; }

  TDataSet* DataSet() const { return dataSet_; }
  int Count() const { return static_cast<int>(list_.size()); }
  // Raises EListError when out of range.
  TField* Fields(int index) const;
  TField* operator[](int index) const { return Fields(index); }
  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

  // By name, without regard to letter case; through the data set's lookup when there is one.
  TField* FindField(const String& name) const;
  // As FindField; raises "Field '%s' not found" for the data set when absent.
  TField* FieldByName(const String& name) const;
  // 1-based field number.
  TField* FieldByNumber(int fieldNo) const;
  // The plain walk over the list, comparing names without regard to case.
  TField* FindInList(const String& name) const;
  int IndexOf(const TField* field) const;

  // Attaches the field to this list's data set (or adds it, for a list without one).
  void Add(TField* field);
  // Detaches the field without freeing it.
  void Remove(TField* field);
  // Detaches and frees every field.
  void Clear();

  // Notified after every change of the list: a field added, removed, moved or renamed, or the list
  // cleared. Handlers are told apart by their identity.
  void AddChangeHandler(const TNotifyEvent& handler);
  void RemoveChangeHandler(const TNotifyEvent& handler);

  // The calculated and lookup fields, in list order: asked on every value a record is given, so
  // kept until the list or a field's kind changes.
  const std::vector<TField*>& CalcAndLookupFields() const;

 private:
  friend class TField;
  friend class TDataSet;
  void InsertField(TField* field);
  void RemoveField(TField* field);
  void MoveField(TField* field, int index);
  void FieldRenamed(TField* field, const String& from);
  void Changed();

  TDataSet* dataSet_;
  std::vector<TField*> list_;
  // The fields by name, made by the first lookup among many in a data set's list (whose fields
  // tell it of their renames).
  mutable std::unique_ptr<TFieldNames> names_;
  mutable std::vector<TField*> calcAndLookup_;
  mutable bool calcAndLookupKnown_ = false;
  std::vector<TNotifyEvent> handlers_;
};

// A field definition: what a data set's fields are made from.
class TFieldDef : public TObject {
 public:
  TFieldDef(const String& name, TFieldType type, int size, bool required, int fieldNo)
      : name_(name), dataType_(type), size_(size), required_(required), fieldNo_(fieldNo) {}
  String ClassName() const override { return u"TFieldDef"; }
  const String& Name() const { return name_; }
  TFieldType DataType() const { return dataType_; }
  int Size() const { return size_; }
  bool Required() const { return required_; }
  int FieldNo() const { return fieldNo_; }
  int Precision() const { return precision_; }
  void SetPrecision(int value) { precision_ = value; }
  // A field of the type's default class, with this definition's name, size and required flag,
  // attached to the data set; nullptr for a type without a field class.
  TField* CreateField(TComponent* owner, TDataSet* dataSet) const;

 private:
  String name_;
  TFieldType dataType_;
  int size_;
  bool required_;
  int fieldNo_;
  int precision_ = 0;
};

class TFieldDefs : public TObject {
 public:
  TFieldDefs() = default;
  String ClassName() const override { return u"TFieldDefs"; }
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef* Items(int index) const;
  TFieldDef* operator[](int index) const { return Items(index); }
  TFieldDef* Add(const String& name, TFieldType type, int size = 0, bool required = false);
  void Clear() { items_.clear(); }
  int IndexOf(const String& name) const;
  // Raises "Field '%s' not found" when absent.
  TFieldDef* Find(const String& name) const;

 private:
  std::vector<std::unique_ptr<TFieldDef>> items_;
};

namespace db {

// A field of the type's default class (with the blob type set for the plain blob types); nullptr
// for a type without a field class.
TField* CreateField(TFieldType type, TComponent* owner);

// The default field class of a type: TStringField for ftString, TBlobField for the plain blob
// types, ...; nullptr for types without one (ftUnknown, ftBytes, ftADT, ...).
TFieldClass DefaultFieldClass(TFieldType type);

// A field's component name from the data set's name and the field name: every character outside
// "A".."z" and "0".."9" becomes "_", and a leading digit gets a "_" before it.
String FieldComponentBaseName(const String& dataSetName, const String& fieldName);

// Splits "A;B;C" into names, each trimmed; a trailing ";" adds no name.
std::vector<String> SplitFieldNames(const String& names);

}  // namespace db
