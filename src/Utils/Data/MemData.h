#pragma once
// The in-memory data set in which every table of the client is held: records in a compact store
// (one block of fixed width per record), bookmarks, automatic numbering, blobs, sorting, indexes,
// filtering, Locate and Lookup, and copying between data sets.
//
// Strings are compared for sorting and searching by a fixed Russian-aware rule: Windows-1251 text
// is read as its characters and compared character by character by code (AnsiCompareStr), or with
// Latin and Cyrillic letters folded to upper case when case is ignored (AnsiCompareText); Ё sorts by
// its code, before А.

#include "Platform/Db/DataSet.h"

#include <initializer_list>
#include <utility>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

enum TdxSortOption { soDesc, soCaseInsensitive };
using TdxSortOptions = db::Set<TdxSortOption>;

class TdxCustomMemData;
namespace memdata {
class TextArena;
}

// One stored field: where its null flag and value sit in every stored record.
struct TdxMemField {
  TField* Field = nullptr;
  TFieldType DataType = ftUnknown;
  int DataSize = 0;     // the value's width
  // The null flags of a record are bits at its start: the field has a value when the bit NullMask
  // of the byte at NullOffset is set.
  int NullOffset = 0;
  std::uint8_t NullMask = 1;
  int ValueOffset = 0;   // in the record buffer, and in the stored block unless Outside
  // A long text is kept out of the stored block: the block holds, at StoredOffset, a pointer to the
  // text's bytes followed by two zero bytes, or none for an empty text. A catalogue's tables have
  // texts of thousands of characters that are mostly empty, and records as wide as those cost their
  // width in fresh memory at every load. The record buffer holds the value at ValueOffset as any.
  bool Outside = false;
  int StoredOffset = 0;
  // Where a freshly loaded record's texts kept outside are carved from: the store's.
  memdata::TextArena* Texts = nullptr;
  bool AutoIncrement = false;
  std::int64_t MaxIncValue = 0;  // the highest number given so far
};

namespace memdata {

// Texts whose stored width exceeds this many bytes are kept out of the stored records (see
// TdxMemField::Outside); layouts made after a change follow it.
int OutsideTextWidth();
void SetOutsideTextWidth(int bytes);

// Memory for large tables that are read at random places (record chunks, the record list, index
// blocks): from 2 MB on it is aligned to 2 MB and asked to be backed by huge pages, which spare most
// of the page walks of a random read. Free with FreeLarge.
void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* memory);
struct LargeFree {
  void operator()(void* memory) const { FreeLarge(memory); }
};

template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateLarge(n * sizeof(T))); }
  void deallocate(T* memory, std::size_t) noexcept { FreeLarge(memory); }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

// Texts kept outside by records as they are loaded, carved from a few chunks and given back all
// at once: a table's thousands of short captions would otherwise each cost an allocation and a
// free, and leave the heap fragmented for everything after. A text replaced in a record stays in
// its chunk until the store is cleared; texts written by edits are allocated alone.
class TextArena {
 public:
  TextArena() = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // bytes of memory aligned to two.
  std::uint8_t* Allocate(std::size_t bytes) {
    bytes = (bytes + 1) & ~std::size_t{1};
    if (bytes > left_) NextChunk(bytes);
    std::uint8_t* text = next_;
    next_ += bytes;
    left_ -= bytes;
    return text;
  }
  // Every text given back; with keep the chunks stay to be carved again.
  void Clear(bool keep);
  // The texts of records handed to another store go with them.
  void Swap(TextArena& other) noexcept;

 private:
  void NextChunk(std::size_t bytes);

  struct Chunk {
    std::unique_ptr<std::uint8_t[]> memory;
    std::size_t size;
  };
  std::vector<Chunk> chunks_;
  std::size_t chunk_ = 0;  // the chunk after the one carved from
  std::uint8_t* next_ = nullptr;
  std::size_t left_ = 0;
};

// Fixed-size blocks carved from growing chunks, so that a million records cost a million blocks
// and not a million allocations. A block is named by a 32-bit slot: its chunk in the high bits,
// its place in the chunk in the low ones. Blocks are cleared when handed out, not when their chunk
// is made: memory is written once.
class BlockPool {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  explicit BlockPool(std::size_t blockSize);
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool();

  std::size_t BlockSize() const { return blockSize_; }
  std::uint32_t Allocate() {
    // The next fresh block of the chunk being carved, without a call: a load takes millions.
    if (free_ == kNone && chunk_ < chunks_.size() && used_ < chunks_[chunk_].blocks)
      return last_ = static_cast<std::uint32_t>((chunk_ << shift_) | used_++);
    return AllocateElsewhere();
  }
  void Free(std::uint32_t slot);
  // Every block free again, the chunks kept: refilling them costs no new pages.
  void Reset();
  std::size_t Bytes() const { return total_; }

  std::uint8_t* Address(std::uint32_t slot) const {
    return chunks_[slot >> shift_].memory + static_cast<std::size_t>(slot & mask_) * blockSize_;
  }
  // The slot of a block this pool handed out.
  std::uint32_t SlotOf(const std::uint8_t* block) const;
  // Fresh blocks are handed out in one order, the same after a reset: 0, 1, 2... A slot's number
  // in that order, and back.
  std::uint32_t Sequence(std::uint32_t slot) const {
    return chunks_[slot >> shift_].first + (slot & mask_);
  }
  std::uint32_t SlotOfSequence(std::uint32_t sequence) const;

 private:
  std::uint32_t AllocateElsewhere();
  void NewChunk();

  struct Chunk {
    std::uint8_t* memory;
    std::size_t blocks;
    std::uint32_t first;  // the sequence number of its first block
  };
  std::size_t blockSize_;
  std::uint32_t shift_ = 0;
  std::uint32_t mask_ = 0;
  std::vector<Chunk> chunks_;
  std::vector<std::pair<const std::uint8_t*, std::uint32_t>> byAddress_;  // chunk starts, ascending
  std::size_t chunk_ = 0;  // the chunk blocks are carved from
  std::size_t used_ = 0;   // blocks of it handed out
  std::size_t total_ = 0;
  std::uint32_t free_ = kNone;
  std::uint32_t last_ = kNone;  // the last block handed out
};

// Records in store order (or another order of the same records), by their slots in the store's
// pool: four bytes a record.
class RecordList {
 public:
  using Slots = std::vector<std::uint32_t, LargeAllocator<std::uint32_t>>;

  explicit RecordList(const std::unique_ptr<BlockPool>* pool) : pool_(pool) {}

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  std::size_t capacity() const { return slots_.capacity(); }
  void reserve(std::size_t n) { slots_.reserve(n); }
  void clear() { slots_.clear(); }
  void shrink_to_fit() { slots_.shrink_to_fit(); }

  std::uint8_t* operator[](std::size_t i) const { return (*pool_)->Address(slots_[i]); }
  std::uint32_t Slot(std::size_t i) const { return slots_[i]; }
  void SetSlot(std::size_t i, std::uint32_t slot) { slots_[i] = slot; }
  const std::uint32_t* SlotData() const { return slots_.data(); }
  Slots& AllSlots() { return slots_; }
  void push_back(const std::uint8_t* block) { slots_.push_back((*pool_)->SlotOf(block)); }
  void insert(std::size_t i, const std::uint8_t* block) {
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(i), (*pool_)->SlotOf(block));
  }
  void erase(std::size_t i) { slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i)); }

  class const_iterator {
   public:
    const_iterator(const RecordList* list, std::size_t i) : list_(list), i_(i) {}
    std::uint8_t* operator*() const { return (*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const const_iterator& other) const { return i_ != other.i_; }

   private:
    const RecordList* list_;
    std::size_t i_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, slots_.size()}; }

 private:
  const std::unique_ptr<BlockPool>* pool_;
  Slots slots_;
};

}  // namespace memdata

// The record store: one block per record, in store order. A block holds the record's bytes
// (StoredWidth of them: the record buffer's RecordWidth but for the texts kept outside) and, when
// the data set has blob fields, the pointer to its blob values.
// A record's bookmark id is the number of its block in the order the pool hands fresh blocks out,
// plus one; the few records whose id differs (blocks used again, ids given anew) keep it aside.
class TdxMemFields {
 public:
  TdxMemFields();
  ~TdxMemFields();
  TdxMemFields(const TdxMemFields&) = delete;
  TdxMemFields& operator=(const TdxMemFields&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TdxMemField* Items(int index) const { return items_[static_cast<std::size_t>(index)].get(); }
  TdxMemField* FindByField(const TField* field) const;
  int RecordWidth() const { return recordWidth_; }
  int StoredWidth() const { return storedWidth_; }
  int BlobCount() const { return blobCount_; }

  int RecordCount() const { return static_cast<int>(records_.size()); }
  std::uint8_t* Record(int index) const { return records_[static_cast<std::size_t>(index)]; }
  std::int32_t BookmarkId(int index) const;
  // The store position of the record with the bookmark id; -1 when none. hint is tried first.
  int FindBookmark(std::int32_t id, int hint) const;
  // A stored value: nullptr when null.
  const std::uint8_t* Value(int index, const TdxMemField* field) const;
  // A stored blob value; nullptr when the record has none.
  const RawByteString* Blob(int index, int blobNumber) const;
  RawByteString* MutableBlob(int index, int blobNumber);

  // Bytes of memory held for the records (blocks, the record list and blob values).
  std::size_t MemoryUsed() const;

 private:
  friend class TdxCustomMemData;
  friend class TdxMemIndex;

  std::uint8_t* NewBlock();
  void FreeBlock(std::uint8_t* block);
  std::int32_t BookmarkIdOf(std::uint32_t slot) const;
  void SetBookmarkId(const std::uint8_t* block, std::int32_t id);
  void SetSlotBookmarkId(std::uint32_t slot, std::int32_t id);
  // Frees the texts a block keeps outside; the block keeps none after.
  void FreeOutsideTexts(std::uint8_t* block) const;
  // The values of a record buffer into a block (the block's texts kept outside replaced), and back.
  void StoreValues(std::uint8_t* block, const std::uint8_t* buffer) const;
  void LoadValues(std::uint8_t* buffer, const std::uint8_t* block) const;
  void Clear();
  // Before the close of a reload: the next Clear keeps the records' memory, which the reopened
  // store then writes over (ReuseKeptMemory, at the next opening) instead of faulting in fresh
  // pages. The kept memory is taken there when the block size is the same, else freed.
  void KeepRecordMemory() { keepMemory_ = true; }
  void ReuseKeptMemory();
  int BlockSize() const;

  std::vector<std::unique_ptr<TdxMemField>> items_;
  std::vector<TdxMemField*> calcFields_;     // calculated and lookup fields, in field order
  bool hasCalcFields_ = false;  // a calculated or lookup field (blobs too) other than the record id
  std::vector<TdxMemField*> autoIncFields_;
  std::vector<TdxMemField*> outsideFields_;
  std::vector<TField*> blobFields_;          // blob fields by blob number
  std::unique_ptr<memdata::BlockPool> pool_;
  memdata::RecordList records_{&pool_};
  std::unordered_map<std::uint32_t, std::int32_t> otherIds_;  // slot -> bookmark id
  std::unique_ptr<memdata::BlockPool> kept_;
  memdata::TextArena texts_;
  bool keepMemory_ = false;
  int recordWidth_ = 0;
  int storedWidth_ = 0;
  int insideWidth_ = 0;  // the bytes buffers and blocks lay out alike: every value not kept outside
  int blobCount_ = 0;
};

namespace memdata {

// The entries of an index in its order (ascending keys; a descending index stores complemented
// keys): blocks that begin with one cache line of order keys, followed by the entries' store
// positions and records, so that a search waits for one block and the record after it. Above the
// blocks, levels of lines holding the largest key of each line or block below, up to a single line:
// a search counts the keys below the wanted one in one line per level. Lines are padded with the
// largest key, which nothing is below.
template <class K>
class IndexTree {
 public:
  static constexpr std::size_t kWidth = 64 / sizeof(K);
  struct alignas(64) Line {
    K keys[kWidth];
  };

  void Clear();
  // The entries from the from-th on, in order; keys ascending. Without records the entries name
  // none.
  void Build(const std::vector<K>& keys, const RecordList* records, const std::vector<int>& positions,
             std::size_t from);
  std::size_t Size() const { return size_; }
  // The first entry whose key is not below the wanted one; Size() when none.
  std::size_t LowerBound(K wanted) const;
  bool Guessing() const { return guessing_; }
  K KeyAt(std::size_t i) const { return blocks_[i / kWidth].keys.keys[i % kWidth]; }
  int PositionAt(std::size_t i) const { return blocks_[i / kWidth].positions[i % kWidth]; }
  const std::uint8_t* RecordAt(std::size_t i) const { return blocks_[i / kWidth].records[i % kWidth]; }

 private:
  struct alignas(64) Block {
    Line keys;
    std::int32_t positions[kWidth];
    const std::uint8_t* records[kWidth];
  };
  static constexpr std::size_t kMaxLevels = 16;  // 8 keys a line: 8^16 entries
  std::size_t WalkLevels(K wanted) const;
  std::size_t GuessBlock(K wanted) const;
  void DecideGuessing();
  std::unique_ptr<Block[], LargeFree> blocks_;
  std::size_t blockCount_ = 0;
  std::vector<Line> levels_;  // the top line first, then each level below it
  std::size_t levelStart_[kMaxLevels] = {};
  std::size_t levelLines_[kMaxLevels] = {};
  std::size_t levelCount_ = 0;
  std::size_t size_ = 0;
  // Keys that rise evenly, as numbered records do, name their block without the levels: the block
  // a straight line through the first and the last key gives, when a sample shows it right.
  bool guessing_ = false;
  K low_ = 0;
  K high_ = 0;
  double scale_ = 0;
};

}  // namespace memdata

// An index: the records in the order of one field, for searches on a field other than the sorted
// one. It is prepared on its first use after any change that may have disturbed it.
class TdxMemIndex {
 public:
  explicit TdxMemIndex(TdxCustomMemData* dataSet) : dataSet_(dataSet) {}

  const String& FieldName() const { return fieldName_; }
  // Raises "Field '%s' not found" for an unknown name.
  void SetFieldName(const String& name);
  TdxSortOptions SortOptions() const { return sortOptions_; }
  void SetSortOptions(TdxSortOptions options);
  TField* Field() const { return field_; }
  bool IsDirty() const { return dirty_ || field_ == nullptr; }
  void Assign(const TdxMemIndex& source);

 private:
  friend class TdxCustomMemData;
  void SetDirty();
  void Prepare();
  // The store position of the first record whose value equals the key; false when none. record is
  // the index's record of that position (nullptr for nulls), to be trusted only while it is the
  // store's record there.
  bool Find(const std::uint8_t* key, int& storePosition, const std::uint8_t*& record);
  template <class K>
  bool FindIn(const memdata::IndexTree<K>& tree, const TdxMemField* field, const std::uint8_t* key, K wanted,
              int& storePosition, const std::uint8_t*& record) const;

  TdxCustomMemData* dataSet_;
  String fieldName_;
  TdxSortOptions sortOptions_;
  TField* field_ = nullptr;
  bool dirty_ = true;
  const TdxMemField* memField_ = nullptr;  // the field's layout when prepared
  // The values that are not null, in index order: integer fields of up to 32 bits in 4-byte keys
  // (narrowTree_), the others in 8-byte ones (wideTree_).
  bool narrow_ = false;
  memdata::IndexTree<std::uint32_t> narrowTree_;
  memdata::IndexTree<std::uint64_t> wideTree_;
  int nullCount_ = 0;
  int firstNull_ = -1;  // the store position of the first null in index order
};

class TdxMemIndexes {
 public:
  explicit TdxMemIndexes(TdxCustomMemData* dataSet) : dataSet_(dataSet) {}
  int Count() const { return static_cast<int>(items_.size()); }
  TdxMemIndex* Items(int index) const { return items_[static_cast<std::size_t>(index)].get(); }
  TdxMemIndex* Add();
  void Delete(int index);
  void Clear() { items_.clear(); }

 private:
  TdxCustomMemData* dataSet_;
  std::vector<std::unique_ptr<TdxMemIndex>> items_;
};

// Reads and writes one blob field's value of the current record.
class TMemBlobStream : public TStream {
 public:
  TMemBlobStream(TBlobField* field, TBlobStreamMode mode);
  // A stream that wrote marks the field modified and notifies the change.
  ~TMemBlobStream() override;
  String ClassName() const override { return u"TMemBlobStream"; }

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;

 private:
  RawByteString* Target();

  TBlobField* field_;
  TdxCustomMemData* dataSet_;
  TBlobStreamMode mode_;
  RawByteString readValue_;  // the value read when the stream was opened for reading
  std::int64_t position_ = 0;
  bool modified_ = false;
};

enum TdxMemPersistentOption { poNone, poActive, poLoad };

// Records kept with a data set's design-time definition (its "Data" property), as a block in the
// binary stream format, and when they are loaded: poActive after every opening, poLoad once when the
// definition is complete and the data set is active, poNone never.
class TdxMemPersistent : public TPersistent {
  VESK_CLASS(TdxMemPersistent)

 public:
  explicit TdxMemPersistent(TdxCustomMemData* dataSet) : dataSet_(dataSet) {}

  TdxMemPersistentOption Option() const { return option_; }
  void SetOption(TdxMemPersistentOption value) { option_ = value; }
  // The block's bytes, as the definition stores them; stored only when not empty.
  RawByteString Data() const;
  void SetData(const RawByteString& bytes);
  bool HasData() const { return data_.Size() > 0; }
  // Replaces the data set's records by the block's; a call while a load runs is ignored.
  void LoadData();
  // The block becomes the data set's records (nothing when it is closed).
  void SaveData();
  bool IsLoading() const { return loading_; }

 private:
  TdxCustomMemData* dataSet_;
  TdxMemPersistentOption option_ = poActive;
  TMemoryStream data_;
  bool loading_ = false;
};

class TdxCustomMemData : public TDataSet {
  VESK_CLASS(TdxCustomMemData)

 public:
  explicit TdxCustomMemData(TComponent* owner = nullptr);
  ~TdxCustomMemData() override;

  // The storage operations a descendant may change, in this order.
  // Writes a blob value of the current record (the active buffer).
  virtual void SetInternalBlobData(TField* field, const RawByteString& value);
  // Re-checks the current record against the filter after a post.
  virtual void UpdateFilterRecord();
  // Every by-name field lookup of the data set goes here; the base asks the framework.
  virtual TField* InternalFindField(const String& name) const;
  // The 1-based number of the first visible record whose field equals the value; -1 when none.
  virtual int GetRecNoByFieldValue(const Variant& value, const String& fieldName);
  virtual bool SupportedFieldType(TFieldType type) const;
  // Rebuilds the filter list.
  virtual void UpdateFilters();

  // The hidden record-id field (nullptr once freed).
  TField* RecIdField() const { return recIdField_; }
  bool IsStorageCalcField(const TField* field) const override { return field != nullptr && field == recIdField_; }

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool CanModify() const override;

  const String& SortedField() const { return sortedField_; }
  void SetSortedField(const String& name);
  TdxSortOptions SortOptions() const { return sortOptions_; }
  void SetSortOptions(TdxSortOptions options);
  // Sorts the store by the sorted field.
  void MakeSort();
  TdxMemIndexes* Indexes() const { return indexes_.get(); }
  TdxMemPersistent* Persistent() const { return persistent_.get(); }
  // Loads the persistent block once the definition is complete, for poLoad.
  void Loaded() override;

  // The delimiter of text files.
  char16_t DelimiterChar() const { return delimiterChar_; }
  void SetDelimiterChar(char16_t c) { delimiterChar_ = c; }

  // Bulk loading (stream and text readers): changes are allowed even when read-only, present
  // automatic numbers are kept, sorting after each post is skipped and most events are silent.
  bool IsLoading() const { return loading_; }
  void SetLoading(bool value) { loading_ = value; }

  int RecordCount() const override;
  int RecNo() const override;
  void SetRecNo(int value) override;
  bool BookmarkValid(const TBookmark& bookmark) const override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override;

  bool CanReadRows() const override { return IsCursorOpen(); }
  Variant ReadRowValue(int row, const TField* field) const override;
  bool ReadRowNumber(int row, const TField* field, double& value) const override;

  bool Locate(const String& keyFields, const Variant& keyValues, TLocateOptions options) override;
  Variant Lookup(const String& keyFields, const Variant& keyValues, const String& resultFields) override;
  // Stored records (the filter ignored) whose field equals the value; for Null or Unassigned the
  // null ones; -1 for an unknown or blob field or a value that does not convert.
  int GetValueCount(const String& fieldName, const Variant& value);
  // Binary search of the store by the sorted field for a value in its stored form (nullptr for
  // null); index is the first equal record or the nearest position. False when not sorted.
  bool GotoNearest(const std::uint8_t* value, TdxSortOptions options, int& index);
  // Makes the record at the 1-based store position current when it is visible.
  void SetFilteredRecNo(int storePosition);
  // Gives the records the bookmark ids 1 to N in store order.
  void FillBookMarks();
  // Moves the current record to the 1-based position among the visible records.
  void MoveCurRecordTo(int index);

  // The binary stream (MemDataStream.h): fields and all stored records, filter ignored.
  void SaveToStream(TStream& stream);
  void SaveToBinaryFile(const String& fileName);
  // Replaces the records by those of the stream, read from its position; fields are not created.
  // Raises "The data is incorrect" for a descriptor no writer produces. A record cut short ends
  // the records there: false then, true when the stream was read to its end.
  bool LoadFromStream(TStream& stream);
  // Before a close that a reload follows: the next opening writes over the records' memory
  // instead of taking fresh memory, when its record layout has the same size.
  void KeepRecordMemoryForReload();
  // Replaces the records by copies of every stored record of the source (its filter ignored), as
  // its stream read by LoadFromStream would; values go across as they are stored where the
  // fields' types and widths agree. Fields given in fills then hold their value in every record, as
  // after FillFields (the source's value of such a field is not copied).
  void LoadFromMemData(TdxCustomMemData& source, std::initializer_list<std::pair<TField*, Variant>> fills = {});
  // Replaces the records by the open source's, moved across as they are stored, not copied: as
  // LoadFromStream of the source's stream would leave them. The source is closed after. False, with
  // neither data set changed, unless the two have fields alike (the same names, kinds, types and
  // widths, in the same order), which lay their records out alike, and this one has no persistent
  // records that its opening loads.
  bool TakeRecordsFrom(TdxCustomMemData& source);
  void LoadFromBinaryFile(const String& fileName);
  // Closes and creates a field for every streamed field that names none of the data set's.
  void CreateFieldsFromStream(TStream& stream);

  // The TAB-delimited text file of the fields' edit texts.
  void SaveToTextFile(const String& fileName);
  void LoadFromTextFile(const String& fileName);

  // Closes and replaces every field but the first by fields like the source's.
  void CreateFieldsFromDataSet(TDataSet* source, TComponent* owner = nullptr);
  // Appends every record of the source (walked from its first record to its end).
  void LoadFromDataSet(TDataSet* source);
  void CopyFromDataSet(TDataSet* source);
  // Gives a data field the value in every stored record (the filter ignored) at once, as a bulk
  // load would: no events, no edit state. Raises when the value does not convert, and for blob
  // and calculated fields.
  void FillField(TField* field, const Variant& value);
  // The same for several fields in one walk of the records.
  void FillFields(std::initializer_list<std::pair<TField*, Variant>> values);

  void SetFiltered(bool value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& handler) override;

  bool GetFieldData(const TField* field, void* buffer) const override;
  void SetFieldData(TField* field, const void* buffer) override;
  bool GetBlobFieldData(const TField* field, RawByteString& value) const override;
  void SetBlobFieldData(TField* field, const RawByteString& value) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  Variant GetOldFieldValue(const TField* field) const override;

  // A copy of the active buffer (the record bytes, its bookmark id and flag); false when there is
  // none.
  bool GetCurrentRecord(std::vector<std::uint8_t>& buffer) const;

  // The store, for the stream writer and readers.
  TdxMemFields* MemFields() const { return store_.get(); }
  // Comparison of two stored values of a field (nullptr for null): -1, 0 or 1.
  static int CompareValues(const TdxMemField* field, const std::uint8_t* a, const std::uint8_t* b,
                           bool caseInsensitive);
  // A value in a field's stored form; false for Null and Unassigned. Raises when the value does not
  // convert. key must hold the field's DataSize bytes.
  bool ConvertToStoredForm(const TdxMemField* field, const Variant& value, std::uint8_t* key) const;
  // A stored value as a variant (Null for null and for types without a conversion).
  static Variant StoredValueToVariant(const TdxMemField* field, const std::uint8_t* value);
  // The values FillFields gives, in stored form; raises as FillFields does.
  struct StoredFill {
    TField* field;
    bool has;
    std::vector<std::uint8_t> stored;
  };
  std::vector<StoredFill> StoredFills(std::initializer_list<std::pair<TField*, Variant>> values) const;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return store_ != nullptr && storeOpen_; }
  std::unique_ptr<TRecordBuffer> AllocRecordBuffer() override;
  void InternalInitRecord(TRecordBuffer* buffer) override;
  TGetResult GetRecord(TRecordBuffer* buffer, TGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer* buffer) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  TBookmark GetBookmarkData(const TRecordBuffer* buffer) const override;
  TBookmarkFlag GetBookmarkFlag(const TRecordBuffer* buffer) const override;
  void SetBookmarkFlag(TRecordBuffer* buffer, TBookmarkFlag flag) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer* buffer, bool append) override;
  void ClearCalcFields(TRecordBuffer* buffer) override;
  void FieldAdded(TField* field) override;
  void FieldRemoved(TField* field) override;

  void DoBeforeOpen() override;
  void DoAfterOpen() override;
  void DoBeforeClose() override;
  void DoAfterClose() override;
  void DoBeforeInsert() override;
  void DoAfterInsert() override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoAfterCancel() override;
  void DoOnNewRecord() override;

 private:
  friend class TdxMemIndex;
  friend class TMemBlobStream;
  friend class TdxMemRecordReader;
  friend class TdxMemRecordWriter;
  struct Buffer;

  // Ends a bulk load: bookmarks 1 to N, sorting, filter, first record.
  void FinishLoading();
  // Ends a bulk load however the load ends, and lets the controls see the data again.
  struct LoadingScope {
    TdxCustomMemData* self;
    ~LoadingScope();
  };

  Buffer* ActiveRecBuf() const;
  TdxMemField* MemFieldOf(const TField* field) const;
  void BuildLayout(TdxMemFields& store);
  void Relayout();
  void LoadBuffer(int storeIndex, Buffer* buffer);
  // A record of null values at the end of a bulk load, numbered as a load numbers what it reads.
  std::uint8_t* NewLoadedRecord();
  void StoreNewRecord(Buffer* buffer, int position);
  void ApplyAutoIncrement(std::uint8_t* block);
  void FreeRecord(std::uint8_t* block);
  void ClearBlobModified();
  void SetDirtyIndexes();
  int VisibleCount() const;
  int VisibleToStore(int visibleIndex) const;
  bool Sorted() const;
  // Sorts records by a field: nulls first (by record id), then the values, ties by record id. With
  // positions, the numbers move with their records; keys receives each record's order key and
  // nullCount the number of leading nulls (for indexes).
  void SortRecords(const TdxMemField* field, TdxSortOptions options, memdata::RecordList& records,
                   std::vector<int>* positions, std::vector<std::uint64_t>* keys = nullptr,
                   int* nullCount = nullptr) const;
  bool SearchRecords(const memdata::RecordList& records, const TdxMemField* field, const std::uint8_t* key,
                     TdxSortOptions options, int& out, int lo = 0, int hi = -1) const;
  void KeepSortOrder();
  void MoveStoreRecord(int from, int to);
  // Visible index (0-based) of the record Locate finds; -1 when none.
  int LocateRecord(const String& keyFields, const Variant& keyValues, TLocateOptions options);
  // The stored fields that a Locate names. The last answer is kept for the next call with the same
  // names, as long as the layout stands and the fields keep those names.
  const std::vector<const TdxMemField*>& LocateFields(const String& keyFields);
  // A field's value in the record at a store position.
  Variant ValueAt(int position, TField* field);
  void GotoVisible(int visibleIndex);
  // SetRecNo's move, once checked: the scroll events around the move and the refresh.
  void ScrollTo(int visibleIndex);
  bool AcceptRecord(int storeIndex);

  std::unique_ptr<TdxMemFields> store_;
  bool storeOpen_ = false;
  // The fields of the last Locate's key text, until the fields or their names change.
  String locateKeyFields_;
  std::vector<const TdxMemField*> locateFields_;
  // The field of the last Lookup's lone result name, until the fields or their names change.
  String lookupResultName_;
  TField* lookupResultField_ = nullptr;
  void ForgetLocateFields(TObject*) {
    locateFields_.clear();
    lookupResultField_ = nullptr;
  }
  std::unique_ptr<TdxMemIndexes> indexes_;
  std::unique_ptr<TdxMemPersistent> persistent_;
  std::unique_ptr<Buffer> filterBuffer_;
  TField* recIdField_ = nullptr;
  TdxMemField* recIdMem_ = nullptr;
  int curRec_ = -1;             // store index of the cursor
  std::vector<int> filterList_;  // 1-based store positions of the visible records
  bool filterInForce_ = false;
  int filterCur_ = -1;
  std::int32_t lastBookmarkId_ = 0;
  String sortedField_;
  TdxSortOptions sortOptions_;
  TField* sortField_ = nullptr;
  bool readOnly_ = false;
  bool loading_ = false;
  char16_t delimiterChar_ = u'\t';
};

// The visible records of a memory table read in place, in their order, for bulk readers that need
// no cursor (the metadata cache reads tens of thousands of rows at every logon). Valid while the
// table is neither changed nor moved.
class TdxMemRecordReader {
 public:
  explicit TdxMemRecordReader(const TdxCustomMemData& dataSet);
  int Count() const { return static_cast<int>(records_.size()); }
  const std::uint8_t* Record(int row) const { return records_[static_cast<std::size_t>(row)]; }
  // The field's place in the records; nullptr for a field the store does not hold as it shows
  // (blob, calculated and lookup fields) and for a closed table.
  const TdxMemField* Find(const TField* field) const;

  // Inline: walks over thousands of rows ask these of every row.
  static bool IsNull(const std::uint8_t* record, const TdxMemField* field) {
    return (record[field->NullOffset] & field->NullMask) == 0;
  }
  // Whether the field holds an integer or floating number (not a yes/no).
  static bool IsNumber(const TdxMemField* field);
  // Of an integer, floating or boolean (1 or 0) field; 0 for null.
  static double Number(const std::uint8_t* record, const TdxMemField* field) {
    if (field->DataType != ftFloat || IsNull(record, field)) return OtherNumber(record, field);
    double v;
    std::memcpy(&v, record + field->ValueOffset, sizeof v);
    return v;
  }
  // Of a string field, as its AsString reads; empty for null.
  static String Text(const std::uint8_t* record, const TdxMemField* field);
  // Of a string field, its stored code page bytes, which Text converts; empty for null.
  static std::string_view Bytes(const std::uint8_t* record, const TdxMemField* field);

 private:
  static double OtherNumber(const std::uint8_t* record, const TdxMemField* field);

  const TdxCustomMemData& dataSet_;
  std::vector<const std::uint8_t*> records_;
};

// Records written in place for bulk writers that need no cursor (a list of a few hundred rows
// filled at every opening of a window): the writer replaces the table's records as a load does,
// without the edit state and the events of an append and a post for every row. When it ends, the
// records are numbered, sorted and filtered as after a load, the first becomes current and the
// controls see the table again.
class TdxMemRecordWriter {
 public:
  explicit TdxMemRecordWriter(TdxCustomMemData& dataSet);
  ~TdxMemRecordWriter();
  TdxMemRecordWriter(const TdxMemRecordWriter&) = delete;
  TdxMemRecordWriter& operator=(const TdxMemRecordWriter&) = delete;

  // The field's place in the records; nullptr as for TdxMemRecordReader::Find.
  const TdxMemField* Find(const TField* field) const;
  // A new record at the end, its values null.
  std::uint8_t* Append();
  // A number into an integer, floating or currency field (an integer's rounded), as its SetAsFloat
  // stores it. Raises for a field of another type.
  static void SetNumber(std::uint8_t* record, const TdxMemField* field, double value);
  // Code page bytes into a string field, cut to its size, as its SetAsAnsiString stores them: an
  // empty text is a value, not null. Raises for a field of another type.
  static void SetBytes(std::uint8_t* record, const TdxMemField* field, std::string_view bytes);

 private:
  void Finish();

  TdxCustomMemData& dataSet_;
  // The last record appended: automatic numbers are given once its values are written.
  std::uint8_t* last_ = nullptr;
};

class TdxMemData : public TdxCustomMemData {
  VESK_CLASS(TdxMemData)

 public:
  using TdxCustomMemData::TdxCustomMemData;
};
