#include "Platform/Qt/QtReport.h"

#include "Platform/Qt/QtDesigner.h"
#include "Platform/Qt/QtPeerKit.h"
#include "Platform/Report/Fr3Designer.h"
#include "Platform/Report/frxPreview.h"

#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace qtui {

namespace {

QColor ToColor(std::uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Text is drawn with fonts in hundredths of a millimetre under a matching scale, so that small
// sizes keep their exact width on screen.
constexpr double kFontUnits = 100;

}  // namespace

QPen TQtPagePainter::Pen(double widthMm, std::uint32_t color, frx::TLineStyle style) const {
  if (widthMm <= 0 || color == frx::kNoColor) return QPen(Qt::NoPen);
  QPen pen(ToColor(color));
  const double width = std::max(1.0, widthMm * scale_);
  pen.setWidthF(width);
  pen.setCapStyle(Qt::FlatCap);
  const std::vector<double> dashes = frx::DashPattern(style, widthMm);
  if (!dashes.empty()) {
    // Qt counts dashes in pen widths; the pattern is the PDF's, in millimetres.
    QList<qreal> pattern;
    for (double mm : dashes) pattern.append(mm * scale_ / width);
    pen.setDashPattern(pattern);
  }
  return pen;
}

QRectF TQtPagePainter::Box(double x, double y, double width, double height) const {
  return QRectF(x * scale_, y * scale_, width * scale_, height * scale_);
}

void TQtPagePainter::BeginPage(double width, double height) {
  p_.setRenderHint(QPainter::Antialiasing, true);
  p_.setRenderHint(QPainter::TextAntialiasing, true);
  p_.fillRect(QRectF(0, 0, width * scale_, height * scale_), Qt::white);
}

void TQtPagePainter::Rect(const frx::TRectItem& r) {
  p_.setPen(Pen(r.LineWidth, r.Color));
  p_.setBrush(Qt::NoBrush);
  p_.drawRect(QRectF(r.X * scale_, r.Y * scale_, r.Width * scale_, r.Height * scale_));
}

void TQtPagePainter::Line(const frx::TLineItem& l) {
  if (l.Width <= 0 || l.Color == frx::kNoColor) return;
  p_.setPen(Pen(l.Width, l.Color, l.Style));
  p_.drawLine(QPointF(l.X1 * scale_, l.Y1 * scale_), QPointF(l.X2 * scale_, l.Y2 * scale_));
}

const QFont& TQtPagePainter::FontOf(const frx::TFontSpec& face) {
  auto key = std::make_tuple(face.Name, face.Size, face.Bold, face.Italic);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  std::string family;
  if (!frx::ResolveFontFamily(face.Name, family)) family = "DejaVu Sans";
  QFont font(QString::fromStdString(family));
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(face.Size * 25.4 / 72 * kFontUnits))));
  font.setBold(face.Bold);
  font.setItalic(face.Italic);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setKerning(false);
  return fonts_.emplace(key, font).first->second;
}

void TQtPagePainter::Text(const frx::TTextRun& run, const frx::TFontSpec& face) {
  p_.save();
  p_.translate(run.X * scale_, run.Y * scale_);
  if (run.Angle != 0) p_.rotate(-run.Angle);
  p_.scale(scale_ / kFontUnits * run.Scale, scale_ / kFontUnits);
  p_.setFont(FontOf(face));
  p_.setPen(ToColor(face.Color));
  // The run is already in the order it stands on the page: Qt must not turn right-to-left words again.
  p_.drawText(QPointF(0, 0), QChar(0x202D) + kit::Q(run.Text));
  p_.restore();
}

void TQtPagePainter::FillRect(double x, double y, double width, double height, std::uint32_t color) {
  if (color == frx::kNoColor) return;
  p_.fillRect(Box(x, y, width, height), ToColor(color));
}

bool TQtPagePainter::Gradient(const frx::TBoxItem& box) {
  using frx::TGradient;
  if (box.Width <= 0 || box.Height <= 0) return false;
  const QRectF r = Box(box.X, box.Y, box.Width, box.Height);
  const QColor from = ToColor(box.Fill), to = ToColor(box.GradientEnd);
  if (box.Gradient == TGradient::Rectangle) {
    // From the edges in to the centre: a triangle from each side to the centre, shaded across.
    // Unsmoothed edges: smoothing would show the seams between the triangles as lines.
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing, false);
    p_.setPen(Qt::NoPen);
    const QPointF corners[] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
    for (int side = 0; side < 4; ++side) {
      const QPointF a = corners[side], b = corners[(side + 1) % 4];
      QLinearGradient g(side % 2 == 0 ? QPointF(r.center().x(), a.y()) : QPointF(a.x(), r.center().y()), r.center());
      g.setColorAt(0, from);
      g.setColorAt(1, to);
      p_.setBrush(QBrush(g));
      const QPointF triangle[] = {a, b, r.center()};
      p_.drawPolygon(triangle, 3);
    }
    p_.restore();
    return true;
  }
  if (box.Gradient == TGradient::Elliptic) {
    // A circle about the centre, stretched over the box; outside it the outer colour.
    QRadialGradient g(QPointF(0, 0), 1);
    g.setColorAt(0, to);
    g.setColorAt(1, from);
    g.setSpread(QGradient::PadSpread);
    QBrush brush(g);
    brush.setTransform(QTransform::fromScale(r.width() / 2, r.height() / 2) * QTransform::fromTranslate(r.center().x(), r.center().y()));
    p_.fillRect(r, brush);
    return true;
  }
  const bool across = box.Gradient == TGradient::Horizontal || box.Gradient == TGradient::HorizCenter;
  QLinearGradient g(across ? r.topLeft() : r.topLeft(), across ? r.topRight() : r.bottomLeft());
  g.setColorAt(0, from);
  if (box.Gradient == TGradient::HorizCenter || box.Gradient == TGradient::VertCenter) {
    g.setColorAt(0.5, to);
    g.setColorAt(1, from);
  } else {
    g.setColorAt(1, to);
  }
  p_.fillRect(r, QBrush(g));
  return true;
}

void TQtPagePainter::Polygon(const std::vector<frx::TPoint>& points, const frx::TPenSpec& pen, std::uint32_t fill) {
  if (points.size() < 2) return;
  QPolygonF polygon;
  for (const frx::TPoint& point : points) polygon << QPointF(point.X * scale_, point.Y * scale_);
  p_.setPen(Pen(pen.Width, pen.Color, pen.Style));
  p_.setBrush(fill == frx::kNoColor ? QBrush(Qt::NoBrush) : QBrush(ToColor(fill)));
  p_.drawPolygon(polygon);
  p_.setBrush(Qt::NoBrush);
}

void TQtPagePainter::Ellipse(double x, double y, double width, double height, const frx::TPenSpec& pen, std::uint32_t fill) {
  p_.setPen(Pen(pen.Width, pen.Color, pen.Style));
  p_.setBrush(fill == frx::kNoColor ? QBrush(Qt::NoBrush) : QBrush(ToColor(fill)));
  p_.drawEllipse(Box(x, y, width, height));
  p_.setBrush(Qt::NoBrush);
}

void TQtPagePainter::Picture(const frx::TPicture& picture, double x, double y, double width, double height) {
  if (!picture.Valid()) return;
  // The decoded pixels are premultiplied ARGB words already: Qt draws them without a copy.
  const QImage image(reinterpret_cast<const uchar*>(picture.Pixels().data()), picture.Width(), picture.Height(),
                     picture.Width() * 4, QImage::Format_ARGB32_Premultiplied);
  p_.save();
  p_.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p_.drawImage(Box(x, y, width, height), image);
  p_.restore();
}

void TQtPagePainter::PushClip(double x, double y, double width, double height) {
  p_.save();
  ++clips_;
  p_.setClipRect(Box(x, y, width, height), p_.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void TQtPagePainter::PopClip() {
  if (clips_ == 0) return;
  --clips_;
  p_.restore();
}

void TQtPagePainter::EndPage() {
  while (clips_ > 0) PopClip();
}

bool TQtReportPrinter::Print(const frx::TPreparedDocument& document, const String& title) {
  if (document.PageCount() == 0) return false;
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(kit::Q(title));
  QPrintDialog dialog(&printer);
  dialog.setWindowTitle(QStringLiteral("Печать"));
  dialog.setMinMax(1, document.PageCount());
  if (dialog.exec() != QDialog::Accepted) return false;
  int from = 1, to = document.PageCount();
  if (printer.printRange() == QPrinter::PageRange) {
    from = std::max(from, printer.fromPage());
    to = std::min(to, printer.toPage());
  }
  return PrintPages(printer, document, from, to);
}

bool TQtReportPrinter::PrintPages(QPrinter& printer, const frx::TPreparedDocument& document, int from, int to) {
  from = std::max(from, 1);
  to = std::min(to, document.PageCount());
  if (from > to) return false;
  auto pageSize = [&](int i) {
    const auto page = document.Page(i);
    return QPageSize(QSizeF(page->Width, page->Height), QPageSize::Millimeter);
  };
  printer.setFullPage(true);
  printer.setPageSize(pageSize(from - 1));
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  const double scale = printer.resolution() / 25.4;
  for (int i = from - 1; i < to; ++i) {
    if (i > from - 1) {
      printer.setPageSize(pageSize(i));
      printer.newPage();
    }
    TQtPagePainter pages(painter, scale);
    frx::PaintPage(document, i, pages);
  }
  return painter.end();
}

TQtReportPrinter& QtReportPrinter() {
  static TQtReportPrinter printer;
  return printer;
}

namespace {

// The page, drawn at the view's zoom on a grey desk; the scroll area around it scrolls.
class TPreviewPeer : public TPeer {
 public:
  explicit TPreviewPeer(TfrxPreviewView& view) : TPeer(view, new QScrollArea), view_(view) {
    auto* area = static_cast<QScrollArea*>(widget_.data());
    page_ = new kit::TPaintWidget;
    page_->paint = [this](QPainter& p, const QRect&) { Paint(p); };
    area->setWidget(page_);
    area->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    area->setBackgroundRole(QPalette::Dark);
    SetColors(*area, {{QPalette::Dark, QColor(128, 128, 128)}});
    Resize();
  }

  void Changed(vcl::TPeerChange what) override {
    if (what == vcl::TPeerChange::Repaint) {
      Resize();
      auto* area = static_cast<QScrollArea*>(widget_.data());
      area->verticalScrollBar()->setValue(0);
      // What the search found is scrolled into sight.
      const frx::TBoxItem found = view_.Found();
      if (found.Width > 0 || found.Height > 0)
        area->ensureVisible(kDesk + static_cast<int>(found.X * PixelsPerMm()), kDesk + static_cast<int>((found.Y + found.Height) * PixelsPerMm()), 40, 60);
    }
    TPeer::Changed(what);
    if (page_ != nullptr) page_->update();
  }

 private:
  static constexpr int kDesk = 12;  // pixels of desk around the page

  double PixelsPerMm() const { return view_.Zoom() * 96 / 25.4; }

  void Resize() {
    const frx::TPreparedDocument* doc = view_.Document();
    std::shared_ptr<const frx::TPreparedPage> page;
    if (doc != nullptr && doc->PageCount() > 0) page = view_.Page();
    if (page == nullptr) {
      page_->setFixedSize(1, 1);
      return;
    }
    page_->setFixedSize(static_cast<int>(page->Width * PixelsPerMm()) + 2 * kDesk,
                        static_cast<int>(page->Height * PixelsPerMm()) + 2 * kDesk);
  }

  void Paint(QPainter& p) {
    p.fillRect(page_->rect(), QColor(128, 128, 128));
    const frx::TPreparedDocument* doc = view_.Document();
    if (doc == nullptr || doc->PageCount() == 0) return;
    const std::shared_ptr<const frx::TPreparedPage> page = view_.Page();
    if (page == nullptr) return;
    const double scale = PixelsPerMm();
    p.fillRect(QRectF(kDesk + 3, kDesk + 3, page->Width * scale, page->Height * scale), QColor(80, 80, 80));  // shadow
    p.translate(kDesk, kDesk);
    p.setClipRect(QRectF(0, 0, page->Width * scale, page->Height * scale));
    TQtPagePainter painter(p, scale);
    try {
      frx::PaintPage(*doc, view_.PageIndex(), painter);
    } catch (const Exception&) {
      // A page that cannot be read was told when the view asked for it; the rest still shows.
    }
    // What the search found, marked over the page.
    const frx::TBoxItem found = view_.Found();
    if (found.Width > 0 || found.Height > 0)
      p.fillRect(QRectF(found.X * scale - 2, found.Y * scale - 2, found.Width * scale + 4, found.Height * scale + 4),
                 QColor(255, 190, 0, 90));
  }

  TfrxPreviewView& view_;
  kit::TPaintWidget* page_ = nullptr;
};

}  // namespace

std::unique_ptr<TPeer> MakeReportPeer(TControl& c) {
  if (auto* view = dynamic_cast<TfrxPreviewView*>(&c)) return std::make_unique<TPreviewPeer>(*view);
  if (auto* designer = dynamic_cast<TfrxDesignerView*>(&c)) return MakeDesignerPeer(*designer);
  return nullptr;
}

}  // namespace qtui
