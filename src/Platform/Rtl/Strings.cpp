#include "Platform/Rtl/Strings.h"

#include "Platform/Rtl/SysUtils.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace rtl {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Upper halves (0x80..0xFF) of the two code pages.
constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0..0xFF: А..я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F};

constexpr std::array<char16_t, 128> kCp866High = {
    // 0x80..0xAF: А..п
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    // 0xB0..0xDF: box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0..0xEF: р..я
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F,
    // 0xF0..0xFF
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x2116, 0x00A4, 0x25A0, 0x00A0};

// Reverse look-up: characters of the upper half sorted, with their bytes.
struct ReverseTable {
  std::array<std::pair<char16_t, unsigned char>, 128> entries{};
  explicit ReverseTable(const std::array<char16_t, 128>& high) {
    for (int i = 0; i < 128; ++i) entries[i] = {high[i], static_cast<unsigned char>(0x80 + i)};
    std::sort(entries.begin(), entries.end());
  }
  int Find(char16_t ch) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), std::make_pair(ch, static_cast<unsigned char>(0)));
    if (it != entries.end() && it->first == ch) return it->second;
    return -1;
  }
};

const ReverseTable& Reverse1251() {
  static const ReverseTable table(kCp1251High);
  return table;
}
const ReverseTable& Reverse866() {
  static const ReverseTable table(kCp866High);
  return table;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at i; returns the code point, or -1 for a malformed one (i moves by 1).
long DecodeUtf8At(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return -1;
  }
  if (i + len > s.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += len;
  return static_cast<long>(cp);
}

}  // namespace

String Utf8ToString(std::string_view utf8) {
  String out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {  // the common case, without the general decoder
      out.push_back(b);
      ++i;
      continue;
    }
    const long cp = DecodeUtf8At(utf8, i);
    if (cp < 0) {
      out.push_back(kReplacement);
    } else if (cp >= 0x10000) {
      const char32_t v = static_cast<char32_t>(cp) - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string StringToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;  // a lone surrogate has no UTF-8 form
    }
    AppendUtf8(out, c);
  }
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  // A data file is read whole through here: ASCII goes eight bytes a step, Cyrillic's two-byte
  // letters without decoding them.
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + i, sizeof word);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= size) break;
    const auto b0 = static_cast<unsigned char>(data[i]);
    if (b0 < 0x80) {
      ++i;
    } else if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < size && (static_cast<unsigned char>(data[i + 1]) & 0xC0) == 0x80) {
      i += 2;
    } else if (DecodeUtf8At(bytes, i) < 0) {
      return false;
    }
  }
  return true;
}

char16_t AnsiCharToWide(unsigned char byte) { return byte < 0x80 ? byte : kCp1251High[byte - 0x80]; }

int WideCharToAnsi(char16_t ch) { return ch < 0x80 ? ch : Reverse1251().Find(ch); }

String AnsiToString(std::string_view ansi) {
  String out(ansi.size(), u'\0');
  for (std::size_t i = 0; i < ansi.size(); ++i) out[i] = AnsiCharToWide(static_cast<unsigned char>(ansi[i]));
  return out;
}

AnsiString StringToAnsi(std::u16string_view text) {
  AnsiString out(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int b = WideCharToAnsi(text[i]);
    out[i] = b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

String Cp866ToString(std::string_view bytes) {
  String out(bytes.size(), u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[i] = b < 0x80 ? b : kCp866High[b - 0x80];
  }
  return out;
}

AnsiString StringToCp866(std::u16string_view text) {
  AnsiString out(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int b = text[i] < 0x80 ? text[i] : Reverse866().Find(text[i]);
    out[i] = b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

String BytesToLatin1(std::string_view bytes) {
  String out(bytes.size(), u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

RawByteString StringToUtf16LeBytes(std::u16string_view text) {
  RawByteString out(text.size() * 2, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    out[2 * i] = static_cast<char>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return out;
}

String Utf16LeBytesToString(std::string_view bytes) {
  String out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

}  // namespace rtl

namespace {

template <class S>
S CopyImpl(const S& s, std::ptrdiff_t index, std::ptrdiff_t count) {
  if (index < 1) index = 1;
  const auto size = static_cast<std::ptrdiff_t>(s.size());
  if (index > size || count <= 0) return S();
  count = std::min(count, size - index + 1);
  return s.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

template <class V>
std::ptrdiff_t PosImpl(V sub, V s, std::ptrdiff_t offset) {
  if (sub.empty() || offset < 1 || offset > static_cast<std::ptrdiff_t>(s.size())) return 0;
  const auto at = s.find(sub, static_cast<std::size_t>(offset - 1));
  return at == V::npos ? 0 : static_cast<std::ptrdiff_t>(at) + 1;
}

template <class S>
S TrimImpl(const S& s, bool left, bool right) {
  std::size_t b = 0;
  std::size_t e = s.size();
  if (left) {
    while (b < e && static_cast<std::make_unsigned_t<typename S::value_type>>(s[b]) <= 0x20) ++b;
  }
  if (right) {
    while (e > b && static_cast<std::make_unsigned_t<typename S::value_type>>(s[e - 1]) <= 0x20) --e;
  }
  return s.substr(b, e - b);
}

char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

String Copy(const String& s, std::ptrdiff_t index, std::ptrdiff_t count) { return CopyImpl(s, index, count); }
AnsiString Copy(const AnsiString& s, std::ptrdiff_t index, std::ptrdiff_t count) { return CopyImpl(s, index, count); }
std::ptrdiff_t Pos(std::u16string_view sub, std::u16string_view s, std::ptrdiff_t offset) {
  return PosImpl(sub, s, offset);
}
std::ptrdiff_t Pos(std::string_view sub, std::string_view s, std::ptrdiff_t offset) { return PosImpl(sub, s, offset); }

String Trim(const String& s) { return TrimImpl(s, true, true); }
String TrimLeft(const String& s) { return TrimImpl(s, true, false); }
String TrimRight(const String& s) { return TrimImpl(s, false, true); }
AnsiString Trim(const AnsiString& s) { return TrimImpl(s, true, true); }

String UpperCase(std::u16string_view s) {
  String out(s);
  for (auto& c : out) c = AsciiUpper(c);
  return out;
}
String LowerCase(std::u16string_view s) {
  String out(s);
  for (auto& c : out) c = AsciiLower(c);
  return out;
}
AnsiString UpperCase(std::string_view s) {
  AnsiString out(s);
  for (auto& c : out) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}
AnsiString LowerCase(std::string_view s) {
  AnsiString out(s);
  for (auto& c : out) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The letters of the Cyrillic alphabets beyond Russian (Kazakh ә ғ қ ң ө ұ ү һ among them) come in
// pairs, capital first, except for the block 04C1-04CE, where the small letter comes second too
// but the pairs start on an odd code.
static char16_t CyrillicExtendedCase(char16_t c, bool upper) {
  const bool paired = (c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) || (c >= 0x04D0 && c <= 0x04FF) ||
                      (c >= 0x0500 && c <= 0x052F);
  if (paired) {
    const bool small = (c & 1) != 0;
    return upper ? (small ? static_cast<char16_t>(c - 1) : c) : (small ? c : static_cast<char16_t>(c + 1));
  }
  if (c >= 0x04C1 && c <= 0x04CE) {
    const bool small = (c & 1) == 0;
    return upper ? (small ? static_cast<char16_t>(c - 1) : c) : (small ? c : static_cast<char16_t>(c + 1));
  }
  if (c == 0x04CF && upper) return 0x04C0;
  if (c == 0x04C0 && !upper) return 0x04CF;
  return c;
}

char16_t AnsiUpperChar(char16_t c) {
  if (c < 0x80) return AsciiUpper(c);
  if (c >= 0x0430 && c <= 0x044F) return static_cast<char16_t>(c - 0x20);  // а..я
  if (c >= 0x0450 && c <= 0x045F) return static_cast<char16_t>(c - 0x50);  // ѐ..џ, ё among them
  if ((c >= 0x00E0 && c <= 0x00FE && c != 0x00F7)) return static_cast<char16_t>(c - 0x20);
  if (c == 0x0491) return 0x0490;
  return CyrillicExtendedCase(c, true);
}

char16_t AnsiLowerChar(char16_t c) {
  if (c < 0x80) return AsciiLower(c);
  if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x0400 && c <= 0x040F) return static_cast<char16_t>(c + 0x50);
  if ((c >= 0x00C0 && c <= 0x00DE && c != 0x00D7)) return static_cast<char16_t>(c + 0x20);
  if (c == 0x0490) return 0x0491;
  return CyrillicExtendedCase(c, false);
}

String AnsiUpperCase(std::u16string_view s) {
  String out(s);
  for (auto& c : out) c = AnsiUpperChar(c);
  return out;
}
String AnsiLowerCase(std::u16string_view s) {
  String out(s);
  for (auto& c : out) c = AnsiLowerChar(c);
  return out;
}

int CompareText(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = AsciiUpper(a[i]);
    const char16_t y = AsciiUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::u16string_view a, std::u16string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

int AnsiCompareText(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Equal characters, the most of any two names compared, need no case.
    if (a[i] == b[i]) continue;
    const char16_t x = AnsiUpperChar(a[i]);
    const char16_t y = AnsiUpperChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool AnsiSameText(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

int AnsiCompareStr(std::u16string_view a, std::u16string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

String IntToStr(std::int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return String(buf, r.ptr);
}

String IntToHex(std::uint64_t value, int digits) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  String out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(out.size()) < digits) out.insert(0, static_cast<std::size_t>(digits) - out.size(), u'0');
  return out;
}

bool TryStrToInt64(const String& s, std::int64_t& value) {
  const String t = Trim(s);
  if (t.empty()) return false;
  std::size_t i = 0;
  bool negative = false;
  if (t[0] == u'-' || t[0] == u'+') {
    negative = t[0] == u'-';
    i = 1;
  }
  bool hex = false;
  if (i < t.size() && t[i] == u'$') {
    hex = true;
    ++i;
  } else if (i + 1 < t.size() && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  if (i >= t.size()) return false;
  unsigned __int128 acc = 0;
  const unsigned base = hex ? 16 : 10;
  for (; i < t.size(); ++i) {
    const char16_t c = t[i];
    unsigned d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (hex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    acc = acc * base + d;
    if (acc > (static_cast<unsigned __int128>(1) << 64)) return false;
  }
  if (hex && !negative) {
    if (acc > UINT64_MAX) return false;
    value = static_cast<std::int64_t>(static_cast<std::uint64_t>(acc));  // $FFFF... wraps as in the original
    return true;
  }
  if (negative) {
    if (acc > static_cast<unsigned __int128>(INT64_MAX) + 1) return false;
    value = static_cast<std::int64_t>(-static_cast<__int128>(acc));
  } else {
    if (acc > static_cast<unsigned __int128>(INT64_MAX)) return false;
    value = static_cast<std::int64_t>(acc);
  }
  return true;
}

bool TryStrToInt(const String& s, int& value) {
  std::int64_t v = 0;
  if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

std::int64_t StrToInt64(const String& s) {
  std::int64_t v = 0;
  if (!TryStrToInt64(s, v)) throw EConvertError(u"'" + s + u"' is not a valid integer value");
  return v;
}

int StrToInt(const String& s) {
  int v = 0;
  if (!TryStrToInt(s, v)) throw EConvertError(u"'" + s + u"' is not a valid integer value");
  return v;
}

int StrToIntDef(const String& s, int fallback) {
  int v = 0;
  return TryStrToInt(s, v) ? v : fallback;
}

std::int64_t StrToInt64Def(const String& s, std::int64_t fallback) {
  std::int64_t v = 0;
  return TryStrToInt64(s, v) ? v : fallback;
}

String StringOfChar(char16_t c, std::size_t count) { return String(count, c); }

String StringReplaceAll(const String& s, std::u16string_view from, std::u16string_view to) {
  if (from.empty()) return s;
  String out;
  out.reserve(s.size());
  std::size_t i = 0;
  for (;;) {
    const auto at = s.find(from, i);
    if (at == String::npos) break;
    out.append(s, i, at - i);
    out.append(to);
    i = at + from.size();
  }
  out.append(s, i);
  return out;
}
