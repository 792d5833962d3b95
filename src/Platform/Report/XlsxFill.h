#pragma once
// Filling a workbook from the data sets of a component. A cell text such as "<#FORM.NUMBER>" or
// "Итого по <#mdPARAMS.PERIOD>" names a data set owned by the component and one of its fields. A
// row holding tags is the band of the data set of its first tag: it is written once per record,
// and what lies below moves down with it (rows, merged cells, formula references); a range that
// covers the band row grows over the written rows. docs/spreadsheet-templates.md tells the rules.

#include "Platform/Report/XlsxWorkbook.h"

class TComponent;

namespace xlsx {

struct TFillOptions {
  String DateTimeFormat = u"dd.mm.yyyy hh:nn";  // for dates in cells without a date format
  bool DeleteEmptyRows = false;  // also drop template rows whose cells are all empty
};

// Raises EXlsxError naming the sheet and the cell ("Лист1!B5") for a tag of an unknown data set or
// field, and for a sheet that would pass its last row.
void FillWorkbook(TWorkbook& book, TComponent* dataModule, const TFillOptions& options);

// The spreadsheet form of a date pattern of the platform ("dd.mm.yyyy hh:nn" -> "dd.mm.yyyy hh:mm").
std::string SpreadsheetDateFormat(std::u16string_view pattern);

}  // namespace xlsx
