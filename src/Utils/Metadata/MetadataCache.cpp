#include "Utils/Metadata/MetadataCache.h"

#include "Utils/Metadata/FieldBounds.h"

#include "Utils/Data/FieldValues.h"
#include "Utils/Metadata/CurrentSession.h"
#include "Utils/Log/Log.h"
#include "Utils/Data/MemData.h"
#include "Utils/Data/MemDataInternal.h"
#include "Utils/Metadata/NumberFields.h"
#include "Utils/Metadata/SystemSettings.h"
#include "Utils/Packet/UninitializedResize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

TTableInfoList TablesInfo;
TStringListFast TablesByName;
TFieldsById FieldsById;
std::deque<TTableReference> TablesReferences;
std::deque<TTableReference*> ReferencesByMasterField;

namespace utils {

CursorKeeper::CursorKeeper(TDataSet* dataSet) : dataSet_(dataSet) {
  if (dataSet_ == nullptr) return;
  if (dataSet_->Active()) bookmark_ = dataSet_->GetBookmark();
  dataSet_->DisableControls();
}

CursorKeeper::~CursorKeeper() {
  if (dataSet_ == nullptr) return;
  try {
    if (!bookmark_.empty() && dataSet_->Active() && dataSet_->BookmarkValid(bookmark_))
      dataSet_->GotoBookmark(bookmark_);
  } catch (...) {
    // The controls must come back even when the row cannot be reached.
  }
  dataSet_->FreeBookmark(bookmark_);
  dataSet_->EnableControls();
}

}  // namespace utils

namespace {

using utils::FieldNumber;
using utils::FieldText;
using utils::FieldTrue;

constexpr char16_t kLogTitle[] = u"LoadDBDescription";

void LogInconsistency(const String& text) { WriteLog(kLogTitle, text, llWarning); }

String IdText(double id) { return FloatToStr(id); }

// An id column; NaN for null, so that a null id equals nothing.
double FieldId(const TField* field) {
  return field == nullptr || field->IsNull() ? std::numeric_limits<double>::quiet_NaN() : field->AsFloat();
}

bool ReadableSet(TDataSet* ds) { return ds != nullptr && ds->Active(); }

// One column of a walked data set. A memory table's records are read in place, which spares the
// cursor's record copy and the field's conversions for each of tens of thousands of rows; any other
// data set, and a column whose type reads through the field's own conversions, through the cursor.
using Row = const std::uint8_t*;  // the record read in place; nullptr at the cursor

class Column {
 public:
  // What the loader makes of the column: a number (0 or NaN for null), a yes/no, or a text.
  enum class Use { Number, Bool, Text };

  Column(std::vector<Column*>& columns, TField* field, Use use) : field_(field), use_(use) {
    columns.push_back(this);
  }
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;

  TField* Field() const { return field_; }

  // Reads in place from the reader's records from now on; false where the field's own conversion
  // is wanted.
  bool Bind(const TdxMemRecordReader& reader) {
    if (field_ == nullptr) return true;
    stored_ = reader.Find(field_);
    if (stored_ == nullptr || !ReadsInPlace(stored_->DataType)) {
      stored_ = nullptr;
      return false;
    }
    // What every row's reading needs of the stored field, copied once: the rows are tens of thousands.
    type_ = stored_->DataType;
    nullOffset_ = stored_->NullOffset;
    nullMask_ = stored_->NullMask;
    valueOffset_ = stored_->ValueOffset;
    textSize_ = static_cast<std::size_t>(stored_->Field != nullptr ? stored_->Field->Size() : stored_->DataSize - 1);
    return true;
  }
  void Unbind() { stored_ = nullptr; }

  bool IsNull(Row row) const {
    if (field_ == nullptr) return true;
    return stored_ != nullptr ? !HasValue(row) : field_->IsNull();
  }
  double Float(Row row) const {
    if (stored_ == nullptr) return utils::FieldNumber(field_);
    if (!HasValue(row)) return 0;
    const Row value = row + valueOffset_;
    switch (type_) {
      case ftFloat:
      case ftCurrency: return Load<double>(value);
      case ftInteger:
      case ftAutoInc: return Load<std::int32_t>(value);
      case ftSmallint: return Load<std::int16_t>(value);
      default: return TdxMemRecordReader::Number(row, stored_);
    }
  }
  // NaN for null, so that a null id equals nothing.
  double Id(Row row) const { return IsNull(row) ? std::numeric_limits<double>::quiet_NaN() : Float(row); }
  // A 32-bit integer, cut towards zero; out of range is 0.
  int Int(Row row) const {
    const double v = Float(row);
    if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
    return static_cast<int>(v);
  }
  bool Bool(Row row) const {
    if (stored_ == nullptr) return utils::FieldTrue(field_);
    if (type_ == ftBoolean) return HasValue(row) && Load<std::int16_t>(row + valueOffset_) != 0;
    if (type_ != ftString) return Float(row) != 0;
    const String text = Trim(TdxMemRecordReader::Text(row, stored_));
    return SameText(text, u"True") || text == u"1";
  }
  String Text(Row row) const {
    return stored_ != nullptr ? TdxMemRecordReader::Text(row, stored_) : FieldText(field_);
  }
  // The end of the first bytes this column reads of a stored record (of a text, its first eight
  // only: most end there; of a text kept outside, its pointer); 0 when it reads none.
  int ReadEnd() const {
    if (stored_ == nullptr) return 0;
    return (stored_->Outside ? stored_->StoredOffset : valueOffset_) + 8;
  }
  // Whether Bytes reads the text; otherwise only Text does.
  bool InPlace() const { return stored_ != nullptr; }
  std::string_view Bytes(Row row) const {
    const std::uint8_t* value = memdata::StoredValueOf(row, stored_);
    if (value == nullptr) return {};
    const auto* p = reinterpret_cast<const char*>(value);
    return std::string_view(p, strnlen(p, textSize_));
  }

 private:
  // The types whose stored value reads as the field would read it for this use.
  bool ReadsInPlace(TFieldType type) const {
    const bool number = type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc ||
                        type == ftShortint || type == ftByte || type == ftLargeint || type == ftFloat ||
                        type == ftCurrency;
    switch (use_) {
      case Use::Number: return number;
      case Use::Bool: return number || type == ftBoolean || type == ftString;
      case Use::Text: return type == ftString;
    }
    return false;
  }

  bool HasValue(Row row) const { return (row[nullOffset_] & nullMask_) != 0; }
  template <class T>
  static T Load(Row value) {
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
  }

  TField* field_;
  Use use_;
  const TdxMemField* stored_ = nullptr;
  TFieldType type_ = ftUnknown;
  int nullOffset_ = 0;
  std::uint8_t nullMask_ = 0;
  int valueOffset_ = 0;
  std::size_t textSize_ = 0;
};

using Columns = std::vector<Column*>;

// Walks every row of a data set in its order, with its controls left alone meanwhile; the cursor
// ends where a walk of it ends, on the last row.
template <class Body>
void ForEachRow(TDataSet* ds, const Columns& columns, Body body) {
  if (!ReadableSet(ds)) return;
  ds->DisableControls();
  struct Enable {
    TDataSet* ds;
    const Columns& columns;
    ~Enable() {
      for (Column* c : columns) c->Unbind();
      ds->EnableControls();
    }
  } enable{ds, columns};
  if (auto* mem = dynamic_cast<TdxCustomMemData*>(ds); mem != nullptr && ds->State() == dsBrowse) {
    const TdxMemRecordReader reader(*mem);
    if (std::all_of(columns.begin(), columns.end(), [&](Column* c) { return c->Bind(reader); })) {
      // A record of the description spans kilobytes and its columns lie lines apart: waiting for
      // each line in turn costs more than the reading, so the lines of a few rows on are asked for
      // meanwhile.
      constexpr int kAhead = 8;
      constexpr int kLine = 64;
      int span = 0;
      for (const Column* c : columns) span = std::max(span, c->ReadEnd());
      const int count = reader.Count();
      for (int i = 0; i < count; ++i) {
        if (i + kAhead < count) {
          // Each line once, not once for each of the dozens of columns that share it.
          const Row ahead = reader.Record(i + kAhead);
          for (int at = 0; at < span; at += kLine) __builtin_prefetch(ahead + at);
          if (span > 0) __builtin_prefetch(ahead + span - 1);
        }
        body(reader.Record(i));
      }
      ds->Last();
      return;
    }
    for (Column* c : columns) c->Unbind();
  }
  for (ds->First(); !ds->Eof(); ds->Next()) body(nullptr);
}

// Case folding of names as the system compares them: A-Z and А-Я only.
char16_t FoldNameChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 32);
  return c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldNameChar(a[i]) != FoldNameChar(b[i])) return false;
  return true;
}

// The halving search of the sorted containers: the first equal element met, or null.
template <class Container, class Key>
auto BinaryFind(Container& items, double id, Key key) -> decltype(&items[0]) {
  std::ptrdiff_t low = 0;
  std::ptrdiff_t high = static_cast<std::ptrdiff_t>(items.size()) - 1;
  while (low <= high) {
    const std::ptrdiff_t middle = (low + high) / 2;
    const int c = CompareDouble(key(items[static_cast<std::size_t>(middle)]), id);
    if (c < 0) {
      low = middle + 1;
    } else {
      if (c == 0) return &items[static_cast<std::size_t>(middle)];
      high = middle - 1;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- columns

using Use = Column::Use;

// UpperCase's rule (Latin letters only), without a second string.
String UpperCased(String text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return text;
}

struct TableColumns {
  explicit TableColumns(TDataSet* ds)
      : id(all, ds->FieldByName(u"Table_ID"), Use::Number),
        name(all, ds->FieldByName(u"Table_Name"), Use::Text),
        caption(all, ds->FieldByName(u"Table_Caption"), Use::Text),
        primaryKey(all, ds->FieldByName(u"Primary_Key_Field"), Use::Text),
        sequence(all, ds->FieldByName(u"Sequence_ID"), Use::Number),
        linkClass(all, ds->FieldByName(u"Link_Object_Class_ID"), Use::Number),
        tree(all, ds->FieldByName(u"Tree_Bool"), Use::Bool),
        isVirtual(all, ds->FieldByName(u"Virtual_Bool"), Use::Bool),
        canInsert(all, ds->FieldByName(u"User_Can_Insert_Bool"), Use::Bool),
        canUpdate(all, ds->FieldByName(u"User_Can_Update_Bool"), Use::Bool),
        canDelete(all, ds->FieldByName(u"User_Can_Delete_Bool"), Use::Bool),
        canUnion(all, ds->FieldByName(u"User_Can_Union_Bool"), Use::Bool),
        newAfterSave(all, ds->FieldByName(u"New_After_Save_Bool"), Use::Bool),
        noClose(all, ds->FindField(u"NOCLOSE_AFTER_SAVE_BOOL"), Use::Bool),
        history(all, ds->FindField(u"HISTORY_BOOL"), Use::Bool),
        extSearch(all, ds->FindField(u"EXT_SEARCH_ENABLED_BOOL"), Use::Bool),
        refreshTimeout(all, ds->FindField(u"BROWSER_REFRESH_TIMEOUT"), Use::Number),
        langResource(all, ds->FindField(u"LANG_RESOURCE_ID"), Use::Number) {}

  void Read(Row r, TTableInfo& t) const {
    t.ExtSearchEnabled = extSearch.Bool(r);
    t.Tree = tree.Bool(r);
    t.Virtual = isVirtual.Bool(r);
    t.UserCanInsert = canInsert.Bool(r);
    t.UserCanUpdate = canUpdate.Bool(r);
    t.UserCanDelete = canDelete.Bool(r);
    t.UserCanUnion = canUnion.Bool(r);
    t.NewAfterSave = newAfterSave.Bool(r);
    t.NoCloseAfterSave = noClose.Bool(r);
    t.History = history.Bool(r);
    t.TableId = id.Float(r);
    t.SequenceId = sequence.Float(r);
    t.LinkObjectClassId = linkClass.Float(r);
    t.LangResourceId = langResource.Float(r);
    t.BrowserRefreshTimeout = refreshTimeout.Float(r);
    t.TableName = name.Text(r);
    t.TableCaption = caption.Text(r);
    t.PrimaryKeyField = primaryKey.Text(r);
  }

  Columns all;
  Column id, name, caption, primaryKey, sequence, linkClass, tree, isVirtual, canInsert, canUpdate, canDelete,
      canUnion, newAfterSave;
  Column noClose, history, extSearch, refreshTimeout, langResource;
};

struct FieldColumns {
  explicit FieldColumns(TDataSet* ds)
      : id(all, ds->FieldByName(u"Table_Field_ID"), Use::Number),
        tableId(all, ds->FieldByName(u"Table_ID"), Use::Number),
        name(all, ds->FieldByName(u"Field_Name"), Use::Text),
        caption(all, ds->FieldByName(u"Field_Caption"), Use::Text),
        dataType(all, ds->FieldByName(u"Data_Type_ID"), Use::Number),
        size(all, ds->FieldByName(u"Field_Size"), Use::Number),
        precision(all, ds->FieldByName(u"Field_Precision"), Use::Number),
        nullable(all, ds->FieldByName(u"Field_NULLable_Type_ID"), Use::Number),
        uniqueLevel(all, ds->FieldByName(u"Unique_Level_Percent"), Use::Number),
        visible(all, ds->FieldByName(u"Visible_Bool"), Use::Bool),
        isVirtual(all, ds->FieldByName(u"Virtual_Bool"), Use::Bool),
        canEdit(all, ds->FieldByName(u"User_Can_Edit_Bool"), Use::Bool),
        primaryKey(all, ds->FieldByName(u"Primary_Key_Bool"), Use::Bool),
        simpleSearch(all, ds->FieldByName(u"Simple_Search_Enabled_Bool"), Use::Bool),
        clearOnNew(all, ds->FieldByName(u"Clear_On_New_Bool"), Use::Bool),
        defaultValue(all, ds->FieldByName(u"Default_Value"), Use::Text),
        format(all, ds->FieldByName(u"Field_Format"), Use::Text),
        description(all, ds->FieldByName(u"Field_Description"), Use::Text),
        expression(all, ds->FieldByName(u"Expression"), Use::Text),
        tableIdField(all, ds->FieldByName(u"Table_ID_Field_ID"), Use::Number),
        dataTypeIdField(all, ds->FieldByName(u"Data_Type_ID_Field_ID"), Use::Number),
        exactSearch(all, ds->FindField(u"EXACT_SEARCH_BOOL"), Use::Bool),
        showLinkButton(all, ds->FindField(u"SHOW_LINK_BUTTON_BOOL"), Use::Bool),
        linkClass(all, ds->FindField(u"Link_Object_Class_ID"), Use::Number),
        groupId(all, ds->FindField(u"GROUP_ID"), Use::Number),
        langResource(all, ds->FindField(u"LANG_RESOURCE_ID"), Use::Number),
        minValue(all, ds->FindField(u"MIN_VALUE"), Use::Number) {}

  // Keeps the row in the store, as it reads before the record is made from it.
  void Read(Row r, TFieldRows& store) const;

  Columns all;
  Column id, tableId, name, caption, dataType, size, precision, nullable, uniqueLevel, visible, isVirtual, canEdit,
      primaryKey, simpleSearch, clearOnNew, defaultValue, format, description, expression, tableIdField,
      dataTypeIdField;
  Column exactSearch, showLinkButton, linkClass, groupId, langResource, minValue;
};

struct TriggerColumns {
  explicit TriggerColumns(TDataSet* ds)
      : id(all, ds->FieldByName(u"System_Trigger_ID"), Use::Number),
        tableId(all, ds->FieldByName(u"Table_ID"), Use::Number),
        text(all, ds->FieldByName(u"System_Trigger"), Use::Text),
        type(all, ds->FieldByName(u"System_Trigger_Type_ID"), Use::Number),
        picture(all, ds->FieldByName(u"System_Picture_ID"), Use::Number),
        buttonField(all, ds->FieldByName(u"Button_Field_ID"), Use::Number),
        buttonLocation(all, ds->FieldByName(u"Button_Location"), Use::Number),
        name(all, ds->FindField(u"SYSTEM_TRIGGER_NAME"), Use::Text) {}

  void Read(Row r, TSystemTrigger& t) const {
    t.TriggerId = id.Float(r);
    t.TableId = tableId.Float(r);
    t.TriggerText = UpperCased(text.Text(r));
    t.TriggerName = name.Text(r);
    t.TriggerTypeId = type.Float(r);
    t.PictureId = picture.Float(r);
    t.ButtonFieldId = buttonField.Float(r);
    t.ButtonLocation = buttonLocation.Float(r);
  }

  Columns all;
  Column id, tableId, text, type, picture, buttonField, buttonLocation;
  Column name;
};

struct ReferenceColumns {
  explicit ReferenceColumns(TDataSet* ds)
      : id(all, ds->FieldByName(u"Table_Reference_ID"), Use::Number),
        type(all, ds->FieldByName(u"Reference_Type_ID"), Use::Number),
        masterTable(all, ds->FieldByName(u"Master_Table_ID"), Use::Number),
        foreignTable(all, ds->FieldByName(u"Foreign_Table_ID"), Use::Number),
        masterField(all, ds->FieldByName(u"Master_Field_ID"), Use::Number),
        foreignField(all, ds->FieldByName(u"Foreign_Field_ID"), Use::Number),
        bundleTable(all, ds->FieldByName(u"Bundle_Table_ID"), Use::Number),
        btMasterField(all, ds->FieldByName(u"BT_Master_Field_ID"), Use::Number),
        btForeignField(all, ds->FieldByName(u"BT_Foreign_Field_ID"), Use::Number),
        showBefore(all, ds->FieldByName(u"Show_Before_Field_ID"), Use::Number),
        showInParent(all, ds->FieldByName(u"Show_In_Parent_Form_Bool"), Use::Bool),
        viewInRef(all, ds->FindField(u"VIEW_IN_REF_ID"), Use::Number),
        showSearchByLink(all, ds->FindField(u"show_search_by_link_bool"), Use::Bool) {}

  void Read(Row r, TTableReference& ref) const {
    ref.ReferenceId = id.Float(r);
    ref.ReferenceTypeId = type.Float(r);
    ref.MasterTableId = masterTable.Float(r);
    ref.ForeignTableId = foreignTable.Float(r);
    ref.MasterFieldId = masterField.Float(r);
    ref.ForeignFieldId = foreignField.Float(r);
    ref.BundleTableId = bundleTable.Float(r);
    ref.BtMasterFieldId = btMasterField.Float(r);
    ref.BtForeignFieldId = btForeignField.Float(r);
    ref.ShowBeforeFieldId = showBefore.Float(r);
    ref.ViewInRefId = viewInRef.Float(r);
    ref.ShowInParentForm = showInParent.Bool(r);
    ref.ShowSearchByLink = showSearchByLink.IsNull(r) || showSearchByLink.Bool(r);
  }

  Columns all;
  Column id, type, masterTable, foreignTable, masterField, foreignField, bundleTable, btMasterField, btForeignField,
      showBefore, showInParent;
  Column viewInRef, showSearchByLink;
};

// ---------------------------------------------------------------- load steps

// A hash index in one array (open addressing), with no allocation for each of the fifty thousand
// entries a load makes. The first entry of a key stays.
template <class Key, class Value, class Hash>
class FlatIndex {
 public:
  FlatIndex() = default;
  FlatIndex(FlatIndex&& other) noexcept : slots_(std::move(other.slots_)), size_(std::exchange(other.size_, 0)) {
    other.slots_.clear();
  }
  FlatIndex& operator=(FlatIndex&& other) noexcept {
    slots_ = std::move(other.slots_);
    size_ = std::exchange(other.size_, 0);
    other.slots_.clear();
    return *this;
  }
  void Reserve(std::size_t entries) {
    if (entries * 2 > slots_.size()) Rehash(entries * 2);
  }
  // The key's value and whether it was put now.
  std::pair<Value*, bool> Insert(const Key& key, Value value) {
    if ((size_ + 1) * 2 > slots_.size()) Rehash(std::max<std::size_t>(16, slots_.size() * 2));
    for (std::size_t i = Hash()(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot = {key, value, true};
        ++size_;
        return {&slot.value, true};
      }
      if (slot.key == key) return {&slot.value, false};
    }
  }
  Value* Find(const Key& key) {
    if (size_ == 0) return nullptr;
    for (std::size_t i = Hash()(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.key == key) return &slot.value;
    }
  }
  const Value* Find(const Key& key) const { return const_cast<FlatIndex*>(this)->Find(key); }
  void Clear() {
    slots_.clear();
    size_ = 0;
  }

 private:
  struct Slot {
    Key key{};
    Value value{};
    bool used = false;
  };
  // The slots of a load's fifty thousand entries span megabytes read at random: on huge pages
  // where the system has them, a probe seldom waits for a page walk as well as for its line.
  using Slots = std::vector<Slot, memdata::LargeAllocator<Slot>>;
  void Rehash(std::size_t wanted) {
    std::size_t capacity = 16;
    while (capacity < wanted) capacity *= 2;
    Slots old = std::exchange(slots_, Slots(capacity));
    size_ = 0;
    for (const Slot& slot : old)
      if (slot.used) Insert(slot.key, slot.value);
  }
  Slots slots_;
  std::size_t size_ = 0;
};

// An id's bits spread over the word; 0 and -0 are one id.
struct IdHash {
  std::size_t operator()(double id) const {
    std::uint64_t bits = 0;
    if (id != 0) std::memcpy(&bits, &id, sizeof bits);
    bits ^= bits >> 33;
    bits *= 0xff51afd7ed558ccdULL;
    bits ^= bits >> 33;
    return static_cast<std::size_t>(bits);
  }
};
// The field ids a load has taken. Ids are whole numbers from 0 up, as a rule: a bit each, a few
// kilobytes written in order; any other id, or one far beyond the count of rows, in a hash index.
class FieldIdSet {
 public:
  explicit FieldIdSet(std::size_t rows) : bitmapIds_(static_cast<double>(std::max<std::size_t>(rows * 256, 1 << 20))) {}
  // False when the id was there already.
  bool Insert(double id) {
    if (id >= 0 && id < bitmapIds_ && id == std::trunc(id)) {
      const auto n = static_cast<std::size_t>(id);
      if (n / 64 >= bits_.size()) bits_.resize(n / 64 + 1 + bits_.size() / 2);
      const std::uint64_t bit = std::uint64_t{1} << (n % 64);
      if ((bits_[n / 64] & bit) != 0) return false;
      bits_[n / 64] |= bit;
      return true;
    }
    return others_.Insert(id, true).second;
  }

 private:
  double bitmapIds_;
  std::vector<std::uint64_t> bits_;
  FlatIndex<double, bool, IdHash> others_;
};
using TableIndex = FlatIndex<double, TTableInfo*, IdHash>;

// The tables by id, for the lookups of fields by table and name that form builders make by the
// million.
TableIndex& TablesById() {
  static TableIndex index;
  return index;
}

}  // namespace

// ---------------------------------------------------------------- fields kept by a load

// What a load keeps of each field row it took, for the table's records to be made from on first
// use: its own copy, so the memory tables may change or go once the load is done.
struct TFieldRows {
  // A text of a row: code page bytes where the data set's record was read in place, else UTF-16.
  struct Text {
    std::uint32_t offset = 0;
    std::uint32_t length : 31 = 0;
    std::uint32_t wide : 1 = 0;
  };
  enum TextColumn { kName, kCaption, kFormat, kDescription, kExpression, kDefaultValue, kTexts };
  // TableId is the table's, given when the field is made.
  struct Item : TFldAttributes {
    Text texts[kTexts];
  };
  // The least values of the fields that have one, by field id (few fields have one).
  std::unordered_map<double, double> minValues;

  Text Add(std::string_view text) {
    const Text t{static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(text.size()), 0};
    bytes.append(text);
    return t;
  }
  Text Add(std::u16string_view text) {
    const Text t{static_cast<std::uint32_t>(wide.size()), static_cast<std::uint32_t>(text.size()), 1};
    wide.append(text);
    return t;
  }
  String Get(const Text& t) const {
    if (t.wide) return wide.substr(t.offset, t.length);
    return rtl::AnsiToString(std::string_view(bytes).substr(t.offset, t.length));
  }
  // Whether the text, upper-cased as field names are, is the given one (Latin capitals and digits).
  bool Is(const Text& t, std::u16string_view upper) const {
    if (t.length != upper.size()) return false;
    for (std::size_t i = 0; i < upper.size(); ++i) {
      char16_t c = t.wide ? wide[t.offset + i] : static_cast<unsigned char>(bytes[t.offset + i]);
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      if (c != upper[i]) return false;
    }
    return true;
  }

  // From the heap, not fresh mappings: a reload finds the memory the last load freed.
  std::vector<Item> rows;
  std::string bytes;
  String wide;
};

namespace {
std::uint32_t NameHash(std::u16string_view name) {
  return static_cast<std::uint32_t>(std::hash<std::u16string_view>()(name));
}
}  // namespace

TTableFields::TTableFields() = default;
TTableFields::~TTableFields() {
  // A load's tables go together and their records outgrow the cache: asking for a table's lines
  // and its names' blocks first lets the misses overlap, where the destructors meet them in turn.
  const char* p = reinterpret_cast<const char*>(list_.data());
  for (const char* end = p + list_.size() * sizeof(TFldInfo); p < end; p += 64) __builtin_prefetch(p);
  for (const TFldInfo& f : list_) __builtin_prefetch(f.FieldName.data());
}

void TTableFields::Assign(const TFieldRows* rows, double tableId, std::uint32_t first, std::uint32_t count) {
  rows_ = rows;
  tableId_ = tableId;
  first_ = first;
  count_ = count;
}

TFldInfo* TTableFields::Find(std::u16string_view name) const {
  List();
  if (names_.empty()) return nullptr;
  const std::uint32_t hash = NameHash(name);
  const std::size_t mask = names_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const NameSlot& slot = names_[i];
    if (slot.place == 0) return nullptr;
    if (slot.hash == hash && std::u16string_view(slot.name, slot.size) == name) return &list_[slot.place - 1];
  }
}

void TTableFields::Build() const {
  // One lock for every table: a table is made once a load, in a fraction of a millisecond.
  static std::mutex building;
  const std::lock_guard<std::mutex> hold(building);
  if (built_.load(std::memory_order_relaxed)) return;
  list_.clear();
  list_.reserve(count_);
  std::size_t slots = 8;
  while (slots < std::size_t{count_} * 2) slots *= 2;
  names_.assign(slots, NameSlot{});
  for (std::uint32_t i = 0; i < count_; ++i) {
    const TFieldRows::Item& r = rows_->rows[first_ + i];
    TFldInfo& f = list_.emplace_back();
    static_cast<TFldAttributes&>(f) = r;
    f.TableId = tableId_;
    f.FieldName = UpperCased(rows_->Get(r.texts[TFieldRows::kName]));
    f.FieldCaption = rows_->Get(r.texts[TFieldRows::kCaption]);
    f.FieldFormat = rows_->Get(r.texts[TFieldRows::kFormat]);
    f.FieldDescription = rows_->Get(r.texts[TFieldRows::kDescription]);
    f.Expression = rows_->Get(r.texts[TFieldRows::kExpression]);
    f.DefaultValue = Trim(rows_->Get(r.texts[TFieldRows::kDefaultValue]));
    const std::uint32_t hash = NameHash(f.FieldName);
    for (std::size_t s = hash & (slots - 1);; s = (s + 1) & (slots - 1)) {
      NameSlot& slot = names_[s];
      if (slot.place == 0) {
        slot = {f.FieldName.data(), static_cast<std::uint32_t>(f.FieldName.size()), hash, i + 1};
        break;
      }
      if (slot.hash == hash && std::u16string_view(slot.name, slot.size) == f.FieldName) break;
    }
  }
  built_.store(true, std::memory_order_release);
}

namespace {

TFieldRows::Text Keep(TFieldRows& store, const Column& column, Row r) {
  return column.InPlace() ? store.Add(column.Bytes(r)) : store.Add(std::u16string_view(column.Text(r)));
}

void FieldColumns::Read(Row r, TFieldRows& store) const {
  // Made here and copied once: made in place, it is cleared first, a slow store of a fresh line.
  TFieldRows::Item f;
  f.Visible = visible.Bool(r);
  f.Virtual = isVirtual.Bool(r);
  f.UserCanEdit = canEdit.Bool(r);
  f.PrimaryKey = primaryKey.Bool(r);
  f.SimpleSearchEnabled = simpleSearch.Bool(r);
  f.ClearOnNew = clearOnNew.Bool(r);
  f.ExactSearch = exactSearch.Bool(r);
  f.ShowLinkButton = showLinkButton.Bool(r);
  f.DataTypeId = dataType.Int(r);
  f.FieldSize = size.Int(r);
  f.FieldPrecision = precision.Int(r);
  f.UniqueLevelPercent = uniqueLevel.Int(r);
  f.FieldId = id.Float(r);
  f.TableIdFieldId = tableIdField.Float(r);
  f.DataTypeIdFieldId = dataTypeIdField.Float(r);
  f.LinkObjectClassId = linkClass.Float(r);
  f.LangResourceId = langResource.Float(r);
  f.GroupId = groupId.Float(r);
  f.NullableTypeId = nullable.Float(r);
  if (!minValue.IsNull(r)) store.minValues[f.FieldId] = minValue.Float(r);
  f.texts[TFieldRows::kName] = Keep(store, name, r);
  f.texts[TFieldRows::kCaption] = Keep(store, caption, r);
  f.texts[TFieldRows::kFormat] = Keep(store, format, r);
  f.texts[TFieldRows::kDescription] = Keep(store, description, r);
  f.texts[TFieldRows::kExpression] = Keep(store, expression, r);
  f.texts[TFieldRows::kDefaultValue] = Keep(store, defaultValue, r);
  store.rows.push_back(f);
}

// The rows kept by the last load.
std::unique_ptr<TFieldRows>& FieldRows() {
  static std::unique_ptr<TFieldRows> rows;
  return rows;
}

// Directory id and type of the first directory row of each table.
FlatIndex<double, std::pair<double, double>, IdHash> ReadDirectories(TDataSet* directories) {
  FlatIndex<double, std::pair<double, double>, IdHash> result;
  if (!ReadableSet(directories)) return result;
  result.Reserve(static_cast<std::size_t>(std::max(directories->RecordCount(), 0)));
  Columns all;
  const Column table(all, directories->FieldByName(u"Table_ID"), Use::Number);
  const Column id(all, directories->FieldByName(u"Directory_ID"), Use::Number);
  const Column type(all, directories->FieldByName(u"Directory_Type_ID"), Use::Number);
  ForEachRow(directories, all, [&](Row r) {
    const double t = table.Id(r);
    if (!std::isnan(t)) result.Insert(t, std::make_pair(id.Float(r), type.Float(r)));
  });
  return result;
}

TableIndex ReadTables(TDataSet* tables, TDataSet* directories) {
  TableIndex byId;
  if (!ReadableSet(tables)) return byId;
  const TableColumns columns(tables);
  const auto dirs = ReadDirectories(directories);
  byId.Reserve(static_cast<std::size_t>(std::max(tables->RecordCount(), 0)));
  ForEachRow(tables, columns.all, [&](Row r) {
    const double id = columns.id.Id(r);
    if (std::isnan(id)) {
      LogInconsistency(u"Таблица без идентификатора пропущена");
      return;
    }
    const auto [slot, fresh] = byId.Insert(id, nullptr);
    if (!fresh) {
      LogInconsistency(u"Идентификатор таблицы " + IdText(id) + u" повторяется: строка пропущена");
      return;
    }
    TTableInfo& t = TablesInfo.emplace_back();
    *slot = &t;
    columns.Read(r, t);
    if (const auto* d = dirs.Find(id)) {
      t.DirectoryId = d->first;
      t.DirectoryTypeId = d->second;
    }
    TablesByName.AddObject(t.TableName, reinterpret_cast<TObject*>(&t));
  });
  return byId;
}

// A table's fields are the run of rows that starts at its first row; later rows of the same table
// are left out. The rows taken are kept in the store, each table's in one stretch, and byField gets
// each field's place.
void ReadFields(TDataSet* fields, const TableIndex& byId, TFieldRows& store, TFieldsById::Entries& byField,
                FieldIdSet& byFieldId) {
  if (!ReadableSet(fields)) return;
  const FieldColumns columns(fields);
  enum class Run { Loading, Done, Reported };
  // By table id: looked up only where the rows pass from one table to the next.
  FlatIndex<double, Run, IdHash> runs;
  runs.Reserve(TablesInfo.size());
  std::unordered_set<double> unknownTables;
  const auto rowCount = static_cast<std::size_t>(std::max(fields->RecordCount(), 0));
  // The first load of a process writes these on fresh pages: a fault per 4 KB costs more than the
  // rows' reading on a virtual machine.
  store.rows.reserve(rowCount);
  utils::AdviseHugePages(store.rows.data(), store.rows.capacity() * sizeof(TFieldRows::Item));
  store.bytes.reserve(rowCount * 32);
  utils::AdviseHugePages(store.bytes.data(), store.bytes.capacity());
  byField.reserve(rowCount);
  utils::AdviseHugePages(byField.data(), byField.capacity() * sizeof(TFieldsById::Entry));
  double previous = std::numeric_limits<double>::quiet_NaN();
  TTableInfo* current = nullptr;
  std::size_t runStart = 0;
  const auto place = [&] {
    if (current == nullptr) return;
    current->Fields.Assign(&store, current->TableId, static_cast<std::uint32_t>(runStart),
                           static_cast<std::uint32_t>(store.rows.size() - runStart));
  };
  ForEachRow(fields, columns.all, [&](Row r) {
    const double tableId = columns.tableId.Id(r);
    if (!(tableId == previous)) {
      place();
      if (!std::isnan(previous)) {
        if (Run* r = runs.Find(previous); r != nullptr && *r == Run::Loading) *r = Run::Done;
      }
      previous = tableId;
      current = nullptr;
      if (std::isnan(tableId)) return;
      TTableInfo* const* t = byId.Find(tableId);
      if (t == nullptr) {
        if (unknownTables.insert(tableId).second)
          LogInconsistency(u"Поля таблицы " + IdText(tableId) + u", которой нет в описании, пропущены");
        return;
      }
      auto [run, first] = runs.Insert(tableId, Run::Loading);
      if (!first) {
        if (*run == Run::Done)
          LogInconsistency(u"Поля таблицы " + IdText(tableId) +
                           u" идут не подряд: загружены только поля первой группы строк");
        *run = Run::Reported;
        return;
      }
      current = *t;
      runStart = store.rows.size();
    }
    if (current == nullptr) return;
    const double id = columns.id.Float(r);
    if (!byFieldId.Insert(id)) {
      LogInconsistency(u"Идентификатор поля " + IdText(id) + u" повторяется: поле " + UpperCased(columns.name.Text(r)) +
                       u" таблицы " + current->TableName + u" пропущено");
      return;
    }
    columns.Read(r, store);
    const TFieldRows::Item& f = store.rows.back();
    if (f.DataTypeId < 0 || f.DataTypeId > 9)
      LogInconsistency(u"Поле " + current->TableName + u"." + UpperCased(columns.name.Text(r)) +
                       u" имеет неизвестный тип данных " + IntToStr(f.DataTypeId));
    constexpr char16_t kDelimiter[] = u"SYSTEM_DELIMITER_ID";
    if (store.Is(f.texts[TFieldRows::kName], kDelimiter)) current->SystemDelimiterField = kDelimiter;
    byField.push_back({id, current, static_cast<std::uint32_t>(store.rows.size() - 1 - runStart)});
  });
  place();
}

void ReadTriggers(TDataSet* triggers, const TableIndex& byId) {
  if (!ReadableSet(triggers)) return;
  const TriggerColumns columns(triggers);
  ForEachRow(triggers, columns.all, [&](Row r) {
    TTableInfo* const* t = byId.Find(columns.tableId.Id(r));
    if (t == nullptr) return;
    columns.Read(r, (*t)->Triggers.emplace_back());
  });
}

// The fields of a load by id, for the references' checks. References name fields in about the
// order the fields are numbered in: each search starts where the last one ended and widens its
// steps from there, so that a near id costs a line or two, not a halving over every field of the
// description. Ids that are not all numbers do not order the fields: those are searched by halving.
class FieldFinder {
 public:
  using Entry = TFieldsById::Entry;
  FieldFinder(const TFieldsById::Entries& fields, bool ordered) : fields_(fields), ordered_(ordered) {}

  const Entry* Find(double id) {
    if (!ordered_) return BinaryFind(fields_, id, [](const Entry& e) { return e.FieldId; });
    const std::size_t n = fields_.size();
    if (n == 0 || std::isnan(id)) return nullptr;
    const std::size_t at = std::min(last_, n - 1);
    std::size_t low = 0;
    std::size_t high = 0;  // the first field of the id or above lies in [low, high]
    if (fields_[at].FieldId < id) {
      std::size_t step = 1;
      while (at + step < n && fields_[at + step].FieldId < id) step *= 2;
      low = at + step / 2 + 1;
      high = std::min(at + step, n);
    } else {
      std::size_t step = 1;
      while (step <= at && !(fields_[at - step].FieldId < id)) step *= 2;
      low = step <= at ? at - step + 1 : 0;
      high = at - step / 2;
    }
    const auto first = fields_.begin() + static_cast<std::ptrdiff_t>(low);
    const auto last = fields_.begin() + static_cast<std::ptrdiff_t>(std::min(high + 1, n));
    const auto found = std::lower_bound(first, last, id, [](const Entry& e, double v) { return e.FieldId < v; });
    last_ = static_cast<std::size_t>(found - fields_.begin());
    return found != fields_.end() && found->FieldId == id ? &*found : nullptr;
  }

 private:
  const TFieldsById::Entries& fields_;
  bool ordered_;
  std::size_t last_ = 0;
};

// The reason a reference cannot be kept, or empty text.
String ReferenceFault(const TTableReference& r, const TableIndex& tables, FieldFinder& fields) {
  const auto table = [&](double id, const char16_t* role) -> String {
    return tables.Find(id) == nullptr ? String(role) + u" таблица " + IdText(id) + u" не найдена" : String();
  };
  // A field id of 0 names no field; any other must be a field of the given table.
  const auto field = [&](double id, double tableId, const char16_t* role) -> String {
    if (id == 0) return String();
    const TFieldsById::Entry* f = fields.Find(id);
    if (f == nullptr) return String(role) + u" поле " + IdText(id) + u" не найдено";
    const double owner = f->Table->TableId;
    if (owner != tableId) return String(role) + u" поле " + IdText(id) + u" принадлежит таблице " + IdText(owner);
    return String();
  };
  for (const String& fault : {table(r.MasterTableId, u"Главная"), table(r.ForeignTableId, u"Подчинённая"),
                              field(r.MasterFieldId, r.MasterTableId, u"Главное"),
                              field(r.ForeignFieldId, r.ForeignTableId, u"Подчинённое")})
    if (!fault.empty()) return fault;
  if (r.BundleTableId != 0) {
    for (const String& fault : {table(r.BundleTableId, u"Связующая"),
                                field(r.BtMasterFieldId, r.BundleTableId, u"Связующее"),
                                field(r.BtForeignFieldId, r.BundleTableId, u"Связующее")})
      if (!fault.empty()) return fault;
  }
  return String();
}

void ReadReferences(TDataSet* references, const TableIndex& byId, FieldFinder& fields) {
  if (!ReadableSet(references)) return;
  const ReferenceColumns columns(references);
  if (auto* mem = dynamic_cast<TdxCustomMemData*>(references)) mem->SetSortedField(u"TABLE_REFERENCE_ID");
  std::vector<TTableReference> read;
  ForEachRow(references, columns.all, [&](Row r) { columns.Read(r, read.emplace_back()); });
  // Whatever order the data set keeps, the container is searched by halving.
  std::stable_sort(read.begin(), read.end(),
                   [](const TTableReference& a, const TTableReference& b) { return a.ReferenceId < b.ReferenceId; });

  const TTableReference* previous = nullptr;
  for (const TTableReference& r : read) {
    if (previous != nullptr && previous->ReferenceId == r.ReferenceId) {
      LogInconsistency(u"Идентификатор ссылки " + IdText(r.ReferenceId) + u" повторяется: строка пропущена");
      continue;
    }
    if (const String fault = ReferenceFault(r, byId, fields); !fault.empty()) {
      LogInconsistency(u"Ссылка " + IdText(r.ReferenceId) + u" пропущена: " + fault);
      continue;
    }
    previous = &TablesReferences.emplace_back(r);
  }

  TTableInfo* master = nullptr;
  double masterId = 0;
  for (TTableReference& r : TablesReferences) {
    if (master == nullptr || r.MasterTableId != masterId) {
      masterId = r.MasterTableId;
      master = *byId.Find(masterId);
    }
    master->References.push_back(r);
    if (r.ReferenceTypeId != 1 && r.ReferenceTypeId != 4) ReferencesByMasterField.push_back(&r);
  }
  std::stable_sort(ReferencesByMasterField.begin(), ReferencesByMasterField.end(),
                   [](const TTableReference* a, const TTableReference* b) {
                     return CompareDouble(a->MasterFieldId, b->MasterFieldId) < 0;
                   });
}

}  // namespace

// ---------------------------------------------------------------- loading

namespace {

// Sorts the list of tables by name, filled in the order of the tables, as its own sort would (by
// text, Latin letters of either case alike, stable), with every name upper-cased once rather than at
// each compare; its own sort then finds it in order.
void SortTablesByName() {
  std::u16string names;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keys;
  keys.reserve(TablesInfo.size());
  for (const TTableInfo& t : TablesInfo) {
    keys.emplace_back(static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(t.TableName.size()));
    names += t.TableName;
  }
  names = UpperCased(std::move(names));
  if (keys.size() == static_cast<std::size_t>(TablesByName.Count())) {
    const std::u16string_view all(names);
    TablesByName.CustomSort([&](TStringList*, int a, int b) {
      const auto& x = keys[static_cast<std::size_t>(a)];
      const auto& y = keys[static_cast<std::size_t>(b)];
      return all.substr(x.first, x.second).compare(all.substr(y.first, y.second));
    });
  }
  TablesByName.SetCaseSensitive(false);
  TablesByName.SetSorted(true);
}

}  // namespace

void ClearDBDescription() {
  TablesById().Clear();
  ReferencesByMasterField.clear();
  FieldsById.clear();
  TablesByName.Clear();
  TablesByName.SetSorted(false);
  TablesReferences.clear();
  TablesInfo.clear();
  FieldRows().reset();
}

namespace {

// The description as it stood before a load: moved aside whole (a deque's elements keep their
// addresses when it moves), put back when the load fails.
struct TSavedDescription {
  TTableInfoList tables = std::move(TablesInfo);
  TFieldsById fieldsById = std::move(FieldsById);
  std::deque<TTableReference> references = std::move(TablesReferences);
  std::deque<TTableReference*> byMasterField = std::move(ReferencesByMasterField);
  TableIndex tablesById = std::move(TablesById());
  std::unique_ptr<TFieldRows> fieldRows = std::move(FieldRows());

  void Restore() {
    ClearDBDescription();
    TablesInfo = std::move(tables);
    FieldsById = std::move(fieldsById);
    TablesReferences = std::move(references);
    ReferencesByMasterField = std::move(byMasterField);
    TablesById() = std::move(tablesById);
    FieldRows() = std::move(fieldRows);
    for (TTableInfo& t : TablesInfo) TablesByName.AddObject(t.TableName, reinterpret_cast<TObject*>(&t));
    SortTablesByName();
  }
};

}  // namespace

void LoadDBDescription(TDataSet* tables, TDataSet* fields, TDataSet* references, TDataSet* systemTriggers,
                       TDataSet* directories) {
  TSavedDescription saved;
  ClearDBDescription();
  try {
    TableIndex byId = ReadTables(tables, directories);
    FieldRows() = std::make_unique<TFieldRows>();
    TFieldsById::Entries& byField = FieldsById.entries();
    FieldIdSet fieldIds(fields != nullptr ? static_cast<std::size_t>(std::max(fields->RecordCount(), 0)) : 0);
    ReadFields(fields, byId, *FieldRows(), byField, fieldIds);
    const auto ascending = [](const TFieldsById::Entry& a, const TFieldsById::Entry& b) {
      return CompareDouble(a.FieldId, b.FieldId) < 0;
    };
    // Catalogues usually number their fields in the order they list them.
    bool inOrder = true;
    bool numbers = true;
    for (std::size_t i = 0; i < byField.size(); ++i) {
      if (std::isnan(byField[i].FieldId)) numbers = false;
      if (i > 0 && ascending(byField[i], byField[i - 1])) inOrder = false;
    }
    if (!inOrder) std::stable_sort(byField.begin(), byField.end(), ascending);
    ReadTriggers(systemTriggers, byId);
    FieldFinder finder(byField, numbers);
    ReadReferences(references, byId, finder);
    TablesById() = std::move(byId);
    SortTablesByName();
  } catch (...) {
    saved.Restore();
    throw;
  }
}

// ---------------------------------------------------------------- lookups

std::optional<double> GetFieldMinValue(double fieldId) {
  const std::unique_ptr<TFieldRows>& rows = FieldRows();
  if (rows == nullptr) return std::nullopt;
  const auto found = rows->minValues.find(fieldId);
  if (found == rows->minValues.end()) return std::nullopt;
  return found->second;
}

int CompareDouble(double a, double b) {
  if (a < b) return -1;
  if (a == b) return 0;
  return 1;
}

TTableInfo* GetTableInfo(double tableId) {
  if (TTableInfo* t = BinaryFind(TablesInfo, tableId, [](const TTableInfo& t) { return t.TableId; })) return t;
  // The server normally sends the tables in id order; any other order is only slower.
  for (TTableInfo& t : TablesInfo)
    if (t.TableId == tableId) return &t;
  return nullptr;
}

double GetTableId(const String& tableName) {
  int index = 0;
  if (TablesByName.Find(tableName, index))
    return reinterpret_cast<const TTableInfo*>(TablesByName.Objects(index))->TableId;
  for (const TTableInfo& t : TablesInfo)
    if (SameName(t.TableName, tableName)) return t.TableId;
  return 0;
}

String GetTableName(double tableId) {
  const TTableInfo* t = GetTableInfo(tableId);
  return t != nullptr ? t->TableName : String();
}

String GetPrimaryKeyField(double tableId) {
  const TTableInfo* t = GetTableInfo(tableId);
  return t != nullptr ? t->PrimaryKeyField : String();
}

double GetPrimaryKeyFieldId(double tableId) {
  const TTableInfo* t = GetTableInfo(tableId);
  if (t == nullptr) return 0;
  for (const TFldInfo& f : t->Fields)
    if (f.PrimaryKey) return f.FieldId;
  return 0;
}

TFldInfo* GetFieldInfo(double fieldId) {
  const TFieldsById::Entry* f =
      BinaryFind(std::as_const(FieldsById.entries()), fieldId, [](const TFieldsById::Entry& e) { return e.FieldId; });
  return f != nullptr ? f->Field() : nullptr;
}

TFldInfo* GetFieldInfoByName(const String& fieldName, double tableId) {
  TTableInfo* const* table = std::as_const(TablesById()).Find(tableId);
  return table != nullptr ? (*table)->Fields.Find(fieldName) : nullptr;
}

double GetFieldId(const String& fieldName, double tableId) {
  const TFldInfo* f = GetFieldInfoByName(fieldName, tableId);
  return f != nullptr ? f->FieldId : 0;
}

String GetFieldName(double fieldId) {
  const TFldInfo* f = GetFieldInfo(fieldId);
  return f != nullptr ? f->FieldName : String();
}

int GetFieldDataType(double fieldId) {
  const TFldInfo* f = GetFieldInfo(fieldId);
  return f != nullptr ? f->DataTypeId : 0;
}

String NameFieldsByCaptions(const String& text, const std::vector<double>& tableIds) {
  const auto word = [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
  };
  const auto caption = [&tableIds](const String& name) {
    // A server names a column in capitals; a word of the text in any other case is no field.
    if (name != UpperCase(name) || name.find_first_of(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ") == String::npos) return String();
    for (double tableId : tableIds)
      if (const TFldInfo* field = GetFieldInfoByName(name, tableId); field != nullptr && !Trim(field->FieldCaption).empty())
        return Trim(field->FieldCaption);
    return String();
  };
  String out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!word(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && word(text[end])) ++end;
    const String name = text.substr(i, end - i);
    const String shown = caption(name);
    out += shown.empty() ? name : u"\"" + shown + u"\"";
    i = end;
  }
  return out;
}

String GetFieldFormat(const String& fieldName, double tableId) {
  const TFldInfo* f = GetFieldInfoByName(fieldName, tableId);
  return f != nullptr ? f->FieldFormat : String();
}

bool TableHasTableIdSourceField(double tableId, double fieldId) {
  const TTableInfo* t = GetTableInfo(tableId);
  if (t == nullptr) return false;
  for (const TFldInfo& f : t->Fields)
    if (f.TableIdFieldId == fieldId) return true;
  return false;
}

TTableReference* GetTableReference(double referenceId) {
  return BinaryFind(TablesReferences, referenceId, [](const TTableReference& r) { return r.ReferenceId; });
}

TTableReference* GetReferenceByMasterField(double fieldId) {
  TTableReference** r =
      BinaryFind(ReferencesByMasterField, fieldId, [](const TTableReference* r) { return r->MasterFieldId; });
  return r != nullptr ? *r : nullptr;
}

double GetLinkedTableId(double fieldId) {
  const TFldInfo* f = GetFieldInfo(fieldId);
  if (f == nullptr) return 0;
  const TTableReference* r = GetReferenceByMasterField(f->FieldId);
  if (r == nullptr) return 0;
  const TTableInfo* t = GetTableInfo(r->ForeignTableId);
  return t != nullptr ? t->TableId : 0;
}

TTableReference* FindSubTableReference(double tableId, double foreignTableId) {
  TTableInfo* t = GetTableInfo(tableId);
  if (t == nullptr) return nullptr;
  for (TTableReference& r : t->References)
    if (r.ReferenceTypeId == 1 && r.ShowInParentForm && r.ForeignTableId == foreignTableId) return &r;
  return nullptr;
}

TTableReference* FindReferenceShownBeforeField(TTableInfo* tableInfo, double fieldId) {
  if (tableInfo == nullptr) return nullptr;
  for (TTableReference& r : tableInfo->References)
    if (r.ShowBeforeFieldId == fieldId) return &r;
  return nullptr;
}

TTableReference* FindReferenceByMaster(double id, int mode) {
  for (TTableReference& r : TablesReferences)
    if ((mode == 0 ? r.MasterTableId : r.MasterFieldId) == id) return &r;
  return nullptr;
}

double GetReferenceIdByTables(double masterTableId, double foreignTableId, TDataSet* references) {
  if (!ReadableSet(references)) return 0;
  utils::CursorKeeper keep(references);
  if (!references->Locate(u"Master_Table_Id;Foreign_Table_Id", VarArrayOf({masterTableId, foreignTableId}), {}))
    return 0;
  return FieldNumber(references->FieldByName(u"Table_Reference_Id"));
}

double GetLinkObjectClassId(const String& fieldName, double tableId, double preferredTableId) {
  const TTableInfo* t = GetTableInfo(preferredTableId);
  if (t == nullptr) t = GetTableInfo(tableId);
  if (t == nullptr) return 0;
  if (!fieldName.empty()) {
    const TFldInfo* field = nullptr;
    for (const TFldInfo& f : t->Fields)
      if (SameName(f.FieldName, fieldName)) {
        field = &f;
        break;
      }
    if (field != nullptr && std::trunc(field->LinkObjectClassId) != 0) return std::trunc(field->LinkObjectClassId);
    // No field of that name: no reference either (field id 0 would match a null master field).
    if (const TTableReference* r = field != nullptr ? GetReferenceByMasterField(field->FieldId) : nullptr) {
      t = GetTableInfo(r->ForeignTableId);
      if (t == nullptr) return 0;
    }
  }
  return t->LinkObjectClassId;
}

// ---------------------------------------------------------------- record previews

namespace {

// Calls row() for each preview row of the table, in the data set's order.
template <class Row>
void ForEachPreviewRow(TDataSet* preview, double tableId, Row row) {
  if (!ReadableSet(preview)) return;
  utils::CursorKeeper keep(preview);
  if (!preview->Locate(u"Table_ID", tableId, {})) return;
  TField* table = preview->FieldByName(u"Table_ID");
  TField* field = preview->FieldByName(u"Table_Field_ID");
  for (; !preview->Eof() && FieldId(table) == tableId; preview->Next()) {
    const TFldInfo* f = GetFieldInfo(FieldNumber(field));
    if (f != nullptr) row(*f);
  }
}

String WithoutIdSuffix(const String& name) {
  return name.size() >= 3 && name.compare(name.size() - 3, 3, u"_ID") == 0 ? name.substr(0, name.size() - 3) : name;
}

}  // namespace

String GetPreviewFieldNames(double tableId, TDataSet* previewFields) {
  String names;
  ForEachPreviewRow(previewFields, tableId, [&](const TFldInfo& f) { names += WithoutIdSuffix(f.FieldName) + u";"; });
  if (!names.empty()) names.pop_back();
  return names;
}

String GetRecordPreviewText(TDataSet* record, TDataSet* previewFields, double tableId) {
  if (record == nullptr) return String();
  String text;
  TField* prefix = ReadableSet(previewFields) ? previewFields->FieldByName(u"Prefix") : nullptr;
  ForEachPreviewRow(previewFields, tableId, [&](const TFldInfo& f) {
    const TField* value = record->FindField(WithoutIdSuffix(f.FieldName));
    if (value == nullptr) return;
    // An empty value takes its prefix with it: no ", ИИН" after a name without the first name.
    const String shown = value->Text();
    if (Trim(shown).empty()) return;
    String p = FieldText(prefix);
    text += (p.empty() ? String(u" ") : p) + shown;
  });
  return Trim(text);
}

String GetFirstPreviewFieldFormat(double tableId, TDataSet* previewFields) {
  if (!ReadableSet(previewFields)) return u"0";
  utils::CursorKeeper keep(previewFields);
  if (!previewFields->Locate(u"Table_ID;SEE_BY_ORDER_NUMBER", VarArrayOf({tableId, 1}), {})) return u"0";
  const TFldInfo* f = GetFieldInfo(FieldNumber(previewFields->FieldByName(u"Table_Field_ID")));
  return f != nullptr ? f->FieldFormat : String(u"0");
}

String GetLinkEditFormat(double tableId, TDataSet* previewFields) {
  String format = GetFirstPreviewFieldFormat(tableId, previewFields);
  std::erase(format, u'U');
  return format;
}

// ---------------------------------------------------------------- fields of a memory table

void CreateTableFields(TdxMemData* dataSet, double tableId, bool skipVirtual, bool serviceFields) {
  if (dataSet == nullptr) return;
  dataSet->Close();
  while (dataSet->FieldCount() > 0) delete dataSet->Fields()->Fields(dataSet->FieldCount() - 1);
  const auto add = [dataSet](TField* field, const String& name, bool visible) {
    field->SetFieldName(name);
    field->SetVisible(visible);
    field->SetDataSet(dataSet);
    return field;
  };
  add(new TFloatField(dataSet), u"RecID", false);
  if (const TTableInfo* t = GetTableInfo(tableId)) {
    for (const TFldInfo& f : t->Fields) {
      if (skipVirtual && f.Virtual) continue;
      TField* field = nullptr;
      switch (f.DataTypeId) {
        case 1:
        case 2:
        case 9:
          // Wide: a name typed in any alphabet keeps its letters on its way to a report.
          field = new TWideStringField(dataSet);
          field->SetSize(f.FieldSize);
          break;
        case 3:
        case 4: field = new TDateTimeField(dataSet); break;
        case 5: field = new TFloatField(dataSet); break;
        // An amount as the form holds it, exactly; a number of more decimals, and a key, as a float.
        case 6:
          if (NumberFieldHoldsAmount(f.FieldName, f.FieldPrecision) && !f.PrimaryKey)
            field = new TBCDField(dataSet);
          else
            field = new TFloatField(dataSet);
          break;
        case 7: field = new TBooleanField(dataSet); break;
        case 8: field = new TBlobField(dataSet); break;
        default: continue;
      }
      field->SetDisplayLabel(f.FieldCaption);
      add(field, f.FieldName, f.Visible);
    }
  }
  if (serviceFields) {
    add(new TFloatField(dataSet), u"NewID", false);
    add(new TBooleanField(dataSet), u"Sys_Is_Deleted_Row", false)->SetDefaultExpression(u"False");
  }
}

// ---------------------------------------------------------------- session

bool IsSystemAdministrator() {
  const auto session = CurrentSession();
  return session.has_value() && session->SystemAdministrator;
}

bool ShowIds() {
  if (!IsSystemAdministrator() || SystemSettings == nullptr) return false;
  try {
    return SystemSettings->Read(u"SHOW_IDS", false) == u"1";
  } catch (const Exception&) {
    return false;  // a value of another type is no "1"
  }
}
