#include "Platform/Db/DbCommon.h"

#include "Platform/Vcl/Forms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

namespace db {

namespace {
ErrorHandler applicationErrorHandler = nullptr;
}

void SetApplicationErrorHandler(ErrorHandler handler) { applicationErrorHandler = handler; }

void HandleApplicationError(const std::exception& error) {
  if (applicationErrorHandler != nullptr)
    applicationErrorHandler(error);
  else if (std::current_exception())
    Application->HandleException(nullptr);
}

void DatabaseError(const String& message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty())
    throw EDatabaseError(component->Name() + u": " + message);
  throw EDatabaseError(message);
}

void DatabaseErrorFmt(std::u16string_view format, std::initializer_list<FormatArg> args, const TComponent* component) {
  DatabaseError(Format(format, args), component);
}

String FieldTypeName(TFieldType type) {
  static constexpr const char16_t* kNames[kFieldTypeCount] = {
      u"Unknown",     u"String",     u"SmallInt",      u"Integer",     u"Word",       u"Boolean",   u"Float",
      u"Currency",    u"BCD",        u"Date",          u"Time",        u"DateTime",   u"Bytes",     u"VarBytes",
      u"AutoInc",     u"Blob",       u"Memo",          u"Graphic",     u"FmtMemo",    u"ParadoxOle", u"dBaseOle",
      u"TypedBinary", u"Cursor",     u"FixedChar",     u"WideString",  u"Largeint",   u"ADT",       u"Array",
      u"Reference",   u"DataSet",    u"OraBlob",       u"OraClob",     u"Variant",    u"Interface", u"IDispatch",
      u"Guid",        u"TimeStamp",  u"FMTBcd",        u"FixedWideChar", u"WideMemo", u"OraTimeStamp",
      u"OraInterval", u"LongWord",   u"Shortint",      u"Byte",        u"Extended",   u"Connection", u"Params",
      u"Stream"};
  const int i = static_cast<int>(type);
  return i >= 0 && i < kFieldTypeCount ? String(kNames[i]) : String(u"Unknown");
}

bool IsBlobType(TFieldType type) {
  switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
    case ftWideMemo: return true;
    default: return false;
  }
}

namespace {
constexpr std::int64_t kMSecsPerDayInt = 86400000;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  const auto ms = static_cast<std::int64_t>(std::nearbyint(value * kMSecsPerDay));
  const std::int64_t days = ms / kMSecsPerDayInt;  // toward zero: the date part of a negative value
  TTimeStamp ts;
  ts.Date = static_cast<std::int32_t>(kDateDelta + days);
  ts.Time = static_cast<std::int32_t>((ms < 0 ? -ms : ms) % kMSecsPerDayInt);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& value) {
  const double days = static_cast<double>(value.Date) - kDateDelta;
  const double time = value.Time / kMSecsPerDay;
  return days < 0 ? days - time : days + time;
}

double TimeStampToMSecs(const TTimeStamp& value) {
  return static_cast<double>(value.Date) * kMSecsPerDay + value.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  TTimeStamp ts;
  const double days = std::trunc(msecs / kMSecsPerDay);
  // A value no date can have (a damaged stream's bytes) gives day 0, not an undefined conversion.
  if (!(std::fabs(days) <= std::numeric_limits<std::int32_t>::max())) return ts;
  ts.Date = static_cast<std::int32_t>(days);
  ts.Time = static_cast<std::int32_t>(std::nearbyint(msecs - days * kMSecsPerDay));
  return ts;
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  TSQLTimeStamp ts;
  ts.Year = static_cast<std::int16_t>(y);
  ts.Month = static_cast<std::uint16_t>(mo);
  ts.Day = static_cast<std::uint16_t>(d);
  ts.Hour = static_cast<std::uint16_t>(h);
  ts.Minute = static_cast<std::uint16_t>(mi);
  ts.Second = static_cast<std::uint16_t>(s);
  ts.Fractions = static_cast<std::uint32_t>(ms);
  return ts;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value) {
  if (value.Year == 0 && value.Month == 0 && value.Day == 0 && value.Hour == 0 && value.Minute == 0 &&
      value.Second == 0 && value.Fractions == 0)
    return 0;
  const TDateTime date = EncodeDate(value.Year, value.Month, value.Day);
  const TDateTime time = EncodeTime(value.Hour, value.Minute, value.Second, static_cast<int>(value.Fractions));
  return date >= 0 ? date + time : date - time;
}

namespace {

int DigitAt(const TBcd& bcd, int i) {
  const std::uint8_t b = bcd.Fraction[i / 2];
  return (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
}

void SetDigit(TBcd& bcd, int i, int digit) {
  std::uint8_t& b = bcd.Fraction[i / 2];
  if (i % 2 == 0)
    b = static_cast<std::uint8_t>((b & 0x0F) | (digit << 4));
  else
    b = static_cast<std::uint8_t>((b & 0xF0) | digit);
}

// The record from a text of decimal digits and the number of them after the point.
TBcd BcdFromDigits(const std::string& digits, int places, bool negative, int precision) {
  TBcd bcd;
  bcd.Precision = static_cast<std::uint8_t>(precision);
  bcd.SignSpecialPlaces = static_cast<std::uint8_t>((negative ? 0x80 : 0) | (places & 0x3F));
  const int pad = precision - static_cast<int>(digits.size());
  for (int i = 0; i < static_cast<int>(digits.size()); ++i) SetDigit(bcd, pad + i, digits[i] - '0');
  return bcd;
}

}  // namespace

TBcd CurrToBcd(Currency value, int precision, int decimals) {
  if (precision < 1) precision = 1;
  if (precision > 64) precision = 64;
  if (decimals < 0) decimals = 0;
  if (decimals > precision) decimals = precision;
  __int128 scaled = value.Scaled();
  const bool negative = scaled < 0;
  if (negative) scaled = -scaled;
  for (int d = decimals; d < 4; ++d) {  // fewer places: round half to even
    const __int128 q = scaled / 10, r = scaled % 10;
    scaled = q + ((r > 5 || (r == 5 && (q % 2) != 0)) ? 1 : 0);
  }
  for (int d = 4; d < decimals; ++d) scaled *= 10;
  std::string digits;
  while (scaled > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(scaled % 10)));
    scaled /= 10;
  }
  if (static_cast<int>(digits.size()) > precision) digits.erase(0, digits.size() - precision);
  return BcdFromDigits(digits, decimals, negative && !digits.empty(), precision);
}

bool BcdToCurr(const TBcd& bcd, Currency& value) {
  const int precision = bcd.Precision > 64 ? 64 : bcd.Precision;
  int places = bcd.SignSpecialPlaces & 0x3F;
  if (places > precision) places = precision;
  const int intDigits = precision - places;
  __int128 scaled = 0;  // the value in ten-thousandths, before rounding
  int firstDropped = 0;
  bool restDropped = false;
  for (int i = 0; i < precision; ++i) {
    const int digit = DigitAt(bcd, i);
    const int place = i - intDigits;  // 0 for the first decimal
    if (place < 4) {
      scaled = scaled * 10 + digit;
      if (scaled > static_cast<__int128>(INT64_MAX) * 10) return false;
    } else if (place == 4) {
      firstDropped = digit;
    } else if (digit != 0) {
      restDropped = true;
    }
  }
  for (int d = places; d < 4; ++d) scaled *= 10;
  if (firstDropped > 5 || (firstDropped == 5 && (restDropped || (scaled % 2) != 0))) ++scaled;
  if (scaled > INT64_MAX) return false;
  const bool negative = (bcd.SignSpecialPlaces & 0x80) != 0;
  value = Currency::FromScaled(static_cast<std::int64_t>(negative ? -scaled : scaled));
  return true;
}

double BcdToDouble(const TBcd& bcd) {
  const int precision = bcd.Precision > 64 ? 64 : bcd.Precision;
  const int places = bcd.SignSpecialPlaces & 0x3F;
  std::string text;
  for (int i = 0; i < precision; ++i) {
    if (i == precision - places) text.push_back('.');
    text.push_back(static_cast<char>('0' + DigitAt(bcd, i)));
  }
  if (text.empty() || text[0] == '.') text.insert(text.begin(), '0');
  const double v = std::strtod(text.c_str(), nullptr);
  return (bcd.SignSpecialPlaces & 0x80) != 0 ? -v : v;
}

TBcd DoubleToBcd(double value) {
  if (!std::isfinite(value) || value == 0) return BcdFromDigits({}, 0, false, 1);
  const bool negative = value < 0;
  const double a = std::fabs(value);
  const int intDigits = a >= 1 ? static_cast<int>(std::floor(std::log10(a))) + 1 : 0;
  int places = 15 - intDigits;
  if (places < 0) places = 0;
  if (places > 30) places = 30;
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", places, a);
  std::string text(buf);
  const auto dot = text.find('.');
  std::string digits = dot == std::string::npos ? text : text.substr(0, dot) + text.substr(dot + 1);
  int scale = dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
  while (scale > 0 && digits.back() == '0') {
    digits.pop_back();
    --scale;
  }
  while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  if (digits.size() > 64) digits.resize(64);
  // Leading zeros of a fraction below 0.1 stay as digits: the places never exceed the precision.
  const int precision = std::max({1, static_cast<int>(digits.size()), scale});
  return BcdFromDigits(digits, scale, negative, precision);
}

void DoubleToExtended(double value, std::uint8_t out[10]) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  std::uint64_t mantissa = 0;
  int e = 0;
  if (exponent == 0x7FF) {
    e = 0x7FFF;
    mantissa = (std::uint64_t{1} << 63) | (fraction << 11);
  } else if (exponent != 0) {
    e = exponent - 1023 + 16383;
    mantissa = (std::uint64_t{1} << 63) | (fraction << 11);
  } else if (fraction != 0) {  // subnormal double: normal as an extended
    int top = 51;
    while (((fraction >> top) & 1) == 0) --top;
    mantissa = fraction << (63 - top);
    e = top - 1074 + 16383;
  }
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(mantissa >> (8 * i));
  const std::uint16_t se = static_cast<std::uint16_t>((negative ? 0x8000 : 0) | e);
  out[8] = static_cast<std::uint8_t>(se & 0xFF);
  out[9] = static_cast<std::uint8_t>(se >> 8);
}

double ExtendedToDouble(const std::uint8_t in[10]) {
  std::uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  const std::uint16_t se = static_cast<std::uint16_t>(in[8] | (in[9] << 8));
  const bool negative = (se & 0x8000) != 0;
  const int e = se & 0x7FFF;
  double v = 0;
  if (e == 0x7FFF) {
    v = (mantissa << 1) == 0 ? HUGE_VAL : std::nan("");
  } else if (mantissa != 0) {
    v = std::ldexp(static_cast<double>(mantissa), e - 16383 - 63);
  }
  return negative ? -v : v;
}

}  // namespace db
