// What the objects of prepared pages become on a painter: text laid out in its box, frames,
// shapes, pictures and bar codes; the same pages through the PDF and through their own XML.
#include "Platform/Report/CairoPainter.h"
#include "Platform/Report/ReportBarcodes.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportLayout.h"
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <jpeglib.h>

#include <cmath>
#include <fstream>

using namespace report_test;

namespace {

frx::TFontSpec Font(double size = 10) {
  frx::TFontSpec font;
  font.Size = size;
  return font;
}

frx::TMemoItem Memo(const String& text, double width = 60, double height = 20) {
  frx::TMemoItem memo;
  memo.X = 10;
  memo.Y = 20;
  memo.Width = width;
  memo.Height = height;
  memo.Text = text;
  return memo;
}

double RunWidth(frx::TTextMeasurer& m, const frx::TTextRun& run, const frx::TFontSpec& font) { return m.Width(font, run.Text); }

std::vector<String> Painted(const frx::TPreparedDocument& document) {
  frx::TRecordingPainter painter;
  frx::PaintAll(document, painter);
  return painter.Calls();
}

std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string PngOf(int width, int height, std::uint32_t argb) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

std::string JpegOf(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  for (int x = 0; x < width; ++x) row[static_cast<std::size_t>(x) * 3] = r, row[static_cast<std::size_t>(x) * 3 + 1] = g, row[static_cast<std::size_t>(x) * 3 + 2] = b;
  while (info.next_scanline < info.image_height) {
    unsigned char* line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

// A grey progressive JPEG of one band a scan, each refined bit by bit: hundreds of scans.
std::string JpegOfManyScans() {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = info.image_height = 16;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  std::vector<jpeg_scan_info> scans;
  scans.push_back({1, {0}, 0, 0, 0, 0});
  for (int band = 1; band < 64; ++band) {
    scans.push_back({1, {0}, band, band, 0, 9});
    for (int bit = 8; bit >= 0; --bit) scans.push_back({1, {0}, band, band, bit + 1, bit});
  }
  info.scan_info = scans.data();
  info.num_scans = static_cast<int>(scans.size());
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(16, 128);
  while (info.next_scanline < info.image_height) {
    unsigned char* line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

void Put32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put16(std::string& b, unsigned v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}

// A bottom-up BMP of 24 bits a pixel with an info header: the top row red, the rest blue.
std::string BmpOf(int width, int height, bool topDown = false) {
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  std::string b = "BM";
  Put32(b, static_cast<std::uint32_t>(54 + stride * static_cast<std::size_t>(height)));
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, static_cast<std::uint32_t>(width));
  Put32(b, static_cast<std::uint32_t>(topDown ? -height : height));
  Put16(b, 1);
  Put16(b, 24);
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  for (int y = 0; y < height; ++y) {
    const int top = topDown ? y : height - 1 - y;  // the picture row this file row holds
    std::string row;
    for (int x = 0; x < width; ++x) row += top == 0 ? std::string("\x00\x00\xFF", 3) : std::string("\xFF\x00\x00", 3);
    row.resize(stride, '\0');
    b += row;
  }
  return b;
}

}  // namespace

// The one layout routine: alignment, gaps, wrapping, justification, spacing and turning, each
// checked against the widths the PDF measures with.
TEST(Report, TextIsLaidOutInItsBoxAsItsAlignmentAsks) {
  frx::TTextMeasurer m;
  const frx::TFontSpec font = Font();
  const frx::TFontMetrics metrics = m.Metrics(font);

  struct TCase {
    const char* what;
    frx::THorzAlign h;
    frx::TVertAlign v;
  };
  const TCase aligned[] = {{"left top", frx::THorzAlign::haLeft, frx::TVertAlign::vaTop},
                           {"right bottom", frx::THorzAlign::haRight, frx::TVertAlign::vaBottom},
                           {"centre centre", frx::THorzAlign::haCenter, frx::TVertAlign::vaCenter}};
  for (const TCase& c : aligned) {
    frx::TMemoItem memo = Memo(u"Итого к оплате");
    memo.HAlign = c.h;
    memo.VAlign = c.v;
    const frx::TTextLayout layout = frx::LayoutText(memo, font, m);
    ASSERT_EQ(layout.Runs.size(), 1u) << c.what;
    const frx::TTextRun& run = layout.Runs[0];
    const double width = RunWidth(m, run, font);
    const double left = run.X, right = run.X + width;
    const double top = run.Y - metrics.Ascent, bottom = top + metrics.Height;
    switch (c.h) {
      case frx::THorzAlign::haLeft: EXPECT_NEAR(left, memo.X + memo.GapX, 1e-6) << c.what; break;
      case frx::THorzAlign::haRight: EXPECT_NEAR(right, memo.X + memo.Width - memo.GapX, 1e-6) << c.what; break;
      default: EXPECT_NEAR(left - memo.X, memo.X + memo.Width - right, 1e-6) << c.what;
    }
    switch (c.v) {
      case frx::TVertAlign::vaTop: EXPECT_NEAR(top, memo.Y + memo.GapY, 1e-6) << c.what; break;
      case frx::TVertAlign::vaBottom: EXPECT_NEAR(bottom, memo.Y + memo.Height - memo.GapY, 1e-6) << c.what; break;
      default: EXPECT_NEAR(top - memo.Y, memo.Y + memo.Height - bottom, 1e-6) << c.what;
    }
    EXPECT_FALSE(layout.Overflows) << c.what;
  }

  // Wrapping keeps every line inside the gaps, breaks between words, and a justified paragraph's
  // lines but its last reach the right gap.
  frx::TMemoItem memo = Memo(u"Страхователь обязан сообщить страховщику о наступлении страхового случая в течение трех рабочих дней",
                             50, 60);
  memo.HAlign = frx::THorzAlign::haBlock;
  memo.LineSpacing = 1.5;
  const frx::TTextLayout wrapped = frx::LayoutText(memo, font, m);
  std::vector<double> baselines;
  std::vector<double> rights;  // where each line's last run ends
  for (const frx::TTextRun& run : wrapped.Runs) {
    EXPECT_GE(run.X, memo.X + memo.GapX - 1e-6);
    EXPECT_LE(run.X + RunWidth(m, run, font), memo.X + memo.Width - memo.GapX + 1e-6);
    if (baselines.empty() || run.Y != baselines.back()) {
      baselines.push_back(run.Y);
      rights.push_back(0);
    }
    rights.back() = run.X + RunWidth(m, run, font);
  }
  for (std::size_t i = 0; i + 1 < rights.size(); ++i)
    EXPECT_NEAR(rights[i], memo.X + memo.Width - memo.GapX, 1e-6) << "a justified line ends at the gap";
  EXPECT_EQ(wrapped.Runs.back().Text, u"рабочих дней") << "the paragraph's last line is not spread";
  ASSERT_GE(baselines.size(), 3u);
  for (std::size_t i = 1; i < baselines.size(); ++i) EXPECT_NEAR(baselines[i] - baselines[i - 1], metrics.Height + 1.5, 1e-6);
  EXPECT_NEAR(wrapped.NeededHeight,
              static_cast<double>(baselines.size()) * metrics.Height + static_cast<double>(baselines.size() - 1) * 1.5 + 2 * memo.GapY,
              1e-6);

  // A word wider than the box is broken between letters; without word wrap the line stands out
  // and is clipped.
  frx::TMemoItem narrow = Memo(u"Сверхдлинноеслово", 12, 30);
  const frx::TTextLayout broken = frx::LayoutText(narrow, font, m);
  ASSERT_GE(broken.Runs.size(), 2u);
  String joined;
  for (const frx::TTextRun& run : broken.Runs) {
    joined += run.Text;
    EXPECT_LE(RunWidth(m, run, font), narrow.Width - 2 * narrow.GapX + 1e-6);
  }
  EXPECT_EQ(joined, narrow.Text);
  // A text of the longest length, one word, in a narrow box: each letter is measured once.
  narrow.Text = String(20000, u'Ж');
  const frx::TTextLayout many = frx::LayoutText(narrow, font, m);
  EXPECT_FALSE(many.Runs.empty());
  EXPECT_TRUE(many.Overflows);
  EXPECT_GT(many.NeededHeight, 1000 * metrics.Height);
  narrow.WordWrap = false;
  const frx::TTextLayout long_ = frx::LayoutText(narrow, font, m);
  ASSERT_EQ(long_.Runs.size(), 1u);
  EXPECT_TRUE(long_.Overflows);

  // Line breaks of each kind make paragraphs; lines wholly below a clipping box are not drawn.
  frx::TMemoItem lines = Memo(u"один\r\nдва\nтри\rчетыре\n", 60, metrics.Height * 2 + 1);
  lines.LineSpacing = 0;
  lines.GapY = 0;
  const frx::TTextLayout clipped = frx::LayoutText(lines, font, m);
  ASSERT_EQ(clipped.Runs.size(), 3u);  // the third line is cut in half, the fourth left out
  EXPECT_EQ(clipped.Runs[2].Text, u"три");
  EXPECT_TRUE(clipped.Overflows);
  EXPECT_NEAR(clipped.NeededHeight, 4 * metrics.Height, 1e-6) << "the final line break adds no line";
}

TEST(Report, TurnedTextRunsAlongItsBoxAndStaysInside) {
  frx::TTextMeasurer m;
  const frx::TFontSpec font = Font(12);
  const frx::TFontMetrics metrics = m.Metrics(font);
  for (int rotation : {90, 180, 270}) {
    frx::TMemoItem memo = Memo(u"Подпись", 50, 50);
    memo.Rotation = rotation;
    const frx::TTextLayout layout = frx::LayoutText(memo, font, m);
    ASSERT_EQ(layout.Runs.size(), 1u) << rotation;
    const frx::TTextRun& run = layout.Runs[0];
    EXPECT_EQ(run.Angle, rotation);
    const double w = m.Width(font, run.Text);
    const double a = rotation * M_PI / 180;
    // The far end of the baseline and the glyphs' top, in page coordinates.
    const double endX = run.X + std::cos(a) * w, endY = run.Y - std::sin(a) * w;
    const double topX = run.X - std::sin(a) * metrics.Ascent, topY = run.Y - std::cos(a) * metrics.Ascent;
    for (auto [x, y] : {std::pair{run.X, run.Y}, std::pair{endX, endY}, std::pair{topX, topY}}) {
      EXPECT_GE(x, memo.X - 1e-6) << rotation;
      EXPECT_LE(x, memo.X + memo.Width + 1e-6) << rotation;
      EXPECT_GE(y, memo.Y - 1e-6) << rotation;
      EXPECT_LE(y, memo.Y + memo.Height + 1e-6) << rotation;
    }
    // The gap is kept from the edge the text starts at.
    if (rotation == 90) {
      EXPECT_NEAR(run.Y, memo.Y + memo.Height - memo.GapX, 1e-6);
    } else if (rotation == 270) {
      EXPECT_NEAR(run.Y, memo.Y + memo.GapX, 1e-6);
    } else {
      EXPECT_NEAR(run.X, memo.X + memo.Width - memo.GapX, 1e-6);
    }
  }
  // Any other angle turns the text about the box's centre, as a stamp.
  for (int rotation : {30, 45, 315}) {
    frx::TMemoItem memo = Memo(u"КОПИЯ", 80, 30);
    memo.Rotation = rotation;
    memo.HAlign = frx::THorzAlign::haCenter;
    memo.VAlign = frx::TVertAlign::vaCenter;
    const frx::TTextLayout layout = frx::LayoutText(memo, font, m);
    ASSERT_EQ(layout.Runs.size(), 1u) << rotation;
    const frx::TTextRun& run = layout.Runs[0];
    EXPECT_EQ(run.Angle, rotation);
    const double w = m.Width(font, run.Text), a = rotation * M_PI / 180;
    const double down = metrics.Height / 2 - metrics.Ascent;  // from the baseline to the line's middle
    const double midX = run.X + std::cos(a) * w / 2 + std::sin(a) * down;
    const double midY = run.Y - std::sin(a) * w / 2 + std::cos(a) * down;
    EXPECT_NEAR(midX, memo.X + memo.Width / 2, 1e-6) << rotation;
    EXPECT_NEAR(midY, memo.Y + memo.Height / 2, 1e-6) << rotation;
  }
}

// A line's characters in the order they stand on the page: right-to-left words turned round, the
// numbers and Latin words among them kept, brackets mirrored, neutrals going with their neighbours.
TEST(Report, RightToLeftLinesStandInVisualOrder) {
  const struct {
    const char16_t* line;
    bool rightToLeft;
    const char16_t* shown;
  } cases[] = {
      {u"Полис № 5 (копия)", false, u"Полис № 5 (копия)"},
      {u"Полис № 5 (копия)", true, u"(Полис № 5 (копия"},  // a closing bracket at the end goes to the line's start
      {u"שלום עולם", true, u"םלוע םולש"},
      {u"שלום עולם", false, u"םלוע םולש"},
      {u"פוליסה 123", true, u"123 הסילופ"},
      {u"(שנה 2024)", true, u"(2024 הנש)"},
      {u"Policy שלום 5", false, u"Policy 5 םולש"},
      {u"שלום ABC 12 עולם", true, u"םלוע ABC 12 םולש"},
      {u"مرحبا بالعالم", true, u"ملاعلاب ابحرم"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(frx::VisualOrder(c.line, c.rightToLeft), c.shown) << rtl::StringToUtf8(c.line) << " " << c.rightToLeft;
}

TEST(Report, ObjectsPaintTheirFillTextDecorationsAndFrameSides) {
  frx::TPreparedDocument doc;
  frx::TFontSpec underlined = Font();
  underlined.Underline = true;
  underlined.StrikeOut = true;
  frx::TPreparedPage& page = doc.Pages.emplace_back();
  frx::TMemoItem memo = Memo(u"Сумма");
  memo.Font = doc.AddFont(underlined);
  memo.Fill = 0xFFFF00;
  memo.Frame.Sides = frx::TFrameSpec::fLeft | frx::TFrameSpec::fBottom;
  memo.Frame.Pen = {0.5, 0x0000FF, frx::TLineStyle::lsDash};
  page.Objects.emplace_back(memo);
  memo.Frame.Sides = frx::TFrameSpec::fTop;
  memo.Frame.Pen.Style = frx::TLineStyle::lsDouble;
  memo.Fill = frx::kNoColor;
  memo.Text.clear();
  page.Objects.emplace_back(memo);
  const std::vector<String> calls = Painted(doc);
  ASSERT_GE(calls.size(), 9u);
  EXPECT_EQ(calls[1], u"fill 10,20 60x20 #FFFF00");
  EXPECT_TRUE(calls[2].starts_with(u"text 10.53,")) << rtl::StringToUtf8(calls[2]);
  EXPECT_TRUE(calls[3].starts_with(u"line 10.53,")) << "underline";
  EXPECT_TRUE(calls[4].starts_with(u"line 10.53,")) << "strike-out";
  EXPECT_EQ(calls[5], u"line 10,20-10,40 w0.5 dash");
  EXPECT_EQ(calls[6], u"line 10,40-70,40 w0.5 dash");
  // A double side: two strokes of the pen's width either side of the edge, the outer one to the
  // outer corners, the inner one to the inner ones.
  EXPECT_EQ(calls[7], u"line 9.5,19.5-70.5,19.5 w0.5");
  EXPECT_EQ(calls[8], u"line 10.5,20.5-69.5,20.5 w0.5");
  EXPECT_EQ(frx::DashPattern(frx::TLineStyle::lsDashDotDot, 0.5).size(), 6u);
  EXPECT_TRUE(frx::DashPattern(frx::TLineStyle::lsSolid, 0.5).empty());
}

TEST(Report, ShapesBecomeOutlinesOfTheirKind) {
  frx::TShapeItem shape;
  shape.X = 10, shape.Y = 10, shape.Width = 40, shape.Height = 20;
  struct TCase {
    frx::TShapeKind kind;
    const char16_t* expected;
  };
  const TCase cases[] = {
      {frx::TShapeKind::skRectangle, u"polygon 10,10 50,10 50,30 10,30 w0.26 #000000 fill #C0C0C0"},
      {frx::TShapeKind::skTriangle, u"polygon 30,10 50,30 10,30 w0.26 #000000 fill #C0C0C0"},
      {frx::TShapeKind::skDiamond, u"polygon 30,10 50,20 30,30 10,20 w0.26 #000000 fill #C0C0C0"},
      {frx::TShapeKind::skEllipse, u"ellipse 10,10 40x20 w0.26 #000000 fill #C0C0C0"},
      {frx::TShapeKind::skDiagonal1, u"line 10,30-50,10 w0.26"},
      {frx::TShapeKind::skDiagonal2, u"line 10,10-50,30 w0.26"},
  };
  for (const TCase& c : cases) {
    frx::TPreparedDocument doc;
    shape.Kind = c.kind;
    shape.Fill = 0xC0C0C0;
    doc.Pages.emplace_back().Objects.emplace_back(shape);
    EXPECT_EQ(Painted(doc)[1], String(c.expected));
  }
  shape.Kind = frx::TShapeKind::skRoundRectangle;
  shape.Curve = 100;  // more than the box allows: the corners meet at half the shorter side
  const std::vector<frx::TPoint> round = frx::ShapeOutline(shape);
  ASSERT_EQ(round.size(), 36u);
  for (const frx::TPoint& p : round) {
    EXPECT_GE(p.X, 10 - 1e-9);
    EXPECT_LE(p.X, 50 + 1e-9);
    EXPECT_GE(p.Y, 10 - 1e-9);
    EXPECT_LE(p.Y, 30 + 1e-9);
  }
  EXPECT_NEAR(round[0].X, 40, 1e-9);  // the first corner's arc starts on the top side
  EXPECT_NEAR(round[0].Y, 10, 1e-9);
}

TEST(Report, PicturesDecodeBoundedAndFitTheirBox) {
  struct TCase {
    const char* what;
    std::string bytes;
    int width, height;
    std::uint32_t topLeft;  // premultiplied ARGB
  };
  const TCase good[] = {
      {"PNG with alpha", PngOf(3, 2, 0x80FF0000), 3, 2, 0x80800000},
      {"JPEG", JpegOf(8, 4, 0, 0, 255), 8, 4, 0},
      {"BMP bottom up", BmpOf(3, 2), 3, 2, 0xFFFF0000},
      {"BMP top down", BmpOf(5, 3, true), 5, 3, 0xFFFF0000},
  };
  for (const TCase& c : good) {
    const auto picture = frx::TPicture::Decode(c.bytes);
    ASSERT_TRUE(picture->Valid()) << c.what << ": " << rtl::StringToUtf8(picture->Error());
    EXPECT_EQ(picture->Width(), c.width) << c.what;
    EXPECT_EQ(picture->Height(), c.height) << c.what;
    if (c.topLeft != 0) {
      EXPECT_EQ(picture->Pixels()[0], c.topLeft) << c.what;
    }
    if (c.topLeft == 0xFFFF0000) {
      EXPECT_EQ(picture->Pixels().back(), 0xFF0000FFu) << c.what;
    }
  }
  const std::uint32_t blue = frx::TPicture::Decode(JpegOf(8, 4, 0, 0, 255))->Pixels()[0];
  EXPECT_LT((blue >> 16) & 0xFF, 8u);
  EXPECT_GT(blue & 0xFF, 247u);

  // Pictures that claim more than they hold, or more than is allowed, are refused before any
  // pixel is allocated for them; each says why.
  std::string hugePng = PngOf(1, 1, 0xFF000000);
  hugePng[18] = 0x4E, hugePng[19] = 0x20;  // IHDR's width 20000, its check sum made to match
  const std::uint32_t crc = Crc32(std::string_view(hugePng).substr(12, 17));
  for (int i = 0; i < 4; ++i) hugePng[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  std::string hugeBmp = BmpOf(1, 1);
  hugeBmp[18] = hugeBmp[19] = hugeBmp[20] = static_cast<char>(0x7F);
  std::string shortBmp = BmpOf(40, 40);
  shortBmp.resize(shortBmp.size() / 2);
  std::string cutJpeg = JpegOf(64, 64, 10, 20, 30);
  cutJpeg.resize(cutJpeg.size() / 2);
  const std::pair<const char*, std::string> bad[] = {
      {"PNG of huge size", hugePng},   {"BMP of huge size", hugeBmp},      {"BMP cut short", shortBmp},
      {"JPEG cut short", cutJpeg},     {"PNG cut short", PngOf(9, 9, 0xFF00FF00).substr(0, 40)},
      {"not a picture", "GIF89a...."}, {"nothing", ""},         {"JPEG of 631 scans", JpegOfManyScans()},
  };
  for (const auto& [what, bytes] : bad) {
    const auto picture = frx::TPicture::Decode(bytes);
    EXPECT_FALSE(picture->Valid()) << what;
    EXPECT_FALSE(picture->Error().empty()) << what;
    EXPECT_EQ(picture->Bytes(), bytes) << what << ": the bytes are kept to be saved again";
  }
  EXPECT_EQ(frx::TPicture::Decode(hugePng)->Error(), frx::kPictureTooLarge);
  const std::string scans = JpegOfManyScans();
  std::size_t starts = 0;
  for (std::size_t at = scans.find("\xFF\xDA"); at != std::string::npos; at = scans.find("\xFF\xDA", at + 2)) ++starts;
  EXPECT_GE(starts, 600u) << "the file holds its scans";
  // The document's budget for all its pictures is a budget for the next one.
  EXPECT_TRUE(frx::TPicture::Decode(BmpOf(10, 10), 100)->Valid());
  EXPECT_EQ(frx::TPicture::Decode(BmpOf(10, 10), 99)->Error(), frx::kPictureTooLarge);
  EXPECT_EQ(frx::TPicture::Decode(PngOf(10, 10, 0xFF000000), 99)->Error(), frx::kPictureTooLarge);
  EXPECT_EQ(frx::TPicture::Decode(JpegOf(10, 10, 1, 2, 3), 99)->Error(), frx::kPictureTooLarge);

  // Placing: stretched, proportional and centred, at its own size.
  struct TPlace {
    bool stretched, keep, center;
    frx::TPlacedRect expected;
  };
  const TPlace places[] = {{true, false, false, {0, 0, 40, 20}},
                           {true, true, false, {0, 0, 20, 20}},
                           {true, true, true, {10, 0, 20, 20}},
                           {false, true, false, {0, 0, 96 * 25.4 / 96, 96 * 25.4 / 96}},
                           {false, true, true, {20 - 12.7, 10 - 12.7, 25.4, 25.4}}};
  for (const TPlace& p : places) {
    const frx::TPlacedRect r = frx::PlacePicture(0, 0, 40, 20, 96, 96, p.stretched, p.keep, p.center);
    EXPECT_NEAR(r.X, p.expected.X, 1e-9);
    EXPECT_NEAR(r.Y, p.expected.Y, 1e-9);
    EXPECT_NEAR(r.Width, p.expected.Width, 1e-9);
    EXPECT_NEAR(r.Height, p.expected.Height, 1e-9);
  }

  // A picture larger than its box is clipped to it; one that cannot be decoded leaves an empty box.
  frx::TPreparedDocument doc;
  frx::TPictureItem item;
  item.X = 5, item.Y = 5, item.Width = 10, item.Height = 10;
  item.Stretched = false;
  item.Picture = doc.AddPicture(PngOf(96, 48, 0xFF00FF00));
  EXPECT_EQ(doc.AddPicture(PngOf(96, 48, 0xFF00FF00)), item.Picture) << "the same bytes are kept once";
  doc.Pages.emplace_back().Objects.emplace_back(item);
  item.Picture = doc.AddPicture("не рисунок");
  doc.Pages[0].Objects.emplace_back(item);
  EXPECT_EQ(Painted(doc), (std::vector<String>{u"page 209.97x296.97", u"clip 5,5 10x10", u"picture 96x48 at 5,5 25.4x12.7",
                                                  u"unclip", u"rect 5,5 10x10 w0.1", u"end"}));
}

TEST(Report, BarcodesEncodeWithTheirCheckDigitsAndRefuseBadData) {
  const frx::TBarcodeSymbol ean = frx::EncodeBarcode(u"bcCodeEAN13", u"460123456789");
  ASSERT_TRUE(ean.Error.empty()) << rtl::StringToUtf8(ean.Error);
  EXPECT_EQ(ean.Text, u"4601234567893");
  EXPECT_FALSE(ean.TwoD);
  const frx::TBarcodeSymbol qr = frx::EncodeBarcode(u"bcCodeQR", u"Полис № 123/2024");
  ASSERT_TRUE(qr.Error.empty()) << rtl::StringToUtf8(qr.Error);
  EXPECT_TRUE(qr.TwoD);
  EXPECT_EQ(qr.Width, qr.Height);
  for (const char16_t* kind : {u"bcCode39", u"bcCode128", u"bcCodeEAN8", u"bcCodeUPC_A", u"bcCode_2_5_interleaved",
                               u"bcCodeCodabar", u"bcCode93", u"bcCodePDF417", u"bcCodeDataMatrix"}) {
    const String data = u"1234567";  // Codabar gets its start and stop letters
    const frx::TBarcodeSymbol symbol = frx::EncodeBarcode(kind, data);
    EXPECT_TRUE(symbol.Error.empty()) << rtl::StringToUtf8(kind) << ": " << rtl::StringToUtf8(symbol.Error);
    EXPECT_FALSE(symbol.Bars.empty()) << rtl::StringToUtf8(kind);
  }
  const std::pair<String, String> bad[] = {{u"bcCodeEAN13", u"ABC"},
                                           {u"bcCodeEAN13", u"4601234567890"},  // a wrong check digit
                                           {u"bcCodeNoSuchKind", u"1"},
                                           {u"bcCode128", String()},
                                           {u"bcCodeQR", String(frx::kMaxBarcodeData + 1, u'7')}};
  for (const auto& [kind, data] : bad) EXPECT_FALSE(frx::EncodeBarcode(kind, data).Error.empty()) << rtl::StringToUtf8(kind);

  // Fitted: 1-D bars span the box above the text line; a 2-D code stays square and centred; a
  // code that cannot be encoded leaves an empty box.
  frx::TTextMeasurer m;
  frx::TBarcodeItem item;
  item.X = 10, item.Y = 10, item.Width = 50, item.Height = 20;
  item.Kind = u"bcCodeEAN13";
  item.Data = u"460123456789";
  frx::TBarcodeDrawing drawing = frx::LayoutBarcode(item, Font(8), m);
  ASSERT_EQ(drawing.Texts.size(), 1u);
  EXPECT_EQ(drawing.Texts[0].Text, u"4601234567893");
  double left = 1e9, right = 0, bottom = 0;
  for (const frx::TPlacedRect& bar : drawing.Bars) {
    left = std::min(left, bar.X);
    right = std::max(right, bar.X + bar.Width);
    bottom = std::max(bottom, bar.Y + bar.Height);
  }
  EXPECT_NEAR(left, 10, 0.5);
  EXPECT_NEAR(right, 60, 0.5);
  EXPECT_LE(bottom, 30 - m.Metrics(Font(8)).Height + 1e-6);
  item.Kind = u"bcCodeQR";
  item.ShowText = false;
  item.Rotation = 90;
  drawing = frx::LayoutBarcode(item, Font(8), m);
  ASSERT_FALSE(drawing.Bars.empty());
  double top = 1e9;
  left = 1e9, right = 0, bottom = 0;
  for (const frx::TPlacedRect& bar : drawing.Bars) {
    left = std::min(left, bar.X), right = std::max(right, bar.X + bar.Width);
    top = std::min(top, bar.Y), bottom = std::max(bottom, bar.Y + bar.Height);
  }
  EXPECT_NEAR(right - left, bottom - top, 1e-6);
  EXPECT_NEAR(left - 10, 60 - right, 1e-6);
  item.Kind = u"bcCodeEAN13";
  item.Data = u"нет";
  frx::TPreparedDocument doc;
  doc.Pages.emplace_back().Objects.emplace_back(item);
  EXPECT_EQ(Painted(doc), (std::vector<String>{u"page 209.97x296.97", u"rect 10,10 50x20 w0.1", u"end"}));
}

namespace {

// A page with an object of every kind, for the PDF and the XML.
frx::TPreparedDocument EveryObject() {
  frx::TPreparedDocument doc;
  frx::TFontSpec bold = Font(14);
  bold.Bold = true;
  bold.Color = 0x800000;
  frx::TFontSpec underlined = Font(10);
  underlined.Underline = true;
  underlined.Italic = true;
  const int plain = doc.AddFont(Font(10));
  const int strong = doc.AddFont(bold);
  const int marked = doc.AddFont(underlined);
  frx::TPreparedPage& page = doc.Pages.emplace_back();
  frx::TMemoItem title = Memo(u"Акт о страховом случае № 17", 190, 12);
  title.Font = strong;
  title.HAlign = frx::THorzAlign::haCenter;
  title.VAlign = frx::TVertAlign::vaCenter;
  title.Fill = 0xE0F0FF;
  title.Frame.Sides = frx::TFrameSpec::fAll;
  title.Frame.Pen = {0.5, 0x000080, frx::TLineStyle::lsDouble};
  page.Objects.emplace_back(title);
  frx::TMemoItem body = Memo(u"Страхователь обязан сообщить страховщику о наступлении страхового случая в течение трех "
                             u"рабочих дней любым доступным способом, позволяющим зафиксировать сообщение.",
                             120, 30);
  body.Y = 40;
  body.Font = marked;
  body.HAlign = frx::THorzAlign::haBlock;
  body.Frame.Sides = frx::TFrameSpec::fLeft | frx::TFrameSpec::fBottom;
  body.Frame.Pen = {0.3, 0xFF0000, frx::TLineStyle::lsDashDot};
  page.Objects.emplace_back(body);
  frx::TMemoItem side = Memo(u"Вертикальная надпись", 12, 60);
  side.X = 140;
  side.Y = 40;
  side.Rotation = 90;
  side.Font = plain;
  side.Frame.Sides = frx::TFrameSpec::fAll;
  page.Objects.emplace_back(side);
  const frx::TShapeKind kinds[] = {frx::TShapeKind::skRectangle, frx::TShapeKind::skRoundRectangle, frx::TShapeKind::skEllipse,
                                   frx::TShapeKind::skTriangle, frx::TShapeKind::skDiamond, frx::TShapeKind::skDiagonal1};
  for (int i = 0; i < 6; ++i) {
    frx::TShapeItem shape;
    shape.X = 10 + i * 30;
    shape.Y = 110;
    shape.Width = 25;
    shape.Height = 15;
    shape.Kind = kinds[i];
    shape.Fill = i % 2 == 0 ? 0x90EE90 : frx::kNoColor;
    shape.Frame.Pen = {0.4, 0x333333, i == 5 ? frx::TLineStyle::lsDot : frx::TLineStyle::lsSolid};
    page.Objects.emplace_back(shape);
  }
  page.Objects.emplace_back(frx::TLineItem{10, 135, 200, 135, 0.6, 0x0000FF, frx::TLineStyle::lsDash});
  frx::TPictureItem picture;
  picture.X = 10, picture.Y = 145, picture.Width = 40, picture.Height = 25;
  picture.Picture = doc.AddPicture(BmpOf(30, 20));
  picture.Center = true;
  picture.Frame.Sides = frx::TFrameSpec::fAll;
  page.Objects.emplace_back(picture);
  picture.X = 60;
  picture.Picture = doc.AddPicture(JpegOf(40, 20, 250, 160, 0));
  page.Objects.emplace_back(picture);
  frx::TBarcodeItem ean;
  ean.X = 110, ean.Y = 145, ean.Width = 45, ean.Height = 25;
  ean.Kind = u"bcCodeEAN13";
  ean.Data = u"460123456789";
  ean.Font = plain;
  page.Objects.emplace_back(ean);
  frx::TBarcodeItem qr;
  qr.X = 165, qr.Y = 145, qr.Width = 30, qr.Height = 30;
  qr.Kind = u"bcCodeQR";
  qr.Data = u"https://example.org/полис/17";
  qr.ShowText = false;
  page.Objects.emplace_back(qr);
  page.Texts.push_back({10, 200, marked, u"Подпись страхователя", 0});
  return doc;
}

}  // namespace

TEST(Report, EveryObjectReachesThePdfAndLooksRight) {
  const frx::TPreparedDocument doc = EveryObject();
  const std::string pdf = frx::RenderPdf(doc, {u"Акт", u"", u""});
  TempDir dir;
  const std::string file = dir.Path("objects.pdf");
  std::ofstream(file, std::ios::binary) << pdf;
  const std::string text = Shell("pdftotext -layout " + file + " -");
  for (const char* expected : {"Акт о страховом случае № 17", "Страхователь", "зафиксировать", "Вертикальная", "4601234567893",
                               "Подпись страхователя"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // The JPEG goes in as it came; the BMP as pixels. Each picture once.
  EXPECT_NE(pdf.find("/DCTDecode"), std::string::npos);
  if (const char* keep = std::getenv("VESK_KEEP_PDF")) std::ofstream(keep, std::ios::binary) << pdf;
}

TEST(Report, EveryObjectSurvivesThePreparedPagesXml) {
  frx::TfrxPreviewPages pages;
  pages.Document() = EveryObject();
  TMemoryStream stream;
  pages.SaveToStream(stream);
  frx::TfrxPreviewPages read;
  read.LoadFromStream(stream);
  EXPECT_EQ(Painted(read.Document()), Painted(EveryObject()));
  ASSERT_EQ(read.Document().Pictures.size(), 2u);
  EXPECT_EQ(read.Document().Pictures[1]->Format(), frx::TPictureFormat::pfJpeg);
  // Our earlier form, which stored replies may still hold, keeps every object as it was.
  frx::TPreparedDocument earlier;
  earlier.Read(pages.Document().Write());
  EXPECT_EQ(earlier.Write(), pages.Document().Write());

  const std::string head = R"(<PreparedReport version="1"><Font name="Arial" size="10"/>)";
  const std::pair<const char*, std::string> bad[] = {
      {"unknown line style", head + R"(<Page width="210" height="297"><Ln x1="0" y1="0" x2="1" y2="1" s="wavy"/></Page></PreparedReport>)"},
      {"picture that is not there", head + R"(<Page width="210" height="297"><P x="0" y="0" w="1" h="1" pic="0"/></Page></PreparedReport>)"},
      {"picture not in base64", head + R"(<Picture>@@@</Picture></PreparedReport>)"},
      {"font that is not there", head + R"(<Page width="210" height="297"><M x="0" y="0" w="1" h="1" f="3">x</M></Page></PreparedReport>)"},
      {"frame sides past four", head + R"(<Page width="210" height="297"><S x="0" y="0" w="1" h="1" frame="16"/></Page></PreparedReport>)"},
      {"unknown shape", head + R"(<Page width="210" height="297"><S x="0" y="0" w="1" h="1" kind="star"/></Page></PreparedReport>)"},
  };
  for (const auto& [what, xml] : bad) {
    frx::TPreparedDocument doc = EveryObject();
    EXPECT_THROW(doc.Read(xml), EfrxError) << what;
    EXPECT_EQ(doc.Pages.size(), 1u) << what << ": nothing is kept of a refused document";
  }
}
