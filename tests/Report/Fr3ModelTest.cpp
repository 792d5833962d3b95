// The .fr3 template model: the fixtures of each feature group read, write and read back the same,
// what the model does not know survives a save, old files' encodings are read, and outside input
// is held to its limits.
#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportTemplate.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

// Inside the model's namespace: the test program's other files mean the report component by TfrxReport.
namespace frx::fr3::model_test {

namespace {

std::string Fixture(const std::string& name) {
  const char* root = std::getenv("VESK_TEST_FIXTURES");
  EXPECT_NE(root, nullptr);
  std::ifstream in(std::string(root ? root : ".") + "/Report/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

template <class T>
T* Find(const TNode& node, const char16_t* name) {
  for (const auto& c : node.Children) {
    if (auto* t = dynamic_cast<T*>(c.get()); t != nullptr && t->Name == name) return t;
    if (T* deeper = Find<T>(*c, name)) return deeper;
  }
  return nullptr;
}

std::vector<std::string> ClassesOf(const TNode& node) {
  std::vector<std::string> out;
  for (const auto& c : node.Children) out.push_back(c->ElementName());
  return out;
}

String Refusal(const std::string& bytes) {
  try {
    ReadReport(bytes);
  } catch (const EfrxError& e) {
    return e.Message();
  }
  return u"(прочитан)";
}

std::string Wrap(const std::string& inPage) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\"><TfrxReportPage Name=\"Page1\">" + inPage +
         "</TfrxReportPage></TfrxReport>";
}

const char* const kFixtures[] = {"bands-groups.fr3",   "master-detail.fr3", "display-formats.fr3", "frames-shapes.fr3",
                                 "pictures.fr3",       "barcodes.fr3",      "aggregates.fr3",      "highlights.fr3",
                                 "page-numbers.fr3",   "cyrillic-rtl.fr3",  "mixed-encodings.fr3", "unknown-objects.fr3",
                                 "compat/checks-gradients.fr3", "compat/cross-sales.fr3", "compat/cross-script.fr3",
                                 "compat/text-properties.fr3"};

}  // namespace

// Every fixture: read -> write -> read is the same model, and writing is a fixed point in UTF-8.
TEST(Fr3Model, EachFixtureReadsWritesAndReadsBackTheSameModel) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    std::unique_ptr<TfrxReport> first = ReadReport(Fixture(name));
    ASSERT_FALSE(first->Pages().empty());
    const std::string written = WriteReport(*first);
    EXPECT_TRUE(rtl::IsValidUtf8(written));
    std::unique_ptr<TfrxReport> second = ReadReport(written);
    EXPECT_EQ(Dump(*second), Dump(*first));
    EXPECT_EQ(WriteReport(*second), written);
    EXPECT_EQ(second->Notices, first->Notices);
    // A copy is a deep one.
    auto copy = first->Clone();
    EXPECT_EQ(Dump(*copy), Dump(*first));
  }
}

TEST(Fr3Model, BandsPagesAndGroupsReadAsTheComponentKeepsThem) {
  auto report = ReadReport(Fixture("bands-groups.fr3"));
  EXPECT_TRUE(report->DoublePass);
  EXPECT_EQ(report->Version, u"4.9.72");
  EXPECT_EQ(report->ScriptText, u"begin\r\n\r\nend.");
  ASSERT_EQ(report->Pages().size(), 1u);
  const TfrxReportPage& page = *report->Pages()[0];
  EXPECT_EQ(page.Orientation, poLandscape);
  EXPECT_EQ(page.PaperWidth, 297);
  EXPECT_EQ(page.LeftMargin, 15);
  EXPECT_EQ(page.Columns, 2);
  EXPECT_EQ(page.ColumnPositions, u"0\r\n133.5");
  EXPECT_FALSE(page.TitleBeforeHeader);
  EXPECT_TRUE(page.PrintOnPreviousPage);
  EXPECT_FALSE(page.PrintIfEmpty);
  EXPECT_EQ(ClassesOf(page), (std::vector<std::string>{"TfrxReportTitle", "TfrxChild", "TfrxPageHeader", "TfrxColumnHeader",
                                                        "TfrxGroupHeader", "TfrxHeader", "TfrxMasterData", "TfrxFooter",
                                                        "TfrxGroupFooter", "TfrxColumnFooter", "TfrxReportSummary",
                                                        "TfrxOverlay", "TfrxPageFooter"}));
  auto* group = Find<TfrxGroupHeader>(*report, u"GroupHeader1");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Condition, u"dsContracts.\"KIND\"");
  EXPECT_TRUE(group->KeepTogether);
  EXPECT_TRUE(group->ReprintOnNewPage);
  auto* master = Find<TfrxMasterData>(*report, u"MasterData1");
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(master->DataSetName, u"dsContracts");
  EXPECT_EQ(master->DataSet, u"frxContracts");
  EXPECT_TRUE(master->Stretched && master->KeepChild && master->PrintChildIfInvisible);
  EXPECT_NEAR(master->Height, 18.89765, 1e-9);
  EXPECT_EQ(Find<TfrxReportTitle>(*report, u"ReportTitle1")->Child, u"Child1");
  EXPECT_FALSE(Find<TfrxPageHeader>(*report, u"PageHeader1")->PrintOnFirstPage);
  EXPECT_TRUE(Find<TfrxReportSummary>(*report, u"ReportSummary1")->PrintAtBottom);
  EXPECT_TRUE(Find<TfrxOverlay>(*report, u"Overlay1")->PrintOnTop);
  EXPECT_TRUE(Find<TfrxGroupFooter>(*report, u"GroupFooter1")->HideIfSingleDataRecord);
  auto* title = Find<TfrxMemoView>(*report, u"Title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->Text, u"Реестр договоров");
  EXPECT_EQ(title->Font.Name, u"Times New Roman");
  EXPECT_EQ(title->Font.Height, -19);
  EXPECT_EQ(title->Font.Style, 1);
  EXPECT_EQ(title->Font.Charset, 204);
  EXPECT_EQ(title->HAlign, haCenter);
  EXPECT_FALSE(title->ParentFont);
  EXPECT_EQ(Find<TfrxMemoView>(*report, u"Stamp")->Rotation, 45);
  EXPECT_EQ(Find<TfrxMemoView>(*report, u"Num")->StretchMode, smMaxHeight);
  // The data page is kept and is no page to print.
  EXPECT_EQ(report->ChildrenOf<TfrxDataPage>().size(), 1u);
  EXPECT_TRUE(report->Notices.empty());
}

TEST(Fr3Model, DataBandsKeepTheirDataSetsFiltersAndFlags) {
  auto report = ReadReport(Fixture("master-detail.fr3"));
  EXPECT_EQ(report->DataSetNames(), (std::vector<String>{u"dsClients", u"dsContracts", u"dsPayments"}));
  auto* master = Find<TfrxMasterData>(*report, u"MasterData1");
  auto* detail = Find<TfrxDetailData>(*report, u"DetailData1");
  auto* sub = Find<TfrxSubdetailData>(*report, u"SubdetailData1");
  ASSERT_TRUE(master && detail && sub);
  EXPECT_EQ(master->Filter, u"<dsClients.\"ACTIVE\"> = 1");
  EXPECT_EQ(detail->Filter, u"<dsContracts.\"CLIENT_ID\"> = <dsClients.\"ID\">");
  EXPECT_TRUE(detail->PrintIfDetailEmpty);
  EXPECT_TRUE(sub->KeepTogether);
  EXPECT_EQ(Find<TfrxMasterData>(*report, u"MasterData2")->RowCount, 3);
  EXPECT_TRUE(Find<TfrxMasterData>(*report, u"MasterData2")->DataSetName.empty());
}

TEST(Fr3Model, DisplayFormatsComeFromAttributesOrTheCollection) {
  auto report = ReadReport(Fixture("display-formats.fr3"));
  struct Case {
    const char16_t* memo;
    int kind;
    const char16_t* format;
  } cases[] = {{u"Money", fkNumeric, u"%2.2m"},     {u"Number", fkNumeric, u"%2.2n"}, {u"Float", fkNumeric, u"#,##0.00"},
               {u"Date", fkDateTime, u"dd.mm.yyyy"}, {u"Flag", fkBoolean, u"Нет,Да"}, {u"Suppressed", fkText, u""}};
  for (const Case& c : cases) {
    auto* memo = Find<TfrxMemoView>(*report, c.memo);
    ASSERT_NE(memo, nullptr) << rtl::StringToUtf8(c.memo);
    ASSERT_EQ(memo->Formats().size(), 1u);
    EXPECT_EQ(memo->Formats()[0].Kind, c.kind) << rtl::StringToUtf8(c.memo);
    EXPECT_EQ(memo->Formats()[0].FormatStr, c.format);
  }
  EXPECT_EQ(Find<TfrxMemoView>(*report, u"Money")->DisplayDecimalSeparator, u",");
  EXPECT_TRUE(Find<TfrxMemoView>(*report, u"Number")->HideZeros);
  const auto two = Find<TfrxMemoView>(*report, u"Two")->Formats();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].FormatStr, u"%2.2f");
  EXPECT_EQ(two[1].Kind, fkDateTime);
  auto* s = Find<TfrxMemoView>(*report, u"Suppressed");
  EXPECT_TRUE(s->SuppressRepeated && s->AutoWidth);
  EXPECT_FALSE(s->WordWrap);
  EXPECT_EQ(s->LineSpacing, 4.5);  // written with a decimal comma
  EXPECT_EQ(s->GapX, 3);
  EXPECT_EQ(s->VAlign, vaBottom);
  EXPECT_EQ(s->HAlign, haBlock);
}

TEST(Fr3Model, FramesLinesAndShapes) {
  auto report = ReadReport(Fixture("frames-shapes.fr3"));
  auto* all = Find<TfrxMemoView>(*report, u"All");
  EXPECT_EQ(all->FrameTyp, 15);
  EXPECT_EQ(all->FrameWidth, 0.5);
  EXPECT_EQ(all->FrameColor, 8421504);
  auto* leftTop = Find<TfrxMemoView>(*report, u"LeftTop");
  EXPECT_EQ(leftTop->FrameTyp, ftLeft | ftTop);  // written as identifiers
  EXPECT_EQ(leftTop->FrameStyle, fsDash);
  EXPECT_EQ(leftTop->Color, 15790320);
  EXPECT_EQ(Find<TfrxMemoView>(*report, u"Bottom")->FrameStyle, fsDouble);
  EXPECT_EQ(all->Color, kColorNone);
  EXPECT_EQ(Find<TfrxLineView>(*report, u"HLine")->FrameTyp, ftTop);
  auto* diag = Find<TfrxLineView>(*report, u"Diag");
  EXPECT_TRUE(diag->Diagonal && diag->ArrowEnd);
  const int kinds[] = {skRectangle, skRoundRectangle, skEllipse, skTriangle, skDiamond, skDiagonal1, skDiagonal2};
  for (int i = 0; i < 7; ++i) {
    auto* shape = Find<TfrxShapeView>(*report, (u"Shape" + IntToStr(i)).c_str());
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->Shape, kinds[i]);
    EXPECT_EQ(shape->FrameWidth, 2);
  }
  EXPECT_EQ(Find<TfrxShapeView>(*report, u"Shape1")->Curve, 3);
  // The shadow the model does not know is written back as read.
  EXPECT_NE(WriteReport(*report).find("Frame.DropShadow=\"True\" Frame.ShadowWidth=\"4\""), std::string::npos);
}

TEST(Fr3Model, PicturesAreFoundInTheirDataAndABadOneIsNamedOnce) {
  auto report = ReadReport(Fixture("pictures.fr3"));
  struct Case {
    const char16_t* name;
    TPictureFormat format;
    std::uint32_t w, h;
  } cases[] = {{u"Picture1", TPictureFormat::Png, 6, 4},
               {u"Picture2", TPictureFormat::Bmp, 5, 3},
               {u"Picture3", TPictureFormat::Jpeg, 7, 2},
               {u"Picture4", TPictureFormat::Unknown, 0, 0}};
  for (const Case& c : cases) {
    auto* view = Find<TfrxPictureView>(*report, c.name);
    ASSERT_NE(view, nullptr);
    const TPicture picture = DecodePicture(view->PictureData);
    EXPECT_EQ(picture.Format, c.format) << rtl::StringToUtf8(c.name);
    EXPECT_EQ(picture.PixelWidth, c.w);
    EXPECT_EQ(picture.PixelHeight, c.h);
  }
  EXPECT_EQ(DecodePicture(Find<TfrxPictureView>(*report, u"Picture1")->PictureData).Bytes.substr(1, 3), "PNG");
  EXPECT_EQ(DecodePicture(Find<TfrxPictureView>(*report, u"Picture2")->PictureData).Bytes.substr(0, 2), "BM");
  EXPECT_TRUE(Find<TfrxPictureView>(*report, u"Picture1")->Center);
  EXPECT_FALSE(Find<TfrxPictureView>(*report, u"Picture2")->Stretched);
  EXPECT_FALSE(Find<TfrxPictureView>(*report, u"Picture3")->KeepAspectRatio);
  EXPECT_EQ(DecodePicture(report->Pages()[0]->BackPicture).Format, TPictureFormat::Png);
  EXPECT_EQ(report->Notices,
            (std::vector<String>{u"Рисунок «Picture4» (TfrxPictureView) не удалось прочитать: напечатана пустая рамка"}));
}

TEST(Fr3Model, BarcodesAggregatesAndHighlights) {
  auto codes = ReadReport(Fixture("barcodes.fr3"));
  auto* code128 = Find<TfrxBarCodeView>(*codes, u"Code128");
  EXPECT_EQ(code128->BarType, u"bcCode128");
  EXPECT_EQ(code128->Expression, u"<dsClients.\"POLICY\">");
  EXPECT_EQ(code128->Zoom, 1.5);
  auto* ean = Find<TfrxBarCodeView>(*codes, u"Ean13");
  EXPECT_TRUE(ean->CalcCheckSum);
  EXPECT_EQ(ean->Rotation, 90);
  auto* qr = Find<TfrxBarcode2DView>(*codes, u"QR");
  EXPECT_EQ(qr->BarType, u"bcCodeQR");
  EXPECT_EQ(qr->Text, u"https://example.org/полис/123");
  EXPECT_FALSE(qr->ShowText);
  EXPECT_NE(WriteReport(*codes).find("BarProperties.ErrorLevels=\"ecM\""), std::string::npos);

  auto sums = ReadReport(Fixture("aggregates.fr3"));
  EXPECT_EQ(Find<TfrxSysMemoView>(*sums, u"SysSUM")->Text, u"[SUM(<dsContracts.\"PREMIUM\">,MasterData1)]");
  EXPECT_EQ(Find<TfrxSysMemoView>(*sums, u"SysCOUNT")->Text, u"[COUNT(<dsContracts.\"PREMIUM\">,MasterData1,1)]");
  EXPECT_EQ(Find<TfrxMemoView>(*sums, u"SysMAX"), nullptr);  // a class of its own

  auto marks = ReadReport(Fixture("highlights.fr3"));
  const auto old = Find<TfrxMemoView>(*marks, u"Old")->Highlights();
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].Condition, u"Value < 0");
  EXPECT_EQ(old[0].Font.Color, 255);
  EXPECT_EQ(old[0].Color, 65535);
  const auto now = Find<TfrxMemoView>(*marks, u"New")->Highlights();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].Condition, u"<dsContracts.\"STATE\"> = 'Действует'");
  EXPECT_EQ(now[0].Color, 13434828);
  EXPECT_EQ(now[1].Font.Style, 2);
  EXPECT_FALSE(now[1].ApplyFill);
}

TEST(Fr3Model, TextsInCyrillicRightToLeftAndMixedEncodings) {
  auto report = ReadReport(Fixture("cyrillic-rtl.fr3"));
  EXPECT_EQ(Find<TfrxMemoView>(*report, u"Ru")->Text,
            u"Полис № [dsClients.\"POLICY\"] — «Страхование имущества»\r\nЁлкин Ё. Ё.");
  auto* he = Find<TfrxMemoView>(*report, u"He");
  EXPECT_EQ(he->Text, u"שלום עולם");
  EXPECT_TRUE(he->RTLReading);
  EXPECT_EQ(Find<TfrxMemoView>(*report, u"Ar")->Font.Charset, 178);
  // Line breaks in attributes are written as character references, as the component reads them.
  EXPECT_NE(WriteReport(*report).find("имущества»&#13;&#10;Ёлкин"), std::string::npos);

  // Names in Windows-1251 beside UTF-8 texts; numbers with a decimal comma.
  auto mixed = ReadReport(Fixture("mixed-encodings.fr3"));
  ASSERT_EQ(mixed->Pages().size(), 1u);
  EXPECT_EQ(mixed->Pages()[0]->Name, u"Страница1");
  auto* title = Find<TfrxReportTitle>(*mixed, u"ЗаголовокОтчета");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->Top, 18.89765);
  auto* first = Find<TfrxMemoView>(*mixed, u"Поле1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Text, u"Договор страхования");
  EXPECT_EQ(first->TextAttribute, "Memo.UTF8");
  EXPECT_EQ(first->Width, 94.48825);
  const std::string written = WriteReport(*mixed);
  EXPECT_NE(written.find("Hint=\"Подсказка\""), std::string::npos);  // kept, and now in UTF-8
  EXPECT_NE(written.find("Memo.UTF8=\"Договор страхования\""), std::string::npos);
  EXPECT_NE(written.find("Width=\"94.48825\""), std::string::npos);

  // A document that declares the ANSI code page is read in it throughout.
  const std::string ansi = rtl::StringToAnsi(
      u"<?xml version=\"1.0\" encoding=\"windows-1251\"?><TfrxReport><TfrxReportPage Name=\"Лист\"><TfrxReportTitle "
      u"Name=\"Т\"><TfrxMemoView Name=\"М\" Text=\"Привет\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>");
  EXPECT_EQ(Find<TfrxMemoView>(*ReadReport(ansi), u"М")->Text, u"Привет");
}

TEST(Fr3Model, WhatTheModelDoesNotKnowIsKeptInItsPlaceAndNamedOnce) {
  auto report = ReadReport(Fixture("unknown-objects.fr3"));
  EXPECT_EQ(report->Notices, (std::vector<String>{u"Диаграмма «Chart1» (TfrxChartView) не напечатана: ее описание (TChart) в шаблоне не прочитано",
                                                  u"Объект «Map1» (TfrxMapView) не поддерживается и не напечатан"}));
  // Data sets named only in the binary property data still bind by name; a query component of a data
  // access library we do not have is a data set by its name, its data coming from the caller.
  EXPECT_EQ(report->DataSetNames(), (std::vector<String>{u"dsOld", u"dsВторой", u"Q1"}));
  EXPECT_EQ(report->OnStartReport, u"frxReportOnStartReport");
  EXPECT_NE(report->ScriptText.find(u"procedure Memo1OnBeforePrint"), String::npos);
  const auto variables = report->Variables();
  ASSERT_EQ(variables.size(), 2u);
  EXPECT_EQ(variables[0].Name, u" Договор");
  EXPECT_EQ(variables[1].Value, u"'А-1'");
  EXPECT_EQ(Find<TfrxRichView>(*report, u"Rich1")->PlainText(), u"Привет [dsClients.\"NAME\"]\r\nLine Яtwo");
  auto* sub = Find<TfrxSubreport>(*report, u"Subreport1");
  EXPECT_EQ(sub->Page, u"Page2");
  EXPECT_TRUE(sub->PrintOnParent);
  auto* band = Find<TfrxMasterData>(*report, u"MasterData1");
  EXPECT_EQ(band->Columns, 3);
  EXPECT_EQ(ClassesOf(*band), (std::vector<std::string>{"TfrxRichView", "TfrxSubreport", "TfrxChartView", "TfrxMemoView"}));
  EXPECT_EQ(report->Pages()[0]->Objects().size(), 1u);  // the memo placed on the page itself

  const std::string written = WriteReport(*report);
  for (const char* kept :
       {"<!-- kept as written -->", "<Styles Name=\"Default\">", "<TfrxADOQuery Name=\"Q1\" SQL.Text=\"select 1\" />",
        "FutureBandOption=\"yes\"", "StoreInDFM=\"False\"", "<TfrxMapView Name=\"Map1\"",
        "<SeriesData>", "<FutureElement Value=\"x\" />",
        // the attributes in their order, known and unknown alike
        "<TfrxMemoView Name=\"Memo1\" Left=\"0\" Top=\"20\" Width=\"94.48825\" Height=\"18.89765\" TagStr=\"keep me\" "
        "Text=\"[dsOld.&#34;A&#34;]\" FutureOption=\"1\">"})
    EXPECT_NE(written.find(kept), std::string::npos) << kept << "\n" << written;
  // The order of elements too: the chart stays between the subreport and the memo.
  EXPECT_LT(written.find("TfrxSubreport"), written.find("TfrxChartView"));
  EXPECT_LT(written.find("TfrxChartView"), written.find("Name=\"Memo1\""));
  EXPECT_LT(written.find("<Variables>"), written.find("TfrxDataPage"));
}

// Templates of earlier versions of the component, with what the model keeps as it was: each reads,
// writes and reads back the same. A text of blanks given by character references inside a kept
// element would be written as bare blanks, which a reader drops: it is not kept.
TEST(Fr3Model, EarlierFormsAndKeptElementsReadBackAsTheyWereSaved) {
  const std::string head = R"(<?xml version="1.0" encoding="utf-8"?><TfrxReport Version="3.23" ScriptLanguage="PascalScript">)";
  const std::string page = R"(<TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="9" LeftMargin="10" )"
                           R"(RightMargin="10" TopMargin="10" BottomMargin="10"><TfrxReportTitle Name="T" Height="60" Width="718.1107">)";
  const std::string tail = "</TfrxReportTitle></TfrxReportPage></TfrxReport>";
  const std::vector<std::string> documents = {
      // The 3.x memo: its text in Memo.UTF8, the plain Color, the frame as a number, one highlight.
      head + page + R"(<TfrxMemoView Name="M" Left="10" Width="300" Height="20" Color="12632256" Frame.Typ="15" )"
                    R"(Frame.Width="2" Font.Charset="204" Font.Height="-13" Font.Name="Arial" Font.Style="1" )"
                    R"(Highlight.Font.Color="255" Highlight.Condition="Value &#62; 0" HAlign="haCenter" )"
                    R"(Memo.UTF8="Отчет за [Date]" ParentFont="False"/>)" + tail,
      head + page + R"(<TfrxChartView Name="C" Left="0" Width="150" Height="40"><SeriesData>&#10;<item Source1="x"/>&#9;</SeriesData>)"
                    R"(<Extra>&#13;&#10;</Extra><Note> &#32; </Note></TfrxChartView>)" + tail,
      head + R"(<Styles Name="Default">&#10;<item Name="Title" Color="255"/>&#10;</Styles>)" + page + tail,
      head + page + R"(<TfrxGaugeView Name="G"><Text>&#10;x&#10;</Text></TfrxGaugeView>)" + tail,
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    auto read = ReadReport(document);
    const std::string written = WriteReport(*read);
    auto again = ReadReport(written);
    EXPECT_EQ(Dump(*again), Dump(*read)) << written;
    EXPECT_EQ(WriteReport(*again), written);
  }
  // A text with more than blanks is kept whole.
  EXPECT_NE(WriteReport(*ReadReport(documents[3])).find("<Text>\nx\n</Text>"), std::string::npos) << WriteReport(*ReadReport(documents[3]));
}

TEST(Fr3Model, ChangesToTheModelAreWrittenAndAnEditedTemplateReadsBack) {
  auto report = ReadReport(Fixture("unknown-objects.fr3"));
  auto* memo = Find<TfrxMemoView>(*report, u"Memo1");
  memo->Text = u"Новый текст\r\nвторая строка [IIF(<ds.\"SUM\"> > 0, 'A & B', '')]";
  memo->HAlign = haRight;
  memo->Font.Style = 3;
  memo->Left = 1.25;
  const std::string written = WriteReport(*report);
  auto again = ReadReport(written);
  auto* read = Find<TfrxMemoView>(*again, u"Memo1");
  EXPECT_EQ(read->Text, memo->Text);
  EXPECT_EQ(read->HAlign, haRight);
  EXPECT_EQ(read->Font.Style, 3);
  EXPECT_EQ(read->Left, 1.25);
  EXPECT_NE(written.find("HAlign=\"haRight\""), std::string::npos);
  // Quotes and angle brackets as the component writes them, so a saved file diffs only where it changed.
  EXPECT_NE(written.find("строка [IIF(&#60;ds.&#34;SUM&#34;&#62; &#62; 0, 'A &amp; B', '')]\""), std::string::npos)
      << written;
  EXPECT_EQ(written.find("&quot;"), std::string::npos);
  EXPECT_EQ(written.find("&lt;"), std::string::npos);
  EXPECT_EQ(Dump(*again), Dump(*report));
}

// The body a new template starts from, as the component writes it.
TEST(Fr3Model, TheDefaultBodyIsAnEmptyA4Report) {
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\n"
      "<TfrxReport Version=\"3.20\" PreviewOptions.Buttons=\"4095\" PreviewOptions.Zoom=\"1\" PrintOptions.Printer=\"Default\" "
      "ScriptLanguage=\"PascalScript\" ScriptText.Text=\"begin&#13;&#10;&#13;&#10;end.\">\n"
      "  <TfrxReportPage Name=\"Page1\" PaperWidth=\"209.97\" PaperHeight=\"296.97\" PaperSize=\"9\" LeftMargin=\"10\" "
      "RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\" />\n"
      "</TfrxReport>\n";
  EXPECT_EQ(WriteReport(*NewReport()), expected);
  auto read = ReadReport(expected);
  EXPECT_EQ(read->ScriptText, u"begin\r\n\r\nend.");
  EXPECT_EQ(read->PreviewButtons, 4095);
  ASSERT_EQ(read->Pages().size(), 1u);
  EXPECT_TRUE(read->Pages()[0]->Bands().empty());
  EXPECT_EQ(read->Pages()[0]->PaperSize, 9);
  EXPECT_EQ(WriteReport(*read), expected);
}

TEST(Fr3Model, OurEarlierTemplatesReadIntoTheModel) {
  const std::string old = R"(<PrintTemplate version="1">
  <Page name="Лист" width="296.97" height="209.97" orientation="landscape" leftMargin="15" topMargin="10" rightMargin="10" bottomMargin="5">
    <Band kind="ReportTitle" name="Title" height="12">
      <Text name="Caption" width="190" height="9" size="14" bold="1" align="center" color="#112233">Договор {dsCurrentForm.NUMBER} [копия] {{1}</Text>
    </Band>
    <Band kind="MasterData" name="Clients" height="8" dataSet="dsClients">
      <Text name="Name" left="2" width="100" height="6" frame="1" lineWidth="0.5">{dsClients.NAME + ', ' + "г. " + dsClients.CITY}</Text>
      <Line name="L" width="190" height="0" lineWidth="0.3" color="#FF0000"/>
      <Rect name="R" left="1" width="5" height="2"/>
    </Band>
    <Band kind="DetailData" name="Contracts" height="6" dataSet="dsContracts" link="CLIENT_ID=ID;KIND=KIND">
      <Text name="Addr" width="100" height="6" wordWrap="1" valign="bottom">{GetClientAddress(dsContracts.CLIENT_ID, 1, 40)}</Text>
    </Band>
    <Band kind="PageFooter" name="Footer" height="8">
      <Text name="PageNo" width="190" height="6" align="right">стр. {Page} из {TotalPages}, {Date}</Text>
    </Band>
  </Page>
</PrintTemplate>)";
  auto report = ReadReport(old);
  ASSERT_EQ(report->Pages().size(), 1u);
  const TfrxReportPage& page = *report->Pages()[0];
  EXPECT_EQ(page.Name, u"Лист");
  EXPECT_EQ(page.Orientation, poLandscape);
  EXPECT_EQ(page.PaperWidth, 296.97);
  EXPECT_EQ(page.PaperSize, 9);
  EXPECT_EQ(page.LeftMargin, 15);
  EXPECT_EQ(page.BottomMargin, 5);
  EXPECT_EQ(ClassesOf(page), (std::vector<std::string>{"TfrxReportTitle", "TfrxMasterData", "TfrxDetailData", "TfrxPageFooter"}));
  EXPECT_EQ(report->DataSetNames(), (std::vector<String>{u"dsClients", u"dsContracts"}));
  auto* caption = Find<TfrxMemoView>(*report, u"Caption");
  // Brackets in the text take other delimiters for its expressions.
  EXPECT_EQ(caption->ExpressionDelimiters, u"<%,%>");
  EXPECT_EQ(caption->Text, u"Договор <%dsCurrentForm.\"NUMBER\"%> [копия] {1}");
  EXPECT_EQ(caption->Font.Height, -19);
  EXPECT_EQ(caption->Font.Style, 1);
  EXPECT_EQ(caption->Font.Color, 0x332211);
  EXPECT_EQ(caption->HAlign, haCenter);
  EXPECT_NEAR(caption->Width, 190 * kUnitsPerMm, 1e-4);
  auto* name = Find<TfrxMemoView>(*report, u"Name");
  EXPECT_EQ(name->Text, u"[<dsClients.\"NAME\"> + ', ' + 'г. ' + <dsClients.\"CITY\">]");
  EXPECT_EQ(name->FrameTyp, 15);
  EXPECT_NEAR(name->FrameWidth, 0.5 * kUnitsPerMm, 1e-4);
  EXPECT_EQ(Find<TfrxLineView>(*report, u"L")->FrameColor, 0x0000FF);
  EXPECT_NE(Find<TfrxShapeView>(*report, u"R"), nullptr);
  EXPECT_EQ(Find<TfrxDetailData>(*report, u"Contracts")->Filter,
            u"<dsContracts.\"CLIENT_ID\"> = <dsClients.\"ID\"> and <dsContracts.\"KIND\"> = <dsClients.\"KIND\">");
  EXPECT_EQ(Find<TfrxMemoView>(*report, u"Addr")->Text, u"[GetClientAddress(<dsContracts.\"CLIENT_ID\">, 1, 40)]");
  EXPECT_EQ(Find<TfrxMemoView>(*report, u"Addr")->VAlign, vaBottom);
  EXPECT_EQ(Find<TfrxMemoView>(*report, u"PageNo")->Text, u"стр. [Page#] из [TotalPages#], [Date]");
  // And saved as .fr3 it reads back the same.
  auto again = ReadReport(WriteReport(*report));
  EXPECT_EQ(Dump(*again), Dump(*report));
}

// Outside templates are held to limits; each refusal is in Russian and names its limit.
TEST(Fr3Model, BadInputIsRefusedNamingTheLimit) {
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "<TfrxMemoView>";
  for (int i = 0; i < 70; ++i) deep += "</TfrxMemoView>";
  std::string many;
  for (int i = 0; i < 100001; ++i) many += "<x/>";
  std::string bands;
  for (int i = 0; i < 10001; ++i) bands += "<TfrxChild/>";
  std::string nested(65, '(');
  auto png = [](std::uint32_t w, std::uint32_t h) {
    std::string data = "\x89PNG\r\n\x1A\n" + std::string("\0\0\0\x0DIHDR", 8);
    for (std::uint32_t v : {w, h})
      for (int s = 24; s >= 0; s -= 8) data += static_cast<char>(v >> s & 0xFF);
    data += std::string(16, '\0');
    std::string prop = "\x09TPngImage" + data;
    std::string hex;
    for (unsigned char c : prop) {
      hex += "0123456789ABCDEF"[c >> 4];
      hex += "0123456789ABCDEF"[c & 15];
    }
    return hex;
  };
  struct Case {
    std::string bytes;
    const char16_t* message;
  } cases[] = {
      {std::string(kMaxFileBytes + 1, ' '), u"файл больше 128 МБ"},
      {Wrap(deep), u"глубже 64 уровней"},
      {Wrap(many), u"больше 100000 объектов"},
      {Wrap(bands), u"больше 10000 бэндов"},
      {Wrap("<TfrxPictureView Name=\"P\" Picture.PropData=\"" + png(20001, 10) + "\"/>"), u"больше 20000×20000 точек"},
      {Wrap("<TfrxPictureView Name=\"P\" Picture.PropData=\"" + std::string((kMaxPictureBytes + 1) * 2, '0') + "\"/>"),
       u"больше 32 МБ"},
      {Wrap("<TfrxBarCodeView Name=\"B\" Text=\"" + std::string(4097, '1') + "\"/>"), u"штрихкод «B» (TfrxBarCodeView): данные длиннее 4096 символов"},
      {Wrap("<TfrxMemoView Name=\"M\" Text=\"[" + nested + "1" + "\"/>"), u"выражение вложено глубже 64 уровней"},
      {Wrap("<TfrxMemoView Name=\"M\" Left=\"abc\"/>"), u"объект «M» (TfrxMemoView): значение Left=\"abc\" не число"},
      {Wrap("<TfrxMemoView Name=\"M\" Width=\"1e300\"/>"), u"вне допустимых пределов"},
      {Wrap("<TfrxPictureView Name=\"P\" Picture.PropData=\"ZZ\"/>"), u"не шестнадцатеричные данные"},
      {"<TfrxReport><TfrxReportPage>", u"неверный XML"},
      {"<Report/>", u"не является шаблоном отчета FastReport"},
  };
  for (const Case& c : cases) {
    const String message = Refusal(c.bytes);
    EXPECT_NE(message.find(c.message), String::npos) << rtl::StringToUtf8(message);
  }
  // Within the limits the same shapes read.
  EXPECT_EQ(Refusal(Wrap("<TfrxPictureView Name=\"P\" Picture.PropData=\"" + png(20000, 10) + "\"/>")), u"(прочитан)");
  EXPECT_EQ(Refusal(Wrap("<TfrxMemoView Name=\"M\" Text=\"[" + std::string(63, '(') + "\"/>")), u"(прочитан)");
}

}  // namespace frx::fr3::model_test
