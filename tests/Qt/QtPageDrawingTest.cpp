// The Qt page painter against the PDF: the same page of text objects, frames, shapes, a picture
// and codes, painted by QPainter and by cairo (read back with pdftoppm), puts ink in the same places.
#include "Platform/Qt/QtReport.h"
#include "Platform/Report/CairoPainter.h"
#include "QtTestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QPicture>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

frx::TPreparedDocument Drawing() {
  frx::TPreparedDocument doc;
  frx::TFontSpec plain;
  frx::TFontSpec big;
  big.Size = 16;
  big.Bold = true;
  const int p = doc.AddFont(plain);
  const int b = doc.AddFont(big);
  frx::TPreparedPage& page = doc.Pages.emplace_back();
  page.Width = 120;
  page.Height = 90;
  frx::TMemoItem title;
  title.X = 5, title.Y = 5, title.Width = 110, title.Height = 12;
  title.Text = u"Полис № 17";
  title.Font = b;
  title.HAlign = frx::THorzAlign::haRight;
  title.VAlign = frx::TVertAlign::vaCenter;
  title.Fill = 0xDDEEFF;
  title.Frame.Sides = frx::TFrameSpec::fAll;
  title.Frame.Pen = {0.6, 0x000080, frx::TLineStyle::lsDouble};
  page.Objects.emplace_back(title);
  frx::TMemoItem body;
  body.X = 5, body.Y = 22, body.Width = 70, body.Height = 30;
  body.Text = u"Страховщик обязуется при наступлении страхового случая выплатить страховое возмещение в пределах суммы.";
  body.Font = p;
  body.HAlign = frx::THorzAlign::haBlock;
  body.Frame.Sides = frx::TFrameSpec::fBottom;
  body.Frame.Pen.Style = frx::TLineStyle::lsDash;
  page.Objects.emplace_back(body);
  frx::TMemoItem side = body;
  side.X = 80, side.Width = 10;
  side.Text = u"Вверх";
  side.Rotation = 90;
  side.HAlign = frx::THorzAlign::haLeft;
  page.Objects.emplace_back(side);
  frx::TShapeItem ellipse;
  ellipse.X = 5, ellipse.Y = 58, ellipse.Width = 25, ellipse.Height = 15;
  ellipse.Kind = frx::TShapeKind::skEllipse;
  ellipse.Fill = 0x90EE90;
  page.Objects.emplace_back(ellipse);
  frx::TShapeItem diamond = ellipse;
  diamond.X = 35;
  diamond.Kind = frx::TShapeKind::skDiamond;
  diamond.Fill = frx::kNoColor;
  page.Objects.emplace_back(diamond);
  QImage image(30, 20, QImage::Format_RGB32);
  image.fill(QColor(0, 0, 255));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  frx::TPictureItem picture;
  picture.X = 65, picture.Y = 58, picture.Width = 20, picture.Height = 20;
  picture.Picture = doc.AddPicture(std::string(png.constData(), static_cast<std::size_t>(png.size())));
  page.Objects.emplace_back(picture);
  frx::TBarcodeItem qr;
  qr.X = 92, qr.Y = 22, qr.Width = 25, qr.Height = 25;
  qr.Kind = u"bcCodeQR";
  qr.Data = u"Полис 17";
  qr.ShowText = false;
  page.Objects.emplace_back(qr);
  frx::TBarcodeItem bars = qr;
  bars.Y = 55;
  bars.Kind = u"bcCode128";
  bars.Data = u"A-17";
  bars.ShowText = true;
  bars.Font = p;
  page.Objects.emplace_back(bars);
  return doc;
}

// Whether each cell of a grid holds ink (a pixel well away from white).
std::vector<bool> Inked(const QImage& image, int cell) {
  std::vector<bool> cells;
  for (int cy = 0; cy + cell <= image.height(); cy += cell)
    for (int cx = 0; cx + cell <= image.width(); cx += cell) {
      int ink = 0;
      for (int y = cy; y < cy + cell; ++y)
        for (int x = cx; x < cx + cell; ++x)
          if (qGray(image.pixel(x, y)) < 160) ++ink;
      cells.push_back(ink * 20 >= cell * cell);  // a twentieth of the cell
    }
  return cells;
}

// Paints the first page with QPainter and with cairo (read back with pdftoppm), and expects ink in
// the same places.
void ExpectSameInk(const frx::TPreparedDocument& doc, double widthMm, double heightMm) {
  constexpr double kPixelsPerMm = 8;  // about 200 dots to the inch
  QImage screen(static_cast<int>(widthMm * kPixelsPerMm), static_cast<int>(heightMm * kPixelsPerMm), QImage::Format_RGB32);
  {
    QPainter painter(&screen);
    qtui::TQtPagePainter pages(painter, kPixelsPerMm);
    frx::PaintAll(doc, pages);
  }
  QTemporaryDir dir;
  const std::string pdf = (dir.path() + "/page.pdf").toStdString();
  std::ofstream(pdf, std::ios::binary) << frx::RenderPdf(doc, {});
  const std::string command = "pdftoppm -r " + std::to_string(kPixelsPerMm * 25.4) + " -png -singlefile " + pdf + " " +
                              (dir.path() + "/page").toStdString();
  ASSERT_EQ(std::system(command.c_str()), 0);
  QImage printed((dir.path() + "/page.png"));
  ASSERT_FALSE(printed.isNull());
  printed = printed.convertToFormat(QImage::Format_RGB32).scaled(screen.size());
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) {
    const QString name = QString(keep) + "-" + QString::number(static_cast<int>(widthMm)) + "x" + QString::number(static_cast<int>(heightMm));
    screen.save(name + "-screen.png");
    printed.save(name + "-pdf.png");
  }
  const std::vector<bool> a = Inked(screen, 16), b = Inked(printed, 16);  // cells of 2 mm
  ASSERT_EQ(a.size(), b.size());
  int inked = 0, differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    inked += a[i] ? 1 : 0;
    differ += a[i] != b[i] ? 1 : 0;
  }
  EXPECT_GT(inked, static_cast<int>(a.size()) / 10) << "the page is drawn at all";
  // Edges of antialiased ink fall either side of the threshold; a misplaced word or line moves many cells.
  EXPECT_LE(differ * 20, inked) << differ << " of " << inked << " inked cells differ between the screen and the PDF";
}

}  // namespace

TEST(Qt, PagePainterPutsObjectsWhereThePdfHasThem) {
  qt_test::TQtSession qt;
  ExpectSameInk(Drawing(), 120, 90);
}

// Texts with tags in their faces, a line narrowed to its box, hatching and a gradient: the screen
// draws them where the PDF has them.
TEST(Qt, PagePainterDrawsTagsNarrowedLinesAndFillsAsThePdf) {
  qt_test::TQtSession qt;
  frx::TPreparedDocument doc;
  frx::TFontSpec face;
  face.Size = 14;
  const int f = doc.AddFont(face);
  frx::TPreparedPage& page = doc.Pages.emplace_back();
  page.Width = 100;
  page.Height = 90;
  frx::TMemoItem tags;
  tags.X = 5, tags.Y = 5, tags.Width = 90, tags.Height = 10;
  tags.Text = u"<b>Жирный</b> <font color=\"#FF0000\">красный</font> H<sub>2</sub>O <u>черта</u>";
  tags.Html = true;
  tags.Font = f;
  page.Objects.emplace_back(tags);
  // A line six per cent wider than its box, drawn narrowed to it.
  frx::TTextMeasurer measurer;
  frx::TMemoItem narrow;
  narrow.X = 5, narrow.Y = 18, narrow.Font = f;
  narrow.Text = u"Страховая премия уплачена";
  narrow.Width = measurer.Width(face, narrow.Text) / 1.06 + 2 * narrow.GapX;
  narrow.Height = 10;
  page.Objects.emplace_back(narrow);
  frx::TMemoItem hatch;
  hatch.X = 5, hatch.Y = 32, hatch.Width = 40, hatch.Height = 20;
  hatch.Fill = 0xFFFFFF;
  hatch.Hatch = frx::THatch::DiagCross;
  hatch.HatchColor = 0x000000;
  page.Objects.emplace_back(hatch);
  frx::TMemoItem shade = hatch;
  shade.X = 55;
  shade.Hatch = frx::THatch::None;
  shade.Fill = 0xFFFFFF;
  shade.Gradient = frx::TGradient::Horizontal;
  shade.GradientEnd = 0x000000;
  page.Objects.emplace_back(shade);
  // An ellipse dark at its edge and in the corners, light in its middle; check marks beside it.
  frx::TMemoItem round = shade;
  round.X = 5, round.Y = 60, round.Width = 60, round.Height = 25;
  round.Fill = 0x000000;
  round.GradientEnd = 0xFFFFFF;
  round.Gradient = frx::TGradient::Elliptic;
  page.Objects.emplace_back(round);
  frx::TCheckItem check;
  check.X = 75, check.Y = 62, check.Width = check.Height = 8;
  check.Frame.Sides = frx::TFrameSpec::fAll;
  page.Objects.emplace_back(check);
  check.Y = 75, check.Style = 0;
  page.Objects.emplace_back(check);
  ExpectSameInk(doc, 100, 90);
}

// A gradient from the edges in: on the screen its start colour along the edges, its end colour in
// the middle and half way between on the way there, drawn as a few shaded triangles, not as a
// stack of bands: a page of a thousand such boxes stays a short list of strokes.
TEST(Qt, PagePainterDrawsARectangleGradientAsShadedTriangles) {
  qt_test::TQtSession qt;
  frx::TMemoItem box;
  box.X = 10, box.Y = 10, box.Width = 80, box.Height = 40;
  box.Fill = 0xFF0000, box.GradientEnd = 0x0000FF, box.Gradient = frx::TGradient::Rectangle;
  constexpr double kPixelsPerMm = 4;
  const frx::TPreparedDocument doc;
  QImage screen(400, 240, QImage::Format_RGB32);
  screen.fill(Qt::white);
  {
    QPainter painter(&screen);
    qtui::TQtPagePainter pages(painter, kPixelsPerMm);
    frx::PaintObject(doc, box, pages);
  }
  const struct {
    double x, y;  // mm
    int red, blue;
  } samples[] = {
      {10.5, 30, 255, 0},   {89.5, 30, 255, 0},   {50, 10.5, 255, 0}, {50, 49.5, 255, 0},  // the edges
      {50, 30, 0, 255},                                                                   // the middle
      {30, 30, 128, 128},   {70, 30, 128, 128},   {50, 20, 128, 128}, {50, 40, 128, 128},  // half way in, each way
      {30, 20, 128, 128},   {70, 40, 128, 128},                                           // and on the diagonals
  };
  for (const auto& s : samples) {
    const QColor c = screen.pixelColor(static_cast<int>(s.x * kPixelsPerMm), static_cast<int>(s.y * kPixelsPerMm));
    EXPECT_NEAR(c.red(), s.red, 12) << s.x << " " << s.y;
    EXPECT_NEAR(c.blue(), s.blue, 12) << s.x << " " << s.y;
  }
  QPicture strokes;
  {
    QPainter painter(&strokes);
    qtui::TQtPagePainter pages(painter, kPixelsPerMm);
    for (int i = 0; i < 1000; ++i) {
      box.Y = 0.2 * i;
      frx::PaintObject(doc, box, pages);
    }
  }
  // Some hundreds of bytes a triangle with its brush; bands of one colour take tens of thousands.
  EXPECT_LT(strokes.size() / 1000, 4000u) << strokes.size();
}
