// What a role lets a user see and change of a contract, on the running form: a link into a table the
// role may not read still shows the text its list shows, and a file field the role may not change
// takes no file.

#include "TwoUsersFixture.h"

#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Rtl/ScopeGuard.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

using namespace minder_test;

class FieldRights : public TwoUsersFixture {
 protected:
  String OwnUser() const override { return u"admin"; }

  // A user of the demo's roles, logged on for the test and gone after it.
  void LogOnAsNew(const String& name, std::vector<std::int64_t> roles) {
    serverdb::NewUser user;
    user.name = name;
    user.roles = std::move(roles);
    user.delimiters = {1};
    user.delimiterId = 1;
    user.branchId = 1;
    const std::int64_t id = serverdb::AddUser(Demo().db, user);
    serverdb::StorePassword(Demo().db, id, u"демо");
    added_.push_back(id);
    LogOnAs(name);
  }
  void TearDown() override {
    TwoUsersFixture::TearDown();
    // A logon of another user tears the session down, not the users.
    if (loggingOn_) return;
    for (std::int64_t id : added_)
      for (const char* table : {"USERS_ROLES", "USERS_SYSTEM_DELIMITERS", "SESSIONS", "USERS"})
        Demo().db.Exec(std::string("DELETE FROM ") + table + " WHERE USER_ID = " + std::to_string(id));
  }
  // The buttons of a button edit as the screen shows them.
  static std::vector<QToolButton*> ShownButtons(const TControl& edit) {
    std::vector<QToolButton*> shown;
    for (QToolButton* b : qtui::WidgetOf(edit)->findChildren<QToolButton*>())
      if (b->isVisible()) shown.push_back(b);
    return shown;
  }

  std::vector<std::int64_t> added_;
};

// A role that may view contracts but not the products directory: the contract's «Вид страхования»
// reads as the list of contracts reads it, on the form and on the screen.
TEST_F(FieldRights, ALinkIntoATableTheRoleMayNotReadShowsTheRecordsText) {
  LogOnAsNew(u"viewer9", {11});
  const std::int64_t contract = std::stoll(Stored("SELECT min(CONTRACT_ID) FROM CONTRACTS WHERE ACTIVE_BOOL = 1").value_or("0"));
  const std::string product =
      Stored("SELECT p.PRODUCT FROM CONTRACTS c JOIN INSURANCE_PRODUCTS p ON p.PRODUCT_ID = c.PRODUCT_ID WHERE c.CONTRACT_ID = " +
             std::to_string(contract))
          .value_or("");
  ASSERT_FALSE(product.empty());
  qt_test::TEveryMessageBox boxes;
  TCustomForm* form = OpenDocked(demo::kContracts, static_cast<double>(contract));
  ASSERT_NE(form, nullptr) << boxes.Said().join(" | ").toStdString();
  auto* link = Part<TcxLookupComboBox>(form, u"dlePRODUCT_ID");
  ASSERT_NE(link, nullptr);
  ShowPageOf(*link);
  // The editor joins its list's columns, each with a blank after it.
  EXPECT_EQ(rtl::StringToUtf8(TrimRight(link->Text())), product);
  QWidget* widget = qtui::WidgetOf(*link);
  auto* combo = qobject_cast<QComboBox*>(widget);
  auto* line = combo != nullptr ? combo->lineEdit() : widget->findChild<QLineEdit*>();
  const QString shown = combo != nullptr && line == nullptr ? combo->currentText() : line != nullptr ? line->text() : QString();
  EXPECT_EQ(shown.trimmed().toStdString(), product) << "what the screen shows";
  EXPECT_FALSE(link->Enabled()) << "the directory itself stays closed to the role";
}

// An operator whose role lets her change some fields of her contracts: the file field outside them
// is read-only and takes no file from its first button; with the field allowed, the file is chosen.
TEST_F(FieldRights, AFileFieldTheRoleMayNotChangeTakesNoFile) {
  TKeptTables kept({"ROLES_ACTIONS_FIELDS", "CONTRACTS"});
  const std::int64_t ivanova = UserId("ivanova");
  Demo().db.Exec("UPDATE CONTRACTS SET CREATED_BY_USER_ID = " + std::to_string(ivanova) +
                 ", ACTIVE_BOOL = 1 WHERE CONTRACT_ID = 2005");
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vesk-scan-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(file) << "скан";
  rtl::ScopeExit removeFile([&] { std::filesystem::remove(file); });
  const struct {
    const char* what;
    bool allowed;
  } cases[] = {{"the file field outside the role's fields", false}, {"the file field allowed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Demo().db.Exec("DELETE FROM ROLES_ACTIONS_FIELDS; INSERT INTO ROLES_ACTIONS_FIELDS SELECT * FROM kept_rows_ROLES_ACTIONS_FIELDS");
    if (!c.allowed)
      Demo().db.Exec("DELETE FROM ROLES_ACTIONS_FIELDS WHERE TABLE_FIELD_ID IN (SELECT TABLE_FIELD_ID FROM TABLES_FIELDS "
                     "WHERE TABLE_ID = 109 AND FIELD_NAME IN ('CONTRACT_SCAN', 'FILE_NAME'))");
    LogOnAs(u"ivanova");
    TCustomForm* form = OpenDocked(demo::kContracts, 2005);
    ASSERT_NE(form, nullptr);
    auto* scan = Part<TcxButtonEdit>(form, u"bedCONTRACT_SCAN");
    auto* name = Part<TcxCustomEdit>(form, u"edtFILE_NAME");
    ASSERT_NE(scan, nullptr);
    ASSERT_NE(name, nullptr);
    ShowPageOf(*scan);
    EXPECT_EQ(scan->Properties()->ReadOnly(), !c.allowed);
    EXPECT_EQ(name->Properties()->ReadOnly(), !c.allowed);
    // The user presses the first button the field shows; a file dialog, were one shown, is answered.
    bool asked = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      watch.stop();
      asked = true;
      dialog->selectFile(QString::fromStdString(file.string()));
      static_cast<QDialog*>(dialog)->accept();
    });
    watch.start(5);
    const std::vector<QToolButton*> buttons = ShownButtons(*scan);
    ASSERT_FALSE(buttons.empty());
    Activate();
    QTest::mouseClick(buttons.front(), Qt::LeftButton);
    QApplication::processEvents();
    Application->ProcessMessages();
    EXPECT_EQ(asked, c.allowed) << "a file is chosen only where the role allows it";
    EXPECT_EQ(rtl::StringToUtf8(scan->Text()) == file.string(), c.allowed) << rtl::StringToUtf8(scan->Text());
    CloseAll();
  }
}

}  // namespace
