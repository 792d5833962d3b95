#include "Platform/Rtl/Currency.h"

#include <cmath>

namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// n / d rounded to the nearest integer, an exact half to the even one.
Int128 RoundDivHalfEven(Int128 n, Int128 d) {
  Int128 q = n / d;
  const Int128 r = n % d;
  if (r != 0) {
    const UInt128 twice = static_cast<UInt128>(r < 0 ? -r : r) * 2;
    const UInt128 ad = static_cast<UInt128>(d < 0 ? -d : d);
    if (twice > ad || (twice == ad && (q & 1) != 0)) q += ((n < 0) != (d < 0)) ? -1 : 1;
  }
  return q;
}

Currency FromWide(Int128 v) {
  if (v > INT64_MAX || v < INT64_MIN) throw EOverflow(u"Floating point overflow");
  return Currency::FromScaled(static_cast<std::int64_t>(v));
}

}  // namespace

void Currency::ThrowOverflow() { throw EOverflow(u"Floating point overflow"); }

Currency::Currency(double value) {
  // The original multiplies in the FPU's 80-bit format, which keeps 1234.5000000000000417 (0.12345 * 10^4)
  // above the half that a double product would land on.
  const long double scaled = std::nearbyint(static_cast<long double>(value) * kScale);
  constexpr long double kLimit = 9223372036854775808.0L;  // 2^63
  if (!(scaled >= -kLimit && scaled < kLimit))
    throw EConvertError(u"'" + FloatToStr(value) + u"' is not a valid currency value");
  value_ = static_cast<std::int64_t>(scaled);
}

double Currency::ToDouble() const { return static_cast<double>(static_cast<long double>(value_) / kScale); }

Currency operator*(Currency a, Currency b) {
  return FromWide(RoundDivHalfEven(static_cast<Int128>(a.value_) * b.value_, Currency::kScale));
}

Currency operator/(Currency a, Currency b) {
  if (b.value_ == 0) throw EZeroDivide(u"Floating point division by zero");
  return FromWide(RoundDivHalfEven(static_cast<Int128>(a.value_) * Currency::kScale, b.value_));
}

Currency FloatToCurr(double value) { return Currency(value); }

String CurrToStr(Currency value, const TFormatSettings& fs) {
  const std::int64_t v = value.Scaled();
  const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  String out = v < 0 ? u"-" : u"";
  out += IntToStr(static_cast<std::int64_t>(magnitude / Currency::kScale));
  std::uint64_t frac = magnitude % Currency::kScale;
  if (frac != 0) {
    char16_t digits[4];
    for (int i = 3; i >= 0; --i, frac /= 10) digits[i] = static_cast<char16_t>(u'0' + frac % 10);
    int n = 4;
    while (digits[n - 1] == u'0') --n;
    out.push_back(fs.DecimalSeparator);
    out.append(digits, n);
  }
  return out;
}

bool TryStrToCurr(const String& s, Currency& value, const TFormatSettings& fs) {
  const String t = Trim(s);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
  // value = mantissa * 10^exponent; digits past 36 significant ones only matter as a "sticky" remainder.
  UInt128 mantissa = 0;
  int significant = 0;
  long exponent = 0;
  bool digits = false, point = false, sticky = false;
  for (; i < t.size(); ++i) {
    const char16_t c = t[i];
    if (c >= u'0' && c <= u'9') {
      digits = true;
      if (mantissa == 0 && c == u'0') {
        if (point) --exponent;
      } else if (significant < 36) {
        mantissa = mantissa * 10 + (c - u'0');
        ++significant;
        if (point) --exponent;
      } else {
        sticky = sticky || c != u'0';
        if (!point) ++exponent;
      }
    } else if (c == fs.DecimalSeparator && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i < t.size()) {
    if (t[i] != u'e' && t[i] != u'E') return false;
    ++i;
    bool expNegative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) expNegative = t[i++] == u'-';
    if (i == t.size()) return false;
    long e = 0;
    for (; i < t.size(); ++i) {
      if (t[i] < u'0' || t[i] > u'9') return false;
      if (e < 100000) e = e * 10 + (t[i] - u'0');
    }
    exponent += expNegative ? -e : e;
  }
  const long shift = exponent + 4;
  UInt128 scaled = 0;
  if (mantissa == 0) {
    scaled = 0;
  } else if (shift >= 0) {
    if (shift > 19) return false;
    scaled = mantissa;
    for (long k = 0; k < shift; ++k) {
      scaled *= 10;
      if (scaled > static_cast<UInt128>(INT64_MAX) + 1) return false;
    }
  } else if (-shift > 38) {
    scaled = 0;  // below 10^-38 of a unit: far under the half
  } else {
    UInt128 divisor = 1;
    for (long k = 0; k < -shift; ++k) divisor *= 10;
    scaled = mantissa / divisor;
    const UInt128 twice = (mantissa % divisor) * 2;
    if (twice > divisor || (twice == divisor && (sticky || (scaled & 1) != 0))) ++scaled;
  }
  const UInt128 limit = static_cast<UInt128>(INT64_MAX) + (negative ? 1 : 0);
  if (scaled > limit) return false;
  const Int128 signedValue = negative ? -static_cast<Int128>(scaled) : static_cast<Int128>(scaled);
  value = Currency::FromScaled(static_cast<std::int64_t>(signedValue));
  return true;
}

Currency StrToCurr(const String& s, const TFormatSettings& fs) {
  Currency c;
  if (!TryStrToCurr(s, c, fs)) throw EConvertError(u"'" + s + u"' is not a valid floating point value");
  return c;
}
