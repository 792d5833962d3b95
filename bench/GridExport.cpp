// Exporting a grid of 100,000 rows and ten columns (two of them currency) to .xlsx, against
// libxlsxwriter writing the same typed cells with the same formats directly, in its constant-memory
// mode as the export uses it. Target: within 2x of the floor. Also at 10,000 rows, the larger
// printing its growth beside the floor's (RecordGrowth in Paired.h). Both workbooks must hold the
// same cells (read back with libzip and pugixml).
#include "support/Sizes.h"
#include "Paired.h"
#include "support/SameOutput.h"
#include "support/XlsxFloor.h"

#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxGridExport.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Vcl/Forms.h"
#include "Utils/Data/MemData.h"

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The rows of the data: each run sets it from its argument before it asks for the data.
int rowCount = 100000;
const char* const kCities[] = {"Алматы", "Астана", "Шымкент", "Караганда", "Актобе",
                               "Тараз", "Павлодар", "Усть-Каменогорск", "Семей", "Атырау"};

struct TColumn {
  const char16_t* field;
  TFieldType type;
};
const TColumn kColumns[] = {{u"ID", ftInteger},      {u"NAME", ftString},  {u"CITY", ftString},   {u"POLICY", ftString},
                            {u"PREMIUM", ftFloat},   {u"AMOUNT", ftFloat}, {u"SIGNED", ftDate},   {u"RATE", ftFloat},
                            {u"PAYMENTS", ftInteger}, {u"NOTE", ftString}};

struct TData {
  std::unique_ptr<TForm> form = std::make_unique<TForm>(nullptr);
  TdxMemData* table = new TdxMemData(form.get());
  TcxGrid* grid = new TcxGrid(form.get());
  bench::TempFolder files{"vesk-bench-export"};
  const std::string& folder = files.Path();
  // The same values for the floor.
  std::vector<std::string> names, cities, policies, notes;
  std::vector<double> premiums, amounts, signedOn, rates;
  std::vector<int> ids, payments;

  TData() {
    for (const TColumn& c : kColumns) {
      TField* f = db::CreateField(c.type, table);
      f->SetFieldName(c.field);
      if (c.type == ftString) f->SetSize(80);
      f->SetDataSet(table);
    }
    table->Open();
    table->DisableControls();
    const TDateTime base = EncodeDate(2020, 1, 1);
    TField* f[10];
    for (int c = 0; c < 10; ++c) f[c] = table->FieldByName(kColumns[c].field);
    for (int i = 0; i < rowCount; ++i) {
      ids.push_back(i + 1);
      names.push_back("Клиент " + std::to_string(100000 + i));
      cities.push_back(kCities[i % 10]);
      policies.push_back("Д-" + std::to_string(2020000 + i));
      premiums.push_back((i * 37 % 100000) / 4.0);
      amounts.push_back(static_cast<double>((i * 13 % 997) * 1000));
      signedOn.push_back(base + i % 1500);
      rates.push_back((i % 50) / 1000.0);
      payments.push_back(1 + i % 12);
      notes.push_back(i % 3 == 0 ? "договор продлен" : "новый договор");
      table->Append();
      f[0]->SetAsInteger(ids.back());
      f[1]->SetAsString(rtl::Utf8ToString(names.back()));
      f[2]->SetAsString(rtl::Utf8ToString(cities.back()));
      f[3]->SetAsString(rtl::Utf8ToString(policies.back()));
      f[4]->SetAsFloat(premiums.back());
      f[5]->SetAsFloat(amounts.back());
      f[6]->SetAsDateTime(signedOn.back());
      f[7]->SetAsFloat(rates.back());
      f[8]->SetAsInteger(payments.back());
      f[9]->SetAsString(rtl::Utf8ToString(notes.back()));
      table->Post();
    }
    table->EnableControls();
    table->First();
    auto* source = new TDataSource(form.get());
    source->SetDataSet(table);
    auto* view = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
    grid->Levels()->Add()->SetGridView(view);
    view->DataController()->SetDataSource(source);
    for (const TColumn& c : kColumns) {
      TcxGridColumn* column = view->CreateColumn();
      column->DataBinding()->SetFieldName(c.field);
      column->SetCaption(c.field);
    }
    for (int i : {4, 5}) {
      view->Columns(i)->SetPropertiesClass(&TcxCurrencyEditProperties::StaticClass());
      static_cast<TcxCurrencyEditProperties*>(view->Columns(i)->Properties())->SetDisplayFormat(u"0.00##");
    }
  }
};

TData& Data() {
  static std::map<int, std::unique_ptr<TData>> data;
  auto& d = data[rowCount];
  if (d == nullptr) d = std::make_unique<TData>();
  return *d;
}

void WriteDirectly(const TData& d, const std::string& path) {
  bench::XlsxFloorBook book(path);
  lxw_worksheet* sheet = book.sheet;
  lxw_format* money = book.NumberFormat("0.00##");
  lxw_format* date = book.NumberFormat("dd.mm.yyyy");
  for (lxw_col_t c = 0; c < 10; ++c) {
    worksheet_set_column(sheet, c, c, 64 / 7.0, nullptr);
    worksheet_write_string(sheet, 0, c, rtl::StringToUtf8(kColumns[c].field).c_str(), book.bold);
  }
  for (int i = 0; i < rowCount; ++i) {
    const lxw_row_t r = static_cast<lxw_row_t>(i + 1);
    const auto at = static_cast<std::size_t>(i);
    worksheet_write_number(sheet, r, 0, d.ids[at], nullptr);
    worksheet_write_string(sheet, r, 1, d.names[at].c_str(), nullptr);
    worksheet_write_string(sheet, r, 2, d.cities[at].c_str(), nullptr);
    worksheet_write_string(sheet, r, 3, d.policies[at].c_str(), nullptr);
    worksheet_write_number(sheet, r, 4, d.premiums[at], money);
    worksheet_write_number(sheet, r, 5, d.amounts[at], money);
    worksheet_write_number(sheet, r, 6, d.signedOn[at], date);
    worksheet_write_number(sheet, r, 7, d.rates[at], nullptr);
    worksheet_write_number(sheet, r, 8, d.payments[at], nullptr);
    worksheet_write_string(sheet, r, 9, d.notes[at].c_str(), nullptr);
  }
}

void ExportRows(benchmark::State& state) {
  rowCount = static_cast<int>(state.range(0));
  TData& d = Data();
  const std::string floorPath = d.folder + "/floor.xlsx";
  const String exportPath = rtl::Utf8ToString(d.folder + "/export.xlsx");
  bench::Paired paired(state);
  paired.Floor("libxlsxwriter", [&] { WriteDirectly(d, floorPath); });
  paired.WarmUp();
  const double ratio = paired.Run([&] { ExportGridToXLSX(exportPath, d.grid, true, true, true, String()); });
  if (!std::filesystem::exists(floorPath)) WriteDirectly(d, floorPath);
  bench::FailOnDifference(state, bench::SameSheetCells(rtl::StringToUtf8(exportPath), floorPath));
  state.counters["output_kb"] = static_cast<double>(std::filesystem::file_size(rtl::StringToUtf8(exportPath))) / 1024;
  state.counters["floor_kb"] = static_cast<double>(std::filesystem::file_size(floorPath)) / 1024;
  bench::RecordGrowth(state, "ExportRows", rowCount, paired.WorkSeconds(), paired.FloorSeconds());
  if (!state.error_occurred())
    std::printf("grid export of %d rows: %.2fx libxlsxwriter (target: within 2x)\n", rowCount, ratio);
}
BENCHMARK(ExportRows)
    ->Arg(bench::Size(10000, 100))
    ->Arg(bench::Size(100000, 500))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(3));

}  // namespace
