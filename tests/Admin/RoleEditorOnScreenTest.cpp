// The role rights editor drawn by the Qt backend on the offscreen platform, docked as the program
// docks it: the operator's role on its standard conditions, and the demo role's filter built in the
// filter control, with a condition added through the control's own line as the user adds it. Each
// picture is compared with its reference (VESK_UPDATE_PICTURES=1 writes it anew,
// VESK_KEEP_PICTURES=<folder> keeps what was drawn).

#include "RoleEditorSupport.h"

#include "../Qt/QtTestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace {

using namespace admin_test;

class RoleEditorOnScreen : public RoleEditorFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    RoleEditorFixture::SetUp();
    main_->SetBounds(0, 0, 860, 820);
    pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  }
  void TearDown() override {
    RoleEditorFixture::TearDown();
    qt_.reset();
  }

  static void Compare(const QImage& picture, const std::string& name) {
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
    const char* root = std::getenv("VESK_TEST_FIXTURES");
    const std::string path = std::string(root != nullptr ? root : "tests/fixtures") + "/Admin/" + name;
    const qtui::TImageComparison c = qtui::CompareWithReference(picture, QString::fromStdString(path));
    EXPECT_TRUE(c.Matches(0.002)) << name << ": " << c.Differing << " of " << c.Total << " pixels differ";
  }

  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(RoleEditorOnScreen, TheOperatorsContractRightWithItsFieldsAndConditions) {
  TfrmRole* f = OpenLive(kOperatorRoleId);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(FocusRight(*f, EditContractsRight()));
  Mouse->SetCursorPos(f->grdConditions->ClientToScreen(TPoint{10, 10}));
  f->TimerTimer(f->Timer);
  Application->ProcessMessages();
  EXPECT_TRUE(f->pnlConditionsTools->Visible());
  Compare(qtui::Grab(*main_), "role-operator-contracts.png");
}

TEST_F(RoleEditorOnScreen, TheFilterControlShowsTheStoredFilterAndTakesANewCondition) {
  TfrmRole* f = OpenLive(kActiveContractsRole);
  ASSERT_NE(f, nullptr);
  Application->ProcessMessages();
  auto* tree = qtui::WidgetOf(*f->dbFilter)->findChild<QTreeWidget*>();
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("Действует (ACTIVE_BOOL) равно Да"));

  // The user picks a field and an operator, types a value and adds it.
  QWidget* peer = qtui::WidgetOf(*f->dbFilter);
  const auto boxes = peer->findChildren<QComboBox*>();
  ASSERT_EQ(boxes.size(), 2);
  boxes[0]->setCurrentIndex(boxes[0]->findData(QStringLiteral("%ALIAS%.PAYMENTS_COUNT")));
  boxes[1]->setCurrentIndex(boxes[1]->findText(QStringLiteral("больше")));
  peer->findChild<QLineEdit*>()->setText(QStringLiteral("2"));
  for (QPushButton* b : peer->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("+")) b->click();
  Application->ProcessMessages();
  EXPECT_EQ(f->dbFilter->FilterText(), u"%ALIAS%.ACTIVE_BOOL = True AND %ALIAS%.PAYMENTS_COUNT > 2");
  f->btnRefreshClick(f->btnRefresh);
  Application->ProcessMessages();
  EXPECT_EQ(f->mFilterText->Text(), u"%ALIAS%.ACTIVE_BOOL = 1 AND %ALIAS%.PAYMENTS_COUNT > 2");
  Compare(qtui::Grab(*main_), "role-filter-control.png");

  // Saved and opened again, the role shows the filter as built.
  ASSERT_TRUE(f->SaveRole());
  CloseAll();
  f = OpenLive(kActiveContractsRole);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pcProf->ActivePage(), f->tFilter);
  EXPECT_EQ(f->dbFilter->FilterText(), u"%ALIAS%.ACTIVE_BOOL = True AND %ALIAS%.PAYMENTS_COUNT > 2");
  EXPECT_EQ(Stored("SELECT CONDITIONS_SQL FROM ROLES_ACTIONS WHERE ROLE_ACTION_ID = 1101"),
            "%ALIAS%.ACTIVE_BOOL = 1 AND %ALIAS%.PAYMENTS_COUNT > 2");
}

}  // namespace
