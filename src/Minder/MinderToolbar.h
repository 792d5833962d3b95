#pragma once
// The toolbar of a hooked form and of a record browser beyond closing and saving: printing, a new
// record of a linked table beside a link field, user trigger buttons, the merge of two records, and
// the export of the window's grid to a spreadsheet.

#include "Forms/MinderBase.h"

#include <functional>

class TMinder;
class TPacker;

namespace minder {

// The buttons "btnPrint", "btnAddNewRecord" + field id, "btnUserButton" + trigger id, "btnUnion"
// and the print menu's items; the toolbar's click handler hands on what is not closing or saving.
void ToolbarButtonClick(TMinder& minder, TObject* sender);
// The export button of a hooked form or a browser: the window's grid or tree list to an .xlsx file
// the user names, reported to the server and opened.
void ExportGridToExcel(TMinder& minder, TObject* sender);

// The report windows the print buttons open; the program connects them. Without them a print
// button says that printing is not available.
class IMinderReports {
 public:
  virtual ~IMinderReports() = default;
  // The reports of the table, for the print button.
  virtual void ShowTableReports(TMinder& minder, TControl* sender) = 0;
  // A template the user picks (mode 2); window: the browse window whose grid gives the records, or null.
  virtual void PrintFromTemplate(TMinder& minder, const String& fileName, int mode, TComponent* window) = 0;
  // The report designer on the report data sets of the form and its parent forms.
  virtual void DesignReport(TMinder& minder) = 0;
};
// nullptr: none; the caller keeps it alive while installed.
void SetMinderReports(IMinderReports* reports);
IMinderReports* MinderReports();

// The trigger dialogs a user trigger button reaches. Each may be replaced; until then the parameters
// are asked for nothing (a listed trigger goes on) and returned files are not written.
struct TToolbarServices {
  // Asks the trigger's parameters and puts them into the request; false: cancelled or not listed.
  std::function<bool(TDataSet* triggers, TDataSet* parameters, TPacker* request, double triggerId)>
      InputTriggerParameters;
  // Writes the files an answer returns; false ends the click.
  std::function<bool(TPacker* answer, TPacker* request)> SaveTriggerFileParameters;
};
TToolbarServices& ToolbarServices();

// The longest trigger message shown, in characters, and the longest run without a break.
inline constexpr std::size_t kShownMessageLength = 2000;
inline constexpr std::size_t kShownRunLength = 60;
// A server's message as a message box can show it at once: cut to kShownMessageLength characters
// (marked with "…") and broken into lines where a run has no blank for kShownRunLength characters.
String ShownMessage(const String& text);

inline constexpr const char16_t* kPrintUnavailable = u"Печать в этой версии программы недоступна.";
inline constexpr const char16_t* kExportTitle = u"Выберите путь и название файла для экспорта";
inline constexpr const char16_t* kExportFilter = u"Книга Excel (*.xlsx)|*.xlsx|Все файлы (*.*)|*.*";
// The spreadsheet's name: ".xlsx" appended unless there (any case); a name ending ".xls" gets "x".
String ExcelFileName(const String& fileName);

}  // namespace minder
