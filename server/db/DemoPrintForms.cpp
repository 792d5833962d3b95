#include "server/db/DemoPrintForms.h"

#include <zlib.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace serverdb::demo {

namespace {

void Put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}

// A zip archive of stored (uncompressed) entries: all a workbook needs.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, directory;
  const std::uint16_t date = (0 << 9) | (1 << 5) | 1;  // 1 January 1980
  for (const auto& [name, data] : entries) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto nameSize = static_cast<std::uint16_t>(name.size());
    Put32(out, 0x04034b50);
    Put16(out, 20), Put16(out, 0), Put16(out, 0), Put16(out, 0), Put16(out, date);
    Put32(out, crc), Put32(out, size), Put32(out, size);
    Put16(out, nameSize), Put16(out, 0);
    out += name;
    out += data;
    Put32(directory, 0x02014b50);
    Put16(directory, 20), Put16(directory, 20), Put16(directory, 0), Put16(directory, 0), Put16(directory, 0);
    Put16(directory, date);
    Put32(directory, crc), Put32(directory, size), Put32(directory, size);
    Put16(directory, nameSize), Put16(directory, 0), Put16(directory, 0), Put16(directory, 0), Put16(directory, 0);
    Put32(directory, 0), Put32(directory, offset);
    directory += name;
  }
  const auto directoryOffset = static_cast<std::uint32_t>(out.size());
  out += directory;
  Put32(out, 0x06054b50);
  Put16(out, 0), Put16(out, 0);
  Put16(out, static_cast<std::uint16_t>(entries.size())), Put16(out, static_cast<std::uint16_t>(entries.size()));
  Put32(out, static_cast<std::uint32_t>(directory.size())), Put32(out, directoryOffset);
  Put16(out, 0);
  return out;
}

std::string Cell(const char* ref, const char* text) {
  return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

}  // namespace

std::string PolicyPrintTemplate() {
  return R"xml(<?xml version="1.0" encoding="utf-8" standalone="no"?>
<TfrxReport Version="3.20" PreviewOptions.Buttons="4095" PreviewOptions.Zoom="1" PrintOptions.Printer="Default" ScriptLanguage="PascalScript" ScriptText.Text="begin&#13;&#10;&#13;&#10;end.">
  <Datasets>
    <item DataSet="dsINSURED_OBJECTS" DataSetName="dsINSURED_OBJECTS" />
    <item DataSet="dsCurrentForm" DataSetName="dsCurrentForm" />
  </Datasets>
  <TfrxReportPage Name="Page1" PaperWidth="209.97" PaperHeight="296.97" PaperSize="9" LeftMargin="15" RightMargin="10" TopMargin="15" BottomMargin="10">
    <TfrxReportTitle Name="Title" Width="699.09921" Height="302.3622">
      <TfrxMemoView Name="Caption" Width="699.2126" Height="37.79528" Frame.Width="0.75591" Font.Height="-21" Font.Style="1" HAlign="haCenter" ParentFont="False" WordWrap="False" Text="Страховой полис № [dsCurrentForm.&#34;CONTRACT_NUMBER&#34;]" />
      <TfrxMemoView Name="Signed" Top="41.5748" Width="699.2126" Height="22.67717" Frame.Width="0.75591" HAlign="haCenter" ParentFont="False" WordWrap="False" Text="от [dsCurrentForm.&#34;SIGN_DATE&#34;] ([MonthToText(&#60;dsCurrentForm.&#34;SIGN_DATE&#34;&#62;)])" />
      <TfrxLineView Name="Rule" Top="71.81102" Width="699.2126" Frame.Typ="4" Frame.Width="1.51181" />
      <TfrxMemoView Name="ClientCaption" Top="86.92913" Width="170.07874" Height="22.67717" Frame.Width="0.75591" Font.Style="1" ParentFont="False" WordWrap="False" Text="Страхователь:" />
      <TfrxMemoView Name="Client" Left="170.07874" Top="86.92913" Width="529.13386" Height="22.67717" Frame.Width="0.75591" ParentFont="False" WordWrap="False" Text="[GetFieldByLink('CLIENTS', 'LAST_NAME', &#60;dsCurrentForm.&#34;CLIENT_ID&#34;&#62;, 0, 0) + ' ' + GetFieldByLink('CLIENTS', 'FIRST_NAME', &#60;dsCurrentForm.&#34;CLIENT_ID&#34;&#62;, 0, 0)]" />
      <TfrxMemoView Name="AddressCaption" Top="113.38583" Width="170.07874" Height="22.67717" Frame.Width="0.75591" Font.Style="1" ParentFont="False" WordWrap="False" Text="Адрес:" />
      <TfrxMemoView Name="Address" Left="170.07874" Top="113.38583" Width="529.13386" Height="45.35433" Frame.Width="0.75591" ParentFont="False" Text="[GetClientAddress(&#60;dsCurrentForm.&#34;CLIENT_ID&#34;&#62;, 0, 0)]" />
      <TfrxMemoView Name="PeriodCaption" Top="162.51969" Width="170.07874" Height="22.67717" Frame.Width="0.75591" Font.Style="1" ParentFont="False" WordWrap="False" Text="Срок действия:" />
      <TfrxMemoView Name="Period" Left="170.07874" Top="162.51969" Width="529.13386" Height="22.67717" Frame.Width="0.75591" ParentFont="False" WordWrap="False" Text="с [dsCurrentForm.&#34;START_AT&#34;] по [dsCurrentForm.&#34;END_AT&#34;]" />
      <TfrxMemoView Name="AmountCaption" Top="188.97638" Width="170.07874" Height="22.67717" Frame.Width="0.75591" Font.Style="1" ParentFont="False" WordWrap="False" Text="Страховая сумма:" />
      <TfrxMemoView Name="Amount" Left="170.07874" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Top="188.97638" Width="529.13386" Height="22.67717" Frame.Width="0.75591" ParentFont="False" WordWrap="False" Text="[dsCurrentForm.&#34;INSURED_AMOUNT&#34;]" />
      <TfrxMemoView Name="PremiumCaption" Top="215.43307" Width="170.07874" Height="22.67717" Frame.Width="0.75591" Font.Style="1" ParentFont="False" WordWrap="False" Text="Страховая премия:" />
      <TfrxMemoView Name="Premium" Left="170.07874" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Top="215.43307" Width="529.13386" Height="22.67717" Frame.Width="0.75591" ParentFont="False" WordWrap="False" Text="[dsCurrentForm.&#34;PREMIUM&#34;]" />
      <TfrxMemoView Name="PremiumWords" Left="170.07874" Top="238.11024" Width="529.13386" Height="45.35433" Frame.Width="0.75591" Font.Height="-12" Font.Style="2" ParentFont="False" Text="[ConvertAmountToText(&#60;dsCurrentForm.&#34;PREMIUM&#34;&#62;, 0, 250)]" />
    </TfrxReportTitle>
    <TfrxColumnHeader Name="ObjectsHeader" Top="321.25984" Width="699.09921" Height="26.45669">
      <TfrxMemoView Name="ObjectsCaption" Width="453.54331" Height="26.45669" Frame.Typ="15" Frame.Width="0.75591" Font.Style="1" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="Объект страхования" />
      <TfrxMemoView Name="ValueCaption" Left="453.54331" Width="151.1811" Height="26.45669" Frame.Typ="15" Frame.Width="0.75591" Font.Style="1" HAlign="haRight" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="Стоимость" />
      <TfrxMemoView Name="YearCaption" Left="604.72441" Width="94.48819" Height="26.45669" Frame.Typ="15" Frame.Width="0.75591" Font.Style="1" HAlign="haRight" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="Год" />
    </TfrxColumnHeader>
    <TfrxMasterData Stretched="True" Name="Objects" Top="366.61417" Width="699.09921" Height="26.45669" DataSet="dsINSURED_OBJECTS" DataSetName="dsINSURED_OBJECTS">
      <TfrxMemoView StretchMode="smMaxHeight" Name="Object" Width="453.54331" Height="26.45669" Frame.Typ="15" Frame.Width="0.75591" VAlign="vaCenter" ParentFont="False" WordWrap="True" Text="[dsINSURED_OBJECTS.&#34;OBJECT_DESCRIPTION&#34;]" />
      <TfrxMemoView StretchMode="smMaxHeight" Name="Value" Left="453.54331" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Width="151.1811" Height="26.45669" Frame.Typ="15" Frame.Width="0.75591" HAlign="haRight" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="[dsINSURED_OBJECTS.&#34;OBJECT_VALUE_AMOUNT&#34;]" />
      <TfrxMemoView StretchMode="smMaxHeight" Name="Year" Left="604.72441" Width="94.48819" Height="26.45669" Frame.Typ="15" Frame.Width="0.75591" HAlign="haRight" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="[dsINSURED_OBJECTS.&#34;MANUFACTURE_YEAR&#34;]" />
    </TfrxMasterData>
    <TfrxReportSummary Name="Signatures" Top="411.9685" Width="699.09921" Height="90.70866">
      <TfrxMemoView Name="Insurer" Top="45.35433" Width="340.15748" Height="22.67717" Frame.Width="0.75591" ParentFont="False" WordWrap="False" Text="Страховщик: ____________________" />
      <TfrxMemoView Name="Holder" Left="359.05512" Top="45.35433" Width="340.15748" Height="22.67717" Frame.Width="0.75591" ParentFont="False" WordWrap="False" Text="Страхователь: ____________________" />
    </TfrxReportSummary>
    <TfrxPageFooter Name="Footer" Top="521.5748" Width="699.09921" Height="26.45669">
      <TfrxMemoView Name="PageNo" Width="699.2126" Height="22.67717" Frame.Width="0.75591" Font.Height="-11" HAlign="haRight" ParentFont="False" WordWrap="False" Text="стр. [Page#] из [TotalPages#]" />
    </TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>
)xml";
}

std::string ContractPolicyPrintTemplate() {
  return R"xml(<?xml version="1.0" encoding="utf-8" standalone="no"?>
<TfrxReport Version="3.20" PreviewOptions.Buttons="4095" PreviewOptions.Zoom="1" PrintOptions.Printer="Default" ReportOptions.Name="Страховой полис" ScriptLanguage="PascalScript" ScriptText.Text="begin&#13;&#10;&#13;&#10;end.">
  <Datasets>
    <item DataSet="dsDATAПолис" DataSetName="dsDATAПолис" />
    <item DataSet="dsPARAMS" DataSetName="dsPARAMS" />
  </Datasets>
  <TfrxReportPage Name="Page1" PaperWidth="209.97" PaperHeight="296.97" PaperSize="9" LeftMargin="15" RightMargin="10" TopMargin="15" BottomMargin="10">
    <TfrxMasterData Name="Policy" Width="699.09921" Height="272.12598" DataSet="dsDATAПолис" DataSetName="dsDATAПолис">
      <TfrxMemoView Name="Caption" Width="699.2126" Height="37.79528" Font.Height="-21" Font.Style="1" HAlign="haCenter" ParentFont="False" WordWrap="False" Text="Страховой полис № [dsDATAПолис.&#34;CONTRACT_NUMBER&#34;]" />
      <TfrxMemoView Name="Signed" Top="41.5748" Width="699.2126" Height="22.67717" HAlign="haCenter" WordWrap="False" Text="от [dsDATAПолис.&#34;SIGN_DATE&#34;]" />
      <TfrxMemoView Name="ProductCaption" Top="75.59055" Width="170.07874" Height="22.67717" Font.Style="1" ParentFont="False" WordWrap="False" Text="Вид страхования:" />
      <TfrxMemoView Name="Product" Left="170.07874" Top="75.59055" Width="529.13386" Height="22.67717" WordWrap="False" Text="[dsDATAПолис.&#34;PRODUCT&#34;]" />
      <TfrxMemoView Name="ClientCaption" Top="102.04724" Width="170.07874" Height="22.67717" Font.Style="1" ParentFont="False" WordWrap="False" Text="Страхователь:" />
      <TfrxMemoView Name="Client" Left="170.07874" Top="102.04724" Width="529.13386" Height="22.67717" WordWrap="False" Text="[dsDATAПолис.&#34;CLIENT&#34;]" />
      <TfrxMemoView Name="AddressCaption" Top="128.50394" Width="170.07874" Height="22.67717" Font.Style="1" ParentFont="False" WordWrap="False" Text="Адрес:" />
      <TfrxMemoView Name="Address" Left="170.07874" Top="128.50394" Width="529.13386" Height="45.35433" Text="[dsDATAПолис.&#34;ADDRESS&#34;]" />
      <TfrxMemoView Name="PeriodCaption" Top="177.63779" Width="170.07874" Height="22.67717" Font.Style="1" ParentFont="False" WordWrap="False" Text="Срок действия:" />
      <TfrxMemoView Name="Period" Left="170.07874" Top="177.63779" Width="529.13386" Height="22.67717" WordWrap="False" Text="с [dsDATAПолис.&#34;START_AT&#34;] по [dsDATAПолис.&#34;END_AT&#34;]" />
      <TfrxMemoView Name="AmountCaption" Top="204.09449" Width="170.07874" Height="22.67717" Font.Style="1" ParentFont="False" WordWrap="False" Text="Страховая сумма:" />
      <TfrxMemoView Name="Amount" Left="170.07874" Top="204.09449" Width="529.13386" Height="22.67717" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" WordWrap="False" Text="[dsDATAПолис.&#34;INSURED_AMOUNT&#34;]" />
      <TfrxMemoView Name="PremiumCaption" Top="230.55118" Width="170.07874" Height="22.67717" Font.Style="1" ParentFont="False" WordWrap="False" Text="Страховая премия:" />
      <TfrxMemoView Name="Premium" Left="170.07874" Top="230.55118" Width="529.13386" Height="22.67717" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" WordWrap="False" Text="[dsDATAПолис.&#34;PREMIUM&#34;]" />
    </TfrxMasterData>
    <TfrxReportSummary Name="Signatures" Top="294.80315" Width="699.09921" Height="45.35433">
      <TfrxMemoView Name="Insurer" Top="18.89764" Width="340.15748" Height="22.67717" WordWrap="False" Text="Страховщик: ____________________" />
      <TfrxMemoView Name="Holder" Left="359.05512" Top="18.89764" Width="340.15748" Height="22.67717" WordWrap="False" Text="Страхователь: ____________________" />
    </TfrxReportSummary>
  </TfrxReportPage>
</TfrxReport>
)xml";
}

std::string ContractRegisterPrintTemplate() {
  return R"xml(<?xml version="1.0" encoding="utf-8" standalone="no"?>
<TfrxReport Version="3.20" PreviewOptions.Buttons="4095" PreviewOptions.Zoom="1" PrintOptions.Printer="Default" ReportOptions.Name="Реестр договоров по видам страхования" ScriptLanguage="PascalScript" ScriptText.Text="begin&#13;&#10;&#13;&#10;end.">
  <Datasets>
    <item DataSet="dsDATAДоговоры" DataSetName="dsDATAДоговоры" />
    <item DataSet="dsPARAMS" DataSetName="dsPARAMS" />
  </Datasets>
  <TfrxReportPage Name="Page1" PaperWidth="209.97" PaperHeight="296.97" PaperSize="9" LeftMargin="20" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxReportTitle Name="Title" Width="680.31496" Height="64.25197">
      <TfrxMemoView Name="Caption" Width="680.31496" Height="30.23622" Font.Height="-19" Font.Style="1" HAlign="haCenter" ParentFont="False" WordWrap="False" Text="Реестр договоров страхования" />
      <TfrxMemoView Name="Period" Top="30.23622" Width="680.31496" Height="22.67717" HAlign="haCenter" WordWrap="False" Text="за период с [dsPARAMS.&#34;PERIOD_BEG&#34;] по [dsPARAMS.&#34;PERIOD_END&#34;]" />
    </TfrxReportTitle>
    <TfrxPageHeader Name="ColumnsHeader" Top="86.92913" Width="680.31496" Height="34.01575">
      <TfrxMemoView Name="NoCaption" Width="37.79528" Height="34.01575" Frame.Typ="15" Frame.Width="0.75591" Fill.BackColor="15000804" Font.Style="1" HAlign="haCenter" VAlign="vaCenter" ParentFont="False" Text="№" />
      <TfrxMemoView Name="NumberCaption" Left="37.79528" Width="113.38583" Height="34.01575" Frame.Typ="15" Frame.Width="0.75591" Fill.BackColor="15000804" Font.Style="1" HAlign="haCenter" VAlign="vaCenter" ParentFont="False" Text="Номер договора" />
      <TfrxMemoView Name="SignedCaption" Left="151.1811" Width="90.70866" Height="34.01575" Frame.Typ="15" Frame.Width="0.75591" Fill.BackColor="15000804" Font.Style="1" HAlign="haCenter" VAlign="vaCenter" ParentFont="False" Text="Дата подписания" />
      <TfrxMemoView Name="ClientCaption" Left="241.88976" Width="207.87402" Height="34.01575" Frame.Typ="15" Frame.Width="0.75591" Fill.BackColor="15000804" Font.Style="1" HAlign="haCenter" VAlign="vaCenter" ParentFont="False" Text="Страхователь" />
      <TfrxMemoView Name="AmountCaption" Left="449.76378" Width="113.38583" Height="34.01575" Frame.Typ="15" Frame.Width="0.75591" Fill.BackColor="15000804" Font.Style="1" HAlign="haCenter" VAlign="vaCenter" ParentFont="False" Text="Страховая сумма" />
      <TfrxMemoView Name="PremiumCaption" Left="563.14961" Width="117.16535" Height="34.01575" Frame.Typ="15" Frame.Width="0.75591" Fill.BackColor="15000804" Font.Style="1" HAlign="haCenter" VAlign="vaCenter" ParentFont="False" Text="Страховая премия" />
    </TfrxPageHeader>
    <TfrxGroupHeader Name="ProductHeader" Top="143.62205" Width="680.31496" Height="22.67717" Condition="dsDATAДоговоры.&#34;PRODUCT&#34;" KeepTogether="True" ReprintOnNewPage="True">
      <TfrxMemoView Name="Product" Width="680.31496" Height="22.67717" Frame.Typ="15" Frame.Width="0.75591" Font.Style="1" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="Вид страхования: [dsDATAДоговоры.&#34;PRODUCT&#34;]" />
    </TfrxGroupHeader>
    <TfrxMasterData Stretched="True" Name="Contracts" Top="188.97638" Width="680.31496" Height="18.89764" DataSet="dsDATAДоговоры" DataSetName="dsDATAДоговоры">
      <TfrxMemoView StretchMode="smMaxHeight" Name="No" Width="37.79528" Height="18.89764" Frame.Typ="15" Frame.Width="0.75591" HAlign="haCenter" WordWrap="False" Text="[Line#]" />
      <TfrxMemoView StretchMode="smMaxHeight" Name="Number" Left="37.79528" Width="113.38583" Height="18.89764" Frame.Typ="15" Frame.Width="0.75591" WordWrap="False" Text="[dsDATAДоговоры.&#34;CONTRACT_NUMBER&#34;]" />
      <TfrxMemoView StretchMode="smMaxHeight" Name="Signed" Left="151.1811" Width="90.70866" Height="18.89764" Frame.Typ="15" Frame.Width="0.75591" HAlign="haCenter" WordWrap="False" Text="[dsDATAДоговоры.&#34;SIGN_DATE&#34;]" />
      <TfrxMemoView StretchMode="smMaxHeight" Name="Client" Left="241.88976" Width="207.87402" Height="18.89764" Frame.Typ="15" Frame.Width="0.75591" WordWrap="True" Text="[dsDATAДоговоры.&#34;CLIENT&#34;]" />
      <TfrxMemoView StretchMode="smMaxHeight" Name="Amount" Left="449.76378" Width="113.38583" Height="18.89764" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Frame.Typ="15" Frame.Width="0.75591" HAlign="haRight" WordWrap="False" Text="[dsDATAДоговоры.&#34;INSURED_AMOUNT&#34;]" />
      <TfrxMemoView StretchMode="smMaxHeight" Name="Premium" Left="563.14961" Width="117.16535" Height="18.89764" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Frame.Typ="15" Frame.Width="0.75591" HAlign="haRight" WordWrap="False" Text="[dsDATAДоговоры.&#34;PREMIUM&#34;]" />
    </TfrxMasterData>
    <TfrxGroupFooter Name="ProductFooter" Top="230.55118" Width="680.31496" Height="22.67717">
      <TfrxMemoView Name="ProductCount" Width="449.76378" Height="22.67717" Frame.Typ="15" Frame.Width="0.75591" Font.Style="2" HAlign="haRight" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="Итого по виду «[dsDATAДоговоры.&#34;PRODUCT&#34;]», договоров: [COUNT(Contracts)]" />
      <TfrxSysMemoView Name="ProductAmount" Left="449.76378" Width="113.38583" Height="22.67717" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Frame.Typ="15" Frame.Width="0.75591" Font.Style="2" HAlign="haRight" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="[SUM(&#60;dsDATAДоговоры.&#34;INSURED_AMOUNT&#34;&#62;,Contracts)]" />
      <TfrxSysMemoView Name="ProductPremium" Left="563.14961" Width="117.16535" Height="22.67717" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Frame.Typ="15" Frame.Width="0.75591" Font.Style="2" HAlign="haRight" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="[SUM(&#60;dsDATAДоговоры.&#34;PREMIUM&#34;&#62;,Contracts)]" />
    </TfrxGroupFooter>
    <TfrxReportSummary Name="Totals" Top="275.90551" Width="680.31496" Height="64.25197">
      <TfrxMemoView Name="TotalCount" Width="449.76378" Height="22.67717" Frame.Typ="15" Frame.Width="1.5" Font.Style="1" HAlign="haRight" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="Всего договоров: [COUNT(Contracts)]" />
      <TfrxSysMemoView Name="TotalAmount" Left="449.76378" Width="113.38583" Height="22.67717" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Frame.Typ="15" Frame.Width="1.5" Font.Style="1" HAlign="haRight" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="[SUM(&#60;dsDATAДоговоры.&#34;INSURED_AMOUNT&#34;&#62;,Contracts)]" />
      <TfrxSysMemoView Name="TotalPremium" Left="563.14961" Width="117.16535" Height="22.67717" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Frame.Typ="15" Frame.Width="1.5" Font.Style="1" HAlign="haRight" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="[SUM(&#60;dsDATAДоговоры.&#34;PREMIUM&#34;&#62;,Contracts)]" />
      <TfrxMemoView Name="Signed" Top="37.79528" Width="680.31496" Height="22.67717" WordWrap="False" Text="Сформировал: [dsPARAMS.&#34;UserName&#34;], [Date]" />
    </TfrxReportSummary>
    <TfrxPageFooter Name="Footer" Top="362.83465" Width="680.31496" Height="22.67717">
      <TfrxMemoView Name="PageNo" Width="680.31496" Height="18.89764" Font.Height="-11" HAlign="haRight" ParentFont="False" WordWrap="False" Text="стр. [Page#] из [TotalPages#]" />
    </TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>
)xml";
}

std::string CaseRegisterPrintTemplate() {
  return R"xml(<?xml version="1.0" encoding="utf-8" standalone="no"?>
<TfrxReport Version="3.20" PreviewOptions.Buttons="4095" PreviewOptions.Zoom="1" PrintOptions.Printer="Default" ReportOptions.Name="Реестр страховых случаев" ScriptLanguage="PascalScript" ScriptText.Text="begin&#13;&#10;&#13;&#10;end.">
  <Datasets>
    <item DataSet="dsDATAСлучаи" DataSetName="dsDATAСлучаи" />
    <item DataSet="dsPARAMS" DataSetName="dsPARAMS" />
  </Datasets>
  <TfrxReportPage Name="Page1" Orientation="poLandscape" PaperWidth="296.97" PaperHeight="209.97" PaperSize="9" LeftMargin="15" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxReportTitle Name="Title" Width="1020.47244" Height="64.25197">
      <TfrxMemoView Name="Caption" Width="1020.47244" Height="30.23622" Font.Height="-19" Font.Style="1" HAlign="haCenter" ParentFont="False" WordWrap="False" Text="Реестр страховых случаев" />
      <TfrxMemoView Name="Period" Top="30.23622" Width="1020.47244" Height="22.67717" HAlign="haCenter" WordWrap="False" Text="зарегистрированных с [dsPARAMS.&#34;PERIOD_BEG&#34;] по [dsPARAMS.&#34;PERIOD_END&#34;]" />
    </TfrxReportTitle>
    <TfrxPageHeader Name="ColumnsHeader" Top="86.92913" Width="1020.47244" Height="34.01575">
      <TfrxMemoView Name="NoCaption" Width="37.79528" Height="34.01575" Frame.Typ="15" Frame.Width="0.75591" Fill.BackColor="15000804" Font.Style="1" HAlign="haCenter" VAlign="vaCenter" ParentFont="False" Text="№" />
      <TfrxMemoView Name="NumberCaption" Left="37.79528" Width="113.38583" Height="34.01575" Frame.Typ="15" Frame.Width="0.75591" Fill.BackColor="15000804" Font.Style="1" HAlign="haCenter" VAlign="vaCenter" ParentFont="False" Text="Номер случая" />
      <TfrxMemoView Name="RegisteredCaption" Left="151.1811" Width="136.06299" Height="34.01575" Frame.Typ="15" Frame.Width="0.75591" Fill.BackColor="15000804" Font.Style="1" HAlign="haCenter" VAlign="vaCenter" ParentFont="False" Text="Зарегистрирован" />
      <TfrxMemoView Name="ContractCaption" Left="287.24409" Width="113.38583" Height="34.01575" Frame.Typ="15" Frame.Width="0.75591" Fill.BackColor="15000804" Font.Style="1" HAlign="haCenter" VAlign="vaCenter" ParentFont="False" Text="Договор" />
      <TfrxMemoView Name="ClientCaption" Left="400.62992" Width="230.55118" Height="34.01575" Frame.Typ="15" Frame.Width="0.75591" Fill.BackColor="15000804" Font.Style="1" HAlign="haCenter" VAlign="vaCenter" ParentFont="False" Text="Страхователь" />
      <TfrxMemoView Name="StatusCaption" Left="631.1811" Width="151.1811" Height="34.01575" Frame.Typ="15" Frame.Width="0.75591" Fill.BackColor="15000804" Font.Style="1" HAlign="haCenter" VAlign="vaCenter" ParentFont="False" Text="Статус" />
      <TfrxMemoView Name="DamageCaption" Left="782.3622" Width="120.94488" Height="34.01575" Frame.Typ="15" Frame.Width="0.75591" Fill.BackColor="15000804" Font.Style="1" HAlign="haCenter" VAlign="vaCenter" ParentFont="False" Text="Заявленный ущерб" />
      <TfrxMemoView Name="PayoutCaption" Left="903.30709" Width="117.16535" Height="34.01575" Frame.Typ="15" Frame.Width="0.75591" Fill.BackColor="15000804" Font.Style="1" HAlign="haCenter" VAlign="vaCenter" ParentFont="False" Text="Сумма выплаты" />
    </TfrxPageHeader>
    <TfrxMasterData Stretched="True" Name="Cases" Top="143.62205" Width="1020.47244" Height="18.89764" DataSet="dsDATAСлучаи" DataSetName="dsDATAСлучаи" KeepFooter="True">
      <TfrxMemoView StretchMode="smMaxHeight" Name="No" Width="37.79528" Height="18.89764" Frame.Typ="15" Frame.Width="0.75591" HAlign="haCenter" WordWrap="False" Text="[Line#]" />
      <TfrxMemoView StretchMode="smMaxHeight" Name="Number" Left="37.79528" Width="113.38583" Height="18.89764" Frame.Typ="15" Frame.Width="0.75591" WordWrap="False" Text="[dsDATAСлучаи.&#34;CASE_NUMBER&#34;]" />
      <TfrxMemoView StretchMode="smMaxHeight" Name="Registered" Left="151.1811" Width="136.06299" Height="18.89764" Frame.Typ="15" Frame.Width="0.75591" HAlign="haCenter" WordWrap="False" Text="[dsDATAСлучаи.&#34;REGISTERED_AT&#34;]" />
      <TfrxMemoView StretchMode="smMaxHeight" Name="Contract" Left="287.24409" Width="113.38583" Height="18.89764" Frame.Typ="15" Frame.Width="0.75591" WordWrap="False" Text="[dsDATAСлучаи.&#34;CONTRACT_NUMBER&#34;]" />
      <TfrxMemoView StretchMode="smMaxHeight" Name="Client" Left="400.62992" Width="230.55118" Height="18.89764" Frame.Typ="15" Frame.Width="0.75591" WordWrap="True" Text="[dsDATAСлучаи.&#34;CLIENT&#34;]" />
      <TfrxMemoView StretchMode="smMaxHeight" Name="Status" Left="631.1811" Width="151.1811" Height="18.89764" Frame.Typ="15" Frame.Width="0.75591" WordWrap="True" Text="[dsDATAСлучаи.&#34;CASE_STATUS&#34;]" />
      <TfrxMemoView StretchMode="smMaxHeight" Name="Damage" Left="782.3622" Width="120.94488" Height="18.89764" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Frame.Typ="15" Frame.Width="0.75591" HAlign="haRight" WordWrap="False" Text="[dsDATAСлучаи.&#34;DECLARED_DAMAGE&#34;]" />
      <TfrxMemoView StretchMode="smMaxHeight" Name="Payout" Left="903.30709" Width="117.16535" Height="18.89764" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Frame.Typ="15" Frame.Width="0.75591" HAlign="haRight" WordWrap="False" Text="[dsDATAСлучаи.&#34;PAYOUT_AMOUNT&#34;]" />
    </TfrxMasterData>
    <TfrxFooter Name="Totals" Top="185.19685" Width="1020.47244" Height="22.67717">
      <TfrxMemoView Name="TotalCount" Width="782.3622" Height="22.67717" Frame.Typ="15" Frame.Width="1.5" Font.Style="1" HAlign="haRight" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="Всего случаев: [COUNT(Cases)]" />
      <TfrxSysMemoView Name="TotalDamage" Left="782.3622" Width="120.94488" Height="22.67717" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Frame.Typ="15" Frame.Width="1.5" Font.Style="1" HAlign="haRight" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="[SUM(&#60;dsDATAСлучаи.&#34;DECLARED_DAMAGE&#34;&#62;,Cases)]" />
      <TfrxSysMemoView Name="TotalPayout" Left="903.30709" Width="117.16535" Height="22.67717" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Frame.Typ="15" Frame.Width="1.5" Font.Style="1" HAlign="haRight" VAlign="vaCenter" ParentFont="False" WordWrap="False" Text="[SUM(&#60;dsDATAСлучаи.&#34;PAYOUT_AMOUNT&#34;&#62;,Cases)]" />
    </TfrxFooter>
    <TfrxReportSummary Name="Signature" Top="230.55118" Width="1020.47244" Height="41.57483">
      <TfrxMemoView Name="Signed" Top="15.11811" Width="1020.47244" Height="22.67717" WordWrap="False" Text="Сформировал: [dsPARAMS.&#34;UserName&#34;]" />
    </TfrxReportSummary>
    <TfrxPageFooter Name="Footer" Top="294.80315" Width="1020.47244" Height="22.67717">
      <TfrxMemoView Name="PageNo" Width="1020.47244" Height="18.89764" Font.Height="-11" HAlign="haRight" ParentFont="False" WordWrap="False" Text="стр. [Page#] из [TotalPages#]" />
    </TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>
)xml";
}

std::string PolicyWorkbook() {
  const std::string ns = "http://schemas.openxmlformats.org/";
  std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><worksheet xmlns=\"" + ns +
                      "spreadsheetml/2006/main\"><sheetData>";
  sheet += "<row r=\"1\">" + Cell("A1", "Страховой полис №") + Cell("B1", "&lt;#FORM.CONTRACT_NUMBER&gt;") + "</row>";
  sheet += "<row r=\"2\">" + Cell("A2", "Дата подписания") + Cell("B2", "&lt;#FORM.SIGN_DATE&gt;") + "</row>";
  sheet += "<row r=\"3\">" + Cell("A3", "Страховая сумма") + Cell("B3", "&lt;#FORM.INSURED_AMOUNT&gt;") + "</row>";
  sheet += "<row r=\"4\">" + Cell("A4", "Страховая премия") + Cell("B4", "&lt;#FORM.PREMIUM&gt;") + "</row>";
  sheet += "<row r=\"6\">" + Cell("A6", "Объект страхования") + Cell("B6", "Стоимость") + Cell("C6", "Год выпуска") + "</row>";
  sheet += "<row r=\"7\">" + Cell("A7", "&lt;#INSURED_OBJECTS.OBJECT_DESCRIPTION&gt;") +
           Cell("B7", "&lt;#INSURED_OBJECTS.OBJECT_VALUE_AMOUNT&gt;") + Cell("C7", "&lt;#INSURED_OBJECTS.MANUFACTURE_YEAR&gt;") +
           "</row>";
  sheet += "</sheetData></worksheet>";
  const std::string rels = ns + "package/2006/relationships";
  return StoredZip({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Types xmlns=\"" + ns +
           "package/2006/content-types\"><Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
           "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
           "PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"},
      {"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Relationships xmlns=\"" + rels +
                          "\"><Relationship Id=\"rId1\" Type=\"" + ns +
                          "officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><workbook xmlns=\"" + ns +
                              "spreadsheetml/2006/main\" xmlns:r=\"" + ns +
                              "officeDocument/2006/relationships\"><sheets><sheet name=\"Полис\" sheetId=\"1\" "
                              "r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Relationships xmlns=\"" +
                                         rels + "\"><Relationship Id=\"rId1\" Type=\"" + ns +
                                         "officeDocument/2006/relationships/worksheet\" "
                                         "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet},
  });
}

}  // namespace serverdb::demo
