// A 1,000-row report whose data band's OnBeforePrint handler formats three memos per row, prepared,
// against the same report with those texts as the memos' own expressions and no script (target:
// within 3x). The floor is this engine without the script: what the handler costs on top of it,
// printed as overhead_vs_no_script (our own code on both sides, so no ratio to a floor). Both reports
// must print the same texts on the same pages.
#include "support/Sizes.h"
#include "Paired.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Vcl/DataModule.h"
#include "Utils/Data/MemData.h"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace {

std::string Template(bool scripted) {
  const std::string script =
      scripted ? "procedure MasterData1OnBeforePrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;"
                 "  Amount.Text := FormatFloat(&#39;#,##0.00&#39;, &lt;dsRows.&#34;AMOUNT&#34;&gt;);&#13;&#10;"
                 "  Started.Text := FormatDateTime(&#39;dd.mm.yyyy&#39;, &lt;dsRows.&#34;START_AT&#34;&gt;);&#13;&#10;"
                 "  Holder.Text := UpperCase(&lt;dsRows.&#34;NAME&#34;&gt;);&#13;&#10;end;&#13;&#10;&#13;&#10;begin&#13;&#10;end."
               : "begin&#13;&#10;end.";
  const auto text = [&](const char* expression) {
    return scripted ? std::string() : std::string("[") + expression + "]";
  };
  return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.9.3" ScriptLanguage="PascalScript" ScriptText.Text=")") + script + R"(">
  <Datasets>
    <item DataSet="frxRows" DataSetName="dsRows"/>
  </Datasets>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="9" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxMasterData Name="MasterData1" Height="17" Left="0" Top="20" Width="718.1" DataSet="frxRows" DataSetName="dsRows" RowCount="0")" +
         (scripted ? R"( OnBeforePrint="MasterData1OnBeforePrint")" : "") + R"(>
      <TfrxMemoView Name="Amount" Left="0" Top="0" Width="120" Height="17" HAlign="haRight" Text=")" +
         text("FormatFloat(&#39;#,##0.00&#39;, &lt;dsRows.&#34;AMOUNT&#34;&gt;)") + R"("/>
      <TfrxMemoView Name="Started" Left="120" Top="0" Width="100" Height="17" Text=")" +
         text("FormatDateTime(&#39;dd.mm.yyyy&#39;, &lt;dsRows.&#34;START_AT&#34;&gt;)") + R"("/>
      <TfrxMemoView Name="Holder" Left="220" Top="0" Width="300" Height="17" Text=")" +
         text("UpperCase(&lt;dsRows.&#34;NAME&#34;&gt;)") + R"("/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>
)";
}

struct TReport {
  TDataModule module{nullptr};
  TfrxReport* report = new TfrxReport(&module);

  TReport(int rows, bool scripted) {
    auto* table = new TdxMemData(&module);
    const std::pair<const char16_t*, TFieldType> fields[] = {
        {u"NAME", ftString}, {u"START_AT", ftDateTime}, {u"AMOUNT", ftFloat}};
    for (auto [name, type] : fields) {
      TField* f = db::CreateField(type, table);
      f->SetFieldName(name);
      if (type == ftString) f->SetSize(60);
      f->SetDataSet(table);
    }
    table->Open();
    table->DisableControls();
    for (int i = 0; i < rows; ++i) {
      table->Append();
      table->FieldByName(u"NAME")->SetAsString(u"Иванов Иван Иванович " + IntToStr(i));
      table->FieldByName(u"START_AT")->SetValue(VarFromDateTime(45658 + i % 365));
      table->FieldByName(u"AMOUNT")->SetValue(100000.0 + i * 10.25);
      table->Post();
    }
    table->EnableControls();
    auto* wrapper = new TfrxDBDataset(&module);
    wrapper->SetUserName(u"dsRows");
    wrapper->SetDataSet(table);
    report->LoadFromString(Template(scripted));
  }
};

// The last amount of the last page, to check that both reports printed the same texts.
String LastAmount(TfrxReport& report) {
  const auto& doc = report.PreviewPages()->Document();
  if (doc.PageCount() == 0) return String();
  const auto page = doc.Page(doc.PageCount() - 1);
  String last;
  double left = 1e9;
  for (const frx::TPageObject& o : page->Objects)
    if (const auto* m = std::get_if<frx::TMemoItem>(&o); m != nullptr && m->X <= left) {
      left = m->X;
      last = m->Text;
    }
  return last;
}

// Every memo's text of every page, page by page.
std::vector<std::vector<String>> PageTexts(TfrxReport& report) {
  const auto& doc = report.PreviewPages()->Document();
  std::vector<std::vector<String>> pages;
  for (int p = 0; p < doc.PageCount(); ++p) {
    auto& texts = pages.emplace_back();
    for (const frx::TPageObject& o : doc.Page(p)->Objects)
      if (const auto* m = std::get_if<frx::TMemoItem>(&o)) texts.push_back(m->Text);
    std::sort(texts.begin(), texts.end());
  }
  return pages;
}

void ScriptedRowsPrepared(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  TReport scripted(rows, true), plain(rows, false);
  bench::Paired paired(state);
  paired.OwnFloor("no_script", [&] { plain.report->PrepareReport(); });
  paired.Run([&] { scripted.report->PrepareReport(); });
  if (plain.report->PreviewPages()->Document().PageCount() == 0) plain.report->PrepareReport();
  const String a = LastAmount(*scripted.report), b = LastAmount(*plain.report);
  if (a.empty() || a != b)
    state.SkipWithError(("the scripted report printed «" + rtl::StringToUtf8(a) + "», the plain one «" +
                         rtl::StringToUtf8(b) + "»").c_str());
  else if (PageTexts(*scripted.report) != PageTexts(*plain.report))
    state.SkipWithError("the scripted report's pages hold other texts than the plain one's");
}

}  // namespace

BENCHMARK(ScriptedRowsPrepared)
    ->ArgName("rows")
    ->Arg(bench::Size(1000, 100))
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(5));
