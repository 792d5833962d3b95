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

bool ReadsAsNumber(std::u16string_view text) {
  constexpr std::u16string_view kMarks = u" \u00A0\u202F.,:/-+()%E\u20BD";
  bool digit = false;
  for (char16_t c : text) {
    if (c >= u'0' && c <= u'9') digit = true;
    else if (kMarks.find(c) == std::u16string_view::npos) return false;
  }
  return digit;
}
