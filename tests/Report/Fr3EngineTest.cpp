// The band engine over the fixture templates: groups, aggregates, display formats, highlights,
// shapes, pictures and codes as prepared items, page numbers in one pass and in two, and the PDF.
#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/PagePainter.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxExportPDF.h"
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

using namespace report_test;

namespace {

std::string EngineFixture(const std::string& name) {
  const char* root = std::getenv("VESK_TEST_FIXTURES");
  EXPECT_NE(root, nullptr);
  std::ifstream in(std::string(root ? root : ".") + "/Report/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::vector<String>> EnginePageTexts(TfrxReport& report) {
  frx::TRecordingPainter painter;
  frx::PaintAll(report.PreviewPages()->Document(), painter);
  return painter.PageTexts();
}

std::vector<String> EngineTexts(TfrxReport& report) {
  std::vector<String> all;
  for (const auto& page : EnginePageTexts(report)) all.insert(all.end(), page.begin(), page.end());
  return all;
}

bool Shows(const std::vector<String>& texts, const String& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

const frx::TMemoItem* EngineMemo(const frx::TPreparedPage& page, const String& text) {
  for (const frx::TPageObject& object : page.Objects)
    if (const auto* memo = std::get_if<frx::TMemoItem>(&object); memo != nullptr && memo->Text == text) return memo;
  return nullptr;
}

// A number's text with the user's thousands separator where the expectation has a space.
String Thousands(String text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == u' ' && text[i + 1] >= u'0' && text[i + 1] <= u'9') text[i] = FormatSettings.ThousandSeparator;
  return text;
}

}  // namespace

// Group headers print where the condition changes, group footers before the next group (and not
// for a group of one row), the data band's footer once, the summary's count over every row, and
// the overlay on each page.
TEST(Fr3Engine, GroupsHeadersFootersChildBandsAndTheSummary) {
  TDataModule module(nullptr);
  TdxMemData* contracts = Table(&module, u"dsContracts", {{u"KIND", ftString}, {u"NUMBER", ftString}});
  for (const auto& [kind, number] : std::vector<std::pair<const char16_t*, const char16_t*>>{
           {u"КАСКО", u"К-1"}, {u"КАСКО", u"К-2"}, {u"КАСКО", u"К-3"}, {u"ОСАГО", u"О-1"}, {u"Жилье", u"Ж-1"}, {u"Жилье", u"Ж-2"}})
    Add(contracts, {{u"KIND", String(kind)}, {u"NUMBER", String(number)}});
  auto* report = new TfrxReport(&module);
  report->SetReportDate(46000);
  report->LoadFromString(EngineFixture("bands-groups.fr3"));
  ASSERT_TRUE(report->PrepareReport());
  const std::vector<String> texts = EngineTexts(*report);
  // The title's child follows it; the page header is not on the first page.
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], u"Реестр договоров");
  const frx::TPreparedPage& first = report->PreviewPages()->Page(0);
  ASSERT_NE(EngineMemo(first, u"по состоянию на 09.12.2025"), nullptr);
  EXPECT_EQ(texts[1], u"по состоянию");  // the rest of the narrow memo's text is cut at its bottom
  EXPECT_FALSE(Shows(EnginePageTexts(*report)[0], u"Страховая компания «Веск»"));
  std::vector<String> flow;
  for (const String& t : texts)
    if (t == u"КАСКО" || t == u"ОСАГО" || t == u"Жилье" || t.starts_with(u"К-") || t.starts_with(u"О-") || t.starts_with(u"Ж-") ||
        t == u"Конец группы" || t == u"Итого по виду" || t.starts_with(u"Всего"))
      flow.push_back(t);
  EXPECT_EQ(flow, (std::vector<String>{u"КАСКО", u"К-1", u"К-2", u"К-3", u"Конец группы", u"ОСАГО", u"О-1", u"Жилье", u"Ж-1",
                                       u"Ж-2", u"Конец группы", u"Итого по виду", u"Всего: 6"}));
  // [Line#] counts the rows of each group.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), u"3"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), u"1"), 3);
  for (const frx::TPreparedPage& page : report->PreviewPages()->Document().Pages) {
    const frx::TMemoItem* stamp = EngineMemo(page, u"КОПИЯ");
    ASSERT_NE(stamp, nullptr);
    EXPECT_EQ(stamp->Rotation, 45);
  }
}

// Sums, counts, averages, least and greatest over the band, in the footer and, running, in the
// summary; a call inside a function of the text.
TEST(Fr3Engine, AggregatesOverTheBand) {
  TDataModule module(nullptr);
  TdxMemData* contracts = Table(&module, u"dsContracts", {{u"PREMIUM", ftFloat}});
  for (double premium : {100.0, 250.5, 49.5, 1000.0}) Add(contracts, {{u"PREMIUM", premium}});
  auto* report = new TfrxReport(&module);
  report->LoadFromString(EngineFixture("aggregates.fr3"));
  ASSERT_TRUE(report->PrepareReport());
  const std::vector<String> texts = EngineTexts(*report);
  for (const String& expected : {Thousands(u"1 400,00"), String(u"4,00"), String(u"350,00"), String(u"49,50"),
                                 Thousands(u"1 000,00"), String(u"Итого: 1400 (в среднем 350,00)")})
    EXPECT_TRUE(Shows(texts, expected)) << rtl::StringToUtf8(expected) << "\n" << ::testing::PrintToString(texts);
}

// Display formats, hidden zeros, repeated values suppressed, and highlight conditions over the
// memo's value and over fields.
TEST(Fr3Engine, DisplayFormatsAndHighlights) {
  TDataModule module(nullptr);
  TdxMemData* clients = Table(&module, u"dsClients",
                              {{u"SUM", ftFloat}, {u"BORN", ftDateTime}, {u"ACTIVE", ftBoolean}, {u"KIND", ftString}});
  Add(clients, {{u"SUM", 1234.5}, {u"BORN", Variant::FromDateTime(30000)}, {u"ACTIVE", true}, {u"KIND", u"Физлицо"}});
  Add(clients, {{u"SUM", 0.0}, {u"BORN", Variant::FromDateTime(30001)}, {u"ACTIVE", false}, {u"KIND", u"Физлицо"}});
  auto* report = new TfrxReport(&module);
  report->LoadFromString(EngineFixture("display-formats.fr3"));
  ASSERT_TRUE(report->PrepareReport());
  const std::vector<String> texts = EngineTexts(*report);
  for (const String& expected : {Thousands(u"1 234,50"), Thousands(u"1 234,50 ₽"), String(u"18.02.1982"), String(u"Да"),
                                 String(u"Нет"), String(u"Физлицо"), String(u"1234,50 от 18 Февраль 1982")})
    EXPECT_TRUE(Shows(texts, expected)) << rtl::StringToUtf8(expected) << "\n" << ::testing::PrintToString(texts);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), u"Физлицо"), 1);  // the repeated kind is suppressed
  EXPECT_EQ(std::count(texts.begin(), texts.end(), u"0,00"), 1);    // the zero is hidden where it says so

  TdxMemData* contracts = Table(&module, u"dsContracts", {{u"PREMIUM", ftFloat}, {u"STATE", ftString}});
  Add(contracts, {{u"PREMIUM", -5.0}, {u"STATE", u"Действует"}});
  Add(contracts, {{u"PREMIUM", 7.0}, {u"STATE", u"Расторгнут"}});
  report->LoadFromString(EngineFixture("highlights.fr3"));
  ASSERT_TRUE(report->PrepareReport());
  const frx::TPreparedDocument& doc = report->PreviewPages()->Document();
  ASSERT_EQ(doc.Pages.size(), 1u);
  const frx::TMemoItem* negative = EngineMemo(doc.Pages[0], u"-5");
  const frx::TMemoItem* positive = EngineMemo(doc.Pages[0], u"7");
  ASSERT_NE(negative, nullptr);
  ASSERT_NE(positive, nullptr);
  EXPECT_EQ(doc.Fonts[static_cast<std::size_t>(negative->Font)].Color, 0xFF0000u);  // Value < 0: red and bold
  EXPECT_TRUE(doc.Fonts[static_cast<std::size_t>(negative->Font)].Bold);
  EXPECT_EQ(negative->Fill, 0xFFFF00u);
  EXPECT_EQ(doc.Fonts[static_cast<std::size_t>(positive->Font)].Color, 0u);
  EXPECT_EQ(positive->Fill, frx::kNoColor);
  const frx::TMemoItem* active = EngineMemo(doc.Pages[0], u"Действует");
  const frx::TMemoItem* ended = EngineMemo(doc.Pages[0], u"Расторгнут");
  ASSERT_NE(active, nullptr);
  ASSERT_NE(ended, nullptr);
  EXPECT_NE(doc.Fonts[static_cast<std::size_t>(active->Font)], doc.Fonts[static_cast<std::size_t>(ended->Font)]);
}

// Frames, lines, every shape, pictures and codes become their prepared items; nothing of them is
// named as not printed.
TEST(Fr3Engine, ShapesPicturesAndCodesArePreparedItems) {
  TDataModule module(nullptr);
  TdxMemData* clients = Table(&module, u"dsClients", {{u"POLICY", ftString}});
  Add(clients, {{u"POLICY", u"ПЛ-2025-17"}});
  auto* report = new TfrxReport(&module);
  report->LoadFromString(EngineFixture("frames-shapes.fr3"));
  ASSERT_TRUE(report->PrepareReport());
  EXPECT_TRUE(report->Notices().empty()) << ::testing::PrintToString(report->Notices());
  std::set<int> shapes;
  int lines = 0;
  for (const frx::TPageObject& o : report->PreviewPages()->Page(0).Objects) {
    if (const auto* s = std::get_if<frx::TShapeItem>(&o)) shapes.insert(static_cast<int>(s->Kind));
    if (std::holds_alternative<frx::TLineItem>(o)) ++lines;
  }
  EXPECT_EQ(shapes, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(lines, 3);
  const frx::TMemoItem* all = EngineMemo(report->PreviewPages()->Page(0), u"Рамка");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->Frame.Sides, frx::TFrameSpec::fAll);

  report->LoadFromString(EngineFixture("barcodes.fr3"));
  ASSERT_TRUE(report->PrepareReport());
  std::vector<String> codes;
  for (const frx::TPageObject& o : report->PreviewPages()->Page(0).Objects)
    if (const auto* b = std::get_if<frx::TBarcodeItem>(&o)) codes.push_back(b->Kind + u":" + b->Data);
  EXPECT_EQ(codes, (std::vector<String>{u"bcCode128:ПЛ-2025-17", u"bcCodeEAN13:460123456789",
                                        u"bcCodeQR:https://example.org/полис/123", u"bcCodeDataMatrix:ABC-123"}));

  report->LoadFromString(EngineFixture("pictures.fr3"));
  ASSERT_TRUE(report->PrepareReport());
  int pictures = 0;
  for (const frx::TPageObject& o : report->PreviewPages()->Page(0).Objects)
    if (std::holds_alternative<frx::TPictureItem>(o)) ++pictures;
  EXPECT_EQ(pictures, 4);
}

// [TotalPages#] prints the same in one pass and in two, and the PDF has every page's numbers.
TEST(Fr3Engine, PageNumbersInOnePassAndInTwoReachThePdf) {
  TDataModule module(nullptr);
  TdxMemData* rows = Table(&module, u"dsRows", {{u"TEXT", ftString}});
  for (int i = 1; i <= 250; ++i) Add(rows, {{u"TEXT", u"Строка " + IntToStr(i)}});
  std::string fixture = EngineFixture("page-numbers.fr3");
  std::vector<std::vector<String>> runs;
  for (bool twoPasses : {false, true}) {
    auto* report = new TfrxReport(&module);
    std::string text = fixture;
    const std::size_t at = text.find("<TfrxReport ");
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 12, twoPasses ? "EngineOptions.DoublePass=\"True\" " : "EngineOptions.DoublePass=\"False\" ");
    report->LoadFromString(text);
    ASSERT_TRUE(report->PrepareReport());
    runs.push_back(EngineTexts(*report));
    if (!twoPasses) continue;
    const int total = report->PreviewPages()->Count();
    ASSERT_GE(total, 4);
    TempDir dir;
    TfrxPDFExport pdf(nullptr);
    pdf.FileName = rtl::Utf8ToString(dir.Path("numbers.pdf"));
    pdf.ShowDialog = false;
    ASSERT_TRUE(report->Export(&pdf));
    int status = 0;
    const std::string out = Shell("pdftotext -layout '" + dir.Path("numbers.pdf") + "' -", &status);
    ASSERT_EQ(status, 0) << out;
    for (int p = 1; p <= total; ++p)
      EXPECT_NE(out.find(rtl::StringToUtf8(u"Лист " + IntToStr(p) + u" из " + IntToStr(total))), std::string::npos) << p;
    EXPECT_NE(out.find(rtl::StringToUtf8(u"250. Строка 250")), std::string::npos);
  }
  EXPECT_EQ(runs[0], runs[1]);
}
