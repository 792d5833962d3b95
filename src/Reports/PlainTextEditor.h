#pragma once
// The editor of a template's plain-text body: one working file, saved in the ANSI code page or as
// UTF-8 with its byte-order mark, and a tree of the data sets and fields the template provides; a
// double click on the tree puts a variable tag in front of the caret.

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/MemData.h"

class TDataSource;

class TfrmPlainTextEditor : public TForm {
  VESK_CLASS(TfrmPlainTextEditor)

 public:
  explicit TfrmPlainTextEditor(TComponent* owner);

  TPanel* pnlTop;
  TLabel* lblHeader;
  TcxButton* btnMySave;
  TcxButton* cxButton1;
  TcxMemo* memTemplate;
  TSplitter* Splitter1;
  TcxDBTreeList* cxDBTreeList1;
  TdxMemData* mdDatasetsTree;
  TDataSource* dsDatasetsTree;

  String FileName;
  int NextRowNumber = 1;

  // The memo's text from the file: UTF-8 after its byte-order mark, else the ANSI code page.
  void LoadFromFile(const String& fileName);
  // Appends a tree row and answers the id it received.
  int AddTreeRow(const String& item, int parentId);

  void btnMySaveClick(TObject* Sender);
  void cxButton1Click(TObject* Sender);
  void cxDBTreeList1DblClick(TObject* Sender);
  void mdDatasetsTreeBeforePost(TDataSet* DataSet);
  void FormClose(TObject* Sender, TCloseAction& Action);

 private:
  // The memo's lines, each ended by CR LF.
  String LinesText() const;
};
