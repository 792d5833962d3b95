#pragma once
// The header of a report template in a small modal dialog: name, category, template type, the
// run-once-for-group flag, the storage format and the description; the revision is only shown. The
// designer fills it before every use and reads it back after OK; the dialog stores nothing.

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/MemData.h"

class TDataSource;

class TfrmReportSettings : public TForm {
  VESK_CLASS(TfrmReportSettings)

 public:
  explicit TfrmReportSettings(TComponent* owner);

  TLabel* lReportName;
  TcxTextEdit* edtTemplateName;
  TLabel* Label1;
  TcxLookupComboBox* dleTemplateCategory;
  TLabel* Label2;
  TcxLookupComboBox* dleReportExportFormat;
  TcxCheckBox* cbRunOnceForGroup;
  TcxCheckBox* cbTemplateVersion2;
  TLabel* Label3;
  TLabel* lRevision;
  TLabel* Label4;
  TcxMemo* edtDescription;
  TcxButton* btnOk;
  TcxButton* btnCancel;
  TdxMemData* mdReportExportFormat;
  TDataSource* dsReportExportFormat;
  TDataSource* dsTemplateCategories;

  void FormCreate(TObject* Sender);
  void btnOkClick(TObject* Sender);
};
