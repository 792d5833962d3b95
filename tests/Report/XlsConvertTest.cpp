// Excel 97-2003 workbooks through LibreOffice: the refusals (no office, a failing or hanging one, a
// cancelled run, a file that is no workbook) against stand-in soffice scripts, and one real round
// trip: an .xls template filled and written as .xls, read back by xlrd.

#include "Platform/Report/FlexCelReport.h"
#include "Platform/Report/XlsConversionWindow.h"
#include "Platform/Report/XlsConvert.h"
#include "Platform/Report/XlsxWorkbook.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Vcl/DataModule.h"
#include "Platform/Vcl/StdCtrls.h"
#include "XlsxReportData.h"
#include "XlsxTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

using namespace xlsx_test;

// A file that cannot be opened yields an empty string instead of an error. AliveNow relies on this
// for a pid file not written or a process that is gone.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Without VESK_TEST_FIXTURES the path is relative, so the tests then have to be started from the
// folder that holds tests/fixtures.
std::string Fixture(const std::string& name) {
  const char* fixtures = std::getenv("VESK_TEST_FIXTURES");
  return std::string(fixtures ? fixtures : "tests/fixtures") + "/Reports/" + name;
}

// A stand-in soffice: body runs with OUT (the --outdir folder) and IN (the input file) set, after it
// notes its arguments, the run folder's mode and the input's mode in the file "seen".
std::string FakeOffice(const TTempDir& dir, const std::string& body) {
  const std::string path = dir.File("soffice");
  // IN is overwritten by each argument and so ends up as the last one, while OUT is taken from the
  // argument after --outdir. For "--outdir /t/out /t/in.xls" that gives OUT=/t/out and
  // IN=/t/in.xls. The redirection truncates "seen", so the file describes the latest run only. The
  // folder's path is put between single quotes and must not hold one itself.
  WriteFile(path,
            "#!/bin/sh\nOUT=''\nIN=''\nprev=''\nfor a in \"$@\"; do\n"
            "  [ \"$prev\" = --outdir ] && OUT=\"$a\"\n  prev=\"$a\"; IN=\"$a\"\ndone\n"
            "{ printf '%s\\n' \"$@\"; stat -c '%a' \"$(dirname \"$IN\")\" \"$IN\"; } > '" +
                dir.File("seen") + "'\n" + body + "\n");
  ::chmod(path.c_str(), 0700);
  return path;
}

// Looks the process up in /proc. A missing stat file means it is gone, and state Z, which follows
// the bracketed command name, means it has ended and only waits to be reaped; both count as not
// alive. An empty or absent pid file also gives false.
bool AliveNow(const std::string& pidFile) {
  const std::string pid = ReadBytes(pidFile);
  if (pid.empty()) return false;
  const std::string stat = ReadBytes("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
  return !stat.empty() && stat.find(") Z") == std::string::npos;
}

// A killed process dies once it is next scheduled, which on a loaded machine comes a moment after
// the kill: alive means still there after a few seconds.
bool Alive(const std::string& pidFile) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (AliveNow(pidFile)) {
    if (std::chrono::steady_clock::now() > until) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(XlsConvert, RefusalsNameTheFileAndLeaveNothingBehind) {
  TTempDir dir;
  const std::string xls = ReadBytes(Fixture("policy-formats.xls"));
  ASSERT_EQ(xlsx::WorkbookKindOf(xls), xlsx::TWorkbookKind::Xls);
  EXPECT_EQ(xlsx::WorkbookKindOf(xlsx::DefaultWorkbook()), xlsx::TWorkbookKind::Xlsx);
  const String file = u"/данные/Полис.xls";
  // The hanging case has to stay last, because the checks after the loop read the "pid" and "seen"
  // files it leaves. Exit code 0 alone is no success: the silent office writes no file and the
  // wrong-output one writes plain text as in.xlsx, and both expect the message without a reason in
  // brackets.
  struct Case {
    const char* name;
    std::string body;  // of the stand-in; empty: no office at all
    std::string input;
    String message;
  } cases[] = {
      {"no office", "", xls, xlsx::OfficeMissingMessage(file)},
      {"no workbook", "exit 0", "просто текст", u"Файл «" + file + u"» не является книгой Excel (.xls или .xlsx)"},
      {"failing office", "echo 'Error: source file could not be loaded' >&2; exit 3", xls,
       u"LibreOffice не смог преобразовать книгу «" + file +
           u"» (код завершения 3: Error: source file could not be loaded)"},
      {"silent office", "exit 0", xls, u"LibreOffice не смог преобразовать книгу «" + file + u"»"},
      {"wrong output", "mkdir -p \"$OUT\"; echo text > \"$OUT/in.xlsx\"", xls,
       u"LibreOffice не смог преобразовать книгу «" + file + u"»"},
      {"hanging office", "sleep 30 & echo $! > '" + dir.File("pid") + "'; wait", xls,
       u"LibreOffice не успел преобразовать книгу «" + file + u"» за 1 с"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xlsx::TConvertOptions options;
    options.Program =
        c.body.empty() ? rtl::Utf8ToString(dir.File("нет/soffice")) : rtl::Utf8ToString(FakeOffice(dir, c.body));
    // Only the hanging one runs into its limit, however slowly a loaded machine starts the others.
    options.TimeoutMs = c.name == std::string("hanging office") ? 500 : 60000;
    try {
      xlsx::ConvertWorkbook(c.input, xlsx::TWorkbookKind::Xlsx, file, options);
      // Without this a conversion that raised nothing would let the case pass.
      ADD_FAILURE() << "converted";
    } catch (const EXlsxError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // The script starts its sleep in the background and stores that child's pid, not the shell's.
  // Ending only the shell would leave the sleep running, and this check would fail.
  EXPECT_FALSE(Alive(dir.File("pid"))) << "the office's own children go with it";
  // The stand-in saw a private folder and file, and a profile of that run's own.
  const std::string seen = ReadBytes(dir.File("seen"));
  // stat prints the folder's mode first and the file's second, each on its own line: 700 and 600
  // leave access to the owner alone.
  EXPECT_NE(seen.find("\n700\n600\n"), std::string::npos) << seen;
  const std::size_t profile = seen.find("-env:UserInstallation=file:///");
  ASSERT_NE(profile, std::string::npos) << seen;
  const std::string folder = seen.substr(profile + 29, seen.find("/profile", profile) - profile - 29);
  // The arguments were noted one per line, so this also fixes their order: the output folder
  // follows --outdir directly and the input file comes last.
  EXPECT_NE(seen.find("--outdir\n" + folder + "/out\n" + folder + "/in.xls\n"), std::string::npos) << seen;
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the run's folder is removed";
}

// Cancels a run in two ways, through the flag in the options from another thread and through the
// button of the conversion window. Both must end in EAbort, not in the error used for refusals,
// and both must take the office's child process along.
TEST(XlsConvert, ACancelledRunEndsAtOnceAndTheWindowShowsItsTime) {
  TTempDir dir;
  const std::string xls = ReadBytes(Fixture("policy-formats.xls"));
  const std::string office = FakeOffice(dir, "sleep 30 & echo $! > '" + dir.File("pid") + "'; wait");
  xlsx::TConvertOptions options;
  options.Program = rtl::Utf8ToString(office);
  // The flag is written by one thread while the conversion runs in another, hence the atomic. The
  // options hold only its address, so it has to outlive the run.
  std::atomic<bool> cancel{false};
  options.Cancel = &cancel;
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(xlsx::ConvertWorkbook(xls, xlsx::TWorkbookKind::Xlsx, u"a.xls", options), EAbort);
  stop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(Alive(dir.File("pid")));

  // On the main thread the window shows the run; its button cancels it.
  TForm other(nullptr);
  // A second visible form is needed to see that the conversion window disables the others while it
  // is open and enables them again afterwards.
  other.Show();
  std::vector<String> shown;
  // The hook acts as the user during the run. On the first call it records both captions and
  // whether the other form is enabled, with "-" for disabled; on the third it presses the button.
  // If another form is active it does nothing, so a window that never appears leaves the list
  // empty and the comparison below fails.
  Application->SetProcessMessagesHook([&](int call) {
    auto* window = dynamic_cast<TfrmWorkbookConversion*>(Screen->ActiveForm());
    if (window == nullptr) return;
    if (call == 1) shown = {window->lblText->Caption(), window->btnCancel->Caption(), other.Enabled() ? u"+" : u"-"};
    if (call == 3) window->btnCancel->Click();
  });
  // The flag is still true from the first half. It is detached so that the button is what cancels
  // this run.
  options.Cancel = nullptr;
  EXPECT_THROW(xlsx::ConvertWorkbookShown(xls, xlsx::TWorkbookKind::Xlsx, u"/tmp/Полис.xls", options), EAbort);
  // The hook refers to local variables of this test and has to be removed before they go out of
  // scope.
  Application->SetProcessMessagesHook({});
  EXPECT_EQ(shown, (std::vector<String>{u"LibreOffice преобразует книгу «Полис.xls»…", u"Отмена", u"-"}));
  EXPECT_TRUE(other.Enabled()) << "the other windows come back";
  // The second run has overwritten the pid file, so this looks at the child of that run.
  EXPECT_FALSE(Alive(dir.File("pid")));
}

// The xlrd reading of an .xls workbook: "A1" -> "value|format|weight", "#merged" -> "r1:r2:c1:c2 ...".
std::map<std::string, std::string> ReadWithXlrd(const std::string& path) {
  const std::string script = path + ".read.py";
  // Empty cells are skipped and so have no entry in the map. Whole numbers lose their fraction, so
  // 2001.0 prints as 2001. The column letter is computed from a single character, which holds for
  // columns A to Z. Merges are printed with zero-based starts and exclusive ends, so 4:5:0:3 is
  // A5:C5, and they are sorted to give a stable text.
  WriteFile(script, R"PY(
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
s = b.sheet_by_index(0)
for r in range(s.nrows):
    for c in range(s.ncols):
        cell = s.cell(r, c)
        if cell.value == '':
            continue
        xf = b.xf_list[cell.xf_index]
        v = cell.value
        if isinstance(v, float) and v.is_integer():
            v = int(v)
        print('%s%d\t%s|%s|%d' % (chr(65 + c), r + 1, v, b.format_map[xf.format_key].format_str,
              b.font_list[xf.font_index].weight))
print('#merged\t%s' % ' '.join('%d:%d:%d:%d' % m for m in sorted(s.merged_cells)))
print('#sheet\t%s' % s.name)
)PY");
  std::map<std::string, std::string> out;
  // Error output is joined to normal output, so that a failing script leaves its traceback in the
  // text returned under "#error".
  FILE* pipe = ::popen((Python() + " '" + script + "' '" + path + "' 2>&1").c_str(), "r");
  char line[1024];
  std::string all;
  while (std::fgets(line, sizeof line, pipe) != nullptr) all += line;
  std::filesystem::remove(script);
  if (::pclose(pipe) != 0) return {{"#error", all}};
  std::istringstream lines(all);
  // Splits at the first tab only. Lines without a tab, such as a library's warnings, are dropped.
  for (std::string l; std::getline(lines, l);)
    if (const std::size_t tab = l.find('\t'); tab != std::string::npos) out[l.substr(0, tab)] = l.substr(tab + 1);
  return out;
}

// Needs a real LibreOffice and is skipped without one. The data module, the adapter and the report
// are put together as a caller would do it, and the result is judged by xlrd, a reader independent
// of the code under test.
TEST(XlsConvert, AnOldTemplateIsFilledKeepingItsFormatsAndWrittenBackAsOld) {
  if (xlsx::FindOfficeProgram({}).empty()) GTEST_SKIP() << "LibreOffice is not installed (scripts/install-deps)";
  TTempDir dir;
  TDataModule module(nullptr);
  TdxMemData* form =
      AddTable(&module, u"FORM",
               {{u"CONTRACT_NUMBER", ftString, 20}, {u"SIGN_DATE", ftDate, 0}, {u"INSURED_AMOUNT", ftFloat, 0}});
  AddRecord(form, {{u"CONTRACT_NUMBER", String(u"ДС-17")},
                   {u"SIGN_DATE", Variant::FromDateTime(EncodeDate(2024, 3, 5))},
                   {u"INSURED_AMOUNT", 150000.5}});
  // Three records turn the one band row into rows 7 to 9 and push the total to row 10. Their
  // amounts add up to 800000.25 + 50000 + 1200000.5 = 2050000.75, the value expected in B10.
  TdxMemData* objects = AddTable(&module, u"INSURED_OBJECTS",
                                 {{u"OBJECT_DESCRIPTION", ftString, 60},
                                  {u"OBJECT_VALUE_AMOUNT", ftFloat, 0},
                                  {u"MANUFACTURE_YEAR", ftInteger, 0}});
  AddRecord(objects, {{u"OBJECT_DESCRIPTION", String(u"Автомобиль «Лада»")},
                      {u"OBJECT_VALUE_AMOUNT", 800000.25},
                      {u"MANUFACTURE_YEAR", 2019}});
  AddRecord(
      objects,
      {{u"OBJECT_DESCRIPTION", String(u"Прицеп")}, {u"OBJECT_VALUE_AMOUNT", 50000.0}, {u"MANUFACTURE_YEAR", 2015}});
  AddRecord(
      objects,
      {{u"OBJECT_DESCRIPTION", String(u"Гараж")}, {u"OBJECT_VALUE_AMOUNT", 1200000.5}, {u"MANUFACTURE_YEAR", 2001}});

  TXLSAdapter adapter;
  TFlexCelReport report;
  report.SetAdapter(&adapter);
  report.SetDataModule(&module);
  report.SetTemplate(rtl::Utf8ToString(Fixture("policy-formats.xls")));
  const std::string output = dir.File("Полис.xls");
  report.SetFileName(rtl::Utf8ToString(output));
  report.Run();

  ASSERT_EQ(xlsx::WorkbookKindOf(ReadBytes(output)), xlsx::TWorkbookKind::Xls) << "the name asks for the old format";
  struct stat st {};
  ASSERT_EQ(::stat(output.c_str(), &st), 0);
  const auto cells = ReadWithXlrd(output);
  // The text after the check is evaluated only when the check fails, so at() is not called on a
  // map without the key.
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  // The number after the second bar is the font weight, 700 for bold and 400 for normal. The date
  // in B2 is compared as its day number, 45356 for 5 March 2024, because xlrd returns dates as
  // plain numbers.
  const std::map<std::string, std::string> expected = {
      {"#sheet", "Полис"},
      {"A1", "Страховой полис №|General|700"},
      {"B1", "ДС-17|General|700"},
      {"B2", std::to_string(static_cast<int>(EncodeDate(2024, 3, 5))) + "|dd\\.mm\\.yyyy|400"},
      {"B3", "150000.5|#,##0.00|400"},
      {"A5", "Объекты страхования|General|700"},
      {"A7", "Автомобиль «Лада»|General|400"},
      {"B7", "800000.25|#,##0.00|400"},
      {"C9", "2001|General|400"},
      {"B9", "1200000.5|#,##0.00|400"},
      {"A10", "Итого|General|700"},
      {"B10", "2050000.75|#,##0.00|700"},  // the total's range grew over the three rows
      {"A11", "Подпись страхователя|General|400"},
      {"#merged", "4:5:0:3 10:11:0:3"},  // the lower merge moved down with its row
  };
  for (const auto& [cell, value] : expected) {
    SCOPED_TRACE(cell);
    // Stops here when the cell is missing, since at() on the next line would throw.
    ASSERT_EQ(cells.count(cell), 1u);
    EXPECT_EQ(cells.at(cell), value);
  }
  EXPECT_EQ(cells.count("A12"), 0u);
}

}  // namespace
