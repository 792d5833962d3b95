#include "Platform/Vcl/Metrics.h"

#include "Platform/Vcl/Graphics.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace vcl {

namespace {

std::atomic<IMetrics*> installed{nullptr};

}  // namespace

std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

int TFixedMetrics::LineWidth(const TFont& font, std::u16string_view line) {
  int perChar = (font.Size() * 3 + 3) / 4 + (font.Style().Contains(fsBold) ? 1 : 0);
  return perChar * static_cast<int>(line.size());
}

int TFixedMetrics::LineHeight(const TFont& font) { return (font.Size() * 96 + 36) / 72 + 2; }

int TFixedMetrics::SystemMetric(int index) {
  switch (index) {
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CYCAPTION:
      return 22;
    case SM_CYSMCAPTION:
      return 17;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXFIXEDFRAME:
    case SM_CYFIXEDFRAME:
      return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    default:
      return 0;
  }
}

IMetrics& Metrics() {
  static TFixedMetrics fixed;
  IMetrics* m = installed.load();
  return m != nullptr ? *m : fixed;
}

void SetMetrics(IMetrics* metrics) { installed.store(metrics); }

int TextWidth(const TFont& font, std::u16string_view text) {
  int width = 0;
  for (std::u16string_view line : SplitLines(text)) width = std::max(width, Metrics().LineWidth(font, line));
  return width;
}

int TextHeight(const TFont& font, std::u16string_view text) {
  return Metrics().LineHeight(font) * static_cast<int>(SplitLines(text).size());
}

String StripAccelChars(std::u16string_view text) {
  String out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        out += u'&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

String WrapText(const TFont& font, std::u16string_view text, int maxWidth) {
  String out;
  bool firstLine = true;
  auto flush = [&out](String line) {
    while (!line.empty() && line.back() == u' ') line.pop_back();  // blanks hang at a break
    out += line;
  };
  for (std::u16string_view line : SplitLines(text)) {
    if (!firstLine) out += u"\r\n";
    firstLine = false;
    String current;
    std::size_t i = 0;
    while (i < line.size()) {
      // Next word with the blanks that precede it.
      std::size_t end = i;
      while (end < line.size() && line[end] == u' ') ++end;
      std::size_t wordStart = end;
      while (end < line.size() && line[end] != u' ') ++end;
      String candidate = current + String(line.substr(i, end - i));
      if (current.empty() || wordStart == end || Metrics().LineWidth(font, candidate) <= maxWidth) {
        current = candidate;
      } else {
        flush(current);
        out += u"\r\n";
        current = String(line.substr(wordStart, end - wordStart));
      }
      i = end;
    }
    flush(current);
  }
  return out;
}

String ElideText(const TFont& font, std::u16string_view text, int maxWidth) {
  if (TextWidth(font, text) <= maxWidth) return String(text);
  static constexpr std::u16string_view kEllipsis = u"…";
  // The longest start that fits with the ellipsis, by halves; a start never ends inside a pair of
  // surrogates, nor with the blanks before the cut.
  std::size_t fits = 0, tooLong = text.size();
  while (tooLong - fits > 1) {
    const std::size_t mid = (fits + tooLong) / 2;
    if (TextWidth(font, String(text.substr(0, mid)) + String(kEllipsis)) <= maxWidth)
      fits = mid;
    else
      tooLong = mid;
  }
  if (fits > 0 && text[fits - 1] >= 0xD800 && text[fits - 1] < 0xDC00) --fits;
  while (fits > 0 && text[fits - 1] == u' ') --fits;
  return String(text.substr(0, fits)) + String(kEllipsis);
}

}  // namespace vcl
