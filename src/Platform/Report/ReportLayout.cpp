#include "Platform/Report/ReportLayout.h"

#include "Platform/Report/ReportErrors.h"

#include <algorithm>
#include <cmath>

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

TTurnedBox TurnBox(const TBoxItem& box, int rotation) {
  const int turns = QuarterTurns(rotation);
  TTurnedBox t;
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
  const TTurnedBox frame = TurnBox(memo, memo.Rotation);
  const double boxWidth = frame.Along;
  const double boxHeight = frame.Across;
  const double inner = std::max(0.0, boxWidth - 2 * memo.GapX);
  const TFontMetrics metrics = measurer.Metrics(font);

  std::vector<TLine> lines;
  TBreaker breaker(font, measurer, inner);
  const String& text = memo.Text;
  for (std::size_t at = 0;;) {
    std::size_t end = text.find_first_of(u"\r\n", at);
    String paragraph = text.substr(at, end == String::npos ? String::npos : end - at);
    std::replace(paragraph.begin(), paragraph.end(), u'\t', u' ');
    breaker.Paragraph(paragraph, memo.WordWrap, lines);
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
  double top = memo.GapY;
  if (memo.VAlign == TVertAlign::vaBottom) top = boxHeight - memo.GapY - total;
  else if (memo.VAlign == TVertAlign::vaCenter) top = (boxHeight - total) / 2;

  const double angle = frame.Angle;
  auto place = [&](double along, double baseline, String run, double width) {
    TTextRun r{frame.X(along, baseline), frame.Y(along, baseline), memo.Font, std::move(run), angle};
    TextDecorations(r, font, width, layout.Decorations);
    layout.Runs.push_back(std::move(r));
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TLine& line = lines[i];
    layout.NeededWidth = std::max(layout.NeededWidth, line.Width + 2 * memo.GapX);
    const double lineTop = top + static_cast<double>(i) * step;
    const bool outside = lineTop < -1e-9 || lineTop + metrics.Height > boxHeight + 1e-9 || line.Width > inner + 1e-9;
    layout.Overflows = layout.Overflows || outside;
    if (memo.Clip && (lineTop >= boxHeight || lineTop + metrics.Height <= 0)) continue;
    if (line.Text.empty()) continue;
    const double baseline = lineTop + metrics.Ascent;
    double x = memo.GapX;
    if (memo.HAlign == THorzAlign::haRight) x = boxWidth - memo.GapX - line.Width;
    else if (memo.HAlign == THorzAlign::haCenter) x = memo.GapX + (inner - line.Width) / 2;
    if (memo.HAlign == THorzAlign::haBlock && line.Justify && line.Words.size() > 1 && line.Width < inner) {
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
