#pragma once
// The template window of a spreadsheet report: the data sets of its data module with their fields
// and the tag of each. A double click copies a field's tag to the clipboard; the workbook itself is
// edited in the desktop's spreadsheet program, which the window can start on the template file.

#include "Platform/Vcl/Forms.h"

#include <vector>

class TFlexCelReport;
class TLabel;
class TListBox;
class TButton;

class TFlexCelTemplateEditor : public TForm {
  VESK_CLASS(TFlexCelTemplateEditor)

 public:
  TFlexCelTemplateEditor(TComponent* owner, TFlexCelReport& report);

  TListBox* lbFields = nullptr;
  TLabel* lblFields = nullptr;
  TLabel* lblHint = nullptr;
  TLabel* lblCopied = nullptr;
  TButton* btnOpenTemplate = nullptr;
  TButton* btnClose = nullptr;

  // The tag of a list line ("" for a table's heading line).
  String TagOf(int index) const;
  // Lists the data sets of the data module again.
  void ListTables();

 private:
  void lbFieldsDblClick(TObject* sender);
  void btnOpenTemplateClick(TObject* sender);

  TFlexCelReport* report_ = nullptr;
  std::vector<String> tags_;
};
