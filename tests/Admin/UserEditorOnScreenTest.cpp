// The user editor drawn by the Qt backend on the offscreen platform, docked as the program docks it,
// with the role pick list open below its button; each picture is compared with its reference
// (VESK_UPDATE_PICTURES=1 writes it anew, VESK_KEEP_PICTURES=<folder> keeps what was drawn).

#include "AdminPictures.h"
#include "UserEditorSupport.h"

#include "../Qt/QtTestSupport.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "server/db/Users.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <string>
#include <utility>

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

  static void Compare(const QImage& picture, const std::string& name) { ExpectAdminPicture(picture, name); }

  // The editor of that user in a main window of the size users have, in front.
  TfrmUser* OpenShown(double id) {
    main_->SetBounds(0, 0, 900, 640);
    pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
    TfrmUser* f = OpenUser(id);
    if (f == nullptr) return nullptr;
    qt_test::ShowActive(*main_);
    Application->ProcessMessages();
    return f;
  }
  // "+" over the roles pressed: the list of roles open below it, or null.
  static QAbstractItemView* OpenRolesList(TfrmUser& f) {
    qt_test::HoverOver(*f.grdRoles);
    EXPECT_TRUE(f.pnlRolesTools->Visible());
    qt_test::ClickOn(*f.btnAddRole);
    if (f.RolesPickList() == nullptr) return nullptr;
    auto* grid = dynamic_cast<TControl*>(f.RolesPickList()->FindComponent(u"grdRolesList"));
    return grid != nullptr ? qt_test::ItemViewOf(*grid) : nullptr;
  }

  // A new user's name and password typed in, and a stamp chosen where the editor asks for one.
  static void TypeNewUser(TfrmUser* f, const QString& name, const QString& password) {
    qt_test::ClickOn(*f->edtDISTINGUISHED_NAME);
    qt_test::TypeText(qt_test::FocusWidgetOf(*f->edtDISTINGUISHED_NAME), name);
    TypePassword(f, password);
    if (f->dleSECRECY_STAMP_ID->Visible()) {
      TDataSet* stamps = f->dleSECRECY_STAMP_ID->Properties()->ListSource()->DataSet();
      ASSERT_TRUE(stamps->Locate(u"Secrecy_Stamp_ID", Variant(1.0), {}));
      ASSERT_TRUE(
          qt_test::PickFromList(*f->dleSECRECY_STAMP_ID, qt_test::Q(stamps->FieldByName(u"Secrecy_Stamp")->AsString())));
    }
  }
  // The password typed over what both password editors held.
  static void TypePassword(TfrmUser* f, const QString& password) {
    for (TcxTextEdit* edit : {f->edtPASSWORD, f->edtConfirmPassword}) {
      qt_test::ClickOn(*edit);
      QTest::keyClick(qt_test::FocusWidgetOf(*edit), Qt::Key_A, Qt::ControlModifier);
      qt_test::TypeText(qt_test::FocusWidgetOf(*edit), password);
    }
  }

  // While it lives the server takes passwords of 9 characters or more; the user made under the name
  // goes with it.
  struct TLongPasswordsRequired {
    explicit TLongPasswordsRequired(std::string name) : user(std::move(name)) {
      Demo().db.Exec("INSERT OR REPLACE INTO SERVER_SETTINGS (SETTING_NAME, SETTING_VALUE) VALUES ('PASSWORD_MIN_LENGTH', '9')");
    }
    ~TLongPasswordsRequired() {
      Demo().db.Exec("DELETE FROM SERVER_SETTINGS WHERE SETTING_NAME = 'PASSWORD_MIN_LENGTH'");
      const std::string made = "SELECT USER_ID FROM USERS WHERE DISTINGUISHED_NAME = '" + user + "'";
      Demo().db.Exec("DELETE FROM USERS_ROLES WHERE USER_ID IN (" + made + ")");
      Demo().db.Exec("DELETE FROM USERS WHERE USER_ID IN (" + made + ")");
    }
    std::string user;
  };

  // The editor of a new user, in a main window of a usual size.
  TfrmUser* OpenNewUser() {
    main_->SetBounds(0, 0, 900, 640);
    pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
    TfrmUser* f = OpenUser(0);
    Application->ProcessMessages();
    return f;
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

namespace {

// What the administrator does with the mouse: the tool panels appear over their grids as the pointer
// comes, a role is picked from the list below "+", an address is typed into its own form, and the
// new user is saved with both.
// A new user typed in full but for the secrecy stamp: "Сохранить" says which field is missing, the
// stamp gets the focus and nothing is saved.
TEST_F(UserEditorOnScreen, ASaveWithoutTheStampSaysWhichFieldIsMissing) {
  main_->SetBounds(0, 0, 900, 640);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  TfrmUser* f = OpenUser(0);
  ASSERT_NE(f, nullptr);
  Application->ProcessMessages();
  ASSERT_TRUE(f->dleSECRECY_STAMP_ID->Visible());
  qt_test::ClickOn(*f->edtDISTINGUISHED_NAME);
  qt_test::TypeText(qt_test::FocusWidgetOf(*f->edtDISTINGUISHED_NAME), QStringLiteral("operator9"));
  for (TcxTextEdit* edit : {f->edtPASSWORD, f->edtConfirmPassword}) {
    qt_test::ClickOn(*edit);
    qt_test::TypeText(qt_test::FocusWidgetOf(*edit), QStringLiteral("Длинный-пароль 9"));
  }
  const std::int64_t users = Count("SELECT COUNT(*) FROM USERS");
  qt_test::TNextMessageBox box;
  qt_test::ClickOn(*f->btnMySave);
  Application->ProcessMessages();
  EXPECT_EQ(box.Said(), QStringLiteral("Не указано обязательное поле \"Гриф секретности\"."));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM USERS"), users);
  EXPECT_EQ(GetParentForm(f)->ActiveControl(), f->dleSECRECY_STAMP_ID);
  EXPECT_EQ(f->edtPASSWORD->Text(), u"Длинный-пароль 9") << "nothing typed is lost";
}

// The lists of a new user open at a click on their arrows, where the mouse finds them on the
// window, and take the row clicked; the keyboard stays where it was typing.
TEST_F(UserEditorOnScreen, TheListsOpenAtAClickOnTheirArrows) {
  main_->SetBounds(0, 0, 900, 640);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  TfrmUser* f = OpenUser(0);
  ASSERT_NE(f, nullptr);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  ASSERT_TRUE(f->dleSECRECY_STAMP_ID->Visible());
  qt_test::ClickOn(*f->edtDISTINGUISHED_NAME);
  qt_test::TypeText(qt_test::FocusWidgetOf(*f->edtDISTINGUISHED_NAME), QStringLiteral("operator7"));
  TDataSet* stamps = f->dleSECRECY_STAMP_ID->Properties()->ListSource()->DataSet();
  ASSERT_TRUE(stamps->Locate(u"Secrecy_Stamp_ID", Variant(1.0), {}));
  const QString stamp = qt_test::Q(stamps->FieldByName(u"Secrecy_Stamp")->AsString());
  EXPECT_EQ(qt_test::PickAtArrow(qtui::WidgetOf(*f->dleSECRECY_STAMP_ID), stamp), "");
  EXPECT_EQ(f->dleSECRECY_STAMP_ID->EditValue(), Variant(1.0));
  EXPECT_EQ(f->edtDISTINGUISHED_NAME->Text(), u"operator7");
  TDataSet* delimiters = f->dleSYSTEM_DELIMITER_ID->Properties()->ListSource()->DataSet();
  ASSERT_FALSE(delimiters->IsEmpty());
  delimiters->First();
  EXPECT_EQ(qt_test::PickAtArrow(qtui::WidgetOf(*f->dleSYSTEM_DELIMITER_ID),
                                 qt_test::Q(delimiters->FieldByName(u"System_Delimiter")->AsString())),
            "");
  EXPECT_EQ(f->dleSYSTEM_DELIMITER_ID->EditValue(), delimiters->FieldByName(u"System_Delimiter_ID")->Value());
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
    qtui::Grab(*main_).save(QString::fromUtf8(keep) + "/user-lists-at-arrows.png");
}

TEST_F(UserEditorOnScreen, ANewUserGetsARoleAndAnAddressWithTheMouse) {
  const char* made = "(SELECT USER_ID FROM USERS WHERE DISTINGUISHED_NAME = 'operator8')";
  struct Restore {
    const char* made;
    ~Restore() {
      Demo().db.Exec(std::string("DELETE FROM USERS_ROLES WHERE USER_ID IN ") + made);
      Demo().db.Exec(std::string("DELETE FROM USERS_LEGAL_ADDRESSES WHERE USER_ID IN ") + made);
      Demo().db.Exec("DELETE FROM USERS WHERE DISTINGUISHED_NAME = 'operator8'");
    }
  } restore{made};
  main_->SetBounds(0, 0, 900, 640);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  TfrmUser* f = OpenUser(0);
  ASSERT_NE(f, nullptr);
  Application->ProcessMessages();
  qt_test::ClickOn(*f->edtDISTINGUISHED_NAME);
  qt_test::TypeText(qt_test::FocusWidgetOf(*f->edtDISTINGUISHED_NAME), QStringLiteral("operator8"));
  for (TcxTextEdit* edit : {f->edtPASSWORD, f->edtConfirmPassword}) {
    qt_test::ClickOn(*edit);
    qt_test::TypeText(qt_test::FocusWidgetOf(*edit), QStringLiteral("Длинный-пароль 8"));
  }
  if (f->dleSECRECY_STAMP_ID->Visible()) {
    TDataSet* stamps = f->dleSECRECY_STAMP_ID->Properties()->ListSource()->DataSet();
    ASSERT_TRUE(stamps->Locate(u"Secrecy_Stamp_ID", Variant(1.0), {}));
    ASSERT_TRUE(qt_test::PickFromList(*f->dleSECRECY_STAMP_ID, qt_test::Q(stamps->FieldByName(u"Secrecy_Stamp")->AsString())));
  }

  // No panel before the pointer comes over its grid; away from both grids, both go.
  EXPECT_FALSE(f->pnlRolesTools->Visible());
  qt_test::HoverOver(*f->grdRoles);
  EXPECT_TRUE(f->pnlRolesTools->Visible());
  EXPECT_TRUE(qtui::WidgetOf(*f->btnAddRole)->isVisible());
  EXPECT_FALSE(f->pnlUsersLegalAddresssTools->Visible());
  QImage picture = qtui::Grab(*main_);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/user-new-roles-tools.png");
  qt_test::HoverOver(*f->edtDISTINGUISHED_NAME);
  EXPECT_FALSE(f->pnlRolesTools->Visible());

  // "+" opens the list of roles below it; a double click on one takes it.
  QAbstractItemView* roles = OpenRolesList(*f);
  ASSERT_NE(roles, nullptr);
  const QModelIndex operatorRow = qt_test::RowShowing(*roles, 0, QStringLiteral("Оператор"));
  ASSERT_TRUE(operatorRow.isValid());
  QTest::mouseClick(roles->viewport(), Qt::LeftButton, Qt::NoModifier, roles->visualRect(operatorRow).center());
  QTest::mouseDClick(roles->viewport(), Qt::LeftButton, Qt::NoModifier, roles->visualRect(operatorRow).center());
  Application->ProcessMessages();
  EXPECT_EQ(f->RolesPickList(), nullptr);
  ASSERT_EQ(f->mdUserRoles->RecordCount(), 1);
  EXPECT_EQ(f->mdUserRoles->FieldByName(u"Role_ID")->AsFloat(), kOperatorRole);

  // "+" over the addresses opens the address's form; typed and saved there, it waits for the user.
  qt_test::HoverOver(*f->grdUsersLegalAddresss);
  ASSERT_TRUE(f->pnlUsersLegalAddresssTools->Visible());
  EXPECT_FALSE(f->pnlRolesTools->Visible());
  qt_test::ClickOn(*f->btnAddLegalAddress);
  TCustomForm* address = nullptr;
  for (int i = 0; i < WindowsMan->Count(); ++i)
    if (TMinder* m = MinderOf(Docked(i)); m != nullptr && m->TableID() == kAddressesTable) address = Docked(i);
  ASSERT_NE(address, nullptr);
  Application->ProcessMessages();
  auto* line = dynamic_cast<TControl*>(address->FindComponent(u"edtUSER_LEGAL_ADDRESS"));
  ASSERT_NE(line, nullptr);
  qt_test::ClickOn(*line);
  qt_test::TypeText(qt_test::FocusWidgetOf(*line), QStringLiteral("10.0.0.8"));
  auto* save = dynamic_cast<TControl*>(address->FindComponent(u"btnSave"));
  ASSERT_NE(save, nullptr);
  qt_test::ClickOn(*save);
  EXPECT_FALSE(IsOpen(address));
  ASSERT_EQ(f->mdUserLegalAddresses->RecordCount(), 1);

  qt_test::ClickOn(*f->btnMySave);
  const auto id = UserByName("operator8");
  ASSERT_TRUE(id.has_value());
  const std::string key = std::to_string(static_cast<long long>(*id));
  EXPECT_EQ(Stored("SELECT ROLE_ID FROM USERS_ROLES WHERE USER_ID = " + key), "2");
  EXPECT_EQ(Stored("SELECT USER_LEGAL_ADDRESS FROM USERS_LEGAL_ADDRESSES WHERE USER_ID = " + key), "10.0.0.8");
}

}  // namespace

namespace {

// A password the server refused is still the administrator's work: the editor keeps it and asks
// before it closes, as for any other change.
TEST_F(UserEditorOnScreen, ARefusedPasswordKeepsTheEditorAskingBeforeItCloses) {
  const TLongPasswordsRequired restore("operator9");
  TfrmUser* f = OpenNewUser();
  ASSERT_NE(f, nullptr);
  TypeNewUser(f, QStringLiteral("operator9"), QStringLiteral("Коротки"));
  QStringList refused;
  {
    qt_test::TEveryMessageBox boxes(qt_test::Q(u"ОК"));
    qt_test::ClickOn(*f->btnMySave);
    refused = boxes.Said();
  }
  ASSERT_FALSE(refused.isEmpty());
  EXPECT_TRUE(refused.front().contains(QStringLiteral("не менее 9"))) << refused.front().toStdString();
  ASSERT_TRUE(IsOpen(f));

  // Cancel: the window and the typed password stay for a longer one.
  QString said;
  qt_test::AnswerNextBox(QStringLiteral("Отмена"), said);
  qt_test::ClickOn(*f->btnMyClose);
  EXPECT_EQ(said, qt_test::Q(MU->GetMessageText(-101)));
  ASSERT_TRUE(IsOpen(f));
  EXPECT_EQ(f->edtPASSWORD->Text(), u"Коротки");
  EXPECT_EQ(f->edtConfirmPassword->Text(), u"Коротки");
}

}  // namespace

namespace {


// A date no calendar has is refused by the save as a record form refuses it, naming the field and
// what was typed; nothing is stored (the user is not active at once) and the text stays to be
// mended. A real date is then stored.
TEST_F(UserEditorOnScreen, AnImpossibleActivationDateIsRefusedAndNothingIsSaved) {
  TfrmUser* f = OpenShown(kIvanovaId);
  ASSERT_NE(f, nullptr);
  qt_test::TypeOver(*f->datACTIVATE_AT, QStringLiteral("31.02.2025"));
  qt_test::TNextMessageBox box;
  qt_test::ClickOn(*f->btnMySave);
  EXPECT_TRUE(box.Said().contains(QStringLiteral("\"Активизировать\""))) << box.Said().toStdString();
  EXPECT_TRUE(box.Said().contains(QStringLiteral("31.02.2025"))) << box.Said().toStdString();
  EXPECT_TRUE(box.Said().contains(QStringLiteral("не дата"))) << box.Said().toStdString();
  ASSERT_TRUE(IsOpen(f));
  EXPECT_EQ(Stored("SELECT ifnull(ACTIVATE_AT, 'пусто') FROM USERS WHERE USER_ID = 902"), "пусто");
  EXPECT_EQ(f->datACTIVATE_AT->Text(), u"31.02.2025") << "the typed text stays to be mended";

  qt_test::TypeOver(*f->datACTIVATE_AT, QStringLiteral("28.02.2025"));
  qt_test::TNextMessageBox saved;
  qt_test::ClickOn(*f->btnMySave);
  EXPECT_TRUE(saved.Said().isEmpty()) << saved.Said().toStdString();
  EXPECT_EQ(Stored("SELECT substr(ACTIVATE_AT, 1, 10) FROM USERS WHERE USER_ID = 902"), "2025-02-28");
}

// A logon name is held to the 255 characters its field keeps, as it is typed.
TEST_F(UserEditorOnScreen, ANameIsHeldToItsFieldsLength) {
  TfrmUser* f = OpenShown(0);
  ASSERT_NE(f, nullptr);
  qt_test::ClickOn(*f->edtDISTINGUISHED_NAME);
  qt_test::TypeText(qt_test::FocusWidgetOf(*f->edtDISTINGUISHED_NAME), QString(300, QLatin1Char('u')));
  Application->ProcessMessages();
  EXPECT_EQ(f->edtDISTINGUISHED_NAME->Text().size(), 255u);
}

// A refusal of the server that names a field names it as the user knows it.
TEST_F(UserEditorOnScreen, ARefusalNamesTheFieldByItsCaption) {
  TfrmUser* f = OpenShown(kIvanovaId);
  ASSERT_NE(f, nullptr);
  qt_test::TypeOver(*f->edtDISTINGUISHED_NAME, QStringLiteral("ivanova2"));
  Demo().double_->ScriptNext(
      server::Service::Dynoforms, "SetTableRecords",
      server::Answer::Raise({server::RemoteError::Kind::Database, 20001,
                             "ORA-12899: значение слишком велико для столбца DISTINGUISHED_NAME (фактическое: 300, "
                             "максимальное: 255)",
                             12899}));
  qt_test::TNextMessageBox box;
  qt_test::ClickOn(*f->btnMySave);
  EXPECT_TRUE(box.Said().contains(QStringLiteral("\"Имя входа\""))) << box.Said().toStdString();
  EXPECT_FALSE(box.Said().contains(QStringLiteral("DISTINGUISHED_NAME"))) << box.Said().toStdString();
  EXPECT_TRUE(IsOpen(f));
}

// One click on a role in the list below "+" takes it; "−" asks about the role by its name.
TEST_F(UserEditorOnScreen, ARoleIsTakenWithOneClickAndItsDeleteNamesIt) {
  TfrmUser* f = OpenShown(kIvanovaId);
  ASSERT_NE(f, nullptr);
  const int roles = f->mdUserRoles->RecordCount();
  QAbstractItemView* list = OpenRolesList(*f);
  ASSERT_NE(list, nullptr);
  const QModelIndex auditor = qt_test::RowShowing(*list, 0, QStringLiteral("Аудитор"));
  ASSERT_TRUE(auditor.isValid());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(auditor).center());
  Application->ProcessMessages();
  EXPECT_EQ(f->RolesPickList(), nullptr) << "the click took the role";
  EXPECT_EQ(f->mdUserRoles->RecordCount(), roles + 1);

  qt_test::HoverOver(*f->grdRoles, QPoint(20, 8));
  ASSERT_TRUE(f->pnlRolesTools->Visible());
  QString said;
  qt_test::AnswerNextBox(QStringLiteral("Нет"), said);
  qt_test::ClickOn(*f->btnDelRole);
  EXPECT_TRUE(said.contains(QStringLiteral("«Аудитор»")) || said.contains(QStringLiteral("«Оператор»")))
      << said.toStdString();
  EXPECT_EQ(f->mdUserRoles->RecordCount(), roles + 1) << "No keeps the role";
}

// A new active user whose password the server refuses is stored inactive and without a password,
// and the editor says exactly that; a password the server takes then makes the user active.
TEST_F(UserEditorOnScreen, ANewUserWhosePasswordIsRefusedIsStoredInactiveUntilOneIsTaken) {
  const TLongPasswordsRequired restore("operator10");
  const auto stored = [this](const char* column) {
    return Stored(std::string("SELECT ifnull(") + column + ", 'NULL') FROM USERS WHERE DISTINGUISHED_NAME = 'operator10'");
  };
  TfrmUser* f = OpenNewUser();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->chkACTIVE_BOOL->Checked());
  TypeNewUser(f, QStringLiteral("operator10"), QStringLiteral("Коротки"));
  // The server's refusal, then what was stored.
  QStringList said;
  {
    qt_test::TEveryMessageBox boxes(qt_test::Q(u"ОК"));
    qt_test::ClickOn(*f->btnMySave);
    said = boxes.Said();
  }
  ASSERT_EQ(said.size(), 2) << said.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(said[0].contains(QStringLiteral("не менее 9"))) << said[0].toStdString();
  EXPECT_TRUE(said[1].contains(QStringLiteral("неактивным"))) << said[1].toStdString();
  EXPECT_TRUE(said[1].contains(QStringLiteral("без пароля"))) << said[1].toStdString();
  ASSERT_TRUE(IsOpen(f));
  EXPECT_EQ(stored("ACTIVE_BOOL"), "0") << "no active user without a password";
  EXPECT_EQ(stored("PASSWORD_HASH"), "NULL");
  // The window shows what was stored: not active.
  auto* active = qobject_cast<QAbstractButton*>(qtui::WidgetOf(*f->chkACTIVE_BOOL));
  ASSERT_NE(active, nullptr);
  EXPECT_FALSE(active->isChecked());
  EXPECT_FALSE(f->chkACTIVE_BOOL->Checked());
  EXPECT_TRUE(said[1].contains(QStringLiteral("отметьте \"Активен\""))) << said[1].toStdString();

  // A password the server takes, and the user made active again: active with it, and the editor closes.
  qt_test::ClickOn(*f->chkACTIVE_BOOL);
  ASSERT_TRUE(f->chkACTIVE_BOOL->Checked());
  TypePassword(f, QStringLiteral("Длинный-пароль-10"));
  qt_test::TNextMessageBox none;
  qt_test::ClickOn(*f->btnMySave);
  EXPECT_TRUE(none.Said().isEmpty()) << none.Said().toStdString();
  EXPECT_EQ(stored("ACTIVE_BOOL"), "1");
  EXPECT_NE(stored("PASSWORD_HASH"), "NULL");
  EXPECT_FALSE(IsOpen(f));
}

}  // namespace

namespace {

using namespace admin_test;

// The editor sends the user's row whole: a name another administrator stored while it was open is
// asked about, a field only they changed keeps their value, and a save with nothing between asks
// nothing.
TEST_F(UserEditorOnScreen, WhatAnotherAdministratorStoredMeanwhileIsKeptOrAskedAbout) {
  const struct {
    const char* what;
    const char* between;  // the other's change, as a column and its value
    const char* value;
    const char* answer;   // nullptr: no question may come
    const char* name;     // stored afterwards
    const char* branch;
  } cases[] = {
      {"the name, the other's kept", "DISTINGUISHED_NAME", "ivanova.a", "Нет", "ivanova.a", "2"},
      {"the name, this administrator's", "DISTINGUISHED_NAME", "ivanova.a", "Да", "ivanova.b", "2"},
      {"the branch: both", "BRANCH_ID", "3", nullptr, "ivanova.b", "3"},
      {"nothing between", nullptr, nullptr, nullptr, "ivanova.b", "2"},
  };
  const std::string other = DemoSession(u"admin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TfrmUser* f = OpenShown(kIvanovaId);
    ASSERT_NE(f, nullptr);
    qt_test::ClickOn(*f->edtDISTINGUISHED_NAME);
    QWidget* line = qt_test::FocusWidgetOf(*f->edtDISTINGUISHED_NAME);
    ASSERT_NE(line, nullptr);
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    qt_test::TypeText(line, QStringLiteral("ivanova.b"));
    Application->ProcessMessages();
    if (c.between != nullptr) {
      AnsiString text;
      {
        TPacker p(&text);
        p.AddDouble(u"User_ID", kIvanovaId);
        p.AddDouble(u"Set_In_Table_ID", kUsersTable);
        p.AddString(rtl::Utf8ToString(c.between), rtl::Utf8ToString(c.value));
      }
      const std::string own = session_;
      session_ = other;
      const bool sent = TClientStoreDynoforms::Instance()->SetTableRecords(text, false);
      session_ = own;
      ASSERT_TRUE(sent);
    }
    QStringList said;
    {
      qt_test::TEveryMessageBox boxes(c.answer != nullptr ? QString::fromUtf8(c.answer) : QString());
      qt_test::ClickOn(*f->btnMySave);
      Application->ProcessMessages();
      said = boxes.Said();
    }
    EXPECT_EQ(said.size(), c.answer != nullptr ? 1 : 0) << said.join(" | ").toStdString();
    const std::vector<QString> words = c.answer == nullptr ? std::vector<QString>{}
                                                           : std::vector<QString>{QStringLiteral("ivanova.a"),
                                                                                  QStringLiteral("ivanova.b")};
    for (const QString& word : words) EXPECT_TRUE(said.value(0).contains(word)) << word.toStdString();
    EXPECT_EQ(Stored("SELECT DISTINGUISHED_NAME FROM USERS WHERE USER_ID = 902").value_or(""), c.name);
    EXPECT_EQ(Stored("SELECT BRANCH_ID FROM USERS WHERE USER_ID = 902").value_or(""), c.branch);
    CloseAll();
    Demo().db.Exec("UPDATE USERS SET DISTINGUISHED_NAME = 'ivanova', BRANCH_ID = 2 WHERE USER_ID = 902");
  }
}

}  // namespace
