#pragma once
// Printing from a record form or a browse window: the functions print templates call, the data sets
// a template reads (the form's record with its unsaved values, its parent forms, its child grids and
// dynamic-link panels), a template file run against them, and the reports stored for a table.

#include "Forms/Systemtriggercommandmanager.h"
#include "Minder/MinderToolbar.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/Variant.h"
#include "ReportFile/ReportFunctionSet.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class TfrxReport;
class TDataSet;
class TDataModule;
class TMenuItem;

namespace reports {

// ---- script functions ----
// Declares the system's functions to the report, in their order, under the category "Ядро".
void RegisterReportFunctions(TfrxReport& report);
// The report's OnUserFunction: name in upper case, the arguments as an array; always a text, empty
// for a name outside the set. A field the answer does not hold raises into the report.
Variant ReportUserFunction(const String& methodName, Variant& params);

// ---- the data sets of a form ----
// "mdCurrentForm", "mdParentForm" n T, "md" T of the environment, "mdDynamicLink" x "_To_" T, each
// with its wrapper "ds…", owned by the module.
void BuildFormReportDataSets(TMinder& minder, TComponent* module);
// One stored record as "mdCurrentForm" and the rows of each child table shown in its form as
// "md" + the child table's name, from the server.
void LoadTableReportDataSets(TMinder& minder, TComponent* module, double tableId, double recordKey);

// ---- a template file ----
// mode: 0 print, 1 preview, 2 design (print templates only); window: a browse window whose selected
// rows are reported one after another, or null for the controller's own record. templateName: what
// the user knows a working copy by (a stored report's name); the file's own name when empty.
void PrintFromTemplate(TMinder& minder, const String& fileName, int mode, TComponent* window,
                       const String& templateName = String());
// "FORM": the record as the form shows it now, with the key 0; and a copy of every child grid shown
// in the form, named after its table in capitals (with 1, 2 ... for a name taken), on the holder.
void BuildWorkbookDataSets(TMinder& minder, TComponent* holder);
// The name itself, or with 1, 2 ... when the holder has a component of that name.
String FreeComponentName(TComponent* holder, const String& name);
// The designer on the data sets of the form.
void DesignFormReport(TMinder& minder);

// ---- reports bound to a table ----
void ShowTableReports(TMinder& minder, TControl* printButton);
void TableReportMenuClick(TMinder& minder, TMenuItem* item);
void PrintTableReport(TMinder& minder, TComponent* window, double reportId);
// Conditions positioned on a condition, records on a record.
bool CheckTableReportCondition(TDataSet* conditions, TDataSet* records);
Variant ConditionValueToVariant(const String& value, int dataTypeId);
void RunTableTemplateReport(TMinder& minder, TComponent* window, double templateId);
// SAVE gives 1 (kept in the archive); anything else, or no setting, 2.
int TableReportArchiveMode(const String& settingValue, bool found);
// The template file's name: the stamp of the moment, day before month, with the extension.
String TableReportFileName(const String& folder, TDateTime at, const String& extension);
// The stored body written into the user's private temporary folder under the stamp of the moment
// (year, month, day, time) and the extension; empty when a file of that name is there and cannot be
// deleted (the user is told).
String WriteTableReportBody(const RawByteString& body, const String& extension);
// What a body is to be written as: ".fr3", ".xls" or ".xlsx", from the row's file name, else from
// the body's first bytes.
String TableReportExtension(const String& fileName, const RawByteString& body);
// The body of the report stored for a table under the file name (any letter case), as the parent
// of an inherited print template; nullopt when the server has none.
std::optional<std::string> StoredTemplateBody(const String& fileName);

// The server-side template runner (GenerateReport); tests replace it.
using TTemplateReportRunner =
    std::function<void(std::unique_ptr<TStringList> keys, int archiveMode, const forms::TReportTarget& target)>;
void SetTemplateReportRunner(TTemplateReportRunner runner);

// What the print buttons of record forms and browse windows reach; the program installs it.
class TMinderReports final : public minder::IMinderReports {
 public:
  void ShowTableReports(TMinder& minder, TControl* sender) override;
  void PrintFromTemplate(TMinder& minder, const String& fileName, int mode, TComponent* window) override;
  void DesignReport(TMinder& minder) override;
};
// The one the program installs with minder::SetMinderReports.
TMinderReports& MinderReports();

inline constexpr const char16_t* kReportEnvironment = u"ReportEnvironment";
inline constexpr const char16_t* kHolderFormName = u"frmReportFormForDynamicWork";
inline constexpr const char16_t* kReportListPopup = u"TmpShowReportListPopup";
inline constexpr const char16_t* kNoRecordsChosen = u"Не выбраны записи.";
inline constexpr const char16_t* kNoTableReports = u"Нет отчетов для данной таблицы.";
inline constexpr const char16_t* kNoMatchingReports = u"Нет отчетов для данной таблицы c удовлетворяющими условиями.";
inline constexpr const char16_t* kExcelOnlyFromForm = u"Отчет Excel формируется только из формы записи.";
inline constexpr const char16_t* kChooseTemplate = u"Выберите шаблон";
inline constexpr const char16_t* kChooseOutput = u"Укажите имя файла для выгрузки";
inline constexpr const char16_t* kEmptyFormReport =
    u"Отчет пуст: в нем нет данных, а шаблон не печатает отчет без данных.";

// Settings of workbook reports: the soffice program that converts Excel 97-2003 workbooks (empty:
// looked for on PATH), and the format an output is offered in, "xls" or "xlsx" (empty: the
// template's own).
inline constexpr const char16_t* kOfficeProgramSetting = u"LibreOfficeProgram";
inline constexpr const char16_t* kWorkbookOutputSetting = u"ExcelReportFormat";

}  // namespace reports
