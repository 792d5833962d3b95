#include "Reports/ExternalLibraries.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "Platform/Rtl/Files.h"
#include "ReportUtils/ClientStoreReports.h"
#include "Reports/ExternalReportApi.h"
#include "Reports/LM.h"
#include "Transport/CryptoOperator.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/SystemSettings.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace reports {

namespace {

constexpr const char16_t* kExternalLogTitle = u"ExternalReports";

// Only this user (or the system) may have put the file there, and nobody else may replace it.
bool OwnedSafely(const std::filesystem::path& path, bool folder, String& reason) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) {
    reason = folder ? u"нет папки " : u"нет файла ";
    reason += rtl::Utf8ToString(path.string());
    return false;
  }
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    reason = rtl::Utf8ToString(path.string()) + u" принадлежит другому пользователю";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    reason = rtl::Utf8ToString(path.string()) + u" доступен на запись другим пользователям";
    return false;
  }
  return true;
}

// Every folder above this one: only this user or the system may rename or replace what it holds,
// so that the folder checked is the folder loaded from. A folder others may write is safe only
// with the sticky bit, and then only for entries of this user's or the system's, which the check of
// the next folder down asks.
bool ParentsSafe(const std::filesystem::path& folder, String& reason) {
  std::filesystem::path at = folder.root_path();
  for (const std::filesystem::path& part : folder.relative_path()) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      reason = u"нет папки " + rtl::Utf8ToString(at.string());
      return false;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
      reason = rtl::Utf8ToString(at.string()) + u" принадлежит другому пользователю";
      return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
      reason = rtl::Utf8ToString(at.string()) + u" доступна на запись другим пользователям";
      return false;
    }
    at /= part;
  }
  return true;
}

// Unloads the library however the call ends.
class TLoadedLibrary {
 public:
  explicit TLoadedLibrary(void* handle) : handle_(handle) {}
  ~TLoadedLibrary() { Unload(); }
  TLoadedLibrary(const TLoadedLibrary&) = delete;
  TLoadedLibrary& operator=(const TLoadedLibrary&) = delete;

  // An export of the library itself: a handle's look-up also searches what the library links, and
  // a name from an entry must not reach the C library's functions.
  void* Find(const std::string& name) const {
    void* symbol = ::dlsym(handle_, name.c_str());
    link_map* own = nullptr;
    link_map* found = nullptr;
    Dl_info info{};
    if (symbol == nullptr || ::dlinfo(handle_, RTLD_DI_LINKMAP, &own) != 0 ||
        ::dladdr1(symbol, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP) == 0 || found != own)
      return nullptr;
    return symbol;
  }
  void Unload() {
    if (handle_ != nullptr && ::dlclose(handle_) != 0)
      WriteLog(kExternalLogTitle, u"Библиотека не выгружена: " + rtl::Utf8ToString(::dlerror()), llError);
    handle_ = nullptr;
  }

 private:
  void* handle_;
};

}  // namespace

String ExternalReportsFolder() {
  const String setting = SystemSettings != nullptr ? Trim(SystemSettings->Read(kExternalReportsFolderSetting, false))
                                                   : String();
  if (!setting.empty()) return IncludeTrailingPathDelimiter(setting);
  const String folder = rtl::UserDataDir() + kDefaultExternalReportsFolder + u"/";
  ::mkdir(rtl::StringToUtf8(folder).c_str(), 0700);
  return folder;
}

String ResolveExternalLibrary(const String& folder, const String& libraryFileName, String& reason) {
  if (libraryFileName.empty() || libraryFileName.find_first_of(u"/\\") != String::npos ||
      libraryFileName.find(u"..") != String::npos || libraryFileName.find(u'\0') != String::npos) {
    reason = u"недопустимое имя библиотеки \"" + libraryFileName + u"\"";
    return String();
  }
  if (folder.empty() || folder.front() != PathDelim) {
    reason = u"папка внешних отчетов не задана полным путем: \"" + folder + u"\"";
    return String();
  }
  std::string file = rtl::StringToUtf8(libraryFileName);
  if (file.size() > 4 && LowerCase(file.substr(file.size() - 4)) == ".dll") file = transport::SharedObjectName(file);

  std::error_code error;
  const std::filesystem::path root = std::filesystem::canonical(rtl::StringToUtf8(folder), error);
  if (error) {
    reason = u"нет папки " + folder;
    return String();
  }
  if (!ParentsSafe(root, reason) || !OwnedSafely(root, true, reason)) return String();
  const std::filesystem::path library = std::filesystem::canonical(root / file, error);
  if (error) {
    reason = u"нет файла " + rtl::Utf8ToString((root / file).string());
    return String();
  }
  if (library.parent_path() != root) {
    reason = rtl::Utf8ToString((root / file).string()) + u" указывает за пределы папки внешних отчетов";
    return String();
  }
  if (!OwnedSafely(library, false, reason)) return String();
  return rtl::Utf8ToString(library.string());
}

TExternalCallResult CallExternalLibrary(const TExternalCall& call) {
  String reason;
  const String path = ResolveExternalLibrary(ExternalReportsFolder(), call.LibraryFileName, reason);
  if (path.empty()) {
    WriteLog(kExternalLogTitle, u"Библиотека \"" + call.LibraryFileName + u"\" не загружена: " + reason, llWarning);
    return TExternalCallResult::LibraryNotFound;
  }
  // A full path: the loader searches nothing.
  void* handle = ::dlopen(rtl::StringToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    WriteLog(kExternalLogTitle, u"Библиотека \"" + path + u"\" не загружена: " + rtl::Utf8ToString(::dlerror()),
             llWarning);
    return TExternalCallResult::LibraryNotFound;
  }
  TLoadedLibrary library(handle);
  std::optional<TExternalCallScope> scope(std::in_place, TExternalReportEntry{call.ReportId, call.Fields});
  if (!scope->Open()) throw Exception(u"Внешний отчет уже выполняется: дождитесь его завершения.");
  TExternalCallResult result = TExternalCallResult::Called;
  bool failed = false;
  String failure;
  // The exception object may belong to the library: it is gone before the library is unloaded.
  try {
    if (auto setDataModule = reinterpret_cast<VeskSetDataModuleFunction>(library.Find(VESK_SET_DATA_MODULE)))
      setDataModule(scope->DataModule());
    if (!call.FunctionName.empty()) {
      void* function = library.Find(rtl::StringToUtf8(call.FunctionName));
      double reportId = call.ReportId;
      VeskDynoformsStore* dynoforms = scope->Dynoforms();
      if (function == nullptr) {
        result = TExternalCallResult::FunctionNotFound;
      } else if (call.Settings) {
        reinterpret_cast<VeskReportSettingsFunction>(function)(dynoforms, &reportId);
      } else {
        reinterpret_cast<VeskReportFunction>(function)(dynoforms, scope->Reports(), &reportId);
      }
    }
  } catch (const std::exception& e) {
    failed = true;
    failure = FromUtf8OrAnsiString(e.what());
  } catch (...) {
    failed = true;
  }
  // The handles expire before the library goes: a thread it left running is refused, not crashed.
  scope.reset();
  library.Unload();
  if (!failed) return result;
  if (failure.empty()) failure = u"Ошибка во внешней библиотеке отчета.";
  WriteLog(kExternalLogTitle, u"Ошибка в библиотеке \"" + path + u"\": " + failure, llError);
  throw Exception(failure);
}

}  // namespace reports
