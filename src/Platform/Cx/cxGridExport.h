#pragma once
// Writing what a grid or a tree list shows to a spreadsheet: an Office Open XML workbook (.xlsx);
// the binary .xls format is not written. One sheet: the captions of the visible columns in bold, then
// the rows in the order and filter of the view, group rows as "caption : value" with the rows of the
// group outlined below them, the master level only. With the native format the cells carry their
// values and number formats (a currency column its display format); without it, the texts the grid
// shows. Texts are always written as texts, never as formulas.

#include "Platform/Rtl/Strings.h"
#include "Platform/Rtl/SysUtils.h"

class TcxGrid;
class TcxDBTreeList;

// A workbook that could not be written; the message says why, in the user's language.
class EcxGridExportError : public Exception {
 public:
  using Exception::Exception;
  String ClassName() const override { return u"EcxGridExportError"; }
};

// expand: every group open (else the rows as shown); saveAll: every row (else the selected ones);
// extension: appended with a dot unless the name already ends with it (any letter case).
void ExportGridToXLSX(const String& fileName, TcxGrid* grid, bool expand, bool saveAll, bool useNativeFormat,
                      const String& extension);
void ExportTreeListToXLSX(const String& fileName, TcxDBTreeList* treeList, bool expand, bool saveAll,
                          bool useNativeFormat, const String& extension);

namespace cx {
// A display format of the platform's number formatting ("0.00##", ",0.00;-,0.00", "0 'тг'") as a
// spreadsheet number format ("0.00##", "#,##0.00;-#,##0.00", "0 \"тг\"").
std::string SpreadsheetNumberFormat(const String& displayFormat);
}  // namespace cx
