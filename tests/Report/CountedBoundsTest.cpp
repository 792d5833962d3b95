// Templates whose cost once grew with what was repeated, not with what the page shows: a value
// shared by many cells, letters spaced one by one, rules ruled over and over. Each is printed by the
// report component in a child process held to a memory budget, and the work it does is counted.
#include "App/ReportTool/CsvTable.h"
#include "App/ReportTool/ReportTool.h"
#include "Platform/Report/PagePainter.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Rtl/Strings.h"
#include "BoundedRun.h"
#include "ReportTestSupport.h"
#include "VeskReportRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace report_test;

namespace counted_bounds {

std::string CountedFr3(const std::string& script, const std::string& bands) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\" ScriptLanguage=\"PascalScript\" ScriptText.Text=\"" + script +
         "\"><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\" LeftMargin=\"10\" RightMargin=\"10\" TopMargin=\"10\" "
         "BottomMargin=\"10\">" +
         bands + "</TfrxReportPage></TfrxReport>";
}

// The template printed by the report component within the budget: "printed: " and what the
// painter was given (see count), or "refused: " and why.
std::string PrintCounted(const TempDir& dir, const std::string& fr3, std::size_t budget,
                         const std::function<std::string(const frx::TRecordingPainter&)>& count) {
  const std::string file = dir.Path("t.fr3");
  std::ofstream(file, std::ios::binary) << fr3;
  const bounded::TResult result = bounded::Run([&file, &count] { return PrintTemplateFile(file, count); }, budget, 60);
  EXPECT_EQ(result.End, bounded::TEnd::Returned) << bounded::Name(result.End) << " " << result.Message;
  return result.Message;
}

}  // namespace counted_bounds

using namespace counted_bounds;

// One record's long text falls into the cell of every group of a cross-tab of sixteen levels each
// way (289 cells): the cells share it, so the table takes the memory of one text, not of one a cell.
TEST(Report, ACrossTabValueIsHeldOnceByTheCellsOfItsGroups) {
  std::string levels = "[";
  for (int i = 0; i < 16; ++i) levels += (i == 0 ? "'r" : ", 'r") + std::to_string(i) + "'";
  levels += "]";
  const std::string script = "procedure CrossOnBeforePrint(Sender: TfrxComponent);&#13;&#10;var s: String;&#13;&#10;begin&#13;&#10;"
                             "  s := StringOfChar('x', 400000);&#13;&#10;  Cross1.AddValue(" +
                             levels + ", " + levels + ", [s]);&#13;&#10;end;&#13;&#10;begin&#13;&#10;end.";
  const std::string fr3 = CountedFr3(script,
                                     "<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"120\" Width=\"700\"><TfrxCrossView Name=\"Cross1\" "
                                     "Left=\"0\" Top=\"0\" Width=\"300\" Height=\"90\" RowLevels=\"16\" ColumnLevels=\"16\" CellLevels=\"1\" "
                                     "OnBeforePrint=\"CrossOnBeforePrint\"/></TfrxReportTitle>");
  TempDir dir;
  const std::string printed = PrintCounted(dir, fr3, std::size_t{96} << 20, [](const frx::TRecordingPainter& painter) {
    std::string texts;
    for (const auto& page : painter.PageTexts())
      for (const String& text : page) texts += rtl::StringToUtf8(text) + "\n";
    return texts;
  });
  EXPECT_EQ(printed.rfind("printed: ", 0), 0u) << printed.substr(0, 300);
  EXPECT_NE(printed.find("Общий итог"), std::string::npos) << printed.substr(0, 300);
}

// Long texts whose letters are spaced, each letter a run of its own: a memo that clips places the
// letters its box shows, one that does not those a page of the largest size could show, so a page
// of such memos paints some thousands of letters, not every letter of their texts.
TEST(Report, SpacedLettersArePlacedOnlyWhereTheyCanShow) {
  std::string memos;
  for (int i = 0; i < 8; ++i)
    memos += "<TfrxMemoView Name=\"M" + std::to_string(i) + "\" Left=\"0\" Top=\"" + std::to_string(i * 20) +
             "\" Width=\"400\" Height=\"20\" CharSpacing=\"0.5\" WordWrap=\"False\" Clipped=\"" + (i % 2 == 0 ? "True" : "False") +
             "\" Text=\"" + std::string(100000, 'a') + "\"/>";
  TempDir dir;
  const std::string printed = PrintCounted(dir, CountedFr3("", "<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"200\" Width=\"700\">" + memos +
                                                                   "</TfrxReportTitle>"),
                                           std::size_t{160} << 20, [](const frx::TRecordingPainter& painter) {
                                             std::size_t letters = 0;
                                             for (const auto& page : painter.PageTexts()) letters += page.size();
                                             return std::to_string(letters);
                                           });
  ASSERT_EQ(printed.rfind("printed: ", 0), 0u) << printed;
  const std::size_t letters = std::stoul(printed.substr(9));
  // A clipping box of 400 pixels shows some 50 spaced letters, a page of the largest size some
  // 1,500: far fewer than the 800,000 letters of the texts.
  EXPECT_GT(letters, 8u * 40);
  EXPECT_LT(letters, 8u * 2000);
}

// A memo ruled with some thousand rules on every page of a register: the rules, drawn alike on each
// page, are written once and placed by each page, so the PDF grows by a few hundred bytes a page,
// not by the rules again.
TEST(VeskReport, RulesDrawnAlikeOnEveryPageAreWrittenOnce) {
  TempDir dir;
  auto pdfBytes = [&dir](int pages) -> std::uintmax_t {
    const std::string name = "r" + std::to_string(pages);
    HostilePut(dir.Path(name + ".fr3"),
               CountedFr3("", "<TfrxMasterData Name=\"Rows\" Top=\"0\" Height=\"1000\" Width=\"700\" RowCount=\"" + std::to_string(pages) +
                                  "\"><TfrxMemoView Name=\"M\" Left=\"0\" Top=\"0\" Width=\"700\" Height=\"1000\" Underlines=\"True\" "
                                  "LineSpacing=\"-14.5\" Text=\"x\"/></TfrxMasterData>"));
    const TBoundedRun run = RunBounded(dir, {"render", dir.Path(name + ".fr3"), "--pdf", dir.Path(name + ".pdf")}, 60);
    EXPECT_TRUE(run.InTime);
    EXPECT_EQ(run.Status, 0) << run.Err;
    int status = 0;
    const std::string check = Shell("qpdf --check " + dir.Path(name + ".pdf"), &status);
    EXPECT_EQ(status, 0) << check;
    return std::filesystem::exists(dir.Path(name + ".pdf")) ? std::filesystem::file_size(dir.Path(name + ".pdf")) : 0;
  };
  const std::uintmax_t few = pdfBytes(20), many = pdfBytes(160);
  ASSERT_GT(few, 0u);
  ASSERT_GT(many, few);
  EXPECT_LT((many - few) / 140, 1000u) << few << " " << many;
}

// A cross-tab of rows a page tall runs over as many pages: each page lays out the cells of its own
// rows, so the table is printed in time that grows with its records, not with its records times its
// pages.
TEST(Report, ACrossTabOverManyPagesIsLaidOutInTimeOfItsCells) {
  auto prepare = [](std::size_t n) {
    std::string csv = "R;C;V\n";
    for (std::size_t i = 0; i < n; ++i) csv += std::to_string(i) + ";" + std::to_string(i % 3) + ";1\n";
    auto module = std::make_shared<TDataModule>(nullptr);
    auto* wrapper = new TfrxDBDataset(module.get());
    wrapper->SetUserName(u"Rows");
    wrapper->SetDataSet(reporttool::CsvTable(csv, module.get()));
    auto* report = new TfrxReport(module.get());
    report->LoadFromString(
        "<TfrxReport Version=\"6.9.3\"><Datasets><item DataSetName=\"Rows\"/></Datasets><TfrxReportPage Name=\"Page1\">"
        "<TfrxReportTitle Name=\"Title\" Height=\"40\"><TfrxDBCrossView Name=\"Cross\" Width=\"100\" Height=\"40\" DefHeight=\"900\" DataSetName=\"Rows\" "
        "RowFields.Text=\"R\" ColumnFields.Text=\"C\" CellFields.Text=\"V\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>");
    return [module, report, n] {
      ASSERT_TRUE(report->PrepareReport());
      EXPECT_GT(report->PreviewPages()->Count(), static_cast<int>(n / 2));
    };
  };
  EXPECT_LT(EightfoldGrowth(prepare, 500), kLinearGrowthBound);
}

// A template that names a data set more than any report reads, each of which the program binds to a
// table of its own: refused with the count before the tables are made, within a bounded memory.
TEST(VeskReport, ATemplateOfCountlessDataSetNamesIsRefusedBeforeItsTablesAreMade) {
  std::string items;
  for (int i = 0; i < 70000; ++i) items += "<item DataSetName=\"D" + std::to_string(i) + "\"/>";
  TempDir dir;
  HostilePut(dir.Path("t.fr3"), "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.9.3\"><Datasets>" + items +
                                    "</Datasets><TfrxReportPage Name=\"Page1\"><TfrxReportTitle Name=\"T\" Height=\"40\"><TfrxMemoView "
                                    "Name=\"M\" Width=\"100\" Height=\"20\" Text=\"a\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>");
  const TBoundedRun run = RunBounded(dir, {"render", dir.Path("t.fr3"), "--pdf", dir.Path("t.pdf")}, 60);
  ASSERT_TRUE(run.InTime);
  EXPECT_EQ(run.Status, reporttool::kExitFailed) << run.Err;
  EXPECT_TRUE(HostileHas(run.Err, u"Шаблон называет больше 65536 наборов данных (70000)")) << run.Err;
  EXPECT_LT(run.PeakMb, kAddressSanitizer ? 600 : 120);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("t.pdf")));
}

// A page filled to its bound of objects with gradients from the edges in: each is one shading the
// page places, so the page is written within a small memory, not as bands of a rectangle each.
TEST(VeskReport, APageFullOfGradientsIsWrittenWithinABoundedMemory) {
  std::string views;
  for (int i = 0; i < 10000; ++i)
    views += "<TfrxGradientView Name=\"G" + std::to_string(i) + "\" Left=\"" + std::to_string(i % 70 * 10) + "\" Top=\"" +
             std::to_string(i / 70 % 19 * 5) + "\" Width=\"10\" Height=\"5\" BeginColor=\"255\" EndColor=\"16711680\" Style=\"gsRectangle\"/>";
  TempDir dir;
  HostilePut(dir.Path("g.fr3"), CountedFr3("", "<TfrxMasterData Name=\"Rows\" Top=\"0\" Height=\"100\" Width=\"700\" RowCount=\"10\">" + views +
                                                   "</TfrxMasterData>"));
  const TBoundedRun run = RunBounded(dir, {"render", dir.Path("g.fr3"), "--pdf", dir.Path("g.pdf")}, 60);
  ASSERT_TRUE(run.InTime);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_LT(run.PeakMb, kAddressSanitizer ? 600 : 200) << run.PeakMb;
  int status = 0;
  const std::string check = Shell("qpdf --check " + dir.Path("g.pdf"), &status);
  EXPECT_EQ(status, 0) << check;
  const std::string info = Shell("pdfinfo " + dir.Path("g.pdf"));
  ASSERT_NE(info.find("Pages:"), std::string::npos) << info;
  EXPECT_EQ(std::stoi(info.substr(info.find("Pages:") + 6)), 1) << info;
}
