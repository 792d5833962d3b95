// Templates come from the server and from files, and their scripts and expressions run on the user's
// machine: whatever they hold, a report is printed or refused with a Russian message naming the
// template and the limit, inside a bounded memory and time, both by the report component the
// client uses and by vesk-report.
#include "BoundedRun.h"
#include "Platform/Report/PagePainter.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/Script/ReportScript.h"
#include "Platform/Report/frxClass.h"
#include "ReportTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

// Named, not anonymous: the unity batches join this file with others of the folder.
namespace script_limits {

using report_test::Shell;
using report_test::TempDir;

std::string Terms(const std::string& term, const std::string& op, int count) {
  std::string s = term;
  for (int i = 1; i < count; ++i) s += op + term;
  return s;
}

std::string Attribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "&#13;&#10;"; break;
      default: out += c;
    }
  }
  return out;
}

struct THostile {
  const char* What;
  std::string Script;
  std::string Memo;          // the text of Memo1 on the title band
  std::string TitleEvents;   // handlers the title band names
  bool Dialog = false;       // a dialog page with Edit1, whose OnShow is DialogPage1OnShow
  std::vector<std::string> Expected;  // in the printed text, or in the refusal
  bool Refused = false;
  bool Endless = false;  // stopped by the time bound
  bool DataSet = false;  // the report lists a data set "dsRows" that nothing fills
};

std::string HostileTemplate(const THostile& c) {
  std::string t = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TfrxReport Version=\"6.9.3\" ScriptLanguage=\"PascalScript\"";
  if (!c.Script.empty()) t += " ScriptText.Text=\"" + Attribute(c.Script) + "\"";
  t += " ReportOptions.Name=\"Враждебный\">\n";
  if (c.DataSet) t += "<Datasets><item DataSet=\"dsRows\" DataSetName=\"dsRows\"/></Datasets>\n";
  if (c.Dialog)
    t += "<TfrxDialogPage Name=\"DialogPage1\" Width=\"300\" Height=\"120\" OnShow=\"DialogPage1OnShow\">"
         "<TfrxEditControl Name=\"Edit1\" Left=\"10\" Top=\"10\" Width=\"200\" Height=\"21\" Text=\"\"/>"
         "<TfrxButtonControl Name=\"btnOk\" Left=\"10\" Top=\"50\" Width=\"80\" Height=\"25\" Caption=\"ОК\" "
         "Default=\"True\" ModalResult=\"1\"/></TfrxDialogPage>\n";
  t += "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\" PaperSize=\"9\" LeftMargin=\"10\" "
       "RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\">\n"
       "<TfrxReportTitle Name=\"ReportTitle1\" Height=\"22\" Top=\"10\" Width=\"718\" " +
       c.TitleEvents +
       ">"
       "<TfrxMemoView Name=\"Memo1\" Width=\"700\" Height=\"20\" Text=\"" +
       Attribute(c.Memo) +
       "\"/></TfrxReportTitle>\n"
       "<TfrxChild Name=\"Child1\" Height=\"20\" Top=\"50\" Width=\"718\">"
       "<TfrxMemoView Name=\"Memo2\" Width=\"700\" Height=\"18\" Text=\"" +
       Terms("ещё строка", " ", 600) +
       "\"/></TfrxChild>\n"
       "</TfrxReportPage>\n</TfrxReport>\n";
  return t;
}

std::vector<THostile> Cases() {
  return {
      {"a memo adding 50,000 ones", "", "[" + Terms("1", "+", 50000) + "]", "", false, {"50000"}},
      {"a script adding 20,000 ones", "var x: Integer;\nbegin\n  x := " + Terms("1", " + ", 20000) + ";\nend.", "[x]", "",
       false, {"20000"}},
      {"100,000 indexes one after another", "var s: String;\nbegin\n  s := s" + Terms("[1]", "", 100000) + ";\nend.", "",
       "", false, {"«Полис.fr3»", "слишком глубокая вложенность"}, true},
      {"a variable as an array bound", "var n: Integer;\n    m: array[0..n] of Integer;\nbegin\nend.", "", "", false,
       {"«Полис.fr3», строка 2, столбец 17: здесь нужна константа, а «n» — переменная"}, true},
      {"Result as a constant", "function F: Integer;\nconst c = Result;\nbegin\nend;\nbegin\nend.", "", "", false,
       {"«Полис.fr3», строка 2, столбец 11: здесь нужна константа, а «Result» — переменная"}, true},
      {"a text added to 400,000 times", "var s: String; i: Integer;\nbegin\n  for i := 1 to 400000 do s := s + 'ab';\nend.",
       "[Length(s)]", "", false, {"800000"}},
      {"errors raised and caught for ever",
       "begin\n  while True do\n    try\n      raise Exception.Create('снова');\n    except\n    end;\nend.", "", "", false,
       {"Сценарий отчета выполняется слишком долго: более", "основной блок сценария", "«Полис.fr3»"}, true, true},
      {"a dialog whose OnShow grows an edit for ever",
       "procedure DialogPage1OnShow(Sender: TfrxComponent);\nbegin\n  while True do Edit1.Text := Edit1.Text + 'x';\n"
       "end;\n\nbegin\nend.",
       "", "", true, {"Сценарий отчета выполняется слишком долго: более", "обработчик «DialogPage1OnShow»", "«Полис.fr3»"},
       true, true},
      {"report variables set in a loop",
       "var i: Integer;\nbegin\n  for i := 1 to 1000000 do Set('V' + IntToStr(i), StringOfChar('v', 100000));\nend.", "",
       "", false, {"Сценарий отчета занимает слишком много памяти: более 64 МБ", "«Полис.fr3»"}, true},
      {"a band shown in a loop",
       "procedure ReportTitle1OnAfterPrint(Sender: TfrxComponent);\nbegin\n  while True do Engine.ShowBand(Child1);\nend;\n\n"
       "begin\nend.",
       "", "OnAfterPrint=\"ReportTitle1OnAfterPrint\"", false,
       {"Сценарий отчета занимает слишком много памяти: более 64 МБ", "обработчик «ReportTitle1OnAfterPrint»"}, true},
      // What a script grows outside its variables counts all the same: string lists, the lines of
      // the report's objects, data-set parameters.
      {"string lists filled in a loop",
       "var i: Integer; l: TStringList; s: String;\nbegin\n  s := StringOfChar('x', 1000000);\n"
       "  for i := 1 to 100000 do begin\n    l := TStringList.Create;\n    l.Add(s);\n  end;\nend.",
       "", "", false, {"Сценарий отчета занимает слишком много памяти: более 64 МБ", "«Полис.fr3»"}, true},
      {"a memo's lines and a list's text grown in a loop",
       "var i: Integer; l: TStringList; s: String;\nbegin\n  s := StringOfChar('y', 900000);\n"
       "  for i := 1 to 100000 do begin\n    l := TStringList.Create;\n    l.Text := s;\n    Memo2.Lines.Text := s;\n  end;\nend.",
       "", "", false, {"Сценарий отчета занимает слишком много памяти: более 64 МБ"}, true},
      {"data-set parameters set in a loop",
       "var i: Integer; s: String;\nbegin\n  s := StringOfChar('p', 1000000);\n"
       "  for i := 1 to 100000 do dsRows.ParamByName('P' + IntToStr(i)).Value := s;\nend.",
       "", "", false, {"Сценарий отчета занимает слишком много памяти: более 64 МБ"}, true, false, true},
      {"a format its value does not fit", "", "[Format('%d', ['x'])]", "", false,
       {"«Полис.fr3»", "формат «%d» неверен или не подходит к значению"}, true},
      {"a text read as a number", "", "[StrToInt('12x')]", "", false, {"«Полис.fr3»", "«12x» не является целым числом"},
       true},
      {"a text where an object's place is a number", "begin\n  Memo1.Left := 'слева';\nend.", "", "", false,
       {"«Полис.fr3», строка 2, столбец 9: значение (текст) нельзя преобразовать в число"}, true},
  };
}

// English texts of the library must not reach the user.
void ExpectRussianOnly(const std::string& message) {
  for (const char* english : {"Could not convert", "is not a valid", "Format '", "bad_alloc", "Invalid variant"})
    EXPECT_EQ(message.find(english), std::string::npos) << message;
}

std::string Joined(const std::vector<std::vector<String>>& pages) {
  std::string out;
  for (const auto& page : pages)
    for (const String& text : page) out += rtl::StringToUtf8(text) + "\n";
  return out;
}

}  // namespace script_limits

// The report component as the client runs it, in a child held to a memory budget and a processor bound.
TEST(ScriptLimits, HostileTemplatesArePrintedOrRefusedByTheReportComponent) {
  for (const script_limits::THostile& c : script_limits::Cases()) {
    SCOPED_TRACE(c.What);
    script_limits::TempDir dir;
    const std::string file = dir.Path("Полис.fr3");
    std::ofstream(file, std::ios::binary) << script_limits::HostileTemplate(c);
    const bounded::TResult result = bounded::Run(
        [&file, &c] {
          // The time bound is a setting: a second here for what never ends, so the test does not
          // wait the default's five; ten minutes for the rest, whose own limits must stop them.
          script::DefaultLimits().MaxMilliseconds = c.Endless ? 1000 : 600000;
          return report_test::PrintTemplateFile(
              file, [](const frx::TRecordingPainter& painter) { return script_limits::Joined(painter.PageTexts()); });
        },
        std::size_t{512} << 20, 120);
    ASSERT_EQ(result.End, bounded::TEnd::Returned) << bounded::Name(result.End) << " " << result.Message;
    EXPECT_EQ(result.Message.rfind(c.Refused ? "refused: " : "printed: ", 0), 0u) << result.Message;
    for (const std::string& part : c.Expected) EXPECT_NE(result.Message.find(part), std::string::npos) << result.Message;
    script_limits::ExpectRussianOnly(result.Message);
  }
}

// vesk-report as a user runs it, with its memory and processor time bounded and a wall-clock bound
// the test checks: a run that does not end in it is killed and fails the test.
TEST(ScriptLimits, HostileTemplatesArePrintedOrRefusedByVeskReport) {
  for (const script_limits::THostile& c : script_limits::Cases()) {
    SCOPED_TRACE(c.What);
    script_limits::TempDir dir;
    const std::string file = dir.Path("Полис.fr3");
    std::ofstream(file, std::ios::binary) << script_limits::HostileTemplate(c);
#ifdef VESK_BOUNDED_RUN_HOOKS
    // The sanitizer's shadow makes an address-space limit useless: it stops the program itself.
    const std::string memory = "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}hard_rss_limit_mb=1536\"\n";
#else
    const std::string memory = "ulimit -v 2097152\n";
#endif
    std::ofstream(dir.Path("run.sh")) << memory << "ulimit -t 120\nexec timeout -s KILL 180 '" VESK_REPORT_PROGRAM
                                      << "' render '" << file << "' --pdf '" << dir.Path("out.pdf") << "'\n";
    int status = 0;
    const std::string output = script_limits::Shell("sh '" + dir.Path("run.sh") + "'", &status);
    ASSERT_NE(status, -1) << output;
    ASSERT_NE(status, 137) << "killed at the time bound: " << output;
    if (c.Refused) {
      EXPECT_EQ(status, 1) << output;
      EXPECT_NE(output.find("vesk-report render: "), std::string::npos) << output;
      // The program keeps the default time bound of five seconds of the clock: on a loaded machine it
      // may stop a run that fills the memory before the memory budget does. Either stops it in bounds.
      const bool memory = c.Expected.front().find("слишком много памяти") != std::string::npos;
      if (memory && output.find("Сценарий отчета выполняется слишком долго: более 5 с") != std::string::npos) {
        EXPECT_NE(output.find("«Полис.fr3»"), std::string::npos) << output;
        continue;
      }
      for (const std::string& part : c.Expected) EXPECT_NE(output.find(part), std::string::npos) << output;
      script_limits::ExpectRussianOnly(output);
      continue;
    }
    ASSERT_EQ(status, 0) << output;
    const std::string text = script_limits::Shell("pdftotext -layout '" + dir.Path("out.pdf") + "' -");
    for (const std::string& part : c.Expected) EXPECT_NE(text.find(part), std::string::npos) << text;
  }
}
