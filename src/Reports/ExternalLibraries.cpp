#include "Reports/ExternalLibraries.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "Platform/Rtl/Files.h"
#include "ReportUtils/ClientStoreReports.h"
#include "Reports/ExternalHost.h"
#include "Reports/ExternalReportApi.h"
#include "Transport/ReLogonDeferral.h"
#include "Reports/LM.h"
#include "Transport/CryptoOperator.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/SystemSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

String g_installedFolder;
bool g_installedFolderSet = false;

}  // namespace

String InstalledExternalReportsFolder() {
  if (g_installedFolderSet) return g_installedFolder;
  // The program lies in <prefix>/bin, its private libraries in <prefix>/<private libdir>.
  std::error_code error;
  const std::filesystem::path prefix =
      std::filesystem::path(rtl::StringToUtf8(rtl::ProgramFolder())).parent_path().parent_path();
  const std::filesystem::path folder = prefix / VESK_PRIVATE_LIBDIR / "ExternalReports";
  if (!std::filesystem::is_directory(folder, error)) return String();
  return IncludeTrailingPathDelimiter(rtl::Utf8ToString(folder.string()));
}

void SetInstalledExternalReportsFolder(const String& folder) {
  g_installedFolder = folder.empty() ? String() : IncludeTrailingPathDelimiter(folder);
  g_installedFolderSet = !folder.empty();
}

String TExternalLibraryRefusal::Text() const {
  return u"Библиотека: " + Library + u"\nПапка: " + Folder + u"\nПричина: " + Reason;
}

String FindExternalLibrary(const String& libraryFileName, TExternalLibraryRefusal& refusal) {
  refusal = TExternalLibraryRefusal{libraryFileName, ExternalReportsFolder(), String()};
  const String path = ResolveExternalLibrary(refusal.Folder, libraryFileName, refusal.Reason);
  if (!path.empty()) return path;
  // Only a library missing from the user's folder is looked for in the installation's: one the
  // user's folder refuses for its rights stays refused.
  const String installed = InstalledExternalReportsFolder();
  if (!refusal.Reason.starts_with(u"нет файла") || installed.empty()) return String();
  String reason;
  const String other = ResolveExternalLibrary(installed, libraryFileName, reason);
  if (!other.empty()) {
    refusal.Folder = installed;
    return other;
  }
  if (reason.starts_with(u"нет файла")) {
    refusal.Folder += u", " + installed;
    refusal.Reason = u"нет такого файла ни в одной из папок";
  } else {
    refusal.Folder = installed;
    refusal.Reason = reason;
  }
  return String();
}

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

TExternalCallResult CallExternalLibrary(const TExternalCall& call, TExternalCallReport* report) {
  TExternalCallReport local;
  TExternalCallReport& out = report != nullptr ? *report : local;
  const String path = FindExternalLibrary(call.LibraryFileName, out.Refusal);
  if (path.empty()) {
    WriteLog(kExternalLogTitle, u"Библиотека \"" + call.LibraryFileName + u"\" не загружена: " + out.Refusal.Text(), llWarning);
    return TExternalCallResult::LibraryNotFound;
  }
  TExternalCallScope scope(TExternalReportEntry{call.ReportId, call.Fields});
  if (!scope.Open()) throw Exception(u"Внешний отчет уже выполняется: дождитесь его завершения.");
  THostCall host;
  host.Library = call.LibraryFileName;
  host.Path = path;
  host.FunctionName = call.FunctionName;
  host.Settings = call.Settings;
  host.ReportId = call.ReportId;
  host.Caption = call.Caption;
  host.ReportName = call.ReportName;
  host.Fields = call.Fields;
  // The library runs in a process of its own; the client serves its calls meanwhile, and asks for
  // no logon inside them.
  transport::TReLogonDeferral deferral;
  const THostOutcome outcome = RunInHost(host);
  out.HostPid = outcome.Pid;
  switch (outcome.Kind) {
    case THostOutcome::LoadFailed:
      out.Refusal.Reason = u"файл не является библиотекой, которую может загрузить программа (слова загрузчика записаны в журнал программы " +
                           GetLogFileName() + u")";
      WriteLog(kExternalLogTitle, u"Библиотека \"" + path + u"\" не загружена: " + out.Refusal.Reason, llWarning);
      return TExternalCallResult::LibraryNotFound;
    case THostOutcome::FunctionNotFound:
      return TExternalCallResult::FunctionNotFound;
    case THostOutcome::Called:
      return TExternalCallResult::Called;
    case THostOutcome::Ended:
      out.Ended = outcome.Text;
      return TExternalCallResult::Ended;
    case THostOutcome::Failed:
      break;
  }
  const String failure = outcome.Text.empty() ? String(u"Ошибка во внешней библиотеке отчета.") : outcome.Text;
  WriteLog(kExternalLogTitle, u"Ошибка в библиотеке \"" + path + u"\": " + failure, llError);
  throw Exception(failure);
}

}  // namespace reports
