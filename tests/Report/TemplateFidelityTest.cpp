// Templates written by others print as the Windows client prints them: each fixture printed by the
// engine and by vesk-report to PDF, read back as text (pdftotext) and as pixels (pdftoppm at 96
// dots to the inch, so that a pixel of the page is a unit of the template).
#include "Platform/Report/Fp3.h"
#include "Platform/Report/PagePainter.h"
#include "Platform/Report/ReportLayout.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Report/frxExportPDF.h"
#include "Platform/Report/frxPreview.h"
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

using namespace report_test;

namespace {

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string FixtureText(const std::string& name) {
  const char* root = std::getenv("VESK_TEST_FIXTURES");
  EXPECT_NE(root, nullptr);
  std::ifstream in(std::string(root ? root : ".") + "/Report/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A page as pixels: 0xRRGGBB, row by row.
struct TPixels {
  int Width = 0, Height = 0;
  std::vector<std::uint32_t> Data;
  std::uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return 0xFFFFFF;
    return Data[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(x)];
  }
};

TPixels ReadPpm(const std::string& file) {
  TPixels p;
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int max = 0;
  in >> magic >> p.Width >> p.Height >> max;
  in.get();
  if (magic != "P6" || max != 255) return TPixels();
  p.Data.resize(static_cast<std::size_t>(p.Width) * static_cast<std::size_t>(p.Height));
  for (auto& px : p.Data) {
    unsigned char rgb[3] = {};
    in.read(reinterpret_cast<char*>(rgb), 3);
    px = static_cast<std::uint32_t>(rgb[0]) << 16 | static_cast<std::uint32_t>(rgb[1]) << 8 | rgb[2];
  }
  return p;
}

bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

bool Dark(std::uint32_t c) { return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 3 * 128; }

// What one way of printing gave: the PDF's text, its first page as pixels, the notices.
struct TPrinted {
  std::string Text;
  TPixels Page;
  std::string Notices;
  std::string Fonts;
};

TPrinted FromPdf(const TempDir& dir, const std::string& pdf, const std::string& name) {
  TPrinted out;
  int status = 0;
  out.Text = Shell("pdftotext -layout " + Quoted(pdf) + " -", &status);
  EXPECT_EQ(status, 0) << out.Text;
  out.Fonts = Shell("pdffonts " + Quoted(pdf));
  // To look at: VESK_REPORT_PICTURES keeps the pages.
  const char* keep = std::getenv("VESK_REPORT_PICTURES");
  if (keep != nullptr) Shell("pdftoppm -png -r 96 -f 1 -l 1 -singlefile " + Quoted(pdf) + " " + Quoted(std::string(keep) + "/" + name));
  const std::string picture = dir.Path(name);
  Shell("pdftoppm -r 96 -f 1 -l 1 -singlefile " + Quoted(pdf) + " " + Quoted(picture), &status);
  EXPECT_EQ(status, 0);
  out.Page = ReadPpm(picture + ".ppm");
  return out;
}

TPrinted ByEngine(const std::string& fixture) {
  TempDir dir;
  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  report->LoadFromString(FixtureText(fixture));
  EXPECT_TRUE(report->PrepareReport()) << fixture;
  TfrxPDFExport pdf(nullptr);
  pdf.FileName = rtl::Utf8ToString(dir.Path("engine.pdf"));
  pdf.ShowDialog = false;
  EXPECT_TRUE(report->Export(&pdf));
  TPrinted out = FromPdf(dir, dir.Path("engine.pdf"), fixture + "-engine");
  for (const String& n : report->Notices()) out.Notices += rtl::StringToUtf8(n) + "\n";
  return out;
}

TPrinted ByProgram(const std::string& fixture) {
  TempDir dir;
  const char* root = std::getenv("VESK_TEST_FIXTURES");
  int status = 0;
  const std::string said = Shell(Quoted(VESK_REPORT_PROGRAM) + " render " + Quoted(std::string(root ? root : ".") + "/Report/" + fixture) +
                                     " --pdf " + Quoted(dir.Path("program.pdf")),
                                 &status);
  EXPECT_EQ(status, 0) << said;
  TPrinted out = FromPdf(dir, dir.Path("program.pdf"), fixture + "-program");
  out.Notices = said;
  return out;
}

TPrinted ByPreparedFile(const std::string& fp3) {
  TempDir dir;
  std::ofstream(dir.Path("report.fp3"), std::ios::binary) << fp3;
  std::vector<String> notices;
  const String error = frx::PreparedFileToPdf(rtl::Utf8ToString(dir.Path("report.fp3")), rtl::Utf8ToString(dir.Path("fp3.pdf")), &notices);
  EXPECT_TRUE(error.empty()) << rtl::StringToUtf8(error);
  TPrinted out = FromPdf(dir, dir.Path("fp3.pdf"), "prepared");
  for (const String& n : notices) out.Notices += rtl::StringToUtf8(n) + "\n";
  return out;
}

// The page's margins are 10 mm: the template's place (x, y) in a band at the page's top is this
// pixel of the page.
constexpr double kMargin = 10 / 25.4 * 96;
int PageX(double x) { return static_cast<int>(std::lround(kMargin + x)); }
int PageY(double y) { return static_cast<int>(std::lround(kMargin + y)); }

// A colour that stands around a place of the template (five pixels square).
struct TColourAt {
  double X, Y;
  std::uint32_t Rgb;
  const char* What;
};

// The ink of the rows from top to bottom (template units) begins and ends within these bounds.
struct TInkSpan {
  double Top, Bottom;
  double LeftMin, LeftMax, RightMin, RightMax;
  const char* What;
};

// At least Count pixels of this colour in the area (template units).
struct TColourIn {
  double Left, Top, Right, Bottom;
  std::uint32_t Rgb;
  int Count;
  const char* What;
};

struct TFixtureCase {
  std::string Fixture;
  std::vector<std::string> Texts;  // each as one run of the PDF's text
  std::vector<TColourAt> Colours = {};
  std::vector<TInkSpan> Ink = {};
  std::vector<std::string> Notices = {};  // named on the way
  std::vector<std::string> Absent = {};   // not in the PDF's text
  std::vector<std::string> Fonts = {};    // faces the PDF embeds
  std::vector<TColourIn> Areas = {};
};

void Check(const TFixtureCase& c, const TPrinted& printed, const std::string& way) {
  SCOPED_TRACE(c.Fixture + " " + way);
  for (const std::string& t : c.Texts) EXPECT_NE(printed.Text.find(t), std::string::npos) << t << "\n" << printed.Text;
  for (const std::string& n : c.Notices) EXPECT_NE(printed.Notices.find(n), std::string::npos) << n << "\n" << printed.Notices;
  for (const std::string& t : c.Absent) EXPECT_EQ(printed.Text.find(t), std::string::npos) << t << "\n" << printed.Text;
  for (const std::string& f : c.Fonts) EXPECT_NE(printed.Fonts.find(f), std::string::npos) << f << "\n" << printed.Fonts;
  ASSERT_GT(printed.Page.Width, 0);
  for (const TColourAt& at : c.Colours) {
    int matching = 0;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) matching += Near(printed.Page.At(PageX(at.X) + dx, PageY(at.Y) + dy), at.Rgb, 24);
    char seen[16];
    std::snprintf(seen, sizeof seen, "%06X", printed.Page.At(PageX(at.X), PageY(at.Y)));
    EXPECT_GE(matching, 20) << at.What << ": " << seen;
  }
  for (const TColourIn& area : c.Areas) {
    int matching = 0;
    for (int y = PageY(area.Top); y <= PageY(area.Bottom); ++y)
      for (int x = PageX(area.Left); x <= PageX(area.Right); ++x) matching += Near(printed.Page.At(x, y), area.Rgb, 40);
    EXPECT_GE(matching, area.Count) << area.What;
  }
  for (const TInkSpan& span : c.Ink) {
    int left = printed.Page.Width, right = -1;
    for (int y = PageY(span.Top); y <= PageY(span.Bottom); ++y)
      for (int x = 0; x < printed.Page.Width; ++x)
        if (Dark(printed.Page.At(x, y))) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
    EXPECT_GE(left, PageX(span.LeftMin)) << span.What;
    EXPECT_LE(left, PageX(span.LeftMax)) << span.What;
    EXPECT_GE(right, PageX(span.RightMin)) << span.What;
    EXPECT_LE(right, PageX(span.RightMax)) << span.What;
  }
}

}  // namespace

// Each fixture printed by the engine and by vesk-report, each page looked at as text and pixels.
TEST(TemplateFidelity, FixturesPrintAsTheWindowsClientPrintsThem) {
  // The printable width of A4 with margins of 10 mm: 718 units.
  const double right = 718.11;
  const std::vector<TFixtureCase> cases = {
      // Fills as later versions write them, beside the old Color: a white caption on grey stays seen.
      {.Fixture = "fills.fr3",
       .Texts = {"Белый заголовок", "Прежний цвет", "Переход", "Стекло", "Белое на сером бэнде"},
       .Colours = {{290, 35, 0x808080, "Fill.BackColor of a memo"},
                   {410, 35, 0xFF0000, "Fill.BackColor of a shape"},
                   {530, 35, 0xFFFF00, "the old Color"},
                   {650, 35, 0xFFFFFF, "bsClear over Color"},
                   {4, 95, 0xFCFCFF, "the gradient's start"},
                   {296, 95, 0x0505FF, "the gradient's end"},
                   {530, 95, 0x00FFFF, "a glass fill's colour"},
                   {500, 220, 0xC0C0C0, "the band's own fill"}},
       .Areas = {{320, 60, 420, 100, 0x008000, 300, "the cross hatching"}, {0, 0, 300, 40, 0xFFFFFF, 40, "the white caption"}}},
      // AutoWidth grows from the edge or the centre its Align holds.
      {.Fixture = "auto-width.fr3",
       .Texts = {"Дата составления: 16 декабря 2026 года", "РЕЕСТР ДОГОВОРОВ СТРАХОВАНИЯ", "Слева направо"},
       .Ink = {{2, 18, 300, right - 40, right - 12, right - 1, "a right-aligned date ends at the right edge"},
               {42, 62, 60, 250, 470, 660, "a centred title about the band's centre"},
               {82, 98, 1, 4, 40, 140, "a memo without alignment grows to the right"}}},
      // Texts keep every letter: heights in pixels as drawn there, the families that match the
      // Windows fonts' widths, and a line that nearly fits narrowed to its box.
      {.Fixture = "narrow-texts.fr3",
       .Texts = {"Итого:", "Расчёт страховой премии", "Уведомление", "Страховой акт", "التـــأمـــين الصحي"},
       .Ink = {{2, 16, 1, 4, 38, 45, "the bold caption and its colon in one line"},
               {62, 76, 1, 4, 70, 83, "the title in a missing font narrowed into its box"}},
       .Fonts = {"Carlito", "Caladea", "LiberationSans-Bold"}},
      // Tags of memos that allow them are built; one that is not is left out of the text and named.
      {.Fixture = "html-tags.fr3",
       .Texts = {"Страхователь: Иванов Иван Иванович", "& старый <тег>", "ДОЛГ есть", "<b>как есть</b>"},
       .Notices = {"Тег <blink> в тексте «Debt» не поддерживается"},
       .Absent = {"<b>Страхователь", "</i>", "<font", "<blink>", "<sub>"},
       .Fonts = {"LiberationSans-Bold", "LiberationSans-Italic"},
       .Areas = {{0, 50, 200, 90, 0xFF0000, 150, "the red text of <font color>"}}},
      // A dot-matrix report: its characters on the page's grid of ten to the inch, its printer
      // commands left out.
      {.Fixture = "dot-matrix.fr3",
       .Texts = {"КВИТАНЦИЯ N 17", "Сумма: 1500.00", "Дата:", "16.12.2026", "Подпись: ______"},
       .Ink = {{36, 49, 96, 99, 220, 231, "fourteen characters from the tenth column"},
               {53, 66, 96, 99, 250, 260, "seventeen characters on the next line of the grid"}},
       .Fonts = {"LiberationMono"}},
  };
  for (const TFixtureCase& c : cases) {
    Check(c, ByEngine(c.Fixture), "engine");
    Check(c, ByProgram(c.Fixture), "vesk-report");
  }
}

// A prepared report's objects take their source object's fill, and what the page entry overrides.
TEST(TemplateFidelity, PreparedReportsPaintFillsOfBothForms) {
  const std::string fp3 = R"(<?xml version="1.0" encoding="utf-8" standalone="no"?>
<preparedreport>
<previewpages>
<page0>
<b1 t="0" h="80">
<m1 u="Реестр"/>
<m2 u="Строка 1" t="40"/>
<m2 u="Строка 2" t="60" Fill.BackColor="15132390"/>
<m3 u="Старая форма" t="0"/>
</b1>
</page0>
</previewpages>
<sourcepages>
<TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="9" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
<TfrxReportTitle Name="ReportTitle1" Left="0" Top="0" Width="718" Height="80">
<TfrxMemoView Name="Title" Left="0" Top="0" Width="300" Height="30" Fill.BackColor="8421504" Font.Color="16777215" Text=""/>
<TfrxMemoView Name="Row" Left="0" Top="0" Width="300" Height="18" Fill.BackColor="16777215" Text=""/>
<TfrxMemoView Name="Old" Left="400" Top="0" Width="200" Height="30" Color="65535" Text=""/>
</TfrxReportTitle>
</TfrxReportPage>
</sourcepages>
<dictionary>
<b1 name="Page0.ReportTitle1"/>
<m1 name="Page0.Title"/>
<m2 name="Page0.Row"/>
<m3 name="Page0.Old"/>
</dictionary>
</preparedreport>
)";
  const TFixtureCase c{"prepared",
                       {"Реестр", "Строка 1", "Строка 2", "Старая форма"},
                       {{290, 25, 0x808080, "the title bar from the source object"},
                        {290, 55, 0xFFFFFF, "the first row as its source"},
                        {290, 75, 0xE6E6E6, "the stripe the page entry gives"},
                        {590, 25, 0xFFFF00, "the old Color"}},
                       {},
                       {}};
  Check(c, ByPreparedFile(fp3), "fp3");
}

// Texts with tags as memos that allow them hold them: what is built, what prints as it stands, and
// what is left out and named.
TEST(TemplateFidelity, TagsOfMemosAreReadIntoFaces) {
  frx::TFontSpec base;
  base.Size = 10;
  struct TCase {
    const char16_t* Text;
    const char16_t* Shown;  // the pieces' texts, "|" between pieces
    std::vector<String> Unknown;
  } cases[] = {
      {u"<b>Имя</b> Фамилия", u"Имя| Фамилия", {}},
      {u"a < b и c<5%, <не тег>", u"a < b и c<5%, <не тег>", {}},
      {u"&lt;b&gt; &amp; &#1046; &#x416; &nbsp;&bogus; &", u"<b> & Ж Ж \u00A0&bogus; &", {}},
      {u"раз<br>два<BR/>три", u"раз\nдва\nтри", {}},
      {u"<p>абзац</p><blink>мигает</blink><p>", u"абзацмигает", {u"p", u"blink"}},
      {u"<font color=\"#00ff00\">зелёный</font><font color=чудной>x</font>", u"зелёный|x", {u"font color=чудной"}},
      {u"H<sub>2</sub>O м<sup>2</sup>", u"H|2|O м|2", {}},
      {u"незакрытый <b", u"незакрытый <b", {}},
  };
  for (const TCase& c : cases) {
    std::vector<String> unknown;
    const auto spans = frx::ParseHtmlText(c.Text, base, &unknown);
    String shown;
    for (std::size_t i = 0; i < spans.size(); ++i) shown += (i == 0 ? u"" : u"|") + spans[i].Text;
    EXPECT_EQ(shown, c.Shown) << rtl::StringToUtf8(c.Text);
    EXPECT_EQ(unknown, c.Unknown) << rtl::StringToUtf8(c.Text);
  }
  // Brackets and ampersands by the hundred thousand that close nothing print as they stand.
  String open;
  for (int i = 0; i < 100000; ++i) open += u"<a &b";
  const auto plain = frx::ParseHtmlText(open, base);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].Text, open);

  const auto faces = frx::ParseHtmlText(u"<b><i>a</i></b><u>b</u><s>c</s><font color=\"#FF0000\">d</font><sub>e</sub><sup>f</sup>", base);
  ASSERT_EQ(faces.size(), 6u);
  EXPECT_TRUE(faces[0].Font.Bold && faces[0].Font.Italic);
  EXPECT_TRUE(faces[1].Font.Underline && !faces[1].Font.Bold);
  EXPECT_TRUE(faces[2].Font.StrikeOut);
  EXPECT_EQ(faces[3].Font.Color, 0xFF0000u);
  EXPECT_EQ(faces[4].Shift, -1);
  EXPECT_EQ(faces[5].Shift, 1);
  EXPECT_LT(faces[5].Font.Size, base.Size);
}

// A prepared report keeps what it was read with when written again: fills of the later form and
// texts with tags.
TEST(TemplateFidelity, PreparedReportsKeepFillsAndTagsWhenSavedAgain) {
  const std::string fp3 = R"(<?xml version="1.0" encoding="utf-8" standalone="no"?>
<preparedreport><previewpages><page0><b1 t="0" h="80">
<m1 u="&lt;b&gt;Итого&lt;/b&gt; &lt;font color=&quot;#FF0000&quot;&gt;долг&lt;/font&gt;"/>
<m2 t="40"/>
<s1/>
</b1></page0></previewpages>
<sourcepages><TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
<TfrxReportTitle Name="T" Left="0" Top="0" Width="718" Height="80">
<TfrxMemoView Name="Total" Left="0" Top="0" Width="300" Height="30" AllowHTMLTags="True" Fill.BackColor="8421504" Text=""/>
<TfrxMemoView Name="Shade" Left="0" Top="0" Width="300" Height="30" FillType="ftGradient" Fill.StartColor="255" Fill.EndColor="16711680" Fill.GradientStyle="gsVertical" Text=""/>
<TfrxShapeView Name="Net" Left="400" Top="0" Width="100" Height="30" Fill.Style="bsDiagCross" Fill.ForeColor="32768" Fill.BackColor="16777215"/>
</TfrxReportTitle></TfrxReportPage></sourcepages>
<dictionary><b1 name="Page0.T"/><m1 name="Page0.Total"/><m2 name="Page0.Shade"/><s1 name="Page0.Net"/></dictionary>
</preparedreport>
)";
  frx::TPreparedDocument first;
  first.Read(fp3);
  frx::TPreparedDocument again;
  again.Read(frx::WriteFp3(first));
  for (const frx::TPreparedDocument* doc : {&first, &again}) {
    const auto page = doc->Page(0);
    ASSERT_EQ(page->Objects.size(), 3u);
    const auto& total = std::get<frx::TMemoItem>(page->Objects[0]);
    EXPECT_TRUE(total.Html);
    EXPECT_EQ(total.Text, u"<b>Итого</b> <font color=\"#FF0000\">долг</font>");
    EXPECT_EQ(total.Fill, 0x808080u);
    const auto& shade = std::get<frx::TMemoItem>(page->Objects[1]);
    EXPECT_EQ(shade.Gradient, frx::TGradient::Vertical);
    EXPECT_EQ(shade.Fill, 0xFF0000u);
    EXPECT_EQ(shade.GradientEnd, 0x0000FFu);
    const auto& net = std::get<frx::TShapeItem>(page->Objects[2]);
    EXPECT_EQ(net.Hatch, frx::THatch::DiagCross);
    EXPECT_EQ(net.HatchColor, 0x008000u);
    EXPECT_EQ(net.Fill, 0xFFFFFFu);
  }
  // Painted, the tags give the runs their faces and leave the text.
  frx::TRecordingPainter painter;
  frx::PaintAll(again, painter);
  String calls;
  for (const String& call : painter.Calls()) calls += call + u"\n";
  EXPECT_NE(calls.find(u"bold \"Итого\""), String::npos) << rtl::StringToUtf8(calls);
  EXPECT_NE(calls.find(u"\"долг\""), String::npos) << rtl::StringToUtf8(calls);
  EXPECT_EQ(calls.find(u"<b>"), String::npos) << rtl::StringToUtf8(calls);
}
