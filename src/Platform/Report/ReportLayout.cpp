#include "Platform/Report/ReportLayout.h"

#include "Platform/Report/ReportErrors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace frx {

namespace {

struct TLine {
  String Text;
  std::vector<std::pair<String, double>> Words;  // for justifying: each word and its width
  double Width = 0;
  bool Justify = false;  // a line the wrap ended, not the paragraph
  bool First = false;    // the first line of its paragraph, indented
};

// A line this much wider than its box is narrowed to it rather than wrapped or cut: the fonts that
// stand in for the Windows ones, and the screen's rounding there, differ by a few per cent.
constexpr double kCondense = 0.07;

bool Nearly(double width, double box) { return width <= box * (1 + kCondense) + 1e-9; }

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

// Characters, a surrogate pair counted once.
std::size_t CharCount(std::u16string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char16_t c) { return c < 0xDC00 || c > 0xDFFF; }));
}

class TBreaker {
 public:
  // spacing: added after each character; indent: taken from the first line of each paragraph.
  TBreaker(const TFontSpec& font, TTextMeasurer& measurer, double width, double spacing = 0, double indent = 0)
      : font_(font), measurer_(measurer), width_(width), spacing_(spacing), indent_(indent) {}

  // No lines are made past this many, in all paragraphs: those of a clipped text below its box.
  void StopAt(std::size_t lines) { stopAt_ = lines; }
  bool Stopped(const std::vector<TLine>& lines) const { return lines.size() >= stopAt_; }

  double Width(std::u16string_view text) const {
    const double w = measurer_.Width(font_, text);
    return spacing_ == 0 ? w : w + spacing_ * static_cast<double>(CharCount(text));
  }

  void Paragraph(const String& text, bool wrap, std::vector<TLine>& lines) {
    const std::size_t first = lines.size();
    if (Stopped(lines)) return;
    Break(text, wrap, lines, first);
    if (lines.size() > first) lines[first].First = true;
  }

 private:
  void Break(const String& text, bool wrap, std::vector<TLine>& lines, std::size_t firstLine) {
    // The room of the line being filled: the first of the paragraph gives its indent.
    const auto limit = [&] { return lines.size() == firstLine ? width_ - indent_ : width_; };
    // Most cells hold a paragraph that fits: one measurement, no words.
    if (!wrap || width_ <= 0 || !SurelyWider(text, limit())) {
      const double whole = Width(text);
      if (!wrap || width_ <= 0 || Nearly(whole, limit())) {
        TLine& line = lines.emplace_back();
        line.Text = text;
        line.Width = whole;
        return;
      }
    }
    // A space's width only where words are joined: most cells are never broken.
    if (space_ < 0) space_ = Width(u" ");
    TLine current;
    bool first = true;  // the paragraph's own leading spaces are kept; a wrapped line's are not
    std::size_t at = 0;
    while (at <= text.size() && !Stopped(lines)) {
      std::size_t end = text.find(u' ', at);
      if (end == String::npos) end = text.size();
      String word = text.substr(at, end - at);
      at = end + 1;
      if (word.empty() && !first && current.Words.empty()) continue;
      // A word that cannot fit is broken up whatever its whole width.
      double w = SurelyWider(word, width_) ? std::numeric_limits<double>::infinity() : Width(word);
      const double joined = current.Words.empty() ? w : current.Width + space_ + w;
      // A word that nearly fits a line of its own takes it whole, narrowed.
      if (joined <= limit() + 1e-9 || (current.Words.empty() && Nearly(w, limit()))) {
        Append(current, std::move(word), w);
      } else {
        if (!current.Words.empty()) {
          current.Justify = true;
          lines.push_back(std::move(current));
          current = TLine();
        }
        // A word wider than the box is broken between its letters, each measured once, as far
        // as lines are made.
        if (!Nearly(w, limit())) {
          const std::u16string_view letters = word;
          std::size_t start = 0, i = 0;
          double pending = -1;  // the width of the letter at i, measured for the line before
          while (i < letters.size() && !Stopped(lines)) {
            double taken = 0;
            const double room = limit();
            for (bool first = true; i < letters.size(); first = false) {
              const std::size_t next = NextChar(word, i);
              const double width = pending >= 0 ? pending : Width(letters.substr(i, next - i));
              pending = -1;
              if (!first && taken + width > room + 1e-9) {
                pending = width;
                break;
              }
              taken += width;
              i = next;
            }
            if (i == letters.size()) {
              // The rest fits: it starts the next line and may take words after it.
              word.erase(0, start);
              w = taken;
              break;
            }
            TLine& piece = lines.emplace_back();
            piece.Text = word.substr(start, i - start);
            piece.Words.emplace_back(piece.Text, taken);
            piece.Width = taken;
            start = i;
          }
          if (i < letters.size()) return;  // stopped
        }
        if (!word.empty()) Append(current, std::move(word), w);
      }
      first = false;
      if (end == text.size()) break;
    }
    lines.push_back(std::move(current));
  }

  // Whether a long text is wider than nearly this room by what its beginning measures, when lines
  // stop short: a text of a megabyte in a box of a line is not measured whole to be cut. A letter's
  // kerning with the rest does not take back a whole em.
  bool SurelyWider(std::u16string_view text, double room) const {
    if (stopAt_ == std::numeric_limits<std::size_t>::max()) return false;
    const double em = font_.Size / kPointsPerMm;
    for (std::size_t n = 256; n < text.size(); n *= 4) {
      std::size_t cut = n;
      while (cut < text.size() && text[cut] >= 0xDC00 && text[cut] <= 0xDFFF) ++cut;  // not inside a pair
      if (!Nearly(Width(text.substr(0, cut)) - em, room)) return true;
    }
    return false;
  }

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
  double spacing_, indent_;
  double space_ = -1;  // measured when first needed
  std::size_t stopAt_ = std::numeric_limits<std::size_t>::max();
};


// ---- texts with tags

struct TNamedRgb {
  const char16_t* Name;
  std::uint32_t Rgb;
};
// The colour names of HTML and of Delphi that a <font color> may give.
constexpr TNamedRgb kHtmlColors[] = {
    {u"black", 0x000000},  {u"white", 0xFFFFFF},   {u"red", 0xFF0000},    {u"green", 0x008000}, {u"lime", 0x00FF00},
    {u"blue", 0x0000FF},   {u"navy", 0x000080},    {u"yellow", 0xFFFF00}, {u"maroon", 0x800000}, {u"olive", 0x808000},
    {u"purple", 0x800080}, {u"fuchsia", 0xFF00FF}, {u"teal", 0x008080},   {u"aqua", 0x00FFFF},  {u"gray", 0x808080},
    {u"grey", 0x808080},   {u"silver", 0xC0C0C0},  {u"orange", 0xFFA500},
};

bool HtmlColor(String value, std::uint32_t& rgb) {
  value = LowerCase(Trim(value));
  if (value.starts_with(u"cl")) value.erase(0, 2);
  for (const TNamedRgb& c : kHtmlColors)
    if (value == c.Name) {
      rgb = c.Rgb;
      return true;
    }
  if (!value.empty() && value[0] == u'#') value.erase(0, 1);
  if (value.size() == 3) value = String{value[0], value[0], value[1], value[1], value[2], value[2]};
  if (value.size() != 6) return false;
  std::uint32_t out = 0;
  for (char16_t c : value) {
    const int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
    if (d < 0) return false;
    out = out << 4 | static_cast<std::uint32_t>(d);
  }
  rgb = out;
  return true;
}

// The value of attribute name within a tag's text (color="#FF0000", color=red).
String TagAttribute(const String& tag, const String& name) {
  const String lower = LowerCase(tag);
  std::size_t at = lower.find(name);
  while (at != String::npos) {
    std::size_t i = at + name.size();
    while (i < tag.size() && tag[i] == u' ') ++i;
    if (i < tag.size() && tag[i] == u'=') {
      ++i;
      while (i < tag.size() && tag[i] == u' ') ++i;
      if (i < tag.size() && (tag[i] == u'"' || tag[i] == u'\'')) {
        const std::size_t end = tag.find(tag[i], i + 1);
        return tag.substr(i + 1, end == String::npos ? String::npos : end - i - 1);
      }
      std::size_t end = i;
      while (end < tag.size() && tag[end] != u' ') ++end;
      return tag.substr(i, end - i);
    }
    at = lower.find(name, at + 1);
  }
  return String();
}

// The end of a tag or entity is looked for this far only: a text of many brackets or ampersands
// that close nothing is read in one pass.
std::size_t FindNear(const String& text, char16_t c, std::size_t from, std::size_t within) {
  const std::size_t end = std::min(text.size(), from + within);
  for (std::size_t i = from; i < end; ++i)
    if (text[i] == c) return i;
  return String::npos;
}

bool Entity(const String& text, std::size_t& i, String& out) {
  const std::size_t end = FindNear(text, u';', i, 12);
  if (end == String::npos) return false;
  const String name = text.substr(i + 1, end - i - 1);
  char32_t code = 0;
  if (name == u"amp") code = u'&';
  else if (name == u"lt") code = u'<';
  else if (name == u"gt") code = u'>';
  else if (name == u"quot") code = u'"';
  else if (name == u"apos") code = u'\'';
  else if (name == u"nbsp") code = 0xA0;
  else if (name.size() > 1 && name[0] == u'#') {
    const bool hex = name[1] == u'x' || name[1] == u'X';
    for (std::size_t k = hex ? 2 : 1; k < name.size(); ++k) {
      const char16_t c = name[k];
      const int d = c >= u'0' && c <= u'9' ? c - u'0' : hex && (c | 0x20) >= u'a' && (c | 0x20) <= u'f' ? (c | 0x20) - u'a' + 10 : -1;
      if (d < 0 || code > 0x10FFFF) return false;
      code = code * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  } else {
    return false;
  }
  if (code >= 0x10000) {
    out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
  } else {
    out += static_cast<char16_t>(code);
  }
  i = end;
  return true;
}

// One word's piece in one face, and how wide it is.
struct TChunk {
  String Text;
  std::size_t Span = 0;
  double Width = 0;
};

struct THtmlWord {
  std::vector<TChunk> Chunks;
  double Width = 0;
  double SpaceBefore = 0;  // the spaces before it, in their faces
  bool Break = false;      // a line break, not a word
};

struct THtmlLine {
  std::vector<const THtmlWord*> Words;
  double Width = 0;
};

// The size of the smaller face of <sub> and <sup>, and how far they move from the baseline (parts
// of the memo's em).
constexpr double kScriptSize = 0.7, kSubDrop = 0.2, kSupRise = 0.35;

TTextLayout LayoutHtml(const TMemoItem& memo, const TFontSpec& font, TTextMeasurer& measurer) {
  TTextLayout layout;
  const std::vector<THtmlSpan> spans = ParseHtmlText(memo.Text, font);
  std::vector<THtmlWord> words(1);
  double pendingSpace = 0;
  auto finish = [&] {
    if (!words.back().Chunks.empty() || words.back().Break) words.emplace_back();
  };
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const String& t = spans[s].Text;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const char16_t c = t[i];
      if (c == u'\n' || c == u'\r') {
        if (c == u'\r' && i + 1 < t.size() && t[i + 1] == u'\n') ++i;
        finish();
        words.back().Break = true;
        words.emplace_back();
        pendingSpace = 0;
      } else if (c == u' ' || c == u'\t') {
        finish();
        pendingSpace += measurer.Width(spans[s].Font, u" ");
      } else {
        THtmlWord& w = words.back();
        if (w.Chunks.empty()) w.SpaceBefore = pendingSpace, pendingSpace = 0;
        if (w.Chunks.empty() || w.Chunks.back().Span != s) w.Chunks.push_back({String(), s, 0});
        w.Chunks.back().Text += c;
      }
    }
  }
  if (words.back().Chunks.empty() && !words.back().Break) words.pop_back();
  for (THtmlWord& w : words)
    for (TChunk& chunk : w.Chunks) {
      chunk.Width = measurer.Width(spans[chunk.Span].Font, chunk.Text);
      w.Width += chunk.Width;
    }

  const TTurnedBox frame = TurnBox(memo, memo.Rotation);
  const double inner = std::max(0.0, frame.Along - 2 * memo.GapX);
  const bool wrap = memo.WordWrap && memo.Rotation % 90 == 0;
  std::vector<THtmlLine> lines(1);
  // A paragraph that nearly fits its line stays on it, narrowed, as a text without tags does.
  bool nearly = false;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const THtmlWord& w = words[k];
    THtmlLine& line = lines.back();
    if (w.Break) {
      lines.emplace_back();
      nearly = false;
      continue;
    }
    if (k == 0 || words[k - 1].Break) {
      double paragraph = 0;
      for (std::size_t j = k; j < words.size() && !words[j].Break; ++j) paragraph += (j == k ? 0 : words[j].SpaceBefore) + words[j].Width;
      nearly = Nearly(paragraph, inner);
    }
    const double joined = line.Width + (line.Words.empty() ? 0 : w.SpaceBefore) + w.Width;
    if (wrap && !nearly && !line.Words.empty() && joined > inner + 1e-9) {
      THtmlLine& next = lines.emplace_back();
      next.Words.push_back(&w);
      next.Width = w.Width;
      continue;
    }
    line.Width = joined;
    line.Words.push_back(&w);
  }
  if (lines.size() > 1 && lines.back().Words.empty()) lines.pop_back();

  const TFontMetrics metrics = measurer.Metrics(font);
  const double em = font.Size / kPointsPerMm;
  const double step = metrics.Height + memo.LineSpacing;
  const double total = static_cast<double>(lines.size()) * metrics.Height + static_cast<double>(lines.size() - 1) * memo.LineSpacing;
  layout.NeededHeight = total + 2 * memo.GapY;
  double top = memo.GapY;
  if (memo.VAlign == TVertAlign::vaBottom) top = frame.Across - memo.GapY - total;
  else if (memo.VAlign == TVertAlign::vaCenter) top = (frame.Across - total) / 2;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const THtmlLine& line = lines[i];
    layout.NeededWidth = std::max(layout.NeededWidth, line.Width + 2 * memo.GapX);
    double scale = 1, width = line.Width;
    if (inner > 0 && width > inner + 1e-9 && Nearly(width, inner)) {
      scale = inner / width;
      width = inner;
    }
    const double lineTop = top + static_cast<double>(i) * step;
    const bool outside = lineTop < -1e-9 || lineTop + metrics.Height > frame.Across + 1e-9 || width > inner + 1e-9;
    layout.Overflows = layout.Overflows || outside;
    if (memo.Clip && (lineTop >= frame.Across || lineTop + metrics.Height <= 0)) continue;
    const double baseline = lineTop + metrics.Ascent;
    double x = memo.GapX;
    if (memo.HAlign == THorzAlign::haRight) x = frame.Along - memo.GapX - width;
    else if (memo.HAlign == THorzAlign::haCenter) x = memo.GapX + (inner - width) / 2;
    // Pieces of one face that follow each other make one run, their spaces in it.
    struct TPending {
      double X = 0, Width = 0;
      std::size_t Span = 0;
      String Text;
    } run;
    bool open = false;
    auto flush = [&] {
      if (!open) return;
      const THtmlSpan& span = spans[run.Span];
      const double shift = span.Shift < 0 ? em * kSubDrop : span.Shift > 0 ? -em * kSupRise : 0;
      TTextRun r{frame.X(run.X, baseline + shift), frame.Y(run.X, baseline + shift), memo.Font, std::move(run.Text), frame.Angle, scale};
      TextDecorations(r, span.Font, run.Width, layout.Decorations);
      layout.Runs.push_back(std::move(r));
      layout.RunFonts.push_back(span.Font);
      open = false;
    };
    double along = x;
    for (std::size_t k = 0; k < line.Words.size(); ++k) {
      const THtmlWord& w = *line.Words[k];
      const double space = k == 0 ? 0 : w.SpaceBefore * scale;
      for (std::size_t c = 0; c < w.Chunks.size(); ++c) {
        const TChunk& chunk = w.Chunks[c];
        const double gap = c == 0 ? space : 0;
        if (open && run.Span == chunk.Span) {
          if (gap > 0) run.Text += u' ';
          run.Text += chunk.Text;
          run.Width += gap + chunk.Width * scale;
        } else {
          flush();
          run = {along + gap, chunk.Width * scale, chunk.Span, chunk.Text};
          open = true;
        }
        along += gap + chunk.Width * scale;
      }
    }
    flush();
  }
  // A turned text is cut at its box's edges, which the turned lines do not follow.
  if (memo.Rotation % 90 != 0) layout.Overflows = true;
  return layout;
}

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

std::vector<THtmlSpan> ParseHtmlText(const String& text, const TFontSpec& base, std::vector<String>* unknown) {
  std::vector<THtmlSpan> out;
  int bold = 0, italic = 0, underline = 0, strike = 0, sub = 0, sup = 0;
  std::vector<std::uint32_t> colors;
  String pending;
  auto face = [&] {
    THtmlSpan span;
    span.Font = base;
    span.Font.Bold = base.Bold || bold > 0;
    span.Font.Italic = base.Italic || italic > 0;
    span.Font.Underline = base.Underline || underline > 0;
    span.Font.StrikeOut = base.StrikeOut || strike > 0;
    if (!colors.empty()) span.Font.Color = colors.back();
    span.Shift = sup > 0 ? 1 : sub > 0 ? -1 : 0;
    if (span.Shift != 0) span.Font.Size = base.Size * kScriptSize;
    return span;
  };
  auto flush = [&] {
    if (pending.empty()) return;
    THtmlSpan span = face();
    span.Text = std::move(pending);
    pending.clear();
    if (!out.empty() && out.back().Shift == span.Shift && out.back().Font == span.Font) out.back().Text += span.Text;
    else out.push_back(std::move(span));
  };
  auto count = [](int& n, bool closing) { n = closing ? std::max(0, n - 1) : n + 1; };
  // Tags not built, each named once and only so many: a text of countless different tags is read
  // in one pass.
  std::unordered_set<String> named;
  auto name = [&](const String& what) {
    if (unknown == nullptr || unknown->size() >= kMaxUnknownTags) return;
    if (named.insert(what).second) unknown->push_back(what);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'&' && Entity(text, i, pending)) continue;
    if (c != u'<') {
      pending += c;
      continue;
    }
    const std::size_t end = FindNear(text, u'>', i, 512);
    std::size_t n = i + 1;
    const bool closing = n < text.size() && text[n] == u'/';
    if (closing) ++n;
    std::size_t nameEnd = n;
    auto letter = [](char16_t ch) { return (ch | 0x20) >= u'a' && (ch | 0x20) <= u'z'; };
    while (nameEnd < std::min(text.size(), i + 512) && (letter(text[nameEnd]) || (nameEnd > n && text[nameEnd] >= u'0' && text[nameEnd] <= u'9')))
      ++nameEnd;
    // Not a tag: "a < b", "<5%", a bracket never closed.
    if (end == String::npos || nameEnd == n ||
        (nameEnd < text.size() && text[nameEnd] != u'>' && text[nameEnd] != u' ' && text[nameEnd] != u'/')) {
      pending += c;
      continue;
    }
    const String tagName = LowerCase(text.substr(n, nameEnd - n));
    const String tag = text.substr(nameEnd, end - nameEnd);
    flush();
    i = end;
    if (tagName == u"b" || tagName == u"strong") count(bold, closing);
    else if (tagName == u"i" || tagName == u"em") count(italic, closing);
    else if (tagName == u"u") count(underline, closing);
    else if (tagName == u"s" || tagName == u"strike") count(strike, closing);
    else if (tagName == u"sub") count(sub, closing);
    else if (tagName == u"sup") count(sup, closing);
    else if (tagName == u"br") pending += u'\n';
    else if (tagName == u"nowrap") continue;
    else if (tagName == u"font") {
      if (closing) {
        if (!colors.empty()) colors.pop_back();
      } else {
        std::uint32_t rgb = colors.empty() ? base.Color : colors.back();
        const String value = TagAttribute(tag, u"color");
        if (!value.empty() && !HtmlColor(value, rgb)) name(u"font color=" + value);
        colors.push_back(rgb);
      }
    } else {
      name(tagName);
    }
  }
  flush();
  return out;
}

namespace {

// Whether a page coordinate may lie on a page, a letter of the largest face reaching in from beyond
// its edge included.
bool OnSomePage(double mm) {
  constexpr double kReach = kMaxFontSize / kPointsPerMm;
  return mm >= -kReach && mm <= kMaxPageSide + kReach;
}

}  // namespace

TTextLayout LayoutText(const TMemoItem& memo, const TFontSpec& font, TTextMeasurer& measurer, bool shownOnly) {
  if (memo.Html) return LayoutHtml(memo, font, measurer);
  TTextLayout layout;
  // A text turned by an angle other than a quarter turn turns about the box's centre and stays in
  // the box: laid out in the largest turned rectangle the box holds, what still stands out cut at
  // the box's edges.
  const bool turned = memo.Rotation % 90 != 0;
  TBoxItem around = memo;
  if (turned) {
    const double radians = memo.Rotation * M_PI / 180;
    const double c = std::max(std::fabs(std::cos(radians)), 1e-9), s = std::max(std::fabs(std::sin(radians)), 1e-9);
    const double most = std::min(memo.Width / s, memo.Height / c);
    double along = 0, across = 0;
    for (int k = 1; k <= 64; ++k) {
      const double a = most * k / 64, l = std::min((memo.Width - a * s) / c, (memo.Height - a * c) / s);
      if (l <= 0) break;
      if (l * a > along * across) along = l, across = a;
    }
    around.Width = along;
    around.Height = across;
    around.X = memo.X + (memo.Width - along) / 2;
    around.Y = memo.Y + (memo.Height - across) / 2;
  }
  const TTurnedBox frame = TurnBox(around, memo.Rotation);
  const double boxWidth = frame.Along;
  const double boxHeight = frame.Across;
  const double inner = std::max(0.0, boxWidth - 2 * memo.GapX);
  const TFontMetrics metrics = measurer.Metrics(font);

  std::vector<TLine> lines;
  TBreaker breaker(font, measurer, inner, memo.CharSpacing, std::clamp(memo.ParagraphGap, 0.0, inner));
  // Lines from the top of a clipped box down show only as far as the box: a long text in a small
  // box is broken no further than that.
  const double lineStep = metrics.Height + memo.LineSpacing;
  if (shownOnly && memo.Clip && memo.VAlign == TVertAlign::vaTop && lineStep > 0.01)
    breaker.StopAt(boxHeight <= memo.GapY ? 1 : static_cast<std::size_t>(std::min((boxHeight - memo.GapY) / lineStep, 1e9)) + 2);
  const String& text = memo.Text;
  // Most texts are one paragraph without tabs: taken as they stand, not copied (and looked through
  // plainly: find_first_of asks the traits of each character for each of the three).
  if (std::none_of(text.begin(), text.end(), [](char16_t c) { return c == u'\t' || c == u'\r' || c == u'\n'; }))
    breaker.Paragraph(text, memo.WordWrap, lines);
  else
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
  // Lines left unbroken stand below the box.
  layout.Overflows = breaker.Stopped(lines);

  const double step = metrics.Height + memo.LineSpacing;
  const double total = lines.empty() ? 0 : static_cast<double>(lines.size()) * metrics.Height +
                                               static_cast<double>(lines.size() - 1) * memo.LineSpacing;
  layout.NeededHeight = total + 2 * memo.GapY;
  // A turned text is cut at the box's own edges, which its lines' box does not follow.
  layout.Overflows = layout.Overflows || turned;
  // Alignment is to the box's edges whichever way the text reads. A justified line with letters
  // read from the right is not spread; in a memo read from the right it starts at the right edge.
  const THorzAlign align = memo.HAlign;
  double top = memo.GapY;
  if (memo.VAlign == TVertAlign::vaBottom) top = boxHeight - memo.GapY - total;
  else if (memo.VAlign == TVertAlign::vaCenter) top = (boxHeight - total) / 2;

  const double angle = frame.Angle;
  std::size_t spaced = 0;
  auto place = [&](double along, double baseline, String run, double width, double scale = 1) {
    const bool rtl = memo.RightToLeft || ReadsRightToLeft(run);
    if (rtl) run = VisualOrder(run, memo.RightToLeft);
    TTextRun r{frame.X(along, baseline), frame.Y(along, baseline), memo.Font, std::move(run), angle, scale};
    TextDecorations(r, font, width, layout.Decorations);
    if (memo.CharSpacing == 0 || rtl) {
      layout.Runs.push_back(std::move(r));
      return;
    }
    // Spaced letters stand each at its own place (letters that join are not spaced). Only those
    // that can show are placed: in the box when it clips, else on a page of the largest size, and
    // no more than kMaxSpacedLetters, so a long text spaced out gives no more runs than a page holds.
    const String text = std::move(r.Text);
    bool shown = false;
    for (std::size_t i = 0; i < text.size() && spaced < kMaxSpacedLetters;) {
      const std::size_t next = NextChar(text, i);
      String letter = text.substr(i, next - i);
      const double w = measurer.Width(font, letter);
      const double x = frame.X(along, baseline), y = frame.Y(along, baseline);
      const bool visible = memo.Clip ? along + w * scale >= 0 && along <= boxWidth : OnSomePage(x) && OnSomePage(y);
      if (visible) {
        shown = true;
        if (letter != u" ") {
          layout.Runs.push_back({x, y, memo.Font, std::move(letter), angle, scale});
          ++spaced;
        }
      } else if (shown && memo.CharSpacing >= 0) {
        break;  // past the far edge, and the letters only go on away from it
      }
      along += (w + memo.CharSpacing) * scale;
      i = next;
    }
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    TLine& line = lines[i];
    double lineWidth = line.Width;
    bool justify = line.Justify;
    // The first line of a paragraph stands in by its indent, when aligned to the left or both edges.
    const double indent = line.First && (align == THorzAlign::haLeft || align == THorzAlign::haBlock) && !memo.RightToLeft
                              ? std::clamp(memo.ParagraphGap, 0.0, inner)
                              : 0;
    const double room = inner - indent;
    layout.NeededWidth = std::max(layout.NeededWidth, line.Width + indent + 2 * memo.GapX);
    // A line a little wider than the box is narrowed to it.
    double scale = 1;
    if (room > 0 && line.Width > room + 1e-9 && Nearly(line.Width, room)) {
      scale = room / line.Width;
      lineWidth = room;
      justify = false;
    }
    const double lineTop = top + static_cast<double>(i) * step;
    const bool outside = lineTop < -1e-9 || lineTop + metrics.Height > boxHeight + 1e-9 || lineWidth > room + 1e-9;
    layout.Overflows = layout.Overflows || outside;
    if (memo.Clip && (lineTop >= boxHeight || lineTop + metrics.Height <= 0)) continue;
    if (line.Text.empty()) continue;
    const double baseline = lineTop + metrics.Ascent;
    double x = memo.GapX + indent;
    if (align == THorzAlign::haRight || (align == THorzAlign::haBlock && memo.RightToLeft))
      x = boxWidth - memo.GapX - lineWidth;
    else if (align == THorzAlign::haCenter) x = memo.GapX + (inner - lineWidth) / 2;
    // Words spread over a justified line stand left to right; a line read right to left is not spread.
    if (align == THorzAlign::haBlock && justify && line.Words.size() > 1 && lineWidth < room && !memo.RightToLeft &&
        !ReadsRightToLeft(line.Text)) {
      double wordsWidth = 0;
      for (const auto& word : line.Words) wordsWidth += word.second;
      const double gap = (room - wordsWidth) / static_cast<double>(line.Words.size() - 1);
      const std::size_t decorations = layout.Decorations.size();
      for (const auto& [word, width] : line.Words) {
        if (!word.empty()) place(x, baseline, word, width);
        x += width + gap;
      }
      // One stroke under the whole justified line, spaces included.
      layout.Decorations.resize(decorations);
      TextDecorations({frame.X(memo.GapX + indent, baseline), frame.Y(memo.GapX + indent, baseline), memo.Font, String(), angle}, font,
                      room, layout.Decorations);
      continue;
    }
    place(x, baseline, std::move(line.Text), lineWidth, scale);  // the line's last use
  }
  if (memo.Underlines && step > 0.1) {
    // Ruled lines under the text's lines and on down the box, as on lined paper.
    const TPenSpec pen{memo.Frame.Pen.Width > 0 ? memo.Frame.Pen.Width : kMmPerPixel,
                       memo.Frame.Pen.Color == kNoColor ? 0 : memo.Frame.Pen.Color, memo.Frame.Pen.Style};
    constexpr int kMaxRules = 1000;
    for (int k = 0; k < kMaxRules; ++k) {
      const double y = top + k * step + metrics.Height;
      if (y > boxHeight + 1e-9) break;
      if (y < 0) continue;
      layout.Decorations.push_back({frame.X(0, y), frame.Y(0, y), frame.X(boxWidth, y), frame.Y(boxWidth, y), pen.Width, pen.Color, pen.Style});
    }
  }
  return layout;
}

TTextNeed MeasureText(const TMemoItem& memo, const TFontSpec& font, TTextMeasurer& measurer) {
  // Upright, unspaced, without tags, breaks or spaces, a text is one line as wide as its text when
  // it is not wrapped or fits its box (as the breaker takes it): nothing else to lay out.
  if (!memo.Html && memo.Rotation == 0 && memo.CharSpacing == 0 && memo.ParagraphGap == 0 &&
      memo.Text.find_first_of(u" \t\r\n") == String::npos) {
    const double inner = std::max(0.0, memo.Width - 2 * memo.GapX);
    const double whole = measurer.Width(font, memo.Text);
    if (!memo.WordWrap || inner <= 0 || whole <= inner + 1e-9 || Nearly(whole, inner))
      return {whole + 2 * memo.GapX, measurer.Metrics(font).Height + 2 * memo.GapY};
  }
  const TTextLayout layout = LayoutText(memo, font, measurer);
  return {layout.NeededWidth, layout.NeededHeight};
}

}  // namespace frx
