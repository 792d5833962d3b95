#pragma once
// Text and window metrics. Headless mode uses a fixed model so that geometry is the same on every
// machine; a backend installs the real font and system metrics.
//
// The fixed model: every character of a line is ceil(Size * 3 / 4) pixels wide ("Tahoma" 8 gives
// 6), one more when bold; a line is (Size * 96 + 36) / 72 + 2 pixels high (13 for size 8); a text's
// width is the width of its longest line.

#include "Platform/Rtl/Strings.h"

#include <string_view>
#include <vector>

class TFont;

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXVSCROLL = 2;
inline constexpr int SM_CYHSCROLL = 3;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXFIXEDFRAME = 7;
inline constexpr int SM_CYFIXEDFRAME = 8;
inline constexpr int SM_CXFRAME = 32;
inline constexpr int SM_CYFRAME = 33;
inline constexpr int SM_CXEDGE = 45;
inline constexpr int SM_CYEDGE = 46;
inline constexpr int SM_CYSMCAPTION = 51;

// A system metric; the screen size comes from Screen.
int GetSystemMetrics(int index);

namespace vcl {

class IMetrics {
 public:
  virtual ~IMetrics() = default;
  // Width in pixels of one line of text.
  virtual int LineWidth(const TFont& font, std::u16string_view line) = 0;
  virtual int LineHeight(const TFont& font) = 0;
  // Window metrics other than the screen size.
  virtual int SystemMetric(int index) = 0;
};

class TFixedMetrics : public IMetrics {
 public:
  int LineWidth(const TFont& font, std::u16string_view line) override;
  int LineHeight(const TFont& font) override;
  int SystemMetric(int index) override;
};

IMetrics& Metrics();
// nullptr restores the fixed model; the caller keeps the installed one alive.
void SetMetrics(IMetrics* metrics);

// The lines of a text ("\r\n", "\n" or "\r" end a line); a text that ends with a line end has an
// empty last line.
std::vector<std::u16string_view> SplitLines(std::u16string_view text);

// Width of the longest line ("\r\n", "\n" or "\r" end a line) and height of all lines.
int TextWidth(const TFont& font, std::u16string_view text);
int TextHeight(const TFont& font, std::u16string_view text);
// The text as shown on a control that has accelerator characters: "&&" is "&", a lone "&" is hidden.
String StripAccelChars(std::u16string_view text);
// Breaks a text into lines no wider than maxWidth, at blanks where possible, as a word-wrapped
// label does.
String WrapText(const TFont& font, std::u16string_view text, int maxWidth);
// The text whole when it is no wider than maxWidth; else as much of its start as fits with "…".
String ElideText(const TFont& font, std::u16string_view text, int maxWidth);

}  // namespace vcl
