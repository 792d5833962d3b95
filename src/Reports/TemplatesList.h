#pragma once
// The list of the report templates stored on the server, grouped by category: running a template,
// opening it in the template designer or a new one, deleting, filtering by name, and moving
// templates between installations as ".bin" and ".xml" files.

#include "App/TableForm.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Menus.h"
#include "Utils/Data/MemData.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>

class TDataSource;
class TdmLM;
class TTextSearch;

// The window that designs one template. The list opens it for a new template (id 0) or for the
// focused one, and knows an open one by its identity.
class TTemplateDesignerForm : public TTableForm {
 public:
  using TTableForm::TTableForm;
  virtual void NewTemplate(const String& workFile) = 0;
  virtual void OpenTemplate(const String& workFile, double categoryId, double templateId) = 0;
  virtual void GetIdentity(String& className, double& id, String& formName) = 0;
};

namespace reports {

// Makes the designer window; without one the list tells that the designer is not available.
using TTemplateDesignerFactory = std::function<TTemplateDesignerForm*()>;
void SetTemplateDesignerFactory(TTemplateDesignerFactory factory);

inline constexpr const char16_t* kDesignerClassName = u"TfrmReportDesigner";
inline constexpr const char16_t* kTempFilePrefix = u"~mxtmp";

// The archive mode of a report run from the SYSTEM_SETTINGS value of SAVE_REPORT_TO_ARCHIVE.
int ArchiveModeOfSetting(const String& value);

// The templates that one of the user's roles may run; none when the roles or the templates' roles
// cannot be read (a run still asks the server for its right then).
std::optional<std::set<double>> TemplatesTheUserMayRun();

}  // namespace reports

// The group of the templates without a category.
inline constexpr char16_t kNoCategory[] = u"Без категории";

class TfrmTemplatesList : public TTableForm {
  VESK_CLASS(TfrmTemplatesList)

 public:
  explicit TfrmTemplatesList(TComponent* owner);
  ~TfrmTemplatesList() override;

  TPanel* pnlTop;
  TLabel* lblHeader;
  TPanel* pnlButtons;
  TcxButton* btnReport;
  TPanel* pnlTools;
  TcxButton* btnAdd;
  TcxButton* btnEditTemplate;
  TcxButton* cxButton2;
  TcxButton* btnExportTemplate;
  TcxButton* btnImportTemplate;
  TcxTextEdit* edtFilterText;
  TcxButton* btnRefresh;
  TcxButton* btnClose;
  TcxGrid* grdTemplates;
  TcxGridDBTableView* grdTemplatesView;
  TcxGridColumn* grdTemplatesViewDBColumn1;
  TcxGridColumn* grdTemplatesViewColumn1;
  TcxGridColumn* grdTemplatesViewDBColumn2;
  TcxGridColumn* grdTemplatesViewColumn3;
  TdxMemData* mdTemplates;
  TDataSource* dsTemplates;
  TPopupMenu* pmExportTemplate;
  TMenuItem* mnuExportBin;
  TMenuItem* mnuExportXml;
  TPopupMenu* pmImportTemplate;
  TMenuItem* mnuImportToNew;
  TMenuItem* mnuImportToExisting;
  TSaveDialog* sd;
  TOpenDialog* od;

  void OpenForm() override;
  void LoadTemplates();
  void NameTheUncategorised();
  // Deletes this user's "~mxtmp" files of the temporary folder; links are never followed.
  static void ClearTempFiles();
  bool ImportTemplate(double templateId);
  bool HasTemplateNamed(const String& name);
  bool AskImportName(String& name);
  // The taken name with the first " (2)", " (3)" ... that no template has.
  String FreeTemplateName(const String& taken);

  void btnAddTemplateClick(TObject* Sender);
  void btnEditTemplateClick(TObject* Sender);
  void btnDelTemplateClick(TObject* Sender);
  void btnReportClick(TObject* Sender);
  void btnRefreshClick(TObject* Sender);
  void btnCloseClick(TObject* Sender);
  void btnExportTemplateClick(TObject* Sender);
  void btnImportTemplateClick(TObject* Sender);
  void mnuExportBinClick(TObject* Sender);
  void mnuExportXmlClick(TObject* Sender);
  void mnuImportToNewClick(TObject* Sender);
  void mnuImportToExistingClick(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void grdTemplatesViewDblClick(TObject* Sender);
  void grdTemplatesViewKeyPress(TObject* Sender, char16_t& Key);
  void edtFilterTextPropertiesChange(TObject* Sender);
  void mdTemplatesFilterRecord(TDataSet* DataSet, bool& Accept);

 private:
  bool HasCurrentRow() const;
  // Leaves only the templates one of the user's roles runs, for a user who does not edit them.
  void DropTemplatesNotRun();
  bool editsTemplates_ = true;
  double FocusedTemplateId() const;
  // Switches the table's filter; a walk over every template finds the name field and folds the text
  // once, and reads names kept as bytes without widening them.
  void SetFilterOn(bool on);
  TField* filterName_ = nullptr;
  TStringField* filterBytes_ = nullptr;  // the name field, when it keeps Windows-1251 bytes
  String filterText_;
  std::unique_ptr<TTextSearch> filterSearch_;
  AnsiString filterNameBytes_;
  // The archive mode the run takes from the system settings.
  int ArchiveMode();
  void OpenDesigner(double templateId, double categoryId);
  void DropMenu(TcxButton* button, TPopupMenu* menu);
  TdmLM* NewTemplateModule();
};
