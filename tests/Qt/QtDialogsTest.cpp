// File dialogs as Qt dialogs answered by the user, and the screen cursor set from another thread.
#include "Platform/Vcl/Dialogs.h"
#include "QtTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
  } cases[] = {
      {true, 1, QStringLiteral("Реестр"), 0, QStringLiteral("Реестр.fp3")},
      {false, 2, QStringLiteral("Отчёт 1.fp3"), 1, QStringLiteral("Отчёт 1.fp3")},
      {true, 2, QString(), 1, QString()},
  };
  const QString shownFilters[] = {QStringLiteral("Отчеты (*.fp3)"), QStringLiteral("Все файлы (*.*)")};
  for (const TCase& c : cases) {
    std::unique_ptr<TOpenDialog> dialog = c.save ? std::make_unique<TSaveDialog>(nullptr) : std::make_unique<TOpenDialog>(nullptr);
    dialog->SetTitle(c.save ? u"Сохранить отчёт" : u"Открыть отчёт");
    dialog->SetFilter(filter);
    dialog->SetFilterIndex(c.filterIndex);
    dialog->SetDefaultExt(u"fp3");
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
