#include "Platform/Report/ReportFormat.h"

#include "Platform/Rtl/NumberText.h"
#include "Platform/Rtl/DateUtils.h"

#include <cmath>
#include <optional>

namespace frx {

namespace {

constexpr std::u16string_view kKindNames[] = {u"fkText", u"fkNumeric", u"fkDateTime", u"fkBoolean"};

bool NumberOf(const Variant& value, double& number) {
  const TVarType type = value.VarType() & varTypeMask;
  if (VarIsNumeric(value) || type == varDate) {
    number = value.AsDouble();
    return std::isfinite(number);
  }
  if (!VarIsStr(value)) return false;
  return TryStrToFloatAnySeparator(Trim(value.AsString()), number) && std::isfinite(number);
}

// The conversion of a Format pattern: its letter's place, or npos when there is none.
std::size_t ConversionLetter(std::u16string_view pattern) {
  std::size_t start = 0, letter = 0;
  return rtl::FindFormatConversion(pattern, start, letter) ? letter : std::u16string_view::npos;
}

// Money is the grouped number with the currency sign after it.
String MoneyPattern(const String& pattern, std::size_t letter) {
  String money = pattern;
  money[letter] = u'n';
  money.insert(letter + 1, String(u" ") + String(kCurrencySign));
  return money;
}

String FormatNumber(double number, const String& pattern, const TFormatSettings& fs) {
  if (pattern.empty()) return FloatToStr(number, fs);
  const std::size_t letter = ConversionLetter(pattern);
  if (pattern.find(u'%') == String::npos) return FormatFloat(pattern, number, fs);
  try {
    if (letter == String::npos) return Format(pattern, {}, fs);
    const char16_t type = static_cast<char16_t>(pattern[letter] | 0x20);
    if (type == u'd' || type == u'u' || type == u'x') {
      if (std::fabs(number) >= 9.2e18) return FloatToStr(number, fs);
      return Format(pattern, {static_cast<long long>(std::llround(number))}, fs);
    }
    if (type == u'm') return Format(MoneyPattern(pattern, letter), {number}, fs);
    if (type == u's') return Format(pattern, {FloatToStr(number, fs)}, fs);
    return Format(pattern, {number}, fs);
  } catch (const EConvertError&) {
    return FloatToStr(number, fs);
  }
}

// An amount of the currency type in the same patterns, every digit of it exact.
String FormatAmountIn(Currency amount, const String& pattern, const TFormatSettings& fs) {
  if (pattern.empty()) return CurrToStr(amount, fs);
  const std::size_t letter = ConversionLetter(pattern);
  if (pattern.find(u'%') == String::npos) return FormatCurr(pattern, amount, fs);
  try {
    if (letter == String::npos) return Format(pattern, {}, fs);
    const char16_t type = static_cast<char16_t>(pattern[letter] | 0x20);
    if (type == u'm') return FormatAmount(MoneyPattern(pattern, letter), amount, fs);
    if (type == u's') return Format(pattern, {CurrToStr(amount, fs)}, fs);
    return FormatAmount(pattern, amount, fs);
  } catch (const EConvertError&) {
    return CurrToStr(amount, fs);
  }
}

}  // namespace

TDisplayKind DisplayKindFromName(std::u16string_view name) {
  for (std::size_t i = 0; i < std::size(kKindNames); ++i)
    if (SameText(name, kKindNames[i])) return static_cast<TDisplayKind>(i);
  return TDisplayKind::dkText;
}

std::u16string_view DisplayKindName(TDisplayKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

String FormatDisplayValue(const Variant& value, const TDisplayFormat& format, const TFormatSettings& settings) {
  if (value.IsNull() || value.IsEmpty() || value.IsArray()) return String();
  // Copied only for separators of the format's own: the settings' texts cost allocations a cell.
  std::optional<TFormatSettings> own;
  if (!format.DecimalSeparator.empty() || !format.ThousandSeparator.empty()) {
    own = settings;
    if (!format.DecimalSeparator.empty()) own->DecimalSeparator = format.DecimalSeparator[0];
    if (!format.ThousandSeparator.empty()) own->ThousandSeparator = format.ThousandSeparator[0];
  }
  const TFormatSettings& fs = own ? *own : settings;
  switch (format.Kind) {
    case TDisplayKind::dkText:
      break;
    case TDisplayKind::dkNumeric: {
      if (value.VarType() == varCurrency) return FormatAmountIn(value.AsCurrency(), format.FormatStr, fs);
      double number = 0;
      if (NumberOf(value, number)) return FormatNumber(number, format.FormatStr, fs);
      break;
    }
    case TDisplayKind::dkDateTime: {
      TDateTime date = 0;
      bool known = false;
      if (VarIsStr(value)) {
        known = TryStrToDateTime(Trim(value.AsString()), date, fs);
      } else if (NumberOf(value, date)) {
        known = true;
      }
      // Past the last day of 9999 no calendar text exists.
      if (!known || date < -693593 || date >= 2958466) break;
      return format.FormatStr.empty() ? DateTimeToStr(date, fs) : FormatDateTime(format.FormatStr, date, fs);
    }
    case TDisplayKind::dkBoolean: {
      double number = 0;
      bool truth = false;
      if (value.VarType() == varBoolean || NumberOf(value, number)) {
        truth = value.VarType() == varBoolean ? value.AsBoolean() : number != 0;
      } else if (SameText(Trim(value.AsString()), u"true")) {
        truth = true;
      } else if (!SameText(Trim(value.AsString()), u"false")) {
        break;
      }
      const std::size_t comma = format.FormatStr.find(u',');
      if (comma == String::npos) return truth ? u"True" : u"False";
      return truth ? format.FormatStr.substr(comma + 1) : format.FormatStr.substr(0, comma);
    }
  }
  // A time of day alone (the report's [Time]) has no date of its own: it prints as the time, as the
  // Windows client's variants print it, not as the day the calendar counts from.
  if ((value.VarType() & varTypeMask) == varDate) {
    const double d = value.AsDouble();
    if (std::isfinite(d) && d > 0 && d < 1) return TimeToStr(d, fs);
  }
  return VarToStr(value);
}

void TNumberSum::Add(const Variant& value, double number) {
  float_ += number;
  if (inexact_) return;
  const TVarType type = value.VarType();
  try {
    if (type == varCurrency) {
      amounts_ = true;
      exact_ += value.AsCurrency();
    } else if (VarIsNumeric(value) && type != varBoolean && type != varDouble && type != varSingle) {
      exact_ += Currency(value.AsInt64());  // a whole number
    } else {
      inexact_ = true;
    }
  } catch (const Exception&) {
    inexact_ = true;  // past the currency type's range
  }
}

Variant TNumberSum::Sum() const { return Exact() ? Variant(exact_) : Variant(float_); }

Variant TNumberSum::Average(std::size_t count) const {
  if (count == 0) return 0.0;
  if (Exact()) return exact_ / Currency(static_cast<std::int64_t>(count));
  return float_ / static_cast<double>(count);
}

bool NumberLess(const Variant& a, double an, const Variant& b, double bn) {
  if (a.VarType() == varCurrency && b.VarType() == varCurrency) return a.AsCurrency() < b.AsCurrency();
  return an < bn;
}

}  // namespace frx
