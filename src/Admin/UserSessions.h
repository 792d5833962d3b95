#pragma once
// The sessions connected to the application server, and disconnecting one of them; and the switch
// that pauses the server or lets it run again.

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/MemData.h"

class TfrmUserSessions : public TForm {
  VESK_CLASS(TfrmUserSessions)

 public:
  explicit TfrmUserSessions(TComponent* owner);

  TPanel* pnlHeader;
  TcxButton* btnRefresh;
  TcxButton* btnDisconnnectUser;
  TcxButton* btnClose;
  TdxMemData* mdUserSessions;
  TDataSource* dsUserSessions;
  TcxGrid* grdMain;
  TcxGridDBTableView* grdMainView;

  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void btnRefreshClick(TObject* Sender);
  void btnDisconnnectUserClick(TObject* Sender);
  void btnCloseClick(TObject* Sender);

 private:
  void LoadSessions();
};

class TfrmServerManage : public TForm {
  VESK_CLASS(TfrmServerManage)

 public:
  explicit TfrmServerManage(TComponent* owner);
  ~TfrmServerManage() override;

  TPanel* pnlHeader;
  TcxButton* btnPause;
  TcxButton* btnClose;
  // What the window last learnt of the server: running until a pause went through here.
  TLabel* lblState;

  void FormClose(TObject* Sender, TCloseAction& Action);
  void btnPauseClick(TObject* Sender);
  void btnCloseClick(TObject* Sender);
};

// The open server management window, or null.
extern TfrmServerManage* frmServerManage;
