// The toolbar of a browse or search window: which panels a table's flags, its directory type and the
// user's roles give, where they stand, what their buttons call, and the user-trigger buttons with
// their bar items.

#include "SelectorFixture.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/dxBar.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Menus.h"

#include <fstream>

namespace {

using namespace selector_test;

class SelectorToolbar : public SelectorFixture {
 protected:
  // A bare window with the toolbar of that table, as a browse (flag 5) or search window builds it.
  TForm* Build(double tableId, std::initializer_list<int> flags) {
    minder_.reset(minder::CreateMinder(nullptr, nullptr));
    selector_ = MakeSelector(minder_.get());
    selector_->FEvents = minder_->Events();
    window_ = std::make_unique<TForm>(nullptr);
    window_->SetBounds(0, 0, 900, 500);
    TSelectorButtons buttons;
    for (int f : flags) buttons.set(static_cast<std::size_t>(f));
    selector_->FForm = window_.get();
    selector_->CreateToolBar(window_.get(), buttons, tableId);
    return window_.get();
  }
  bool Has(const char16_t* name) const { return window_->FindComponent(name) != nullptr; }
  TControl* Control(const char16_t* name) const { return dynamic_cast<TControl*>(window_->FindComponent(name)); }

  void TearDown() override {
    window_.reset();
    selector_.reset();
    minder_.reset();
    SelectorFixture::TearDown();
  }
  std::unique_ptr<TMinder> minder_;
  std::unique_ptr<TSelector> selector_;
  std::unique_ptr<TForm> window_;
};

constexpr double kSettlementsDirectory = 29;  // a system directory (type 1) shown as a tree
constexpr double kClientsTable = 106;

TEST_F(SelectorToolbar, PanelsFollowTheFlagsTheDirectoryTypeAndTheWindowKind) {
  const struct {
    const char* what;
    const char16_t* user;
    double table;
    std::initializer_list<int> flags;
    std::vector<const char16_t*> present;
    std::vector<const char16_t*> absent;
    int editLeft;
    bool editVisible;
  } cases[] = {
      {"browse window of a table: refresh, no search panel", u"admin", demo::kContracts, {0, 1, 2, 4, 5},
       {u"pnlNew", u"pnlDel", u"pnlRefresh", u"pnlPrint", u"pnlClose", u"pnlExportToExcel"},
       {u"pnlSearch", u"pnlRefreshDir", u"pnlUnion"}, 30, true},
      {"low-type directory: no new, no delete", u"admin", kSettlementsDirectory, {0, 1, 2, 5}, {u"pnlRefresh"},
       {u"pnlNew", u"pnlDel"}, 1, true},
      {"search window of a directory: its own refresh panel", u"admin", kSettlementsDirectory, {0, 2},
       {u"pnlRefreshDir", u"pnlSearch", u"btnSearch", u"btnClearSearchFields"}, {u"pnlRefresh", u"pnlNew"}, 1, false},
      {"search window of a table: no refresh at all", u"admin", demo::kContracts, {}, {u"pnlSearch"},
       {u"btnRefresh", u"pnlNew"}, 1, false},
      {"merge offered", u"admin", demo::kContracts, {3, 5}, {u"pnlUnion", u"btnUnion"}, {}, 1, false},
      {"export with the export row of the user's roles", u"sidorov", kClientsTable, {4, 5}, {u"pnlExportToExcel"}, {},
       1, false},
      {"export without it", u"sidorov", demo::kContracts, {4, 5}, {}, {u"pnlExportToExcel"}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.user != std::u16string_view(u"admin")) LogOnAs(c.user);
    Build(c.table, c.flags);
    for (const char16_t* name : c.present) EXPECT_TRUE(Has(name)) << rtl::StringToUtf8(name);
    for (const char16_t* name : c.absent) EXPECT_FALSE(Has(name)) << rtl::StringToUtf8(name);
    ASSERT_NE(Control(u"pnlEdit"), nullptr);
    EXPECT_EQ(Control(u"pnlEdit")->Left(), c.editLeft);
    EXPECT_EQ(Control(u"pnlEdit")->Visible(), c.editVisible);
    // The bar spans the top; the close button is always there, at the right edge or in the search panel.
    EXPECT_EQ(Control(u"pnlToolBar")->Align(), alTop);
    EXPECT_EQ(Control(u"pnlToolBar")->Height(), 27);
    ASSERT_TRUE(Has(u"btnClose"));
  }
}

TEST_F(SelectorToolbar, PanelsStandSideBySideAndTheButtonsCallTheControllersHandlers) {
  Build(demo::kContracts, {0, 1, 2, 3, 5});
  // Each panel starts 5 after the widths of the visible ones before it (new and edit touch).
  EXPECT_EQ(Control(u"pnlNew")->Left(), 1);
  EXPECT_EQ(Control(u"pnlEdit")->Left(), 30);
  EXPECT_EQ(Control(u"pnlDel")->Left(), 27 + 27 + 5);
  EXPECT_EQ(Control(u"pnlUnion")->Left(), 27 * 3 + 5);
  EXPECT_EQ(Control(u"pnlPrint")->Left(), 27 * 4 + 5);
  EXPECT_EQ(Control(u"pnlPrint")->Width(), 40);
  EXPECT_EQ(Control(u"pnlRefresh")->Align(), alRight);

  const TMinderEvents& e = *minder_->Events();
  const struct {
    const char16_t* button;
    TNotifyEvent handler;
  } wiring[] = {{u"btnNew", e.AddNewRecord},          {u"btnEdit", e.EditFocusedRecord},
                {u"btnDel", e.DeleteSelectedRecords}, {u"btnUnion", e.ToolButtonClick},
                {u"btnPrint", e.ToolButtonClick},     {u"btnRefresh", TNotifyEvent(selector_.get(), &TSelector::RefreshData)},
                {u"btnClose", TNotifyEvent(selector_.get(), &TSelector::CloseButtonClick)}};
  for (const auto& w : wiring) {
    SCOPED_TRACE(rtl::StringToUtf8(w.button));
    ASSERT_NE(Control(w.button), nullptr);
    EXPECT_EQ(Control(w.button)->OnClick, w.handler);
  }
  auto* print = dynamic_cast<TcxButton*>(Control(u"btnPrint"));
  EXPECT_EQ(print->Tag(), 1);
  EXPECT_EQ(print->Kind(), cxbkDropDownButton);
  auto* menu = dynamic_cast<TPopupMenu*>(print->DropDownMenu());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->Name(), u"ppPrintDesigner");
  ASSERT_EQ(menu->Items()->Count(), 1);
  EXPECT_EQ(menu->Items()->Items(0)->Name(), u"miPrintFromFile");
  EXPECT_EQ(menu->Items()->Items(0)->Caption(), u"Открыть из файла");
  EXPECT_EQ(menu->Items()->Items(0)->OnClick, e.ToolButtonClick);
  // Its arrow opens the menu under the button.
  String popped;
  ui_.OnPopup([&](TPopupMenu& m) { popped = m.Name(); });
  print->DropDown();
  EXPECT_EQ(popped, u"ppPrintDesigner");
  // Every button shows its hint and, where the pictures have one, its glyph.
  EXPECT_EQ(Control(u"btnRefresh")->Hint(), u"Обновить");
  EXPECT_GT(dynamic_cast<TcxButton*>(Control(u"btnRefresh"))->Glyph()->Width(), 0);
}

TEST_F(SelectorToolbar, UserTriggersFollowTheRolesAndPrintTriggersGoToTheControllerOnly) {
  const struct {
    const char16_t* user;
    bool close;  // close_case: the administrators' role; calc_payout: theirs and the operators'
  } cases[] = {{u"admin", true}, {u"ivanova", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.user));
    LogOnAs(c.user);
    Build(demo::kInsuranceCases, {1, 5});
    EXPECT_TRUE(Has(u"btnUserButton6"));
    EXPECT_TRUE(Has(u"BarButton6"));
    EXPECT_EQ(Has(u"btnUserButton7"), c.close);
    // review_claims works on its case's form only (location 2): not on the list.
    EXPECT_FALSE(Has(u"btnUserButton16"));
    // recalc_damage stands at a field (location 2): neither a button nor the controller's list.
    EXPECT_FALSE(Has(u"btnUserButton1"));
    EXPECT_EQ(minder_->FindUserButton(u"1"), nullptr);
    EXPECT_EQ(minder_->UserButtons().size(), c.close ? 2u : 1u);
    EXPECT_TRUE(Has(u"pnlUserToolBar"));

    // print_contract (the operators' role): no button, but the controller hears of it.
    Build(demo::kContracts, {5});
    EXPECT_FALSE(Has(u"btnUserButton8"));
    EXPECT_FALSE(Has(u"pnlUserToolBar"));
    EXPECT_EQ(minder_->FindUserButton(u"8") != nullptr, !c.close);
  }
}

TEST_F(SelectorToolbar, ABarItemPressesItsButtonAndAMissingButtonIsNothing) {
  Build(demo::kInsuranceCases, {5});
  auto* item = dynamic_cast<TdxBarItem*>(window_->FindComponent(u"BarButton6"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Caption(), u"Рассчитать выплату");
  EXPECT_EQ(Control(u"btnUserButton6")->Hint(), u"Рассчитать выплату");
  auto* popup = dynamic_cast<TdxBarPopupMenu*>(window_->FindComponent(u"SelectorBarPopupMenu"));
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->ItemLinks()->Count(), 2);  // the administrator's two list buttons
  int pressed = 0;
  Control(u"btnUserButton6")->OnClick = TNotifyEvent([&](TObject*) { ++pressed; });
  item->Click();
  EXPECT_EQ(pressed, 1);
  delete window_->FindComponent(u"btnUserButton6");
  item->Click();
  EXPECT_EQ(pressed, 1);
}

TEST_F(SelectorToolbar, APictureThatCannotBeReadIsSaidAndTheToolbarIsBuiltOn) {
  const String file = TClientStoreDynoforms::Instance()->PicturesFolder + u"/sp5.bmp";
  std::ofstream(rtl::StringToUtf8(file), std::ios::binary) << "not a picture";
  Build(demo::kInsuranceCases, {5});
  ASSERT_EQ(ui_.Texts().size(), 1u);
  EXPECT_EQ(ui_.Texts()[0], u"Не подгрузилась картинка " + file);
  auto* payout = dynamic_cast<TcxButton*>(Control(u"btnUserButton6"));
  ASSERT_NE(payout, nullptr);
  EXPECT_EQ(payout->Glyph()->Width(), 0);
  EXPECT_EQ(dynamic_cast<TdxBarItem*>(window_->FindComponent(u"BarButton6"))->Glyph()->Width(), 0);
  // The next trigger's picture still comes, and the close button is there.
  EXPECT_GT(dynamic_cast<TcxButton*>(Control(u"btnUserButton7"))->Glyph()->Width(), 0);
  EXPECT_TRUE(Has(u"btnClose"));
}

}  // namespace
