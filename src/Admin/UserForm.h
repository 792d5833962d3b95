#pragma once
// The user editor: one account of the system with its roles and allowed addresses. The window
// builds the user row's save packet itself, sends the traced changes of the two detail tables with
// it, and sets a new password through the connection manager. The typed password lives only in
// the two password editors: never in a packet of the row, a log line or a stored file.

#include "App/TableForm.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/StdCtrls.h"

#include <vector>

class TdxMemData;
class TMinder;
class TPacker;

class TfrmUser : public TTableForm {
  VESK_CLASS(TfrmUser)

 public:
  explicit TfrmUser(TComponent* owner);
  ~TfrmUser() override;

  void OpenForRecord(double recordId) override;

  // Id of the edited user; 0 until a new user is saved.
  double UserId = 0;

  // ---- published handlers ----
  void FormClose(TObject* Sender, TCloseAction& Action);
  void btnMySaveClick(TObject* Sender);
  void btnMyCloseClick(TObject* Sender);
  void TimerTimer(TObject* Sender);
  void btnAddRoleMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void btnDelRoleClick(TObject* Sender);
  void btnAddLegalAddressClick(TObject* Sender);
  void btnDelLegalAddressClick(TObject* Sender);
  void grdRolesExit(TObject* Sender);
  void grdUsersLegalAddresssExit(TObject* Sender);

  // The role pick list while it is shown, else null.
  TCustomForm* RolesPickList() const { return pickList_; }

  TPanel* pnlFields = nullptr;
  TPanel* pnlRoles = nullptr;
  TPanel* pnlAddresses = nullptr;
  TPanel* pnlButtons = nullptr;
  TcxTextEdit* edtDISTINGUISHED_NAME = nullptr;
  TcxLookupComboBox* dleBRANCH_ID = nullptr;
  TcxButtonEdit* bdtCLIENT_ID = nullptr;
  TcxTextEdit* edtPASSWORD = nullptr;
  TcxTextEdit* edtConfirmPassword = nullptr;
  TcxCheckBox* chkACTIVE_BOOL = nullptr;
  TcxDateEdit* datACTIVATE_AT = nullptr;
  TcxDateEdit* datDEACTIVATE_AT = nullptr;
  TcxLookupComboBox* dleSECRECY_STAMP_ID = nullptr;
  TcxLookupComboBox* dleSYSTEM_DELIMITER_ID = nullptr;
  TcxLookupComboBox* dleCONNECTING_TYPE_ID = nullptr;
  TLabel* lblSECRECY_STAMP_ID = nullptr;
  TdxMemData* mdUserRoles = nullptr;
  TdxMemData* mdUserLegalAddresses = nullptr;
  TDataSource* dsUserRoles = nullptr;
  TDataSource* dsUserLegalAddresses = nullptr;
  TDataSource* dsRoles = nullptr;
  TDataSource* dsSystemDelimiter = nullptr;
  TcxGrid* grdRoles = nullptr;
  TcxGridDBBandedTableView* RolesView = nullptr;
  TPanel* pnlRolesTools = nullptr;
  TcxButton* btnAddRole = nullptr;
  TcxButton* btnDelRole = nullptr;
  TcxGrid* grdUsersLegalAddresss = nullptr;
  TcxGridDBBandedTableView* UsersLegalAddresssView = nullptr;
  TPanel* pnlUsersLegalAddresssTools = nullptr;
  TcxButton* btnAddLegalAddress = nullptr;
  TcxButton* btnDelLegalAddress = nullptr;
  TcxButton* btnMySave = nullptr;
  TcxButton* btnMyClose = nullptr;
  TTimer* Timer = nullptr;

  void Notification(TComponent* component, TOperation operation) override;

 private:
  TMinder* Minder() const;
  void BindDirectory(TcxLookupComboBox* combo, const String& tableName, const String& keyField,
                     const String& listField);
  void BuildFields();
  void BuildDetails();
  bool CheckInput();
  void AddRowToPacket(TPacker& packet);
  // A user stored inactive while the password was pending made active; false after saying why not.
  bool ActivateStoredUser();
  void ShowStoredInactive();
  bool LoadDetails();
  // Reloads the detail tables under the saved keys and traces them afresh.
  void SettleDetails();
  void RestartTracing();
  bool HasUnsavedChanges() const;
  void AskAndDelete(TDataSet* rows, const String& item);
  void PostPending(TcxGridTableView* view, TDataSet* rows);
  void ClosePickList();
  void TakePickedRole();

  TCustomForm* pickList_ = nullptr;
  bool pickListClosing_ = false;
  // The stored user has no password yet (the server refused the one typed): it stays inactive until
  // one is taken.
  bool passwordMissing_ = false;
  // The controllers of the address forms opened from here, while they live: they write the saved
  // row into this window's table, which must not outlive them unnoticed.
  std::vector<TMinder*> addressMinders_;
};
