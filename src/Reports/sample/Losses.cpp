// A sample external report library, the one the demo's "Сводный отчет по убыткам" names. It keeps
// no state (it is unloaded after every call) and writes one line for each thing that happens to it
// into its log: $VESK_LOSSES_LOG, else "losses.log" beside the library.

#include "Reports/ExternalReport.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#define LOSSES_EXPORT extern "C" __attribute__((visibility("default")))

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
}

// A report that fails: its error is the program's to show.
LOSSES_EXPORT void FailingLossReport(VeskDynoformsStore*, VeskReportsStore*, double* reportId) {
  Record("FailingLossReport %g", reportId != nullptr ? *reportId : -1.0);
  throw std::runtime_error("Нет данных об убытках за период");
}
