#pragma once
// The print template: pages of bands of text objects, lines and rectangles, in millimetres, kept
// in an XML format of our own (docs/print-templates.md).

#include "Platform/Report/ReportFonts.h"

#include <string>
#include <utility>
#include <vector>

namespace frx {

enum class TObjectKind { Text, Line, Rect };
enum class THAlign { Left, Center, Right };
enum class TVAlign { Top, Center, Bottom };

struct TReportObject {
  TObjectKind Kind = TObjectKind::Text;
  String Name;
  double Left = 0, Top = 0, Width = 0, Height = 0;  // within the band
  String Text;                                     // literal text with {expressions}
  TFontSpec Font;
  THAlign HAlign = THAlign::Left;
  TVAlign VAlign = TVAlign::Top;
  bool WordWrap = false;
  bool Frame = false;      // text objects: a rectangle around the object
  double LineWidth = 0.2;  // mm, lines, rectangles and frames
  std::uint32_t LineColor = 0;
};

enum class TBandKind { ReportTitle, PageHeader, ColumnHeader, MasterData, DetailData, Footer, PageFooter, ReportSummary };

struct TReportBand {
  TBandKind Kind = TBandKind::MasterData;
  String Name;
  double Height = 0;
  String DataSet;  // master and detail data: the wrapper's name
  // Detail data: pairs of (detail field, master field) that select the master row's details.
  std::vector<std::pair<String, String>> Links;
  std::vector<TReportObject> Objects;
};

inline constexpr double kDefaultMargin = 10;  // mm

struct TReportPage {
  String Name = u"Page1";
  double Width = 209.97, Height = 296.97;  // as printed (already turned for landscape)
  bool Landscape = false;
  double LeftMargin = kDefaultMargin, TopMargin = kDefaultMargin, RightMargin = kDefaultMargin, BottomMargin = kDefaultMargin;
  std::vector<TReportBand> Bands;
};

struct TReportTemplate {
  std::vector<TReportPage> Pages;
};

// Raises EfrxError with a Russian message naming what is wrong: not our format (a FastReport
// file says so), malformed XML, unknown band kind or font, numbers past the limits or not finite.
TReportTemplate ReadTemplate(std::string_view utf8Xml);
std::string WriteTemplate(const TReportTemplate& report);

// The blank template new reports start from: one A4 portrait page "Page1", 10 mm margins.
TReportTemplate DefaultTemplate();

String BandKindName(TBandKind kind);

}  // namespace frx
