#pragma once
// One interface that draws prepared pages: cairo into PDF, Qt's QPainter on screen and paper, and
// a recording painter for tests. Every painter gets the same calls in millimetres; what the objects
// of a page become (laid-out text, frame sides, shapes, fitted pictures, bars) is decided once,
// here, so that every painter draws the same page.

#include "Platform/Report/PreparedPages.h"

#include <vector>

namespace frx {

struct TPoint {
  double X = 0, Y = 0;
};

class IPagePainter {
 public:
  virtual ~IPagePainter() = default;
  virtual void BeginPage(double width, double height) = 0;
  // An outline.
  virtual void Rect(const TRectItem& rect) = 0;
  virtual void Line(const TLineItem& line) = 0;
  // The glyphs of the run alone: underline and strike-out come as lines.
  virtual void Text(const TTextRun& run, const TFontSpec& font) = 0;
  virtual void FillRect(double x, double y, double width, double height, std::uint32_t color) = 0;
  // A closed polygon filled with fill (kNoColor: not filled) and outlined with the pen (width 0
  // or colour kNoColor: no outline).
  virtual void Polygon(const std::vector<TPoint>& points, const TPenSpec& pen, std::uint32_t fill) = 0;
  virtual void Ellipse(double x, double y, double width, double height, const TPenSpec& pen, std::uint32_t fill) = 0;
  // A valid picture stretched over the rectangle.
  virtual void Picture(const TPicture& picture, double x, double y, double width, double height) = 0;
  // Until the matching PopClip, nothing is drawn outside the rectangle (nested clips intersect).
  virtual void PushClip(double x, double y, double width, double height) = 0;
  virtual void PopClip() = 0;
  virtual void EndPage() = 0;
  // A hatched brush over the rectangle: lines one pixel wide every eight pixels. This one strokes
  // each line; a painter that can tile a pattern draws it once per style and colour instead.
  virtual void Hatch(double x, double y, double width, double height, THatch hatch, std::uint32_t color);
  // A smooth gradient over the box, as the box's Gradient says; false when this painter cannot draw
  // it so, and it is drawn in bands of one colour each instead.
  virtual bool Gradient(const TBoxItem& /*box*/) { return false; }
  // After each object of the page: a painter that gathers strokes may put them down here, one
  // object's together.
  virtual void EndObject() {}
};

// Paints one page: its objects in order, then its plain rectangles, lines and runs.
void PaintPage(const TPreparedDocument& document, int index, IPagePainter& painter);
// The same for a page the caller holds (one read as the document is).
void PaintPage(const TPreparedDocument& document, const TPreparedPage& page, IPagePainter& painter);
// What PaintPage paints between BeginPage and EndPage, from the object `first` on.
void PaintPageFrom(const TPreparedDocument& document, const TPreparedPage& page, std::size_t first, IPagePainter& painter);
void PaintAll(const TPreparedDocument& document, IPagePainter& painter);
// One object, as PaintPage paints it.
void PaintObject(const TPreparedDocument& document, const TPageObject& object, IPagePainter& painter);

// The dash pattern of a line style at this width, in millimetres (on, off, on ...); empty for solid
// and double lines.
std::vector<double> DashPattern(TLineStyle style, double width);
// The outline of a shape as a polygon (rectangles, rounded ones, triangles, diamonds) or as a
// polyline of two points (the diagonals); empty for the ellipse.
std::vector<TPoint> ShapeOutline(const TShapeItem& shape);

// Keeps every call as a line of text, for comparing what two ways of painting drew.
class TRecordingPainter final : public IPagePainter {
 public:
  void BeginPage(double width, double height) override;
  void Rect(const TRectItem& rect) override;
  void Line(const TLineItem& line) override;
  void Text(const TTextRun& run, const TFontSpec& font) override;
  void FillRect(double x, double y, double width, double height, std::uint32_t color) override;
  void Polygon(const std::vector<TPoint>& points, const TPenSpec& pen, std::uint32_t fill) override;
  void Ellipse(double x, double y, double width, double height, const TPenSpec& pen, std::uint32_t fill) override;
  void Picture(const TPicture& picture, double x, double y, double width, double height) override;
  void PushClip(double x, double y, double width, double height) override;
  void PopClip() override;
  void EndPage() override;

  const std::vector<String>& Calls() const { return calls_; }
  // The texts drawn on each page, in order.
  std::vector<std::vector<String>> PageTexts() const;

 private:
  std::vector<String> calls_;
  std::vector<std::vector<String>> texts_;
};

}  // namespace frx
