// vesk-report as a user runs it: templates printed to PDF with data from CSV files, our earlier
// form converted, and every refusal a non-zero exit with its Russian message.
#include "App/ReportTool/CsvTable.h"
#include "App/ReportTool/ReportTool.h"
#include "Platform/Report/Fp3.h"
#include "Platform/Report/Fr3Model.h"
#include "BoundedRun.h"
#include "ReportTestSupport.h"
#include "Utils/Data/MemData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

using namespace report_test;

namespace {

std::string FixtureRoot() {
  const char* root = std::getenv("VESK_TEST_FIXTURES");
  EXPECT_NE(root, nullptr);
  return root ? root : ".";
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct TProgramRun {
  int Status = -1;
  std::string Out, Err;
};

// The program with these arguments, its standard output and its messages apart.
TProgramRun RunProgram(const TempDir& dir, const std::vector<std::string>& args) {
  std::string command = ShellQuote(VESK_REPORT_PROGRAM);
  for (const std::string& a : args) command += " " + ShellQuote(a);
  TProgramRun run;
  FILE* pipe = popen((command + " 2>" + ShellQuote(dir.Path("stderr"))).c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.Out.append(buffer, n);
  const int rc = pclose(pipe);
  run.Status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  run.Err = FileBytes(dir.Path("stderr"));
  return run;
}

std::string PdfOf(const std::string& file) {
  int status = 0;
  std::string text = Shell("pdftotext -layout " + ShellQuote(file) + " -", &status);
  EXPECT_EQ(status, 0) << text;
  return text;
}

bool HasText(const std::string& text, std::u16string_view part) {
  return text.find(rtl::StringToUtf8(part)) != std::string::npos;
}

}  // namespace

TEST(VeskReport, RendersATemplateWithItsDataSetFromCsv) {
  TempDir dir;
  const std::string fixtures = FixtureRoot() + "/vesk-report/";
  const TProgramRun run = RunProgram(dir, {"render", fixtures + "contracts.fr3", "--data", "Договоры=" + fixtures + "contracts.csv",
                             "--var", "Период=I квартал 2026", "--pdf", dir.Path("реестр.pdf")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string text = PdfOf(dir.Path("реестр.pdf"));
  // Quoted values keep their separators and doubled quotes; numbers with a comma or a dot and
  // dates in either order are typed values, printed as the engine prints such values.
  for (const char16_t* expected : {u"Реестр договоров страхования", u"Д-2026/001", u"Иванов Иван Иванович",
                                   u"ООО \"Северный ветер\"; филиал", u"Петрова Анна", u"15.01.2026", u"03.02.2026",
                                   u"1500,5", u"12000", u"980,25", u"Страница 1 из 1"})
    EXPECT_TRUE(HasText(text, expected)) << rtl::StringToUtf8(expected) << "\n" << text;
}

// Groups kept together with their headers reprinted: a group that moves to the next page is headed
// there by its own kind only, not by the kind that follows it.
TEST(VeskReport, AGroupMovedToTheNextPageIsHeadedByItsOwnKind) {
  TempDir dir;
  const std::string fixtures = FixtureRoot() + "/vesk-report/";
  const TProgramRun run = RunProgram(dir, {"render", fixtures + "groups-kept.fr3", "--data", "Договоры=" + fixtures + "groups-kept.csv",
                                           "--pdf", dir.Path("виды.pdf")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string text = PdfOf(dir.Path("виды.pdf"));
  std::vector<std::vector<std::string>> headers(1);
  const std::string mark = rtl::StringToUtf8(u"Вид страхования: ");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    for (std::size_t feed; (feed = line.find('\f')) != std::string::npos; line.erase(0, feed + 1)) headers.emplace_back();
    if (const std::size_t at = line.find(mark); at != std::string::npos) {
      std::string kind = line.substr(at + mark.size());
      kind.erase(kind.find_last_not_of(' ') + 1);
      headers.back().push_back(kind);
    }
  }
  while (!headers.empty() && headers.back().empty()) headers.pop_back();
  const std::vector<std::vector<std::string>> expected{{rtl::StringToUtf8(u"Страхование жилья")},
                                                       {rtl::StringToUtf8(u"Страхование имущества")},
                                                       {rtl::StringToUtf8(u"Страхование ответственности")}};
  EXPECT_EQ(headers, expected) << text;
  for (const char16_t* number : {u"Договор И-1", u"Договор И-5", u"Договор О-2", u"Договоров по виду: 5"})
    EXPECT_TRUE(HasText(text, number)) << rtl::StringToUtf8(number) << "\n" << text;
}

TEST(VeskReport, WithoutDataEveryDataSetIsEmptyAndPrintIfEmptyIsHonoured) {
  TempDir dir;
  const std::string fixtures = FixtureRoot() + "/vesk-report/";
  TProgramRun run = RunProgram(dir, {"render", fixtures + "contracts.fr3", "--pdf", dir.Path("пустой.pdf")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string text = PdfOf(dir.Path("пустой.pdf"));
  EXPECT_TRUE(HasText(text, u"Реестр договоров страхования")) << text;
  EXPECT_FALSE(HasText(text, u"Д-2026")) << text;

  // A template that prints nothing without data: no PDF, and the user is told why.
  run = RunProgram(dir, {"render", fixtures + "clients-if-empty.fr3", "--pdf", dir.Path("клиенты.pdf")});
  EXPECT_EQ(run.Status, reporttool::kExitFailed);
  EXPECT_TRUE(HasText(run.Err, u"Отчет пуст")) << run.Err;
  EXPECT_FALSE(std::filesystem::exists(dir.Path("клиенты.pdf")));
  // With a row it prints.
  std::ofstream(dir.Path("clients.csv")) << "NAME,PHONE\n\"Сидоров, Павел\",+7 701 000 00 00\n";
  run = RunProgram(dir, {"render", fixtures + "clients-if-empty.fr3", "--data", "клиенты=" + dir.Path("clients.csv"), "--pdf",
                  dir.Path("клиенты.pdf")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(HasText(PdfOf(dir.Path("клиенты.pdf")), u"Сидоров, Павел"));
}

// Letters outside the code page of the installation's Russian texts print as they are: Kazakh,
// Latin with marks, Greek; Chinese stays in the data (no font here draws it).
TEST(VeskReport, DataTextOutsideTheRussianCodePagePrintsWhole) {
  TempDir dir;
  const std::string fixtures = FixtureRoot() + "/vesk-report/";
  const std::u16string names[] = {u"Әйгерім Құлымбетова", u"Ғалымжан Үңгірұлы", u"Өнерпаз Һасенов",
                                  u"Dvořák Müller", u"Café Straße", u"Ωμέγα Αλφα"};
  std::string csv = "NAME,PHONE\n";
  for (const std::u16string& n : names) csv += rtl::StringToUtf8(n) + ",+7 701 000 00 00\n";
  csv += "中文名字,+86\n";
  std::ofstream(dir.Path("clients.csv"), std::ios::binary) << csv;
  TDataModule module(nullptr);
  TdxMemData* table = reporttool::CsvTable(csv, &module);
  table->Last();
  EXPECT_EQ(table->FieldByName(u"NAME")->AsString(), u"中文名字");
  const TProgramRun run = RunProgram(dir, {"render", fixtures + "clients-if-empty.fr3", "--data",
                                           "клиенты=" + dir.Path("clients.csv"), "--pdf", dir.Path("клиенты.pdf")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string text = PdfOf(dir.Path("клиенты.pdf"));
  for (const std::u16string& n : names) EXPECT_TRUE(HasText(text, n)) << rtl::StringToUtf8(n) << "\n" << text;
}

// Every template under the fixtures, in whatever folder, prints without data.
TEST(VeskReport, PrintsEveryFixtureTemplateAndNamesWhatItLeavesOut) {
  TempDir dir;
  std::vector<std::filesystem::path> templates;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(FixtureRoot()))
    if (entry.path().extension() == ".fr3") templates.push_back(entry.path());
  EXPECT_FALSE(templates.empty());
  for (const auto& path : templates) {
    const std::string pdf = dir.Path(path.parent_path().filename().string() + "-" + path.stem().string() + ".pdf");
    const TProgramRun run = RunProgram(dir, {"render", path.string(), "--pdf", pdf});
    // A page that prints nothing without data leaves such a template with no report at all, and so
    // does a report that runs once for each record of a data set on its root.
    const std::string bytes = FileBytes(path.string());
    const std::size_t root = bytes.find("<TfrxReport ");
    const std::string rootTag = root == std::string::npos ? std::string() : bytes.substr(root, bytes.find('>', root) - root);
    if (bytes.find("PrintIfEmpty=\"False\"") != std::string::npos || rootTag.find(" DataSet=\"") != std::string::npos) {
      EXPECT_EQ(run.Status, reporttool::kExitFailed) << path << "\n" << run.Err;
      EXPECT_TRUE(HasText(run.Err, u"Отчет пуст")) << path << "\n" << run.Err;
      continue;
    }
    EXPECT_EQ(run.Status, 0) << path << "\n" << run.Err;
    EXPECT_EQ(FileBytes(pdf).substr(0, 5), "%PDF-") << path;
    if (path.filename() == "unknown-objects.fr3") {
      EXPECT_TRUE(HasText(run.Err, u"Диаграмма «Chart1» (TfrxChartView) не напечатана: ее описание (TChart) в шаблоне не прочитано")) << run.Err;
    }
  }
}

// Without a display the template's script runs with its dialog page's stored values: the PDF shows
// what its handlers printed and nothing of what they hid; a dialog page that cancels writes no PDF.
TEST(VeskReport, RunsTheTemplatesScriptWithItsDialogPagesStoredValues) {
  TempDir dir;
  const std::string fixtures = FixtureRoot() + "/";
  TProgramRun run = RunProgram(dir, {"render", fixtures + "Report/script-events.fr3", "--data",
                                     "dsRows=" + fixtures + "vesk-report/script-rows.csv", "--pdf", dir.Path("сценарий.pdf")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string text = PdfOf(dir.Path("сценарий.pdf"));
  for (const char16_t* shown : {u"Реестр для Иванов", u"Альфа", u"Нарастающий итог: 100,50", u"Нарастающий итог: 300,50",
                                u"Итого 300,50, строк 3"})
    EXPECT_TRUE(HasText(text, shown)) << rtl::StringToUtf8(shown) << "\n" << text;
  for (const char16_t* hidden : {u"Бета", u"Подробности"}) EXPECT_FALSE(HasText(text, hidden)) << text;

  std::string cancelling = FileBytes(fixtures + "Report/script-events.fr3");
  const std::size_t name = cancelling.find("Text=\"Иванов\"");
  ASSERT_NE(name, std::string::npos);
  cancelling.replace(name, std::string("Text=\"Иванов\"").size(), "Text=\"\"");
  std::ofstream(dir.Path("cancel.fr3"), std::ios::binary) << cancelling;
  run = RunProgram(dir, {"render", dir.Path("cancel.fr3"), "--data", "dsRows=" + fixtures + "vesk-report/script-rows.csv",
                         "--pdf", dir.Path("отмена.pdf")});
  EXPECT_NE(run.Status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("отмена.pdf")));
}

// An inherited template prints over the parents beside it; a chain that comes back on itself, a
// parent named with a folder or one not there writes no PDF and says why.
TEST(VeskReport, PrintsAnInheritedTemplateOverTheParentsBesideIt) {
  TempDir dir;
  const std::string fixtures = FixtureRoot() + "/Report/";
  TProgramRun run = RunProgram(dir, {"render", fixtures + "inherited/Child.fr3", "--pdf", dir.Path("филиал.pdf")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::string text = PdfOf(dir.Path("филиал.pdf"));
  for (const char16_t* shown : {u"ООО «Страховой дом», филиал «Север»", u"Реестр договоров", u"Строка 1", u"Строка 2",
                                u"Север", u"Архангельск, пр. Троицкий, 1", u"Лист 1"})
    EXPECT_TRUE(HasText(text, shown)) << rtl::StringToUtf8(shown) << "\n" << text;
  for (const char16_t* replaced : {u"Документ", u"Москва"}) EXPECT_FALSE(HasText(text, replaced)) << text;

  // Dialog dates as a Russian Windows writes them.
  run = RunProgram(dir, {"render", fixtures + "dialog-dates.fr3", "--pdf", dir.Path("дата.pdf")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(HasText(PdfOf(dir.Path("дата.pdf")), u"Отчет на 01.04.2012 в 18:00:00"));

  auto inheriting = [](const std::string& parent) {
    return "<?xml version=\"1.0\"?><inherited ParentReport=\"" + parent + "\"/>";
  };
  std::filesystem::create_directories(dir.Path("sub"));
  std::ofstream(dir.Path("A.fr3")) << inheriting("B.fr3");
  std::ofstream(dir.Path("B.fr3")) << inheriting("a.fr3");
  std::ofstream(dir.Path("Up.fr3")) << inheriting("../Base.fr3");
  std::ofstream(dir.Path("Sub.fr3")) << inheriting("sub/A.fr3");
  std::ofstream(dir.Path("Lost.fr3")) << inheriting("Нет.fr3");
  const struct {
    const char* file;
    const char16_t* message;
  } refused[] = {
      {"A.fr3", u"шаблоны наследуют друг друга по кругу: A.fr3 → B.fr3 → a.fr3."},
      {"Up.fr3", u"родительский шаблон «../Base.fr3» указан с папкой"},
      {"Sub.fr3", u"родительский шаблон «sub/A.fr3» указан с папкой"},
      {"Lost.fr3", u"родительский шаблон «Нет.fr3» не найден."},
  };
  for (const auto& c : refused) {
    run = RunProgram(dir, {"render", dir.Path(c.file), "--pdf", dir.Path("out.pdf")});
    EXPECT_EQ(run.Status, reporttool::kExitFailed) << c.file << "\n" << run.Err;
    EXPECT_TRUE(HasText(run.Err, c.message)) << c.file << "\n" << run.Err;
    EXPECT_FALSE(std::filesystem::exists(dir.Path("out.pdf"))) << c.file;
  }
}

TEST(VeskReport, ConvertsOurEarlierFormToAnFr3ThatPrintsTheSame) {
  TempDir dir;
  std::ofstream(dir.Path("old.xml"))
      << Template("<Band kind=\"ReportTitle\" name=\"Title\" height=\"12\"><Text name=\"Caption\" width=\"190\" "
                  "height=\"9\">Полис № {dsForm.NUMBER}</Text></Band>");
  std::ofstream(dir.Path("form.csv")) << "NUMBER\nП-77\n";
  TProgramRun run = RunProgram(dir, {"convert", dir.Path("old.xml"), dir.Path("new.fr3")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string written = FileBytes(dir.Path("new.fr3"));
  EXPECT_TRUE(frx::fr3::IsReportDocument(written)) << written;
  // The same objects, with what the Windows clients need: the data set the title reads listed, and
  // the page's paper and margins written out although they are the defaults.
  auto expected = frx::fr3::ReadReport(FileBytes(dir.Path("old.xml")));
  reporttool::CompleteForWindowsClients(*expected);
  EXPECT_EQ(frx::fr3::Dump(*frx::fr3::ReadReport(written)), frx::fr3::Dump(*expected));
  EXPECT_EQ(frx::fr3::ReadReport(written)->DataSetNames(), std::vector<String>{u"dsForm"});
  EXPECT_NE(written.find("<TfrxReportPage Name=\"Page1\" PaperWidth=\"209.97\" PaperHeight=\"296.97\" PaperSize=\"9\" "
                         "LeftMargin=\"10\" RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\""),
            std::string::npos)
      << written;
  for (const char* name : {"old.xml", "new.fr3"}) {
    run = RunProgram(dir, {"render", dir.Path(name), "--data", "dsForm=" + dir.Path("form.csv"), "--pdf", dir.Path("out.pdf")});
    ASSERT_EQ(run.Status, 0) << name << "\n" << run.Err;
    EXPECT_TRUE(HasText(PdfOf(dir.Path("out.pdf")), u"Полис № П-77")) << name;
  }
  // Never over the file it reads.
  run = RunProgram(dir, {"convert", dir.Path("old.xml"), dir.Path("old.xml")});
  EXPECT_EQ(run.Status, reporttool::kExitUsage);
  EXPECT_EQ(FileBytes(dir.Path("old.xml")).substr(0, 5), "<Prin");
}

TEST(VeskReport, RefusalsExitNonZeroWithTheRussianMessage) {
  TempDir dir;
  const std::string fixtures = FixtureRoot() + "/vesk-report/";
  std::ofstream(dir.Path("broken.fr3")) << "<TfrxReport><TfrxReportPage Name=\"P\"";
  std::ofstream(dir.Path("unclosed.csv")) << "NUMBER\n\"Д-1\n";
  std::ofstream(dir.Path("other.csv")) << "OTHER\n1\n";
  // An object placed on the page itself, outside any band.
  std::ofstream(dir.Path("stamp.fr3")) << "<TfrxReport Version=\"6.0\"><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" "
                                          "PaperHeight=\"297\"><TfrxMemoView Name=\"Stamp\" Width=\"200\" Height=\"20\" "
                                          "Text=\"[Nowhere]\"/></TfrxReportPage></TfrxReport>";
  // Rows of pages with the page count at their foot: a filter that lets none through leaves the
  // report empty; a division by the zero of row 250 stops it when many pages are written already.
  const std::string rows = "<TfrxReport Version=\"6.0\" EngineOptions.PrintIfEmpty=\"False\"><TfrxReportPage Name=\"Page1\" "
                           "PaperWidth=\"210\" PaperHeight=\"100\" TopMargin=\"10\" BottomMargin=\"10\"><TfrxMasterData Name=\"M\" "
                           "Height=\"38\" Top=\"100\" DataSetName=\"dsRows\" %FILTER%><TfrxMemoView Name=\"T\" Width=\"300\" "
                           "Height=\"18\" Text=\"[100 div &#60;dsRows.&#34;D&#34;&#62;]\"/></TfrxMasterData><TfrxPageFooter "
                           "Name=\"PF\" Height=\"19\" Top=\"400\"><TfrxMemoView Name=\"PN\" Width=\"300\" Height=\"18\" "
                           "Text=\"Лист [Page#] из [TotalPages#]\"/></TfrxPageFooter></TfrxReportPage></TfrxReport>";
  auto filtered = [&rows](const std::string& filter) { return std::string(rows).replace(rows.find("%FILTER%"), 8, filter); };
  std::ofstream(dir.Path("filtered.fr3")) << filtered("Filter=\"&#60;dsRows.&#34;D&#34;&#62; &#62; 9\"");
  std::ofstream(dir.Path("rows.fr3")) << filtered("");
  {
    std::ofstream csv(dir.Path("rows.csv"));
    csv << "N,D\n";
    for (int i = 1; i <= 300; ++i) csv << i << "," << (i == 250 ? 0 : 5) << "\n";
  }
  const std::string contracts = fixtures + "contracts.fr3";
  const std::string out = dir.Path("out.pdf");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char16_t* message;
  } cases[] = {
      {{}, reporttool::kExitUsage, u"Использование:"},
      {{"print", contracts}, reporttool::kExitUsage, u"неизвестная команда «print»"},
      {{"render", contracts}, reporttool::kExitUsage, u"Не указан --pdf"},
      {{"render", "--pdf", out}, reporttool::kExitUsage, u"Не указан файл шаблона"},
      {{"render", contracts, "--data", "Договоры", "--pdf", out}, reporttool::kExitUsage, u"нужно ИМЯ=ЗНАЧЕНИЕ"},
      {{"render", contracts, "--colour", "red", "--pdf", out}, reporttool::kExitUsage, u"Неизвестный параметр «--colour»"},
      {{"render", dir.Path("нет.fr3"), "--pdf", out}, reporttool::kExitFailed, u"не найден"},
      {{"render", dir.Path("broken.fr3"), "--pdf", out}, reporttool::kExitFailed, u"vesk-report render: "},
      {{"render", contracts, "--data", "Договоры=" + dir.Path("unclosed.csv"), "--pdf", out}, reporttool::kExitFailed,
       u"Набор данных «Договоры»"},
      {{"render", contracts, "--data", "Договоры=" + dir.Path("other.csv"), "--pdf", out}, reporttool::kExitFailed,
       u"NUMBER"},
      // A name the template does not read: refused with the names it does.
      {{"render", contracts, "--data", "Клиенты=" + dir.Path("other.csv"), "--pdf", out}, reporttool::kExitFailed,
       u"Набор данных «Клиенты» шаблон не читает. Наборы данных шаблона: «Договоры»."},
      {{"render", contracts, "--pdf", dir.Path("нет/out.pdf")}, reporttool::kExitFailed, u"vesk-report render: "},
      // An expression that cannot be evaluated names its object, on the page as in a band.
      {{"render", dir.Path("stamp.fr3"), "--pdf", out}, reporttool::kExitFailed,
       u"Объект \"Stamp\" (страница \"Page1\"): Ошибка в выражении «Nowhere»"},
      {{"show", dir.Path("нет.fp3"), "--pdf", out}, reporttool::kExitFailed, u"vesk-report show: "},
      {{"show", "--pdf", out}, reporttool::kExitUsage, u"Не указан файл готового отчета"},
      {{"show", dir.Path("other.csv"), "--pdf", dir.Path("other.csv")}, reporttool::kExitUsage, u"поверх отчета"},
      {{"render", dir.Path("broken.fr3"), "--pdf", dir.Path("broken.fr3")}, reporttool::kExitUsage, u"поверх шаблона"},
      {{"render", contracts, "--data", "Договоры=" + dir.Path("other.csv"), "--pdf", dir.Path("other.csv")},
       reporttool::kExitUsage, u"поверх файла данных"},
      {{"render", dir.Path("filtered.fr3"), "--data", "dsRows=" + dir.Path("rows.csv"), "--pdf", out}, reporttool::kExitFailed,
       u"Отчет пуст"},
      {{"render", dir.Path("rows.fr3"), "--data", "dsRows=" + dir.Path("rows.csv"), "--pdf", out}, reporttool::kExitFailed,
       u"деление на ноль"},
  };
  for (const Case& c : cases) {
    const TProgramRun run = RunProgram(dir, c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(run.Status, c.status) << shown << "\n" << run.Err;
    EXPECT_TRUE(HasText(run.Err, c.message)) << shown << "\n" << run.Err;
    EXPECT_FALSE(std::filesystem::exists(out)) << shown;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Root()))
      EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << shown << entry.path();
  }
  EXPECT_EQ(FileBytes(dir.Path("other.csv")), "OTHER\n1\n");
  // The parser's reason is told in Russian too.
  const TProgramRun broken = RunProgram(dir, {"render", dir.Path("broken.fr3"), "--pdf", out});
  const std::size_t reason = broken.Err.find(rtl::StringToUtf8(u"неверный XML ("));
  ASSERT_NE(reason, std::string::npos) << broken.Err;
  std::string told = broken.Err.substr(reason, broken.Err.find('\n', reason) - reason);
  told.erase(told.find("XML"), 3);
  EXPECT_EQ(std::count_if(told.begin(), told.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }), 0)
      << told;
  const TProgramRun help = RunProgram(dir, {"--help"});
  EXPECT_EQ(help.Status, 0);
  for (const reporttool::TCommand& c : reporttool::Commands())
    EXPECT_NE(help.Out.find("vesk-report " + std::string(c.Name) + " " + std::string(c.Synopsis)), std::string::npos);
}

TEST(VeskReport, CsvColumnsBecomeTypedFieldsAndMalformedFilesAreRefusedByLine) {
  TDataModule module(nullptr);
  TdxMemData* table = reporttool::CsvTable(
      "\xEF\xBB\xBF" "CODE,SUM,WHEN,NOTE,COUNT,EMPTY\r\n"
      "007,\"1,5\",01.02.2026,\"он сказал \"\"да\"\"\",3,\r\n"
      "\r\n"
      "12,-2,2026-02-03 10:30,\"две\nстроки\",4000000000,\r\n",
      &module);
  ASSERT_EQ(table->RecordCount(), 2);
  const std::pair<const char16_t*, TFieldType> types[] = {{u"CODE", ftWideString}, {u"SUM", ftFloat},
                                                          {u"WHEN", ftDateTime},   {u"NOTE", ftWideString},
                                                          {u"COUNT", ftFloat},     {u"EMPTY", ftWideString}};
  for (const auto& [name, type] : types) EXPECT_EQ(table->FieldByName(name)->DataType(), type) << rtl::StringToUtf8(name);
  table->First();
  EXPECT_EQ(table->FieldByName(u"CODE")->AsString(), u"007");
  EXPECT_DOUBLE_EQ(table->FieldByName(u"SUM")->AsFloat(), 1.5);
  EXPECT_EQ(table->FieldByName(u"NOTE")->AsString(), u"он сказал \"да\"");
  EXPECT_TRUE(table->FieldByName(u"EMPTY")->IsNull());
  table->Next();
  EXPECT_DOUBLE_EQ(table->FieldByName(u"SUM")->AsFloat(), -2);
  EXPECT_DOUBLE_EQ(table->FieldByName(u"COUNT")->AsFloat(), 4000000000.0);
  EXPECT_EQ(table->FieldByName(u"NOTE")->AsString(), u"две\nстроки");
  EXPECT_NEAR(table->FieldByName(u"WHEN")->AsFloat(), 46056 + 10.5 / 24, 1e-6);

  const std::pair<const char*, const char16_t*> refused[] = {
      {"", u"нет строки с именами полей"},
      {"A;B\n1;2;3\n", u"Запись 1 файла данных: полей 3, а в первой строке 2"},
      {"A,,C\n", u"у поля 2 нет имени"},
      {"A,a\n", u"поле «a» названо дважды"},
      {"A\n\"x\"y\n", u"Строка 2 файла данных: текст после закрывающей кавычки"},
      {"A\nx\"y\n", u"Строка 2 файла данных: кавычка внутри значения"},
      {"A\n1\n\"open\n", u"Строка 3 файла данных: кавычка не закрыта"},
      {"A\n\xC0\xC1\n", u"не в кодировке UTF-8"},
  };
  for (const auto& [csv, message] : refused) {
    try {
      reporttool::CsvTable(csv, &module);
      ADD_FAILURE() << "accepted: " << csv;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(message), String::npos) << csv << "\n" << rtl::StringToUtf8(e.Message());
    }
  }
}

// What a column's values make of it, value by value: the forms of dates and numbers that are
// read as such, the near misses that stay text as written, and the kind of a column that mixes them.
TEST(VeskReport, CsvDateAndNumberFormsDecideTheColumnsKind) {
  struct TCase {
    std::vector<std::string> Values;
    TFieldType Type;
    std::vector<double> Read;  // each value as a number or a date's serial; none for text
  };
  const double h = 1.0 / 24, m = h / 60, s = m / 60;
  const TCase cases[] = {
      {{"1.2.2026", "01.02.2026", "1.02.2026 9:05", "01.02.2026T09:05:07", "03.02.2026 00:00:00"},
       ftDateTime,
       {46054, 46054, 46054 + 9 * h + 5 * m, 46054 + 9 * h + 5 * m + 7 * s, 46056}},
      {{"2026-02-03", "2026-02-03 10:30", "2026-02-03T7:00:01", "2024-02-29"}, ftDateTime, {46056, 46056 + 10.5 * h, 46056 + 7 * h + s, 45351}},
      // Before the epoch the time of day still runs forward.
      {{"01.01.1800 12:00", "0001-01-01", "31.12.9999 23:59:59"}, ftDateTime, {-36522.5, -693593, 2958465 + 86399 * s}},
      {{"1.2.26"}, ftWideString, {}},
      {{"001.02.2026"}, ftWideString, {}},
      {{"1.2.02026"}, ftWideString, {}},
      {{"31.02.2026"}, ftWideString, {}},
      {{"00.01.2026"}, ftWideString, {}},
      {{"01.13.2026"}, ftWideString, {}},
      {{"29.02.2025"}, ftWideString, {}},
      {{"01.02.2026 24:00"}, ftWideString, {}},
      {{"01.02.2026 10:60"}, ftWideString, {}},
      {{"01.02.2026 10:30:60"}, ftWideString, {}},
      {{"01.02.2026 10:3"}, ftWideString, {}},
      {{"01.02.2026 100:30"}, ftWideString, {}},
      {{"01.02.2026 10"}, ftWideString, {}},
      {{"01.02.2026 10:30:"}, ftWideString, {}},
      {{"01.02.2026  10:30"}, ftWideString, {}},
      {{"01.02.2026x10:30"}, ftWideString, {}},
      {{"01.02.2026 "}, ftWideString, {}},
      {{" 01.02.2026"}, ftWideString, {}},
      {{"01-02-2026"}, ftWideString, {}},
      {{"2026-2-03"}, ftWideString, {}},
      {{"2026-02-3"}, ftWideString, {}},
      {{"02026-02-03"}, ftWideString, {}},
      {{"2026.02.03"}, ftWideString, {}},
      {{"2026-02-03 7"}, ftWideString, {}},
      {{"\xD9\xA1.2.2026"}, ftWideString, {}},  // an Arabic-Indic digit is no digit here
      {{"0", "-1", "2147483647", "-2147483648"}, ftInteger, {0, -1, 2147483647, -2147483648.0}},
      {{"2147483648", "-2147483649", "999999999999999"}, ftFloat, {2147483648.0, -2147483649.0, 999999999999999.0}},
      {{"1234567890123456", "-9007199254740992", "7"}, ftLargeint, {1234567890123456.0, -9007199254740992.0, 7}},
      {{"9007199254740993"}, ftWideString, {}},
      {{"99999999999999999999"}, ftWideString, {}},
      {{"-9223372036854775809"}, ftWideString, {}},
      {{"1,5", "1.25", "-0,5", "-0.0", "0,100000000000001", "12"}, ftFloat, {1.5, 1.25, -0.5, -0.0, 0.100000000000001, 12}},
      {{"0,1234567890123456"}, ftWideString, {}},
      {{"1,5", "1234567890123456"}, ftWideString, {}},
      {{"1", "2026-02-03"}, ftWideString, {}},
      {{"-0"}, ftWideString, {}},
      {{"007"}, ftWideString, {}},
      {{"+1"}, ftWideString, {}},
      {{"1."}, ftWideString, {}},
      {{".5"}, ftWideString, {}},
      {{"1,2,3"}, ftWideString, {}},
      {{"1e5"}, ftWideString, {}},
      {{"1 000"}, ftWideString, {}},
      {{"--1"}, ftWideString, {}},
      {{"-"}, ftWideString, {}},
      {{"1,"}, ftWideString, {}},
      {{"01,5"}, ftWideString, {}},
      {{"\xD9\xA1"}, ftWideString, {}},
  };
  TDataModule module(nullptr);
  for (const TCase& c : cases) {
    std::string csv = "V\n", shown;
    for (const std::string& v : c.Values) csv += "\"" + v + "\"\n", shown += "«" + v + "» ";  // quoted: commas stay in
    TdxMemData* table = reporttool::CsvTable(csv, &module);
    TField* field = table->FieldByName(u"V");
    ASSERT_EQ(field->DataType(), c.Type) << shown;
    std::size_t row = 0;
    for (table->First(); !table->Eof(); table->Next(), ++row) {
      if (c.Type == ftWideString) {
        EXPECT_EQ(field->AsString(), rtl::Utf8ToString(c.Values.at(row))) << shown;
        continue;
      }
      const double read = field->AsFloat();
      EXPECT_NEAR(read, c.Read.at(row), 1e-9) << shown << row;
      EXPECT_EQ(std::signbit(read), std::signbit(c.Read.at(row))) << shown << row;
    }
    EXPECT_EQ(row, c.Values.size()) << shown;
  }
}

// A data file's table holds each value at about its own length: one long value in a column among
// many short or empty ones neither multiplies the table's memory by its width nor makes every record
// cost that width to write.
TEST(VeskReport, CsvTableHoldsEachValueAtItsOwnLength) {
  struct TCase {
    const char* Name;
    std::string Csv;
    std::size_t Records, Values;
    String Column, LastValue;  // a column and its value in the last record
  };
  std::vector<TCase> cases;
  {
    // Two hundred columns, one record of 63-character values, then thousands of empty records.
    std::string csv;
    for (int c = 0; c < 200; ++c) csv += (c ? ",C" : "C") + std::to_string(c);
    csv += "\n";
    for (int c = 0; c < 200; ++c) csv += (c ? "," : "") + std::string(63, 'w');
    csv += "\n";
    const std::string empty(199, ',');
    for (int r = 0; r < 20000; ++r) csv += empty + "\n";
    cases.push_back({"one wide record among empty ones", csv, 20001, 20001 * 200, u"C0", u""});
  }
  {
    // A 60,000-character value, then four hundred thousand one-character ones.
    std::string csv = "NOTE\n" + std::string(60000, 'x') + "\n";
    for (int r = 0; r < 400000; ++r) csv += "y\n";
    cases.push_back({"one long value among short ones", csv, 400001, 400001, u"NOTE", u"y"});
  }
  {
    // Values of 4,000 characters, each as long as the column.
    const std::string value(4000, 'z');
    std::string csv = "A;B\n";
    for (int r = 0; r < 1000; ++r) csv += value + ";" + value + "\n";
    cases.push_back({"long values throughout", csv, 1000, 2000, u"B", String(4000, u'z')});
  }
  for (const TCase& c : cases) {
    const bounded::TResult result = bounded::Run(
        [&] {
          TDataModule module(nullptr);
          TdxMemData* table = reporttool::CsvTable(c.Csv, &module);
          table->Last();
          return std::to_string(table->MemFields()->MemoryUsed()) + " " + std::to_string(table->RecordCount()) + " " +
                 rtl::StringToUtf8(table->FieldByName(c.Column)->AsString());
        },
        std::size_t{256} << 20);
    ASSERT_EQ(result.End, bounded::TEnd::Returned) << c.Name << ": " << bounded::Name(result.End) << " " << result.Message;
    std::istringstream answer(result.Message);
    std::size_t held = 0, records = 0;
    std::string last;
    answer >> held >> records;
    std::getline(answer >> std::ws, last);
    EXPECT_EQ(records, c.Records) << c.Name;
    EXPECT_EQ(last, rtl::StringToUtf8(c.LastValue)) << c.Name;
    // Two bytes a character of the file, a pointer at most for each value and a few dozen bytes for
    // each record.
    EXPECT_LE(held, 4 * c.Csv.size() + 8 * c.Values + 64 * c.Records + (1u << 20)) << c.Name;
  }
}

TEST(VeskReport, VariablesAndTheDataSetsATemplateNamesAreFoundInItsModel) {
  auto model = frx::fr3::ReadReport(FileBytes(FixtureRoot() + "/vesk-report/contracts.fr3"));
  reporttool::SetVariables(*model, {{u"период", u"год 'первый'"}, {u"Компания", u"ВЕСК"}});
  auto back = frx::fr3::ReadReport(frx::fr3::WriteReport(*model));
  std::vector<std::pair<String, String>> variables;
  for (const auto& v : back->Variables()) variables.emplace_back(v.Name, v.Value);
  EXPECT_EQ(variables, (std::vector<std::pair<String, String>>{
                           {u" Реестр", u""}, {u"Период", u"'год ''первый'''"}, {u"Компания", u"'ВЕСК'"}}));

  const auto sets = reporttool::TemplateDataSets(*back);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].Name, u"Договоры");
  EXPECT_EQ(sets[0].Fields, (std::vector<String>{u"NUMBER", u"CLIENT", u"SIGN_DATE", u"PREMIUM"}));
}

TEST(VeskReport, TheSystemsReportFunctionsPrintWhatNeedsNoServerAndNameTheRest) {
  TempDir dir;
  std::ofstream(dir.Path("old.xml"))
      << Template("<Band kind=\"ReportTitle\" name=\"Title\" height=\"30\">"
                  "<Text name=\"Words\" width=\"190\" height=\"9\">{ConvertAmountToText(dsForm.PREMIUM, 0, 250)}</Text>"
                  "<Text name=\"Month\" top=\"10\" width=\"190\" height=\"9\">{MonthToText(dsForm.SIGNED)}</Text>"
                  "<Text name=\"Address\" top=\"20\" width=\"190\" height=\"9\">[{GetClientAddress(dsForm.ID, 0, 0)}]</Text>"
                  "</Band>");
  std::ofstream(dir.Path("form.csv")) << "ID;PREMIUM;SIGNED\n7;1500;15.03.2026\n";
  const TProgramRun run =
      RunProgram(dir, {"render", dir.Path("old.xml"), "--data", "dsForm=" + dir.Path("form.csv"), "--pdf", dir.Path("out.pdf")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string text = PdfOf(dir.Path("out.pdf"));
  EXPECT_TRUE(HasText(text, u"Одна тысяча пятьсот тенге")) << text;
  EXPECT_TRUE(HasText(text, u"Март")) << text;
  EXPECT_TRUE(HasText(text, u"[]")) << text;
  EXPECT_TRUE(HasText(run.Err, u"функция GetClientAddress читает данные с сервера")) << run.Err;
}

TEST(VeskReport, ShowsAPreparedReportAsAPdf) {
  TempDir dir;
  frx::TPreparedDocument document;
  document.Fonts.push_back({});
  for (const char16_t* text : {u"Акт страхового случая № 17", u"Страница 2"}) {
    frx::TPreparedPage page;
    frx::TMemoItem memo;
    memo.X = 20, memo.Y = 20, memo.Width = 150, memo.Height = 8;
    memo.Text = text;
    page.Objects.emplace_back(memo);
    document.Pages.push_back(std::move(page));
  }
  std::ofstream(dir.Path("акт.fp3"), std::ios::binary) << frx::WriteFp3(document);
  const TProgramRun run = RunProgram(dir, {"show", dir.Path("акт.fp3"), "--pdf", dir.Path("акт.pdf")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string text = PdfOf(dir.Path("акт.pdf"));
  EXPECT_TRUE(HasText(text, u"Акт страхового случая № 17")) << text;
  EXPECT_TRUE(HasText(text, u"Страница 2")) << text;
}

// Picture.LoadFromFile of a picture view, and the view's own LoadFromFile, are taken and read no
// file, as FileLink: the picture prints as an empty frame (not as the one the template held), named
// once however often it runs.
TEST(VeskReport, APicturesLoadFromFileReadsNoFileAndIsNamedOnce) {
  TempDir dir;
  const std::string pictures = FileBytes(FixtureRoot() + "/Report/pictures.fr3");
  auto propData = [&](const std::string& name) {
    const std::size_t at = pictures.find("Picture.PropData=\"", pictures.find("Name=\"" + name + "\"")) + 18;
    return pictures.substr(at, pictures.find('"', at) - at);
  };
  const std::string png = propData("Picture1"), bmp = propData("Picture2");
  // The file the script names is there and is a picture all the same.
  std::string bytes;
  for (std::size_t i = png.find("89504E47"); i + 1 < png.size(); i += 2) bytes += static_cast<char>(std::stoi(png.substr(i, 2), nullptr, 16));
  std::ofstream(dir.Path("logo.png"), std::ios::binary) << bytes;
  for (const std::string call : {"imgLogo.Picture.LoadFromFile", "imgLogo.LoadFromFile"}) {
    SCOPED_TRACE(call);
    const std::string script =
        "procedure imgLogoOnBeforePrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;  " + call + "('" +
        dir.Path("logo.png") + "');&#13;&#10;  " + call + "('');&#13;&#10;end;&#13;&#10;begin&#13;&#10;end.";
    const std::string fr3 =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\" ScriptLanguage=\"PascalScript\" ScriptText.Text=\"" + script +
        "\"><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\">"
        "<TfrxMasterData Name=\"Rows\" Top=\"20\" Width=\"700\" Height=\"60\" DataSetName=\"dsRows\">"
        "<TfrxMemoView Name=\"RowName\" Left=\"0\" Width=\"200\" Height=\"20\" Text=\"[dsRows.&#34;NAME&#34;]\"/>"
        "<TfrxPictureView Name=\"imgLogo\" Left=\"220\" Width=\"60\" Height=\"40\" OnBeforePrint=\"imgLogoOnBeforePrint\" "
        "Picture.PropData=\"" + png + "\"/>"
        "<TfrxPictureView Name=\"imgKeep\" Left=\"300\" Width=\"60\" Height=\"40\" Picture.PropData=\"" + bmp + "\"/>"
        "</TfrxMasterData></TfrxReportPage></TfrxReport>";
    std::ofstream(dir.Path("logo.fr3"), std::ios::binary) << fr3;
    const TProgramRun run = RunProgram(dir, {"render", dir.Path("logo.fr3"), "--data",
                                             "dsRows=" + FixtureRoot() + "/vesk-report/script-rows.csv", "--pdf", dir.Path("logo.pdf")});
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::string notice = rtl::StringToUtf8(u"Рисунок «imgLogo» по ссылке на файл не загружается");
    std::size_t named = 0;
    for (std::size_t at = run.Err.find(notice); at != std::string::npos; at = run.Err.find(notice, at + 1)) ++named;
    EXPECT_EQ(named, 1u) << run.Err;
    EXPECT_TRUE(HasText(PdfOf(dir.Path("logo.pdf")), u"Альфа"));
    // Three rows of the kept picture, none of the one the script replaced.
    int status = 0;
    const std::string images = Shell("pdfimages -list " + ShellQuote(dir.Path("logo.pdf")), &status);
    ASSERT_EQ(status, 0) << images;
    std::size_t lines = 0;
    for (char c : images) lines += c == '\n';
    EXPECT_LE(lines - 2, 3u) << images;
    EXPECT_GE(lines - 2, 1u) << images;
    EXPECT_EQ(images.find("  6     4 "), std::string::npos) << images;  // the 6 × 4 PNG
  }
}
