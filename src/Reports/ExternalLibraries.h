#pragma once
// Calling an external report library: where libraries may be loaded from, which entry names a
// library that may be loaded at all, and one call (load, hand over the data module, call, unload).
// Entries come from a server table: a library is only ever taken from one folder the user set up,
// never searched for.

#include "Platform/Rtl/SysUtils.h"

#include <utility>
#include <vector>

namespace reports {

// The setting that names the folder; without it "ExternalReports" in the per-user folder.
inline constexpr const char16_t* kExternalReportsFolderSetting = u"ExternalReportsFolder";
inline constexpr const char16_t* kDefaultExternalReportsFolder = u"ExternalReports";

// The folder libraries are loaded from, with a trailing delimiter. The default folder is made, for
// this user only, when missing.
String ExternalReportsFolder();
// The client package's own folder of libraries (where it puts the demo's sample), beside the
// program's private libraries; a library missing from the user's folder is taken from there.
// Empty when the program does not run from an installation that has one. Tests point it elsewhere.
String InstalledExternalReportsFolder();
void SetInstalledExternalReportsFolder(const String& folder);

// The file a library entry names inside the folder: a name ending in ".dll" becomes the shared
// object's name ("losses.dll" -> "liblosses.so"), any other is taken as it is. Empty (with the
// reason) when the name holds a path delimiter or "..", when the folder, a folder above it or the
// file may be written by other users or belongs to someone else, when the file is missing or
// resolves outside the folder. With every folder on the way closed to others, nobody else can put
// another file under the checked path before it is loaded.
String ResolveExternalLibrary(const String& folder, const String& libraryFileName, String& reason);

struct TExternalCall {
  String LibraryFileName;
  // The export to call after "SetDataModule"; empty: none.
  String FunctionName;
  // The settings function (the dynamic-forms store and the id) or the report function (both stores
  // and the id).
  bool Settings = false;
  double ReportId = 0;
  // The entry's fields, handed to the library as the report's parameters.
  std::vector<std::pair<String, String>> Fields;
  // The call window's caption and the report's name it shows.
  String Caption = u"Выдача отчета";
  String ReportName;
};

enum class TExternalCallResult { LibraryNotFound, FunctionNotFound, Called, Ended };

// Why a library was not loaded: its name as the entry gives it, the folder it was looked for in and
// the reason (missing, writable by others, outside the folder, not a library).
struct TExternalLibraryRefusal {
  String Library;
  String Folder;
  String Reason;
  // The lines the user reads under "Указанная библиотека не найдена.".
  String Text() const;
};

struct TExternalCallReport {
  TExternalLibraryRefusal Refusal;  // LibraryNotFound
  String Ended;                     // Ended: what ended the library's process, as the user reads it
  int HostPid = 0;                  // the process the call ran in
};

// The library's file in the user's folder, else in the installed one; empty with the refusal.
String FindExternalLibrary(const String& libraryFileName, TExternalLibraryRefusal& refusal);

// Runs the library from the reports folder in the host program (Reports/ExternalHost.h): it loads
// it, hands it the data module when it exports "SetDataModule", calls the function (names matched
// exactly) and unloads it. The handles it gets live until the function returns. An exception that
// escapes the library is raised again as Exception once the library is unloaded; a process the
// library ended (a crash, exit(), no answer to «Отмена») is Ended, with what the user reads.
TExternalCallResult CallExternalLibrary(const TExternalCall& call, TExternalCallReport* report = nullptr);

}  // namespace reports
