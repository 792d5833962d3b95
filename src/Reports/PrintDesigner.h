#pragma once
// The print-template designer behind the report component's DesignReport: the template's XML in the
// code editor beside a live preview of its pages over the data sets the report reaches, and a tree
// of those data sets with their fields and of the declared functions; a double click inserts a field
// or a call. Saving writes the report's file. Objects are not placed with the mouse and there is no
// script editor: the template is edited as text.

#include "Platform/Cx/SynEdit.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Report/frxPreview.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/MemData.h"

class TDataSource;

class TfrmPrintDesigner : public TForm {
  VESK_CLASS(TfrmPrintDesigner)

 public:
  TfrmPrintDesigner(TComponent* owner, TfrxReport& report);

  TPanel* pnlTop;
  TcxButton* btnSave;
  TcxButton* btnEmpty;
  TcxButton* btnRefresh;
  TcxButton* btnClose;
  TcxDBTreeList* tlItems;
  TdxMemData* mdItems;
  TDataSource* dsItems;
  TSplitter* splItems;
  TSynEdit* edtTemplate;
  TSplitter* splPreview;
  TPanel* pnlPreview;
  TLabel* lblError;
  TfrxPreviewView* View;
  TTimer* tmrPreview;

  // Prepares the edited text over the report's data sets; an error is shown above the preview.
  void RefreshPreview();
  void ListItems();
  bool Saved() const { return saved_; }

  void btnSaveClick(TObject* Sender);
  void btnEmptyClick(TObject* Sender);
  void tlItemsDblClick(TObject* Sender);
  void edtTemplateChange(TObject* Sender);
  // An edited text is not dropped without a word: save it, drop it or stay.
  void FormCloseQuery(TObject* Sender, bool& CanClose);

 private:
  TfrxReport& report_;
  frx::TReportTemplate original_;
  bool saved_ = false;
  int nextId_ = 1;
};

namespace reports {
// The designer DesignReport shows; the program installs it once.
class TPrintTemplateDesigner final : public frx::IReportDesigner {
 public:
  void Design(TfrxReport& report, bool modal) override;
};
void InstallPrintDesigner();
}  // namespace reports
