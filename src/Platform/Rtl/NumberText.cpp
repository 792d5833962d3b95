#include "Platform/Rtl/NumberText.h"

#include <cstdint>

namespace rtl {

bool FindFormatConversion(std::u16string_view pattern, std::size_t& start, std::size_t& letter) {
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
    if (j == pattern.size()) return false;
    start = i + 1;
    letter = j;
    return true;
  }
  return false;
}

}  // namespace rtl

String FormatAmount(std::u16string_view pattern, Currency value, const TFormatSettings& fs) {
  std::size_t start = 0, letter = 0;
  if (!rtl::FindFormatConversion(pattern, start, letter)) return Format(pattern, {value.ToDouble()}, fs);
  const char16_t type = static_cast<char16_t>(pattern[letter] | 0x20);
  if (type == u'd' || type == u'u' || type == u'x') {
    // Rounded half away from zero, as the number conversions round.
    const std::int64_t scaled = value.Scaled();
    const std::int64_t whole = scaled / Currency::kScale + (scaled % Currency::kScale >= Currency::kScale / 2 ? 1 : 0) -
                               (scaled % Currency::kScale <= -Currency::kScale / 2 ? 1 : 0);
    return Format(pattern, {static_cast<long long>(whole)}, fs);
  }
  if (type != u'f' && type != u'n') return Format(pattern, {value.ToDouble()}, fs);
  // The format item's precision names the decimals; the exact digits then take the place of a text.
  std::u16string_view item = pattern.substr(start, letter - start);
  int decimals = 2;
  String kept(item);
  if (const std::size_t point = item.find(u'.'); point != std::u16string_view::npos) {
    decimals = 0;
    for (std::size_t i = point + 1; i < item.size() && item[i] >= u'0' && item[i] <= u'9'; ++i) {
      decimals = decimals * 10 + (item[i] - u'0');
      if (decimals > kMaxFormatWidth) return Format(pattern, {value.ToDouble()}, fs);  // refused as Format refuses it
    }
    kept = String(item.substr(0, point));
  }
  const String digits = String(type == u'n' ? u",0" : u"0") +
                        (decimals > 0 ? u"." + String(static_cast<std::size_t>(decimals), u'0') : String());
  const String text = FormatCurr(digits, value, fs);
  return Format(String(pattern.substr(0, start)) + kept + u"s" + String(pattern.substr(letter + 1)), {text}, fs);
}

namespace {

bool Digit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool Space(char16_t c) { return c == u' ' || c == u'\u00A0' || c == u'\u202F'; }

std::size_t Digits(std::u16string_view t, std::size_t& i) {
  const std::size_t from = i;
  while (i < t.size() && Digit(t[i])) ++i;
  return i - from;
}

// d.m.y, d/m/y, d-m-y or y-m-d, and an h:m(:s) time after it or alone.
bool DateOrTime(std::u16string_view t) {
  std::size_t i = 0;
  const std::size_t first = Digits(t, i);
  if (i < t.size() && (t[i] == u'.' || t[i] == u'/' || t[i] == u'-')) {
    const char16_t mark = t[i++];
    const std::size_t second = Digits(t, i);
    if (second == 0 || second > 2 || i >= t.size() || t[i] != mark) return false;
    ++i;
    const std::size_t third = Digits(t, i);
    const bool dayFirst = first >= 1 && first <= 2 && third >= 2 && third <= 4;
    const bool yearFirst = mark == u'-' && first == 4 && third >= 1 && third <= 2;
    if (!dayFirst && !yearFirst) return false;
    if (i == t.size()) return true;
    if (!Space(t[i]) && t[i] != u'T') return false;
    while (i < t.size() && (Space(t[i]) || t[i] == u'T')) ++i;
    t = t.substr(i);
    i = 0;
    Digits(t, i);
    if (i == 0 || i > 2) return false;
  } else if (first == 0 || first > 2) {
    return false;
  }
  // The time: hours, minutes, seconds with their fraction.
  for (int part = 0; part < 2 && i < t.size() && t[i] == u':'; ++part) {
    ++i;
    if (Digits(t, i) != 2) return false;
  }
  if (i < t.size() && (t[i] == u'.' || t[i] == u',') && i > 0) {
    ++i;
    if (Digits(t, i) == 0) return false;
  }
  return i == t.size() && t.find(u':') != std::u16string_view::npos;
}

// Digits, grouped by threes with one mark (a space of any kind, "." or ","), a fraction after
// another of "." and ",", an exponent.
bool PlainNumber(std::u16string_view t) {
  std::size_t i = 0;
  const std::size_t lead = Digits(t, i);
  char16_t group = 0;
  while (lead >= 1 && lead <= 3 && i < t.size() && (Space(t[i]) || t[i] == u'.' || t[i] == u',') && (group == 0 || t[i] == group)) {
    std::size_t j = i + 1;
    if (Digits(t, j) != 3) break;
    group = t[i];
    i = j;
  }
  bool digits = lead > 0;
  if (i < t.size() && (t[i] == u'.' || t[i] == u',') && t[i] != group) {
    ++i;
    digits = Digits(t, i) > 0 || digits;
  }
  if (!digits) return false;
  if (i < t.size() && (t[i] == u'E' || t[i] == u'e')) {
    ++i;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
    if (Digits(t, i) == 0) return false;
  }
  return i == t.size();
}

}  // namespace

bool ReadsAsNumber(std::u16string_view text) {
  std::u16string_view t = text;
  auto trim = [&t] {
    while (!t.empty() && Space(t.front())) t.remove_prefix(1);
    while (!t.empty() && Space(t.back())) t.remove_suffix(1);
  };
  trim();
  if (t.empty()) return false;
  if (DateOrTime(t)) return true;
  // An amount: a sign or brackets around it, a percent or the rouble's sign beside it.
  bool bracketed = false;
  if (t.front() == u'(' && t.back() == u')') {
    t = t.substr(1, t.size() - 2);
    bracketed = true;
    trim();
  }
  if (!t.empty() && t.back() == u'%') {
    t.remove_suffix(1);
    trim();
  } else if (!t.empty() && t.back() == u'\u20BD') {
    t.remove_suffix(1);
    trim();
  } else if (!t.empty() && t.front() == u'\u20BD') {
    t.remove_prefix(1);
    trim();
  }
  if (!bracketed && !t.empty() && (t.front() == u'-' || t.front() == u'+' || t.front() == u'\u2212')) {
    t.remove_prefix(1);
    trim();
  }
  return !t.empty() && PlainNumber(t);
}
