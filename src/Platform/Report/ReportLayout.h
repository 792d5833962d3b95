#pragma once
// The one routine that lays a text object's text out in its box: lines broken at word ends, aligned,
// spaced, turned with the object. Every painter draws what it returns, so the screen, paper and
// PDF put each word at the same place; the engine asks it how tall a text grows.

#include "Platform/Report/PreparedPages.h"

#include <vector>

namespace frx {

struct TTextLayout {
  // Runs in page coordinates (a justified line gives one run a word), with the font's index.
  std::vector<TTextRun> Runs;
  // The face of each run when the text's tags give runs faces of their own; empty when every run
  // has the memo's.
  std::vector<TFontSpec> RunFonts;
  // Underline and strike-out strokes.
  std::vector<TLineItem> Decorations;
  // The height the whole text needs across its lines, gaps included (along the text's own up and
  // down when turned): what a stretching object grows to.
  double NeededHeight = 0;
  // The width of the longest line, gaps included: what an object that fits its width takes.
  double NeededWidth = 0;
  // Some line stands out of the box (cut when the object clips).
  bool Overflows = false;
};

// A line's characters in the order they stand on the page, left to right: Hebrew and Arabic words
// turned round, numbers and Latin words among them kept, brackets mirrored. rightToLeft: the line
// reads from the right (its neutrals and its order of words follow that).
String VisualOrder(const String& line, bool rightToLeft);
// Whether a line has a letter that reads from the right (Hebrew, Arabic).
bool ReadsRightToLeft(const String& line);

// A piece of a text with tags, in the face its tags give it; Text "\n" for a line break.
struct THtmlSpan {
  String Text;
  TFontSpec Font;
  int Shift = 0;  // -1 below the baseline (<sub>), +1 above (<sup>)
};
// The text of a memo that allows tags, in pieces by face, its entities read. Tags it does not
// build are left out of the text; their names (in lower case, each once, the first
// kMaxUnknownTags) go to unknown.
inline constexpr std::size_t kMaxUnknownTags = 32;
std::vector<THtmlSpan> ParseHtmlText(const String& text, const TFontSpec& base, std::vector<String>* unknown = nullptr);

// The most letters of a memo's text placed one by one when its letters are spaced: more than a
// page of the largest size shows legibly.
inline constexpr std::size_t kMaxSpacedLetters = 65536;

// Lays the memo's text out with this font (the document's font memo.Font). Lines wholly outside
// a clipping box are left out. shownOnly: for drawing, a clipped text is not broken into lines past
// its box (its NeededHeight and NeededWidth are then of the lines made). Raises EfrxError for a
// font that is not installed.
TTextLayout LayoutText(const TMemoItem& memo, const TFontSpec& font, TTextMeasurer& measurer, bool shownOnly = false);

// The width and height the memo's text needs, as LayoutText gives them in NeededWidth and
// NeededHeight, without placing its runs: a text of one line is only measured.
struct TTextNeed {
  double Width = 0, Height = 0;
};
TTextNeed MeasureText(const TMemoItem& memo, const TFontSpec& font, TTextMeasurer& measurer);

// A box turned by a rotation (0, 90, 180, 270 degrees counterclockwise; others to the nearest):
// its own width and height along and across the turned content, and the page point of an offset
// (along, down) from the content's top left corner.
struct TTurnedBox {
  double OX = 0, OY = 0, DX = 1, DY = 0, NX = 0, NY = 1;
  double Along = 0, Across = 0;
  double Angle = 0;  // degrees
  double X(double along, double down) const { return OX + along * DX + down * NX; }
  double Y(double along, double down) const { return OY + along * DY + down * NY; }
};
TTurnedBox TurnBox(const TBoxItem& box, int rotation);

// The underline and strike-out strokes of one run of the given width.
void TextDecorations(const TTextRun& run, const TFontSpec& font, double width, std::vector<TLineItem>& out);

}  // namespace frx
