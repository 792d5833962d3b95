#include "Platform/Rtl/SysUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

Exception::Exception(String message) : message_(std::move(message)), utf8_(rtl::StringToUtf8(message_)) {}

void Exception::SetMessage(String message) {
  message_ = std::move(message);
  utf8_ = rtl::StringToUtf8(message_);
}

void Abort() { throw EAbort(u"Operation aborted"); }

String ExceptionMessage(const std::exception& e) {
  if (const auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message();
  return rtl::Utf8ToString(e.what());
}

TFormatSettings TFormatSettings::Russian() {
  TFormatSettings fs;
  // Hours with their leading zero: times line up in columns and read as the editors show them.
  fs.ShortTimeFormat = u"hh:mm";
  fs.LongTimeFormat = u"hh:mm:ss";
  return fs;
}

TFormatSettings TFormatSettings::Invariant() {
  TFormatSettings fs;
  fs.DecimalSeparator = u'.';
  fs.ThousandSeparator = u',';
  fs.DateSeparator = u'/';
  fs.ShortDateFormat = u"MM/dd/yyyy";
  fs.LongDateFormat = u"dddd, dd MMMMM yyyy";
  fs.ShortTimeFormat = u"hh:nn";
  fs.LongTimeFormat = u"hh:nn:ss";
  fs.TimeAMString = u"AM";
  fs.TimePMString = u"PM";
  return fs;
}

TFormatSettings FormatSettings = TFormatSettings::Russian();

namespace {

// A finite value split into its significant digits and decimal exponent:
// value = 0.D1D2... * 10^exponent (the original's float record).
struct Decimal {
  bool negative = false;
  std::string digits;  // no trailing zeros; empty for zero
  int exponent = 0;
};

Decimal ToDecimal(double value, int precision) {
  Decimal d;
  if (value == 0) return d;
  // to_chars gives what "%.*e" gives, digit for digit, without printf's machinery around it.
  char buf[64];
  const char* const end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision - 1).ptr;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p != end && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') d.digits.push_back(*p);
  }
  int e = 0;
  if (p != end) {
    const bool below = p + 1 != end && p[1] == '-';
    std::from_chars(p + 2, end, e);  // past the exponent's sign, which to_chars always writes
    if (below) e = -e;
  }
  d.exponent = e + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.negative = false;
  return d;
}

String Ascii(const std::string& s) { return String(s.begin(), s.end()); }

String SpecialText(double value) {
  if (std::isnan(value)) return u"NAN";
  return value < 0 ? u"-INF" : u"INF";
}

String ExponentText(const Decimal& d, int minExpDigits, bool plusSign, char16_t sep) {
  String out;
  if (d.negative) out.push_back(u'-');
  out.push_back(static_cast<char16_t>(d.digits[0]));
  if (d.digits.size() > 1) {
    out.push_back(sep);
    out += Ascii(d.digits.substr(1));
  }
  out.push_back(u'E');
  const int e = d.exponent - 1;
  if (e < 0) out.push_back(u'-');
  else if (plusSign) out.push_back(u'+');
  String num = IntToStr(std::abs(e));
  if (static_cast<int>(num.size()) < minExpDigits) num.insert(0, static_cast<std::size_t>(minExpDigits) - num.size(), u'0');
  return out + num;
}

String GroupThousands(const String& integer, char16_t sep) {
  if (sep == 0 || integer.size() <= 3) return integer;
  String out;
  const std::size_t first = integer.size() % 3 == 0 ? 3 : integer.size() % 3;
  out.append(integer, 0, first);
  for (std::size_t i = first; i < integer.size(); i += 3) {
    out.push_back(sep);
    out.append(integer, i, 3);
  }
  return out;
}

// Fixed text with exactly `decimals` fraction digits, rounded as "%.*f" rounds: to_chars is held to
// the same correctly rounded text.
void FixedParts(double value, int decimals, bool& negative, std::string& integer, std::string& fraction) {
  char small[96];
  std::string large;
  const char* first = small;
  auto r = std::to_chars(small, small + sizeof small, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) {
    // A long pattern may ask for hundreds of digits, and a double has up to 309 before its point.
    large.resize(312 + static_cast<std::size_t>(decimals));
    first = large.data();
    r = std::to_chars(large.data(), large.data() + large.size(), value, std::chars_format::fixed, decimals);
  }
  const char* p = first;
  const char* const end = r.ptr;
  negative = p != end && *p == '-';
  if (negative) ++p;
  const char* const dot = std::find(p, end, '.');
  integer.assign(p, dot);
  if (dot != end) fraction.assign(dot + 1, end);
  else fraction.clear();
  if (negative && integer.find_first_not_of('0') == std::string::npos &&
      fraction.find_first_not_of('0') == std::string::npos) {
    negative = false;  // "-0" never shows
  }
}

}  // namespace

String FloatToStrF(double value, TFloatFormat format, int precision, int digits, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return SpecialText(value);
  if (precision < 1) precision = 1;
  if (precision > 17) precision = 17;
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                       1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
  if (format == TFloatFormat::ffGeneral && std::trunc(value) == value && std::fabs(value) < 1e15) {
    // A whole number of no more digits than the precision shows as it is: ids and counts mostly.
    if (precision >= 15 || std::fabs(value) < kPowers[precision]) {
      char text[24];
      const auto end = std::to_chars(text, text + sizeof text, static_cast<std::int64_t>(value)).ptr;
      return String(text, end);
    }
  }
  // Fixed text reads the general digits only for the exponent past the precision: below
  // 10^(precision - 1) no rounding to the precision's digits reaches it.
  const bool fixed = format == TFloatFormat::ffFixed || format == TFloatFormat::ffNumber;
  const Decimal d = fixed && std::fabs(value) < kPowers[precision - 1] ? Decimal() : ToDecimal(value, precision);
  const char16_t sep = fs.DecimalSeparator;
  switch (format) {
    case TFloatFormat::ffGeneral: {
      if (d.digits.empty()) return u"0";
      if (d.exponent > precision || d.exponent < -3) return ExponentText(d, digits, false, sep);
      String out = d.negative ? u"-" : u"";
      if (d.exponent <= 0) {
        out += u"0";
        out.push_back(sep);
        out.append(static_cast<std::size_t>(-d.exponent), u'0');
        out += Ascii(d.digits);
        return out;
      }
      const auto e = static_cast<std::size_t>(d.exponent);
      std::string integer = d.digits.substr(0, std::min(e, d.digits.size()));
      integer.append(e > d.digits.size() ? e - d.digits.size() : 0, '0');
      out += Ascii(integer);
      if (d.digits.size() > e) {
        out.push_back(sep);
        out += Ascii(d.digits.substr(e));
      }
      return out;
    }
    case TFloatFormat::ffExponent: {
      Decimal full = d;
      if (full.digits.empty()) full.exponent = 1;
      full.digits.append(static_cast<std::size_t>(precision) - std::min<std::size_t>(full.digits.size(), precision), '0');
      return ExponentText(full, std::min(std::max(digits, 0), 4), true, sep);
    }
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber: {
      if (d.exponent > precision) return ExponentText(d, 0, true, sep);
      bool negative = false;
      std::string integer, fraction;
      FixedParts(value, std::min(std::max(digits, 0), 18), negative, integer, fraction);
      String out = negative ? u"-" : u"";
      out += format == TFloatFormat::ffNumber ? GroupThousands(Ascii(integer), fs.ThousandSeparator) : Ascii(integer);
      if (!fraction.empty()) {
        out.push_back(sep);
        out += Ascii(fraction);
      }
      return out;
    }
  }
  return String();
}

String FloatToStr(double value, const TFormatSettings& fs) {
  return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0, fs);
}

String FormatFloat(std::u16string_view pattern, double value, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return SpecialText(value);
  return rtl::FormatNumber(pattern, value < 0, fs, [value](bool magnitude, int decimals, bool& negative,
                                                         std::string& integer, std::string& fraction) {
    FixedParts(magnitude ? std::fabs(value) : value, decimals, negative, integer, fraction);
  });
}

namespace rtl {

String FormatNumber(std::u16string_view pattern, bool below, const TFormatSettings& fs, const FixedPartsOf& parts) {
  // Sections: positive;negative;zero.
  std::u16string_view sections[3];
  int count = 0;
  std::size_t start = 0;
  bool quoted = false;
  char16_t quote = 0;
  for (std::size_t i = 0; i <= pattern.size() && count < 3; ++i) {
    if (i < pattern.size() && (pattern[i] == u'"' || pattern[i] == u'\'')) {
      if (!quoted) quoted = true, quote = pattern[i];
      else if (pattern[i] == quote) quoted = false;
    }
    if (i == pattern.size() || (!quoted && pattern[i] == u';')) {
      sections[count++] = pattern.substr(start, i - start);
      start = i + 1;
    }
  }
  std::u16string_view section = sections[0];
  bool useNegativeSection = false;
  if (below && count >= 2 && !sections[1].empty()) {
    section = sections[1];
    useNegativeSection = true;
  }

  // Read the number pattern from the section.
  int intZeros = 0, fracZeros = 0, fracHashes = 0;
  bool thousands = false, inFraction = false, any = false;
  quoted = false;
  for (char16_t c : section) {
    if (c == u'"' || c == u'\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == u'0') {
      any = true;
      (inFraction ? fracZeros : intZeros)++;
    } else if (c == u'#') {
      any = true;
      if (inFraction) fracHashes++;
    } else if (c == u'.') {
      inFraction = true;
    } else if (c == u',') {
      thousands = true;
    }
  }
  const int maxFrac = fracZeros + fracHashes;
  bool negative = false;
  std::string integer, fraction;
  parts(useNegativeSection, maxFrac, negative, integer, fraction);
  if (count >= 3 && !sections[2].empty() && integer.find_first_not_of('0') == std::string::npos &&
      fraction.find_first_not_of('0') == std::string::npos) {
    section = sections[2];
    negative = false;
  }
  while (static_cast<int>(fraction.size()) > fracZeros && !fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (integer == "0" && intZeros == 0) integer.clear();
  // Padded at once: a pattern of a hundred thousand zeros costs its length, not its square.
  if (static_cast<int>(integer.size()) < intZeros) integer.insert(0, static_cast<std::size_t>(intZeros) - integer.size(), '0');
  String number = thousands ? GroupThousands(Ascii(integer), fs.ThousandSeparator) : Ascii(integer);
  if (!fraction.empty()) {
    number.push_back(fs.DecimalSeparator);
    number += Ascii(fraction);
  }
  if (number.empty() && !any) number.clear();

  // Copy the literals around the number pattern.
  String out;
  if (negative) out.push_back(u'-');
  bool placed = false;
  quoted = false;
  for (char16_t c : section) {
    if (c == u'"' || c == u'\'') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == u'0' || c == u'#' || c == u'.' || c == u',')) {
      if (!placed) {
        out += number;
        placed = true;
      }
      continue;
    }
    out.push_back(c);
  }
  // A section of literals alone (a zero section that reads "нет" or '') prints just them.
  bool digits = false;
  quoted = false;
  for (char16_t c : section) {
    if (c == u'"' || c == u'\'') quoted = !quoted;
    else if (!quoted && (c == u'0' || c == u'#')) digits = true;
  }
  if (!placed && (digits || section.empty())) out += number;
  return out;
}

}  // namespace rtl

namespace {

// Checks the original's number syntax and turns the text into plain ASCII for from_chars.
bool NormaliseFloatText(const String& s, char16_t sep, bool acceptBoth, std::string& ascii) {
  const String t = Trim(s);
  if (t.empty()) return false;
  ascii.clear();
  bool digits = false, point = false, exponent = false, expDigits = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char16_t c = t[i];
    if (c >= u'0' && c <= u'9') {
      ascii.push_back(static_cast<char>(c));
      (exponent ? expDigits : digits) = true;
    } else if ((c == u'+' || c == u'-') && (i == 0 || (exponent && (t[i - 1] == u'e' || t[i - 1] == u'E')))) {
      if (c == u'-') ascii.push_back('-');
    } else if ((c == sep || (acceptBoth && (c == u'.' || c == u','))) && !point && !exponent) {
      point = true;
      ascii.push_back('.');
    } else if ((c == u'e' || c == u'E') && digits && !exponent) {
      exponent = true;
      ascii.push_back('e');
    } else {
      return false;
    }
  }
  return digits && (!exponent || expDigits);
}

bool ParseAscii(const std::string& ascii, double& value) {
  double v = 0;
  const auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
  if (r.ec != std::errc() || r.ptr != ascii.data() + ascii.size()) return false;
  value = v;
  return true;
}

}  // namespace

bool TryStrToFloat(const String& s, double& value, const TFormatSettings& fs) {
  std::string ascii;
  return NormaliseFloatText(s, fs.DecimalSeparator, false, ascii) && ParseAscii(ascii, value);
}

bool TryStrToFloatAnySeparator(const String& s, double& value) {
  std::string ascii;
  return NormaliseFloatText(s, u'.', true, ascii) && ParseAscii(ascii, value);
}

double StrToFloat(const String& s, const TFormatSettings& fs) {
  double v = 0;
  if (!TryStrToFloat(s, v, fs)) throw EConvertError(u"'" + s + u"' is not a valid floating point value");
  return v;
}

double StrToFloatDef(const String& s, double fallback, const TFormatSettings& fs) {
  double v = 0;
  return TryStrToFloat(s, v, fs) ? v : fallback;
}

String Format(std::u16string_view format, std::initializer_list<FormatArg> args, const TFormatSettings& fs) {
  String out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;
  const auto* argv = args.begin();
  const std::size_t argc = args.size();
  std::size_t i = 0;
  while (i < format.size()) {
    const char16_t c = format[i];
    if (c != u'%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i < format.size() && format[i] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    // [index:] [-] [width] [.prec] type
    const auto invalid = [&] { return EConvertError(u"Format '" + String(format) + u"' invalid or incompatible with argument"); };
    // Numbers past the bound are refused as they are read: the pattern may come from a server.
    auto readNumber = [&](int& n) {
      bool got = false;
      n = 0;
      if (i < format.size() && format[i] == u'*') {
        std::int64_t v = 0;
        if (next < argc && std::holds_alternative<std::int64_t>(argv[next].Value()))
          v = std::get<std::int64_t>(argv[next].Value());
        if (v < -kMaxFormatWidth || v > kMaxFormatWidth) throw invalid();
        n = static_cast<int>(v);
        ++next;
        ++i;
        return true;
      }
      while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') {
        n = n * 10 + (format[i] - u'0');
        if (n > kMaxFormatWidth) throw invalid();
        ++i;
        got = true;
      }
      return got;
    };
    const std::size_t specStart = i;
    const std::size_t nextBefore = next;
    int n = 0;
    if (readNumber(n) && i < format.size() && format[i] == u':') {
      next = static_cast<std::size_t>(n);
      ++i;
    } else {
      // Not an index: read again as the width, a "*" taking its argument then.
      i = specStart;
      next = nextBefore;
    }
    bool left = false;
    if (i < format.size() && format[i] == u'-') {
      left = true;
      ++i;
    }
    int width = 0;
    readNumber(width);
    int prec = -1;
    if (i < format.size() && format[i] == u'.') {
      ++i;
      readNumber(prec);
    }
    if (i >= format.size()) throw EConvertError(u"Format '" + String(format) + u"' invalid or incompatible with argument");
    const char16_t type = static_cast<char16_t>(format[i] | 0x20);
    ++i;
    if (next >= argc) throw EConvertError(u"No argument for format '" + String(format) + u"'");
    const auto& arg = argv[next++].Value();
    String text;
    auto needInt = [&]() -> std::int64_t {
      if (!std::holds_alternative<std::int64_t>(arg))
        throw EConvertError(u"Format '" + String(format) + u"' invalid or incompatible with argument");
      return std::get<std::int64_t>(arg);
    };
    auto needFloat = [&]() -> double {
      if (std::holds_alternative<double>(arg)) return std::get<double>(arg);
      if (std::holds_alternative<std::int64_t>(arg)) return static_cast<double>(std::get<std::int64_t>(arg));
      throw EConvertError(u"Format '" + String(format) + u"' invalid or incompatible with argument");
    };
    switch (type) {
      case u'd':
      case u'u': {
        std::int64_t v = needInt();
        if (type == u'u' && v < 0) v = static_cast<std::int64_t>(static_cast<std::uint32_t>(v));
        // The magnitude in unsigned arithmetic: the most negative value has no positive twin.
        const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        String digits = Ascii(std::to_string(magnitude));
        if (prec > 0 && static_cast<int>(digits.size()) < prec) digits.insert(0, static_cast<std::size_t>(prec) - digits.size(), u'0');
        text = (v < 0 ? u"-" : u"") + digits;
        break;
      }
      case u'x':
        text = IntToHex(static_cast<std::uint64_t>(needInt()), prec > 0 ? prec : 0);
        break;
      case u's':
        if (std::holds_alternative<String>(arg)) text = std::get<String>(arg);
        else throw EConvertError(u"Format '" + String(format) + u"' invalid or incompatible with argument");
        if (prec >= 0 && static_cast<std::size_t>(prec) < text.size()) text.resize(static_cast<std::size_t>(prec));
        break;
      case u'f':
        text = FloatToStrF(needFloat(), TFloatFormat::ffFixed, 18, prec < 0 ? 2 : prec, fs);
        break;
      case u'n':
        text = FloatToStrF(needFloat(), TFloatFormat::ffNumber, 18, prec < 0 ? 2 : prec, fs);
        break;
      case u'g':
        text = FloatToStrF(needFloat(), TFloatFormat::ffGeneral, prec < 0 ? 15 : prec, 3, fs);
        break;
      case u'e':
        text = FloatToStrF(needFloat(), TFloatFormat::ffExponent, prec < 0 ? 15 : prec, 3, fs);
        break;
      default:
        throw EConvertError(u"Format '" + String(format) + u"' invalid or incompatible with argument");
    }
    if (static_cast<int>(text.size()) < width) {
      const String pad(static_cast<std::size_t>(width) - text.size(), u' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}
