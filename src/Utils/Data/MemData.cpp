#include "Utils/Data/MemData.h"

#include "Utils/Data/MemDataInternal.h"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define VESK_LEAK_ROOTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_LEAK_ROOTS 1
#endif
#endif
#ifdef VESK_LEAK_ROOTS
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

using db::DatabaseError;
using db::DatabaseErrorFmt;
using namespace memdata;

// ---------------------------------------------------------------- the store

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLargestChunk = 2 * kHugePage;
}  // namespace

namespace {
// Codes and short names stay in the record; texts of a few hundred characters and more (captions,
// descriptions, expressions) hold mostly far less than their width.
std::atomic<int> outsideTextWidth{128};
}  // namespace

int memdata::OutsideTextWidth() { return outsideTextWidth.load(std::memory_order_relaxed); }

void memdata::SetOutsideTextWidth(int bytes) { outsideTextWidth.store(bytes, std::memory_order_relaxed); }

void memdata::FreeOutsideText(const std::uint8_t* block, const TdxMemField* field) {
  std::uintptr_t text;
  std::memcpy(&text, block + field->StoredOffset, sizeof text);
  if (text != 0 && (text & 1) == 0) std::free(reinterpret_cast<void*>(text));
}

void memdata::PutOutsideText(std::uint8_t* block, const TdxMemField* field, const std::uint8_t* bytes,
                             std::size_t count, TextArena* arena) {
  std::uintptr_t stored = 0;
  if (count > 0) {
    std::uint8_t* text;
    if (arena != nullptr) {
      text = arena->Allocate(count + 2);
      stored = reinterpret_cast<std::uintptr_t>(text) | 1;
    } else {
      text = static_cast<std::uint8_t*>(std::malloc(count + 2));
      if (text == nullptr) throw std::bad_alloc();
      stored = reinterpret_cast<std::uintptr_t>(text);
    }
    std::memcpy(text, bytes, count);
    text[count] = text[count + 1] = 0;
  }
  FreeOutsideText(block, field);
  std::memcpy(block + field->StoredOffset, &stored, sizeof stored);
}

void TextArena::NextChunk(std::size_t bytes) {
  constexpr std::size_t kFirst = 4096;
  constexpr std::size_t kLargest = 64 * 1024;
  while (chunk_ < chunks_.size() && chunks_[chunk_].size < bytes) ++chunk_;
  if (chunk_ == chunks_.size()) {
    const std::size_t size = std::max(bytes, chunks_.empty() ? kFirst : std::min(kLargest, 2 * chunks_.back().size));
    chunks_.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(size), size});
  }
  next_ = chunks_[chunk_].memory.get();
  left_ = chunks_[chunk_].size;
  ++chunk_;
}

void TextArena::Swap(TextArena& other) noexcept {
  chunks_.swap(other.chunks_);
  std::swap(chunk_, other.chunk_);
  std::swap(next_, other.next_);
  std::swap(left_, other.left_);
}

void TextArena::Clear(bool keep) {
  if (!keep) {
    chunks_.clear();
  }
  chunk_ = 0;
  next_ = nullptr;
  left_ = 0;
}

void memdata::PutStoredText(std::uint8_t* block, const TdxMemField* field, const std::uint8_t* bytes,
                            std::size_t count) {
  if (field->Outside) {
    PutOutsideText(block, field, bytes, count, field->Texts);
    return;
  }
  std::uint8_t* slot = block + field->ValueOffset;
  std::memcpy(slot, bytes, count);
  std::memset(slot + count, 0, static_cast<std::size_t>(field->DataSize) - count);
}

namespace {
// The sizes of the mappings AllocateLarge made, for FreeLarge: few and large, so a locked map is cheap.
// Never destroyed: a table in a static object is freed at exit, after anything destroyed in its turn.
struct MappingRegister {
  std::mutex lock;
  std::map<void*, std::size_t> sizes;
};
MappingRegister& Mappings() {
  static MappingRegister* const mappings = new MappingRegister;
  return *mappings;
}
}  // namespace

void* memdata::AllocateLarge(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes < kHugePage) {
    void* memory = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
  }
  // Mapped directly and trimmed to the alignment: the allocator's aligned blocks keep their
  // padding mapped, a third more address space for each chunk.
  const std::size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<std::uint8_t*>(mapped);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(base);
  const std::size_t head = (kHugePage - at % kHugePage) % kHugePage;
  if (head > 0) munmap(base, head);
  munmap(base + head + size, kHugePage - head);
  void* memory = base + head;
#ifdef MADV_HUGEPAGE
  // Only advice: where the system has no huge pages the memory works the same.
  madvise(memory, size, MADV_HUGEPAGE);
#endif
  try {
    MappingRegister& mappings = Mappings();
    const std::lock_guard<std::mutex> lock(mappings.lock);
    mappings.sizes.emplace(memory, size);
  } catch (...) {
    munmap(memory, size);
    throw;
  }
#ifdef VESK_LEAK_ROOTS
  // The leak checker scans the allocator's memory only: without this, the texts that records in a
  // mapped chunk point to would be reported as lost.
  __lsan_register_root_region(memory, size);
#endif
  return memory;
}

void memdata::FreeLarge(void* memory) {
  if (memory == nullptr) return;
  {
    MappingRegister& mappings = Mappings();
    const std::lock_guard<std::mutex> lock(mappings.lock);
    if (const auto it = mappings.sizes.find(memory); it != mappings.sizes.end()) {
#ifdef VESK_LEAK_ROOTS
      __lsan_unregister_root_region(memory, it->second);
#endif
      munmap(memory, it->second);
      mappings.sizes.erase(it);
      return;
    }
  }
  std::free(memory);
}

memdata::BlockPool::BlockPool(std::size_t blockSize) : blockSize_(std::max(blockSize, sizeof(void*))) {
  // Chunks double up to the largest, which huge pages can back; the slot's low bits count the
  // blocks of the largest.
  const std::size_t largest = std::max<std::size_t>(16384, kLargestChunk / blockSize_);
  while ((std::size_t{1} << shift_) < largest) ++shift_;
  mask_ = (std::uint32_t{1} << shift_) - 1;
}

memdata::BlockPool::~BlockPool() {
  for (const Chunk& c : chunks_) FreeLarge(c.memory);
}

std::uint32_t memdata::BlockPool::AllocateElsewhere() {
  if (free_ != kNone) {
    const std::uint32_t slot = free_;
    std::memcpy(&free_, Address(slot), sizeof free_);
    return last_ = slot;
  }
  while (chunk_ >= chunks_.size() || used_ >= chunks_[chunk_].blocks) {
    if (chunk_ + 1 < chunks_.size()) {
      ++chunk_;
      used_ = 0;
    } else {
      NewChunk();
    }
  }
  return last_ = static_cast<std::uint32_t>((chunk_ << shift_) | used_++);
}

void memdata::BlockPool::Free(std::uint32_t slot) {
  std::memcpy(Address(slot), &free_, sizeof free_);
  free_ = slot;
}

void memdata::BlockPool::Reset() {
  free_ = kNone;
  last_ = kNone;
  chunk_ = 0;
  used_ = 0;
}

std::uint32_t memdata::BlockPool::SlotOf(const std::uint8_t* block) const {
  if (last_ != kNone && Address(last_) == block) return last_;
  auto it = std::upper_bound(byAddress_.begin(), byAddress_.end(), block,
                             [](const std::uint8_t* b, const auto& start) { return b < start.first; });
  const std::uint32_t chunk = std::prev(it)->second;
  return (chunk << shift_) | static_cast<std::uint32_t>(static_cast<std::size_t>(block - chunks_[chunk].memory) / blockSize_);
}

std::uint32_t memdata::BlockPool::SlotOfSequence(std::uint32_t sequence) const {
  for (std::size_t k = 0; k < chunks_.size(); ++k)
    if (sequence - chunks_[k].first < chunks_[k].blocks)
      return static_cast<std::uint32_t>(k << shift_) | (sequence - chunks_[k].first);
  return kNone;
}

void memdata::BlockPool::NewChunk() {
  const std::size_t last = chunks_.empty() ? 0 : chunks_.back().blocks;
  const std::size_t largest = std::max<std::size_t>(16384, kLargestChunk / blockSize_);
  const std::size_t blocks = std::max<std::size_t>(16, std::min<std::size_t>(last * 2, largest));
  if (chunks_.size() >= (std::size_t{1} << (32 - shift_)) - 1) throw std::bad_alloc();
  chunks_.reserve(chunks_.size() + 1);
  byAddress_.reserve(byAddress_.size() + 1);
  // A large chunk fills its huge pages: padding up to the page would be touched all the same.
  std::size_t size = blocks * blockSize_;
  std::size_t fitted = blocks;
  if (size >= kHugePage) {
    size = (size + kHugePage - 1) / kHugePage * kHugePage;
    fitted = std::min<std::size_t>(size / blockSize_, std::size_t{mask_} + 1);
  }
  auto* memory = static_cast<std::uint8_t*>(AllocateLarge(size));
  const std::uint32_t first = chunks_.empty() ? 0 : chunks_.back().first + static_cast<std::uint32_t>(chunks_.back().blocks);
  chunks_.push_back({memory, fitted, first});
  const auto at = std::upper_bound(byAddress_.begin(), byAddress_.end(), memory,
                                   [](const std::uint8_t* b, const auto& start) { return b < start.first; });
  byAddress_.insert(at, {memory, static_cast<std::uint32_t>(chunks_.size() - 1)});
  total_ += fitted * blockSize_;
  chunk_ = chunks_.size() - 1;
  used_ = 0;
}

TdxMemFields::TdxMemFields() : pool_(std::make_unique<BlockPool>(sizeof(void*))) {}

TdxMemFields::~TdxMemFields() { Clear(); }

TdxMemField* TdxMemFields::FindByField(const TField* field) const {
  if (field == nullptr) return nullptr;
  const int i = field->StorageIndex();
  if (!field->IsBlob() && i >= 0 && i < Count() && items_[static_cast<std::size_t>(i)]->Field == field)
    return items_[static_cast<std::size_t>(i)].get();
  for (const auto& item : items_)
    if (item->Field == field) return item.get();
  return nullptr;
}

int TdxMemFields::BlockSize() const {
  return storedWidth_ + (blobCount_ > 0 ? static_cast<int>(sizeof(void*)) : 0);
}

std::uint8_t* TdxMemFields::NewBlock() {
  std::uint8_t* block = pool_->Address(pool_->Allocate());
  std::memset(block, 0, static_cast<std::size_t>(BlockSize()));
  return block;
}

void TdxMemFields::FreeOutsideTexts(std::uint8_t* block) const {
  for (const TdxMemField* mf : outsideFields_) {
    FreeOutsideText(block, mf);
    std::memset(block + mf->StoredOffset, 0, sizeof(void*));
  }
}

void TdxMemFields::StoreValues(std::uint8_t* block, const std::uint8_t* buffer) const {
  std::memcpy(block, buffer, static_cast<std::size_t>(insideWidth_));
  for (const TdxMemField* mf : outsideFields_) {
    const std::uint8_t* value = buffer + mf->ValueOffset;
    PutOutsideText(block, mf, value, HasValue(buffer, mf) ? TextBytes(mf, value) : 0);
  }
}

void TdxMemFields::LoadValues(std::uint8_t* buffer, const std::uint8_t* block) const {
  std::memcpy(buffer, block, static_cast<std::size_t>(insideWidth_));
  for (const TdxMemField* mf : outsideFields_) {
    const std::uint8_t* text = HasValue(block, mf) ? OutsideText(block, mf) : nullptr;
    const std::size_t count = text != nullptr ? TextBytes(mf, text) : 0;
    if (count > 0) std::memcpy(buffer + mf->ValueOffset, text, count);
    // Readers stop at the terminator, so only it is written: clearing the whole width of a wide
    // text at every cursor move made a walk over rows with such fields cost their full widths.
    const std::size_t room = static_cast<std::size_t>(mf->DataSize) - count;
    std::memset(buffer + mf->ValueOffset + count, 0, std::min<std::size_t>(room, 2));
  }
}

void TdxMemFields::FreeBlock(std::uint8_t* block) {
  FreeOutsideTexts(block);
  if (blobCount_ > 0) delete BlobsOf(block, storedWidth_);
  const std::uint32_t slot = pool_->SlotOf(block);
  if (!otherIds_.empty()) otherIds_.erase(slot);
  pool_->Free(slot);
}

std::int32_t TdxMemFields::BookmarkIdOf(std::uint32_t slot) const {
  if (!otherIds_.empty())
    if (const auto it = otherIds_.find(slot); it != otherIds_.end()) return it->second;
  return static_cast<std::int32_t>(pool_->Sequence(slot) + 1);
}

void TdxMemFields::SetBookmarkId(const std::uint8_t* block, std::int32_t id) { SetSlotBookmarkId(pool_->SlotOf(block), id); }

void TdxMemFields::SetSlotBookmarkId(std::uint32_t slot, std::int32_t id) {
  if (static_cast<std::int64_t>(pool_->Sequence(slot)) + 1 != id)
    otherIds_[slot] = id;
  else if (!otherIds_.empty())
    otherIds_.erase(slot);
}

int TdxMemFields::FindBookmark(std::int32_t id, int hint) const {
  const int count = RecordCount();
  if (hint >= 0 && hint < count && BookmarkIdOf(records_.Slot(static_cast<std::size_t>(hint))) == id) return hint;
  // The slot that holds the id: one kept aside, else the one whose number gives it.
  std::uint32_t slot = BlockPool::kNone;
  for (const auto& [s, other] : otherIds_)
    if (other == id) slot = s;
  if (slot == BlockPool::kNone && id > 0) {
    slot = pool_->SlotOfSequence(static_cast<std::uint32_t>(id - 1));
    if (slot != BlockPool::kNone && otherIds_.count(slot) > 0) slot = BlockPool::kNone;
  }
  if (slot == BlockPool::kNone) return -1;
  const std::uint32_t* slots = records_.SlotData();
  for (int i = 0; i < count; ++i)
    if (slots[i] == slot) return i;
  return -1;
}

void TdxMemFields::ReuseKeptMemory() {
  std::unique_ptr<BlockPool> kept = std::move(kept_);
  if (kept == nullptr || !records_.empty() || kept->BlockSize() != pool_->BlockSize()) return;
  kept->Reset();
  pool_ = std::move(kept);
}

void TdxMemFields::Clear() {
  if (blobCount_ > 0 || !outsideFields_.empty())
    for (std::uint8_t* block : records_) {
      FreeOutsideTexts(block);
      if (blobCount_ > 0) delete BlobsOf(block, storedWidth_);
    }
  records_.clear();
  otherIds_.clear();
  texts_.Clear(keepMemory_);
  auto fresh = std::make_unique<BlockPool>(static_cast<std::size_t>(BlockSize()));
  if (keepMemory_) {
    kept_ = std::exchange(pool_, std::move(fresh));
    keepMemory_ = false;
  } else {
    // The record list of a reload is kept with its blocks: growing it again faults in fresh pages.
    if (kept_ == nullptr) records_.shrink_to_fit();
    pool_ = std::move(fresh);
  }
}

std::int32_t TdxMemFields::BookmarkId(int index) const { return BookmarkIdOf(records_.Slot(static_cast<std::size_t>(index))); }

const std::uint8_t* TdxMemFields::Value(int index, const TdxMemField* field) const {
  return StoredValueOf(Record(index), field);
}

const RawByteString* TdxMemFields::Blob(int index, int blobNumber) const {
  if (blobNumber < 0 || blobNumber >= blobCount_) return nullptr;
  const BlobValues* blobs = BlobsOf(Record(index), storedWidth_);
  return blobs != nullptr ? &(*blobs)[static_cast<std::size_t>(blobNumber)] : nullptr;
}

RawByteString* TdxMemFields::MutableBlob(int index, int blobNumber) {
  if (blobNumber < 0 || blobNumber >= blobCount_) return nullptr;
  std::uint8_t* block = Record(index);
  BlobValues* blobs = BlobsOf(block, storedWidth_);
  if (blobs == nullptr) {
    blobs = new BlobValues(static_cast<std::size_t>(blobCount_));
    SetBlobsOf(block, storedWidth_, blobs);
  }
  return &(*blobs)[static_cast<std::size_t>(blobNumber)];
}

std::size_t TdxMemFields::MemoryUsed() const {
  std::size_t bytes = pool_->Bytes() + records_.capacity() * sizeof(std::uint32_t) +
                      otherIds_.size() * (sizeof(std::uint32_t) + sizeof(std::int32_t) + 2 * sizeof(void*));
  if (blobCount_ > 0)
    for (std::uint8_t* block : records_)
      if (const BlobValues* blobs = BlobsOf(block, storedWidth_)) {
        bytes += sizeof(BlobValues) + blobs->capacity() * sizeof(RawByteString);
        for (const auto& b : *blobs) bytes += b.capacity();
      }
  for (const TdxMemField* mf : outsideFields_)
    for (std::uint8_t* block : records_)
      if (const std::uint8_t* text = OutsideText(block, mf)) bytes += TextBytes(mf, text) + 2;
  return bytes;
}

// ---------------------------------------------------------------- indexes

TdxMemIndex* TdxMemIndexes::Add() {
  items_.push_back(std::make_unique<TdxMemIndex>(dataSet_));
  return items_.back().get();
}

void TdxMemIndexes::Delete(int index) { items_.erase(items_.begin() + index); }

// ---------------------------------------------------------------- blob stream

TMemBlobStream::TMemBlobStream(TBlobField* field, TBlobStreamMode mode)
    : field_(field), dataSet_(dynamic_cast<TdxCustomMemData*>(field->DataSet())), mode_(mode) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(db::SDataSetMissing, {field->DisplayName()});
  if (mode == bmRead) {
    dataSet_->GetBlobFieldData(field, readValue_);
    return;
  }
  if (!field->Modified()) {
    if (field->ReadOnly()) DatabaseErrorFmt(db::SFieldReadOnly, {field->DisplayName()});
    if (dataSet_->State() != dsEdit && dataSet_->State() != dsInsert) DatabaseError(db::SNotEditing, dataSet_);
  }
  if (Target() == nullptr) DatabaseError(db::SNotEditing, dataSet_);
  if (mode == bmWrite) {
    Target()->clear();
    modified_ = true;
  }
}

TMemBlobStream::~TMemBlobStream() {
  if (!modified_) return;
  try {
    field_->SetModified(true);
    dataSet_->DataEvent(deFieldChange, field_);
  } catch (const std::exception& e) {
    db::HandleApplicationError(e);
  } catch (...) {
  }
}

RawByteString* TMemBlobStream::Target() {
  TdxCustomMemData::Buffer* buffer = dataSet_->ActiveRecBuf();
  const int n = field_->StorageIndex();
  if (buffer == nullptr || n < 0 || n >= static_cast<int>(buffer->blobs.size())) return nullptr;
  return &buffer->blobs[static_cast<std::size_t>(n)];
}

std::int64_t TMemBlobStream::Read(void* buffer, std::int64_t count) {
  const RawByteString* value = mode_ == bmRead ? &readValue_ : Target();
  if (value == nullptr || count <= 0) return 0;
  const auto size = static_cast<std::int64_t>(value->size());
  if (position_ >= size) return 0;
  const std::int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, value->data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemBlobStream::Write(const void* buffer, std::int64_t count) {
  RawByteString* value = mode_ == bmRead ? nullptr : Target();
  if (value == nullptr || count <= 0) return 0;
  const auto end = static_cast<std::size_t>(position_ + count);
  if (value->size() < end) value->resize(end, '\0');
  std::memcpy(value->data() + position_, buffer, static_cast<std::size_t>(count));
  position_ += count;
  modified_ = true;
  return count;
}

std::int64_t TMemBlobStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == soFromCurrent) base = position_;
  if (origin == soFromEnd) base = Size();
  position_ = std::max<std::int64_t>(0, base + offset);
  return position_;
}

std::int64_t TMemBlobStream::Size() {
  const RawByteString* value = mode_ == bmRead ? &readValue_ : Target();
  return value != nullptr ? static_cast<std::int64_t>(value->size()) : 0;
}

void TMemBlobStream::SetSize(std::int64_t size) {
  RawByteString* value = mode_ == bmRead ? nullptr : Target();
  if (value == nullptr || size < 0) return;
  value->resize(static_cast<std::size_t>(size), '\0');
  if (position_ > size) position_ = size;
  modified_ = true;
}

// ---------------------------------------------------------------- life

VESK_DEFINE_CLASS(TdxCustomMemData, TDataSet, &vcl::Construct<TdxCustomMemData>, nullptr)
VESK_DEFINE_CLASS(TdxMemData, TdxCustomMemData, &vcl::Construct<TdxMemData>, nullptr)

TdxCustomMemData::TdxCustomMemData(TComponent* owner)
    : TDataSet(owner),
      store_(std::make_unique<TdxMemFields>()),
      indexes_(std::make_unique<TdxMemIndexes>(this)),
      persistent_(std::make_unique<TdxMemPersistent>(this)) {
  auto* recId = new TIntegerField(this);
  recId->SetName(Name() + u"RecId");
  recId->SetFieldName(u"RecId");
  recId->SetFieldKind(fkCalculated);
  recId->SetVisible(false);
  recId->SetDataSet(this);
  recIdField_ = recId;
  Fields()->AddChangeHandler(TNotifyEvent(this, &TdxCustomMemData::ForgetLocateFields));
}

TdxCustomMemData::~TdxCustomMemData() {
  Fields()->RemoveChangeHandler(TNotifyEvent(this, &TdxCustomMemData::ForgetLocateFields));
  BeginDestroy();
  CloseForDestroy();
  indexes_->Clear();
}

bool TdxCustomMemData::SupportedFieldType(TFieldType type) const { return StreamTypeSupported(type); }

bool TdxCustomMemData::CanModify() const { return Active() && (!readOnly_ || loading_); }

TField* TdxCustomMemData::InternalFindField(const String& name) const { return TDataSet::FindField(name); }

TdxMemField* TdxCustomMemData::MemFieldOf(const TField* field) const {
  return IsCursorOpen() ? store_->FindByField(field) : nullptr;
}

// ---------------------------------------------------------------- layout

void TdxCustomMemData::BuildLayout(TdxMemFields& store) {
  locateFields_.clear();
  store.items_.clear();
  store.calcFields_.clear();
  store.autoIncFields_.clear();
  store.outsideFields_.clear();
  store.blobFields_.clear();
  store.hasCalcFields_ = false;
  const int outsideWidth = OutsideTextWidth();
  // The null flags go first, one bit a stored field; the values follow them.
  int stored = 0;
  for (TField* f : *Fields())
    if (!f->IsBlob()) ++stored;
  int offset = (stored + 7) / 8;
  int flag = 0;
  for (TField* f : *Fields()) {
    if ((f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup) && f != recIdField_) store.hasCalcFields_ = true;
    if (f->IsBlob()) {
      f->SetStorageIndex(static_cast<int>(store.blobFields_.size()));
      store.blobFields_.push_back(f);
      continue;
    }
    auto mf = std::make_unique<TdxMemField>();
    mf->Field = f;
    mf->DataType = f->DataType();
    mf->DataSize = f->DataSize();
    mf->NullOffset = flag / 8;
    mf->NullMask = static_cast<std::uint8_t>(1u << (flag % 8));
    ++flag;
    mf->Outside = (mf->DataType == ftString || mf->DataType == ftWideString) && mf->DataSize > outsideWidth;
    if (!mf->Outside) {
      mf->ValueOffset = mf->StoredOffset = offset;
      offset += mf->DataSize;
    }
    mf->AutoIncrement = UpperCase(f->FieldName()) == u"RECID" || f->DataType() == ftAutoInc;
    f->SetStorageIndex(store.Count());
    if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup) store.calcFields_.push_back(mf.get());
    if (mf->AutoIncrement) store.autoIncFields_.push_back(mf.get());
    if (mf->Outside) store.outsideFields_.push_back(mf.get());
    mf->Texts = &store.texts_;
    store.items_.push_back(std::move(mf));
  }
  // The texts kept outside come last: in buffers their values, in blocks their pointers.
  store.insideWidth_ = offset;
  // The pointers start at a multiple of their size: the leak checker sees only aligned pointers, and
  // would report every text kept outside and every blob value as lost.
  constexpr int kPointer = static_cast<int>(sizeof(void*));
  int storedOffset = offset;
  if (!store.outsideFields_.empty() || !store.blobFields_.empty()) storedOffset = (offset + kPointer - 1) / kPointer * kPointer;
  for (TdxMemField* mf : store.outsideFields_) {
    mf->ValueOffset = offset;
    offset += mf->DataSize;
    mf->StoredOffset = storedOffset;
    storedOffset += kPointer;
  }
  store.storedWidth_ = storedOffset;
  store.recordWidth_ = offset;
  store.blobCount_ = static_cast<int>(store.blobFields_.size());
  store.pool_ = std::make_unique<BlockPool>(static_cast<std::size_t>(store.BlockSize()));
  recIdMem_ = store.FindByField(recIdField_);
}

// Copies the values of the fields both layouts share from an old record into a new one: record
// buffers, or stored blocks (a fresh one to write into).
static void MigrateRecord(const TdxMemFields& from, const std::uint8_t* oldData, const TdxMemFields& to,
                          std::uint8_t* newData, bool blocks) {
  for (int i = 0; i < to.Count(); ++i) {
    const TdxMemField* nf = to.Items(i);
    const TdxMemField* of = from.FindByField(nf->Field);
    if (of == nullptr) continue;
    SetHasValue(newData, nf, HasValue(oldData, of));
    if (!blocks || (!nf->Outside && !of->Outside)) {
      std::memcpy(newData + nf->ValueOffset, oldData + of->ValueOffset,
                  static_cast<std::size_t>(std::min(nf->DataSize, of->DataSize)));
      continue;
    }
    const std::uint8_t* value = StoredValueOf(oldData, of);
    if (value == nullptr) continue;
    const std::size_t room = static_cast<std::size_t>(nf->DataSize) - (nf->DataType == ftWideString ? 2 : 1);
    PutStoredText(newData, nf, value, std::min(TextBytes(of, value), room));
  }
}

void TdxCustomMemData::Relayout() {
  // The old blocks are never read past their own width: every value is copied field by field into
  // blocks of the new layout.
  auto next = std::make_unique<TdxMemFields>();
  std::vector<int> oldBlobOf;  // new blob number -> old one
  const std::vector<TField*> oldBlobFields = store_->blobFields_;
  const int oldWidth = store_->recordWidth_;
  const int oldStoredWidth = store_->storedWidth_;
  const int oldBlobCount = store_->blobCount_;
  // Field storage indexes are rewritten by the new layout; the old one is searched by pointer.
  BuildLayout(*next);
  for (const auto& item : store_->items_) item->Field->SetStorageIndex(-1);
  for (int i = 0; i < next->Count(); ++i) {
    TdxMemField* nf = next->Items(i);
    nf->Field->SetStorageIndex(i);
    for (const auto& of : store_->items_)
      if (of->Field == nf->Field) nf->MaxIncValue = of->MaxIncValue;
  }
  for (TField* f : next->blobFields_) {
    const auto it = std::find(oldBlobFields.begin(), oldBlobFields.end(), f);
    oldBlobOf.push_back(it == oldBlobFields.end() ? -1 : static_cast<int>(it - oldBlobFields.begin()));
  }
  auto migrateBlobs = [&](const BlobValues* oldBlobs) -> BlobValues* {
    if (next->blobCount_ == 0 || oldBlobs == nullptr) return nullptr;
    auto* blobs = new BlobValues(static_cast<std::size_t>(next->blobCount_));
    for (int k = 0; k < next->blobCount_; ++k)
      if (oldBlobOf[static_cast<std::size_t>(k)] >= 0)
        (*blobs)[static_cast<std::size_t>(k)] = (*oldBlobs)[static_cast<std::size_t>(oldBlobOf[static_cast<std::size_t>(k)])];
    return blobs;
  };
  // FindByField on the old store falls back to its walk, since the indexes now follow the new one.
  next->records_.reserve(store_->records_.size());
  for (std::uint8_t* oldBlock : store_->records_) {
    std::uint8_t* block = next->NewBlock();
    MigrateRecord(*store_, oldBlock, *next, block, true);
    next->SetBookmarkId(block, store_->BookmarkIdOf(store_->pool_->SlotOf(oldBlock)));
    if (oldBlobCount > 0 && next->blobCount_ > 0)
      SetBlobsOf(block, next->storedWidth_, migrateBlobs(BlobsOf(oldBlock, oldStoredWidth)));
    next->records_.push_back(block);
  }
  auto migrateBuffer = [&](Buffer* b) {
    if (b == nullptr) return;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(next->recordWidth_ + 5), 0);
    MigrateRecord(*store_, b->data.data(), *next, data.data(), false);
    std::memcpy(data.data() + next->recordWidth_, b->data.data() + oldWidth, 5);
    BlobValues blobs(static_cast<std::size_t>(next->blobCount_));
    for (int k = 0; k < next->blobCount_; ++k)
      if (oldBlobOf[static_cast<std::size_t>(k)] >= 0 &&
          oldBlobOf[static_cast<std::size_t>(k)] < static_cast<int>(b->blobs.size()))
        blobs[static_cast<std::size_t>(k)] = b->blobs[static_cast<std::size_t>(oldBlobOf[static_cast<std::size_t>(k)])];
    b->data = std::move(data);
    b->blobs = std::move(blobs);
  };
  migrateBuffer(static_cast<Buffer*>(ActiveBuffer()));
  store_ = std::move(next);
  recIdMem_ = store_->FindByField(recIdField_);
  filterBuffer_ = std::make_unique<Buffer>(store_->recordWidth_, store_->blobCount_);
  SetDirtyIndexes();
}

void TdxCustomMemData::FieldAdded(TField* field) {
  if (!IsCursorOpen() || Destroying()) return;
  if (!SupportedFieldType(field->DataType())) {
    field->SetDataSet(nullptr);
    DatabaseErrorFmt(kUnsupportedFieldType, {field->FieldName()}, this);
  }
  Relayout();
}

void TdxCustomMemData::FieldRemoved(TField* field) {
  if (Destroying()) return;
  if (field == recIdField_) recIdField_ = nullptr;
  if (field == sortField_) sortField_ = nullptr;
  for (int i = 0; i < indexes_->Count(); ++i) {
    TdxMemIndex* index = indexes_->Items(i);
    if (index->field_ == field) {
      index->field_ = nullptr;
      index->SetDirty();
    }
  }
  if (IsCursorOpen()) Relayout();
  field->SetStorageIndex(-1);
}

// ---------------------------------------------------------------- open and close

void TdxCustomMemData::InternalOpen() {
  for (TField* f : *Fields())
    if (!SupportedFieldType(f->DataType())) DatabaseErrorFmt(kUnsupportedFieldType, {f->FieldName()}, this);
  lastBookmarkId_ = 0;
  curRec_ = -1;
  filterList_.clear();
  filterInForce_ = false;
  filterCur_ = -1;
  FieldDefs()->Clear();
  for (TField* f : *Fields())
    if (f->FieldKind() != fkCalculated && f->FieldKind() != fkLookup)
      FieldDefs()->Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
  CreateDefaultFields();
  store_->Clear();
  BuildLayout(*store_);
  // Memory kept by the close before a reload, taken when the layout's block size is the same.
  store_->ReuseKeptMemory();
  storeOpen_ = true;
  filterBuffer_ = std::make_unique<Buffer>(store_->recordWidth_, store_->blobCount_);
  for (int i = 0; i < indexes_->Count(); ++i) {
    TdxMemIndex* index = indexes_->Items(i);
    index->field_ = index->fieldName_.empty() ? nullptr : InternalFindField(index->fieldName_);
    index->SetDirty();
  }
  sortField_ = nullptr;
  if (!sortedField_.empty()) MakeSort();
  if (Filtered() && OnFilterRecord()) UpdateFilters();
}

void TdxCustomMemData::InternalClose() {
  storeOpen_ = false;
  locateFields_.clear();
  store_->Clear();
  for (const auto& item : store_->items_) item->Field->SetStorageIndex(-1);
  store_->items_.clear();
  store_->calcFields_.clear();
  store_->autoIncFields_.clear();
  store_->blobFields_.clear();
  store_->hasCalcFields_ = false;
  recIdMem_ = nullptr;
  filterList_.clear();
  filterInForce_ = false;
  filterCur_ = -1;
  sortField_ = nullptr;
  lastBookmarkId_ = 0;
  curRec_ = -1;
  filterBuffer_.reset();
  if (indexes_ != nullptr) SetDirtyIndexes();
}

// ---------------------------------------------------------------- buffers and reading

std::unique_ptr<TRecordBuffer> TdxCustomMemData::AllocRecordBuffer() {
  return std::make_unique<Buffer>(store_->recordWidth_, store_->blobCount_);
}

TdxCustomMemData::Buffer* TdxCustomMemData::ActiveRecBuf() const {
  switch (State()) {
    case dsBrowse: return HasCurrentRecord() ? static_cast<Buffer*>(ActiveBuffer()) : nullptr;
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsNewValue:
    case dsInternalCalc: return static_cast<Buffer*>(ActiveBuffer());
    case dsCalcFields: return static_cast<Buffer*>(CalcBuffer());
    case dsFilter: return filterBuffer_.get();
    default: return nullptr;
  }
}

void TdxCustomMemData::LoadBuffer(int storeIndex, Buffer* buffer) {
  const std::uint8_t* block = store_->Record(storeIndex);
  const int width = store_->recordWidth_;
  store_->LoadValues(buffer->data.data(), block);
  WriteInt32(buffer->data.data() + width, store_->BookmarkId(storeIndex));
  if (store_->blobCount_ > 0) {
    const BlobValues* blobs = BlobsOf(block, store_->storedWidth_);
    for (int k = 0; k < store_->blobCount_; ++k)
      buffer->blobs[static_cast<std::size_t>(k)] = blobs != nullptr ? (*blobs)[static_cast<std::size_t>(k)] : RawByteString();
  }
}

Variant TdxCustomMemData::ReadRowValue(int row, const TField* field) const {
  if (!IsCursorOpen() || row < 0 || row >= VisibleCount()) return Null;
  const TdxMemField* mf = MemFieldOf(field);
  if (mf == nullptr) return Null;
  return StoredValueToVariant(mf, memdata::StoredValueOf(store_->Record(VisibleToStore(row)), mf));
}

TGetResult TdxCustomMemData::GetRecord(TRecordBuffer* buffer, TGetMode mode, bool doCheck) {
  if (!IsCursorOpen()) {
    if (doCheck) DatabaseError(kNoRecords, this);
    return grError;
  }
  const int n = VisibleCount();
  if (n == 0) return grEOF;
  int& cur = filterInForce_ ? filterCur_ : curRec_;
  TGetResult result = grOK;
  switch (mode) {
    case gmCurrent:
      if (cur < 0 || cur >= n) result = grError;
      break;
    case gmNext:
      if (cur < -1) cur = -1;
      if (cur >= n - 1)
        result = grEOF;
      else
        ++cur;
      break;
    case gmPrior:
      if (cur > n) cur = n;
      if (cur <= 0)
        result = grBOF;
      else
        --cur;
      break;
  }
  if (result == grError && doCheck) DatabaseError(kNoRecords, this);
  if (result != grOK) return result;
  if (filterInForce_) curRec_ = VisibleToStore(filterCur_);
  auto* b = static_cast<Buffer*>(buffer);
  LoadBuffer(curRec_, b);
  b->data[static_cast<std::size_t>(store_->recordWidth_ + 4)] = bfCurrent;
  // With nothing to calculate, calculating would only clear nothing and call nobody.
  if (store_->hasCalcFields_ || OnCalcFields) CalculateFields(b);
  return grOK;
}

void TdxCustomMemData::InternalFirst() {
  curRec_ = -1;
  filterCur_ = -1;
}

void TdxCustomMemData::InternalLast() {
  curRec_ = store_->RecordCount();
  filterCur_ = static_cast<int>(filterList_.size());
}

void TdxCustomMemData::GotoVisible(int visibleIndex) {
  if (filterInForce_) filterCur_ = visibleIndex;
  curRec_ = VisibleToStore(visibleIndex);
}

static int FindBookmark(const TdxMemFields& store, std::int32_t id, int hint) { return store.FindBookmark(id, hint); }

void TdxCustomMemData::InternalSetToRecord(TRecordBuffer* buffer) {
  if (GetBookmarkFlag(buffer) != bfCurrent) return;
  const std::int32_t id = ReadInt32(static_cast<Buffer*>(buffer)->data.data() + store_->recordWidth_);
  const int p = FindBookmark(*store_, id, curRec_);
  if (p < 0) return;
  curRec_ = p;
  if (filterInForce_) {
    const auto it = std::lower_bound(filterList_.begin(), filterList_.end(), p + 1);
    if (it != filterList_.end() && *it == p + 1) filterCur_ = static_cast<int>(it - filterList_.begin());
  }
}

void TdxCustomMemData::InternalGotoBookmark(const TBookmark& bookmark) {
  if (bookmark.size() < 4) DatabaseError(kBookmarkNotFound, this);
  const int p = FindBookmark(*store_, ReadInt32(bookmark.data()), curRec_);
  if (p < 0) DatabaseError(kBookmarkNotFound, this);
  if (filterInForce_) {
    const auto it = std::lower_bound(filterList_.begin(), filterList_.end(), p + 1);
    if (it == filterList_.end() || *it != p + 1) return;
    filterCur_ = static_cast<int>(it - filterList_.begin());
  }
  curRec_ = p;
}

TBookmark TdxCustomMemData::GetBookmarkData(const TRecordBuffer* buffer) const {
  const auto* b = static_cast<const Buffer*>(buffer);
  const std::uint8_t* p = b->data.data() + store_->recordWidth_;
  return TBookmark(p, p + 4);
}

TBookmarkFlag TdxCustomMemData::GetBookmarkFlag(const TRecordBuffer* buffer) const {
  const auto* b = static_cast<const Buffer*>(buffer);
  return static_cast<TBookmarkFlag>(b->data[static_cast<std::size_t>(store_->recordWidth_ + 4)]);
}

void TdxCustomMemData::SetBookmarkFlag(TRecordBuffer* buffer, TBookmarkFlag flag) {
  auto* b = static_cast<Buffer*>(buffer);
  b->data[static_cast<std::size_t>(store_->recordWidth_ + 4)] = static_cast<std::uint8_t>(flag);
}

int TdxCustomMemData::RecordCount() const { return VisibleCount(); }

int TdxCustomMemData::RecNo() const {
  if (!IsCursorOpen()) return -1;
  const int cur = filterInForce_ ? filterCur_ : curRec_;
  if (cur < 0 && VisibleCount() > 0) return 1;
  return cur + 1;
}

void TdxCustomMemData::SetRecNo(int value) {
  CheckBrowseMode();
  if (value < 1 || value > RecordCount() || value == RecNo()) return;
  ScrollTo(value - 1);
}

void TdxCustomMemData::ScrollTo(int visibleIndex) {
  DoBeforeScroll();
  GotoVisible(visibleIndex);
  RefreshBuffer();
  DoAfterScroll();
}

bool TdxCustomMemData::BookmarkValid(const TBookmark& bookmark) const {
  if (bookmark.size() < 4 || !IsCursorOpen()) return false;
  const int p = FindBookmark(*store_, ReadInt32(bookmark.data()), curRec_);
  if (p < 0 || p >= store_->RecordCount()) return false;
  return !filterInForce_ || std::binary_search(filterList_.begin(), filterList_.end(), p + 1);
}

int TdxCustomMemData::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  const bool emptyA = a.size() < 4, emptyB = b.size() < 4;
  if (emptyA && emptyB) return 0;
  if (emptyA) return 1;
  if (emptyB) return -1;
  const std::int32_t idA = ReadInt32(a.data()), idB = ReadInt32(b.data());
  if (idA == idB) return 0;
  if (Sorted()) return FindBookmark(*store_, idA, -1) > FindBookmark(*store_, idB, -1) ? 1 : -1;
  return idA > idB ? 1 : -1;
}

bool TdxCustomMemData::GetCurrentRecord(std::vector<std::uint8_t>& buffer) const {
  const Buffer* b = ActiveRecBuf();
  if (b == nullptr) return false;
  buffer = b->data;
  return true;
}

// ---------------------------------------------------------------- field values

bool TdxCustomMemData::GetFieldData(const TField* field, void* buffer) const {
  const Buffer* b = ActiveRecBuf();
  if (b == nullptr) return false;
  const TdxMemField* mf = MemFieldOf(field);
  if (mf == nullptr || static_cast<int>(b->data.size()) < mf->ValueOffset + mf->DataSize) return false;
  if (!HasValue(b->data.data(), mf)) return false;
  if (buffer != nullptr)
    std::memcpy(buffer, b->data.data() + mf->ValueOffset, static_cast<std::size_t>(mf->DataSize));
  return true;
}

static bool WritableState(TDataSetState state) {
  switch (state) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc: return true;
    default: return false;
  }
}

static bool NotifyingState(TDataSetState state) {
  return state != dsCalcFields && state != dsFilter && state != dsNewValue;
}

void TdxCustomMemData::SetFieldData(TField* field, const void* buffer) {
  if (!WritableState(State())) DatabaseError(db::SNotEditing, this);
  field->Validate(buffer);
  Buffer* b = ActiveRecBuf();
  const TdxMemField* mf = MemFieldOf(field);
  if (b == nullptr || mf == nullptr) return;
  std::uint8_t* p = b->data.data();
  if (buffer != nullptr) {
    SetHasValue(p, mf, true);
    std::memcpy(p + mf->ValueOffset, buffer, static_cast<std::size_t>(mf->DataSize));
  } else {
    SetHasValue(p, mf, false);
    std::memset(p + mf->ValueOffset, 0, static_cast<std::size_t>(mf->DataSize));
  }
  if (NotifyingState(State())) DataEvent(deFieldChange, field);
}

bool TdxCustomMemData::GetBlobFieldData(const TField* field, RawByteString& value) const {
  const Buffer* b = ActiveRecBuf();
  const int n = field->StorageIndex();
  if (b == nullptr || n < 0 || n >= static_cast<int>(b->blobs.size())) {
    value.clear();
    return false;
  }
  value = b->blobs[static_cast<std::size_t>(n)];
  return !value.empty();
}

void TdxCustomMemData::SetInternalBlobData(TField* field, const RawByteString& value) {
  Buffer* b = ActiveRecBuf();
  const int n = field->StorageIndex();
  if (b == nullptr || n < 0 || n >= static_cast<int>(b->blobs.size())) return;
  b->blobs[static_cast<std::size_t>(n)] = value;
}

void TdxCustomMemData::SetBlobFieldData(TField* field, const RawByteString& value) {
  if (!WritableState(State())) DatabaseError(db::SNotEditing, this);
  SetInternalBlobData(field, value);
  if (auto* blob = dynamic_cast<TBlobField*>(field)) blob->SetModified(true);
  if (NotifyingState(State())) DataEvent(deFieldChange, field);
}

std::unique_ptr<TStream> TdxCustomMemData::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  auto* blob = dynamic_cast<TBlobField*>(field);
  if (blob == nullptr) DatabaseErrorFmt(db::SFieldAccessError, {field->DisplayName(), u"Blob"});
  return std::make_unique<TMemBlobStream>(blob, mode);
}

Variant TdxCustomMemData::GetOldFieldValue(const TField* field) const {
  if (State() == dsEdit && Modified() && IsCursorOpen() && curRec_ >= 0 && curRec_ < store_->RecordCount()) {
    if (field->IsBlob()) {
      const RawByteString* blob = store_->Blob(curRec_, field->StorageIndex());
      return blob != nullptr && !blob->empty() ? Variant(*blob) : Variant(Null);
    }
    if (const TdxMemField* mf = MemFieldOf(field)) return StoredValueToVariant(mf, store_->Value(curRec_, mf));
  }
  return TDataSet::GetOldFieldValue(field);
}

void TdxCustomMemData::ClearCalcFields(TRecordBuffer* buffer) {
  if (store_->Count() < 2 || CalculatingFields()) return;
  auto* b = static_cast<Buffer*>(buffer);
  bool first = true;
  for (const TdxMemField* mf : store_->calcFields_) {
    if (first) {
      first = false;
      continue;
    }
    SetHasValue(b->data.data(), mf, false);
  }
}

// ---------------------------------------------------------------- editing

void TdxCustomMemData::ClearBlobModified() {
  // The layout lists the blob fields; looking for them among all fields cost a cast of each per post.
  for (TField* f : store_->blobFields_) static_cast<TBlobField*>(f)->SetModified(false);
}

void TdxCustomMemData::InternalInitRecord(TRecordBuffer* buffer) {
  auto* b = static_cast<Buffer*>(buffer);
  std::fill(b->data.begin(), b->data.end(), 0);
  for (auto& blob : b->blobs) blob.clear();
  if (recIdMem_ != nullptr) {
    SetHasValue(b->data.data(), recIdMem_, true);
    PutNumber(recIdMem_, b->data.data() + recIdMem_->ValueOffset, recIdMem_->MaxIncValue + 1);
  }
  ClearBlobModified();
}

void TdxCustomMemData::InternalEdit() { ClearBlobModified(); }

void TdxCustomMemData::InternalCancel() { ClearBlobModified(); }

void TdxCustomMemData::ApplyAutoIncrement(std::uint8_t* block) {
  for (TdxMemField* mf : store_->autoIncFields_) {
    if (!mf->AutoIncrement) continue;
    const bool present = HasValue(block, mf);
    const std::int64_t v = present ? GetNumber(mf, block + mf->ValueOffset) : 0;
    if (present && v > mf->MaxIncValue) {
      mf->MaxIncValue = v;
    } else if (!(loading_ && present)) {
      ++mf->MaxIncValue;
      SetHasValue(block, mf, true);
      PutNumber(mf, block + mf->ValueOffset, mf->MaxIncValue);
    }
  }
}

void TdxCustomMemData::StoreNewRecord(Buffer* buffer, int position) {
  std::uint8_t* block = store_->NewBlock();
  try {
    store_->StoreValues(block, buffer->data.data());
  } catch (...) {
    store_->FreeBlock(block);
    throw;
  }
  store_->SetBookmarkId(block, ++lastBookmarkId_);
  ApplyAutoIncrement(block);
  if (store_->blobCount_ > 0 &&
      std::any_of(buffer->blobs.begin(), buffer->blobs.end(), [](const RawByteString& b) { return !b.empty(); }))
    SetBlobsOf(block, store_->storedWidth_, new BlobValues(buffer->blobs));
  store_->records_.insert(static_cast<std::size_t>(position), block);
  curRec_ = position;
  if (filterInForce_) {
    for (int& e : filterList_)
      if (e >= position + 1) ++e;
    const auto it = std::lower_bound(filterList_.begin(), filterList_.end(), position + 1);
    filterCur_ = static_cast<int>(filterList_.insert(it, position + 1) - filterList_.begin());
  }
  SetDirtyIndexes();
}

void TdxCustomMemData::InternalPost() {
  auto* b = static_cast<Buffer*>(ActiveBuffer());
  const int width = store_->storedWidth_;
  bool inserted = false;
  bool sortedValueChanged = false;
  if (State() == dsEdit) {
    std::uint8_t* block = store_->Record(curRec_);
    if (Sorted() && !loading_) {
      const TdxMemField* smf = MemFieldOf(sortField_);
      sortedValueChanged = CompareValues(smf, BufferValueOf(b->data.data(), smf), StoredValueOf(block, smf),
                                         sortOptions_.Contains(soCaseInsensitive)) != 0;
    }
    for (int i = 0; i < indexes_->Count(); ++i) {
      TdxMemIndex* index = indexes_->Items(i);
      if (index->IsDirty()) continue;
      const TdxMemField* imf = MemFieldOf(index->field_);
      if (imf == nullptr ||
          CompareValues(imf, BufferValueOf(b->data.data(), imf), StoredValueOf(block, imf),
                        index->sortOptions_.Contains(soCaseInsensitive)) != 0 ||
          (BufferValueOf(b->data.data(), imf) == nullptr) != (StoredValueOf(block, imf) == nullptr))
        index->SetDirty();
    }
    store_->StoreValues(block, b->data.data());
    if (store_->blobCount_ > 0) {
      BlobValues* blobs = BlobsOf(block, width);
      if (blobs != nullptr)
        *blobs = b->blobs;
      else if (std::any_of(b->blobs.begin(), b->blobs.end(), [](const RawByteString& v) { return !v.empty(); }))
        SetBlobsOf(block, width, new BlobValues(b->blobs));
    }
  } else {
    StoreNewRecord(b, std::clamp(curRec_, 0, store_->RecordCount()));
    inserted = true;
  }
  if (Sorted() && !loading_ && store_->RecordCount() > 1 && (inserted || sortedValueChanged)) KeepSortOrder();
  UpdateFilterRecord();
  ClearBlobModified();
}

void TdxCustomMemData::InternalAddRecord(TRecordBuffer* buffer, bool append) {
  auto* b = static_cast<Buffer*>(buffer);
  StoreNewRecord(b, append ? store_->RecordCount() : std::clamp(curRec_, 0, store_->RecordCount()));
  if (Sorted() && !loading_ && store_->RecordCount() > 1) KeepSortOrder();
  UpdateFilterRecord();
  ClearBlobModified();
}

void TdxCustomMemData::FreeRecord(std::uint8_t* block) { store_->FreeBlock(block); }

void TdxCustomMemData::InternalDelete() {
  SetDirtyIndexes();
  const int count = store_->RecordCount();
  if (curRec_ < 0 || curRec_ >= count) return;
  FreeRecord(store_->records_[static_cast<std::size_t>(curRec_)]);
  store_->records_.erase(static_cast<std::size_t>(curRec_));
  if (filterInForce_) {
    const auto it = std::lower_bound(filterList_.begin(), filterList_.end(), curRec_ + 1);
    if (it != filterList_.end() && *it == curRec_ + 1) filterList_.erase(it);
    for (int& e : filterList_)
      if (e > curRec_ + 1) --e;
    if (filterCur_ >= static_cast<int>(filterList_.size())) filterCur_ = static_cast<int>(filterList_.size()) - 1;
    curRec_ = filterCur_ >= 0 ? VisibleToStore(filterCur_) : -1;
  } else if (curRec_ >= store_->RecordCount()) {
    curRec_ = store_->RecordCount() - 1;
  }
}

// ---------------------------------------------------------------- events while loading

void TdxCustomMemData::DoBeforeOpen() {
  if (!loading_) TDataSet::DoBeforeOpen();
}
void TdxCustomMemData::DoAfterOpen() {
  // Before the handlers, so that they see the block's records.
  if (persistent_->Option() == poActive && persistent_->HasData() && !Destroying()) persistent_->LoadData();
  if (!loading_) TDataSet::DoAfterOpen();
}
void TdxCustomMemData::DoBeforeClose() {
  if (!loading_) TDataSet::DoBeforeClose();
}
void TdxCustomMemData::DoAfterClose() {
  if (!loading_) TDataSet::DoAfterClose();
}
void TdxCustomMemData::DoBeforeInsert() {
  if (!loading_) TDataSet::DoBeforeInsert();
}
void TdxCustomMemData::DoAfterInsert() {
  if (!loading_) TDataSet::DoAfterInsert();
}
void TdxCustomMemData::DoBeforePost() {
  if (!loading_) TDataSet::DoBeforePost();
}
void TdxCustomMemData::DoAfterPost() {
  if (!loading_) TDataSet::DoAfterPost();
}
void TdxCustomMemData::DoAfterCancel() {
  if (!loading_) TDataSet::DoAfterCancel();
}
void TdxCustomMemData::DoOnNewRecord() {
  if (!loading_) TDataSet::DoOnNewRecord();
}

// ---------------------------------------------------------------- reordering

void TdxCustomMemData::FillBookMarks() {
  if (!IsCursorOpen()) return;
  store_->otherIds_.clear();
  const std::uint32_t* slots = store_->records_.SlotData();
  for (int i = 0; i < store_->RecordCount(); ++i) store_->SetSlotBookmarkId(slots[i], i + 1);
  lastBookmarkId_ = store_->RecordCount();
  if (State() == dsBrowse) RefreshBuffer();
}

void TdxCustomMemData::MoveStoreRecord(int from, int to) {
  auto& records = store_->records_.AllSlots();
  if (from == to || from < 0 || to < 0) return;
  const std::uint32_t moved = records[static_cast<std::size_t>(from)];
  if (from < to)
    std::rotate(records.begin() + from, records.begin() + from + 1, records.begin() + to + 1);
  else
    std::rotate(records.begin() + to, records.begin() + from, records.begin() + from + 1);
  records[static_cast<std::size_t>(to)] = moved;
  if (filterInForce_) {
    int movedEntry = -1;
    for (std::size_t i = 0; i < filterList_.size(); ++i) {
      const int p = filterList_[i] - 1;
      int q = p;
      if (p == from) {
        q = to;
        movedEntry = static_cast<int>(i);
      } else if (from < to && p > from && p <= to) {
        q = p - 1;
      } else if (from > to && p >= to && p < from) {
        q = p + 1;
      }
      filterList_[i] = q + 1;
    }
    std::sort(filterList_.begin(), filterList_.end());
    if (movedEntry >= 0)
      filterCur_ = static_cast<int>(std::lower_bound(filterList_.begin(), filterList_.end(), to + 1) - filterList_.begin());
  }
  curRec_ = to;
  SetDirtyIndexes();
}

void TdxCustomMemData::MoveCurRecordTo(int index) {
  if (!IsCursorOpen()) return;
  CheckBrowseMode();
  if (index < 1 || index > RecordCount() || index == RecNo()) return;
  MoveStoreRecord(curRec_, VisibleToStore(index - 1));
  RefreshBuffer();
}

// ---------------------------------------------------------------- copying

void TdxCustomMemData::CreateFieldsFromDataSet(TDataSet* source, TComponent* owner) {
  if (source == nullptr || source->FieldCount() == 0) return;
  Close();
  while (FieldCount() > 1) delete Fields()->Fields(FieldCount() - 1);
  TComponent* fieldOwner = owner != nullptr ? owner : this;
  for (TField* sf : *source->Fields()) {
    if (!SupportedFieldType(sf->DataType()) || SameText(sf->FieldName(), u"RECID")) continue;
    auto* f = static_cast<TField*>(sf->ClassType().Create(fieldOwner));
    try {
      const String base = db::FieldComponentBaseName(Name(), sf->FieldName());
      String name = base;
      for (int i = 0; fieldOwner->FindComponent(name) != nullptr; ++i) name = base + IntToStr(i);
      f->SetName(name);
      f->SetFieldName(sf->FieldName());
      if (sf->DisplayLabel() != sf->FieldName()) f->SetDisplayLabel(sf->DisplayLabel());
      f->SetDisplayWidth(sf->DisplayWidth());
      f->SetEditMask(sf->EditMask());
      f->SetVisible(sf->Visible());
      if (dynamic_cast<TStringField*>(sf) != nullptr || sf->IsBlob()) f->SetSize(sf->Size());
      if (auto* blob = dynamic_cast<TBlobField*>(f)) blob->SetBlobType(sf->DataType());
      if (auto* num = dynamic_cast<TNumericField*>(f)) {
        if (const auto* src = dynamic_cast<const TNumericField*>(sf)) num->SetDisplayFormat(src->DisplayFormat());
      }
      if (auto* flt = dynamic_cast<TFloatField*>(f)) {
        if (const auto* src = dynamic_cast<const TFloatField*>(sf)) {
          flt->SetCurrency(src->Currency());
          flt->SetPrecision(src->Precision());
        }
      }
      if (sf->FieldKind() == fkCalculated || sf->FieldKind() == fkLookup) f->SetFieldKind(sf->FieldKind());
      if (sf->FieldKind() == fkLookup) {
        f->SetKeyFields(sf->KeyFields());
        f->SetLookupDataSet(sf->LookupDataSet());
        f->SetLookupKeyFields(sf->LookupKeyFields());
        f->SetLookupResultField(sf->LookupResultField());
      }
      f->SetDataSet(this);
    } catch (...) {
      delete f;
      throw;
    }
  }
}

static bool CompatibleTypes(TFieldType from, TFieldType to) {
  if (from == to) return true;
  if (from == ftAutoInc && to == ftInteger) return true;
  if (to == ftBoolean)
    return from == ftSmallint || from == ftInteger || from == ftWord || from == ftFloat || from == ftCurrency;
  if (to == ftString || to == ftWideString) return from == ftString || from == ftWideString || from == ftWideMemo;
  return false;
}

void TdxCustomMemData::FillField(TField* field, const Variant& value) { FillFields({{field, value}}); }

std::vector<TdxCustomMemData::StoredFill> TdxCustomMemData::StoredFills(
    std::initializer_list<std::pair<TField*, Variant>> values) const {
  std::vector<StoredFill> fills;
  for (const auto& [field, value] : values) {
    const TdxMemField* mf = store_->FindByField(field);
    if (mf == nullptr || field->IsBlob() || field->FieldKind() != fkData)
      throw EDatabaseError(u"FillField: " + field->FieldName());
    StoredFill f{field, false, std::vector<std::uint8_t>(static_cast<std::size_t>(mf->DataSize))};
    f.has = ConvertToStoredForm(mf, value, f.stored.data());
    fills.push_back(std::move(f));
  }
  return fills;
}

void TdxCustomMemData::FillFields(std::initializer_list<std::pair<TField*, Variant>> values) {
  CheckActive();
  CheckBrowseMode();
  // Every value is converted before any record changes, so that one that does not convert
  // changes nothing.
  const std::vector<StoredFill> fills = StoredFills(values);
  std::vector<const TdxMemField*> fields;
  for (const StoredFill& f : fills) fields.push_back(store_->FindByField(f.field));
  std::vector<std::size_t> texts;  // the bytes of the texts kept outside
  for (std::size_t i = 0; i < fills.size(); ++i)
    texts.push_back(fields[i]->Outside && fills[i].has ? TextBytes(fields[i], fills[i].stored.data()) : 0);
  for (std::uint8_t* record : store_->records_)
    for (std::size_t i = 0; i < fills.size(); ++i) {
      SetHasValue(record, fields[i], fills[i].has);
      if (fields[i]->Outside)
        PutOutsideText(record, fields[i], fills[i].stored.data(), texts[i]);
      else
        std::memcpy(record + fields[i]->ValueOffset, fills[i].stored.data(), fills[i].stored.size());
    }
  SetDirtyIndexes();
  if (!IsEmpty()) Resync();
}

void TdxCustomMemData::LoadFromDataSet(TDataSet* source) {
  if (source == nullptr || !source->Active() || source->FieldCount() == 0) return;
  if (FieldCount() < 2) CreateFieldsFromDataSet(source, nullptr);
  DisableControls();
  source->DisableControls();
  std::vector<TdxMemField*> paused;
  struct Restore {
    TdxCustomMemData* self;
    TDataSet* source;
    std::vector<TdxMemField*>& paused;
    ~Restore() {
      for (TdxMemField* mf : paused) mf->AutoIncrement = true;
      self->EnableControls();
      source->EnableControls();
    }
  } restore{this, source, paused};
  source->First();
  if (!Active()) Open();
  for (TdxMemField* mf : store_->autoIncFields_)
    if (mf->DataType == ftAutoInc && mf->Field->Index() != 0 && mf->AutoIncrement) {
      mf->AutoIncrement = false;
      paused.push_back(mf);
    }
  std::vector<std::pair<TField*, TField*>> pairs;
  for (TField* sf : *source->Fields()) {
    TField* tf = InternalFindField(sf->FieldName());
    if (tf != nullptr && CompatibleTypes(sf->DataType(), tf->DataType())) pairs.emplace_back(sf, tf);
  }
  while (!source->Eof()) {
    Append();
    for (const auto& [sf, tf] : pairs) {
      const TFieldType from = sf->DataType(), to = tf->DataType();
      if (sf->IsNull()) {
        if (to == ftBoolean)
          tf->SetAsBoolean(false);
        else
          tf->Clear();
      } else if (from == ftLargeint) {
        tf->SetAsLargeInt(sf->AsLargeInt());
      } else if (to == ftBoolean) {
        tf->SetAsBoolean(from == ftBoolean ? sf->AsBoolean() : sf->AsFloat() == 1);
      } else if (from == ftString || from == ftWideString || from == ftWideMemo) {
        tf->SetAsString(sf->AsString());
      } else {
        tf->SetAsVariant(sf->AsVariant());
      }
      if (to == ftAutoInc && !tf->IsNull())
        if (TdxMemField* mf = MemFieldOf(tf); mf != nullptr && tf->AsLargeInt() > mf->MaxIncValue)
          mf->MaxIncValue = tf->AsLargeInt();
    }
    Post();
    source->Next();
  }
}

void TdxCustomMemData::CopyFromDataSet(TDataSet* source) {
  Close();
  CreateFieldsFromDataSet(source, nullptr);
  LoadFromDataSet(source);
}
