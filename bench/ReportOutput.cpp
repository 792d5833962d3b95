// A format-5 report run of 200 pages end to end over loopback Ice against the double on the demo
// database: the double runs the template's query and prepares the pages, the client reads them and
// writes the PDF protected with the server's owner password. The floor, in the same run, is the same
// useful work by plain libraries (support/ProtectedPdfFloor.h): the query stepped in SQLite, the
// rows laid out as the template's runs (a header, five cells a row, 52 rows a page, a footer with
// the page count), the pages written to bytes, deflated at level 9 and inflated as the wire
// requires, read back, drawn by cairo's text calls into a PDF and protected by qpdf (AES-256, the
// same owner password), written to a file (target: within 1.5x). The floor leaves out the template
// (read, its expressions and their texts fitted), the call and its packets, and the fonts' widths
// that the engine measures. The product's own engine doing the same in one process with no call
// between, the floor used before, is printed beside (overhead_vs_engine_floor: our own code), and
// the engine's work alone (without the query and the compression) beside that
// (overhead_vs_engine_alone). Once a run the texts of the three PDFs (pdftotext) must have the same
// words. Processor time
// of the whole process, so that the double's threads count. Also at 20 pages, the larger printing
// its growth beside the floor's.

#include "support/ClientSession.h"
#include "bench/support/ProcessTime.h"
#include "support/ProtectedPdfFloor.h"
#include "support/SameOutput.h"
#include "support/Sizes.h"
#include "Paired.h"

#include "Lumar/ClientStoreLumar.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Report/frxExportPDF.h"
#include "Platform/Vcl/DataModule.h"
#include "Reports/ReportOutput.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Packet/Compression.h"
#include "Utils/Packet/Packer.h"
#include "server/db/AuthorizerReportSql.h"
#include "server/db/Reports.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRowsPerPage = 52;  // 5 mm rows between an 8 mm header and a 6 mm footer on A4
int pageCount = 0;  // of the run under way
constexpr std::int64_t kTemplate = 100;

const char* const kBody = R"(<PrintTemplate version="1"><Page name="Page1">
  <Band kind="PageHeader" name="H" height="8"><Text name="T" width="190" height="7" size="12" bold="1">Клиенты компании</Text></Band>
  <Band kind="MasterData" name="M" height="5" dataSet="dsDATAClients">
    <Text name="L" width="50" height="5" size="9">{dsDATAClients.LAST_NAME}</Text>
    <Text name="F" left="50" width="40" height="5" size="9">{dsDATAClients.FIRST_NAME}</Text>
    <Text name="Mi" left="90" width="45" height="5" size="9">{dsDATAClients.MIDDLE_NAME}</Text>
    <Text name="I" left="135" width="30" height="5" size="9">{dsDATAClients.IIN}</Text>
    <Text name="P" left="165" width="25" height="5" size="9">{dsDATAClients.PHONE}</Text></Band>
  <Band kind="PageFooter" name="Fo" height="6"><Text name="N" width="190" height="5" size="8" align="right">стр. {Page} из {TotalPages}</Text></Band>
</Page></PrintTemplate>)";

const char* const kQuery =
    "SELECT LAST_NAME, FIRST_NAME, MIDDLE_NAME, IIN, PHONE FROM CLIENTS WHERE CLIENT_ID >= 100000 ORDER BY CLIENT_ID";

void AddTemplate(serverdb::Database& db) {
  db.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(pageCount * kRowsPerPage) +
          ") INSERT INTO CLIENTS (CLIENT_ID, CLIENT_TYPE_ID, LAST_NAME, FIRST_NAME, MIDDLE_NAME, IIN, PHONE) "
          "SELECT 100000 + i, 1, 'Страхователь' || i, 'Иван', 'Иванович', printf('%012d', i), '+7 701 ' || i FROM n");
  serverdb::Statement t(db,
                        "INSERT INTO LM_TEMPLATES (LM_TEMPLATE_ID, TEMPLATE_NAME, LIVE_TIME, TEMPLATE_VERSION, "
                        "TEMPLATE_REVISION, TEMPLATE_TYPE_ID, TEMPLATE_CATEGORY_ID, TEMPLATE_BODY) "
                        "VALUES (?, 'Клиенты компании', 30, '2', 1, 5, 1, ?)");
  t.Bind(1, kTemplate).BindBlob(2, kBody).Run();
  serverdb::Statement q(db,
                        "INSERT INTO LM_TEMPLATE_SQLS (LM_TEMPLATE_SQL_ID, LM_TEMPLATE_ID, SQL_ID, SQL_ORDER, SQL_TYPE_ID, "
                        "SQL_NAME, BODY) VALUES (100, ?, 1, 1, 1, 'Clients', ?)");
  q.Bind(1, kTemplate).BindBlob(2, kQuery).Run();
  db.Exec("INSERT INTO TEMPLATES_ROLES VALUES (100, 100, 1)");
}

using bench::ProcessSeconds;
using bench::Timed;

bool IsPdf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  char head[5] = {};
  in.read(head, 5);
  return std::string(head, 5) == "%PDF-";
}

void ReportRunToProtectedPdf(benchmark::State& state) {
  pageCount = static_cast<int>(state.range(0));
  bench::ClientSession session(AddTemplate);
  const TSessionHeaderEvent header([&session](AnsiString& id) { id = session.sessionId; });
  session.info.ConnectName = u"admin";
  auto lumar = TClientStoreLumar::Create(&session.info, &session.crypto, TReLogonEvent(), header);
  lumar->attach(session.manager.get());
  lumar->activate(session.manager.get());
  TClientStoreLumar* store = TClientStoreLumar::Instance();

  AnsiString request;
  {
    TPacker p(&request);
    p.AutoUpdate = false;
    p.AddString(u"ReportExportFormat", u"5");
    p.AddString(u"slPrimaryKeys", String());
    p.AddString(u"TemplateFileName", u"Клиенты компании");
    p.AddInteger(u"RunOnceForGroup", 0);
    p.AddDouble(u"TemplateID", kTemplate);
    p.UpdatePacket();
  }
  const std::string dir = session.folder.string();
  const String runFile = rtl::Utf8ToString(dir + "/run.out.pdf");
  const String floorFile = rtl::Utf8ToString(dir + "/floor.pdf");
  int pages = 0;
  bool failed = false;
  auto work = [&] {
    TMemoryStream reply;
    bool told = false;
    if (!store->GenerateReport(request, String(), told, &reply)) {
      failed = true;
      return;
    }
    TfrxReport report(nullptr);
    reply.SetPosition(0);
    report.PreviewPages()->LoadFromStream(reply);
    pages = report.PreviewPages()->Count();
    reports::TProtectedPdf pdf;
    pdf.FileName = runFile;
    pdf.Author = session.info.ConnectName;
    pdf.Subject = u"Клиенты компании";
    pdf.Title = u"Клиенты компании";
    pdf.OwnerPassword = store->GetOwnerPassword();
    pdf.Open = false;
    reports::ExportProtectedPdf(report, pdf);
  };

  // The floor's rows: the same query's rows, fetched once.
  TDataModule module(nullptr);
  auto* rows = new TdxMemData(&module);
  rows->SetName(u"mdDATAClients");
  serverdb::ReportSqlRequest sql;
  sql.sql = kQuery;
  sql.userId = static_cast<std::int64_t>(session.info.UserID);
  auto* wrapper = new TfrxDBDataset(&module);
  wrapper->SetName(u"dsDATAClients");
  wrapper->SetDataSet(rows);
  auto* prepare = new TfrxReport(&module);
  prepare->LoadFromString(kBody);
  const String owner = serverdb::GetOwnerPassword(session.db);
  double engineAlone = 0;  // of the floor's time, without the query and the compression
  auto floor = [&] {
    AnsiString packet = serverdb::RunReportSql(session.db, sql);
    GetDataSetFromPacketText(&packet, rows, 0, false);
    const double engineStart = ProcessSeconds();
    prepare->PrepareReport();
    const std::string written = prepare->PreviewPages()->Document().Write();
    const double wireStart = ProcessSeconds();
    const RawByteString inflated = DecompressRawString(CompressRawString(RawByteString(written)));
    const double readStart = ProcessSeconds();
    TMemoryStream stream;
    stream.Write(inflated.data(), static_cast<std::int64_t>(inflated.size()));
    TfrxReport read(nullptr);
    stream.SetPosition(0);
    read.PreviewPages()->LoadFromStream(stream);
    TfrxPDFExport pdf(nullptr);
    pdf.FileName = floorFile;
    pdf.ProtectionFlags = TfrxPDFEncBits{ePrint};
    pdf.OwnerPassword = owner;
    read.Export(&pdf);
    engineAlone += (wireStart - engineStart) + (ProcessSeconds() - readStart);
  };
  const std::string floorPdfFile = dir + "/plain.pdf";
  const std::string ownerUtf8 = rtl::StringToUtf8(owner);
  bool plainFailed = false;
  auto plain = [&] {
    std::vector<std::array<std::string, 5>> found;
    for (bench::SqliteStatement q(session.db.Handle(), kQuery); q.Step();)
      found.push_back({std::string(q.Text(0)), std::string(q.Text(1)), std::string(q.Text(2)), std::string(q.Text(3)),
                       std::string(q.Text(4))});
    // The template's places in points: 10 mm margins, an 8 mm header, 5 mm rows, a 6 mm footer.
    constexpr double mm = 72 / 25.4;
    constexpr double kLefts[] = {0, 50, 90, 135, 165};
    constexpr std::size_t perPage = kRowsPerPage;
    const std::size_t pagesOf = (found.size() + perPage - 1) / perPage;
    std::vector<bench::FloorPage> laid(pagesOf);
    for (std::size_t p = 0; p < pagesOf; ++p) {
      std::vector<bench::FloorRun>& runs = laid[p].runs;
      runs.push_back({10 * mm, 16 * mm, 0, "Клиенты компании"});
      for (std::size_t r = p * perPage; r < std::min(found.size(), (p + 1) * perPage); ++r) {
        const double y = (18 + 5 * static_cast<double>(r - p * perPage) + 4) * mm;
        for (std::size_t c = 0; c < 5; ++c) runs.push_back({(10 + kLefts[c]) * mm, y, 1, found[r][c]});
      }
      runs.push_back({180 * mm, 283 * mm, 2, "стр. " + std::to_string(p + 1) + " из " + std::to_string(pagesOf)});
    }
    const std::string bytes = bench::PagesBytes(laid);
    const std::vector<bench::FloorPage> read = bench::ReadPages(bench::Inflated(bench::Deflated(bytes), bytes.size()));
    const std::string pdf = bench::QpdfProtected(
        bench::CairoPdf(read, {{"Arial", 12, true}, {"Arial", 9, false}, {"Arial", 8, false}}), ownerUtf8);
    std::ofstream(floorPdfFile, std::ios::binary).write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    if (static_cast<int>(read.size()) < pageCount || !IsPdf(floorPdfFile)) plainFailed = true;
  };
  // Untimed: the engine's rows in place before the first prepare.
  {
    AnsiString packet = serverdb::RunReportSql(session.db, sql);
    GetDataSetFromPacketText(&packet, rows, 0, false);
  }

  double worked = 0, floored = 0, plained = 0;
  bool workFirst = false;
  for (auto _ : state) {
    workFirst = !workFirst;
    double seconds = 0;
    if (workFirst) seconds = Timed(work);
    plained += Timed(plain);
    floored += Timed(floor);
    if (!workFirst) seconds = Timed(work);
    worked += seconds;
    state.SetIterationTime(seconds);
    if (failed || !IsPdf(rtl::StringToUtf8(runFile))) {
      state.SkipWithError("the run made no PDF");
      break;
    }
    if (plainFailed) {
      state.SkipWithError("the floor made no PDF of every page");
      break;
    }
  }
  TClientStoreLumar::ReleaseInstance();
  if (failed) return;
  if (pages < pageCount) state.SkipWithError("the report has fewer pages than asked");
  const double n = static_cast<double>(state.iterations());
  const double ratio = worked / plained;
  state.counters["floor_ms"] = plained / n * 1e3;
  state.counters["ratio_floor"] = ratio;
  state.counters["engine_floor_ms"] = floored / n * 1e3;
  state.counters["overhead_vs_engine_floor"] = worked / floored;
  if (engineAlone > 0) state.counters["overhead_vs_engine_alone"] = worked / engineAlone;
  bench::FailOnDifference(state, bench::SamePdfFileTexts(rtl::StringToUtf8(runFile), rtl::StringToUtf8(floorFile)));
  bench::FailOnDifference(state, bench::SamePdfFileTexts(rtl::StringToUtf8(runFile), floorPdfFile));
  state.counters["pages"] = pages;
  if (pages >= pageCount) bench::RecordGrowth(state, "ReportRunToProtectedPdf", pageCount, worked / n, plained / n);
  state.SetLabel("goal: ratio_floor within 1.5; this run " + std::to_string(ratio));
}
BENCHMARK(ReportRunToProtectedPdf)
    ->ArgName("pages")
    ->Arg(bench::Size(20, 2))
    ->Arg(bench::Size(200, 3))
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Rounds(3));

}  // namespace
