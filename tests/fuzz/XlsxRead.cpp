// Template workbooks are outside input: a hostile body gives the reader's error, never a crash;
// what reads, fills (with data sets of its own tags) and writes reads back with the same sheets.
#include "Platform/Report/XlsxFill.h"
#include "Platform/Report/XlsxWorkbook.h"
#include "Platform/Vcl/DataModule.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  xlsx::TPackageLimits& limits = xlsx::PackageLimits();
  limits.MaxPartSize = std::size_t{1} << 20;
  limits.MaxTotalSize = std::size_t{4} << 20;
  limits.MaxParts = 200;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  xlsx::TWorkbook book;
  try {
    book = xlsx::TWorkbook::Read(bytes);
  } catch (const EXlsxError&) {
    return 0;
  }
  const std::size_t sheets = book.Sheets().size();
  TDataModule module;
  try {
    xlsx::FillWorkbook(book, &module, {});
  } catch (const EXlsxError&) {
    // a tag of a data set the module does not hold, or a sheet past its rows
  }
  std::string written;
  try {
    written = book.SaveToBytes(1);
  } catch (const EXlsxError&) {
    return 0;
  }
  xlsx::TWorkbook again = xlsx::TWorkbook::Read(written);
  if (again.Sheets().size() != sheets) std::abort();
  return 0;
}
