#pragma once
// The zip container of an .xlsx workbook: its parts read into memory under limits, since templates
// come from outside, and written anew.

#include "Platform/Rtl/SysUtils.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

VESK_DECLARE_EXCEPTION(EXlsxError, Exception)

namespace xlsx {

struct TPackageLimits {
  std::size_t MaxParts = 10000;
  std::size_t MaxPartSize = std::size_t{512} << 20;   // inflated bytes of one part
  std::size_t MaxTotalSize = std::size_t{1} << 30;    // inflated bytes of all parts
};

// The limits in force; tests lower them.
TPackageLimits& PackageLimits();

struct TPart {
  std::string Name;  // as in the zip, e.g. "xl/worksheets/sheet1.xml"
  std::string Bytes;
};

// Raises EXlsxError with a Russian message for an old binary workbook, a broken zip, too many
// parts or a part that inflates past the limits.
std::vector<TPart> ReadPackage(std::string_view bytes);

// Writes the parts, deflated at the given zlib level, into a file beside path and renames it into
// place, so that a failure leaves no half-written file (and an older file untouched).
void WritePackage(const std::string& path, const std::vector<TPart>& parts, int level = 6);

// The same archive in memory.
std::string PackageBytes(const std::vector<TPart>& parts, int level = 6);

// True for the signature of an old compound-document (Excel 97-2003) body.
bool IsOldBinaryWorkbook(std::string_view bytes);

}  // namespace xlsx
