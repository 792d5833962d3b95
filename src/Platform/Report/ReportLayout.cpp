#include "Platform/Report/ReportLayout.h"

#include "Platform/Report/ReportErrors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace frx {

namespace {

struct TLine {
  String Text;
  std::vector<std::pair<String, double>> Words;  // for justifying: each word and its width
  double Width = 0;
  bool Justify = false;  // a line the wrap ended, not the paragraph
};

int QuarterTurns(int rotation) {
  const int r = ((rotation % 360) + 360) % 360;
  return ((r + 45) / 90) % 4;
}

// The classes of the bidirectional algorithm that a line of a report needs: strong left and right
// letters, digits, and the rest (spaces, punctuation), which take the direction around them.
enum class TBidi { L, R, Digit, Neutral };

TBidi BidiClass(char16_t c) {
  if (c >= u'0' && c <= u'9') return TBidi::Digit;
  if ((c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9)) return TBidi::Digit;
  if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)) return TBidi::R;
  if (c < 0x80) return ((c | 0x20) >= u'a' && (c | 0x20) <= u'z') ? TBidi::L : TBidi::Neutral;
  if (c == 0xA0 || (c >= 0x2000 && c <= 0x206F) || c == 0xAB || c == 0xBB || (c >= 0xA1 && c <= 0xBF) || c == 0xD7 ||
      c == 0xF7 || (c >= 0x20A0 && c <= 0x20CF))
    return TBidi::Neutral;
  return TBidi::L;
}

char16_t Mirrored(char16_t c) {
  switch (c) {
    case u'(': return u')';
    case u')': return u'(';
    case u'[': return u']';
    case u']': return u'[';
    case u'{': return u'}';
    case u'}': return u'{';
    case u'<': return u'>';
    case u'>': return u'<';
    case u'«': return u'»';
    case u'»': return u'«';
    default: return c;
  }
}

std::size_t NextChar(const String& s, std::size_t i) {
  return (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ? i + 2 : i + 1;
}

class TBreaker {
 public:
  TBreaker(const TFontSpec& font, TTextMeasurer& measurer, double width)
      : font_(font), measurer_(measurer), width_(width), space_(measurer.Width(font, u" ")) {}

  void Paragraph(const String& text, bool wrap, std::vector<TLine>& lines) {
    // Most cells hold a paragraph that fits: one measurement, no words.
    const double whole = measurer_.Width(font_, text);
    if (!wrap || width_ <= 0 || whole <= width_ + 1e-9) {
      TLine& line = lines.emplace_back();
      line.Text = text;
      line.Width = whole;
      return;
    }
    TLine current;
    bool first = true;  // the paragraph's own leading spaces are kept; a wrapped line's are not
    std::size_t at = 0;
    while (at <= text.size()) {
      std::size_t end = text.find(u' ', at);
      if (end == String::npos) end = text.size();
      String word = text.substr(at, end - at);
      at = end + 1;
      if (word.empty() && !first && current.Words.empty()) continue;
      double w = measurer_.Width(font_, word);
      const double joined = current.Words.empty() ? w : current.Width + space_ + w;
      if (joined <= width_ + 1e-9 || (current.Words.empty() && w <= width_ + 1e-9)) {
        Append(current, std::move(word), w);
      } else {
        if (!current.Words.empty()) {
          current.Justify = true;
          lines.push_back(std::move(current));
          current = TLine();
        }
        // A word wider than the box is broken between its letters, each measured once.
        if (w > width_ + 1e-9) {
          std::vector<std::pair<std::size_t, double>> letters;  // where each letter ends, its width
          for (std::size_t i = 0; i < word.size();) {
            const std::size_t next = NextChar(word, i);
            letters.emplace_back(next, measurer_.Width(font_, std::u16string_view(word).substr(i, next - i)));
            i = next;
          }
          std::size_t start = 0, k = 0;
          while (k < letters.size()) {
            double taken = 0;
            const std::size_t first = k;
            while (k < letters.size() && (k == first || taken + letters[k].second <= width_ + 1e-9)) taken += letters[k++].second;
            if (k == letters.size() && k != first) {
              // The rest fits: it starts the next line and may take words after it.
              word.erase(0, start);
              w = taken;
              break;
            }
            TLine& piece = lines.emplace_back();
            piece.Text = word.substr(start, letters[k - 1].first - start);
            piece.Words.emplace_back(piece.Text, taken);
            piece.Width = taken;
            start = letters[k - 1].first;
          }
        }
        if (!word.empty()) Append(current, std::move(word), w);
      }
      first = false;
      if (end == text.size()) break;
    }
    lines.push_back(std::move(current));
  }

 private:
  void Append(TLine& line, String word, double width) {
    if (!line.Words.empty()) {
      line.Text += u' ';
      line.Width += space_;
    }
    line.Text += word;
    line.Width += width;
    line.Words.emplace_back(std::move(word), width);
  }

  const TFontSpec& font_;
  TTextMeasurer& measurer_;
  double width_;
  double space_;
};

}  // namespace

bool ReadsRightToLeft(const String& line) {
  // Below the Hebrew block nothing reads from the right.
  return std::any_of(line.begin(), line.end(), [](char16_t c) { return c >= 0x0590 && BidiClass(c) == TBidi::R; });
}

String VisualOrder(const String& line, bool rightToLeft) {
  if (!rightToLeft && !ReadsRightToLeft(line)) return line;
  const int base = rightToLeft ? 1 : 0;
  const std::size_t n = line.size();
  std::vector<TBidi> type(n);
  for (std::size_t i = 0; i < n; ++i) type[i] = BidiClass(line[i]);
  // Digits after a left letter read as left; a number among right letters stays a number.
  TBidi strong = rightToLeft ? TBidi::R : TBidi::L;
  for (std::size_t i = 0; i < n; ++i) {
    if (type[i] == TBidi::L || type[i] == TBidi::R) strong = type[i];
    else if (type[i] == TBidi::Digit && strong == TBidi::L) type[i] = TBidi::L;
  }
  // Neutrals between two of one direction take it (digits count as right), others the line's.
  auto direction = [](TBidi t) { return t == TBidi::L ? 0 : 1; };
  for (std::size_t i = 0; i < n;) {
    if (type[i] != TBidi::Neutral) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && type[end] == TBidi::Neutral) ++end;
    const int before = i == 0 ? base : direction(type[i - 1]);
    const int after = end == n ? base : direction(type[end]);
    const TBidi as = before == after ? (before == 0 ? TBidi::L : TBidi::R) : (base == 0 ? TBidi::L : TBidi::R);
    for (std::size_t k = i; k < end; ++k) type[k] = as;
    i = end;
  }
  std::vector<int> level(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (base == 0) level[i] = type[i] == TBidi::L ? 0 : type[i] == TBidi::R ? 1 : 2;
    else level[i] = type[i] == TBidi::R ? 1 : 2;
  }
  String out = line;
  for (std::size_t i = 0; i < n; ++i)
    if (level[i] % 2 == 1) out[i] = Mirrored(out[i]);
  // From the highest level down to the lowest odd one, each run at that level or above turns round.
  for (int l = 2; l >= 1; --l)
    for (std::size_t i = 0; i < n;) {
      if (level[i] < l) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < n && level[end] >= l) ++end;
      std::reverse(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(end));
      std::reverse(level.begin() + static_cast<std::ptrdiff_t>(i), level.begin() + static_cast<std::ptrdiff_t>(end));
      i = end;
    }
  // A pair of UTF-16 halves turned round is put back in order.
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (out[i] >= 0xDC00 && out[i] <= 0xDFFF && out[i + 1] >= 0xD800 && out[i + 1] <= 0xDBFF) std::swap(out[i], out[i + 1]);
  return out;
}

TTurnedBox TurnBox(const TBoxItem& box, int rotation) {
  const int degrees = ((rotation % 360) + 360) % 360;
  TTurnedBox t;
  if (degrees % 90 != 0) {
    // Any other angle turns the text as laid out in the box about the box's centre, as a stamp.
    const double radians = degrees * M_PI / 180;
    t.DX = std::cos(radians);
    t.DY = -std::sin(radians);
    t.NX = -t.DY;
    t.NY = t.DX;
    t.Along = box.Width;
    t.Across = box.Height;
    t.OX = box.X + box.Width / 2 - (t.Along * t.DX + t.Across * t.NX) / 2;
    t.OY = box.Y + box.Height / 2 - (t.Along * t.DY + t.Across * t.NY) / 2;
    t.Angle = degrees;
    return t;
  }
  const int turns = QuarterTurns(rotation);
  switch (turns) {
    case 1: t = {box.X, box.Y + box.Height, 0, -1, 1, 0}; break;
    case 2: t = {box.X + box.Width, box.Y + box.Height, -1, 0, 0, -1}; break;
    case 3: t = {box.X + box.Width, box.Y, 0, 1, -1, 0}; break;
    default: t = {box.X, box.Y, 1, 0, 0, 1}; break;
  }
  t.Along = turns % 2 == 1 ? box.Height : box.Width;
  t.Across = turns % 2 == 1 ? box.Width : box.Height;
  t.Angle = 90.0 * turns;
  return t;
}

void TextDecorations(const TTextRun& run, const TFontSpec& font, double width, std::vector<TLineItem>& out) {
  if ((!font.Underline && !font.StrikeOut) || width <= 0) return;
  const double em = font.Size / kPointsPerMm;
  const double thickness = std::max(0.05, em * 0.06);
  const double radians = run.Angle * M_PI / 180;
  const double dx = std::cos(radians), dy = -std::sin(radians);  // along the run
  const double nx = -dy, ny = dx;                                 // down from it
  auto stroke = [&](double offset) {
    const double x = run.X + nx * offset, y = run.Y + ny * offset;
    out.push_back({x, y, x + dx * width, y + dy * width, thickness, font.Color, TLineStyle::lsSolid});
  };
  if (font.Underline) stroke(em * 0.12);
  if (font.StrikeOut) stroke(-em * 0.28);
}

TTextLayout LayoutText(const TMemoItem& memo, const TFontSpec& font, TTextMeasurer& measurer) {
  TTextLayout layout;
  // A text turned by an angle other than a quarter turn is a stamp over its box: not wrapped, not
  // cut, centred on the box.
  const bool stamp = memo.Rotation % 90 != 0;
  TTurnedBox frame = TurnBox(memo, memo.Rotation);
  double boxWidth = frame.Along;
  double boxHeight = frame.Across;
  double inner = std::max(0.0, boxWidth - 2 * memo.GapX);
  const TFontMetrics metrics = measurer.Metrics(font);

  std::vector<TLine> lines;
  TBreaker breaker(font, measurer, stamp ? std::numeric_limits<double>::max() : inner);
  const String& text = memo.Text;
  for (std::size_t at = 0;;) {
    std::size_t end = text.find_first_of(u"\r\n", at);
    String paragraph = text.substr(at, end == String::npos ? String::npos : end - at);
    std::replace(paragraph.begin(), paragraph.end(), u'\t', u' ');
    breaker.Paragraph(paragraph, memo.WordWrap && !stamp, lines);
    if (end == String::npos) break;
    at = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
  }
  // A text that ends in a line break has no empty last line to print.
  if (lines.size() > 1 && lines.back().Text.empty() && !text.empty() && (text.back() == u'\n' || text.back() == u'\r'))
    lines.pop_back();

  const double step = metrics.Height + memo.LineSpacing;
  const double total = lines.empty() ? 0 : static_cast<double>(lines.size()) * metrics.Height +
                                               static_cast<double>(lines.size() - 1) * memo.LineSpacing;
  layout.NeededHeight = total + 2 * memo.GapY;
  if (stamp) {
    double widest = 0;
    for (const TLine& line : lines) widest = std::max(widest, line.Width);
    TBoxItem around = memo;
    around.Width = std::max(memo.Width, widest + 2 * memo.GapX);
    around.Height = std::max(memo.Height, layout.NeededHeight);
    around.X -= (around.Width - memo.Width) / 2;
    around.Y -= (around.Height - memo.Height) / 2;
    frame = TurnBox(around, memo.Rotation);
    boxWidth = frame.Along;
    boxHeight = frame.Across;
    inner = std::max(0.0, boxWidth - 2 * memo.GapX);
  }
  // Alignment is to the box's edges whichever way the text reads. A justified line with letters
  // read from the right is not spread; in a memo read from the right it starts at the right edge.
  const THorzAlign align = memo.HAlign;
  double top = memo.GapY;
  if (memo.VAlign == TVertAlign::vaBottom) top = boxHeight - memo.GapY - total;
  else if (memo.VAlign == TVertAlign::vaCenter) top = (boxHeight - total) / 2;

  const double angle = frame.Angle;
  auto place = [&](double along, double baseline, String run, double width) {
    if (memo.RightToLeft || ReadsRightToLeft(run)) run = VisualOrder(run, memo.RightToLeft);
    TTextRun r{frame.X(along, baseline), frame.Y(along, baseline), memo.Font, std::move(run), angle};
    TextDecorations(r, font, width, layout.Decorations);
    layout.Runs.push_back(std::move(r));
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TLine& line = lines[i];
    layout.NeededWidth = std::max(layout.NeededWidth, line.Width + 2 * memo.GapX);
    const double lineTop = top + static_cast<double>(i) * step;
    const bool outside = lineTop < -1e-9 || lineTop + metrics.Height > boxHeight + 1e-9 || line.Width > inner + 1e-9;
    layout.Overflows = layout.Overflows || (outside && !stamp);
    if (memo.Clip && (lineTop >= boxHeight || lineTop + metrics.Height <= 0)) continue;
    if (line.Text.empty()) continue;
    const double baseline = lineTop + metrics.Ascent;
    double x = memo.GapX;
    if (align == THorzAlign::haRight || (align == THorzAlign::haBlock && memo.RightToLeft))
      x = boxWidth - memo.GapX - line.Width;
    else if (align == THorzAlign::haCenter) x = memo.GapX + (inner - line.Width) / 2;
    // Words spread over a justified line stand left to right; a line read right to left is not spread.
    if (align == THorzAlign::haBlock && line.Justify && line.Words.size() > 1 && line.Width < inner && !memo.RightToLeft &&
        !ReadsRightToLeft(line.Text)) {
      double wordsWidth = 0;
      for (const auto& word : line.Words) wordsWidth += word.second;
      const double gap = (inner - wordsWidth) / static_cast<double>(line.Words.size() - 1);
      const std::size_t decorations = layout.Decorations.size();
      for (const auto& [word, width] : line.Words) {
        if (!word.empty()) place(x, baseline, word, width);
        x += width + gap;
      }
      // One stroke under the whole justified line, spaces included.
      layout.Decorations.resize(decorations);
      TextDecorations({frame.X(memo.GapX, baseline), frame.Y(memo.GapX, baseline), memo.Font, String(), angle}, font,
                      inner, layout.Decorations);
      continue;
    }
    place(x, baseline, line.Text, line.Width);
  }
  return layout;
}

}  // namespace frx
