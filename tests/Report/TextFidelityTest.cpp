// Texts and numbers that came out wrong without a word: each input of our own is printed as it
// stands, through the engine the client uses and through vesk-report.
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

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

}  // namespace text_fidelity

using namespace text_fidelity;

// A reference to a lone surrogate is one U+FFFD in its place; the rest of the text stays Russian,
// in the memo, the script, the report's name (the PDF's title) and in a prepared report; a pair of
// references is the one character they make.
TEST(VeskReport, LoneSurrogateReferencesBecomeOneReplacementCharacter) {
  const std::string fr3 =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\" ReportOptions.Name=\"Отчет &#xD800; о полисах\" "
      "ScriptLanguage=\"PascalScript\" ScriptText.Text=\"begin&#13;&#10;  Memo2.Text := 'Сценарий &#xDC00; страхование';&#13;&#10;end.\">"
      "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\" LeftMargin=\"10\" RightMargin=\"10\" TopMargin=\"10\" "
      "BottomMargin=\"10\"><TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"100\" Width=\"600\"><TfrxMemoView Name=\"Memo1\" Left=\"0\" "
      "Top=\"0\" Width=\"600\" Height=\"20\" Text=\"Полис &#xD800; №1 &#xD83D;&#xDE00; конец\"/><TfrxMemoView Name=\"Memo2\" Left=\"0\" "
      "Top=\"30\" Width=\"600\" Height=\"20\" Text=\"\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>";
  const std::string memo = "Полис \xEF\xBF\xBD №1 \xF0\x9F\x98\x80 конец", script = "Сценарий \xEF\xBF\xBD страхование";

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
  const std::string fp3 = Replaced(Replaced(frx::WriteFp3(report->PreviewPages()->Document()), "\xEF\xBF\xBD", "&#xD800;"),
                                   "\xF0\x9F\x98\x80", "&#xD83D;&#xDE00;");
  ASSERT_NE(fp3.find("&#xD800;"), std::string::npos);
  HostilePut(dir.Path("r.fp3"), fp3);
  run = RunBounded(dir, {"show", dir.Path("r.fp3"), "--pdf", dir.Path("r.pdf")}, 60);
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string shown = Shell("pdftotext " + dir.Path("r.pdf") + " -", &status);
  EXPECT_NE(shown.find(memo), std::string::npos) << shown;
  EXPECT_NE(shown.find(script), std::string::npos) << shown;
}
