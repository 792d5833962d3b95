// The user editor drawn by the Qt backend on the offscreen platform, docked as the program docks it,
// with the role pick list open below its button; each picture is compared with its reference
// (VESK_UPDATE_PICTURES=1 writes it anew, VESK_KEEP_PICTURES=<folder> keeps what was drawn).

#include "UserEditorSupport.h"

#include "../Qt/QtTestSupport.h"

#include <QLineEdit>

namespace {

using namespace admin_test;

class UserEditorOnScreen : public UserEditorFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    UserEditorFixture::SetUp();
  }
  void TearDown() override {
    UserEditorFixture::TearDown();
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

TEST_F(UserEditorOnScreen, AUserWithRolesAddressAndHiddenPasswords) {
  main_->SetBounds(0, 0, 900, 640);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  TfrmUser* f = OpenUser(kIvanovaId);
  ASSERT_NE(f, nullptr);
  f->edtPASSWORD->SetText(u"Секрет-123");
  f->edtConfirmPassword->SetText(u"Секрет-123");
  Application->ProcessMessages();
  // What is typed into the password editors is drawn as dots, never as text.
  for (TcxTextEdit* edit : {f->edtPASSWORD, f->edtConfirmPassword}) {
    auto* line = qobject_cast<QLineEdit*>(qt_test::FocusWidgetOf(*edit));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->echoMode(), QLineEdit::Password);
  }
  Compare(qtui::Grab(*main_), "user-ivanova.png");

  // The pick list below its button, as wide as the roles' panel.
  f->pnlRolesTools->SetVisible(true);
  f->btnAddRoleMouseDown(f->btnAddRole, mbLeft, {}, 0, 0);
  ASSERT_NE(f->RolesPickList(), nullptr);
  Application->ProcessMessages();
  TCustomForm* list = f->RolesPickList();
  const TPoint below = f->btnAddRole->ClientToScreen(TPoint{0, f->btnAddRole->Height()});
  EXPECT_EQ(list->Left(), below.X);
  EXPECT_EQ(list->Top(), below.Y);
  EXPECT_EQ(list->Width(), f->pnlRoles->Width());
  EXPECT_TRUE(qtui::WidgetOf(*list)->isVisible());
  Compare(qtui::Grab(*list), "user-roles-pick-list.png");
  // Escape closes it.
  WORD escape = VK_ESCAPE;
  auto* view = dynamic_cast<TcxGridTableView*>(list->FindComponent(u"RolesListView"));
  view->OnKeyDown(view, escape, {});
  Application->ProcessMessages();
  EXPECT_EQ(f->RolesPickList(), nullptr);
}

}  // namespace
