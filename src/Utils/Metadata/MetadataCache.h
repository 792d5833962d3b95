#pragma once
// The database description as plain records: tables, their fields, the references between tables
// and the system triggers, copied from the metadata memory tables after every load of the
// directories, with indexes by id and by name. Windows are built from these records without
// touching (and moving) the memory tables they are bound to.
//
// A table's field records are made from the rows the load kept, the first time the table's fields
// are asked for (from whichever thread), so that a start-up pays only for the tables it opens.
//
// Pointers handed out stay valid until the next load. No lookup raises, shows or logs anything.

#include "Platform/Db/DataSet.h"
#include "Utils/Text/StringLists.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

class TdxMemData;

// A field's description but its texts: what a load keeps of each row until the field is made.
struct TFldAttributes {
  bool Visible = false;
  bool Virtual = false;
  bool UserCanEdit = false;
  bool PrimaryKey = false;
  bool SimpleSearchEnabled = false;
  bool ClearOnNew = false;
  bool ExactSearch = false;
  bool ShowLinkButton = false;
  int DataTypeId = 0;
  int FieldSize = 0;
  int FieldPrecision = 0;
  int UniqueLevelPercent = 0;
  double FieldId = 0;
  double TableId = 0;
  double TableIdFieldId = 0;
  double DataTypeIdFieldId = 0;
  double LinkObjectClassId = 0;
  double LangResourceId = 0;
  double GroupId = 0;
  double NullableTypeId = 0;
};

struct TFldInfo : TFldAttributes {
  String FieldName;  // upper case
  String FieldCaption;
  String FieldFormat;
  String FieldDescription;
  String Expression;
  String DefaultValue;  // trimmed of blanks and control characters
};

struct TSystemTrigger {
  double TriggerId = 0;
  double TableId = 0;
  String TriggerText;  // upper case: the caption of its menu item
  String TriggerName;
  double TriggerTypeId = 0;
  double PictureId = 0;
  double ButtonFieldId = 0;
  double ButtonLocation = 0;
};

struct TTableReference {
  double ReferenceId = 0;
  double ReferenceTypeId = 0;  // 1 child table, 2 and 3 link, 4 through a bundle table
  double MasterTableId = 0;
  double ForeignTableId = 0;
  double MasterFieldId = 0;
  double ForeignFieldId = 0;
  double BundleTableId = 0;
  double BtMasterFieldId = 0;
  double BtForeignFieldId = 0;
  double ShowBeforeFieldId = 0;
  double ViewInRefId = 0;
  bool ShowInParentForm = false;
  bool ShowSearchByLink = true;
};

// A trigger as a form offers it on a button or menu item; the form controller makes these.
struct TSystemTriggerForExecute {
  String Id;
  double PictureId = 0;
  String TriggerText;
  String TriggerName;
  TSystemTrigger* Source = nullptr;
  bool Active = false;
};

// Filled once by a load: the records do not move until the next.
using TBaseFieldsList = std::vector<TFldInfo>;
using TSystemTriggers = std::vector<TSystemTrigger>;

struct TFieldRows;

// A table's fields in the order of the description, made on first use and kept until the next load.
class TTableFields {
 public:
  using iterator = TBaseFieldsList::iterator;
  using const_iterator = TBaseFieldsList::const_iterator;

  TTableFields();
  ~TTableFields();
  TTableFields(const TTableFields&) = delete;
  TTableFields& operator=(const TTableFields&) = delete;

  iterator begin() { return List().begin(); }
  iterator end() { return List().end(); }
  const_iterator begin() const { return List().begin(); }
  const_iterator end() const { return List().end(); }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  TFldInfo& operator[](std::size_t i) { return List()[i]; }
  const TFldInfo& operator[](std::size_t i) const { return List()[i]; }
  operator const TBaseFieldsList&() const { return List(); }

  // The first field of the name (upper case, as FieldName holds it), or null.
  TFldInfo* Find(std::u16string_view name) const;

  // The loader's: the table's fields are the given rows of the load's store.
  void Assign(const TFieldRows* rows, double tableId, std::uint32_t first, std::uint32_t count);

 private:
  TBaseFieldsList& List() const {
    if (!built_.load(std::memory_order_acquire)) Build();
    return list_;
  }
  void Build() const;

  const TFieldRows* rows_ = nullptr;
  double tableId_ = 0;
  std::uint32_t first_ = 0;
  std::uint32_t count_ = 0;
  mutable std::atomic<bool> built_{false};
  mutable TBaseFieldsList list_;
  // The fields by name, open addressing: a name (the field's own FieldName), its hash, and its
  // field's place in list_ plus one (0 for a free slot); the first field of a name wins, as in a
  // walk of the fields. A probe reads the name without a trip to the field's record.
  struct NameSlot {
    const char16_t* name = nullptr;
    std::uint32_t size = 0;
    std::uint32_t hash = 0;
    std::uint32_t place = 0;
  };
  mutable std::vector<NameSlot> names_;
};

struct TTableInfo {
  bool ExtSearchEnabled = false;
  bool Tree = false;
  bool Virtual = false;
  bool UserCanInsert = false;
  bool UserCanUpdate = false;
  bool UserCanDelete = false;
  bool UserCanUnion = false;
  bool NewAfterSave = false;
  bool NoCloseAfterSave = false;
  bool History = false;
  double TableId = 0;
  double SequenceId = 0;
  double DirectoryId = 0;
  double DirectoryTypeId = 0;
  double LinkObjectClassId = 0;
  double LangResourceId = 0;
  double BrowserRefreshTimeout = 0;
  String TableName;
  String TableCaption;
  String PrimaryKeyField;
  String SystemDelimiterField;
  TTableFields Fields;
  std::vector<TTableReference> References;  // copies, in reference-id order
  TSystemTriggers Triggers;
};

// The tables of a load in blocks of a fixed count that never move, so that a table keeps its
// address until the next load. A deque would give each record of this size a heap block of its own:
// thousands of blocks scattered over the heap, each freed alone at the next load.
class TTableInfoList {
  static constexpr std::size_t kShift = 7;
  static constexpr std::size_t kBlock = std::size_t{1} << kShift;

 public:
  template <class List, class Item>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TTableInfo;
    using difference_type = std::ptrdiff_t;
    using pointer = Item*;
    using reference = Item&;
    Iterator() = default;
    Iterator(List* list, std::size_t at) : list_(list), at_(at) {}
    Item& operator*() const { return (*list_)[at_]; }
    Item* operator->() const { return &(*list_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) { return Iterator(list_, at_++); }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    List* list_ = nullptr;
    std::size_t at_ = 0;
  };
  using iterator = Iterator<TTableInfoList, TTableInfo>;
  using const_iterator = Iterator<const TTableInfoList, const TTableInfo>;

  TTableInfoList() = default;
  TTableInfoList(TTableInfoList&& other) noexcept
      : blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)) {
    other.blocks_.clear();
  }
  TTableInfoList& operator=(TTableInfoList&& other) noexcept {
    if (this != &other) {
      clear();
      blocks_ = std::move(other.blocks_);
      size_ = std::exchange(other.size_, 0);
      other.blocks_.clear();
    }
    return *this;
  }
  ~TTableInfoList() { clear(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  TTableInfo& operator[](std::size_t i) { return Slot(i); }
  const TTableInfo& operator[](std::size_t i) const { return const_cast<TTableInfoList*>(this)->Slot(i); }
  TTableInfo& front() { return Slot(0); }
  TTableInfo& back() { return Slot(size_ - 1); }
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  TTableInfo& emplace_back() {
    if (size_ == blocks_.size() * kBlock)
      blocks_.push_back(Block(static_cast<TTableInfo*>(::operator new(sizeof(TTableInfo) * kBlock))));
    TTableInfo* t = new (&Slot(size_)) TTableInfo();
    ++size_;
    return *t;
  }
  void clear() {
    for (std::size_t i = 0; i < size_; ++i) Slot(i).~TTableInfo();
    size_ = 0;
    blocks_.clear();
  }

 private:
  struct Free {
    void operator()(TTableInfo* p) const { ::operator delete(p); }
  };
  using Block = std::unique_ptr<TTableInfo, Free>;
  TTableInfo& Slot(std::size_t i) { return blocks_[i >> kShift].get()[i & (kBlock - 1)]; }

  std::vector<Block> blocks_;
  std::size_t size_ = 0;
};

// Every field of the description in ascending FieldId, as pointers to its record; reaching a
// field makes its table's fields.
class TFieldsById {
 public:
  struct Entry {
    double FieldId = 0;
    TTableInfo* Table = nullptr;
    std::uint32_t Index = 0;  // in the table's fields
    TFldInfo* Field() const { return &Table->Fields[Index]; }
  };
  using Entries = std::vector<Entry>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TFldInfo*;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TFldInfo*;
    const_iterator() = default;
    explicit const_iterator(const Entry* at) : at_(at) {}
    TFldInfo* operator*() const { return at_->Field(); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    bool operator==(const const_iterator&) const = default;

   private:
    const Entry* at_ = nullptr;
  };

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  TFldInfo* operator[](std::size_t i) const { return entries_[i].Field(); }
  const_iterator begin() const { return const_iterator(entries_.data()); }
  const_iterator end() const { return const_iterator(entries_.data() + entries_.size()); }
  void clear() { entries_.clear(); }

  // The loader's.
  Entries& entries() { return entries_; }
  const Entries& entries() const { return entries_; }

 private:
  Entries entries_;
};

// Filled by every load; each load replaces the whole content.
extern TTableInfoList TablesInfo;                               // order of the tables data set
extern TStringListFast TablesByName;                            // objects are TTableInfo*
extern TFieldsById FieldsById;                                  // ascending FieldId
extern std::deque<TTableReference> TablesReferences;            // ascending ReferenceId
extern std::deque<TTableReference*> ReferencesByMasterField;    // ascending MasterFieldId; types 2, 3

// Copies the description from the metadata tables. A null data set reads as an empty one. A
// mandatory column that a data set lacks raises the data set's field-not-found error, and the
// description loaded before stays whole. Inconsistent rows (a repeated id, a reference to a table or field that is not
// there, a field of an unknown data type, a table's fields split into several runs) are logged.
void LoadDBDescription(TDataSet* tables, TDataSet* fields, TDataSet* references, TDataSet* systemTriggers,
                       TDataSet* directories);
// Empties every container.
void ClearDBDescription();

TTableInfo* GetTableInfo(double tableId);
double GetTableId(const String& tableName);
String GetTableName(double tableId);
String GetPrimaryKeyField(double tableId);
double GetPrimaryKeyFieldId(double tableId);
TFldInfo* GetFieldInfo(double fieldId);
TFldInfo* GetFieldInfoByName(const String& fieldName, double tableId);
double GetFieldId(const String& fieldName, double tableId);
String GetFieldName(double fieldId);
int GetFieldDataType(double fieldId);
String GetFieldFormat(const String& fieldName, double tableId);
bool TableHasTableIdSourceField(double tableId, double fieldId);
TTableReference* GetTableReference(double referenceId);
TTableReference* GetReferenceByMasterField(double fieldId);
double GetLinkedTableId(double fieldId);
TTableReference* FindSubTableReference(double tableId, double foreignTableId);
TTableReference* FindReferenceShownBeforeField(TTableInfo* tableInfo, double fieldId);
// mode 0: by MasterTableId, mode 1: by MasterFieldId.
TTableReference* FindReferenceByMaster(double id, int mode);
double GetReferenceIdByTables(double masterTableId, double foreignTableId, TDataSet* references);
double GetLinkObjectClassId(const String& fieldName, double tableId, double preferredTableId);

// Over the record-preview table ("Table_ID", "Table_Field_ID", "SEE_BY_ORDER_NUMBER", "Prefix"); its
// cursor and bound controls are left as they were.
String GetPreviewFieldNames(double tableId, TDataSet* previewFields);
String GetFirstPreviewFieldFormat(double tableId, TDataSet* previewFields);
String GetRecordPreviewText(TDataSet* record, TDataSet* previewFields, double tableId);

// Replaces the data set's fields by the table's; the data set is left closed.
void CreateTableFields(TdxMemData* dataSet, double tableId, bool skipVirtual, bool serviceFields);

bool ShowIds();
bool IsSystemAdministrator();
int CompareDouble(double a, double b);

namespace utils {

// Takes a bookmark of a data set and disables its controls; gives both back however the scope
// ends. The bookmark is only gone back to while it still names a record.
class CursorKeeper {
 public:
  explicit CursorKeeper(TDataSet* dataSet);
  ~CursorKeeper();
  CursorKeeper(const CursorKeeper&) = delete;
  CursorKeeper& operator=(const CursorKeeper&) = delete;

 private:
  TDataSet* dataSet_;
  TBookmark bookmark_;
};

}  // namespace utils
