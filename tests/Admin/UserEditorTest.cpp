// The user editor over real Ice against the double on the demo database: opening, the checks before
// a save, the save packet, roles and addresses, passwords end to end, and closing with changes.

#include "UserEditorSupport.h"

#include "Utils/Log/Log.h"

#include <regex>

namespace {

using namespace admin_test;

class UserEditor : public UserEditorFixture {
 protected:
  // The control with the focus in the window that hosts the docked editor.
  static TWinControl* Focused(TControl* f) { return GetParentForm(f)->ActiveControl(); }
};

TEST_F(UserEditor, ANewUserStartsFromTheLogonAndASecondOpenActivatesTheFirst) {
  struct Case {
    const char* what;
    double logonBranch;
    double expectedBranch;
  };
  for (const Case& c : {Case{"the administrator's branch", 3, 3}, Case{"an administrator without one", 0, 1}}) {
    SCOPED_TRACE(c.what);
    TClientStoreDynoforms::Instance()->GetConnectionInfo()->BranchID = c.logonBranch;
    TfrmUser* f = OpenUser(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Caption(), u"Пользователь");
    EXPECT_EQ(f->dleBRANCH_ID->EditValue().AsDouble(), c.expectedBranch);
    EXPECT_EQ(f->dleCONNECTING_TYPE_ID->EditValue().AsDouble(), 4);
    EXPECT_EQ(f->dleCONNECTING_TYPE_ID->Text(), u"Любой");
    EXPECT_TRUE(f->chkACTIVE_BOOL->Checked());
    EXPECT_EQ(f->edtPASSWORD->Text(), u"");
    EXPECT_EQ(f->edtPASSWORD->Properties()->CharCase(), ecNormal);
    EXPECT_EQ(f->edtPASSWORD->Properties()->EchoMode(), eemPassword);
    EXPECT_EQ(f->edtConfirmPassword->Properties()->EchoMode(), eemPassword);
    TMinder* minder = MinderOf(f);
    ASSERT_NE(minder, nullptr);
    EXPECT_FALSE(minder->ChangesTracer()->IsChanged(f->edtPASSWORD));
    EXPECT_FALSE(minder->ChangesTracer()->HasChanges());
    EXPECT_EQ(Focused(f), f->edtDISTINGUISHED_NAME);
    // A typed password counts as a change.
    f->edtPASSWORD->UserSetEditValue(Variant(String(u"abc")));
    EXPECT_TRUE(minder->ChangesTracer()->IsChanged(f->edtPASSWORD));
    CloseAll();
  }

  TfrmUser* first = OpenUser(kIvanovaId);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->edtDISTINGUISHED_NAME->Text(), u"ivanova");
  EXPECT_EQ(first->mdUserRoles->RecordCount(), 1);
  EXPECT_EQ(first->mdUserLegalAddresses->RecordCount(), 1);
  // The row carries no password: what the reply held under such a name stays out of the editor.
  EXPECT_EQ(first->edtPASSWORD->Text(), u"");
  OpenUser(kIvanovaId);
  EXPECT_EQ(OpenEditors(), 1);
  ASSERT_NE(WindowsMan->CurrentButton(), nullptr);
  EXPECT_EQ(WindowsMan->CurrentButton()->Form, first);
}

struct CheckCase {
  const char* what;
  const char16_t* name;
  double branch;  // 0: none
  const char16_t* password;
  const char16_t* confirmation;
  bool stampVisible;
  double stamp;  // 0: none
  const char* focused;
  bool confirmationEmptied;
  const char16_t* said;  // the message that names what is missing
};

TEST_F(UserEditor, TheChecksBeforeASaveStopAtTheFirstFailureWithNothingSent) {
  static constexpr const char16_t* kMismatch =
      u"Пароль и подтверждение не совпадают. Введите пароль еще раз в поле \"Подтверждение\".";
  const CheckCase cases[] = {
      {"no name", u"   ", 1, u"пароль-1234", u"пароль-1234", true, 1, "edtDISTINGUISHED_NAME", false,
       u"Не указано обязательное поле \"Имя пользователя\"."},
      {"no branch", u"новый1", 0, u"пароль-1234", u"пароль-1234", true, 1, "dleBRANCH_ID", false,
       u"Не указано обязательное поле \"Филиал\"."},
      {"a new user without a password", u"новый1", 1, u"", u"", true, 1, "edtPASSWORD", false,
       u"Не указано обязательное поле \"Пароль\"."},
      {"the confirmation differs", u"новый1", 1, u"пароль-1234", u"пароль-123", true, 1, "edtConfirmPassword", true,
       kMismatch},
      {"no confirmation", u"новый1", 1, u"пароль-1234", u"", true, 1, "edtConfirmPassword", true, kMismatch},
      {"no stamp while it is shown", u"новый1", 1, u"пароль-1234", u"пароль-1234", true, 0, "dleSECRECY_STAMP_ID",
       false, u"Не указано обязательное поле \"Гриф секретности\"."},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    TfrmUser* f = OpenUser(0);
    ASSERT_NE(f, nullptr);
    f->edtDISTINGUISHED_NAME->SetText(c.name);
    f->dleBRANCH_ID->SetEditValue(c.branch > 0 ? Variant(c.branch) : Variant(Null));
    f->edtPASSWORD->SetText(c.password);
    f->edtConfirmPassword->SetText(c.confirmation);
    f->dleSECRECY_STAMP_ID->SetVisible(c.stampVisible);
    f->dleSECRECY_STAMP_ID->SetEditValue(c.stamp > 0 ? Variant(c.stamp) : Variant(Null));
    ForgetCalls();
    const int beeps = ui_.Beeps();
    const std::size_t shown = ui_.Shown().size();
    f->btnMySave->Click();
    EXPECT_EQ(ui_.Beeps(), beeps + 1);
    ASSERT_EQ(ui_.Shown().size(), shown + 1) << "the window says what is missing";
    EXPECT_EQ(ui_.Shown().back().Request.Text, c.said);
    EXPECT_EQ(ui_.Shown().back().Request.Caption, u"Внимание");
    EXPECT_EQ(Calls("SetTableRecords"), 0);
    EXPECT_EQ(Calls("SetUserPassword"), 0);
    ASSERT_NE(Focused(f), nullptr);
    EXPECT_EQ(rtl::StringToUtf8(Focused(f)->Name()), c.focused);
    EXPECT_EQ(f->edtConfirmPassword->Text().empty(), c.confirmationEmptied || String(c.confirmation).empty());
    EXPECT_TRUE(IsOpen(f));
    CloseAll();
  }
  // The stamp is needed only while its editor is shown.
  TfrmUser* f = OpenUser(kIvanovaId);
  ASSERT_NE(f, nullptr);
  f->dleSECRECY_STAMP_ID->SetVisible(false);
  f->dleSECRECY_STAMP_ID->SetEditValue(Variant(Null));
  ForgetCalls();
  f->btnMySave->Click();
  Application->ProcessMessages();
  EXPECT_EQ(Calls("SetTableRecords"), 1);
}

// The save packet's keys in the order sent, with their types and values; the data sets left out.
String RowKeys(const AnsiString& text) {
  AnsiString copy = text;
  TPacker p(&copy);
  String out;
  static const std::regex parameter("<Parameter Type='([A-Za-z]+)' Name='([^']+)'");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), parameter); it != std::sregex_iterator(); ++it) {
    const String name = rtl::Utf8ToString((*it)[2].str());
    if (rtl::StartsWith(name, u"TABLE")) continue;
    out += name + u" " + rtl::Utf8ToString((*it)[1].str()) + u" " +
           (p.IsEmpty(name) ? String(u"<>") : p.GetString(name)) + u"\n";
  }
  return out;
}

TEST_F(UserEditor, TheSavePacketOfAnExistingUserAndItsListRow) {
  TfrmUser* f = OpenUser(kIvanovaId);
  ASSERT_NE(f, nullptr);
  // The list the window was opened from gets the saved values.
  TdxMemData list;
  {
    TPacker request(nullptr);
    request.AddDouble(u"Search_In_Table_ID", kUsersTable);
    ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(request, &list));
  }
  MinderOf(f)->State().ReturnIntoDataSet.Set(&list);
  f->edtDISTINGUISHED_NAME->SetText(u"ivanova");
  f->dleSYSTEM_DELIMITER_ID->SetEditValue(Variant(Null));
  f->dleSECRECY_STAMP_ID->SetEditValue(Variant(0.0));
  f->dleSECRECY_STAMP_ID->SetVisible(false);
  f->chkACTIVE_BOOL->SetChecked(false);
  f->datACTIVATE_AT->SetDate(EncodeDate(2026, 1, 15));
  f->bdtCLIENT_ID->SetText(u"Клиент пять");
  MinderOf(f)->SetButtonEditValue(f->bdtCLIENT_ID, 0, 5);
  // A date that does not parse is refused, naming the field, and nothing is sent; once mended
  // (here emptied: no date), the save goes.
  f->datDEACTIVATE_AT->SetText(u"31.02.20x6");
  ForgetCalls();
  const std::size_t shown = ui_.Shown().size();
  f->btnMySave->Click();
  Application->ProcessMessages();
  EXPECT_EQ(Calls("SetTableRecords"), 0);
  ASSERT_EQ(ui_.Shown().size(), shown + 1);
  EXPECT_NE(ui_.Shown().back().Request.Text.find(u"\"Деактивировать\": \"31.02.20x6\""), String::npos)
      << rtl::StringToUtf8(ui_.Shown().back().Request.Text);
  f->datDEACTIVATE_AT->SetText(String());
  f->btnMySave->Click();
  Application->ProcessMessages();
  EXPECT_EQ(Calls("SetUserPassword"), 0);  // no password typed: none set
  AnsiString sent = LastSave();
  TPacker p(&sent);
  const String expected =
      u"SET_IN_TABLE_ID Double 31\n"
      u"USER_ID Double 902\n"
      u"DISTINGUISHED_NAME String ivanova\n"
      u"BRANCH_ID Double 2\n"
      u"BRANCH String Алматинский филиал\n"
      u"SYSTEM_DELIMITER_ID String <>\n"
      u"SYSTEM_DELIMITER String <>\n"
      u"CLIENT_ID Double 5\n"
      u"CLIENT String Клиент пять\n"
      u"CONNECTING_TYPE_ID Double 4\n"
      u"CONNECTING_TYPE String Любой\n"
      u"SECRECY_STAMP_ID String <>\n"
      u"SECRECY_STAMP String <>\n"
      u"ACTIVE_BOOL Integer 0\n"
      u"ACTIVATE_AT DateTime " + p.GetString(u"ACTIVATE_AT") + u"\n";
  EXPECT_EQ(RowKeys(sent), expected);
  EXPECT_EQ(p.GetDateTime(u"ACTIVATE_AT"), EncodeDate(2026, 1, 15));
  // The roles and the addresses follow as data sets 0 and 1.
  EXPECT_EQ(p.GetDouble(u"Table0.TableID"), 32);
  EXPECT_EQ(p.GetDouble(u"Table1.TableID"), 33);
  EXPECT_EQ(UpperCase(rtl::AnsiToString(sent)).find(u"PASSWORD"), String::npos);
  EXPECT_FALSE(IsOpen(f));
  ASSERT_TRUE(list.Locate(u"USER_ID", Variant(kIvanovaId), {}));
  EXPECT_EQ(list.FieldByName(u"ACTIVE_BOOL")->AsString(), u"0");
  EXPECT_EQ(Stored("SELECT ACTIVE_BOOL FROM USERS WHERE USER_ID = 902"), "0");
}

TEST_F(UserEditor, RolesArePickedOnceAndDeletedAfterTheQuestion) {
  TfrmUser* f = OpenUser(kIvanovaId);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->mdUserRoles->RecordCount(), 1);  // the operator's role, shown by its name
  EXPECT_EQ(f->RolesView->DataController()->DisplayTexts(0, 0), u"Оператор");
  const int beeps = ui_.Beeps();
  AddRole(*f, kOperatorRole);
  EXPECT_EQ(ui_.Beeps(), beeps + 1);
  EXPECT_EQ(f->mdUserRoles->RecordCount(), 1);
  // Escape closes the list and leaves the roles as they were.
  f->btnAddRoleMouseDown(f->btnAddRole, mbLeft, {}, 0, 0);
  ASSERT_NE(f->RolesPickList(), nullptr);
  auto* view = dynamic_cast<TcxGridTableView*>(f->RolesPickList()->FindComponent(u"RolesListView"));
  WORD escape = VK_ESCAPE;
  view->OnKeyDown(view, escape, {});
  Application->ProcessMessages();
  EXPECT_EQ(f->RolesPickList(), nullptr);
  AddRole(*f, 3);
  Application->ProcessMessages();
  EXPECT_EQ(f->RolesPickList(), nullptr);
  EXPECT_EQ(f->mdUserRoles->RecordCount(), 2);
  EXPECT_LT(f->mdUserRoles->FieldByName(u"User_Role_ID")->AsFloat(), 0);
  EXPECT_EQ(f->mdUserRoles->FieldByName(u"User_ID")->AsFloat(), kIvanovaId);

  // Roles and addresses are deleted alike: after the question, and with a beep when no row is there.
  struct DeleteCase {
    const char* what;
    TcxButton* button;
    TDataSet* rows;
    int answer;  // 0: no question
    int rowsAfter;
  };
  const DeleteCase deletes[] = {
      {"a role, No keeps it", f->btnDelRole, f->mdUserRoles, IDNO, 2},
      {"a role, Yes deletes it", f->btnDelRole, f->mdUserRoles, IDYES, 1},
      {"an address, No keeps it", f->btnDelLegalAddress, f->mdUserLegalAddresses, IDNO, 1},
      {"an address, Yes deletes it", f->btnDelLegalAddress, f->mdUserLegalAddresses, IDYES, 0},
      {"no address left: a beep", f->btnDelLegalAddress, f->mdUserLegalAddresses, 0, 0},
  };
  for (const DeleteCase& c : deletes) {
    SCOPED_TRACE(c.what);
    const std::size_t shown = ui_.Shown().size();
    const int beeps = ui_.Beeps();
    if (c.answer != 0) ui_.Answer(c.answer);
    c.button->Click();
    ASSERT_EQ(ui_.Shown().size(), shown + (c.answer != 0 ? 1 : 0));
    EXPECT_EQ(ui_.Beeps(), beeps + (c.answer != 0 ? 0 : 1));
    if (c.answer != 0) {
      const vcl::TDialogRequest& asked = ui_.Shown().back().Request;
      EXPECT_EQ(asked.Flags, 292);
      EXPECT_EQ(asked.Text.rfind(MU->GetMessageText(-109) + u"\n\n«", 0), 0u) << "the row is named";
      EXPECT_EQ(asked.Caption, MU->GetMessageText(-1));
    }
    EXPECT_EQ(c.rows->RecordCount(), c.rowsAfter);
  }
  // The tool panels follow the mouse while the save button is shown.
  const TPoint inRoles = f->grdRoles->ClientToScreen(TPoint{5, 5});
  const TPoint inAddresses = f->grdUsersLegalAddresss->ClientToScreen(TPoint{5, 5});
  struct MouseCase {
    TPoint at;
    bool saveVisible;
    bool roles, addresses;
  };
  for (const MouseCase& c : {MouseCase{inRoles, true, true, false}, MouseCase{inAddresses, true, false, true},
                             MouseCase{TPoint{-500, -500}, true, false, false},
                             MouseCase{inRoles, false, false, false}}) {
    f->btnMySave->SetVisible(c.saveVisible);
    Mouse->SetCursorPos(c.at);
    f->TimerTimer(f->Timer);
    EXPECT_EQ(f->pnlRolesTools->Visible(), c.roles);
    EXPECT_EQ(f->pnlUsersLegalAddresssTools->Visible(), c.addresses);
  }
  EXPECT_EQ(f->Timer->Interval(), 300u);
  f->btnMySave->SetVisible(true);
}

TEST_F(UserEditor, ClosingWithChangesAsksAndEachAnswerDoesItsPart) {
  struct Case {
    const char* what;
    std::function<void(TfrmUser&)> change;
    int answer;  // 0: no question
    bool staysOpen;
    bool saved;
  };
  const Case cases[] = {
      {"unchanged", [](TfrmUser&) {}, 0, false, false},
      {"Cancel", [](TfrmUser& f) { f.edtDISTINGUISHED_NAME->UserSetEditValue(Variant(String(u"ivanova2"))); }, IDCANCEL,
       true, false},
      {"No", [](TfrmUser& f) { f.edtDISTINGUISHED_NAME->UserSetEditValue(Variant(String(u"ivanova2"))); }, IDNO, false,
       false},
      // Only an address deleted: it counts as a change all the same.
      {"an address deleted, No",
       [this](TfrmUser& f) {
         ui_.Answer(IDYES);
         f.btnDelLegalAddress->Click();
       },
       IDNO, false, false},
      {"Yes saves and closes",
       [](TfrmUser& f) { f.edtDISTINGUISHED_NAME->UserSetEditValue(Variant(String(u"ivanova"))); f.chkACTIVE_BOOL->Click(); },
       IDYES, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TfrmUser* f = OpenUser(kIvanovaId);
    ASSERT_NE(f, nullptr);
    c.change(*f);
    ForgetCalls();
    const std::size_t shown = ui_.Shown().size();
    if (c.answer != 0) ui_.Answer(c.answer);
    f->btnMyClose->Click();
    Application->ProcessMessages();
    ASSERT_EQ(ui_.Shown().size(), shown + (c.answer != 0 ? 1 : 0));
    if (c.answer != 0) {
      const vcl::TDialogRequest& asked = ui_.Shown().back().Request;
      EXPECT_EQ(asked.Flags, 35);
      EXPECT_EQ(asked.Text, MU->GetMessageText(-101));
      EXPECT_EQ(asked.Caption, MU->GetMessageText(-1));
    }
    EXPECT_EQ(IsOpen(f), c.staysOpen);
    EXPECT_EQ(Calls("SetTableRecords"), c.saved ? 1 : 0);
    CloseAll();
  }
  EXPECT_EQ(Stored("SELECT count(*) FROM USERS_LEGAL_ADDRESSES WHERE USER_ID = 902"), "1");
}

TEST_F(UserEditor, ASavedUsersAddressIsSavedByItsFormAtOnce) {
  TfrmUser* f = OpenUser(kIvanovaId);
  ASSERT_NE(f, nullptr);
  ForgetCalls();
  TypeAddress(*f, u"10.0.0.9");
  EXPECT_EQ(Calls("SetTableRecords"), 1);
  EXPECT_EQ(Stored("SELECT USER_ID FROM USERS_LEGAL_ADDRESSES WHERE USER_LEGAL_ADDRESS = '10.0.0.9'"), "902");
  ASSERT_EQ(f->mdUserLegalAddresses->RecordCount(), 2);
  EXPECT_TRUE(f->mdUserLegalAddresses->Locate(u"User_Legal_Address", Variant(String(u"10.0.0.9")), {}));
  EXPECT_GT(f->mdUserLegalAddresses->FieldByName(u"User_Legal_Address_ID")->AsFloat(), 0);
  Demo().db.Exec("DELETE FROM USERS_LEGAL_ADDRESSES WHERE USER_LEGAL_ADDRESS = '10.0.0.9'");
}

TEST_F(UserEditor, AnAddressFormOutlivingItsEditorSavesWithoutReachingIt) {
  TfrmUser* f = OpenUser(kIvanovaId);
  ASSERT_NE(f, nullptr);
  TCustomForm* address = OpenAddressForm(*f);
  ASSERT_NE(address, nullptr);
  f->btnMyClose->Click();
  Application->ProcessMessages();
  ASSERT_FALSE(IsOpen(f));
  Type(address, u"edtUSER_LEGAL_ADDRESS", Variant(String(u"10.0.0.8")));
  ClickSave(address);
  EXPECT_EQ(Stored("SELECT USER_ID FROM USERS_LEGAL_ADDRESSES WHERE USER_LEGAL_ADDRESS = '10.0.0.8'"), "902");
  Demo().db.Exec("DELETE FROM USERS_LEGAL_ADDRESSES WHERE USER_LEGAL_ADDRESS = '10.0.0.8'");
}

TEST_F(UserEditor, ANameAnotherUserHasInAnyCaseIsRefusedAndTheWindowKeepsItsData) {
  for (const char16_t* name : {u"IVANOVA", u"Petrov", u"admin"}) {
    SCOPED_TRACE(rtl::StringToUtf8(name));
    TfrmUser* f = OpenUser(0);
    ASSERT_NE(f, nullptr);
    FillNewUser(*f, name, u"Длинный-пароль 1");
    AddRole(*f, kOperatorRole);
    const std::size_t shown = ui_.Shown().size();
    ForgetCalls();
    f->btnMySave->Click();
    Application->ProcessMessages();
    EXPECT_EQ(Calls("SetUserPassword"), 0);
    ASSERT_GT(ui_.Shown().size(), shown);
    EXPECT_NE(ui_.Shown().back().Request.Text.find(u"уже есть"), String::npos)
        << rtl::StringToUtf8(ui_.Shown().back().Request.Text);
    EXPECT_TRUE(IsOpen(f));
    EXPECT_EQ(f->UserId, 0);
    EXPECT_EQ(f->edtDISTINGUISHED_NAME->Text(), name);
    EXPECT_EQ(f->edtPASSWORD->Text(), u"Длинный-пароль 1");
    EXPECT_EQ(f->mdUserRoles->RecordCount(), 1);
    CloseAll();
  }
  EXPECT_EQ(Stored("SELECT count(*) FROM USERS WHERE upper(DISTINGUISHED_NAME) = 'IVANOVA'"), "1");
  // The double's own rule, for a name in Cyrillic letters too.
  const auto add = [](const String& name) {
    serverdb::NewUser user;
    user.name = name;
    return serverdb::AddUser(Demo().db, user);
  };
  const std::int64_t a = add(u"Кузнецов");
  const std::int64_t b = add(u"кузнецов");
  EXPECT_THROW(serverdb::RequireUniqueUserName(Demo().db, b), Exception);
  Demo().db.Exec("DELETE FROM USERS WHERE USER_ID IN (" + std::to_string(a) + ", " + std::to_string(b) + ")");
}

// Every text column of every table, in one string.
std::string DatabaseText(serverdb::Database& db) {
  std::vector<std::string> tables;
  {
    serverdb::Statement s(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (s.Step()) tables.push_back(s.Text(0));
  }
  std::string out;
  for (const std::string& t : tables) {
    serverdb::Statement s(db, "SELECT * FROM \"" + t + "\"");
    while (s.Step())
      for (int i = 0; i < s.ColumnCount(); ++i)
        if (!s.IsNull(i)) out += s.Text(i) + "\n";
  }
  return out;
}

TEST_F(UserEditor, PasswordsGoOnlyToTheServersHashesEndToEnd) {
  const String shortPassword = u"Кор0ткий";          // 8 characters less one below
  const String longPassword = u"Длинный-пароль 7";
  const String ownPassword = u"Свой-новый-пароль 9";
  const std::filesystem::path logFolder = folder_ / "log";
  std::filesystem::create_directories(logFolder);
  SetLogFolder(rtl::Utf8ToString(logFolder.string()));
  InitLog(llWarning | llError | llDebug | llPacket | llThreads | llDatabase | kLogUtf8, u"test", String());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Demo().db.Exec("INSERT OR REPLACE INTO SERVER_SETTINGS (SETTING_NAME, SETTING_VALUE) VALUES ('PASSWORD_MIN_LENGTH', '9')");
  // What this test changes in the shared database and the process goes back however it ends.
  struct Restore {
    bool capturing = true;
    std::string Output() {
      capturing = false;
      return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    }
    ~Restore() {
      if (capturing) std::cout << Output();
      InitLog(0, String(), String());
      SetLogFolder(String());
      serverdb::StorePassword(Demo().db, static_cast<std::int64_t>(kAdminId), u"демо");
      Demo().db.Exec("DELETE FROM SERVER_SETTINGS WHERE SETTING_NAME = 'PASSWORD_MIN_LENGTH'");
      const char* made = "(SELECT USER_ID FROM USERS WHERE DISTINGUISHED_NAME = 'operator7')";
      Demo().db.Exec(std::string("DELETE FROM USERS_ROLES WHERE USER_ID IN ") + made);
      Demo().db.Exec(std::string("DELETE FROM USERS_LEGAL_ADDRESSES WHERE USER_ID IN ") + made);
      Demo().db.Exec("DELETE FROM USERS WHERE DISTINGUISHED_NAME = 'operator7'");
    }
  } restore;
  ForgetCalls();

  // A new operator with an allowed address; the first password is too short.
  TfrmUser* f = OpenUser(0);
  ASSERT_NE(f, nullptr);
  FillNewUser(*f, u"operator7", shortPassword.substr(0, 8));
  AddRole(*f, kOperatorRole);
  TypeAddress(*f, u"10.0.0.7");
  ASSERT_EQ(f->mdUserLegalAddresses->RecordCount(), 1);
  EXPECT_LT(f->mdUserLegalAddresses->FieldByName(u"User_Legal_Address_ID")->AsFloat(), 0);
  EXPECT_EQ(Calls("SetTableRecords"), 0);  // the address waits for the user
  const std::size_t shown = ui_.Shown().size();
  f->btnMySave->Click();
  Application->ProcessMessages();
  // The server's refusal, then what was stored.
  ASSERT_EQ(ui_.Shown().size(), shown + 2);
  EXPECT_NE(ui_.Shown()[shown].Request.Text.find(u"не менее 9"), String::npos)
      << rtl::StringToUtf8(ui_.Shown()[shown].Request.Text);
  EXPECT_NE(ui_.Shown().back().Request.Text.find(u"неактивным"), String::npos)
      << rtl::StringToUtf8(ui_.Shown().back().Request.Text);
  EXPECT_TRUE(IsOpen(f));
  const auto id = UserByName("operator7");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(f->UserId, *id);
  EXPECT_EQ(Stored("SELECT PASSWORD_HASH FROM USERS WHERE USER_ID = " + std::to_string(static_cast<long long>(*id))),
            "NULL");
  EXPECT_EQ(f->edtDISTINGUISHED_NAME->Text(), u"operator7");
  EXPECT_FALSE(f->chkACTIVE_BOOL->Checked()) << "the window shows the user stored inactive";

  // The retry, the user made active again as the message asks, sends the row and the password
  // only: no role or address twice.
  ForgetCalls();
  f->chkACTIVE_BOOL->SetChecked(true);
  f->edtPASSWORD->SetText(longPassword);
  f->edtConfirmPassword->SetText(longPassword);
  f->btnMySave->Click();
  Application->ProcessMessages();
  EXPECT_EQ(Calls("SetUserPassword"), 1);
  AnsiString retry = LastSave();
  TPacker retried(&retry);
  EXPECT_EQ(retried.GetDouble(u"User_ID"), *id);
  const std::string key = std::to_string(static_cast<long long>(*id));
  EXPECT_EQ(Stored("SELECT count(*) FROM USERS_ROLES WHERE USER_ID = " + key), "1");
  EXPECT_EQ(Stored("SELECT ROLE_ID FROM USERS_ROLES WHERE USER_ID = " + key), "2");
  EXPECT_EQ(Stored("SELECT count(*) FROM USERS_LEGAL_ADDRESSES WHERE USER_ID = " + key), "1");
  EXPECT_EQ(Stored("SELECT USER_LEGAL_ADDRESS FROM USERS_LEGAL_ADDRESSES WHERE USER_ID = " + key), "10.0.0.7");
  EXPECT_FALSE(IsOpen(f));

  // The new user logs on with the accepted password and has the operator's role.
  serverdb::ConnectRequest logon;
  logon.connectName = u"operator7";
  const std::string session = serverdb::OpenSession(Demo().db, logon, 45500);
  EXPECT_EQ(serverdb::AuthenticateSession(Demo().db, session, longPassword, String(), 45500).userId, *id);

  // The administrator's own password goes with the old one, which the logon no longer keeps: the
  // user is asked for it. Cancelled, nothing is sent and the typed password stays.
  connections_->SetCredentials(u"admin", String());
  TfrmUser* own = OpenUser(kAdminId);
  ASSERT_NE(own, nullptr);
  own->edtPASSWORD->SetText(ownPassword);
  own->edtConfirmPassword->SetText(ownPassword);
  auto answer = [](const char16_t* typed) {
    return [typed](TCustomForm& dialog) {
      EXPECT_EQ(dialog.Caption(), u"Смена пароля");
      auto* old = dynamic_cast<TcxTextEdit*>(dialog.FindComponent(u"edtOldPassword"));
      ASSERT_NE(old, nullptr);
      EXPECT_EQ(old->Properties()->EchoMode(), eemPassword);
      if (typed == nullptr) {
        dynamic_cast<TButton*>(dialog.FindComponent(u"btnCancel"))->Click();
        return;
      }
      old->UserSetEditValue(Variant(String(typed)));
      dynamic_cast<TButton*>(dialog.FindComponent(u"btnOk"))->Click();
    };
  };
  ForgetCalls();
  ui_.OnModal(answer(nullptr));
  own->btnMySave->Click();
  Application->ProcessMessages();
  EXPECT_TRUE(IsOpen(own));
  EXPECT_EQ(Calls("SetUserPassword"), 0);
  EXPECT_EQ(own->edtPASSWORD->Text(), ownPassword);
  ui_.OnModal(answer(u"демо"));
  own->btnMySave->Click();
  Application->ProcessMessages();
  EXPECT_EQ(Calls("SetUserPassword"), 1);
  EXPECT_FALSE(IsOpen(own));
  EXPECT_NO_THROW(serverdb::CheckPassword(Demo().db, u"admin", ownPassword, String(), 45500));

  // No reply carries a password column.
  TdxMemData users;
  TPacker request(nullptr);
  request.AddDouble(u"Search_In_Table_ID", kUsersTable);
  ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(request, &users));
  for (int i = 0; i < users.FieldCount(); ++i)
    EXPECT_EQ(UpperCase(users.Fields()->Fields(i)->FieldName()).find(u"PASSWORD"), String::npos);

  const std::string out = restore.Output();
  // The failures so far went to the captured output: shown again.
  if (HasFailure()) std::cout << out;
  InitLog(0, String(), String());
  std::string log;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_))
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      log += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  EXPECT_NE(log.find("SetUserPassword"), std::string::npos);  // the log was written at its most detailed
  const std::string database = DatabaseText(Demo().db);
  for (const String& secret : {shortPassword.substr(0, 8), longPassword, ownPassword}) {
    const std::string utf8 = rtl::StringToUtf8(secret);
    EXPECT_EQ(log.find(utf8), std::string::npos) << utf8;
    EXPECT_EQ(log.find(rtl::StringToAnsi(secret)), std::string::npos) << utf8;
    EXPECT_EQ(out.find(utf8), std::string::npos) << utf8;
    EXPECT_EQ(database.find(utf8), std::string::npos) << utf8;
  }
}

}  // namespace

namespace {

// The double's rule for the length of a password another user's administrator sets.
TEST(UserEditorDouble, APasswordShorterThanTheSettingIsRefusedAndNothingStored) {
  serverdb::Database db(":memory:");
  serverdb::DemoOptions options;
  options.password = u"демо";
  options.hashRounds = 1;
  LoadDemo(db, options);
  struct Case {
    const char* setting;  // nullptr: none, the default of 8
    const char16_t* password;
    bool stored;
  };
  const Case cases[] = {
      {nullptr, u"Семь-7!", false}, {nullptr, u"Восемь-8", true}, {"12", u"Одиннадцать", false},
      {"12", u"Двенадцать12", true}, {"abc", u"Семь-7!", false},  // a broken setting keeps the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.password));
    db.Exec("DELETE FROM SERVER_SETTINGS WHERE SETTING_NAME = 'PASSWORD_MIN_LENGTH'");
    if (c.setting != nullptr)
      db.Exec(std::string("INSERT INTO SERVER_SETTINGS (SETTING_NAME, SETTING_VALUE) VALUES ('PASSWORD_MIN_LENGTH', '") +
              c.setting + "')");
    if (c.stored) {
      EXPECT_NO_THROW(serverdb::SetUserPassword(db, 901, 902, u"ivanova", c.password, String()));
      EXPECT_NO_THROW(serverdb::CheckPassword(db, u"ivanova", c.password, String(), 45500));
    } else {
      EXPECT_THROW(serverdb::SetUserPassword(db, 901, 902, u"ivanova", c.password, String()), Exception);
      EXPECT_THROW(serverdb::CheckPassword(db, u"ivanova", c.password, String(), 45500), Exception);
    }
  }
}

}  // namespace
