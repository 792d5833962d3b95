#pragma once
// Shared by the in-memory data set's units: the record buffer and the byte-level helpers of the store.

#include "Utils/Data/MemData.h"

#include <cstring>

// The framework's buffer: the stored-record bytes, the int32 bookmark id and the bookmark-flag
// byte, and the blob values of the record.
struct TdxCustomMemData::Buffer : TRecordBuffer {
  Buffer(int width, int blobCount)
      : data(static_cast<std::size_t>(width + 5), 0), blobs(static_cast<std::size_t>(blobCount)) {}
  std::vector<std::uint8_t> data;
  std::vector<RawByteString> blobs;
};

inline int TdxCustomMemData::VisibleCount() const {
  if (!IsCursorOpen()) return 0;
  return filterInForce_ ? static_cast<int>(filterList_.size()) : store_->RecordCount();
}

inline int TdxCustomMemData::VisibleToStore(int visibleIndex) const {
  return filterInForce_ ? filterList_[static_cast<std::size_t>(visibleIndex)] - 1 : visibleIndex;
}

namespace memdata {

inline constexpr char16_t kNoRecords[] = u"No Records";
inline constexpr char16_t kBookmarkNotFound[] = u"Bookmark not found";
inline constexpr char16_t kUnsupportedFieldType[] = u"Unsupported field type: %s";

using BlobValues = std::vector<RawByteString>;

inline std::int32_t ReadInt32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void WriteInt32(std::uint8_t* p, std::int32_t v) { std::memcpy(p, &v, 4); }

// The blob values of a stored block sit after its record bytes.
inline BlobValues* BlobsOf(const std::uint8_t* block, int width) {
  BlobValues* blobs;
  std::memcpy(&blobs, block + width, sizeof blobs);
  return blobs;
}

inline void SetBlobsOf(std::uint8_t* block, int width, BlobValues* blobs) {
  std::memcpy(block + width, &blobs, sizeof blobs);
}

inline bool HasValue(const std::uint8_t* record, const TdxMemField* field) {
  return (record[field->NullOffset] & field->NullMask) != 0;
}

inline void SetHasValue(std::uint8_t* record, const TdxMemField* field, bool has) {
  if (has)
    record[field->NullOffset] = static_cast<std::uint8_t>(record[field->NullOffset] | field->NullMask);
  else
    record[field->NullOffset] = static_cast<std::uint8_t>(record[field->NullOffset] & ~field->NullMask);
}

// The value bytes of a field in a record buffer, or nullptr when null.
inline const std::uint8_t* BufferValueOf(const std::uint8_t* buffer, const TdxMemField* field) {
  return HasValue(buffer, field) ? buffer + field->ValueOffset : nullptr;
}

// The text a stored block keeps outside for the field: its bytes and two zero bytes; nullptr for
// an empty text.
// The pointer's lowest bit marks a text carved from the store's TextArena, which is not freed alone.
inline const std::uint8_t* OutsideText(const std::uint8_t* block, const TdxMemField* field) {
  std::uintptr_t text;
  std::memcpy(&text, block + field->StoredOffset, sizeof text);
  return reinterpret_cast<const std::uint8_t*>(text & ~std::uintptr_t{1});
}

// Frees the text the block keeps outside for the field, unless the arena holds it; the block is
// left pointing at it.
void FreeOutsideText(const std::uint8_t* block, const TdxMemField* field);

// Makes the block keep the text of count bytes outside for the field, in place of the one it kept:
// carved from the arena when one is given, else allocated alone.
void PutOutsideText(std::uint8_t* block, const TdxMemField* field, const std::uint8_t* bytes, std::size_t count,
                    TextArena* arena = nullptr);

// The characters of a stored text before its terminator, of at most dataSize bytes.
inline std::size_t AnsiLength(const std::uint8_t* p, int dataSize) {
  return strnlen(reinterpret_cast<const char*>(p), static_cast<std::size_t>(dataSize));
}

inline std::size_t WideLength(const std::uint8_t* p, int dataSize) {
  const std::size_t max = static_cast<std::size_t>(dataSize / 2);
  for (std::size_t i = 0; i < max; ++i)
    if (p[2 * i] == 0 && p[2 * i + 1] == 0) return i;
  return max;
}

// The bytes of a text value before its terminator, of at most the field's width.
inline std::size_t TextBytes(const TdxMemField* field, const std::uint8_t* value) {
  return field->DataType == ftWideString ? 2 * WideLength(value, field->DataSize) : AnsiLength(value, field->DataSize);
}

// A text value into a stored block: in place, the rest of the slot cleared, or kept outside (in the
// store's arena: for records being loaded, not edited).
void PutStoredText(std::uint8_t* block, const TdxMemField* field, const std::uint8_t* bytes, std::size_t count);

// The value bytes of a field in a stored block, or nullptr when null. A text kept outside is read
// there: its bytes end with their terminator, not at the field's width.
inline const std::uint8_t* StoredValueOf(const std::uint8_t* block, const TdxMemField* field) {
  static constexpr std::uint8_t kNoText[2] = {0, 0};
  if (!HasValue(block, field)) return nullptr;
  if (!field->Outside) return block + field->ValueOffset;
  const std::uint8_t* text = OutsideText(block, field);
  return text != nullptr ? text : kNoText;
}

// Numbers of automatically numbered fields, whatever their storage type.
std::int64_t GetNumber(const TdxMemField* field, const std::uint8_t* value);
void PutNumber(const TdxMemField* field, std::uint8_t* value, std::int64_t number);

// The types with a stream type code.
bool StreamTypeSupported(TFieldType type);

}  // namespace memdata
