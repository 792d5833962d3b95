#pragma once
// The first item of every name in a list, found by a name compared without regard to letter case
// in constant time, so that a list of hundreds of named items is not walked once per lookup or per
// added item. The owner of the list keeps it up to date as items are appended, removed or renamed;
// where two items share a name, a change the index cannot follow cheaply (the first of a shared
// name removed or renamed, an item renamed onto another's name) answers false, and the owner drops
// the index and builds it again when it next looks a name up.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rtl {

// Fold maps a character to the form in which two names compare equal (its upper case).
template <class Item, char16_t (*Fold)(char16_t)>
class TNameIndex {
 public:
  // Lists shorter than this are walked: an index would cost more than it saves.
  static constexpr std::size_t kFromItems = 24;

  template <class NameOf>
  TNameIndex(const std::vector<Item*>& list, NameOf nameOf) {
    map_.reserve(list.size());
    for (Item* item : list) Added(item, nameOf(item));
  }

  Item* Find(std::u16string_view name) const {
    const auto it = map_.find(name);
    return it != map_.end() ? it->second : nullptr;
  }

  // The item was appended to the list: the first of its name only when none came before it.
  bool Added(Item* item, std::u16string_view name) {
    if (name.empty()) return true;
    if (!map_.try_emplace(std::u16string(name), item).second) shared_ = true;
    return true;
  }

  bool Removed(Item* item, std::u16string_view name) {
    if (name.empty()) return true;
    const auto it = map_.find(name);
    if (it == map_.end() || it->second != item) return true;
    map_.erase(it);
    // Another item of the name may now be the first, wherever it stands in the list.
    return !shared_;
  }

  bool Renamed(Item* item, std::u16string_view from, std::u16string_view to) {
    if (!Removed(item, from)) return false;
    if (to.empty()) return true;
    // An item of the name may stand before or after this one in the list.
    return map_.try_emplace(std::u16string(to), item).second;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view s) const {
      std::size_t h = 14695981039346656037ull;
      for (char16_t c : s) h = (h ^ Fold(c)) * 1099511628211ull;
      return h;
    }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
      return true;
    }
  };

  std::unordered_map<std::u16string, Item*, Hash, Equal> map_;
  bool shared_ = false;  // some name is held by more than one item
};

}  // namespace rtl
