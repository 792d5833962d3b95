// Filling an Excel 97-2003 (.xls) template with 10,000 insured objects into an .xls report: the
// template converted by LibreOffice, filled as .xlsx and converted back. Against the floor of the
// same three steps done plainly: soffice started from the shell for each conversion, with a profile
// of its own, and our .xlsx fill between them. Target: within 1.3x of the floor. Both sides wait for
// other processes, so both are timed on the wall clock, taking turns.
#include "support/Sizes.h"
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

void MakeData(TDataModule& module, int rows) {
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
  }
}

// One conversion as anyone would run it from a shell.
void Soffice(const std::string& folder, const std::string& format, const std::string& input) {
  const std::string command = "soffice --headless --norestore '-env:UserInstallation=file://" + folder +
                              "/profile' --convert-to '" + format + "' --outdir '" + folder + "/out' '" + input +
                              "' >/dev/null 2>&1";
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
  MakeData(module, rows);
  TXLSAdapter adapter;
  TFlexCelReport report;
  report.SetAdapter(&adapter);
  report.SetDataModule(&module);
  report.SetTemplate(rtl::Utf8ToString(kTemplate));
  const std::string output = folder + "/Реестр.xls";
  report.SetFileName(rtl::Utf8ToString(output));

  TFlexCelReport plain;
  plain.SetAdapter(&adapter);
  plain.SetDataModule(&module);
  plain.SetTemplate(rtl::Utf8ToString(folder + "/out/policy-formats.xlsx"));
  plain.SetFileName(rtl::Utf8ToString(folder + "/filled.xlsx"));
  const auto floor = [&] {
    Soffice(folder, "xlsx:Calc MS Excel 2007 XML", kTemplate);
    plain.Run();
    Soffice(folder, "xls:MS Excel 97", folder + "/filled.xlsx");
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
  state.counters["output_kb"] = static_cast<double>(std::filesystem::file_size(output)) / 1024;
  if (floorTime > 0) {
    state.counters["floor_s"] = floorTime / static_cast<double>(state.iterations());
    std::printf(
        "fill of %d rows from an .xls template into .xls: %.2fx LibreOffice's two conversions and the "
        ".xlsx fill (target: within 1.3x)\n",
        rows, work / floorTime);
  }
}
BENCHMARK(FillXlsTemplate)
    ->Arg(bench::Size(10000, 100))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(4));

}  // namespace
