// The lookups drawn by the Qt backend on the offscreen platform against reference pictures
// (VESK_UPDATE_PICTURES=1 writes them anew, VESK_KEEP_PICTURES=<folder> keeps what was drawn): the
// quick-search list under a contract's client edit, the table-choice popup of a claim's applicant
// and the claim with a new client's form embedded as its applicant.

#include "LinksFixture.h"

#include "../Qt/QtTestSupport.h"
#include "Platform/Cx/cxPC.h"

namespace {

using namespace minder_test;

class LinksOnScreen : public LinksFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    LinksFixture::SetUp();
    main_->SetBounds(0, 0, 1000, 720);
    pnlFrms->SetBounds(0, 30, 1000, 690);
  }
  void TearDown() override {
    LinksFixture::TearDown();
    qt_.reset();
  }
  static void Compare(TControl& control, const std::string& name) {
    Application->ProcessMessages();
    QImage picture = qtui::Grab(control);
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
    const char* root = std::getenv("VESK_TEST_FIXTURES");
    const std::string path = std::string(root != nullptr ? root : "tests/fixtures") + "/Minder/" + name;
    const qtui::TImageComparison c = qtui::CompareWithReference(picture, QString::fromStdString(path));
    EXPECT_TRUE(c.Matches(0.002)) << name << ": " << c.Differing << " of " << c.Total << " pixels differ";
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(LinksOnScreen, TheQuickSearchListUnderTheClientEdit) {
  TCustomForm* form = OpenDocked(demo::kContracts, 0);
  ASSERT_NE(form, nullptr);
  auto* client = Part<TcxButtonEdit>(form, u"bdtCLIENT_ID");
  TypeAndSearch(client, u"Ив");
  TCustomForm* list = QuickList();
  ASSERT_NE(list, nullptr);
  list->SetHeight(220);
  Compare(*list, "quick-search-list.png");
}

TEST_F(LinksOnScreen, TheTableChoicePopupAndTheEmbeddedApplicant) {
  TCustomForm* form = OpenDocked(demo::kClaims, 0);
  ASSERT_NE(form, nullptr);
  TMinder* minder = MinderOf(form);
  TcxButtonEdit* edit = AddApplicantEdit(form, minder, 140, 300);
  edit->ButtonClick(0);
  auto* popup = Part<TForm>(form, u"frmPopupbdtAPPLICANT_ID");
  ASSERT_NE(popup, nullptr);
  Compare(*popup, "table-choice-popup.png");
  popup->Close();
  delete edit;

  auto* table = Part<TcxCustomEdit>(form, u"dleAPPLICANT_TABLE_ID");
  ASSERT_NE(table, nullptr);
  table->SetEditValue(static_cast<double>(demo::kClients));
  ASSERT_NE(Part<TMinder>(Part<TComponent>(form, u"pnlDynamicLinkAPPLICANT_ID"), u"Minder"), nullptr);
  Compare(*main_, "claim-with-embedded-applicant.png");
}

TEST_F(LinksOnScreen, TheTableChoicePopupUnderTheClaimsSearchRowOfTheApplicant) {
  TCustomForm* form = OpenDocked(demo::kClaims, 0);
  ASSERT_NE(form, nullptr);
  TMinder* minder = MinderOf(form);
  TCustomForm* window = OpenSearchWindow(minder, demo::kClaims);
  ASSERT_NE(window, nullptr);
  // The applicant's row is on the extended sheet.
  Part<TcxPageControl>(window, u"SearchPageControl")->SetActivePage(Part<TcxTabSheet>(window, u"StandartTabSheet"));
  Part<TcxCheckBox>(window, u"Enabled_APPLICANT_ID")->SetChecked(true);
  Part<TcxComboBox>(window, u"pkeAPPLICANT_ID")->SetItemIndex(0);
  auto* edit = Part<TcxButtonEdit>(window, u"bdtAPPLICANT_ID");
  ASSERT_NE(edit, nullptr);
  edit->ButtonClick(0);
  auto* popup = Part<TForm>(window, u"frmPopupbdtAPPLICANT_ID");
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->Visible());
  Compare(*main_, "claims-search-applicant-row.png");
  Compare(*popup, "claims-search-table-choice.png");
}

}  // namespace
