// The search window of the clients, docked in the main window's panel and drawn by the Qt backend
// on the offscreen platform: both sheets and the link chooser's popup, against their reference
// pictures (VESK_UPDATE_PICTURES=1 writes them anew, VESK_KEEP_PICTURES=<folder> keeps what was
// drawn).

#include "SearchFixture.h"

#include "../Qt/QtTestSupport.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/DateUtils.h"
#include "Utils/Data/FieldValues.h"
#include "server/db/Sqlite.h"

#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QToolButton>

namespace selector_test {
namespace {

class SelectorSearchOnScreen : public SearchFixture {
 public:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    SearchFixture::SetUp();
  }
  void TearDown() override {
    SearchFixture::TearDown();
    qt_.reset();
  }
  void Check(const QImage& picture, const std::string& name) {
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
    const char* root = std::getenv("VESK_TEST_FIXTURES");
    const std::string path = std::string(root != nullptr ? root : "tests/fixtures") + "/Selector/" + name;
    const qtui::TImageComparison c = qtui::CompareWithReference(picture, QString::fromStdString(path));
    EXPECT_TRUE(c.Matches(0.002)) << name << ": " << c.Differing << " of " << c.Total << " pixels differ";
  }
  // The table's search docked in the main window, shown on a sheet and active for the keyboard.
  void ShowDocked(const String& table, const char16_t* sheet) {
    main_->SetBounds(0, 0, 1000, 720);
    pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
    OpenDocked(table);
    qt_test::ShowActive(*main_);
    Page(sheet);
    Application->ProcessMessages();
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

// A date typed into a condition whose switch is off switches it on and stays as typed: it neither
// vanishes nor turns into today, and the search asks for it.
TEST_F(SelectorSearchOnScreen, TypingIntoAConditionSwitchesItOn) {
  rtl::ManualClock clock(EncodeDate(2025, 6, 16) + 0.375);
  rtl::ScopedClock fixed(clock);
  main_->SetBounds(0, 0, 1000, 720);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  OpenDocked(u"CLIENTS");
  Page(u"StandartTabSheet");
  Application->ProcessMessages();
  QApplication::setActiveWindow(qtui::WidgetOf(*main_));
  auto* date = C<TcxDateEdit>(u"dtiBIRTH_DATE_Search");
  ASSERT_FALSE(Switch(u"BIRTH_DATE")->Checked());
  date->SetFocus();
  QApplication::processEvents();
  QWidget* line = qt_test::FocusWidgetOf(*date);
  ASSERT_EQ(QApplication::focusWidget(), line);
  qt_test::TypeText(line, QStringLiteral("01.02.1990"));
  QTest::keyClick(line, Qt::Key_Tab);
  Application->ProcessMessages();
  EXPECT_TRUE(Switch(u"BIRTH_DATE")->Checked());
  EXPECT_EQ(date->Date(), EncodeDate(1990, 2, 1));
  EXPECT_EQ(date->Text(), u"01.02.1990");
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
    qtui::Grab(*main_).save(QString::fromUtf8(keep) + QStringLiteral("/typed-condition.png"));
}

// Opens the combo box's list at its arrow and clicks the item of that text; false when no list
// opened or it had no such item.
bool ChooseKind(const TControl& kinds, const QString& text) {
  auto* box = qobject_cast<QComboBox*>(qtui::WidgetOf(kinds));
  if (box == nullptr || !box->isVisible()) return false;
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(box->width() - 6, box->height() / 2));
  Application->ProcessMessages();
  QWidget* popup = QApplication::activePopupWidget();
  if (popup == nullptr || !popup->isVisible()) return false;
  QAbstractItemView* list = box->view();
  const int at = box->findText(text);
  if (at < 0) return false;
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(list->model()->index(at, 0)).center());
  Application->ProcessMessages();
  return true;
}

// The kind of a switched-on row is chosen with the mouse in the box's list and changed with the
// arrow keys, on both sheets. On the simple sheet the kinds are those of the external systems while
// "Поиск во внешних системах" is ticked: its box opens with the mouse, offering equality alone,
// until it is unticked.
TEST_F(SelectorSearchOnScreen, AKindIsChosenWithTheMouseAndTheKeys) {
  main_->SetBounds(0, 0, 1000, 720);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  OpenDocked(u"CLIENTS");
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  TcxComboBox* simple = Kind(u"LAST_NAME_Simple");
  auto* box = qobject_cast<QComboBox*>(qtui::WidgetOf(*simple));
  ASSERT_NE(box, nullptr);
  // A click on the box of a row not yet switched on switches it on and opens the list.
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(box->width() / 3, box->height() / 2));
  Application->ProcessMessages();
  QWidget* popup = QApplication::activePopupWidget();
  ASSERT_NE(popup, nullptr) << "the box opens with the mouse";
  EXPECT_TRUE(Switch(u"LAST_NAME_Simple")->Checked());
  ASSERT_EQ(box->count(), 1) << "the external systems find by equality only";
  EXPECT_EQ(box->itemText(0), QStringLiteral("совпадение"));
  popup->close();
  Application->ProcessMessages();
  EXPECT_EQ(simple->ItemIndex(), 0);
  qt_test::ClickOn(*C<TcxCheckBox>(u"chkExtSearch"));
  ASSERT_FALSE(C<TcxCheckBox>(u"chkExtSearch")->Checked());

  Application->ProcessMessages();
  struct Case {
    const char16_t* page;
    const char16_t* row;
    QString chosen;
    int index;
  } cases[] = {{u"SimpleTabSheet", u"LAST_NAME_Simple", QStringLiteral("в начале"), 2},
               {u"StandartTabSheet", u"LAST_NAME", QStringLiteral("в конце"), 3},
               {u"StandartTabSheet", u"BIRTH_DATE", QStringLiteral("период"), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.row));
    Page(c.page);
    Application->ProcessMessages();
    if (!Switch(c.row)->Checked()) qt_test::ClickOn(*Switch(c.row));
    ASSERT_TRUE(Switch(c.row)->Checked());
    TcxComboBox* kinds = Kind(c.row);
    EXPECT_TRUE(ChooseKind(*kinds, c.chosen));
    EXPECT_EQ(kinds->ItemIndex(), c.index);
    QWidget* box = qtui::WidgetOf(*kinds);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Up);
    Application->ProcessMessages();
    EXPECT_EQ(kinds->ItemIndex(), c.index - 1) << "the arrow key takes the kind before";
  }
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
    qtui::Grab(*main_).save(QString::fromUtf8(keep) + QStringLiteral("/search-kinds.png"));
}

TEST_F(SelectorSearchOnScreen, ClientsBothSheetsAndTheLinkPopup) {
  rtl::ManualClock clock(EncodeDate(2025, 6, 16) + 0.375);
  rtl::ScopedClock fixed(clock);  // the date editors show today
  main_->SetBounds(0, 0, 1000, 720);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);  // the close button shows whole
  OpenDocked(u"CLIENTS");
  Application->ProcessMessages();
  Switch(u"LAST_NAME_Simple")->SetChecked(true);
  C<TcxTextEdit>(u"edtLAST_NAME_Simple")->SetText(u"Иванов");
  C<TcxButton>(u"btnSearch")->Click();
  Application->ProcessMessages();
  Check(qtui::Grab(*main_), "clients-search-simple.png");
  // Every found text shows whole: the columns fitted to their captions before the rows came
  // ("Физическ…") take the width of what was found.
  {
    auto* table = qtui::WidgetOf(*C<TControl>(u"grdMain"))->findChild<QTableView*>();
    ASSERT_NE(table, nullptr);
    QAbstractItemModel* model = table->model();
    ASSERT_GT(model->rowCount(), 0);
    const QFontMetrics fm(table->font());
    for (int column = 0; column < model->columnCount(); ++column)
      for (int row = 0; row < model->rowCount(); ++row) {
        const QString text = model->data(model->index(row, column)).toString();
        EXPECT_LE(fm.horizontalAdvance(text) + 6, table->columnWidth(column)) << text.toStdString();
      }
  }

  Page(u"StandartTabSheet");
  Switch(u"BIRTH_DATE")->SetChecked(true);
  Kind(u"BIRTH_DATE")->SetItemIndex(1);
  Switch(u"SETTLEMENT_ID")->SetChecked(true);
  Application->ProcessMessages();
  Check(qtui::Grab(*main_), "clients-search-standard.png");

  auto* edit = C<TcxButtonEdit>(u"bdtLinkSearch");
  selector_->LinkSearchButtonClick(edit, 0);
  Application->ProcessMessages();
  TCustomForm* popup = nullptr;
  for (int i = 0; i < Screen->FormCount(); ++i)
    if (Screen->Forms(i)->Name() == u"bdtLinkSearch") popup = Screen->Forms(i);
  ASSERT_NE(popup, nullptr);
  // The popup is a window of its own: drawn over the main window where it stands.
  QImage picture = qtui::Grab(*main_);
  {
    QPainter painter(&picture);
    const TPoint at = edit->ClientToScreen(TPoint{0, 0});
    const TPoint origin = main_->ClientToScreen(TPoint{0, 0});
    painter.drawImage(at.X - origin.X, at.Y - origin.Y + edit->Height(), qtui::Grab(*popup));
  }
  Check(picture, "clients-search-link-popup.png");
}

// What the rows and the toolbar say is read whole on the screen's font: the kinds of a box, each line
// of a switch's caption, and the close button inside the window.
TEST_F(SelectorSearchOnScreen, TextsAndButtonsShowWhole) {
  main_->SetBounds(0, 0, 1000, 720);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  OpenDocked(u"CLIENTS");
  Application->ProcessMessages();
  int boxes = 0, switches = 0;
  for (int i = 0; i < W()->ComponentCount(); ++i) {
    auto* control = dynamic_cast<TControl*>(W()->Components(i));
    if (control == nullptr) continue;
    const String name = control->Name();
    SCOPED_TRACE(rtl::StringToUtf8(name));
    if (name.rfind(u"pke", 0) == 0) {
      auto* box = qobject_cast<QComboBox*>(qtui::WidgetOf(*control));
      ASSERT_NE(box, nullptr);
      const QFontMetrics metrics(box->font());
      QStyleOptionComboBox option;
      option.initFrom(box);
      const QRect text = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
      for (int k = 0; k < box->count(); ++k)
        EXPECT_LE(metrics.horizontalAdvance(box->itemText(k)), text.width()) << box->itemText(k).toStdString();
      ++boxes;
    } else if (name.rfind(u"Enabled_", 0) == 0) {
      auto* sw = qobject_cast<QCheckBox*>(qtui::WidgetOf(*control));
      ASSERT_NE(sw, nullptr);
      const QFontMetrics metrics(sw->font());
      const int mark = sw->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, sw) +
                       sw->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, sw);
      for (const QString& line : sw->text().split(QLatin1Char('\n')))
        EXPECT_LE(metrics.horizontalAdvance(line) + mark, sw->width()) << line.toStdString();
      ++switches;
    }
  }
  EXPECT_GE(boxes, 10);
  EXPECT_GT(switches, 10);
  // What a row holds stands inside it: the editors a widened box pushed on too.
  for (const char16_t* sheet : {u"pnlAllSearchConditions", u"pnlAllSearchConditions_Simple"}) {
    auto* rows = C<TWinControl>(sheet);
    for (int r = 0; r < rows->ControlCount(); ++r) {
      auto* row = dynamic_cast<TWinControl*>(rows->Controls(r));
      if (row == nullptr || !row->Visible()) continue;
      for (int i = 0; i < row->ControlCount(); ++i) {
        const TControl* c = row->Controls(i);
        EXPECT_LE(c->Left() + c->Width(), row->Width()) << rtl::StringToUtf8(c->Name());
      }
      if (r > 0 && rows->Controls(r - 1)->Top() == row->Top()) {  // the next column's row
        EXPECT_GE(row->Left(), rows->Controls(r - 1)->Left() + rows->Controls(r - 1)->Width());
      }
    }
  }
  auto* close = C<TControl>(u"btnClose");
  const TPoint right = close->ClientToScreen(TPoint{close->Width(), close->Height()});
  const TPoint edge = main_->ClientToScreen(TPoint{main_->ClientWidth(), main_->ClientHeight()});
  EXPECT_LE(right.X, edge.X);
  EXPECT_LE(right.Y, edge.Y);
}

// The count under the list is drawn again on the screen when a search brings rows, not only when
// the window is next resized.
TEST_F(SelectorSearchOnScreen, TheFooterIsRedrawnAfterASearch) {
  struct TPaints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      count += e->type() == QEvent::Paint;
      return false;
    }
  } paints;
  vcl::SetDialogHost(&ui_);  // a message, if any, answered by the script
  main_->SetBounds(0, 0, 1000, 720);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  OpenDocked(u"CLIENTS");
  Switch(u"LAST_NAME_Simple")->SetChecked(true);
  C<TcxTextEdit>(u"edtLAST_NAME_Simple")->SetText(u"Иванов");
  C<TcxButton>(u"btnSearch")->Click();
  Application->ProcessMessages();
  QTableView* table = qtui::WidgetOf(*C<TcxGrid>(u"grdMain"))->findChild<QTableView*>();
  ASSERT_NE(table, nullptr);
  QWidget* footer = nullptr;  // the strip under the rows
  for (QWidget* child : table->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (child != table && !child->isHidden() && child->y() > table->y()) footer = child;
  ASSERT_NE(footer, nullptr);
  QTest::qWait(50);  // the window drawn as it stands
  footer->installEventFilter(&paints);
  C<TcxTextEdit>(u"edtLAST_NAME_Simple")->SetText(u"Иванова");
  C<TcxButton>(u"btnSearch")->Click();
  Application->ProcessMessages();
  QTest::qWait(50);
  footer->removeEventFilter(&paints);
  EXPECT_GT(paints.count, 0);
}

// Two clients found, the first clicked and the second added with Ctrl as a user chooses rows: both
// show chosen, and the merge button merges them.
TEST_F(SelectorSearchOnScreen, RowsChosenWithCtrlAreMerged) {
  Demo().db.Exec("CREATE TEMP TABLE c AS SELECT * FROM CLIENTS WHERE CLIENT_ID = 1001;"
                 "UPDATE c SET LAST_NAME = 'Двойникова', CLIENT_ID = 1961; INSERT INTO CLIENTS SELECT * FROM c;"
                 "UPDATE c SET CLIENT_ID = 1962; INSERT INTO CLIENTS SELECT * FROM c; DROP TABLE c;");
  main_->SetBounds(0, 0, 1000, 720);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  OpenDocked(u"CLIENTS");
  Switch(u"LAST_NAME_Simple")->SetChecked(true);
  C<TcxTextEdit>(u"edtLAST_NAME_Simple")->SetText(u"Двойникова");
  C<TcxButton>(u"btnSearch")->Click();
  Application->ProcessMessages();
  ASSERT_EQ(Results()->RecordCount(), 2);
  auto* grid = C<TcxGrid>(u"grdMain");
  auto* view = dynamic_cast<TcxGridTableView*>(grid->Views(0));
  QTableView* table = qtui::WidgetOf(*grid)->findChild<QTableView*>();
  ASSERT_NE(table, nullptr);
  qtui::Grab(*main_);  // drawn once, so the rows stand where the user sees them
  const auto click = [&](int row, Qt::KeyboardModifiers keys) {
    QTest::mouseClick(table->viewport(), Qt::LeftButton, keys, table->visualRect(table->model()->index(row, 1)).center());
    Application->ProcessMessages();
  };
  click(0, Qt::NoModifier);
  click(1, Qt::ControlModifier);
  EXPECT_EQ(view->Controller()->SelectedRecordCount(), 2);
  EXPECT_EQ(table->selectionModel()->selectedRows().size(), 2) << "both show chosen";
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) qtui::Grab(*main_).save(QString::fromUtf8(keep) + "/clients-two-chosen.png");
  click(0, Qt::NoModifier);
  EXPECT_EQ(view->Controller()->SelectedRecordCount(), 1) << "a plain click chooses one";
  click(1, Qt::ShiftModifier);
  ASSERT_EQ(view->Controller()->SelectedRecordCount(), 2);

  vcl::SetDialogHost(&ui_);  // the question answered by the script, not a box on the screen
  ui_.Answer(IDYES);
  C<TcxButton>(u"btnUnion")->Click();
  Application->ProcessMessages();
  EXPECT_EQ(ui_.Texts().back(), u"Вы уверены ?");
  EXPECT_EQ(Results()->RecordCount(), 1);
  EXPECT_EQ(table->model()->rowCount(), 1);
  EXPECT_EQ(serverdb::QueryInt(Demo().db, "SELECT count(*) FROM CLIENTS WHERE CLIENT_ID IN (1961, 1962)").value_or(-1), 1);
  Demo().db.Exec("DELETE FROM CLIENTS WHERE CLIENT_ID IN (1961, 1962)");
}

}  // namespace
}  // namespace selector_test

namespace selector_test {
namespace {

// The kind box of "Стандартный поиск" opens its list with a click on it, with F4 and with Alt+Down;
// a click on the box of a row not yet switched on switches the row on and opens the list.
TEST_F(SelectorSearchOnScreen, TheStandardKindBoxOpensWithTheMouseF4AndAltDown) {
  ShowDocked(u"CLIENTS", u"StandartTabSheet");
  struct Case {
    const char* what;
    const char16_t* row;
    bool switchedOn;
    int how;  // 0: a click on the box, 1: F4, 2: Alt+Down
  } cases[] = {{"click, row on", u"LAST_NAME", true, 0},     {"F4, row on", u"LAST_NAME", true, 1},
               {"Alt+Down, row on", u"LAST_NAME", true, 2},  {"click, row off", u"FIRST_NAME", false, 0},
               {"click, date row off", u"BIRTH_DATE", false, 0}, {"F4, date row on", u"BIRTH_DATE", true, 1},
               {"F4, row off", u"MIDDLE_NAME", false, 1},     {"Alt+Down, row off", u"PHONE", false, 2},
               {"F4, link row off", u"SETTLEMENT_ID", false, 1}, {"Alt+Down, link row on", u"SETTLEMENT_ID", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TcxCheckBox* sw = Switch(c.row);
    ASSERT_NE(sw, nullptr);
    if (sw->Checked() != c.switchedOn) qt_test::ClickOn(*sw);
    ASSERT_EQ(sw->Checked(), c.switchedOn);
    auto* box = qobject_cast<QComboBox*>(qtui::WidgetOf(*Kind(c.row)));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());
    if (c.how == 0) {
      QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(box->width() / 3, box->height() / 2));
    } else {
      // The keys go where the user's keys go: to the box that has the focus of the active window
      // (the closed list does not give the window back on a platform without a window manager).
      box->window()->windowHandle()->requestActivate();
      (void)QTest::qWaitForWindowActive(box->window(), 1000);
      box->setFocus();
      QApplication::processEvents();
      ASSERT_EQ(QApplication::focusWidget(), box);
      if (c.how == 1)
        QTest::keyClick(box, Qt::Key_F4);
      else
        QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
    }
    Application->ProcessMessages();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr) << "the list opens";
    EXPECT_TRUE(popup->isVisible());
    EXPECT_TRUE(sw->Checked()) << "the row is searched by what is chosen";
    popup->close();
    Application->ProcessMessages();
  }
}

}  // namespace
}  // namespace selector_test

namespace selector_test {
namespace {

// Types the text into the editor the user clicked, and leaves it with Tab, as a user does. The window
// is made the active one first: the offscreen platform gives no window back after a message.
void TypeInto(TcxCustomEdit& edit, const QString& text) {
  if (QWidget* widget = qtui::WidgetOf(edit)) QApplication::setActiveWindow(widget->window());
  edit.SetFocus();
  QApplication::processEvents();
  QWidget* line = qt_test::FocusWidgetOf(edit);
  ASSERT_NE(line, nullptr);
  if (auto* typed = qobject_cast<QLineEdit*>(line)) typed->selectAll();
  qt_test::TypeText(line, text);
  QTest::keyClick(line, Qt::Key_Tab);
  Application->ProcessMessages();
}

// A period whose end is no date (the 31st of February) is refused as a record form refuses it,
// naming the condition and why, and nothing is searched without its bound; the mended date is taken.
TEST_F(SelectorSearchOnScreen, AConditionThatIsNoValueIsRefusedAsAFormRefusesItAndAValueIsTaken) {
  rtl::ManualClock clock(EncodeDate(2025, 6, 16) + 0.375);
  rtl::ScopedClock fixed(clock);
  ShowDocked(u"CLIENTS", u"StandartTabSheet");
  qt_test::ClickOn(*Switch(u"BIRTH_DATE"));
  ASSERT_TRUE(ChooseKind(*Kind(u"BIRTH_DATE"), QStringLiteral("период")));
  TypeInto(*C<TcxDateEdit>(u"dtiBIRTH_DATE_Beg"), QStringLiteral("01.01.1990"));
  TypeInto(*C<TcxDateEdit>(u"dtiBIRTH_DATE_End"), QStringLiteral("31.02.1990"));
  const int searches = SearchCalls();
  {
    qt_test::TNextMessageBox box;
    qt_test::ClickOn(*C<TcxButton>(u"btnSearch"));
    Application->ProcessMessages();
    EXPECT_TRUE(box.Said().contains(QStringLiteral("Дата рождения по\": \"31.02.1990\" - не дата")))
        << box.Said().toStdString();
  }
  EXPECT_EQ(SearchCalls(), searches) << "nothing is searched without the bound";
  TypeInto(*C<TcxDateEdit>(u"dtiBIRTH_DATE_End"), QStringLiteral("31.12.1990"));
  {
    qt_test::TNextMessageBox box;
    qt_test::ClickOn(*C<TcxButton>(u"btnSearch"));
    Application->ProcessMessages();
    EXPECT_TRUE(box.Said().isEmpty()) << box.Said().toStdString();
  }
  ASSERT_NE(Results(), nullptr);
  EXPECT_EQ(Results()->RecordCount(),
            serverdb::QueryInt(Demo().db, "SELECT count(*) FROM CLIENTS WHERE BIRTH_DATE BETWEEN '1990-01-01' AND "
                                          "'1990-12-31 23:59:59'").value_or(-1));
}

// A number of the table a link leads to is a condition of its own: the contracts of a premium find
// their clients, though the premium alone weighs nothing among the contracts' own conditions.
TEST_F(SelectorSearchOnScreen, ANumberOfTheTableALinkLeadsToIsSearchedAlone) {
  ShowDocked(u"CLIENTS", u"StandartTabSheet");
  auto* chooser = C<TcxButtonEdit>(u"bdtLinkSearch");
  QWidget* box = qtui::WidgetOf(*chooser);
  ASSERT_NE(box, nullptr);
  auto* arrow = box->findChild<QToolButton*>();
  ASSERT_NE(arrow, nullptr);
  QTest::mouseClick(arrow, Qt::LeftButton);
  Application->ProcessMessages();
  TcxDBTreeList* tree = nullptr;
  for (int i = 0; i < Screen->FormCount(); ++i)
    if (TCustomForm* f = Screen->Forms(i); f->Name() == u"bdtLinkSearch" && f->Visible()) {
      tree = dynamic_cast<TcxDBTreeList*>(f->FindComponent(u"grdLinkSearch"));
      qt_test::ShowActive(*f);  // the window system gives the keys to the window that opened
    }
  ASSERT_NE(tree, nullptr) << "the links open";
  // The contracts whose client is the record: under the clients' own list.
  TDataSet* nodes = tree->DataController()->DataSet();
  double contracts = 0;
  {
    utils::CursorKeeper keep(nodes);
    for (nodes->First(); !nodes->Eof(); nodes->Next())
      if (nodes->FieldByName(u"Field_Name_View")->AsString() == u"Договоры страхования (Страхователь)")
        contracts = nodes->FieldByName(u"ID")->AsFloat();
  }
  ASSERT_NE(contracts, 0);
  QWidget* list = qtui::WidgetOf(*tree);
  ASSERT_NE(list, nullptr);
  QWidget* keys = qt_test::FocusWidgetOf(*tree);
  if (keys == nullptr) keys = list;
  auto focused = [&] { return tree->FocusedNode() != nullptr && tree->FocusedNode()->KeyValue().AsDouble() == contracts; };
  // Down the list, opening what is closed, as the user looks for the link.
  for (int i = 0; i < 100 && !focused(); ++i) {
    TcxTreeListNode* at = tree->FocusedNode();
    QTest::keyClick(keys, at != nullptr && at->HasChildren() && !at->Expanded() ? Qt::Key_Right : Qt::Key_Down);
    Application->ProcessMessages();
  }
  ASSERT_TRUE(focused()) << "the keys reach the contracts";
  QTest::keyClick(keys, Qt::Key_Return);
  Application->ProcessMessages();
  ASSERT_EQ(FindHookData(W())->SubTableID, GetTableId(u"CLIENTS")) << "the link is chosen";
  const Currency sum = Currency::FromScaled(
      serverdb::QueryInt(Demo().db, "SELECT PREMIUM FROM CONTRACTS ORDER BY CONTRACT_ID LIMIT 1").value_or(0));
  qt_test::ClickOn(*Switch(u"PREMIUM"));
  ASSERT_TRUE(Switch(u"PREMIUM")->Checked());
  TypeInto(*C<TcxCurrencyEdit>(u"curPREMIUM_Search"), qt_test::Q(CurrToStr(sum)));
  const int searches = SearchCalls();
  qt_test::TNextMessageBox box2;
  qt_test::ClickOn(*C<TcxButton>(u"btnSearch"));
  Application->ProcessMessages();
  EXPECT_TRUE(box2.Said().isEmpty()) << box2.Said().toStdString();
  EXPECT_EQ(SearchCalls(), searches + 1);
  ASSERT_NE(Results(), nullptr);
  EXPECT_EQ(Results()->RecordCount(),
            serverdb::QueryInt(Demo().db, "SELECT count(DISTINCT CLIENT_ID) FROM CONTRACTS WHERE PREMIUM = " +
                                              std::to_string(sum.Scaled())).value_or(-1));
}

// The insurance events are searched by their own fields on both sheets: the description the
// metadata marks for the simple search finds its events.
TEST_F(SelectorSearchOnScreen, TheEventsAreSearchedByTheirOwnFieldsOnBothSheets) {
  ShowDocked(u"INSURANCE_EVENTS", u"StandartTabSheet");
  for (const char16_t* row : {u"EVENT_TYPE_ID", u"EVENT_AT", u"SETTLEMENT_ID", u"DESCRIPTION"})
    EXPECT_NE(W()->FindComponent(u"Enabled_" + String(row)), nullptr) << rtl::StringToUtf8(row);
  ASSERT_NE(W()->FindComponent(u"Enabled_DESCRIPTION_Simple"), nullptr);
  Page(u"SimpleTabSheet");
  Application->ProcessMessages();
  TypeInto(*C<TcxTextEdit>(u"edtDESCRIPTION_Simple"), QStringLiteral("Залив"));
  ASSERT_TRUE(Switch(u"DESCRIPTION_Simple")->Checked());
  ASSERT_TRUE(ChooseKind(*Kind(u"DESCRIPTION_Simple"), QStringLiteral("в начале")));
  qt_test::ClickOn(*C<TcxButton>(u"btnSearch"));
  Application->ProcessMessages();
  ASSERT_NE(Results(), nullptr);
  const int expected =
      serverdb::QueryInt(Demo().db, "SELECT count(*) FROM INSURANCE_EVENTS WHERE DESCRIPTION LIKE 'Залив%'").value_or(-1);
  ASSERT_GT(expected, 0);
  EXPECT_EQ(Results()->RecordCount(), expected);
}

}  // namespace
}  // namespace selector_test
