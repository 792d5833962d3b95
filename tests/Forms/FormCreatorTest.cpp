#include "FormsFixture.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxPC.h"

namespace forms_test {
namespace {

using FormsBuild = FormsFixture;

TEST_F(FormsBuild, ContractsFormMatchesItsGolden) {
  TWinControl* form = BuildForm(demo::kContracts);
  ASSERT_NE(form, nullptr);
  ExpectMatchesGolden(cx::DumpComponentTreeDetail(*form), "contracts.txt");
}

TEST_F(FormsBuild, ClaimsFormMatchesItsGolden) {
  TWinControl* form = BuildForm(demo::kClaims);
  ASSERT_NE(form, nullptr);
  ExpectMatchesGolden(cx::DumpComponentTreeDetail(*form), "claims.txt");
}

TEST_F(FormsBuild, CasesFormFromItsLayoutMatchesItsGolden) {
  TWinControl* form = BuildForm(demo::kInsuranceCases);
  ASSERT_NE(form, nullptr);
  ExpectMatchesGolden(cx::DumpComponentTreeDetail(*form), "insurance_cases.txt");
}

// What a field's row holds stands inside the row in a window of a usual width: the link button
// beside a combo box included.
TEST_F(FormsBuild, RowsHoldTheirControlsWhole) {
  for (const double table : {demo::kContracts, demo::kClaims}) {
    TWinControl* form = BuildForm(table);
    ASSERT_NE(form, nullptr);
    for (const int width : {990, 1400}) {
      SCOPED_TRACE(std::to_string(table) + " at " + std::to_string(width));
      form->SetWidth(width);
      int rows = 0;
      for (int i = 0; i < form->ComponentCount(); ++i) {
        auto* row = dynamic_cast<TWinControl*>(form->Components(i));
        if (row == nullptr || !row->Name().starts_with(u"DynamicPanel") || !row->Visible()) continue;
        ++rows;
        for (int c = 0; c < row->ControlCount(); ++c) {
          const TControl* control = row->Controls(c);
          if (!control->Visible()) continue;
          EXPECT_LE(control->Left() + control->Width(), row->Width()) << rtl::StringToUtf8(control->Name());
          EXPECT_GE(control->Left(), 0) << rtl::StringToUtf8(control->Name());
        }
      }
      EXPECT_GT(rows, 3);
    }
  }
}

}  // namespace
}  // namespace forms_test

namespace forms_test {
namespace {

// Trigger buttons are shown to the roles the trigger names; a trigger without roles to everyone.
TEST_F(FormsBuild, TriggerButtonsFollowTheUsersRoles) {
  const struct {
    const char16_t* user;
    bool adminButtons;
  } cases[] = {{u"admin", true}, {u"ivanova", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.user));
    LogOnAs(c.user);
    TLinkMinder minder(nullptr, nullptr);
    TWinControl* cases = BuildForm(demo::kInsuranceCases, &minder);
    ASSERT_NE(cases, nullptr);
    EXPECT_NE(cases->FindComponent(u"btnUserButton6"), nullptr);                   // calc_payout: both roles
    EXPECT_EQ(cases->FindComponent(u"btnUserButton7") != nullptr, c.adminButtons);  // close_case
    EXPECT_NE(cases->FindComponent(u"btnUserButton1"), nullptr);                   // recalc_damage: both roles
    // calc_payout for both; with close_case and review_claims, the administrators'
    EXPECT_EQ(minder.UserButtons().size(), c.adminButtons ? 3u : 1u);
    TWinControl* contracts = BuildForm(demo::kContracts, &minder);
    ASSERT_NE(contracts, nullptr);
    EXPECT_NE(contracts->FindComponent(u"btnUserButton13"), nullptr);  // field_button has no role rows
    // print_contract (the operators' role only) goes to the print menu, never to the tool bar.
    EXPECT_EQ(contracts->FindComponent(u"btnUserButton8"), nullptr);
    EXPECT_EQ(minder.FindUserButton(u"8") != nullptr, !c.adminButtons);
  }
}

}  // namespace
}  // namespace forms_test

namespace forms_test {
namespace {

TEST_F(FormsBuild, PictureThatIsNoImageIsReportedAndLeavesNoGlyph) {
  const String file = TClientStoreDynoforms::Instance()->PicturesFolder + u"/sp5.bmp";
  std::ofstream(rtl::StringToUtf8(file), std::ios::binary) << "not a picture";
  TWinControl* form = BuildForm(demo::kInsuranceCases);
  ASSERT_NE(form, nullptr);
  ASSERT_EQ(ui_.Texts().size(), 1u);
  EXPECT_EQ(ui_.Texts()[0], u"Не подгрузилась картинка " + file);
  auto* payout = dynamic_cast<TcxButton*>(form->FindComponent(u"btnUserButton6"));
  ASSERT_NE(payout, nullptr);
  EXPECT_TRUE(payout->Glyph()->Empty());
  // The other pictures came from the server.
  EXPECT_FALSE(dynamic_cast<TcxButton*>(form->FindComponent(u"btnUserButton7"))->Glyph()->Empty());
}

}  // namespace
}  // namespace forms_test
