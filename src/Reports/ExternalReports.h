#pragma once
// The reports held in external libraries: the list of their entries (a directory of the main data
// module), adding and editing an entry through its record form, and running a report or its
// settings through the library the entry names.

#include "App/TableForm.h"

class TcxButton;
class TcxGrid;
class TcxGridColumn;
class TcxGridDBTableView;
class TDataSet;
class TDataSource;
class TLabel;
class TPanel;

class TfrmExternalReports : public TTableForm {
  VESK_CLASS(TfrmExternalReports)

 public:
  explicit TfrmExternalReports(TComponent* owner);

  void OpenForm() override;

  void btnNewClick(TObject* Sender);
  void btnReportClick(TObject* Sender);
  void btnReportSettingsClick(TObject* Sender);
  void btnCloseClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);

  TPanel* pnlTop = nullptr;
  TLabel* lblHeader = nullptr;
  TPanel* pnlButtons = nullptr;
  TcxButton* btnNew = nullptr;
  TcxButton* btnEdit = nullptr;
  TcxButton* btnDelete = nullptr;
  TcxButton* btnReport = nullptr;
  TcxButton* btnReportSettings = nullptr;
  TcxButton* btnClose = nullptr;
  TcxGrid* grdExternalReports = nullptr;
  TcxGridDBTableView* grdExternalReportsView = nullptr;
  TcxGridColumn* grdExternalReportsViewReport_Name = nullptr;
  TDataSource* dsExternalReports = nullptr;

 private:
  // The list's data set when it has a current row, else null.
  TDataSet* CurrentEntry() const;
  // Runs the settings function or the report function of the current entry.
  void CallEntry(bool settings);
};
