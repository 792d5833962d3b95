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
  return R"xml(<?xml version="1.0" encoding="UTF-8"?>
<PrintTemplate version="1">
  <Page name="Page1" width="209.97" height="296.97" orientation="portrait" leftMargin="15" topMargin="15" rightMargin="10" bottomMargin="10">
    <Band kind="ReportTitle" name="Title" height="80">
      <Text name="Caption" width="185" height="10" size="16" bold="1" align="center">Страховой полис № {dsCurrentForm.CONTRACT_NUMBER}</Text>
      <Text name="Signed" top="11" width="185" height="6" align="center">от {dsCurrentForm.SIGN_DATE} ({MonthToText(dsCurrentForm.SIGN_DATE)})</Text>
      <Line name="Rule" top="19" width="185" height="0" lineWidth="0.4"/>
      <Text name="ClientCaption" top="23" width="45" height="6" bold="1">Страхователь:</Text>
      <Text name="Client" left="45" top="23" width="140" height="6">{GetFieldByLink('CLIENTS', 'LAST_NAME', dsCurrentForm.CLIENT_ID, 0, 0) + ' ' + GetFieldByLink('CLIENTS', 'FIRST_NAME', dsCurrentForm.CLIENT_ID, 0, 0)}</Text>
      <Text name="AddressCaption" top="30" width="45" height="6" bold="1">Адрес:</Text>
      <Text name="Address" left="45" top="30" width="140" height="12" wordWrap="1">{GetClientAddress(dsCurrentForm.CLIENT_ID, 0, 0)}</Text>
      <Text name="PeriodCaption" top="43" width="45" height="6" bold="1">Срок действия:</Text>
      <Text name="Period" left="45" top="43" width="140" height="6">с {dsCurrentForm.START_AT} по {dsCurrentForm.END_AT}</Text>
      <Text name="AmountCaption" top="50" width="45" height="6" bold="1">Страховая сумма:</Text>
      <Text name="Amount" left="45" top="50" width="140" height="6">{dsCurrentForm.INSURED_AMOUNT}</Text>
      <Text name="PremiumCaption" top="57" width="45" height="6" bold="1">Страховая премия:</Text>
      <Text name="Premium" left="45" top="57" width="140" height="6">{dsCurrentForm.PREMIUM}</Text>
      <Text name="PremiumWords" left="45" top="63" width="140" height="12" size="9" italic="1" wordWrap="1">{ConvertAmountToText(dsCurrentForm.PREMIUM, 0, 250)}</Text>
    </Band>
    <Band kind="ColumnHeader" name="ObjectsHeader" height="7">
      <Text name="ObjectsCaption" width="120" height="7" bold="1" frame="1" valign="center">Объект страхования</Text>
      <Text name="ValueCaption" left="120" width="40" height="7" bold="1" frame="1" align="right" valign="center">Стоимость</Text>
      <Text name="YearCaption" left="160" width="25" height="7" bold="1" frame="1" align="right" valign="center">Год</Text>
    </Band>
    <Band kind="MasterData" name="Objects" height="7" dataSet="dsINSURED_OBJECTS">
      <Text name="Object" width="120" height="7" frame="1" valign="center">{dsINSURED_OBJECTS.OBJECT_DESCRIPTION}</Text>
      <Text name="Value" left="120" width="40" height="7" frame="1" align="right" valign="center">{dsINSURED_OBJECTS.OBJECT_VALUE_AMOUNT}</Text>
      <Text name="Year" left="160" width="25" height="7" frame="1" align="right" valign="center">{dsINSURED_OBJECTS.MANUFACTURE_YEAR}</Text>
    </Band>
    <Band kind="ReportSummary" name="Signatures" height="24">
      <Text name="Insurer" top="12" width="90" height="6">Страховщик: ____________________</Text>
      <Text name="Holder" left="95" top="12" width="90" height="6">Страхователь: ____________________</Text>
    </Band>
    <Band kind="PageFooter" name="Footer" height="7">
      <Text name="PageNo" width="185" height="6" size="8" align="right">стр. {Page} из {TotalPages}</Text>
    </Band>
  </Page>
</PrintTemplate>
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
