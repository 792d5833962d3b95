#pragma once
// The editor of a template's queries, parameters and roles, embedded in the template designer: three
// grids over the designer's template model, the code editor on the focused query's text, the
// server's check of one query or of all of them, and find and replace in the query text.

#include "Platform/Cx/SynEdit.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/FindDialogs.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"

#include <functional>

class TdmLM;

class TfrmSQL : public TForm {
  VESK_CLASS(TfrmSQL)

 public:
  // Binds the grids and the code editor to the model's sources; the owner is the designer.
  TfrmSQL(TComponent* owner, TdmLM* lm);

  TPanel* pnlLeft;
  TPanel* pnlSQLs;
  TcxGrid* grdSQLs;
  TcxGridDBTableView* grdSQLsView;
  TcxGridColumn* grdSQLsViewColumn1;  // the name
  TcxGridColumn* grdSQLsViewColumn2;  // the type
  TcxGridColumn* grdSQLsViewColumn3;  // the master query
  TcxGridColumn* grdSQLsViewColumn4;  // Master_ID
  TcxGridColumn* grdSQLsViewColumn5;  // the link field
  TcxGridColumn* grdSQLsViewColumn6;  // the master's link field
  TPanel* pnlSQLButtons;
  TcxButton* btnAddSQL;
  TcxButton* btnDeleteSQL;
  TcxButton* btnBumpSQL;
  TcxButton* btnSinkSQL;
  TSplitter* splSQLs;
  TPanel* pnlParameters;
  TcxGrid* grdParameters;
  TcxGridDBTableView* grdParametersView;
  TcxGridColumn* grdParametersViewColumn1;  // caption
  TcxGridColumn* grdParametersViewColumn2;  // name
  TcxGridColumn* grdParametersViewColumn3;  // type
  TcxGridColumn* grdParametersViewColumn4;  // directory
  TcxGridColumn* grdParametersViewColumn5;  // Parameter_Type
  TcxGridColumn* grdParametersViewColumn6;  // SQL query
  TcxGridColumn* grdParametersViewColumn7;  // key field
  TcxGridColumn* grdParametersViewColumn8;  // display fields
  TcxGridColumn* grdParametersViewColumn9;  // default value
  TcxGridColumn* grdParametersViewColumn10;  // not asked from the browser
  TcxGridColumn* grdParametersViewColumn11;  // format
  TPanel* pnlParameterButtons;
  TcxButton* btnAddParameter;
  TcxButton* btnDeleteParameter;
  TcxButton* btnBumpParameter;
  TcxButton* btnSinkParameter;
  TSplitter* splParameters;
  TPanel* pnlReportRoles;
  TcxGrid* grdReportRoles;
  TcxGridDBTableView* grdReportRolesView;
  TcxGridColumn* grdReportRolesViewColumn1;
  TPanel* pnlRoleButtons;
  TcxButton* btnAddReportRole;
  TcxButton* btnDelReportRole;
  TSplitter* Splitter1;
  TPanel* pnlRight;
  TPanel* pnlTools;
  TcxButton* btnCheckSql;
  TDBSynEdit* sedSystemTriggerBody;
  TReplaceDialog* dlgReplace;
  TTimer* EditBarTimer;

  // Sets the designer's changed flag and enables its save button.
  std::function<void()> MarkChanged;
  double NextRoleId = 0;

  bool CheckQueries();

  void FormShow(TObject* Sender);
  void EditBarTimerTimer(TObject* Sender);
  void btnAddSQLClick(TObject* Sender);
  void btnDeleteSQLClick(TObject* Sender);
  void btnBumpSQLClick(TObject* Sender);
  void btnSinkSQLClick(TObject* Sender);
  void btnAddParameterClick(TObject* Sender);
  void btnDeleteParameterClick(TObject* Sender);
  void btnBumpParameterClick(TObject* Sender);
  void btnSinkParameterClick(TObject* Sender);
  void btnAddReportRoleClick(TObject* Sender);
  void btnDelReportRoleClick(TObject* Sender);
  void grdSQLsViewColumn1PropertiesValidate(TObject* Sender, Variant& DisplayValue, String& ErrorText, bool& Error);
  void grdParametersViewColumn2PropertiesValidate(TObject* Sender, Variant& DisplayValue, String& ErrorText,
                                                   bool& Error);
  void grdParametersColumn3Change(TObject* Sender);
  void grdParametersViewFocusedItemChanged(TcxCustomGridView* Sender, TcxGridColumn* PrevFocusedItem,
                                           TcxGridColumn* FocusedItem);
  void btnCheckSqlClick(TObject* Sender);
  void sedSystemTriggerBodyLoadData(TObject* Sender);
  void sedSystemTriggerBodyChange(TObject* Sender);
  void sedSystemTriggerBodyKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
  void sedSystemTriggerBodyReplaceText(TObject* Sender, const String& ASearch, const String& AReplace, int Line,
                                       int Column, TSynReplaceAction& Action);
  void dlgReplaceShow(TObject* Sender);
  void dlgReplaceFind(TObject* Sender);
  void dlgReplaceReplace(TObject* Sender);

 private:
  // The grids of the queries, the roles and the parameters, each with its button bar, and the text.
  void BuildQueries();
  void BuildRoles();
  void BuildParameters();
  void BuildQueryEditor();
  void Changed();
  // The column states of a parameter type.
  void ShowParameterColumns(int parameterType);
  // Refuses a name another row of the table holds; else posts it on the current row.
  void ValidateName(TDataSet* table, const char16_t* nameField, const char16_t* idField, Variant& value,
                    String& errorText, bool& error);
  void MoveRow(TDataSet* table, int step);
  void AskAndDelete(TDataSet* table, const String& question, const String& item, const String& caption);
  TdmLM* lm_;
  bool directoriesFetched_ = false;
};

namespace reports {
// The test text of a stored query: its bytes decoded, each parameter given a value of its type.
String QueryTestText(TDataSet* queries, TDataSet* parameters);
}  // namespace reports
