// .fr3 templates printed by the report component: the fixtures over memory tables, the PDF's text,
// what is not printed named once, and a loaded template saved back whole.
#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/PagePainter.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxExportPDF.h"
#include "Platform/Report/frxPreview.h"
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace report_test;

namespace {

std::string ReportFixture(const std::string& name) {
  const char* root = std::getenv("VESK_TEST_FIXTURES");
  EXPECT_NE(root, nullptr);
  std::ifstream in(std::string(root ? root : ".") + "/Report/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::vector<String>> PageTexts(TfrxReport& report) {
  frx::TRecordingPainter painter;
  frx::PaintAll(report.PreviewPages()->Document(), painter);
  return painter.PageTexts();
}

bool Has(const std::vector<String>& texts, const String& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

TEST(Fr3Print, MasterAndDetailBandsPrintTheirRowsByTheDetailsFilter) {
  TDataModule module(nullptr);
  TdxMemData* clients = Table(&module, u"dsClients", {{u"ID", ftInteger}, {u"NAME", ftString}, {u"ACTIVE", ftInteger}});
  TdxMemData* contracts = Table(&module, u"dsContracts", {{u"CLIENT_ID", ftInteger}, {u"NUMBER", ftString}});
  Table(&module, u"dsPayments", {{u"AMOUNT", ftFloat}});
  // Client 3 is filtered out by the master's filter; client 4 has no contract, and a master row
  // without details is not printed unless the band says so.
  for (int c = 1; c <= 4; ++c) Add(clients, {{u"ID", c}, {u"NAME", u"Клиент " + IntToStr(c)}, {u"ACTIVE", c == 3 ? 0 : 1}});
  for (int c : {2, 1, 2, 3}) Add(contracts, {{u"CLIENT_ID", c}, {u"NUMBER", u"Д-" + IntToStr(c) + u"-" + IntToStr(contracts->RecordCount())}});
  auto* report = new TfrxReport(&module);
  report->LoadFromString(ReportFixture("master-detail.fr3"));
  ASSERT_TRUE(report->PrepareReport());
  const auto pages = PageTexts(*report);
  ASSERT_EQ(pages.size(), 1u);
  // The details with an empty subdetail print (PrintIfDetailEmpty); the band without a data set
  // prints its RowCount rows.
  EXPECT_EQ(pages[0], (std::vector<String>{u"Клиент 1", u"Д-1-1", u"Клиент 2", u"Д-2-0", u"Д-2-2", u"Строка 1", u"Строка 2",
                                           u"Строка 3"}));
  EXPECT_TRUE(report->Notices().empty());
}

TEST(Fr3Print, PageNumbersOverManyPagesReachThePdf) {
  TDataModule module(nullptr);
  TdxMemData* rows = Table(&module, u"dsRows", {{u"TEXT", ftString}});
  for (int i = 1; i <= 120; ++i) Add(rows, {{u"TEXT", u"Строка реестра " + IntToStr(i)}});
  auto* report = new TfrxReport(&module);
  report->LoadFromString(ReportFixture("page-numbers.fr3"));
  ASSERT_TRUE(report->PrepareReport());
  const auto pages = PageTexts(*report);
  ASSERT_GE(pages.size(), 3u);
  const String total = IntToStr(static_cast<std::int64_t>(pages.size()));
  EXPECT_TRUE(Has(pages[0], u"Лист 1 из " + total));
  EXPECT_TRUE(Has(pages.back(), total + u"/" + total));
  EXPECT_TRUE(Has(pages[0], u"1. Строка реестра 1"));
  EXPECT_TRUE(Has(pages.back(), u"120. Строка реестра 120"));

  TempDir dir;
  TfrxPDFExport pdf(nullptr);
  pdf.FileName = rtl::Utf8ToString(dir.Path("реестр.pdf"));
  pdf.ShowDialog = false;
  ASSERT_TRUE(report->Export(&pdf));
  int status = 0;
  const std::string text = Shell("pdftotext -layout '" + dir.Path("реестр.pdf") + "' -", &status);
  ASSERT_EQ(status, 0) << text;
  EXPECT_NE(text.find(rtl::StringToUtf8(u"Лист 2 из " + total)), std::string::npos) << text;
  EXPECT_NE(text.find(rtl::StringToUtf8(u"Строка реестра 120")), std::string::npos);
}

// Hebrew and Arabic read right to left: drawn in the order they stand on the page, so that the PDF's
// text reads back in their own order, with the numbers and brackets among them in place.
TEST(Fr3Print, RightToLeftTextReadsBackInItsOrder) {
  TDataModule module(nullptr);
  TdxMemData* clients = Table(&module, u"dsClients", {{u"POLICY", ftString}});
  Add(clients, {{u"POLICY", u"А-1"}});
  auto* report = new TfrxReport(&module);
  report->LoadFromString(ReportFixture("cyrillic-rtl.fr3"));
  ASSERT_TRUE(report->PrepareReport());
  const auto pages = PageTexts(*report);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(Has(pages[0], u"םלוע םולש")) << ::testing::PrintToString(pages[0]);
  EXPECT_TRUE(Has(pages[0], u"(2024 הנש) А-1 הסילופ")) << ::testing::PrintToString(pages[0]);
  EXPECT_TRUE(Has(pages[0], u"Полис № А-1 — «Страхование имущества»"));

  TempDir dir;
  TfrxPDFExport pdf(nullptr);
  pdf.FileName = rtl::Utf8ToString(dir.Path("rtl.pdf"));
  pdf.ShowDialog = false;
  ASSERT_TRUE(report->Export(&pdf));
  int status = 0;
  const std::string text = Shell("pdftotext '" + dir.Path("rtl.pdf") + "' -", &status);
  ASSERT_EQ(status, 0) << text;
  for (const char16_t* logical : {u"שלום עולם", u"פוליסה", u"مرحبا بالعالم", u"Страхование имущества"})
    EXPECT_NE(text.find(rtl::StringToUtf8(logical)), std::string::npos) << rtl::StringToUtf8(logical) << "\n" << text;
}

TEST(Fr3Print, WhatIsNotPrintedIsNamedOnceAndTheTemplateIsSavedBackWhole) {
  TDataModule module(nullptr);
  TdxMemData* old = Table(&module, u"dsOld", {{u"A", ftString}});
  Add(old, {{u"A", u"значение"}});
  TdxMemData* clients = Table(&module, u"dsClients", {{u"NAME", ftString}});
  Add(clients, {{u"NAME", u"Петров"}});
  auto* report = new TfrxReport(&module);
  const std::string source = ReportFixture("unknown-objects.fr3");
  report->LoadFromString(source);
  ASSERT_NE(report->Model(), nullptr);
  ASSERT_TRUE(report->PrepareReport());
  for (const char16_t* named : {u"Диаграмма «Chart1» (TfrxChartView) не напечатана: ее описание (TChart) в шаблоне не прочитано",
                                u"Объект «Map1» (TfrxMapView) не поддерживается и не напечатан",
                                u"Набора данных «dsВторой» нет: бэнд «MasterData2» напечатан пустым"}) {
    EXPECT_EQ(std::count(report->Notices().begin(), report->Notices().end(), String(named)), 1) << rtl::StringToUtf8(named);
  }
  const auto pages = PageTexts(*report);
  ASSERT_FALSE(pages.empty());
  EXPECT_TRUE(Has(pages[0], u"значение"));
  EXPECT_TRUE(Has(pages[0], u"Привет Петров"));  // the rich text's first line, its expression evaluated

  TempDir dir;
  const String file = rtl::Utf8ToString(dir.Path("шаблон.fr3"));
  report->SaveToFile(file);
  auto* again = new TfrxReport(&module);
  ASSERT_TRUE(again->LoadFromFile(file, true));
  EXPECT_EQ(frx::fr3::Dump(*again->Model()), frx::fr3::Dump(*report->Model()));
  ASSERT_TRUE(again->PrepareReport());
  EXPECT_EQ(again->Notices(), report->Notices());

  // Every fixture loads into the component, and one without a page is refused.
  for (const char* name : {"bands-groups.fr3", "display-formats.fr3", "frames-shapes.fr3", "pictures.fr3", "barcodes.fr3",
                           "aggregates.fr3", "highlights.fr3", "cyrillic-rtl.fr3", "mixed-encodings.fr3"})
    EXPECT_NO_THROW(again->LoadFromString(ReportFixture(name))) << name;
  EXPECT_THROW(again->LoadFromString("<TfrxReport><TfrxDataPage Name=\"Data\"/></TfrxReport>"), EfrxError);
}

// A template of our earlier form is saved as .fr3, and both print the same pages through the one
// engine.
TEST(Fr3Print, AnEarlierTemplateSavedAsFr3PrintsTheSame) {
  TDataModule module(nullptr);
  TdxMemData* a = Table(&module, u"dsA", {{u"ID", ftInteger}, {u"NUMBER", ftString}, {u"SUM", ftFloat}, {u"NAME", ftString}});
  TdxMemData* b = Table(&module, u"dsB", {{u"A_ID", ftInteger}, {u"KIND", ftString}});
  for (int i = 1; i <= 40; ++i) Add(a, {{u"ID", i}, {u"NUMBER", u"Н-" + IntToStr(i)}, {u"SUM", 10.25 * i}, {u"NAME", u"Имя " + IntToStr(i)}});
  for (int i = 1; i <= 40; i += 3) Add(b, {{u"A_ID", i}, {u"KIND", u"вид " + IntToStr(i)}});
  auto declare = [](TfrxReport& report) {
    report.AddFunction(u"function F(aValue: Extended; aDigits: Integer)");
    report.OnUserFunction = [](const String&, Variant& params) -> Variant {
      return FormatFloat(u"0." + String(static_cast<std::size_t>(params[1].AsInteger()), u'0'), params[0].AsDouble());
    };
    report.SetReportDate(46000);
  };
  auto* report = new TfrxReport(&module);
  declare(*report);
  report->LoadFromString(Template(R"(
    <Band kind="ReportTitle" name="T" height="12.5"><Text name="Caption" width="190" height="9" font="Times New Roman" size="14"
      bold="1" italic="1" color="#112233" align="center" valign="bottom" wordWrap="1" frame="1" lineWidth="0.3"
      frameColor="#00FF00">Договор {dsA.NUMBER} [копия] {{ {'итог: ' + F(dsA.SUM, 2)}</Text></Band>
    <Band kind="PageHeader" name="H" height="10"><Line name="L" left="1.5" top="2" width="-5" height="3" color="#FF0000"/>
      <Rect name="R" left="10" width="50.25" height="8" lineWidth="0.4"/></Band>
    <Band kind="MasterData" name="M" height="6" dataSet="dsA"><Text name="N" width="100" height="6">{dsA.NAME}</Text></Band>
    <Band kind="DetailData" name="D" height="6" dataSet="dsB" link="A_ID=ID"><Text name="K" left="5" width="100" height="6">{dsB.KIND}</Text></Band>
    <Band kind="Footer" name="F" height="6"/>
    <Band kind="PageFooter" name="P" height="8"><Text name="PageNo" width="190" height="6" align="right">стр. {Page} из {TotalPages}</Text></Band>
    <Band kind="ReportSummary" name="S" height="6"/>)"));
  ASSERT_TRUE(report->PrepareReport());
  const std::vector<std::vector<String>> pages = PageTexts(*report);
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(pages[0][0], u"Договор Н-1 [копия] { итог: 10,25");
  EXPECT_TRUE(Has(pages[0], u"вид 1"));
  EXPECT_FALSE(Has(pages[0], u"вид 2"));
  EXPECT_TRUE(Has(pages.back(), u"стр. " + IntToStr(static_cast<std::int64_t>(pages.size())) + u" из " +
                                    IntToStr(static_cast<std::int64_t>(pages.size()))));

  TempDir dir;
  const String file = rtl::Utf8ToString(dir.Path("старый.fr3"));
  report->SaveToFile(file);
  std::ifstream in(dir.Path("старый.fr3"), std::ios::binary);
  std::ostringstream saved;
  saved << in.rdbuf();
  ASSERT_TRUE(frx::fr3::IsReportDocument(saved.str())) << saved.str();
  auto* again = new TfrxReport(&module);
  declare(*again);
  ASSERT_TRUE(again->LoadFromFile(file, true));
  EXPECT_EQ(frx::fr3::Dump(*again->Model()), frx::fr3::Dump(*report->Model()));
  ASSERT_TRUE(again->PrepareReport());
  EXPECT_EQ(again->PreviewPages()->Document().Write(), report->PreviewPages()->Document().Write());
  EXPECT_TRUE(again->Notices().empty());
}

// The preview tells under the page what the template holds that was not printed; a template that
// prints whole shows no such line.
TEST(Fr3Print, ThePreviewNamesWhatWasNotPrinted) {
  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  report->LoadFromString(ReportFixture("unknown-objects.fr3"));
  ASSERT_TRUE(report->PrepareReport());
  {
    TfrxPreviewForm preview(nullptr, *report);
    ASSERT_NE(preview.lblNotices, nullptr);
    String expected;
    for (const String& notice : report->Notices()) expected += (expected.empty() ? u"" : u"\n") + notice + u".";
    EXPECT_EQ(preview.lblNotices->Caption(), expected);
    EXPECT_NE(expected.find(u"Диаграмма «Chart1» (TfrxChartView) не напечатана: ее описание (TChart) в шаблоне не прочитано."), String::npos);
    EXPECT_TRUE(preview.lblNotices->Visible());
  }
  report->LoadFromString(ReportFixture("cyrillic-rtl.fr3"));
  TdxMemData* clients = Table(&module, u"dsClients", {{u"POLICY", ftString}});
  Add(clients, {{u"POLICY", u"А-1"}});
  ASSERT_TRUE(report->PrepareReport());
  TfrxPreviewForm whole(nullptr, *report);
  EXPECT_EQ(whole.lblNotices, nullptr);
  EXPECT_TRUE(Has(PageTexts(*report)[0], u"Полис № А-1 — «Страхование имущества»"));
}

namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// A template's script runs in the component: its dialog page gives the values (stored ones without
// a display), band handlers keep a running total in a global and a report variable, hide a row and
// a child band; Cancel in the dialog and a script that does not compile print nothing. The
// template itself keeps what the handlers changed out of it.
TEST(Fr3Print, ATemplatesScriptPrintsAsItsHandlersAndDialogPageSay) {
  const std::string source = ReportFixture("script-events.fr3");
  const std::vector<String> printed = {u"Реестр для Иванов", u"Альфа", u"Нарастающий итог: 100,50", u"Гамма",
                                       u"Нарастающий итог: 300,50", u"Итого 300,50, строк 3"};
  std::vector<String> detailed = printed;
  detailed.push_back(u"Подробности по Иванов");
  const struct {
    const char* name;
    std::string text;
    std::vector<String> page;  // empty: nothing printed
    const char16_t* error;
  } cases[] = {
      {"as stored", source, printed, nullptr},
      {"the check box ticked shows the hidden child", Replaced(source, "State=\"cbUnchecked\"", "Checked=\"True\""), detailed,
       nullptr},
      // A memo whose own handler writes and hides it for one row gets its text back for the next.
      {"a memo written and hidden by its handler",
       Replaced(Replaced(Replaced(Replaced(source, "MasterData1.Visible := &lt;dsRows.&quot;SUM&quot;&gt; &lt;&gt; 0;", ""),
                                  "Running.Text := 'Нарастающий итог: ' + FormatFloat('0.00', Sum);", ""),
                         "end;&#13;&#10;&#13;&#10;begin&#13;&#10;end.",
                         "end;&#13;&#10;procedure RunningOnBeforePrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;"
                         "  Running.Visible := &lt;dsRows.&quot;SUM&quot;&gt; &lt;&gt; 0;&#13;&#10;"
                         "  if not Running.Visible then Running.Text := 'ноль';&#13;&#10;end;&#13;&#10;begin&#13;&#10;end."),
                "Name=\"Running\" ", "Name=\"Running\" OnBeforePrint=\"RunningOnBeforePrint\" "),
       {u"Реестр для Иванов", u"Альфа", u"Бета", u"Гамма", u"Итого 300,50, строк 3"},
       nullptr},
      {"the dialog cancelled", Replaced(source, "Text=\"Иванов\"", "Text=\"\""), {}, nullptr},
      {"a script that does not compile", Replaced(source, "Inc(Rows);", "Inc(Rowz);"), {},
       u"Ошибка в сценарии отчета «Реестр со сценарием», строка 19, столбец 7: неизвестный идентификатор «Rowz»"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDataModule module(nullptr);
    TdxMemData* rows = Table(&module, u"dsRows", {{u"NAME", ftString}, {u"SUM", ftFloat}});
    Add(rows, {{u"NAME", u"Альфа"}, {u"SUM", 100.5}});
    Add(rows, {{u"NAME", u"Бета"}, {u"SUM", 0.0}});
    Add(rows, {{u"NAME", u"Гамма"}, {u"SUM", 200.0}});
    auto* report = new TfrxReport(&module);
    report->LoadFromString(c.text);
    if (c.error != nullptr) {
      try {
        report->PrepareReport();
        ADD_FAILURE() << "printed";
      } catch (const EfrxError& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
      continue;
    }
    EXPECT_EQ(report->PrepareReport(), !c.page.empty());
    const auto pages = PageTexts(*report);
    if (c.page.empty()) {
      EXPECT_TRUE(pages.empty());
      continue;
    }
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0], c.page);
    const frx::fr3::TfrxReportPage& page = *report->Model()->Pages()[0];
    for (const frx::fr3::TfrxBand* band : page.Bands()) {
      EXPECT_TRUE(band->Visible) << rtl::StringToUtf8(band->Name);
      for (const frx::fr3::TfrxView* view : band->Objects()) {
        if (view->Name == u"Running") {
          EXPECT_EQ(static_cast<const frx::fr3::TfrxMemoView*>(view)->Text, u"");
        }
      }
    }
  }
}
