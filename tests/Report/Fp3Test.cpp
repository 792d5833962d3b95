// FastReport's prepared reports (.fp3): documents written here from the format's description and
// documents the engine's pages make, read into prepared pages, written back and drawn.
#include "Platform/Report/CairoPainter.h"
#include "Platform/Report/Fp3.h"
#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/PagePainter.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportXml.h"
#include "ReportTestSupport.h"
#include "TestText.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <variant>

using namespace report_test;

namespace {

std::string Fp3Quoted(const std::string& path) { return "'" + path + "'"; }

void Fp3WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A document as FastReport's preview saves one: pages that name template objects through the
// dictionary and give what differs (l, t, w, h, u), numbers with a decimal comma, the template page
// with margins, a band whose objects stand within it, one page object of full class.
const std::string kFp3Report = R"(<?xml version="1.0" encoding="utf-8" standalone="no"?>
<preparedreport>
<previewpages>
<page0>
<b1 t="0" h="60,5">
<m1 u="Реестр договоров"/>
<m2 u="&lt;b&gt;Полис&lt;/b&gt; № 17" h="30"/>
<s1/>
<l1 w="200"/>
<g1/>
<h1/>
</b1>
<b2 t="100">
<m3 u="Сумма: 1 500,00"/>
<c1 u="4601234567893"/>
</b2>
<TfrxMemoView Left="0" Top="400" Width="100" Height="20" Font.Name="Times New Roman" Font.Height="-16" Text="Подвал"/>
</page0>
<page0>
<b2 t="10">
<m3 u="Вторая страница"/>
</b2>
</page0>
</previewpages>
<outline>
<item text="Раздел 1" page="0" top="0"><item text="Полис" page="0" top="100"/></item>
<item text="Раздел 2" page="1" top="37,795"/>
</outline>
<logicalpagenumbers><page n="1"/><page n="2"/></logicalpagenumbers>
<sourcepages>
<TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="9" LeftMargin="10" RightMargin="10" TopMargin="20" BottomMargin="10">
<TfrxReportTitle Name="ReportTitle1" Left="0" Top="0" Width="718,1107" Height="60,5">
<TfrxMemoView Name="Title" Left="18,89765" Top="3,77953" Width="400" Height="22" Font.Name="Arial" Font.Height="-19" Font.Style="1" Font.Color="255" HAlign="haCenter" Frame.Typ="6" Frame.Width="2" Frame.Color="16711680" Color="65535" Text="Заголовок"/>
<TfrxMemoView Name="Number" Left="0" Top="26" Width="300" Height="18" AllowHTMLTags="True" Text=""/>
<TfrxShapeView Name="Box" Left="500" Top="0" Width="60" Height="40" Shape="skEllipse" Color="12632256"/>
<TfrxLineView Name="Rule" Left="0" Top="58" Width="0" Height="0" Frame.Width="1,5" Frame.Style="fsDash"/>
<TfrxGradientView Name="Shade" Left="600" Top="0" Width="100" Height="20" BeginColor="16777215" EndColor="0"/>
<TfrxChartView Name="Chart1" Left="600" Top="30" Width="100" Height="20"/>
</TfrxReportTitle>
<TfrxMasterData Name="MasterData1" Left="0" Top="80" Width="718,1107" Height="60" DataSetName="Договоры">
<TfrxMemoView Name="Amount" Left="10" Top="5" Width="200" Height="20" HAlign="haRight" VAlign="vaCenter" WordWrap="False"/>
<TfrxBarCodeView Name="Code" Left="300" Top="0" Width="150" Height="50" BarType="bcCodeEAN13" ShowText="False"/>
</TfrxMasterData>
</TfrxReportPage>
</sourcepages>
<dictionary>
<b1 name="Page0.ReportTitle1"/>
<b2 name="Page0.MasterData1"/>
<m1 name="Page0.Title"/>
<m2 name="Page0.Number"/>
<m3 name="Page0.Amount"/>
<s1 name="Page0.Box"/>
<l1 name="Page0.Rule"/>
<g1 name="Page0.Shade"/>
<h1 name="Page0.Chart1"/>
<c1 name="Page0.Code"/>
</dictionary>
</preparedreport>
)";

frx::TPreparedDocument ReadFp3Bytes(const std::string& bytes) {
  frx::TPreparedDocument doc;
  doc.Read(bytes);
  return doc;
}

double Fp3Px(double px) { return px * frx::kMmPerPixel; }

std::string Fp3Png(int width, int height, std::uint32_t argb) {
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

}  // namespace

TEST(Report, Fp3PagesAreBuiltFromTheirTemplatesAndWhatTheyChange) {
  const frx::TPreparedDocument doc = ReadFp3Bytes(kFp3Report);
  ASSERT_EQ(doc.PageCount(), 2);
  EXPECT_TRUE(doc.Pages.empty());  // read from the bytes when drawn
  const auto page = doc.Page(0);
  EXPECT_DOUBLE_EQ(page->Width, 210);
  EXPECT_DOUBLE_EQ(page->Height, 297);
  ASSERT_EQ(page->Objects.size(), 9u);

  // The title: the template's attributes with the page's text; placed from the margins and the band.
  const auto& title = std::get<frx::TMemoItem>(page->Objects[0]);
  EXPECT_EQ(title.Text, u"Реестр договоров");
  EXPECT_NEAR(title.X, 10 + Fp3Px(18.89765), 1e-6);
  EXPECT_NEAR(title.Y, 20 + Fp3Px(3.77953), 1e-6);
  EXPECT_NEAR(title.Width, Fp3Px(400), 1e-6);
  EXPECT_EQ(title.HAlign, frx::THorzAlign::haCenter);
  EXPECT_EQ(title.Fill, 0xFFFF00u);  // Delphi's colours are blue, green, red from the high byte
  EXPECT_EQ(title.Frame.Sides, frx::TFrameSpec::fRight | frx::TFrameSpec::fTop);
  EXPECT_EQ(title.Frame.Pen.Color, 0x0000FFu);
  EXPECT_NEAR(title.Frame.Pen.Width, Fp3Px(2), 1e-6);
  const frx::TFontSpec font = doc.FontAt(title.Font);
  EXPECT_EQ(font.Name, u"Arial");
  EXPECT_DOUBLE_EQ(font.Size, 19 * 72.0 / 96);
  EXPECT_TRUE(font.Bold);
  EXPECT_EQ(font.Color, 0xFF0000u);

  // The page's own height; the memo's tags kept in its text, which builds them.
  const auto& number = std::get<frx::TMemoItem>(page->Objects[1]);
  EXPECT_EQ(number.Text, u"<b>Полис</b> № 17");
  EXPECT_TRUE(number.Html);
  EXPECT_NEAR(number.Height, Fp3Px(30), 1e-6);
  EXPECT_DOUBLE_EQ(doc.FontAt(number.Font).Size, 9.75);  // the component's default font

  const auto& box = std::get<frx::TShapeItem>(page->Objects[2]);
  EXPECT_EQ(box.Kind, frx::TShapeKind::skEllipse);
  EXPECT_EQ(box.Fill, 0xC0C0C0u);
  const auto& rule = std::get<frx::TLineItem>(page->Objects[3]);
  EXPECT_NEAR(rule.X2 - rule.X1, Fp3Px(200), 1e-6);
  EXPECT_EQ(rule.Style, frx::TLineStyle::lsDash);
  EXPECT_NEAR(rule.Width, Fp3Px(1.5), 1e-6);

  // A gradient from its begin colour to its end colour, left to right.
  const auto& shade = std::get<frx::TMemoItem>(page->Objects[4]);
  EXPECT_EQ(shade.Gradient, frx::TGradient::Horizontal);
  EXPECT_EQ(shade.Fill, 0xFFFFFFu);
  EXPECT_EQ(shade.GradientEnd, 0u);
  EXPECT_TRUE(shade.Text.empty());
  // What is not drawn keeps its place as an empty frame and is named once.
  const auto& chart = std::get<frx::TMemoItem>(page->Objects[5]);
  EXPECT_EQ(chart.Frame.Sides, frx::TFrameSpec::fAll);
  EXPECT_TRUE(chart.Text.empty());
  ASSERT_EQ(doc.Notices.size(), 1u);
  EXPECT_EQ(doc.Notices[0], u"Объект «Chart1» (TfrxChartView) не поддерживается и не напечатан");

  const auto& amount = std::get<frx::TMemoItem>(page->Objects[6]);
  EXPECT_EQ(amount.Text, u"Сумма: 1 500,00");
  EXPECT_NEAR(amount.Y, 20 + Fp3Px(100 + 5), 1e-6);
  EXPECT_FALSE(amount.WordWrap);
  EXPECT_EQ(amount.VAlign, frx::TVertAlign::vaCenter);
  const auto& code = std::get<frx::TBarcodeItem>(page->Objects[7]);
  EXPECT_EQ(code.Kind, u"bcCodeEAN13");
  EXPECT_EQ(code.Data, u"4601234567893");
  EXPECT_FALSE(code.ShowText);
  const auto& footer = std::get<frx::TMemoItem>(page->Objects[8]);
  EXPECT_EQ(footer.Text, u"Подвал");
  EXPECT_EQ(doc.FontAt(footer.Font).Name, u"Times New Roman");
  EXPECT_DOUBLE_EQ(doc.FontAt(footer.Font).Size, 12);

  EXPECT_EQ(std::get<frx::TMemoItem>(doc.Page(1)->Objects[0]).Text, u"Вторая страница");
  const std::vector<frx::TOutlineItem> outline = {
      {u"Раздел 1", 0, 0, 0}, {u"Полис", 0, std::round(Fp3Px(100) * 1e6) / 1e6, 1}, {u"Раздел 2", 1, std::round(Fp3Px(37.795) * 1e6) / 1e6, 0}};
  EXPECT_EQ(doc.Outline, outline);
}

TEST(Report, Fp3ReadWrittenAndReadAgainIsTheSame) {
  const frx::TPreparedDocument first = ReadFp3Bytes(kFp3Report);
  const std::string written = frx::WriteFp3(first);
  ASSERT_TRUE(frx::IsFp3(written));
  const frx::TPreparedDocument second = ReadFp3Bytes(written);
  EXPECT_EQ(second.Write(), first.Write());
  EXPECT_EQ(second.Outline, first.Outline);
  EXPECT_EQ(frx::WriteFp3(second), written);
}

TEST(Report, EnginePagesWrittenAsFp3DrawTheSame) {
  // Every kind of object, two sizes of page, a picture shared by pages, and the plain runs, lines
  // and rectangles of the earlier engine.
  frx::TPreparedDocument doc;
  frx::TFontSpec bold;
  bold.Name = u"Times New Roman";
  bold.Size = 12.5;
  bold.Bold = bold.Underline = true;
  bold.Color = 0x102030;
  const int plain = doc.AddFont(frx::TFontSpec());
  const int strong = doc.AddFont(bold);
  const int picture = doc.AddPicture(Fp3Png(4, 3, 0xFF2040C0));
  for (int i = 0; i < 3; ++i) {
    frx::TPreparedPage& page = doc.Pages.emplace_back();
    frx::TMemoItem memo;
    memo.X = 10, memo.Y = 20.5, memo.Width = 120, memo.Height = 15;
    memo.Text = u"Договор № " + IntToStr(i + 1) + u"\r\nСтрахователь <ООО «Ромашка» & Ко> \"кавычки\"";
    memo.Font = strong;
    memo.Fill = 0xFFFFE0;
    memo.Frame = {frx::TFrameSpec::fAll, {0.5, 0x000080, frx::TLineStyle::lsDouble}};
    memo.HAlign = frx::THorzAlign::haBlock;
    memo.VAlign = frx::TVertAlign::vaBottom;
    memo.Rotation = i == 2 ? 90 : 0;
    page.Objects.push_back(memo);
    frx::TShapeItem shape;
    shape.X = 140, shape.Y = 20, shape.Width = 30, shape.Height = 20, shape.Kind = frx::TShapeKind::skRoundRectangle;
    shape.Curve = 3;
    shape.Fill = 0xC0C0C0;
    page.Objects.push_back(shape);
    frx::TPictureItem pic;
    pic.X = 10, pic.Y = 50, pic.Width = 40, pic.Height = 20, pic.Picture = picture, pic.Center = true, pic.Stretched = false;
    page.Objects.push_back(pic);
    frx::TBarcodeItem qr;
    qr.X = 60, qr.Y = 50, qr.Width = 25, qr.Height = 25, qr.Kind = u"bcCodeQR", qr.Data = u"Полис 17";
    qr.Font = plain;
    page.Objects.push_back(qr);
    frx::TCheckItem cross;
    cross.X = 90, cross.Y = 50, cross.Width = cross.Height = 5, cross.Style = 0, cross.Color = 0x0000FF;
    cross.Frame.Sides = frx::TFrameSpec::fAll;
    page.Objects.push_back(cross);
    frx::TCheckItem minus = cross;
    minus.X = 100, minus.Checked = false, minus.Style = 3, minus.Fill = 0xFFFF00;
    page.Objects.push_back(minus);
    page.Objects.push_back(frx::TLineItem{10, 80, 200, 80, 0.3, 0xFF0000, frx::TLineStyle::lsDot});
    page.Objects.push_back(frx::TLineItem{10, 90, 50, 120, 0.5, 0, frx::TLineStyle::lsSolid});
    page.Texts.push_back({10, 140, plain, u"стр. " + IntToStr(i + 1)});
    page.Lines.push_back({10, 145, 199, 145, 0.2, 0x00FF00});
    page.Rects.push_back({10, 150, 100, 8, 0.2, 0});
  }
  doc.Pages[2].Width = 297;
  doc.Pages[2].Height = 210;
  doc.Outline = {{u"Начало", 0, 0, 0}, {u"Итог", 2, 50.5, 1}};

  const frx::TPreparedDocument back = ReadFp3Bytes(frx::WriteFp3(doc));
  ASSERT_EQ(back.PageCount(), 3);
  EXPECT_DOUBLE_EQ(back.Page(2)->Width, 297);
  EXPECT_EQ(back.Outline, doc.Outline);
  ASSERT_EQ(back.Pictures.size(), doc.Pictures.size());
  EXPECT_TRUE(back.Pictures[0]->Valid());
  EXPECT_EQ(back.Pictures[0]->Bytes(), doc.Pictures[0]->Bytes());

  // The objects draw the same calls; the earlier engine's runs come back as texts in their places.
  frx::TRecordingPainter original, again;
  frx::PaintAll(doc, original);
  frx::PaintAll(back, again);
  EXPECT_EQ(again.PageTexts(), original.PageTexts());
  // Texts, lines, fills and pictures are drawn where they were; rectangles come back as shapes.
  const std::vector<String>& b = again.Calls();
  for (const String& call : original.Calls()) {
    if (call.find(u"rect ") == 0) continue;
    EXPECT_NE(std::find(b.begin(), b.end(), call), b.end()) << rtl::StringToUtf8(call);
  }
}

TEST(Report, Fp3AttributesInTheAnsiCodePageAndDecimalCommasAreRead) {
  std::string report = kFp3Report;
  // An old version wrote this text in Windows-1251 beside UTF-8 ones.
  const std::string ansi = "\xD0\xE5\xE5\xF1\xF2\xF0 \xE4\xEE\xE3\xEE\xE2\xEE\xF0\xEE\xE2";
  report.replace(report.find("Реестр договоров"), std::string("Реестр договоров").size(), ansi);
  const frx::TPreparedDocument doc = ReadFp3Bytes(report);
  EXPECT_EQ(std::get<frx::TMemoItem>(doc.Page(0)->Objects[0]).Text, u"Реестр договоров");
}

TEST(Report, BadFp3IsRefusedByNameAndKeepsWhatWasLoaded) {
  auto with = [](const std::string& from, const std::string& to) {
    std::string s = kFp3Report;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct TCase {
    std::string bytes;
    const char16_t* error;
  } cases[] = {
      {[&] {
         std::string s = with("<page0>", "<page3>");
         return s.replace(s.find("</page0>"), 8, "</page3>");
       }(),
       u"страница 1 построена на странице шаблона 4, а их в документе 1"},
      {with("<m2 name=\"Page0.Number\"/>", "<m2 name=\"m9\"/><m9 name=\"m2\"/>"), u"замыкаются в круг"},
      {with("<b1 name=\"Page0.ReportTitle1\"/>", "<b1 name=\"Page7.ReportTitle1\"/>"), u"страницу шаблона 8"},
      {with("page=\"1\" top=\"37,795\"", "page=\"2\" top=\"0\""), u"ведет на страницу 2, а их в документе 2"},
      {kFp3Report.substr(0, kFp3Report.size() / 2), u"оборван"},
      {with("<preparedreport>", "<!DOCTYPE x [<!ENTITY a \"b\">]><preparedreport>"), u"DOCTYPE"},
      {with("<m3 u=\"Сумма: 1 500,00\"/>", "<m3 u=\"x\" l=\"1e9\"/>"), u"значение Left вне пределов"},
      {with("<m3 u=\"Сумма: 1 500,00\"/>", "<m3 u=\"x\" t=\"abc\"/>"), u"Top=\"abc\" не число"},
      {with("</page0>", "<m1 u=\"" + std::string(70000, 'x') + "\"/></page0>"), u"длиннее 65536 символов"},
      {[] {
         std::string deep;
         for (int i = 0; i < 40; ++i) deep += "<b2>";
         for (int i = 0; i < 40; ++i) deep += "</b2>";
         std::string s = kFp3Report;
         s.replace(s.find("</page0>"), 0, deep);
         return s;
       }(),
       u"глубже"},
      {"<PreparedReportX/>", u"не является подготовленным отчетом"},
  };
  for (const TCase& c : cases) {
    frx::TPreparedDocument doc;
    doc.Pages.emplace_back();
    try {
      doc.Read(c.bytes);
      ADD_FAILURE() << "read: " << rtl::StringToUtf8(c.error);
    } catch (const EfrxError& e) {
      EXPECT_NE(e.Message().find(c.error), String::npos) << rtl::StringToUtf8(e.Message());
      EXPECT_EQ(doc.Pages.size(), 1u);
      EXPECT_FALSE(doc.Source);
    }
  }
}

TEST(Report, Fp3FileOfThousandsOfPagesIsReadAsItIsDrawn) {
  TempDir dir;
  std::string pages;
  constexpr int kPages = 3000;
  for (int i = 0; i < kPages; ++i) pages += "<page0><b2 t=\"0\"><m3 u=\"Страница " + std::to_string(i + 1) + "\"/></b2></page0>\n";
  std::string report = kFp3Report;
  const std::size_t from = report.find("<previewpages>") + 15, to = report.find("</previewpages>");
  report.replace(from, to - from, pages);
  report.replace(report.find("<outline>"), report.find("</outline>") + 10 - report.find("<outline>"), "<outline/>");
  const std::string file = dir.Path("большой.fp3");
  Fp3WriteFile(file, report);

  frx::TfrxPreviewPages preview;
  preview.LoadFromFile(rtl::Utf8ToString(file));
  ASSERT_EQ(preview.Count(), kPages);
  EXPECT_TRUE(preview.Document().Pages.empty());
  // The file stays open: pages are read from it after its name is gone.
  std::filesystem::remove(file);
  EXPECT_EQ(std::get<frx::TMemoItem>(preview.Page(2999)->Objects[0]).Text, u"Страница 3000");
  EXPECT_EQ(std::get<frx::TMemoItem>(preview.Page(0)->Objects[0]).Text, u"Страница 1");

  // Saved again as .fp3 and to PDF, page by page.
  const std::string again = dir.Path("снова.fp3");
  preview.SaveToFile(rtl::Utf8ToString(again));
  const String error = frx::PreparedFileToPdf(rtl::Utf8ToString(again), rtl::Utf8ToString(dir.Path("отчет.pdf")));
  EXPECT_TRUE(error.empty()) << rtl::StringToUtf8(error);
  const std::string text = Shell("pdftotext -f 2999 -l 3000 " + Fp3Quoted(dir.Path("отчет.pdf")) + " -");
  EXPECT_NE(text.find("Страница 3000"), std::string::npos) << text;
}

TEST(Report, PreparedFileToPdfTellsWhatWentWrong) {
  TempDir dir;
  const std::string good = dir.Path("реестр.fp3");
  Fp3WriteFile(good, kFp3Report);
  const String pdf = rtl::Utf8ToString(dir.Path("реестр.pdf"));
  EXPECT_TRUE(frx::PreparedFileToPdf(rtl::Utf8ToString(good), pdf).empty());
  const std::string text = Shell("pdftotext -layout " + Fp3Quoted(dir.Path("реестр.pdf")) + " -");
  EXPECT_NE(text.find("Реестр договоров"), std::string::npos) << text;
  EXPECT_NE(text.find("Сумма: 1 500,00"), std::string::npos) << text;
  EXPECT_NE(text.find("Вторая страница"), std::string::npos) << text;
  // The first page, to look at.
  const char* out = std::getenv("VESK_REPORT_PICTURES");
  const std::string picture = out != nullptr ? std::string(out) + "/fp3-page1" : dir.Path("page1");
  int status = 0;
  Shell("pdftoppm -png -r 60 -f 1 -l 1 -singlefile " + Fp3Quoted(dir.Path("реестр.pdf")) + " " + Fp3Quoted(picture), &status);
  EXPECT_EQ(status, 0);

  // A file an earlier version saved in our own form.
  frx::TPreparedDocument earlier;
  frx::TMemoItem memo;
  memo.X = 10, memo.Y = 10, memo.Width = 100, memo.Height = 8, memo.Text = u"Прежняя форма";
  memo.Font = earlier.AddFont(frx::TFontSpec());
  earlier.Pages.emplace_back().Objects.push_back(memo);
  Fp3WriteFile(dir.Path("прежний.fp3"), earlier.Write());
  EXPECT_TRUE(frx::PreparedFileToPdf(rtl::Utf8ToString(dir.Path("прежний.fp3")), pdf).empty());
  EXPECT_NE(Shell("pdftotext " + Fp3Quoted(dir.Path("реестр.pdf")) + " -").find("Прежняя форма"), std::string::npos);

  EXPECT_NE(frx::PreparedFileToPdf(rtl::Utf8ToString(dir.Path("нет.fp3")), pdf).find(u"не найден"), String::npos);
  const std::string bad = dir.Path("плохой.fp3");
  Fp3WriteFile(bad, kFp3Report.substr(0, 300));
  const String badPdf = rtl::Utf8ToString(dir.Path("плохой.pdf"));
  EXPECT_NE(frx::PreparedFileToPdf(rtl::Utf8ToString(bad), badPdf).find(u"Подготовленный отчет"), String::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("плохой.pdf")));
  // Pages are drawn as they are read: a bad last page, found after the first one was drawn, still
  // leaves no PDF, and the one that was there before stays.
  std::string lateBad = kFp3Report;
  lateBad.replace(lateBad.find("<b2 t=\"10\">"), 12, "<b2 t=\"десять\">");
  Fp3WriteFile(bad, lateBad);
  const String error = frx::PreparedFileToPdf(rtl::Utf8ToString(bad), pdf);
  EXPECT_NE(error.find(u"страница 2"), String::npos) << rtl::StringToUtf8(error);
  EXPECT_NE(Shell("pdftotext " + Fp3Quoted(dir.Path("реестр.pdf")) + " -").find("Прежняя форма"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("реестр.pdf.part")));
}

// A prepared report the preview saved compressed is read as its XML, whatever the count of gzip
// members it was written in; bytes after the last member are named, and a damaged one is refused
// as damaged, not as XML it is not.
TEST(Report, Fp3SavedCompressedIsReadWholeAndADamagedOneSaysSo) {
  TempDir dir;
  const std::string half1 = kFp3Report.substr(0, kFp3Report.size() / 2), half2 = kFp3Report.substr(kFp3Report.size() / 2);
  const std::string one = frx::fr3::CompressReport(kFp3Report);
  const std::string two = frx::fr3::CompressReport(half1) + frx::fr3::CompressReport(half2);
  const std::string three = frx::fr3::CompressReport(half1.substr(0, 100)) + frx::fr3::CompressReport(half1.substr(100)) +
                            frx::fr3::CompressReport(half2);
  struct Case {
    const char* name;
    std::string bytes;
    const char16_t* error;   // nullptr: read as the plain file
    const char16_t* notice;
  } cases[] = {
      {"one member", one, nullptr, nullptr},
      {"two members", two, nullptr, nullptr},
      {"three members and more bytes", three + "junk", nullptr, u"Сжатый подготовленный отчет: после сжатых данных 4 байт лишние"},
      {"cut short", two.substr(0, two.size() - 30), u"Подготовленный отчет: сжатые данные повреждены: файл обрывается.", nullptr},
      {"a byte changed", one.substr(0, 40) + char(one[40] ^ 0x55) + one.substr(41), u"Подготовленный отчет: сжатые данные повреждены:", nullptr},
  };
  const frx::TPreparedDocument plain = ReadFp3Bytes(kFp3Report);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(frx::IsFp3(c.bytes));
    frx::TPreparedDocument read;
    try {
      frx::ReadFp3(frx::MemoryBytes(c.bytes), read);
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(read.Write(), plain.Write());
    } catch (const EfrxError& e) {
      EXPECT_TRUE(c.error != nullptr && e.Message().starts_with(c.error)) << rtl::StringToUtf8(e.Message());
    }
    const bool told = std::any_of(read.Notices.begin(), read.Notices.end(),
                                  [&](const String& n) { return c.notice != nullptr && n.starts_with(c.notice); });
    EXPECT_EQ(told, c.notice != nullptr);
    // And to PDF from its file, as vesk-report show and the preview read it.
    Fp3WriteFile(dir.Path("r.fp3"), c.bytes);
    const String failed = frx::PreparedFileToPdf(rtl::Utf8ToString(dir.Path("r.fp3")), rtl::Utf8ToString(dir.Path("r.pdf")));
    EXPECT_EQ(failed.empty(), c.error == nullptr) << rtl::StringToUtf8(failed);
    if (c.error == nullptr) {
      EXPECT_NE(Shell("pdftotext " + Fp3Quoted(dir.Path("r.pdf")) + " -").find("Вторая страница"), std::string::npos);
    } else {
      EXPECT_TRUE(failed.starts_with(c.error)) << rtl::StringToUtf8(failed);
    }
    std::filesystem::remove(dir.Path("r.pdf"));
  }
}

TEST(Report, Fp3NumbersAndTextsAreWrittenAsTheLibraryWritesThem) {
  // Numbers: seven decimals of the value, in the shortest form that reads back (std::to_chars's).
  const auto old = [](double v) {
    const double rounded = std::round(v * 1e7) / 1e7;
    return frx::xml::Format(rounded == 0 ? 0.0 : rounded);
  };
  std::vector<double> values = {0, -0.0, 1e-8, -4e-8, 5e-8, 1e-7, -1e-7, 1.5e-7, 0.1, 0.5, 1, 10, 100, 1000, 10000,
                                 100000, 1e6, 12345678, 3.7795275590551185, 37.795275590551185, 793.7007874015748,
                                 -2.25, 1122.5196850393702, 0.12345675, 99999999.99999999, 123456789.1234567,
                                 -987654321.7654321, 1e8 + 0.5, 1e15, 1e16, 1e300, -1e300};
  std::uint64_t seed = 88172645463325252u;
  const auto next = [&seed] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 200000; ++i) {
    const double unit = static_cast<double>(next() % 10000000) / 1e7;
    const double magnitude = std::pow(10.0, static_cast<double>(next() % 19) - 9);
    const double v = (next() % 2 == 0 ? 1 : -1) * (static_cast<double>(next() % 100000) + unit) * magnitude;
    values.push_back(v);
    values.push_back(std::round(v * 1e7) / 1e7);  // values already on the grid, as most are
  }
  for (const double v : values) {
    char buffer[32];
    ASSERT_EQ(std::string(buffer, frx::xml::WriteSevenDecimals(buffer, v)), old(v)) << v;
  }

  // Texts: UTF-8 with the markup and line breaks escaped, a lone surrogate as U+FFFD; a long text
  // of every kind comes back whole.
  frx::TPreparedDocument doc;
  const int font = doc.AddFont(frx::TFontSpec());
  frx::TPreparedPage& page = doc.Pages.emplace_back();
  frx::TMemoItem memo;
  memo.X = 10, memo.Y = 20, memo.Width = 120, memo.Height = 15, memo.Font = font;
  memo.Text = u"<&\"\r\n\t>Ё\U0001F600";
  memo.Text += static_cast<char16_t>(0xD800);
  memo.Text += u"z";
  page.Objects.push_back(memo);
  String longText;
  for (int i = 0; i < 300; ++i) longText += i % 7 == 0 ? u"\U0001F600" : i % 5 == 0 ? u"&" : i % 3 == 0 ? u"Щ" : u"q";
  memo.Text = longText;
  page.Objects.push_back(memo);
  const std::string written = frx::WriteFp3(doc);
  EXPECT_NE(written.find(" u=\"&lt;&amp;&quot;&#13;&#10;&#9;&gt;\xD0\x81\xF0\x9F\x98\x80\xEF\xBF\xBDz\""), std::string::npos);
  const frx::TPreparedDocument back = ReadFp3Bytes(written);
  ASSERT_EQ(back.PageCount(), 1);
  ASSERT_EQ(back.Page(0)->Objects.size(), 2u);
  EXPECT_EQ(std::get<frx::TMemoItem>(back.Page(0)->Objects[1]).Text, longText);
}

// Objects of classes this program does not draw keep their class, name, place, fill and frame
// through a save: the document written again names them as the first did and draws the same.
TEST(Report, Fp3ObjectsOfUnknownClassesReadBackAsTheyWereSaved) {
  const std::string kHead =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><preparedreport><previewpages><page0><b1 t=\"10\">";
  const std::string kTail =
      "</b1></page0></previewpages><sourcepages><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\">"
      "<TfrxMasterData Name=\"Band1\"><TfrxChartView Name=\"Chart1\" Left=\"0\" Top=\"0\" Width=\"50\" Height=\"40\" "
      "FillType=\"ftGradient\" Fill.StartColor=\"16711680\" Fill.EndColor=\"255\" Fill.GradientStyle=\"gsElliptic\"/>"
      "<MyCustomView Name=\"Custom1\" Color=\"65535\" Frame.Typ=\"5\"/></TfrxMasterData></TfrxReportPage></sourcepages>"
      "<dictionary><b1 name=\"Page0.Band1\"/><k1 name=\"Page0.Chart1\"/><z1 name=\"Page0.Custom1\"/></dictionary></preparedreport>";
  const char* const kObjects[] = {
      // A gradient fill on the page object itself, of each style, and one whose end colour is none.
      "<TfrxFancyView Name=\"Fancy\" Left=\"10\" Top=\"20\" Width=\"100\" Height=\"50\" FillType=\"ftGradient\" "
      "Fill.StartColor=\"255\" Fill.EndColor=\"16711680\" Fill.GradientStyle=\"gsVertical\"/>",
      "<TfrxFancyView Name=\"Fancy\" Left=\"10\" Top=\"20\" Width=\"100\" Height=\"50\" FillType=\"ftGradient\" "
      "Fill.StartColor=\"255\" Fill.EndColor=\"536870911\"/>",
      "<TfrxGaugeView Name=\"Gauge\" Left=\"0\" Top=\"0\" Width=\"30\" Height=\"30\" FillType=\"ftGlass\" Fill.Color=\"32768\"/>",
      "<TfrxMapView Name=\"Map\" Left=\"5\" Top=\"5\" Width=\"30\" Height=\"30\" Fill.Style=\"bsDiagCross\" Fill.ForeColor=\"255\" "
      "Fill.BackColor=\"536870911\" Frame.Typ=\"15\" Frame.Width=\"3\" Frame.Color=\"255\" Font.Name=\"Times New Roman\" Font.Style=\"1\"/>",
      // The gradient from the dictionary's template object, and a class whose name is not the component's.
      "<k1 l=\"40\" t=\"60\"/><k1 l=\"40\" t=\"120\" Fill.GradientStyle=\"gsHorizCenter\"/>",
      "<z1 l=\"7\" t=\"9\" w=\"20\" h=\"10\"/>",
      // Nameless, beside an object that is drawn.
      "<TfrxOddView Left=\"1\" Top=\"2\" Width=\"3\" Height=\"4\" Color=\"0\"/><TfrxMemoView Left=\"0\" Top=\"100\" Width=\"100\" "
      "Height=\"20\" FillType=\"ftGradient\" Fill.StartColor=\"0\" Fill.EndColor=\"255\" Text=\"текст\"/>",
  };
  for (const char* objects : kObjects) {
    SCOPED_TRACE(objects);
    frx::TPreparedDocument first;
    frx::ReadFp3(frx::MemoryBytes(kHead + objects + kTail), first);
    const std::string written = frx::WriteFp3(first);
    frx::TPreparedDocument again;
    frx::ReadFp3(frx::MemoryBytes(written), again);
    EXPECT_EQ(again.Write(), first.Write()) << written;
    EXPECT_EQ(frx::WriteFp3(again), written);
    EXPECT_EQ(again.Notices, first.Notices) << written;
    EXPECT_FALSE(first.Notices.empty());
    // Drawn as an empty frame all the same: no fill of its own.
    const auto page = first.Page(0);
    for (const frx::TPageObject& object : page->Objects)
      if (const auto* memo = std::get_if<frx::TMemoItem>(&object); memo != nullptr && memo->Unsupported) {
        EXPECT_EQ(memo->Fill, frx::kNoColor);
        EXPECT_EQ(memo->Gradient, frx::TGradient::None);
        EXPECT_EQ(memo->Hatch, frx::THatch::None);
      }
  }
  // A class kept is named by the second read as by the first.
  frx::TPreparedDocument first, again;
  frx::ReadFp3(frx::MemoryBytes(kHead + kObjects[5] + kTail), first);
  frx::ReadFp3(frx::MemoryBytes(frx::WriteFp3(first)), again);
  ASSERT_EQ(again.Notices.size(), 1u);
  EXPECT_NE(again.Notices[0].find(u"«Custom1» (MyCustomView)"), String::npos) << rtl::StringToUtf8(again.Notices[0]);
}
