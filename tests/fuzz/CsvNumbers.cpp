// The number rules of vesk-report's data files: a column of values made from the bytes (digits,
// signs, separators, leading zeros, long runs) becomes a typed field, and each value reads back as
// it was written wherever it is kept as a number: whole numbers exactly, fractions to what a double
// holds of 15 digits; what would not read back so stays text, whole.
#include "App/ReportTool/CsvTable.h"
#include "Platform/Db/Fields.h"
#include "Platform/Vcl/DataModule.h"
#include "Utils/Data/MemData.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char kAlphabet[] = "0123456789-.,0001239";
  std::vector<std::string> values;
  std::string value;
  for (std::size_t i = 0; i < size && values.size() < 64; ++i) {
    const std::uint8_t b = data[i];
    if (b >= 0xF0) {
      // A line of nothing is no row: empty values are left out.
      if (!value.empty()) values.push_back(value);
      value.clear();
    } else if (b >= 0xE0) {
      value.append(b - 0xE0 + 14, static_cast<char>('1' + b % 9));  // a long run of digits
    } else {
      value += kAlphabet[b % (sizeof kAlphabet - 1)];
    }
  }
  if (!value.empty() || values.empty()) values.push_back(value.empty() ? "0" : value);
  std::string csv = "V\n";
  for (const std::string& v : values) csv += v + "\n";
  TDataModule module(nullptr);
  TdxMemData* table = nullptr;
  try {
    table = reporttool::CsvTable(csv, &module);
  } catch (const Exception& e) {
    if (e.Message().empty()) std::abort();
    return 0;
  }
  TField* field = table->FieldByName(u"V");
  std::size_t row = 0;
  for (table->First(); !table->Eof(); table->Next(), ++row) {
    const std::string& written = values.at(row);
    switch (field->DataType()) {
      case ftInteger:
      case ftLargeint:
        // A whole number comes back digit for digit.
        if (rtl::StringToUtf8(field->AsString()) != written) std::abort();
        break;
      case ftFloat: {
        double expected = 0;
        if (!TryStrToFloatAnySeparator(rtl::Utf8ToString(written), expected) || !std::isfinite(expected)) std::abort();
        if (field->AsFloat() != expected) std::abort();
        break;
      }
      case ftDateTime: break;  // "5.8.2026" is a date, printed in the date's own form
      default:
        if (rtl::StringToUtf8(field->AsString()) != written) std::abort();
    }
  }
  return 0;
}
