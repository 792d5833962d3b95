/*
 * Reads XML attributes and element text into checked values and writes numbers and colours back as
 * text. Parse and ParseInPlace limit the size and mend the bytes before pugixml sees them; the
 * readers then take nodes of that document. A bad number, colour or overlong text ends in Fail,
 * malformed XML in Check, and both raise EfrxError naming the document and the place. FileText and
 * PrintableText work on plain text, before or apart from the parsing.
 */
#include "Platform/Report/ReportXml.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstdio>

namespace frx::xml {

String Where(const pugi::xml_node& node) {
  String where = u"<" + rtl::Utf8ToString(node.name()) + u">";
  if (const char* name = node.attribute("name").value(); *name != 0) where += u" \"" + rtl::Utf8ToString(name) + u"\"";
  return where;
}

void Fail(const String& document, const pugi::xml_node& node, const String& what) {
  throw EfrxError(document + u": " + Where(node) + u": " + what);
}

double Number(const String& document, const pugi::xml_node& node, const char* name, double fallback, double low,
              double high, bool required) {
  pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) {
    if (required) Fail(document, node, u"нет атрибута " + rtl::Utf8ToString(name) + u".");
    return fallback;
  }
  std::string_view text = attribute.value();
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars ignores the locale and stops at the first character it cannot use, so the end test
  // is what refuses 1.5mm. It does accept inf and nan, and a NaN would slip through both range
  // comparisons, hence isfinite.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < low || value > high)
    Fail(document, node,
         u"значение " + rtl::Utf8ToString(name) + u"=\"" + rtl::Utf8ToString(text) + u"\" не число от " +
             rtl::Utf8ToString(Format(low)) + u" до " + rtl::Utf8ToString(Format(high)) + u".");
  return value;
}

bool Flag(const pugi::xml_node& node, const char* name, bool fallback) {
  pugi::xml_attribute attribute = node.attribute(name);
  // as_bool looks just at the first character: 1, t, T, y and Y mean true, other text means false,
  // and no error is raised.
  return attribute ? attribute.as_bool(fallback) : fallback;
}

std::uint32_t Color(const String& document, const pugi::xml_node& node, const char* name) {
  pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) return 0;
  std::string_view text = attribute.value();
  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Exactly six hexadecimal digits are asked for, with or without the leading #: 1A2B3C gives
  // 0x1A2B3C, while the short form #ABC fails on its size.
  if (text.size() != 6 || error != std::errc() || end != text.data() + text.size())
    Fail(document, node, u"цвет " + rtl::Utf8ToString(attribute.value()) + u" не в виде #RRGGBB.");
  return value;
}

namespace {

String Capped(const String& document, const pugi::xml_node& node, const char* utf8) {
  String text = rtl::Utf8ToString(utf8);
  if (text.size() > kMaxTextLength)
    Fail(document, node, u"текст длиннее " + IntToStr(static_cast<std::int64_t>(kMaxTextLength)) + u" символов.");
  return text;
}

}  // namespace

String Text(const String& document, const pugi::xml_node& node, const char* name) {
  return Capped(document, node, node.attribute(name).value());
}

String Body(const String& document, const pugi::xml_node& node) { return Capped(document, node, node.text().get()); }

String ParseError(const pugi::xml_parse_result& result) {
  const char16_t* why = u"ошибка разбора";
  switch (result.status) {
    case pugi::status_ok: why = u"ошибки нет"; break;
    case pugi::status_file_not_found: why = u"файл не найден"; break;
    case pugi::status_io_error: why = u"файл не прочитан"; break;
    case pugi::status_out_of_memory: why = u"не хватило памяти"; break;
    case pugi::status_internal_error: why = u"внутренняя ошибка разбора"; break;
    case pugi::status_unrecognized_tag: why = u"непонятный тег"; break;
    case pugi::status_bad_pi: why = u"неверное объявление или инструкция обработки"; break;
    case pugi::status_bad_comment: why = u"неверный комментарий"; break;
    case pugi::status_bad_cdata: why = u"неверный раздел CDATA"; break;
    case pugi::status_bad_doctype: why = u"неверное объявление типа документа"; break;
    case pugi::status_bad_pcdata: why = u"неверный текст элемента"; break;
    case pugi::status_bad_start_element: why = u"не закрыт или испорчен открывающий тег"; break;
    case pugi::status_bad_attribute: why = u"неверный атрибут"; break;
    case pugi::status_bad_end_element: why = u"испорчен закрывающий тег"; break;
    case pugi::status_end_element_mismatch: why = u"закрывающий тег не от того элемента или не закрыт элемент"; break;
    case pugi::status_append_invalid_root: why = u"узел не может стоять в корне документа"; break;
    case pugi::status_no_document_element: why = u"нет ни одного элемента"; break;
  }
  return u"позиция " + IntToStr(static_cast<std::int64_t>(result.offset)) + u": " + why;
}

namespace {

void Check(const pugi::xml_parse_result& result, const String& document) {
  if (!result) throw EfrxError(document + u": неверный XML (" + ParseError(result) + u").");
}

}  // namespace

void Parse(pugi::xml_document& doc, std::string_view utf8, const String& document) {
  if (utf8.size() > kMaxDocumentBytes) throw EfrxError(document + u": файл слишком велик.");
  // Mending needs a writable copy, so this search spares most documents the cost. The copy may die
  // at the return because load_buffer makes its own.
  if (utf8.find('\0') != std::string_view::npos || utf8.find("&#") != std::string_view::npos) {
    std::string mended(utf8);
    if (MendNul(mended)) {
      Check(doc.load_buffer(mended.data(), mended.size(), pugi::parse_default, pugi::encoding_utf8), document);
      return;
    }
  }
  Check(doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8), document);
}

void ParseInPlace(pugi::xml_document& doc, std::string& utf8, const String& document) {
  if (utf8.size() > kMaxDocumentBytes) throw EfrxError(document + u": файл слишком велик.");
  // Mending may replace the string's storage, so it has to come before the load: afterwards the
  // nodes point into these bytes, and utf8 must neither change nor die before doc.
  MendNul(utf8);
  Check(doc.load_buffer_inplace(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8), document);
}

bool MendNul(std::string& bytes) {
  if (bytes.find('\0') == std::string::npos && bytes.find("&#") == std::string::npos) return false;
  std::string out;
  bool found = false;
  // The first byte not yet in out. Each find appends what lies before it and then the replacement,
  // so A&#0;B is built from A, &#xFFFD; and B.
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') {
      out.append(bytes, start, i - start).append("\xEF\xBF\xBD");
      start = i + 1;
      found = true;
      continue;
    }
    if (bytes[i] != '&' || i + 2 >= bytes.size() || bytes[i + 1] != '#') continue;
    std::size_t j = i + 2;
    const bool hex = bytes[j] == 'x' || bytes[j] == 'X';
    if (hex) ++j;
    const std::size_t digits = j;
    // The value is held at the first number past the last character, so a reference of any
    // length is read once and cannot wrap round to a character.
    std::uint32_t code = 0;
    for (; j < bytes.size(); ++j) {
      const auto c = static_cast<unsigned char>(bytes[j]);
      const unsigned lower = c | 0x20u;
      const int d = c >= '0' && c <= '9' ? c - '0' : hex && lower >= 'a' && lower <= 'f' ? static_cast<int>(lower - 'a' + 10) : -1;
      if (d < 0) break;
      // The product stays within 32 bits, at most 0x110000 * 16 + 15. Unclamped, 4294967361 would
      // wrap to 65, the letter A, and be left in place.
      code = std::min<std::uint32_t>(code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
    }
    if (j == digits || j >= bytes.size() || bytes[j] != ';') continue;
    // Only a NUL, a number past the last character or a half of a surrogate pair is mended: the
    // parser would write the last two as bytes that are not UTF-8, and the whole text would then
    // be read in the ANSI code page; two halves are no pair either.
    if (code != 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) continue;
    out.append(bytes, start, i - start).append("&#xFFFD;");
    start = j + 1;
    i = j;
    found = true;
  }
  if (!found) return false;
  out.append(bytes, start, std::string::npos);
  bytes = std::move(out);
  return true;
}

String PrintableText(String text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      const char32_t full = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // The last two code points of a plane, such as U+1FFFE and U+1FFFF, are noncharacters. The
      // pair then shrinks to one unit, so only a pair that is kept needs the extra step of i.
      if ((full & 0xFFFE) == 0xFFFE) text.replace(i, 2, 1, u'\uFFFD');
      else ++i;
      continue;
    }
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF) || c >= 0xFFFE) text[i] = u'\uFFFD';
  }
  return text;
}

std::string Format(double value) {
  char buffer[32];
  // The shortest text that reads back as the same double takes at most 24 characters, as in
  // -2.2250738585072014e-308, so the buffer is large enough and the error can be ignored.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)error;
  return std::string(buffer, end);
}

char* WriteSevenDecimals(char* to, double value) {
  const double scaled = std::round(value * 1e7);
  // A decimal of at most fifteen digits is the shortest text of the double nearest to it, so its
  // digits are written as they are: fixed, unless the exponent form is shorter, which is left to
  // the library with everything else.
  const auto byLibrary = [to, scaled] {
    const std::string text = Format(scaled / 1e7);
    return std::copy(text.begin(), text.end(), to);
  };
  // Negated so that a NaN, which fails every ordered comparison, goes to the library too; NaN,
  // infinities and huge values must not reach the integer cast.
  if (!(std::fabs(scaled) < 1e15)) return byLibrary();
  const auto n = static_cast<std::int64_t>(scaled);
  // Zero is settled here because the loop that counts trailing zeros below would never end for u =
  // 0.
  if (n == 0) {
    *to = '0';
    return to + 1;
  }
  const std::uint64_t u = n < 0 ? static_cast<std::uint64_t>(-n) : static_cast<std::uint64_t>(n);
  const std::uint64_t whole = u / 10000000;
  std::uint64_t fraction = u % 10000000;
  int fractionDigits = fraction == 0 ? 0 : 7;
  // Drops trailing zeros: 12.5 gives u = 125000000, whole 12 and fraction 5000000, which shrinks
  // to 5 with one digit.
  for (; fractionDigits > 0 && fraction % 10 == 0; --fractionDigits) fraction /= 10;
  int digits = 1, trailingZeros = 0;
  for (std::uint64_t v = u; v >= 10; v /= 10) ++digits;
  for (std::uint64_t v = u; v % 10 == 0; v /= 10) ++trailingZeros;
  const int significant = digits - trailingZeros;
  const int exponent = digits - 1 - 7;
  const int fixedLength = (whole == 0 ? 1 : digits - 7) + (fractionDigits > 0 ? 1 + fractionDigits : 0);
  // Counts the digits, a point if needed, e, the sign and the exponent. For 0.0001 the fixed form
  // takes 6 characters and 1e-04 takes 5, so the library writes it; for 0.05 it is 4 against 5. A
  // tie stays fixed.
  const int exponentLength = significant + (significant > 1 ? 1 : 0) + 2 + (std::abs(exponent) >= 100 ? 3 : 2);
  if (exponentLength < fixedLength) return byLibrary();
  char* p = to;
  if (n < 0) *p++ = '-';
  p = std::to_chars(p, p + 24, whole).ptr;
  if (fractionDigits > 0) {
    *p++ = '.';
    // Filled from the back so that leading zeros survive: 0.05 has fraction 5 and two digits,
    // which come out as 05.
    for (int i = fractionDigits - 1; i >= 0; --i, fraction /= 10) p[i] = static_cast<char>('0' + fraction % 10);
    p += fractionDigits;
  }
  return p;
}

std::string FormatColor(std::uint32_t color) {
  char buffer[8];
  // The mask keeps six digits, so with # and the closing NUL the text fills the eight bytes
  // exactly.
  std::snprintf(buffer, sizeof buffer, "#%06X", color & 0xFFFFFFu);
  return buffer;
}

String FileText(std::string_view bytes) {
  if (rtl::IsValidUtf8(bytes)) return rtl::Utf8ToString(bytes);
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  String out;
  std::size_t start = 0;
  bool surrogates = false;
  // Appends the run between two surrogates if it is valid UTF-8. One bad run is enough for the
  // whole input to be read as ANSI, and what out holds by then is dropped.
  auto piece = [&](std::size_t end) {
    const std::string_view part = bytes.substr(start, end - start);
    if (!rtl::IsValidUtf8(part)) return false;
    out += rtl::Utf8ToString(part);
    return true;
  };
  for (std::size_t i = 0; i + 2 < bytes.size();) {
    if (byte(i) == 0xED && (byte(i + 1) & 0xE0) == 0xA0 && (byte(i + 2) & 0xC0) == 0x80) {
      if (!piece(i)) return rtl::AnsiToString(bytes);
      // ED A0 BD gives 0xD83D and ED B8 80 gives 0xDE00, which together are U+1F600.
      out.push_back(static_cast<char16_t>(0xD000 | (byte(i + 1) & 0x3F) << 6 | (byte(i + 2) & 0x3F)));
      surrogates = true;
      start = i += 3;
    } else {
      ++i;
    }
  }
  // With no surrogate found, the check at the top failed for another reason, so the bytes are not
  // UTF-8.
  if (!surrogates || !piece(bytes.size())) return rtl::AnsiToString(bytes);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char16_t c = out[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out[i] = u'\uFFFD';
    }
  }
  return out;
}

}  // namespace frx::xml
