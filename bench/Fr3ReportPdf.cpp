// A .fr3 list of 1,000 pages (ten columns, a group header per kind of insurance with its sums in
// the group footer) prepared and written to PDF, against cairo drawing the same text runs and lines
// into a PDF surface (target: within 2x; the floor is support/CairoFloor.h). Also at 100 pages, the
// larger printing its growth beside the floor's (target: within 1.2x of the floor's growth). Once a
// run the texts of both PDFs (pdftotext) must have the same words.
#include "support/CairoFloor.h"
#include "support/Sizes.h"
#include "Paired.h"
#include "support/SameOutput.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Vcl/DataModule.h"
#include "Utils/Data/MemData.h"


namespace {

constexpr int kRowsPerPage = 57;  // rows of 4.5 mm between the headers and the footer of an A4 page
constexpr int kGroupRows = 40;    // contracts of one kind in a row

// The component's units: 96 to the inch. Ten columns over 190 mm (718.1 units), rows of 17 units.
const char* const kTemplate = R"(<?xml version="1.0" encoding="utf-8" standalone="no"?>
<TfrxReport Version="6.9.3" DotMatrixReport="False" EngineOptions.DoublePass="True" PreviewOptions.Buttons="4095" PreviewOptions.Zoom="1" PrintOptions.Printer="Default" ReportOptions.Name="Реестр договоров" ScriptLanguage="PascalScript" ScriptText.Text="begin&#13;&#10;&#13;&#10;end.">
  <Datasets>
    <item DataSet="frxRows" DataSetName="dsRows"/>
  </Datasets>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="9" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxPageHeader Name="PageHeader1" Height="26" Left="0" Top="18" Width="718.1">
      <TfrxMemoView Name="Title" Left="0" Top="0" Width="718.1" Height="24" Font.Height="-16" Font.Name="Arial" Font.Style="1" ParentFont="False" Text="Реестр договоров страхования"/>
    </TfrxPageHeader>
    <TfrxColumnHeader Name="ColumnHeader1" Height="20" Left="0" Top="60" Width="718.1">
      <TfrxMemoView Name="H1" Left="0" Top="0" Width="45" Height="20" Frame.Typ="15" Font.Height="-11" Font.Style="1" ParentFont="False" Text="№"/>
      <TfrxMemoView Name="H2" Left="45" Top="0" Width="80" Height="20" Frame.Typ="15" Font.Height="-11" Font.Style="1" ParentFont="False" Text="Договор"/>
      <TfrxMemoView Name="H3" Left="125" Top="0" Width="130" Height="20" Frame.Typ="15" Font.Height="-11" Font.Style="1" ParentFont="False" Text="Страхователь"/>
      <TfrxMemoView Name="H4" Left="255" Top="0" Width="60" Height="20" Frame.Typ="15" Font.Height="-11" Font.Style="1" ParentFont="False" Text="Вид"/>
      <TfrxMemoView Name="H5" Left="315" Top="0" Width="65" Height="20" Frame.Typ="15" Font.Height="-11" Font.Style="1" ParentFont="False" Text="Начало"/>
      <TfrxMemoView Name="H6" Left="380" Top="0" Width="65" Height="20" Frame.Typ="15" Font.Height="-11" Font.Style="1" ParentFont="False" Text="Конец"/>
      <TfrxMemoView Name="H7" Left="445" Top="0" Width="75" Height="20" Frame.Typ="15" Font.Height="-11" Font.Style="1" HAlign="haRight" ParentFont="False" Text="Сумма"/>
      <TfrxMemoView Name="H8" Left="520" Top="0" Width="65" Height="20" Frame.Typ="15" Font.Height="-11" Font.Style="1" HAlign="haRight" ParentFont="False" Text="Премия"/>
      <TfrxMemoView Name="H9" Left="585" Top="0" Width="70" Height="20" Frame.Typ="15" Font.Height="-11" Font.Style="1" ParentFont="False" Text="Агент"/>
      <TfrxMemoView Name="H10" Left="655" Top="0" Width="63.1" Height="20" Frame.Typ="15" Font.Height="-11" Font.Style="1" ParentFont="False" Text="Статус"/>
    </TfrxColumnHeader>
    <TfrxGroupHeader Name="GroupHeader1" Height="20" Left="0" Top="100" Width="718.1" Condition="dsRows.&#34;KIND&#34;">
      <TfrxMemoView Name="Kind" Left="0" Top="0" Width="718.1" Height="20" Font.Height="-12" Font.Style="1" ParentFont="False" Text="[dsRows.&#34;KIND&#34;]"/>
    </TfrxGroupHeader>
    <TfrxMasterData Name="MasterData1" Height="17" Left="0" Top="140" Width="718.1" DataSet="frxRows" DataSetName="dsRows" RowCount="0">
      <TfrxMemoView Name="C1" Left="0" Top="0" Width="45" Height="17" Frame.Typ="15" Font.Height="-11" ParentFont="False" Text="[dsRows.&#34;N&#34;]"/>
      <TfrxMemoView Name="C2" Left="45" Top="0" Width="80" Height="17" Frame.Typ="15" Font.Height="-11" ParentFont="False" Text="[dsRows.&#34;NUMBER&#34;]"/>
      <TfrxMemoView Name="C3" Left="125" Top="0" Width="130" Height="17" Frame.Typ="15" Font.Height="-11" ParentFont="False" Text="[dsRows.&#34;NAME&#34;]"/>
      <TfrxMemoView Name="C4" Left="255" Top="0" Width="60" Height="17" Frame.Typ="15" Font.Height="-11" ParentFont="False" Text="[dsRows.&#34;KIND&#34;]"/>
      <TfrxMemoView Name="C5" Left="315" Top="0" Width="65" Height="17" Frame.Typ="15" Font.Height="-11" ParentFont="False" Text="[dsRows.&#34;START_AT&#34;]"/>
      <TfrxMemoView Name="C6" Left="380" Top="0" Width="65" Height="17" Frame.Typ="15" Font.Height="-11" ParentFont="False" Text="[dsRows.&#34;END_AT&#34;]"/>
      <TfrxMemoView Name="C7" Left="445" Top="0" Width="75" Height="17" Frame.Typ="15" Font.Height="-11" HAlign="haRight" ParentFont="False" Text="[dsRows.&#34;AMOUNT&#34;]"/>
      <TfrxMemoView Name="C8" Left="520" Top="0" Width="65" Height="17" Frame.Typ="15" Font.Height="-11" HAlign="haRight" ParentFont="False" Text="[dsRows.&#34;PREMIUM&#34;]"/>
      <TfrxMemoView Name="C9" Left="585" Top="0" Width="70" Height="17" Frame.Typ="15" Font.Height="-11" ParentFont="False" Text="[dsRows.&#34;AGENT&#34;]"/>
      <TfrxMemoView Name="C10" Left="655" Top="0" Width="63.1" Height="17" Frame.Typ="15" Font.Height="-11" ParentFont="False" Text="[dsRows.&#34;STATUS&#34;]"/>
    </TfrxMasterData>
    <TfrxGroupFooter Name="GroupFooter1" Height="20" Left="0" Top="180" Width="718.1">
      <TfrxMemoView Name="KindTotal" Left="255" Top="0" Width="190" Height="20" Font.Height="-11" Font.Style="1" ParentFont="False" Text="Итого по виду:"/>
      <TfrxMemoView Name="KindAmount" Left="445" Top="0" Width="75" Height="20" Font.Height="-11" Font.Style="1" HAlign="haRight" ParentFont="False" Text="[SUM(&#60;dsRows.&#34;AMOUNT&#34;&#62;,MasterData1)]"/>
      <TfrxMemoView Name="KindPremium" Left="520" Top="0" Width="65" Height="20" Font.Height="-11" Font.Style="1" HAlign="haRight" ParentFont="False" Text="[SUM(&#60;dsRows.&#34;PREMIUM&#34;&#62;,MasterData1)]"/>
    </TfrxGroupFooter>
    <TfrxReportSummary Name="ReportSummary1" Height="24" Left="0" Top="220" Width="718.1">
      <TfrxMemoView Name="Total" Left="255" Top="2" Width="190" Height="20" Font.Height="-12" Font.Style="1" ParentFont="False" Text="Всего:"/>
      <TfrxMemoView Name="TotalPremium" Left="520" Top="2" Width="65" Height="20" Font.Height="-12" Font.Style="1" HAlign="haRight" ParentFont="False" Text="[SUM(&#60;dsRows.&#34;PREMIUM&#34;&#62;,MasterData1)]"/>
    </TfrxReportSummary>
    <TfrxPageFooter Name="PageFooter1" Height="22" Left="0" Top="260" Width="718.1">
      <TfrxMemoView Name="PageNo" Left="418.1" Top="2" Width="300" Height="18" Font.Height="-11" HAlign="haRight" ParentFont="False" Text="Страница [Page#] из [TotalPages#]"/>
    </TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>
)";

struct TReport {
  TDataModule module{nullptr};
  TfrxReport* report = new TfrxReport(&module);

  explicit TReport(int rows) {
    auto* table = new TdxMemData(&module);
    const std::pair<const char16_t*, TFieldType> fields[] = {
        {u"N", ftInteger},         {u"NUMBER", ftString}, {u"NAME", ftString},   {u"KIND", ftString},
        {u"START_AT", ftDateTime}, {u"END_AT", ftDateTime}, {u"AMOUNT", ftFloat}, {u"PREMIUM", ftFloat},
        {u"AGENT", ftString},      {u"STATUS", ftString}};
    for (auto [name, type] : fields) {
      TField* f = db::CreateField(type, table);
      f->SetFieldName(name);
      if (type == ftString) f->SetSize(60);
      f->SetDataSet(table);
    }
    table->Open();
    const char16_t* kinds[] = {u"ОСАГО", u"КАСКО", u"Имущество", u"Несчастный случай", u"ДМС"};
    const char16_t* statuses[] = {u"действует", u"закончен", u"расторгнут"};
    std::vector<TField*> f;
    for (const auto& [name, type] : fields) f.push_back(table->FieldByName(name));
    table->DisableControls();
    for (int i = 0; i < rows; ++i) {
      table->Append();
      f[0]->SetValue(i + 1);
      f[1]->SetAsString(u"Д-" + IntToStr(100000 + i));
      f[2]->SetAsString(u"Иванов И. И. " + IntToStr(i % 977));
      f[3]->SetAsString(kinds[(i / kGroupRows) % 5]);
      f[4]->SetValue(VarFromDateTime(45658 + i % 365));
      f[5]->SetValue(VarFromDateTime(46023 + i % 365));
      f[6]->SetValue(100000.0 + (i % 5000) * 10);
      f[7]->SetValue(1000.0 + (i % 900) + 0.5);
      f[8]->SetAsString(u"Агент " + IntToStr(i % 37));
      f[9]->SetAsString(statuses[i % 3]);
      table->Post();
    }
    table->EnableControls();
    auto* wrapper = new TfrxDBDataset(&module);
    wrapper->SetUserName(u"dsRows");
    wrapper->SetDataSet(table);
    report->LoadFromString(kTemplate);
  }
};

void Fr3ListToPdf(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  TReport r(pages * kRowsPerPage);
  r.report->PrepareReport();
  const frx::TPreparedDocument reference = r.report->PreviewPages()->Document();
  const bench::LaidOutPages laid = bench::LayOutPages(reference);
  std::string pdf, floor;
  bench::Paired paired(state);
  paired.Floor("cairo", [&] { floor = bench::CairoFloorPdf(reference, laid); });
  const double ratio = paired.Run([&] {
    r.report->PrepareReport();
    pdf = frx::RenderPdf(r.report->PreviewPages()->Document(), {u"Реестр", u"Иванов", u"Реестр"});
  });
  state.counters["pages"] = static_cast<double>(reference.Pages.size());
  state.counters["ratio"] = ratio;
  state.counters["pdf_MB"] = static_cast<double>(pdf.size()) / (1 << 20);
  if (floor.empty()) floor = bench::CairoFloorPdf(reference, laid);
  if (static_cast<double>(reference.Pages.size()) < 0.9 * pages || pdf.compare(0, 5, "%PDF-") != 0 ||
      floor.compare(0, 5, "%PDF-") != 0) {
    state.SkipWithError("the report did not make its pages");
    return;
  }
  bench::FailOnDifference(state, bench::SamePdfTexts(pdf, floor));
  bench::RecordGrowth(state, "Fr3ListToPdf", pages, paired.WorkSeconds(), paired.FloorSeconds());
  // The work's growth over the floor's, for the larger size.
  if (state.counters.count("growth") && state.counters.count("floor_growth"))
    state.counters["growth_ratio"] = state.counters["growth"] / state.counters["floor_growth"];
}

}  // namespace

BENCHMARK(Fr3ListToPdf)
    ->ArgName("pages")
    ->Arg(bench::Size(100, 1))
    ->Arg(bench::Size(1000, 2))
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(2));
