// The band engine over the fixture templates: groups, aggregates, display formats, highlights,
// shapes, pictures and codes as prepared items, page numbers in one pass and in two, and the PDF.
#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/PagePainter.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportFormat.h"
#include "Platform/Report/frxExportPDF.h"
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
  const auto firstHeld = report->PreviewPages()->Page(0);
  const frx::TPreparedPage& first = *firstHeld;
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
                                 String(u"Нет"), String(u"Физлицо"), String(u"1234,50 от 18 февраля 1982")})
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
  for (const frx::TPageObject& o : report->PreviewPages()->Page(0)->Objects) {
    if (const auto* s = std::get_if<frx::TShapeItem>(&o)) shapes.insert(static_cast<int>(s->Kind));
    if (std::holds_alternative<frx::TLineItem>(o)) ++lines;
  }
  EXPECT_EQ(shapes, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(lines, 3);
  const frx::TMemoItem* all = EngineMemo(*report->PreviewPages()->Page(0), u"Рамка");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->Frame.Sides, frx::TFrameSpec::fAll);

  report->LoadFromString(EngineFixture("barcodes.fr3"));
  ASSERT_TRUE(report->PrepareReport());
  std::vector<String> codes;
  for (const frx::TPageObject& o : report->PreviewPages()->Page(0)->Objects)
    if (const auto* b = std::get_if<frx::TBarcodeItem>(&o)) codes.push_back(b->Kind + u":" + b->Data);
  EXPECT_EQ(codes, (std::vector<String>{u"bcCode128:ПЛ-2025-17", u"bcCodeEAN13:460123456789",
                                        u"bcCodeQR:https://example.org/полис/123", u"bcCodeDataMatrix:ABC-123"}));

  report->LoadFromString(EngineFixture("pictures.fr3"));
  ASSERT_TRUE(report->PrepareReport());
  // The page's background first, over the whole sheet, then the four picture objects.
  std::vector<const frx::TPictureItem*> pictures;
  for (const frx::TPageObject& o : report->PreviewPages()->Page(0)->Objects)
    if (const auto* p = std::get_if<frx::TPictureItem>(&o)) pictures.push_back(p);
  ASSERT_EQ(pictures.size(), 5u);
  EXPECT_EQ(pictures[0]->Width, report->PreviewPages()->Page(0)->Width);
  EXPECT_EQ(pictures[0]->Height, report->PreviewPages()->Page(0)->Height);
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

namespace {

// A template of one page 100 mm high (80 mm inside its margins) with these bands; sizes in the
// template's units (96 to the inch: 3.78 to the millimetre).
std::string Page(const std::string& bands, const std::string& pageAttributes = "", const std::string& more = "",
                 const std::string& reportAttributes = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\" " + reportAttributes +
         "><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"100\" LeftMargin=\"10\" RightMargin=\"10\" "
         "TopMargin=\"10\" BottomMargin=\"10\" " + pageAttributes + ">" + bands + "</TfrxReportPage>" + more + "</TfrxReport>";
}

std::string Memo(const std::string& name, const std::string& text, const std::string& attributes = "") {
  return "<TfrxMemoView Name=\"" + name + "\" Left=\"0\" Top=\"0\" Width=\"300\" Height=\"18\" " + attributes + " Text=\"" +
         text + "\"/>";
}

std::string Rows(const std::string& name = "MasterData1", const std::string& attributes = "", double top = 100) {
  return "<TfrxMasterData Name=\"" + name + "\" Height=\"38\" Top=\"" + std::to_string(top) +
         "\" DataSetName=\"dsRows\" " + attributes + ">" + Memo(name + "Text", "[dsRows.&#34;TEXT&#34;]") + "</TfrxMasterData>";
}

struct TRowsReport {
  TDataModule module{nullptr};
  TdxMemData* rows = Table(&module, u"dsRows", {{u"TEXT", ftString}, {u"KIND", ftString}});
  TfrxReport* report = new TfrxReport(&module);

  explicit TRowsReport(int count) {
    for (int i = 1; i <= count; ++i) Add(rows, {{u"TEXT", u"р" + IntToStr(i)}, {u"KIND", i <= count / 2 ? u"А" : u"Б"}});
  }
  std::vector<std::vector<String>> Prepare(const std::string& xml) {
    report->LoadFromString(xml);
    EXPECT_TRUE(report->PrepareReport());
    return EnginePageTexts(*report);
  }
};

}  // namespace

// Where bands go: rows that do not fit go to the next page under a reprinted header; a data band
// that starts new pages; a stretched band pushes the next one down; child bands follow their band
// (and a hidden band's child when it says so); objects on the page stand on every page.
TEST(Fr3Engine, PageBreaksHeadersStretchingAndChildBands) {
  {
    // Ten rows of a little over 10 mm: six fit under a header of the same height.
    TRowsReport r(10);
    const auto pages = r.Prepare(Page("<TfrxHeader Name=\"Header1\" Height=\"38\" Top=\"50\" ReprintOnNewPage=\"True\">" +
                                      Memo("H", "Заголовок") + "</TfrxHeader>" + Rows() +
                                      "<TfrxMemoView Name=\"OnPage\" Left=\"500\" Top=\"0\" Width=\"100\" Height=\"18\" Text=\"лист\"/>"));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], (std::vector<String>{u"лист", u"Заголовок", u"р1", u"р2", u"р3", u"р4", u"р5", u"р6"}));
    EXPECT_EQ(pages[1], (std::vector<String>{u"лист", u"Заголовок", u"р7", u"р8", u"р9", u"р10"}));
  }
  {
    TRowsReport r(3);
    EXPECT_EQ(r.Prepare(Page(Rows("MasterData1", "StartNewPage=\"True\""))).size(), 3u);
  }
  {
    // The first band's memo takes five lines; the band below starts under them.
    TRowsReport r(1);
    r.Prepare(Page("<TfrxReportTitle Name=\"Title\" Height=\"18\" Top=\"0\" Stretched=\"True\">" +
                   Memo("Long", "один&#13;&#10;два&#13;&#10;три&#13;&#10;четыре&#13;&#10;пять", "StretchMode=\"smActualHeight\"") +
                   "</TfrxReportTitle>" + Rows()));
    const auto pageHeld = r.report->PreviewPages()->Page(0);
    const frx::TPreparedPage& page = *pageHeld;
    const frx::TMemoItem* longText = EngineMemo(page, u"один\r\nдва\r\nтри\r\nчетыре\r\nпять");
    const frx::TMemoItem* row = EngineMemo(page, u"р1");
    ASSERT_NE(longText, nullptr);
    ASSERT_NE(row, nullptr);
    EXPECT_GT(longText->Height, 18 * frx::kMmPerPixel * 3);
    EXPECT_NEAR(row->Y, longText->Y + longText->Height, 1e-6);
  }
  {
    TRowsReport r(2);
    const auto pages = r.Prepare(Page(
        Rows("MasterData1", "Child=\"Child1\"") + "<TfrxChild Name=\"Child1\" Height=\"18\" Top=\"150\">" + Memo("C", "дочерний") +
        "</TfrxChild><TfrxReportSummary Name=\"Summary\" Height=\"18\" Top=\"200\" Visible=\"False\" "
        "Child=\"Child2\" PrintChildIfInvisible=\"True\"/><TfrxChild Name=\"Child2\" Height=\"18\" Top=\"250\">" +
        Memo("C2", "после итога") + "</TfrxChild>"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0], (std::vector<String>{u"р1", u"дочерний", u"р2", u"дочерний", u"после итога"}));
  }
}

// Groups: a new page for each group, the group footer's sum of its own rows, and Line# counting
// each group anew; a filter leaves rows out.
TEST(Fr3Engine, GroupsStartPagesAndSumTheirRows) {
  TRowsReport r(6);
  const auto pages = r.Prepare(Page(
      "<TfrxGroupHeader Name=\"G\" Height=\"18\" Top=\"50\" Condition=\"dsRows.&#34;KIND&#34;\" StartNewPage=\"True\">" +
      Memo("GH", "Группа [dsRows.&#34;KIND&#34;]") + "</TfrxGroupHeader>" +
      "<TfrxMasterData Name=\"MasterData1\" Height=\"18\" Top=\"100\" DataSetName=\"dsRows\" "
      "Filter=\"&#60;dsRows.&#34;TEXT&#34;&#62; &#60;&#62; &#39;р2&#39;\">" +
      Memo("Row", "[Line#]: [dsRows.&#34;TEXT&#34;]") + "</TfrxMasterData>" +
      "<TfrxGroupFooter Name=\"GF\" Height=\"18\" Top=\"150\">" + Memo("GS", "Строк: [COUNT(MasterData1)]") + "</TfrxGroupFooter>"));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], (std::vector<String>{u"Группа А", u"1: р1", u"2: р3", u"Строк: 2"}));
  EXPECT_EQ(pages[1], (std::vector<String>{u"Группа Б", u"1: р4", u"2: р5", u"3: р6", u"Строк: 3"}));
}

// A second page of the template continues on the first one's last page; a subreport prints its
// page's bands inside the band that holds it, and that page is not printed by itself; a page over a
// data set repeats for each of its rows; rows run down the page's columns.
TEST(Fr3Engine, PagesSubreportsAndColumns) {
  {
    TRowsReport r(2);
    const std::string second = "<TfrxReportPage Name=\"Page2\" PaperWidth=\"210\" PaperHeight=\"100\" PrintOnPreviousPage=\"True\">"
                               "<TfrxReportTitle Name=\"T2\" Height=\"18\" Top=\"0\">" + Memo("T2Text", "вторая") +
                               "</TfrxReportTitle></TfrxReportPage>";
    const auto pages = r.Prepare(Page(Rows(), "", second));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0], (std::vector<String>{u"р1", u"р2", u"вторая"}));
  }
  {
    TRowsReport r(2);
    const std::string inner = "<TfrxReportPage Name=\"Inner\" PaperWidth=\"210\" PaperHeight=\"100\">" + Rows("Inner1", "", 0) +
                              "</TfrxReportPage>";
    const auto pages = r.Prepare(Page("<TfrxReportTitle Name=\"T\" Height=\"40\" Top=\"0\">" + Memo("Before", "до") +
                                      "<TfrxSubreport Name=\"Sub\" Left=\"20\" Top=\"20\" Width=\"300\" Height=\"20\" Page=\"Inner\"/>"
                                      "</TfrxReportTitle><TfrxReportSummary Name=\"S\" Height=\"18\" Top=\"300\">" +
                                      Memo("After", "после") + "</TfrxReportSummary>", "", inner));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0], (std::vector<String>{u"до", u"р1", u"р2", u"после"}));
    const frx::TMemoItem* row = EngineMemo(*r.report->PreviewPages()->Page(0), u"р1");
    ASSERT_NE(row, nullptr);
    EXPECT_NEAR(row->X, 10 + 20 * frx::kMmPerPixel, 1e-6);
    EXPECT_NEAR(row->Y, 10 + 20 * frx::kMmPerPixel, 1e-6);
  }
  {
    TRowsReport r(3);
    const auto pages = r.Prepare(Page("<TfrxReportTitle Name=\"T\" Height=\"18\" Top=\"0\">" + Memo("Each", "[dsRows.&#34;TEXT&#34;]") +
                                      "</TfrxReportTitle>", "DataSetName=\"dsRows\""));
    EXPECT_EQ(pages, (std::vector<std::vector<String>>{{u"р1"}, {u"р2"}, {u"р3"}}));
  }
  {
    TRowsReport r(10);
    const auto pages = r.Prepare(Page(Rows(), "Columns=\"2\" ColumnWidth=\"95\" ColumnPositions.Text=\"0&#13;&#10;95\""));
    ASSERT_EQ(pages.size(), 1u);
    const auto pageHeld = r.report->PreviewPages()->Page(0);
    const frx::TPreparedPage& page = *pageHeld;
    ASSERT_NE(EngineMemo(page, u"р8"), nullptr);
    EXPECT_NEAR(EngineMemo(page, u"р1")->X, 10, 1e-6);
    EXPECT_NEAR(EngineMemo(page, u"р8")->X, 105, 1e-6);
    EXPECT_NEAR(EngineMemo(page, u"р8")->Y, EngineMemo(page, u"р1")->Y, 1e-6);
  }
}

// A report that prints nothing for empty data says so and makes no page; a chain of child bands
// that closes on itself and a band of endless rows stop with a word instead of hanging.
TEST(Fr3Engine, EmptyDataAndEndlessTemplates) {
  {
    TRowsReport r(0);
    r.report->LoadFromString(Page(Rows(), "", "", "EngineOptions.PrintIfEmpty=\"False\""));
    EXPECT_FALSE(r.report->PrepareReport());
    EXPECT_EQ(r.report->PreviewPages()->Count(), 0);
  }
  {
    // Child bands that lead back to one another would print without end: the template is refused
    // before anything prints, and what was prepared before stays.
    TRowsReport r(1);
    const auto pages = r.Prepare(Page(Rows()));
    r.report->LoadFromString(Page("<TfrxReportTitle Name=\"T\" Height=\"18\" Top=\"0\" Child=\"C1\">" + Memo("M", "т") +
                                  "</TfrxReportTitle><TfrxChild Name=\"C1\" Height=\"0\" Top=\"50\" Child=\"C2\"/>"
                                  "<TfrxChild Name=\"C2\" Height=\"0\" Top=\"60\" Child=\"C1\"/>"));
    try {
      r.report->PrepareReport();
      ADD_FAILURE() << "a cycle of child bands printed";
    } catch (const EfrxError& e) {
      EXPECT_EQ(e.Message(), u"Дочерние бэнды замыкаются в цикл: «C1» → «C2» → «C1». Отчет не напечатан: исправьте свойство Child.");
    }
    EXPECT_EQ(EnginePageTexts(*r.report), pages);
  }
  {
    TRowsReport r(0);
    r.report->LoadFromString(Page("<TfrxMasterData Name=\"Endless\" Height=\"0\" Top=\"0\" RowCount=\"2147483647\"/>"));
    ASSERT_TRUE(r.report->PrepareReport());
    EXPECT_EQ(r.report->Notices(), std::vector<String>{u"Бэнд данных «Endless»: строк напечатано 100000 из 2147483647"});
  }
}

namespace {

// Records the engine's calls and acts as a template's handlers would.
class TRecordingEvents final : public frx::fr3::IEngineEvents {
 public:
  void StartReport(frx::fr3::TfrxReport&, TReportScript& script) override {
    calls.push_back(u"start");
    compiled = script.Compiled();
  }
  void StopReport(frx::fr3::TfrxReport&) override { calls.push_back(u"stop"); }
  void BeforePrint(frx::fr3::TfrxComponent& c) override {
    calls.push_back(u"before " + c.Name);
    if (auto* memo = dynamic_cast<frx::fr3::TfrxMemoView*>(&c); memo != nullptr && memo->Name == u"Row")
      memo->Text = u"строка [dsRows.\"TEXT\"] №" + IntToStr(++rows);
    if (c.Name == u"Summary") c.Visible = false;
  }
  void AfterData(frx::fr3::TfrxComponent& c) override { calls.push_back(u"data " + c.Name); }
  void AfterPrint(frx::fr3::TfrxComponent& c) override { calls.push_back(u"after " + c.Name); }

  std::vector<String> calls;
  bool compiled = false;
  int rows = 0;
};

}  // namespace

// The call points of the script's events: the report's start and stop, a data band's row, and each
// band and object before and after it prints; what a handler changes is what prints, and the
// template itself keeps its texts.
TEST(Fr3Engine, EventsAreCalledAroundBandsAndObjects) {
  TRowsReport r(2);
  TRecordingEvents events;
  r.report->SetEngineEvents(&events);
  const auto pages = r.Prepare(Page(
      "<TfrxMasterData Name=\"MasterData1\" Height=\"18\" Top=\"100\" DataSetName=\"dsRows\">" + Memo("Row", "[dsRows.&#34;TEXT&#34;]") +
      "</TfrxMasterData><TfrxReportSummary Name=\"Summary\" Height=\"18\" Top=\"200\">" + Memo("Total", "итог") +
      "</TfrxReportSummary>"));
  EXPECT_TRUE(events.compiled);
  EXPECT_EQ(pages, (std::vector<std::vector<String>>{{u"строка р1 №1", u"строка р2 №2"}}));
  EXPECT_EQ(events.calls, (std::vector<String>{u"start", u"data MasterData1", u"before MasterData1", u"before Row", u"after Row",
                                               u"after MasterData1", u"data MasterData1", u"before MasterData1", u"before Row",
                                               u"after Row", u"after MasterData1", u"before Summary", u"stop"}));
  const auto* row = dynamic_cast<const frx::fr3::TfrxMemoView*>(r.report->Model()->Pages()[0]->Bands()[0]->Objects()[0]);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Text, u"[dsRows.\"TEXT\"]");
}

// A group kept together that does not fit where it begins starts on the next page whole, its sums
// and page numbers as if it had begun there; one that is longer than a page is printed across pages.
TEST(Fr3Engine, AGroupKeptTogetherMovesToTheNextPageWhole) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    TRowsReport r(8);
    const auto pages = r.Prepare(Page(
        "<TfrxGroupHeader Name=\"G\" Height=\"19\" Top=\"50\" Condition=\"dsRows.&#34;KIND&#34;\" KeepTogether=\"" +
        std::string(keep ? "True" : "False") + "\">" + Memo("GH", "Группа [dsRows.&#34;KIND&#34;] на листе [Page#]") +
        "</TfrxGroupHeader>" + Rows() + "<TfrxGroupFooter Name=\"GF\" Height=\"19\" Top=\"150\">" +
        Memo("GS", "Строк: [COUNT(MasterData1)]") + "</TfrxGroupFooter>"));
    ASSERT_EQ(pages.size(), 2u);
    if (keep) {
      EXPECT_EQ(pages[0], (std::vector<String>{u"Группа А на листе 1", u"р1", u"р2", u"р3", u"р4", u"Строк: 4"}));
      EXPECT_EQ(pages[1], (std::vector<String>{u"Группа Б на листе 2", u"р5", u"р6", u"р7", u"р8", u"Строк: 4"}));
    } else {
      EXPECT_EQ(pages[0], (std::vector<String>{u"Группа А на листе 1", u"р1", u"р2", u"р3", u"р4", u"Строк: 4",
                                               u"Группа Б на листе 1", u"р5", u"р6"}));
    }
  }
  // Twelve rows of one group do not fit on any page: printed across two, once.
  TRowsReport r(12);
  const auto pages = r.Prepare(Page(
      "<TfrxGroupHeader Name=\"G\" Height=\"19\" Top=\"50\" Condition=\"&#39;одна&#39;\" KeepTogether=\"True\">" +
      Memo("GH", "Группа") + "</TfrxGroupHeader>" + Rows()));
  std::size_t rows = 0;
  for (const auto& page : pages) rows += page.size();
  EXPECT_EQ(rows, 13u);
}

// A header printed again at the top of a page is that of the group whose rows go on there: a group
// kept together that moves to a new page, and one that starts a new page, print their own header
// once, never the header of the group that follows them.
TEST(Fr3Engine, AGroupMovedToANewPageIsHeadedByItselfOnly) {
  struct Case {
    const char* name;
    const char* groupAttributes;
    std::vector<std::pair<const char16_t*, int>> groups;  // kind, rows
    std::vector<std::vector<String>> pages;
  } cases[] = {
      // Б does not fit under А and moves whole; В, which followed it, moves too.
      {"kept",
       "KeepTogether=\"True\" ReprintOnNewPage=\"True\"",
       {{u"А", 2}, {u"Б", 5}, {u"В", 2}},
       {{u"Группа А", u"р1", u"р2", u"Строк: 2"},
        {u"Группа Б", u"р3", u"р4", u"р5", u"р6", u"р7", u"Строк: 5"},
        {u"Группа В", u"р8", u"р9", u"Строк: 2"}}},
      {"new page",
       "StartNewPage=\"True\" ReprintOnNewPage=\"True\"",
       {{u"А", 2}, {u"Б", 2}},
       {{u"Группа А", u"р1", u"р2", u"Строк: 2"}, {u"Группа Б", u"р3", u"р4", u"Строк: 2"}}},
      // Rows that do not fit go on under their group's header again.
      {"long group",
       "ReprintOnNewPage=\"True\"",
       {{u"А", 8}},
       {{u"Группа А", u"р1", u"р2", u"р3", u"р4", u"р5", u"р6", u"р7"}, {u"Группа А", u"р8", u"Строк: 8"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRowsReport r(0);
    int n = 0;
    for (const auto& [kind, count] : c.groups)
      for (int k = 0; k < count; ++k) Add(r.rows, {{u"TEXT", u"р" + IntToStr(++n)}, {u"KIND", String(kind)}});
    const auto pages = r.Prepare(Page(
        "<TfrxGroupHeader Name=\"G\" Height=\"19\" Top=\"50\" Condition=\"dsRows.&#34;KIND&#34;\" " +
        std::string(c.groupAttributes) + ">" + Memo("GH", "Группа [dsRows.&#34;KIND&#34;]") + "</TfrxGroupHeader>" + Rows() +
        "<TfrxGroupFooter Name=\"GF\" Height=\"19\" Top=\"150\">" + Memo("GS", "Строк: [COUNT(MasterData1)]") +
        "</TfrxGroupFooter>"));
    EXPECT_EQ(pages, c.pages);
  }
}

// The first pass of a two-pass report only counts its pages: a group kept together that goes back
// to the page it began on moves whole in that pass as in the last one, and a report added to the
// pages already prepared leaves those as they were.
TEST(Fr3Engine, AGroupKeptTogetherInATwoPassReportMovesOnceAndEarlierPagesStay) {
  TRowsReport r(8);
  const std::vector<std::vector<String>> expected{
      {u"Группа А на листе 1 из 2", u"р1", u"р2", u"р3", u"р4", u"Строк: 4"},
      {u"Группа Б на листе 2 из 2", u"р5", u"р6", u"р7", u"р8", u"Строк: 4"}};
  EXPECT_EQ(r.Prepare(Page("<TfrxGroupHeader Name=\"G\" Height=\"19\" Top=\"50\" Condition=\"dsRows.&#34;KIND&#34;\" "
                           "KeepTogether=\"True\">" +
                               Memo("GH", "Группа [dsRows.&#34;KIND&#34;] на листе [Page#] из [TotalPages#]") +
                               "</TfrxGroupHeader>" + Rows() + "<TfrxGroupFooter Name=\"GF\" Height=\"19\" Top=\"150\">" +
                               Memo("GS", "Строк: [COUNT(MasterData1)]") + "</TfrxGroupFooter>",
                           "", "", "EngineOptions.DoublePass=\"True\"")),
            expected);
  ASSERT_TRUE(r.report->PrepareReport(false));
  std::vector<std::vector<String>> twice = expected;
  twice.insert(twice.end(), expected.begin(), expected.end());
  EXPECT_EQ(EnginePageTexts(*r.report), twice);
}

namespace {

// The pages of a PDF as pdftotext lays them out, one text a page.
std::vector<std::string> PdfPages(const std::string& file) {
  int status = 0;
  const std::string out = Shell("pdftotext -layout '" + file + "' -", &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> pages(1);
  for (char c : out) {
    if (c == '\f') pages.emplace_back();
    else pages.back().push_back(c);
  }
  if (pages.back().empty()) pages.pop_back();
  return pages;
}

// Passes pages on to the PDF and counts those handed over before the report was done.
struct TCountingSink final : frx::IPageSink {
  frx::IPageSink* to = nullptr;
  std::size_t handed = 0;
  void PageReady(const frx::TPreparedDocument& document, std::size_t index, std::size_t later) override {
    ++handed;
    to->PageReady(document, index, later);
  }
};

}  // namespace

// Whatever the data or the template hold, they print as they were read: the character that once
// stood for the page count until it was known among them prints as itself, and the count prints in
// its place.
TEST(Fr3Engine, DataPrintAsReadBesideThePageCount) {
  TRowsReport r(0);
  // Texts of all Unicode.
  TdxMemData* wide = Table(&r.module, u"dsWide", {{u"TEXT", ftWideString}});
  Add(wide, {{u"TEXT", u"a \uE000 b"}});
  Add(wide, {{u"TEXT", String(u"\uE000\uE001\uE002\uE003\uE004")}});
  const auto pages = r.Prepare(Page("<TfrxMasterData Name=\"Wide\" Height=\"38\" Top=\"100\" DataSetName=\"dsWide\">" +
                                    Memo("W", "[dsWide.&#34;TEXT&#34;]") + "</TfrxMasterData><TfrxPageFooter Name=\"F\" Height=\"19\" "
                                    "Top=\"400\">" + Memo("N", "\xEE\x80\x80 [Page#] из [TotalPages#]") + "</TfrxPageFooter>"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(Shows(pages[0], u"a \uE000 b")) << ::testing::PrintToString(pages[0]);
  EXPECT_TRUE(Shows(pages[0], u"\uE000\uE001\uE002\uE003\uE004")) << ::testing::PrintToString(pages[0]);
  EXPECT_TRUE(Shows(pages[0], u"\uE000 1 из 1")) << ::testing::PrintToString(pages[0]);
}

// A PDF written page by page as the report is prepared prints what the PDF of the whole prepared
// document prints, page for page, the page count included; pages that a group kept together, a
// page without rows or a report without rows may still take back are held until they are final.
TEST(Fr3Engine, PagesWrittenAsTheyArePreparedPrintWhatTheWholeDocumentPrints) {
  auto footerOf = [](const std::string& p) {
    return "<TfrxPageFooter Name=\"PF" + p + "\" Height=\"19\" Top=\"400\">" +
           Memo("PN" + p, "Лист [Page#] из [TotalPages#]", "HAlign=\"haRight\"") + "</TfrxPageFooter>";
  };
  const std::string footer = footerOf("1");
  const std::string groups = "<TfrxGroupHeader Name=\"G\" Height=\"19\" Top=\"50\" Condition=\"dsRows.&#34;KIND&#34;\" %KEEP%>" +
                             Memo("GH", "Группа [dsRows.&#34;KIND&#34;] с листа [Page#]") + "</TfrxGroupHeader>" + Rows() +
                             "<TfrxGroupFooter Name=\"GF\" Height=\"19\" Top=\"150\">" + Memo("GS", "Строк: [COUNT(MasterData1)]") +
                             "</TfrxGroupFooter>" + footer;
  auto with = [](std::string text, const std::string& keep) { return text.replace(text.find("%KEEP%"), 6, keep); };
  // A title of three bands each near a page high, printed after the page's header so that it flows:
  // pages that print no row.
  const std::string tall = "<TfrxReportTitle Name=\"T%P\" Height=\"250\" Top=\"0\" Child=\"C%P\">" + Memo("TT%P", "Титул %P") +
                           "</TfrxReportTitle><TfrxChild Name=\"C%P\" Height=\"250\" Top=\"300\" Child=\"D%P\">" +
                           Memo("CT%P", "Продолжение %P") + "</TfrxChild><TfrxChild Name=\"D%P\" Height=\"250\" Top=\"600\">" +
                           Memo("DT%P", "Конец %P") + "</TfrxChild>";
  auto titled = [&](const std::string& p) {
    std::string text = tall;
    for (std::size_t at; (at = text.find("%P")) != std::string::npos;) text.replace(at, 2, p);
    return text;
  };
  struct Case {
    const char* name;
    int rows;
    std::string xml;
    bool handsOver;  // some page goes out before the report is done
  } cases[] = {
      {"groups", 40, Page(with(groups, "")), true},
      // The count heads every page: each page is drawn at the end.
      {"count first", 40,
       Page("<TfrxPageHeader Name=\"PH\" Height=\"19\" Top=\"0\">" + Memo("PC", "Лист [Page#] из [TotalPages#]") + "</TfrxPageHeader>" +
            Rows()),
       true},
      // Groups that do not fit where they begin move to the next page whole.
      {"kept together", 20, Page(with(groups, "KeepTogether=\"True\" ReprintOnNewPage=\"True\"")), true},
      {"two passes", 40, Page(with(groups, "KeepTogether=\"True\""), "", "", "EngineOptions.DoublePass=\"True\""), true},
      // The second page layout prints three pages of its title and no row: it is left out.
      {"page without rows", 30,
       Page(with(groups, ""), "",
            "<TfrxReportPage Name=\"Page2\" PaperWidth=\"210\" PaperHeight=\"100\" LeftMargin=\"10\" RightMargin=\"10\" "
            "TopMargin=\"10\" BottomMargin=\"10\" PrintIfEmpty=\"False\" TitleBeforeHeader=\"False\">" + titled("2") +
            "<TfrxMasterData Name=\"Empty\" Height=\"38\" Top=\"900\" DataSetName=\"dsRows\" Filter=\"False\">" +
            Memo("ET", "[dsRows.&#34;TEXT&#34;]") + "</TfrxMasterData>" + footerOf("2") + "</TfrxReportPage>"),
       true},
      // No rows at all, and the report prints none without them: not a page goes out.
      {"report without rows", 0,
       Page(titled("1") + Rows() + footer, "TitleBeforeHeader=\"False\"", "", "EngineOptions.PrintIfEmpty=\"False\""), false},
  };
  // Groups of 3, 7, 1, 12, 12 ... rows.
  auto fill = [](TRowsReport& r, int rows) {
    for (int i = 1; i <= rows; ++i) Add(r.rows, {{u"TEXT", u"р" + IntToStr(i)}, {u"KIND", IntToStr(i <= 3 ? 0 : i <= 10 ? 1 : 2 + i / 12)}});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TRowsReport held(0);
    fill(held, c.rows);
    held.report->LoadFromString(c.xml);
    const bool printed = held.report->PrepareReport();
    const int pages = held.report->PreviewPages()->Count();
    if (printed) {
      TfrxPDFExport pdf(nullptr);
      pdf.FileName = rtl::Utf8ToString(dir.Path("held.pdf"));
      ASSERT_TRUE(held.report->Export(&pdf));
    }

    TRowsReport streamed(0);
    fill(streamed, c.rows);
    streamed.report->LoadFromString(c.xml);
    TCountingSink counting;
    TfrxPDFExport pdf(nullptr);
    pdf.FileName = rtl::Utf8ToString(dir.Path("streamed.pdf"));
    auto prepare = [&](frx::IPageSink* sink) -> const frx::TPreparedDocument& {
      counting.to = sink;
      streamed.report->SetPageSink(&counting);
      EXPECT_EQ(streamed.report->PrepareReport(), printed);
      streamed.report->SetPageSink(nullptr);
      // As vesk-report refuses a report of no pages.
      if (streamed.report->PreviewPages()->Count() == 0) throw Exception(u"пуст");
      return streamed.report->PreviewPages()->Document();
    };
    if (!printed) {
      EXPECT_THROW(pdf.ExportPreparing(prepare), Exception);
      EXPECT_FALSE(std::filesystem::exists(dir.Path("streamed.pdf")));
      EXPECT_EQ(counting.handed, 0u);
      continue;
    }
    bool exported = false;
    EXPECT_NO_THROW(exported = pdf.ExportPreparing(prepare));
    if (!exported) continue;
    EXPECT_EQ(streamed.report->PreviewPages()->Count(), pages);
    EXPECT_EQ(counting.handed > 0, c.handsOver) << counting.handed;
    const std::vector<std::string> expected = PdfPages(dir.Path("held.pdf"));
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(pages));
    EXPECT_EQ(PdfPages(dir.Path("streamed.pdf")), expected);
    ASSERT_FALSE(expected.empty());
    EXPECT_NE(expected.back().find(rtl::StringToUtf8(u"Лист " + IntToStr(pages) + u" из " + IntToStr(pages))), std::string::npos)
        << expected.back();
  }
}

// A data band of its own columns lays its rows across them, then down, and goes on on the next page;
// the band's footer comes under the last row.
TEST(Fr3Engine, ADataBandsColumnsTakeRowsAcrossThenDown) {
  TRowsReport r(14);
  const auto pages = r.Prepare(Page(Rows("MasterData1", "Columns=\"3\" ColumnWidth=\"200\" ColumnGap=\"20\"") +
                                    "<TfrxFooter Name=\"F\" Height=\"18\" Top=\"200\">" + Memo("FT", "конец") + "</TfrxFooter>"));
  // Seven rows of 38 units fit down the 80 mm: 21 places on a page.
  ASSERT_EQ(pages.size(), 1u);
  const auto pageHeld = r.report->PreviewPages()->Page(0);
  const frx::TPreparedPage& page = *pageHeld;
  const double step = 220 * frx::kMmPerPixel, row = 38 * frx::kMmPerPixel;
  for (int i = 1; i <= 14; ++i) {
    SCOPED_TRACE(i);
    const frx::TMemoItem* memo = EngineMemo(page, u"р" + IntToStr(i));
    ASSERT_NE(memo, nullptr);
    EXPECT_NEAR(memo->X, 10 + ((i - 1) % 3) * step, 1e-6);
    EXPECT_NEAR(memo->Y, 10 + ((i - 1) / 3) * row, 1e-6);
  }
  const frx::TMemoItem* footer = EngineMemo(page, u"конец");
  ASSERT_NE(footer, nullptr);
  EXPECT_NEAR(footer->X, 10, 1e-6);
  EXPECT_NEAR(footer->Y, 10 + 5 * row, 1e-6);

  TRowsReport many(25);
  const auto more = many.Prepare(Page(Rows("MasterData1", "Columns=\"3\" ColumnWidth=\"200\"")));
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(more[0].size(), 21u);
  EXPECT_EQ(more[1], (std::vector<String>{u"р22", u"р23", u"р24", u"р25"}));
}

// A master row kept together with its details moves to the next page whole when they do not fit
// where it begins, and its sums count it once.
TEST(Fr3Engine, AMasterKeptTogetherMovesWithItsDetails) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    TRowsReport r(3);
    const auto pages = r.Prepare(Page(
        Rows("MasterData1", keep ? "KeepTogether=\"True\"" : "") +
        "<TfrxDetailData Name=\"Detail1\" Height=\"38\" Top=\"150\" RowCount=\"3\">" + Memo("D", "д[Line#]") +
        "</TfrxDetailData><TfrxReportSummary Name=\"S\" Height=\"18\" Top=\"200\">" +
        Memo("ST", "Строк: [COUNT(MasterData1)], деталей: [COUNT(Detail1)]") + "</TfrxReportSummary>"));
    const std::vector<String> first{u"р1", u"д1", u"д2", u"д3"};
    if (keep) {
      ASSERT_EQ(pages.size(), 3u);
      EXPECT_EQ(pages[0], first);
      EXPECT_EQ(pages[1], (std::vector<String>{u"р2", u"д1", u"д2", u"д3"}));
      EXPECT_EQ(pages[2], (std::vector<String>{u"р3", u"д1", u"д2", u"д3", u"Строк: 3, деталей: 9"}));
    } else {
      ASSERT_GE(pages.size(), 2u);
      EXPECT_EQ(pages[0], (std::vector<String>{u"р1", u"д1", u"д2", u"д3", u"р2", u"д1", u"д2"}));
    }
  }
}

// A data band that keeps its footer takes its last row along to the next page when the footer
// does not fit under it, so the total never stands alone under the repeated header; the total
// counts that row once. A band that does not ask leaves the footer alone, and a footer that fits
// stays where it is.
TEST(Fr3Engine, AFooterKeptWithItsDataTakesTheLastRowAlong) {
  const struct {
    const char* what;
    int rows;
    bool keep;
    std::vector<std::vector<String>> pages;
  } cases[] = {
      {"not asked: the total alone", 6, false,
       {{u"Шапка", u"р1", u"р2", u"р3", u"р4", u"р5", u"р6"}, {u"Шапка", u"Итого: 6"}}},
      {"kept: the last row goes with it", 6, true,
       {{u"Шапка", u"р1", u"р2", u"р3", u"р4", u"р5"}, {u"Шапка", u"р6", u"Итого: 6"}}},
      {"kept, and it fits", 5, true, {{u"Шапка", u"р1", u"р2", u"р3", u"р4", u"р5", u"Итого: 5"}}},
      {"kept, the last row already on the next page", 7, true,
       {{u"Шапка", u"р1", u"р2", u"р3", u"р4", u"р5", u"р6"}, {u"Шапка", u"р7", u"Итого: 7"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Under a header of one row's height six rows of a little over 10 mm fill the page.
    TRowsReport r(c.rows);
    const auto pages = r.Prepare(Page("<TfrxPageHeader Name=\"PH\" Height=\"38\" Top=\"0\">" + Memo("H", "Шапка") +
                                      "</TfrxPageHeader>" + Rows("MasterData1", c.keep ? "KeepFooter=\"True\"" : "") +
                                      "<TfrxFooter Name=\"F\" Height=\"38\" Top=\"200\">" +
                                      Memo("FT", "Итого: [COUNT(MasterData1)]") + "</TfrxFooter>"));
    EXPECT_EQ(pages, c.pages);
  }
}

// Objects under one that grew move down with it as their ShiftMode says, and the band holds them.
TEST(Fr3Engine, ObjectsUnderAGrownMemoShiftAsTheySay) {
  TRowsReport r(1);
  auto at = [](const std::string& name, int left, const std::string& mode) {
    return "<TfrxMemoView Name=\"" + name + "\" Left=\"" + std::to_string(left) +
           "\" Top=\"30\" Width=\"80\" Height=\"18\" " + mode + " Text=\"" + name + "\"/>";
  };
  r.Prepare(Page(std::string("<TfrxReportTitle Name=\"Title\" Height=\"50\" Top=\"0\" Stretched=\"True\">") +
                 "<TfrxMemoView Name=\"Long\" Left=\"0\" Top=\"0\" Width=\"200\" Height=\"18\" StretchMode=\"smActualHeight\" "
                 "Text=\"один&#13;&#10;два&#13;&#10;три&#13;&#10;четыре\"/>" +
                 at("Always", 400, "") + at("Beside", 400, "ShiftMode=\"smWhenOverlapped\"") +
                 at("Under", 100, "ShiftMode=\"smWhenOverlapped\"") + at("Fixed", 0, "ShiftMode=\"smDontShift\"") +
                 "</TfrxReportTitle>" + Rows()));
  const auto pageHeld = r.report->PreviewPages()->Page(0);
  const frx::TPreparedPage& page = *pageHeld;
  const frx::TMemoItem* longText = EngineMemo(page, u"один\r\nдва\r\nтри\r\nчетыре");
  ASSERT_NE(longText, nullptr);
  const double grown = longText->Height - 18 * frx::kMmPerPixel, top = 10 + 30 * frx::kMmPerPixel;
  ASSERT_GT(grown, 5);
  const struct {
    const char16_t* name;
    bool moves;
  } cases[] = {{u"Always", true}, {u"Beside", false}, {u"Under", true}, {u"Fixed", false}};
  double bottom = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.name));
    const frx::TMemoItem* memo = EngineMemo(page, c.name);
    ASSERT_NE(memo, nullptr);
    EXPECT_NEAR(memo->Y, top + (c.moves ? grown : 0), 1e-6);
    bottom = std::max(bottom, memo->Y + memo->Height);
  }
  const frx::TMemoItem* row = EngineMemo(page, u"р1");
  ASSERT_NE(row, nullptr);
  EXPECT_NEAR(row->Y, bottom, 1e-6);
}

// A subreport printed on its parent's band stays inside it: the band grows to hold its rows and
// moves to the next page whole; one that is not flows on over the page's end.
TEST(Fr3Engine, ASubreportOnItsParentsBandMovesWithIt) {
  for (bool onParent : {false, true}) {
    SCOPED_TRACE(onParent);
    TRowsReport r(2);
    const std::string inner = "<TfrxReportPage Name=\"Inner\" PaperWidth=\"210\" PaperHeight=\"100\">" + Rows("Inner1", "", 0) +
                              "</TfrxReportPage>";
    const auto pages = r.Prepare(Page("<TfrxMasterData Name=\"M\" Height=\"250\" Top=\"0\" RowCount=\"1\">" + Memo("Before", "до") +
                                          "</TfrxMasterData><TfrxReportSummary Name=\"S\" Height=\"40\" Top=\"300\">"
                                          "<TfrxSubreport Name=\"Sub\" Left=\"20\" Top=\"0\" Width=\"300\" Height=\"20\" "
                                          "Page=\"Inner\" PrintOnParent=\"" + std::string(onParent ? "True" : "False") +
                                          "\"/></TfrxReportSummary>",
                                      "", inner));
    ASSERT_EQ(pages.size(), 2u);
    if (onParent) {
      EXPECT_EQ(pages, (std::vector<std::vector<String>>{{u"до"}, {u"р1", u"р2"}}));
      const frx::TMemoItem* second = EngineMemo(*r.report->PreviewPages()->Page(1), u"р2");
      ASSERT_NE(second, nullptr);
      EXPECT_NEAR(second->X, 10 + 20 * frx::kMmPerPixel, 1e-6);
      EXPECT_NEAR(second->Y, 10 + 38 * frx::kMmPerPixel, 1e-6);
    } else {
      EXPECT_EQ(pages, (std::vector<std::vector<String>>{{u"до", u"р1"}, {u"р2"}}));
    }
  }
}

namespace {

// The memo of the first page standing this far from the page's left edge, in template units.
const frx::TMemoItem* MemoAt(const frx::TPreparedPage& page, double left, double top) {
  for (const frx::TPageObject& object : page.Objects)
    if (const auto* memo = std::get_if<frx::TMemoItem>(&object);
        memo != nullptr && std::abs(memo->X - (10 + left * frx::kMmPerPixel)) < 1e-6 && memo->Y >= top)
      return memo;
  return nullptr;
}

}  // namespace

// Amounts of the currency type print and add exactly, as the original's currency does: the
// largest amount is no cent off in a field, a sum, an average, the least and greatest, and in
// the script's Format and FormatFloat; and a number wider than its text object prints smaller,
// or as marks where even half its size is too wide, never cut to another number.
TEST(Fr3Engine, AmountsPrintAndAddExactlyAndNumbersNeverPrintCut) {
  TDataModule module(nullptr);
  TdxMemData* amounts = Table(&module, u"dsAmounts", {{u"A", ftBCD}});
  for (std::int64_t scaled : {999999999999999900LL, 200LL}) Add(amounts, {{u"A", Variant(Currency::FromScaled(scaled))}});
  auto* report = new TfrxReport(&module);
  const std::string number = "DisplayFormat.FormatStr=\"%2.2n\" DisplayFormat.Kind=\"fkNumeric\" WordWrap=\"False\" HAlign=\"haRight\"";
  auto memo = [](const std::string& name, double left, double width, const std::string& text, const std::string& more,
                 double top = 0) {
    return "<TfrxMemoView Name=\"" + name + "\" Left=\"" + std::to_string(left) + "\" Top=\"" + std::to_string(top) +
           "\" Width=\"" + std::to_string(width) + "\" Height=\"18\" " + more + " Text=\"" + text + "\"/>";
  };
  const std::string field = "[dsAmounts.&#34;A&#34;]";
  report->LoadFromString(Page(
      "<TfrxMasterData Name=\"Rows\" Height=\"20\" Top=\"0\" DataSetName=\"dsAmounts\">" +
      memo("Wide", 0, 300, field, number) + memo("Tight", 320, 125, field, number) + memo("Narrow", 460, 40, field, number) +
      memo("Formatted", 520, 150, "[Format('%2.2n', [&#60;dsAmounts.&#34;A&#34;&#62;])]", "WordWrap=\"False\"") +
      "</TfrxMasterData><TfrxReportSummary Name=\"Totals\" Height=\"50\" Top=\"60\">" +
      memo("Sum", 0, 300, "[SUM(&#60;dsAmounts.&#34;A&#34;&#62;,Rows)]", number) +
      memo("Average", 320, 300, "[AVG(&#60;dsAmounts.&#34;A&#34;&#62;,Rows)]", number) +
      memo("Least", 0, 300, "[MIN(&#60;dsAmounts.&#34;A&#34;&#62;,Rows)]", number, 25) +
      memo("Greatest", 320, 300, "[MAX(&#60;dsAmounts.&#34;A&#34;&#62;,Rows)]", number, 25) +
      memo("Float", 640, 150, "[FormatFloat(',0.00', MAX(&#60;dsAmounts.&#34;A&#34;&#62;,Rows))]", "WordWrap=\"False\"", 25) +
      "</TfrxReportSummary>"));
  ASSERT_TRUE(report->PrepareReport());
  const std::vector<String> texts = EngineTexts(*report);
  for (const char16_t* expected : {u"99 999 999 999 999,99", u"0,02", u"100 000 000 000 000,01", u"50 000 000 000 000,01"})
    EXPECT_GE(std::count(texts.begin(), texts.end(), Thousands(expected)), 1)
        << rtl::StringToUtf8(expected) << "\n" << ::testing::PrintToString(texts);
  // The field in its three widths, Format's and FormatFloat's: five times the largest amount.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), Thousands(u"99 999 999 999 999,99")), 5) << ::testing::PrintToString(texts);

  const frx::TPreparedDocument& doc = report->PreviewPages()->Document();
  ASSERT_FALSE(doc.Pages.empty());
  const frx::TMemoItem* wide = MemoAt(doc.Pages[0], 0, 0);
  const frx::TMemoItem* tight = MemoAt(doc.Pages[0], 320, 0);
  const frx::TMemoItem* narrow = MemoAt(doc.Pages[0], 460, 0);
  ASSERT_TRUE(wide != nullptr && tight != nullptr && narrow != nullptr);
  EXPECT_EQ(tight->Text, wide->Text);
  const double size = doc.Fonts[static_cast<std::size_t>(wide->Font)].Size;
  const double smaller = doc.Fonts[static_cast<std::size_t>(tight->Font)].Size;
  EXPECT_LT(smaller, size);
  EXPECT_GE(smaller * 2, size);
  EXPECT_FALSE(narrow->Text.empty());
  EXPECT_EQ(narrow->Text.find_first_not_of(u'#'), String::npos) << rtl::StringToUtf8(narrow->Text);
}

// A field named alone in a text, by a data band's DataField, or alone in a sum is read without the
// interpreter: each prints and adds what the interpreter gives for the same field in brackets,
// whatever its type, format or emptiness.
TEST(Fr3Engine, AFieldReadDirectlyPrintsWhatTheInterpreterGives) {
  TDataModule module(nullptr);
  TdxMemData* rows = Table(&module, u"dsRows",
                           {{u"TEXT", ftString}, {u"N", ftInteger}, {u"F", ftFloat}, {u"D", ftDateTime}, {u"A", ftBCD}});
  Add(rows, {{u"TEXT", u"Страхователь 1"}, {u"N", 7}, {u"F", 1234.5}, {u"D", Variant::FromDateTime(46000.25)},
             {u"A", Variant(Currency::FromScaled(123456700))}});
  Add(rows, {{u"TEXT", u""}});
  Add(rows, {{u"TEXT", u"Ёж"}, {u"N", -3}, {u"F", -0.005}, {u"D", Variant::FromDateTime(1)},
             {u"A", Variant(Currency::FromScaled(-5))}});
  const std::pair<const char*, const char*> fields[] = {
      {"TEXT", ""},
      {"N", ""},
      {"F", "DisplayFormat.FormatStr=\"%2.2f\" DisplayFormat.Kind=\"fkNumeric\""},
      {"D", "DisplayFormat.FormatStr=\"dd.mm.yyyy\" DisplayFormat.Kind=\"fkDateTime\""},
      {"A", "DisplayFormat.FormatStr=\"%2.2n\" DisplayFormat.Kind=\"fkNumeric\""}};
  // Direct: ds."F", <ds."F">, DataField, ds."f" (the field's name in other letters); through the
  // interpreter: (<ds."F">).
  constexpr int kForms = 5;
  std::string band, sums;
  int k = 0;
  for (const auto& [name, format] : fields) {
    const std::string f = name, top = std::to_string(20 * k++);
    auto memo = [&](int form, const std::string& text, const std::string& more = "") {
      return "<TfrxMemoView Name=\"M" + f + std::to_string(form) + "\" Left=\"" + std::to_string(150 * form) + "\" Top=\"" + top +
             "\" Width=\"140\" Height=\"18\" " + format + " " + more + " Text=\"" + text + "\"/>";
    };
    band += memo(0, "[dsRows.&#34;" + f + "&#34;]") + memo(1, "[&#60;dsRows.&#34;" + f + "&#34;&#62;]") +
            memo(2, "", "DataSet=\"dsRows\" DataSetName=\"dsRows\" DataField=\"" + f + "\"") +
            memo(3, "[dsRows.&#34;" + rtl::StringToUtf8(LowerCase(rtl::Utf8ToString(f))) + "&#34;]") +
            memo(4, "[(&#60;dsRows.&#34;" + f + "&#34;&#62;)]");
    if (f == "N" || f == "F" || f == "A")
      for (const char* kind : {"SUM", "MIN"})
        sums += "<TfrxMemoView Name=\"S" + f + kind + "0\" Left=\"0\" Top=\"0\" Width=\"140\" Height=\"18\" " + format + " Text=\"[" +
                kind + "(&#60;dsRows.&#34;" + f + "&#34;&#62;,Rows)]\"/><TfrxMemoView Name=\"S" + f + kind +
                "1\" Left=\"150\" Top=\"0\" Width=\"140\" Height=\"18\" " + format + " Text=\"[" + kind + "((&#60;dsRows.&#34;" + f +
                "&#34;&#62;),Rows)]\"/>";
  }
  auto* report = new TfrxReport(&module);
  report->LoadFromString(Page("<TfrxMasterData Name=\"Rows\" Height=\"100\" Top=\"0\" DataSetName=\"dsRows\">" + band +
                              "</TfrxMasterData><TfrxReportSummary Name=\"Totals\" Height=\"20\" Top=\"120\">" + sums +
                              "</TfrxReportSummary>", "PaperHeight=\"400\""));
  ASSERT_TRUE(report->PrepareReport());
  std::vector<String> texts;
  for (const frx::TPreparedPage& page : report->PreviewPages()->Document().Pages)
    for (const frx::TPageObject& object : page.Objects)
      if (const auto* memo = std::get_if<frx::TMemoItem>(&object)) texts.push_back(memo->Text);
  // Three rows of five fields in their four forms, then six sums in their two.
  ASSERT_EQ(texts.size(), 3u * 5 * kForms + 6 * 2) << ::testing::PrintToString(texts);
  for (std::size_t i = 0; i < 3 * 5 * kForms; i += kForms)
    for (std::size_t form = 0; form + 1 < kForms; ++form) EXPECT_EQ(texts[i + form], texts[i + kForms - 1]) << i;
  for (std::size_t i = 3 * 5 * kForms; i < texts.size(); i += 2) EXPECT_EQ(texts[i], texts[i + 1]) << i;
  for (const String& expected : {String(u"Страхователь 1"), String(u"1234,50"), String(u"09.12.2025"), Thousands(u"12 345,67"),
                                 String(u"-0,01")})
    EXPECT_TRUE(Shows(texts, expected)) << rtl::StringToUtf8(expected) << "\n" << ::testing::PrintToString(texts);
}

// The numbers and dates of a column that come again are formatted once in a run; a column of values
// that mostly differ is formatted row by row: either way every row prints what the formatter gives.
TEST(Fr3Engine, NumbersAndDatesOfAColumnPrintAsTheFormatterPrintsThem) {
  TDataModule module(nullptr);
  TdxMemData* rows = Table(&module, u"dsRows", {{u"F", ftFloat}, {u"D", ftDateTime}, {u"N", ftInteger}});
  constexpr int kRows = 6000;
  // Ten amounts over and over, then each its own; thirty days; each number its own.
  auto amount = [](int i) { return i < 3000 ? (i % 10) * 1.25 - 3 : i * 0.01; };
  for (int i = 0; i < kRows; ++i)
    Add(rows, {{u"F", amount(i)}, {u"D", Variant::FromDateTime(45000 + i % 30 + 0.5)}, {u"N", i * 1000}});
  const frx::TDisplayFormat formats[] = {{frx::TDisplayKind::dkNumeric, u"%2.2f", {}, {}},
                                         {frx::TDisplayKind::dkDateTime, u"dd.mm.yyyy", {}, {}},
                                         {frx::TDisplayKind::dkNumeric, u"%2.2n", {}, {}}};
  std::string band;
  int k = 0;
  for (const auto& [name, format] : {std::pair{"F", "DisplayFormat.FormatStr=\"%2.2f\" DisplayFormat.Kind=\"fkNumeric\""},
                                     std::pair{"D", "DisplayFormat.FormatStr=\"dd.mm.yyyy\" DisplayFormat.Kind=\"fkDateTime\""},
                                     std::pair{"N", "DisplayFormat.FormatStr=\"%2.2n\" DisplayFormat.Kind=\"fkNumeric\""}})
    band += "<TfrxMemoView Name=\"M" + std::string(name) + "\" Left=\"" + std::to_string(200 * k++) +
            "\" Top=\"0\" Width=\"190\" Height=\"18\" " + format + " Text=\"[dsRows.&#34;" + name + "&#34;]\"/>";
  auto* report = new TfrxReport(&module);
  report->LoadFromString(Page("<TfrxMasterData Name=\"Rows\" Height=\"20\" Top=\"0\" DataSetName=\"dsRows\">" + band + "</TfrxMasterData>"));
  ASSERT_TRUE(report->PrepareReport());
  std::vector<String> texts;
  for (const frx::TPreparedPage& page : report->PreviewPages()->Document().Pages)
    for (const frx::TPageObject& object : page.Objects)
      if (const auto* memo = std::get_if<frx::TMemoItem>(&object)) texts.push_back(memo->Text);
  ASSERT_EQ(texts.size(), 3u * kRows);
  for (int i = 0; i < kRows; ++i) {
    const Variant values[] = {amount(i), Variant::FromDateTime(45000 + i % 30 + 0.5), i * 1000};
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(texts[static_cast<std::size_t>(3 * i + c)], frx::FormatDisplayValue(values[c], formats[c])) << "row " << i << ", column " << c;
  }
}
