// The table designer drawn by the Qt backend on the offscreen platform, docked in the main window's
// panel as the program docks it; the pictures go to VESK_KEEP_PICTURES when it names a folder.

#ifdef VESK_ADMIN_ON_SCREEN

#include "TableDesignerFixture.h"

#include "Admin/RoleForm.h"

#include "../App/WindowStripOnScreen.h"
#include "../Qt/QtTestSupport.h"

#include <QCheckBox>
#include <QDialog>
#include <QTimer>
#include <QLineEdit>
#include <QToolButton>
#include <QAbstractItemView>
#include <QTest>

namespace {

using namespace admin_test;

class TableDesignerOnScreen : public TableDesignerFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    TableDesignerFixture::SetUp();
    main_->SetBounds(0, 0, 1100, 760);
    pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  }
  void TearDown() override {
    TableDesignerFixture::TearDown();
    if (!relogging_) qt_.reset();
  }
  // Another session on the same screen.
  void LogOnAs(const String& user) {
    relogging_ = true;
    TableDesignerFixture::LogOnAs(user);
    relogging_ = false;
  }
  bool relogging_ = false;
  void Keep(const std::string& name) {
    Application->ProcessMessages();
    QImage picture = qtui::Grab(*main_);
    EXPECT_FALSE(picture.isNull());
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(TableDesignerOnScreen, ContractsWithTheirFieldPanelsAndANewTable) {
  TfrmTable* d = OpenDesigner(demo::kContracts);
  ASSERT_NE(d, nullptr);
  Keep("admin-table-designer-contracts.png");
  // The field area takes what the header and the grids leave.
  EXPECT_EQ(d->sb->Top() + d->sb->Height(), d->Splitter->Top());
  EXPECT_LT(d->Splitter->Height(), 10);
  // The caption editor of the first field shows its text; the visibility box is a real check box.
  d->mdFields->First();
  const String id = TfrmTable::IdText(d->mdFields->FieldByName(u"Table_Field_ID")->AsFloat());
  auto* caption = qobject_cast<QLineEdit*>(qtui::WidgetOf(*dynamic_cast<TControl*>(d->FindComponent(u"edtFieldCaption_" + id))));
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->text().toStdU16String(), d->mdFields->FieldByName(u"Field_Caption")->AsString());
  auto* visible = qobject_cast<QCheckBox*>(qtui::WidgetOf(*dynamic_cast<TControl*>(d->FindComponent(u"ckVisible_" + id))));
  ASSERT_NE(visible, nullptr);
  EXPECT_FALSE(visible->styleSheet().isEmpty()) << "the plain square of the simple button style";

  TfrmTable* fresh = OpenDesigner(0);
  ASSERT_NE(fresh, nullptr);
  PostField(fresh, -5, u"NOTE_TEXT", 1, false);
  PostField(fresh, -6, u"SIGNED_AT", 3, false);
  PostField(fresh, -7, u"PAID_BOOL", 7, false);
  PostField(fresh, -8, u"TITLE", 9, true);
  fresh->btnAddRecordPreviewFieldClick(nullptr);
  Keep("admin-table-designer-new.png");
}

// "Новая ссылка" with the program's own list of tables: the designer waits for the double click on
// the contracts' row and opens the new link field's record form for that table.
TEST_F(TableDesignerOnScreen, NewLinkWaitsForTheTablePickedInTheList) {
  minder::SetPickerOpener(nullptr);
  TfrmTable* d = OpenDesigner(0);
  ASSERT_NE(d, nullptr);
  QString listed;
  bool picked = false;
  auto* answer = new QTimer(qApp);
  QObject::connect(answer, &QTimer::timeout, answer, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    answer->stop();
    listed = modal->windowTitle();
    for (QAbstractItemView* view : modal->findChildren<QAbstractItemView*>()) {
      if (!view->isVisible()) continue;
      for (int column = 0; column < view->model()->columnCount() && !picked; ++column) {
        const QModelIndex row = qt_test::RowShowing(*view, column, QStringLiteral("CONTRACTS"));
        if (!row.isValid()) continue;
        qt_test::DoubleClick(view->viewport(), view->visualRect(row).center());
        picked = true;
      }
    }
    if (!picked) modal->close();
  });
  answer->start(5);
  qt_test::ClickOn(*d->btnNewRefernce);
  Application->ProcessMessages();
  answer->stop();
  delete answer;
  EXPECT_TRUE(picked) << "no list of tables to pick from: " << listed.toStdString();
  TCustomForm* form = RecordForm(2);
  ASSERT_NE(form, nullptr) << "the picked table brought no link field";
  Keep("admin-table-designer-new-link.png");
  // The designer's tab beside the new field's, both readable.
  ASSERT_EQ(WindowsMan->Count(), 2);
  strip_test::ExpectEveryTabReadable(*WindowsMan);
  ClickSave(form);
  EXPECT_TRUE(Row(d, u"CONTRACT_ID"));
  EXPECT_EQ(d->mdTableReferences->RecordCount(), 1);
}

// A new field entered with the mouse and the keyboard in its record form: the data type is picked
// by name in its list and the group in the list of groups, and the row lands in the designer with
// their ids and the type's name as the list shows it.
TEST_F(TableDesignerOnScreen, ANewFieldsTypeAndGroupArePickedByName) {
  minder::SetPickerOpener(nullptr);
  TfrmTable* d = OpenDesigner(demo::kContracts);
  ASSERT_NE(d, nullptr);
  qt_test::ClickOn(*d->btnNewField);
  TCustomForm* form = RecordForm(2);
  ASSERT_NE(form, nullptr);
  auto editor = [form](const char16_t* name) { return dynamic_cast<TControl*>(form->FindComponent(name)); };
  for (const char16_t* id : {u"curDATA_TYPE_ID", u"curGROUP_ID"})
    EXPECT_EQ(editor(id), nullptr) << rtl::StringToUtf8(id) << ": a number box where a name belongs";
  TControl* type = editor(u"dleDATA_TYPE_ID");
  TControl* group = editor(u"bdtGROUP_ID");
  ASSERT_NE(type, nullptr);
  ASSERT_NE(group, nullptr);

  for (auto [name, text] : {std::pair{u"edtFIELD_NAME", QStringLiteral("remark")},
                            std::pair{u"edtFIELD_CAPTION", QStringLiteral("Примечание")}}) {
    QWidget* line = qt_test::FocusWidgetOf(*editor(name));
    ASSERT_NE(line, nullptr);
    QTest::mouseClick(line, Qt::LeftButton);
    qt_test::TypeText(line, text);
  }
  // Picked where the mouse finds the arrow on the window.
  ASSERT_EQ(qt_test::PickAtArrow(qtui::WidgetOf(*type), QStringLiteral("Строка")), "");
  auto* typeLine = qobject_cast<QLineEdit*>(qt_test::FocusWidgetOf(*type));
  ASSERT_NE(typeLine, nullptr);
  EXPECT_EQ(typeLine->text().trimmed(), QStringLiteral("Строка"));
  // The group's "..." docks the list of groups beside the form; a double click picks one.
  QToolButton* dots = nullptr;
  for (QToolButton* b : qtui::WidgetOf(*group)->findChildren<QToolButton*>())
    if (b->isVisible() && b->text() == QStringLiteral("…") && dots == nullptr) dots = b;
  ASSERT_NE(dots, nullptr);
  const int docked = WindowsMan->Count();
  QTest::mouseClick(dots, Qt::LeftButton);
  Application->ProcessMessages();
  ASSERT_EQ(WindowsMan->Count(), docked + 1) << "no list of groups";
  QModelIndex finance;
  QAbstractItemView* groups = nullptr;
  for (QAbstractItemView* view : qtui::WidgetOf(*Docked(docked))->findChildren<QAbstractItemView*>())
    for (int column = 0; view->isVisible() && column < view->model()->columnCount() && !finance.isValid(); ++column)
      if ((finance = qt_test::RowShowing(*view, column, QStringLiteral("Финансы"))).isValid()) groups = view;
  ASSERT_TRUE(finance.isValid()) << "the list shows the group by its name";
  qt_test::DoubleClick(groups->viewport(), groups->visualRect(finance).center());
  Application->ProcessMessages();
  EXPECT_EQ(WindowsMan->Count(), docked) << "the pick closes the list";
  auto* groupLine = qobject_cast<QLineEdit*>(qt_test::FocusWidgetOf(*group));
  ASSERT_NE(groupLine, nullptr);
  EXPECT_EQ(groupLine->text(), QStringLiteral("Финансы"));
  Keep("admin-table-designer-field-form.png");
  // Keys of other records show as the numbers they are, not as money.
  for (const char16_t* id : {u"curLINK_OBJECT_CLASS_ID", u"curLANG_RESOURCE_ID"}) {
    auto* key = qobject_cast<QLineEdit*>(qt_test::FocusWidgetOf(*editor(id)));
    ASSERT_NE(key, nullptr) << rtl::StringToUtf8(id);
    EXPECT_EQ(key->text(), QStringLiteral("0")) << rtl::StringToUtf8(id);
  }

  qt_test::ClickOn(*editor(u"btnSave"));
  ASSERT_TRUE(Row(d, u"REMARK"));
  EXPECT_EQ(Value(d->mdFields, u"Data_Type_ID") + u"/" + Value(d->mdFields, u"GROUP_ID") + u"/" +
                Value(d->mdFields, u"DATA_TYPE") + u"/" + Value(d->mdFields, u"GROUP"),
            u"1/1/Строка/Финансы");
  EXPECT_NE(d->FindComponent(u"edDefaultValue_" + TfrmTable::IdText(Number(d->mdFields, u"Table_Field_ID"))), nullptr)
      << "a text field's panel";
}

// A link field's form shows its fixed data type by name.
TEST_F(TableDesignerOnScreen, ALinkFieldsFormNamesItsDataType) {
  TfrmTable* d = OpenDesigner(0);
  ASSERT_NE(d, nullptr);
  TCustomForm* form = StartLink(d, demo::kContracts);
  ASSERT_NE(form, nullptr);
  Application->ProcessMessages();
  auto* type = dynamic_cast<TControl*>(form->FindComponent(u"dleDATA_TYPE_ID"));
  ASSERT_NE(type, nullptr);
  auto* line = qobject_cast<QLineEdit*>(qt_test::FocusWidgetOf(*type));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text().trimmed(), QStringLiteral("Число"));
}

// The designer's main path with the mouse and the keys on the contracts: a preview field added with
// the "+" over its grid, picked and given a prefix in its cells, a field's visibility box cleared,
// saved (the save closes the designer) and found stored.
TEST_F(TableDesignerOnScreen, APreviewFieldAndAFieldsVisibilityAreSavedWithTheMouse) {
  const TKeptTables kept({"TABLES", "TABLES_FIELDS", "RECORD_PREVIEW_FIELDS", "DIRECTORIES", "SYS_SEQUENCES"});
  TfrmTable* d = OpenDesigner(demo::kContracts);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(Row(d, u"PREMIUM"));
  const String premium = TfrmTable::IdText(Number(d->mdFields, u"Table_Field_ID"));
  const int previews = d->mdRecordPreviewFields->RecordCount();

  qt_test::HoverOver(*d->grdRecordPreviewFields);
  ASSERT_TRUE(d->pnlToolsRecordPreviewFields->Visible());
  qt_test::ClickOn(*d->btnAddRecordPreviewField);
  QAbstractItemView* view = qt_test::ItemViewOf(*d->grdRecordPreviewFields);
  ASSERT_NE(view, nullptr);
  const int row = view->model()->rowCount() - 1;
  ASSERT_EQ(row, previews);
  ASSERT_TRUE(qt_test::PickInCell(*view, view->model()->index(row, 0), qt_test::Q(premium)));
  qt_test::TypeInCell(*view, view->model()->index(row, 1), QStringLiteral(", премия "));

  auto* visible = qobject_cast<QCheckBox*>(qtui::WidgetOf(*dynamic_cast<TControl*>(d->FindComponent(u"ckVisible_" + premium))));
  ASSERT_NE(visible, nullptr);
  ASSERT_TRUE(visible->isChecked());
  QTest::mouseClick(visible, Qt::LeftButton, Qt::NoModifier, visible->rect().center());
  Application->ProcessMessages();
  EXPECT_FALSE(visible->isChecked());
  Keep("admin-table-designer-edited.png");

  TComponentWatch watch(d);
  qt_test::ClickOn(*d->btnSave);
  EXPECT_FALSE(watch.IsAlive()) << "the save closes the designer";
  const std::string field = rtl::StringToUtf8(premium);
  EXPECT_EQ(Stored("SELECT VISIBLE_BOOL FROM TABLES_FIELDS WHERE TABLE_FIELD_ID = " + field).value_or(""), "0");
  EXPECT_EQ(Stored("SELECT PREFIX || '/' || SEE_BY_ORDER_NUMBER FROM RECORD_PREVIEW_FIELDS WHERE TABLE_ID = 109 AND "
                   "TABLE_FIELD_ID = " + field).value_or(""),
            ", премия /" + std::to_string(previews + 1));
}

// "Таблицы" from the administration menu offers "+", and its click opens the designer on a new
// table.
TEST_F(TableDesignerOnScreen, TheListOfTablesMakesANewTableWithItsPlus) {
  TCustomForm* list = ShowList(kTablesTable, u"TABLES");
  ASSERT_NE(list, nullptr);
  auto* plus = dynamic_cast<TControl*>(list->FindComponent(u"btnNew"));
  ASSERT_NE(plus, nullptr) << "the list offers a new table";
  Keep("admin-tables-list.png");
  qt_test::ClickOn(*plus);
  Application->ProcessMessages();
  TfrmTable* fresh = NewestDocked<TfrmTable>([](const TfrmTable& f) { return f.TableId <= 0; });
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->edtTABLE_NAME->Text(), u"NEW_TABLE_NAME");
}

// A new table named in Kazakh in the designer, its field too, typed as the user types: saved, and
// after a new logon, the captions read letter for letter in the list of tables, the designer, the
// table pickers of the menu designer and the role editor, and the new table's own list, its title
// and its column's header.
TEST_F(TableDesignerOnScreen, AKazakhCaptionReadsWholeInEveryWindowAfterANewLogon) {
  const String caption = u"Полисы Қонаев-Ұлы";
  const String fieldCaption = u"Өтініш нөмірі";
  TfrmTable* d = OpenDesigner(0);
  ASSERT_NE(d, nullptr);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  auto type = [](TControl& edit, const String& text) {
    qt_test::ClickOn(edit);
    QWidget* line = qt_test::FocusWidgetOf(edit);
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    qt_test::TypeText(line, qt_test::Q(text));
    QTest::keyClick(line, Qt::Key_Tab);
    Application->ProcessMessages();
  };
  type(*d->edtTABLE_NAME, u"KAZAKH_POLICIES");
  type(*d->edtTABLE_CAPTION, caption);
  PostField(d, -100, u"CLAIM_NUMBER", 1, false);
  Application->ProcessMessages();
  auto* fieldEdit = dynamic_cast<TControl*>(d->FindComponent(u"edtFieldCaption_" + TfrmTable::IdText(-100)));
  ASSERT_NE(fieldEdit, nullptr);
  type(*fieldEdit, fieldCaption);
  {
    // The first save of a new table says it needs a right and a menu item.
    qt_test::TEveryMessageBox told;
    qt_test::ClickOn(*d->btnSave);
    Application->ProcessMessages();
  }
  const std::optional<std::string> stored = Stored("SELECT TABLE_ID FROM TABLES WHERE TABLE_NAME = 'KAZAKH_POLICIES'");
  ASSERT_TRUE(stored.has_value()) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
  const double tableId = std::stod(*stored);
  EXPECT_EQ(Stored("SELECT TABLE_CAPTION FROM TABLES WHERE TABLE_ID = " + *stored), rtl::StringToUtf8(caption));
  EXPECT_EQ(Stored("SELECT FIELD_CAPTION FROM TABLES_FIELDS WHERE FIELD_NAME = 'CLAIM_NUMBER' AND TABLE_ID = " + *stored),
            rtl::StringToUtf8(fieldCaption));

  LogOnAs(u"admin");
  main_->SetBounds(0, 0, 1100, 760);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  qt_test::ShowActive(*main_);
  // What a window's list shows anywhere in its cells and headers.
  auto shows = [](TCustomForm& form, const String& text) {
    for (QAbstractItemView* view : qtui::WidgetOf(form)->findChildren<QAbstractItemView*>()) {
      QAbstractItemModel* model = view->model();
      if (model == nullptr) continue;
      for (int c = 0; c < model->columnCount(); ++c) {
        if (model->headerData(c, Qt::Horizontal).toString() == qt_test::Q(text)) return true;
        for (int r = 0; r < model->rowCount(); ++r)
          if (model->data(model->index(r, c)).toString() == qt_test::Q(text)) return true;
      }
    }
    return false;
  };
  auto newestList = [&](const String& name) -> TCustomForm* {
    for (int i = WindowsMan->Count() - 1; i >= 0; --i)
      if (WindowsMan->Items(i)->Form->Name() == name) return WindowsMan->Items(i)->Form;
    return nullptr;
  };
  // The list of tables.
  controller_.ShowTable(Request(kTablesTable, -1));
  Application->ProcessMessages();
  TCustomForm* tables = newestList(u"frmTABLES");
  ASSERT_NE(tables, nullptr);
  EXPECT_TRUE(shows(*tables, caption)) << "the list of tables";
  CloseAll();
  // The designer.
  d = OpenDesigner(tableId);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(qobject_cast<QLineEdit*>(qtui::WidgetOf(*d->edtTABLE_CAPTION))->text(), qt_test::Q(caption));
  ASSERT_TRUE(Row(d, u"CLAIM_NUMBER"));
  const String field = TfrmTable::IdText(Number(d->mdFields, u"Table_Field_ID"));
  auto* edit = dynamic_cast<TControl*>(d->FindComponent(u"edtFieldCaption_" + field));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(qobject_cast<QLineEdit*>(qtui::WidgetOf(*edit))->text(), qt_test::Q(fieldCaption));
  CloseAll();
  // The table pickers of the menu designer and the role editor.
  auto picks = [&](TDataSource* source) {
    TDataSet* rows = source != nullptr ? source->DataSet() : nullptr;
    return rows != nullptr && rows->Locate(u"Table_ID", Variant(tableId), {}) &&
           rows->FieldByName(u"Table_Caption")->AsString() == caption;
  };
  auto* menus = OpenWindow<TfrmMenuDesigner>(u"TfrmMenuDesigner");
  ASSERT_NE(menus, nullptr);
  menus->Timer->SetEnabled(false);
  EXPECT_TRUE(picks(menus->dsTables)) << "the menu designer";
  CloseAll();
  Open(Request(20, 2));
  auto* role = NewestDocked<TfrmRole>([](const TfrmRole& r) { return r.RoleId == 2; });
  ASSERT_NE(role, nullptr);
  EXPECT_TRUE(picks(role->dsTables)) << "the role editor";
  CloseAll();
  // The new table's own list: its title and its column.
  controller_.ShowTable(Request(tableId, -1));
  Application->ProcessMessages();
  TCustomForm* list = WindowsMan->Count() > 0 ? WindowsMan->Items(WindowsMan->Count() - 1)->Form : nullptr;
  ASSERT_NE(list, nullptr);
  EXPECT_NE(list->Caption().find(caption), String::npos) << rtl::StringToUtf8(list->Caption());
  EXPECT_TRUE(shows(*list, fieldCaption)) << "the list's column";
  Keep("admin-kazakh-table-list.png");
  CloseAll();
  // A record form of it: the field's label.
  Open(Request(tableId, 0));
  Application->ProcessMessages();
  TCustomForm* record = RecordForm(tableId);
  ASSERT_NE(record, nullptr);
  auto* label = dynamic_cast<TLabel*>(record->FindComponent(u"lCLAIM_NUMBER"));
  ASSERT_NE(label, nullptr);
  EXPECT_NE(label->Caption().find(fieldCaption), String::npos) << rtl::StringToUtf8(label->Caption());
}

}  // namespace

namespace {

using namespace admin_test;


class TableDesignerWalk : public TableDesignerOnScreen {
 protected:
  const TKeptTables kept_{{"TABLES", "TABLES_FIELDS", "TABLES_REFERENCES", "RECORD_PREVIEW_FIELDS", "DIRECTORIES",
                           "SYS_SEQUENCES", "TABLES_FIELDS_GROUPS"}};
  // Not in TearDown, which a new logon within the test runs too.
  ~TableDesignerWalk() override {
    for (const char* table : {"FLEET_BOATS", "FLEET_BARGES"}) Demo().db.Exec(std::string("DROP TABLE IF EXISTS ") + table);
  }
  // A new table of that name and caption in a designer opened from the list of tables.
  TfrmTable* NewTable(const QString& name, const QString& caption) {
    TfrmTable* d = OpenDesigner(0);
    if (d == nullptr) return nullptr;
    qt_test::ShowActive(*main_);
    qt_test::TypeOver(*d->edtTABLE_NAME, name);
    qt_test::TypeOver(*d->edtTABLE_CAPTION, caption);
    return d;
  }
  // "Новое поле", its name and caption typed in its form and "Сохранить" pressed there; what the
  // save said, empty when nothing.
  QString NewField(TfrmTable& d, const QString& name, const QString& caption) {
    qt_test::ClickOn(*d.btnNewField);
    TCustomForm* form = RecordForm(2);
    if (form == nullptr) return QStringLiteral("no field form");
    for (auto [editor, text] : {std::pair{u"edtFIELD_NAME", name}, std::pair{u"edtFIELD_CAPTION", caption}})
      qt_test::TypeOver(*dynamic_cast<TControl*>(form->FindComponent(editor)), text);
    if (std::string picked = qt_test::PickAtArrow(qtui::WidgetOf(*dynamic_cast<TControl*>(form->FindComponent(u"dleDATA_TYPE_ID"))),
                                                   QStringLiteral("Строка"));
        !picked.empty())
      return QString::fromStdString(picked);
    qt_test::TNextMessageBox box;
    qt_test::ClickOn(*dynamic_cast<TControl*>(form->FindComponent(u"btnSave")));
    return box.Said();
  }
  // The form of a field waiting with its name refused, or null.
  TCustomForm* FieldFormOpen() { return RecordForm(2); }
};

// A new table built with the mouse and the keys. A field named as another field is refused when
// its form is saved, naming that field, and its form stays to be renamed; a field added by mistake
// is taken back with "Удалить поле"; the saved table holds what the designer showed, can take
// records (its list offers "+"), and the designer says it needs a right and a menu item.
TEST_F(TableDesignerWalk, ANewTablesFieldsAreCheckedTakenBackAndItsRecordsCanBeAdded) {
  TfrmTable* d = NewTable(QStringLiteral("FLEET_BOATS"), QStringLiteral("Лодки парка"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(NewField(*d, QStringLiteral("BOAT_NAME"), QStringLiteral("Название")), QString());
  const QString refused = NewField(*d, QStringLiteral("boat_name"), QStringLiteral("Имя лодки"));
  EXPECT_TRUE(refused.contains(QStringLiteral("BOAT_NAME")) && refused.contains(QStringLiteral("«Название»")))
      << refused.toStdString();
  TCustomForm* form = FieldFormOpen();
  ASSERT_NE(form, nullptr) << "the form stays with what was typed";
  qt_test::TypeOver(*dynamic_cast<TControl*>(form->FindComponent(u"edtFIELD_NAME")), QStringLiteral("HULL"));
  {
    qt_test::TNextMessageBox renamed;
    qt_test::ClickOn(*dynamic_cast<TControl*>(form->FindComponent(u"btnSave")));
    EXPECT_TRUE(renamed.Said().isEmpty()) << renamed.Said().toStdString();
  }
  EXPECT_EQ(NewField(*d, QStringLiteral("MISTAKE"), QStringLiteral("Ошибка")), QString());
  EXPECT_EQ(Fields(d), (std::vector<String>{u"FLEET_BOATS_ID:6:0", u"BOAT_NAME:1:0", u"HULL:1:0", u"MISTAKE:1:0"}));

  // The field's caption clicked, then "Удалить поле": asked by its name, it goes.
  ASSERT_TRUE(Row(d, u"MISTAKE"));
  const String mistake = TfrmTable::IdText(Number(d->mdFields, u"Table_Field_ID"));
  qt_test::ClickOn(*dynamic_cast<TControl*>(d->FindComponent(u"edtFieldCaption_" + mistake)));
  QString asked;
  qt_test::AnswerNextBox(QStringLiteral("Да"), asked);
  qt_test::ClickOn(*d->btnDelField);
  EXPECT_TRUE(asked.contains(QStringLiteral("MISTAKE"))) << asked.toStdString();
  EXPECT_EQ(d->FindComponent(u"pnlField_" + mistake), nullptr) << "its panel is gone";
  EXPECT_EQ(Fields(d), (std::vector<String>{u"FLEET_BOATS_ID:6:0", u"BOAT_NAME:1:0", u"HULL:1:0"}));
  Keep("admin-table-designer-field-taken-back.png");

  QString told;
  qt_test::AnswerNextBox(QStringLiteral("ОК"), told);
  qt_test::ClickOn(*d->btnSave);
  EXPECT_TRUE(told.contains(QStringLiteral("права")) && told.contains(QStringLiteral("пункт меню"))) << told.toStdString();
  const auto table = Stored("SELECT TABLE_ID FROM TABLES WHERE TABLE_NAME = 'FLEET_BOATS'");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(Stored("SELECT group_concat(FIELD_NAME, ',') FROM (SELECT FIELD_NAME FROM TABLES_FIELDS WHERE TABLE_ID = " +
                   *table + " ORDER BY FIELD_ORDER_NUMBER)"),
            "FLEET_BOATS_ID,BOAT_NAME,HULL");
  EXPECT_EQ(Stored("SELECT USER_CAN_INSERT_BOOL || USER_CAN_UPDATE_BOOL || USER_CAN_DELETE_BOOL FROM TABLES WHERE "
                   "TABLE_ID = " + *table),
            "111");

  EXPECT_EQ(Stored("SELECT count(*) FROM sqlite_master WHERE name = 'FLEET_BOATS'"), "1") << "its storage is made";
  // After the next logon, its list offers "+".
  LogOnAs(u"admin");
  TCustomForm* list = nullptr;
  {
    qt_test::TEveryMessageBox said;
    list = ShowList(std::stod(*table), u"FLEET_BOATS");
    EXPECT_TRUE(said.Said().isEmpty()) << said.Said().join(QStringLiteral(" | ")).toStdString();
  }
  ASSERT_NE(list, nullptr);
  EXPECT_NE(list->FindComponent(u"btnNew"), nullptr) << "records can be added";
}

// A table made in the designer is deleted from the list of tables: the question names it and what
// goes with it, and its fields, links and storage go; a table that holds records stays, saying so.
TEST_F(TableDesignerWalk, ADesignedTableIsDeletedWithItsFieldsFromTheList) {
  TfrmTable* d = NewTable(QStringLiteral("FLEET_BARGES"), QStringLiteral("Баржи парка"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(NewField(*d, QStringLiteral("BARGE_NAME"), QStringLiteral("Название")), QString());
  qt_test::TNextMessageBox made;
  qt_test::ClickOn(*d->btnSave);
  const auto table = Stored("SELECT TABLE_ID FROM TABLES WHERE TABLE_NAME = 'FLEET_BARGES'");
  ASSERT_TRUE(table.has_value());
  Demo().db.Exec("INSERT INTO FLEET_BARGES (FLEET_BARGES_ID, BARGE_NAME) VALUES (1, 'Волга')");

  TCustomForm* list = ShowList(kTablesTable, u"TABLES");
  ASSERT_NE(list, nullptr);
  QAbstractItemView* rows = nullptr;
  QModelIndex barges;
  for (QAbstractItemView* view : qtui::WidgetOf(*list)->findChildren<QAbstractItemView*>())
    for (int column = 0; view->isVisible() && column < view->model()->columnCount() && !barges.isValid(); ++column)
      if ((barges = qt_test::RowShowing(*view, column, QStringLiteral("Баржи парка"))).isValid()) rows = view;
  ASSERT_TRUE(barges.isValid()) << "the list shows the new table";
  // The row clicked, "−" pressed and "Да" answered: the question, then what else was said.
  auto remove = [&] {
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, rows->visualRect(barges).center());
    Application->ProcessMessages();
    qt_test::TEveryMessageBox boxes(QStringLiteral("Да"));
    qt_test::ClickOn(*dynamic_cast<TControl*>(list->FindComponent(u"btnDel")));
    Application->ProcessMessages();
    const QStringList said = boxes.Said();
    return std::pair{said.value(0), said.mid(1).join(QStringLiteral(" | "))};
  };
  auto [asked, refused] = remove();
  EXPECT_TRUE(asked.contains(QStringLiteral("«Баржи парка»")) && asked.contains(QStringLiteral("поля (2)")))
      << asked.toStdString();
  EXPECT_TRUE(refused.contains(QStringLiteral("есть записи (1)"))) << refused.toStdString();
  EXPECT_EQ(Count("SELECT count(*) FROM TABLES_FIELDS WHERE TABLE_ID = " + *table), 2) << "nothing went";

  Demo().db.Exec("DELETE FROM FLEET_BARGES");
  barges = qt_test::RowShowing(*rows, barges.column(), QStringLiteral("Баржи парка"));
  ASSERT_TRUE(barges.isValid());
  std::tie(asked, refused) = remove();
  EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
  EXPECT_EQ(Count("SELECT count(*) FROM TABLES WHERE TABLE_ID = " + *table), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM TABLES_FIELDS WHERE TABLE_ID = " + *table), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM TABLES_REFERENCES WHERE MASTER_TABLE_ID = " + *table + " OR FOREIGN_TABLE_ID = " +
                  *table),
            0);
  EXPECT_EQ(Count("SELECT count(*) FROM pragma_table_info('FLEET_BARGES')"), 0) << "its storage went";
}

// What is typed into a field's number editors and is no number is refused by the save as a record
// form refuses it, naming the field's row; nothing is saved and the designer stays.
TEST_F(TableDesignerWalk, ATypedTextThatIsNoNumberIsRefusedNamingTheField) {
  TfrmTable* d = OpenDesigner(demo::kContracts);
  ASSERT_NE(d, nullptr);
  qt_test::ShowActive(*main_);
  ASSERT_TRUE(Row(d, u"PREMIUM"));
  const String id = TfrmTable::IdText(Number(d->mdFields, u"Table_Field_ID"));
  auto* unique = dynamic_cast<TControl*>(d->FindComponent(u"seUniqueLevelPercent_" + id));
  ASSERT_NE(unique, nullptr);
  qt_test::TypeOver(*unique, QStringLiteral("12abc"));
  ForgetCalls();
  const TComponentWatch open(d);
  qt_test::TNextMessageBox box;
  qt_test::ClickOn(*d->btnSave);
  EXPECT_TRUE(box.Said().contains(QStringLiteral("\"% уник. поля «Страховая премия»\""))) << box.Said().toStdString();
  EXPECT_TRUE(box.Said().contains(QStringLiteral("12abc")) && box.Said().contains(QStringLiteral("не число")))
      << box.Said().toStdString();
  EXPECT_EQ(Calls("SetDirectoryItems") + Calls("SetTableRecords"), 0) << "nothing is sent";
  EXPECT_TRUE(open.IsAlive());
}

}  // namespace

#endif
