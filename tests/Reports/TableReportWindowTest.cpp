// The window of a report stored for a table, over real Ice against the demo database: opening a
// record once, the field list and the conditions with the table they lock, their way into the
// record's save, the tools panel, and the design of the body over data sets shaped like the table.

#include "TableReportFixture.h"

#include "App/GridUtils.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/DataSetPacket.h"

#include <set>

namespace {

using namespace table_report_test;

// The highlight is a rim drawn behind the combo for a few pauses; the pause looks for it.
TControl* g_highlighted = nullptr;
int g_rimsSeen = 0;
void WatchRim(int) {
  if (g_highlighted == nullptr || g_highlighted->Parent() == nullptr) return;
  TWinControl* parent = g_highlighted->Parent();
  for (int i = 0; i < parent->ControlCount(); ++i)
    if (dynamic_cast<TShape*>(parent->Controls(i)) != nullptr) ++g_rimsSeen;
}

// The fields a condition on the table may test: neither the key nor a virtual field.
std::set<String> TestableFields(double tableId) {
  std::set<String> out;
  for (const TFldInfo& f : GetTableInfo(tableId)->Fields)
    if (!f.Virtual && !f.PrimaryKey) out.insert(f.FieldName);
  return out;
}
std::set<String> Listed(TDataSet* fields) {
  std::set<String> out;
  for (fields->First(); !fields->Eof(); fields->Next()) out.insert(fields->FieldByName(u"Field_Name")->AsString());
  return out;
}

class TableReportWindow : public TableReportFixture {
 protected:
  void TearDown() override {
    app::SetPause(nullptr);
    g_highlighted = nullptr;
    TableReportFixture::TearDown();
  }
};

TEST_F(TableReportWindow, TheSameRecordOpenedTwiceActivatesTheFirstWindow) {
  TfrmTableReport* policy = OpenReport(kPolicyReport);
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(policy->edtTABLE_REPORT->Text(), u"Полис");
  EXPECT_EQ(policy->dleTABLE_ID->EditValue().AsDouble(), demo::kContracts);
  EXPECT_EQ(policy->dleTABLE_ID->Text(), GetTableInfo(demo::kContracts)->TableCaption);
  EXPECT_EQ(policy->bedTABLE_REPORT_BODY->Text(), u"polis.fr3");
  EXPECT_EQ(policy->mdTablesReportsConditions->RecordCount(), 1);
  EXPECT_EQ(Listed(policy->TmpFields), TestableFields(demo::kContracts));
  EXPECT_EQ(policy->TmpFields->FieldByName(u"Field_Caption")->DisplayLabel(),
            dm_->mddirTABLES_FIELDS->FieldByName(u"Field_Caption")->DisplayLabel());
  // The designed ellipsis, the design button, and the controller's view button after them.
  TcxEditButtons* buttons = policy->bedTABLE_REPORT_BODY->Properties()->Buttons();
  ASSERT_GE(buttons->Count(), 2);
  EXPECT_EQ(buttons->Items(0)->Kind(), bkEllipsis);
  EXPECT_EQ(buttons->Items(1)->Hint(), u"Конструктор отчета");

  TfrmTableReport* workbook = OpenReport(kWorkbookReport);
  ASSERT_NE(workbook, nullptr);
  ASSERT_EQ(WindowsMan->CurrentButton()->Form, workbook);
  Open(Request(kTablesReports, kPolicyReport, 0));
  Application->ProcessMessages();
  EXPECT_EQ(OpenWindows(), 2) << "the second window for the record closed itself";
  EXPECT_EQ(WindowsMan->CurrentButton()->Form, policy);
}

TEST_F(TableReportWindow, ANewRecordListsNoFieldsUntilATableAndAConditionAndATableIsAskedForFirst) {
  TfrmTableReport* f = OpenReport(0);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->TmpFields->IsEmpty());
  EXPECT_TRUE(f->mdTablesReportsConditions->Active());
  EXPECT_TRUE(f->mdTablesReportsConditions->IsEmpty());

  g_highlighted = f->dleTABLE_ID;
  app::SetPause(&WatchRim);
  f->btnAddCondition->Click();
  EXPECT_GT(g_rimsSeen, 0) << "the table combo is highlighted";
  EXPECT_TRUE(f->mdTablesReportsConditions->IsEmpty());
  EXPECT_FALSE(f->dleTABLE_ID->Properties()->ReadOnly());

  Pick(f->dleTABLE_ID, demo::kContracts);
  EXPECT_TRUE(f->TmpFields->IsEmpty()) << "a table alone lists nothing yet";
  f->btnAddCondition->Click();
  EXPECT_EQ(f->mdTablesReportsConditions->RecordCount(), 1);
  EXPECT_EQ(Listed(f->TmpFields), TestableFields(demo::kContracts));
  EXPECT_TRUE(f->dleTABLE_ID->Properties()->ReadOnly());
}

TEST_F(TableReportWindow, TheTableStaysWhileConditionsExistAndTheNextConditionListsTheNewTablesFields) {
  TfrmTableReport* f = OpenReport(kPolicyReport);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->dleTABLE_ID->Properties()->ReadOnly()) << "a stored condition holds the table";
  f->btnDelCondition->Click();
  EXPECT_TRUE(f->mdTablesReportsConditions->IsEmpty());
  EXPECT_FALSE(f->dleTABLE_ID->Properties()->ReadOnly());
  EXPECT_EQ(ui_.Beeps(), 0);
  f->btnDelCondition->Click();
  EXPECT_EQ(ui_.Beeps(), 1) << "nothing to delete: a beep";
  EXPECT_TRUE(ui_.Texts().empty());

  Pick(f->dleTABLE_ID, demo::kClients);
  f->btnAddCondition->Click();
  EXPECT_EQ(Listed(f->TmpFields), TestableFields(demo::kClients));
  EXPECT_TRUE(f->dleTABLE_ID->Properties()->ReadOnly());
}

TEST_F(TableReportWindow, ConditionsAddedChangedAndDeletedTravelWithTheRecordsSave) {
  const double premium = GetFieldId(u"PREMIUM", demo::kContracts);
  const double sign = GetFieldId(u"SIGN_DATE", demo::kContracts);
  Demo().db.Exec("INSERT INTO TABLES_REPORTS_CONDITIONS VALUES (2, 1, " + std::to_string(static_cast<int>(sign)) +
                 ", 3, 3, '01.01.2024')");
  TfrmTableReport* f = OpenReport(kPolicyReport);
  ASSERT_NE(f, nullptr);
  TDataSet* rows = f->mdTablesReportsConditions;
  ASSERT_EQ(rows->RecordCount(), 2);
  ASSERT_TRUE(rows->Locate(u"Table_Report_Condition_ID", 1.0, {}));
  rows->Edit();
  rows->FieldByName(u"Value")->SetAsString(u"0");
  rows->Post();
  ASSERT_TRUE(rows->Locate(u"Table_Report_Condition_ID", 2.0, {}));
  f->btnDelCondition->Click();
  f->btnAddCondition->Click();
  SetCondition(*f, premium, 1, 6, u"100000");
  ForgetCalls();
  f->btnSave->Click();
  Application->ProcessMessages();
  EXPECT_TRUE(ui_.Texts().empty()) << rtl::StringToUtf8(ui_.Texts().empty() ? String() : ui_.Texts()[0]);

  // One save: the row and its three changed conditions in the packet's first table.
  const auto saves = Saves();
  ASSERT_EQ(saves.size(), 1u);
  AnsiString text(saves[0].begin(), saves[0].end());
  TPacker packet(&text);
  EXPECT_EQ(packet.GetDouble(u"Table0.TableID"), GetTableId(u"Tables_Reports_Conditions"));
  TdxMemData sent;
  GetDataSetFromPacket(&packet, &sent, 0, false);
  EXPECT_EQ(sent.RecordCount(), 3);
  const auto expected = std::vector<std::string>{
      "1|1|" + std::to_string(static_cast<int>(GetFieldId(u"ACTIVE_BOOL", demo::kContracts))) + "|5|7|0",
      "1|" + std::to_string(static_cast<int>(premium)) + "|1|6|100000"};
  const auto stored = Rows("SELECT TABLE_REPORT_CONDITION_ID, TABLE_REPORT_ID, TABLE_FIELD_ID, COMPARISON_OPERATOR_ID, "
                           "VALUE_DATA_TYPE_ID, VALUE FROM TABLES_REPORTS_CONDITIONS ORDER BY TABLE_REPORT_CONDITION_ID");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], expected[0]);
  EXPECT_EQ(stored[1].substr(stored[1].find('|') + 1), expected[1]) << "the new condition belongs to the report";

  // A new report's conditions go with its first save and belong to the row made.
  CloseAll();
  TfrmTableReport* added = OpenReport(0);
  ASSERT_NE(added, nullptr);
  added->edtTABLE_REPORT->SetFocus();
  ASSERT_TRUE(added->edtTABLE_REPORT->UserSetEditValue(u"Крупные договоры"));
  Pick(added->dleTABLE_ID, demo::kContracts);
  added->btnAddCondition->Click();
  SetCondition(*added, premium, 3, 6, u"500000");
  added->btnSave->Click();
  Application->ProcessMessages();
  const auto made = Rows("SELECT r.TABLE_ID, c.TABLE_FIELD_ID, c.VALUE FROM TABLES_REPORTS r JOIN "
                         "TABLES_REPORTS_CONDITIONS c ON c.TABLE_REPORT_ID = r.TABLE_REPORT_ID "
                         "WHERE r.TABLE_REPORT = 'Крупные договоры'");
  EXPECT_EQ(made, std::vector<std::string>{"109|" + std::to_string(static_cast<int>(premium)) + "|500000"});
}

TEST_F(TableReportWindow, TheToolsPanelFollowsTheMouseOverTheConditionsWhileTheRecordMayBeEdited) {
  TfrmTableReport* f = OpenReport(kPolicyReport);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Timer->Interval(), 500u);
  EXPECT_TRUE(f->Timer->Enabled());
  EXPECT_FALSE(f->pnlConditionsTools->Visible());
  const TPoint inside = f->grdConditions->ClientToScreen(TPoint{5, 5});
  const TPoint outside = f->grdConditions->ClientToScreen(TPoint{5, -5});
  struct Step {
    TPoint at;
    bool editable;
    bool shown;
  } steps[] = {{inside, true, true}, {inside, true, true}, {outside, true, false}, {outside, true, false},
               {inside, false, false}, {inside, true, true}, {outside, false, true}};
  for (const Step& s : steps) {
    Mouse->SetCursorPos(s.at);
    f->btnSave->SetVisible(s.editable);
    f->TimerTimer(f->Timer);
    EXPECT_EQ(f->pnlConditionsTools->Visible(), s.shown) << s.at.Y << " " << s.editable;
  }
}

}  // namespace
