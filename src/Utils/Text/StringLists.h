#pragma once
// Lists that keep a sorted prefix for halving search while still taking unsorted appends, so that
// names can be looked up many thousands of times while the same list grows. Owners sort again
// when they choose; until then new items are found by a scan of the tail.

#include "Platform/Rtl/Classes.h"

// Case rule: ordinal when CaseSensitive, else ordinal with a-z folded to A-Z.
class TStringListFast : public TStringList {
 public:
  using TStringList::TStringList;
  String ClassName() const override { return u"TStringListFast"; }

  // Halving search over the sorted prefix only; on a hit the index is the first equal item.
  bool Find(const String& s, int& index) const override;
  // Find, then a scan of the unsorted tail; -1 when absent.
  int IndexOf(const String& s) const override;
  // Sorts every item; the whole list is then the sorted prefix.
  void CustomSort(const TStringListSortCompare& compare) override;
  void Sort();

  int AddObject(const String& s, TObject* object) override;
  void Insert(int index, const String& s) override;
  void Delete(int index) override;
  void Clear() override;
  void Exchange(int index1, int index2) override;
  void Move(int curIndex, int newIndex) override;

  int SortedCount() const { return sortedCount_; }

 protected:
  int CompareStrings(const String& a, const String& b) const override;
  void Put(int index, const String& s) override;

 private:
  int sortedCount_ = 0;
};

// Compares an item with a key (or with another item): negative, zero or positive.
using TListFastCompare = std::function<int(const void* item, const void* key)>;

class TListFast : public TList {
 public:
  explicit TListFast(TListFastCompare compare) : compare_(std::move(compare)) {}
  String ClassName() const override { return u"TListFast"; }

  bool Find(const void* key, int& index) const;
  int IndexOfValue(const void* key) const;
  // Sorts all items when the sorted prefix does not cover them.
  void Sort();
  using TList::Sort;
  void Insert(int index, void* item);
  void Delete(int index) override;
  void Clear() override;

  int SortedCount() const { return sortedCount_; }

 private:
  TListFastCompare compare_;
  int sortedCount_ = 0;
};

// A memory stream that reads and writes byte strings.
class TStringMemoryStream : public TMemoryStream {
 public:
  String ClassName() const override { return u"TStringMemoryStream"; }
  // Writes every byte at the position; returns the number written.
  std::int64_t WriteString(const RawByteString& s);
  // Sizes s to count, reads up to count bytes into it and returns the number read; s keeps the
  // full length.
  std::int64_t ReadString(RawByteString& s, std::int64_t count);
};
