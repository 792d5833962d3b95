#pragma once
// Excel 97-2003 workbooks (.xls, a compound document holding a BIFF8 workbook stream) go through
// LibreOffice: "soffice --headless --convert-to" turns them into .xlsx for the filler and a filled
// .xlsx back into .xls. Every conversion runs in a folder of its own (mode 0700, removed afterwards)
// with its own LibreOffice profile, so that runs never meet each other or the user's office, and a
// conversion that passes its time limit or is cancelled is killed with everything it started.

#include "Platform/Report/XlsxPackage.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace xlsx {

enum class TWorkbookKind { Unknown, Xlsx, Xls };

// By content: a zip archive is .xlsx, a compound document .xls.
TWorkbookKind WorkbookKindOf(std::string_view bytes);

struct TConvertOptions {
  // The soffice program; empty looks for it on PATH and in LibreOffice's own folder.
  String Program;
  std::uint32_t TimeoutMs = 180000;
  // Set from another thread to stop the conversion; it then raises EAbort.
  const std::atomic<bool>* Cancel = nullptr;
};

// The program a conversion would start, or empty when LibreOffice is not installed there.
std::string FindOfficeProgram(const String& program);

// "... нужен LibreOffice ..." naming the file, with the command that installs it.
String OfficeMissingMessage(const String& file);

// The bytes of the workbook in the other format. Raises EXlsxError naming file (the name the user
// knows the workbook by) when LibreOffice is missing, fails, or runs out of time; EAbort when
// cancelled. A workbook larger than the package limits allow in all is refused before it starts.
std::string ConvertWorkbook(std::string_view bytes, TWorkbookKind to, const String& file,
                            const TConvertOptions& options = {});

}  // namespace xlsx
