#pragma once
// The logon dialog: user name (distinguished name), password, accounting delimiter and, on request,
// a new password. RunLogonDialog is the whole showing as the logon session runs it: what goes into
// the dialog, what comes out, and the two settings it remembers.

#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Vcl/AppEvnts.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"

class TSystemSettings;

// Loads the accounting delimiters of a user into the data set; the result is not used.
using TGetDelimitersEvent = Event<bool(const String& UserName, TDataSet* DataSet)>;

class TfrmLogon : public TForm {
  VESK_CLASS(TfrmLogon)

 public:
  explicit TfrmLogon(TComponent* owner);

  TPanel* pnlHeader;
  TImage* imgHeader;
  TLabel* lblHeader;
  TPanel* Panel1;
  TLabel* lblDistinguishedName;
  TcxTextEdit* edtDistinguishedName;
  TLabel* lblPassword;
  TcxTextEdit* edtPassword;
  TLabel* lblSystemDelimiter;
  TcxLookupComboBox* dleSYSTEM_DELIMITER_ID;
  TLabel* lblLanguage;
  TcxLookupComboBox* dleLANGUAGE_ID;
  TPanel* pnlAdditional;
  TLabel* lblNewPassword;
  TcxTextEdit* edtNewPassword;
  TLabel* lblNewPasswordConfirm;
  TcxTextEdit* edtNewPasswordConfirm;
  TPanel* pnlButtons;
  TButton* btnAdditional;
  TButton* btnOk;
  TButton* btnCancel;
  TDataSource* dsSystemDelimiter;
  TDataSource* dsLanguages;
  TApplicationEvents* ApplicationEvents1;

  TGetDelimitersEvent OnGetDelimiters;

  void FormShow(TObject* Sender);
  void edtDistinguishedNameExit(TObject* Sender);
  void btnAdditionalClick(TObject* Sender);
  void btnOkClick(TObject* Sender);
  void ApplicationEvents1Activate(TObject* Sender);

 private:
  // Locked: read-only, out of the tab order, in the form's colour; else editable, white, in it.
  void LockDelimiter(bool locked);
  void FitCaption();
};

namespace connections {

// Names of the two settings the dialog remembers.
inline constexpr const char16_t* kDistinguishedNameSetting = u"DistinguishedName";
inline constexpr const char16_t* kLanguageSetting = u"Language";

// Shows the dialog modally on the main thread (through a synchronised call from any other) and
// returns true when it closed with OK. name and language go in and come out; password and
// newPassword come out; selectedDelimiterID goes in (a re-logon keeps it) and comes out.
bool RunLogonDialog(TSystemSettings& settings, const TGetDelimitersEvent& getDelimiters, String& name,
                    String& password, double& language, String& newPassword, bool reLogon,
                    double& selectedDelimiterID);

}  // namespace connections
