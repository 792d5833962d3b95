#pragma once
// The print-template designer behind the report component's DesignReport: the template's page laid
// out with its bands, where objects are placed, moved and sized with the mouse and the keys, beside
// an inspector of the chosen object's properties and a tree of the data sets the report reaches with
// their fields, the variables and the declared functions (a field dragged onto a band becomes a text
// bound to it). Other tabs hold the template's script, its XML as text and a preview of its pages
// over the designer's test data. Saving writes the report's file as .fr3.

#include "Platform/Cx/SynEdit.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Report/Fr3Designer.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Report/frxPreview.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Menus.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/MemData.h"

#include <functional>
#include <vector>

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
  TcxPageControl* pcMain;
  TcxTabSheet* tsPage;
  TcxTabSheet* tsScript;
  TcxTabSheet* tsXml;
  TcxTabSheet* tsPreview;
  // The page: the palette and view settings above, the inspector on the right.
  TPanel* pnlTools;
  std::vector<TcxButton*> ToolButtons;  // in the order of frx::design::TTool
  TcxButton* btnBand;
  TPopupMenu* pmBands;
  TcxButton* btnArrange;
  TPopupMenu* pmArrange;
  TcxButton* btnUndo;
  TcxButton* btnRedo;
  TComboBox* cbZoom;
  TComboBox* cbUnits;
  TCheckBox* chkGrid;
  TComboBox* cbPage;  // the template's pages (a subreport prints one of its own)
  TPanel* pnlInspector;
  TLabel* lblInspector;
  TScrollBox* sbInspector;  // the rows, scrolled when they outgrow the window
  TfrxDesignerView* Designer;
  TSynEdit* edtScript;
  TSynEdit* edtTemplate;
  TPanel* pnlPreview;
  TLabel* lblError;
  TLabel* lblNotices;  // what the preview did not print, named
  TfrxPreviewView* View;
  TTimer* tmrPreview;

  // One property row of the inspector: its caption and the editor that shows and changes it.
  struct TInspectorRow {
    String Caption;
    TLabel* Label = nullptr;
    TWinControl* Editor = nullptr;
    TLabel* Sample = nullptr;  // a line under the row: the display format's sample, a warning
    std::function<String(frx::fr3::TfrxComponent&)> Note;
    bool Handler = false;  // names a procedure of the script
    std::function<bool(frx::fr3::TfrxComponent&)> Applies;
    std::function<String(frx::fr3::TfrxComponent&)> Get;
    std::function<void(frx::fr3::TfrxComponent&, const String&)> Set;
  };
  std::vector<TInspectorRow> Inspector;
  // The row of that caption; nullptr when there is none.
  TInspectorRow* InspectorRow(const String& caption);

  // Prepares the edited text over the report's data sets; an error is shown above the preview.
  void RefreshPreview();
  void ShowNotices(const std::vector<String>& notices);
  void ListItems();
  bool Saved() const { return saved_; }

  void btnSaveClick(TObject* Sender);
  void btnEmptyClick(TObject* Sender);
  void tlItemsDblClick(TObject* Sender);
  void edtTemplateChange(TObject* Sender);
  // An edited text is not dropped without a word: save it, drop it or stay.
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  // A press on a field of the tree let go over the page: a text bound to the field.
  void tlItemsMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  // The text editor of the chosen text object with the data and the functions beside it; true on OK.
  bool EditMemo();
  // Puts a PNG, JPEG or BMP file into the chosen picture object; a file that is no such picture or
  // too big is refused with a message. True when the picture took it.
  bool LoadPicture(const String& fileName);
  // Asks what a data band prints (its data set) or what a group header groups by.
  bool AskBand(std::string_view className, String& dataSet, String& condition);
  // The page and the XML text are two views of one template: whichever was edited last is read
  // into the other when it is shown.
  void ShowPageFromText();
  void ShowTextFromPage();
  bool Modified() const;
  // The data sets the tree lists, by their user names.
  std::vector<String> DataSetNames() const;

 private:
  void BuildItemTree();
  void BuildTextSheets();
  // The file as it is, or the template written out when there is no file.
  void ShowFileText(const TfrxReport& report);
  void BuildPage();
  // The palette, the band and arrange menus, undo and redo; where the next control goes.
  int BuildToolButtons();
  void BuildViewChoices(int left);
  void BuildInspector();
  void ShowInspector();
  void ShowPages();
  void ApplyInspector(TInspectorRow& row);
  void pcMainChange(TObject* Sender);
  TfrxReport& report_;
  frx::TReportTemplate original_;
  bool saved_ = false;
  int nextId_ = 1;
  bool textEdited_ = false;   // the XML text holds edits the page does not show yet
  bool pageEdited_ = false;   // the page holds edits the XML text does not show yet
  bool showing_ = false;      // the form itself is filling editors
  const void* shownObject_ = nullptr;  // the object the inspector shows
  // The inspector row typed into last and the undo depth after it: typing on is the same step.
  const TInspectorRow* typedRow_ = nullptr;
  const void* typedObject_ = nullptr;
  std::size_t typedDepth_ = 0;
};

namespace reports {
// The designer DesignReport shows; the program installs it once.
class TPrintTemplateDesigner final : public frx::IReportDesigner {
 public:
  void Design(TfrxReport& report, bool modal) override;
};
void InstallPrintDesigner();
}  // namespace reports
