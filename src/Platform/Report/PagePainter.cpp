#include "Platform/Report/PagePainter.h"

#include "Platform/Report/ReportBarcodes.h"
#include "Platform/Report/ReportLayout.h"
#include "Platform/Report/ReportXml.h"

#include <algorithm>
#include <cmath>

namespace frx {

namespace {

// Painting lays text out with the PDF's own metrics, on whichever thread paints.
TTextMeasurer& Measurer() {
  thread_local TTextMeasurer measurer;
  return measurer;
}

const TFontSpec& FontOf(const TPreparedDocument& document, int index) { return document.FontAt(index); }

std::uint32_t Blend(std::uint32_t from, std::uint32_t to, double t) {
  auto channel = [&](int shift) {
    const double a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
    return static_cast<std::uint32_t>(std::lround(a + (b - a) * t)) << shift;
  };
  return channel(16) | channel(8) | channel(0);
}

// A gradient as bands of one colour each: fine enough that no step shows on paper.
void Gradient(const TBoxItem& box, IPagePainter& painter) {
  if (painter.Gradient(box)) return;
  constexpr int kSteps = 64;
  const double l = box.X, t = box.Y, w = box.Width, h = box.Height;
  for (int i = 0; i < kSteps; ++i) {
    const double a = static_cast<double>(i) / kSteps, b = static_cast<double>(i + 1) / kSteps;
    const double mid = (a + b) / 2;
    switch (box.Gradient) {
      case TGradient::Horizontal: painter.FillRect(l + w * a, t, w * (b - a), h, Blend(box.Fill, box.GradientEnd, mid)); break;
      case TGradient::Vertical: painter.FillRect(l, t + h * a, w, h * (b - a), Blend(box.Fill, box.GradientEnd, mid)); break;
      case TGradient::VertCenter: painter.FillRect(l, t + h * a, w, h * (b - a), Blend(box.Fill, box.GradientEnd, 1 - std::fabs(2 * mid - 1))); break;
      case TGradient::HorizCenter: painter.FillRect(l + w * a, t, w * (b - a), h, Blend(box.Fill, box.GradientEnd, 1 - std::fabs(2 * mid - 1))); break;
      default: {
        // From the edge in to the centre; each band a rectangle inside the one before.
        const double inset = a / 2;
        const std::uint32_t c = Blend(box.Fill, box.GradientEnd, a);
        if (box.Gradient == TGradient::Elliptic) {
          if (i == 0) painter.FillRect(l, t, w, h, box.Fill);  // the corners outside the ellipse
          painter.Ellipse(l + w * inset, t + h * inset, w * (1 - 2 * inset), h * (1 - 2 * inset), {0, kNoColor, TLineStyle::lsSolid}, c);
        } else {
          painter.FillRect(l + w * inset, t + h * inset, w * (1 - 2 * inset), h * (1 - 2 * inset), c);
        }
      }
    }
  }
}

void Fill(const TBoxItem& box, IPagePainter& painter) {
  if (box.Width <= 0 || box.Height <= 0) return;
  if (box.Gradient != TGradient::None && box.Fill != kNoColor) Gradient(box, painter);
  else if (box.Fill != kNoColor) painter.FillRect(box.X, box.Y, box.Width, box.Height, box.Fill);
  if (box.Hatch != THatch::None && box.HatchColor != kNoColor) painter.Hatch(box.X, box.Y, box.Width, box.Height, box.Hatch, box.HatchColor);
}

// One side of a frame; outward is -1 for the left and top sides, +1 for the right and bottom.
void Side(IPagePainter& painter, const TPenSpec& pen, double x1, double y1, double x2, double y2, bool vertical, double outward) {
  if (pen.Style != TLineStyle::lsDouble) {
    painter.Line({x1, y1, x2, y2, pen.Width, pen.Color, pen.Style});
    return;
  }
  // Two strokes of the pen's width with one width between them, centred on the edge: the outer one
  // reaches the outer corners, the inner one stops at the inner corners, so that four sides close.
  const double w = pen.Width;
  const double ox = vertical ? outward * w : 0, oy = vertical ? 0 : outward * w;  // towards the outside
  const double ax = vertical ? 0 : w, ay = vertical ? w : 0;                       // along the side
  painter.Line({x1 + ox - ax, y1 + oy - ay, x2 + ox + ax, y2 + oy + ay, w, pen.Color, TLineStyle::lsSolid});
  painter.Line({x1 - ox + ax, y1 - oy + ay, x2 - ox - ax, y2 - oy - ay, w, pen.Color, TLineStyle::lsSolid});
}

void Frame(const TBoxItem& box, IPagePainter& painter) {
  const TFrameSpec& f = box.Frame;
  if (f.Sides == 0 || f.Pen.Width <= 0 || f.Pen.Color == kNoColor) return;
  const double l = box.X, t = box.Y, r = box.X + box.Width, b = box.Y + box.Height;
  if (f.Sides & TFrameSpec::fLeft) Side(painter, f.Pen, l, t, l, b, true, -1);
  if (f.Sides & TFrameSpec::fTop) Side(painter, f.Pen, l, t, r, t, false, -1);
  if (f.Sides & TFrameSpec::fRight) Side(painter, f.Pen, r, t, r, b, true, 1);
  if (f.Sides & TFrameSpec::fBottom) Side(painter, f.Pen, l, b, r, b, false, 1);
}

// What stands for a picture or code that could not be drawn: its frame, or a thin grey outline when
// it has none, so that the place is seen.
void EmptyBox(const TBoxItem& box, IPagePainter& painter) {
  if (box.Frame.Sides == 0) painter.Rect({box.X, box.Y, box.Width, box.Height, 0.1, 0xA0A0A0});
}

void PaintMemo(const TPreparedDocument& document, const TMemoItem& memo, IPagePainter& painter) {
  Fill(memo, painter);
  if (!memo.Text.empty()) {
    const TFontSpec& font = FontOf(document, memo.Font);
    const TTextLayout layout = LayoutText(memo, font, Measurer());
    const bool clip = memo.Clip && layout.Overflows;
    if (clip) painter.PushClip(memo.X, memo.Y, memo.Width, memo.Height);
    for (std::size_t i = 0; i < layout.Runs.size(); ++i) painter.Text(layout.Runs[i], layout.RunFonts.empty() ? font : layout.RunFonts[i]);
    for (const TLineItem& line : layout.Decorations) painter.Line(line);
    if (clip) painter.PopClip();
  }
  Frame(memo, painter);
}

void PaintShape(const TShapeItem& shape, IPagePainter& painter) {
  const TPenSpec pen = shape.Frame.Pen;
  if (shape.Kind == TShapeKind::skEllipse) {
    painter.Ellipse(shape.X, shape.Y, shape.Width, shape.Height, pen, shape.Fill);
  } else if (shape.Kind == TShapeKind::skDiagonal1 || shape.Kind == TShapeKind::skDiagonal2) {
    const std::vector<TPoint> line = ShapeOutline(shape);
    if (pen.Style == TLineStyle::lsDouble) {
      painter.Line({line[0].X, line[0].Y, line[1].X, line[1].Y, pen.Width * 3, pen.Color, TLineStyle::lsSolid});
    } else {
      painter.Line({line[0].X, line[0].Y, line[1].X, line[1].Y, pen.Width, pen.Color, pen.Style});
    }
  } else if (shape.Kind == TShapeKind::skRectangle && (shape.Hatch != THatch::None || shape.Gradient != TGradient::None)) {
    Fill(shape, painter);
    painter.Polygon(ShapeOutline(shape), pen, kNoColor);
  } else {
    painter.Polygon(ShapeOutline(shape), pen, shape.Fill);
  }
}

void PaintPicture(const TPreparedDocument& document, const TPictureItem& item, IPagePainter& painter) {
  Fill(item, painter);
  const TPicture* picture = item.Picture >= 0 && static_cast<std::size_t>(item.Picture) < document.Pictures.size()
                                ? document.Pictures[static_cast<std::size_t>(item.Picture)].get()
                                : nullptr;
  if (picture != nullptr && picture->Valid()) {
    const TPlacedRect r = PlacePicture(item.X, item.Y, item.Width, item.Height, picture->Width(), picture->Height(),
                                       item.Stretched, item.KeepAspectRatio, item.Center);
    const bool inside = r.X >= item.X - 1e-9 && r.Y >= item.Y - 1e-9 && r.X + r.Width <= item.X + item.Width + 1e-9 &&
                        r.Y + r.Height <= item.Y + item.Height + 1e-9;
    if (!inside) painter.PushClip(item.X, item.Y, item.Width, item.Height);
    painter.Picture(*picture, r.X, r.Y, r.Width, r.Height);
    if (!inside) painter.PopClip();
  } else if (picture != nullptr || item.Missing) {
    EmptyBox(item, painter);
  }
  Frame(item, painter);
}

void PaintBarcode(const TPreparedDocument& document, const TBarcodeItem& item, IPagePainter& painter) {
  Fill(item, painter);
  const TFontSpec& font = FontOf(document, item.Font);
  const TBarcodeDrawing drawing = LayoutBarcode(item, font, Measurer());
  if (!drawing.Error.empty()) EmptyBox(item, painter);
  for (const TPlacedRect& bar : drawing.Bars) painter.FillRect(bar.X, bar.Y, bar.Width, bar.Height, item.Color);
  for (const TTextRun& run : drawing.Texts) painter.Text(run, font);
  Frame(item, painter);
}

// The mark drawn as the component's printer draws it: strokes of a tenth of the box's side, a
// fifth of the side in from its edges; the corner-to-corner cross thin, across the whole box.
void PaintCheck(const TCheckItem& item, IPagePainter& painter) {
  Fill(item, painter);
  const double side = std::min(item.Width, item.Height);
  if (side > 0) {
    const double cx = item.X + item.Width / 2, cy = item.Y + item.Height / 2, half = side / 2;
    const double inset = side * 0.2, pen = std::max(side * 0.1, kMmPerPixel);
    const double l = cx - half + inset, r = cx + half - inset, t = cy - half + inset, b = cy + half - inset;
    auto stroke = [&](double x1, double y1, double x2, double y2, double width) {
      painter.Line({x1, y1, x2, y2, width, item.Color, TLineStyle::lsSolid});
    };
    enum { kNone, kCross, kCheck, kLineCross, kPlus, kMinus };
    static constexpr int kChecked[] = {kCross, kCheck, kLineCross, kPlus};
    static constexpr int kUnchecked[] = {kNone, kCross, kLineCross, kMinus};
    const int mark = item.Checked ? kChecked[std::min<int>(item.Style, 3)] : kUnchecked[std::min<int>(item.Style, 3)];
    switch (mark) {
      case kCross:
        stroke(l, t, r, b, pen);
        stroke(l, b, r, t, pen);
        break;
      case kCheck:
        stroke(l, cy, l + (r - l) * 0.35, b, pen);
        stroke(l + (r - l) * 0.35, b, r, t, pen);
        break;
      case kLineCross:
        stroke(item.X, item.Y, item.X + item.Width, item.Y + item.Height, kMmPerPixel);
        stroke(item.X, item.Y + item.Height, item.X + item.Width, item.Y, kMmPerPixel);
        break;
      case kPlus:
        stroke(l, cy, r, cy, pen);
        stroke(cx, t, cx, b, pen);
        break;
      case kMinus: stroke(l, cy, r, cy, pen); break;
      default: break;
    }
  }
  Frame(item, painter);
}

void PaintLine(const TLineItem& line, IPagePainter& painter) {
  if (line.Style != TLineStyle::lsDouble) {
    painter.Line(line);
    return;
  }
  // The second stroke beside the first, across the line's direction.
  const double dx = line.X2 - line.X1, dy = line.Y2 - line.Y1;
  const double length = std::hypot(dx, dy);
  if (length <= 0) return;
  const double nx = -dy / length * line.Width, ny = dx / length * line.Width;
  painter.Line({line.X1 - nx, line.Y1 - ny, line.X2 - nx, line.Y2 - ny, line.Width, line.Color, TLineStyle::lsSolid});
  painter.Line({line.X1 + nx, line.Y1 + ny, line.X2 + nx, line.Y2 + ny, line.Width, line.Color, TLineStyle::lsSolid});
}

}  // namespace

// As the screen's brush draws it.
void IPagePainter::Hatch(double x, double y, double width, double height, THatch h, std::uint32_t color) {
  if (width <= 0 || height <= 0 || h == THatch::None) return;
  const double step = 8 * kMmPerPixel, pen = kMmPerPixel;
  const double l = x, t = y, r = x + width, b = y + height;
  PushClip(l, t, width, height);
  if (h == THatch::Horizontal || h == THatch::Cross)
    for (double v = t + step / 2; v < b; v += step) Line({l, v, r, v, pen, color, TLineStyle::lsSolid});
  if (h == THatch::Vertical || h == THatch::Cross)
    for (double v = l + step / 2; v < r; v += step) Line({v, t, v, b, pen, color, TLineStyle::lsSolid});
  // Diagonals at 45 degrees, laid across the whole box and cut to it.
  const double span = width + height;
  if (h == THatch::FDiagonal || h == THatch::DiagCross)
    for (double d = step / 2; d < span; d += step) Line({l + d - height, b, l + d, t, pen, color, TLineStyle::lsSolid});
  if (h == THatch::BDiagonal || h == THatch::DiagCross)
    for (double d = step / 2; d < span; d += step) Line({l + d - height, t, l + d, b, pen, color, TLineStyle::lsSolid});
  PopClip();
}

std::vector<double> DashPattern(TLineStyle style, double width) {
  const double u = std::max(width, 0.35);
  const double dash = 4 * u, gap = 1.5 * u, dot = u;
  switch (style) {
    case TLineStyle::lsDash: return {dash, gap};
    case TLineStyle::lsDot: return {dot, dot};
    case TLineStyle::lsDashDot: return {dash, gap, dot, gap};
    case TLineStyle::lsDashDotDot: return {dash, gap, dot, gap, dot, gap};
    default: return {};
  }
}

std::vector<TPoint> ShapeOutline(const TShapeItem& s) {
  const double l = s.X, t = s.Y, r = s.X + s.Width, b = s.Y + s.Height, cx = s.X + s.Width / 2, cy = s.Y + s.Height / 2;
  switch (s.Kind) {
    case TShapeKind::skRectangle: return {{l, t}, {r, t}, {r, b}, {l, b}};
    case TShapeKind::skTriangle: return {{cx, t}, {r, b}, {l, b}};
    case TShapeKind::skDiamond: return {{cx, t}, {r, cy}, {cx, b}, {l, cy}};
    case TShapeKind::skDiagonal1: return {{l, b}, {r, t}};
    case TShapeKind::skDiagonal2: return {{l, t}, {r, b}};
    case TShapeKind::skEllipse: return {};
    case TShapeKind::skPolygon: {
      std::vector<TPoint> points;
      points.reserve(s.Points.size());
      for (const TShapePoint& p : s.Points) points.push_back({l + p.X, t + p.Y});
      return points;
    }
    case TShapeKind::skRoundRectangle: break;
  }
  const double radius = std::clamp(s.Curve, 0.0, std::min(s.Width, s.Height) / 2);
  if (radius <= 0) return {{l, t}, {r, t}, {r, b}, {l, b}};
  // Each corner a quarter circle of eight chords: smooth at any print size a template gives corners.
  std::vector<TPoint> points;
  const struct {
    double cx, cy, start;
  } corners[] = {{r - radius, t + radius, -90}, {r - radius, b - radius, 0}, {l + radius, b - radius, 90}, {l + radius, t + radius, 180}};
  for (const auto& c : corners)
    for (int i = 0; i <= 8; ++i) {
      const double a = (c.start + i * 90.0 / 8) * M_PI / 180;
      points.push_back({c.cx + radius * std::cos(a), c.cy + radius * std::sin(a)});
    }
  return points;
}

void PaintObject(const TPreparedDocument& document, const TPageObject& object, IPagePainter& painter) {
  std::visit(
      [&](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, TMemoItem>) PaintMemo(document, item, painter);
        else if constexpr (std::is_same_v<T, TShapeItem>) PaintShape(item, painter);
        else if constexpr (std::is_same_v<T, TPictureItem>) PaintPicture(document, item, painter);
        else if constexpr (std::is_same_v<T, TBarcodeItem>) PaintBarcode(document, item, painter);
        else if constexpr (std::is_same_v<T, TCheckItem>) PaintCheck(item, painter);
        else PaintLine(item, painter);
      },
      object);
}

void PaintPage(const TPreparedDocument& document, int index, IPagePainter& painter) {
  const std::shared_ptr<const TPreparedPage> held = document.Page(index);
  PaintPage(document, *held, painter);
}

void PaintPage(const TPreparedDocument& document, const TPreparedPage& page, IPagePainter& painter) {
  painter.BeginPage(page.Width, page.Height);
  PaintPageFrom(document, page, 0, painter);
  painter.EndPage();
}

void PaintPageFrom(const TPreparedDocument& document, const TPreparedPage& page, std::size_t first, IPagePainter& painter) {
  for (std::size_t k = first; k < page.Objects.size(); ++k) PaintObject(document, page.Objects[k], painter);
  for (const TRectItem& rect : page.Rects) painter.Rect(rect);
  for (const TLineItem& line : page.Lines) PaintLine(line, painter);
  std::vector<TLineItem> decorations;
  for (const TTextRun& run : page.Texts) {
    const TFontSpec& font = document.FontAt(run.Font);
    painter.Text(run, font);
    if (font.Underline || font.StrikeOut) TextDecorations(run, font, Measurer().Width(font, run.Text), decorations);
  }
  for (const TLineItem& line : decorations) painter.Line(line);
}

void PaintAll(const TPreparedDocument& document, IPagePainter& painter) {
  for (int i = 0; i < document.PageCount(); ++i) PaintPage(document, i, painter);
}

namespace {

String N(double value) {
  // Two decimals: enough to see a misplaced item, stable across formatting.
  return rtl::Utf8ToString(xml::Format(static_cast<double>(static_cast<long long>(value * 100 + (value < 0 ? -0.5 : 0.5))) / 100));
}

String C(std::uint32_t color) { return color == kNoColor ? u"none" : rtl::Utf8ToString(xml::FormatColor(color)); }

constexpr const char16_t* kStyles[] = {u"solid", u"dash", u"dot", u"dashdot", u"dashdotdot", u"double"};

String Pen(const TPenSpec& pen) {
  String out = u" w" + N(pen.Width) + u" " + C(pen.Color);
  if (pen.Style != TLineStyle::lsSolid) out += String(u" ") + kStyles[static_cast<int>(pen.Style)];
  return out;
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
  String call = u"line " + N(l.X1) + u"," + N(l.Y1) + u"-" + N(l.X2) + u"," + N(l.Y2) + u" w" + N(l.Width);
  if (l.Style != TLineStyle::lsSolid) call += String(u" ") + kStyles[static_cast<int>(l.Style)];
  calls_.push_back(call);
}

void TRecordingPainter::Text(const TTextRun& run, const TFontSpec& font) {
  calls_.push_back(u"text " + N(run.X) + u"," + N(run.Y) + u" " + font.Name + u" " + N(font.Size) +
                   (font.Bold ? u" bold" : u"") + (font.Italic ? u" italic" : u"") +
                   (run.Angle != 0 ? u" @" + N(run.Angle) : String()) + (run.Scale != 1 ? u" x" + N(run.Scale) : String()) +
                   u" \"" + run.Text + u"\"");
  if (!texts_.empty()) texts_.back().push_back(run.Text);
}

void TRecordingPainter::FillRect(double x, double y, double width, double height, std::uint32_t color) {
  calls_.push_back(u"fill " + N(x) + u"," + N(y) + u" " + N(width) + u"x" + N(height) + u" " + C(color));
}

void TRecordingPainter::Polygon(const std::vector<TPoint>& points, const TPenSpec& pen, std::uint32_t fill) {
  String call = u"polygon";
  for (const TPoint& p : points) call += u" " + N(p.X) + u"," + N(p.Y);
  calls_.push_back(call + Pen(pen) + u" fill " + C(fill));
}

void TRecordingPainter::Ellipse(double x, double y, double width, double height, const TPenSpec& pen, std::uint32_t fill) {
  calls_.push_back(u"ellipse " + N(x) + u"," + N(y) + u" " + N(width) + u"x" + N(height) + Pen(pen) + u" fill " + C(fill));
}

void TRecordingPainter::Picture(const TPicture& picture, double x, double y, double width, double height) {
  calls_.push_back(u"picture " + IntToStr(picture.Width()) + u"x" + IntToStr(picture.Height()) + u" at " + N(x) + u"," + N(y) +
                   u" " + N(width) + u"x" + N(height));
}

void TRecordingPainter::PushClip(double x, double y, double width, double height) {
  calls_.push_back(u"clip " + N(x) + u"," + N(y) + u" " + N(width) + u"x" + N(height));
}

void TRecordingPainter::PopClip() { calls_.push_back(u"unclip"); }

void TRecordingPainter::EndPage() { calls_.push_back(u"end"); }

std::vector<std::vector<String>> TRecordingPainter::PageTexts() const { return texts_; }

}  // namespace frx
