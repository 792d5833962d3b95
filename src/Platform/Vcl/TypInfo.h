#pragma once
// By-name access to the published members of a class: values, sub-objects and events. Which class
// publishes what is decided where each class is described, so "does this control have an OnChange"
// has the same answer as on the original platform.

#include "Platform/Rtl/Variant.h"
#include "Platform/Vcl/Component.h"

#include <concepts>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

namespace vcl {

enum class TTypeKind { Integer, Boolean, Float, Text, Variant, Class, Method };

// An event handler of any event type, as read from or written into an event property.
class TMethodValue {
 public:
  TMethodValue() = default;

  template <class E>
  static TMethodValue From(const E& event) {
    TMethodValue m;
    m.type_ = &typeid(E);
    // Most events of a hooked window are empty: they are read and saved by the thousand, so an
    // empty one holds nothing, and an assigned one shares the event's own state.
    if constexpr (kShares<E>) {
      m.equal_ = &E::SameShared;
      if (!event) return m;
      m.event_ = event.Shared();
    } else {
      m.equal_ = [](const void* a, const void* b) { return *static_cast<const E*>(a) == *static_cast<const E*>(b); };
      if (!event) return m;
      m.event_ = std::make_shared<const E>(event);
    }
    m.assigned_ = true;
    return m;
  }

  // The handler as its event type; an empty event for an empty value. Raises EPropertyError when
  // the value holds an event of another type.
  template <class E>
  E As() const {
    if (type_ != nullptr && *type_ != typeid(E)) TypeMismatch();
    if (!event_) return E();
    if constexpr (kShares<E>)
      return E::FromShared(event_);
    else
      return *static_cast<const E*>(event_.get());
  }

  bool Assigned() const { return assigned_; }
  const std::type_info* EventType() const { return type_; }

  friend bool operator==(const TMethodValue& a, const TMethodValue& b) {
    if (!a.assigned_ || !b.assigned_) return a.assigned_ == b.assigned_;
    return *a.type_ == *b.type_ && a.equal_(a.event_.get(), b.event_.get());
  }

 private:
  template <class E>
  static constexpr bool kShares = requires(const E& e, std::shared_ptr<const void> p) {
    { e.Shared() } -> std::same_as<std::shared_ptr<const void>>;
    { E::FromShared(p) } -> std::same_as<E>;
  };

  [[noreturn]] static void TypeMismatch();

  const std::type_info* type_ = nullptr;
  std::shared_ptr<const void> event_;
  bool assigned_ = false;
  bool (*equal_)(const void*, const void*) = nullptr;
};

// One published member.
struct TPropInfo {
  String Name;
  TTypeKind Kind = TTypeKind::Integer;
  const std::type_info* MethodType = nullptr;  // Method: the event type
  const TMetaClass* PropClass = nullptr;       // Class: the declared class of the sub-object
  std::function<Variant(const TPersistent&)> GetValue;
  std::function<void(TPersistent&, const Variant&)> SetValue;  // empty for read-only members
  std::function<TPersistent*(const TPersistent&)> GetObject;
  std::function<TMethodValue(const TPersistent&)> GetMethod;
  std::function<void(TPersistent&, const TMethodValue&)> SetMethod;
};

class TPropertyList {
 public:
  void Add(TPropInfo info) { items_.push_back(std::move(info)); }
  const TPropInfo* Find(std::u16string_view name) const;
  const std::vector<TPropInfo>& Items() const { return items_; }

 private:
  std::vector<TPropInfo> items_;
};

}  // namespace vcl

// The member of that name (letter case ignored), the class's own first and then its bases'; nullptr
// when the class does not publish it. A dotted path ("Properties.ReadOnly") walks sub-objects.
const vcl::TPropInfo* GetPropInfo(const TPersistent* instance, std::u16string_view path);
bool IsPublishedProp(const TPersistent* instance, std::u16string_view path);
// Every published member of the instance's class, bases first.
std::vector<const vcl::TPropInfo*> GetPropList(const TPersistent* instance);

// Value members. Raise EPropertyError for a missing member or one of another kind.
Variant GetPropValue(const TPersistent* instance, std::u16string_view path);
void SetPropValue(TPersistent* instance, std::u16string_view path, const Variant& value);
// Sub-object members; nullptr when the sub-object is not there.
TPersistent* GetObjectProp(const TPersistent* instance, std::u16string_view path);
// Event members.
vcl::TMethodValue GetMethodProp(const TPersistent* instance, std::u16string_view path);
void SetMethodProp(TPersistent* instance, std::u16string_view path, const vcl::TMethodValue& value);

template <class E>
E GetEventProp(const TPersistent* instance, std::u16string_view path) {
  return GetMethodProp(instance, path).template As<E>();
}
template <class E>
void SetEventProp(TPersistent* instance, std::u16string_view path, const E& event) {
  SetMethodProp(instance, path, vcl::TMethodValue::From(event));
}
