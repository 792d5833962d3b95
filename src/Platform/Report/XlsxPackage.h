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

// A part is parsed into a document tree whole: its inflated size and its markup (each '<' and '=',
// which bounds the tree's elements and attributes) are held to what a tree holds in a few hundred
// MB, and the cells' texts and formulas, expanded from shared ones, to a budget of their own.
struct TPackageLimits {
  std::size_t MaxParts = 10000;
  std::size_t MaxPartSize = std::size_t{32} << 20;    // inflated bytes of one part
  std::size_t MaxTotalSize = std::size_t{128} << 20;  // inflated bytes of all parts
  std::size_t MaxPartMarkup = 2000000;                // '<' and '=' in one part
  std::size_t MaxCellBytes = std::size_t{64} << 20;   // cells with their own texts and formulas
};

// The limits in force; tests lower them.
TPackageLimits& PackageLimits();

struct TPart {
  std::string Name;  // as in the zip, e.g. "xl/worksheets/sheet1.xml"
  std::string Bytes;
};

// Raises EXlsxError with a Russian message for an old binary workbook, a broken zip, too many
// parts or a part that inflates past the limits; the message names the file when given.
std::vector<TPart> ReadPackage(std::string_view bytes, const String& file = {});

// "Книга Excel «file» слишком велика: what" (without the name when there is none).
String TooLarge(const String& file, const String& what);

// Writes the parts, deflated at the given zlib level, into a file beside path and renames it into
// place, so that a failure leaves no half-written file (and an older file untouched).
void WritePackage(const std::string& path, const std::vector<TPart>& parts, int level = 6);

// The same archive in memory.
std::string PackageBytes(const std::vector<TPart>& parts, int level = 6);

// True for the signature of an old compound-document (Excel 97-2003) body.
bool IsOldBinaryWorkbook(std::string_view bytes);

}  // namespace xlsx
