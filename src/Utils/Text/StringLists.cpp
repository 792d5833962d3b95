#include "Utils/Text/StringLists.h"

#include <algorithm>

bool TStringListFast::Find(const String& s, int& index) const {
  return rtl::FindFirstSorted(
      std::min(sortedCount_, Count()), [&](int i) { return CompareStrings(ItemText(i), s); }, index);
}

int TStringListFast::IndexOf(const String& s) const {
  int index = 0;
  if (Find(s, index)) return index;
  for (int i = sortedCount_; i < Count(); ++i)
    if (CompareStrings(ItemText(i), s) == 0) return i;
  return -1;
}

void TStringListFast::CustomSort(const TStringListSortCompare& compare) {
  // The base leaves a Sorted list alone; this one always sorts, so the prefix covers everything.
  const bool wasSorted = Sorted();
  if (wasSorted) SetSorted(false);
  TStringList::CustomSort(compare);
  if (wasSorted) SetSorted(true);
  sortedCount_ = Count();
}

void TStringListFast::Sort() {
  CustomSort([](TStringList* list, int a, int b) {
    auto* self = static_cast<TStringListFast*>(list);
    return self->CompareStrings(self->ItemText(a), self->ItemText(b));
  });
}

int TStringListFast::AddObject(const String& s, TObject* object) {
  const int index = TStringList::AddObject(s, object);
  if (Sorted()) sortedCount_ = Count();
  return index;
}

void TStringListFast::Insert(int index, const String& s) {
  TStringList::Insert(index, s);
  sortedCount_ = std::min(sortedCount_, index);
}

void TStringListFast::Delete(int index) {
  TStringList::Delete(index);
  sortedCount_ = 0;
}

void TStringListFast::Clear() {
  TStringList::Clear();
  sortedCount_ = 0;
}

void TStringListFast::Exchange(int index1, int index2) {
  TStringList::Exchange(index1, index2);
  sortedCount_ = std::min(sortedCount_, std::min(index1, index2));
}

void TStringListFast::Move(int curIndex, int newIndex) {
  TStringList::Move(curIndex, newIndex);
  sortedCount_ = std::min(sortedCount_, std::min(curIndex, newIndex));
}

void TStringListFast::Put(int index, const String& s) {
  TStringList::Put(index, s);
  sortedCount_ = std::min(sortedCount_, index);
}

int TStringListFast::CompareStrings(const String& a, const String& b) const {
  return CaseSensitive() ? a.compare(b) : CompareText(a, b);
}

bool TListFast::Find(const void* key, int& index) const {
  return rtl::FindFirstSorted(std::min(sortedCount_, Count()), [&](int i) { return compare_(Items(i), key); }, index);
}

int TListFast::IndexOfValue(const void* key) const {
  int index = 0;
  if (Find(key, index)) return index;
  for (int i = sortedCount_; i < Count(); ++i)
    if (compare_(Items(i), key) == 0) return i;
  return -1;
}

void TListFast::Sort() {
  if (sortedCount_ == Count()) return;
  TList::Sort([this](void* a, void* b) { return compare_(a, b); });
  sortedCount_ = Count();
}

void TListFast::Insert(int index, void* item) {
  TList::Insert(index, item);
  sortedCount_ = std::min(sortedCount_, index);
}

void TListFast::Delete(int index) {
  TList::Delete(index);
  if (sortedCount_ > 0) --sortedCount_;
}

void TListFast::Clear() {
  TList::Clear();
  sortedCount_ = 0;
}

std::int64_t TStringMemoryStream::WriteString(const RawByteString& s) {
  return Write(s.data(), static_cast<std::int64_t>(s.size()));
}

std::int64_t TStringMemoryStream::ReadString(RawByteString& s, std::int64_t count) {
  if (count < 0) count = 0;
  s.assign(static_cast<std::size_t>(count), '\0');
  return Read(s.data(), count);
}
