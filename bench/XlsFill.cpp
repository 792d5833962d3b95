// Filling an Excel 97-2003 (.xls) template with 10,000 insured objects into an .xls report: the
// template converted by LibreOffice, filled as .xlsx and converted back. Against the floor of the
// same three steps done plainly: soffice started from the shell for each conversion, with a profile
// of its own, and between them libxlsxwriter writing the filled sheet (the template's texts, the
// contract's values, a row an object and the total's formula, in the template's number formats).
// The floor leaves out reading the converted template: it knows the template's few cells, where
// the work finds its tags and keeps each cell's format. Target: within 1.3x of the floor. Both
// sides wait for other processes, so both are timed on the wall clock, taking turns. Once a run
// the report, converted back to .xlsx, must hold the cells of the sheet the floor wrote.
#include "support/Sizes.h"
#include "support/SameOutput.h"
#include "support/XlsxFloor.h"

#include "Platform/Report/FlexCelReport.h"
#include "Platform/Report/XlsConvert.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Vcl/DataModule.h"
#include "Utils/Data/MemData.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kTemplate = std::string(VESK_FIXTURES) + "/Reports/policy-formats.xls";

TdxMemData* Table(TComponent* owner, const char16_t* name,
                  std::initializer_list<std::pair<const char16_t*, TFieldType>> fields) {
  auto* ds = new TdxMemData(owner);
  ds->SetName(name);
  for (const auto& [field, type] : fields) {
    TField* f = db::CreateField(type, ds);
    f->SetFieldName(field);
    if (type == ftString) f->SetSize(60);
    f->SetDataSet(ds);
  }
  ds->Open();
  return ds;
}

// The same values for the floor.
struct PlainData {
  std::string number = "ДС-2024000";
  double signedOn = 0, insured = 1500000;
  std::vector<std::string> descriptions;
  std::vector<double> values;
  std::vector<int> years;
};

PlainData MakeData(TDataModule& module, int rows) {
  PlainData plain;
  plain.signedOn = EncodeDate(2024, 3, 5);
  TdxMemData* form =
      Table(&module, u"FORM", {{u"CONTRACT_NUMBER", ftString}, {u"SIGN_DATE", ftDate}, {u"INSURED_AMOUNT", ftFloat}});
  form->Append();
  form->FieldByName(u"CONTRACT_NUMBER")->SetAsString(u"ДС-2024000");
  form->FieldByName(u"SIGN_DATE")->SetAsFloat(EncodeDate(2024, 3, 5));
  form->FieldByName(u"INSURED_AMOUNT")->SetAsFloat(1500000);
  form->Post();
  TdxMemData* objects =
      Table(&module, u"INSURED_OBJECTS",
            {{u"OBJECT_DESCRIPTION", ftString}, {u"OBJECT_VALUE_AMOUNT", ftFloat}, {u"MANUFACTURE_YEAR", ftInteger}});
  for (int i = 0; i < rows; ++i) {
    objects->Append();
    objects->FieldByName(u"OBJECT_DESCRIPTION")->SetAsString(u"Автомобиль № " + IntToStr(i + 1));
    objects->FieldByName(u"OBJECT_VALUE_AMOUNT")->SetAsFloat(100000 + i * 17.25);
    objects->FieldByName(u"MANUFACTURE_YEAR")->SetAsInteger(1990 + i % 35);
    objects->Post();
    plain.descriptions.push_back("Автомобиль № " + std::to_string(i + 1));
    plain.values.push_back(100000 + i * 17.25);
    plain.years.push_back(1990 + i % 35);
  }
  return plain;
}

// The filled sheet as libxlsxwriter writes it, in the template's layout.
void WriteFilled(const PlainData& d, const std::string& path) {
  bench::XlsxFloorBook book(path);
  lxw_worksheet* sheet = book.sheet;
  lxw_format* money = book.NumberFormat("#,##0.00");
  lxw_format* date = book.NumberFormat("dd.mm.yyyy");
  worksheet_write_string(sheet, 0, 0, "Страховой полис №", nullptr);
  worksheet_write_string(sheet, 0, 1, d.number.c_str(), nullptr);
  worksheet_write_string(sheet, 1, 0, "Дата подписания", nullptr);
  worksheet_write_number(sheet, 1, 1, d.signedOn, date);
  worksheet_write_string(sheet, 2, 0, "Страховая сумма", nullptr);
  worksheet_write_number(sheet, 2, 1, d.insured, money);
  worksheet_write_string(sheet, 4, 0, "Объекты страхования", nullptr);
  worksheet_write_string(sheet, 5, 0, "Объект", nullptr);
  worksheet_write_string(sheet, 5, 1, "Стоимость", nullptr);
  worksheet_write_string(sheet, 5, 2, "Год выпуска", nullptr);
  lxw_row_t row = 6;
  for (std::size_t i = 0; i < d.values.size(); ++i, ++row) {
    worksheet_write_string(sheet, row, 0, d.descriptions[i].c_str(), nullptr);
    worksheet_write_number(sheet, row, 1, d.values[i], money);
    worksheet_write_number(sheet, row, 2, d.years[i], nullptr);
  }
  double total = 0;
  for (const double v : d.values) total += v;
  worksheet_write_string(sheet, row, 0, "Итого", nullptr);
  worksheet_write_formula_num(sheet, row, 1, ("=SUM(B6:B" + std::to_string(row) + ")").c_str(), money, total);
  worksheet_write_string(sheet, row + 1, 0, "Подпись страхователя", nullptr);
}

// One conversion as anyone would run it from a shell.
void Soffice(const std::string& folder, const std::string& format, std::initializer_list<std::string> inputs) {
  std::string command = "soffice --headless --norestore '-env:UserInstallation=file://" + folder +
                        "/profile' --convert-to '" + format + "' --outdir '" + folder + "/out'";
  for (const std::string& input : inputs) command += " '" + input + "'";
  command += " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw Exception(u"soffice failed");
  std::filesystem::remove_all(folder + "/profile");
}

double Seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void FillXlsTemplate(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  if (xlsx::FindOfficeProgram({}).empty()) {
    state.SkipWithError("LibreOffice is not installed (scripts/install-deps)");
    return;
  }
  bench::TempFolder files("vesk-bench-xls");
  const std::string& folder = files.Path();
  TDataModule module(nullptr);
  const PlainData plainData = MakeData(module, rows);
  TXLSAdapter adapter;
  // The user's bound on a conversion is for a desktop waiting on a stuck office; here a conversion
  // slowed by a busy machine is still the work measured, not a failure of it.
  adapter.SetConversionTimeoutMs(bench::kConversionTimeoutMs);
  TFlexCelReport report;
  report.SetAdapter(&adapter);
  report.SetDataModule(&module);
  report.SetTemplate(rtl::Utf8ToString(kTemplate));
  const std::string output = folder + "/Реестр.xls";
  report.SetFileName(rtl::Utf8ToString(output));

  const auto floor = [&] {
    Soffice(folder, "xlsx:Calc MS Excel 2007 XML", {kTemplate});
    WriteFilled(plainData, folder + "/filled.xlsx");
    Soffice(folder, "xls:MS Excel 97", {folder + "/filled.xlsx"});
  };

  double work = 0, floorTime = 0;
  bool workFirst = true;
  for (auto _ : state) {
    double w = 0, f = 0;
    // A short run checks the work alone: each conversion costs seconds.
    if (workFirst) {
      w = Seconds([&] { report.Run(); });
      if (!bench::Short()) f = Seconds(floor);
    } else {
      if (!bench::Short()) f = Seconds(floor);
      w = Seconds([&] { report.Run(); });
    }
    workFirst = !workFirst;
    work += w;
    floorTime += f;
    state.SetIterationTime(w);
  }
  std::ifstream in(output, std::ios::binary);
  char head[4] = {};
  in.read(head, 4);
  if (xlsx::WorkbookKindOf(std::string_view(head, 4)) != xlsx::TWorkbookKind::Xls) {
    state.SkipWithError("the report is no Excel 97-2003 workbook");
    return;
  }
  // The report read back as .xlsx (LibreOffice works out its total's formula on the way) against the
  // sheet the floor wrote before its last conversion, which only changes the file's format.
  if (floorTime == 0) WriteFilled(plainData, folder + "/filled.xlsx");
  Soffice(folder, "xlsx:Calc MS Excel 2007 XML", {output});
  bench::FailOnDifference(state, bench::SameSheetCells(folder + "/out/Реестр.xlsx", folder + "/filled.xlsx"));
  state.counters["output_kb"] = static_cast<double>(std::filesystem::file_size(output)) / 1024;
  if (floorTime > 0) {
    state.counters["floor_s"] = floorTime / static_cast<double>(state.iterations());
    std::printf(
        "fill of %d rows from an .xls template into .xls: %.2fx LibreOffice's two conversions and "
        "libxlsxwriter's sheet (target: within 1.3x)\n",
        rows, work / floorTime);
  }
}
BENCHMARK(FillXlsTemplate)
    ->Arg(bench::Size(10000, 100))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(4));

}  // namespace
