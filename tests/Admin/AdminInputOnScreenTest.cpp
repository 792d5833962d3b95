// The administration windows as the mouse and the keyboard drive them, drawn by the Qt backend on
// the offscreen platform and docked as the program docks them: each click and key is a Qt event on
// the running window's widgets. The pictures go to VESK_KEEP_PICTURES when it names a folder.

#ifdef VESK_ADMIN_ON_SCREEN

#include "MiscAdminFixture.h"

#include "Admin/AuditSettings.h"
#include "Admin/TableDesigner.h"
#include "Admin/TablesToExport.h"
#include "Admin/UserSessions.h"
#include "ASManage/ClientStoreASManage.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "server/db/Users.h"
#include "Lumar/ClientStoreLumar.h"

#include "../Qt/QtTestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QTreeView>
#include <QTableView>
#include <QToolButton>

namespace {

using namespace admin_test;

class AdminInputOnScreen : public MiscAdminFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    MiscAdminFixture::SetUp();
    // The statements' store, which the program has beside the others.
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto lumar = TClientStoreLumar::Create(&info_, &crypto_, TReLogonEvent(), header);
    lumar->attach(manager_.get());
    lumar->activate(manager_.get());
    main_->SetBounds(0, 0, 1000, 700);
    pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
    Activate();
  }
  // The main window active, as the window system leaves it after a popup menu closed.
  void Activate() {
    QWidget* top = qtui::WidgetOf(*main_);
    QApplication::setActiveWindow(top);
    (void)QTest::qWaitForWindowActive(top, 1000);
  }
  void TearDown() override {
    CloseAll();
    TClientStoreLumar::ReleaseInstance();
    MiscAdminFixture::TearDown();
    qt_.reset();
  }
  // A window opened from the main menu: a table window opens itself, a plain one joins the strip.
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
  void Keep(const std::string& name) {
    Application->ProcessMessages();
    QImage picture = qtui::Grab(*main_);
    EXPECT_FALSE(picture.isNull());
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
  }
  // A click on a cell of the grid, as the mouse makes it.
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
  // Answers the next message box with Enter and keeps its text.
  static void AnswerNextMessage(QString* text) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, text] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      timer->stop();
      timer->deleteLater();
      *text = box->text();
      QTest::keyClick(box, Qt::Key_Return);
    });
    timer->start(5);
  }
  // Picks the item with that text in the next popup menu, once it is up.
  static void PickInNextMenu(const QString& text) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, text] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr || !menu->isVisible()) return;
      timer->stop();
      timer->deleteLater();
      for (QAction* a : menu->actions())
        if (a->text() == text) {
          QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
          return;
        }
      ADD_FAILURE() << "no menu item " << text.toStdString();
      menu->close();
    });
    timer->start(5);
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

// The demo audits CONTRACTS' inserts and deletes and its PREMIUM; the user audits its number
// instead of its inserts and deletes, with the mouse, and saves.
TEST_F(AdminInputOnScreen, AuditSettingsTakeTheMouseAndTheSaveSendsWhatWasClicked) {
  auto* w = OpenDocked<TfrmAuditSettings>(u"TfrmAuditSettings");
  ASSERT_NE(w, nullptr);
  ASSERT_GT(w->mdTables->RecordCount(), 0);
  QAbstractItemView* tables = qt_test::ItemViewOf(*w->grdTables);
  QAbstractItemView* fields = qt_test::ItemViewOf(*w->grdTablesFields);
  ASSERT_NE(tables, nullptr);
  ASSERT_NE(fields, nullptr);
  ClickCell(*tables, qt_test::RowShowing(*tables, 1, QStringLiteral("CONTRACTS")));
  ASSERT_EQ(w->mdTables->FieldByName(u"TABLE_NAME")->AsString(), u"CONTRACTS");
  auto* box = qobject_cast<QCheckBox*>(qtui::WidgetOf(*w->chkLogInsertDelete));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isChecked());

  // One click ticks the number's "Аудит" box, and it stays a box.
  const int audit = Column(*fields, QStringLiteral("Аудит"));
  ASSERT_GE(audit, 0);
  const QModelIndex number = qt_test::RowShowing(*fields, 1, QStringLiteral("CONTRACT_NUMBER"));
  ASSERT_TRUE(number.isValid());
  ClickCell(*fields, fields->model()->index(number.row(), audit));
  EXPECT_EQ(fields->model()->index(number.row(), audit).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
  EXPECT_EQ(fields->viewport()->findChildren<QWidget*>().size(), 0) << "no text box over the cell";
  // The keys that insert and delete rows change nothing in a list of fields.
  const int shown = fields->model()->rowCount();
  QTest::keyClick(fields, Qt::Key_Insert);
  QTest::keyClick(fields, Qt::Key_Delete);
  Application->ProcessMessages();
  EXPECT_EQ(fields->model()->rowCount(), shown);
  EXPECT_EQ(w->mdTablesFields->RecordCount(), shown);

  // The keyboard: Down to the insurer, Space ticks its box too.
  QTest::keyClick(fields, Qt::Key_Down);
  Application->ProcessMessages();
  ASSERT_EQ(w->mdTablesFields->FieldByName(u"Field_Name")->AsString(), u"CLIENT_ID");
  QTest::keyClick(fields, Qt::Key_Space);
  Application->ProcessMessages();
  const QModelIndex client = qt_test::RowShowing(*fields, 1, QStringLiteral("CLIENT_ID"));
  EXPECT_EQ(fields->model()->index(client.row(), audit).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
  EXPECT_EQ(w->mdTablesFields->FieldByName(u"Logging_Bool")->AsInteger(), 1);

  // The table's inserts and deletes no longer audited.
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
  Application->ProcessMessages();
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(w->chkLogInsertDelete->Checked());
  Keep("admin-audit-settings.png");

  QString said;
  AnswerNextMessage(&said);
  qt_test::ClickOn(*w->btnMySave);
  EXPECT_EQ(said, QStringLiteral("Триггера аудита успешно сгенерированы!"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM AUDIT_SETTINGS a JOIN TABLES_FIELDS f ON f.TABLE_FIELD_ID = a.TABLE_FIELD_ID "
                  "WHERE a.TABLE_ID = 109 AND f.FIELD_NAME = 'CONTRACT_NUMBER'"),
            1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM AUDIT_SETTINGS a JOIN TABLES_FIELDS f ON f.TABLE_FIELD_ID = a.TABLE_FIELD_ID "
                  "WHERE a.TABLE_ID = 109 AND f.FIELD_NAME = 'CLIENT_ID'"),
            1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM AUDIT_SETTINGS WHERE TABLE_ID = 109 AND TABLE_FIELD_ID IS NULL"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM AUDIT_SETTINGS WHERE TABLE_ID = 109"), 3);

  // Down in the tables' list shows the next table's fields; "Закрыть" closes the window.
  const TComponentWatch open(w);
  tables->setFocus();
  QTest::keyClick(tables, Qt::Key_Down);
  Application->ProcessMessages();
  EXPECT_EQ(w->mdTables->FieldByName(u"TABLE_NAME")->AsString(), u"INSURED_OBJECTS");
  EXPECT_FALSE(qt_test::RowShowing(*fields, 1, QStringLiteral("CONTRACT_NUMBER")).isValid());
  qt_test::ClickOn(*w->btnClose);
  Application->ProcessMessages();
  EXPECT_FALSE(open.IsAlive());
}

// A ticked "Аудит" is not dropped on closing: "Закрыть" asks, "Отмена" keeps the window and the
// tick, "Нет" leaves the settings as stored; the strip's close glyph asks too, and "Да" saves. A
// window only looked at closes without a question.
TEST_F(AdminInputOnScreen, ClosingAuditSettingsWithAnUnsavedTickAsks) {
  const std::string numberAudited =
      "SELECT COUNT(*) FROM AUDIT_SETTINGS a JOIN TABLES_FIELDS f ON f.TABLE_FIELD_ID = a.TABLE_FIELD_ID "
      "WHERE a.TABLE_ID = 109 AND f.FIELD_NAME = 'CONTRACT_NUMBER'";
  auto tickNumber = [&](TfrmAuditSettings& w) {
    QAbstractItemView* tables = qt_test::ItemViewOf(*w.grdTables);
    QAbstractItemView* fields = qt_test::ItemViewOf(*w.grdTablesFields);
    ASSERT_NE(tables, nullptr);
    ASSERT_NE(fields, nullptr);
    ClickCell(*tables, qt_test::RowShowing(*tables, 1, QStringLiteral("CONTRACTS")));
    const QModelIndex number = qt_test::RowShowing(*fields, 1, QStringLiteral("CONTRACT_NUMBER"));
    ASSERT_TRUE(number.isValid());
    ClickCell(*fields, fields->model()->index(number.row(), Column(*fields, QStringLiteral("Аудит"))));
  };
  const TKeptTables kept({"AUDIT_SETTINGS"});
  Demo().db.Exec("DELETE FROM AUDIT_SETTINGS WHERE TABLE_FIELD_ID IN (SELECT TABLE_FIELD_ID FROM TABLES_FIELDS "
                 "WHERE TABLE_ID = 109 AND FIELD_NAME = 'CONTRACT_NUMBER')");
  auto* w = OpenDocked<TfrmAuditSettings>(u"TfrmAuditSettings");
  ASSERT_NE(w, nullptr);
  const TComponentWatch open(w);
  tickNumber(*w);

  QString asked;
  qt_test::AnswerNextBox(QStringLiteral("Отмена"), asked);
  qt_test::ClickOn(*w->btnClose);
  EXPECT_FALSE(asked.isEmpty()) << "the close asks";
  ASSERT_TRUE(open.IsAlive()) << "Отмена keeps the window";
  EXPECT_EQ(w->mdTablesFields->FieldByName(u"Logging_Bool")->AsInteger(), 1);

  // The strip's close glyph asks as well; "Да" saves and closes.
  TWindowsPanelManagerButton* strip = nullptr;
  for (int i = 0; i < WindowsMan->Count(); ++i)
    if (WindowsMan->Items(i)->Form == w) strip = WindowsMan->Items(i);
  ASSERT_NE(strip, nullptr);
  QToolButton* glyph = nullptr;
  for (QToolButton* b : qtui::WidgetOf(*strip->Edit)->findChildren<QToolButton*>())
    if (b->isVisible()) glyph = b;
  ASSERT_NE(glyph, nullptr);
  asked.clear();
  QString done;
  qt_test::AnswerNextBox(QStringLiteral("Да"), asked);
  qt_test::AnswerNextBox(QStringLiteral("ОК"), done);
  QTest::mouseClick(glyph, Qt::LeftButton);
  Application->ProcessMessages();
  qt_test::LetTimersRun(100);
  EXPECT_FALSE(asked.isEmpty());
  EXPECT_EQ(done, QStringLiteral("Триггера аудита успешно сгенерированы!"));
  EXPECT_FALSE(open.IsAlive());
  EXPECT_EQ(Count(numberAudited), 1);

  // Untick, "Нет": the setting stays as stored.
  w = OpenDocked<TfrmAuditSettings>(u"TfrmAuditSettings");
  ASSERT_NE(w, nullptr);
  const TComponentWatch second(w);
  tickNumber(*w);
  ASSERT_EQ(w->mdTablesFields->FieldByName(u"Logging_Bool")->AsInteger(), 0);
  asked.clear();
  qt_test::AnswerNextBox(QStringLiteral("Нет"), asked);
  qt_test::ClickOn(*w->btnClose);
  Application->ProcessMessages();
  EXPECT_FALSE(asked.isEmpty());
  EXPECT_FALSE(second.IsAlive());
  EXPECT_EQ(Count(numberAudited), 1);

  // Only looked at: no question.
  w = OpenDocked<TfrmAuditSettings>(u"TfrmAuditSettings");
  ASSERT_NE(w, nullptr);
  const TComponentWatch third(w);
  qt_test::TNextMessageBox box;
  qt_test::ClickOn(*w->btnClose);
  Application->ProcessMessages();
  EXPECT_TRUE(box.Said().isEmpty()) << box.Said().toStdString();
  EXPECT_FALSE(third.IsAlive());
}

// "ПАУЗА" asks first ("Нет" sends nothing) and then shows that the server is paused; a user's
// list refreshed meanwhile says that the server is paused, not that rights are missing, and keeps
// its rows; "ЗАПУСК" lets the user work again.
TEST_F(AdminInputOnScreen, APausedServerIsAskedShownAndSaidAndTheListsKeepTheirRows) {
  const std::string ivanova = DemoSession(u"ivanova");
  const std::string admin = session_;
  const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
  auto manage = TClientStoreASManage::Create(&info_, &crypto_, TReLogonEvent(), header);
  manage->attach(manager_.get());
  manage->activate(manager_.get());
  // Whatever happens below, the server runs again for the tests after this one.
  rtl::ScopeExit resume([&] {
    session_ = admin;
    TClientStoreASManage::Instance()->SetServerStatus(1);
    CloseAll();
    TClientStoreASManage::ReleaseInstance();
  });

  controller_.ShowTable(Request(serverdb::demo::kContracts, -1));
  Application->ProcessMessages();
  ASSERT_GT(WindowsMan->Count(), 0);
  TCustomForm* list = Docked(WindowsMan->Count() - 1);
  ASSERT_NE(list, nullptr);
  auto* rows = dynamic_cast<TDataSet*>(list->FindComponent(u"SelectorDataSet"));
  ASSERT_NE(rows, nullptr);
  const int shown = rows->RecordCount();
  ASSERT_GT(shown, 0);
  auto* refresh = dynamic_cast<TControl*>(list->FindComponent(u"btnRefresh"));
  ASSERT_NE(refresh, nullptr);

  auto* w = OpenDocked<TfrmServerManage>(u"TfrmServerManage");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->lblState->Caption(), u"Сервер работает");
  QString asked;
  qt_test::AnswerNextBox(QStringLiteral("Нет"), asked);
  qt_test::ClickOn(*w->btnPause);
  EXPECT_TRUE(asked.contains(QStringLiteral("Приостановить сервер?"))) << asked.toStdString();
  EXPECT_EQ(w->btnPause->Caption(), u"ПАУЗА");
  asked.clear();
  qt_test::AnswerNextBox(QStringLiteral("Да"), asked);
  qt_test::ClickOn(*w->btnPause);
  EXPECT_FALSE(asked.isEmpty());
  EXPECT_EQ(w->btnPause->Caption(), u"ЗАПУСК");
  EXPECT_EQ(w->lblState->Caption(), u"Сервер приостановлен");

  // The user's refresh while the server is paused.
  session_ = ivanova;
  WindowsMan->ActivateForm(list);
  Application->ProcessMessages();
  QString said;
  AnswerNextMessage(&said);
  qt_test::ClickOn(*refresh);
  Application->ProcessMessages();
  EXPECT_TRUE(said.contains(QStringLiteral("Сервер приостановлен администратором"))) << said.toStdString();
  EXPECT_FALSE(said.contains(QStringLiteral("Недостаточно прав"))) << said.toStdString();
  EXPECT_TRUE(rows->Active());
  EXPECT_EQ(rows->RecordCount(), shown) << "the list keeps its rows";

  session_ = admin;
  WindowsMan->ActivateForm(w);
  Application->ProcessMessages();
  qt_test::ClickOn(*w->btnPause);
  EXPECT_EQ(w->btnPause->Caption(), u"ПАУЗА");
  EXPECT_EQ(w->lblState->Caption(), u"Сервер работает");
}

// The sessions window heads its columns in words, not with the server's field names.
TEST_F(AdminInputOnScreen, TheSessionsWindowHeadsItsColumnsInWords) {
  const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
  auto manage = TClientStoreASManage::Create(&info_, &crypto_, TReLogonEvent(), header);
  manage->attach(manager_.get());
  manage->activate(manager_.get());
  rtl::ScopeExit release([this] {
    CloseAll();
    TClientStoreASManage::ReleaseInstance();
  });
  auto* w = OpenDocked<TfrmUserSessions>(u"TfrmUserSessions");
  ASSERT_NE(w, nullptr);
  Application->ProcessMessages();
  QAbstractItemView* view = qt_test::ItemViewOf(*w->grdMain);
  ASSERT_NE(view, nullptr);
  QStringList headings;
  for (int c = 0; c < view->model()->columnCount(); ++c)
    headings << view->model()->headerData(c, Qt::Horizontal).toString();
  for (const char* heading : {"Пользователь", "Адрес", "Филиал", "Подключен"})
    EXPECT_TRUE(headings.contains(QString::fromUtf8(heading))) << heading << " in " << headings.join("|").toStdString();
  for (const char* raw : {"Distinguished_Name", "Address", "Branch", "MacAddress", "Connected_At", "Language"})
    EXPECT_FALSE(headings.contains(QString::fromUtf8(raw))) << raw;
  Keep("admin-sessions.png");
}

// The editor that the tree has open on its current node; nullptr without one.
QLineEdit* TreeEditor(QTreeView& tree) { return qobject_cast<QLineEdit*>(tree.indexWidget(tree.currentIndex())); }

// A new settlement is named as it is made, and an old one renamed in place; both names reach the
// server.
TEST_F(AdminInputOnScreen, ASettlementIsNamedAndRenamedWithTheKeyboard) {
  auto* w = OpenDocked<TfrmSettlements>(u"TfrmSettlements");
  ASSERT_NE(w, nullptr);
  auto* tree = qobject_cast<QTreeView*>(qtui::WidgetOf(*w->dbt));
  ASSERT_NE(tree, nullptr);
  const QModelIndex karaganda = qt_test::RowShowing(*tree, 0, QStringLiteral("Карагандинская область"));
  ASSERT_TRUE(karaganda.isValid());
  ClickCell(*tree, karaganda);

  // "Добавить", "Новый": the editor is open on the new node with its name chosen.
  PickInNextMenu(QStringLiteral("Новый"));
  QWidget* add = qtui::WidgetOf(*w->btnAdd);
  QTest::mouseClick(add, Qt::LeftButton, Qt::NoModifier, QPoint(add->width() - 6, add->height() / 2));
  Application->ProcessMessages();
  QLineEdit* editor = TreeEditor(*tree);
  ASSERT_NE(editor, nullptr) << "the editor is open on the new node";
  EXPECT_EQ(editor->text(), QStringLiteral("Новый"));
  EXPECT_EQ(editor->selectedText(), QStringLiteral("Новый"));
  qt_test::TypeText(editor, QStringLiteral("Степногорск"));
  Keep("admin-settlements-new.png");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  Application->ProcessMessages();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(TreeEditor(*tree), nullptr);
  // Leaving the node saves it.
  ClickCell(*tree, qt_test::RowShowing(*tree, 0, QStringLiteral("Акмолинская область")));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM SETTLEMENTS WHERE SETTLEMENT = 'Степногорск' AND PARENT_SETTLEMENT_ID IS NULL"),
            1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM SETTLEMENTS WHERE SETTLEMENT = 'Новый'"), 0);

  // F2 on another node, a new name, Enter, and a click elsewhere.
  const QModelIndex area = qt_test::RowShowing(*tree, 0, QStringLiteral("Туркестанская область"));
  ClickCell(*tree, area);
  Activate();
  QTest::keyClick(tree, Qt::Key_F2);
  Application->ProcessMessages();
  editor = TreeEditor(*tree);
  ASSERT_NE(editor, nullptr) << "F2 opens the editor";
  editor->selectAll();
  qt_test::TypeText(editor, QStringLiteral("Туркестанская обл."));
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  Application->ProcessMessages();
  ClickCell(*tree, qt_test::RowShowing(*tree, 0, QStringLiteral("Алматинская область")));
  EXPECT_EQ(Stored("SELECT SETTLEMENT FROM SETTLEMENTS WHERE SETTLEMENT_ID = 4").value_or(""), "Туркестанская обл.");

  // A double click on a node without children opens it too; Escape leaves the name as it was.
  const QModelIndex almaty = qt_test::RowShowing(*tree, 0, QStringLiteral("Степногорск"));
  qt_test::DoubleClick(tree->viewport(), tree->visualRect(almaty).center());
  Application->ProcessMessages();
  editor = TreeEditor(*tree);
  ASSERT_NE(editor, nullptr) << "a double click opens the editor";
  qt_test::TypeText(editor, QStringLiteral("Не то"));
  QTest::keyClick(editor, Qt::Key_Escape);
  QApplication::processEvents();
  Application->ProcessMessages();
  ClickCell(*tree, qt_test::RowShowing(*tree, 0, QStringLiteral("Акмолинская область")));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM SETTLEMENTS WHERE SETTLEMENT = 'Степногорск'"), 1);
  Keep("admin-settlements-renamed.png");
}

// Escape while a new settlement is being named takes it back, made with "Новый" or "Дочерний": no
// "Новый" stays stored or shown.
TEST_F(AdminInputOnScreen, EscapeWhileNamingANewSettlementTakesItBack) {
  const TKeptTables kept({"SETTLEMENTS", "SYS_SEQUENCES"});
  const std::int64_t before = Count("SELECT COUNT(*) FROM SETTLEMENTS");
  auto* w = OpenDocked<TfrmSettlements>(u"TfrmSettlements");
  ASSERT_NE(w, nullptr);
  auto* tree = qobject_cast<QTreeView*>(qtui::WidgetOf(*w->dbt));
  ASSERT_NE(tree, nullptr);
  for (const QString& how : {QStringLiteral("Новый"), QStringLiteral("Дочерний")}) {
    SCOPED_TRACE(how.toStdString());
    const QModelIndex karaganda = qt_test::RowShowing(*tree, 0, QStringLiteral("Карагандинская область"));
    ASSERT_TRUE(karaganda.isValid());
    ClickCell(*tree, karaganda);
    PickInNextMenu(how);
    QWidget* add = qtui::WidgetOf(*w->btnAdd);
    QTest::mouseClick(add, Qt::LeftButton, Qt::NoModifier, QPoint(add->width() - 6, add->height() / 2));
    Application->ProcessMessages();
    QLineEdit* editor = TreeEditor(*tree);
    ASSERT_NE(editor, nullptr) << "the editor is open on the new node";
    qt_test::TypeText(editor, QStringLiteral("Передумал"));
    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();
    Application->ProcessMessages();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(TreeEditor(*tree), nullptr);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SETTLEMENTS"), before) << "nothing new is stored";
    for (const QString& name : {QStringLiteral("Новый"), QStringLiteral("Передумал")})
      EXPECT_TRUE(tree->model()
                      ->match(tree->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly | Qt::MatchRecursive)
                      .isEmpty())
          << "nor shown: " << name.toStdString();
    EXPECT_EQ(tree->currentIndex().data().toString(), QStringLiteral("Карагандинская область"))
        << "the user stands where they started";
  }
  Keep("admin-settlements-new-cancelled.png");
}

// A name typed into a new node or over an old one and confirmed with Enter is saved there and
// then, the node staying focused; the tree shows the name, not "Новый".
TEST_F(AdminInputOnScreen, ANameConfirmedWithEnterIsSavedWithoutLeavingTheNode) {
  auto* w = OpenDocked<TfrmSettlements>(u"TfrmSettlements");
  ASSERT_NE(w, nullptr);
  auto* tree = qobject_cast<QTreeView*>(qtui::WidgetOf(*w->dbt));
  ASSERT_NE(tree, nullptr);
  ClickCell(*tree, qt_test::RowShowing(*tree, 0, QStringLiteral("Карагандинская область")));
  const auto typeAndEnter = [&](const QString& name) {
    QLineEdit* editor = TreeEditor(*tree);
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    qt_test::TypeText(editor, name);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    Application->ProcessMessages();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(TreeEditor(*tree), nullptr);
  };

  PickInNextMenu(QStringLiteral("Новый"));
  QWidget* add = qtui::WidgetOf(*w->btnAdd);
  QTest::mouseClick(add, Qt::LeftButton, Qt::NoModifier, QPoint(add->width() - 6, add->height() / 2));
  Application->ProcessMessages();
  typeAndEnter(QStringLiteral("Сарань"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM SETTLEMENTS WHERE SETTLEMENT = 'Сарань'"), 1) << "saved at Enter";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM SETTLEMENTS WHERE SETTLEMENT = 'Новый'"), 0);
  EXPECT_EQ(tree->currentIndex().data().toString(), QStringLiteral("Сарань"));
  EXPECT_FALSE(qt_test::RowShowing(*tree, 0, QStringLiteral("Новый")).isValid());
  EXPECT_EQ(w->dsSettlements->DataSet()->State(), dsBrowse);

  Keep("admin-settlements-enter.png");
}

// A name typed over an old one after F2 and confirmed with Enter is saved there and then, the node
// staying focused; the tree shows the new name.
TEST_F(AdminInputOnScreen, ARenameWithF2AndEnterIsSavedWithoutLeavingTheNode) {
  auto* w = OpenDocked<TfrmSettlements>(u"TfrmSettlements");
  ASSERT_NE(w, nullptr);
  auto* tree = qobject_cast<QTreeView*>(qtui::WidgetOf(*w->dbt));
  ASSERT_NE(tree, nullptr);
  const QModelIndex karaganda = qt_test::RowShowing(*tree, 0, QStringLiteral("Карагандинская область"));
  ASSERT_TRUE(karaganda.isValid());
  ClickCell(*tree, karaganda);
  const auto typeAndEnter = [&](const QString& name) {
    QLineEdit* editor = TreeEditor(*tree);
    ASSERT_NE(editor, nullptr) << "the editor is open";
    editor->selectAll();
    qt_test::TypeText(editor, name);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    Application->ProcessMessages();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(TreeEditor(*tree), nullptr);
  };
  // A node of its own, named with Enter as it is made.
  PickInNextMenu(QStringLiteral("Новый"));
  QWidget* add = qtui::WidgetOf(*w->btnAdd);
  QTest::mouseClick(add, Qt::LeftButton, Qt::NoModifier, QPoint(add->width() - 6, add->height() / 2));
  Application->ProcessMessages();
  typeAndEnter(QStringLiteral("Жезказган"));
  ASSERT_EQ(Count("SELECT COUNT(*) FROM SETTLEMENTS WHERE SETTLEMENT = 'Жезказган'"), 1);
  const std::string made = Stored("SELECT SETTLEMENT_ID FROM SETTLEMENTS WHERE SETTLEMENT = 'Жезказган'").value_or("0");

  // F2 on the node, the new name, Enter: saved without leaving the node; a node the server sent
  // is renamed so too, and back.
  const struct {
    QString from, to;
    std::string id;
  } renames[] = {{QStringLiteral("Жезказган"), QStringLiteral("Жезказган (город)"), made},
                 {QStringLiteral("Восточно-Казахстанская область"), QStringLiteral("ВКО"), "5"},
                 {QStringLiteral("ВКО"), QStringLiteral("Восточно-Казахстанская область"), "5"}};
  for (const auto& r : renames) {
    SCOPED_TRACE(r.to.toStdString());
    ClickCell(*tree, qt_test::RowShowing(*tree, 0, r.from));
    ASSERT_EQ(tree->currentIndex().data().toString(), r.from);
    Activate();
    tree->setFocus();
    ForgetCalls();
    QTest::keyClick(tree, Qt::Key_F2);
    Application->ProcessMessages();
    typeAndEnter(r.to);
    EXPECT_EQ(Packets("SetDirectoryItems").size(), 1u) << "sent at Enter";
    EXPECT_EQ(Stored("SELECT SETTLEMENT FROM SETTLEMENTS WHERE SETTLEMENT_ID = " + r.id).value_or(""), r.to.toStdString());
    EXPECT_EQ(tree->currentIndex().data().toString(), r.to);
    EXPECT_EQ(w->dsSettlements->DataSet()->State(), dsBrowse);
  }
  Keep("admin-settlements-f2-enter.png");
}

// The folder boxes take a typed path, and the folder choice opens on what the box holds.
TEST_F(AdminInputOnScreen, TheExportFolderBoxesTakeTypingAndTheChoiceStartsThere) {
  auto* w = OpenDocked<TfrmTablesToExport>(u"TfrmTablesToExport");
  ASSERT_NE(w, nullptr);
  const std::filesystem::path exchange = folder_ / "exchange";
  const std::filesystem::path archive = folder_ / "archive";
  std::filesystem::create_directories(exchange);
  std::filesystem::create_directories(archive);
  QWidget* line = qt_test::FocusWidgetOf(*w->bdtExchangeFolderPath);
  ASSERT_NE(line, nullptr);
  QTest::mouseClick(line, Qt::LeftButton);
  qt_test::TypeText(line, QString::fromStdString(exchange.string()));
  Application->ProcessMessages();
  EXPECT_EQ(w->bdtExchangeFolderPath->Text(), rtl::Utf8ToString(exchange.string()));
  Keep("admin-tables-to-export.png");

  // The archive's "..." opens on the typed exchange folder's neighbour once typed there too.
  QWidget* archiveLine = qt_test::FocusWidgetOf(*w->bdtArchiveFolderPath);
  QTest::mouseClick(archiveLine, Qt::LeftButton);
  qt_test::TypeText(archiveLine, QString::fromStdString(archive.string()));
  Application->ProcessMessages();
  QString openedOn;
  qt_test::AnswerNextFileDialog([&](QFileDialog& dialog) {
    openedOn = dialog.directory().absolutePath();
    dialog.selectFile(QString::fromStdString(exchange.string()));
    static_cast<QDialog&>(dialog).accept();
  });
  QToolButton* dots = nullptr;
  for (QToolButton* b : qtui::WidgetOf(*w->bdtArchiveFolderPath)->findChildren<QToolButton*>()) dots = b;
  ASSERT_NE(dots, nullptr);
  QTest::mouseClick(dots, Qt::LeftButton);
  Application->ProcessMessages();
  EXPECT_EQ(openedOn, QString::fromStdString(archive.string()));
  EXPECT_EQ(w->bdtArchiveFolderPath->Text(), rtl::Utf8ToString(exchange.string()));
}

// The main path: Enter on a listed table opens its record form, whose condition is typed and saved
// back into the list; a double click opens it too; the export of the chosen table runs without a
// word once both folders exist; "Закрыть" closes. No button stands there that does nothing.
TEST_F(AdminInputOnScreen, ATableToExportIsEditedAndExportedWithTheMouseAndTheKeys) {
  struct Restore {
    ~Restore() { Demo().db.Exec("UPDATE TABLES_TO_EXPORT SET WHERE_CONDITION = 'tab99.ACTIVE_BOOL = 1' WHERE TABLE_TO_EXPORT_ID = 2"); }
  } restore;
  auto* w = OpenDocked<TfrmTablesToExport>(u"TfrmTablesToExport");
  ASSERT_NE(w, nullptr);
  const TComponentWatch open(w);
  EXPECT_FALSE(w->btnDelete->Visible());
  QAbstractItemView* rows = qt_test::ItemViewOf(*w->grdExportData);
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->model()->rowCount(), 2);
  const QModelIndex contracts = qt_test::CellShowing(*rows, QStringLiteral("tab99.ACTIVE_BOOL = 1"));
  ASSERT_TRUE(contracts.isValid());
  ClickCell(*rows, contracts);
  {
    qt_test::TNextMessageBox refusal;
    QTest::keyClick(rows, Qt::Key_Return);
    Application->ProcessMessages();
    EXPECT_TRUE(refusal.Said().isEmpty()) << refusal.Said().toStdString();
  }
  ASSERT_EQ(WindowsMan->Count(), 2) << "Enter opens the record form";
  TCustomForm* form = WindowsMan->Items(1)->Form;
  TcxCustomEdit* condition = nullptr;
  for (int i = 0; i < form->ComponentCount(); ++i)
    if (auto* edit = dynamic_cast<TcxCustomEdit*>(form->Components(i));
        edit != nullptr && UpperCase(edit->Name()).ends_with(u"WHERE_CONDITION"))
      condition = edit;
  ASSERT_NE(condition, nullptr);
  EXPECT_EQ(condition->Text(), u"tab99.ACTIVE_BOOL = 1");
  // The table shows by its name, and what the save stores beside the condition stays as it was.
  const std::string storedRow =
      "SELECT TABLE_ID || ':' || typeof(TABLE_ID) || '|' || coalesce(EXPORT_CHANGES_FROM_DATE, 'null') || ':' || "
      "typeof(EXPORT_CHANGES_FROM_DATE) FROM TABLES_TO_EXPORT WHERE TABLE_TO_EXPORT_ID = 2";
  const std::string rowBefore = Stored(storedRow).value_or("");
  ASSERT_FALSE(rowBefore.empty());
  EXPECT_EQ(form->FindComponent(u"curTABLE_ID"), nullptr) << "a number box where the table's name belongs";
  auto* table = dynamic_cast<TControl*>(form->FindComponent(u"dleTABLE_ID"));
  ASSERT_NE(table, nullptr);
  auto* tableLine = qobject_cast<QLineEdit*>(qt_test::FocusWidgetOf(*table));
  ASSERT_NE(tableLine, nullptr);
  EXPECT_EQ(tableLine->text().trimmed().toStdString(),
            Stored("SELECT c.TABLE_CAPTION FROM TABLES c JOIN TABLES_TO_EXPORT e ON e.TABLE_ID = c.TABLE_ID "
                   "WHERE e.TABLE_TO_EXPORT_ID = 2").value_or("?"));
  qt_test::ClickOn(*condition);
  QWidget* line = qt_test::FocusWidgetOf(*condition);
  QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
  qt_test::TypeText(line, QStringLiteral("tab99.ACTIVE_BOOL = 0"));
  Keep("admin-tables-to-export-record.png");
  auto* save = dynamic_cast<TControl*>(form->FindComponent(u"btnSave"));
  ASSERT_NE(save, nullptr);
  ForgetCalls();
  qt_test::ClickOn(*save);
  const auto sent = Packets("SetTableRecords");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].count(u"TABLE_ID") + sent[0].count(u"TABLE"), 0u) << "the table, left alone, is not sent";
  EXPECT_EQ(WindowsMan->Count(), 1) << "the saved form closed";
  EXPECT_EQ(Stored("SELECT WHERE_CONDITION FROM TABLES_TO_EXPORT WHERE TABLE_TO_EXPORT_ID = 2").value_or(""),
            "tab99.ACTIVE_BOOL = 0");
  EXPECT_EQ(Stored(storedRow).value_or(""), rowBefore);
  Application->ProcessMessages();
  const QModelIndex changed = qt_test::CellShowing(*rows, QStringLiteral("tab99.ACTIVE_BOOL = 0"));
  ASSERT_TRUE(changed.isValid()) << "the list shows the saved condition";

  qt_test::DoubleClick(rows->viewport(), rows->visualRect(changed).center());
  Application->ProcessMessages();
  ASSERT_EQ(WindowsMan->Count(), 2) << "a double click opens the record form";
  WindowsMan->Items(1)->Form->Close();
  Application->ProcessMessages();
  ASSERT_EQ(WindowsMan->Count(), 1);

  std::filesystem::create_directories(folder_ / "exchange");
  std::filesystem::create_directories(folder_ / "archive");
  w->bdtExchangeFolderPath->SetText(rtl::Utf8ToString((folder_ / "exchange").string()));
  w->bdtArchiveFolderPath->SetText(rtl::Utf8ToString((folder_ / "archive").string()));
  ForgetCalls();
  qt_test::TNextMessageBox box;
  qt_test::ClickOn(*w->btnExportTable);
  // Its end says what it fetched, and that no file is made of it.
  EXPECT_TRUE(box.Said().startsWith(QStringLiteral("Получено с сервера:"))) << box.Said().toStdString();
  EXPECT_TRUE(box.Said().endsWith(QStringLiteral("Файлы выгрузки здесь не создаются, даты выгрузки таблиц не изменены.")))
      << box.Said().toStdString();
  EXPECT_EQ(Calls("GetTableData"), 4) << "the description's three sets and the chosen table's rows";
  Keep("admin-tables-to-export-main.png");

  qt_test::ClickOn(*w->btnClose);
  Application->ProcessMessages();
  EXPECT_EQ(WindowsMan->Count(), 0);
  EXPECT_FALSE(open.IsAlive()) << "the closed window is freed";
}

// "Новая ссылка" waits for the table chosen in the list of tables, then opens the new link field's
// form for it.
TEST_F(AdminInputOnScreen, ANewLinkWaitsForTheTableChosen) {
  Open(Request(1, 109));
  Application->ProcessMessages();
  auto* d = NewestDocked<TfrmTable>([](const TfrmTable& f) { return f.TableId == 109; });
  ASSERT_NE(d, nullptr);
  const int docked = WindowsMan->Count();
  bool picked = false;
  qt_test::ChooseInNextPicker(QStringLiteral("Агенты"), &picked);
  qt_test::ClickOn(*d->btnNewRefernce);
  Application->ProcessMessages();
  EXPECT_TRUE(picked) << "the list of tables showed the agents";
  ASSERT_FALSE(d->NewLinks.empty()) << "the chosen table made a new link";
  EXPECT_EQ(WindowsMan->Count(), docked + 1) << "the link field's form opened";
  Keep("admin-table-designer-new-link.png");
}

// The menu designer's main path with the mouse and the keys: "Создать", "Основной пункт меню", a
// kind picked in its list, the text typed, a role added with the "+" over the roles and picked in
// its cell, the separator box cleared, the entry saved and the designer closed.
TEST_F(AdminInputOnScreen, AMenuEntryWithARoleIsMadeWithTheMouse) {
  const TKeptTables kept({"MAIN_MENU_ITEMS", "ROLES_MENU_ACCESS", "DIRECTORIES", "SYS_SEQUENCES"});
  auto* w = OpenDocked<TfrmMenuDesigner>(u"TfrmMenuDesigner");
  ASSERT_NE(w, nullptr);
  const int docked = WindowsMan->Count();
  PickInNextMenu(QStringLiteral("Основной пункт меню"));
  qt_test::ClickOn(*w->btnNew);
  Activate();
  ASSERT_TRUE(w->pnlEdit->Visible()) << "the edit panel opens for the new entry";
  EXPECT_EQ(w->lEditType->Caption(), u"Добавление");
  ASSERT_TRUE(qt_test::PickFromList(*w->dleMENU_ITEM_TYPE_ID, QStringLiteral("Выход")));
  EXPECT_EQ(w->lValue->Caption(), u"Надпись");
  for (auto [edit, text] : {std::pair{static_cast<TControl*>(w->edtValue), QStringLiteral("Выход из программы")},
                            std::pair{static_cast<TControl*>(w->dleMAIN_MENU_ITEM_CAPTION), QStringLiteral("Выход")}}) {
    qt_test::ClickOn(*edit);
    qt_test::TypeText(qt_test::FocusWidgetOf(*edit), text);
  }
  qt_test::HoverOver(*w->grdRoles);
  ASSERT_TRUE(w->pnlRoles->Visible());
  qt_test::ClickOn(*w->btnAddRole);
  QAbstractItemView* roles = qt_test::ItemViewOf(*w->grdRoles);
  ASSERT_NE(roles, nullptr);
  ASSERT_EQ(roles->model()->rowCount(), 1);
  ASSERT_TRUE(qt_test::PickInCell(*roles, roles->model()->index(0, 0), QStringLiteral("2")));
  EXPECT_EQ(roles->model()->data(roles->model()->index(0, 0)).toString(), QStringLiteral("Оператор"));
  auto* space = qobject_cast<QCheckBox*>(qtui::WidgetOf(*w->chkNEED_SPACE_BOOL));
  ASSERT_NE(space, nullptr);
  ASSERT_TRUE(space->isChecked());
  QTest::mouseClick(space, Qt::LeftButton, Qt::NoModifier, QPoint(8, space->height() / 2));
  Application->ProcessMessages();
  EXPECT_FALSE(w->chkNEED_SPACE_BOOL->Checked());
  Keep("admin-menu-designer-new-entry.png");

  qt_test::ClickOn(*w->btnSaveItem);
  EXPECT_FALSE(w->pnlEdit->Visible());
  const auto item = Stored("SELECT MAIN_MENU_ITEM_ID FROM MAIN_MENU_ITEMS WHERE MAIN_MENU_ITEM_VALUE = 'Выход из программы' "
                           "AND MENU_ITEM_TYPE_ID = 1 AND MAIN_MENU_ITEM_CAPTION = 'Выход' AND NEED_SPACE_BOOL = 0 AND "
                           "PARENT_MAIN_MENU_ITEM_ID IS NULL");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ROLES_MENU_ACCESS WHERE ROLE_ID = 2 AND MAIN_MENU_ITEM_ID = " + *item), 1);
  qt_test::ClickOn(*w->btnClose);
  EXPECT_EQ(WindowsMan->Count(), docked - 1) << "the close button closes the designer";
}


// An entry given a role under a submenu that does not show to that role: the submenu is given the
// role too, with a word saying so, or the entry could never be reached.
TEST_F(AdminInputOnScreen, ARoleGivenUnderASubmenuIsGivenToTheSubmenuToo) {
  const TKeptTables kept({"MAIN_MENU_ITEMS", "ROLES_MENU_ACCESS", "DIRECTORIES", "SYS_SEQUENCES"});
  ASSERT_EQ(Count("SELECT COUNT(*) FROM ROLES_MENU_ACCESS WHERE ROLE_ID = 2 AND MAIN_MENU_ITEM_ID = 19"), 0);
  auto* w = OpenDocked<TfrmMenuDesigner>(u"TfrmMenuDesigner");
  ASSERT_NE(w, nullptr);
  auto* tree = qobject_cast<QTreeView*>(qtui::WidgetOf(*w->dbt));
  ASSERT_NE(tree, nullptr);
  const QModelIndex admin = qt_test::RowShowing(*tree, 0, QStringLiteral("Администрирование"));
  ASSERT_TRUE(admin.isValid());
  ClickCell(*tree, admin);
  PickInNextMenu(QStringLiteral("Дочерний пункт меню"));
  qt_test::ClickOn(*w->btnNew);
  Activate();
  ASSERT_TRUE(w->pnlEdit->Visible());
  ASSERT_TRUE(qt_test::PickFromList(*w->dleMENU_ITEM_TYPE_ID, QStringLiteral("Выход")));
  qt_test::ClickOn(*w->edtValue);
  qt_test::TypeText(qt_test::FocusWidgetOf(*w->edtValue), QStringLiteral("Выйти из программы"));
  qt_test::HoverOver(*w->grdRoles);
  ASSERT_TRUE(w->pnlRoles->Visible());
  qt_test::ClickOn(*w->btnAddRole);
  QAbstractItemView* roles = qt_test::ItemViewOf(*w->grdRoles);
  ASSERT_NE(roles, nullptr);
  ASSERT_TRUE(qt_test::PickInCell(*roles, roles->model()->index(0, 0), QStringLiteral("2")));

  qt_test::TNextMessageBox box;
  qt_test::ClickOn(*w->btnSaveItem);
  EXPECT_FALSE(w->pnlEdit->Visible());
  const auto item = Stored("SELECT MAIN_MENU_ITEM_ID FROM MAIN_MENU_ITEMS WHERE MAIN_MENU_ITEM_VALUE = "
                           "'Выйти из программы' AND PARENT_MAIN_MENU_ITEM_ID = 19");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ROLES_MENU_ACCESS WHERE ROLE_ID = 2 AND MAIN_MENU_ITEM_ID = " + *item), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ROLES_MENU_ACCESS WHERE ROLE_ID = 2 AND MAIN_MENU_ITEM_ID = 19"), 1)
      << "the submenu shows to the role now";
  EXPECT_TRUE(box.Said().contains(QStringLiteral("«Администрирование»: «Оператор»"))) << box.Said().toStdString();

  // A second entry there with the same role finds the submenu given: no word then.
  ClickCell(*tree, qt_test::RowShowing(*tree, 0, QStringLiteral("Администрирование")));
  PickInNextMenu(QStringLiteral("Дочерний пункт меню"));
  qt_test::ClickOn(*w->btnNew);
  Activate();
  ASSERT_TRUE(qt_test::PickFromList(*w->dleMENU_ITEM_TYPE_ID, QStringLiteral("Выход")));
  qt_test::ClickOn(*w->edtValue);
  qt_test::TypeText(qt_test::FocusWidgetOf(*w->edtValue), QStringLiteral("Выйти ещё раз"));
  qt_test::HoverOver(*w->grdRoles);
  qt_test::ClickOn(*w->btnAddRole);
  roles = qt_test::ItemViewOf(*w->grdRoles);
  ASSERT_TRUE(qt_test::PickInCell(*roles, roles->model()->index(0, 0), QStringLiteral("2")));
  qt_test::TNextMessageBox none;
  qt_test::ClickOn(*w->btnSaveItem);
  EXPECT_TRUE(none.Said().isEmpty()) << none.Said().toStdString();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ROLES_MENU_ACCESS WHERE ROLE_ID = 2 AND MAIN_MENU_ITEM_ID = 19"), 1);
}

}  // namespace

#endif
