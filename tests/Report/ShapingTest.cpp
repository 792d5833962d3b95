// Text the plain path cannot draw: Arabic letters joined, characters the template's face lacks taken
// from a face that has them, and the characters kept with their glyphs for the PDF's readers.
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportShaping.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

std::vector<unsigned long> Glyphs(const frx::TShapedText& shaped) {
  std::vector<unsigned long> ids;
  for (const frx::TGlyphRun& run : shaped.Runs)
    for (const cairo_glyph_t& g : run.Glyphs) ids.push_back(g.index);
  return ids;
}

std::string Characters(const frx::TShapedText& shaped) {
  std::string all;
  for (const frx::TGlyphRun& run : shaped.Runs) all += run.Utf8;
  return all;
}

}  // namespace

TEST(TextShaping, OnlyTextThatJoinsOrLacksGlyphsLeavesThePlainPath) {
  frx::TTextShaper shaper;
  const frx::TFontSpec arial;  // stands for Liberation Sans, which has no Arabic and no snowman
  const struct {
    const char16_t* text;
    bool plain;
  } cases[] = {
      {u"Полис № А-1 — «Страхование имущества», 1 234,50", true},
      {u"Policy (2024) Ёлкин\t", true},
      {u"مرحبا", false},
      {u"שלום", false},
      {u"e\u0301", false},  // a combining accent is placed on its letter
      {u"снег ☃", false},
      {u"1 234,50 ₽", false},  // Liberation Sans has no rouble sign
  };
  for (const auto& c : cases) EXPECT_EQ(shaper.Plain(arial, c.text), c.plain) << rtl::StringToUtf8(c.text);
  EXPECT_THROW(shaper.Shape(frx::TFontSpec{.Name = u"Нет такого шрифта"}, u"مرحبا", true), EfrxError);
}

TEST(TextShaping, ArabicLettersJoinInAFaceThatHasThem) {
  frx::TTextShaper shaper;
  const frx::TFontSpec arial;
  const unsigned long alone = Glyphs(shaper.Shape(arial, u"ب", false)).at(0);
  EXPECT_NE(alone, 0u);

  // "حبا" in reading order; on the page alef stands left, then beh, then hah.
  const frx::TShapedText& word = shaper.Shape(arial, u"حبا", false);
  const std::vector<unsigned long> joined = Glyphs(word);
  ASSERT_EQ(joined.size(), 3u);
  for (unsigned long g : joined) EXPECT_NE(g, 0u) << "a glyph the face lacks";
  EXPECT_NE(joined[1], alone) << "beh between two letters takes its joined form";
  ASSERT_EQ(word.Runs.size(), 1u);
  EXPECT_LT(word.Runs[0].Glyphs[0].x, word.Runs[0].Glyphs[1].x);
  // Its characters go with the glyphs in page order, as the plain path gives right-to-left text.
  EXPECT_EQ(Characters(word), rtl::StringToUtf8(u"ابح"));
  const double advance = word.Advance;
  EXPECT_GT(advance, 0);

  // The layout hands the painter the same word turned round: the same glyphs come out.
  EXPECT_EQ(Glyphs(shaper.Shape(arial, u"ابح", true)), joined);
  frx::TTextMeasurer measurer;
  EXPECT_NEAR(measurer.Width(arial, u"حبا") * frx::kPointsPerMm, advance, 1e-9);

  // A line of both directions: the Latin part stays left to right, the Arabic words keep their
  // space and order (page order in, page order out).
  const frx::TShapedText& line = shaper.Shape(arial, u"A-1 ابح ابح", true);
  EXPECT_EQ(Characters(line), rtl::StringToUtf8(u"A-1 ابح ابح"));
  for (unsigned long g : Glyphs(line)) EXPECT_NE(g, 0u);
}

TEST(TextShaping, ACharacterTheFaceLacksComesFromAnotherFace) {
  frx::TTextShaper shaper;
  const frx::TFontSpec arial{.Size = 12};
  const frx::TShapedText& shaped = shaper.Shape(arial, u"a☃b", false);
  ASSERT_EQ(shaped.Runs.size(), 3u);
  EXPECT_EQ(shaped.Runs[0].Font, shaped.Runs[2].Font);
  EXPECT_NE(shaped.Runs[1].Font, shaped.Runs[0].Font);
  for (unsigned long g : Glyphs(shaped)) EXPECT_NE(g, 0u);
  EXPECT_EQ(Characters(shaped), "a☃b");
  // Each glyph stands after the one before it.
  double x = -1;
  for (const frx::TGlyphRun& run : shaped.Runs)
    for (const cairo_glyph_t& g : run.Glyphs) {
      EXPECT_GT(g.x, x);
      x = g.x;
    }
}

// Widths are added up from each character's advance: to the bit what cairo gives for the whole text,
// so that no line breaks or aligns otherwise.
TEST(TextShaping, AWidthIsWhatCairoMeasuresForTheWholeText) {
  const frx::TFontSpec faces[] = {{.Size = 7}, {.Size = 9, .Bold = true}, {.Name = u"Times New Roman", .Size = 11.5, .Italic = true},
                                  {.Name = u"Courier New", .Size = 10}};
  const std::u16string_view texts[] = {
      u"Страхователь 07919", u"1 234 567,89", u"Д-000001", u"12.12.2027", u"Страница 12 из 170",
      u"Итого по виду: договоров 6250", u"  leading and trailing  ", u"WAVAWAV fi fl ffi", u"a\tb", u"№ «»—",
      u"x", u"ёЁйЙщЩъЪ", u"0123456789.,-+()%"};
  frx::TTextMeasurer measurer;
  for (const frx::TFontSpec& face : faces) {
    cairo_scaled_font_t* font = frx::CreateScaledFont(face);
    // Asked twice: once to fill the advances, once from them.
    for (int round = 0; round < 2; ++round)
      for (const std::u16string_view text : texts) {
        cairo_text_extents_t extents;
        cairo_scaled_font_text_extents(font, rtl::StringToUtf8(text).c_str(), &extents);
        EXPECT_EQ(measurer.Width(face, text), extents.x_advance / frx::kPointsPerMm) << rtl::StringToUtf8(text);
      }
    cairo_scaled_font_destroy(font);
  }
}

// A text whose characters draw alone but for one that joins, marks or needs another face is measured
// as the shaper lays it out, wherever that one stands and whether or not its neighbours were measured
// before.
TEST(TextShaping, AWidthPastACharacterThatNeedsShapingIsTheShapersAdvance) {
  const frx::TFontSpec faces[] = {{.Size = 9}, {.Name = u"Times New Roman", .Size = 11.5, .Italic = true}};
  const std::u16string_view texts[] = {u"Сумма ☃", u"☃ Сумма", u"Cafe\u0301 noir", u"ab\u200Dcd", u"Итого حبا", u"x\U0001F600y"};
  frx::TTextMeasurer measurer;
  frx::TTextShaper shaper;
  for (const frx::TFontSpec& face : faces)
    for (int round = 0; round < 2; ++round)
      for (const std::u16string_view text : texts) {
        measurer.Width(face, text.substr(0, 3));  // its first characters known, or not, beforehand
        EXPECT_EQ(measurer.Width(face, text), shaper.Shape(face, text, false).Advance / frx::kPointsPerMm)
            << rtl::StringToUtf8(text) << " " << round;
      }
}
