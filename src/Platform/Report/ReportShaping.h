#pragma once
// Text that the plain path cannot draw: letters that join (Arabic), marks placed on a letter, and
// characters the face has no glyph for. Such a text is cut into pieces of one direction and one
// face (the template's, else the first face fontconfig offers that has the character), shaped with
// HarfBuzz, and drawn as cairo glyphs with their characters, so that a PDF's text reads back.

#include "Platform/Report/ReportFonts.h"

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

typedef struct hb_buffer_t hb_buffer_t;

namespace frx {

// One face's glyphs, placed from the text's origin (points, y down), with their characters and the
// clusters that tie both together (cairo_show_text_glyphs), all in page order.
struct TGlyphRun {
  cairo_scaled_font_t* Font = nullptr;  // owned by the shaper
  std::vector<cairo_glyph_t> Glyphs;
  std::string Utf8;
  std::vector<cairo_text_cluster_t> Clusters;
};

struct TShapedText {
  std::vector<TGlyphRun> Runs;
  double Advance = 0;  // points
};

// Appends the text as UTF-8 for cairo, with what a PDF cannot show (a lone half of a pair, a
// noncharacter, NUL) as U+FFFD.
void AppendPdfUtf8(std::string& out, std::u16string_view text);

// One per painter or measurer; it keeps the faces it opened.
class TTextShaper {
 public:
  TTextShaper();
  ~TTextShaper();
  TTextShaper(const TTextShaper&) = delete;
  TTextShaper& operator=(const TTextShaper&) = delete;

  // Whether the text draws as it is with the font's own face: no character that joins, reads from
  // the right or is missing from the face. Raises EfrxError for a font that is not installed.
  bool Plain(const TFontSpec& font, std::u16string_view text);
  // The text shaped; visual: it stands in page order (letters read from the right turned round),
  // else in reading order. The result lives until the next call.
  const TShapedText& Shape(const TFontSpec& font, std::u16string_view text, bool visual);

 private:
  struct Face;
  struct Family;
  Family& Find(const TFontSpec& font);
  Face& FaceOf(Family& family, char32_t c);
  void ShapePiece(Family& family, const std::u16string& logical, bool rightToLeft, double& pen);
  std::vector<std::unique_ptr<Face>> faces_;
  std::vector<std::unique_ptr<Family>> families_;
  TFontSpec lastSpec_;
  Family* last_ = nullptr;
  TShapedText shaped_;
  hb_buffer_t* buffer_ = nullptr;
};

}  // namespace frx
