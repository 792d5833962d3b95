#pragma once
// Streams, string lists and the pointer list of the class library.

#include "Platform/Rtl/Events.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

enum TSeekOrigin { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream : public TObject {
 public:
  String ClassName() const override { return u"TStream"; }

  // Return the number of bytes actually moved; short at the end of the data or on an error.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Returns the new position (-1 when the system refused it).
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(0, soFromCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, soFromBeginning); }
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t size);

  // Raise EReadError / EWriteError when fewer bytes than asked were moved.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies count bytes from the source's position; count 0 copies the whole source from its start.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

namespace rtl {
// A memory stream's deleter: adopted bytes are held by the stream itself. The memory of a large
// stream is kept for the thread's next stream of its size (one block, up to 256 MB).
struct FreeStreamMemory {
  bool owned = true;
  void operator()(unsigned char* p) const;
};
// Gives back the memory the calling thread keeps for its next large stream.
void FreeKeptStreamMemory();
}  // namespace rtl

class TMemoryStream : public TStream {
 public:
  String ClassName() const override { return u"TMemoryStream"; }

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return size_; }
  std::int64_t Size() const { return size_; }
  // Keeps the position unless it lies beyond the new end.
  void SetSize(std::int64_t size) override;

  void* Memory() { return data_.get(); }
  const void* Memory() const { return data_.get(); }
  std::int64_t Capacity() const { return capacity_; }
  // Reserves room; never below the current size.
  void SetCapacity(std::int64_t capacity);
  void Clear();
  // The bytes become the content, their memory taken without a copy; the position at the start.
  void Adopt(RawByteString&& bytes);
  // Room for count bytes at the position, for a writer that knows the most it will write to write
  // them in place; Wrote then says how many it wrote there. A gap between the end and the position
  // is cleared, as by Write.
  unsigned char* WriteRoom(std::int64_t count);
  void Wrote(std::int64_t count);

  // The whole source, from its start, replaces the content.
  void LoadFromStream(TStream& source);
  // The whole content, whatever the position.
  void SaveToStream(TStream& target) const;
  void LoadFromFile(const String& fileName);
  void SaveToFile(const String& fileName) const;

 private:
  // Room beyond the size is never read, so it is not cleared: a large stream is written once,
  // and grows in place where the allocator can.
  using FreeMemory = rtl::FreeStreamMemory;
  std::unique_ptr<unsigned char, FreeMemory> data_;
  RawByteString adopted_;
  std::int64_t capacity_ = 0;
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;
};

// A memory stream over bytes: text in the ANSI code page, or raw bytes.
class TStringStream : public TMemoryStream {
 public:
  TStringStream() = default;
  explicit TStringStream(const String& text);
  explicit TStringStream(const RawByteString& bytes);
  String ClassName() const override { return u"TStringStream"; }

  // The content read in the ANSI code page.
  String DataString() const;
  RawByteString Bytes() const;
};

// Open modes. Share modes are accepted and ignored: Linux has no mandatory sharing.
inline constexpr std::uint16_t fmCreate = 0xFF00;
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareCompat = 0x0000;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyRead = 0x0030;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;

class TFileStream : public TStream {
 public:
  // fmCreate creates or truncates; otherwise the file must exist. Raises EFCreateError or
  // EFOpenError with the system's reason.
  TFileStream(const String& fileName, std::uint16_t mode);
  ~TFileStream() override;
  String ClassName() const override { return u"TFileStream"; }

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  // Keeps the position unless it lies beyond the new end; raises EStreamError on failure.
  void SetSize(std::int64_t size) override;

  const String& FileName() const { return fileName_; }
  int Handle() const { return fd_; }

 private:
  String fileName_;
  int fd_ = -1;
};

namespace rtl {
// Encodings of text files. Ansi is Windows-1251, written without a byte-order mark; the others
// are written with one.
enum class TextEncoding { Ansi, Utf8, Utf16Le, Utf16Be };
}  // namespace rtl

enum TDuplicates { dupIgnore, dupAccept, dupError };

namespace rtl {
// Halving search over the first `count` items: whether one compares equal, and the index of the
// first equal item or of where the key would go. compareAt(i) compares item i with the key.
template <class CompareAt>
bool FindFirstSorted(int count, CompareAt compareAt, int& index) {
  bool found = false;
  int low = 0;
  int high = count - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int c = compareAt(mid);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = low;
  return found;
}
}  // namespace rtl

// An ordered list of texts, each with an object reference.
class TStrings : public TObject {
 public:
  String ClassName() const override { return u"TStrings"; }

  int Count() const { return GetCount(); }
  String Strings(int index) const { return Get(index); }
  String operator[](int index) const { return Get(index); }
  void SetStrings(int index, const String& s) { Put(index, s); }
  TObject* Objects(int index) const { return GetObject(index); }
  void SetObjects(int index, TObject* object) { PutObject(index, object); }

  virtual int Add(const String& s);
  virtual int AddObject(const String& s, TObject* object);
  void AddStrings(const TStrings& strings);
  // Texts and objects of the other list replace this list's.
  void Assign(const TStrings& source);
  virtual void Insert(int index, const String& s) = 0;
  void InsertObject(int index, const String& s, TObject* object);
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  virtual void Exchange(int index1, int index2);
  virtual void Move(int curIndex, int newIndex);
  virtual int IndexOf(const String& s) const;
  int IndexOfObject(const TObject* object) const;

  // Lines, each followed by CR LF; setting splits at CR LF, LF or CR.
  String Text() const;
  void SetText(const String& text);
  // Items joined by Delimiter; items holding the delimiter, the quote or a character up to the
  // blank are quoted (QuoteChar, doubled inside). Reading splits at the delimiter and at blanks
  // outside quotes.
  String DelimitedText() const;
  void SetDelimitedText(const String& text);
  // DelimitedText with "," and '"'.
  String CommaText() const;
  void SetCommaText(const String& text);
  char16_t Delimiter() const { return delimiter_; }
  void SetDelimiter(char16_t c) { delimiter_ = c; }
  char16_t QuoteChar() const { return quoteChar_; }
  void SetQuoteChar(char16_t c) { quoteChar_ = c; }

  // "name=value" items.
  char16_t NameValueSeparator() const { return nameValueSeparator_; }
  void SetNameValueSeparator(char16_t c) { nameValueSeparator_ = c; }
  // Empty for an item without the separator.
  String Names(int index) const;
  String Values(const String& name) const;
  // An empty value deletes the item; a new name is added.
  void SetValues(const String& name, const String& value);
  String ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const String& value);
  int IndexOfName(const String& name) const;

  // Change notifications are held back until the outermost EndUpdate.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  // Reading detects a byte-order mark (UTF-8, UTF-16) unless an encoding is given; without one the
  // text is Windows-1251. Reading starts at the stream's position.
  void LoadFromStream(TStream& stream, std::optional<rtl::TextEncoding> encoding = std::nullopt);
  void SaveToStream(TStream& stream, rtl::TextEncoding encoding = rtl::TextEncoding::Ansi) const;
  void LoadFromFile(const String& fileName, std::optional<rtl::TextEncoding> encoding = std::nullopt);
  void SaveToFile(const String& fileName, rtl::TextEncoding encoding = rtl::TextEncoding::Ansi) const;
  // The encoding the last load found.
  rtl::TextEncoding Encoding() const { return encoding_; }

 protected:
  virtual int GetCount() const = 0;
  virtual String Get(int index) const = 0;
  virtual void Put(int index, const String& s);
  virtual TObject* GetObject(int index) const;
  virtual void PutObject(int index, TObject* object);
  // Comparison of texts for searches; without regard to case here.
  virtual int CompareStrings(const String& a, const String& b) const;
  // Called with true when updates begin and false when they end.
  virtual void SetUpdateState(bool updating);

 private:
  char16_t delimiter_ = u',';
  char16_t quoteChar_ = u'"';
  char16_t nameValueSeparator_ = u'=';
  int updateCount_ = 0;
  rtl::TextEncoding encoding_ = rtl::TextEncoding::Ansi;
};

class TStringList;
// Compares two items of the list by index: negative, zero or positive.
using TStringListSortCompare = std::function<int(TStringList* list, int index1, int index2)>;

class TStringList : public TStrings {
 public:
  explicit TStringList(bool ownsObjects = false) : ownsObjects_(ownsObjects) {}
  ~TStringList() override;
  String ClassName() const override { return u"TStringList"; }

  int Add(const String& s) override;
  // On a sorted list the item goes to its place; a duplicate is ignored (its index returned),
  // accepted, or refused with EStringListError as Duplicates says.
  int AddObject(const String& s, TObject* object) override;
  // Refused on a sorted list.
  void Insert(int index, const String& s) override;
  void Delete(int index) override;
  void Clear() override;
  void Exchange(int index1, int index2) override;
  void Move(int curIndex, int newIndex) override;
  int IndexOf(const String& s) const override;

  // Binary search, for sorted lists: whether s is there, and the index where it is (the first of
  // equal items) or would be inserted.
  virtual bool Find(const String& s, int& index) const;
  void Sort();
  // Sorts an unsorted list by the compare function (stable); a sorted list stays as it is.
  virtual void CustomSort(const TStringListSortCompare& compare);

  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool value);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates value) { duplicates_ = value; }
  // The list deletes its objects when their items are deleted or the list is.
  bool OwnsObjects() const { return ownsObjects_; }
  void SetOwnsObjects(bool value) { ownsObjects_ = value; }

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  int GetCount() const override { return static_cast<int>(items_.size()); }
  String Get(int index) const override;
  void Put(int index, const String& s) override;
  TObject* GetObject(int index) const override;
  void PutObject(int index, TObject* object) override;
  // Case-sensitive when CaseSensitive, else without regard to case (AnsiCompareText).
  int CompareStrings(const String& a, const String& b) const override;
  void SetUpdateState(bool updating) override;
  virtual void Changed();
  virtual void Changing();
  // The item's text without a copy, for descendants' searches.
  const String& ItemText(int index) const;

 private:
  struct Item {
    String text;
    TObject* object = nullptr;
  };
  void CheckIndex(int index) const;
  void InsertItem(int index, const String& s, TObject* object);
  void SortItems(const TStringListSortCompare& compare);

  std::vector<Item> items_;
  bool ownsObjects_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
  TDuplicates duplicates_ = dupIgnore;
};

// Compares two pointers: negative, zero or positive.
using TListSortCompare = std::function<int(void* item1, void* item2)>;

// A list of untyped pointers; it owns nothing.
class TList : public TObject {
 public:
  String ClassName() const override { return u"TList"; }

  int Count() const { return static_cast<int>(items_.size()); }
  void* Items(int index) const;
  void SetItems(int index, void* item);
  void* operator[](int index) const { return Items(index); }

  int Add(void* item);
  void Insert(int index, void* item);
  virtual void Delete(int index);
  virtual void Clear();
  // Deletes the first occurrence; returns its former index or -1.
  int Remove(void* item);
  int IndexOf(const void* item) const;
  void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  // Deletes every nil item.
  void Pack();
  // Stable sort by the compare function.
  virtual void Sort(const TListSortCompare& compare);

  int Capacity() const { return static_cast<int>(items_.capacity()); }
  // Raises EListError below the count.
  void SetCapacity(int capacity);

 private:
  void CheckIndex(int index) const;
  std::vector<void*> items_;
};
