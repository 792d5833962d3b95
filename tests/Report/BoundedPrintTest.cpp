// Small inputs that once cost without bound: each is printed right or refused with a Russian reason,
// within seconds and bounded memory, through vesk-report (a child process under a memory limit)
// and through the engine the client uses, and nothing is left on disk beside what was asked for.
#include "App/ReportTool/ReportTool.h"
#include "Platform/Report/CairoPainter.h"
#include "Platform/Report/PagePainter.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/Script/ReportScript.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/Files.h"
#include "VeskReportRun.h"
#include "ReportTestSupport.h"
#include "BoundedRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>
#include <zlib.h>

using namespace report_test;

namespace bounded_print {

constexpr int kBoundSeconds = 60;

std::string Fr3(const std::string& bands, const std::string& page = "PaperWidth=\"210\" PaperHeight=\"297\"") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\"><TfrxReportPage Name=\"Page1\" " + page +
         " LeftMargin=\"10\" RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\">" + bands + "</TfrxReportPage></TfrxReport>";
}

// What is in the folder besides the inputs.
std::vector<std::string> Leftovers(const TempDir& dir, std::initializer_list<std::string> inputs) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Root())) {
    const std::string name = entry.path().filename().string();
    if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) left.push_back(name);
  }
  return left;
}

std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

// A chunk whose length field may claim more than it holds.
std::string PngChunk(const std::string& type, const std::string& data, std::uint32_t claimed = 0xFFFFFFFFu) {
  const std::string body = type + data;
  const auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return Be32(claimed == 0xFFFFFFFFu ? static_cast<std::uint32_t>(data.size()) : claimed) + body + Be32(crc);
}

// A green PNG of 2 x 2 pixels with these chunks between its head and its pixels.
std::string GreenPng(const std::string& notes) {
  const std::string rows = std::string("\0\0\xFF\0\0\xFF\0", 7) + std::string("\0\0\xFF\0\0\xFF\0", 7);
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(size, '\0');
  ::compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()));
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", Be32(2) + Be32(2) + std::string("\x08\x02\x00\x00\x00", 5)) + notes +
         PngChunk("IDAT", packed) + PngChunk("IEND", "");
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

}  // namespace bounded_print

using namespace bounded_print;

// Hatched fills of every style, on rows enough to fill pages and on a page of the largest size:
// each style and colour is one pattern, so the PDF stays small and is written in seconds.
TEST(VeskReport, HatchedFillsAreWrittenAsPatternsWithinBounds) {
  TempDir dir;
  std::string rows;
  const char* styles[] = {"bsHorizontal", "bsVertical", "bsFDiagonal", "bsBDiagonal", "bsCross", "bsDiagCross"};
  for (int i = 0; i < 6; ++i)
    rows += "<TfrxMemoView Name=\"H" + std::to_string(i) + "\" Left=\"" + std::to_string(i * 110) +
            "\" Top=\"0\" Width=\"100\" Height=\"4\" Fill.Style=\"" + styles[i] + "\" Fill.ForeColor=\"32768\" Fill.BackColor=\"16777215\"/>";
  const struct {
    const char* name;
    std::string fr3;
  } cases[] = {
      {"rows", Fr3("<TfrxMasterData Name=\"Rows\" Top=\"0\" Height=\"4\" Width=\"700\" RowCount=\"20000\">" + rows + "</TfrxMasterData>")},
      {"sheet", Fr3("<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"11000\" Width=\"11000\"><TfrxShapeView Name=\"Net\" Left=\"0\" Top=\"0\" "
                    "Width=\"11000\" Height=\"11000\" Fill.Style=\"bsDiagCross\" Fill.ForeColor=\"255\" Fill.BackColor=\"16777215\"/>"
                    "</TfrxReportTitle>",
                    "PaperWidth=\"3000\" PaperHeight=\"3000\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fr3 = dir.Path(std::string(c.name) + ".fr3"), pdf = dir.Path(std::string(c.name) + ".pdf");
    HostilePut(fr3, c.fr3);
    const TBoundedRun run = RunBounded(dir, {"render", fr3, "--pdf", pdf}, kBoundSeconds);
    ASSERT_TRUE(run.InTime);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_LT(run.PeakMb, kMemoryLimitMb);
    ASSERT_TRUE(std::filesystem::exists(pdf));
    EXPECT_LT(std::filesystem::file_size(pdf), std::uintmax_t{8} << 20);
    int status = 0;
    const std::string check = Shell("qpdf --check " + pdf, &status);
    EXPECT_EQ(status, 0) << check;
  }
  // The hatching is there on paper: the cross's green fills a good share of its box.
  int status = 0;
  Shell("pdftoppm -png -r 72 -f 1 -l 1 -singlefile " + dir.Path("rows.pdf") + " " + dir.Path("rows"), &status);
  ASSERT_EQ(status, 0);
  const auto picture = frx::TPicture::Decode(HostileBytes(dir.Path("rows.png")));
  ASSERT_TRUE(picture->Valid());
  std::size_t green = 0;
  for (std::uint32_t argb : picture->Pixels())
    if (const int r = argb >> 16 & 0xFF, g = argb >> 8 & 0xFF, b = argb & 0xFF; g > r + 40 && g > b + 40) ++green;
  EXPECT_GT(green, 500u);
}

// A PDF that would pass the run's limit is refused with the reason, and neither it nor its part file
// stays behind.
TEST(Report, PdfPastItsLimitIsRefusedAndRemoved) {
  TempDir dir;
  frx::TPreparedDocument doc;
  for (int p = 0; p < 50; ++p) {
    frx::TPreparedPage& page = doc.Pages.emplace_back();
    page.Width = page.Height = 200;
    for (int i = 0; i < 200; ++i) {
      frx::TMemoItem box;
      box.X = i % 20 * 10, box.Y = i / 20 * 10, box.Width = box.Height = 9;
      box.Fill = static_cast<std::uint32_t>(i * 7919 + p * 104729) & 0xFFFFFF;
      page.Objects.emplace_back(box);
    }
  }
  frx::TPdfInfo info;
  info.MaxBytes = 64 << 10;
  const String target = rtl::Utf8ToString(dir.Path("big.pdf"));
  try {
    frx::RenderPdfFile(doc, info, target);
    FAIL() << "written";
  } catch (const EfrxError& e) {
    EXPECT_NE(e.Message().find(u"отчет слишком велик и не записан"), String::npos) << rtl::StringToUtf8(e.Message());
  }
  EXPECT_TRUE(Leftovers(dir, {}).empty());
  // The same limit holds for a PDF made in memory.
  EXPECT_THROW(frx::RenderPdf(doc, info), EfrxError);
  info.MaxBytes = frx::kMaxPdfBytes;
  EXPECT_NO_THROW(frx::RenderPdfFile(doc, info, target));
}

// Notes in a PNG that draw nothing are not read, and a chunk claiming more than the file holds
// refuses the picture at once: a text chunk declaring gigabytes costs neither time nor memory,
// in a template as in a prepared report.
TEST(VeskReport, PngChunksAreCheckedBeforeTheyAreRead) {
  const std::string zipped = [] {
    std::string big(1 << 20, 'a');
    uLongf size = compressBound(static_cast<uLong>(big.size()));
    std::string packed(size, '\0');
    ::compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(big.data()), static_cast<uLong>(big.size()));
    packed.resize(size);
    return packed;
  }();
  const struct {
    const char* name;
    std::string png;
    bool drawn;
  } cases[] = {
      {"plain", GreenPng(""), true},
      {"notes", GreenPng(PngChunk("tEXt", std::string("Title\0", 6) + "x") + PngChunk("zTXt", std::string("Comment\0\0", 9) + zipped) +
                         PngChunk("iCCP", std::string("p\0\0", 3) + zipped)),
       true},
      {"claims", std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", Be32(2) + Be32(2) + std::string("\x08\x02\x00\x00\x00", 5)) +
                     PngChunk("tEXt", "a", 0x7FFFFFF0u),
       false},
      {"cut", GreenPng("").substr(0, 50), false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bounded::TResult decoded = bounded::Run(
        [&c] {
          const auto picture = frx::TPicture::Decode(c.png);
          return picture->Valid() ? std::string("drawn") : rtl::StringToUtf8(picture->Error());
        },
        std::size_t{64} << 20, 5);
    ASSERT_EQ(decoded.End, bounded::TEnd::Returned) << bounded::Name(decoded.End);
    EXPECT_EQ(decoded.Message, c.drawn ? "drawn" : "файл PNG поврежден");

    const std::string fr3 = dir.Path(std::string(c.name) + ".fr3"), pdf = dir.Path(std::string(c.name) + ".pdf");
    HostilePut(fr3, Fr3("<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"100\" Width=\"600\"><TfrxPictureView Name=\"Logo\" Left=\"0\" "
                        "Top=\"0\" Width=\"80\" Height=\"80\" Picture.PropData=\"" + Hex("\x09TPngImage" + c.png) + "\"/></TfrxReportTitle>"));
    const TBoundedRun run = RunBounded(dir, {"render", fr3, "--pdf", pdf}, kBoundSeconds);
    ASSERT_TRUE(run.InTime);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_LT(run.PeakMb, 300);
    EXPECT_EQ(HostileHas(run.Err, u"Рисунок «Logo»"), !c.drawn) << run.Err;
  }
}

namespace bounded_print {

// A clock each reading of which is a millisecond later: a script's time is how often it looks.
class TTickingClock final : public rtl::ManualClock {
 public:
  std::uint64_t TickMs() override {
    Advance(1);
    return ManualClock::TickMs();
  }
};

}  // namespace bounded_print

// A handler run once a row, each call well inside its own bound, meets the bound of the whole run
// in the report component: the report is refused naming the handler.
TEST(ScriptLimits, TheWholeRunsScriptTimeIsBoundAcrossRows) {
  const std::string fr3 = Fr3(
      "<TfrxMasterData Name=\"Rows\" Top=\"0\" Height=\"5\" Width=\"600\" RowCount=\"1000\" OnBeforePrint=\"RowsOnBeforePrint\">"
      "<TfrxMemoView Name=\"M\" Left=\"0\" Top=\"0\" Width=\"100\" Height=\"5\" Text=\"[Line#]\"/></TfrxMasterData>");
  const std::string script =
      "procedure RowsOnBeforePrint(Sender: TfrxComponent);&#13;&#10;var i: Integer;&#13;&#10;begin&#13;&#10;"
      "  for i := 1 to 1000 do ;&#13;&#10;end;&#13;&#10;&#13;&#10;begin&#13;&#10;end.";
  std::string withScript = fr3;
  withScript.replace(withScript.find("<TfrxReport Version=\"6.0\""), 25,
                     "<TfrxReport Version=\"6.0\" ScriptLanguage=\"PascalScript\" ScriptText.Text=\"" + script + "\"");
  for (const std::uint64_t runBound : {std::uint64_t{5000}, std::uint64_t{600000}}) {
    SCOPED_TRACE(runBound);
    const bounded::TResult result = bounded::Run(
        [&withScript, runBound] {
          TTickingClock clock;
          rtl::ScopedClock installed(clock);
          script::DefaultLimits().MaxRunMilliseconds = runBound;
          TDataModule module(nullptr);
          auto* report = new TfrxReport(&module);
          try {
            report->LoadFromString(withScript);
            if (!report->PrepareReport()) return std::string("not printed");
          } catch (const Exception& e) {
            return "refused: " + rtl::StringToUtf8(e.Message());
          }
          return "printed " + std::to_string(report->PreviewPages()->Count());
        },
        std::size_t{512} << 20, 60);
    ASSERT_EQ(result.End, bounded::TEnd::Returned) << bounded::Name(result.End) << " " << result.Message;
    if (runBound == 5000) {
      EXPECT_NE(result.Message.find("refused: Сценарий отчета выполняется слишком долго: за весь отчет более 5 с, больше всего — "
                                    "обработчик «RowsOnBeforePrint»"),
                std::string::npos)
          << result.Message;
    } else {
      EXPECT_EQ(result.Message.rfind("printed ", 0), 0u) << result.Message;
    }
  }
}

// A text of a hundred thousand different tags, in one memo and over many: it prints in seconds,
// each tag named once and only so many named, the last notice saying there were more.
TEST(VeskReport, CountlessUnknownTagsAreNamedOnceAndBounded) {
  std::string tags;
  for (int i = 0; i < 110000; ++i) tags += "&lt;t" + std::to_string(i) + "&gt;";
  std::string memos;
  for (int i = 0; i < 300; ++i)
    memos += "<TfrxMemoView Name=\"M" + std::to_string(i) + "\" Left=\"0\" Top=\"" + std::to_string(20 + i % 40) +
             "\" Width=\"100\" Height=\"5\" AllowHTMLTags=\"True\" Text=\"&lt;x" + std::to_string(i) + "&gt;текст\"/>";
  const std::string fr3 = Fr3("<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"100\" Width=\"600\"><TfrxMemoView Name=\"Tags\" Left=\"0\" "
                              "Top=\"0\" Width=\"600\" Height=\"10\" AllowHTMLTags=\"True\" Text=\"Полис" + tags + "\"/>" + memos +
                              "</TfrxReportTitle>");
  TempDir dir;
  HostilePut(dir.Path("t.fr3"), fr3);
  const TBoundedRun run = RunBounded(dir, {"render", dir.Path("t.fr3"), "--pdf", dir.Path("t.pdf")}, 30);
  ASSERT_TRUE(run.InTime);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(HostileHas(run.Err, u"Тег <t0> в тексте «Tags» не поддерживается")) << run.Err;
  EXPECT_TRUE(HostileHas(run.Err, frx::kMoreNotices)) << run.Err;
  EXPECT_LE(std::count(run.Err.begin(), run.Err.end(), '\n'), static_cast<long>(frx::kMaxNotices) + 5);

  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  report->LoadFromString(fr3);
  ASSERT_TRUE(report->PrepareReport());
  EXPECT_EQ(report->Notices().size(), frx::kMaxNotices + 1);
  EXPECT_EQ(report->Notices().back(), frx::kMoreNotices);
}

// Parents beside a template, each under the file limit, that pass it together: vesk-report refuses
// the chain with the reason, in bounded memory, and writes nothing.
TEST(VeskReport, AChainOfParentsIsHeldToOneTotal) {
  TempDir dir;
  const std::string padding = "<!--" + std::string(std::size_t{10} << 20, 'x') + "-->";
  for (int i = 0; i < 13; ++i)
    HostilePut(dir.Path("Big" + std::to_string(i) + ".fr3"),
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><inherited ParentReport=\"Big" + std::to_string(i + 1) + ".fr3\">" + padding +
                   "</inherited>");
  HostilePut(dir.Path("Big13.fr3"), Fr3(""));
  HostilePut(dir.Path("t.fr3"), "<?xml version=\"1.0\" encoding=\"utf-8\"?><inherited ParentReport=\"Big0.fr3\"/>");
  const TBoundedRun run = RunBounded(dir, {"render", dir.Path("t.fr3"), "--pdf", dir.Path("t.pdf")}, 60);
  ASSERT_TRUE(run.InTime);
  EXPECT_EQ(run.Status, reporttool::kExitFailed) << run.Err;
  EXPECT_TRUE(HostileHas(run.Err, u"цепочка родительских шаблонов вместе с шаблоном больше 128 МБ")) << run.Err;
  EXPECT_LT(run.PeakMb, 800);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("t.pdf")));
  EXPECT_EQ(Leftovers(dir, {"t.fr3", "stderr.txt", "Big0.fr3", "Big1.fr3", "Big2.fr3", "Big3.fr3", "Big4.fr3", "Big5.fr3", "Big6.fr3",
                            "Big7.fr3", "Big8.fr3", "Big9.fr3", "Big10.fr3", "Big11.fr3", "Big12.fr3", "Big13.fr3"}),
            std::vector<std::string>{});
}

// A template of sixty thousand data sets, its expressions reading a third of them: every name is
// found at once, by vesk-report and by the component under it, and the one given data prints.
TEST(VeskReport, TensOfThousandsOfDataSetNamesAreFoundAtOnce) {
  std::string items, memo;
  for (int i = 0; i < 60000; ++i) {
    items += "<item DataSet=\"ds" + std::to_string(i) + "\" DataSetName=\"N" + std::to_string(i) + "\"/>";
    if (i % 3 == 0) memo += "[N" + std::to_string(i) + ".&quot;F&quot;]";
  }
  TempDir dir;
  std::string fr3 = Fr3("<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"40\" Width=\"600\"><TfrxMemoView Name=\"M\" Left=\"0\" Top=\"0\" "
                        "Width=\"600\" Height=\"20\" Text=\"" + memo + "\"/></TfrxReportTitle>");
  fr3.replace(fr3.find("<TfrxReportPage"), 0, "<Datasets>" + items + "</Datasets>");
  HostilePut(dir.Path("t.fr3"), fr3);
  HostilePut(dir.Path("n.csv"), "F\nполис 77\n");
  const TBoundedRun run = RunBounded(dir, {"render", dir.Path("t.fr3"), "--data", "n59997=" + dir.Path("n.csv"), "--var", "V=1",
                                           "--pdf", dir.Path("t.pdf")},
                                     60);
  ASSERT_TRUE(run.InTime);
  ASSERT_EQ(run.Status, 0) << run.Err;
  int status = 0;
  EXPECT_NE(Shell("pdftotext " + dir.Path("t.pdf") + " -", &status).find("полис 77"), std::string::npos);
}

namespace bounded_print {

// A template, a shared sticky folder and a private one for the tests of --pdf over a symbolic link.
struct TLinkFolders {
  TempDir dir;
  std::string fr3 = dir.Path("t.fr3");
  TLinkFolders() {
    HostilePut(fr3, Fr3("<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"20\" Width=\"600\"><TfrxMemoView Name=\"M\" Left=\"0\" "
                        "Top=\"0\" Width=\"600\" Height=\"20\" Text=\"Полис\"/></TfrxReportTitle>"));
    std::filesystem::create_directory(dir.Path("shared"));
    std::filesystem::create_directory(dir.Path("private"));
    ::chmod(dir.Path("shared").c_str(), 01777);
    ::chmod(dir.Path("private").c_str(), 0700);
    std::filesystem::create_directory_symlink(dir.Path("shared"), dir.Path("private/via"));
  }
  // A link to the file as --pdf names it.
  std::string FileLink(const char* link) {
    const std::string victim = dir.Path(std::string("victim-") + (link + std::string(link).find('/') + 1));
    HostilePut(victim, "прежнее");
    std::filesystem::create_symlink(victim, dir.Path(link));
    return victim;
  }
  // A link to a folder of the victim's on the way of the name given; the one that goes on with ".."
  // leads one level down into it. The file the report would write over there.
  std::string FolderLink(const char* given, const char* link) {
    const std::string folder = dir.Path("victim-folder-" + std::to_string(folders_++));
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    HostilePut(folder + "/out.pdf", "прежнее");
    std::filesystem::create_directory(folder + "/inner");
    std::filesystem::create_directory_symlink(std::string(given).find("..") != std::string::npos ? folder + "/inner" : folder,
                                              dir.Path(link));
    return folder + "/out.pdf";
  }
  // Whether --pdf wrote the report there, with the message of a refusal.
  void ExpectFollowed(const std::string& given, const std::string& victim, bool followed) {
    const TBoundedRun run = RunBounded(dir, {"render", fr3, "--pdf", dir.Path(given)}, 60);
    EXPECT_EQ(run.Status, followed ? 0 : reporttool::kExitFailed) << run.Err;
    EXPECT_EQ(HostileBytes(victim).rfind("%PDF", 0) == 0, followed);
    if (!followed) {
      EXPECT_TRUE(HostileHas(run.Err, u"принадлежит другому пользователю и стоит в общей папке")) << run.Err;
    }
  }

 private:
  int folders_ = 0;
};

}  // namespace bounded_print

// --pdf over another user's symbolic link: in a shared sticky folder, to the file or to a folder on
// the way (also when the user's own link leads to it or the name goes on past it with ".."), it is
// refused and its target stays as it was; in a folder no one else writes to it is followed.
TEST(VeskReport, ALinkPlantedByAnotherUserInASharedFolderIsNotFollowed) {
  bounded_print::TLinkFolders f;
  const uid_t other = ::geteuid() == 12345 ? 12346 : 12345;
  std::filesystem::create_symlink(f.dir.Path("t.fr3"), f.dir.Path("probe"));
  if (::lchown(f.dir.Path("probe").c_str(), other, other) != 0)
    GTEST_SKIP() << "a link can be given another owner only by root: another user's link cannot be made here";
  const struct {
    const char* given;  // the name passed to --pdf
    const char* link;   // the link another user made
    bool toFolder;      // to the victim's folder, else to the file
    bool followed;
  } cases[] = {
      {"shared/foreign.pdf", "shared/foreign.pdf", false, false},
      {"private/foreign.pdf", "private/foreign.pdf", false, true},
      {"shared/foreign-folder/out.pdf", "shared/foreign-folder", true, false},
      {"private/via/foreign-chain/out.pdf", "shared/foreign-chain", true, false},
      {"shared/foreign-up/../out.pdf", "shared/foreign-up", true, false},
      {"private/foreign-folder/out.pdf", "private/foreign-folder", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const std::string victim = c.toFolder ? f.FolderLink(c.given, c.link) : f.FileLink(c.link);
    ASSERT_EQ(::lchown(f.dir.Path(c.link).c_str(), other, other), 0);
    f.ExpectFollowed(c.given, victim, c.followed);
    EXPECT_TRUE(std::filesystem::is_symlink(f.dir.Path(c.link)));
  }
}

// --pdf over the user's own symbolic link, to the file or to a folder, is followed also in a shared
// folder. A read-only file written over keeps its mode, a set-user one does not keep that bit.
TEST(VeskReport, TheUsersOwnLinkIsFollowedAndAFileWrittenOverKeepsItsMode) {
  bounded_print::TLinkFolders f;
  f.ExpectFollowed("shared/own.pdf", f.FileLink("shared/own.pdf"), true);
  EXPECT_TRUE(std::filesystem::is_symlink(f.dir.Path("shared/own.pdf")));
  f.ExpectFollowed("shared/own-folder/out.pdf", f.FolderLink("shared/own-folder/out.pdf", "shared/own-folder"), true);

  for (const auto& [mode, kept] : {std::pair<mode_t, mode_t>{0444, 0444}, {06755, 0755}, {04700, 0700}}) {
    SCOPED_TRACE(mode);
    HostilePut(f.dir.Path("kept.pdf"), "прежнее");
    ::chmod(f.dir.Path("kept.pdf").c_str(), mode);
    const TBoundedRun run = RunBounded(f.dir, {"render", f.fr3, "--pdf", f.dir.Path("kept.pdf")}, 60);
    EXPECT_EQ(run.Status, 0) << run.Err;
    struct stat st {};
    ASSERT_EQ(::stat(f.dir.Path("kept.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, kept);
    EXPECT_EQ(HostileBytes(f.dir.Path("kept.pdf")).rfind("%PDF", 0), 0u);
    std::filesystem::remove(f.dir.Path("kept.pdf"));
  }
}

namespace bounded_print {

// A JPEG of 64 x 64 pixels in a gradient, made with libjpeg.
std::string GradientJpeg() {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = info.image_height = 64;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(64 * 3);
  while (info.next_scanline < 64) {
    for (int x = 0; x < 64; ++x) row[x * 3] = static_cast<unsigned char>(x * 4), row[x * 3 + 1] = static_cast<unsigned char>(info.next_scanline * 4), row[x * 3 + 2] = 90;
    unsigned char* line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<char*>(out), size);
  std::free(out);
  return bytes;
}

}  // namespace bounded_print

// A damaged JPEG is not copied into the PDF as it is: its decoded pixels go in, and the PDF checks
// whole; a whole JPEG still goes in as it is.
TEST(VeskReport, ADamagedJpegGoesIntoThePdfAsItsDecodedPixels) {
  const std::string whole = GradientJpeg();
  const std::string cut = whole.substr(0, whole.size() * 2 / 3);
  const struct {
    const char* name;
    std::string jpeg;
    bool asItIs;
  } cases[] = {{"whole", whole, true}, {"cut", cut, false}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picture = frx::TPicture::Decode(c.jpeg);
    EXPECT_EQ(picture->IsRgbJpeg(), c.asItIs);
    const std::string fr3 = dir.Path(std::string(c.name) + ".fr3"), pdf = dir.Path(std::string(c.name) + ".pdf");
    HostilePut(fr3, Fr3("<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"100\" Width=\"600\"><TfrxPictureView Name=\"Photo\" Left=\"0\" "
                        "Top=\"0\" Width=\"80\" Height=\"80\" Picture.PropData=\"" + Hex("\x0ATJPEGImage" + c.jpeg) + "\"/></TfrxReportTitle>"));
    const TBoundedRun run = RunBounded(dir, {"render", fr3, "--pdf", pdf}, 60);
    ASSERT_EQ(run.Status, 0) << run.Err;
    int status = 0;
    const std::string check = Shell("qpdf --check " + pdf, &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_EQ(check.find("jpeg"), std::string::npos) << check;
    const std::string images = Shell("pdfimages -list " + pdf, &status);
    EXPECT_EQ(images.find("jpeg") != std::string::npos, c.asItIs) << images;
  }
}

// A disk that takes no more (here a size limit on the run's files) is named as the reason, and
// neither the PDF nor its part file stays.
TEST(VeskReport, AWriteCutShortSaysWhyAndLeavesNothing) {
  TempDir dir;
  std::string rows;
  for (int i = 0; i < 200; ++i)
    rows += "<TfrxMemoView Name=\"M" + std::to_string(i) + "\" Left=\"0\" Top=\"" + std::to_string(i * 5) + "\" Width=\"600\" Height=\"5\" "
            "Text=\"Строка " + std::to_string(i * 7919) + "\"/>";
  HostilePut(dir.Path("t.fr3"), Fr3("<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"1000\" Width=\"600\">" + rows + "</TfrxReportTitle>"));
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &size);
    const int err = ::open(dir.Path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::execl(VESK_REPORT_PROGRAM, VESK_REPORT_PROGRAM, "render", dir.Path("t.fr3").c_str(), "--pdf", dir.Path("t.pdf").c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), reporttool::kExitFailed);
  const std::string err = HostileBytes(dir.Path("err.txt"));
  EXPECT_TRUE(HostileHas(err, u"Не удалось записать PDF-файл")) << err;
  EXPECT_TRUE(HostileHas(err, u"Файл больше, чем позволено записать.")) << err;
  EXPECT_EQ(Leftovers(dir, {"t.fr3", "err.txt"}), std::vector<std::string>{});
}

// A part file a run ended by a signal left is removed by the next run into that folder: ours, of
// the same file, quiet for a while and held by no writer; a held one, a fresh one and another
// file's stay.
TEST(VeskReport, TheNextRunRemovesAStalePartFileOfOurs) {
  TempDir dir;
  HostilePut(dir.Path("t.fr3"), Fr3("<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"40\" Width=\"600\"><TfrxMemoView Name=\"M\" "
                                    "Left=\"0\" Top=\"0\" Width=\"600\" Height=\"20\" Text=\"Полис\"/></TfrxReportTitle>"));
  const std::string stale = "t.pdf.0badf00d.part", held = "t.pdf.1badf00d.part", fresh = "t.pdf.2badf00d.part",
                    other = "u.pdf.3badf00d.part", notOurs = "t.pdf.notours1.part";
  for (const std::string& name : {stale, held, fresh, other, notOurs}) {
    HostilePut(dir.Path(name), "%PDF-1.7 cut");
    if (name == fresh) continue;
    const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.Path(name).c_str(), hourAgo, 0), 0);
  }
  // A writer still at work holds its part.
  const int writer = ::open(dir.Path(held).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);

  const TBoundedRun run = RunBounded(dir, {"render", dir.Path("t.fr3"), "--pdf", dir.Path("t.pdf")}, kBoundSeconds);
  ::close(writer);
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::vector<std::string> left = Leftovers(dir, {"t.fr3", "t.pdf", "stderr.txt"});
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{held, fresh, notOurs, other}));
}
