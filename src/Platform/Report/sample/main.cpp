// Writes a sample prepared report (".fp3") for the demo: clients with their contracts over memory
// tables, prepared by the engine as the server prepares one.
#include "Platform/Report/frxClass.h"
#include "Platform/Vcl/DataModule.h"
#include "Utils/Data/MemData.h"

#include <cstdio>
#include <iostream>

namespace {

const char* const kTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<PrintTemplate version="1">
  <Page name="Page1" width="209.97" height="296.97" leftMargin="15" topMargin="12" rightMargin="10" bottomMargin="12">
    <Band kind="ReportTitle" name="ReportTitle1" height="16">
      <Text name="Title" left="0" top="0" width="185" height="9" font="Arial" size="15" bold="1" align="center">Реестр договоров страхования</Text>
      <Text name="Made" left="0" top="9" width="185" height="6" font="Arial" size="9" italic="1" align="center">на {Date}</Text>
    </Band>
    <Band kind="PageHeader" name="PageHeader1" height="7">
      <Text name="Company" left="0" top="0" width="120" height="5" font="Arial" size="8">ООО «Страховая компания»</Text>
      <Line name="HeaderLine" left="0" top="6" width="185" height="0" lineWidth="0.3"/>
    </Band>
    <Band kind="MasterData" name="Clients" height="10" dataSet="dsClients">
      <Text name="ClientName" left="0" top="2" width="185" height="7" font="Arial" size="11" bold="1">{dsClients.NAME + ', ' + dsClients.CITY}</Text>
    </Band>
    <Band kind="DetailData" name="Contracts" height="6" dataSet="dsContracts" link="CLIENT_ID=CLIENT_ID">
      <Text name="Number" left="5" top="0" width="40" height="6" font="Arial" size="9" valign="center" frame="1">{dsContracts.CONTRACT_NUMBER}</Text>
      <Text name="Kind" left="45" top="0" width="90" height="6" font="Arial" size="9" valign="center" frame="1">{dsContracts.KIND}</Text>
      <Text name="Premium" left="135" top="0" width="50" height="6" font="Arial" size="9" align="right" valign="center" frame="1">{dsContracts.PREMIUM}</Text>
    </Band>
    <Band kind="PageFooter" name="PageFooter1" height="8">
      <Line name="FooterLine" left="0" top="1" width="185" height="0" lineWidth="0.3"/>
      <Text name="PageNo" left="125" top="2" width="60" height="5" font="Arial" size="8" align="right">стр. {Page} из {TotalPages}</Text>
    </Band>
  </Page>
</PrintTemplate>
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
