#pragma once
// The user editor as the administrator meets it: the demo administrator's session over real Ice
// with the start-up's loads, the message texts, the connection-manager store that sets passwords,
// and the editor opened through the program's form controller from the "Пользователи" table.

#include "../Minder/SaveFixture.h"

#include "Admin/AdminForms.h"
#include "Admin/UserForm.h"
#include "ConnectionsManager/LogonSession.h"
#include "Platform/Win/Registry.h"
#include "Utils/Metadata/MessageUtils.h"
#include "Utils/Metadata/SystemSettings.h"

namespace admin_test {

using namespace minder_test;

inline constexpr double kUsersTable = 31;
inline constexpr double kAdminId = 901;
inline constexpr double kIvanovaId = 902;
inline constexpr double kOperatorRole = 2;
inline constexpr double kAddressesTable = 33;

class UserEditorFixture : public SaveFixture {
 protected:
  void SetUp() override {
    SaveFixture::SetUp();
    admin::HoldFormClasses();
    RegisterFormClasses();
    messages_ = std::make_unique<TMessageUtils>(dm_->mdMESSAGES);
    MU = messages_.get();
    win::SetRegistryFolder(rtl::Utf8ToString((folder_ / "registry").string()));
    settings_ = std::make_unique<TSystemSettings>(HKEY_CURRENT_USER, kClientSettingsKey);
    connections_ = TClientStoreConnectionManager::Create(&crypto_, nullptr, TReLogonEvent(), settings_.get());
    connections_->attach(manager_.get());
    connections_->activate(manager_.get());
    connections_->Session = info_;
    connections_->Session.ConnectName = u"admin";
    connections_->Session.ConnectType = 3;
    connections_->SetCredentials(u"admin", u"демо");
  }
  void TearDown() override {
    CloseAll();
    // The demo user the tests edit goes back to the demo's values.
    Demo().db.Exec("UPDATE USERS SET DISTINGUISHED_NAME = 'ivanova', BRANCH_ID = 2, SYSTEM_DELIMITER_ID = 2, "
                   "CLIENT_ID = NULL, CONNECTING_TYPE_ID = 4, SECRECY_STAMP_ID = 1, ACTIVE_BOOL = 1, "
                   "ACTIVATE_AT = NULL, DEACTIVATE_AT = NULL WHERE USER_ID = 902");
    connections_.reset();
    TClientStoreConnectionManager::ReleaseInstance();
    settings_.reset();
    MU = nullptr;
    messages_.reset();
    SaveFixture::TearDown();
  }

  // The editor of that user opened from the list of users, as the record browser opens it.
  TfrmUser* OpenUser(double id) {
    Open(Request(kUsersTable, id));
    Application->ProcessMessages();
    return NewestDocked<TfrmUser>([&](const TfrmUser& f) { return f.UserId == id; });
  }
  int OpenEditors() const { return DockedCount<TfrmUser>(); }

  // A new user's name and password typed in, the rest as the editor starts.
  static void FillNewUser(TfrmUser& f, const String& name, const String& password) {
    f.edtDISTINGUISHED_NAME->SetText(name);
    f.edtPASSWORD->SetText(password);
    f.edtConfirmPassword->SetText(password);
    f.dleSECRECY_STAMP_ID->SetEditValue(Variant(1.0));
  }
  static void AddRole(TfrmUser& f, double roleId) {
    f.btnAddRoleMouseDown(f.btnAddRole, mbLeft, {}, 0, 0);
    ASSERT_NE(f.RolesPickList(), nullptr);
    TDataSet* roles = f.dsRoles->DataSet();
    ASSERT_TRUE(roles->Locate(u"Role_ID", Variant(roleId), {}));
    auto* view = dynamic_cast<TcxGridTableView*>(f.RolesPickList()->FindComponent(u"RolesListView"));
    ASSERT_NE(view, nullptr);
    view->OnDblClick(view);
  }

  // The record form of a new allowed address, opened from the editor.
  TCustomForm* OpenAddressForm(TfrmUser& f) {
    f.btnAddLegalAddress->Click();
    Application->ProcessMessages();
    TCustomForm* address = nullptr;
    for (int i = 0; i < WindowsMan->Count(); ++i)
      if (TMinder* m = MinderOf(Docked(i)); m != nullptr && m->TableID() == kAddressesTable) address = Docked(i);
    return address;
  }
  // Adds an allowed address through its record form, typed and saved as the user does.
  void TypeAddress(TfrmUser& f, const String& text) {
    TCustomForm* address = OpenAddressForm(f);
    ASSERT_NE(address, nullptr);
    Type(address, u"edtUSER_LEGAL_ADDRESS", Variant(text));
    ClickSave(address);
    EXPECT_FALSE(IsOpen(address));
  }

  // The last user-row save the double received, as it read it.
  AnsiString LastSave() const {
    const auto sent = Sent("SetTableRecords");
    return sent.empty() ? AnsiString() : AnsiString(sent.back());
  }

  std::optional<double> UserByName(const std::string& name) const {
    serverdb::Statement s(Demo().db, "SELECT USER_ID FROM USERS WHERE DISTINGUISHED_NAME = ?");
    s.Bind(1, name);
    if (!s.Step()) return std::nullopt;
    return static_cast<double>(s.Int64(0));
  }

  std::unique_ptr<TMessageUtils> messages_;
  std::unique_ptr<TSystemSettings> settings_;
  std::shared_ptr<TClientStoreConnectionManager> connections_;
};

}  // namespace admin_test
