// The print-template designer that "Шаблон FastReport" opens: the template's text beside its
// preview over the designer's test data sets, the tree of data sets and functions, errors in the
// preview pane, and saving into the working file.

#include "ReportDesignerFixture.h"

namespace {

using namespace designer_test;

String PageText(const TfrxReport& report) {
  String all;
  for (const auto& page : report.PreviewPages()->Document().Pages)
    for (const frx::TPageObject& object : page.Objects)
      if (const auto* memo = std::get_if<frx::TMemoItem>(&object)) all += memo->Text + u"|";
  return all;
}

TEST_F(ReportDesigner, PrintDesignerShowsEditsInThePreviewAndSavesTheFile) {
  reports::InstallPrintDesigner();
  TfrmReportDesigner* d = NewDesigner();
  AddParameter(d, u"A", 0);
  AddQuery(d, u"Contracts", u"SELECT CONTRACT_ID, CONTRACT_NUMBER FROM CONTRACTS");
  bool shown = false;
  ui_.OnModal([&](TCustomForm& form) {
    auto& designer = dynamic_cast<TfrmPrintDesigner&>(form);
    shown = true;
    // An empty template of our own replaces whatever the working file held.
    designer.btnEmptyClick(nullptr);
    EXPECT_EQ(designer.lblError->Caption(), String());

    // The tree: the wrappers with their fields, then the functions under "Ядро".
    std::vector<String> items;
    TDataSet* t = designer.mdItems;
    for (t->First(); !t->Eof(); t->Next()) items.push_back(t->FieldByName(u"item")->AsString());
    EXPECT_NE(std::find(items.begin(), items.end(), u"dsPARAMS"), items.end());
    EXPECT_NE(std::find(items.begin(), items.end(), u"CONTRACT_NUMBER"), items.end());
    EXPECT_NE(std::find(items.begin(), items.end(), u"Ядро"), items.end());
    // A double click inserts a field, or a call with its parameter names.
    ASSERT_TRUE(t->Locate(u"item", String(u"CONTRACT_NUMBER"), {}));
    designer.edtTemplate->SetCaretPos(0);
    designer.tlItemsDblClick(nullptr);
    EXPECT_EQ(designer.edtTemplate->Text().rfind(u"{dsDATAContracts.CONTRACT_NUMBER}", 0), 0u);
    ASSERT_TRUE(t->Locate(u"item", String(u"ConvertAmountToText — Конвретирует сумму в текст(сумма прописью)"), {}));
    designer.edtTemplate->SetCaretPos(0);
    designer.tlItemsDblClick(nullptr);
    EXPECT_EQ(designer.edtTemplate->Text().rfind(u"{ConvertAmountToText(aAmount, aStart, aLength)}", 0), 0u);

    // An edit shows in the preview.
    const String text =
        u"<PrintTemplate version=\"1\"><Page name=\"Page1\"><Band kind=\"ReportTitle\" name=\"T\" height=\"10\">"
        u"<Text name=\"C\" width=\"100\" height=\"8\">Реестр договоров</Text></Band></Page></PrintTemplate>";
    designer.edtTemplate->SetText(text);
    EXPECT_TRUE(designer.tmrPreview->Enabled());
    designer.RefreshPreview();
    EXPECT_EQ(designer.lblError->Caption(), String());
    ASSERT_NE(designer.View->Document(), nullptr);
    EXPECT_NE(PageText(*d->frMain).find(u"Реестр договоров"), String::npos);
    // Broken XML shows its error in the preview pane and is not saved.
    designer.edtTemplate->SetText(u"<PrintTemplate");
    designer.RefreshPreview();
    EXPECT_NE(designer.lblError->Caption(), String());
    designer.btnSaveClick(nullptr);
    EXPECT_FALSE(designer.Saved());
    designer.edtTemplate->SetText(text);
    designer.btnSaveClick(nullptr);
    EXPECT_TRUE(designer.Saved());
    form.SetModalResult(mrOk);
  });
  d->FastReportTemplateEditClick(nullptr);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(d->Modified());
  // The saved file is what the engine reads back.
  TfrxReport reread(nullptr);
  ASSERT_TRUE(reread.LoadFromFile(Tmp("work.fr3"), true));
  ASSERT_EQ(reread.Template().Pages.size(), 1u);
  EXPECT_EQ(reread.Template().Pages[0].Bands[0].Objects[0].Text, u"Реестр договоров");
  delete d;
}

TEST_F(ReportDesigner, ClosingThePrintDesignerWithAnEditAsksAndEachAnswerDoesItsPart) {
  reports::InstallPrintDesigner();
  TfrmReportDesigner* d = NewDesigner();
  AddQuery(d, u"Contracts", u"SELECT CONTRACT_ID FROM CONTRACTS");
  const String text =
      u"<PrintTemplate version=\"1\"><Page name=\"Page1\"><Band kind=\"ReportTitle\" name=\"T\" height=\"10\">"
      u"<Text name=\"C\" width=\"100\" height=\"8\">Правка</Text></Band></Page></PrintTemplate>";
  TfrmPrintDesigner* designer = nullptr;
  std::size_t asked = 0;
  // Cancel stays, Yes saves and closes.
  ui_.OnModal([&](TCustomForm& form) {
    designer = &dynamic_cast<TfrmPrintDesigner&>(form);
    designer->edtTemplate->SetText(text);
    asked = ui_.Shown().size();
    ui_.Answer(IDCANCEL);
    designer->btnClose->Click();
  });
  ui_.OnIdle([&](TCustomForm* modal) {
    EXPECT_EQ(modal, designer) << "Cancel keeps the designer open";
    ASSERT_EQ(ui_.Shown().size(), asked + 1);
    EXPECT_EQ(ui_.Shown().back().Request.Text, u"Шаблон печати изменен. Сохранить изменения?");
    EXPECT_EQ(designer->edtTemplate->Text(), text);
    ui_.Answer(IDYES);
    designer->btnClose->Click();
  });
  d->FastReportTemplateEditClick(nullptr);
  EXPECT_EQ(ui_.Shown().size(), asked + 2);
  TfrxReport reread(nullptr);
  ASSERT_TRUE(reread.LoadFromFile(Tmp("work.fr3"), true));
  EXPECT_EQ(reread.Template().Pages[0].Bands[0].Objects[0].Text, u"Правка");

  // No drops the edit; an unchanged text closes without a question.
  ui_.OnModal([&](TCustomForm& form) {
    auto& again = dynamic_cast<TfrmPrintDesigner&>(form);
    again.edtTemplate->SetText(u"<PrintTemplate");
    asked = ui_.Shown().size();
    ui_.Answer(IDNO);
    again.btnClose->Click();
  });
  d->FastReportTemplateEditClick(nullptr);
  EXPECT_EQ(ui_.Shown().size(), asked + 1);
  ASSERT_TRUE(reread.LoadFromFile(Tmp("work.fr3"), true));
  EXPECT_EQ(reread.Template().Pages[0].Bands[0].Objects[0].Text, u"Правка");
  ui_.OnModal([&](TCustomForm& form) {
    asked = ui_.Shown().size();
    dynamic_cast<TfrmPrintDesigner&>(form).btnClose->Click();
  });
  d->FastReportTemplateEditClick(nullptr);
  EXPECT_EQ(ui_.Shown().size(), asked);
  delete d;
}

}  // namespace
