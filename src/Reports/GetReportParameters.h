#pragma once
// Starting a report: the rights check, the parameter dialog embedded in the main window with one
// editor per template parameter, the values of the last run kept in the layout file, a caller's
// preset values, the record pickers with their quick search and the query lookups that follow the
// parameters they name.

#include "Forms/MinderBase.h"
#include "Forms/Systemtriggercommandmanager.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Rtl/Variant.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"

#include <functional>
#include <memory>
#include <vector>

class TMinder;

class TdmLM;
class TDataSet;
class TPacker;
class TStringList;
class TcxButton;
class TcxGrid;
class TdxMemData;
class TMemIniFile;
namespace reports {
class TLastValues;
class TParameterEditor;
}  // namespace reports

struct ParameterValue {
  double ParameterID = 0;
  AnsiString Name;
  int Type = 0;
  Variant Value;
  Variant Value2;
};
using TParametersValues = std::vector<ParameterValue>;

struct TButtonEditValue {
  String EditorName;
  String Directory;
  String DisplayFields;
  double Key = 0;
};
using TButtonEditValues = std::vector<TButtonEditValue>;

class TfrmGetReportParameters : public TForm {
  VESK_CLASS(TfrmGetReportParameters)

 public:
  TfrmGetReportParameters(TComponent* owner, int archiveMode, double templateId);
  ~TfrmGetReportParameters() override;

  TPanel* pnlToolbar;
  TPanel* pnlClose;
  TcxButton* btnClose;
  TPanel* pnlHead;
  TLabel* lCaption;
  TPanel* pnlBody;
  TLabel* lblReportTitle;
  TPanel* pnlButtons;
  TLabel* lDescription;
  TPanel* Panel1;
  TcxButton* btnRunReport;
  TcxButton* btnGetSQLWithParametersValues;

  double TemplateId = 0;
  bool PresetValues = false;
  bool Building = false;
  String TableName;
  int ArchiveMode = 0;
  TButtonEditValues ButtonEditValues;
  TcxButtonEdit* QuickSearchEdit = nullptr;
  std::unique_ptr<TStringList> PrimaryKeys;
  String NoteText;
  TCreatedButtonEditLinks ButtonEditLinks;
  String ParametersText;
  std::unique_ptr<TStringList> DependentLookups;
  TMinder* Minder = nullptr;
  String TempFileName;
  TdmLM* TemplateModule = nullptr;
  TDataSet* Parameters = nullptr;

  void LoadTemplate(const String& fileName);
  void btnCloseClick(TObject* sender);
  void LoadParameterValuesFromXml(const String& xml);
  static void PackParameterValues(TPacker& packet, TParametersValues values);
  void CreateParameterControls(std::unique_ptr<TStringList> primaryKeys, const String& tableName,
                               const String& parameterValuesXml);
  void CollectParameterValues(TParametersValues& values);
  // The values, or false with the refusal (an empty date, a record not chosen) shown to the user.
  bool CollectShowingRefusal(TParametersValues& values);
  // The identity by which the form strip finds an open dialog of the same template.
  void GetIdentity(String& className, double& id, String& formName);
  // "Сформировать": collects the values and runs the report (reports::RunReportOutput, or the
  // runner a test sets).
  void OnRunReportEvent(TObject* sender);

  // ---- lookups and quick search ----
  void ButtonEditButtonClick(TObject* sender, int buttonIndex);
  void ButtonEditKeyDown(TObject* sender, WORD& key, TShiftState shift);
  // Typing over a picked record starts a new text: the pick goes, the key goes into the edit.
  void ButtonEditKeyPress(TObject* sender, WideChar& key);
  void ShowQuickSearch(TcxButtonEdit* edit);
  void PickQuickSearchRecord(TcxGrid* grid);
  void CloseQuickSearch();
  void ExtraActionsClick(TcxButtonEdit* edit);
  void ShowTriggersMenu(TcxButtonEdit* edit, double tableId);
  double GetLinkValue(TcxCustomEdit* edit, double* linkClass = nullptr) const;
  void SetLinkValue(TcxCustomEdit* edit, double linkClass, double value);
  void RussianLayoutEnter(TObject* sender);
  void EnglishLayoutEnter(TObject* sender);
  void ParameterEditorChanged(TObject* sender);
  void btnGetSQLWithParametersValuesClick(TObject* sender);

  TButtonEditValue* FindButtonEditValue(const String& editorName);
  // The quick-search list while it is shown, else null.
  TCustomForm* QuickSearchList() const { return quickList_.Get(); }

 private:
  void BuildDesign();
  // The last values' section of the template.
  String Section() const;
  // A parameter row of the body, with the editor of its kind (none for the kinds without one).
  struct TAskedParameter {
    TPanel* Row = nullptr;
    std::unique_ptr<reports::TParameterEditor> Editor;
  };
  // Whether the parameter on the current row of Parameters is left out of the dialog.
  bool NotAsked() const;
  reports::TParameterEditor* EditorOf(const String& parameterName) const;
  // The rows of the asked parameters, the body sized for them; how many there are.
  int MakeParameterRows();
  void FitToScreen();
  void BuildEditors(const String& parameterValuesXml);
  void BuildEditor(TAskedParameter& asked, const reports::TLastValues& last, TParametersValues& built);
  std::vector<TAskedParameter> asked_;
  std::unique_ptr<TdxMemData> defaults_;
  int widestCaption_ = 0;
  TComponentRef<TCustomForm> quickList_;
};

// What a run does with the collected values in place of the report output (tests of the dialog
// alone); an empty runner restores the output.
using TReportRunner = std::function<void(TfrmGetReportParameters& dialog, const TParametersValues& values)>;
void SetReportRunner(TReportRunner runner);

// The dialog takes the keys of the chosen records (one a line) over.
void GenerateReport(std::unique_ptr<TStringList> primaryKeys, int archiveMode, const String& noteText,
                    const String& parameterValuesXml, const forms::TReportTarget& target);
String MakeTestSQL(const String& sqlText, TDataSet* parameters);
String DateTimeToSQLLiteral(TDateTime value);

namespace reports {

// Connects the trigger command that prints a form to GenerateReport; the program calls it.
void ConnectReportGeneration();
// Writes what the report engine could not print (a template's or a prepared report's unknown
// objects, fonts that are not installed) into the program's log as it is found; the program calls it.
void ConnectReportNoticeLog();
// The panel the dialogs are embedded in: the main window's "pnlFrms" unless another is set (tests).
void SetReportHost(TWinControl* host);

inline constexpr const char16_t* kNoReportRight = u"Нет прав на доступ к отчету.";
inline constexpr const char16_t* kDialogCaption = u"Запрос параметров отчета";
inline constexpr const char16_t* kEmptyChoice = u"(пусто)";
// Preset texts past this size or depth are refused.
inline constexpr std::size_t kPresetMaxBytes = 1 << 20;
inline constexpr int kPresetMaxDepth = 32;

}  // namespace reports
