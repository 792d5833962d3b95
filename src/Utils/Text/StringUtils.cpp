#include "Utils/Text/StringUtils.h"

#include "Platform/Rtl/Currency.h"
#include "Platform/Rtl/SysUtils.h"
#include "Utils/System/Processor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

const char16_t* const kUnits[20] = {u"",           u"один ",       u"два ",         u"три ",        u"четыре ",
                                    u"пять ",      u"шесть ",      u"семь ",        u"восемь ",     u"девять ",
                                    u"десять ",    u"одиннадцать ", u"двенадцать ", u"тринадцать ", u"четырнадцать ",
                                    u"пятнадцать ", u"шестнадцать ", u"семнадцать ", u"восемнадцать ", u"девятнадцать "};
const char16_t* const kUnitsFeminine[3] = {u"", u"одна ", u"две "};
const char16_t* const kTens[10] = {u"",          u"десять ",     u"двадцать ",   u"тридцать ",    u"сорок ",
                                   u"пятьдесят ", u"шестьдесят ", u"семьдесят ", u"восемьдесят ", u"девяносто "};
const char16_t* const kHundreds[10] = {u"",         u"сто ",      u"двести ",   u"триста ",   u"четыреста ",
                                       u"пятьсот ", u"шестьсот ", u"семьсот ", u"восемьсот ", u"девятьсот "};

struct Group {
  const char16_t* forms[3];
  bool feminine;
};
const Group kGroups[5] = {
    {{u"тенге ", u"тенге ", u"тенге "}, false},
    {{u"тысяча ", u"тысячи ", u"тысяч "}, true},
    {{u"миллион ", u"миллиона ", u"миллионов "}, false},
    {{u"миллиард ", u"миллиарда ", u"миллиардов "}, false},
    {{u"триллион ", u"триллиона ", u"триллионов "}, false},
};

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> MakeDecodeTable() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  t[' '] = t['\t'] = t['\r'] = t['\n'] = t['\f'] = t['\v'] = -2;  // skipped
  t['='] = -3;
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

[[noreturn]] void BadBase64() { throw EConvertError(u"Некорректные данные Base64"); }

// Whole groups of four alphabet characters from i on, up to anything else or the end.
void DecodeBase64Groups(const unsigned char* p, std::size_t n, std::size_t& i, char*& o) {
  for (; i + 4 <= n; i += 4) {
    const int a = kDecode[p[i]], b = kDecode[p[i + 1]], c = kDecode[p[i + 2]], d = kDecode[p[i + 3]];
    if ((a | b | c | d) < 0) break;
    const unsigned group = static_cast<unsigned>(a) << 18 | static_cast<unsigned>(b) << 12 |
                           static_cast<unsigned>(c) << 6 | static_cast<unsigned>(d);
    o[0] = static_cast<char>(group >> 16);
    o[1] = static_cast<char>(group >> 8);
    o[2] = static_cast<char>(group);
    o += 3;
  }
}

#if defined(__x86_64__)
// Blocks of 32 alphabet characters into 24 bytes each while n characters last, up to the first
// block holding anything else; returns the characters read. Every store writes eight bytes more,
// which the next store or the caller writes over. The characters are checked and turned into their
// six bits by tables of their high and low halves.
__attribute__((target("avx2"))) std::size_t DecodeBase64Blocks(const unsigned char* p, std::size_t n, char*& out) {
  const __m256i lowHalves = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                             0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                             0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i highHalves = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                              0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                              0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What each range of characters adds to become its value: '/' apart from the rest of its range.
  const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                          -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i slash = _mm256_set1_epi8(0x2F);
  const __m256i bytesInOrder = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                                4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanesInOrder = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(in, 4), slash);
    const __m256i low = _mm256_and_si256(in, slash);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowHalves, low), _mm256_shuffle_epi8(highHalves, high))) break;
    const __m256i shift = _mm256_shuffle_epi8(shifts, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), high));
    in = _mm256_add_epi8(in, shift);
    // Four six-bit values into three bytes: pairs into twelve bits, then the twelve-bit pairs.
    const __m256i pairs = _mm256_maddubs_epi16(in, _mm256_set1_epi32(0x01400140));
    __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    groups = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, bytesInOrder), lanesInOrder);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), groups);
    out += 24;
  }
  return i;
}

#endif

}  // namespace

String ValueToString(const String& amountText) {
  try {
    String text;
    for (char16_t c : Trim(amountText))
      if (c != u' ') text.push_back(c);
    if (text.empty()) return String();

    std::int64_t integer = 0;
    int cents = 0;
    const bool fraction = text.find(FormatSettings.DecimalSeparator) != String::npos;
    Currency exact;
    if (fraction && TryStrToCurr(text, exact)) {
      // Half a tiyn added as the original adds it in its 80-bit type, which holds every digit of
      // an amount: on the exact amount no digit is lost.
      if (exact < Currency()) return String();
      const std::int64_t tiyns = exact.Scaled() / 100 + (exact.Scaled() % 100 >= 50 ? 1 : 0);
      integer = tiyns / 100;
      cents = static_cast<int>(tiyns % 100);
    } else if (fraction) {
      const double value = StrToFloat(text) + 0.005;
      if (!(std::fabs(value) < 9.2e18)) return String();
      integer = static_cast<std::int64_t>(std::trunc(value));
      if (value < 0) return String();
      cents = static_cast<int>(std::trunc((value - static_cast<double>(integer)) * 100));
    } else {
      integer = StrToInt64(text);
    }
    // Negative amounts have no words; the original left them undefined.
    if (integer < 0) return String();

    std::vector<String> pieces(1);
    for (int g = 0; integer > 0; ++g) {
      if (g >= 5) return String();  // 10^15 and more: no words for it
      const int r = static_cast<int>(integer % 1000);
      integer /= 1000;
      if (r == 0 && g != 0) continue;
      const int h = r / 100;
      const int t = r % 100;
      const int unit = t < 20 ? t : t % 10;
      const int tens = t < 20 ? 0 : t / 10;
      const int form = unit == 1 ? 0 : (unit >= 2 && unit <= 4 ? 1 : 2);
      const char16_t* unitWord = kGroups[g].feminine && (unit == 1 || unit == 2) ? kUnitsFeminine[unit] : kUnits[unit];
      pieces.insert(pieces.begin() + 1,
                    String(kHundreds[h]) + kTens[tens] + unitWord + kGroups[g].forms[form]);
    }
    if (fraction) pieces.push_back(Format(u"%.2d %s", {cents, String(u"тиын")}));
    String result;
    for (const auto& p : pieces) result += p;
    if (!result.empty()) result[0] = AnsiUpperChar(result[0]);
    return result;
  } catch (const std::exception&) {
    return String();
  }
}

String ZeroLPad(const String& text, const String& pad, std::size_t length) {
  if (text.empty() || pad.empty()) return text;
  String out = text;
  while (out.size() < length) out = pad + out;
  return out;
}

std::size_t Base64EncodedSize(std::size_t byteCount) {
  const std::size_t chars = (byteCount + 2) / 3 * 4;
  return chars + chars / 76 * 2;
}

char* Base64EncodeTo(std::string_view bytes, char* o) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const auto quad = [&o](unsigned v) {
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  };
  std::size_t i = 0;
  // Whole lines of 57 bytes (76 characters) without counting characters one by one.
  for (; i + 57 <= n; i += 57) {
    for (std::size_t k = i; k < i + 57; k += 3) quad((p[k] << 16) | (p[k + 1] << 8) | p[k + 2]);
    *o++ = '\r';
    *o++ = '\n';
  }
  const std::size_t lineStart = i;
  for (; i + 3 <= n; i += 3) quad((p[i] << 16) | (p[i + 1] << 8) | p[i + 2]);
  if (n - i == 1) {
    quad(p[i] << 16);
    o[-2] = o[-1] = '=';
  } else if (n - i == 2) {
    quad((p[i] << 16) | (p[i + 1] << 8));
    o[-1] = '=';
  }
  // A padded last group may still fill its line.
  if (n - lineStart > 54) {
    *o++ = '\r';
    *o++ = '\n';
  }
  return o;
}

AnsiString Base64EncodeBytes(std::string_view bytes) {
  AnsiString out;
  Base64AppendBytes(out, bytes);
  return out;
}

void Base64AppendBytes(std::string& out, std::string_view bytes) {
  const std::size_t at = out.size();
  out.resize(at + Base64EncodedSize(bytes.size()));
  char* end = Base64EncodeTo(bytes, out.data() + at);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::size_t Base64DecodeTo(std::string_view text, char* out) {
  char* o = out;
  unsigned acc = 0;
  int have = 0;
  int padding = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__x86_64__)
  // Lines of a long text in blocks, the rest of each line in groups of four, and the blanks between
  // them; the last 64 characters are left to the loop below, so that the blocks' stores stay within
  // the bound of the output. Anything else is left to the loop below too.
  if (utils::ProcessorHasAvx2())
    while (i + 64 <= n) {
      const std::size_t from = i;
      i += DecodeBase64Blocks(p + i, n - 32 - i, o);
      DecodeBase64Groups(p, n, i, o);
      while (i < n && kDecode[p[i]] == -2) ++i;
      if (i == from) break;
    }
#endif
  for (; i < n; ++i) {
    // Whole groups of four alphabet characters at once; anything else goes one by one.
    if (have == 0 && padding == 0) DecodeBase64Groups(p, n, i, o);
    if (i >= n) break;
    const int v = kDecode[p[i]];
    if (v >= 0) {
      if (padding) BadBase64();  // data after the padding
      acc = (acc << 6) | static_cast<unsigned>(v);
      if (++have == 4) {
        *o++ = static_cast<char>(acc >> 16);
        *o++ = static_cast<char>(acc >> 8);
        *o++ = static_cast<char>(acc);
        acc = 0;
        have = 0;
      }
    } else if (v == -2) {
      continue;
    } else if (v == -3) {
      ++padding;
      if (padding > 2 || have + padding > 4 || have < 2) BadBase64();
    } else {
      BadBase64();
    }
  }
  if (have == 1) BadBase64();
  if (padding && have + padding != 4) BadBase64();
  if (have == 2) {
    *o++ = static_cast<char>(acc >> 4);
  } else if (have == 3) {
    *o++ = static_cast<char>(acc >> 10);
    *o++ = static_cast<char>(acc >> 2);
  }
  return static_cast<std::size_t>(o - out);
}

RawByteString Base64DecodeBytes(std::string_view text) {
  RawByteString out;
  out.resize(Base64DecodedBound(text.size()));
  out.resize(Base64DecodeTo(text, out.data()));
  return out;
}

String EncodeBase64String(const String& text, bool wide, TStream* stream) {
  if (stream) {
    RawByteString content(static_cast<std::size_t>(std::max<std::int64_t>(stream->Size(), 0)), '\0');
    stream->SetPosition(0);
    content.resize(static_cast<std::size_t>(stream->Read(content.data(), static_cast<std::int64_t>(content.size()))));
    return rtl::AnsiToString(Base64EncodeBytes(content));
  }
  return rtl::AnsiToString(Base64EncodeBytes(wide ? rtl::StringToUtf16LeBytes(text) : rtl::StringToAnsi(text)));
}

String DecodeBase64String(const String& base64, bool wide, TStream* stream) {
  const RawByteString bytes = Base64DecodeBytes(rtl::StringToAnsi(base64));
  if (stream) {
    stream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return String();
  }
  return wide ? rtl::Utf16LeBytesToString(bytes) : rtl::AnsiToString(bytes);
}

String EncodeUtf8String(const String& text) { return rtl::AnsiToString(rtl::StringToUtf8(text)); }

String DecodeUtf8String(const String& text) { return rtl::Utf8ToString(rtl::StringToAnsi(text)); }

String DecodeAnsiOrUtf8String(const AnsiString& bytes) {
  bool nonAscii = false;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      nonAscii = true;
      break;
    }
  }
  if (nonAscii && rtl::IsValidUtf8(bytes)) return rtl::Utf8ToString(bytes);
  return rtl::AnsiToString(bytes);
}

std::ptrdiff_t StrPosEx(std::u16string_view part, std::u16string_view text, std::ptrdiff_t start) {
  return Pos(part, text, start);
}

std::ptrdiff_t AnsiPosEx(std::string_view part, std::string_view text, std::ptrdiff_t start) {
  return Pos(part, text, start);
}

TMyStringBuilder& TMyStringBuilder::Add(const char* ansi) {
  if (ansi) text_ += rtl::AnsiToString(std::string_view(ansi, std::strlen(ansi)));
  return *this;
}

TMyStringBuilder& TMyStringBuilder::Put(std::size_t index, std::u16string_view text, std::size_t count) {
  if (index > text_.size()) throw EArgumentOutOfRangeException(u"Argument out of range");
  for (std::size_t i = 0; i < count; ++i) text_.insert(index, text);
  return *this;
}

Variant CreateVarArray(int n) { return VarArrayCreate(0, n - 1); }
