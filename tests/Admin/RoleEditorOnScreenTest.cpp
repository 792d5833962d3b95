// The role rights editor drawn by the Qt backend on the offscreen platform, docked as the program
// docks it: the operator's role on its standard conditions, and the demo role's filter built in the
// filter control, with a condition added through the control's own line as the user adds it. Each
// picture is compared with its reference (VESK_UPDATE_PICTURES=1 writes it anew,
// VESK_KEEP_PICTURES=<folder> keeps what was drawn).

#include "RoleEditorOnScreenSupport.h"

namespace {

using namespace admin_test;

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

  // The user picks a field and an operator, types a value, adds it and asks for the condition's text.
  AddFilterCondition(*f, QStringLiteral("%ALIAS%.PAYMENTS_COUNT"), QStringLiteral("больше"), QStringLiteral("2"));
  EXPECT_EQ(f->dbFilter->FilterText(), u"%ALIAS%.ACTIVE_BOOL = True AND %ALIAS%.PAYMENTS_COUNT > 2");
  qt_test::ClickOn(*f->btnRefresh);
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

// Moving to another right of the role lists that right's table fields in the condition's field
// list, whether or not the right has a stored filter.
TEST_F(RoleEditorOnScreen, TheFilterFieldListFollowsTheFocusedRight) {
  TfrmRole* f = OpenLive(kOperatorRoleId);
  ASSERT_NE(f, nullptr);
  Application->ProcessMessages();
  ASSERT_TRUE(FocusRight(*f, EditContractsRight()));
  Application->ProcessMessages();
  QWidget* peer = qtui::WidgetOf(*f->dbFilter);
  ASSERT_NE(peer, nullptr);
  const auto boxes = peer->findChildren<QComboBox*>();
  ASSERT_EQ(boxes.size(), 2);
  int offered = 0;
  for (int i = 0; i < f->mdProfFields->FieldCount(); ++i)
    offered += f->mdProfFields->Fields()->Fields(i)->FieldKind() == fkData &&
               TcxDBFilterControl::FieldClass(f->mdProfFields->Fields()->Fields(i)) != ffcNone;
  ASSERT_GT(offered, 0);
  EXPECT_EQ(boxes[0]->count(), offered);
  EXPECT_GE(boxes[0]->findData(QStringLiteral("%ALIAS%.PAYMENTS_COUNT")), 0);
}

}  // namespace

namespace {

using namespace admin_test;

// The operator's role gets a right with a condition by the mouse: "+" over the rights, the action
// and the table chosen in their cells' lists, the fields of the table shown once the right is
// focused again, "+" over the conditions, its field and comparison chosen and its value typed, then
// "Сохранить".
TEST_F(RoleEditorOnScreen, ARoleGetsARightWithAConditionWithTheMouse) {
  TfrmRole* f = OpenLive(kOperatorRoleId);
  ASSERT_NE(f, nullptr);
  Application->ProcessMessages();
  const int before = f->mdRolesActions->RecordCount();
  ASSERT_GT(before, 0);

  qt_test::HoverOver(*f->grdTables);
  ASSERT_TRUE(f->pnlTablesTools->Visible());
  qt_test::ClickOn(*f->btnAddTable);
  ASSERT_EQ(f->mdRolesActions->RecordCount(), before + 1);
  QAbstractItemView* rights = qt_test::ItemViewOf(*f->grdTables);
  ASSERT_NE(rights, nullptr);
  const int added = rights->currentIndex().row();
  ASSERT_GE(added, 0);
  ASSERT_TRUE(qt_test::PickInCell(*rights, rights->model()->index(added, 0), QStringLiteral("4")));
  EXPECT_EQ(rights->model()->data(rights->model()->index(added, 0)).toString(), QStringLiteral("Удаление"));
  ASSERT_TRUE(qt_test::PickInCell(*rights, rights->model()->index(added, 1), QStringLiteral("109")));
  EXPECT_EQ(Number(f->mdRolesActions, u"Action_Type_ID"), 4);
  EXPECT_EQ(Number(f->mdRolesActions, u"Table_ID"), kContractsTable);
  // Another right clicked and this one again: its table's fields are the conditions' fields.
  const int other = RightRow(*rights, QStringLiteral("Изменение"), QStringLiteral("Договоры страхования"));
  ASSERT_GE(other, 0);
  QTest::mouseClick(rights->viewport(), Qt::LeftButton, Qt::NoModifier, rights->visualRect(rights->model()->index(other, 0)).center());
  Application->ProcessMessages();
  const int mine = RightRow(*rights, QStringLiteral("Удаление"), QStringLiteral("Договоры страхования"));
  ASSERT_GE(mine, 0);
  QTest::mouseClick(rights->viewport(), Qt::LeftButton, Qt::NoModifier, rights->visualRect(rights->model()->index(mine, 0)).center());
  Application->ProcessMessages();
  ASSERT_EQ(Number(f->mdRolesActions, u"Action_Type_ID"), 4);

  qt_test::HoverOver(*f->grdConditions);
  ASSERT_TRUE(f->pnlConditionsTools->Visible());
  qt_test::ClickOn(*f->btnAddCondition);
  ASSERT_TRUE(f->TmpFields->Locate(u"Field_Name", String(u"PREMIUM"), {}));
  const double premium = Number(f->TmpFields, u"Table_Field_ID");
  QAbstractItemView* conditions = qt_test::ItemViewOf(*f->grdConditions);
  ASSERT_NE(conditions, nullptr);
  const int condition = conditions->currentIndex().row();
  ASSERT_GE(condition, 0);
  ASSERT_TRUE(qt_test::PickInCell(*conditions, conditions->model()->index(condition, 0),
                                  QString::number(static_cast<long long>(premium))));
  ASSERT_TRUE(qt_test::PickInCell(*conditions, conditions->model()->index(condition, 1), QStringLiteral("2")));
  const QModelIndex valueCell = conditions->model()->index(condition, 2);
  qt_test::DoubleClick(conditions->viewport(), conditions->visualRect(valueCell).center());
  auto* value = conditions->viewport()->findChild<QComboBox*>();
  ASSERT_NE(value, nullptr);
  qt_test::TypeText(value->lineEdit(), QStringLiteral("5000"));
  QTest::keyClick(value->lineEdit(), Qt::Key_Return);
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Application->ProcessMessages();
  EXPECT_EQ(conditions->model()->data(conditions->model()->index(condition, 1)).toString(), QStringLiteral("Больше"));
  QImage picture = qtui::Grab(*main_);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/role-new-right.png");

  qt_test::ClickOn(*f->btnSave);
  const auto right = serverdb::QueryInt(Demo().db, "SELECT ROLE_ACTION_ID FROM ROLES_ACTIONS WHERE ROLE_ID = 2 AND "
                                                   "TABLE_ID = 109 AND ACTION_TYPE_ID = 4");
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(Stored("SELECT TABLE_FIELD_ID || ' ' || ACTION_CONDITION_TYPE_ID || ' ' || VALUE FROM ACCEPT_ACTION_CONDITIONS "
                   "WHERE ROLE_ACTION_ID = " + std::to_string(*right)),
            std::to_string(static_cast<long long>(premium)) + " 2 5000");
}

}  // namespace

namespace {

using namespace admin_test;

// A condition built in the filter and saved at once ("Сохранить" without "Обновить") is what the
// server keeps and what the editor shows again; the sum is compared as a number.
TEST_F(RoleEditorInput, AFilterConditionSavedWithoutRefreshIsKeptAndItsNumberIsANumber) {
  TfrmRole* f = OpenTicking(kOperatorRoleId);
  ASSERT_NE(f, nullptr);
  ClickRight(*f, QStringLiteral("Изменение"), QStringLiteral("Договоры страхования"));
  ASSERT_EQ(Number(f->mdRolesActions, u"Role_Action_ID"), EditContractsRight());
  ClickTab(*f->pc, QStringLiteral("Профессионaльный"));
  ASSERT_EQ(f->pc->ActivePage(), f->tProf);
  ASSERT_EQ(f->pcProf->ActivePage(), f->tFilter);

  AddFilterCondition(*f, QStringLiteral("%ALIAS%.INSURED_AMOUNT"), QStringLiteral("больше"), QStringLiteral("1000000"));
  ASSERT_EQ(FilterItems(*f), QStringList{QStringLiteral("Страховая сумма (INSURED_AMOUNT) больше 1000000")});
  QImage picture = qtui::Grab(*main_);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/role-filter-number.png");

  qt_test::TNextMessageBox box;
  qt_test::ClickOn(*f->btnSave);
  EXPECT_TRUE(box.Said().isEmpty()) << box.Said().toStdString();
  EXPECT_EQ(OpenEditors(), 0) << "saved and closed";
  const std::string right = std::to_string(static_cast<long long>(EditContractsRight()));
  EXPECT_EQ(Stored("SELECT CONDITIONS_SQL FROM ROLES_ACTIONS WHERE ROLE_ACTION_ID = " + right),
            "%ALIAS%.INSURED_AMOUNT > 1000000");

  f = OpenTicking(kOperatorRoleId);
  ASSERT_NE(f, nullptr);
  ClickRight(*f, QStringLiteral("Изменение"), QStringLiteral("Договоры страхования"));
  EXPECT_EQ(f->pc->ActivePage(), f->tProf);
  EXPECT_EQ(f->pcProf->ActivePage(), f->tFilter);
  EXPECT_EQ(FilterItems(*f), QStringList{QStringLiteral("Страховая сумма (INSURED_AMOUNT) больше 1000000")});
}

// A filter the server refuses after it stored the role and its rights: the box says what was stored
// and what not, the window stays with the filter on its right, and the next save stores it.
TEST_F(RoleEditorInput, ARefusedFilterIsSaidKeptOnScreenAndStoredByTheNextSave) {
  TfrmRole* f = OpenTicking(kOperatorRoleId);
  ASSERT_NE(f, nullptr);
  ClickRight(*f, QStringLiteral("Изменение"), QStringLiteral("Договоры страхования"));
  ClickTab(*f->pc, QStringLiteral("Профессионaльный"));
  ASSERT_EQ(f->pcProf->ActivePage(), f->tFilter);
  AddFilterCondition(*f, QStringLiteral("%ALIAS%.INSURED_AMOUNT"), QStringLiteral("больше"), QStringLiteral("2000000"));
  const QStringList shown{QStringLiteral("Страховая сумма (INSURED_AMOUNT) больше 2000000")};
  ASSERT_EQ(FilterItems(*f), shown);
  const std::string right = std::to_string(static_cast<long long>(EditContractsRight()));
  const std::string filter = "SELECT ifnull(hex(CONDITIONS_FILTER), 'NULL') FROM ROLES_ACTIONS WHERE ROLE_ACTION_ID = " + right;
  const std::optional<std::string> storedFilter = Stored(filter);

  // Every filter the save sends is refused: the rights looked at send theirs as well.
  for (std::size_t i = 0; i <= f->ConditionFilters.size(); ++i)
    Demo().double_->ScriptNext(server::Service::Dynoforms, "SetBlob",
                               server::Answer::Raise({server::RemoteError::Kind::Database, 0, "отказ", 20001}));
  QStringList said;
  {
    qt_test::TEveryMessageBox boxes(qt_test::Q(u"ОК"));
    qt_test::ClickOn(*f->btnSave);
    said = boxes.Said();
  }
  Demo().double_->ClearScripts();
  ASSERT_EQ(OpenEditors(), 1) << "the window stays: " << said.join(" | ").toStdString();
  ASSERT_FALSE(said.isEmpty());
  EXPECT_TRUE(said.last().contains(QStringLiteral("права сохранены"))) << said.last().toStdString();
  EXPECT_TRUE(said.last().contains(QStringLiteral("«Изменение» на «Договоры страхования»"))) << said.last().toStdString();
  EXPECT_EQ(Stored("SELECT CONDITIONS_SQL FROM ROLES_ACTIONS WHERE ROLE_ACTION_ID = " + right),
            "%ALIAS%.INSURED_AMOUNT > 2000000")
      << "the condition's text is stored";
  EXPECT_EQ(Stored(filter), storedFilter) << "its filter is not";
  ClickRight(*f, QStringLiteral("Изменение"), QStringLiteral("Договоры страхования"));
  EXPECT_EQ(FilterItems(*f), shown) << "the window keeps the filter on its right";

  qt_test::TNextMessageBox none;
  qt_test::ClickOn(*f->btnSave);
  EXPECT_TRUE(none.Said().isEmpty()) << none.Said().toStdString();
  EXPECT_EQ(OpenEditors(), 0) << "saved and closed";
  EXPECT_NE(Stored(filter), storedFilter);
  f = OpenTicking(kOperatorRoleId);
  ASSERT_NE(f, nullptr);
  ClickRight(*f, QStringLiteral("Изменение"), QStringLiteral("Договоры страхования"));
  EXPECT_EQ(FilterItems(*f), shown);
}

// Looking through the rights changes nothing: "Закрыть" closes without asking.
TEST_F(RoleEditorInput, ClosingAfterOnlyLookingAsksNothing) {
  TfrmRole* f = OpenTicking(kOperatorRoleId);
  ASSERT_NE(f, nullptr);
  QAbstractItemView* rights = qt_test::ItemViewOf(*f->grdTables);
  ASSERT_NE(rights, nullptr);
  for (int row = 0; row < rights->model()->rowCount(); ++row) {
    QTest::mouseClick(rights->viewport(), Qt::LeftButton, Qt::NoModifier,
                      rights->visualRect(rights->model()->index(row, 0)).center());
    Application->ProcessMessages();
  }
  QTest::mouseClick(rights->viewport(), Qt::LeftButton, Qt::NoModifier,
                    rights->visualRect(rights->model()->index(0, 0)).center());
  Application->ProcessMessages();
  qt_test::TNextMessageBox box;
  qt_test::ClickOn(*f->btnClose);
  EXPECT_TRUE(box.Said().isEmpty()) << "asked: " << box.Said().toStdString();
  EXPECT_EQ(OpenEditors(), 0);
}

}  // namespace

namespace {

// Counts the paintings of a widget.
struct TPaints : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    count += e->type() == QEvent::Paint;
    return false;
  }
};

// The table picked in a new right's cell lists its fields for the conditions at once, without a
// move to another right and back; the conditions' footer counts the new condition, and is drawn
// anew when its field is picked.
TEST_F(RoleEditorOnScreen, APickedTableListsItsFieldsAtOnceAndTheFooterCountsTheCondition) {
  TfrmRole* f = OpenLive(kOperatorRoleId);
  ASSERT_NE(f, nullptr);
  Application->ProcessMessages();
  qt_test::HoverOver(*f->grdTables);
  qt_test::ClickOn(*f->btnAddTable);
  QAbstractItemView* rights = qt_test::ItemViewOf(*f->grdTables);
  ASSERT_NE(rights, nullptr);
  const int added = rights->currentIndex().row();
  ASSERT_GE(added, 0);
  ASSERT_TRUE(qt_test::PickInCell(*rights, rights->model()->index(added, 0), QStringLiteral("4")));
  EXPECT_EQ(f->TmpFields->RecordCount(), 0) << "no table yet, no fields";
  ASSERT_TRUE(qt_test::PickInCell(*rights, rights->model()->index(added, 1), QStringLiteral("109")));
  EXPECT_TRUE(f->TmpFields->Locate(u"Field_Name", String(u"PREMIUM"), {})) << "the contracts' fields at once";

  qt_test::HoverOver(*f->grdConditions);
  ASSERT_TRUE(f->pnlConditionsTools->Visible());
  qt_test::ClickOn(*f->btnAddCondition);
  QAbstractItemView* conditions = qt_test::ItemViewOf(*f->grdConditions);
  ASSERT_NE(conditions, nullptr);
  const int condition = conditions->currentIndex().row();
  ASSERT_GE(condition, 0);
  EXPECT_EQ(f->ConditionsView->DataController()->Summary()->FooterSummaryTexts(0), u"1") << "the new condition counts";
  QWidget* footer = nullptr;  // the strip below the rows
  QWidget* site = qtui::WidgetOf(*f->grdConditions);
  for (QWidget* child : site->findChildren<QWidget*>())
    if (child->isVisible() && child->parentWidget() == conditions->parentWidget() && child != conditions &&
        child->geometry().bottom() >= conditions->geometry().bottom() && child->y() > conditions->y())
      footer = child;
  ASSERT_NE(footer, nullptr);
  TPaints paints;
  footer->installEventFilter(&paints);
  ASSERT_TRUE(f->TmpFields->Locate(u"Field_Name", String(u"PREMIUM"), {}));
  ASSERT_TRUE(qt_test::PickInCell(*conditions, conditions->model()->index(condition, 0),
                                  QString::number(static_cast<long long>(Number(f->TmpFields, u"Table_Field_ID")))));
  EXPECT_EQ(conditions->model()->data(conditions->model()->index(condition, 0)).toString(), QStringLiteral("Страховая премия"));
  QApplication::processEvents();
  EXPECT_GT(paints.count, 0) << "the footer is drawn anew";
  QImage picture = qtui::Grab(*main_);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/role-fields-at-once.png");
}

}  // namespace

namespace {

using namespace admin_test;

// "Как новую" makes a new role of what the window shows, under the name typed; the role the
// window was opened on keeps its name, its rights and their conditions and filters, and a right
// never focused takes its stored filter to its copy.
TEST_F(RoleEditorInput, AsNewMakesANewRoleOfWhatIsShownAndLeavesTheOriginal) {
  Demo().db.Exec("INSERT INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID, TABLE_ID, ACTION_TYPE_ID, CONDITIONS_SQL, "
                 "CONDITIONS_FILTER) VALUES (1203, 11, 106, 1, '%ALIAS%.CLIENT_ID > 1', X'01020304')");
  const std::string kept =
      "SELECT group_concat(r.ROLE || '|' || a.ROLE_ACTION_ID || '|' || a.CONDITIONS_SQL || '|' || "
      "hex(a.CONDITIONS_FILTER), ';') FROM ROLES r JOIN ROLES_ACTIONS a ON a.ROLE_ID = r.ROLE_ID WHERE r.ROLE_ID = 11";
  const auto before = Stored(kept);
  const int roles = StoredCount("SELECT count(*) FROM ROLES");
  TfrmRole* f = OpenTicking(kActiveContractsRole);
  ASSERT_NE(f, nullptr);
  ClickRight(*f, QStringLiteral("Просмотр"), QStringLiteral("Договоры страхования"));
  ASSERT_EQ(Number(f->mdRolesActions, u"Role_Action_ID"), kActiveContractsRight);
  ClickTab(*f->pcProf, QStringLiteral("SQL"));
  Retype(*f->mSQL, QStringLiteral("%ALIAS%.PAYMENTS_COUNT > 3"));
  Retype(*f->edtROLE, QStringLiteral("Договоры с выплатами"));

  qt_test::TNextMessageBox box;
  qt_test::ClickOn(*f->btnNew);
  EXPECT_TRUE(box.Said().isEmpty()) << box.Said().toStdString();
  EXPECT_EQ(Stored(kept), before) << "the original role is untouched";
  EXPECT_EQ(StoredCount("SELECT count(*) FROM ROLES"), roles + 1);
  const auto made = serverdb::QueryInt(Demo().db, "SELECT ROLE_ID FROM ROLES WHERE ROLE = 'Договоры с выплатами'");
  ASSERT_TRUE(made.has_value());
  const std::string id = std::to_string(*made);
  EXPECT_EQ(Stored("SELECT group_concat(TABLE_ID || '|' || CONDITIONS_SQL, ';') FROM (SELECT * FROM ROLES_ACTIONS "
                   "WHERE ROLE_ID = " + id + " ORDER BY TABLE_ID)"),
            "106|%ALIAS%.CLIENT_ID > 1;109|%ALIAS%.PAYMENTS_COUNT > 3");
  EXPECT_EQ(Stored("SELECT hex(CONDITIONS_FILTER) FROM ROLES_ACTIONS WHERE ROLE_ID = " + id + " AND TABLE_ID = 106"),
            "01020304")
      << "the stored filter of a right never focused goes with its copy";
  // The window goes on with the new role, under the name typed.
  EXPECT_EQ(f->RoleId, static_cast<double>(*made));
  EXPECT_EQ(f->edtROLE->Text(), u"Договоры с выплатами");
  EXPECT_EQ(f->Caption(), u"Роль:Договоры с выплатами");
  TWindowsPanelManagerButton* tab = WindowsMan->FindForm(u"TfrmRole", String(), f->RoleId);
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->Edit->Hint(), u"Роль:Договоры с выплатами") << "its tab in the strip names the new role";
}

// "+" over the rights stores the condition being built onto the right it was built on, and the
// new right starts with none; the new right deleted, the panes show the right that takes the focus.
TEST_F(RoleEditorInput, APlusKeepsTheConditionOnItsRightAndANewRightStartsWithout) {
  TfrmRole* f = OpenTicking(kOperatorRoleId);
  ASSERT_NE(f, nullptr);
  ClickRight(*f, QStringLiteral("Изменение"), QStringLiteral("Договоры страхования"));
  const double edited = Number(f->mdRolesActions, u"Role_Action_ID");
  ASSERT_EQ(edited, EditContractsRight());
  ClickTab(*f->pc, QStringLiteral("Профессионaльный"));
  ClickTab(*f->pcProf, QStringLiteral("SQL"));
  Retype(*f->mSQL, QStringLiteral("%ALIAS%.PREMIUM > 5"));

  qt_test::HoverOver(*f->grdTables);
  qt_test::ClickOn(*f->btnAddTable);
  const double added = Number(f->mdRolesActions, u"Role_Action_ID");
  ASSERT_LT(added, 0);
  EXPECT_EQ(f->mSQL->Text(), u"") << "a new right starts without a condition";
  EXPECT_EQ(f->pc->ActivePage(), f->tStandart);
  ClickRight(*f, QStringLiteral("Изменение"), QStringLiteral("Договоры страхования"));
  EXPECT_EQ(f->mSQL->Text(), u"%ALIAS%.PREMIUM > 5") << "the condition stays with its right";

  // A condition typed on the new right goes with it when it is deleted.
  ClickRight(*f, QString(), QString());
  ASSERT_EQ(Number(f->mdRolesActions, u"Role_Action_ID"), added);
  ClickTab(*f->pc, QStringLiteral("Профессионaльный"));
  ClickTab(*f->pcProf, QStringLiteral("SQL"));
  Retype(*f->mSQL, QStringLiteral("%ALIAS%.PREMIUM > 7"));
  // Not where the pointer last stood over the rights: a move there again is no move.
  qt_test::HoverOver(*f->grdTables, QPoint(30, 60));
  ASSERT_TRUE(f->pnlTablesTools->Visible());
  qt_test::ClickOn(*f->btnDelTable);
  ASSERT_NE(Number(f->mdRolesActions, u"Role_Action_ID"), added);
  EXPECT_EQ(f->mSQL->Text(), f->mdRolesActions->FieldByName(u"Conditions_SQL")->AsString())
      << "the panes show the right that has the focus";

  qt_test::TNextMessageBox box;
  qt_test::ClickOn(*f->btnSave);
  EXPECT_TRUE(box.Said().isEmpty()) << box.Said().toStdString();
  EXPECT_EQ(Stored("SELECT CONDITIONS_SQL FROM ROLES_ACTIONS WHERE ROLE_ACTION_ID = " +
                   std::to_string(static_cast<long long>(edited))),
            "%ALIAS%.PREMIUM > 5");
  EXPECT_EQ(StoredCount("SELECT count(*) FROM ROLES_ACTIONS WHERE CONDITIONS_SQL LIKE '%PREMIUM > 7%'"), 0);
}

}  // namespace

namespace {

using namespace admin_test;

// Another administrator, with a session of their own on the same double, storing a field of a row
// while this one works in the editor.
class RoleEditorTwoAdmins : public RoleEditorInput {
 protected:
  void SetUp() override {
    RoleEditorInput::SetUp();
    other_ = DemoSession(u"admin");
  }
  void OtherStores(double tableId, double key, const String& field, const String& value) {
    AnsiString text;
    {
      TPacker p(&text);
      p.AddDouble(GetPrimaryKeyField(tableId), key);
      p.AddDouble(u"Set_In_Table_ID", tableId);
      p.AddString(field, value);
    }
    const std::string own = session_;
    session_ = other_;
    const bool sent = TClientStoreDynoforms::Instance()->SetTableRecords(text, false);
    session_ = own;
    ASSERT_TRUE(sent);
  }
  // Saves with the mouse: the one question the save may ask answered, and the words it must hold.
  static void SaveAnswering(TfrmRole& f, const char* answer, std::vector<QString> words) {
    qt_test::TEveryMessageBox boxes(answer != nullptr ? QString::fromUtf8(answer) : QString());
    qt_test::ClickOn(*f.btnSave);
    Application->ProcessMessages();
    const QStringList said = boxes.Said();
    EXPECT_EQ(said.size(), answer != nullptr ? 1 : 0) << said.join(" | ").toStdString();
    if (answer == nullptr) words.clear();
    for (const QString& word : words)
      EXPECT_TRUE(said.value(0).contains(word)) << word.toStdString() << " in " << said.value(0).toStdString();
  }

  std::string other_;
};

// The window goes on with the role "Как новую" made, and its next save is checked against that
// role as stored: this user's own first save is no other user's change, a rename another
// administrator stores between the two saves is asked about.
TEST_F(RoleEditorTwoAdmins, AfterAsNewTheNextSaveIsCheckedAgainstTheRoleAsStored) {
  const struct {
    const char* what;
    const char* between;  // the other administrator's name for the role, or none
    const char* answer;   // nullptr: no question may come
    const char* stored;
  } cases[] = {
      {"nothing between", nullptr, nullptr, "Договоры с выплатами 2"},
      {"renamed between, the other's kept", "Чужое имя", "Нет", "Чужое имя"},
      {"renamed between, this user's", "Чужое имя", "Да", "Договоры с выплатами 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TfrmRole* f = OpenTicking(kActiveContractsRole);
    ASSERT_NE(f, nullptr);
    Retype(*f->edtROLE, QStringLiteral("Договоры с выплатами"));
    {
      qt_test::TNextMessageBox box;
      qt_test::ClickOn(*f->btnNew);
      EXPECT_TRUE(box.Said().isEmpty()) << box.Said().toStdString();
    }
    const double made = f->RoleId;
    ASSERT_GT(made, kActiveContractsRole);
    const std::string row = "FROM ROLES WHERE ROLE_ID = " + std::to_string(static_cast<std::int64_t>(made));
    ASSERT_EQ(Stored("SELECT ROLE " + row), "Договоры с выплатами");
    Retype(*f->edtROLE, QStringLiteral("Договоры с выплатами 2"));
    if (c.between != nullptr) OtherStores(kRolesTable, made, u"ROLE", rtl::Utf8ToString(c.between));
    SaveAnswering(*f, c.answer,
                {QStringLiteral("«Роль»"), QString::fromUtf8(c.between != nullptr ? c.between : ""),
                 QStringLiteral("Договоры с выплатами 2")});
    EXPECT_EQ(Stored("SELECT ROLE " + row), c.stored);
    CloseAll();
  }
}

// The role and its rights come from a directory: a save writes them as the window read them, and
// a right's condition another administrator stored meanwhile is asked about as any form's row is.
TEST_F(RoleEditorTwoAdmins, ARightAnotherAdministratorChangedMeanwhileIsAskedAbout) {
  const struct {
    const char* what;
    const char* between;  // the other's condition of the right, or none
    const char* answer;
    const char* stored;
  } cases[] = {
      {"nothing between", nullptr, nullptr, "%ALIAS%.PAYMENTS_COUNT > 3"},
      {"the other's kept", "%ALIAS%.PREMIUM > 1", "Нет", "%ALIAS%.PREMIUM > 1"},
      {"this user's", "%ALIAS%.PREMIUM > 1", "Да", "%ALIAS%.PAYMENTS_COUNT > 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TfrmRole* f = OpenTicking(kActiveContractsRole);
    ASSERT_NE(f, nullptr);
    ClickRight(*f, QStringLiteral("Просмотр"), QStringLiteral("Договоры страхования"));
    ASSERT_EQ(Number(f->mdRolesActions, u"Role_Action_ID"), kActiveContractsRight);
    ClickTab(*f->pcProf, QStringLiteral("SQL"));
    Retype(*f->mSQL, QStringLiteral("%ALIAS%.PAYMENTS_COUNT > 3"));
    if (c.between != nullptr)
      OtherStores(GetTableId(u"Roles_Actions"), kActiveContractsRight, u"CONDITIONS_SQL", rtl::Utf8ToString(c.between));
    SaveAnswering(*f, c.answer,
                {QStringLiteral("«Условие»"), QStringLiteral("«Права ролей»"),
                 QString::fromUtf8(c.between != nullptr ? c.between : ""), QStringLiteral("PAYMENTS_COUNT > 3")});
    EXPECT_EQ(Stored("SELECT CONDITIONS_SQL FROM ROLES_ACTIONS WHERE ROLE_ACTION_ID = 1101"), c.stored);
    CloseAll();
    Demo().db.Exec("DELETE FROM ROLES_ACTIONS; INSERT INTO ROLES_ACTIONS SELECT * FROM kept_rows_ROLES_ACTIONS");
  }
}

}  // namespace
