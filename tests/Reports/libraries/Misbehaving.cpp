// A report library that does what an office's library may do wrong, one export per fault, and a
// long one and one that checks what the interface keeps. It notes what it sees in the samples' log
// ($VESK_LOSSES_LOG). Built with the public header alone, as an office builds its own.

#include <vesk/external-report.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#define MISBEHAVING_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

__attribute__((format(printf, 1, 2))) void Record(const char* format, ...) {
  const char* path = std::getenv("VESK_LOSSES_LOG");
  if (path == nullptr) return;
  std::FILE* log = std::fopen(path, "a");
  if (log == nullptr) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
  std::fputc('\n', log);
  std::fclose(log);
}

#ifdef MISBEHAVING_CRASH_ON_LOAD
__attribute__((constructor)) void Loaded() {
  Record("load crashing");
  ::raise(SIGSEGV);
}
#endif

void* Forever(void*) {
  for (;;) ::pause();
  return nullptr;
}

}  // namespace

MISBEHAVING_EXPORT void CrashReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  Record("crash");
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

MISBEHAVING_EXPORT void ExitReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  Record("exit");
  std::exit(3);
}

MISBEHAVING_EXPORT void HangReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  Record("hang");
  for (;;) ::pause();
}

MISBEHAVING_EXPORT void ThreadReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  pthread_t thread;
  pthread_create(&thread, nullptr, Forever, nullptr);
  Record("thread left");
}

// Reports its progress until the user cancels, then says what the interface answered.
MISBEHAVING_EXPORT void LongReport(VeskDynoformsStore* forms, VeskReportsStore*, double*) {
  for (int step = 0;; ++step) {
    const VeskStatus s = vesk_progress(forms, "Долгий отчет", (step % 100) / 100.0);
    if (s != VESK_OK) {
      VeskResultSet* rows = nullptr;
      Record("progress %d, then table %d", s, vesk_table_rows(forms, "INSURANCE_CASES", nullptr, &rows));
      return;
    }
    ::usleep(2000);
  }
}

// Reads a table once the test has stopped the server (it waits for the test's word in a file).
MISBEHAVING_EXPORT void ServerGoneReport(VeskDynoformsStore* forms, VeskReportsStore*, double*) {
  Record("waiting");
  const char* word = std::getenv("MISBEHAVING_GO");
  while (word != nullptr && ::access(word, F_OK) != 0) ::usleep(1000);
  VeskResultSet* rows = nullptr;
  const VeskStatus s = vesk_table_rows(forms, "INSURANCE_CASES", nullptr, &rows);
  Record("table %d %s", s, s == VESK_OK ? "" : (std::strlen(vesk_last_error(forms)) > 0 ? "with text" : "no text"));
}

// What the interface keeps across later calls: an error text, and a freed result set that stays
// freed while later sets are made.
MISBEHAVING_EXPORT void KeptReport(VeskDynoformsStore* forms, VeskReportsStore* reports, double*) {
  // A handle's text stays until the next such call on that handle, whatever other handles do.
  const char* user = nullptr;
  vesk_user_name(forms, &user);
  const char* folder = nullptr;
  vesk_temp_folder(reports, &folder);
  const bool userKept = user != nullptr && std::strcmp(user, "admin") == 0;
  VeskResultSet* rows = nullptr;
  vesk_table_rows(forms, "NO_SUCH_TABLE", nullptr, &rows);
  const char* error = vesk_last_error(forms);
  const std::string copy = error;
  VeskResultSet* first = nullptr;
  vesk_table_rows(forms, "INSURANCE_CASES", nullptr, &first);
  vesk_result_free(first);
  VeskResultSet* later[4] = {};
  for (VeskResultSet*& set : later) vesk_table_rows(forms, "INSURANCE_CASES", nullptr, &set);
  int count = -1;
  const VeskStatus stale = vesk_result_row_count(first, &count);
  bool alias = false;
  for (VeskResultSet* set : later) alias = alias || set == first;
  int live = 0;
  vesk_result_row_count(later[3], &live);
  Record("error kept %s, freed set %d, aliased %s, later set rows %s, user's name kept %s", copy == error ? "yes" : "no",
         stale, alias ? "yes" : "no", live > 0 ? "yes" : "no", userKept ? "yes" : "no");
}

// Shows its progress, then a message box of its own.
MISBEHAVING_EXPORT void MessageReport(VeskDynoformsStore* forms, VeskReportsStore*, double*) {
  vesk_progress(forms, "Перед сообщением", 0.5);
  const VeskStatus s = vesk_message(forms, "Проверка", "Сообщение библиотеки", VESK_MESSAGE_WARNING);
  Record("message %d", s);
}

// Notes the entry's fields as it gets them: names in order, and the call type's value.
MISBEHAVING_EXPORT void ParametersReport(VeskDynoformsStore* forms, VeskReportsStore*, double*) {
  int count = 0;
  vesk_report_parameter_count(forms, &count);
  std::string names;
  std::string callType;
  for (int i = 0; i < count; ++i) {
    const char* name = nullptr;
    const char* value = nullptr;
    vesk_report_parameter(forms, i, &name, &value);
    names += (i > 0 ? " " : "") + std::string(name);
    if (::strcasecmp(name, "External_Report_Call_Type_ID") == 0) callType = value;
  }
  Record("parameters %s; call type \"%s\"", names.c_str(), callType.c_str());
}
