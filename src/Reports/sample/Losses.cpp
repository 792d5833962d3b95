// A sample external report library, the one the demo's "Сводный отчет по убыткам" names: it reads
// the insurance cases through the program, writes a summary of declared damage and payouts by
// status into a text file and has the program open it.
//
// Build it against the installed header:
//   c++ -shared -fPIC -o losses.so Losses.cpp $(pkg-config --cflags vesk-external-report)
//
// It keeps no state (the program unloads it after every call) and notes each call in its log:
// $VESK_LOSSES_LOG, else "losses.log" beside the library.

#include <vesk/external-report.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#define LOSSES_EXPORT extern "C" __attribute__((visibility("default")))
#ifndef LOSSES_VARIANT
#define LOSSES_VARIANT "losses"
#endif

namespace {

std::string LogPath() {
  if (const char* path = std::getenv("VESK_LOSSES_LOG"); path != nullptr && *path != '\0') return path;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&LogPath), &info) != 0 && info.dli_fname != nullptr) {
    const std::string library = info.dli_fname;
    const std::size_t slash = library.rfind('/');
    if (slash != std::string::npos) return library.substr(0, slash + 1) + "losses.log";
  }
  return "losses.log";
}

__attribute__((format(printf, 1, 2))) void Record(const char* format, ...) {
  std::FILE* log = std::fopen(LogPath().c_str(), "a");
  if (log == nullptr) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
  std::fputc('\n', log);
  std::fclose(log);
}

__attribute__((constructor)) void Loaded() { Record("load %s", LOSSES_VARIANT); }
__attribute__((destructor)) void Unloaded() { Record("unload %s", LOSSES_VARIANT); }

// "1234567.5" as "1 234 567,50".
std::string Amount(double value) {
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.2f", value < 0 ? -value : value);
  std::string whole(digits, std::string(digits).find('.'));
  std::string out;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ' ';
    out += whole[i];
  }
  return (value < 0 ? "-" : "") + out + "," + (std::string(digits).substr(std::string(digits).find('.') + 1));
}

// A cell of the table, padded to a width in characters (the text is UTF-8).
std::string Cell(const std::string& text, std::size_t width, bool right) {
  std::size_t characters = 0;
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  const std::string pad(characters < width ? width - characters : 0, ' ');
  return right ? pad + text : text + pad;
}

std::string Line(const std::string& name, const std::string& cases, const std::string& declared, const std::string& paid) {
  return Cell(name, 24, false) + " " + Cell(cases, 8, true) + " " + Cell(declared, 20, true) + " " + Cell(paid, 20, true) +
         "\n";
}

// Tells the user what failed, as the program gave it, and notes it.
void Refused(const void* handle, const char* what) {
  const char* reason = vesk_last_error(handle);
  Record("%s: %s", what, reason);
  const std::string text = std::string(what) + ": " + reason;
  vesk_message(handle, "Сводный отчет по убыткам", text.c_str(), VESK_MESSAGE_ERROR);
}

struct Totals {
  int cases = 0;
  double declared = 0;
  double paid = 0;
};

}  // namespace

#ifndef LOSSES_WITHOUT_DATA_MODULE
LOSSES_EXPORT void SetDataModule(VeskDataModule* dataModule) {
  Record("SetDataModule %p", static_cast<void*>(dataModule));
}
#endif

LOSSES_EXPORT void LossReportSettings(VeskDynoformsStore* dynoforms, double* reportId) {
  Record("LossReportSettings %p %g", static_cast<void*>(dynoforms), reportId != nullptr ? *reportId : -1.0);
}

LOSSES_EXPORT void BuildLossReport(VeskDynoformsStore* dynoforms, VeskReportsStore* reports, double* reportId) {
  Record("BuildLossReport %p %p %g", static_cast<void*>(dynoforms), static_cast<void*>(reports),
         reportId != nullptr ? *reportId : -1.0);
  if (vesk_require_api(dynoforms, VESK_EXTERNAL_REPORT_API) != VESK_OK) {
    Refused(dynoforms, "Программа не подходит");
    return;
  }
  // A filter of the entry's own, when an office has added one ("Filter"), else every case.
  const char* filter = "";
  int parameters = 0;
  vesk_report_parameter_count(dynoforms, &parameters);
  for (int i = 0; i < parameters; ++i) {
    const char* name = nullptr;
    const char* value = nullptr;
    if (vesk_report_parameter(dynoforms, i, &name, &value) == VESK_OK && std::string(name) == "Filter") filter = value;
  }
  std::string condition = filter;

  VeskResultSet* cases = nullptr;
  if (vesk_progress(dynoforms, "Чтение страховых случаев…", -1) == VESK_ERROR_CANCELLED) return;
  if (vesk_table_rows(dynoforms, "INSURANCE_CASES", condition.c_str(), &cases) != VESK_OK) {
    Refused(dynoforms, "Страховые случаи не прочитаны");
    return;
  }
  int status = 0, declared = 0, paid = 0, count = 0;
  if (vesk_result_column_index(cases, "CASE_STATUS", &status) != VESK_OK ||
      vesk_result_column_index(cases, "DECLARED_DAMAGE", &declared) != VESK_OK ||
      vesk_result_column_index(cases, "PAYOUT_AMOUNT", &paid) != VESK_OK) {
    Refused(dynoforms, "Нет нужных колонок");
    vesk_result_free(cases);
    return;
  }
  vesk_result_row_count(cases, &count);
  std::map<std::string, Totals> byStatus;
  Totals all;
  int row = 0;
  for (int eof = 0; vesk_result_eof(cases, &eof) == VESK_OK && !eof; vesk_result_next(cases), ++row) {
    if (row % 50 == 0 && vesk_progress(dynoforms, "Подсчет убытков…", count > 0 ? double(row) / count : 0) ==
                             VESK_ERROR_CANCELLED) {
      vesk_result_free(cases);
      Record("cancelled");
      return;
    }
    const char* name = "";
    vesk_result_text(cases, status, &name);
    double value = 0;
    Totals& t = byStatus[*name != '\0' ? name : "Без статуса"];
    ++t.cases;
    ++all.cases;
    if (vesk_result_number(cases, declared, &value) == VESK_OK) {
      t.declared += value;
      all.declared += value;
    }
    if (vesk_result_number(cases, paid, &value) == VESK_OK) {
      t.paid += value;
      all.paid += value;
    }
  }
  vesk_result_free(cases);
  vesk_progress_end(dynoforms);

  const char* folder = nullptr;
  const char* user = "";
  if (vesk_temp_folder(dynoforms, &folder) != VESK_OK) {
    Refused(dynoforms, "Нет папки для отчета");
    return;
  }
  const std::string path = std::string(folder) + "Сводный отчет по убыткам.txt";
  vesk_user_name(dynoforms, &user);
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) {
    vesk_message(dynoforms, "Сводный отчет по убыткам", ("Не удалось записать " + path).c_str(), VESK_MESSAGE_ERROR);
    return;
  }
  std::fprintf(out, "Сводный отчет по убыткам\n");
  if (!condition.empty()) std::fprintf(out, "Отбор: %s\n", condition.c_str());
  std::fprintf(out, "Составил: %s\n\n", user);
  std::fputs(Line("Статус", "Случаев", "Заявленный ущерб", "Выплачено").c_str(), out);
  for (const auto& [name, t] : byStatus)
    std::fputs(Line(name, std::to_string(t.cases), Amount(t.declared), Amount(t.paid)).c_str(), out);
  std::fputs(Line("Итого", std::to_string(all.cases), Amount(all.declared), Amount(all.paid)).c_str(), out);
  std::fclose(out);
  Record("report %d cases, declared %.2f, paid %.2f", all.cases, all.declared, all.paid);
  if (vesk_open_file(dynoforms, path.c_str()) != VESK_OK) Refused(dynoforms, "Отчет не открыт");
}

// A report that fails: its error is the program's to show.
LOSSES_EXPORT void FailingLossReport(VeskDynoformsStore*, VeskReportsStore*, double* reportId) {
  Record("FailingLossReport %g", reportId != nullptr ? *reportId : -1.0);
  throw std::runtime_error("Нет данных об убытках за период");
}
