#pragma once
// Amount in words, Base64 and UTF-8 carried in 8-bit strings, and the string builder.

#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/Strings.h"
#include "Platform/Rtl/Variant.h"

#include <string>

// The amount in Russian words, in tenge and тиын; empty when the text is no amount.
String ValueToString(const String& amountText);

// Prepends pad until the text is at least `length` long (text and pad not empty).
String ZeroLPad(const String& text, const String& pad, std::size_t length);

// Base64 with CR LF after every 76 output characters (also after the last full line).
AnsiString Base64EncodeBytes(std::string_view bytes);
// Skips white space; any other character outside the alphabet raises EConvertError.
RawByteString Base64DecodeBytes(std::string_view text);
// The same forms written in place, for callers that own the memory: the encoder writes exactly
// Base64EncodedSize characters and returns their end; the decoder writes at most
// Base64DecodedBound bytes and returns how many.
std::size_t Base64EncodedSize(std::size_t byteCount);
char* Base64EncodeTo(std::string_view bytes, char* out);
void Base64AppendBytes(std::string& out, std::string_view bytes);
inline std::size_t Base64DecodedBound(std::size_t textSize) { return textSize / 4 * 3 + 3; }
std::size_t Base64DecodeTo(std::string_view text, char* out);

// Of the stream's whole content when a stream is given, else of the text's bytes: UTF-16
// little-endian when wide, else Windows-1251.
String EncodeBase64String(const String& text, bool wide, TStream* stream = nullptr);
// Into the stream at its position when one is given (the result is then empty), else the decoded
// bytes read as UTF-16 little-endian (wide) or Windows-1251 text.
String DecodeBase64String(const String& base64, bool wide, TStream* stream = nullptr);
inline String Base64EncodeText(const String& text, bool wide, TStream* stream = nullptr) {
  return EncodeBase64String(text, wide, stream);
}
inline String Base64DecodeText(const String& base64, bool wide, TStream* stream = nullptr) {
  return DecodeBase64String(base64, wide, stream);
}

// A text whose characters, in Windows-1251, are exactly the UTF-8 bytes of the input, and back.
String EncodeUtf8String(const String& text);
String DecodeUtf8String(const String& text);
// UTF-8 when the bytes are valid UTF-8 with at least one non-ASCII sequence, else Windows-1251.
String DecodeAnsiOrUtf8String(const AnsiString& bytes);

// 1-based position of part in text from a 1-based start; 0 when absent.
std::ptrdiff_t StrPosEx(std::u16string_view part, std::u16string_view text, std::ptrdiff_t start = 1);
std::ptrdiff_t AnsiPosEx(std::string_view part, std::string_view text, std::ptrdiff_t start = 1);

// A variant array of n Unassigned variants indexed 0 to n - 1.
Variant CreateVarArray(int n);

// A string builder whose calls chain; 8-bit text is taken as Windows-1251.
class TMyStringBuilder {
 public:
  TMyStringBuilder() = default;
  explicit TMyStringBuilder(String initial) : text_(std::move(initial)) {}

  TMyStringBuilder& Add(std::u16string_view text) {
    text_.append(text);
    return *this;
  }
  TMyStringBuilder& Add(const char16_t* text) { return Add(std::u16string_view(text ? text : u"")); }
  TMyStringBuilder& Add(const char* ansi);
  TMyStringBuilder& Add(char16_t c) {
    text_.push_back(c);
    return *this;
  }
  TMyStringBuilder& Append(std::u16string_view text) { return Add(text); }
  // Inserts at the 0-based index, count times.
  TMyStringBuilder& Put(std::size_t index, std::u16string_view text, std::size_t count = 1);

  std::size_t Length() const { return text_.size(); }
  void Clear() { text_.clear(); }
  void Reserve(std::size_t capacity) { text_.reserve(capacity); }
  const String& ToString() const { return text_; }

 private:
  String text_;
};
