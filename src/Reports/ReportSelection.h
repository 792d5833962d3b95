#pragma once
// The records a browse window's grid offers a report: its selected rows, else its current row.

#include "Platform/Rtl/Strings.h"

#include <vector>

class TComponent;
class TDataSet;

namespace reports {

struct TSelectedKeys {
  // Null when the window has no grid "grd" + table name nor "grdMain".
  TComponent* Grid = nullptr;
  // The data set of the grid's first view; null when the grid is no TcxGrid.
  TDataSet* Data = nullptr;
  // The key field's values as text, in the order the view lists its selected rows.
  std::vector<String> Keys;
};

// keyTableId: the table whose primary key the rows hold; gridTableId: the table the grid is named after.
TSelectedKeys SelectedKeys(TComponent* window, double keyTableId, double gridTableId);

}  // namespace reports

namespace reports {

// Something is at the path that removing does not take away (a program holds it, or it is a
// folder). Linux removes files that other programs hold open, so only a refused removal counts.
bool CannotReplace(const String& path);

}  // namespace reports
