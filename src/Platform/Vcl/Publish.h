#pragma once
// Helpers that describe the published members of a class. Included only by the .cpp files that
// describe classes.

#include "Platform/Vcl/TypInfo.h"

#include <type_traits>

namespace vcl {

namespace detail {

template <class T>
Variant ToVariant(const T& value) {
  if constexpr (std::is_same_v<T, bool>)
    return Variant(value);
  else if constexpr (std::is_same_v<T, char16_t>)
    return Variant(value == 0 ? String() : String(1, value));
  else if constexpr (std::is_enum_v<T>)
    return Variant(static_cast<int>(value));
  else if constexpr (std::is_integral_v<T>)
    return Variant(value);
  else if constexpr (std::is_floating_point_v<T>)
    return Variant(static_cast<double>(value));
  else if constexpr (std::is_same_v<T, Variant>)
    return value;
  else if constexpr (std::is_same_v<T, String>)
    return Variant(value);
  else
    return Variant(static_cast<int>(value.Bits()));  // small sets
}

template <class T>
T FromVariant(const Variant& value) {
  if constexpr (std::is_same_v<T, bool>)
    return value.AsBoolean();
  else if constexpr (std::is_same_v<T, char16_t>) {
    String s = value.AsString();
    return s.empty() ? char16_t(0) : s[0];
  }
  else if constexpr (std::is_enum_v<T>)
    return static_cast<T>(value.AsInteger());
  else if constexpr (std::is_integral_v<T>)
    return static_cast<T>(value.AsInt64());
  else if constexpr (std::is_floating_point_v<T>)
    return static_cast<T>(value.AsDouble());
  else if constexpr (std::is_same_v<T, Variant>)
    return value;
  else if constexpr (std::is_same_v<T, String>)
    return value.AsString();
  else
    return T::FromBits(static_cast<unsigned>(value.AsInteger()));
}

template <class T>
constexpr TTypeKind KindOf() {
  if constexpr (std::is_same_v<T, bool>)
    return TTypeKind::Boolean;
  else if constexpr (std::is_same_v<T, char16_t>)
    return TTypeKind::Text;
  else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
    return TTypeKind::Integer;
  else if constexpr (std::is_floating_point_v<T>)
    return TTypeKind::Float;
  else if constexpr (std::is_same_v<T, String>)
    return TTypeKind::Text;
  else if constexpr (std::is_same_v<T, Variant>)
    return TTypeKind::Variant;
  else
    return TTypeKind::Integer;
}

}  // namespace detail

// Describes the published members of class C.
template <class C>
class TPublisher {
 public:
  explicit TPublisher(TPropertyList& list) : list_(list) {}

  // A value read and written through member functions (of C or of a base of C).
  template <class B, class G, class S>
    requires std::is_base_of_v<B, C>
  TPublisher& Value(const char16_t* name, G (B::*get)() const, void (B::*set)(S)) {
    using T = std::remove_cvref_t<G>;
    TPropInfo p;
    p.Name = name;
    p.Kind = detail::KindOf<T>();
    p.GetValue = [get](const TPersistent& o) { return detail::ToVariant<T>((static_cast<const C&>(o).*get)()); };
    p.SetValue = [set](TPersistent& o, const Variant& v) { (static_cast<C&>(o).*set)(detail::FromVariant<T>(v)); };
    list_.Add(std::move(p));
    return *this;
  }

  template <class B, class G>
    requires std::is_base_of_v<B, C>
  TPublisher& ReadOnlyValue(const char16_t* name, G (B::*get)() const) {
    using T = std::remove_cvref_t<G>;
    TPropInfo p;
    p.Name = name;
    p.Kind = detail::KindOf<T>();
    p.GetValue = [get](const TPersistent& o) { return detail::ToVariant<T>((static_cast<const C&>(o).*get)()); };
    list_.Add(std::move(p));
    return *this;
  }

  // A sub-object (font, editor properties, style ...).
  template <class B, class T>
    requires std::is_base_of_v<B, C>
  TPublisher& Object(const char16_t* name, T* (B::*get)() const) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Class;
    p.PropClass = &T::StaticClass();
    p.GetObject = [get](const TPersistent& o) -> TPersistent* { return (static_cast<const C&>(o).*get)(); };
    list_.Add(std::move(p));
    return *this;
  }

  // An event held in a public member.
  template <class B, class E>
    requires std::is_base_of_v<B, C>
  TPublisher& Event(const char16_t* name, E B::*member) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Method;
    p.MethodType = &typeid(E);
    p.GetMethod = [member](const TPersistent& o) { return TMethodValue::From(static_cast<const C&>(o).*member); };
    p.SetMethod = [member](TPersistent& o, const TMethodValue& v) { static_cast<C&>(o).*member = v.template As<E>(); };
    list_.Add(std::move(p));
    return *this;
  }

 private:
  TPropertyList& list_;
};

}  // namespace vcl
