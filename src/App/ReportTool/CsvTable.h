#pragma once
// A CSV file as a memory table: the first row names the fields, the rest are records.

#include "Platform/Rtl/Strings.h"

#include <string_view>
#include <vector>

class TComponent;
class TdxMemData;

namespace reporttool {

// The limits a data file is held to before anything is built from it.
inline constexpr std::size_t kMaxCsvBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxCsvFields = 1000;
inline constexpr std::size_t kMaxCsvValueLength = 65536;

// Rows of UTF-8 text (a byte-order mark is skipped), separated by ',', ';' or a tab: whichever the
// first row has most of outside quotes. Quoted fields may hold separators, line breaks and doubled
// quotes. Raises Exception with a Russian message naming the line for malformed input.
std::vector<std::vector<String>> ReadCsv(std::string_view bytes);

// An open table with a field per column of the first row. A column whose every value is a whole
// number becomes an integer field (a float one past 32 bits, a large integer one past 15 digits), a number with a decimal comma
// or dot a float one, a date (dd.mm.yyyy or yyyy-mm-dd, with a time or without) a date-time one,
// anything else text; an empty value is Null. A number is kept as a number only where a double
// holds it exactly as written (whole numbers to 2^53, 15 significant digits): longer ones stay
// text, as do numbers with leading zeros, so that card numbers, accounts and codes print whole.
TdxMemData* CsvTable(std::string_view bytes, TComponent* owner);

}  // namespace reporttool
