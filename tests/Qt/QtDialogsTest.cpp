// File dialogs as Qt dialogs answered by the user, the drop-down editors' pop-ups, and the screen
// cursor set from another thread.
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Rtl/Threads.h"
#include "Utils/Data/MemData.h"
#include "QtTestSupport.h"

#include <QCalendarWidget>
#include <QDir>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using qt_test::Q;

// What the program asks of a file dialog is what the user sees; what the user chooses comes back
// (the default extension added), and a cancel leaves the name as it was.
TEST(Qt, FileDialogsAreQtDialogsAnsweredByTheUser) {
  qt_test::TQtSession qt;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile existing(dir.filePath(QStringLiteral("Отчёт 1.fp3")));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  const String filter = u"Отчеты (*.fp3)|*.fp3|Все файлы (*.*)|*.*";

  struct TCase {
    bool save;
    int filterIndex;
    QString typed;     // empty: the user cancels
    int chosenFilter;  // the filter the user picks (0: leaves it)
    QString expected;  // file name in the folder; empty: Execute is false
    const char16_t* defaultExt = u"fp3";
  } cases[] = {
      {true, 1, QStringLiteral("Реестр"), 0, QStringLiteral("Реестр.fp3")},
      {false, 2, QStringLiteral("Отчёт 1.fp3"), 1, QStringLiteral("Отчёт 1.fp3")},
      {true, 2, QString(), 1, QString()},
      // The program asks its extensions as patterns too: a name typed without one gets the extension.
      {true, 1, QStringLiteral("Полис"), 0, QStringLiteral("Полис.xlsx"), u"*.xlsx"},
      {true, 1, QStringLiteral("Реестр 2"), 0, QStringLiteral("Реестр 2.xls"), u"*.xls;*.fr3"},
  };
  const QString shownFilters[] = {QStringLiteral("Отчеты (*.fp3)"), QStringLiteral("Все файлы (*.*)")};
  for (const TCase& c : cases) {
    std::unique_ptr<TOpenDialog> dialog = c.save ? std::make_unique<TSaveDialog>(nullptr) : std::make_unique<TOpenDialog>(nullptr);
    dialog->SetTitle(c.save ? u"Сохранить отчёт" : u"Открыть отчёт");
    dialog->SetFilter(filter);
    dialog->SetFilterIndex(c.filterIndex);
    dialog->SetDefaultExt(c.defaultExt);
    dialog->SetInitialDir(qt_test::S(dir.path()));
    dialog->SetFileName(u"прежний.fp3");
    QString title, selectedFilter;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    qt_test::AnswerNextFileDialog([&](QFileDialog& d) {
      title = d.windowTitle();
      mode = d.acceptMode();
      selectedFilter = d.selectedNameFilter();
      if (c.chosenFilter != 0) d.selectNameFilter(d.nameFilters().at(c.chosenFilter - 1));
      if (c.typed.isEmpty()) return d.reject();
      d.selectFile(dir.filePath(c.typed));
      static_cast<QDialog&>(d).accept();  // as the dialog's own button does
    });
    bool chosen = dialog->Execute();
    EXPECT_EQ(title, c.save ? QStringLiteral("Сохранить отчёт") : QStringLiteral("Открыть отчёт"));
    EXPECT_EQ(mode, c.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    EXPECT_EQ(selectedFilter, shownFilters[c.filterIndex - 1]);
    EXPECT_EQ(chosen, !c.expected.isEmpty()) << c.typed.toStdString();
    EXPECT_EQ(Q(dialog->FileName()), c.expected.isEmpty() ? QStringLiteral("прежний.fp3") : dir.filePath(c.expected));
    EXPECT_EQ(dialog->FilterIndex(), chosen && c.chosenFilter != 0 ? c.chosenFilter : c.filterIndex);
  }
}

// With no folder given the dialog starts in the user's documents, and Qt's own buttons speak
// Russian; a message box is wide enough for its whole title.
TEST(Qt, FileDialogsStartInTheDocumentsAndSpeakRussian) {
  qt_test::TQtSession qt;
  TSaveDialog dialog(nullptr);
  dialog.SetFileName(u"реестр.xlsx");
  QString folder;
  QStringList buttons;
  qt_test::AnswerNextFileDialog([&](QFileDialog& d) {
    folder = d.directory().absolutePath();
    for (QAbstractButton* b : d.findChildren<QAbstractButton*>()) buttons << b->text();
    d.reject();
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(folder, QDir(qtui::DocumentsFolder()).absolutePath());
  EXPECT_NE(folder, QDir::currentPath());
  EXPECT_TRUE(buttons.contains(QStringLiteral("Отмена"))) << buttons.join(',').toStdString();

  const String title = u"Очень длинный заголовок окна сообщения, который не должен обрезаться рамкой окна";
  int width = 0;
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr) return;
    timer->stop();
    timer->deleteLater();
    width = box->width();
    for (QAbstractButton* b : box->findChildren<QAbstractButton*>()) b->click();
  });
  timer->start(5);
  Application->MessageBox(u"Готово.", title, MB_OK);
  EXPECT_GE(width, QFontMetrics(QApplication::font()).horizontalAdvance(qt_test::Q(title)));
}

// The loading thread sets Screen.Cursor: the GUI thread shows it once its loop runs, and the
// latest value wins; crDefault gives the windows their own cursors back.
TEST(Qt, ScreenCursorSetFromAnotherThreadShowsOnTheGuiThread) {
  qt_test::TQtSession qt;
  Screen->SetCursor(crHourGlass);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

  std::thread loader([] {
    Screen->SetCursor(crAppStart);
    Screen->SetCursor(crHandPoint);
  });
  loader.join();
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);  // not from that thread
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);

  std::thread([] { Screen->SetCursor(crDefault); }).join();
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

namespace {

QWidget* OpenPopup() {
  QWidget* popup = QApplication::activePopupWidget();
  return popup != nullptr && popup->isVisible() ? popup : nullptr;
}

}  // namespace

// The drop-down button opens the date editor's calendar and the lookup's list under the editor; a
// day or a row chosen by the user becomes the value through the editor (its change event once) and
// closes the pop-up; DroppedDown set by code opens and closes it too.
TEST(Qt, DropDownEditorsShowTheirCalendarAndList) {
  qt_test::TQtSession qt;
  TdxMemData regions(nullptr);
  for (auto [name, type] : {std::pair{u"ID", 0}, std::pair{u"Name", 1}}) {
    TField* f = type == 0 ? static_cast<TField*>(new TIntegerField(&regions)) : new TStringField(&regions);
    f->SetFieldName(name);
    if (type == 1) static_cast<TStringField*>(f)->SetSize(30);
    f->SetDataSet(&regions);
  }
  regions.Open();
  int id = 0;
  for (const char16_t* name : {u"Москва", u"Санкт-Петербург", u"Новосибирск"}) {
    regions.Append();
    regions.FieldByName(u"ID")->SetAsInteger(++id * 10);
    regions.FieldByName(u"Name")->SetAsString(name);
    regions.Post();
  }
  TDataSource source(nullptr);
  source.SetDataSet(&regions);

  TForm form(nullptr);
  form.SetClientWidth(300);
  form.SetClientHeight(100);
  auto* born = new TcxDateEdit(&form);
  born->SetParent(&form);
  born->SetBounds(8, 8, 150, 21);
  born->SetDate(EncodeDate(1975, 3, 14) + 0.5);
  auto* region = new TcxLookupComboBox(&form);
  region->SetParent(&form);
  region->SetBounds(8, 40, 200, 21);
  region->Properties()->SetListSource(&source);
  region->Properties()->SetKeyFieldNames(u"ID");
  region->Properties()->SetListFieldNames(u"Name");
  int dateChanges = 0, regionChanges = 0;
  born->Properties()->OnEditValueChanged = TNotifyEvent([&](TObject*) { ++dateChanges; });
  region->Properties()->OnEditValueChanged = TNotifyEvent([&](TObject*) { ++regionChanges; });
  qt_test::ShowActive(form);
  auto dropButton = [](TControl& edit) { return qtui::WidgetOf(edit)->findChildren<QToolButton*>().last(); };

  QTest::mouseClick(dropButton(*born), Qt::LeftButton);
  EXPECT_TRUE(born->DroppedDown());
  ASSERT_NE(OpenPopup(), nullptr);
  auto* calendar = OpenPopup()->findChild<QCalendarWidget*>();
  ASSERT_NE(calendar, nullptr);
  EXPECT_EQ(calendar->selectedDate(), QDate(1975, 3, 14));
  // Under the editor (the window system may shift it by the window's frame).
  EXPECT_LE((OpenPopup()->pos() - qtui::WidgetOf(*born)->mapToGlobal(QPoint(0, 21))).manhattanLength(), 4);
  emit calendar->clicked(QDate(1975, 3, 20));  // the user's click on a day
  EXPECT_EQ(born->Date(), EncodeDate(1975, 3, 20) + 0.5);
  EXPECT_EQ(dateChanges, 1);
  EXPECT_FALSE(born->DroppedDown());
  EXPECT_EQ(OpenPopup(), nullptr);
  EXPECT_EQ(static_cast<QLineEdit*>(qt_test::FocusWidgetOf(*born))->text(), QStringLiteral("20.03.1975"));

  QTest::mouseClick(dropButton(*region), Qt::LeftButton);
  ASSERT_NE(OpenPopup(), nullptr);
  auto* list = OpenPopup()->findChild<QTreeWidget*>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("Санкт-Петербург"));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->topLevelItem(1)).center());
  EXPECT_EQ(region->EditValue(), Variant(20));
  EXPECT_EQ(region->Text(), u"Санкт-Петербург");
  EXPECT_EQ(regionChanges, 1);
  EXPECT_EQ(OpenPopup(), nullptr);

  // Opened by code, closed by a click elsewhere (the pop-up closes itself) and by code.
  region->SetDroppedDown(true);
  ASSERT_NE(OpenPopup(), nullptr);
  EXPECT_EQ(OpenPopup()->findChild<QTreeWidget*>()->currentItem()->text(0), QStringLiteral("Санкт-Петербург"));
  OpenPopup()->close();
  EXPECT_FALSE(region->DroppedDown());
  born->SetDroppedDown(true);
  ASSERT_NE(OpenPopup(), nullptr);
  born->SetDroppedDown(false);
  EXPECT_EQ(OpenPopup(), nullptr);
  EXPECT_EQ(regionChanges, 1);

  // From the keyboard alone: Alt+Down or F4 opens, the arrows move in the list or month, Enter takes
  // the row or day, Escape closes without a change.
  QWidget* regionText = qtui::WidgetOf(*region)->focusProxy();
  regionText->setFocus();
  QTest::keyClick(regionText, Qt::Key_Down, Qt::AltModifier);
  ASSERT_NE(OpenPopup(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(region->EditValue(), Variant(30));
  EXPECT_EQ(regionChanges, 2);
  EXPECT_EQ(OpenPopup(), nullptr);
  regionText->setFocus();
  QTest::keyClick(regionText, Qt::Key_F4);
  ASSERT_NE(OpenPopup(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(OpenPopup(), nullptr);
  EXPECT_FALSE(region->DroppedDown());
  EXPECT_EQ(region->EditValue(), Variant(30));

  QWidget* bornText = qtui::WidgetOf(*born)->focusProxy();
  bornText->setFocus();
  QTest::keyClick(bornText, Qt::Key_F4);
  ASSERT_NE(OpenPopup(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(born->Date(), EncodeDate(1975, 3, 21) + 0.5);
  EXPECT_EQ(OpenPopup(), nullptr);
  // A read-only editor stays closed.
  region->Properties()->SetReadOnly(true);
  regionText->setFocus();
  QTest::keyClick(regionText, Qt::Key_F4);
  EXPECT_EQ(OpenPopup(), nullptr);
}

// A message box left open is no freeze: what other threads queue for the main thread (the freeze
// watchdog's probe among it) runs while the box waits for the user, as in any message loop of the
// program.
TEST(Qt, AMessageBoxLeftOpenServesTheMainThreadsQueue) {
  qt_test::TQtSession qt;
  std::atomic<bool> ran{false};
  bool ranInBox = false;
  std::thread worker;
  // Inside the box: a thread queues its work; the box stays until that work ran (or long enough to
  // tell it never will), then the user answers it.
  auto* watch = new QTimer(qApp);
  const auto opened = std::chrono::steady_clock::now();
  QObject::connect(watch, &QTimer::timeout, watch, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (!worker.joinable()) worker = std::thread([&ran] { TThread::Queue([&ran] { ran = true; }); });
    ranInBox = ran;
    if (!ran && std::chrono::steady_clock::now() - opened < std::chrono::seconds(3)) return;
    watch->stop();
    box->buttons().front()->click();
  });
  watch->start(10);
  Application->MessageBox(u"Оставлено открытым", u"Внимание", MB_OK);
  delete watch;
  worker.join();
  EXPECT_TRUE(ranInBox) << "the queued work ran while the box was open";
}
