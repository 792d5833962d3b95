// Writes a sample prepared report (".fp3") for the demo: clients with their contracts over memory
// tables, prepared by the engine as the server prepares one.
#include "Platform/Report/frxClass.h"
#include "Platform/Vcl/DataModule.h"
#include "Utils/Data/MemData.h"

#include <cstdio>
#include <iostream>

namespace {

const char* const kTemplate = R"(<?xml version="1.0" encoding="utf-8" standalone="no"?>
<TfrxReport Version="3.20" PreviewOptions.Buttons="4095" PreviewOptions.Zoom="1" PrintOptions.Printer="Default" ScriptLanguage="PascalScript" ScriptText.Text="begin&#13;&#10;&#13;&#10;end.">
  <Datasets>
    <item DataSet="dsClients" DataSetName="dsClients" />
    <item DataSet="dsContracts" DataSetName="dsContracts" />
  </Datasets>
  <TfrxReportPage Name="Page1" PaperWidth="209.97" PaperHeight="296.97" PaperSize="9" LeftMargin="15" RightMargin="10" TopMargin="12" BottomMargin="12">
    <TfrxReportTitle Name="ReportTitle1" Width="699.09921" Height="60.47244">
      <TfrxMemoView Name="Title" Width="699.2126" Height="34.01575" Frame.Width="0.75591" Font.Height="-20" Font.Style="1" HAlign="haCenter" ParentFont="False" WordWrap="False" Text="Реестр договоров страхования" />
      <TfrxMemoView Name="Made" Top="34.01575" Width="699.2126" Height="22.67717" Frame.Width="0.75591" Font.Height="-12" Font.Style="2" HAlign="haCenter" ParentFont="False" WordWrap="False" Text="на [Date]" />
    </TfrxReportTitle>
    <TfrxPageHeader Name="PageHeader1" Top="79.37008" Width="699.09921" Height="26.45669">
      <TfrxMemoView Name="Company" Width="453.54331" Height="18.89764" Frame.Width="0.75591" Font.Height="-11" ParentFont="False" WordWrap="False" Text="ООО «Страховая компания»" />
      <TfrxLineView Name="HeaderLine" Top="22.67717" Width="699.2126" Frame.Typ="4" Frame.Width="1.13386" />
    </TfrxPageHeader>
    <TfrxMasterData Name="Clients" Top="124.72441" Width="699.09921" Height="37.79528" DataSet="dsClients" DataSetName="dsClients">
      <TfrxMemoView Name="ClientName" Top="7.55906" Width="699.2126" Height="26.45669" Frame.Width="0.75591" Font.Height="-15" Font.Style="1" ParentFont="False" WordWrap="False" Text="[&#60;dsClients.&#34;NAME&#34;&#62; + ', ' + &#60;dsClients.&#34;CITY&#34;&#62;]" />
    </TfrxMasterData>
    <TfrxDetailData Name="Contracts" Top="181.41733" Width="699.09921" Height="22.67717" DataSet="dsContracts" DataSetName="dsContracts" Filter="&#60;dsContracts.&#34;CLIENT_ID&#34;&#62; = &#60;dsClients.&#34;CLIENT_ID&#34;&#62;">
      <TfrxMemoView Name="Number" Left="18.89764" Width="151.1811" Height="22.67717" Frame.Typ="15" Frame.Width="0.75591" Font.Height="-12" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="[dsContracts.&#34;CONTRACT_NUMBER&#34;]" />
      <TfrxMemoView Name="Kind" Left="170.07874" Width="340.15748" Height="22.67717" Frame.Typ="15" Frame.Width="0.75591" Font.Height="-12" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="[dsContracts.&#34;KIND&#34;]" />
      <TfrxMemoView Name="Premium" Left="510.23622" Width="188.97638" Height="22.67717" Frame.Typ="15" Frame.Width="0.75591" Font.Height="-12" HAlign="haRight" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="[dsContracts.&#34;PREMIUM&#34;]" />
    </TfrxDetailData>
    <TfrxPageFooter Name="PageFooter1" Top="222.99214" Width="699.09921" Height="30.23622">
      <TfrxLineView Name="FooterLine" Top="3.77953" Width="699.2126" Frame.Typ="4" Frame.Width="1.13386" />
      <TfrxMemoView Name="PageNo" Left="472.44094" Top="7.55906" Width="226.77165" Height="18.89764" Frame.Width="0.75591" Font.Height="-11" HAlign="haRight" ParentFont="False" WordWrap="False" Text="стр. [Page#] из [TotalPages#]" />
    </TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>
)";

TdxMemData* Table(TComponent* owner, std::initializer_list<std::pair<const char16_t*, TFieldType>> fields) {
  auto* table = new TdxMemData(owner);
  for (auto [name, type] : fields) {
    TField* field = db::CreateField(type, table);
    field->SetFieldName(name);
    if (type == ftString) field->SetSize(100);
    field->SetDataSet(table);
  }
  table->Open();
  return table;
}

void Add(TDataSet* table, std::initializer_list<std::pair<const char16_t*, Variant>> values) {
  table->Append();
  for (const auto& [name, value] : values) table->FieldByName(name)->SetValue(value);
  table->Post();
}

void Wrap(TComponent* owner, const char16_t* name, TDataSet* table) {
  auto* wrapper = new TfrxDBDataset(owner);
  wrapper->SetName(name);
  wrapper->SetDataSet(table);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vesk-report-sample FILE.fp3\n");
    return 2;
  }
  try {
    TDataModule module(nullptr);
    TdxMemData* clients = Table(&module, {{u"CLIENT_ID", ftInteger}, {u"NAME", ftString}, {u"CITY", ftString}});
    TdxMemData* contracts = Table(&module, {{u"CLIENT_ID", ftInteger}, {u"CONTRACT_NUMBER", ftString},
                                            {u"KIND", ftString}, {u"PREMIUM", ftFloat}});
    const char16_t* names[] = {u"Иванов Иван Иванович", u"Петрова Анна Сергеевна", u"ООО «Северный ветер»",
                               u"Сидоров Павел Андреевич", u"АО «Речной порт»", u"Кузнецова Мария Олеговна"};
    const char16_t* cities[] = {u"Москва", u"Тверь", u"Архангельск", u"Казань", u"Самара", u"Пермь"};
    const char16_t* kinds[] = {u"ОСАГО", u"КАСКО", u"Страхование имущества", u"Страхование от несчастных случаев",
                               u"Добровольное медицинское страхование"};
    int number = 1000;
    for (int c = 0; c < 6; ++c) {
      Add(clients, {{u"CLIENT_ID", c + 1}, {u"NAME", String(names[c])}, {u"CITY", String(cities[c])}});
      for (int k = 0; k < 9 + 4 * c; ++k)
        Add(contracts, {{u"CLIENT_ID", c + 1},
                        {u"CONTRACT_NUMBER", u"Д-2026/" + IntToStr(++number)},
                        {u"KIND", String(kinds[(c + k) % 5])},
                        {u"PREMIUM", 1500.0 + 731.25 * ((c * 7 + k * 3) % 23)}});
    }
    Wrap(&module, u"dsClients", clients);
    Wrap(&module, u"dsContracts", contracts);
    auto* report = new TfrxReport(&module);
    report->LoadFromString(kTemplate);
    report->PrepareReport(true);
    report->PreviewPages()->SaveToFile(rtl::Utf8ToString(argv[1]));
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
