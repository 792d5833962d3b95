#pragma once
// Readable failure output for the client's text types, and small helpers for byte fixtures.

#include "Platform/Rtl/Strings.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <string>

namespace testing::internal {
// Show UTF-16 text as UTF-8, so that Russian reads as Russian in a failure.
template <>
class UniversalPrinter<std::u16string> {
 public:
  static void Print(const std::u16string& s, std::ostream* os) { *os << "u\"" << rtl::StringToUtf8(s) << "\""; }
};
}  // namespace testing::internal

namespace testing_support {

// An item written `times` times over, for the large crafted inputs of the readers' tests.
inline std::string Repeated(const std::string& item, std::size_t times) {
  std::string out(item.size() * times, '\0');
  for (std::size_t at = 0; at < out.size(); at += item.size()) item.copy(out.data() + at, item.size());
  return out;
}

// Bytes written as a list of numbers: Bytes({0x78, 0xDA}).
inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Hexadecimal with blanks, for comparing byte strings readably.
inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace testing_support
