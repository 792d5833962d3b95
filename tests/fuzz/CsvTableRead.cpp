// vesk-report's data files come from anyone: any bytes either raise a Russian message or give an
// open table whose every row has a value or a null for every column.
#include "App/ReportTool/CsvTable.h"
#include "Platform/Vcl/DataModule.h"
#include "Utils/Data/MemData.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TDataModule module(nullptr);
  TdxMemData* table = nullptr;
  try {
    table = reporttool::CsvTable(std::string_view(reinterpret_cast<const char*>(data), size), &module);
  } catch (const Exception& e) {
    if (e.Message().empty()) std::abort();
    return 0;
  }
  if (!table->Active() || table->FieldCount() == 0) std::abort();
  for (table->First(); !table->Eof(); table->Next())
    for (int i = 0; i < table->FieldCount(); ++i) (void)table->Fields()->Fields(i)->AsString();
  return 0;
}
