#include "Platform/Db/DataSet.h"

#include <algorithm>

using db::DatabaseError;
using db::DatabaseErrorFmt;

VESK_DEFINE_CLASS(TDataSet, TComponent, nullptr, nullptr)
VESK_DEFINE_CLASS(TDataSource, TComponent, &vcl::Construct<TDataSource>, nullptr)

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner),
      fields_(std::make_unique<TFields>(this)),
      aggFields_(std::make_unique<TFields>(this)),
      fieldDefs_(std::make_unique<TFieldDefs>()) {
  // It has no handler of its own: what its owner broadcasts (a field of another table made or
  // freed) tells it nothing, and a form of many tables pays for every call.
  SetQuietNotification(true);
}

TDataSet::~TDataSet() {
  BeginDestroy();
  while (!dataSources_.empty()) dataSources_.back()->SetDataSet(nullptr);
  fields_->Clear();
  aggFields_->Clear();
  // What it still owns (detached fields among them) goes while the data set is whole.
  DestroyComponents();
}

void TDataSet::CloseForDestroy() {
  BeginDestroy();
  if (state_ == dsInactive) return;
  state_ = dsInactive;
  CloseCursor();
}

// ---------------------------------------------------------------- fields

TField* TDataSet::FindField(const String& name) const {
  if (TField* f = fields_->FindInList(name)) return f;
  return aggFields_->FindInList(name);
}

TField* TDataSet::FieldByName(const String& name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt(db::SFieldNotFound, {name}, this);
  return f;
}

std::vector<TField*> TDataSet::GetFieldList(const String& names) const {
  std::vector<TField*> out;
  for (const String& name : db::SplitFieldNames(names)) out.push_back(FieldByName(name));
  return out;
}

void TDataSet::CreateDefaultFields() {
  if (fields_->Count() > 0) return;
  defaultFields_ = true;
  for (int i = 0; i < fieldDefs_->Count(); ++i) fieldDefs_->Items(i)->CreateField(this, this);
}

bool TDataSet::HasCalcFields() const {
  for (TField* f : *fields_)
    if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup) return true;
  return false;
}

namespace {

// A name of a list of field names ("A;B"), as the list's split gives it: without the blanks around it.
std::u16string_view TrimmedName(std::u16string_view name) {
  while (!name.empty() && name.front() <= u' ') name.remove_prefix(1);
  while (!name.empty() && name.back() <= u' ') name.remove_suffix(1);
  return name;
}

bool NamesInclude(std::u16string_view names, std::u16string_view name) {
  for (std::size_t pos = 0; pos <= names.size();) {
    std::size_t end = names.find(u';', pos);
    if (end == std::u16string_view::npos) end = names.size();
    if (AnsiSameText(TrimmedName(names.substr(pos, end - pos)), name)) return true;
    pos = end + 1;
  }
  return false;
}

// Whether a change of the field can change a calculated or lookup value of the record: any can
// under OnCalcFields or with calculated fields (the storage's own, as a record number, aside); else
// only a key of a lookup field.
bool ChangeReachesCalcFields(const TDataSet& dataSet, const TField* changed) {
  if (dataSet.OnCalcFields) return true;
  for (TField* f : dataSet.Fields()->CalcAndLookupFields()) {
    if (f->FieldKind() == fkCalculated && !dataSet.IsStorageCalcField(f)) return true;
    if (f->FieldKind() == fkLookup && NamesInclude(f->KeyFields(), changed->FieldName())) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- opening

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    DoBeforeOpen();
    OpenCursor();
    for (TField* f : Fields()->CalcAndLookupFields())
      if (f->LookupCache()) f->RefreshLookupList();
    SetState(dsBrowse);
    DoAfterOpen();
    if (hasRecord_) DoAfterScroll();
  } else {
    if (!destroying_) DoBeforeClose();
    SetState(dsInactive);
    CloseCursor();
    if (!destroying_) DoAfterClose();
  }
}

void TDataSet::OpenCursor() {
  state_ = dsOpening;
  try {
    InternalOpen();
    buffer_ = AllocRecordBuffer();
    ClearBuffers();
    InternalFirst();
    hasRecord_ = GetRecord(buffer_.get(), gmNext, false) == grOK;
    bof_ = true;
    eof_ = !hasRecord_;
  } catch (...) {
    state_ = dsInactive;
    CloseCursor();
    throw;
  }
}

void TDataSet::CloseCursor() {
  InternalClose();
  buffer_.reset();
  ClearBuffers();
  if (defaultFields_) {
    defaultFields_ = false;
    fields_->Clear();
  }
}

void TDataSet::ClearBuffers() {
  hasRecord_ = false;
  bof_ = true;
  eof_ = true;
}

void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  state_ = state;
  modified_ = false;
  DataEvent(deUpdateState, nullptr);
}

TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState old = state_;
  state_ = state;
  return old;
}

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError(db::SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (state_ != dsInactive) DatabaseError(db::SDataSetOpen, this);
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(db::SDataSetReadOnly, this);
}

// ---------------------------------------------------------------- navigation

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  InternalFirst();
  hasRecord_ = GetRecord(buffer_.get(), gmNext, true) == grOK;
  bof_ = true;
  eof_ = !hasRecord_;
  DataEvent(deDataSetChange, nullptr);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  InternalLast();
  hasRecord_ = GetRecord(buffer_.get(), gmPrior, true) == grOK;
  eof_ = true;
  bof_ = !hasRecord_;
  DataEvent(deDataSetChange, nullptr);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    while (distance > 0) {
      if (GetRecord(buffer_.get(), gmNext, true) != grOK) {
        eof_ = true;
        break;
      }
      --distance;
      ++moved;
    }
    while (distance < 0) {
      if (GetRecord(buffer_.get(), gmPrior, true) != grOK) {
        bof_ = true;
        break;
      }
      ++distance;
      --moved;
    }
    DataEvent(deDataSetScroll, nullptr);
  }
  DoAfterScroll();
  return moved;
}

void TDataSet::Resync(bool exact) {
  TRecordBuffer* buf = buffer_.get();
  if (exact) {
    if (GetRecord(buf, gmCurrent, false) != grOK) DatabaseError(db::SRecordNotFound, this);
  } else if (GetRecord(buf, gmCurrent, false) != grOK && GetRecord(buf, gmNext, false) != grOK &&
             GetRecord(buf, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, nullptr);
    return;
  }
  hasRecord_ = true;
  bof_ = false;
  eof_ = false;
  DataEvent(deDataSetChange, nullptr);
}

void TDataSet::RefreshBuffer() {
  if (state_ == dsInactive || buffer_ == nullptr) return;
  Resync(false);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Resync(false);
}

// ---------------------------------------------------------------- editing

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    SetState(dsBrowse);
    Resync(false);
    throw;
  }
  modified_ = false;
  DataEvent(deDataSetChange, nullptr);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Append() {
  BeginInsertAppend();
  InternalLast();
  InternalInsert();
  InternalInitRecord(buffer_.get());
  SetBookmarkFlag(buffer_.get(), bfEOF);
  hasRecord_ = true;
  bof_ = false;
  eof_ = true;
  EndInsertAppend();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  const bool onRecord = hasRecord_;
  if (onRecord) InternalSetToRecord(buffer_.get());
  InternalInsert();
  InternalInitRecord(buffer_.get());
  SetBookmarkFlag(buffer_.get(), onRecord ? bfInserted : bfEOF);
  hasRecord_ = true;
  bof_ = false;
  eof_ = false;
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (!hasRecord_) {
    Append();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  InternalSetToRecord(buffer_.get());
  InternalEdit();
  SetState(dsEdit);
  DataEvent(deRecordChange, nullptr);
  DoAfterEdit();
}

void TDataSet::UpdateRecord() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) DatabaseError(db::SNotEditing, this);
  DataEvent(deUpdateRecord, nullptr);
}

void TDataSet::Post() {
  UpdateRecord();
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, nullptr);
  DoBeforePost();
  CheckRequiredFields();
  InternalPost();
  SetState(dsBrowse);
  Resync(false);
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, nullptr);
  DoBeforeCancel();
  const bool wasInsert = state_ == dsInsert;
  if (wasInsert) DoBeforeScroll();
  InternalCancel();
  SetState(dsBrowse);
  Resync(false);
  DoAfterCancel();
  if (wasInsert) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (!hasRecord_) DatabaseError(db::SDataSetEmpty, this);
  CheckCanModify();
  DataEvent(deCheckBrowseMode, nullptr);
  DoBeforeDelete();
  DoBeforeScroll();
  InternalSetToRecord(buffer_.get());
  InternalDelete();
  SetState(dsBrowse);
  Resync(false);
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, nullptr);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

void TDataSet::InsertRecordValues(std::initializer_list<Variant> values, bool append) {
  BeginInsertAppend();
  if (!append && hasRecord_) InternalSetToRecord(buffer_.get());
  DisableControls();
  try {
    InternalInitRecord(buffer_.get());
    SetBookmarkFlag(buffer_.get(), append ? bfEOF : bfInserted);
    hasRecord_ = true;
    state_ = dsInsert;
    try {
      DoOnNewRecord();
      DoAfterInsert();
      int i = 0;
      for (const Variant& v : values) {
        if (i >= fields_->Count()) break;
        TField* f = fields_->Fields(i++);
        if (v.IsNull())
          f->Clear();
        else if (!v.IsEmpty())
          f->SetAsVariant(v);
      }
      DoBeforePost();
      InternalAddRecord(buffer_.get(), append);
    } catch (...) {
      state_ = dsBrowse;
      modified_ = false;
      Resync(false);
      throw;
    }
    state_ = dsBrowse;
    modified_ = false;
    Resync(false);
    DoAfterPost();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TDataSet::CheckRequiredFields() {
  for (TField* f : *fields_)
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull())
      DatabaseErrorFmt(db::SFieldRequired, {f->DisplayName()});
}

// ---------------------------------------------------------------- bookmarks and searching

TBookmark TDataSet::GetBookmark() const {
  if (!hasRecord_ || buffer_ == nullptr) return {};
  if (state_ != dsBrowse && state_ != dsEdit && state_ != dsInsert) return {};
  if (GetBookmarkFlag(buffer_.get()) != bfCurrent) return {};
  return GetBookmarkData(buffer_.get());
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  Resync(true);
  DoAfterScroll();
}

bool TDataSet::Locate(const String&, const Variant&, TLocateOptions) { return false; }

Variant TDataSet::Lookup(const String&, const Variant&, const String&) { return Null; }

void TDataSet::SetFiltered(bool value) { filtered_ = value; }

void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& handler) { onFilterRecord_ = handler; }

// ---------------------------------------------------------------- values

bool TDataSet::GetBlobFieldData(const TField*, RawByteString& value) const {
  value.clear();
  return false;
}

void TDataSet::SetBlobFieldData(TField*, const RawByteString&) { DatabaseError(db::SNotEditing, this); }

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }

bool TDataSet::GetFieldData(const TField*, void*) const { return false; }

void TDataSet::SetFieldData(TField*, const void*) { DatabaseError(db::SNotEditing, this); }

Variant TDataSet::GetOldFieldValue(const TField* field) const { return field->AsVariant(); }

void TDataSet::CalculateFields(TRecordBuffer* buffer) {
  const TDataSetState saved = SetTempState(dsCalcFields);
  TRecordBuffer* savedBuffer = calcBuffer_;
  calcBuffer_ = buffer;
  struct Restore {
    TDataSet* ds;
    TDataSetState state;
    TRecordBuffer* buffer;
    ~Restore() {
      ds->calculating_ = false;
      ds->calcBuffer_ = buffer;
      ds->RestoreState(state);
    }
  } restore{this, saved, savedBuffer};
  ClearCalcFields(buffer);
  calculating_ = true;
  for (TField* f : fields_->CalcAndLookupFields())
    if (f->FieldKind() == fkLookup) CalculateLookupField(f);
  DoOnCalcFields();
}

void TDataSet::CalculateLookupField(TField* field) {
  TDataSet* lookup = field->LookupDataSet();
  if (lookup == nullptr || !lookup->Active() || field->KeyFields().empty() || field->LookupKeyFields().empty() ||
      field->LookupResultField().empty())
    return;
  const String& keyFields = field->KeyFields();
  // A lone key, the usual case, is found without splitting the list.
  const bool lone = keyFields.find(u';') == String::npos && TrimmedName(keyFields).size() == keyFields.size();
  const std::vector<TField*> keys = lone ? std::vector<TField*>{FieldByName(keyFields)} : GetFieldList(keyFields);
  Variant keyValues;
  if (keys.size() == 1) {
    keyValues = keys[0]->AsVariant();
    if (keyValues.IsNull()) return;
    if (Variant listed; field->LookupCache() && field->LookupListValue(keyValues, listed)) {
      field->SetAsVariant(listed);
      return;
    }
  } else {
    keyValues = VarArrayCreate(0, static_cast<int>(keys.size()) - 1);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      Variant v = keys[i]->AsVariant();
      if (v.IsNull()) return;
      keyValues[static_cast<int>(i)] = std::move(v);
    }
  }
  field->SetAsVariant(lookup->Lookup(field->LookupKeyFields(), keyValues, field->LookupResultField()));
}

void TDataSet::DataEvent(TDataEvent event, const void* info) {
  if (event == deFieldChange) {
    auto* field = static_cast<TField*>(const_cast<void*>(info));
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) modified_ = true;
    if (field->FieldKind() == fkLookup && (state_ == dsEdit || state_ == dsInsert)) {
      // Choosing a lookup value chooses the key that gives it.
      TDataSet* lookup = field->LookupDataSet();
      if (lookup != nullptr && lookup->Active() && !field->KeyFields().empty()) {
        const Variant keys = lookup->Lookup(field->LookupResultField(), field->AsVariant(), field->LookupKeyFields());
        const std::vector<TField*> keyFields = GetFieldList(field->KeyFields());
        if (keyFields.size() == 1)
          keyFields[0]->SetAsVariant(keys);
        else
          for (std::size_t i = 0; i < keyFields.size(); ++i)
            keyFields[i]->SetAsVariant(keys.IsArray() ? keys[static_cast<int>(i)] : Variant(Null));
      }
    }
    if (state_ != dsSetKey && field->FieldKind() != fkCalculated && field->FieldKind() != fkLookup &&
        buffer_ != nullptr && ChangeReachesCalcFields(*this, field)) {
      CalculateFields(buffer_.get());
      NotifyDataSources(deRecordChange, nullptr);
    }
    field->Change();
  }
  if (!ControlsDisabled() || event == deUpdateRecord || event == deCheckBrowseMode || event == deFocusControl) {
    NotifyDataSources(event, info);
  } else if (event == deLayoutChange || (event == deUpdateState && state_ == dsInactive)) {
    enableEvent_ = deLayoutChange;
  }
}

void TDataSet::NotifyDataSources(TDataEvent event, const void* info) {
  if (dataSources_.empty()) return;
  // A lone source is told without a copy of the list: nothing is read after it.
  if (dataSources_.size() == 1) {
    dataSources_.front()->DataEvent(event, info);
    return;
  }
  // A source may leave or join while it is told.
  const std::vector<TDataSource*> sources = dataSources_;
  for (TDataSource* s : sources) s->DataEvent(event, info);
}

void TDataSet::RegisterDataSource(TDataSource* source) { dataSources_.push_back(source); }

void TDataSet::UnregisterDataSource(TDataSource* source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source), dataSources_.end());
}

void TDataSet::DisableControls() {
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = deDataSetChange;
  }
  ++disableCount_;
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ > 0) return;
  if (disableState_ != state_) NotifyDataSources(deUpdateState, nullptr);
  if (disableState_ != dsInactive && state_ != dsInactive) NotifyDataSources(enableEvent_, nullptr);
}

// ---------------------------------------------------------------- events

#define VESK_DO_EVENT(Method, Event) \
  void TDataSet::Method() {          \
    if (Event) Event(this);          \
  }
VESK_DO_EVENT(DoBeforeOpen, BeforeOpen)
VESK_DO_EVENT(DoAfterOpen, AfterOpen)
VESK_DO_EVENT(DoBeforeClose, BeforeClose)
VESK_DO_EVENT(DoAfterClose, AfterClose)
VESK_DO_EVENT(DoBeforeInsert, BeforeInsert)
VESK_DO_EVENT(DoAfterInsert, AfterInsert)
VESK_DO_EVENT(DoBeforeEdit, BeforeEdit)
VESK_DO_EVENT(DoAfterEdit, AfterEdit)
VESK_DO_EVENT(DoBeforePost, BeforePost)
VESK_DO_EVENT(DoAfterPost, AfterPost)
VESK_DO_EVENT(DoBeforeCancel, BeforeCancel)
VESK_DO_EVENT(DoAfterCancel, AfterCancel)
VESK_DO_EVENT(DoBeforeDelete, BeforeDelete)
VESK_DO_EVENT(DoAfterDelete, AfterDelete)
VESK_DO_EVENT(DoBeforeScroll, BeforeScroll)
VESK_DO_EVENT(DoAfterScroll, AfterScroll)
VESK_DO_EVENT(DoOnNewRecord, OnNewRecord)
VESK_DO_EVENT(DoOnCalcFields, OnCalcFields)
#undef VESK_DO_EVENT

// ---------------------------------------------------------------- TDataSource

// No handler of its own: its data set tells it when it goes.
TDataSource::TDataSource(TComponent* owner) : TComponent(owner) { SetQuietNotification(true); }

TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  while (!links_.empty()) links_.back()->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_ != nullptr) dataSet_->UnregisterDataSource(this);
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) dataSet_->RegisterDataSource(this);
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  if (autoEdit_ && dataSet_ != nullptr && state_ == dsBrowse) dataSet_->Edit();
}

void TDataSource::UpdateState() {
  const TDataSetState next = (enabled_ && dataSet_ != nullptr) ? dataSet_->State() : dsInactive;
  if (next == state_) return;
  const bool activeChanged = (state_ == dsInactive) != (next == dsInactive);
  state_ = next;
  NotifyLinks(deUpdateState, nullptr);
  if (OnStateChange) OnStateChange(this);
  if (activeChanged && state_ != dsInactive && OnDataChange) OnDataChange(this, nullptr);
}

void TDataSource::DataEvent(TDataEvent event, const void* info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  NotifyLinks(event, info);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange)
        OnDataChange(this, event == deFieldChange ? static_cast<TField*>(const_cast<void*>(info)) : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default: break;
  }
}

void TDataSource::NotifyLinks(TDataEvent event, const void* info) {
  if (links_.empty()) return;
  // A lone link is told without a copy of the list: nothing is read after it. A link may leave or
  // join while it is told.
  if (links_.size() == 1) {
    links_.front()->DataEvent(event, info);
    return;
  }
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* l : links) l->DataEvent(event, info);
}

void TDataSource::AddDataLink(TDataLink* link) { links_.push_back(link); }

void TDataSource::RemoveDataLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

// ---------------------------------------------------------------- TDataLink

TDataLink::~TDataLink() {
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
  dataSource_ = source;
  if (dataSource_ != nullptr) dataSource_->AddDataLink(this);
  UpdateState();
}

void TDataLink::UpdateState() {
  const TDataSetState state = dataSource_ != nullptr ? dataSource_->State() : dsInactive;
  const bool active = state != dsInactive;
  if (active != active_) {
    active_ = active;
    ActiveChanged();
  }
  const bool editing = active && !readOnly_ && (state == dsEdit || state == dsInsert || state == dsSetKey);
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

bool TDataLink::Edit() {
  if (!readOnly_ && dataSource_ != nullptr) dataSource_->Edit();
  return editing_;
}

void TDataLink::UpdateRecord() {
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, const void* info) {
  switch (event) {
    case deUpdateState: UpdateState(); break;
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(static_cast<TField*>(const_cast<void*>(info)));
      break;
    case deDataSetChange: DataSetChanged(); break;
    case deDataSetScroll: DataSetScrolled(0); break;
    case deLayoutChange: LayoutChanged(); break;
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: FocusControl(static_cast<TField*>(const_cast<void*>(info))); break;
    default: break;
  }
}

Variant TDataSet::ReadRowValue(int, const TField*) const { return Null; }

bool TDataSet::ReadRowNumber(int row, const TField* field, double& value) const {
  const Variant v = ReadRowValue(row, field);
  if (v.IsNull() || v.IsEmpty()) return false;
  value = v.AsDouble();
  return true;
}
