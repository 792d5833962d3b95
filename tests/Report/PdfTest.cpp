// The protected PDF as the tools of the desktop read it: metadata, encryption, rights, passwords
// and the Cyrillic text.
#include "Platform/Report/CairoPainter.h"
#include "Platform/Report/PdfPageStream.h"
#include "Platform/Report/PdfWriter.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxExportPDF.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Win/Shell.h"
#include "ReportTestSupport.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace report_test;

namespace {

struct TPrepared {
  TDataModule module{nullptr};
  TdxMemData* rows = Table(&module, u"dsRows", {{u"N", ftInteger}, {u"NAME", ftString}});
  TfrxReport* report = new TfrxReport(&module);

  TPrepared() {
    for (int i = 1; i <= 60; ++i) Add(rows, {{u"N", i}, {u"NAME", u"Договор страхования № " + IntToStr(i)}});
    report->LoadFromString(Template(R"(
      <Band kind="PageHeader" name="H" height="12"><Text name="Head" width="190" height="10" size="16" bold="1">Реестр договоров</Text>
        <Line name="L" top="11" width="190" height="0" lineWidth="0.4"/></Band>
      <Band kind="MasterData" name="M" height="10" dataSet="dsRows">
        <Text name="Name" width="150" height="8" frame="1">{dsRows.NAME}</Text>
        <Rect name="Box" left="160" top="1" width="20" height="6"/></Band>
      <Band kind="PageFooter" name="F" height="8"><Text name="P" width="190" height="6" align="right">стр. {Page} из {TotalPages}</Text></Band>)"));
    report->PrepareReport();
  }
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TEST(Report, PdfIsProtectedPrintOnlyAndOpensWithoutPassword) {
  TPrepared p;
  ASSERT_EQ(p.report->PreviewPages()->Count(), 3);
  TempDir dir;
  const std::string file = dir.Path("Реестр.out.pdf");
  win::RecordingShellOpener opener;
  win::SetShellOpener(&opener);
  TfrxPDFExport pdf(nullptr);
  pdf.FileName = rtl::Utf8ToString(file);
  pdf.Author = u"Иванов";
  pdf.Subject = u"Реестр";
  pdf.ProtectionFlags = TfrxPDFEncBits{ePrint};
  pdf.OwnerPassword = u"секрет-владельца";
  pdf.OpenAfterExport = true;
  ASSERT_TRUE(p.report->Export(&pdf));
  win::SetShellOpener(nullptr);
  ASSERT_EQ(opener.Requests().size(), 1u);
  EXPECT_EQ(opener.Requests()[0].file, rtl::Utf8ToString(file));

  int status = 0;
  const std::string info = Shell("pdfinfo " + Quote(file), &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_NE(info.find("Author:          Иванов"), std::string::npos) << info;
  EXPECT_NE(info.find("Subject:         Реестр"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;

  const std::string encryption = Shell("qpdf --show-encryption " + Quote(file));
  EXPECT_NE(encryption.find("R = 6"), std::string::npos) << encryption;
  EXPECT_NE(encryption.find("print high resolution: allowed"), std::string::npos) << encryption;
  for (const char* right : {"extract for any purpose: not allowed", "modify document assembly: not allowed",
                            "modify annotations: not allowed", "modify forms: not allowed", "modify other: not allowed"})
    EXPECT_NE(encryption.find(right), std::string::npos) << right << "\n" << encryption;
  EXPECT_NE(encryption.find("stream encryption method: AESv3"), std::string::npos) << encryption;

  // The owner password lifts the protection; a wrong one does not.
  EXPECT_EQ(Shell("qpdf --password=" + Quote("секрет-владельца") + " --decrypt " + Quote(file) + " " + Quote(dir.Path("open.pdf")), &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_NE(Shell("qpdf --show-encryption " + Quote(dir.Path("open.pdf"))).find("File is not encrypted"), std::string::npos);
  EXPECT_NE(Shell("qpdf --password=wrong --decrypt " + Quote(file) + " " + Quote(dir.Path("no.pdf")), &status).find("invalid password"),
            std::string::npos);
  EXPECT_NE(status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("no.pdf")));

  const std::string text = Shell("pdftotext -layout " + Quote(file) + " -");
  EXPECT_NE(text.find("Реестр договоров"), std::string::npos) << text;
  EXPECT_NE(text.find("Договор страхования № 60"), std::string::npos) << text;
  EXPECT_NE(text.find("стр. 3 из 3"), std::string::npos) << text;

  // The first page, to look at.
  const char* out = std::getenv("VESK_REPORT_PICTURES");
  const std::string picture = out != nullptr ? std::string(out) + "/report-pdf-page1" : dir.Path("page1");
  Shell("pdftoppm -png -r 60 -f 1 -l 1 -singlefile " + Quote(file) + " " + Quote(picture), &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::exists(picture + ".png"));
}

// Protection without an owner password, or a folder that cannot take the file: a clear error and
// no file, not even a half-written one beside it.
TEST(Report, PdfExportFailuresLeaveNoFile) {
  TPrepared p;
  TempDir dir;
  struct TCase {
    std::string file;
    bool protect;
    const char16_t* error;
  } cases[] = {
      {dir.Path("a.pdf"), true, u"Для защиты PDF-файла нужен пароль владельца"},
      {dir.Path("нет/такой/папки/b.pdf"), false, u"Не удалось записать PDF-файл"},
      {"", false, u"Не указано имя PDF-файла"},
  };
  for (const TCase& c : cases) {
    TfrxPDFExport pdf(nullptr);
    pdf.FileName = rtl::Utf8ToString(c.file);
    if (c.protect) pdf.ProtectionFlags = TfrxPDFEncBits{ePrint};
    try {
      p.report->Export(&pdf);
      ADD_FAILURE() << c.file;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.error), String::npos) << rtl::StringToUtf8(e.Message());
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Root()));
}

// A signal that ends the program while a PDF is written (a kill, Ctrl+C, a closed terminal) takes
// the part file with it: the program, here a child of the test, ends by that signal and leaves
// neither the PDF nor its part.
TEST(Report, APdfBeingWrittenWhenASignalEndsTheProgramLeavesNoPart) {
  TPrepared p;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rtl::RemovePartsOnSignals();
      TfrxPDFExport pdf(nullptr);
      pdf.FileName = rtl::Utf8ToString(dir.Path("r.pdf"));
      try {
        pdf.ExportPreparing([&](frx::IPageSink*) -> const frx::TPreparedDocument& {
          // Half-way: the part is there, the PDF not yet.
          if (!std::filesystem::exists(dir.Path("r.pdf")) && !std::filesystem::is_empty(dir.Root())) ::raise(signal);
          ::_exit(3);
        });
      } catch (...) {
      }
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, signal);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Root()));
  }
}

// Prepared pages from outside with texts the PDF cannot show: whatever reads exports, the bad code
// points shown as U+FFFD, whether the pages came from a file or were prepared here.
TEST(Report, PreparedTextsThatReadAlsoExportToPdf) {
  const std::string head = "<PreparedReport version=\"1\"><Font name=\"Arial\" size=\"10\"/><Page width=\"210\" height=\"297\">";
  struct TCase {
    std::string body;
    String read;
  } cases[] = {
      {"a\xEF\xBF\xBE" "b", u"a\uFFFDb"},             // U+FFFE
      {"&#xFFFF;", u"\uFFFD"},                        // as a reference
      {"\xEF\xB7\x90", u"\uFFFD"},                    // U+FDD0
      {"\xF0\x9F\xBF\xBF", u"\uFFFD"},               // U+1FFFF
      {"\xED\xA0\x80x", u"\uFFFD\uFFFD\uFFFDx"},    // a surrogate's bytes
      {"\xC3\x28", u"\uFFFD("},                      // a broken sequence
      {"текст \xF0\x9F\x98\x80", u"текст \U0001F600"},  // good text stays as it is
  };
  TempDir dir;
  for (const TCase& c : cases) {
    frx::TfrxPreviewPages read;
    TStringStream stream(head + "<T x=\"10\" y=\"10\" f=\"0\">" + c.body + "</T></Page></PreparedReport>");
    read.LoadFromStream(stream);
    ASSERT_EQ(read.Document().Pages.at(0).Texts.size(), 1u);
    EXPECT_EQ(read.Document().Pages[0].Texts[0].Text, c.read) << c.body;

    TDataModule module(nullptr);
    auto* report = new TfrxReport(&module);
    report->PreviewPages()->Document() = read.Document();
    TfrxPDFExport pdf(nullptr);
    pdf.FileName = rtl::Utf8ToString(dir.Path("text.pdf"));
    EXPECT_NO_THROW(report->Export(&pdf)) << c.body;

    // The same texts made here, not read: the painter holds to the same rule.
    report->PreviewPages()->Document().Pages[0].Texts[0].Text = rtl::Utf8ToString(c.body) + u"\uFFFE";
    EXPECT_NO_THROW(report->Export(&pdf)) << c.body;
  }
}

// Lines wait to be stroked together, yet what is drawn later still lies over them and what is
// drawn earlier under them: a fill covers the frame before it, a line of another colour crosses it.
TEST(Report, PdfStrokesKeepTheirPlaceAmongFillsAndColours) {
  frx::TPreparedDocument doc;
  frx::TPreparedPage& page = doc.Pages.emplace_back();
  page.Width = page.Height = 50;
  frx::TMemoItem framed;
  framed.X = framed.Y = 5, framed.Width = framed.Height = 20;
  framed.Frame.Sides = frx::TFrameSpec::fAll;
  framed.Frame.Pen = {1, 0xFF0000, frx::TLineStyle::lsSolid};
  frx::TMemoItem filled;
  filled.X = filled.Y = 10, filled.Width = filled.Height = 20;
  filled.Fill = 0xFFFFFF;
  page.Objects = {framed, filled, frx::TLineItem{0, 17, 50, 17, 1, 0x0000FF}};
  TempDir dir;
  std::ofstream(dir.Path("lines.pdf"), std::ios::binary) << frx::RenderPdf(doc, {});
  int status = 0;
  // 127 dots to the inch: 5 to the millimetre.
  Shell("pdftoppm -png -r 127 -singlefile " + Quote(dir.Path("lines.pdf")) + " " + Quote(dir.Path("lines")), &status);
  ASSERT_EQ(status, 0);
  std::ifstream in(dir.Path("lines.png"), std::ios::binary);
  const auto picture = frx::TPicture::Decode(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(picture->Valid()) << rtl::StringToUtf8(picture->Error());
  auto colour = [&](double x, double y) {
    const std::uint32_t argb = picture->Pixels().at(static_cast<std::size_t>(y * 5) * static_cast<std::size_t>(picture->Width()) +
                                                    static_cast<std::size_t>(x * 5));
    return argb & 0xFFFFFF;
  };
  const struct {
    double x, y;
    std::uint32_t rgb;
    const char* what;
  } points[] = {
      {25, 7, 0xFF0000, "the frame's right side above the fill"},
      {25, 21, 0xFFFFFF, "the frame's right side under the fill"},
      {5, 21, 0xFF0000, "the frame's left side"},
      {20, 17, 0x0000FF, "the blue line over the fill"},
      {5, 17, 0x0000FF, "the blue line over the frame's left side"},
  };
  for (const auto& p : points) EXPECT_EQ(colour(p.x, p.y), p.rgb) << p.what;
}

namespace {

// A page of what reports draw: framed and filled cells, bold and italic text, Cyrillic, a rotated
// caption, joined Arabic letters, a mark on a letter, dashed and double lines, shapes, a clipped
// overflowing text and a half-transparent picture.
frx::TPreparedDocument SamplePage() {
  frx::TPreparedDocument doc;
  frx::TPreparedPage& page = doc.Pages.emplace_back();
  const int plain = doc.AddFont({u"Arial", 10});
  const int bold = doc.AddFont({u"Arial", 12, true});
  const int italic = doc.AddFont({u"Times New Roman", 9, false, true, false, false, 0x1F4E79});
  auto memo = [&](double x, double y, double w, double h, String text, int font) {
    frx::TMemoItem m;
    m.X = x, m.Y = y, m.Width = w, m.Height = h, m.Text = std::move(text), m.Font = font;
    m.Frame.Sides = frx::TFrameSpec::fAll;
    m.Frame.Pen = {0.3, 0, frx::TLineStyle::lsSolid};
    return m;
  };
  page.Objects.emplace_back(memo(10, 10, 190, 9, u"Реестр договоров страхования", bold));
  frx::TMemoItem cell = memo(10, 20, 60, 7, u"Иванов Иван Иванович", plain);
  cell.Fill = 0xFFF2CC;
  page.Objects.emplace_back(cell);
  frx::TMemoItem amount = memo(70, 20, 40, 7, u"1 234 567,89", plain);
  amount.HAlign = frx::THorzAlign::haRight;
  amount.Frame.Pen.Style = frx::TLineStyle::lsDash;
  page.Objects.emplace_back(amount);
  frx::TMemoItem note = memo(110, 20, 90, 7, u"Примечание курсивом: «страхователь»", italic);
  note.Frame.Pen = {0.8, 0x0000FF, frx::TLineStyle::lsDouble};
  page.Objects.emplace_back(note);
  frx::TMemoItem side = memo(10, 30, 9, 50, u"Повёрнутый", plain);
  side.Rotation = 90;
  page.Objects.emplace_back(side);
  page.Objects.emplace_back(memo(25, 30, 60, 7, u"مرحبا بالعالم", plain));
  page.Objects.emplace_back(memo(25, 40, 60, 7, u"Cafe\u0301 и ё", plain));
  frx::TMemoItem cut = memo(25, 50, 30, 7, u"Текст, который не помещается в ячейку целиком", plain);
  cut.WordWrap = false;
  page.Objects.emplace_back(cut);
  frx::TShapeItem ellipse;
  ellipse.X = 100, ellipse.Y = 35, ellipse.Width = 40, ellipse.Height = 20, ellipse.Kind = frx::TShapeKind::skEllipse;
  ellipse.Fill = 0xC6EFCE, ellipse.Frame.Pen = {0.5, 0x006100, frx::TLineStyle::lsSolid};
  page.Objects.emplace_back(ellipse);
  frx::TShapeItem diamond = ellipse;
  diamond.X = 150, diamond.Kind = frx::TShapeKind::skDiamond, diamond.Frame.Pen.Style = frx::TLineStyle::lsDot;
  page.Objects.emplace_back(diamond);
  // A gradient whose alpha falls from opaque to clear, premultiplied as cairo keeps it.
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 20);
  cairo_t* cr = cairo_create(image);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 40, 0);
  cairo_pattern_add_color_stop_rgba(gradient, 0, 0.8, 0.1, 0.1, 1);
  cairo_pattern_add_color_stop_rgba(gradient, 1, 0.1, 0.1, 0.8, 0);
  cairo_set_source(cr, gradient);
  cairo_paint(cr);
  cairo_pattern_destroy(gradient);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      image,
      [](void* closure, const unsigned char* data, unsigned length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(image);
  frx::TPictureItem picture;
  picture.X = 100, picture.Y = 60, picture.Width = 80, picture.Height = 40, picture.KeepAspectRatio = false;
  picture.Picture = doc.AddPicture(png);
  page.Objects.emplace_back(picture);
  page.Objects.emplace_back(frx::TLineItem{10, 110, 200, 110, 0.5, 0xC00000, frx::TLineStyle::lsDashDot});
  return doc;
}

std::string CairoPdf(const frx::TPreparedDocument& doc) {
  std::string pdf;
  frx::TCairoPdfPainter painter(pdf, {});
  frx::PaintAll(doc, painter);
  painter.Finish();
  return pdf;
}

std::shared_ptr<const frx::TPicture> Raster(const std::string& pdf, const std::string& name, TempDir& dir) {
  std::ofstream(dir.Path(name + ".pdf"), std::ios::binary) << pdf;
  int status = 0;
  Shell("pdftoppm -png -r 100 -singlefile " + Quote(dir.Path(name + ".pdf")) + " " + Quote(dir.Path(name)), &status);
  EXPECT_EQ(status, 0);
  std::ifstream in(dir.Path(name + ".png"), std::ios::binary);
  return frx::TPicture::Decode(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace

// The PDF reads back in the order it was drawn, its fonts embedded as subsets with a map of their
// characters, and it looks as the one cairo drew: the same pixels but for a few at glyph edges.
TEST(Report, PdfKeepsTextOrderSubsetFontsAndLooks) {
  const frx::TPreparedDocument doc = SamplePage();
  TempDir dir;
  const std::string pdf = frx::RenderPdf(doc, {u"Образец", u"", u""});
  std::ofstream(dir.Path("page.pdf"), std::ios::binary) << pdf;

  const std::string text = Shell("pdftotext " + Quote(dir.Path("page.pdf")) + " -");
  std::size_t at = 0;
  for (const char* want : {"Реестр договоров страхования", "Иванов Иван Иванович", "1 234 567,89", "Примечание курсивом: «страхователь»",
                           "Повёрнутый", "Текст, который"}) {
    const std::size_t found = text.find(want, at);
    EXPECT_NE(found, std::string::npos) << want << "\n" << text;
    if (found != std::string::npos) at = found;
  }
  EXPECT_NE(text.find("Cafe\xCC\x81 и ё"), std::string::npos) << text;  // the mark stays with its letter
  // Arabic, drawn in page order, reads back in reading order.
  EXPECT_NE(text.find("مرحبا بالعالم"), std::string::npos) << text;

  int status = 0;
  const std::string fonts = Shell("pdffonts " + Quote(dir.Path("page.pdf")), &status);
  ASSERT_EQ(status, 0) << fonts;
  std::istringstream lines(fonts);
  std::string line;
  int listed = 0;
  for (int n = 0; std::getline(lines, line); ++n) {
    if (n < 2 || line.empty()) continue;  // the heading and its rule
    ++listed;
    std::istringstream fields(line);
    std::string name, kind, type, encoding, emb, sub, uni;
    fields >> name >> kind >> type >> encoding >> emb >> sub >> uni;
    EXPECT_EQ(name.find('+'), 6u) << line;
    EXPECT_EQ(kind + " " + type, "CID TrueType") << line;
    EXPECT_EQ(emb + sub + uni, "yesyesyes") << line;
  }
  EXPECT_GE(listed, 4) << fonts;  // Sans, Sans Bold, Serif Italic, and a face for the Arabic

  const auto ours = Raster(pdf, "ours", dir);
  const auto cairo = Raster(CairoPdf(doc), "cairo", dir);
  ASSERT_TRUE(ours->Valid() && cairo->Valid());
  ASSERT_EQ(ours->Width(), cairo->Width());
  ASSERT_EQ(ours->Height(), cairo->Height());
  std::size_t differ = 0, inked = 0;
  double total = 0;
  for (std::size_t i = 0; i < ours->Pixels().size(); ++i) {
    const std::uint32_t a = ours->Pixels()[i], b = cairo->Pixels()[i];
    int worst = 0;
    for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    total += worst;
    differ += worst > 64;
    inked += (b & 0xFFFFFF) != 0xFFFFFF;
  }
  EXPECT_GT(inked, 10000u);
  EXPECT_LT(total / static_cast<double>(ours->Pixels().size()), 1.0);
  EXPECT_LT(differ, inked / 100) << differ << " of " << inked;
}

// Glyph numbers go into the page's strings as bytes: every letter reads back, those whose numbers
// hold a byte the string's syntax escapes (brackets, backslash, carriage return) among them, and the
// runs placed one from another stand in their order, one after a turned run too.
TEST(Report, PdfTextReadsBackWithEveryGlyphNumber) {
  frx::TPreparedDocument doc;
  frx::TPreparedPage& page = doc.Pages.emplace_back();
  const int font = doc.AddFont({u"Arial", 10});
  std::vector<String> lines;
  for (const auto& [from, to] : {std::pair{u'!', u'@'}, {u'A', u'`'}, {u'a', u'~'}, {u'\u0410', u'\u042F'}, {u'\u0430', u'\u044F'}}) {
    String line;
    for (char16_t c = from; c <= to; ++c) line += c;
    lines.push_back(line);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    page.Texts.push_back({20, 20 + 8 * static_cast<double>(i), font, lines[i]});
    if (i == 1) page.Texts.push_back({100, 150, font, u"x", 90});  // breaks the run of moves
  }
  TempDir dir;
  std::ofstream(dir.Path("glyphs.pdf"), std::ios::binary) << frx::RenderPdf(doc, {});
  std::string text;
  for (const char c : Shell("pdftotext -layout " + Quote(dir.Path("glyphs.pdf")) + " -"))
    if (c != ' ') text += c;
  std::size_t at = 0;  // each line below the one before
  for (const String& line : lines) {
    std::string want = rtl::StringToUtf8(line);
    want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
    const std::size_t found = text.find(want, at);
    EXPECT_NE(found, std::string::npos) << want << "\n" << text;
    if (found != std::string::npos) at = found + want.size();
  }
}

// A page written in two parts, the second after other pages' parts, looks as the page written
// whole and reads the same: whatever state the first part and the pages between left (colour, dash,
// font, line width, text and clips) is not relied on.
TEST(Report, APageWrittenInTwoPartsLooksAsWrittenWhole) {
  frx::TPreparedDocument whole = SamplePage();
  whole.Pages.push_back(whole.Pages[0]);
  std::reverse(whole.Pages[1].Objects.begin(), whole.Pages[1].Objects.end());
  TempDir dir;
  const std::string expected = frx::RenderPdf(whole, {});
  std::ofstream(dir.Path("whole.pdf"), std::ios::binary) << expected;
  auto page = [&](const std::string& name, int n) {
    int status = 0;
    const std::string at = std::to_string(n);
    Shell("pdftoppm -png -r 100 -singlefile -f " + at + " -l " + at + " " + Quote(dir.Path(name + ".pdf")) + " " +
              Quote(dir.Path(name + at)),
          &status);
    EXPECT_EQ(status, 0);
    std::ifstream in(dir.Path(name + at + ".png"), std::ios::binary);
    return frx::TPicture::Decode(std::string(std::istreambuf_iterator<char>(in), {}));
  };
  const std::size_t count = whole.Pages[0].Objects.size();
  for (std::size_t later : {std::size_t{0}, std::size_t{3}, std::size_t{5}, count - 1}) {
    SCOPED_TRACE(later);
    frx::TPreparedDocument parted = whole;
    std::string pdf;
    frx::TPdfWriter writer([&pdf](std::string_view bytes) { return pdf.append(bytes), true; }, {});
    frx::TPdfPageStream stream(writer);
    for (std::size_t p = 0; p < 2; ++p) {
      stream.PageReady(parted, p, later);
      auto& objects = parted.Pages[p].Objects;
      objects.erase(objects.begin(), objects.begin() + static_cast<std::ptrdiff_t>(later));
    }
    stream.Finish(parted);
    writer.Finish();
    std::ofstream(dir.Path("parted.pdf"), std::ios::binary) << pdf;
    EXPECT_EQ(Shell("pdftotext -layout " + Quote(dir.Path("parted.pdf")) + " -"),
              Shell("pdftotext -layout " + Quote(dir.Path("whole.pdf")) + " -"));
    for (int n : {1, 2}) {
      const auto ours = page("parted", n);
      const auto theirs = page("whole", n);
      ASSERT_TRUE(ours->Valid() && theirs->Valid());
      ASSERT_EQ(ours->Width(), theirs->Width());
      ASSERT_EQ(ours->Height(), theirs->Height());
      std::size_t differ = 0;
      for (std::size_t i = 0; i < ours->Pixels().size(); ++i) differ += ours->Pixels()[i] != theirs->Pixels()[i];
      EXPECT_EQ(differ, 0u) << "page " << n;
    }
  }
}

// A page is as large as its millimetres, not a hair larger: at 8 dots to the millimetre a
// rasterizer gives it exactly that many rows and columns, and nothing is squeezed to fit.
TEST(Report, PdfPageRastersToItsMillimetres) {
  const struct {
    double width, height;
  } sizes[] = {{120, 90}, {210, 297}, {297, 210}, {209.97, 296.97}};
  TempDir dir;
  for (const auto& size : sizes) {
    frx::TPreparedDocument doc;
    frx::TPreparedPage& page = doc.Pages.emplace_back();
    page.Width = size.width, page.Height = size.height;
    page.Objects.emplace_back(frx::TLineItem{0, size.height - 1, size.width, size.height - 1, 0.5, 0});
    std::ofstream(dir.Path("page.pdf"), std::ios::binary) << frx::RenderPdf(doc, {});
    int status = 0;
    Shell("pdftoppm -png -r 203.2 -singlefile " + Quote(dir.Path("page.pdf")) + " " + Quote(dir.Path("page")), &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(dir.Path("page.png"), std::ios::binary);
    const auto picture = frx::TPicture::Decode(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(picture->Valid());
    EXPECT_EQ(picture->Width(), static_cast<int>(std::ceil(size.width * 8 - 1e-6))) << size.width << " x " << size.height;
    EXPECT_EQ(picture->Height(), static_cast<int>(std::ceil(size.height * 8 - 1e-6))) << size.width << " x " << size.height;
  }
}

namespace {

// A box of the page filled with a gradient of the style between two colours.
frx::TMemoItem GradientBox(double x, double y, double w, double h, frx::TGradient style, std::uint32_t from, std::uint32_t to) {
  frx::TMemoItem box;
  box.X = x, box.Y = y, box.Width = w, box.Height = h;
  box.Fill = from, box.GradientEnd = to, box.Gradient = style;
  return box;
}

constexpr frx::TGradient kEveryGradient[] = {frx::TGradient::Horizontal, frx::TGradient::Vertical,   frx::TGradient::Elliptic,
                                             frx::TGradient::Rectangle,  frx::TGradient::VertCenter, frx::TGradient::HorizCenter};

}  // namespace

// A gradient of each style looks as cairo paints it (the rectangle's as the bands of one
// rectangle inside the other): from its start colour at the edges it starts from to its end colour.
TEST(Report, PdfGradientsOfEveryStyleLookAsPainted) {
  frx::TPreparedDocument doc;
  frx::TPreparedPage& page = doc.Pages.emplace_back();
  page.Width = 200, page.Height = 200;
  for (std::size_t i = 0; i < std::size(kEveryGradient); ++i)
    page.Objects.emplace_back(GradientBox(5 + 100 * static_cast<double>(i % 2), 5 + 65 * static_cast<double>(i / 2), 90, 55, kEveryGradient[i],
                                          0xD02010, 0x10A0E0));
  TempDir dir;
  const auto ours = Raster(frx::RenderPdf(doc, {}), "ours", dir);
  const auto cairo = Raster(CairoPdf(doc), "cairo", dir);
  ASSERT_TRUE(ours->Valid() && cairo->Valid());
  ASSERT_EQ(ours->Width(), cairo->Width());
  ASSERT_EQ(ours->Height(), cairo->Height());
  const double dots = 100 / 25.4;
  for (std::size_t i = 0; i < std::size(kEveryGradient); ++i) {
    SCOPED_TRACE(i);
    const int left = static_cast<int>((5 + 100 * static_cast<double>(i % 2)) * dots) + 2, top = static_cast<int>((5 + 65 * static_cast<double>(i / 2)) * dots) + 2;
    const int width = static_cast<int>(90 * dots) - 4, height = static_cast<int>(55 * dots) - 4;
    double total = 0;
    int worst = 0;
    for (int y = top; y < top + height; ++y)
      for (int x = left; x < left + width; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(ours->Width()) + static_cast<std::size_t>(x);
        const std::uint32_t a = ours->Pixels()[at], b = cairo->Pixels()[at];
        for (int shift : {0, 8, 16}) {
          const int d = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
          total += d;
          worst = std::max(worst, d);
        }
      }
    EXPECT_LT(total / (3.0 * width * height), 2.0);
    EXPECT_LT(worst, 24);
  }
}

// Rows of gradient boxes on every page: one shading a style and pair of colours serves them all,
// each box a line of the page's content, not an object of its own nor a stack of bands.
TEST(Report, PdfGradientsAreShadingsWrittenOnceAStyleAndColourPair) {
  frx::TPreparedDocument doc;
  constexpr int kRows = 100;
  for (int p = 0; p < 2; ++p) {
    frx::TPreparedPage& page = doc.Pages.emplace_back();
    for (int row = 0; row < kRows; ++row)
      for (std::size_t i = 0; i < std::size(kEveryGradient); ++i)
        page.Objects.emplace_back(GradientBox(10 + 30 * static_cast<double>(i), 10 + 2.5 * row + 0.01 * p, 28, 2.4, kEveryGradient[i],
                                              row % 2 == 0 ? 0xFF0000 : 0x00FF00, 0x0000FF));
  }
  TempDir dir;
  std::ofstream(dir.Path("rows.pdf"), std::ios::binary) << frx::RenderPdf(doc, {});
  int status = 0;
  const std::string out = Shell("qpdf --qdf --object-streams=disable " + Quote(dir.Path("rows.pdf")) + " " + Quote(dir.Path("plain.pdf")), &status);
  ASSERT_EQ(status, 0) << out;
  std::ifstream in(dir.Path("plain.pdf"), std::ios::binary);
  const std::string plain(std::istreambuf_iterator<char>(in), {});
  std::size_t shadings = 0;
  for (std::size_t at = plain.find("/ShadingType"); at != std::string::npos; at = plain.find("/ShadingType", at + 1)) ++shadings;
  EXPECT_EQ(shadings, std::size(kEveryGradient) * 2);
  const std::size_t boxes = 2 * kRows * std::size(kEveryGradient);
  EXPECT_LT(plain.size() / boxes, 150u) << plain.size();
}
