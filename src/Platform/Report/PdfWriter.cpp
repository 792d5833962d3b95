#include "Platform/Report/PdfWriter.h"

#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportXml.h"
#include "Platform/Rtl/Strings.h"

#include <cairo-ft.h>
#include <hb-subset.h>
#include <hb.h>
#include <libdeflate.h>

#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace frx {

namespace {

double Pt(double mm) { return mm * kPointsPerMm; }

// Content streams are rewritten by nobody, and a register's rules go into shared forms: the quickest
// level leaves a register's file about a seventh larger than the next ones, at half their cost.
constexpr int kDeflateLevel = 1;

// Numbers as a PDF reads them, to a hundredth (of a point: far below a printer's dot), without
// the general formatter.
constexpr long long kScale[] = {1, 10, 100, 1000, 10000};

// std::llround without the call into the maths library, which cost more than the rest of a page's
// strokes: half away from zero, exact below 2^52, where a double's fraction is exact to subtract.
long long Round(double v) {
  if (!(std::fabs(v) < 4503599627370496.0)) return std::llround(v);
  const auto whole = static_cast<long long>(v);
  const double rest = v - static_cast<double>(whole);
  return whole + (rest >= 0.5) - (rest <= -0.5);
}

// A number already scaled and rounded to its decimals, as AppendFixed writes it.
void AppendScaled(std::string& out, long long n, int decimals) {
  const long long scale = kScale[decimals];
  // Written backwards into a buffer of its own and appended once: the page streams are mostly this.
  char text[48];
  char* end = text + sizeof text;
  char* at = end;
  const bool negative = n < 0;
  if (negative) n = -n;
  long long whole = n / scale, part = n % scale;
  if (part != 0) {
    int digits = decimals;
    while (part % 10 == 0) part /= 10, --digits;  // no trailing zeros
    for (; digits > 0; --digits, part /= 10) *--at = static_cast<char>('0' + part % 10);
    *--at = '.';
  }
  do {
    *--at = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  if (negative) *--at = '-';
  out.append(at, static_cast<std::size_t>(end - at));
}

void AppendFixed(std::string& out, double v, int decimals) {
  AppendScaled(out, Round(v * static_cast<double>(kScale[decimals])), decimals);
}

// A colour's red, green and blue from 0 to 1, as the PDF's operators and arrays take them.
void AppendRgb(std::string& out, std::uint32_t color) {
  AppendFixed(out, ((color >> 16) & 0xFF) / 255.0, 3);
  out += ' ';
  AppendFixed(out, ((color >> 8) & 0xFF) / 255.0, 3);
  out += ' ';
  AppendFixed(out, (color & 0xFF) / 255.0, 3);
}

constexpr char kHex[] = "0123456789ABCDEF";

// A glyph's number as the two bytes a literal string holds for it, escaped where the string's
// syntax needs it: half the length of its hex digits.
struct TGlyphBytes {
  char Bytes[4] = {};
  std::uint8_t Size = 0;
};
TGlyphBytes GlyphBytes(std::uint32_t glyph) {
  TGlyphBytes out;
  for (const auto b : {static_cast<unsigned char>(glyph >> 8), static_cast<unsigned char>(glyph)}) {
    if (b == '(' || b == ')' || b == '\\' || b == '\r') out.Bytes[out.Size++] = '\\';
    out.Bytes[out.Size++] = b == '\r' ? 'r' : static_cast<char>(b);  // a bare CR would read as LF
  }
  return out;
}

void AppendHex16(std::string& out, unsigned v) {
  const char digits[4] = {kHex[(v >> 12) & 15], kHex[(v >> 8) & 15], kHex[(v >> 4) & 15], kHex[v & 15]};
  out.append(digits, sizeof digits);
}

// A text string of the document's information: UTF-16 with its byte order mark.
std::string TextString(const String& s) {
  std::string out = "<FEFF";
  for (char16_t c : s) AppendHex16(out, c);
  return out + ">";
}

// The code point at i, i moved past it; what a PDF cannot show stands as U+FFFD (as for cairo).
char32_t NextCodePoint(std::u16string_view s, std::size_t& i) {
  char32_t c = s[i++];
  if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
    c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
  else if (c >= 0xD800 && c <= 0xDFFF)
    return 0xFFFD;
  return c == 0 || (c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF) ? 0xFFFD : c;
}

char32_t Utf8At(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  char32_t c = b & (0x3F >> more);
  while (more-- > 0 && i < s.size()) c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return c;
}

// A subset's name tag: six capitals that differ between the fonts of one file.
std::string SubsetTag(int n) {
  std::string tag = "VESKAA";
  tag[4] = static_cast<char>('A' + (n / 26) % 26);
  tag[5] = static_cast<char>('A' + n % 26);
  return tag;
}

}  // namespace

// One face as the PDF embeds it: glyphs addressed by their numbers in the face (two bytes each),
// the subset keeping those numbers.
struct TPdfWriter::Font {
  int number = 0;  // /F<number>
  cairo_scaled_font_t* scaled = nullptr;  // a reference that keeps the face open
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  unsigned upem = 1000;
  std::string postscriptName;
  double ascent = 0, descent = 0, capHeight = 0;
  double bbox[4] = {0, 0, 0, 0};
  bool italic = false, fixed = false;
  // Characters below 0x2400 from a table; glyph + 1, 0 for not looked up.
  std::vector<std::uint32_t> low;
  // A low character's glyph as a string's bytes once it has been written, of no size before.
  std::vector<TGlyphBytes> lowBytes;
  std::unordered_map<char32_t, std::uint32_t> high;
  std::vector<float> advance;       // font units, negative until asked
  std::vector<std::u32string> text;  // the characters a glyph stands for, as first met
  std::vector<bool> used;

  ~Font() {
    if (font != nullptr) hb_font_destroy(font);
    if (face != nullptr) hb_face_destroy(face);
    if (scaled != nullptr) cairo_scaled_font_destroy(scaled);
  }

  std::uint32_t Glyph(char32_t c) {
    if (c < 0x2400) {
      std::uint32_t& g = low[c];
      if (g == 0) {
        hb_codepoint_t found = 0;
        hb_font_get_nominal_glyph(font, c, &found);
        g = found + 1;
      }
      return g - 1;
    }
    auto [it, added] = high.emplace(c, 0);
    if (added) {
      hb_codepoint_t found = 0;
      hb_font_get_nominal_glyph(font, c, &found);
      it->second = found;
    }
    return it->second;
  }

  void Use(std::uint32_t glyph, std::u32string_view chars) {
    if (glyph >= used.size()) return;
    if (!used[glyph]) {
      used[glyph] = true;
      text[glyph] = chars;
    }
  }

  float Advance(std::uint32_t glyph) {
    if (glyph >= advance.size()) return 0;
    float& a = advance[glyph];
    if (a < 0) a = static_cast<float>(hb_font_get_glyph_h_advance(font, glyph));
    return a;
  }
};

TPdfWriter::TPdfWriter(std::function<bool(std::string_view)> sink, const TPdfInfo& info)
    : sink_(std::move(sink)), info_(info), deflate_(libdeflate_alloc_compressor(kDeflateLevel)) {
  if (deflate_ == nullptr) throw EfrxError(u"Не удалось построить PDF: не хватает памяти.");
  Emit("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
  // The catalog, the page tree and the shared resources, written last.
  for (int i = 0; i < 3; ++i) NewObject();
}

TPdfWriter::~TPdfWriter() {
  if (deflate_ != nullptr) libdeflate_free_compressor(deflate_);
}

void TPdfWriter::Emit(std::string_view bytes) {
  if (failed_ || bytes.empty()) return;
  if (written_ + bytes.size() > info_.MaxBytes) {
    failed_ = true;
    throw EfrxError(u"PDF-файл вышел бы больше " + IntToStr(static_cast<std::int64_t>(info_.MaxBytes >> 20)) +
                    u" МБ: отчет слишком велик и не записан. Сузьте отбор данных или разбейте отчет на части.");
  }
  if (!sink_(bytes)) failed_ = true;
  written_ += bytes.size();
}

int TPdfWriter::NewObject() {
  offsets_.push_back(0);
  return static_cast<int>(offsets_.size());
}

void TPdfWriter::BeginObject(int number) {
  offsets_[static_cast<std::size_t>(number - 1)] = written_;
  Emit(std::to_string(number));
  Emit(" 0 obj\n");
}

void TPdfWriter::StreamObject(int number, std::string_view entries, std::string_view data, bool compress) {
  std::string_view body = data;
  if (compress) {
    // The room only grows: cut to each stream's packed size, it was zeroed anew up to the next bound.
    const std::size_t bound = libdeflate_zlib_compress_bound(deflate_, data.size());
    if (packed_.size() < bound) packed_.resize(bound);
    body = std::string_view(packed_.data(), libdeflate_zlib_compress(deflate_, data.data(), data.size(), packed_.data(), packed_.size()));
  }
  BeginObject(number);
  std::string head = "<<";
  head += entries;
  if (compress) head += "/Filter/FlateDecode";
  head += "/Length ";
  head += std::to_string(body.size());
  head += ">>\nstream\n";
  Emit(head);
  Emit(body);
  Emit("\nendstream\nendobj\n");
}

void TPdfWriter::Num(double v) {
  AppendFixed(content_, v, 2);
  content_ += ' ';
}

void TPdfWriter::BeginPage(double width, double height) {
  if (inPage_) EndPage();
  inPage_ = true;
  // Rounded down: a page a hair larger than its millimetres gets a row of dots more from a
  // rasterizer, which then squeezes the whole page by that row.
  pageWidth_ = std::floor(Pt(width) * 1000) / 1000;
  pageHeight_ = std::floor(Pt(height) * 1000) / 1000;
  content_.clear();
  Forget();
  Flip();
}

void TPdfWriter::Flip() {
  // Millimetres of the page, from its top left corner, as the painters are given them.
  content_ += "1 0 0 -1 0 ";
  AppendFixed(content_, pageHeight_, 3);
  content_ += " cm\n";
}

void TPdfWriter::Forget() {
  currentFont_ = nullptr;
  currentSize_ = 0;
  fill_ = stroke_ = 0xFFFFFFFFu;
  width_ = -1;
  dashed_ = false;
}

void TPdfWriter::CloseText() {
  if (!inText_) return;
  content_ += "ET\n";
  inText_ = false;
}

void TPdfWriter::FillColor(std::uint32_t color) {
  if (color == fill_) return;
  fill_ = color;
  AppendRgb(content_, color);
  content_ += " rg\n";
}

void TPdfWriter::StrokeColor(std::uint32_t color) {
  if (color == stroke_) return;
  stroke_ = color;
  AppendRgb(content_, color);
  content_ += " RG\n";
}

void TPdfWriter::LineWidth(double points) {
  if (points == width_) return;
  width_ = points;
  Num(points);
  content_ += "w\n";
}

void TPdfWriter::Dash(TLineStyle style, double width) {
  const std::vector<double> pattern = DashPattern(style, width);
  if (pattern.empty() && !dashed_) return;
  content_ += '[';
  for (double mm : pattern) Num(Pt(mm));
  content_ += "] 0 d\n";
  dashed_ = !pattern.empty();
}

bool TPdfWriter::StrokePen(const TPenSpec& pen) {
  if (pen.Width <= 0 || pen.Color == kNoColor) return false;
  StrokeColor(pen.Color);
  LineWidth(Pt(pen.Width));
  Dash(pen.Style, pen.Width);
  return true;
}

// Strokes of one pen drawn together, from so many on, are drawn as a form that every page drawing
// them alike shares: a page of a thousand rules repeated on a hundred thousand pages costs the file
// one form and a line a page. The forms kept are bounded, in number and in size.
constexpr std::size_t kFormStrokes = 64, kMaxFormStrokes = 4096, kMaxStrokeForms = 64;

bool TPdfWriter::FlushShared() {
  if (pending_.size() < kFormStrokes || pending_.size() > kMaxFormStrokes || pendingPen_.Width <= 0 || pendingPen_.Color == kNoColor)
    return false;
  const double x0 = pending_.front().X1, y0 = pending_.front().Y1;
  // Looked up by the path's numbers as written, rounded to the hundredth: a page's strokes are
  // put into words only the first time they are seen.
  std::vector<long long>& path = formPath_;
  path.resize(pending_.size() * 4);  // every number written below
  double low[2] = {0, 0}, high[2] = {0, 0};
  long long* to = path.data();
  auto point = [&](double x, double y) {
    const double p[2] = {Pt(x - x0), Pt(y - y0)};
    for (int i = 0; i < 2; ++i) {
      low[i] = std::min(low[i], p[i]);
      high[i] = std::max(high[i], p[i]);
      *to++ = Round(p[i] * 100);
    }
  };
  for (const TLineItem& l : pending_) {
    point(l.X1, l.Y1);
    point(l.X2, l.Y2);
  }
  // The pen goes into the form with the path, whatever state the page is in when it is placed; the
  // page's own state stays as it was.
  std::string pen;
  std::swap(pen, content_);
  const auto saved = std::make_tuple(stroke_, width_, dashed_);
  stroke_ = 0xFFFFFFFFu;
  width_ = -1;
  dashed_ = true;  // the form takes the page's dash as well: it sets its own
  StrokePen(pendingPen_);
  std::swap(pen, content_);
  std::tie(stroke_, width_, dashed_) = saved;
  std::string key = pen;
  key.append(reinterpret_cast<const char*>(path.data()), path.size() * sizeof(long long));
  auto it = strokeForms_.find(key);
  if (it == strokeForms_.end()) {
    if (strokeForms_.size() >= kMaxStrokeForms) return false;
    std::string text = pen;
    for (std::size_t i = 0; i < path.size(); i += 4) {
      for (std::size_t k = 0; k < 4; ++k) {
        AppendScaled(text, path[i + k], 2);
        text += ' ';
        if (k == 1) text += "m ";
      }
      text += "l\n";
    }
    const double reach = Pt(pendingPen_.Width) * 4 + 1;
    std::string entries = "/Type/XObject/Subtype/Form/BBox[";
    for (double v : {low[0] - reach, low[1] - reach, high[0] + reach, high[1] + reach}) {
      AppendFixed(entries, v, 2);
      entries += ' ';
    }
    entries += "]/Resources<<>>";
    const int object = NewObject();
    StreamObject(object, entries, text + "S\n");
    const int name = static_cast<int>(strokeForms_.size()) + 1;
    it = strokeForms_.emplace(std::move(key), std::make_pair(name, object)).first;
  }
  content_ += "q 1 0 0 1 ";
  Num(Pt(x0));
  Num(Pt(y0));
  content_ += "cm /S";
  content_ += std::to_string(it->second.first);
  content_ += " Do Q\n";
  return true;
}

void TPdfWriter::Flush() {
  if (pending_.empty()) return;
  CloseText();
  if (FlushShared()) {
    pending_.clear();
    return;
  }
  if (StrokePen(pendingPen_)) {
    for (const TLineItem& l : pending_) {
      Num(Pt(l.X1));
      Num(Pt(l.Y1));
      content_ += "m ";
      Num(Pt(l.X2));
      Num(Pt(l.Y2));
      content_ += "l\n";
    }
    content_ += "S\n";
  }
  pending_.clear();
}

void TPdfWriter::Rect(const TRectItem& r) {
  Flush();
  CloseText();
  StrokeColor(r.Color);
  Dash(TLineStyle::lsSolid, r.LineWidth);
  LineWidth(Pt(r.LineWidth));
  Num(Pt(r.X));
  Num(Pt(r.Y));
  Num(Pt(r.Width));
  Num(Pt(r.Height));
  content_ += "re S\n";
}

void TPdfWriter::Line(const TLineItem& l) {
  const TPenSpec pen{l.Width, l.Color, l.Style};
  if (pen.Width <= 0 || pen.Color == kNoColor) return;
  // Strokes gather only as far as a form takes them: a page of a hundred thousand ruled memos is
  // not held as ten million strokes.
  if (!pending_.empty() && (!(pen == pendingPen_) || pending_.size() >= kMaxFormStrokes)) Flush();
  pendingPen_ = pen;
  pending_.push_back(l);
}

void TPdfWriter::EndObject() {
  if (pending_.size() >= kFormStrokes) Flush();
}

TPdfWriter::Font& TPdfWriter::FontOfFace(cairo_scaled_font_t* scaled) {
  FT_Face ft = cairo_ft_scaled_font_lock_face(scaled);
  if (ft == nullptr) throw EfrxError(u"Не удалось построить PDF: шрифт не открылся.");
  // Named by what it is: cairo may close a face it keeps and open it again elsewhere.
  std::string key = std::to_string(ft->face_index) + "/" + std::to_string(ft->num_glyphs) + "/" + (ft->family_name ? ft->family_name : "") +
                    "/" + (ft->style_name ? ft->style_name : "");
  if (const char* ps = FT_Get_Postscript_Name(ft)) key += std::string("/") + ps;
  if (auto it = byFace_.find(key); it != byFace_.end()) {
    cairo_ft_scaled_font_unlock_face(scaled);
    return *it->second;
  }
  auto font = std::make_unique<Font>();
  font->number = static_cast<int>(fonts_.size()) + 1;
  font->scaled = cairo_scaled_font_reference(scaled);
  // The whole file the face comes from (tag 0), as FreeType has it open.
  FT_ULong length = 0;
  std::string data;
  if (FT_Load_Sfnt_Table(ft, 0, 0, nullptr, &length) == 0 && length > 0) {
    data.resize(length);
    if (FT_Load_Sfnt_Table(ft, 0, 0, reinterpret_cast<FT_Byte*>(data.data()), &length) != 0) data.clear();
  }
  const unsigned index = static_cast<unsigned>(ft->face_index & 0xFFFF);
  font->upem = std::max<unsigned>(1, ft->units_per_EM);
  const char* ps = FT_Get_Postscript_Name(ft);
  font->postscriptName = ps != nullptr ? ps : "Font";
  font->ascent = ft->ascender * 1000.0 / font->upem;
  font->descent = ft->descender * 1000.0 / font->upem;
  font->capHeight = font->ascent;
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2)); os2 != nullptr && os2->version >= 2 && os2->sCapHeight > 0)
    font->capHeight = os2->sCapHeight * 1000.0 / font->upem;
  font->bbox[0] = ft->bbox.xMin * 1000.0 / font->upem;
  font->bbox[1] = ft->bbox.yMin * 1000.0 / font->upem;
  font->bbox[2] = ft->bbox.xMax * 1000.0 / font->upem;
  font->bbox[3] = ft->bbox.yMax * 1000.0 / font->upem;
  font->italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  font->fixed = FT_IS_FIXED_WIDTH(ft);
  const auto glyphs = static_cast<std::size_t>(std::max<FT_Long>(1, ft->num_glyphs));
  byFace_.emplace(std::move(key), font.get());
  cairo_ft_scaled_font_unlock_face(scaled);
  if (data.empty()) throw EfrxError(u"Не удалось построить PDF: шрифт \"" + rtl::Utf8ToString(font->postscriptName) + u"\" не читается.");
  hb_blob_t* blob = hb_blob_create(data.data(), static_cast<unsigned>(data.size()), HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr);
  font->face = hb_face_create(blob, index);
  hb_blob_destroy(blob);
  font->font = hb_font_create(font->face);  // scaled to font units
  font->low.assign(0x2400, 0);
  font->lowBytes.assign(0x2400, TGlyphBytes());
  font->advance.assign(glyphs, -1.0f);
  font->text.resize(glyphs);
  font->used.assign(glyphs, false);
  fonts_.push_back(std::move(font));
  return *fonts_.back();
}

TPdfWriter::Font& TPdfWriter::PlainFont(const TFontSpec& spec) {
  if (lastFont_ != nullptr && spec.Size == lastSpec_.Size && spec.Bold == lastSpec_.Bold && spec.Italic == lastSpec_.Italic &&
      rtl::SameChars(spec.Name, lastSpec_.Name))
    return *lastFont_;
  auto key = std::make_tuple(spec.Name, spec.Size, spec.Bold, spec.Italic);
  auto it = plain_.find(key);
  if (it == plain_.end()) {
    cairo_scaled_font_t* scaled = CreateScaledFont(spec);
    try {
      it = plain_.emplace(key, &FontOfFace(scaled)).first;
    } catch (...) {
      cairo_scaled_font_destroy(scaled);
      throw;
    }
    cairo_scaled_font_destroy(scaled);
  }
  lastSpec_ = spec;
  lastFont_ = it->second;
  return *lastFont_;
}

void TPdfWriter::UseFont(Font& font, double size) {
  if (currentFont_ == &font && currentSize_ == size) return;
  currentFont_ = &font;
  currentSize_ = size;
  content_ += "/F";
  content_ += std::to_string(font.number);
  content_ += ' ';
  Num(size);
  content_ += "Tf\n";
}

void TPdfWriter::Text(const TTextRun& run, const TFontSpec& font) {
  if (!shaper_.Plain(font, run.Text)) {
    ShapedText(run, font);
    return;
  }
  Font& f = PlainFont(font);
  if (!pending_.empty() && font.Color != pendingPen_.Color) Flush();
  if (!inText_) {
    content_ += "BT\n";
    inText_ = true;
    placed_ = false;
  }
  UseFont(f, font.Size);
  FillColor(font.Color);
  if (run.Angle == 0 && run.Scale == 1) {
    // An upright run goes from where the one before it started: two short numbers rather than a
    // whole matrix, a register's pages being mostly these. The moves are the differences of the
    // rounded places, so each run stands where its own matrix put it.
    const long long x = Round(Pt(run.X) * 100), y = Round(Pt(run.Y) * 100);
    if (placed_) {
      AppendScaled(content_, x - placedX_, 2);
      content_ += ' ';
      AppendScaled(content_, placedY_ - y, 2);  // the text's axes are flipped back upright
      content_ += " Td (";
    } else {
      content_ += "1 0 0 -1 ";
      AppendScaled(content_, x, 2);
      content_ += ' ';
      AppendScaled(content_, y, 2);
      content_ += " Tm (";
      placed_ = true;
    }
    placedX_ = x;
    placedY_ = y;
  } else {
    placed_ = false;
    // Turned about the origin, narrowed along the run (as cairo's rotate, then scale).
    const double a = run.Angle * M_PI / 180, c = std::cos(a), s = std::sin(a);
    AppendFixed(content_, run.Scale * c, 4);
    content_ += ' ';
    AppendFixed(content_, -run.Scale * s, 4);
    content_ += ' ';
    AppendFixed(content_, -s, 4);
    content_ += ' ';
    AppendFixed(content_, -c, 4);
    content_ += ' ';
    Num(Pt(run.X));
    Num(Pt(run.Y));
    content_ += "Tm (";
  }
  const std::u16string_view text = run.Text;
  // The glyphs' numbers gathered a stretch at a time: the page's text is mostly these.
  char bytes[256];
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (n + 4 > sizeof bytes) {
      content_.append(bytes, n);
      n = 0;
    }
    // A low character is its own code point, and its glyph's bytes are known after its first time.
    TGlyphBytes high;
    const TGlyphBytes* glyph = &high;
    if (const char16_t u = text[i]; u != 0 && u < 0x2400) {
      ++i;
      TGlyphBytes& known = f.lowBytes[u];
      if (known.Size == 0) {
        const char32_t c = u;
        const std::uint32_t g = f.Glyph(c);
        f.Use(g, std::u32string_view(&c, 1));
        known = GlyphBytes(g);
      }
      glyph = &known;
    } else {
      const char32_t c = NextCodePoint(text, i);
      const std::uint32_t g = f.Glyph(c);
      f.Use(g, std::u32string_view(&c, 1));
      high = GlyphBytes(g);
    }
    std::memcpy(bytes + n, glyph->Bytes, sizeof glyph->Bytes);
    n += glyph->Size;
  }
  content_.append(bytes, n);
  content_ += ") Tj\n";
}

void TPdfWriter::ShapedText(const TTextRun& run, const TFontSpec& font) {
  const TShapedText& shaped = shaper_.Shape(font, run.Text, true);
  placed_ = false;  // each glyph sets a matrix of its own
  if (!pending_.empty() && font.Color != pendingPen_.Color) Flush();
  if (!inText_) {
    content_ += "BT\n";
    inText_ = true;
  }
  FillColor(font.Color);
  const double a = run.Angle * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double x0 = Pt(run.X), y0 = Pt(run.Y);
  for (const TGlyphRun& g : shaped.Runs) {
    Font& f = FontOfFace(g.Font);
    UseFont(f, font.Size);
    std::size_t glyph = 0, byte = 0;
    for (const cairo_text_cluster_t& cluster : g.Clusters) {
      std::u32string chars;
      for (std::size_t end = byte + static_cast<std::size_t>(cluster.num_bytes); byte < end && byte < g.Utf8.size();)
        chars += Utf8At(g.Utf8, byte);
      for (int k = 0; k < cluster.num_glyphs && glyph < g.Glyphs.size(); ++k, ++glyph) {
        const cairo_glyph_t& gl = g.Glyphs[glyph];
        const auto id = static_cast<std::uint32_t>(gl.index);
        f.Use(id, k == 0 ? std::u32string_view(chars) : std::u32string_view());
        const double gx = gl.x * run.Scale;
        AppendFixed(content_, run.Scale * c, 4);
        content_ += ' ';
        AppendFixed(content_, -run.Scale * s, 4);
        content_ += ' ';
        AppendFixed(content_, -s, 4);
        content_ += ' ';
        AppendFixed(content_, -c, 4);
        content_ += ' ';
        Num(x0 + c * gx + s * gl.y);
        Num(y0 - s * gx + c * gl.y);
        content_ += "Tm <";
        AppendHex16(content_, id);
        content_ += "> Tj\n";
      }
    }
  }
}

void TPdfWriter::FillRect(double x, double y, double width, double height, std::uint32_t color) {
  if (color == kNoColor) return;
  Flush();
  CloseText();
  FillColor(color);
  Num(Pt(x));
  Num(Pt(y));
  Num(Pt(width));
  Num(Pt(height));
  content_ += "re f\n";
}

// The path once filled, once stroked: each paint takes its own copy of the path.
void TPdfWriter::FillAndStroke(const std::function<void()>& path, const TPenSpec& pen, std::uint32_t fill) {
  if (fill != kNoColor) {
    FillColor(fill);
    path();
    content_ += "f\n";
  }
  if (StrokePen(pen)) {
    path();
    content_ += "S\n";
  }
}

void TPdfWriter::Polygon(const std::vector<TPoint>& points, const TPenSpec& pen, std::uint32_t fill) {
  if (points.size() < 2) return;
  Flush();
  CloseText();
  auto path = [&] {
    Num(Pt(points[0].X));
    Num(Pt(points[0].Y));
    content_ += "m\n";
    for (std::size_t i = 1; i < points.size(); ++i) {
      Num(Pt(points[i].X));
      Num(Pt(points[i].Y));
      content_ += "l\n";
    }
    content_ += "h ";
  };
  FillAndStroke(path, pen, fill);
}

void TPdfWriter::Ellipse(double x, double y, double width, double height, const TPenSpec& pen, std::uint32_t fill) {
  if (width <= 0 || height <= 0) return;
  Flush();
  CloseText();
  // Four Bézier quarters.
  const double k = 0.5522847498;
  const double cx = Pt(x + width / 2), cy = Pt(y + height / 2), rx = Pt(width / 2), ry = Pt(height / 2);
  auto path = [&] {
    Num(cx + rx);
    Num(cy);
    content_ += "m\n";
    const double q[4][6] = {{cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry},
                            {cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy},
                            {cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry},
                            {cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy}};
    for (const auto& c : q) {
      for (double v : c) Num(v);
      content_ += "c\n";
    }
    content_ += "h ";
  };
  FillAndStroke(path, pen, fill);
}

int TPdfWriter::WriteImage(const TPicture& picture) {
  const int w = picture.Width(), h = picture.Height();
  const std::string size = "/Type/XObject/Subtype/Image/Width " + std::to_string(w) + "/Height " + std::to_string(h) +
                           "/BitsPerComponent 8/Interpolate true";
  const auto count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  const std::vector<std::uint32_t>& pixels = picture.Pixels();
  bool opaque = true;
  for (std::size_t i = 0; i < count; ++i) opaque = opaque && (pixels[i] >> 24) == 0xFF;
  int mask = 0;
  if (!opaque) {
    std::string alpha(count, '\0');
    for (std::size_t i = 0; i < count; ++i) alpha[i] = static_cast<char>(pixels[i] >> 24);
    mask = NewObject();
    StreamObject(mask, size + "/ColorSpace/DeviceGray", alpha);
  }
  const int image = NewObject();
  const std::string smask = mask != 0 ? "/SMask " + std::to_string(mask) + " 0 R" : std::string();
  if (opaque && picture.IsRgbJpeg()) {
    StreamObject(image, size + "/ColorSpace/DeviceRGB/Filter/DCTDecode", picture.Bytes(), false);
    return image;
  }
  std::string rgb(count * 3, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t p = pixels[i];
    const unsigned a = p >> 24;
    unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    if (a != 0 && a != 0xFF) {  // premultiplied
      r = std::min(255u, (r * 255 + a / 2) / a);
      g = std::min(255u, (g * 255 + a / 2) / a);
      b = std::min(255u, (b * 255 + a / 2) / a);
    }
    rgb[i * 3] = static_cast<char>(r);
    rgb[i * 3 + 1] = static_cast<char>(g);
    rgb[i * 3 + 2] = static_cast<char>(b);
  }
  StreamObject(image, size + "/ColorSpace/DeviceRGB" + smask, rgb);
  return image;
}

void TPdfWriter::Picture(const TPicture& picture, double x, double y, double width, double height) {
  if (!picture.Valid() || width <= 0 || height <= 0) return;
  Flush();
  CloseText();
  auto it = images_.find(&picture);
  if (it == images_.end()) {
    const int name = static_cast<int>(images_.size()) + 1;
    it = images_.emplace(&picture, std::make_pair(name, WriteImage(picture))).first;
  }
  content_ += "q ";
  Num(Pt(width));
  content_ += "0 0 ";
  Num(-Pt(height));
  Num(Pt(x));
  Num(Pt(y + height));
  content_ += "cm /Im";
  content_ += std::to_string(it->second.first);
  content_ += " Do Q\n";
}

void TPdfWriter::Hatch(double x, double y, double width, double height, THatch hatch, std::uint32_t color) {
  if (width <= 0 || height <= 0 || hatch == THatch::None || color == kNoColor) return;
  Flush();
  CloseText();
  auto it = patterns_.find({hatch, color, pageHeight_});
  if (it == patterns_.end()) {
    // A cell of eight pixels in the page's own space from its top left corner, as the screen's
    // brush lies; each line in the middle of its pixel, so that it prints as sharp as a stroke. The
    // diagonals run past the cell so that their ends meet the next cell's without a gap.
    const double s = Pt(8 * kMmPerPixel), c = Pt(4.5 * kMmPerPixel), e = s / 4;
    std::string cell;
    AppendRgb(cell, color);
    cell += " RG ";
    AppendFixed(cell, Pt(kMmPerPixel), 3);
    cell += " w\n";
    auto segment = [&](double x1, double y1, double x2, double y2) {
      for (double v : {x1, y1}) AppendFixed(cell, v, 3), cell += ' ';
      cell += "m ";
      for (double v : {x2, y2}) AppendFixed(cell, v, 3), cell += ' ';
      cell += "l\n";
    };
    if (hatch == THatch::Horizontal || hatch == THatch::Cross) segment(-e, c, s + e, c);
    if (hatch == THatch::Vertical || hatch == THatch::Cross) segment(c, -e, c, s + e);
    if (hatch == THatch::FDiagonal || hatch == THatch::DiagCross) {  // rising to the right: x + y steady
      segment(c + e, -e, -e, c + e);
      segment(s + e, c - e, c - e, s + e);
    }
    if (hatch == THatch::BDiagonal || hatch == THatch::DiagCross) {  // falling to the right: x - y steady
      segment(c - e, -e, s + e, s - c + e);
      segment(-e, s - c - e, c + e, s + e);
    }
    cell += "S\n";
    std::string entries = "/Type/Pattern/PatternType 1/PaintType 1/TilingType 1/BBox[0 0 ";
    AppendFixed(entries, s, 3);
    entries += ' ';
    AppendFixed(entries, s, 3);
    entries += "]/XStep ";
    AppendFixed(entries, s, 3);
    entries += "/YStep ";
    AppendFixed(entries, s, 3);
    entries += "/Matrix[1 0 0 -1 0 ";
    AppendFixed(entries, pageHeight_, 3);
    entries += "]/Resources<<>>";
    const int object = NewObject();
    StreamObject(object, entries, cell);
    const int name = static_cast<int>(patterns_.size()) + 1;
    it = patterns_.emplace(std::make_tuple(hatch, color, pageHeight_), std::make_pair(name, object)).first;
  }
  // The pattern colour lives inside q/Q: the fill colour the page state remembers stays true.
  content_ += "q /Pattern cs /P";
  content_ += std::to_string(it->second.first);
  content_ += " scn ";
  Num(Pt(x));
  Num(Pt(y));
  Num(Pt(width));
  Num(Pt(height));
  content_ += "re f Q\n";
}

bool TPdfWriter::Gradient(const TBoxItem& box) {
  const double l = Pt(box.X), t = Pt(box.Y), w = Pt(box.Width), h = Pt(box.Height);
  // The shading spans the unit square the box's matrix stretches over it; a box thinner than
  // the matrix's digits would make that matrix singular.
  if (w < 0.01 || h < 0.01) return false;
  Flush();
  CloseText();
  // Drawn in the unit square, one shading a style and pair of colours serves every box of them on
  // every page: a register of gradient rows adds a line a row, not an object and a name.
  auto it = shadings_.find(std::make_tuple(box.Gradient, box.Fill, box.GradientEnd));
  if (it == shadings_.end()) {
    const int object = NewObject();
    if (box.Gradient == TGradient::Rectangle) {
      // From the edges in to the centre: four triangles, each from two corners to the centre, its
      // colour along the line to the centre as the bands of a rectangle inside the one before.
      // Coordinates 0, 1, 2 decode to 0, 0.5, 1.
      std::string mesh;
      auto vertex = [&mesh](char x, char y, std::uint32_t c) {
        mesh += {'\0', x, y, static_cast<char>((c >> 16) & 0xFF), static_cast<char>((c >> 8) & 0xFF), static_cast<char>(c & 0xFF)};
      };
      static constexpr char kCorners[] = {0, 0, 2, 0, 2, 2, 0, 2};
      for (int side = 0; side < 4; ++side) {
        const int next = (side + 1) % 4;
        vertex(kCorners[2 * side], kCorners[2 * side + 1], box.Fill);
        vertex(kCorners[2 * next], kCorners[2 * next + 1], box.Fill);
        vertex(1, 1, box.GradientEnd);
      }
      StreamObject(object,
                   "/ShadingType 4/ColorSpace/DeviceRGB/BitsPerCoordinate 8/BitsPerComponent 8/BitsPerFlag 8"
                   "/Decode[0 127.5 0 127.5 0 1 0 1 0 1]",
                   mesh);
    } else {
      auto rgb = [](std::string& out, std::uint32_t c) {
        out += '[';
        AppendRgb(out, c);
        out += ']';
      };
      const bool radial = box.Gradient == TGradient::Elliptic;
      std::string function = "<</FunctionType 2/Domain[0 1]/C0";
      rgb(function, radial ? box.GradientEnd : box.Fill);
      function += "/C1";
      rgb(function, radial ? box.Fill : box.GradientEnd);
      function += "/N 1>>";
      if (box.Gradient == TGradient::HorizCenter || box.Gradient == TGradient::VertCenter)
        function = "<</FunctionType 3/Domain[0 1]/Functions[" + function + function + "]/Bounds[0.5]/Encode[0 1 1 0]>>";
      std::string dict = "<</ColorSpace/DeviceRGB/Extend[true true]/Function" + function;
      if (radial) {
        // The circle the box's ellipse is stretched from.
        dict += "/ShadingType 3/Coords[0.5 0.5 0 0.5 0.5 0.5]>>";
      } else {
        const bool across = box.Gradient == TGradient::Horizontal || box.Gradient == TGradient::HorizCenter;
        dict += across ? "/ShadingType 2/Coords[0 0 1 0]>>" : "/ShadingType 2/Coords[0 0 0 1]>>";
      }
      BeginObject(object);
      Emit(dict + "\nendobj\n");
    }
    const int name = static_cast<int>(shadings_.size()) + 1;
    it = shadings_.emplace(std::make_tuple(box.Gradient, box.Fill, box.GradientEnd), std::make_pair(name, object)).first;
  }
  content_ += "q ";
  Num(l);
  Num(t);
  Num(w);
  Num(h);
  content_ += "re W n ";
  Num(w);
  content_ += "0 0 ";
  Num(h);
  Num(l);
  Num(t);
  content_ += "cm /Sh" + std::to_string(it->second.first) + " sh Q\n";
  return true;
}

void TPdfWriter::PushClip(double x, double y, double width, double height) {
  Flush();
  CloseText();
  ++clips_;
  content_ += "q ";
  Num(Pt(x));
  Num(Pt(y));
  Num(Pt(width));
  Num(Pt(height));
  content_ += "re W n\n";
}

void TPdfWriter::PopClip() {
  if (clips_ == 0) return;
  Flush();
  CloseText();
  --clips_;
  content_ += "Q\n";
  Forget();
  dashed_ = true;  // whatever dash the state had before the clip is back: the next line sets its own
}

void TPdfWriter::EndPage() {
  if (!inPage_) return;
  Flush();
  CloseText();
  while (clips_ > 0) PopClip();
  inPage_ = false;
  const int contents = NewObject();
  StreamObject(contents, "", content_);
  std::string list = std::to_string(contents) + " 0 R";
  int page = 0;
  if (resumed_ >= 0) {
    const Suspended& first = suspended_[static_cast<std::size_t>(resumed_)];
    page = first.page;
    if (first.contents != 0) list = "[" + std::to_string(first.contents) + " 0 R " + list + "]";
    resumed_ = -1;
  } else {
    page = NewObject();
    pages_.push_back(page);
  }
  BeginObject(page);
  std::string dict = "<</Type/Page/Parent 2 0 R/Resources 3 0 R/MediaBox[0 0 ";
  AppendFixed(dict, pageWidth_, 3);
  dict += ' ';
  AppendFixed(dict, pageHeight_, 3);
  dict += "]/Contents " + list + ">>\nendobj\n";
  Emit(dict);
  // A register's pages are alike: the buffers keep their size for the next one.
  content_.clear();
}

int TPdfWriter::SuspendPage() {
  Flush();
  CloseText();
  while (clips_ > 0) PopClip();
  Suspended part{0, NewObject(), pageWidth_, pageHeight_};
  StreamObject(part.contents, "", content_);
  content_.clear();
  // Its place in the page tree is taken now; the object is written with its last part.
  part.page = NewObject();
  pages_.push_back(part.page);
  inPage_ = false;
  suspended_.push_back(part);
  return static_cast<int>(suspended_.size()) - 1;
}

int TPdfWriter::ReservePage(double width, double height) {
  if (inPage_) EndPage();
  // Its place in the page tree, for a page whose drawing all comes later: no part of it yet.
  Suspended part{NewObject(), 0, std::floor(Pt(width) * 1000) / 1000, std::floor(Pt(height) * 1000) / 1000};
  pages_.push_back(part.page);
  suspended_.push_back(part);
  return static_cast<int>(suspended_.size()) - 1;
}

void TPdfWriter::ResumePage(int part) {
  if (inPage_) EndPage();
  const Suspended& first = suspended_.at(static_cast<std::size_t>(part));
  inPage_ = true;
  resumed_ = part;
  pageWidth_ = first.width;
  pageHeight_ = first.height;
  content_.clear();
  Forget();
  if (first.contents == 0) {
    Flip();
    return;
  }
  // The page's streams read as one: the first part's flip of the axes holds on, while what it set
  // last (colours, font, line width, dash) is not relied on.
  dashed_ = true;
}

int TPdfWriter::WriteFont(Font& font) {
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (input == nullptr) throw EfrxError(u"Не удалось построить PDF: не хватает памяти.");
  hb_set_t* glyphs = hb_subset_input_glyph_set(input);
  hb_set_add(glyphs, 0);
  for (std::size_t g = 0; g < font.used.size(); ++g)
    if (font.used[g]) hb_set_add(glyphs, static_cast<hb_codepoint_t>(g));
  // The page streams name glyphs by their numbers in the whole face.
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
  hb_face_t* subset = hb_subset_or_fail(font.face, input);
  hb_subset_input_destroy(input);
  if (subset == nullptr)
    throw EfrxError(u"Не удалось построить PDF: шрифт \"" + rtl::Utf8ToString(font.postscriptName) + u"\" не встраивается.");
  hb_blob_t* blob = hb_face_reference_blob(subset);
  unsigned length = 0;
  const char* bytes = hb_blob_get_data(blob, &length);
  hb_blob_t* cff = hb_face_reference_table(font.face, HB_TAG('C', 'F', 'F', ' '));
  const bool outlinesCff = hb_blob_get_length(cff) > 0;
  hb_blob_destroy(cff);
  const int file = NewObject();
  if (outlinesCff)
    StreamObject(file, "/Subtype/OpenType", std::string_view(bytes, length));
  else
    StreamObject(file, "/Length1 " + std::to_string(length), std::string_view(bytes, length));
  hb_blob_destroy(blob);
  hb_face_destroy(subset);

  std::string name = SubsetTag(font.number) + "+";
  for (char c : font.postscriptName)
    name += (c > ' ' && c < 0x7F && c != '/' && c != '(' && c != ')' && c != '<' && c != '>' && c != '[' && c != ']' && c != '{' &&
             c != '}' && c != '%' && c != '#')
                ? c
                : '_';
  const int descriptor = NewObject();
  BeginObject(descriptor);
  std::string d = "<</Type/FontDescriptor/FontName/" + name + "/Flags " + std::to_string(32 | (font.fixed ? 1 : 0) | (font.italic ? 64 : 0)) +
                  "/FontBBox[";
  for (double v : font.bbox) {
    AppendFixed(d, v, 0);
    d += ' ';
  }
  d += "]/ItalicAngle ";
  d += font.italic ? "-12" : "0";
  d += "/Ascent ";
  AppendFixed(d, font.ascent, 0);
  d += "/Descent ";
  AppendFixed(d, font.descent, 0);
  d += "/CapHeight ";
  AppendFixed(d, font.capHeight, 0);
  d += "/StemV 80";
  d += outlinesCff ? "/FontFile3 " : "/FontFile2 ";
  d += std::to_string(file) + " 0 R>>\nendobj\n";
  Emit(d);

  // Widths of the glyphs used, in runs of consecutive numbers.
  std::string widths = "[";
  for (std::size_t g = 0; g < font.used.size();) {
    if (!font.used[g]) {
      ++g;
      continue;
    }
    widths += std::to_string(g) + "[";
    for (; g < font.used.size() && font.used[g]; ++g) {
      AppendFixed(widths, font.Advance(static_cast<std::uint32_t>(g)) * 1000.0 / font.upem, 2);
      widths += ' ';
    }
    widths += "]";
  }
  widths += "]";
  const int cid = NewObject();
  BeginObject(cid);
  Emit(std::string("<</Type/Font/Subtype/") + (outlinesCff ? "CIDFontType0" : "CIDFontType2") + "/BaseFont/" + name +
       "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>/FontDescriptor " + std::to_string(descriptor) +
       " 0 R" + (outlinesCff ? "" : "/CIDToGIDMap/Identity") + "/W " + widths + ">>\nendobj\n");

  // What each glyph reads as, for search and copy.
  std::vector<std::size_t> mapped;
  for (std::size_t g = 0; g < font.used.size(); ++g)
    if (font.used[g] && !font.text[g].empty()) mapped.push_back(g);
  std::string cmap =
      "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/Supplement 0>>def\n"
      "/CMapName/Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000><FFFF>\nendcodespacerange\n";
  for (std::size_t i = 0; i < mapped.size(); i += 100) {
    const std::size_t n = std::min<std::size_t>(100, mapped.size() - i);
    cmap += std::to_string(n) + " beginbfchar\n";
    for (std::size_t k = i; k < i + n; ++k) {
      cmap += '<';
      AppendHex16(cmap, static_cast<unsigned>(mapped[k]));
      cmap += "><";
      for (char32_t c : font.text[mapped[k]]) {
        if (c >= 0x10000) {
          AppendHex16(cmap, 0xD800 + ((c - 0x10000) >> 10));
          AppendHex16(cmap, 0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
          AppendHex16(cmap, c);
        }
      }
      cmap += ">\n";
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict/CMap defineresource pop\nend\nend\n";
  const int unicode = NewObject();
  StreamObject(unicode, "", cmap);

  const int type0 = NewObject();
  BeginObject(type0);
  Emit("<</Type/Font/Subtype/Type0/BaseFont/" + name + "/Encoding/Identity-H/DescendantFonts[" + std::to_string(cid) +
       " 0 R]/ToUnicode " + std::to_string(unicode) + " 0 R>>\nendobj\n");
  return type0;
}

void TPdfWriter::Finish() {
  if (inPage_) EndPage();
  for (int page : pages_)
    if (offsets_[static_cast<std::size_t>(page - 1)] == 0) throw EfrxError(u"Не удалось построить PDF: страница не дописана.");
  std::string resources = "<</Font<<";
  for (auto& font : fonts_) resources += "/F" + std::to_string(font->number) + " " + std::to_string(WriteFont(*font)) + " 0 R";
  resources += ">>/XObject<<";
  for (const auto& [picture, image] : images_) resources += "/Im" + std::to_string(image.first) + " " + std::to_string(image.second) + " 0 R";
  std::vector<std::pair<int, int>> forms;
  for (const auto& [path, form] : strokeForms_) forms.push_back(form);
  std::sort(forms.begin(), forms.end());  // in the order they were made, whatever their keys
  for (const auto& [name, form] : forms) resources += "/S" + std::to_string(name) + " " + std::to_string(form) + " 0 R";
  resources += ">>/Pattern<<";
  for (const auto& [key, pattern] : patterns_) resources += "/P" + std::to_string(pattern.first) + " " + std::to_string(pattern.second) + " 0 R";
  resources += ">>/Shading<<";
  for (const auto& [key, shading] : shadings_) resources += "/Sh" + std::to_string(shading.first) + " " + std::to_string(shading.second) + " 0 R";
  resources += ">>>>\nendobj\n";
  BeginObject(3);
  Emit(resources);
  std::string tree = "<</Type/Pages/Count " + std::to_string(pages_.size()) + "/Kids[";
  for (int page : pages_) tree += std::to_string(page) + " 0 R ";
  tree += "]>>\nendobj\n";
  BeginObject(2);
  Emit(tree);
  BeginObject(1);
  Emit("<</Type/Catalog/Pages 2 0 R>>\nendobj\n");
  const int info = NewObject();
  BeginObject(info);
  std::string dict = "<</Producer" + TextString(u"Vesk") + "/Creator" + TextString(u"Vesk");
  if (!info_.Title.empty()) dict += "/Title" + TextString(info_.Title);
  if (!info_.Author.empty()) dict += "/Author" + TextString(info_.Author);
  if (!info_.Subject.empty()) dict += "/Subject" + TextString(info_.Subject);
  Emit(dict + ">>\nendobj\n");
  const std::uint64_t xref = written_;
  std::string table = "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
  for (std::uint64_t offset : offsets_) {
    char line[24];
    std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(offset));
    table += line;
  }
  table += "trailer\n<</Size " + std::to_string(offsets_.size() + 1) + "/Root 1 0 R/Info " + std::to_string(info) +
           " 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  Emit(table);
  if (failed_) throw EfrxError(u"Не удалось построить PDF: файл не записан.");
}

}  // namespace frx
