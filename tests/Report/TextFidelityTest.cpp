// Texts and numbers that came out wrong without a word: each input of our own is printed as it
// stands, through the engine the client uses and through vesk-report.
#include "App/ReportTool/ReportTool.h"
#include "Platform/Report/Fp3.h"
#include "Platform/Report/PagePainter.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Rtl/Files.h"
#include "ReportTestSupport.h"
#include "VeskReportRun.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace report_test;

namespace text_fidelity {

std::string Joined(const frx::TPreparedDocument& document) {
  frx::TRecordingPainter painter;
  frx::PaintAll(document, painter);
  std::string out;
  for (const auto& page : painter.PageTexts())
    for (const String& text : page) out += rtl::StringToUtf8(text) + "\n";
  return out;
}

std::string ReplacedIn(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

}  // namespace text_fidelity

using namespace text_fidelity;

// A reference to a lone surrogate is one U+FFFD in its place; the rest of the text stays Russian,
// in the memo, the script, the report's name (the PDF's title) and in a prepared report; two
// references to the halves of a pair are no character either.
TEST(VeskReport, LoneSurrogateReferencesBecomeOneReplacementCharacter) {
  const std::string fr3 =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\" ReportOptions.Name=\"Отчет &#xD800; о полисах\" "
      "ScriptLanguage=\"PascalScript\" ScriptText.Text=\"begin&#13;&#10;  Memo2.Text := 'Сценарий &#xDC00; страхование';&#13;&#10;end.\">"
      "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\" LeftMargin=\"10\" RightMargin=\"10\" TopMargin=\"10\" "
      "BottomMargin=\"10\"><TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"100\" Width=\"600\"><TfrxMemoView Name=\"Memo1\" Left=\"0\" "
      "Top=\"0\" Width=\"600\" Height=\"20\" Text=\"Полис &#xD800; №1 &#xD83D;&#xDE00; конец\"/><TfrxMemoView Name=\"Memo2\" Left=\"0\" "
      "Top=\"30\" Width=\"600\" Height=\"20\" Text=\"\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>";
  const std::string memo = "Полис \xEF\xBF\xBD №1 \xEF\xBF\xBD\xEF\xBF\xBD конец", script = "Сценарий \xEF\xBF\xBD страхование";

  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  report->LoadFromString(fr3);
  ASSERT_TRUE(report->PrepareReport());
  const std::string printed = Joined(report->PreviewPages()->Document());
  EXPECT_NE(printed.find(memo), std::string::npos) << printed;
  EXPECT_NE(printed.find(script), std::string::npos) << printed;

  TempDir dir;
  HostilePut(dir.Path("t.fr3"), fr3);
  TBoundedRun run = RunBounded(dir, {"render", dir.Path("t.fr3"), "--pdf", dir.Path("t.pdf")}, 60);
  ASSERT_EQ(run.Status, 0) << run.Err;
  int status = 0;
  const std::string text = Shell("pdftotext " + dir.Path("t.pdf") + " -", &status);
  EXPECT_NE(text.find(memo), std::string::npos) << text;
  EXPECT_NE(text.find(script), std::string::npos) << text;
  EXPECT_NE(Shell("pdfinfo " + dir.Path("t.pdf"), &status).find("Отчет \xEF\xBF\xBD о полисах"), std::string::npos);

  // The prepared report with the references written back in place of what they became.
  const std::string fp3 = ReplacedIn(ReplacedIn(frx::WriteFp3(report->PreviewPages()->Document()), "\xEF\xBF\xBD\xEF\xBF\xBD",
                                                "&#xD83D;&#xDE00;"),
                                     "\xEF\xBF\xBD", "&#xD800;");
  ASSERT_NE(fp3.find("&#xD800;"), std::string::npos);
  HostilePut(dir.Path("r.fp3"), fp3);
  run = RunBounded(dir, {"show", dir.Path("r.fp3"), "--pdf", dir.Path("r.pdf")}, 60);
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string shown = Shell("pdftotext " + dir.Path("r.pdf") + " -", &status);
  EXPECT_NE(shown.find(memo), std::string::npos) << shown;
  EXPECT_NE(shown.find(script), std::string::npos) << shown;
}

// A reference to no character, whatever its digits, is one U+FFFD in its place and the rest of its
// text is read as written (not in the ANSI code page), in a template and in a prepared report; the
// user is told once.
TEST(VeskReport, ReferenceToNoCharacterKeepsTheRestOfTheText) {
  const std::string r = "\xEF\xBF\xBD";
  // A number past the last character, in hex and decimal, one that wraps round to 'A' in 32 bits,
  // a surrogate half and a NUL of many zeros.
  const std::vector<std::string> references = {"&#x110000;", "&#1114112;", "&#x100000041;", "&#4294967361;", "&#xDFFF;",
                                               "&#x0000000000000000;"};
  std::string memos;
  for (std::size_t i = 0; i < references.size(); ++i)
    memos += "<TfrxMemoView Name=\"Memo" + std::to_string(i) + "\" Left=\"0\" Top=\"" + std::to_string(i * 22) +
             "\" Width=\"600\" Height=\"20\" Text=\"Страховая " + references[i] + " сумма " + std::to_string(i) + "\"/>";
  const std::string fr3 =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\"><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" "
      "PaperHeight=\"297\" LeftMargin=\"10\" RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\"><TfrxReportTitle Name=\"T\" "
      "Top=\"0\" Height=\"200\" Width=\"600\">" + memos + "</TfrxReportTitle></TfrxReportPage></TfrxReport>";
  auto expectAll = [&](const std::string& text) {
    for (std::size_t i = 0; i < references.size(); ++i)
      EXPECT_NE(text.find("Страховая " + r + " сумма " + std::to_string(i)), std::string::npos) << references[i] << "\n" << text;
  };

  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  report->LoadFromString(fr3);
  EXPECT_EQ(std::count(report->Notices().begin(), report->Notices().end(), String(frx::kNulNotice)), 1);
  ASSERT_TRUE(report->PrepareReport());
  expectAll(Joined(report->PreviewPages()->Document()));

  TempDir dir;
  HostilePut(dir.Path("t.fr3"), fr3);
  TBoundedRun run = RunBounded(dir, {"render", dir.Path("t.fr3"), "--pdf", dir.Path("t.pdf")}, 60);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(HostileHas(run.Err, frx::kNulNotice)) << run.Err;
  int status = 0;
  expectAll(Shell("pdftotext " + dir.Path("t.pdf") + " -", &status));

  // The prepared report with the references written back in place of what they became.
  std::string fp3 = frx::WriteFp3(report->PreviewPages()->Document());
  for (const std::string& reference : references) {
    const std::size_t at = fp3.find(r);
    ASSERT_NE(at, std::string::npos);
    fp3.replace(at, r.size(), reference);
  }
  HostilePut(dir.Path("r.fp3"), fp3);
  run = RunBounded(dir, {"show", dir.Path("r.fp3"), "--pdf", dir.Path("r.pdf")}, 60);
  ASSERT_EQ(run.Status, 0) << run.Err;
  expectAll(Shell("pdftotext " + dir.Path("r.pdf") + " -", &status));
}

// Numbers of a data file print as they were written wherever a double would change them: card
// numbers, accounts and numbers past a double's range stay text; numbers a double holds print as
// numbers, and a display format still formats them.
TEST(VeskReport, LongNumbersInCsvPrintAsWritten) {
  TempDir dir;
  const std::string memo = "<TfrxMemoView Name=\"%N\" Left=\"%L\" Top=\"%T\" Width=\"%W\" Height=\"%H\" Text=\"[Счета.&#34;%N&#34;]\"%F/>";
  std::string memos;
  int left = 0;
  for (const char* name : {"CARD", "ACCOUNT", "MIXED", "SUM", "BIG", "HUGE"}) {
    // The number past a double's range takes lines of its own below the others.
    const bool huge = std::string(name) == "HUGE";
    std::string m = ReplacedIn(ReplacedIn(ReplacedIn(ReplacedIn(memo, "%N", name), "%L", std::to_string(huge ? 0 : left)), "%T", huge ? "20" : "0"),
                             "%W", huge ? "1000" : "170");
    m = ReplacedIn(m, "%H", huge ? "90" : "18");
    m = ReplacedIn(m, "%F", std::string(name) == "SUM" ? " DisplayFormat.FormatStr=\"%2.2n\" DisplayFormat.Kind=\"fkNumeric\"" : "");
    memos += m;
    left += 175;
  }
  HostilePut(dir.Path("t.fr3"),
             "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\"><Datasets><item DataSet=\"frxAccounts\" "
             "DataSetName=\"Счета\"/></Datasets><TfrxReportPage Name=\"Page1\" PaperWidth=\"297\" PaperHeight=\"210\" Orientation=\"poLandscape\" "
             "LeftMargin=\"5\" RightMargin=\"5\" TopMargin=\"5\" BottomMargin=\"5\"><TfrxMasterData Name=\"Rows\" Top=\"0\" Height=\"120\" "
             "Width=\"1000\" DataSet=\"frxAccounts\" DataSetName=\"Счета\">" + memos + "</TfrxMasterData></TfrxReportPage></TfrxReport>");
  HostilePut(dir.Path("a.csv"),
             "CARD;ACCOUNT;HUGE;MIXED;SUM;BIG\n"
             "4276123456789012;40702810900000000001;1" + std::string(400, '0') + ";12345678901;1234,5;1234567890123\n"
             "4276000000000000;40702810900000000002;7;1,25;2;9007199254740992\n");
  const TBoundedRun run = RunBounded(dir, {"render", dir.Path("t.fr3"), "--data", "Счета=" + dir.Path("a.csv"), "--pdf", dir.Path("t.pdf")}, 60);
  ASSERT_EQ(run.Status, 0) << run.Err;
  int status = 0;
  const std::string text = ReplacedIn(Shell("pdftotext -layout " + dir.Path("t.pdf") + " -", &status), "\xC2\xA0", " ");
  for (const std::string& written : std::vector<std::string>{"4276123456789012", "40702810900000000001", "12345678901", "1,25",
                                                             "4276000000000000", "1 234,50", "2,00", "1234567890123", "9007199254740992"})
    EXPECT_NE(text.find(written), std::string::npos) << written << "\n" << text;
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\n') digits += c;
  EXPECT_NE(digits.find("1" + std::string(400, '0')), std::string::npos) << text;
  EXPECT_EQ(text.find("E15"), std::string::npos) << text;
  EXPECT_EQ(text.find("E19"), std::string::npos) << text;
}

// A NUL, as a reference or as a byte, in a template, a CSV value or a prepared report becomes
// U+FFFD and the rest of the text is printed; the user is told once.
TEST(VeskReport, NulInATextKeepsTheRestOfIt) {
  const std::string fr3 =
      std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\"><TfrxDataPage Name=\"Data\"/>"
                  "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\"><TfrxReportTitle Name=\"T\" Top=\"0\" "
                  "Height=\"60\" Width=\"600\"><TfrxMemoView Name=\"Memo1\" Left=\"0\" Top=\"0\" Width=\"600\" Height=\"20\" "
                  "Text=\"Полис&#x000;номер\"/><TfrxMemoView Name=\"Memo2\" Left=\"0\" Top=\"30\" Width=\"600\" Height=\"20\" "
                  "Text=\"Сумма") + '\0' + "итог\"/></TfrxReportTitle><TfrxMasterData Name=\"M\" Top=\"80\" Height=\"20\" "
                  "Width=\"600\" DataSetName=\"D\"><TfrxMemoView Name=\"Memo3\" Left=\"0\" Top=\"0\" Width=\"600\" Height=\"18\" "
                  "Text=\"[D.&#34;name&#34;]\"/></TfrxMasterData></TfrxReportPage></TfrxReport>";
  const std::string r = "\xEF\xBF\xBD";
  const std::string first = "Полис" + r + "номер", second = "Сумма" + r + "итог", value = "Иван" + r + "ов";

  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  report->LoadFromString(fr3);
  EXPECT_EQ(std::count(report->Notices().begin(), report->Notices().end(), String(frx::kNulNotice)), 1);
  ASSERT_TRUE(report->PrepareReport());
  const std::string printed = Joined(report->PreviewPages()->Document());
  EXPECT_NE(printed.find(first), std::string::npos) << printed;
  EXPECT_NE(printed.find(second), std::string::npos) << printed;

  TempDir dir;
  HostilePut(dir.Path("t.fr3"), fr3);
  HostilePut(dir.Path("d.csv"), std::string("name\nИван") + '\0' + "ов\n");
  TBoundedRun run = RunBounded(dir, {"render", dir.Path("t.fr3"), "--data", "D=" + dir.Path("d.csv"), "--pdf", dir.Path("t.pdf")}, 60);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(HostileHas(run.Err, frx::kNulNotice)) << run.Err;
  EXPECT_TRUE(HostileHas(run.Err, u"Набор данных «D»")) << run.Err;
  int status = 0;
  const std::string text = Shell("pdftotext " + dir.Path("t.pdf") + " -", &status);
  for (const std::string& part : {first, second, value}) EXPECT_NE(text.find(part), std::string::npos) << text;

  // The prepared report with a reference and a byte in place of what they became.
  std::string fp3 = frx::WriteFp3(report->PreviewPages()->Document());
  const std::size_t at = fp3.find(r);
  ASSERT_NE(at, std::string::npos);
  fp3.replace(at, r.size(), "&#0;");
  fp3 = ReplacedIn(fp3, r, std::string(1, '\0'));
  HostilePut(dir.Path("r.fp3"), fp3);
  run = RunBounded(dir, {"show", dir.Path("r.fp3"), "--pdf", dir.Path("r.pdf")}, 60);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(HostileHas(run.Err, frx::kNulNotice)) << run.Err;
  const std::string shown = Shell("pdftotext " + dir.Path("r.pdf") + " -", &status);
  EXPECT_NE(shown.find(first), std::string::npos) << shown;
  EXPECT_NE(shown.find(second), std::string::npos) << shown;
}

// A value of a data file is held to its length in characters, as the message says, not in bytes:
// a Cyrillic text of half the length or more is printed, one past the length refused.
TEST(VeskReport, CsvValuesAreCountedInCharacters) {
  TempDir dir;
  HostilePut(dir.Path("t.fr3"),
             "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\"><Datasets><item DataSet=\"D\" DataSetName=\"D\"/>"
             "</Datasets><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\"><TfrxMasterData Name=\"M\" Top=\"0\" "
             "Height=\"20\" Width=\"600\" DataSet=\"D\" DataSetName=\"D\"><TfrxMemoView Name=\"Memo1\" Left=\"0\" Top=\"0\" Width=\"600\" "
             "Height=\"20\" Text=\"[D.&#34;name&#34;]\"/></TfrxMasterData></TfrxReportPage></TfrxReport>");
  auto letters = [](std::size_t n, const std::string& letter) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += letter;
    return out;
  };
  const struct {
    std::size_t count;
    const char* letter;
    bool printed;
  } cases[] = {{40000, "Ж", true}, {65536, "Ж", true}, {65537, "Ж", false}, {65537, "z", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + c.letter);
    HostilePut(dir.Path("d.csv"), "name\n" + letters(c.count, c.letter) + "\n");
    const TBoundedRun run = RunBounded(dir, {"render", dir.Path("t.fr3"), "--data", "D=" + dir.Path("d.csv"), "--pdf", dir.Path("t.pdf")}, 60);
    EXPECT_EQ(run.Status, c.printed ? 0 : reporttool::kExitFailed) << run.Err;
    if (!c.printed) {
      EXPECT_TRUE(HostileHas(run.Err, u"значение длиннее 65536 символов")) << run.Err;
    }
  }
}
