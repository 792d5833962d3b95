// The three windows drawn by the Qt backend on the offscreen platform, docked in the main window's
// panel as the program docks them; the pictures go to VESK_KEEP_PICTURES when it names a folder.

#ifdef VESK_ADMIN_ON_SCREEN

#include "MiscAdminFixture.h"

#include "../Qt/QtTestSupport.h"

#include <QLineEdit>
#include <QTreeView>

namespace {

using namespace admin_test;

class MiscAdminOnScreen : public MiscAdminFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    MiscAdminFixture::SetUp();
    main_->SetBounds(0, 0, 1000, 700);
    pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  }
  void TearDown() override {
    MiscAdminFixture::TearDown();
    qt_.reset();
  }
  void Keep(const std::string& name) {
    Application->ProcessMessages();
    QImage picture = qtui::Grab(*main_);
    EXPECT_FALSE(picture.isNull());
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(MiscAdminOnScreen, TheDesignerWithItsEditPanel) {
  auto* d = OpenWindow<TfrmMenuDesigner>(u"TfrmMenuDesigner");
  ASSERT_NE(d, nullptr);
  d->dbt->FullExpand();
  d->dbt->SetFocusedNode(d->dbt->FindNodeByKeyValue(13));
  d->btnEditClick(nullptr);
  ASSERT_TRUE(d->pnlEdit->Visible());
  Keep("admin-menu-designer.png");
  auto* tree = qobject_cast<QTreeView*>(qtui::WidgetOf(*d->dbt));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->model()->index(0, 0).data().toString(), QString::fromUtf8("Страхование"));
}

TEST_F(MiscAdminOnScreen, TheSettlementsTreeEditsInPlace) {
  auto* w = OpenWindow<TfrmSettlements>(u"TfrmSettlements");
  ASSERT_NE(w, nullptr);
  // The editor keeps its text only while its window is active, as on a desktop.
  QWidget* top = qtui::WidgetOf(*main_);
  QApplication::setActiveWindow(top);
  (void)QTest::qWaitForWindowActive(top, 1000);
  w->dbt->SetFocus();
  w->dbt->SetFocusedNode(w->dbt->FindNodeByKeyValue(10));
  ASSERT_TRUE(w->dbt->ShowEditor());
  Application->ProcessMessages();
  auto* tree = qobject_cast<QTreeView*>(qtui::WidgetOf(*w->dbt));
  ASSERT_NE(tree, nullptr);
  auto* editor = qobject_cast<QLineEdit*>(tree->indexWidget(tree->currentIndex()));
  ASSERT_NE(editor, nullptr) << "the Qt editor is open on the focused node " << tree->currentIndex().isValid() << " "
                             << tree->currentIndex().row() << " " << tree->findChildren<QLineEdit*>().size() << " "
                             << int(tree->model()->flags(tree->currentIndex())) << " " << tree->isVisible() << " editing " << w->dbt->IsEditing() << " " << (w->dbt->FocusedColumn() ? rtl::StringToUtf8(w->dbt->FocusedColumn()->Name()) : std::string("none")) << " col " << tree->currentIndex().column();
  EXPECT_EQ(editor->text(), QString::fromUtf8("Караганда"));
  editor->setText(QString::fromUtf8("Караганда (город)"));
  Keep("admin-settlements-editing.png");
  // Enter takes the text into the row and saves it at once (the item delegate commits and closes
  // its editor); leaving the row then sends nothing more.
  ForgetCalls();
  emit tree->itemDelegate()->commitData(editor);
  emit tree->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
  Application->ProcessMessages();
  EXPECT_FALSE(w->dbt->IsEditing());
  EXPECT_EQ(Calls("SetDirectoryItems"), 1);
  EXPECT_EQ(Stored("SELECT SETTLEMENT FROM SETTLEMENTS WHERE SETTLEMENT_ID = 10").value_or(""), "Караганда (город)");
  ForgetCalls();
  w->dbt->SetFocusedNode(w->dbt->FindNodeByKeyValue(11));
  EXPECT_EQ(Calls("SetDirectoryItems"), 0);
  // Escape leaves the row as it was.
  ASSERT_TRUE(w->dbt->ShowEditor());
  w->dbt->SetEditingText(u"Не то");
  w->dbt->KeyDown(VK_ESCAPE, {});
  EXPECT_FALSE(w->dbt->IsEditing());
  EXPECT_EQ(w->dbt->FocusedNode()->Texts(0), u"Темиртау");
  EXPECT_EQ(admin::SharedTable(u"mddirSETTLEMENTS")->State(), dsBrowse);
  Keep("admin-settlements.png");
}

// The directories grouped by type, and their main path with the mouse and the keys: Enter and a
// double click open a directory's table, "Новый" makes a user directory through its record form,
// "Удалить" asks and deletes it but refuses a system one, "Закрыть" closes.
TEST_F(MiscAdminOnScreen, TheDirectoriesGroupedByTypeOpenMakeAndDelete) {
  auto* w = OpenWindow<TfrmDirectories>(u"TfrmDirectories");
  ASSERT_NE(w, nullptr);
  Keep("admin-directories.png");
  const TComponentWatch open(w);
  qt_test::ShowActive(*main_);
  QAbstractItemView* rows = qt_test::ItemViewOf(*w->grdDirectories);
  ASSERT_NE(rows, nullptr);
  const auto click = [rows](const QModelIndex& at) {
    ASSERT_TRUE(at.isValid());
    rows->scrollTo(at);
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, rows->visualRect(at).center());
    Application->ProcessMessages();
  };
  const auto closeOthers = [w] {
    for (int i = WindowsMan->Count() - 1; i >= 0; --i)
      if (WindowsMan->Items(i)->Form != w) WindowsMan->Items(i)->Form->Close();
    Application->ProcessMessages();
  };
  // A closed group opens with a click on it.
  if (const QModelIndex group = qt_test::CellShowing(*rows, QStringLiteral("▸ Справочник данных")); group.isValid())
    click(group);
  const QModelIndex agents = qt_test::CellShowing(*rows, QStringLiteral("Агенты"));
  click(agents);
  QTest::keyClick(rows, Qt::Key_Return);
  Application->ProcessMessages();
  EXPECT_EQ(WindowsMan->Count(), 2) << "Enter opens the agents";
  closeOthers();
  qt_test::DoubleClick(rows->viewport(), rows->visualRect(agents).center());
  Application->ProcessMessages();
  EXPECT_EQ(WindowsMan->Count(), 2) << "a double click opens the agents";
  closeOthers();

  // A table without a directory gets one; the list's own "Справочники" row stays as it was.
  const std::int64_t table = Count("SELECT TABLE_ID FROM TABLES WHERE TABLE_ID NOT IN (SELECT TABLE_ID FROM "
                                   "DIRECTORIES WHERE TABLE_ID IS NOT NULL) ORDER BY TABLE_ID LIMIT 1");
  const std::string own = "SELECT DIRECTORY_ID || '/' || DIRECTORY_TYPE_ID FROM DIRECTORIES WHERE TABLE_ID = " +
                          std::to_string(static_cast<std::int64_t>(admin::TableIdOfName(u"DIRECTORIES")));
  const std::string ownBefore = Stored(own).value_or("");
  ASSERT_FALSE(ownBefore.empty());
  {
    qt_test::TNextMessageBox refusal;
    qt_test::ClickOn(*w->btnNew);
    EXPECT_TRUE(refusal.Said().isEmpty()) << refusal.Said().toStdString();
  }
  ASSERT_EQ(WindowsMan->Count(), 2);
  TCustomForm* form = WindowsMan->Items(1)->Form;
  // The table is picked by its name in the list of tables.
  const QString name = QString::fromStdString(
      Stored("SELECT TABLE_CAPTION FROM TABLES WHERE TABLE_ID = " + std::to_string(table)).value_or(""));
  ASSERT_FALSE(name.isEmpty());
  EXPECT_EQ(form->FindComponent(u"curTABLE_ID"), nullptr) << "a number box where the table's name belongs";
  auto* tableEdit = dynamic_cast<TControl*>(form->FindComponent(u"dleTABLE_ID"));
  ASSERT_NE(tableEdit, nullptr);
  {
    // A directory without its table is refused and the form stays for the choice.
    ForgetCalls();
    qt_test::TNextMessageBox refusal;
    qt_test::ClickOn(*dynamic_cast<TControl*>(form->FindComponent(u"btnSave")));
    EXPECT_EQ(refusal.Said(), QStringLiteral("Не указано обязательное поле \"Таблица\"."));
    EXPECT_EQ(Calls("SetTableRecords"), 0);
    ASSERT_EQ(WindowsMan->Count(), 2);
  }
  ASSERT_TRUE(qt_test::PickFromList(*tableEdit, name));
  auto* tableLine = qobject_cast<QLineEdit*>(qt_test::FocusWidgetOf(*tableEdit));
  ASSERT_NE(tableLine, nullptr);
  EXPECT_EQ(tableLine->text().trimmed(), name);
  Keep("admin-directories-new.png");
  {
    qt_test::TNextMessageBox refusal;
    ForgetCalls();
    qt_test::ClickOn(*dynamic_cast<TControl*>(form->FindComponent(u"btnSave")));
    // The table goes as its number, with its name beside it for the list.
    const auto sent = Packets("SetTableRecords");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at(u"TABLE_ID") + u"|" + sent[0].at(u"TABLE"), IntToStr(table) + u"|" + qt_test::S(name));
    EXPECT_TRUE(refusal.Said().isEmpty()) << refusal.Said().toStdString();
  }
  EXPECT_EQ(WindowsMan->Count(), 1) << "the saved form closed";
  const std::int64_t made = Count("SELECT DIRECTORY_ID FROM DIRECTORIES WHERE DIRECTORY_TYPE_ID = 4 AND TABLE_ID = " +
                                  std::to_string(table));
  ASSERT_GT(made, 0) << "the typed table reached the server";
  EXPECT_EQ(Stored(own).value_or(""), ownBefore);
  Application->ProcessMessages();
  EXPECT_TRUE(qt_test::CellShowing(*rows, QStringLiteral("Справочники")).isValid()) << "still listed";
  // The new directory is listed under its table's name, as the server holds it.
  EXPECT_TRUE(qt_test::CellShowing(*rows, name).isValid()) << "the new directory's row shows " << name.toStdString();
  Keep("admin-directories-saved.png");

  // The new directory goes after the question, and only it.
  ASSERT_TRUE(w->dsDirectories->DataSet()->Locate(u"Directory_ID", Variant(static_cast<double>(made)), {}));
  Application->ProcessMessages();
  QString asked;
  qt_test::AnswerNextBox(QStringLiteral("Да"), asked);
  qt_test::ClickOn(*w->btnDelete);
  EXPECT_EQ(asked, QStringLiteral("Удалить справочник?\n\n«") + name + QStringLiteral("»"));
  EXPECT_EQ(Count("SELECT count(*) FROM DIRECTORIES WHERE DIRECTORY_ID = " + std::to_string(made)), 0);
  EXPECT_FALSE(w->dsDirectories->DataSet()->Locate(u"Directory_ID", Variant(static_cast<double>(made)), {}));
  EXPECT_EQ(Stored(own).value_or(""), ownBefore);

  click(qt_test::CellShowing(*rows, QStringLiteral("Агенты")));
  QString refused;
  qt_test::AnswerNextBox(QStringLiteral("ОК"), refused);
  qt_test::ClickOn(*w->btnDelete);
  EXPECT_EQ(refused, QStringLiteral("Нельзя удалять системный справочник"));

  qt_test::ClickOn(*w->btnClose);
  Application->ProcessMessages();
  EXPECT_FALSE(open.IsAlive());
}

}  // namespace

#endif
