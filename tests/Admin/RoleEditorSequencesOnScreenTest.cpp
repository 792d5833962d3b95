// What the role editor shows is what its save stores: sequences of edits made with the mouse and
// the keyboard (new role, "Как новую", "+", "−", the filter and SQL tabs, "Сохранить"), each
// ended by a save; the rights the window showed before it are the rights the server keeps, and
// the rights the editor shows when the role is opened again.

#include "RoleEditorOnScreenSupport.h"

#include "Admin/AdminWindowParts.h"
#include "DynoForms/ClientStoreDirectories.h"
#include "Platform/Rtl/Classes.h"
#include "Utils/Data/MemData.h"

#include <algorithm>
#include <string>

namespace {

using namespace admin_test;

// Beyond the ids the roles' and rights' sequences give.
constexpr double kLargeContractsRole = 9012;

enum class Do {
  Name,       // the role's name typed
  Copy,       // "Как новую" under the name given
  Plus,       // "+" over the rights; the action and the table picked in the new row's cells
  Minus,      // "−" over the rights
  Click,      // a click on the right of that action on that table
  Sql,        // the condition typed in the SQL tab
  Filter,     // a condition added in the filter tab: field, operator, value
  Save,       // "Сохранить"
};

struct TStep {
  Do What;
  QString A{}, B{}, C{};
};

struct TSequence {
  const char* Name;
  double Role;  // 0: a new role
  std::vector<TStep> Steps;
  // The rights of the saved role, "action | table | condition | fields | conditions", sorted: as
  // the window shows them before the save and when the role is opened again, and as stored.
  std::vector<std::string> Shown;
  std::vector<std::string> Stored;
};

void PrintTo(const TSequence& sequence, std::ostream* out) { *out << sequence.Name; }

class RoleEditorSequences : public RoleEditorInput, public ::testing::WithParamInterface<TSequence> {
 protected:
  void SetUp() override {
    RoleEditorInput::SetUp();
    for (Roles()->First(); !Roles()->Eof(); Roles()->Next()) roles_.push_back(Number(Roles(), u"Role_ID"));
    AddLargeContractsRole();
  }
  // The roles this test made leave the program's directory as they leave the database.
  void TearDown() override {
    CloseAll();
    for (Roles()->First(); !Roles()->Eof();)
      if (std::find(roles_.begin(), roles_.end(), Number(Roles(), u"Role_ID")) == roles_.end())
        Roles()->Delete();
      else
        Roles()->Next();
    RoleEditorInput::TearDown();
  }
  static TdxMemData* Roles() { return dynamic_cast<TdxMemData*>(dmMain->FindComponent(u"mddirROLES")); }

  // A role that views contracts of 15 000 000 and more, its condition built in the filter control.
  static void AddLargeContractsRole() {
    TdxMemData fields;
    auto* amount = new TFloatField(&fields);
    amount->SetFieldName(u"%ALIAS%.INSURED_AMOUNT");
    amount->SetDataSet(&fields);
    TcxDBFilterControl filter(nullptr);
    filter.SetDataSet(&fields);
    ASSERT_TRUE(filter.AddCondition(nullptr, u"%ALIAS%.INSURED_AMOUNT", fcoGreaterEqual, Variant(15000000.0)));
    TMemoryStream bytes;
    filter.SaveToStream(bytes);
    Demo().db.Exec("INSERT INTO ROLES VALUES (9012, 'Крупные договоры')");
    serverdb::Statement right(Demo().db,
                              "INSERT INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID, TABLE_ID, ACTION_TYPE_ID, "
                              "CONDITIONS_SQL, CONDITIONS_FILTER) VALUES (901201, 9012, 109, 1, "
                              "'%ALIAS%.INSURED_AMOUNT >= 15000000', ?1)");
    right.BindBlob(1, std::string(static_cast<const char*>(bytes.Memory()), static_cast<std::size_t>(bytes.Size())))
        .Run();
    ReloadRoles();
  }

  // The roles' directory as the program holds it after a change of the roles.
  static void ReloadRoles() {
    TClientStoreDirectories* store = TClientStoreDirectories::Instance();
    ASSERT_NE(store, nullptr);
    ASSERT_NE(Roles(), nullptr);
    ASSERT_TRUE(store->GetDirectory(Roles(), false, admin::DirectoryIdOfTable(u"ROLES")));
  }

  void Run(TfrmRole*& f, const TStep& step) {
    switch (step.What) {
      case Do::Name: Retype(*f->edtROLE, step.A); break;
      case Do::Copy: {
        Retype(*f->edtROLE, step.A);
        qt_test::TNextMessageBox box;
        qt_test::ClickOn(*f->btnNew);
        ASSERT_TRUE(box.Said().isEmpty()) << box.Said().toStdString();
        break;
      }
      case Do::Plus: {
        qt_test::HoverOver(*f->grdTables, QPoint(20, 40 + 3 * (plusses_++ % 4)));
        ASSERT_TRUE(f->pnlTablesTools->Visible());
        qt_test::ClickOn(*f->btnAddTable);
        if (step.A.isEmpty()) break;
        QAbstractItemView* rights = qt_test::ItemViewOf(*f->grdTables);
        ASSERT_NE(rights, nullptr);
        const int added = rights->currentIndex().row();
        ASSERT_GE(added, 0);
        ASSERT_TRUE(qt_test::PickInCell(*rights, rights->model()->index(added, 0), step.A));

        ASSERT_TRUE(qt_test::PickInCell(*rights, rights->model()->index(added, 1), step.B));
        break;
      }
      case Do::Minus: {
        qt_test::HoverOver(*f->grdTables, QPoint(30, 60 + 3 * (plusses_++ % 4)));
        ASSERT_TRUE(f->pnlTablesTools->Visible());
        qt_test::TNextMessageBox box;
        qt_test::ClickOn(*f->btnDelTable);
        ASSERT_TRUE(box.Said().isEmpty()) << box.Said().toStdString();
        break;
      }
      case Do::Click: ClickRight(*f, step.A, step.B); break;
      case Do::Sql:
        ClickTab(*f->pc, QStringLiteral("Профессионaльный"));
        ClickTab(*f->pcProf, QStringLiteral("SQL"));
        Retype(*f->mSQL, step.A);
        break;
      case Do::Filter: {
        ClickTab(*f->pc, QStringLiteral("Профессионaльный"));
        ClickTab(*f->pcProf, QStringLiteral("Фильтр"));
        AddFilterCondition(*f, step.A, step.B, step.C);
        break;
      }
      case Do::Save: {
        saved_ = f->RoleId;
        const std::string name = rtl::StringToUtf8(Trim(f->edtROLE->Text()));
        qt_test::TNextMessageBox box;
        qt_test::ClickOn(*f->btnSave);
        ASSERT_TRUE(box.Said().isEmpty()) << box.Said().toStdString();
        ASSERT_EQ(OpenEditors(), 0) << "saved and closed";
        f = nullptr;
        // A new role is found by its name.
        if (saved_ <= 0) {
          serverdb::Statement s(Demo().db, "SELECT max(ROLE_ID) FROM ROLES WHERE ROLE = ?1");
          s.Bind(1, name);
          saved_ = s.Step() && !s.IsNull(0) ? static_cast<double>(s.Int64(0)) : 0;
        }
        break;
      }
    }
  }

  // Each right as the window shows it once clicked: its action and table, its condition as the
  // tab shown gives it, and the number of its fields and of its standard conditions. A click may
  // sort the rows anew (rights of one table), so the rows are clicked until each right was seen.
  std::vector<std::string> Shown(TfrmRole& f) {
    std::vector<std::string> out;
    QAbstractItemView* rights = qt_test::ItemViewOf(*f.grdTables);
    if (rights == nullptr) return {"no rights grid"};
    std::vector<double> seen;
    const int count = f.mdRolesActions->RecordCount();
    for (int pass = 0; pass < 3 && static_cast<int>(seen.size()) < count; ++pass)
      for (int row = 0; row < rights->model()->rowCount(); ++row) {
        QTest::mouseClick(rights->viewport(), Qt::LeftButton, Qt::NoModifier,
                          rights->visualRect(rights->model()->index(row, 0)).center());
        QApplication::processEvents();
        Application->ProcessMessages();
        const double key = Number(f.mdRolesActions, u"Role_Action_ID");
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        const int at = rights->currentIndex().row();
        QString condition;
        if (f.pc->ActivePage() == f.tProf)
          condition = f.pcProf->ActivePage() == f.tFilter ? "фильтр: " + FilterItems(f).join(QStringLiteral(" и "))
                                                          : "SQL: " + QString::fromStdU16String(f.mSQL->Text());
        QAbstractItemView* fields = qt_test::ItemViewOf(*f.grdFields);
        QAbstractItemView* conditions = qt_test::ItemViewOf(*f.grdConditions);
        out.push_back((rights->model()->data(rights->model()->index(at, 0)).toString() + " | " +
                       rights->model()->data(rights->model()->index(at, 1)).toString() + " | " + condition + " | " +
                       QString::number(fields != nullptr ? fields->model()->rowCount() : -1) + " | " +
                       QString::number(conditions != nullptr ? conditions->model()->rowCount() : -1))
                          .toStdString());
      }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The role's rights as the server keeps them, in the form of the case's table.
  std::vector<std::string> StoredRights(double role) const {
    std::vector<std::string> out;
    serverdb::Statement s(
        Demo().db,
        "SELECT ifnull(t.ACTION_TYPE, '') || ' | ' || ifnull(b.TABLE_CAPTION, '') || ' | ' || "
        "ifnull(a.CONDITIONS_SQL, '') || ' | ' || (SELECT count(*) FROM ROLES_ACTIONS_FIELDS f WHERE "
        "f.ROLE_ACTION_ID = a.ROLE_ACTION_ID) || ' | ' || (SELECT count(*) FROM ACCEPT_ACTION_CONDITIONS c WHERE "
        "c.ROLE_ACTION_ID = a.ROLE_ACTION_ID) FROM ROLES_ACTIONS a LEFT JOIN ACTIONS_TYPES t ON "
        "t.ACTION_TYPE_ID = a.ACTION_TYPE_ID LEFT JOIN TABLES b ON b.TABLE_ID = a.TABLE_ID WHERE a.ROLE_ID = ?1");
    s.Bind(1, static_cast<std::int64_t>(role));
    while (s.Step()) out.push_back(s.Text(0));
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<double> roles_;  // the directory's roles before the test
  int plusses_ = 0;
  double saved_ = -1;
};

TEST_P(RoleEditorSequences, TheSavedRoleIsWhatTheWindowShowed) {
  const TSequence& c = GetParam();
  TfrmRole* f = OpenTicking(c.Role);
  ASSERT_NE(f, nullptr);
  std::vector<std::string> before;
  for (const TStep& step : c.Steps) {
    if (step.What == Do::Save) before = Shown(*f);
    Run(f, step);
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(f, nullptr) << "a sequence ends with a save";
  ASSERT_GT(saved_, 0);
  EXPECT_EQ(before, c.Shown) << "shown before the save";
  EXPECT_EQ(StoredRights(saved_), c.Stored) << "stored";

  // Opened again, the role shows what it showed before the save.
  ReloadRoles();
  f = OpenTicking(saved_);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Shown(*f), c.Shown) << "shown again";
}

// The role limited to contracts of 15 000 000 and more, as its editor shows it and as it is stored.
#define LARGE_SHOWN "Просмотр | Договоры страхования | фильтр: Страховая сумма (INSURED_AMOUNT) больше или равно 15000000"
#define LARGE_STORED "Просмотр | Договоры страхования | %ALIAS%.INSURED_AMOUNT >= 15000000"

const TSequence kSequences[] = {
    {"CopySavedAtOnceKeepsItsFilter",
     kLargeContractsRole,
     {{Do::Copy, "Крупные договоры, копия"}, {Do::Save}},
     {LARGE_SHOWN " | 0 | 0"},
     {LARGE_STORED " | 0 | 0"}},
    {"CopyWhoseFilterGetsOneConditionMore",
     kLargeContractsRole,
     {{Do::Copy, "Крупные действующие договоры"},
      {Do::Filter, QStringLiteral("%ALIAS%.ACTIVE_BOOL"), "равно", "да"},
      {Do::Save}},
     {LARGE_SHOWN " и Действует (ACTIVE_BOOL) равно Да | 0 | 0"},
     {LARGE_STORED " AND %ALIAS%.ACTIVE_BOOL = 1 | 0 | 0"}},
    {"CopyWithARightAddedAndTakenBack",
     kLargeContractsRole,
     {{Do::Copy, "Крупные договоры, третья"}, {Do::Plus}, {Do::Minus}, {Do::Save}},
     {LARGE_SHOWN " | 0 | 0"},
     {LARGE_STORED " | 0 | 0"}},
    {"CopyWithANewRightInSql",
     kLargeContractsRole,
     {{Do::Copy, "Крупные договоры и премии"},
      {Do::Plus, QStringLiteral("3"), QStringLiteral("109")},
      {Do::Sql, QStringLiteral("%ALIAS%.PREMIUM > 5")},
      {Do::Save}},
     {"Изменение | Договоры страхования | SQL: %ALIAS%.PREMIUM > 5 | 0 | 0", LARGE_SHOWN " | 0 | 0"},
     {"Изменение | Договоры страхования | %ALIAS%.PREMIUM > 5 | 0 | 0", LARGE_STORED " | 0 | 0"}},
    {"OriginalWhoseConditionIsTypedInSql",
     kLargeContractsRole,
     {{Do::Click, "Просмотр", "Договоры страхования"},
      {Do::Sql, QStringLiteral("%ALIAS%.INSURED_AMOUNT >= 20000000")},
      {Do::Save}},
     {"Просмотр | Договоры страхования | SQL: %ALIAS%.INSURED_AMOUNT >= 20000000 | 0 | 0"},
     {"Просмотр | Договоры страхования | %ALIAS%.INSURED_AMOUNT >= 20000000 | 0 | 0"}},
    {"NewRoleWithAFilter",
     0,
     {{Do::Name, "Действующие договоры, новая"},
      {Do::Plus, QStringLiteral("1"), QStringLiteral("109")},
      {Do::Filter, QStringLiteral("%ALIAS%.ACTIVE_BOOL"), "равно", "да"},
      {Do::Save}},
     {"Просмотр | Договоры страхования | фильтр: Действует (ACTIVE_BOOL) равно Да | 0 | 0"},
     {"Просмотр | Договоры страхования | %ALIAS%.ACTIVE_BOOL = 1 | 0 | 0"}},
};

#undef LARGE_SHOWN
#undef LARGE_STORED

INSTANTIATE_TEST_SUITE_P(Edits, RoleEditorSequences, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<TSequence>& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

using namespace admin_test;

class RoleEditorRemoval : public RoleEditorInput {
 protected:
  // The operator's right to edit contracts, with its five fields and two conditions, taken away
  // with "−" over the rights.
  TfrmRole* RemoveEditContracts() {
    TfrmRole* f = OpenTicking(kOperatorRoleId);
    if (f == nullptr) return nullptr;
    ClickRight(*f, QStringLiteral("Изменение"), QStringLiteral("Договоры страхования"));
    EXPECT_EQ(Number(f->mdRolesActions, u"Role_Action_ID"), EditContractsRight());
    qt_test::HoverOver(*f->grdTables, QPoint(30, 60));
    EXPECT_TRUE(f->pnlTablesTools->Visible());
    qt_test::ClickOn(*f->btnDelTable);
    EXPECT_FALSE(f->mdRolesActions->Locate(u"Role_Action_ID", Variant(EditContractsRight()), {}));
    return f;
  }
  // The right, its fields and its conditions as stored: "1 5 2" while the demo's right is there.
  std::string Kept(double right) const {
    const std::string id = std::to_string(static_cast<long long>(right));
    return std::to_string(StoredCount("SELECT count(*) FROM ROLES_ACTIONS WHERE ROLE_ACTION_ID = " + id)) + " " +
           std::to_string(StoredCount("SELECT count(*) FROM ROLES_ACTIONS_FIELDS WHERE ROLE_ACTION_ID = " + id)) + " " +
           std::to_string(StoredCount("SELECT count(*) FROM ACCEPT_ACTION_CONDITIONS WHERE ROLE_ACTION_ID = " + id));
  }
};

// A right with a field list and conditions goes with them in one save.
TEST_F(RoleEditorRemoval, ARightGoesWithItsFieldsAndConditions) {
  const double right = EditContractsRight();
  ASSERT_EQ(Kept(right), "1 5 2");
  TfrmRole* f = RemoveEditContracts();
  ASSERT_NE(f, nullptr);
  qt_test::TNextMessageBox box;
  qt_test::ClickOn(*f->btnSave);
  EXPECT_TRUE(box.Said().isEmpty()) << box.Said().toStdString();
  EXPECT_EQ(OpenEditors(), 0) << "saved and closed";
  EXPECT_EQ(Kept(right), "0 0 0");
}

// A save the server refuses deleted nothing: the right is still in force, and the editor shows it
// again with its fields and conditions, no longer waiting to be deleted.
TEST_F(RoleEditorRemoval, ARefusedSaveShowsTheDeletedRightAgain) {
  const double right = EditContractsRight();
  TfrmRole* f = RemoveEditContracts();
  ASSERT_NE(f, nullptr);
  Demo().double_->ScriptNext(server::Service::Directories, "SetDirectoryItems",
                             server::Answer::Raise({server::RemoteError::Kind::Database, 20001, "Сохранение отклонено", 0}));
  qt_test::TNextMessageBox box;
  qt_test::ClickOn(*f->btnSave);
  EXPECT_TRUE(box.Said().contains(QStringLiteral("Сохранение отклонено"))) << box.Said().toStdString();
  ASSERT_EQ(OpenEditors(), 1) << "the refused save keeps the editor";
  EXPECT_EQ(Kept(right), "1 5 2");
  ASSERT_TRUE(FocusRight(*f, right)) << "the right in force is shown";
  Application->ProcessMessages();
  EXPECT_EQ(RowsOf(f->mdRolesActionsFields, u"Role_Action_ID", right), 5);
  EXPECT_EQ(RowsOf(f->mdAcceptActionConditions, u"Role_Action_ID", right), 2);
  qt_test::TNextMessageBox again;
  qt_test::ClickOn(*f->btnSave);
  EXPECT_TRUE(again.Said().isEmpty()) << again.Said().toStdString();
  EXPECT_EQ(Kept(right), "1 5 2") << "nothing is deleted by the next save";
}

}  // namespace
