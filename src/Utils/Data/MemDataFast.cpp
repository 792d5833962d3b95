/*
 * Finds fields by name through a sorted list of names whose objects carry field positions, so a
 * hit costs a binary search instead of a walk over the fields. The in-memory data set and the
 * adapter each keep such a list and hear of field changes through a handler on the field list. The
 * data set puts off its rebuild until lookups repeat, while the adapter rebuilds on every change.
 * Whatever the index misses goes to the framework's own lookup.
 */
#include "Utils/Data/MemDataFast.h"

namespace {

// Entries are the field names in field order; each entry's object is the field's position.
void RebuildIndex(TStringListFast& index, const TFields& fields) {
  // Sorting is off while names are appended, so the list is sorted once at the end rather than
  // kept in order on each add.
  index.SetSorted(false);
  index.Clear();
  for (int i = 0; i < fields.Count(); ++i)
    index.AddObject(fields.Fields(i)->FieldName(), reinterpret_cast<TObject*>(static_cast<std::intptr_t>(i)));
  index.SetSorted(true);
}

// The field the index names; nullptr when it holds no such name. A position that no longer holds
// that name (a change not yet seen) counts as a miss.
TField* FindInIndex(const TStringListFast& index, const TFields& fields, const String& name) {
  int i = 0;
  if (!index.Find(name, i)) return nullptr;
  // Sorting moves entries, so i is not the field's position. With fields B, A the list is A
  // (object 1), B (object 0): finding A gives i = 0, and its object leads to field 1.
  const auto position = static_cast<int>(reinterpret_cast<std::intptr_t>(index.Objects(i)));
  if (position < 0 || position >= fields.Count()) return nullptr;
  TField* field = fields.Fields(position);
  return CompareText(field->FieldName(), name) == 0 ? field : nullptr;
}

}  // namespace

VESK_DEFINE_CLASS(TdxMemDataFast, TdxMemData, &vcl::Construct<TdxMemDataFast>, nullptr)

TdxMemDataFast::TdxMemDataFast(TComponent* owner) : TdxMemData(owner), index_(std::make_unique<TStringListFast>()) {
  Fields()->AddChangeHandler(TNotifyEvent(this, &TdxMemDataFast::FieldsChanged));
  // Matches the counter's initial -1, which claims a current index.
  RebuildIndex(*index_, *Fields());
}

TdxMemDataFast::~TdxMemDataFast() {
  Fields()->RemoveChangeHandler(TNotifyEvent(this, &TdxMemDataFast::FieldsChanged));
  index_.reset();
}

TField* TdxMemDataFast::FindField(const String& name) const { return InternalFindField(name); }

TField* TdxMemDataFast::FindFieldFast(const String& name) const { return InternalFindField(name); }

TField* TdxMemDataFast::InternalFindField(const String& name) const {
  constexpr int kWalksBeforeRebuild = 4;
  if (index_ != nullptr && lookupsSinceChange_ >= 0) {
    // After a change the count runs 1 to 4 and those lookups walk; the fifth rebuilds the index
    // and sets -1, which skips this block until the next change. The qualified call avoids
    // re-entering the FindField override, which would recurse.
    if (++lookupsSinceChange_ <= kWalksBeforeRebuild) return TDataSet::FindField(name);
    RebuildIndex(*index_, *Fields());
    lookupsSinceChange_ = -1;
  }
  if (index_ != nullptr)
    if (TField* f = FindInIndex(*index_, *Fields(), name)) return f;
  return TDataSet::FindField(name);
}

void TdxMemDataFast::FieldsChanged(TObject*) { lookupsSinceChange_ = 0; }

TDataSetFastAdapter::TDataSetFastAdapter() : index_(std::make_unique<TStringListFast>()) {}

TDataSetFastAdapter::~TDataSetFastAdapter() { SetDataSet(nullptr); }

void TDataSetFastAdapter::SetDataSet(TDataSet* dataSet) {
  const TNotifyEvent handler(this, &TDataSetFastAdapter::FieldsChanged);
  // The data set is not owned, yet it must still be alive here, also when the destructor passes
  // nullptr.
  if (dataSet_ != nullptr) dataSet_->Fields()->RemoveChangeHandler(handler);
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) {
    dataSet_->Fields()->AddChangeHandler(handler);
    RebuildIndex(*index_, *dataSet_->Fields());
  } else {
    index_->Clear();
  }
}

void TDataSetFastAdapter::FieldsChanged(TObject*) {
  if (dataSet_ != nullptr) RebuildIndex(*index_, *dataSet_->Fields());
}

TDataSet* TDataSetFastAdapter::Checked() const {
  if (dataSet_ == nullptr) throw EInvalidOperation(u"The adapter has no data set");
  return dataSet_;
}

TField* TDataSetFastAdapter::InternalFindField(const String& name) const {
  TDataSet* ds = Checked();
  if (TField* f = FindInIndex(*index_, *ds->Fields(), name)) return f;
  // Qualified, so an override of FindField in the wrapped data set is bypassed.
  return ds->TDataSet::FindField(name);
}

TField* TDataSetFastAdapter::FindField(const String& name) const { return InternalFindField(name); }

TField* TDataSetFastAdapter::FindFieldFast(const String& name) const { return InternalFindField(name); }

TField* TDataSetFastAdapter::FieldByName(const String& name) const {
  TField* f = FindField(name);
  // FindField has already thrown if there is no data set, so dataSet_ is set here.
  if (f == nullptr) db::DatabaseErrorFmt(db::SFieldNotFound, {name}, dataSet_);
  return f;
}

void TDataSetFastAdapter::First() { Checked()->First(); }
void TDataSetFastAdapter::Next() { Checked()->Next(); }
bool TDataSetFastAdapter::getEof() const { return Checked()->Eof(); }
int TDataSetFastAdapter::GetRecordCount() const { return Checked()->RecordCount(); }
bool TDataSetFastAdapter::Locate(const String& keyFields, const Variant& keyValues, TLocateOptions options) {
  return Checked()->Locate(keyFields, keyValues, options);
}

TField* TDataSetFastFix::FindField(const TDataSet* dataSet, const String& name) {
  if (const auto* fast = dynamic_cast<const TdxMemDataFast*>(dataSet)) return fast->InternalFindField(name);
  return dataSet->TDataSet::FindField(name);
}
