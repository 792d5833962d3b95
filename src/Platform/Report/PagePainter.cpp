#include "Platform/Report/PagePainter.h"

#include "Platform/Report/ReportXml.h"

namespace frx {

void PaintPage(const TPreparedDocument& document, int index, IPagePainter& painter) {
  const TPreparedPage& page = document.Pages.at(static_cast<std::size_t>(index));
  painter.BeginPage(page.Width, page.Height);
  for (const TRectItem& rect : page.Rects) painter.Rect(rect);
  for (const TLineItem& line : page.Lines) painter.Line(line);
  for (const TTextRun& run : page.Texts) painter.Text(run, document.Fonts.at(static_cast<std::size_t>(run.Font)));
  painter.EndPage();
}

void PaintAll(const TPreparedDocument& document, IPagePainter& painter) {
  for (std::size_t i = 0; i < document.Pages.size(); ++i) PaintPage(document, static_cast<int>(i), painter);
}

namespace {

String N(double value) {
  // Two decimals: enough to see a misplaced item, stable across formatting.
  return rtl::Utf8ToString(xml::Format(static_cast<double>(static_cast<long long>(value * 100 + (value < 0 ? -0.5 : 0.5))) / 100));
}

}  // namespace

void TRecordingPainter::BeginPage(double width, double height) {
  calls_.push_back(u"page " + N(width) + u"x" + N(height));
  texts_.emplace_back();
}

void TRecordingPainter::Rect(const TRectItem& r) {
  calls_.push_back(u"rect " + N(r.X) + u"," + N(r.Y) + u" " + N(r.Width) + u"x" + N(r.Height) + u" w" + N(r.LineWidth));
}

void TRecordingPainter::Line(const TLineItem& l) {
  calls_.push_back(u"line " + N(l.X1) + u"," + N(l.Y1) + u"-" + N(l.X2) + u"," + N(l.Y2) + u" w" + N(l.Width));
}

void TRecordingPainter::Text(const TTextRun& run, const TFontSpec& font) {
  calls_.push_back(u"text " + N(run.X) + u"," + N(run.Y) + u" " + font.Name + u" " + N(font.Size) +
                   (font.Bold ? u" bold" : u"") + (font.Italic ? u" italic" : u"") + u" \"" + run.Text + u"\"");
  if (!texts_.empty()) texts_.back().push_back(run.Text);
}

void TRecordingPainter::EndPage() { calls_.push_back(u"end"); }

std::vector<std::vector<String>> TRecordingPainter::PageTexts() const { return texts_; }

}  // namespace frx
