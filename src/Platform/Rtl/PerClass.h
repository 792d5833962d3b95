#pragma once
// A fact about an object's class, worked out once per class and thread: a failed dynamic_cast walks
// the class's whole chain, and a window of thousands of components has a handful of classes. Fact
// is a type with a static Of(const T&) that works the fact out; each Fact keeps its own answers.

#include <typeinfo>
#include <utility>
#include <vector>

namespace rtl {

template <class Fact, class T>
auto PerClass(const T& object) {
  using Value = decltype(Fact::Of(object));
  thread_local std::vector<std::pair<const std::type_info*, Value>> known;
  const std::type_info* type = &typeid(object);
  for (const auto& [k, value] : known)
    if (k == type) return value;
  const Value value = Fact::Of(object);
  known.emplace_back(type, value);
  return value;
}

}  // namespace rtl
