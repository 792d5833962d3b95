#pragma once
// Cell references of a workbook: "B5", "$B$5", ranges, and the references inside formula texts,
// found while string literals, function names and other names are left as they are.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace xlsx {

inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxColumns = 16384;

// 0-based column; "A" is 0, "XFD" the last.
std::string ColumnName(int column);
// Appends the name of the cell (0-based column, 1-based row) to out.
void AppendCellName(std::string& out, int column, int row);
std::string CellName(int column, int row);

struct TCellRef {
  int Column = 0;  // 0-based
  int Row = 0;     // 1-based
};
// Parses "B5" (no "$"); nullopt when it is no cell of a sheet.
std::optional<TCellRef> ParseCellName(std::string_view text);

// One end of a reference in a formula. A whole-column reference has no row, a whole-row one no column.
struct TRefEnd {
  int Column = -1;
  int Row = -1;
  bool AbsColumn = false;
  bool AbsRow = false;
  bool HasColumn() const { return Column >= 0; }
  bool HasRow() const { return Row >= 0; }
};

// Called for each reference with the sheet it names ("" for the formula's own sheet) and its ends
// (last is null for a single cell). Returns false when the reference no longer exists: it is
// written as "#REF!".
using TRefVisitor = std::function<bool(std::string_view sheet, TRefEnd& first, TRefEnd* last)>;

// The formula with every reference passed through the visitor. References into other workbooks
// ("[1]Sheet!A1") are kept as they are.
std::string RewriteReferences(std::string_view formula, const TRefVisitor& visitor);

// A reference list as in merged cells and conditional formats ("A1:B2 D4"), with no sheet names.
std::string RewriteRangeList(std::string_view list, const TRefVisitor& visitor);

}  // namespace xlsx
