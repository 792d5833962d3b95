#pragma once
// The list of directories, grouped by type: opens a directory's table, creates user directories
// through the record form of the DIRECTORIES table and deletes them; system directories stay.

#include "App/TableForm.h"

class TcxButton;
class TcxGrid;
class TcxGridColumn;
class TcxGridDBTableView;
class TcxPropertiesStore;
class TDataSource;
class TPanel;

class TfrmDirectories : public TTableForm {
  VESK_CLASS(TfrmDirectories)

 public:
  explicit TfrmDirectories(TComponent* owner);
  ~TfrmDirectories() override;

  void OpenForm() override;

  void FormClose(TObject* Sender, TCloseAction& Action);
  void FormActivate(TObject* Sender);
  void btnCloseClick(TObject* Sender);
  void grdDirectoriesEnter(TObject* Sender);
  void grdDirectoriesDBTableView1DblClick(TObject* Sender);
  void grdDirectoriesDBTableView1KeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
  void btnNewClick(TObject* Sender);
  void btnDeleteClick(TObject* Sender);

  // The type of directory this window creates and may delete.
  static constexpr int kUserDirectoryType = 4;

  TPanel* pnlToolbar = nullptr;
  TcxButton* btnNew = nullptr;
  TcxButton* btnDelete = nullptr;
  TcxButton* btnClose = nullptr;
  TDataSource* dsDirectories = nullptr;
  TDataSource* dsDirectoriesTypes = nullptr;
  TcxGrid* grdDirectories = nullptr;
  TcxGridDBTableView* grdDirectoriesDBTableView1 = nullptr;
  TcxGridColumn* colTable = nullptr;
  TcxGridColumn* colDirectoryType = nullptr;
  TcxPropertiesStore* ps = nullptr;
};

extern TfrmDirectories* frmDirectories;
