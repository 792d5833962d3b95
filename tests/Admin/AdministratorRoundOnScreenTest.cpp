// What an administrator meets in the administration windows and a user of hers sees afterwards,
// drawn by the Qt backend on the offscreen platform and docked as the program docks them: clicks
// and keys are Qt events on the running windows' widgets, the double's database is read after each
// step, and a second user logs on in a home of her own with what her earlier session cached.

#ifdef VESK_ADMIN_ON_SCREEN

#include "MiscAdminFixture.h"

#include "Admin/AuditSettings.h"
#include "Admin/MenuDesigner.h"
#include "Admin/TableDesigner.h"
#include "Admin/SystemTriggerForm.h"
#include "Admin/TablesToExport.h"
#include "Lumar/ClientStoreLumar.h"
#include "Reports/TemplatesList.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "Utils/Metadata/SystemSettings.h"

#include "../Qt/QtTestSupport.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>

#include <cstdlib>
#include <set>

#include <unistd.h>

namespace administrator_round {

using namespace admin_test;

constexpr double kTriggers = 16;
constexpr double kCases = serverdb::demo::kInsuranceCases;
constexpr double kContracts = serverdb::demo::kContracts;

class AdministratorRound : public MiscAdminFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    MiscAdminFixture::SetUp();
    Prepare();
  }
  void TearDown() override {
    CloseAll();
    TClientStoreLumar::ReleaseInstance();
    MiscAdminFixture::TearDown();
    if (!relogging_) qt_.reset();
  }
  // The main window of a usual size, active, and the statements' store beside the others.
  void Prepare() {
    TClientStoreLumar::ReleaseInstance();
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto lumar = TClientStoreLumar::Create(&info_, &crypto_, TReLogonEvent(), header);
    lumar->attach(manager_.get());
    lumar->activate(manager_.get());
    main_->SetBounds(0, 0, 1100, 720);
    pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
    QWidget* top = qtui::WidgetOf(*main_);
    QApplication::setActiveWindow(top);
    (void)QTest::qWaitForWindowActive(top, 1000);
  }
  // A user's session in the user's own home, kept from session to session.
  void LogOnInHome(const String& user) {
    CloseAll();
    TClientStoreLumar::ReleaseInstance();
    const std::filesystem::path home = Home(user);
    relogging_ = true;
    LogOnAs(user, home);
    relogging_ = false;
    Prepare();
  }
  std::filesystem::path Home(const String& user) {
    const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                       ("vesk-round-" + std::to_string(::getpid()) + "-" + rtl::StringToUtf8(user));
    homes_.insert(home);
    return home;
  }

  template <class W>
  W* OpenDocked(const String& className) {
    TCustomForm* form = CreateFormByClassName(className, nullptr);
    EXPECT_NE(form, nullptr);
    if (form == nullptr) return nullptr;
    form->SetParent(pnlFrms);
    form->SetAlign(alClient);
    form->SetBorderStyle(bsNone);
    if (auto* table = dynamic_cast<TTableForm*>(form))
      table->OpenForm();
    else
      WindowsMan->AddNewForm(form, true, true, false, nullptr, 0, true, nullptr, nullptr);
    Application->ProcessMessages();
    return dynamic_cast<W*>(form);
  }
  static void ClickCell(QAbstractItemView& view, const QModelIndex& index) {
    ASSERT_TRUE(index.isValid());
    view.scrollTo(index);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.visualRect(index).center());
    Application->ProcessMessages();
  }
  static int Column(QAbstractItemView& view, const QString& caption) {
    QAbstractItemModel* m = view.model();
    for (int c = 0; c < m->columnCount(); ++c)
      if (m->headerData(c, Qt::Horizontal).toString() == caption) return c;
    return -1;
  }
  static QString Cell(QAbstractItemView& view, int row, const QString& caption) {
    const int column = Column(view, caption);
    return column < 0 ? QStringLiteral("<no column ") + caption + QStringLiteral(">")
                      : view.model()->index(row, column).data().toString();
  }
  // The list of a table as its menu item opens it, and the view that shows its rows.
  QAbstractItemView* ListOf(double tableId, const String& tableName) {
    TCustomForm* list = ShowList(tableId, tableName);
    if (list == nullptr) return nullptr;
    auto* grid = dynamic_cast<TControl*>(list->FindComponent(u"grdMain"));
    return grid != nullptr ? qt_test::ItemViewOf(*grid) : nullptr;
  }
  // The stored change time of a trigger as the lists show date-times.
  std::string StoredChange(double trigger) {
    return Stored("SELECT strftime('%d.%m.%Y %H:%M:%S', RECORD_CHANGED_AT) FROM SYSTEM_TRIGGERS WHERE SYSTEM_TRIGGER_ID = " +
                  std::to_string(static_cast<int>(trigger)))
        .value_or("<none>");
  }

  bool relogging_ = false;
  std::set<std::filesystem::path> homes_;
  std::unique_ptr<qt_test::TQtSession> qt_;
};

// The demo shows the contracts' premium as audited: a change of it by a user is recorded from the
// first run on, with the record's key, without the administrator saving the settings first.
TEST_F(AdministratorRound, WhatTheAuditWindowShowsAsAuditedIsRecordedFromTheStart) {
  auto* w = OpenDocked<TfrmAuditSettings>(u"TfrmAuditSettings");
  ASSERT_NE(w, nullptr);
  QAbstractItemView* tables = qt_test::ItemViewOf(*w->grdTables);
  QAbstractItemView* fields = qt_test::ItemViewOf(*w->grdTablesFields);
  ASSERT_NE(tables, nullptr);
  ASSERT_NE(fields, nullptr);
  ClickCell(*tables, qt_test::RowShowing(*tables, 1, QStringLiteral("CONTRACTS")));
  const QModelIndex premium = qt_test::RowShowing(*fields, 1, QStringLiteral("PREMIUM"));
  ASSERT_TRUE(premium.isValid());
  const int audit = Column(*fields, QStringLiteral("Аудит"));
  ASSERT_GE(audit, 0);
  EXPECT_EQ(fields->model()->index(premium.row(), audit).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
  qt_test::ClickOn(*w->btnClose);
  Application->ProcessMessages();

  // A contract's premium typed over and saved in its record form.
  const TKeptTables kept({"CONTRACTS"});
  const std::int64_t contract = Count("SELECT min(CONTRACT_ID) FROM CONTRACTS WHERE ACTIVE_BOOL = 1");
  const std::int64_t mark = Count("SELECT ifnull(max(AUDIT_EVENT_ID), 0) FROM AUDIT_EVENTS");
  TCustomForm* form = OpenRecord(kContracts, static_cast<double>(contract));
  ASSERT_NE(form, nullptr);
  auto* amount = dynamic_cast<TControl*>(form->FindComponent(u"curPREMIUM"));
  ASSERT_NE(amount, nullptr);
  qt_test::TypeOver(*amount, QStringLiteral("12345"));
  {
    qt_test::TEveryMessageBox boxes(qt_test::Q(u"Да"));
    qt_test::ClickOn(*dynamic_cast<TControl*>(form->FindComponent(u"btnSave")));
  }
  EXPECT_EQ(Stored("SELECT PREMIUM / 10000 FROM CONTRACTS WHERE CONTRACT_ID = " + std::to_string(contract)).value_or(""),
            "12345");
  EXPECT_EQ(Stored("SELECT EVENT_TYPE || '|' || TABLE_ID || '|' || CAST(PRIMARY_KEY_VALUE AS INTEGER) FROM AUDIT_EVENTS "
                   "WHERE AUDIT_EVENT_ID > " + std::to_string(mark) + " ORDER BY AUDIT_EVENT_ID")
                .value_or("<no event>"),
            "UPDATE|109|" + std::to_string(contract));
}

// A role granted to a trigger reaches its user at her next logon, in a home whose cached trigger
// roles were fetched after an earlier change of the same day: the cache is compared by the server's
// change marks, and those only move forward.
TEST_F(AdministratorRound, AGrantOfATriggerReachesAUserWhoLogsOnAgainWithTheOldCache) {
  const TKeptTables kept({"SYSTEM_TRIGGERS", "SYSTEM_TRIGGERS_ROLES", "SYSTEM_TRIGGERS_PARAMETERS", "INPUT_CHECKING_FIELDS",
                          "DIRECTORIES"});
  const rtl::ScopeExit removeHomes([this] {
    for (const auto& home : homes_) std::filesystem::remove_all(home);
  });
  const String closeCase = u"btnUserButton7";  // "Закрыть случай": the administrator's only
  const String payout = u"btnUserButton6";     // "Рассчитать выплату": operators' too
  // The administrator's earlier work of the day: the trigger saved as it is.
  LogOnInHome(u"admin");
  const auto editTrigger = [this](double id) {
    Open(Request(kTriggers, id));
    Application->ProcessMessages();
    return NewestDocked<TfrmSystemTrigger>([&](const TfrmSystemTrigger& f) { return f.TriggerId == id; });
  };
  TfrmSystemTrigger* f = editTrigger(7);
  ASSERT_NE(f, nullptr);
  {
    const TComponentWatch open(f);
    qt_test::TEveryMessageBox boxes;
    qt_test::ClickOn(*f->btnMySave);
    EXPECT_FALSE(open.IsAlive()) << boxes.Said().join(QStringLiteral(" | ")).toStdString();
  }

  // The operator works: her cases' list offers what her roles may run.
  LogOnInHome(u"petrov");
  TCustomForm* cases = ShowList(kCases, u"INSURANCE_CASES");
  ASSERT_NE(cases, nullptr);
  EXPECT_NE(cases->FindComponent(payout), nullptr);
  EXPECT_EQ(cases->FindComponent(closeCase), nullptr);

  // The administrator grants the trigger to the operators, with the mouse.
  LogOnInHome(u"admin");
  f = editTrigger(7);
  ASSERT_NE(f, nullptr);
  qt_test::ClickOn(*f->btnAddRole);
  QAbstractItemView* roles = qt_test::ItemViewOf(*f->grdSystemTriggerRoles);
  ASSERT_NE(roles, nullptr);
  const int added = roles->model()->rowCount() - 1;
  ASSERT_GE(added, 0);
  ASSERT_TRUE(qt_test::PickInCell(*roles, roles->model()->index(added, 0), QStringLiteral("2")));
  {
    const TComponentWatch open(f);
    qt_test::TEveryMessageBox boxes;
    qt_test::ClickOn(*f->btnMySave);
    EXPECT_FALSE(open.IsAlive()) << boxes.Said().join(QStringLiteral(" | ")).toStdString();
  }
  ASSERT_EQ(Count("SELECT count(*) FROM SYSTEM_TRIGGERS_ROLES WHERE SYSTEM_TRIGGER_ID = 7 AND ROLE_ID = 2"), 1);

  // Her next logon, in the home that holds her earlier copy: the button is hers now.
  LogOnInHome(u"petrov");
  cases = ShowList(kCases, u"INSURANCE_CASES");
  ASSERT_NE(cases, nullptr);
  EXPECT_NE(cases->FindComponent(payout), nullptr);
  EXPECT_NE(cases->FindComponent(closeCase), nullptr) << "the granted trigger reaches the operator";
}

// A trigger saved from the list of triggers shows there what the server stored: the change time
// it gave the trigger, the picture of a new one, and the place of its button, "any" kept as 0.
TEST_F(AdministratorRound, ASavedTriggerShowsInItsListWhatWasStored) {
  const TKeptTables kept({"SYSTEM_TRIGGERS", "SYSTEM_TRIGGERS_ROLES", "SYSTEM_TRIGGERS_PARAMETERS", "INPUT_CHECKING_FIELDS",
                          "DIRECTORIES"});
  QAbstractItemView* list = ListOf(kTriggers, u"SYSTEM_TRIGGERS");
  ASSERT_NE(list, nullptr);
  // "Проверка ИИН" has its button anywhere (0).
  const std::string anyPlace = "SELECT ifnull(BUTTON_LOCATION = 0, 'NULL') FROM SYSTEM_TRIGGERS WHERE SYSTEM_TRIGGER_ID = 2";
  ASSERT_EQ(Stored(anyPlace).value_or(""), "1");
  QModelIndex row = qt_test::RowShowing(*list, Column(*list, QStringLiteral("Имя")), QStringLiteral("check_iin"));
  ASSERT_TRUE(row.isValid());
  qt_test::DoubleClick(list->viewport(), list->visualRect(row).center());
  Application->ProcessMessages();
  auto* f = NewestDocked<TfrmSystemTrigger>([](const TfrmSystemTrigger& w) { return w.TriggerId == 2; });
  ASSERT_NE(f, nullptr);
  qt_test::ClickOn(*f->edtSYSTEM_TRIGGER);
  QTest::keyClick(qt_test::FocusWidgetOf(*f->edtSYSTEM_TRIGGER), Qt::Key_End);
  qt_test::TypeText(qt_test::FocusWidgetOf(*f->edtSYSTEM_TRIGGER), QStringLiteral(" (12 цифр)"));
  {
    const TComponentWatch open(f);
    qt_test::TEveryMessageBox boxes;
    qt_test::ClickOn(*f->btnMySave);
    ASSERT_FALSE(open.IsAlive()) << boxes.Said().join(QStringLiteral(" | ")).toStdString();
  }
  EXPECT_EQ(Stored(anyPlace).value_or(""), "1") << "the button's place kept, not emptied";
  row = qt_test::RowShowing(*list, Column(*list, QStringLiteral("Имя")), QStringLiteral("check_iin"));
  ASSERT_TRUE(row.isValid());
  EXPECT_EQ(Cell(*list, row.row(), QStringLiteral("Триггер")).toStdString(), "Проверка ИИН (12 цифр)");
  EXPECT_EQ(Cell(*list, row.row(), QStringLiteral("Изменен")).toStdString(), StoredChange(2));
  EXPECT_EQ(Cell(*list, row.row(), QStringLiteral("Размещение кнопки")).toStdString(), "0");

  // A new button trigger, made with the list's "+".
  qt_test::ClickOn(*dynamic_cast<TControl*>(WindowsMan->Items(0)->Form->FindComponent(u"btnNew")));
  f = NewestDocked<TfrmSystemTrigger>([](const TfrmSystemTrigger& w) { return w.TriggerId == 0; });
  ASSERT_NE(f, nullptr);
  f->dleTABLE_ID->UserSetEditValue(Variant(kCases));
  f->dleSYSTEM_TRIGGER_TYPE_ID->UserSetEditValue(Variant(10.0));
  f->dleSYSTEM_PICTURE_ID->UserSetEditValue(Variant(3.0));
  f->edtSYSTEM_TRIGGER->UserSetEditValue(Variant(String(u"Напомнить о случае")));
  f->edtSYSTEM_TRIGGER_NAME->UserSetEditValue(Variant(String(u"remind_case")));
  f->memSYSTEM_TRIGGER_BODY->SetText(u"BEGIN\r\n  NULL;\r\nEND;");
  {
    const TComponentWatch open(f);
    qt_test::TEveryMessageBox boxes;
    qt_test::ClickOn(*f->btnMySave);
    ASSERT_FALSE(open.IsAlive()) << boxes.Said().join(QStringLiteral(" | ")).toStdString();
  }
  const double made = static_cast<double>(Count("SELECT SYSTEM_TRIGGER_ID FROM SYSTEM_TRIGGERS WHERE SYSTEM_TRIGGER_NAME = 'remind_case'"));
  ASSERT_GT(made, 0);
  Application->ProcessMessages();
  row = qt_test::RowShowing(*list, Column(*list, QStringLiteral("Имя")), QStringLiteral("remind_case"));
  ASSERT_TRUE(row.isValid()) << "the new trigger is listed";
  EXPECT_EQ(Cell(*list, row.row(), QStringLiteral("Картинка")).toStdString(),
            Stored("SELECT FILE_NAME FROM SYSTEM_PICTURES WHERE SYSTEM_PICTURE_ID = 3").value_or("<none>"));
  EXPECT_EQ(Cell(*list, row.row(), QStringLiteral("Изменен")).toStdString(), StoredChange(made));
}

// A run of the export, clicked, says at its end what it fetched and that no file is made of it.
TEST_F(AdministratorRound, AnExportRunSaysWhatItFetched) {
  const std::filesystem::path exchange = folder_ / "обмен", archive = folder_ / "архив";
  std::filesystem::create_directories(exchange);
  std::filesystem::create_directories(archive);
  auto* w = OpenDocked<TfrmTablesToExport>(u"TfrmTablesToExport");
  ASSERT_NE(w, nullptr);
  w->bdtExchangeFolderPath->SetText(rtl::Utf8ToString(exchange.string()));
  w->bdtArchiveFolderPath->SetText(rtl::Utf8ToString(archive.string()));
  // All the listed tables; the one the list stands on (the first, the clients).
  for (const auto& [button, last] : {std::pair{w->btnExportTables, QStringLiteral("\n«Договоры страхования» — ")},
                                     std::pair{w->btnExportTable, QStringLiteral("\n«Клиенты» — ")}}) {
    qt_test::TEveryMessageBox boxes;
    qt_test::ClickOn(*button);
    ASSERT_EQ(boxes.Said().size(), 1) << rtl::StringToUtf8(button->Name());
    EXPECT_TRUE(boxes.Said()[0].startsWith(QStringLiteral("Получено с сервера:\nописание базы, TABLES — записей: ")))
        << boxes.Said()[0].toStdString();
    EXPECT_TRUE(boxes.Said()[0].contains(last)) << boxes.Said()[0].toStdString();
    EXPECT_TRUE(boxes.Said()[0].endsWith(QStringLiteral("Файлы выгрузки здесь не создаются, даты выгрузки таблиц не изменены.")));
  }
  EXPECT_TRUE(std::filesystem::is_empty(exchange));
  EXPECT_TRUE(std::filesystem::is_empty(archive));
}

// A new table's designer left as it came closes without a question and stores nothing; one whose
// caption was typed asks, and "Нет" stores nothing either.
TEST_F(AdministratorRound, ANewTableClosedUntouchedAsksNothingAndStoresNothing) {
  const std::int64_t tables = Count("SELECT count(*) FROM TABLES");
  const auto openNew = [this] {
    Open(Request(admin::TableIdOfName(u"TABLES"), 0));
    Application->ProcessMessages();
    return NewestDocked<TfrmTable>([](const TfrmTable& f) { return f.TableId <= 0; });
  };
  TfrmTable* d = openNew();
  ASSERT_NE(d, nullptr);
  {
    const TComponentWatch open(d);
    qt_test::TEveryMessageBox boxes(qt_test::Q(u"Да"));
    qt_test::ClickOn(*d->btnClose);
    Application->ProcessMessages();
    EXPECT_TRUE(boxes.Said().isEmpty()) << boxes.Said().join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(open.IsAlive());
  }
  EXPECT_EQ(Count("SELECT count(*) FROM TABLES"), tables);

  d = openNew();
  ASSERT_NE(d, nullptr);
  qt_test::TypeOver(*d->edtTABLE_CAPTION, QStringLiteral("Платежи агентов"));
  {
    const TComponentWatch open(d);
    qt_test::TEveryMessageBox boxes(qt_test::Q(u"Нет"));
    qt_test::ClickOn(*d->btnClose);
    Application->ProcessMessages();
    ASSERT_EQ(boxes.Said().size(), 1);
    EXPECT_EQ(boxes.Said()[0], QStringLiteral("Данные были изменены. Сохранить изменения?"));
    EXPECT_FALSE(open.IsAlive());
  }
  EXPECT_EQ(Count("SELECT count(*) FROM TABLES"), tables);
}

// Templates without a category are listed under a group named so, not under an empty one.
TEST_F(AdministratorRound, TemplatesWithoutACategoryAreListedUnderAGroupOfThatName) {
  const TKeptTables kept({"LM_TEMPLATES"});
  Demo().db.Exec("UPDATE LM_TEMPLATES SET TEMPLATE_CATEGORY_ID = NULL WHERE LM_TEMPLATE_ID = 3");
  // Opened as the menu opens it, its work files in a folder of the test's.
  const char* tmp = std::getenv("TMPDIR");
  const std::string oldTmp = tmp != nullptr ? tmp : "";
  ::setenv("TMPDIR", folder_.c_str(), 1);
  const rtl::ScopeExit restoreTmp([oldTmp] {
    if (oldTmp.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", oldTmp.c_str(), 1);
  });
  auto* w = new TfrmTemplatesList(nullptr);
  w->SetParent(pnlFrms);
  w->SetAlign(alClient);
  w->SetBorderStyle(bsNone);
  w->OpenForm();
  Application->ProcessMessages();
  QAbstractItemView* rows = qt_test::ItemViewOf(*w->grdTemplates);
  ASSERT_NE(rows, nullptr);
  QStringList groups;
  for (int r = 0; r < rows->model()->rowCount(); ++r) {
    const QString text = rows->model()->index(r, 0).data().toString();
    if (text.startsWith(QStringLiteral("▾")) || text.startsWith(QStringLiteral("▸"))) groups << text.mid(2);
  }
  EXPECT_EQ(groups.join(QStringLiteral("|")).toStdString(), "Без категории|Договоры|Убытки");
  const QModelIndex list = qt_test::CellShowing(*rows, QStringLiteral("Список клиентов"));
  ASSERT_TRUE(list.isValid());
  EXPECT_EQ(Stored("SELECT ifnull(TEMPLATE_CATEGORY_ID, 'NULL') FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 3").value_or(""),
            "NULL") << "the group's name is the list's, not stored";
}

// The menu designer's list of tables opens under captions, its columns wide enough for what they show.
TEST_F(AdministratorRound, TheMenuDesignersListOfTablesShowsWholeCaptionsUnderWords) {
  auto* d = OpenDocked<TfrmMenuDesigner>(u"TfrmMenuDesigner");
  ASSERT_NE(d, nullptr);
  const double item = static_cast<double>(Count("SELECT min(MAIN_MENU_ITEM_ID) FROM MAIN_MENU_ITEMS WHERE MENU_ITEM_TYPE_ID = 4"));
  d->dbt->FullExpand();
  d->dbt->SetFocusedNode(d->dbt->FindNodeByKeyValue(item));
  qt_test::ClickOn(*d->btnEdit);
  ASSERT_TRUE(d->dleTABLE_ID->Visible());
  qt_test::ClickOnArrow(qtui::WidgetOf(*d->dleTABLE_ID));
  QTreeWidget* list = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    for (QTreeWidget* tree : top->findChildren<QTreeWidget*>())
      if (tree->isVisible() && tree->columnCount() == 2) list = tree;
  ASSERT_NE(list, nullptr) << "the list opened";
  EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Таблица"));
  EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Имя в базе"));
  ASSERT_GT(list->topLevelItemCount(), 0);
  const QFontMetrics metrics(list->font());
  for (int r = 0; r < list->topLevelItemCount(); ++r)
    for (int c = 0; c < 2; ++c)
      EXPECT_LE(metrics.horizontalAdvance(list->topLevelItem(r)->text(c)) + 8, list->columnWidth(c))
          << list->topLevelItem(r)->text(c).toStdString();
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << "the columns fit beside the list's scroll bar";
  QTest::keyClick(list, Qt::Key_Escape);
  Application->ProcessMessages();
}

// A refresh the server refuses (paused for the administrator's work) is said once, with the strip of
// child rows open: the strip does not ask again for the rows it shows.
TEST_F(AdministratorRound, ARefusedRefreshIsSaidOnce) {
  LogOnInHome(u"ivanova");
  const rtl::ScopeExit removeHomes([this] {
    for (const auto& home : homes_) std::filesystem::remove_all(home);
  });
  TCustomForm* contracts = ShowList(kContracts, u"CONTRACTS");
  ASSERT_NE(contracts, nullptr);
  auto* arrow = dynamic_cast<TControl*>(contracts->FindComponent(u"iHideUnhide"));
  auto* strip = dynamic_cast<TControl*>(contracts->FindComponent(u"pnlHideUnhide"));
  ASSERT_NE(arrow, nullptr);
  ASSERT_NE(strip, nullptr);
  qt_test::ClickOn(*strip);
  ASSERT_NE(arrow->Tag(), 0) << "the strip is open";
  Demo().double_->SetResponder([](const server::Request&) -> std::optional<server::Answer> {
    server::RemoteError e;
    e.kind = server::RemoteError::Kind::Security;
    e.Code = serverdb::kServerPaused;
    e.Text = "Сервер приостановлен администратором";
    return server::Answer::Raise(e);
  });
  const rtl::ScopeExit resume([] { Demo().double_->SetResponder({}); });
  auto* refresh = dynamic_cast<TControl*>(contracts->FindComponent(u"btnRefresh"));
  ASSERT_NE(refresh, nullptr);
  qt_test::TEveryMessageBox boxes;
  qt_test::ClickOn(*refresh);
  Application->ProcessMessages();
  EXPECT_EQ(boxes.Said().size(), 1) << boxes.Said().join(QStringLiteral(" | ")).toStdString();
}

}  // namespace administrator_round

#endif
