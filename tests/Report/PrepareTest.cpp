// Preparing templates over memory tables: bands, pages, expressions and the errors of bad input.
#include "Platform/Report/PagePainter.h"
#include "Platform/Report/ReportLayout.h"
#include "Platform/Report/ReportErrors.h"
#include "BoundedRun.h"
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace report_test;

namespace {

struct TClientsReport {
  TDataModule module{nullptr};
  TdxMemData* clients = Table(&module, u"dsClients", {{u"CLIENT_ID", ftInteger}, {u"NAME", ftString}});
  TdxMemData* contracts =
      Table(&module, u"dsContracts", {{u"CLIENT_ID", ftInteger}, {u"NUMBER", ftString}, {u"PREMIUM", ftFloat}});
  TfrxReport* report = new TfrxReport(&module);

  TClientsReport() {
    // Contracts are listed out of client order: the detail band picks its master's by the link.
    for (int c = 1; c <= 3; ++c) Add(clients, {{u"CLIENT_ID", c}, {u"NAME", u"Клиент " + IntToStr(c)}});
    for (int k = 1; k <= 5; ++k)
      for (int c = 3; c >= 1; --c)
        Add(contracts, {{u"CLIENT_ID", c}, {u"NUMBER", u"Д" + IntToStr(c * 10 + k)}, {u"PREMIUM", 100.5 * k}});
    report->SetReportDate(46000);  // 9 December 2025
  }

  std::vector<std::vector<String>> Texts() {
    frx::TRecordingPainter painter;
    frx::PaintAll(report->PreviewPages()->Document(), painter);
    return painter.PageTexts();
  }
};

// Page 100 mm high, 10 mm margins: the page footer (8 mm) leaves 62 mm below the page header (10 mm).
const std::string kBands = R"(
<Band kind="ReportTitle" name="Title" height="10"><Text name="TitleText" width="190" height="8">Реестр на {Date}</Text></Band>
<Band kind="PageHeader" name="Header" height="10"><Text name="HeaderText" width="190" height="8">Страховая компания</Text></Band>
<Band kind="MasterData" name="Master" height="10" dataSet="dsClients">
  <Text name="ClientName" width="190" height="8" frame="1">{dsClients.NAME}</Text></Band>
<Band kind="DetailData" name="Detail" height="6" dataSet="dsContracts" link="CLIENT_ID=CLIENT_ID">
  <Text name="Number" left="5" width="40" height="6">{dsContracts.NUMBER + ': ' + dsContracts.PREMIUM}</Text></Band>
<Band kind="PageFooter" name="Footer" height="8"><Text name="PageNo" width="190" height="6" align="right">стр. {Page} из {TotalPages}</Text></Band>
)";

// The lines of the page's texts as every painter draws them.
std::vector<frx::TTextRun> Runs(const frx::TPreparedDocument& document, std::size_t page) {
  std::vector<frx::TTextRun> runs;
  frx::TTextMeasurer measurer;
  for (const frx::TPageObject& object : document.Pages.at(page).Objects)
    if (const auto* memo = std::get_if<frx::TMemoItem>(&object)) {
      const frx::TTextLayout layout = frx::LayoutText(*memo, document.Fonts.at(static_cast<std::size_t>(memo->Font)), measurer);
      runs.insert(runs.end(), layout.Runs.begin(), layout.Runs.end());
    }
  return runs;
}

}  // namespace

// Title once, page header and footer on every page, details under their master, and a master row
// that does not fit at the bottom of a page starts the next one whole.
TEST(Report, PreparesBandsIntoPagesWithHeadersFootersAndPageCount) {
  TClientsReport r;
  r.report->LoadFromString(Template(kBands, 100));
  ASSERT_TRUE(r.report->PrepareReport(true));
  const std::vector<std::vector<String>> expected = {
      {u"Страховая компания", u"Реестр на 09.12.2025", u"Клиент 1", u"Д11: 100,5", u"Д12: 201", u"Д13: 301,5",
       u"Д14: 402", u"Д15: 502,5", u"Клиент 2", u"стр. 1 из 3"},
      {u"Страховая компания", u"Д21: 100,5", u"Д22: 201", u"Д23: 301,5", u"Д24: 402", u"Д25: 502,5", u"Клиент 3",
       u"Д31: 100,5", u"Д32: 201", u"Д33: 301,5", u"стр. 2 из 3"},
      {u"Страховая компания", u"Д34: 402", u"Д35: 502,5", u"стр. 3 из 3"},
  };
  EXPECT_EQ(r.Texts(), expected);
  // Every band lies whole between the page header and the page footer.
  for (const frx::TPreparedPage& page : r.report->PreviewPages()->Document().Pages)
    for (const frx::TRectItem& frame : page.Rects) {
      EXPECT_GE(frame.Y, 20 - 1e-9);
      EXPECT_LE(frame.Y + frame.Height, 82 + 1e-9);
    }
  // Preparing again replaces the pages; keeping the last report adds to them.
  r.report->PrepareReport(true);
  EXPECT_EQ(r.report->PreviewPages()->Count(), 3);
  r.report->PrepareReport(false);
  EXPECT_EQ(r.report->PreviewPages()->Count(), 6);
}

TEST(Report, MasterRowThatDoesNotFitMovesWhole) {
  TClientsReport r;
  // A 14 mm title leaves client 2's row 8 mm below client 1's rows: it would end 2 mm into the footer.
  std::string bands = kBands;
  bands.replace(bands.find("height=\"10\""), 11, "height=\"14\"");
  r.report->LoadFromString(Template(bands, 100));
  r.report->PrepareReport(true);
  const auto texts = r.Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0].back(), u"стр. 1 из 3");
  EXPECT_EQ(texts[0][texts[0].size() - 2], u"Д15: 502,5");  // client 2 did not fit under it
  EXPECT_EQ(texts[1][1], u"Клиент 2");
}

namespace {

struct TCallLog {
  String name;
  std::vector<TVarType> types;
  std::vector<String> values;
};

}  // namespace

// Expressions, one object each, over the first client.
TEST(Report, ExpressionsEvaluateFieldsLiteralsSumsAndDeclaredFunctions) {
  struct TCase {
    const char* text;
    const char16_t* expected;  // nullptr: an error whose message holds `error`
    const char16_t* error;
  } cases[] = {
      {"{dsClients.NAME}", u"Клиент 1", nullptr},
      {"Клиент: {dsclients.name}!", u"Клиент: Клиент 1!", nullptr},
      {"{'Дог''овор' + \" №\" + 5}", u"Дог'овор №5", nullptr},
      {"{2 + 3} {1.5 + 1}", u"5 2,5", nullptr},
      {"{dsClients.NAME + ' (' + dsClients.CLIENT_ID + ')'}", u"Клиент 1 (1)", nullptr},
      {"{GetClientAddress(dsClients.CLIENT_ID, '2', 4.6)}", u"GETCLIENTADDRESS 1|2|5", nullptr},
      {"{MonthToText('15.03.2025')}", u"MONTHTOTEXT 15.03.2025", nullptr},
      {"Клиент: {dsNobody.NAME}!", u"Клиент: !", nullptr},  // a data set the program does not have
      {"[{Undeclared(1)}]", nullptr, u"неизвестный идентификатор «Undeclared»"},
      {"[{SomeName}]", nullptr, u"неизвестный идентификатор «SomeName»"},
      {"{{литерал}", u"{литерал}", nullptr},
      {"{dsClients.NOSUCH}", nullptr, u"поле \"NOSUCH\" не найдено в наборе данных \"dsClients\"."},
      {"{MonthToText('не дата')}", nullptr, u"значение «не дата» нельзя преобразовать в тип TDateTime"},
      {"{GetClientAddress(1, 2)}", nullptr, u"неверное число параметров при вызове «GetClientAddress»"},
      {"{dsClients.NAME", u"Клиент 1", nullptr},  // the conversion closes what the old form left open
      {"{1 +}", nullptr, u"Объект \"Probe\" (бэнд \"Master\"): Ошибка в выражении «1 +»"},
  };
  for (const TCase& c : cases) {
    TClientsReport r;
    std::vector<TCallLog> calls;
    ASSERT_TRUE(r.report->AddFunction(u"function GetClientAddress(aClientID: Extended;aStart,aLength: Integer)", u"Ядро",
                                      u"Возвращает адрес клиента по его ClientID"));
    ASSERT_TRUE(r.report->AddFunction(u"function MonthToText(aDate: TDateTime)", u"Ядро", u""));
    r.report->OnUserFunction = [&](const String& name, Variant& params) -> Variant {
      String out = name;
      for (int i = VarArrayLowBound(params, 1); i <= VarArrayHighBound(params, 1); ++i) {
        out += (i == 0 ? u" " : u"|") + (params[i].VarType() == varDate ? DateToStr(params[i].AsDateTime()) : VarToStr(params[i]));
      }
      return out;
    };
    std::string text = c.text;
    for (std::size_t at = 0; (at = text.find('"', at)) != std::string::npos; at += 6) text.replace(at, 1, "&quot;");
    r.clients->First();
    r.report->LoadFromString(Template("<Band kind=\"MasterData\" name=\"Master\" height=\"10\" dataSet=\"dsClients\">"
                                      "<Text name=\"Probe\" width=\"190\" height=\"8\">" + text + "</Text></Band>"));
    SCOPED_TRACE(c.text);
    if (c.expected != nullptr) {
      ASSERT_NO_THROW(r.report->PrepareReport());
      EXPECT_EQ(r.Texts().at(0).at(0), String(c.expected));
    } else {
      try {
        r.report->PrepareReport();
        ADD_FAILURE() << "no error";
      } catch (const EfrxError& e) {
        EXPECT_NE(e.Message().find(c.error), String::npos) << rtl::StringToUtf8(e.Message());
      }
    }
  }
}

// A failed preparation keeps the pages of the last one.
TEST(Report, FailedPreparationKeepsThePreviousPages) {
  TClientsReport r;
  r.report->LoadFromString(Template(kBands, 100));
  r.report->PrepareReport();
  r.report->LoadFromString(Template("<Band kind=\"MasterData\" name=\"M\" height=\"5\" dataSet=\"dsClients\">"
                                    "<Text name=\"T\" width=\"10\" height=\"5\">{dsClients.GONE}</Text></Band>"));
  EXPECT_THROW(r.report->PrepareReport(), EfrxError);
  EXPECT_EQ(r.report->PreviewPages()->Count(), 3);
}

// Word wrap, alignment and cut lines, measured with the fonts the PDF gets.
TEST(Report, TextWrapsAlignsAndIsCutAtTheObjectsBottom) {
  TClientsReport r;
  r.report->LoadFromString(Template(R"(<Band kind="ReportTitle" name="T" height="30">
    <Text name="Wrapped" left="0" width="30" height="9" size="10" wordWrap="1">раз два три четыре пять шесть семь</Text>
    <Text name="Right" left="100" width="50" height="6" size="10" align="right">справа</Text>
    <Text name="Centered" left="100" top="10" width="50" height="6" size="10" align="center">центр</Text></Band>)"));
  r.report->PrepareReport();
  const std::vector<frx::TTextRun> runs = Runs(r.report->PreviewPages()->Document(), 0);
  frx::TTextMeasurer measure;
  std::vector<String> wrapped;
  for (const frx::TTextRun& run : runs)
    if (run.X < 50) wrapped.push_back(run.Text);
  // Two lines fit in 9 mm of 10-point text; the rest is cut.
  EXPECT_EQ(wrapped, (std::vector<String>{u"раз два три", u"четыре пять"}));
  for (const frx::TTextRun& run : runs) {
    // Ten points are 13 pixels of the template, drawn as 9.75 points.
    const frx::TFontSpec& font = r.report->PreviewPages()->Document().FontAt(run.Font);
    EXPECT_DOUBLE_EQ(font.Size, 9.75);
    const double width = measure.Width(font, run.Text);
    EXPECT_LE(run.X + width, (run.X < 50 ? 40 : 160) + 1e-6) << rtl::StringToUtf8(run.Text);
    if (run.Text == u"справа") {
      EXPECT_NEAR(run.X + width, 160 - 2 * frx::kMmPerPixel, 1e-5);  // the object's gap from its side
    }
    if (run.Text == u"центр") {
      EXPECT_NEAR(run.X + width / 2, 135, 1e-5);
    }
  }
}

// An object narrower than one letter still takes a letter a line, and only the lines that fit are
// made: a long text in it ends at once instead of filling the memory.
TEST(Report, NarrowWrappedTextTakesALetterALineAndStopsAtTheBottom) {
  struct TCase {
    const char* width;
    const char* height;
    std::string text;
    std::vector<String> lines;
  } cases[] = {
      {"1.1", "30", "абв где", {u"а", u"б", u"в", u"г", u"д", u"е"}},
      {"1.2", "9", "абв где", {u"а", u"б"}},
      {"1.3", "9", std::string(60000, 'w'), {u"w", u"w"}},
      {"30", "9", std::string(60000, 'w') + " x", {}},  // two lines, whatever they hold
  };
  for (const TCase& c : cases) {
    const bounded::TResult result = bounded::Run(
        [&c] {
          TClientsReport r;
          r.report->LoadFromString(Template(std::string("<Band kind=\"ReportTitle\" name=\"T\" height=\"30\">") +
                                            "<Text name=\"N\" width=\"" + c.width + "\" height=\"" + c.height +
                                            "\" size=\"10\" wordWrap=\"1\">" + c.text + "</Text></Band>"));
          r.report->PrepareReport();
          std::string lines;
          for (const frx::TTextRun& run : Runs(r.report->PreviewPages()->Document(), 0))
            lines += rtl::StringToUtf8(run.Text) + "\n";
          return lines;
        },
        std::size_t{100} << 20);
    ASSERT_EQ(result.End, bounded::TEnd::Returned) << bounded::Name(result.End) << " " << result.Message;
    if (c.lines.empty()) {
      EXPECT_EQ(std::count(result.Message.begin(), result.Message.end(), '\n'), 2) << c.width;
      continue;
    }
    std::string expected;
    for (const String& line : c.lines) expected += rtl::StringToUtf8(line) + "\n";
    EXPECT_EQ(result.Message, expected) << c.width;
  }
}
