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
};

enum class TExternalCallResult { LibraryNotFound, FunctionNotFound, Called };

// Loads the library from the reports folder, hands it the main data module when it exports
// "SetDataModule", calls the function (names matched exactly), and unloads it in every case. The
// handles it gets live until the function returns (Reports/ExternalReportApi.h). An
// exception that escapes the library is raised again as Exception once the library is unloaded.
TExternalCallResult CallExternalLibrary(const TExternalCall& call);

}  // namespace reports
