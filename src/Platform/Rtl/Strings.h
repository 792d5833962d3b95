#pragma once
// Text types of the client and the conversions between them.
// String is UTF-16 (positions and the case rules are defined on it); AnsiString holds bytes:
// Windows-1251 text, UTF-8 carried byte for byte, or raw data.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using String = std::u16string;
using AnsiString = std::string;
using RawByteString = std::string;
using WideChar = char16_t;
using AnsiChar = char;

namespace rtl {

// UTF-8 <-> UTF-16. Malformed input becomes U+FFFD; nothing is dropped silently.
String Utf8ToString(std::string_view utf8);
std::string StringToUtf8(std::u16string_view text);
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

// Windows-1251: every byte maps to one character and back (0x98 to U+0098), so byte strings survive
// a trip through text. A character outside the code page becomes '?'.
String AnsiToString(std::string_view ansi);
AnsiString StringToAnsi(std::u16string_view text);
char16_t AnsiCharToWide(unsigned char byte);
// Returns -1 for a character that the code page does not hold.
int WideCharToAnsi(char16_t ch);

// DOS code page 866, the same way.
String Cp866ToString(std::string_view bytes);
AnsiString StringToCp866(std::u16string_view text);

// Bytes read as Latin-1 characters and back: used where a byte string is stored in a String.
String BytesToLatin1(std::string_view bytes);

// UTF-16 little-endian bytes of a text and back (an odd trailing byte is dropped).
RawByteString StringToUtf16LeBytes(std::u16string_view text);
String Utf16LeBytesToString(std::string_view bytes);

inline bool StartsWith(const String& text, std::u16string_view prefix) { return text.starts_with(prefix); }

// Equal texts, compared as memory: the library compares UTF-16 a character at a time, both ways,
// and the report engine checks its remembered names and texts against each cell's.
inline bool SameChars(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

}  // namespace rtl

// The original's string routines, 1-based where it was.
String Copy(const String& s, std::ptrdiff_t index, std::ptrdiff_t count);
AnsiString Copy(const AnsiString& s, std::ptrdiff_t index, std::ptrdiff_t count);
// 1-based position of sub in s, 0 when absent.
std::ptrdiff_t Pos(std::u16string_view sub, std::u16string_view s, std::ptrdiff_t offset = 1);
std::ptrdiff_t Pos(std::string_view sub, std::string_view s, std::ptrdiff_t offset = 1);

String Trim(const String& s);
String TrimLeft(const String& s);
String TrimRight(const String& s);
AnsiString Trim(const AnsiString& s);

// ASCII letters only, as the original's UpperCase/LowerCase.
String UpperCase(std::u16string_view s);
String LowerCase(std::u16string_view s);
AnsiString UpperCase(std::string_view s);
AnsiString LowerCase(std::string_view s);
// Locale-aware: Latin, Cyrillic (Ё included) and the Latin-1 letters.
String AnsiUpperCase(std::u16string_view s);
String AnsiLowerCase(std::u16string_view s);
char16_t AnsiUpperChar(char16_t c);
char16_t AnsiLowerChar(char16_t c);
bool SameText(std::u16string_view a, std::u16string_view b);  // ASCII case folded
bool AnsiSameText(std::u16string_view a, std::u16string_view b);
int CompareText(std::u16string_view a, std::u16string_view b);  // ASCII case folded, ordinal
int AnsiCompareText(std::u16string_view a, std::u16string_view b);
int AnsiCompareStr(std::u16string_view a, std::u16string_view b);

String IntToStr(std::int64_t value);
String IntToHex(std::uint64_t value, int digits);
std::int64_t StrToInt64(const String& s);  // raises EConvertError
int StrToInt(const String& s);             // raises EConvertError
bool TryStrToInt(const String& s, int& value);
bool TryStrToInt64(const String& s, std::int64_t& value);
int StrToIntDef(const String& s, int fallback);
std::int64_t StrToInt64Def(const String& s, std::int64_t fallback);

String StringOfChar(char16_t c, std::size_t count);
String StringReplaceAll(const String& s, std::u16string_view from, std::u16string_view to);

// A UTF-8 literal made into a String; handy where a u"" literal does not fit.
inline String U(std::string_view utf8) { return rtl::Utf8ToString(utf8); }
