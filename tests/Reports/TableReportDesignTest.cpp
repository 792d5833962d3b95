// Designing the body of a report stored for a table, over real Ice against the demo database: a print
// body fetched into the temporary folder and designed over data sets shaped like the table and its
// child tables, what the save then uploads, the bodies and windows that cannot be designed, and a
// workbook body with its tables named as the spreadsheet engine names them.

#include "TableReportFixture.h"

#include "Platform/Report/FlexCelTemplateEditor.h"
#include "Platform/Vcl/StdCtrls.h"
#include "ReportFile/TemplateFile.h"

namespace {

using namespace table_report_test;

class TableReportDesign : public TableReportFixture {};

TEST_F(TableReportDesign, APrintBodyInAnyLetterCaseIsFetchedAndDesignedOverTheTableAndItsChildTables) {
  const char16_t* names[] = {u"polis.fr3", u"POLIS.FR3", u"Polis.Fr3"};
  for (const char16_t* name : names) {
    SCOPED_TRACE(rtl::StringToUtf8(name));
    designer_.Calls.clear();
    TfrmTableReport* f = OpenReport(kPolicyReport);
    ASSERT_NE(f, nullptr);
    f->bedTABLE_REPORT_BODY->SetText(name);
    ForgetCalls();
    f->bedTABLE_REPORT_BODY->ButtonClick(1);
    EXPECT_EQ(Calls("GetBlob"), 1);
    ASSERT_EQ(designer_.Calls.size(), 1u);
    const TRecordingDesigner::Call c = designer_.Calls[0];
    EXPECT_EQ(c.Owner, u"ReportEnvironment");
    EXPECT_EQ(TRecordingDesigner::Names(c), (std::vector<String>{u"dsCurrentForm", u"dsINSURED_OBJECTS"}));
    EXPECT_NE(c.DataSets[0].find(u",PREMIUM,"), String::npos) << rtl::StringToUtf8(c.DataSets[0]);
    EXPECT_GT(c.Pages, 0u) << "the stored policy was loaded";
    // The stamp of the moment and the edit's extension in the user's own temporary folder, and the
    // edit names it.
    const std::filesystem::path file(rtl::StringToUtf8(c.FileName));
    EXPECT_EQ(file.parent_path(), folder_ / "temp");
    EXPECT_EQ(file.stem().string().size(), 17u);
    EXPECT_EQ(rtl::Utf8ToString(file.extension().string()), ExtractFileExt(name));
    EXPECT_EQ(f->bedTABLE_REPORT_BODY->Text(), c.FileName);
    EXPECT_TRUE(ui_.Texts().empty());
    // Designed again: the file is the body now, read in place.
    ForgetCalls();
    f->bedTABLE_REPORT_BODY->ButtonClick(1);
    EXPECT_EQ(Calls("GetBlob"), 0);
    ASSERT_EQ(designer_.Calls.size(), 2u);
    EXPECT_EQ(designer_.Calls[1].FileName, c.FileName);
    CloseAll();
  }
}

TEST_F(TableReportDesign, TheDesignedBodyIsWhatTheSaveUploads) {
  TfrmTableReport* f = OpenReport(kPolicyReport);
  ASSERT_NE(f, nullptr);
  designer_.Step = &NewPolicyCaption;
  f->bedTABLE_REPORT_BODY->ButtonClick(1);
  ASSERT_EQ(designer_.Calls.size(), 1u);
  EXPECT_EQ(Text("SELECT instr(CAST(TABLE_REPORT_BODY AS TEXT), 'нового образца') > 0 FROM TABLES_REPORTS "
                 "WHERE TABLE_REPORT_ID = 1"),
            "0");
  f->btnSave->Click();
  Application->ProcessMessages();
  EXPECT_TRUE(ui_.Texts().empty()) << rtl::StringToUtf8(ui_.Texts().empty() ? String() : ui_.Texts()[0]);
  EXPECT_EQ(Text("SELECT instr(CAST(TABLE_REPORT_BODY AS TEXT), 'нового образца') > 0 FROM TABLES_REPORTS "
                 "WHERE TABLE_REPORT_ID = 1"),
            "1");
  EXPECT_EQ(Text("SELECT FILE_NAME FROM TABLES_REPORTS WHERE TABLE_REPORT_ID = 1"), "polis.fr3");
}

TEST_F(TableReportDesign, WhatCannotBeDesignedIsSaidAndOnlyFilesThisProgramKnowsAreReadInPlace) {
  TfrmTableReport* f = OpenReport(kPolicyReport);
  ASSERT_NE(f, nullptr);
  struct Case {
    const char16_t* body;
    const char16_t* message;
  } refused[] = {{u"polis.frx", reports::kUnknownFileFormat}, {u"", reports::kUnknownFileFormat},
                 {u"polis", reports::kUnknownFileFormat}, {u"polis.fr3.txt", reports::kUnknownFileFormat}};
  for (const Case& c : refused) {
    f->bedTABLE_REPORT_BODY->SetText(c.body);
    f->bedTABLE_REPORT_BODY->ButtonClick(1);
    ASSERT_FALSE(ui_.Texts().empty());
    EXPECT_EQ(ui_.Texts().back(), c.message) << rtl::StringToUtf8(c.body);
  }
  // A path the record holds is no permission to read the disk: the stored body is fetched.
  const String outside = rtl::Utf8ToString((files_ / "outside.fr3").string());
  WriteFile("outside.fr3", "<broken");
  f->bedTABLE_REPORT_BODY->SetText(outside);
  ForgetCalls();
  f->bedTABLE_REPORT_BODY->ButtonClick(1);
  EXPECT_EQ(Calls("GetBlob"), 1);
  ASSERT_EQ(designer_.Calls.size(), 1u);
  EXPECT_NE(designer_.Calls[0].FileName, outside);
  // A file the user chose is designed in place; one that is not there gives an empty report.
  for (const bool exists : {true, false}) {
    const String chosen = rtl::Utf8ToString((files_ / (exists ? "chosen.fr3" : "missing.fr3")).string());
    if (exists) WriteFile("chosen.fr3", std::string(reports::EmbeddedResource("FRTEMPLATE")));
    vcl::RegisterChosenFile(chosen);
    f->bedTABLE_REPORT_BODY->SetText(chosen);
    ForgetCalls();
    f->bedTABLE_REPORT_BODY->ButtonClick(1);
    EXPECT_EQ(Calls("GetBlob"), 0);
    EXPECT_EQ(designer_.Calls.back().FileName, chosen);
    if (!exists) {
      EXPECT_EQ(designer_.Calls.back().Pages, 0u);
    }
  }
  const std::size_t designed = designer_.Calls.size();
  // The ellipsis chooses a file as before: the controller's handler answers it.
  ui_.ChooseFile(String());
  f->bedTABLE_REPORT_BODY->ButtonClick(0);
  EXPECT_EQ(ui_.FileDialogs().size(), 1u);
  EXPECT_EQ(designer_.Calls.size(), designed);

  // Without a table: said so; a window without its controller: said so.
  CloseAll();
  TfrmTableReport* added = OpenReport(0);
  ASSERT_NE(added, nullptr);
  added->bedTABLE_REPORT_BODY->SetText(u"new.fr3");
  added->bedTABLE_REPORT_BODY->ButtonClick(1);
  EXPECT_EQ(ui_.Texts().back(), reports::kNoReportTable);
  TfrmTableReport bare(nullptr);
  bare.dleTABLE_ID->SetEditValue(demo::kContracts);
  bare.bedTABLE_REPORT_BODY->Properties()->OnButtonClick =
      TcxEditButtonClickEvent(&bare, &TfrmTableReport::bedTABLE_REPORT_BODYPropertiesButtonClick);
  bare.bedTABLE_REPORT_BODY->SetText(u"new.fr3");
  bare.bedTABLE_REPORT_BODY->ButtonClick(1);
  EXPECT_EQ(ui_.Texts().back(), reports::kNoMinderOnForm);
  EXPECT_EQ(designer_.Calls.size(), designed);
}

TEST_F(TableReportDesign, AWorkbookBodyNamesItsTablesFORMAndInCapitalsWithASuffixForATableTwiceAndOpensOnTheDesktop) {
  // A second reference of the contracts to their insured objects.
  TDataSet* refs = dm_->mddirTABLES_REFERENCES;
  ASSERT_TRUE(refs->Locate(u"Table_Reference_ID", 1.0, {}));
  std::vector<Variant> values;
  for (int i = 0; i < refs->FieldCount(); ++i) values.push_back(refs->Fields()->Fields(i)->Value());
  refs->Append();
  for (int i = 0; i < refs->FieldCount(); ++i) refs->Fields()->Fields(i)->SetValue(values[static_cast<std::size_t>(i)]);
  refs->FieldByName(u"Table_Reference_ID")->SetAsFloat(99001);
  refs->Post();

  for (const char16_t* name : {u"polis.xlsx", u"POLIS.XLS"}) {
    SCOPED_TRACE(rtl::StringToUtf8(name));
    TfrmTableReport* f = OpenReport(kWorkbookReport);
    ASSERT_NE(f, nullptr);
    f->bedTABLE_REPORT_BODY->SetText(name);
    std::vector<String> tables;
    String insuredFields;
    ui_.OnModal([&](TCustomForm& modal) {
      auto* editor = dynamic_cast<TFlexCelTemplateEditor*>(&modal);
      ASSERT_NE(editor, nullptr) << rtl::StringToUtf8(modal.ClassName());
      TStrings* lines = editor->lbFields->Items();
      for (int i = 0; i < lines->Count(); ++i) {
        if (editor->TagOf(i).empty()) tables.push_back(lines->Strings(i));
        if (editor->TagOf(i).rfind(u"<#INSURED_OBJECTS1.", 0) == 0) insuredFields += editor->TagOf(i);
      }
      modal.SetModalResult(mrCancel);
    });
    const std::size_t opened = shell_.Requests().size();
    f->bedTABLE_REPORT_BODY->ButtonClick(1);
    EXPECT_EQ(tables, (std::vector<String>{u"FORM", u"INSURED_OBJECTS", u"INSURED_OBJECTS1"}));
    EXPECT_NE(insuredFields.find(u"<#INSURED_OBJECTS1.CONTRACT_ID>"), String::npos) << "every column, no rows";
    ASSERT_EQ(shell_.Requests().size(), opened + 1);
    EXPECT_EQ(shell_.Requests().back().file, f->bedTABLE_REPORT_BODY->Text());
    EXPECT_EQ(ExtractFileExt(f->bedTABLE_REPORT_BODY->Text()), ExtractFileExt(name));
    EXPECT_TRUE(designer_.Calls.empty()) << "never the print designer";
    CloseAll();
  }
  ASSERT_TRUE(refs->Locate(u"Table_Reference_ID", 99001.0, {}));
  refs->Delete();
}

}  // namespace
