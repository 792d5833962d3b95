#include "Platform/Report/ReportFormat.h"

#include "Platform/Rtl/DateUtils.h"

#include <cmath>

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
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != u'%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == u'%') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < pattern.size() && (pattern[j] == u'-' || pattern[j] == u'.' || pattern[j] == u':' || pattern[j] == u'*' ||
                                  (pattern[j] >= u'0' && pattern[j] <= u'9')))
      ++j;
    return j < pattern.size() ? j : std::u16string_view::npos;
  }
  return std::u16string_view::npos;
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
    if (type == u'm') {
      // Money is the grouped number with the currency sign after it.
      String money = pattern;
      money[letter] = u'n';
      money.insert(letter + 1, String(u" ") + String(kCurrencySign));
      return Format(money, {number}, fs);
    }
    if (type == u's') return Format(pattern, {FloatToStr(number, fs)}, fs);
    return Format(pattern, {number}, fs);
  } catch (const EConvertError&) {
    return FloatToStr(number, fs);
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
  TFormatSettings fs = settings;
  if (!format.DecimalSeparator.empty()) fs.DecimalSeparator = format.DecimalSeparator[0];
  if (!format.ThousandSeparator.empty()) fs.ThousandSeparator = format.ThousandSeparator[0];
  switch (format.Kind) {
    case TDisplayKind::dkText:
      break;
    case TDisplayKind::dkNumeric: {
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

}  // namespace frx
