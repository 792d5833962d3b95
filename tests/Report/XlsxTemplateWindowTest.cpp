// The template window of spreadsheet reports, headless: what it lists, the double click that copies
// a tag, and the button that opens the workbook in the desktop's program.
#include "Platform/Report/FlexCelReport.h"
#include "Platform/Report/FlexCelTemplateEditor.h"
#include "Platform/Vcl/Clipbrd.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Platform/Vcl/UiScript.h"
#include "Platform/Win/Shell.h"
#include "XlsxReportData.h"

#include <gtest/gtest.h>

namespace {

using namespace xlsx_test;

// The list is flat: a table's heading, then its fields. FORM has four fields, so it takes
// positions 0 to 4 and DATA starts at 5. TagOf gives the bare tag for a field's line and an empty
// text for a heading.
TEST(XlsxTemplateWindow, ListsTablesFieldsAndTagsAndCopiesATag) {
  TReportData data;
  TFlexCelReport report;
  report.SetDataModule(&data.Module);
  report.SetTemplate(u"/tmp/шаблон.xls");
  TFlexCelTemplateEditor editor(nullptr, report);
  TStrings* items = editor.lbFields->Items();
  ASSERT_GE(items->Count(), 5);
  EXPECT_EQ(items->Strings(0), u"FORM");
  EXPECT_EQ(editor.TagOf(0), u"");
  EXPECT_EQ(editor.TagOf(1), u"<#FORM.CONTRACT_NUMBER>");
  EXPECT_EQ(items->Strings(1), u"      <#FORM.CONTRACT_NUMBER>   (текст)");
  EXPECT_EQ(items->Strings(3), u"      <#FORM.AMOUNT>   (число)");
  EXPECT_EQ(items->Strings(4), u"      <#FORM.SIGNED>   (дата)");
  EXPECT_EQ(items->Strings(5), u"DATA");

  // A known text is put in first, so that a double click that copies nothing can be told from one
  // that does.
  Clipboard()->SetAsText(u"прежнее");
  editor.lbFields->SetItemIndex(0);  // a table's heading copies nothing
  editor.lbFields->DblClick();
  EXPECT_EQ(Clipboard()->AsText(), u"прежнее");
  editor.lbFields->SetItemIndex(4);
  editor.lbFields->DblClick();
  EXPECT_EQ(Clipboard()->AsText(), u"<#FORM.SIGNED>");
  EXPECT_EQ(editor.lblCopied->Caption(), u"Тег <#FORM.SIGNED> скопирован в буфер обмена.");

  win::RecordingShellOpener opener;
  // The recorder stands in for the desktop, so no program is started. It is a local object and is
  // taken out again right after the click, before it can go out of scope.
  win::SetShellOpener(&opener);
  editor.btnOpenTemplate->Click();
  win::SetShellOpener(nullptr);
  // Stops the test here if the count differs, since the next lines index the first request.
  ASSERT_EQ(opener.Requests().size(), 1u);
  EXPECT_EQ(opener.Requests()[0].file, u"/tmp/шаблон.xls");
  EXPECT_TRUE(opener.Requests()[0].parameters.empty());
}

TEST(XlsxTemplateWindow, DesignShowsItModallyUntilClosed) {
  TReportData data;
  TFlexCelReport report;
  report.SetDataModule(&data.Module);
  vcl::TUiScript ui;
  String caption;
  int lines = 0;
  // Registered before Design, which shows the window modally: the handler reads what it needs and
  // then clicks the close button, so that Design can return.
  ui.OnModal([&](TCustomForm& form) {
    caption = form.Caption();
    lines = static_cast<TFlexCelTemplateEditor&>(form).lbFields->Items()->Count();
    static_cast<TFlexCelTemplateEditor&>(form).btnClose->Click();
  });
  report.Design();
  EXPECT_EQ(caption, u"Шаблон Excel: поля отчета");
  // Four headings, four fields each in FORM and DATA, one each in PAYS and EMPTY: 14 lines. EMPTY
  // counts too, though it has no records.
  EXPECT_EQ(lines, 4 + 4 + 4 + 1 + 1);  // tables and their visible fields
}

}  // namespace
