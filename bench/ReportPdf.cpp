// A table report of 1,000 pages prepared and written to PDF, against cairo drawing the same text
// runs and lines at the same places into a PDF surface (target: within 2x; the floor of the report
// benchmarks, support/CairoFloor.h). The protection step (AES-256)
// is timed beside it. Also at 100 pages, the larger printing its growth beside the floor's.
// Beside it, prepared pages of text objects in frames (what templates' tables become) to PDF,
// against cairo drawing the runs and frame lines those objects lay out into. Once a run the texts of
// the work's PDF and the floor's (pdftotext) must have the same words.
#include "support/CairoFloor.h"
#include "support/Sizes.h"
#include "Paired.h"
#include "support/SameOutput.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Report/frxExportPDF.h"
#include "Platform/Vcl/DataModule.h"
#include "Utils/Data/MemData.h"

#include <ctime>

namespace {

constexpr int kRowsPerPage = 51;  // rows of 5 mm between the headers and the footer of an A4 page

const char* const kTemplate = R"(<PrintTemplate version="1"><Page name="Page1">
  <Band kind="PageHeader" name="H" height="8"><Text name="T" width="190" height="7" size="12" bold="1">Реестр договоров страхования</Text></Band>
  <Band kind="ColumnHeader" name="C" height="6">
    <Text name="C1" width="30" height="6" bold="1" frame="1">Номер</Text>
    <Text name="C2" left="30" width="90" height="6" bold="1" frame="1">Страхователь</Text>
    <Text name="C3" left="120" width="40" height="6" bold="1" frame="1">Вид</Text>
    <Text name="C4" left="160" width="30" height="6" bold="1" frame="1" align="right">Премия</Text></Band>
  <Band kind="MasterData" name="M" height="5" dataSet="dsRows">
    <Text name="N" width="30" height="5" size="9">{dsRows.NUMBER}</Text>
    <Text name="Name" left="30" width="90" height="5" size="9">{dsRows.NAME}</Text>
    <Text name="Kind" left="120" width="40" height="5" size="9">{dsRows.KIND}</Text>
    <Text name="Sum" left="160" width="30" height="5" size="9" align="right">{dsRows.PREMIUM}</Text></Band>
  <Band kind="PageFooter" name="F" height="6"><Text name="P" width="190" height="5" size="8" align="right">стр. {Page} из {TotalPages}</Text></Band>
</Page></PrintTemplate>)";

struct TReport {
  TDataModule module{nullptr};
  TfrxReport* report = new TfrxReport(&module);

  explicit TReport(int rows) {
    auto* table = new TdxMemData(&module);
    for (auto [name, type] : {std::pair{u"NUMBER", ftString}, std::pair{u"NAME", ftString}, std::pair{u"KIND", ftString},
                              std::pair{u"PREMIUM", ftFloat}}) {
      TField* f = db::CreateField(type, table);
      f->SetFieldName(name);
      if (type == ftString) f->SetSize(60);
      f->SetDataSet(table);
    }
    table->Open();
    const char16_t* kinds[] = {u"ОСАГО", u"КАСКО", u"Имущество", u"Несчастный случай"};
    TField* number = table->FieldByName(u"NUMBER");
    TField* name = table->FieldByName(u"NAME");
    TField* kind = table->FieldByName(u"KIND");
    TField* premium = table->FieldByName(u"PREMIUM");
    table->DisableControls();
    for (int i = 0; i < rows; ++i) {
      table->Append();
      number->SetAsString(u"Д-" + IntToStr(100000 + i));
      name->SetAsString(u"Страхователь " + IntToStr(i % 977) + u" Иванов Иван Иванович");
      kind->SetAsString(kinds[i % 4]);
      premium->SetValue(1000.0 + (i % 1000) * 12.75);
      table->Post();
    }
    table->EnableControls();
    auto* wrapper = new TfrxDBDataset(&module);
    wrapper->SetName(u"dsRows");
    wrapper->SetDataSet(table);
    report->LoadFromString(kTemplate);
  }
};

double Seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void TableReportToPdf(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  TReport r(pages * kRowsPerPage);
  r.report->PrepareReport();
  const frx::TPreparedDocument reference = r.report->PreviewPages()->Document();
  const bench::LaidOutPages laid = bench::LayOutPages(reference);
  std::string pdf;
  bench::Paired paired(state);
  paired.Floor("cairo", [&] { benchmark::DoNotOptimize(bench::CairoFloorPdf(reference, laid)); });
  const double ratio = paired.Run([&] {
    r.report->PrepareReport();
    pdf = frx::RenderPdf(r.report->PreviewPages()->Document(), {u"Реестр", u"Иванов", u"Реестр"});
  });
  const double start = Seconds();
  benchmark::DoNotOptimize(frx::ProtectPdf(pdf, u"", u"владелец", TfrxPDFEncBits{ePrint}));
  state.counters["encrypt_ms"] = (Seconds() - start) * 1e3;
  state.counters["pages"] = static_cast<double>(reference.Pages.size());
  state.counters["ratio"] = ratio;
  if (static_cast<int>(reference.Pages.size()) < pages || pdf.compare(0, 5, "%PDF-") != 0)
    state.SkipWithError("the report did not make its pages");
  else
    bench::RecordGrowth(state, "TableReportToPdf", pages, paired.WorkSeconds(), paired.FloorSeconds());
  bench::FailOnDifference(state, bench::SamePdfTexts(pdf, bench::CairoFloorPdf(reference, laid)));
  state.counters["pdf_MB"] = static_cast<double>(pdf.size()) / (1 << 20);
}

// Pages of 51 rows of ten framed text objects, a header row in bold and a footer with the page's
// number, as a band engine places them.
frx::TPreparedDocument ObjectPages(int pages) {
  frx::TPreparedDocument doc;
  frx::TFontSpec bold;
  bold.Bold = true;
  bold.Size = 9;
  frx::TFontSpec plain;
  plain.Size = 8;
  const int head = doc.AddFont(bold), body = doc.AddFont(plain);
  const double widths[10] = {12, 22, 30, 16, 18, 16, 18, 20, 18, 20};
  const char16_t* names[10] = {u"№", u"Договор", u"Страхователь", u"Вид", u"Начало", u"Конец", u"Сумма", u"Премия",
                               u"Агент", u"Статус"};
  for (int p = 0; p < pages; ++p) {
    frx::TPreparedPage& page = doc.Pages.emplace_back();
    page.Objects.reserve(530);
    for (int r = 0; r <= kRowsPerPage; ++r) {
      double x = 10;
      for (int c = 0; c < 10; ++c) {
        frx::TMemoItem m;
        m.X = x, m.Y = 15 + r * 5.0, m.Width = widths[c], m.Height = 5;
        m.Font = r == 0 ? head : body;
        m.Frame.Sides = frx::TFrameSpec::fAll;
        m.HAlign = c >= 6 && c <= 7 ? frx::THorzAlign::haRight : frx::THorzAlign::haLeft;
        const int n = p * kRowsPerPage + r;
        switch (c) {
          case 0: m.Text = r == 0 ? names[c] : IntToStr(n); break;
          case 1: m.Text = r == 0 ? names[c] : u"Д-" + IntToStr(100000 + n); break;
          case 2: m.Text = r == 0 ? names[c] : u"Иванов И. " + IntToStr(n % 977); break;
          case 6: m.Text = r == 0 ? names[c] : IntToStr(100000 + n % 5000) + u",00"; break;
          case 7: m.Text = r == 0 ? names[c] : IntToStr(1000 + n % 900) + u",50"; break;
          default: m.Text = r == 0 ? names[c] : u"значение " + IntToStr(c); break;
        }
        page.Objects.emplace_back(std::move(m));
        x += widths[c];
      }
    }
    frx::TMemoItem footer;
    footer.X = 10, footer.Y = 280, footer.Width = 190, footer.Height = 6;
    footer.Font = body;
    footer.HAlign = frx::THorzAlign::haRight;
    footer.Text = u"стр. " + IntToStr(p + 1) + u" из " + IntToStr(pages);
    page.Objects.emplace_back(std::move(footer));
  }
  return doc;
}

void ObjectPagesToPdf(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const frx::TPreparedDocument doc = ObjectPages(pages);
  const bench::LaidOutPages laid = bench::LayOutPages(doc);
  std::string pdf, floor;
  bench::Paired paired(state);
  paired.Floor("cairo", [&] { floor = bench::CairoFloorPdf(doc, laid); });
  const double ratio = paired.Run([&] { pdf = frx::RenderPdf(doc, {u"Реестр", u"Иванов", u"Реестр"}); });
  state.counters["pages"] = pages;
  state.counters["ratio"] = ratio;
  state.counters["pdf_MB"] = static_cast<double>(pdf.size()) / (1 << 20);
  if (floor.empty()) floor = bench::CairoFloorPdf(doc, laid);
  if (pdf.compare(0, 5, "%PDF-") != 0 || floor.compare(0, 5, "%PDF-") != 0)
    state.SkipWithError("no PDF");
  else
    bench::RecordGrowth(state, "ObjectPagesToPdf", pages, paired.WorkSeconds(), paired.FloorSeconds());
  bench::FailOnDifference(state, bench::SamePdfTexts(pdf, floor));
}

}  // namespace

BENCHMARK(ObjectPagesToPdf)
    ->ArgName("pages")
    ->Arg(bench::Size(100, 1))
    ->Arg(bench::Size(1000, 2))
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(2));

BENCHMARK(TableReportToPdf)
    ->ArgName("pages")
    ->Arg(bench::Size(100, 1))
    ->Arg(bench::Size(1000, 2))
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(2));
