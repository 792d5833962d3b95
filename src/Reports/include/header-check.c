/* Compiled in every build: the public header must stand alone in strict C99. */
#include <vesk/external-report.h>

int vesk_header_check(VeskDynoformsStore* forms) {
  VeskResultSet* rows = 0;
  return vesk_table_rows(forms, "T", "", &rows) == VESK_OK ? vesk_api_version(forms) : 0;
}
