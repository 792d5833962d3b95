#pragma once
// Charts of the TeeChart library that the Windows component draws with, from the TChart it streams
// into a template: bar, horizontal bar, line, area, point and pie series with their axes, marks,
// legend and title, drawn flat as page objects.

#include "Platform/Report/PreparedPages.h"
#include "Platform/Report/ReportFonts.h"
#include "Platform/Report/ReportStream.h"

#include <functional>
#include <vector>

namespace frx::fr3 {

// One point of a series: its label (the text of its X), its X as a number where the series has
// numbers or dates there, and its value.
struct TChartPoint {
  String Label;
  double X = 0;
  bool HasX = false, Date = false;
  double Y = 0;
};

// The series of a chart in their order: the children of its TChart that are series.
std::vector<const TStreamComponent*> ChartSeries(const TStreamComponent& chart);

struct TChartDrawing {
  // Relative to the chart's top left corner; the first is its background and frame, as big as it.
  std::vector<TPageObject> Items;
  // What the chart's properties ask that is not drawn: property names, and series as
  // "«Series2» (TGanttSeries)".
  std::vector<String> UnreadProperties, UnreadSeries;
};

// The chart laid out in its box (its place, fill and frame; millimetres), points[i] the values of
// the i-th series of ChartSeries. The faces its texts take go to the document through addFont.
TChartDrawing DrawChart(const TStreamComponent& chart, const std::vector<std::vector<TChartPoint>>& points, const TBoxItem& box,
                        const std::function<int(const TFontSpec&)>& addFont, TTextMeasurer& measurer);

}  // namespace frx::fr3
