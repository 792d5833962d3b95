#pragma once
// What the external report benchmark's library does, in the client's process and in the host
// program alike: reads every row of a directory through the interface, each value as text and the
// numeric ones as numbers, and sums up what it read.

#include <vesk/external-report.h>

#include <cstring>

namespace bench {

struct TReadSum {
  long rows = 0;
  double numbers = 0;
  unsigned long textBytes = 0;
  bool ok = false;
};

inline TReadSum ReadAllRows(VeskDataModule* dataModule, const char* directory) {
  TReadSum sum;
  VeskResultSet* rows = nullptr;
  if (vesk_directory_rows(dataModule, directory, &rows) != VESK_OK) return sum;
  int columns = 0;
  vesk_result_column_count(rows, &columns);
  int types[16] = {};
  for (int c = 0; c < columns && c < 16; ++c) vesk_result_column_type(rows, c, &types[c]);
  for (int eof = 0; vesk_result_eof(rows, &eof) == VESK_OK && !eof; vesk_result_next(rows)) {
    for (int c = 0; c < columns && c < 16; ++c) {
      const char* text = nullptr;
      if (vesk_result_text(rows, c, &text) == VESK_OK) sum.textBytes += std::strlen(text);
      double number = 0;
      if (types[c] != VESK_TYPE_TEXT && vesk_result_number(rows, c, &number) == VESK_OK) sum.numbers += number;
    }
    ++sum.rows;
  }
  sum.ok = vesk_result_free(rows) == VESK_OK;
  return sum;
}

}  // namespace bench
