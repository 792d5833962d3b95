// Templates, prepared reports, data files and output names that come from anyone: each is refused
// with a Russian reason, or printed with what is left out named, in bounded memory and time, both
// through vesk-report (a child process under a memory limit) and through the engine the client uses.
#include "App/ReportTool/ReportTool.h"
#include "Platform/Report/Fp3.h"
#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Rtl/Files.h"
#include "VeskReportRun.h"
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace report_test;

namespace {

std::string HostileReport(const std::string& bands, const std::string& reportAttributes = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\" " + reportAttributes +
         "><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\" LeftMargin=\"10\" RightMargin=\"10\" "
         "TopMargin=\"10\" BottomMargin=\"10\">" +
         bands + "</TfrxReportPage></TfrxReport>";
}

// A memo as wide as the page; rows of long texts keep to a unit's height.
std::string HostileMemo(const std::string& name, const std::string& text, const std::string& extra = "",
                        const std::string& height = "20") {
  return "<TfrxMemoView Name=\"" + name + "\" Left=\"0\" Top=\"0\" Width=\"680\" Height=\"" + height + "\" " + extra +
         " Text=\"" + text + "\"/>";
}

// A PNG file's head claiming these sides; the readers refuse it by its size before any pixel.
std::string HostilePngHead(std::uint32_t width, std::uint32_t height) {
  auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 8 & 0xFF),
                       static_cast<char>(v & 0xFF)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be(static_cast<std::uint32_t>(data.size())) + body + be(crc);
  };
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", be(width) + be(height) + std::string("\x08\x02\x00\x00\x00", 5)) +
         chunk("IEND", "");
}

std::string HostileHex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// The template's print through the engine the client uses, with no data sets: the pages, the
// notices, or the refusal.
struct TEngineRun {
  bool Refused = false;
  String Error;
  int Pages = 0;
  std::vector<String> Notices;
};

TEngineRun ThroughTheEngine(const std::string& fr3) {
  TEngineRun run;
  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  try {
    report->LoadFromString(fr3);
    report->PrepareReport();
    run.Pages = report->PreviewPages()->Count();
  } catch (const EfrxError& e) {
    run.Refused = true;
    run.Error = e.Message();
  }
  run.Notices = report->Notices();
  return run;
}

bool HostileNamed(const std::vector<String>& notices, std::u16string_view part) {
  return std::any_of(notices.begin(), notices.end(), [&](const String& n) { return n.find(part) != String::npos; });
}

}  // namespace

// One hostile template a row: vesk-report refuses it or prints it naming what it leaves out, within
// its memory and time, and the engine the client uses does the same.
TEST(VeskReport, HostileTemplatesAreRefusedOrNamedInBoundedMemoryAndTime) {
  TempDir dir;
  const std::string longText(60000, 'x');
  const std::string parens(65, '(');
  const std::string png = HostileHex("\x09TPngImage" + HostilePngHead(19999, 19999));
  // A chart's TChart of twelve million values in a list: a byte each written, far more each read.
  const std::string values = HostileHex("TPF0\x06TChart\x05" "Chart\x05Items\x01" + std::string(12'000'000, '\x0D') + std::string(3, '\0'));
  struct Case {
    const char* name;
    std::string fr3;
    int status;                    // vesk-report's exit status
    const char16_t* message;       // on its standard error
    const char16_t* notAllowed;    // what must not be there
  } cases[] = {
      // Rows of long texts would fill the machine's memory long before the page limit.
      {"rows", HostileReport("<TfrxMasterData Name=\"Rows\" Top=\"0\" Height=\"1\" Width=\"600\" RowCount=\"100000\">" +
                      HostileMemo("Long", longText, "AllowExpressions=\"False\"", "1") + "</TfrxMasterData>"),
       reporttool::kExitFailed, u"Отчет слишком велик", u"bad_alloc"},
      // A page a row, each with its long header.
      {"pages", HostileReport("<TfrxPageHeader Name=\"Head\" Top=\"0\" Height=\"10\" Width=\"600\">" +
                       HostileMemo("Header", longText, "AllowExpressions=\"False\"", "1") +
                       "</TfrxPageHeader><TfrxMasterData Name=\"Rows\" Top=\"20\" Height=\"10\" Width=\"600\" "
                       "RowCount=\"100000\" StartNewPage=\"True\"/>"),
       reporttool::kExitFailed, u"Отчет слишком велик", u"bad_alloc"},
      // A child that leads back to its parent through a band of no height.
      {"cycle", HostileReport("<TfrxMasterData Name=\"Rows\" Top=\"0\" Height=\"20\" Width=\"600\" RowCount=\"100000\" Child=\"Zero\">" +
                       HostileMemo("Row", "строка") + "</TfrxMasterData><TfrxChild Name=\"Zero\" Top=\"40\" Height=\"0\" Child=\"Rows\"/>"),
       reporttool::kExitFailed, u"Дочерние бэнды замыкаются в цикл: «Rows» → «Zero» → «Rows»", nullptr},
      // Brackets in a text that is printed as it stands are no expression.
      {"literal", HostileReport("<TfrxReportTitle Name=\"Title\" Top=\"0\" Height=\"20\" Width=\"600\">" +
                         HostileMemo("Plain", parens + "текст", "AllowExpressions=\"False\"") + "</TfrxReportTitle>"),
       0, nullptr, u"вложено глубже"},
      // A filter over rows without a data set holds for none of them, or cannot be evaluated.
      {"filter-false", HostileReport("<TfrxMasterData Name=\"Rows\" Top=\"0\" Height=\"20\" Width=\"600\" RowCount=\"3\" Filter=\"False\">" +
                              HostileMemo("Row", "отфильтрованная строка") + "</TfrxMasterData>"),
       0, nullptr, nullptr},
      {"filter-throws", HostileReport("<TfrxMasterData Name=\"Rows\" Top=\"0\" Height=\"20\" Width=\"600\" RowCount=\"3\" "
                               "Filter=\"1 div 0 = 1\">" + HostileMemo("Row", "строка") + "</TfrxMasterData>"),
       reporttool::kExitFailed, u"Фильтр бэнда \"Rows\"", nullptr},
      // The run-time library's own English does not reach the user.
      {"format", HostileReport("<TfrxReportTitle Name=\"Title\" Top=\"0\" Height=\"20\" Width=\"600\">" +
                        HostileMemo("F", "[Format('%d', ['текст'])]") + "</TfrxReportTitle>"),
       reporttool::kExitFailed, u"Объект \"F\"", u"invalid"},
      // What is not printed is named.
      {"barcode", HostileReport("<TfrxReportTitle Name=\"Title\" Top=\"0\" Height=\"100\" Width=\"600\"><TfrxBarCodeView Name=\"Code\" "
                         "Left=\"0\" Top=\"0\" Width=\"200\" Height=\"80\" BarType=\"bcCodeEAN13\" Text=\"не цифры\"/></TfrxReportTitle>"),
       0, u"Штрихкод «Code» не напечатан", nullptr},
      // An expression's text held to the limit of a template's text, however it is laid out.
      {"long-result", HostileReport("<TfrxReportTitle Name=\"Title\" Top=\"0\" Height=\"20\" Width=\"600\">" +
                             HostileMemo("Wide", "[StringOfChar('x', 30000000)]", "AutoWidth=\"True\" WordWrap=\"False\"") +
                             "</TfrxReportTitle>"),
       reporttool::kExitFailed, u"Объект \"Wide\" (бэнд \"Title\"): текст со значениями выражений длиннее 1048576 символов", u"bad_alloc"},
      {"picture", HostileReport("<TfrxReportTitle Name=\"Title\" Top=\"0\" Height=\"100\" Width=\"600\"><TfrxPictureView Name=\"Huge\" "
                         "Left=\"0\" Top=\"0\" Width=\"200\" Height=\"80\" Picture.PropData=\"" + png + "\"/></TfrxReportTitle>"),
       0, u"Рисунок «Huge»", nullptr},
      {"chart", HostileReport("<TfrxReportTitle Name=\"Title\" Top=\"0\" Height=\"100\" Width=\"600\"><TfrxChartView Name=\"Huge\" "
                       "Left=\"0\" Top=\"0\" Width=\"200\" Height=\"80\" Chart=\"" + values + "\"/></TfrxReportTitle>"),
       0, u"Диаграмма «Huge» (TfrxChartView) не напечатана", u"bad_alloc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fr3 = dir.Path(std::string(c.name) + ".fr3"), pdf = dir.Path(std::string(c.name) + ".pdf");
    HostilePut(fr3, c.fr3);
    const TBoundedRun run = RunBounded(dir, {"render", fr3, "--pdf", pdf});
    EXPECT_TRUE(run.InTime);
    EXPECT_LT(run.PeakMb, kMemoryLimitMb);
    EXPECT_EQ(run.Status, c.status) << run.Err;
    if (c.message != nullptr) {
      EXPECT_TRUE(HostileHas(run.Err, c.message)) << run.Err;
    }
    if (c.notAllowed != nullptr) {
      EXPECT_FALSE(HostileHas(run.Err, c.notAllowed)) << run.Err;
    }
    EXPECT_EQ(std::filesystem::exists(pdf), c.status == 0);

    const TEngineRun engine = ThroughTheEngine(c.fr3);
    EXPECT_EQ(engine.Refused, c.status != 0) << rtl::StringToUtf8(engine.Error);
    if (c.message != nullptr) {
      EXPECT_TRUE(engine.Error.find(c.message) != String::npos || HostileNamed(engine.Notices, c.message))
          << rtl::StringToUtf8(engine.Error);
    }
  }
  // The filtered rows are not printed; the literal text is, whole.
  int status = 0;
  EXPECT_EQ(Shell("pdftotext " + dir.Path("filter-false.pdf") + " -", &status).find("строка"), std::string::npos);
  EXPECT_NE(Shell("pdftotext " + dir.Path("literal.pdf") + " -", &status).find(parens + "текст"), std::string::npos);
}

// The PDF goes only over a regular file or a new name; a link is followed to a regular file only;
// a failed write says why; a name as long as a folder holds is written, and nothing is left beside.
TEST(VeskReport, WritesOnlyOverRegularFilesAndSaysWhyAWriteFailed) {
  TempDir dir;
  const std::string fr3 = dir.Path("t.fr3");
  HostilePut(fr3, HostileReport("<TfrxReportTitle Name=\"Title\" Top=\"0\" Height=\"20\" Width=\"600\">" + HostileMemo("M", "Полис") + "</TfrxReportTitle>"));
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.Path("folder"));
  HostilePut(dir.Path("old.pdf"), "old");
  std::filesystem::create_symlink(dir.Path("old.pdf"), dir.Path("link-to-file.pdf"));
  std::filesystem::create_symlink(dir.Path("fifo"), dir.Path("link-to-fifo.pdf"));
  std::filesystem::create_symlink(dir.Path("nowhere"), dir.Path("dangling.pdf"));
  const std::string longest(250, 'a'), tooLong(256, 'a');
  struct Case {
    std::string out;
    int status;
    const char16_t* reason;
  } cases[] = {
      {dir.Path("fifo"), reporttool::kExitFailed, u"не обычный файл"},
      {"/dev/null", reporttool::kExitFailed, u"не обычный файл"},
      {dir.Path("folder"), reporttool::kExitFailed, u"Это папка"},
      {dir.Path("link-to-fifo.pdf"), reporttool::kExitFailed, u"не обычный файл"},
      {dir.Path("dangling.pdf"), reporttool::kExitFailed, u"ведет к файлу, которого нет"},
      {dir.Path(tooLong + ".pdf"), reporttool::kExitFailed, u"Имя файла слишком длинное"},
      {dir.Path("нет/out.pdf"), reporttool::kExitFailed, u"Папки, в которой он должен лежать, нет"},
      {dir.Path(longest + ".pdf"), 0, nullptr},
      {dir.Path("link-to-file.pdf"), 0, nullptr},
  };
  for (const char* command : {"render", "show"}) {
    std::string input = fr3;
    if (std::string(command) == "show") {
      frx::TPreparedDocument document;
      frx::TMemoItem memo;
      memo.X = 10, memo.Y = 10, memo.Width = 100, memo.Height = 8, memo.Text = u"Полис";
      memo.Font = document.AddFont(frx::TFontSpec());
      document.Pages.emplace_back().Objects.push_back(memo);
      input = dir.Path("t.fp3");
      HostilePut(input, frx::WriteFp3(document));
      HostilePut(dir.Path("old.pdf"), "old");
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.out);
      const TBoundedRun run = RunBounded(dir, {command, input, "--pdf", c.out});
      EXPECT_TRUE(run.InTime);
      EXPECT_EQ(run.Status, c.status) << run.Err;
      if (c.reason != nullptr) {
        EXPECT_TRUE(HostileHas(run.Err, c.reason)) << run.Err;
      }
    }
    struct stat st {};
    ASSERT_EQ(::lstat(dir.Path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("link-to-file.pdf")));
    EXPECT_EQ(HostileBytes(dir.Path("old.pdf")).substr(0, 5), "%PDF-");
    EXPECT_EQ(HostileBytes(dir.Path(longest + ".pdf")).substr(0, 5), "%PDF-");
    for (const auto& entry : std::filesystem::directory_iterator(dir.Root()))
      EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
  }
  // A folder the user may not write into.
  if (::geteuid() != 0) {
    std::filesystem::create_directory(dir.Path("closed"));
    std::filesystem::permissions(dir.Path("closed"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const TBoundedRun run = RunBounded(dir, {"render", fr3, "--pdf", dir.Path("closed/out.pdf")});
    EXPECT_EQ(run.Status, reporttool::kExitFailed);
    EXPECT_TRUE(HostileHas(run.Err, u"Нет прав")) << run.Err;
    std::filesystem::permissions(dir.Path("closed"), std::filesystem::perms::owner_all);
  }
}

// A pipe or a device given to read is named as what it is and not opened (a pipe would wait for a
// writer for ever).
TEST(VeskReport, DevicesAndPipesGivenToReadAreNamedAndNotOpened) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  HostilePut(dir.Path("t.fr3"), HostileReport("<TfrxMasterData Name=\"Rows\" Top=\"0\" Height=\"20\" Width=\"600\" DataSetName=\"ds\">" +
                                HostileMemo("M", "[ds.&#34;A&#34;]") + "</TfrxMasterData>"));
  const std::vector<std::vector<std::string>> cases = {
      {"render", dir.Path("fifo"), "--pdf", dir.Path("o.pdf")},
      {"render", "/dev/zero", "--pdf", dir.Path("o.pdf")},
      {"render", dir.Path("t.fr3"), "--data", "ds=" + dir.Path("fifo"), "--pdf", dir.Path("o.pdf")},
      {"show", dir.Path("fifo"), "--pdf", dir.Path("o.pdf")},
      {"convert", dir.Path("fifo"), dir.Path("o.fr3")},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    const TBoundedRun run = RunBounded(dir, args);
    EXPECT_TRUE(run.InTime);
    EXPECT_EQ(run.Status, reporttool::kExitFailed) << run.Err;
    EXPECT_TRUE(HostileHas(run.Err, u"не обычный файл")) << run.Err;
    EXPECT_FALSE(HostileHas(run.Err, u"не найден")) << run.Err;
  }
}

// Texts of our earlier form with control characters and braces never closed convert into a
// template that prints them as they stand.
TEST(VeskReport, ConvertKeepsControlCharactersAndUnclosedBracesAsText) {
  TempDir dir;
  const std::string brackets(65, '[');
  const std::pair<std::string, std::u16string> texts[] = {
      {"x\x01" "1+1\x02y", u"x\x01" "1+1\x02y"},
      {"a {", u"a {"},
      {"{{" + brackets, u"{" + std::u16string(65, u'[')},
      {"[x] {'a'} %&gt;", u"[x] a %>"},
  };
  for (const auto& [old, expected] : texts) {
    SCOPED_TRACE(old);
    HostilePut(dir.Path("old.xml"), Template("<Band kind=\"ReportTitle\" name=\"Title\" height=\"12\"><Text name=\"T\" width=\"190\" "
                                      "height=\"9\">" + old + "</Text></Band>"));
    TBoundedRun run = RunBounded(dir, {"convert", dir.Path("old.xml"), dir.Path("new.fr3")});
    ASSERT_EQ(run.Status, 0) << run.Err;
    run = RunBounded(dir, {"render", dir.Path("new.fr3"), "--pdf", dir.Path("new.pdf")});
    ASSERT_EQ(run.Status, 0) << run.Err;
    TDataModule module(nullptr);
    auto* report = new TfrxReport(&module);
    report->LoadFromString(HostileBytes(dir.Path("new.fr3")));
    ASSERT_TRUE(report->PrepareReport());
    bool found = false;
    for (const frx::TPageObject& object : report->PreviewPages()->Page(0)->Objects)
      if (const auto* memo = std::get_if<frx::TMemoItem>(&object)) found = found || memo->Text == expected;
    EXPECT_TRUE(found);
  }
  // An expression nested past the limit is not written as a template that would be refused.
  HostilePut(dir.Path("old.xml"), Template("<Band kind=\"ReportTitle\" name=\"Title\" height=\"12\"><Text name=\"T\" "
                                           "width=\"190\" height=\"9\">{" + brackets + "</Text></Band>"));
  const TBoundedRun run = RunBounded(dir, {"convert", dir.Path("old.xml"), dir.Path("deep.fr3")});
  EXPECT_EQ(run.Status, reporttool::kExitFailed);
  EXPECT_TRUE(HostileHas(run.Err, u"Шаблон не переведен: Шаблон отчета: объект «T»")) << run.Err;
  EXPECT_FALSE(std::filesystem::exists(dir.Path("deep.fr3")));
}

// Documents that read, write and read again the same: fractional font heights and objects far down
// a band of .fp3, a text beginning with U+FEFF in .fr3.
TEST(Report, HostileDocumentsReadWrittenAndReadAgainAreTheSame) {
  const std::string page =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><preparedreport><previewpages><page0>"
      "<TfrxMasterData Name=\"B\" Left=\"0\" Top=\"%BAND%\" Width=\"700\" Height=\"20\">"
      "<TfrxMemoView Name=\"M\" Left=\"10\" Top=\"%TOP%\" Width=\"100\" Height=\"20\" Font.Height=\"%FONT%\" Text=\"т\"/>"
      "</TfrxMasterData></page0></previewpages><sourcepages><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" "
      "PaperHeight=\"297\" LeftMargin=\"10\" TopMargin=\"10\"/></sourcepages></preparedreport>";
  auto make = [&](const std::string& band, const std::string& top, const std::string& font) {
    std::string s = page;
    s.replace(s.find("%BAND%"), 6, band);
    s.replace(s.find("%TOP%"), 5, top);
    s.replace(s.find("%FONT%"), 6, font);
    return s;
  };
  for (const std::string& fp3 : {make("0", "0", "-13.3333333"), make("0", "0", "-7.123456789"), make("30000", "30000", "-13"),
                                 make("37000", "800", "-13")}) {
    SCOPED_TRACE(fp3);
    frx::TPreparedDocument first;
    try {
      frx::ReadFp3(frx::MemoryBytes(fp3), first);
    } catch (const EfrxError& e) {
      // Refused whole is as good: what passes must come back the same.
      EXPECT_NE(e.Message().find(u"вне пределов"), String::npos) << rtl::StringToUtf8(e.Message());
      continue;
    }
    frx::TPreparedDocument again;
    frx::ReadFp3(frx::MemoryBytes(frx::WriteFp3(first)), again);
    EXPECT_EQ(again.Write(), first.Write());
    EXPECT_EQ(frx::WriteFp3(again), frx::WriteFp3(first));
  }

  const std::string fr3 = "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport><TfrxReportPage Name=\"Page1\">"
                          "<TfrxReportTitle Name=\"T\" Height=\"20\"><TfrxMemoView Name=\"M\">\xEF\xBB\xBF" "текст"
                          "</TfrxMemoView></TfrxReportTitle></TfrxReportPage></TfrxReport>";
  auto read = frx::fr3::ReadReport(fr3);
  const std::string written = frx::fr3::WriteReport(*read);
  EXPECT_EQ(frx::fr3::Dump(*frx::fr3::ReadReport(written)), frx::fr3::Dump(*read)) << written;
  EXPECT_EQ(frx::fr3::WriteReport(*frx::fr3::ReadReport(written)), written);
}

// What a prepared report holds and does not print is named by vesk-report show: pictures too large
// or not in its cache, and codes their kind cannot encode.
TEST(VeskReport, ShowNamesWhatAPreparedReportDoesNotPrint) {
  TempDir dir;
  const std::string huge = HostileHex("\x09TPngImage" + HostilePngHead(100000, 100000));
  const std::string fp3 =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><preparedreport><previewpages><page0>"
      "<TfrxPictureView Name=\"Inline\" Left=\"0\" Top=\"0\" Width=\"100\" Height=\"100\" Picture.PropData=\"" + huge + "\"/>"
      "<TfrxPictureView Name=\"Missing\" Left=\"0\" Top=\"200\" Width=\"100\" Height=\"100\" ImageIndex=\"7\"/>"
      "<TfrxBarCodeView Name=\"Code\" Left=\"0\" Top=\"400\" Width=\"200\" Height=\"80\" BarType=\"bcCodeEAN13\" Text=\"буквы\"/>"
      "</page0></previewpages><sourcepages><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\"/>"
      "</sourcepages></preparedreport>";
  HostilePut(dir.Path("r.fp3"), fp3);
  const TBoundedRun run = RunBounded(dir, {"show", dir.Path("r.fp3"), "--pdf", dir.Path("r.pdf")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  for (const char16_t* named : {u"Рисунок «Inline» не напечатан", u"Рисунок «Missing» не напечатан",
                                u"Штрихкод «Code» не напечатан: данные \"буквы\" нельзя записать штрихкодом bcCodeEAN13: "
                                u"недопустимые для этого вида символы"})
    EXPECT_TRUE(HostileHas(run.Err, named)) << rtl::StringToUtf8(named) << "\n" << run.Err;
  EXPECT_FALSE(HostileHas(run.Err, u"Error")) << run.Err;
  // The preview reads the same notices.
  frx::TPreparedDocument document;
  frx::ReadFp3(frx::MemoryBytes(fp3), document);
  EXPECT_TRUE(HostileNamed(document.Notices, u"«Missing»"));
}
