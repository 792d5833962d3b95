#include "Platform/Report/ReportShaping.h"

#include "Platform/Report/ReportErrors.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <hb.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <map>
#include <unordered_map>

namespace frx {

namespace {

// Letters that read from the right, as the layout's line order has it (their digits read from the
// left and stay out).
bool ReadsFromRight(char32_t c) {
  if ((c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9)) return false;
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// Characters whose look depends on their neighbours: joining and right-to-left scripts, the
// scripts of India and South-East Asia, combining marks, joiners and direction marks.
bool Joins(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0590 && c <= 0x0DFF) || (c >= 0x0E00 && c <= 0x109F) ||
         (c >= 0x1780 && c <= 0x17FF) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool IsMark(char32_t c) {
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
    default: return false;
  }
}

// What shaping hides: the default-ignorable code points (zero-width spaces and joiners, direction
// controls, variation selectors, the byte-order mark, tags), less the Hangul fillers it shows.
bool Ignorable(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x17B4 && c <= 0x17B5) || (c >= 0x180B && c <= 0x180F) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
         (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// The code point at i, i moved past it; what a PDF cannot show stands as U+FFFD.
char32_t CodePoint(std::u16string_view s, std::size_t& i) {
  char32_t c = s[i++];
  if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
    c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
  else if (c >= 0xD800 && c <= 0xDFFF)
    return 0xFFFD;
  return c == 0 || (c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF) ? 0xFFFD : c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
}

}  // namespace

void AppendPdfUtf8(std::string& out, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] < 0x80 && text[i] != 0)
      out += static_cast<char>(text[i++]);
    else
      AppendUtf8(out, CodePoint(text, i));
  }
}

namespace {

// Characters below this are looked up in a table a face rather than in its character set.
constexpr char32_t kTabled = 0x2400;

}  // namespace

struct TTextShaper::Face {
  hb_font_t* hb = nullptr;
  cairo_scaled_font_t* cairo = nullptr;
  double scale = 0;  // points a font unit
  ~Face() {
    if (cairo != nullptr) cairo_scaled_font_destroy(cairo);
    if (hb != nullptr) hb_font_destroy(hb);
  }
};

struct TTextShaper::Family {
  TFontSpec spec;
  // The installed faces from the best for the font on; opened as a character needs them.
  std::shared_ptr<const TFontFaces> faces;
  std::vector<Face*> opened;
  std::unordered_map<char32_t, Face*> byChar;
  // The first face's characters (owned by faces), the low ones as a table.
  FcCharSet* primary = nullptr;
  std::bitset<kTabled> has;
  // The low characters that draw alone in the first face: has, less those that join.
  std::bitset<kTabled> alone;
};

TTextShaper::TTextShaper() : buffer_(hb_buffer_create()) {}

TTextShaper::~TTextShaper() { hb_buffer_destroy(buffer_); }

TTextShaper::Family& TTextShaper::Find(const TFontSpec& font) {
  if (last_ != nullptr && font.Size == lastSpec_.Size && font.Bold == lastSpec_.Bold && font.Italic == lastSpec_.Italic &&
      rtl::SameChars(font.Name, lastSpec_.Name))
    return *last_;
  Family* found = nullptr;
  for (const auto& f : families_)
    if (f->spec.Size == font.Size && f->spec.Bold == font.Bold && f->spec.Italic == font.Italic && rtl::SameChars(f->spec.Name, font.Name))
      found = f.get();
  if (found == nullptr) {
    auto family = std::make_unique<Family>();
    family->spec = font;
    family->faces = FontFaces(font);
    family->opened.assign(family->faces->Faces.size(), nullptr);
    if (FcPatternGetCharSet(family->faces->Faces.front(), FC_CHARSET, 0, &family->primary) != FcResultMatch) family->primary = nullptr;
    for (char32_t c = 0; c < kTabled && family->primary != nullptr; ++c) family->has[c] = FcCharSetHasChar(family->primary, c) != 0;
    for (char32_t c = 0; c < kTabled; ++c) family->alone[c] = family->has[c] && !Joins(c);
    families_.push_back(std::move(family));
    found = families_.back().get();
  }
  lastSpec_ = font;
  last_ = found;
  return *found;
}

bool TTextShaper::Plain(const TFontSpec& font, std::u16string_view text) {
  Family* family = nullptr;
  for (std::size_t i = 0; i < text.size();) {
    // A character of the table is itself: one look in it, every text of a register being asked.
    if (const char16_t u = text[i]; u != 0 && u < kTabled) {
      ++i;
      if (u < 0x20) continue;
      if (family == nullptr) family = &Find(font);
      if (!family->alone[u]) return false;
      continue;
    }
    const char32_t c = CodePoint(text, i);
    if (Joins(c)) return false;
    if (c < 0x20) continue;
    if (family == nullptr) family = &Find(font);
    if (c < kTabled ? !family->has[c] : family->primary == nullptr || !FcCharSetHasChar(family->primary, c)) return false;
  }
  return true;
}

TTextShaper::Face& TTextShaper::FaceOf(Family& family, char32_t c) {
  if (auto it = family.byChar.find(c); it != family.byChar.end()) return *it->second;
  const std::vector<FcPattern*>& faces = family.faces->Faces;
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(faces[i], FC_CHARSET, 0, &charset) == FcResultMatch && FcCharSetHasChar(charset, c)) {
      chosen = i;
      break;
    }
  }
  Face*& face = family.opened[chosen];
  if (face == nullptr) {
    FcPattern* prepared = FcFontRenderPrepare(nullptr, family.faces->Request, faces[chosen]);
    FcChar8* file = nullptr;
    int index = 0;
    FcPatternGetString(prepared, FC_FILE, 0, &file);
    FcPatternGetInteger(prepared, FC_INDEX, 0, &index);
    auto opened = std::make_unique<Face>();
    hb_blob_t* blob = hb_blob_create_from_file(file != nullptr ? reinterpret_cast<const char*>(file) : "");
    hb_face_t* hbFace = hb_face_create(blob, static_cast<unsigned>(index));
    opened->hb = hb_font_create(hbFace);
    opened->scale = family.spec.Size / static_cast<double>(std::max(1u, hb_face_get_upem(hbFace)));
    hb_face_destroy(hbFace);
    hb_blob_destroy(blob);
    cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_pattern(prepared);
    cairo_matrix_t size, identity;
    cairo_matrix_init_scale(&size, family.spec.Size, family.spec.Size);
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    opened->cairo = cairo_scaled_font_create(cairoFace, &size, &identity, options);
    cairo_font_options_destroy(options);
    cairo_font_face_destroy(cairoFace);
    FcPatternDestroy(prepared);
    faces_.push_back(std::move(opened));
    face = faces_.back().get();
  }
  family.byChar.emplace(c, face);
  return *face;
}

const TShapedText& TTextShaper::Shape(const TFontSpec& font, std::u16string_view text, bool visual) {
  shaped_.Runs.clear();
  shaped_.Advance = 0;
  Family& family = Find(font);
  // Pieces of one direction left to right; spaces between letters read from the right belong to them.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t k = i;
    const bool fromRight = ReadsFromRight(text[i]);
    while (k < text.size()) {
      std::size_t next = k;
      while (fromRight && next < text.size() && text[next] == u' ') ++next;
      if (next == text.size() || ReadsFromRight(text[next]) != fromRight) break;
      k = next + 1;
    }
    std::u16string piece(text.substr(i, k - i));
    if (fromRight && visual) std::reverse(piece.begin(), piece.end());
    ShapePiece(family, piece, fromRight, shaped_.Advance);
    i = k;
  }
  return shaped_;
}

void TTextShaper::ShapePiece(Family& family, const std::u16string& logical, bool rightToLeft, double& pen) {
  // Stretches of one face in reading order; a mark stays with its letter's face.
  struct Stretch {
    Face* face;
    std::size_t from, to;
    bool hidden;  // every character one that shaping hides
  };
  std::vector<Stretch> stretches;
  for (std::size_t i = 0; i < logical.size();) {
    const std::size_t from = i;
    const char32_t c = CodePoint(logical, i);
    Face* face = !stretches.empty() && IsMark(c) ? stretches.back().face : &FaceOf(family, c);
    if (!stretches.empty() && stretches.back().face == face) {
      stretches.back().to = i;
      stretches.back().hidden = stretches.back().hidden && Ignorable(c);
    } else {
      stretches.push_back({face, from, i, Ignorable(c)});
    }
  }
  if (rightToLeft) std::reverse(stretches.begin(), stretches.end());
  for (const Stretch& s : stretches) {
    // A stretch of nothing but characters the shaper hides draws nothing and takes no room, as
    // shaped; given many of them alone the shaper takes time that grows with their count squared.
    if (s.hidden) continue;
    hb_buffer_clear_contents(buffer_);
    // The whole piece is the context, so that letters join across a change of face.
    hb_buffer_add_utf16(buffer_, reinterpret_cast<const std::uint16_t*>(logical.data()), static_cast<int>(logical.size()),
                        static_cast<unsigned>(s.from), static_cast<int>(s.to - s.from));
    hb_buffer_set_direction(buffer_, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer_);
    hb_shape(s.face->hb, buffer_, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer_, &count);
    const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer_, nullptr);
    TGlyphRun run;
    run.Font = s.face->cairo;
    for (unsigned g = 0; g < count; ++g) {
      run.Glyphs.push_back({info[g].codepoint, pen + position[g].x_offset * s.face->scale, -position[g].y_offset * s.face->scale});
      pen += position[g].x_advance * s.face->scale;
    }
    // Clusters in reading order: glyphs of one cluster value with the characters up to the next.
    std::vector<std::pair<int, std::u16string_view>> clusters;
    std::size_t at = s.from;
    for (unsigned n = 0; n < count;) {
      const unsigned cluster = info[rightToLeft ? count - 1 - n : n].cluster;
      int glyphs = 0;
      while (n < count && info[rightToLeft ? count - 1 - n : n].cluster == cluster) ++n, ++glyphs;
      const std::size_t end = n < count ? std::max<std::size_t>(at, info[rightToLeft ? count - 1 - n : n].cluster) : s.to;
      clusters.emplace_back(glyphs, std::u16string_view(logical).substr(at, end - at));
      at = end;
    }
    // Glyphs and characters both go left to right on the page, letters read from the right turned
    // round, as the plain path draws them: readers of the PDF turn them back as they do those.
    if (rightToLeft) std::reverse(clusters.begin(), clusters.end());
    for (const auto& [glyphs, text] : clusters) {
      std::u16string chars(text);
      if (rightToLeft) std::reverse(chars.begin(), chars.end());
      const std::size_t bytes = run.Utf8.size();
      AppendPdfUtf8(run.Utf8, chars);
      run.Clusters.push_back({static_cast<int>(run.Utf8.size() - bytes), glyphs});
    }
    shaped_.Runs.push_back(std::move(run));
  }
}

}  // namespace frx
