#pragma once
// Variant: the original's dynamically typed value, as far as the client uses it: Unassigned, Null,
// Boolean, 32- and 64-bit integers, Double, Currency, date-time, text (String and 8-bit AnsiString)
// and one-dimensional arrays of variants. Copies are plain value copies; arrays are copied deeply,
// like the original's.
//
// Two kinds of comparison:
// - VarCompareValue / VarSameValue follow the original: mixed types are converted (a text against a
//   number is read as a number, which may raise EVariantError), Null and Unassigned equal only
//   themselves.
// - ==, <, <=> and CompareVariants never raise and form a total order for sorting and containers:
//   Unassigned < Null < Boolean < numbers (integers, Double, Currency and date-time by value) < text
//   < arrays. So Variant(1) != Variant(u"1"), unlike VarSameValue.

#include "Platform/Rtl/Currency.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/SysUtils.h"

#include <compare>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

using TVarType = std::uint16_t;

inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varOleStr = 0x0008;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;
inline constexpr TVarType varShortInt = 0x0010;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varWord = 0x0012;
inline constexpr TVarType varLongWord = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varString = 0x0100;
inline constexpr TVarType varUString = 0x0102;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;

namespace rtl {
struct VariantAccess;
}

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

// The values Null and Unassigned, usable wherever a Variant is expected: `v = Null;`.
struct VarNullT {
  explicit constexpr VarNullT() = default;
};
struct VarEmptyT {
  explicit constexpr VarEmptyT() = default;
};
inline constexpr VarNullT Null{};
inline constexpr VarEmptyT Unassigned{};

class Variant {
 public:
  Variant() noexcept = default;  // Unassigned
  Variant(VarEmptyT) noexcept {}
  Variant(VarNullT) noexcept : value_(NullValue{}) {}
  Variant(bool v) noexcept : value_(v) {}
  // Integers up to 32 bits are held as varInteger, wider ones (and unsigned 32-bit) as varInt64.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
             !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>)
  Variant(T v) noexcept {
    if constexpr (sizeof(T) < sizeof(std::int32_t) || (sizeof(T) == sizeof(std::int32_t) && std::is_signed_v<T>))
      value_ = static_cast<std::int32_t>(v);
    else
      value_ = static_cast<std::int64_t>(v);
  }
  Variant(double v) noexcept : value_(v) {}
  Variant(Currency v) noexcept : value_(v) {}
  Variant(String v) noexcept : value_(std::move(v)) {}
  Variant(const char16_t* v) : value_(String(v)) {}
  Variant(std::u16string_view v) : value_(String(v)) {}
  Variant(AnsiString v) noexcept : value_(std::move(v)) {}
  // An 8-bit literal is ambiguous between text and bytes: say which with String or AnsiString.
  Variant(const char*) = delete;

  static Variant FromDateTime(TDateTime v) {
    Variant r;
    r.value_ = DateValue{v};
    return r;
  }

  TVarType VarType() const;
  bool IsEmpty() const { return value_.index() == 0; }
  bool IsNull() const { return std::holds_alternative<NullValue>(value_); }
  bool IsArray() const { return std::holds_alternative<ArrayValue>(value_); }

  // Conversions by the original's rules; each raises EVariantError, in the user's words, when the
  // value does not convert ("значение (Null) нельзя преобразовать в число") or does not fit
  // ("значение (число) не помещается в целое число"). Unassigned gives 0, false or empty text; Null raises. True is -1 as a number.
  // Texts are read with the process's FormatSettings; reals become integers by rounding, halves to even.
  int AsInteger() const;
  std::int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  String AsString() const;
  AnsiString AsAnsiString() const;  // text in Windows-1251; an AnsiString as it is
  TDateTime AsDateTime() const;
  Currency AsCurrency() const;

  // The String held, without a copy; nullptr when the variant holds anything else.
  const String* StringIf() const { return std::get_if<String>(&value_); }

  // Array elements by the array's own bounds; raise EVariantError when not an array or out of bounds.
  const Variant& operator[](int index) const;
  Variant& operator[](int index);

  friend bool operator==(const Variant& a, const Variant& b);
  friend std::weak_ordering operator<=>(const Variant& a, const Variant& b);

 private:
  friend struct rtl::VariantAccess;

  struct NullValue {};
  struct DateValue {
    double value;
  };
  struct ArrayValue {
    int low = 0;
    std::vector<Variant> items;
  };
  using Value = std::variant<std::monostate, NullValue, bool, std::int32_t, std::int64_t, double, Currency, DateValue,
                             String, AnsiString, ArrayValue>;

  [[noreturn]] void CannotConvert(TVarType target) const;
  [[noreturn]] void Overflow(TVarType target) const;
  const Variant& Element(int index) const;

  Value value_;
};

inline TVarType VarType(const Variant& v) { return v.VarType(); }
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsClear(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsArray(const Variant& v) { return v.IsArray(); }
// Ordinal (Boolean included, as in the original) or floating (Double, Currency); not date-time.
bool VarIsNumeric(const Variant& v);
bool VarIsStr(const Variant& v);  // String or AnsiString

inline Variant VarFromDateTime(TDateTime v) { return Variant::FromDateTime(v); }
inline TDateTime VarToDateTime(const Variant& v) { return v.AsDateTime(); }
// Null gives empty text (or the fallback); everything else converts as AsString.
String VarToStr(const Variant& v);
String VarToStrDef(const Variant& v, const String& fallback);

// An array of Unassigned elements indexed low..high (high = low - 1 makes an empty one).
Variant VarArrayCreate(int low, int high);
// An array of the given values indexed from 0: VarArrayOf({id, u"Name"}).
Variant VarArrayOf(std::initializer_list<Variant> values);
// dim is 1 for the one-dimensional arrays held here.
int VarArrayLowBound(const Variant& v, int dim);
int VarArrayHighBound(const Variant& v, int dim);

// The original's comparison (see the top of this file). Arrays raise EVariantError.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
bool VarSameValue(const Variant& a, const Variant& b);

namespace rtl {
// The total order of ==, < and <=>, as -1, 0 or 1; texts optionally compared without letter case.
int CompareVariants(const Variant& a, const Variant& b, bool caseInsensitive = false);
}  // namespace rtl
