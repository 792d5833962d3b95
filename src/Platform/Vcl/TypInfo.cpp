/*
 * Finds published properties and events by name at run time and reads or writes them, dotted paths
 * such as "Font.Color" included. A path is first walked to the object holding its last member,
 * then that member is looked up in an index built once per class and shared by all threads.
 * GetPropInfo and IsPublishedProp answer a missing member with null or false, while the getters
 * and setters throw EPropertyError.
 */
#include "Platform/Vcl/TypInfo.h"

#include "Platform/Rtl/NameIndex.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace vcl {

void TMethodValue::TypeMismatch() { throw EPropertyError(u"Event handler of another type"); }

const TPropInfo* TPropertyList::Find(std::u16string_view name) const {
  // Ignores case and searches this one list only, without the base classes. The pointer refers
  // into the list, so it holds only while the list is left unchanged.
  for (const TPropInfo& p : items_)
    if (SameText(p.Name, name)) return &p;
  return nullptr;
}

namespace {

// Folds ASCII letters only, such as 'a' (97) to 'A' (65). Other characters must match exactly.
char16_t FoldName(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Every member a class publishes, its bases' included: the first of a name in the class's own
// list, then in its bases' lists, nearest first.
using TPropertyIndex = rtl::TNameIndex<const TPropInfo, &FoldName>;

std::unique_ptr<TPropertyIndex> IndexOf(const TMetaClass& meta) {
  std::vector<const TPropInfo*> list;
  for (const TMetaClass* m = &meta; m != nullptr; m = m->ClassParent())
    for (const TPropInfo& p : m->OwnProperties().Items()) list.push_back(&p);
  return std::make_unique<TPropertyIndex>(list, [](const TPropInfo* p) { return std::u16string_view(p->Name); });
}

}  // namespace

}  // namespace vcl

namespace {

// Controls are hooked member by member, so a member is found in constant time, not by walking
// each class's list up the chain. The indexes live as long as the classes, which are never freed.
const vcl::TPropInfo* FindOwn(const TPersistent& instance, std::u16string_view name) {
  // Guards the map while an index is looked up or built. The search itself runs outside the lock:
  // a finished index is not changed any more, and it stays at its address even when the map grows.
  static std::mutex lock;
  static std::unordered_map<const TMetaClass*, std::unique_ptr<vcl::TPropertyIndex>> indexes;
  const TMetaClass& meta = instance.ClassType();
  const vcl::TPropertyIndex* index = nullptr;
  {
    const std::lock_guard hold(lock);
    auto& slot = indexes[&meta];
    // Built at the first lookup for a class and then kept. Members added to a class's list after
    // that would not be found.
    if (!slot) slot = vcl::IndexOf(meta);
    index = slot.get();
  }
  return index->Find(name);
}

// Walks a dotted path to the object that holds its last member; nullptr when a step is missing.
const TPersistent* Walk(const TPersistent* instance, std::u16string_view& path) {
  // Shortens the caller's path as it goes. For "Font.Color" it finds Font, steps into that object,
  // leaves "Color" in path and returns the font. A path without a dot returns the instance itself.
  for (;;) {
    if (instance == nullptr) return nullptr;
    std::size_t dot = path.find(u'.');
    if (dot == std::u16string_view::npos) return instance;
    const vcl::TPropInfo* p = FindOwn(*instance, path.substr(0, dot));
    // Only a member of kind Class has an object to step into, so the kind is tested before
    // GetObject is called.
    if (p == nullptr || p->Kind != vcl::TTypeKind::Class) return nullptr;
    instance = p->GetObject(*instance);
    path = path.substr(dot + 1);
  }
}

struct Target {
  TPersistent* object;
  const vcl::TPropInfo* info;
};

// Finds the member and checks that it fits the caller's use. Class and Method must match exactly;
// any other wanted kind stands for every value kind, which is why the value functions pass
// Variant.
Target Resolve(const TPersistent* instance, std::u16string_view path, vcl::TTypeKind wanted) {
  // Walk consumes its argument, so it gets a copy and the error messages can still name the full
  // path.
  std::u16string_view rest = path;
  const TPersistent* holder = Walk(instance, rest);
  const vcl::TPropInfo* info = holder != nullptr ? FindOwn(*holder, rest) : nullptr;
  if (info == nullptr) throw EPropertyError(u"Property " + String(path) + u" does not exist");
  bool isValue = info->Kind != vcl::TTypeKind::Class && info->Kind != vcl::TTypeKind::Method;
  bool wantValue = wanted != vcl::TTypeKind::Class && wanted != vcl::TTypeKind::Method;
  if (isValue != wantValue || (!wantValue && info->Kind != wanted))
    throw EPropertyError(u"Property " + String(path) + u" is of another kind");
  // Target serves readers and writers alike, so constness is dropped here. The writing functions
  // take a non-const instance themselves.
  return {const_cast<TPersistent*>(holder), info};
}

}  // namespace

const vcl::TPropInfo* GetPropInfo(const TPersistent* instance, std::u16string_view path) {
  const TPersistent* holder = Walk(instance, path);
  return holder != nullptr ? FindOwn(*holder, path) : nullptr;
}

bool IsPublishedProp(const TPersistent* instance, std::u16string_view path) {
  return GetPropInfo(instance, path) != nullptr;
}

std::vector<const vcl::TPropInfo*> GetPropList(const TPersistent* instance) {
  std::vector<const TMetaClass*> chain;
  for (const TMetaClass* m = &instance->ClassType(); m != nullptr; m = m->ClassParent()) chain.push_back(m);
  std::vector<const vcl::TPropInfo*> result;
  // Goes from the root class down, so inherited members come first. A name published at two levels
  // appears twice, whereas a lookup by name yields only the nearest one. The instance must not be
  // null.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (const vcl::TPropInfo& p : (*it)->OwnProperties().Items()) result.push_back(&p);
  return result;
}

Variant GetPropValue(const TPersistent* instance, std::u16string_view path) {
  Target t = Resolve(instance, path, vcl::TTypeKind::Variant);
  return t.info->GetValue(*t.object);
}

void SetPropValue(TPersistent* instance, std::u16string_view path, const Variant& value) {
  Target t = Resolve(instance, path, vcl::TTypeKind::Variant);
  // A property without a setter is read-only. The test comes before the call, so nothing has
  // changed when this throws.
  if (!t.info->SetValue) throw EPropertyError(u"Property " + String(path) + u" is read-only");
  t.info->SetValue(*t.object, value);
}

TPersistent* GetObjectProp(const TPersistent* instance, std::u16string_view path) {
  Target t = Resolve(instance, path, vcl::TTypeKind::Class);
  return t.info->GetObject(*t.object);
}

vcl::TMethodValue GetMethodProp(const TPersistent* instance, std::u16string_view path) {
  Target t = Resolve(instance, path, vcl::TTypeKind::Method);
  return t.info->GetMethod(*t.object);
}

void SetMethodProp(TPersistent* instance, std::u16string_view path, const vcl::TMethodValue& value) {
  Target t = Resolve(instance, path, vcl::TTypeKind::Method);
  t.info->SetMethod(*t.object, value);
}
