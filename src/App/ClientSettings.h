#pragma once
// The client-settings window: the per-user settings of remote calls, alerts and identifier display.
// Opening it writes the shown values back; the changes take effect at the next start.

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"

class TfrmClientSettings : public TForm {
  VESK_CLASS(TfrmClientSettings)

 public:
  explicit TfrmClientSettings(TComponent* owner);

  TPanel* pnlToolbar;
  TcxButton* btnSave;
  TcxButton* btnClose;
  TPanel* pnlHeader;
  TLabel* lblHeader;
  TLabel* lblConnectTimeout;
  TcxSpinEdit* edtConnectTimeout;
  TcxCheckBox* chkAllowAlert;
  TLabel* lblAlertInterval;
  TcxSpinEdit* edtAlertInterval;
  TcxCheckBox* chkAllowIDs;
  TcxTextEdit* edtUpdateFromNetworkPath;

  void SaveSettings();

  void btnSaveClick(TObject* Sender);
  void btnCloseClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);

 private:
  void LoadSettings();
};
