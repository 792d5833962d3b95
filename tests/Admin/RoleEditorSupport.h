#pragma once
// The role rights editor as the administrator meets it: the demo administrator's session over real
// Ice, the editor opened through the program's form controller from the "Роли" table, and the
// rights tables of the demo put back after every test.

#include "../Minder/SaveFixture.h"

#include "Admin/AdminForms.h"
#include "Admin/RoleForm.h"
#include "Utils/Metadata/MessageUtils.h"

namespace admin_test {

using namespace minder_test;

inline constexpr double kRolesTable = 20;
inline constexpr double kOperatorRoleId = 2;
inline constexpr double kActiveContractsRole = 11;
inline constexpr double kActiveContractsRight = 1101;
inline constexpr double kContractsTable = 109;

class RoleEditorFixture : public SaveFixture {
 protected:
  // Kept from before the fixture's set-up to after its tear-down (a test that logs on again tears
  // the session down in between).
  const TKeptTables kept_{{"ROLES", "ROLES_ACTIONS", "ROLES_ACTIONS_FIELDS", "ACCEPT_ACTION_CONDITIONS", "USERS_ROLES"}};

  void SetUp() override {
    SaveFixture::SetUp();
    admin::HoldFormClasses();
    RegisterFormClasses();
    messages_ = std::make_unique<TMessageUtils>(dm_->mdMESSAGES);
    MU = messages_.get();
  }
  void TearDown() override {
    CloseAll();
    Demo().double_->ClearScripts();
    MU = nullptr;
    messages_.reset();
    SaveFixture::TearDown();
  }

  // The editor of that role opened from the list of roles, as the record browser opens it.
  // Its timer is held while the fixture lets the queued events run: on a loaded machine they can
  // take longer than a tick, and a test reads the panes as they are before the first one.
  TfrmRole* OpenRole(double id) {
    Open(Request(kRolesTable, id));
    auto find = [&] { return NewestDocked<TfrmRole>([&](const TfrmRole& f) { return f.RoleId == id; }); };
    TfrmRole* opened = find();
    const bool ticking = opened != nullptr && opened->Timer->Enabled();
    if (ticking) opened->Timer->SetEnabled(false);
    Application->ProcessMessages();
    if (ticking) opened->Timer->SetEnabled(true);
    return opened != nullptr ? opened : find();
  }
  int OpenEditors() const { return DockedCount<TfrmRole>(); }
  // The editor opened and its first timer tick, which makes the panes follow the focused right.
  TfrmRole* OpenLive(double id) {
    TfrmRole* f = OpenRole(id);
    if (f != nullptr) f->TimerTimer(f->Timer);
    return f;
  }
  // Moves to the right with that key as the grid does, so the scroll handlers run.
  static bool FocusRight(TfrmRole& f, double rightId) {
    return f.mdRolesActions->Locate(u"Role_Action_ID", Variant(rightId), {});
  }
  static double Number(TDataSet* rows, const char16_t* field) {
    TField* f = rows->FindField(field);
    return f == nullptr || f->IsNull() ? 0 : f->AsFloat();
  }
  static int RowsOf(TDataSet* rows, const char16_t* field, double value) {
    int n = 0;
    for (rows->First(); !rows->Eof(); rows->Next()) n += Number(rows, field) == value;
    return n;
  }
  // The operator's right to edit contracts: five fields and two standard conditions in the demo.
  static double EditContractsRight() {
    return static_cast<double>(
        serverdb::QueryInt(Demo().db, "SELECT ROLE_ACTION_ID FROM ROLES_ACTIONS WHERE ROLE_ID = 2 AND TABLE_ID = 109 "
                                      "AND ACTION_TYPE_ID = 3")
            .value_or(0));
  }
  int StoredCount(const std::string& sql) const { return static_cast<int>(Count(sql)); }

  std::unique_ptr<TMessageUtils> messages_;
};

}  // namespace admin_test
