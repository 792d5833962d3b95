#include "Platform/Rtl/Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <numeric>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

String SystemErrorText(int code) {
  char buffer[256];
  return rtl::Utf8ToString(strerror_r(code, buffer, sizeof buffer));
}

// The file name as the error messages show it: absolute, as the original expanded it.
String ExpandedName(const String& fileName) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(std::filesystem::path(rtl::StringToUtf8(fileName)), ec);
  return ec ? fileName : rtl::Utf8ToString(absolute.string());
}

[[noreturn]] void ListIndexError(int index) {
  throw EStringListError(Format(u"List index out of bounds (%d)", {index}));
}

[[noreturn]] void SortedListError() { throw EStringListError(u"Operation not allowed on sorted list"); }

// Byte pairs swapped: UTF-16 big-endian to little-endian and back.
RawByteString SwapPairs(std::string_view bytes) {
  RawByteString out(bytes.substr(0, bytes.size() & ~std::size_t{1}));
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

std::string_view BomOf(rtl::TextEncoding encoding) {
  switch (encoding) {
    case rtl::TextEncoding::Utf8: return kUtf8Bom;
    case rtl::TextEncoding::Utf16Le: return kUtf16LeBom;
    case rtl::TextEncoding::Utf16Be: return kUtf16BeBom;
    case rtl::TextEncoding::Ansi: break;
  }
  return {};
}

class UpdateScope {
 public:
  explicit UpdateScope(TStrings& strings) : strings_(strings) { strings_.BeginUpdate(); }
  ~UpdateScope() { strings_.EndUpdate(); }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;

 private:
  TStrings& strings_;
};

bool IsBlank(char16_t c) { return c >= 1 && c <= u' '; }

String JoinDelimited(const TStrings& list, char16_t delimiter, char16_t quote) {
  const int count = list.Count();
  if (count == 1 && list[0].empty()) return String(2, quote);
  String out;
  for (int i = 0; i < count; ++i) {
    const String s = list[i];
    if (i > 0) out += delimiter;
    const bool quoted = std::any_of(s.begin(), s.end(), [&](char16_t c) {
      return c == quote || c == delimiter || IsBlank(c);
    });
    if (!quoted) {
      out += s;
      continue;
    }
    out += quote;
    for (char16_t c : s) {
      if (c == quote) out += quote;
      out += c;
    }
    out += quote;
  }
  return out;
}

void SplitDelimited(TStrings& list, const String& text, char16_t delimiter, char16_t quote) {
  UpdateScope update(list);
  list.Clear();
  const std::size_t end = text.size();
  std::size_t p = 0;
  while (p < end && IsBlank(text[p])) ++p;
  while (p < end) {
    String item;
    if (text[p] == quote) {
      ++p;
      while (p < end) {
        if (text[p] == quote) {
          if (p + 1 < end && text[p + 1] == quote) {
            item += quote;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      const std::size_t start = p;
      while (p < end && text[p] > u' ' && text[p] != delimiter) ++p;
      item.assign(text, start, p - start);
    }
    list.Add(item);
    while (p < end && IsBlank(text[p])) ++p;
    if (p < end && text[p] == delimiter) {
      if (p + 1 == end) list.Add(String());
      do {
        ++p;
      } while (p < end && IsBlank(text[p]));
    }
  }
}

}  // namespace

// ---- TStream ----

std::int64_t TStream::Size() {
  const std::int64_t position = Seek(0, soFromCurrent);
  const std::int64_t size = Seek(0, soFromEnd);
  Seek(position, soFromBeginning);
  return size;
}

void TStream::SetSize(std::int64_t) {}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError(u"Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(u"Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count <= 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr std::int64_t kBlock = 64 * 1024;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(count, kBlock)));
  for (std::int64_t left = count; left > 0;) {
    const std::int64_t n = std::min(left, kBlock);
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

// ---- TMemoryStream ----

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  const std::int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, data_.get() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const std::int64_t end = position_ + count;
  if (end > Capacity()) {
    // Grow by half at least, in whole 8 KB blocks, so that appends stay linear.
    const std::int64_t wanted = std::max(end, Capacity() + Capacity() / 2);
    SetCapacity((wanted + 8191) & ~std::int64_t{8191});
  }
  if (position_ > size_) std::memset(data_.get() + size_, 0, static_cast<std::size_t>(position_ - size_));
  std::memcpy(data_.get() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  size_ = std::max(size_, end);
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == soFromBeginning ? 0 : (origin == soFromCurrent ? position_ : size_);
  if (base + offset < 0) throw EStreamError(u"Invalid stream position");
  position_ = base + offset;
  return position_;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError(u"Invalid stream size");
  if (size > Capacity()) SetCapacity(size);
  if (size > size_) std::memset(data_.get() + size_, 0, static_cast<std::size_t>(size - size_));
  size_ = size;
  position_ = std::min(position_, size_);
}

namespace {

// The memory of the last large stream that the thread let go, for its next one: a stream of
// megabytes written afresh for every request would otherwise take each of its pages from the system
// again, a page fault each, which costs more than the writing (handing the pages back lazily with
// MADV_FREE costs nearly as much). Only memory of a stream of its size is reused, so that a small
// stream does not hold a large block; rtl::FreeKeptStreamMemory gives it back.

// Set as the thread's kept memory goes: streams that go after it (a static one at exit) free
// theirs. Trivially destructible, so that it can be read then.
thread_local bool keptStreamMemoryGone = false;
struct KeptStreamMemory {
  unsigned char* memory = nullptr;
  std::size_t size = 0;
  KeptStreamMemory() = default;
  KeptStreamMemory(const KeptStreamMemory&) = delete;
  KeptStreamMemory& operator=(const KeptStreamMemory&) = delete;
  ~KeptStreamMemory() {
    std::free(memory);
    keptStreamMemoryGone = true;
  }
};
thread_local KeptStreamMemory keptStreamMemory;
constexpr std::size_t kKeepStreamFrom = std::size_t{1} << 20;
constexpr std::size_t kKeepStreamUpTo = std::size_t{256} << 20;

// Kept memory of at least size bytes, not much more, or nullptr.
unsigned char* TakeKeptStreamMemory(std::size_t size) {
  if (keptStreamMemoryGone) return nullptr;
  KeptStreamMemory& kept = keptStreamMemory;
  if (size < kKeepStreamFrom || kept.memory == nullptr || kept.size < size || kept.size / 4 > size) return nullptr;
  unsigned char* memory = kept.memory;
  kept.memory = nullptr;
  kept.size = 0;
  return memory;
}

void KeepStreamMemory(unsigned char* memory) {
  const std::size_t size = malloc_usable_size(memory);
  if (size < kKeepStreamFrom || size > kKeepStreamUpTo || keptStreamMemoryGone || size < keptStreamMemory.size) {
    std::free(memory);
    return;
  }
  KeptStreamMemory& kept = keptStreamMemory;
  std::free(kept.memory);
  kept.memory = memory;
  kept.size = size;
}

}  // namespace

void rtl::FreeKeptStreamMemory() {
  if (keptStreamMemoryGone) return;
  std::free(keptStreamMemory.memory);
  keptStreamMemory.memory = nullptr;
  keptStreamMemory.size = 0;
}

void rtl::FreeStreamMemory::operator()(unsigned char* p) const {
  if (owned && p != nullptr) KeepStreamMemory(p);
}

void TMemoryStream::SetCapacity(std::int64_t capacity) {
  capacity = std::max(capacity, size_);
  if (capacity == capacity_) return;
  if (capacity == 0) {
    data_.reset();
    RawByteString().swap(adopted_);
    capacity_ = 0;
    return;
  }
  const bool adopted = data_ != nullptr && !data_.get_deleter().owned;
  unsigned char* kept = data_ == nullptr ? TakeKeptStreamMemory(static_cast<std::size_t>(capacity)) : nullptr;
  // Adopted bytes cannot grow where they are: they move into memory of the stream's own.
  auto* grown = kept != nullptr ? kept
                : static_cast<unsigned char*>(adopted ? std::malloc(static_cast<std::size_t>(capacity))
                                                      : std::realloc(data_.get(), static_cast<std::size_t>(capacity)));
  if (grown == nullptr) throw std::bad_alloc();
  if (adopted) std::memcpy(grown, data_.get(), static_cast<std::size_t>(size_));
  (void)data_.release();  // reallocated, or held by adopted_
  RawByteString().swap(adopted_);
  data_ = std::unique_ptr<unsigned char, FreeMemory>(grown, FreeMemory{true});
  capacity_ = capacity;
}

void TMemoryStream::Clear() {
  data_.reset();
  RawByteString().swap(adopted_);
  capacity_ = 0;
  size_ = 0;
  position_ = 0;
}

void TMemoryStream::Adopt(RawByteString&& bytes) {
  Clear();
  if (bytes.empty()) return;
  adopted_ = std::move(bytes);
  data_ = std::unique_ptr<unsigned char, FreeMemory>(reinterpret_cast<unsigned char*>(adopted_.data()), FreeMemory{false});
  capacity_ = size_ = static_cast<std::int64_t>(adopted_.size());
}

unsigned char* TMemoryStream::WriteRoom(std::int64_t count) {
  const std::int64_t end = position_ + std::max<std::int64_t>(count, 0);
  if (end > Capacity()) SetCapacity(end);
  if (position_ > size_) {
    std::memset(data_.get() + size_, 0, static_cast<std::size_t>(position_ - size_));
    size_ = position_;
  }
  return data_.get() + position_;
}

void TMemoryStream::Wrote(std::int64_t count) {
  position_ += count;
  size_ = std::max(size_, position_);
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const std::int64_t count = source.Size();
  SetSize(count);
  source.ReadBuffer(data_.get(), count);
}

void TMemoryStream::SaveToStream(TStream& target) const { target.WriteBuffer(data_.get(), size_); }

void TMemoryStream::LoadFromFile(const String& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const String& fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---- TStringStream ----

TStringStream::TStringStream(const String& text) : TStringStream(rtl::StringToAnsi(text)) {}

TStringStream::TStringStream(const RawByteString& bytes) {
  WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  SetPosition(0);
}

RawByteString TStringStream::Bytes() const {
  return RawByteString(static_cast<const char*>(Memory()), static_cast<std::size_t>(Size()));
}

String TStringStream::DataString() const { return rtl::AnsiToString(Bytes()); }

// ---- TFileStream ----

TFileStream::TFileStream(const String& fileName, std::uint16_t mode) : fileName_(fileName) {
  const std::string path = rtl::StringToUtf8(fileName);
  const bool create = (mode & fmCreate) == fmCreate;
  int flags = O_CLOEXEC;
  if (create)
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  else if ((mode & 3) == fmOpenWrite)
    flags |= O_WRONLY;
  else if ((mode & 3) == fmOpenReadWrite)
    flags |= O_RDWR;
  else
    flags |= O_RDONLY;
  int error = 0;
  do {
    fd_ = ::open(path.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    error = errno;
  } else {
    // A folder opens on Linux but is no file to read or write.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) error = EISDIR;
  }
  if (error == 0) return;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (create)
    throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {ExpandedName(fileName), SystemErrorText(error)}));
  throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {ExpandedName(fileName), SystemErrorText(error)}));
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  std::int64_t total = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (total < count) {
    const ssize_t n = ::read(fd_, out + total, static_cast<std::size_t>(std::min<std::int64_t>(count - total, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
  }
  return total;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t total = 0;
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (total < count) {
    const ssize_t n = ::write(fd_, in + total, static_cast<std::size_t>(std::min<std::int64_t>(count - total, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
  }
  return total;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = origin == soFromBeginning ? SEEK_SET : (origin == soFromCurrent ? SEEK_CUR : SEEK_END);
  return ::lseek(fd_, offset, whence);
}

std::int64_t TFileStream::Size() {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
}

void TFileStream::SetSize(std::int64_t size) {
  if (::ftruncate(fd_, size) != 0) throw EStreamError(u"Stream size error. " + SystemErrorText(errno));
  if (Position() > size) Seek(size, soFromBeginning);
}

// ---- TStrings ----

int TStrings::Add(const String& s) {
  const int index = GetCount();
  Insert(index, s);
  return index;
}

int TStrings::AddObject(const String& s, TObject* object) {
  const int index = Add(s);
  PutObject(index, object);
  return index;
}

void TStrings::AddStrings(const TStrings& strings) {
  UpdateScope update(*this);
  const int count = strings.Count();
  for (int i = 0; i < count; ++i) AddObject(strings.Get(i), strings.GetObject(i));
}

void TStrings::Assign(const TStrings& source) {
  if (&source == this) return;
  UpdateScope update(*this);
  Clear();
  AddStrings(source);
}

void TStrings::InsertObject(int index, const String& s, TObject* object) {
  Insert(index, s);
  PutObject(index, object);
}

void TStrings::Exchange(int index1, int index2) {
  UpdateScope update(*this);
  const String s = Get(index1);
  TObject* object = GetObject(index1);
  Put(index1, Get(index2));
  PutObject(index1, GetObject(index2));
  Put(index2, s);
  PutObject(index2, object);
}

void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  UpdateScope update(*this);
  const String s = Get(curIndex);
  TObject* object = GetObject(curIndex);
  PutObject(curIndex, nullptr);  // so that an owning list does not free it on the way
  Delete(curIndex);
  InsertObject(newIndex, s, object);
}

int TStrings::IndexOf(const String& s) const {
  const int count = GetCount();
  for (int i = 0; i < count; ++i)
    if (CompareStrings(Get(i), s) == 0) return i;
  return -1;
}

int TStrings::IndexOfObject(const TObject* object) const {
  const int count = GetCount();
  for (int i = 0; i < count; ++i)
    if (GetObject(i) == object) return i;
  return -1;
}

String TStrings::Text() const {
  String out;
  const int count = GetCount();
  for (int i = 0; i < count; ++i) {
    out += Get(i);
    out += u"\r\n";
  }
  return out;
}

void TStrings::SetText(const String& text) {
  UpdateScope update(*this);
  Clear();
  const std::size_t end = text.size();
  std::size_t p = 0;
  while (p < end) {
    const std::size_t start = p;
    while (p < end && text[p] != u'\r' && text[p] != u'\n') ++p;
    Add(text.substr(start, p - start));
    if (p < end && text[p] == u'\r') ++p;
    if (p < end && text[p] == u'\n') ++p;
  }
}

String TStrings::DelimitedText() const { return JoinDelimited(*this, delimiter_, quoteChar_); }

void TStrings::SetDelimitedText(const String& text) { SplitDelimited(*this, text, delimiter_, quoteChar_); }

String TStrings::CommaText() const { return JoinDelimited(*this, u',', u'"'); }

void TStrings::SetCommaText(const String& text) { SplitDelimited(*this, text, u',', u'"'); }

String TStrings::Names(int index) const {
  const String s = Get(index);
  const std::size_t p = s.find(nameValueSeparator_);
  return p == String::npos ? String() : s.substr(0, p);
}

String TStrings::Values(const String& name) const {
  const int index = IndexOfName(name);
  return index >= 0 ? ValueFromIndex(index) : String();
}

void TStrings::SetValues(const String& name, const String& value) {
  int index = IndexOfName(name);
  if (!value.empty()) {
    if (index < 0) index = Add(String());
    Put(index, name + nameValueSeparator_ + value);
  } else if (index >= 0) {
    Delete(index);
  }
}

String TStrings::ValueFromIndex(int index) const {
  if (index < 0) return String();
  const String s = Get(index);
  const std::size_t p = s.find(nameValueSeparator_);
  return p == String::npos ? String() : s.substr(p + 1);
}

void TStrings::SetValueFromIndex(int index, const String& value) {
  if (!value.empty()) {
    if (index < 0) index = Add(String());
    Put(index, Names(index) + nameValueSeparator_ + value);
  } else if (index >= 0) {
    Delete(index);
  }
}

int TStrings::IndexOfName(const String& name) const {
  const int count = GetCount();
  for (int i = 0; i < count; ++i) {
    const String s = Get(i);
    const std::size_t p = s.find(nameValueSeparator_);
    if (p != String::npos && CompareStrings(s.substr(0, p), name) == 0) return i;
  }
  return -1;
}

void TStrings::BeginUpdate() {
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TStrings::EndUpdate() {
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) SetUpdateState(false);
}

void TStrings::LoadFromStream(TStream& stream, std::optional<rtl::TextEncoding> encoding) {
  const std::int64_t size = std::max<std::int64_t>(0, stream.Size() - stream.Position());
  RawByteString bytes(static_cast<std::size_t>(size), '\0');
  stream.ReadBuffer(bytes.data(), size);
  std::string_view body(bytes);
  rtl::TextEncoding found = rtl::TextEncoding::Ansi;
  if (encoding) {
    found = *encoding;
  } else {
    for (auto candidate : {rtl::TextEncoding::Utf8, rtl::TextEncoding::Utf16Le, rtl::TextEncoding::Utf16Be})
      if (body.starts_with(BomOf(candidate))) {
        found = candidate;
        break;
      }
  }
  if (!BomOf(found).empty() && body.starts_with(BomOf(found))) body.remove_prefix(BomOf(found).size());
  String text;
  switch (found) {
    case rtl::TextEncoding::Ansi: text = rtl::AnsiToString(body); break;
    case rtl::TextEncoding::Utf8: text = rtl::Utf8ToString(body); break;
    case rtl::TextEncoding::Utf16Le: text = rtl::Utf16LeBytesToString(body); break;
    case rtl::TextEncoding::Utf16Be: text = rtl::Utf16LeBytesToString(SwapPairs(body)); break;
  }
  encoding_ = found;
  SetText(text);
}

void TStrings::SaveToStream(TStream& stream, rtl::TextEncoding encoding) const {
  const String text = Text();
  RawByteString bytes(BomOf(encoding));
  switch (encoding) {
    case rtl::TextEncoding::Ansi: bytes += rtl::StringToAnsi(text); break;
    case rtl::TextEncoding::Utf8: bytes += rtl::StringToUtf8(text); break;
    case rtl::TextEncoding::Utf16Le: bytes += rtl::StringToUtf16LeBytes(text); break;
    case rtl::TextEncoding::Utf16Be: bytes += SwapPairs(rtl::StringToUtf16LeBytes(text)); break;
  }
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TStrings::LoadFromFile(const String& fileName, std::optional<rtl::TextEncoding> encoding) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file, encoding);
}

void TStrings::SaveToFile(const String& fileName, rtl::TextEncoding encoding) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file, encoding);
}

void TStrings::Put(int index, const String& s) {
  TObject* object = GetObject(index);
  PutObject(index, nullptr);
  Delete(index);
  InsertObject(index, s, object);
}

TObject* TStrings::GetObject(int) const { return nullptr; }

void TStrings::PutObject(int, TObject*) {}

int TStrings::CompareStrings(const String& a, const String& b) const { return AnsiCompareText(a, b); }

void TStrings::SetUpdateState(bool) {}

// ---- TStringList ----

TStringList::~TStringList() {
  OnChange = nullptr;
  OnChanging = nullptr;
  if (ownsObjects_)
    for (Item& item : items_) delete item.object;
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= GetCount()) ListIndexError(index);
}

String TStringList::Get(int index) const { return ItemText(index); }

const String& TStringList::ItemText(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].text;
}

void TStringList::Put(int index, const String& s) {
  if (sorted_) SortedListError();
  CheckIndex(index);
  Changing();
  items_[static_cast<std::size_t>(index)].text = s;
  Changed();
}

TObject* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].object;
}

void TStringList::PutObject(int index, TObject* object) {
  CheckIndex(index);
  Changing();
  items_[static_cast<std::size_t>(index)].object = object;
  Changed();
}

int TStringList::Add(const String& s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const String& s, TObject* object) {
  int index = GetCount();
  if (sorted_ && Find(s, index)) {
    if (duplicates_ == dupIgnore) return index;
    if (duplicates_ == dupError) throw EStringListError(u"String list does not allow duplicates");
  }
  InsertItem(index, s, object);
  return index;
}

void TStringList::Insert(int index, const String& s) {
  if (sorted_) SortedListError();
  if (index < 0 || index > GetCount()) ListIndexError(index);
  InsertItem(index, s, nullptr);
}

void TStringList::InsertItem(int index, const String& s, TObject* object) {
  Changing();
  items_.insert(items_.begin() + index, Item{s, object});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  TObject* object = items_[static_cast<std::size_t>(index)].object;
  items_.erase(items_.begin() + index);
  if (ownsObjects_) delete object;
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  std::vector<Item> old;
  old.swap(items_);
  if (ownsObjects_)
    for (Item& item : old) delete item.object;
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  std::swap(items_[static_cast<std::size_t>(index1)], items_[static_cast<std::size_t>(index2)]);
  Changed();
}

void TStringList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  if (sorted_) SortedListError();
  Changing();
  const auto from = items_.begin() + curIndex;
  const auto to = items_.begin() + newIndex;
  if (curIndex < newIndex)
    std::rotate(from, from + 1, to + 1);
  else
    std::rotate(to, from, from + 1);
  Changed();
}

int TStringList::IndexOf(const String& s) const {
  if (!sorted_) return TStrings::IndexOf(s);
  int index = 0;
  return Find(s, index) ? index : -1;
}

bool TStringList::Find(const String& s, int& index) const {
  // The first of equal items, whatever Duplicates says.
  return rtl::FindFirstSorted(
      GetCount(), [&](int i) { return CompareStrings(items_[static_cast<std::size_t>(i)].text, s); }, index);
}

void TStringList::Sort() {
  CustomSort([](TStringList* list, int a, int b) {
    return list->CompareStrings(list->items_[static_cast<std::size_t>(a)].text,
                                list->items_[static_cast<std::size_t>(b)].text);
  });
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  if (sorted_ || GetCount() < 2) return;
  Changing();
  SortItems(compare);
  Changed();
}

void TStringList::SortItems(const TStringListSortCompare& compare) {
  // A list already in order, as a loader that adds its items sorted leaves it, costs one compare an
  // item: a stable sort would leave it as it is.
  int out = 1;
  while (out < GetCount() && compare(this, out - 1, out) <= 0) ++out;
  if (out >= GetCount()) return;
  // The compare function looks items up by index, so the items stay in place while it runs.
  std::vector<int> order(items_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  for (int i : order) sorted.push_back(std::move(items_[static_cast<std::size_t>(i)]));
  items_.swap(sorted);
}

void TStringList::SetSorted(bool value) {
  if (value == sorted_) return;
  if (value) Sort();
  sorted_ = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == caseSensitive_) return;
  caseSensitive_ = value;
  if (sorted_) {
    sorted_ = false;
    SetSorted(true);
  }
}

int TStringList::CompareStrings(const String& a, const String& b) const {
  return caseSensitive_ ? AnsiCompareStr(a, b) : AnsiCompareText(a, b);
}

void TStringList::SetUpdateState(bool updating) {
  if (updating)
    Changing();
  else
    Changed();
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

// ---- TList ----

namespace {
[[noreturn]] void PointerListIndexError(int index) {
  throw EListError(Format(u"List index out of bounds (%d)", {index}));
}
}  // namespace

void TList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) PointerListIndexError(index);
}

void* TList::Items(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)];
}

void TList::SetItems(int index, void* item) {
  CheckIndex(index);
  items_[static_cast<std::size_t>(index)] = item;
}

int TList::Add(void* item) {
  items_.push_back(item);
  return Count() - 1;
}

void TList::Insert(int index, void* item) {
  if (index < 0 || index > Count()) PointerListIndexError(index);
  items_.insert(items_.begin() + index, item);
}

void TList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

void TList::Clear() { std::vector<void*>().swap(items_); }

int TList::Remove(void* item) {
  const int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

int TList::IndexOf(const void* item) const {
  const auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(items_[static_cast<std::size_t>(index1)], items_[static_cast<std::size_t>(index2)]);
}

void TList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  const auto from = items_.begin() + curIndex;
  const auto to = items_.begin() + newIndex;
  if (curIndex < newIndex)
    std::rotate(from, from + 1, to + 1);
  else
    std::rotate(to, from, from + 1);
}

void TList::Pack() {
  for (int i = Count() - 1; i >= 0; --i)
    if (items_[static_cast<std::size_t>(i)] == nullptr) Delete(i);
}

void TList::Sort(const TListSortCompare& compare) {
  std::stable_sort(items_.begin(), items_.end(), [&](void* a, void* b) { return compare(a, b) < 0; });
}

void TList::SetCapacity(int capacity) {
  if (capacity < Count()) throw EListError(Format(u"List capacity out of bounds (%d)", {capacity}));
  if (capacity > Capacity()) {
    items_.reserve(static_cast<std::size_t>(capacity));
  } else if (capacity < Capacity()) {
    std::vector<void*> smaller;
    smaller.reserve(static_cast<std::size_t>(capacity));
    smaller.assign(items_.begin(), items_.end());
    items_.swap(smaller);
  }
}
