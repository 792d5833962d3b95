// The administrator's way with a table report, over real Ice against the demo database: "Отчеты
// таблиц" from the menu, the "Полис" report opened from its list, a condition on the premium added,
// the body designed and saved; the print button of a contract then offers the policy only where the
// condition holds, in its new design.

#include "TableReportFixture.h"
#include "Platform/Vcl/Menus.h"

namespace {

using namespace table_report_test;

class TableReportAdministration : public TableReportFixture {};

TEST_F(TableReportAdministration, AnAdministratorAddsAPremiumConditionDesignsThePolicyAndTheContractsPrintButtonHonoursIt) {
  // "Отчеты таблиц" under "Отчеты": the list of the table reports, for the administrator only.
  TDataSet* menu = dm_->mddirMAIN_MENU_ITEMS;
  ASSERT_TRUE(menu->Locate(u"MAIN_MENU_ITEM_CAPTION", Variant(u"Отчеты таблиц"), {}));
  EXPECT_EQ(menu->FieldByName(u"Menu_Item_Type_ID")->AsInteger(), 4);
  const double table = StrToFloat(menu->FieldByName(u"Main_Menu_Item_Value")->AsString());
  EXPECT_EQ(table, kTablesReports);
  const double item = menu->FieldByName(u"Main_Menu_Item_ID")->AsFloat();
  EXPECT_EQ(Text("SELECT MAIN_MENU_ITEM_VALUE FROM MAIN_MENU_ITEMS WHERE MAIN_MENU_ITEM_ID = (SELECT "
                 "PARENT_MAIN_MENU_ITEM_ID FROM MAIN_MENU_ITEMS WHERE MAIN_MENU_ITEM_ID = " +
                 std::to_string(static_cast<int>(item)) + ")"),
            "Отчеты");
  EXPECT_EQ(Text("SELECT count(*) FROM ROLES_MENU_ACCESS WHERE MAIN_MENU_ITEM_ID = " +
                 std::to_string(static_cast<int>(item)) + " OR (ROLE_ID <> 1 AND MAIN_MENU_ITEM_ID IS NULL)"),
            "0");

  TCustomForm* list = Browse(table);
  ASSERT_NE(list, nullptr);
  auto* grid = dynamic_cast<TcxGrid*>(list->FindComponent(u"grdMain"));
  ASSERT_NE(grid, nullptr);
  TDataSet* rows = dynamic_cast<TcxGridTableView*>(grid->ActiveView())->DataController()->DataSet();
  ASSERT_TRUE(rows->Locate(u"TABLE_REPORT", Variant(u"Полис"), {}));
  dynamic_cast<TControl*>(list->FindComponent(u"btnEdit"))->Click();
  Application->ProcessMessages();
  TfrmTableReport* f = Window(kPolicyReport);
  ASSERT_NE(f, nullptr);

  Mouse->SetCursorPos(f->grdConditions->ClientToScreen(TPoint{5, 5}));
  f->TimerTimer(f->Timer);
  ASSERT_TRUE(f->pnlConditionsTools->Visible());
  f->btnAddCondition->Click();
  ASSERT_TRUE(f->TmpFields->Locate(u"Field_Name", Variant(u"PREMIUM"), {}));
  SetCondition(*f, f->TmpFields->FieldByName(u"Table_Field_ID")->AsFloat(), 1, 6, u"100000");
  designer_.Step = &NewPolicyCaption;
  f->bedTABLE_REPORT_BODY->ButtonClick(1);
  ASSERT_EQ(designer_.Calls.size(), 1u);
  f->btnSave->Click();
  Application->ProcessMessages();
  ASSERT_TRUE(ui_.Texts().empty()) << rtl::StringToUtf8(ui_.Texts()[0]);
  CloseAll();

  // The print button of a contract above the premium offers the new policy; of one below, not.
  minder::SetMinderReports(&reports::MinderReports());
  struct Case {
    double contract;
    std::vector<String> offered;
  } cases[] = {{2001, {u"Полис", u"Реестр", u"Полис в Excel"}}, {2002, {u"Реестр", u"Полис в Excel"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contract);
    TMinder* m = OpenContract(c.contract);
    ASSERT_NE(m, nullptr);
    auto* print = dynamic_cast<TControl*>(m->CreatedForm()->FindComponent(u"btnPrint"));
    ASSERT_NE(print, nullptr);
    std::vector<String> offered;
    ui_.OnPopup([&](TPopupMenu& popup) {
      for (int i = 0; i < popup.Items()->Count(); ++i) offered.push_back(popup.Items()->Items(i)->Caption());
      if (offered[0] == u"Полис") popup.Items()->Items(0)->Click();
    });
    if (c.offered[0] == u"Полис") ClosePreviews(1);
    m->Events()->ToolButtonClick(print);
    EXPECT_EQ(offered, c.offered);
    CloseAll();
  }
  minder::SetMinderReports(nullptr);
  ASSERT_EQ(previews_.size(), 1u);
  EXPECT_NE(previews_[0].find(u"Полис нового образца № ДС-2024000"), String::npos) << rtl::StringToUtf8(previews_[0]);
}

}  // namespace
