#pragma once
// The in-memory data set with a sorted index of its field names, so that a lookup by name is a
// binary search, and an adapter that gives any data set the same index. Every by-name field lookup
// of the framework ends in TDataSet::FindField, which the fast data set overrides.

#include "Utils/Data/MemData.h"
#include "Utils/Text/StringLists.h"

#include <memory>

class TdxMemDataFast : public TdxMemData {
  VESK_CLASS(TdxMemDataFast)

 public:
  explicit TdxMemDataFast(TComponent* owner = nullptr);
  ~TdxMemDataFast() override;

  TField* FindField(const String& name) const override;
  TField* FindFieldFast(const String& name) const;
  // The index first; a name it does not hold goes to the framework's lookup.
  TField* InternalFindField(const String& name) const override;
  // The field list calls it on every change. The index is rebuilt only once lookups follow one
  // another: fields made one at a time, each looked up before the next is added, are found by the
  // framework's walk meanwhile, rather than sorting all names once per field.
  void FieldsChanged(TObject* sender);

 private:
  std::unique_ptr<TStringListFast> index_;
  mutable int lookupsSinceChange_ = -1;  // -1: the index is current
};

// The same index over an arbitrary data set. Give it a data set before anything else.
class TDataSetFastAdapter : public TObject {
 public:
  TDataSetFastAdapter();
  ~TDataSetFastAdapter() override;
  String ClassName() const override { return u"TDataSetFastAdapter"; }

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);

  TField* FindField(const String& name) const;
  TField* FindFieldFast(const String& name) const;
  TField* InternalFindField(const String& name) const;
  // Raises "Field '%s' not found" for the wrapped data set.
  TField* FieldByName(const String& name) const;

  void First();
  void Next();
  bool getEof() const;
  int GetRecordCount() const;
  bool Locate(const String& keyFields, const Variant& keyValues, TLocateOptions options);

  void FieldsChanged(TObject* sender);

 private:
  TDataSet* Checked() const;

  TDataSet* dataSet_ = nullptr;
  std::unique_ptr<TStringListFast> index_;
};

// The routine every by-name field lookup reaches: the fast data set's index, or the framework's
// own lookup for any other data set.
class TDataSetFastFix {
 public:
  TDataSetFastFix() = delete;
  static TField* FindField(const TDataSet* dataSet, const String& name);
};
