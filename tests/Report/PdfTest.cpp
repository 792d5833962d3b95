// The protected PDF as the tools of the desktop read it: metadata, encryption, rights, passwords
// and the Cyrillic text.
#include "Platform/Report/CairoPainter.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxExportPDF.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Win/Shell.h"
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace report_test;

namespace {

struct TPrepared {
  TDataModule module{nullptr};
  TdxMemData* rows = Table(&module, u"dsRows", {{u"N", ftInteger}, {u"NAME", ftString}});
  TfrxReport* report = new TfrxReport(&module);

  TPrepared() {
    for (int i = 1; i <= 60; ++i) Add(rows, {{u"N", i}, {u"NAME", u"Договор страхования № " + IntToStr(i)}});
    report->LoadFromString(Template(R"(
      <Band kind="PageHeader" name="H" height="12"><Text name="Head" width="190" height="10" size="16" bold="1">Реестр договоров</Text>
        <Line name="L" top="11" width="190" height="0" lineWidth="0.4"/></Band>
      <Band kind="MasterData" name="M" height="10" dataSet="dsRows">
        <Text name="Name" width="150" height="8" frame="1">{dsRows.NAME}</Text>
        <Rect name="Box" left="160" top="1" width="20" height="6"/></Band>
      <Band kind="PageFooter" name="F" height="8"><Text name="P" width="190" height="6" align="right">стр. {Page} из {TotalPages}</Text></Band>)"));
    report->PrepareReport();
  }
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TEST(Report, PdfIsProtectedPrintOnlyAndOpensWithoutPassword) {
  TPrepared p;
  ASSERT_EQ(p.report->PreviewPages()->Count(), 3);
  TempDir dir;
  const std::string file = dir.Path("Реестр.out.pdf");
  win::RecordingShellOpener opener;
  win::SetShellOpener(&opener);
  TfrxPDFExport pdf(nullptr);
  pdf.FileName = rtl::Utf8ToString(file);
  pdf.Author = u"Иванов";
  pdf.Subject = u"Реестр";
  pdf.ProtectionFlags = TfrxPDFEncBits{ePrint};
  pdf.OwnerPassword = u"секрет-владельца";
  pdf.OpenAfterExport = true;
  ASSERT_TRUE(p.report->Export(&pdf));
  win::SetShellOpener(nullptr);
  ASSERT_EQ(opener.Requests().size(), 1u);
  EXPECT_EQ(opener.Requests()[0].file, rtl::Utf8ToString(file));

  int status = 0;
  const std::string info = Shell("pdfinfo " + Quote(file), &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_NE(info.find("Author:          Иванов"), std::string::npos) << info;
  EXPECT_NE(info.find("Subject:         Реестр"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;

  const std::string encryption = Shell("qpdf --show-encryption " + Quote(file));
  EXPECT_NE(encryption.find("R = 6"), std::string::npos) << encryption;
  EXPECT_NE(encryption.find("print high resolution: allowed"), std::string::npos) << encryption;
  for (const char* right : {"extract for any purpose: not allowed", "modify document assembly: not allowed",
                            "modify annotations: not allowed", "modify forms: not allowed", "modify other: not allowed"})
    EXPECT_NE(encryption.find(right), std::string::npos) << right << "\n" << encryption;
  EXPECT_NE(encryption.find("stream encryption method: AESv3"), std::string::npos) << encryption;

  // The owner password lifts the protection; a wrong one does not.
  EXPECT_EQ(Shell("qpdf --password=" + Quote("секрет-владельца") + " --decrypt " + Quote(file) + " " + Quote(dir.Path("open.pdf")), &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_NE(Shell("qpdf --show-encryption " + Quote(dir.Path("open.pdf"))).find("File is not encrypted"), std::string::npos);
  EXPECT_NE(Shell("qpdf --password=wrong --decrypt " + Quote(file) + " " + Quote(dir.Path("no.pdf")), &status).find("invalid password"),
            std::string::npos);
  EXPECT_NE(status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("no.pdf")));

  const std::string text = Shell("pdftotext -layout " + Quote(file) + " -");
  EXPECT_NE(text.find("Реестр договоров"), std::string::npos) << text;
  EXPECT_NE(text.find("Договор страхования № 60"), std::string::npos) << text;
  EXPECT_NE(text.find("стр. 3 из 3"), std::string::npos) << text;

  // The first page, to look at.
  const char* out = std::getenv("VESK_REPORT_PICTURES");
  const std::string picture = out != nullptr ? std::string(out) + "/report-pdf-page1" : dir.Path("page1");
  Shell("pdftoppm -png -r 60 -f 1 -l 1 -singlefile " + Quote(file) + " " + Quote(picture), &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::exists(picture + ".png"));
}

// Protection without an owner password, or a folder that cannot take the file: a clear error and
// no file, not even a half-written one beside it.
TEST(Report, PdfExportFailuresLeaveNoFile) {
  TPrepared p;
  TempDir dir;
  struct TCase {
    std::string file;
    bool protect;
    const char16_t* error;
  } cases[] = {
      {dir.Path("a.pdf"), true, u"Для защиты PDF-файла нужен пароль владельца"},
      {dir.Path("нет/такой/папки/b.pdf"), false, u"Не удалось записать PDF-файл"},
      {"", false, u"Не указано имя PDF-файла"},
  };
  for (const TCase& c : cases) {
    TfrxPDFExport pdf(nullptr);
    pdf.FileName = rtl::Utf8ToString(c.file);
    if (c.protect) pdf.ProtectionFlags = TfrxPDFEncBits{ePrint};
    try {
      p.report->Export(&pdf);
      ADD_FAILURE() << c.file;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.error), String::npos) << rtl::StringToUtf8(e.Message());
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Root()));
}

// Prepared pages from outside with texts the PDF cannot show: whatever reads exports, the bad code
// points shown as U+FFFD, whether the pages came from a file or were prepared here.
TEST(Report, PreparedTextsThatReadAlsoExportToPdf) {
  const std::string head = "<PreparedReport version=\"1\"><Font name=\"Arial\" size=\"10\"/><Page width=\"210\" height=\"297\">";
  struct TCase {
    std::string body;
    String read;
  } cases[] = {
      {"a\xEF\xBF\xBE" "b", u"a\uFFFDb"},             // U+FFFE
      {"&#xFFFF;", u"\uFFFD"},                        // as a reference
      {"\xEF\xB7\x90", u"\uFFFD"},                    // U+FDD0
      {"\xF0\x9F\xBF\xBF", u"\uFFFD"},               // U+1FFFF
      {"\xED\xA0\x80x", u"\uFFFD\uFFFD\uFFFDx"},    // a surrogate's bytes
      {"\xC3\x28", u"\uFFFD("},                      // a broken sequence
      {"текст \xF0\x9F\x98\x80", u"текст \U0001F600"},  // good text stays as it is
  };
  TempDir dir;
  for (const TCase& c : cases) {
    frx::TfrxPreviewPages read;
    TStringStream stream(head + "<T x=\"10\" y=\"10\" f=\"0\">" + c.body + "</T></Page></PreparedReport>");
    read.LoadFromStream(stream);
    ASSERT_EQ(read.Document().Pages.at(0).Texts.size(), 1u);
    EXPECT_EQ(read.Document().Pages[0].Texts[0].Text, c.read) << c.body;

    TDataModule module(nullptr);
    auto* report = new TfrxReport(&module);
    report->PreviewPages()->Document() = read.Document();
    TfrxPDFExport pdf(nullptr);
    pdf.FileName = rtl::Utf8ToString(dir.Path("text.pdf"));
    EXPECT_NO_THROW(report->Export(&pdf)) << c.body;

    // The same texts made here, not read: the painter holds to the same rule.
    report->PreviewPages()->Document().Pages[0].Texts[0].Text = rtl::Utf8ToString(c.body) + u"\uFFFE";
    EXPECT_NO_THROW(report->Export(&pdf)) << c.body;
  }
}

// Lines wait to be stroked together, yet what is drawn later still lies over them and what is
// drawn earlier under them: a fill covers the frame before it, a line of another colour crosses it.
TEST(Report, PdfStrokesKeepTheirPlaceAmongFillsAndColours) {
  frx::TPreparedDocument doc;
  frx::TPreparedPage& page = doc.Pages.emplace_back();
  page.Width = page.Height = 50;
  frx::TMemoItem framed;
  framed.X = framed.Y = 5, framed.Width = framed.Height = 20;
  framed.Frame.Sides = frx::TFrameSpec::fAll;
  framed.Frame.Pen = {1, 0xFF0000, frx::TLineStyle::lsSolid};
  frx::TMemoItem filled;
  filled.X = filled.Y = 10, filled.Width = filled.Height = 20;
  filled.Fill = 0xFFFFFF;
  page.Objects = {framed, filled, frx::TLineItem{0, 17, 50, 17, 1, 0x0000FF}};
  TempDir dir;
  std::ofstream(dir.Path("lines.pdf"), std::ios::binary) << frx::RenderPdf(doc, {});
  int status = 0;
  // 127 dots to the inch: 5 to the millimetre.
  Shell("pdftoppm -png -r 127 -singlefile " + Quote(dir.Path("lines.pdf")) + " " + Quote(dir.Path("lines")), &status);
  ASSERT_EQ(status, 0);
  std::ifstream in(dir.Path("lines.png"), std::ios::binary);
  const auto picture = frx::TPicture::Decode(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(picture->Valid()) << rtl::StringToUtf8(picture->Error());
  auto colour = [&](double x, double y) {
    const std::uint32_t argb = picture->Pixels().at(static_cast<std::size_t>(y * 5) * static_cast<std::size_t>(picture->Width()) +
                                                    static_cast<std::size_t>(x * 5));
    return argb & 0xFFFFFF;
  };
  const struct {
    double x, y;
    std::uint32_t rgb;
    const char* what;
  } points[] = {
      {25, 7, 0xFF0000, "the frame's right side above the fill"},
      {25, 21, 0xFFFFFF, "the frame's right side under the fill"},
      {5, 21, 0xFF0000, "the frame's left side"},
      {20, 17, 0x0000FF, "the blue line over the fill"},
      {5, 17, 0x0000FF, "the blue line over the frame's left side"},
  };
  for (const auto& p : points) EXPECT_EQ(colour(p.x, p.y), p.rgb) << p.what;
}
