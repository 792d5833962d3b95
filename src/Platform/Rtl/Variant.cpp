#include "Platform/Rtl/Variant.h"

#include <cmath>
#include <limits>
#include <utility>

namespace rtl {

// Private access for the free functions of this file.
struct VariantAccess {
  using Value = Variant::Value;
  using NullValue = Variant::NullValue;
  using DateValue = Variant::DateValue;
  using ArrayValue = Variant::ArrayValue;
  static const Value& Of(const Variant& v) { return v.value_; }
  static Value& Of(Variant& v) { return v.value_; }
};

}  // namespace rtl

namespace {

using Access = rtl::VariantAccess;

// Indexes of the alternatives of Variant::Value.
enum Kind : std::size_t { kEmpty, kNull, kBool, kInt32, kInt64, kDouble, kCurrency, kDate, kUString, kAString, kArray };

Kind KindOf(const Variant& v) { return static_cast<Kind>(Access::Of(v).index()); }

bool IsText(Kind k) { return k == kUString || k == kAString; }
bool IsIntegral(Kind k) { return k == kInt32 || k == kInt64; }

// A type as the user reads it in a message: the client speaks Russian wherever a conversion fails.
String TypeName(TVarType type) {
  if (type & varArray) return u"массив";
  static const std::pair<TVarType, const char16_t*> kWords[] = {
      {varEmpty, u"пустое значение"}, {varNull, u"Null"},           {varBoolean, u"логическое значение"}, {varVariant, u"значение"},
      {varSmallint, u"целое число"},  {varInteger, u"целое число"}, {varShortInt, u"целое число"},        {varByte, u"целое число"},
      {varWord, u"целое число"},      {varLongWord, u"целое число"}, {varInt64, u"целое число"},          {varSingle, u"число"},
      {varDouble, u"число"},          {varCurrency, u"денежная сумма"}, {varDate, u"дата"},               {varOleStr, u"текст"},
      {varString, u"текст"},          {varUString, u"текст"},
  };
  for (const auto& [kind, word] : kWords)
    if (kind == type) return word;
  return u"значение типа $" + IntToHex(type, 4);
}

// The type a value was to become, in the accusative the message's "в" asks for ("в дату").
String TargetName(TVarType type) {
  if (type == varDate) return u"дату";
  if (type == varCurrency) return u"денежную сумму";
  return TypeName(type);
}

String Text(const Variant& v) {
  const auto& value = Access::Of(v);
  if (const auto* s = std::get_if<String>(&value)) return *s;
  return rtl::AnsiToString(std::get<AnsiString>(value));
}

// Rounds to the nearest integer, halves to even (the FPU's default mode); false when out of range.
bool RoundToInt64(double d, std::int64_t& out) {
  const double r = std::nearbyint(d);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
  out = static_cast<std::int64_t>(r);
  return true;
}

std::int64_t CurrencyToInt64(Currency c) {
  const std::int64_t s = c.Scaled();
  std::int64_t q = s / Currency::kScale;
  const std::int64_t r = s % Currency::kScale;
  const std::int64_t twice = (r < 0 ? -r : r) * 2;
  if (twice > Currency::kScale || (twice == Currency::kScale && (q & 1) != 0)) q += s < 0 ? -1 : 1;
  return q;
}

int Sign(auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); }

TVariantRelationship Relation(int c) { return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual); }

// Numbers of either exact kind (integers, Currency) compared without rounding.
__int128 ScaledExact(const Variant& v) {
  const auto& value = Access::Of(v);
  switch (value.index()) {
    case kInt32: return static_cast<__int128>(std::get<std::int32_t>(value)) * Currency::kScale;
    case kInt64: return static_cast<__int128>(std::get<std::int64_t>(value)) * Currency::kScale;
    default: return std::get<Currency>(value).Scaled();
  }
}

long double NumberOf(const Variant& v) {
  const auto& value = Access::Of(v);
  switch (value.index()) {
    case kBool: return std::get<bool>(value) ? -1 : 0;
    case kInt32: return std::get<std::int32_t>(value);
    case kInt64: return static_cast<long double>(std::get<std::int64_t>(value));
    case kDouble: return std::get<double>(value);
    case kCurrency: return static_cast<long double>(std::get<Currency>(value).Scaled()) / Currency::kScale;
    case kDate: return std::get<Access::DateValue>(value).value;
    default: return 0;
  }
}

// -1, 0, 1, or 2 when unordered (NaN).
int CompareNumbers(const Variant& a, const Variant& b) {
  const Kind ka = KindOf(a), kb = KindOf(b);
  const bool exactA = IsIntegral(ka) || ka == kCurrency, exactB = IsIntegral(kb) || kb == kCurrency;
  if (exactA && exactB) return Sign(ScaledExact(a), ScaledExact(b));
  const long double x = NumberOf(a), y = NumberOf(b);
  if (std::isnan(x) || std::isnan(y)) return 2;
  return Sign(x, y);
}

int Category(Kind k) {
  switch (k) {
    case kEmpty: return 0;
    case kNull: return 1;
    case kBool: return 2;
    case kUString:
    case kAString: return 4;
    case kArray: return 5;
    default: return 3;
  }
}

}  // namespace

TVarType Variant::VarType() const {
  static constexpr TVarType kTypes[] = {varEmpty, varNull,     varBoolean, varInteger, varInt64,          varDouble,
                                        varCurrency, varDate, varUString, varString, varArray | varVariant};
  return kTypes[value_.index()];
}

void Variant::CannotConvert(TVarType target) const {
  throw EVariantError(u"значение (" + TypeName(VarType()) + u") нельзя преобразовать в " + TargetName(target));
}

void Variant::Overflow(TVarType target) const {
  throw EVariantError(u"значение (" + TypeName(VarType()) + u") не помещается в " + TargetName(target));
}

namespace {

std::int64_t ToInteger(const Variant& v, TVarType target, std::int64_t low, std::int64_t high,
                       void (Variant::*cannot)(TVarType) const, void (Variant::*overflow)(TVarType) const) {
  const auto& value = Access::Of(v);
  std::int64_t r = 0;
  switch (value.index()) {
    case kEmpty: return 0;
    case kBool: return std::get<bool>(value) ? -1 : 0;
    case kInt32: r = std::get<std::int32_t>(value); break;
    case kInt64: r = std::get<std::int64_t>(value); break;
    case kCurrency: r = CurrencyToInt64(std::get<Currency>(value)); break;
    case kDouble:
    case kDate:
      if (!RoundToInt64(static_cast<double>(NumberOf(v)), r)) (v.*overflow)(target);
      break;
    case kUString:
    case kAString: {
      const String s = Text(v);
      if (TryStrToInt64(s, r)) break;
      double d = 0;
      if (!TryStrToFloat(s, d, FormatSettings)) (v.*cannot)(target);
      if (!RoundToInt64(d, r)) (v.*overflow)(target);
      break;
    }
    default: (v.*cannot)(target);
  }
  if (r < low || r > high) (v.*overflow)(target);
  return r;
}

}  // namespace

int Variant::AsInteger() const {
  // The usual case, without the general conversion.
  if (const auto* i = std::get_if<std::int32_t>(&value_)) return *i;
  return static_cast<int>(ToInteger(*this, varInteger, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max(), &Variant::CannotConvert,
                                    &Variant::Overflow));
}

std::int64_t Variant::AsInt64() const {
  return ToInteger(*this, varInt64, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                   &Variant::CannotConvert, &Variant::Overflow);
}

double Variant::AsDouble() const {
  switch (value_.index()) {
    case kEmpty: return 0;
    case kNull:
    case kArray: CannotConvert(varDouble);
    case kUString:
    case kAString: {
      double d = 0;
      if (!TryStrToFloat(Text(*this), d, FormatSettings)) CannotConvert(varDouble);
      return d;
    }
    default: return static_cast<double>(NumberOf(*this));
  }
}

bool Variant::AsBoolean() const {
  switch (value_.index()) {
    case kEmpty: return false;
    case kNull:
    case kArray: CannotConvert(varBoolean);
    case kBool: return std::get<bool>(value_);
    case kCurrency: return std::get<Currency>(value_).Scaled() != 0;
    case kUString:
    case kAString: {
      const String s = Text(*this);
      if (SameText(s, u"True")) return true;
      if (SameText(s, u"False")) return false;
      double d = 0;
      if (!TryStrToFloat(s, d, FormatSettings)) CannotConvert(varBoolean);
      return d != 0;
    }
    default: return NumberOf(*this) != 0;
  }
}

String Variant::AsString() const {
  switch (value_.index()) {
    case kEmpty: return {};
    case kBool: return std::get<bool>(value_) ? u"True" : u"False";
    case kInt32: return IntToStr(std::get<std::int32_t>(value_));
    case kInt64: return IntToStr(std::get<std::int64_t>(value_));
    case kDouble: return FloatToStr(std::get<double>(value_));
    case kCurrency: return CurrToStr(std::get<Currency>(value_));
    case kDate: return DateTimeToStr(std::get<DateValue>(value_).value);
    case kUString:
    case kAString: return Text(*this);
    default: CannotConvert(varUString);
  }
}

AnsiString Variant::AsAnsiString() const {
  if (const auto* s = std::get_if<AnsiString>(&value_)) return *s;
  if (IsNull() || IsArray()) CannotConvert(varString);
  return rtl::StringToAnsi(AsString());
}

TDateTime Variant::AsDateTime() const {
  switch (value_.index()) {
    case kEmpty: return 0;
    case kNull:
    case kArray: CannotConvert(varDate);
    case kUString:
    case kAString: {
      TDateTime d = 0;
      if (!TryStrToDateTime(Text(*this), d, FormatSettings)) CannotConvert(varDate);
      return d;
    }
    default: return static_cast<double>(NumberOf(*this));
  }
}

Currency Variant::AsCurrency() const {
  switch (value_.index()) {
    case kEmpty: return {};
    case kBool: return std::get<bool>(value_) ? Currency(-1) : Currency(0);
    case kInt32: return std::get<std::int32_t>(value_);
    case kInt64: {
      const std::int64_t i = std::get<std::int64_t>(value_);
      if (i > Currency::kMaxUnits || i < -Currency::kMaxUnits) Overflow(varCurrency);
      return i;
    }
    case kCurrency: return std::get<Currency>(value_);
    case kDouble:
    case kDate: {
      const double d = static_cast<double>(NumberOf(*this));
      if (std::isnan(d)) CannotConvert(varCurrency);
      try {
        return Currency(d);
      } catch (const EConvertError&) {
        Overflow(varCurrency);
      }
    }
    case kUString:
    case kAString: {
      Currency c;
      if (!TryStrToCurr(Text(*this), c, FormatSettings)) CannotConvert(varCurrency);
      return c;
    }
    default: CannotConvert(varCurrency);
  }
}

const Variant& Variant::Element(int index) const {
  const auto* array = std::get_if<ArrayValue>(&value_);
  if (!array) throw EVariantError(u"значение не является массивом");
  const auto offset = static_cast<std::int64_t>(index) - array->low;
  if (offset < 0 || offset >= static_cast<std::int64_t>(array->items.size()))
    throw EVariantError(u"индекс вне границ массива");
  return array->items[static_cast<std::size_t>(offset)];
}

const Variant& Variant::operator[](int index) const { return Element(index); }
Variant& Variant::operator[](int index) { return const_cast<Variant&>(Element(index)); }

bool operator==(const Variant& a, const Variant& b) { return rtl::CompareVariants(a, b) == 0; }

std::weak_ordering operator<=>(const Variant& a, const Variant& b) {
  const int c = rtl::CompareVariants(a, b);
  return c < 0 ? std::weak_ordering::less : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

bool VarIsNumeric(const Variant& v) {
  const Kind k = KindOf(v);
  return k == kBool || IsIntegral(k) || k == kDouble || k == kCurrency;
}

bool VarIsStr(const Variant& v) { return IsText(KindOf(v)); }

String VarToStr(const Variant& v) { return v.IsNull() ? String() : v.AsString(); }

String VarToStrDef(const Variant& v, const String& fallback) { return v.IsNull() ? fallback : v.AsString(); }

Variant VarArrayCreate(int low, int high) {
  if (static_cast<std::int64_t>(high) < static_cast<std::int64_t>(low) - 1)
    throw EVariantError(u"массив такого размера не создается");
  Variant v;
  Access::ArrayValue array;
  array.low = low;
  array.items.resize(static_cast<std::size_t>(static_cast<std::int64_t>(high) - low + 1));
  Access::Of(v) = std::move(array);
  return v;
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
  Variant v;
  Access::Of(v) = Access::ArrayValue{0, std::vector<Variant>(values)};
  return v;
}

namespace {

const Access::ArrayValue& ArrayOf(const Variant& v, int dim) {
  const auto* array = std::get_if<Access::ArrayValue>(&Access::Of(v));
  if (!array) throw EVariantError(u"значение не является массивом");
  if (dim != 1) throw EVariantError(u"индекс вне границ массива");
  return *array;
}

}  // namespace

int VarArrayLowBound(const Variant& v, int dim) { return ArrayOf(v, dim).low; }

int VarArrayHighBound(const Variant& v, int dim) {
  const auto& array = ArrayOf(v, dim);
  return static_cast<int>(array.low + static_cast<std::int64_t>(array.items.size()) - 1);
}

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  const Kind ka = KindOf(a), kb = KindOf(b);
  if (ka == kEmpty) return kb == kEmpty ? vrEqual : vrNotEqual;
  if (ka == kNull) return kb == kNull ? vrEqual : vrNotEqual;
  if (kb == kEmpty || kb == kNull) return vrNotEqual;
  if (ka == kArray || kb == kArray) throw EVariantError(u"операция неприменима к этим значениям");
  if (IsText(ka) && IsText(kb)) {
    if (ka == kUString && kb == kUString)
      return Relation(AnsiCompareStr(std::get<String>(Access::Of(a)), std::get<String>(Access::Of(b))));
    return Relation(AnsiCompareStr(Text(a), Text(b)));
  }
  if (IsText(ka) || IsText(kb)) {
    // The text is read as the other side's type.
    const bool textFirst = IsText(ka);
    const Variant& text = textFirst ? a : b;
    const Variant& other = textFirst ? b : a;
    Variant converted;
    switch (KindOf(other)) {
      case kBool: converted = text.AsBoolean(); break;
      case kCurrency: converted = text.AsCurrency(); break;
      case kDate: converted = Variant::FromDateTime(text.AsDateTime()); break;
      default: converted = text.AsDouble(); break;
    }
    return textFirst ? VarCompareValue(converted, other) : VarCompareValue(other, converted);
  }
  if (ka == kBool && kb == kBool) return Relation(Sign(a.AsBoolean(), b.AsBoolean()));
  const int c = CompareNumbers(a, b);
  return c == 2 ? vrNotEqual : Relation(c);
}

bool VarSameValue(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrEqual; }

namespace rtl {

int CompareVariants(const Variant& a, const Variant& b, bool caseInsensitive) {
  const Kind ka = KindOf(a), kb = KindOf(b);
  const int ca = Category(ka), cb = Category(kb);
  if (ca != cb) return ca < cb ? -1 : 1;
  switch (ca) {
    case 2: return Sign(std::get<bool>(Access::Of(a)), std::get<bool>(Access::Of(b)));
    case 3: {
      const int c = CompareNumbers(a, b);
      if (c != 2) return c;
      // NaN first, so that the order stays total.
      const bool nanA = std::isnan(NumberOf(a)), nanB = std::isnan(NumberOf(b));
      return nanA == nanB ? 0 : (nanA ? -1 : 1);
    }
    case 4: {
      auto compare = [caseInsensitive](std::u16string_view x, std::u16string_view y) {
        return caseInsensitive ? AnsiCompareText(x, y) : AnsiCompareStr(x, y);
      };
      if (ka == kUString && kb == kUString)
        return compare(std::get<String>(Access::Of(a)), std::get<String>(Access::Of(b)));
      return compare(Text(a), Text(b));
    }
    case 5: {
      const auto& x = std::get<Access::ArrayValue>(Access::Of(a));
      const auto& y = std::get<Access::ArrayValue>(Access::Of(b));
      if (x.low != y.low) return x.low < y.low ? -1 : 1;
      for (std::size_t i = 0; i < x.items.size() && i < y.items.size(); ++i)
        if (const int c = CompareVariants(x.items[i], y.items[i], caseInsensitive)) return c;
      return Sign(x.items.size(), y.items.size());
    }
    default: return 0;
  }
}

}  // namespace rtl
