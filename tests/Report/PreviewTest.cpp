// The report's own windows without a screen: the modal preview, printing and the designer.
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxPreview.h"
#include "Platform/Vcl/UiScript.h"
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

using namespace report_test;

namespace {

void ThreePages(TfrxReport& report) {
  for (int i = 0; i < 3; ++i) report.PreviewPages()->Document().Pages.emplace_back();
}

}  // namespace

// The preview is modal and only looks: it pages within the pages, zooms within its steps, prints
// through the installed printer and closes.
TEST(Report, PreviewPagesZoomsPrintsAndCloses) {
  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  ThreePages(*report);
  frx::TRecordingPrinter printer;
  frx::SetReportPrinter(&printer);
  vcl::TUiScript ui;
  std::vector<String> seen;
  ui.OnModal([&](TCustomForm& modal) {
    auto& f = dynamic_cast<TfrxPreviewForm&>(modal);
    auto note = [&] { seen.push_back(f.lblPage->Caption() + u" " + f.lblZoom->Caption()); };
    note();
    f.KeyDown(VK_END, {});
    note();
    f.btnNext->Click();  // past the last page: stays
    f.btnPrior->Click();
    note();
    for (int i = 0; i < 10; ++i) f.btnZoomIn->Click();
    note();
    f.KeyPress(u'-');
    note();
    f.btnPrint->Click();
    f.KeyDown(VK_ESCAPE, {});
  });
  report->ShowPreparedReport();
  frx::SetReportPrinter(nullptr);
  EXPECT_EQ(ui.PendingSteps(), 0);
  EXPECT_EQ(seen, (std::vector<String>{u"Страница 1 из 3 100 %", u"Страница 3 из 3 100 %", u"Страница 2 из 3 100 %",
                                       u"Страница 2 из 3 400 %", u"Страница 2 из 3 300 %"}));
  ASSERT_EQ(printer.Jobs.size(), 1u);
  EXPECT_EQ(printer.Jobs[0].Document.Pages.size(), 3u);
}

// Without a printer or a designer the user is told so; printing asks the printer once.
TEST(Report, PrintAndDesignTellWhatIsNotAvailable) {
  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  ThreePages(*report);
  vcl::TUiScript ui;
  EXPECT_FALSE(report->Print());
  report->DesignReport(true, false);
  EXPECT_EQ(ui.Texts(), (std::vector<String>{frx::kPrinterUnavailable, frx::kDesignerUnavailable}));

  frx::TRecordingPrinter printer;
  printer.Accept = false;  // the user cancelled the print dialog
  frx::SetReportPrinter(&printer);
  EXPECT_FALSE(report->Print());
  frx::SetReportPrinter(nullptr);
  EXPECT_EQ(printer.Jobs.size(), 1u);

  struct TDesigner : frx::IReportDesigner {
    TfrxReport* designed = nullptr;
    void Design(TfrxReport& r, bool modal) override { designed = modal ? &r : nullptr; }
  } designer;
  frx::SetReportDesigner(&designer);
  report->DesignReport();
  frx::SetReportDesigner(nullptr);
  EXPECT_EQ(designer.designed, report);
  EXPECT_EQ(ui.Texts().size(), 2u);
}

// Wrappers are found among the report owner's components by the name templates use; a freed data
// set leaves its wrapper empty rather than dangling.
TEST(Report, WrappersAreFoundByNameAndForgetFreedDataSets) {
  TDataModule module(nullptr);
  module.SetName(u"ReportEnvironment");
  TdxMemData* table = Table(&module, u"dsCurrentForm", {{u"ID", ftInteger}});
  auto* report = new TfrxReport(&module);
  TfrxDBDataset* wrapper = report->FindDataSet(u"DSCURRENTFORM");
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->DataSet(), table);
  EXPECT_EQ(report->FindDataSet(u"dsOther"), nullptr);
  wrapper->SetUserName(u"dsRenamed");
  EXPECT_EQ(report->FindDataSet(u"dsRenamed"), wrapper);
  delete table;
  EXPECT_EQ(wrapper->DataSet(), nullptr);
  // A wrapper without its table prints its bands empty and says so.
  report->LoadFromString(Template("<Band kind=\"MasterData\" name=\"M\" height=\"5\" dataSet=\"dsRenamed\"/>"));
  ASSERT_NO_THROW(report->PrepareReport());
  EXPECT_EQ(report->Notices(), std::vector<String>{u"Набора данных «dsRenamed» нет: бэнд «M» напечатан пустым"});
}

// A preview left open on a report that is freed under it shows nothing of it any more and prints
// nothing; the pages are gone with their report.
TEST(Report, PreviewForgetsTheReportFreedUnderIt) {
  frx::TRecordingPrinter printer;
  frx::SetReportPrinter(&printer);
  auto* report = new TfrxReport(nullptr);
  ThreePages(*report);
  TfrxPreviewForm form(nullptr, *report);
  EXPECT_EQ(form.View->PageCount(), 3);
  delete report;
  EXPECT_EQ(form.View->Document(), nullptr);
  EXPECT_EQ(form.View->PageCount(), 0);
  EXPECT_EQ(form.View->Page(), nullptr);
  form.btnNext->Click();
  form.btnPrint->Click();
  frx::SetReportPrinter(nullptr);
  EXPECT_TRUE(printer.Jobs.empty());
}

// What a report does not print is shown under its pages and also written to the log the program
// connects, each notice once when it is found.
TEST(Report, NoticesOfWhatIsNotPrintedReachTheLog) {
  std::vector<String> logged;
  frx::SetNoticeLog([&](const String& notice) { logged.push_back(notice); });
  frx::TfrxPreviewPages pages;
  TStringStream stream(std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<preparedreport><previewpages><page0>
<TfrxChartView Name="Chart1" Left="0" Top="0" Width="100" Height="50"/>
</page0></previewpages><sourcepages><TfrxReportPage Name="Page1"/></sourcepages></preparedreport>)"));
  pages.LoadFromStream(stream);
  frx::SetNoticeLog(nullptr);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(u"Chart1"), String::npos);
  EXPECT_EQ(pages.Document().Notices, logged);

  TfrxReport report(nullptr);
  report.PreviewPages()->Document() = pages.Document();
  TfrxPreviewForm form(nullptr, report);
  ASSERT_NE(form.lblNotices, nullptr);
  EXPECT_NE(form.lblNotices->Caption().find(u"Chart1"), String::npos);
}

// A working copy's caller names the template as the user knows it: the preview's caption, the name
// it offers for a saved PDF and the errors of the script name it, never the working file; a file
// the user chose himself is named by its own name.
TEST(Report, ThePreviewAndScriptErrorsNameTheTemplateNotItsWorkingCopy) {
  struct Case {
    const char* what;
    String file;
    String templateName;
    String caption;
    String inError;
  } cases[] = {
      {"a working copy", u"/tmp/.adzEqMnf.tmp.fr3", u"Полис", u"Предварительный просмотр: Полис", u"«Полис»"},
      {"the user's file", u"/home/user/Договор.fr3", String(), u"Предварительный просмотр: Договор", u"«Договор.fr3»"},
  };
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\"><TfrxReportPage Name=\"Page1\">"
      "<TfrxReportTitle Name=\"ReportTitle1\" Height=\"30\" Width=\"700\"><TfrxMemoView Name=\"Memo1\" Width=\"100\" "
      "Height=\"20\" Text=\"Полис\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDataModule module(nullptr);
    auto* report = new TfrxReport(&module);
    report->LoadFromString(body);
    report->SetFileName(c.file);
    report->SetTemplateName(c.templateName);
    ASSERT_TRUE(report->PrepareReport());
    vcl::TUiScript ui;
    String caption;
    ui.OnModal([&](TCustomForm& modal) {
      caption = modal.Caption();
      modal.SetModalResult(mrCancel);
    });
    report->ShowPreparedReport();
    EXPECT_EQ(caption, c.caption);
    // A script that does not compile names the template in its message.
    std::string broken = body;
    broken.insert(broken.find(" Version="), " ScriptText.Text=\"begin&#13;&#10;  x := ;&#13;&#10;end.\"");
    report->LoadFromString(broken);
    try {
      report->PrepareReport();
      ADD_FAILURE() << "prepared";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.inError), String::npos) << rtl::StringToUtf8(e.Message());
    }
  }
}
