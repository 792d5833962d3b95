// Prepared pages through streams and ".fp3" files, and prepared pages of outside origin that are
// not what they claim.
#include "Platform/Report/PagePainter.h"
#include "Platform/Report/ReportErrors.h"
#include "BoundedRun.h"
#include "TestText.h"
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace report_test;

namespace {

std::vector<String> Recording(const frx::TPreparedDocument& document) {
  frx::TRecordingPainter painter;
  frx::PaintAll(document, painter);
  return painter.Calls();
}

frx::TPreparedDocument Sample() {
  frx::TPreparedDocument doc;
  frx::TFontSpec bold;
  bold.Bold = true;
  bold.Size = 12.5;
  bold.Color = 0x102030;
  const int plain = doc.AddFont(frx::TFontSpec());
  const int strong = doc.AddFont(bold);
  for (int i = 0; i < 3; ++i) {
    frx::TPreparedPage& page = doc.Pages.emplace_back();
    page.Texts.push_back({10.25, 20.5, strong, u"Заголовок <&> \"кавычки\" 'и' \t табуляция"});
    page.Texts.push_back({10, 30, plain, u"стр. " + IntToStr(i + 1)});
    page.Lines.push_back({10, 11, 199.97, 11, 0.3, 0xFF0000});
    page.Rects.push_back({10, 40, 100, 8, 0.2, 0});
  }
  doc.Pages[2].Width = 296.97;
  doc.Pages[2].Height = 209.97;
  return doc;
}

}  // namespace

// What a prepared report keeps of pages: their sizes, texts and lines where they were (the earlier
// engine's rectangles come back as rectangle shapes, a tab as the space it is drawn as).
std::vector<String> Kept(std::vector<String> calls) {
  std::vector<String> kept;
  for (String& call : calls) {
    if (call.find(u"rect ") == 0 || call.find(u"polygon ") == 0) continue;
    for (char16_t& c : call)
      if (c == u'\t') c = u' ';
    kept.push_back(std::move(call));
  }
  return kept;
}

TEST(Report, PreparedPagesSavedAndLoadedPaintTheSame) {
  frx::TfrxPreviewPages pages;
  pages.Document() = Sample();
  const std::vector<String> before = Kept(Recording(pages.Document()));

  // Our earlier form paints exactly the same.
  frx::TPreparedDocument earlier;
  earlier.Read(pages.Document().Write());
  EXPECT_EQ(Recording(earlier), Recording(pages.Document()));

  TMemoryStream stream;
  pages.SaveToStream(stream);
  frx::TfrxPreviewPages fromStream;
  stream.Seek(0, soFromEnd);  // loading reads from the start whatever the position
  fromStream.LoadFromStream(stream);
  EXPECT_EQ(Kept(Recording(fromStream.Document())), before);

  TempDir dir;
  const String file = rtl::Utf8ToString(dir.Path("отчет.fp3"));
  pages.SaveToFile(file);
  frx::TfrxPreviewPages fromFile;
  fromFile.LoadFromFile(file);
  EXPECT_EQ(Kept(Recording(fromFile.Document())), before);
  // The same fonts, in the order the pages use them.
  const std::vector<frx::TFontSpec> fonts = fromFile.Document().Loaded().Fonts;
  EXPECT_EQ(fonts.size(), pages.Document().Fonts.size());
  for (const frx::TFontSpec& font : pages.Document().Fonts) EXPECT_NE(std::find(fonts.begin(), fonts.end(), font), fonts.end());

  // A missing file is no error: the pages are empty.
  fromFile.LoadFromFile(rtl::Utf8ToString(dir.Path("нет.fp3")));
  EXPECT_EQ(fromFile.Count(), 0);
}

// The slices and areas of charts are polygons: our form keeps their corners, and a polygon of
// corners that are not numbers is refused.
TEST(Report, PolygonsKeepTheirCornersInPreparedPages) {
  frx::TPreparedDocument doc;
  frx::TShapeItem slice;
  slice.Kind = frx::TShapeKind::skPolygon;
  slice.X = 20.5, slice.Y = 30.25, slice.Width = 40, slice.Height = 25;
  slice.Fill = 0xFF0000;
  slice.Frame.Pen.Color = frx::kNoColor;
  slice.Points = {{0, 25}, {40, 0}, {40, 25}, {12.5, 18.75}};
  doc.Pages.emplace_back().Objects.push_back(slice);
  frx::TPreparedDocument read;
  read.Read(doc.Write());
  const std::vector<String> calls = Recording(read);
  EXPECT_EQ(calls, Recording(doc));
  EXPECT_NE(std::find_if(calls.begin(), calls.end(), [](const String& c) { return c.starts_with(u"polygon "); }), calls.end())
      << ::testing::PrintToString(calls);
  for (const char* points : {"1,2 x", "1;2", "1,2 3,1e9"}) {
    SCOPED_TRACE(points);
    frx::TPreparedDocument bad;
    const std::string xml = "<PreparedReport version=\"1\"><Page width=\"210\" height=\"297\"><S x=\"1\" y=\"1\" w=\"5\" h=\"5\" "
                            "kind=\"polygon\" pts=\"" + std::string(points) + "\"/></Page></PreparedReport>";
    try {
      bad.Read(xml);
      ADD_FAILURE() << "read";
    } catch (const EfrxError& e) {
      EXPECT_NE(e.Message().find(u"неверные точки многоугольника"), String::npos) << rtl::StringToUtf8(e.Message());
    }
  }
}

TEST(Report, BadPreparedPagesGiveClearErrorsAndKeepWhatWasLoaded) {
  const std::string head = "<PreparedReport version=\"1\"><Font name=\"Arial\" size=\"10\"/>";
  struct TCase {
    std::string xml;
    const char16_t* error;
  } cases[] = {
      {"<PreparedReport version=\"1\"><Page", u"неверный XML"},
      {"", u"неверный XML"},
      {"<TfrxReport/>", u"не является подготовленным отчетом"},
      {"<PreparedReport version=\"2\"/>", u"другой версии"},
      {head + "<Page width=\"210\" height=\"297\"><T x=\"1\" y=\"2\" f=\"1\">a</T></Page></PreparedReport>", u"значение f=\"1\""},
      {head + "<Page width=\"210\" height=\"297\"><T x=\"nan\" y=\"2\" f=\"0\">a</T></Page></PreparedReport>", u"значение x=\"nan\""},
      {head + "<Page width=\"210\" height=\"297\"><T x=\"1e308\" y=\"2\" f=\"0\">a</T></Page></PreparedReport>", u"значение x="},
      {head + "<Page width=\"210\" height=\"inf\"/></PreparedReport>", u"значение height=\"inf\""},
      {head + "<Page width=\"0\" height=\"297\"/></PreparedReport>", u"значение width=\"0\""},
      {head + "<Page height=\"297\"/></PreparedReport>", u"нет атрибута width"},
      {head + "<Page width=\"210\" height=\"297\"><L x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\" w=\"-1\"/></Page></PreparedReport>", u"значение w=\"-1\""},
      {head + "<Page width=\"210\" height=\"297\"><R x=\"0\" y=\"0\" w=\"1\" h=\"1\" c=\"red\"/></Page></PreparedReport>", u"цвет red"},
      {head + "<Page width=\"210\" height=\"297\"><Image/></Page></PreparedReport>", u"неизвестный объект"},
      {"<PreparedReport version=\"1\"><Font name=\"Нет Такого Шрифта\" size=\"10\"/></PreparedReport>", u"шрифт \"Нет Такого Шрифта\" не установлен"},
      {"<PreparedReport version=\"1\"><Font name=\"Arial\" size=\"0\"/></PreparedReport>", u"значение size=\"0\""},
      {head + "<Page width=\"210\" height=\"297\"><T x=\"1\" y=\"2\" f=\"0\">" + std::string(70000, 'x') + "</T></Page></PreparedReport>", u"текст длиннее 65536"},
  };
  for (const TCase& c : cases) {
    frx::TfrxPreviewPages pages;
    pages.Document() = Sample();
    TStringStream stream(c.xml);
    try {
      pages.LoadFromStream(stream);
      ADD_FAILURE() << c.xml.substr(0, 200);
    } catch (const EfrxError& e) {
      EXPECT_NE(e.Message().find(c.error), String::npos) << rtl::StringToUtf8(e.Message());
      EXPECT_EQ(e.Message().rfind(u"Подготовленный отчет", 0) == 0 || e.Message().rfind(u"Файл", 0) == 0, true)
          << rtl::StringToUtf8(e.Message());
    }
    EXPECT_EQ(Recording(pages.Document()), Recording(Sample()));
  }
}

// Template files: our own format read back as written; other files refused with a reason.
TEST(Report, TemplatesRoundTripAndBadOnesAreRefused) {
  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  const char* fixtures = std::getenv("VESK_TEST_FIXTURES");
  ASSERT_NE(fixtures, nullptr);
  const std::string defaults = std::string(fixtures) + "/../../src/Platform/Report/defaults/DefaultTemplate.fr3";
  ASSERT_TRUE(report->LoadFromFile(rtl::Utf8ToString(defaults), true));
  ASSERT_EQ(report->Model()->Pages().size(), 1u);
  const frx::fr3::TfrxReportPage& page = *report->Model()->Pages()[0];
  EXPECT_EQ(page.Name, u"Page1");
  EXPECT_EQ(page.PaperWidth, 209.97);
  EXPECT_EQ(page.PaperHeight, 296.97);
  EXPECT_EQ(page.LeftMargin + page.TopMargin + page.RightMargin + page.BottomMargin, 40);
  EXPECT_TRUE(page.Bands().empty());
  ASSERT_TRUE(report->PrepareReport());
  ASSERT_EQ(report->PreviewPages()->Count(), 1);
  EXPECT_EQ(report->PreviewPages()->Page(0)->Width, 209.97);

  const std::string full = Template(R"(<Band kind="MasterData" name="M" height="6" dataSet="dsA">
      <Text name="T" left="1.5" width="50" height="6" font="Times New Roman" size="9" bold="1" italic="1" color="#112233"
            align="right" valign="center" wordWrap="1" frame="1" lineWidth="0.3">a {dsA.B} &lt;c&gt;
второй</Text><Line name="L" width="-5" height="2" color="#FF0000"/><Rect name="R" width="5" height="2"/></Band>
      <Band kind="DetailData" name="D" height="6" dataSet="dsB" link="A_ID=ID;B = C"/>)");
  report->LoadFromString(full);
  const std::string written = frx::WriteTemplate(report->Template());
  EXPECT_EQ(frx::WriteTemplate(frx::ReadTemplate(written)), written);
  EXPECT_EQ(report->Template().Pages[0].Bands[1].Links, (std::vector<std::pair<String, String>>{{u"A_ID", u"ID"}, {u"B", u"C"}}));
  EXPECT_EQ(report->Template().Pages[0].Bands[0].Objects[0].Text, u"a {dsA.B} <c>\nвторой");

  TempDir dir;
  EXPECT_FALSE(report->LoadFromFile(rtl::Utf8ToString(dir.Path("нет.fr3"))));
  EXPECT_TRUE(report->Template().Pages.empty());
  EXPECT_THROW(report->LoadFromFile(rtl::Utf8ToString(dir.Path("нет.fr3")), true), EfrxError);

  const std::string band = "<Band kind=\"MasterData\" name=\"M\" height=\"6\" dataSet=\"dsA\">";
  struct TCase {
    std::string xml;
    const char16_t* error;
  } cases[] = {
      {"<TfrxReport Version=\"3.20\"/>", u"FastReport не содержит страниц для печати"},
      {"<PrintTemplate version=\"1\"><Page>", u"неверный XML"},
      {"<html/>", u"не является шаблоном отчета"},
      {Template("<Band kind=\"Child\" height=\"5\"/>"), u"неизвестный вид бэнда \"Child\""},
      {Template("<Band kind=\"MasterData\" height=\"5\"/>"), u"не указан набор данных"},
      {Template(band + "<Text font=\"Нет Такого\">a</Text></Band>"), u"шрифт \"Нет Такого\" не установлен"},
      {Template(band + "<Text width=\"nan\">a</Text></Band>"), u"значение width=\"nan\""},
      {Template(band + "<Text left=\"1e9\">a</Text></Band>"), u"значение left=\"1e9\""},
      {Template(band + "<Text size=\"1000\">a</Text></Band>"), u"значение size=\"1000\""},
      {Template(band + "<Text>" + std::string(70000, 'a') + "</Text></Band>"), u"текст длиннее"},
      {Template(band + "<Barcode/></Band>"), u"неизвестный объект"},
      {Template("<Band kind=\"PageHeader\" height=\"500\"/>"), u"значение height=\"500\""},
      {Template("<Band kind=\"DetailData\" height=\"5\" dataSet=\"dsA\" link=\"=X\"/>"), u"связь \"=X\""},
  };
  for (const TCase& c : cases) {
    report->LoadFromString(full);
    try {
      report->LoadFromString(c.xml);
      ADD_FAILURE() << c.xml.substr(0, 200);
    } catch (const EfrxError& e) {
      EXPECT_NE(e.Message().find(c.error), String::npos) << rtl::StringToUtf8(e.Message());
    }
    EXPECT_EQ(frx::WriteTemplate(report->Template()), written);  // the report is as it was
  }
}

// Whatever page a template reads, its saved form reads back: a margin left out is held to the
// same bounds as one written.
TEST(Report, TemplatePagesThatReadAlsoReadBackAfterSaving) {
  struct TCase {
    const char* attributes;
    bool reads;
  } cases[] = {
      {R"(width="15" height="100" leftMargin="0")", false},
      {R"(width="100" height="15" topMargin="0" bottomMargin="1")", true},
      {R"(width="100" height="15" topMargin="0")", false},
      {R"(width="25" height="25")", true},
      {R"(width="19" height="100" leftMargin="0" rightMargin="9.5")", true},
      {R"(width="10" height="10" leftMargin="0" rightMargin="0" topMargin="0" bottomMargin="0")", true},
  };
  for (const TCase& c : cases) {
    const char* attributes = c.attributes;
    const std::string xml = std::string("<PrintTemplate version=\"1\"><Page name=\"P\" ") + attributes + "/></PrintTemplate>";
    std::string written;
    try {
      written = frx::WriteTemplate(frx::ReadTemplate(xml));
    } catch (const EfrxError& e) {
      EXPECT_FALSE(c.reads) << attributes << ": " << rtl::StringToUtf8(e.Message());
      EXPECT_NE(e.Message().find(u"по умолчанию"), String::npos) << attributes << ": " << rtl::StringToUtf8(e.Message());
      continue;
    }
    EXPECT_TRUE(c.reads) << attributes;
    try {
      EXPECT_EQ(frx::WriteTemplate(frx::ReadTemplate(written)), written) << attributes;
    } catch (const EfrxError& e) {
      ADD_FAILURE() << attributes << " reads, but its saved form does not: " << rtl::StringToUtf8(e.Message());
    }
  }
}

// Crafted prepared pages are refused while they are read, before a tree of their elements is
// built: within 100 MB, from a file and from a stream alike.
TEST(Report, CraftedPreparedPagesAreRefusedWithinAMemoryBudget) {
  const std::string head = "<PreparedReport version=\"1\"><Font name=\"Arial\" size=\"10\"/><Page width=\"210\" height=\"297\">";
  auto repeated = [&head](const std::string& item, std::size_t bytes) {
    return head + testing_support::Repeated(item, bytes / item.size()) + "</Page></PreparedReport>";
  };
  struct TCase {
    const char* name;
    std::string xml;
    const char* error;
  } cases[] = {
      {"small elements", repeated("<R/>", std::size_t{32} << 20), "слишком много элементов"},
      {"attributes", "<PreparedReport version=\"1\"><Page width=\"210\" height=\"297\"><R" + testing_support::Repeated(" a=\"\"", 6500000) + "/></Page></PreparedReport>",
       "слишком много элементов"},
      {"past the file bound", head, "файл слишком велик"},
  };
  TempDir dir;
  for (const TCase& c : cases) {
    const std::string file = dir.Path("crafted.fp3");
    std::ofstream(file, std::ios::binary) << c.xml;
    TMemoryStream stream;
    stream.WriteBuffer(c.xml.data(), static_cast<std::int64_t>(c.xml.size()));
    if (c.xml == head) {  // a file of text past the bound, its tail a hole
      std::filesystem::resize_file(file, std::size_t{130} << 20);
      stream.SetSize(std::int64_t{130} << 20);
    }
    for (bool fromFile : {true, false}) {
      const bounded::TResult result = bounded::Run(
          [&] {
            frx::TfrxPreviewPages pages;
            if (fromFile)
              pages.LoadFromFile(rtl::Utf8ToString(file));
            else
              pages.LoadFromStream(stream);
            return std::string("read");
          },
          std::size_t{100} << 20);
      EXPECT_EQ(result.End, bounded::TEnd::Threw) << c.name << (fromFile ? " (file): " : " (stream): ") << bounded::Name(result.End);
      EXPECT_NE(result.Message.find(c.error), std::string::npos) << c.name << ": " << result.Message;
    }
  }
}
