#pragma once
// The data set: states, navigation, editing, bookmarks, events and the notification of data sources.
// It holds one record buffer, the current record; a descendant supplies the storage through the
// protected hooks (GetRecord, InternalPost, GetFieldData, ...).

#include "Platform/Db/Fields.h"

#include <memory>
#include <vector>

class TDataSource;
class TDataLink;

using TDataSetNotifyEvent = Event<void(TDataSet* DataSet)>;
using TFilterRecordEvent = Event<void(TDataSet* DataSet, bool& Accept)>;

// A record buffer; the data set decides what it holds.
class TRecordBuffer {
 public:
  virtual ~TRecordBuffer() = default;
};

class TDataSet : public TComponent {
  VESK_CLASS(TDataSet)

 public:
  explicit TDataSet(TComponent* owner = nullptr);
  // Closes without events, frees the attached fields whoever owns them, then every component it owns.
  ~TDataSet() override;

  // --- fields
  TFields* Fields() const { return fields_.get(); }
  TFields* AggFields() const { return aggFields_.get(); }
  TFieldDefs* FieldDefs() const { return fieldDefs_.get(); }
  int FieldCount() const { return fields_->Count(); }
  // Every by-name lookup of the framework ends here: FieldByName, TFields::FindField, the key and
  // result fields of Locate and Lookup. The plain lookup: the field list, then the aggregate fields.
  virtual TField* FindField(const String& name) const;
  // Raises "Field '%s' not found" for this data set when absent.
  TField* FieldByName(const String& name) const;
  // The fields named by "A;B;C" (each through FindField); raises for an unknown name.
  std::vector<TField*> GetFieldList(const String& names) const;
  // Fields as one flat list, object fields' children included (there are no object fields here, so
  // this is the field list).
  TFields* FieldList() const { return fields_.get(); }
  // A calculated field whose value the storage keeps itself (a record number): OnCalcFields does
  // not make it, so its presence alone does not make every change recompute the record.
  virtual bool IsStorageCalcField(const TField*) const { return false; }
  bool ObjectView() const { return objectView_; }
  void SetObjectView(bool value) { objectView_ = value; }

  // --- opening
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  // Called by whoever builds a designed data set once its definition is complete (properties set
  // and, when it is marked active, opened).
  virtual void Loaded() {}

  // --- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  // No current record (a record being inserted counts as one).
  bool IsEmpty() const { return !hasRecord_; }
  virtual int RecordCount() const { return 0; }
  // 1-based; the base answers -1.
  virtual int RecNo() const { return -1; }
  virtual void SetRecNo(int) {}
  // Re-reads the current record and tells the data sources.
  void Refresh();
  // Re-reads the current record (or a neighbour, when it is gone); rmExact fails when it is gone.
  void Resync(bool exact = false);

  // --- editing
  void Append();
  void Insert();
  // On an empty data set: Append.
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  // Posts a modified record, cancels an unmodified one.
  void CheckBrowseMode();
  // Adds a record with the values given in field order; Null leaves a field null.
  void AppendRecord(std::initializer_list<Variant> values) { InsertRecordValues(values, true); }
  void InsertRecord(std::initializer_list<Variant> values) { InsertRecordValues(values, false); }
  // Whether a field was written since the edit or insert began.
  bool Modified() const { return modified_; }
  virtual bool CanModify() const { return Active(); }
  // Data links write pending values into the fields.
  void UpdateRecord();

  // --- bookmarks
  TBookmark GetBookmark() const;
  void GotoBookmark(const TBookmark& bookmark);
  void FreeBookmark(TBookmark& bookmark) { bookmark.clear(); }
  virtual bool BookmarkValid(const TBookmark&) const { return false; }
  virtual int CompareBookmarks(const TBookmark&, const TBookmark&) const { return 0; }

  // --- reading the visible records by 0-based position, for grids and tree lists: the cursor does
  // not move and no event fires. A storage that cannot answers false, and readers walk the cursor.
  virtual bool CanReadRows() const { return false; }
  // The stored value of a field in that record; Null for null and for a row out of range.
  virtual Variant ReadRowValue(int row, const TField* field) const;
  // A number field's value in that record as a double, without a Variant for each of many rows;
  // false where ReadRowValue gives Null.
  virtual bool ReadRowNumber(int row, const TField* field, double& value) const;

  // --- searching
  virtual bool Locate(const String& keyFields, const Variant& keyValues, TLocateOptions options);
  virtual Variant Lookup(const String& keyFields, const Variant& keyValues, const String& resultFields);

  // --- filtering
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& handler);

  // --- attached controls
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  // --- blob values of the current record (empty when there is none)
  virtual bool GetBlobFieldData(const TField* field, RawByteString& value) const;
  virtual void SetBlobFieldData(TField* field, const RawByteString& value);
  // A stream over a blob field's value; bmWrite empties the value first. The base has none.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);

  // --- what a field reads: the native value of the field in the buffer of the state
  virtual bool GetFieldData(const TField* field, void* buffer) const;
  virtual void SetFieldData(TField* field, const void* buffer);
  // The value before the current edit; by default the field's value.
  virtual Variant GetOldFieldValue(const TField* field) const;

  // Notifies the data sources (and runs the framework's own reactions: OnChange after a field
  // change, recalculation).
  virtual void DataEvent(TDataEvent event, const void* info);

  // Whether the data set's own destructor is running. Not the component state: an owner being
  // destroyed marks it long before, while its fields may still come and go.
  bool Destroying() const { return destroying_; }

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;

 protected:
  friend class TField;
  friend class TFields;
  friend class TDataSource;

  // --- hooks of the storage
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual std::unique_ptr<TRecordBuffer> AllocRecordBuffer() = 0;
  // Clears a buffer for a new record.
  virtual void InternalInitRecord(TRecordBuffer* buffer) = 0;
  // Reads the current, next or prior record into the buffer and moves the cursor; checked reads
  // raise on an error.
  virtual TGetResult GetRecord(TRecordBuffer* buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Puts the cursor on the buffer's record.
  virtual void InternalSetToRecord(TRecordBuffer* buffer) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual TBookmark GetBookmarkData(const TRecordBuffer* buffer) const = 0;
  virtual TBookmarkFlag GetBookmarkFlag(const TRecordBuffer* buffer) const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer* buffer, TBookmarkFlag flag) = 0;
  virtual void InternalInsert() {}
  virtual void InternalEdit() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  // The values-at-once path: stores the buffer as a new record (appended or at the cursor).
  virtual void InternalAddRecord(TRecordBuffer* buffer, bool append) = 0;
  virtual void InternalInitFieldDefs() {}
  // Clears the calculated values of a buffer before OnCalcFields.
  virtual void ClearCalcFields(TRecordBuffer*) {}
  // A field was attached to or detached from this data set (after the field list changed).
  virtual void FieldAdded(TField*) {}
  virtual void FieldRemoved(TField*) {}

  // --- framework services for the storage
  TRecordBuffer* ActiveBuffer() const { return buffer_.get(); }
  // The buffer OnCalcFields is computing, while the state is dsCalcFields.
  TRecordBuffer* CalcBuffer() const { return calcBuffer_; }
  bool HasCurrentRecord() const { return hasRecord_; }
  void SetState(TDataSetState state);
  // A short-lived state (calc-fields, filter, new-value ...) without notifications.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state) { state_ = state; }
  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify() const;
  // Raises "Field '%s' must have a value" for the first required data field that is null.
  void CheckRequiredFields();
  // Computes calculated and lookup fields of the buffer (OnCalcFields included).
  void CalculateFields(TRecordBuffer* buffer);
  bool HasCalcFields() const;
  // Whether OnCalcFields and the lookup fields are being computed now.
  bool CalculatingFields() const { return calculating_; }
  void SetModified(bool value) { modified_ = value; }
  // Creates fields from the definitions when the data set has none of its own; closing frees them.
  void CreateDefaultFields();
  bool DefaultFields() const { return defaultFields_; }
  // Re-reads the current record without moving, for a storage that changed under the cursor.
  void RefreshBuffer();
  void SetBofEof(bool bof, bool eof) {
    bof_ = bof;
    eof_ = eof;
  }

  // The events; a storage may suppress some (while loading).
  virtual void DoBeforeOpen();
  virtual void DoAfterOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterClose();
  virtual void DoBeforeInsert();
  virtual void DoAfterInsert();
  virtual void DoBeforeEdit();
  virtual void DoAfterEdit();
  virtual void DoBeforePost();
  virtual void DoAfterPost();
  virtual void DoBeforeCancel();
  virtual void DoAfterCancel();
  virtual void DoBeforeDelete();
  virtual void DoAfterDelete();
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();
  virtual void DoOnNewRecord();
  virtual void DoOnCalcFields();

  // Sets destroying; a descendant's destructor calls it before closing.
  void BeginDestroy() { destroying_ = true; }
  // Closes without events; for destructors.
  void CloseForDestroy();

 private:
  void OpenCursor();
  void CloseCursor();
  void BeginInsertAppend();
  void EndInsertAppend();
  void InsertRecordValues(std::initializer_list<Variant> values, bool append);
  void ClearBuffers();
  void CalculateLookupField(TField* field);
  void RegisterDataSource(TDataSource* source);
  void UnregisterDataSource(TDataSource* source);
  void NotifyDataSources(TDataEvent event, const void* info);

  std::unique_ptr<TFields> fields_;
  std::unique_ptr<TFields> aggFields_;
  std::unique_ptr<TFieldDefs> fieldDefs_;
  std::vector<TDataSource*> dataSources_;
  std::unique_ptr<TRecordBuffer> buffer_;
  TRecordBuffer* calcBuffer_ = nullptr;
  TDataSetState state_ = dsInactive;
  TDataSetState disableState_ = dsInactive;
  TDataEvent enableEvent_ = deDataSetChange;
  int disableCount_ = 0;
  bool hasRecord_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool filtered_ = false;
  bool objectView_ = false;
  bool defaultFields_ = false;
  bool calculating_ = false;
  bool destroying_ = false;
  TFilterRecordEvent onFilterRecord_;
};

using TDataChangeEvent = Event<void(TObject* Sender, TField* Field)>;

// Connects data-aware controls (through data links) to a data set.
class TDataSource : public TComponent {
  VESK_CLASS(TDataSource)

 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // The data set's state; dsInactive without an open data set or when disabled.
  TDataSetState State() const { return state_; }
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool value) { autoEdit_ = value; }
  // Puts the data set into edit state when AutoEdit allows it.
  void Edit();

  TNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, const void* info);
  void NotifyLinks(TDataEvent event, const void* info);
  void UpdateState();
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

  TDataSet* dataSet_ = nullptr;
  std::vector<TDataLink*> links_;
  TDataSetState state_ = dsInactive;
  bool enabled_ = true;
  bool autoEdit_ = true;
};

// One data-aware control's connection to a data source; the control overrides the reactions.
class TDataLink : public TObject {
 public:
  TDataLink() = default;
  ~TDataLink() override;
  String ClassName() const override { return u"TDataLink"; }

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr; }
  // Connected to an open data set through an enabled source.
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  // Puts the data set into edit state unless read-only; returns whether it is editing now.
  bool Edit();
  // Writes the control's pending value (UpdateData) into the data set.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}
  virtual void FocusControl(TField*) {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, const void* info);
  void UpdateState();

  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;
};
