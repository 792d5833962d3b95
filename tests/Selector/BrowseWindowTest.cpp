// The browse window of a table as the main menu opens it, over real Ice: docked in the strip with the
// table's rows from the double, the toolbar by the table's flags, opened once, its layout kept.

#include "SelectorFixture.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Menus.h"

namespace {

using namespace selector_test;

class BrowseWindow : public SelectorFixture {};

TEST_F(BrowseWindow, ContractsFromTheMenuAreADockedGridOfTheServersRows) {
  ForgetCalls();
  TCustomForm* form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
  EXPECT_EQ(WindowsMan->Count(), 1);
  EXPECT_EQ(form->Parent(), pnlFrms);
  EXPECT_EQ(form->Align(), alClient);
  EXPECT_TRUE(form->Visible());
  EXPECT_EQ(form->Caption(), u"Договоры страхования");
  THookData* hook = FindHookData(form);
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook->TableId, demo::kContracts);
  TDataSet* rows = Rows(form);
  ASSERT_NE(rows, nullptr);
  ASSERT_TRUE(rows->Active());
  EXPECT_EQ(rows->RecordCount(), ServerRows("CONTRACTS"));
  EXPECT_GT(MainView(form)->ColumnCount(), 2);
  EXPECT_EQ(rows->Owner(), form);
  EXPECT_EQ(rows->Name(), u"SelectorDataSet");
  // The list is the only request until the child strip is opened.
  EXPECT_EQ(Calls("GetTableData"), 1);
  // The controller goes with the window.
  EXPECT_NE(MinderOf(form), nullptr);
  EXPECT_TRUE(ui_.Texts().empty());
}

TEST_F(BrowseWindow, OpeningItAgainActivatesTheOpenOne) {
  TCustomForm* first = Browse(demo::kContracts);
  ASSERT_NE(first, nullptr);
  ForgetCalls();
  Browse(demo::kContracts);
  EXPECT_EQ(WindowsMan->Count(), 1);
  EXPECT_EQ(Calls("GetTableData"), 0);
}

}  // namespace
