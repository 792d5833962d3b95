#pragma once
// The audit settings: which tables log inserts and deletes of their rows and which fields log
// their changes. Choices are kept as AUDIT_SETTINGS rows with two markers until the save: a field
// id of -1 for a row to delete, a key of -1 for a row not yet on the server. The save sends every
// row, then has the database regenerate its audit triggers.

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Utils/Data/MemData.h"

#include <unordered_map>

class TfrmAuditSettings : public TForm {
  VESK_CLASS(TfrmAuditSettings)

 public:
  explicit TfrmAuditSettings(TComponent* owner);

  TPanel* pnlHeader;
  TcxButton* btnMySave;
  TcxButton* btnClose;
  TPanel* pnlTables;
  TcxGrid* grdTables;
  TcxGridDBTableView* grdTablesView;
  TPanel* pnlFields;
  TcxCheckBox* chkLogInsertDelete;
  TcxGrid* grdTablesFields;
  TcxGridDBTableView* grdTablesFieldsView;
  TdxMemData* mdTables;
  TdxMemData* mdTablesFields;
  TdxMemData* mdAuditSettings;
  TDataSource* dsTables;
  TDataSource* dsTablesFields;

  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void mdTablesAfterScroll(TDataSet* DataSet);
  void mdTablesFieldsAfterPost(TDataSet* DataSet);
  void chkLogInsertDeleteClick(TObject* Sender);
  void btnCloseClick(TObject* Sender);
  void btnMySaveClick(TObject* Sender);
  // Sends the settings and regenerates the triggers; false when any step failed.
  bool SaveSettings();
  // A setting ticked or cleared since the window opened or was last saved.
  bool Changed = false;

  // The block that regenerates the audit triggers, as it is sent.
  static const String& AuditTriggersScript();

 private:
  // A tick still in the grid's editor goes into its row, and so into the settings.
  void PostTick();
  // The metadata id of AUDIT_SETTINGS; 0 when the metadata lacks it.
  double AuditTableId() const;
  bool LoadSettings(double auditTableId);
  bool LocateSetting(const Variant& tableId, const Variant& fieldId);
  // A new setting row (a null field: the table's inserts and deletes), under the mark of a row
  // the save has not sent yet.
  void AddSetting(double tableId, const Variant& fieldId);
  // The located setting marked for deletion by the save.
  void MarkLocatedSetting();
  double CurrentTableId() const;
  // The first row of each table's fields in the shared field list, made on first need and made again
  // when a row no longer answers for its table; -1 when the table has no row.
  int FirstFieldRow(TdxMemData* fields, TField* table, double tableId);
  std::unordered_map<double, int> firstFieldRows_;
  int indexedFieldRows_ = -1;
};
