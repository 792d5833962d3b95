// Filling a spreadsheet template with 100,000 records of eight typed cells (texts, numbers, dates,
// with styles), against libxlsxwriter in its constant-memory mode writing the same cells with the
// same formats, both deflating at zlib's default level (6). Target: within 2x of the floor. Also
// at 10,000 rows, the larger printing its growth beside the floor's (RecordGrowth in Paired.h). Both
// workbooks must hold the same cells (read back with libzip and pugixml).
#include "support/Sizes.h"
#include "Paired.h"
#include "support/SameOutput.h"
#include "support/XlsxFloor.h"

#include "Platform/Report/FlexCelReport.h"
#include "Platform/Report/XlsxPackage.h"
#include "Platform/Report/XlsxWorkbook.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Vcl/DataModule.h"
#include "Utils/Data/MemData.h"

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The rows of the data: each run sets it from its argument before it asks for the data.
int rowCount = 100000;
const char* const kCities[] = {"Москва", "Санкт-Петербург", "Казань", "Новосибирск", "Екатеринбург",
                               "Нижний Новгород", "Самара", "Омск", "Ростов-на-Дону", "Уфа"};

struct TRecords {
  std::vector<std::string> names, cities, notes;
  std::vector<int> numbers;
  std::vector<double> sums, rates, signedOn, paidAt;
};

struct TData {
  TRecords plain;
  TDataModule module;
  bench::TempFolder files{"vesk-bench-xlsx"};
  const std::string& folder = files.Path();
  std::string templatePath;

  TData() {
    auto* ds = new TdxMemData(&module);
    ds->SetName(u"DATA");
    const std::pair<const char16_t*, TFieldType> fields[] = {
        {u"NAME", ftString}, {u"CITY", ftString}, {u"NUM", ftInteger}, {u"SUM", ftFloat},
        {u"RATE", ftFloat},  {u"SIGNED", ftDate}, {u"PAID", ftDateTime}, {u"NOTE", ftString}};
    for (const auto& [name, type] : fields) {
      TField* f = db::CreateField(type, ds);
      f->SetFieldName(name);
      if (type == ftString) f->SetSize(60);
      f->SetDataSet(ds);
    }
    ds->Open();
    const TDateTime base = EncodeDate(2020, 1, 1);
    for (int i = 0; i < rowCount; ++i) {
      plain.names.push_back("Клиент " + std::to_string(100000 + i));
      plain.cities.push_back(kCities[i % 10]);
      plain.numbers.push_back(i * 7 % 100003);
      plain.sums.push_back(1000.0 + i * 0.25);
      plain.rates.push_back(0.015 * (i % 40));
      plain.signedOn.push_back(base + i % 1500);
      plain.paidAt.push_back(base + i % 1500 + (i % 96) / 96.0);
      plain.notes.push_back(i % 3 == 0 ? "Договор продлен" : "Оплата по счету " + std::to_string(i));
      ds->Append();
      ds->Fields()->Fields(1)->SetAsString(rtl::Utf8ToString(plain.names.back()));
      ds->Fields()->Fields(2)->SetAsString(rtl::Utf8ToString(plain.cities.back()));
      ds->Fields()->Fields(3)->SetAsVariant(plain.numbers.back());
      ds->Fields()->Fields(4)->SetAsVariant(plain.sums.back());
      ds->Fields()->Fields(5)->SetAsVariant(plain.rates.back());
      ds->Fields()->Fields(6)->SetAsVariant(Variant::FromDateTime(plain.signedOn.back()));
      ds->Fields()->Fields(7)->SetAsVariant(Variant::FromDateTime(plain.paidAt.back()));
      ds->Fields()->Fields(8)->SetAsString(rtl::Utf8ToString(plain.notes.back()));
      ds->Post();
    }
    templatePath = folder + "/template.xls";
    std::ofstream(templatePath, std::ios::binary) << TemplateBytes();
  }

  // A header row in bold and a band row of eight tags with a format each.
  static std::string TemplateBytes() {
    const std::string ns = "http://schemas.openxmlformats.org/";
    std::vector<xlsx::TPart> parts;
    parts.push_back({"[Content_Types].xml",
                     "<Types xmlns=\"" + ns + "package/2006/content-types\"><Default Extension=\"rels\" "
                     "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
                     "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
                     "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                     "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
                     "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                     "<Override PartName=\"/xl/styles.xml\" "
                     "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>"});
    parts.push_back({"_rels/.rels", "<Relationships xmlns=\"" + ns + "package/2006/relationships\"><Relationship Id=\"r1\" Type=\"" +
                                        ns + "officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
    parts.push_back({"xl/workbook.xml", "<workbook xmlns=\"" + ns + "spreadsheetml/2006/main\" xmlns:r=\"" + ns +
                                            "officeDocument/2006/relationships\"><sheets><sheet name=\"Лист1\" sheetId=\"1\" "
                                            "r:id=\"r1\"/></sheets></workbook>"});
    parts.push_back({"xl/_rels/workbook.xml.rels",
                     "<Relationships xmlns=\"" + ns + "package/2006/relationships\"><Relationship Id=\"r1\" Type=\"" + ns +
                         "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship "
                         "Id=\"r2\" Type=\"" + ns + "officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/></Relationships>"});
    parts.push_back({"xl/styles.xml",
                     "<styleSheet xmlns=\"" + ns + "spreadsheetml/2006/main\"><numFmts count=\"3\"><numFmt numFmtId=\"164\" "
                     "formatCode=\"#,##0.00\"/><numFmt numFmtId=\"165\" formatCode=\"dd.mm.yyyy\"/><numFmt numFmtId=\"166\" "
                     "formatCode=\"dd.mm.yyyy hh:mm\"/></numFmts><fonts count=\"2\"><font><sz val=\"11\"/><name "
                     "val=\"Calibri\"/></font><font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts><fills "
                     "count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
                     "patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border><left/><right/><top/><bottom/>"
                     "<diagonal/></border></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
                     "borderId=\"0\"/></cellStyleXfs><cellXfs count=\"5\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
                     "borderId=\"0\" xfId=\"0\"/><xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                     "applyFont=\"1\"/><xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                     "applyNumberFormat=\"1\"/><xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                     "applyNumberFormat=\"1\"/><xf numFmtId=\"166\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                     "applyNumberFormat=\"1\"/></cellXfs></styleSheet>"});
    std::string sheet = "<worksheet xmlns=\"" + ns + "spreadsheetml/2006/main\"><sheetData><row r=\"1\">";
    const char* headers[] = {"Клиент", "Город", "Номер", "Сумма", "Ставка", "Подписан", "Оплачен", "Примечание"};
    for (int c = 0; c < 8; ++c)
      sheet += "<c r=\"" + xlsx::CellName(c, 1) + "\" s=\"1\" t=\"inlineStr\"><is><t>" + headers[c] + "</t></is></c>";
    sheet += "</row><row r=\"2\">";
    const char* tags[] = {"NAME", "CITY", "NUM", "SUM", "RATE", "SIGNED", "PAID", "NOTE"};
    const int styles[] = {1, 0, 0, 2, 2, 3, 4, 0};
    for (int c = 0; c < 8; ++c)
      sheet += "<c r=\"" + xlsx::CellName(c, 2) + "\" s=\"" + std::to_string(styles[c]) +
               "\" t=\"inlineStr\"><is><t>&lt;#DATA." + tags[c] + "&gt;</t></is></c>";
    sheet += "</row></sheetData></worksheet>";
    parts.push_back({"xl/worksheets/sheet1.xml", sheet});
    return xlsx::PackageBytes(parts);
  }
};

TData& Data() {
  static std::map<int, std::unique_ptr<TData>> data;
  auto& d = data[rowCount];
  if (d == nullptr) d = std::make_unique<TData>();
  return *d;
}

void WriteWithLibxlsxwriter(const TRecords& r, const std::string& path) {
  bench::XlsxFloorBook book(path);
  lxw_worksheet* sheet = book.sheet;
  lxw_format* money = book.NumberFormat("#,##0.00");
  lxw_format* date = book.NumberFormat("dd.mm.yyyy");
  lxw_format* stamp = book.NumberFormat("dd.mm.yyyy hh:mm");
  const char* headers[] = {"Клиент", "Город", "Номер", "Сумма", "Ставка", "Подписан", "Оплачен", "Примечание"};
  for (lxw_col_t c = 0; c < 8; ++c) worksheet_write_string(sheet, 0, c, headers[c], book.bold);
  for (int i = 0; i < rowCount; ++i) {
    const lxw_row_t row = static_cast<lxw_row_t>(i + 1);
    const auto at = static_cast<std::size_t>(i);
    worksheet_write_string(sheet, row, 0, r.names[at].c_str(), book.bold);
    worksheet_write_string(sheet, row, 1, r.cities[at].c_str(), nullptr);
    worksheet_write_number(sheet, row, 2, r.numbers[at], nullptr);
    worksheet_write_number(sheet, row, 3, r.sums[at], money);
    worksheet_write_number(sheet, row, 4, r.rates[at], money);
    worksheet_write_number(sheet, row, 5, r.signedOn[at], date);
    worksheet_write_number(sheet, row, 6, r.paidAt[at], stamp);
    worksheet_write_string(sheet, row, 7, r.notes[at].c_str(), nullptr);
  }
}

void FillRows(benchmark::State& state) {
  rowCount = static_cast<int>(state.range(0));
  TData& d = Data();
  TXLSAdapter adapter;
  TFlexCelReport report;
  report.SetAdapter(&adapter);
  report.SetDataModule(&d.module);
  report.SetTemplate(rtl::Utf8ToString(d.templatePath));
  report.SetFileName(rtl::Utf8ToString(d.folder + "/report.xls"));
  const std::string floorPath = d.folder + "/floor.xlsx";
  bench::Paired paired(state);
  paired.Floor("libxlsxwriter", [&] { WriteWithLibxlsxwriter(d.plain, floorPath); });
  paired.WarmUp();
  const double ratio = paired.Run([&] { report.Run(); });
  if (!std::filesystem::exists(floorPath)) WriteWithLibxlsxwriter(d.plain, floorPath);
  bench::FailOnDifference(state, bench::SameSheetCells(d.folder + "/report.xls", floorPath));
  state.counters["output_kb"] = static_cast<double>(std::filesystem::file_size(d.folder + "/report.xls")) / 1024;
  state.counters["floor_kb"] = static_cast<double>(std::filesystem::file_size(floorPath)) / 1024;
  bench::RecordGrowth(state, "FillRows", rowCount, paired.WorkSeconds(), paired.FloorSeconds());
  if (!state.error_occurred())
    std::printf("fill of %d rows: %.2fx libxlsxwriter (target: within 2x)\n", rowCount, ratio);
}
BENCHMARK(FillRows)
    ->Arg(bench::Size(10000, 100))
    ->Arg(bench::Size(100000, 500))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(3));

}  // namespace
