// The report preview as a Qt window: the page painted with QPainter, paging and zoom from the
// keyboard and the buttons, printing through the installed printer.
#include "Platform/Cx/dxBar.h"
#include "Platform/Qt/QtReport.h"
#include "Platform/Report/frxPreview.h"
#include "Platform/Vcl/UiScript.h"
#include "QtTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

frx::TPreparedDocument Pages() {
  frx::TPreparedDocument doc;
  frx::TFontSpec title;
  title.Size = 16;
  title.Bold = true;
  const int big = doc.AddFont(title);
  const int plain = doc.AddFont(frx::TFontSpec());
  for (int p = 1; p <= 3; ++p) {
    frx::TPreparedPage& page = doc.Pages.emplace_back();
    page.Texts.push_back({10, 18, big, u"Реестр договоров страхования"});
    page.Lines.push_back({10, 21, 199.97, 21, 0.4, 0});
    for (int r = 0; r < 20; ++r) {
      page.Rects.push_back({10, 25 + r * 8.0, 150, 8, 0.2, 0});
      page.Texts.push_back({11, 30.5 + r * 8.0, plain, u"Договор № " + IntToStr(p * 100 + r) + u" — Иванов И. И."});
    }
    page.Texts.push_back({170, 287, plain, u"стр. " + IntToStr(p) + u" из 3"});
  }
  return doc;
}

QString LabelText(TLabel* label) { return qt_test::Q(label->Caption()); }

}  // namespace

TEST(Qt, ReportPreviewPagesZoomsPrintsAndCloses) {
  qt_test::TQtSession qt;
  frx::TRecordingPrinter printer;
  frx::SetReportPrinter(&printer);
  TfrxReport report(nullptr);
  report.PreviewPages()->Document() = Pages();
  TfrxPreviewForm form(nullptr, report);
  qt_test::ShowActive(form);

  QImage picture = qtui::Grab(form);
  qtui::TImageComparison same = qtui::CompareWithReference(picture, qt_test::FixturePath("report-preview.png"));
  EXPECT_TRUE(same.Matches(0.002)) << same.Differing << " of " << same.Total << " pixels differ";
  EXPECT_EQ(LabelText(form.lblPage), QStringLiteral("Страница 1 из 3"));
  EXPECT_FALSE(form.btnPrior->Enabled());

  // The keys work wherever the focus is: first the page, then the button last clicked.
  ASSERT_EQ(QApplication::focusWidget(), qtui::WidgetOf(*form.View));
  auto key = [](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); };
  key(Qt::Key_PageDown);
  EXPECT_EQ(form.View->PageIndex(), 1);
  QTest::mouseClick(qtui::WidgetOf(*form.btnNext), Qt::LeftButton);
  EXPECT_EQ(form.View->PageIndex(), 2);
  EXPECT_EQ(LabelText(form.lblPage), QStringLiteral("Страница 3 из 3"));
  EXPECT_FALSE(form.btnNext->Enabled());
  key(Qt::Key_Home);
  EXPECT_EQ(form.View->PageIndex(), 0);
  key(Qt::Key_Plus);
  EXPECT_EQ(form.View->Zoom(), 1.25);
  EXPECT_EQ(LabelText(form.lblZoom), QStringLiteral("125 %"));
  QTest::mouseClick(qtui::WidgetOf(*form.btnZoomOut), Qt::LeftButton);
  QTest::mouseClick(qtui::WidgetOf(*form.btnZoomOut), Qt::LeftButton);
  EXPECT_EQ(form.View->Zoom(), 0.75);

  QTest::mouseClick(qtui::WidgetOf(*form.btnPrint), Qt::LeftButton);
  ASSERT_EQ(printer.Jobs.size(), 1u);
  EXPECT_EQ(printer.Jobs[0].Document.Pages.size(), 3u);

  key(Qt::Key_Escape);
  EXPECT_EQ(form.ModalResult(), mrClose);
  frx::SetReportPrinter(nullptr);
}

// Paper gets what the screen shows: the pages asked for, each at its own size, with their text.
TEST(Qt, ReportPrinterPutsThePagesOnPaper) {
  qt_test::TQtSession qt;
  frx::TPreparedDocument doc = Pages();
  doc.Pages[1].Width = 296.97;  // the second sheet lies landscape
  doc.Pages[1].Height = 209.97;
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("печать.pdf"));
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(file);
  ASSERT_TRUE(qtui::TQtReportPrinter::PrintPages(printer, doc, 2, 3));

  auto run = [](const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
  };
  const QString info = run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("2"), file});
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2")))) << info.toStdString();
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page\\s+1 size:\\s+842 x 595")))) << info.toStdString();
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page\\s+2 size:\\s+595 x 842")))) << info.toStdString();
  const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
  EXPECT_TRUE(text.contains(QStringLiteral("Реестр договоров страхования"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Договор № 219 — Иванов И. И."))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("стр. 3 из 3")));
  EXPECT_FALSE(text.contains(QStringLiteral("стр. 1 из 3")));
}

namespace {

// Sends a key as the keyboard does: to the widget that has the focus.
void PressKey(Qt::Key key) {
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr) << "a key with no widget to take it";
  QTest::keyClick(focus, key);
}

// Answers Qt's print dialog with Escape once it is up.
void EscapeNextPrintDialog(bool& seen) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, &seen] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal->windowTitle() != QStringLiteral("Печать")) return;
    timer->stop();
    timer->deleteLater();
    seen = true;
    QApplication::setActiveWindow(modal);
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : modal, Qt::Key_Escape);
  });
  timer->start(5);
}

}  // namespace

// The preview opened from a button and closed from inside its own handlers (Escape, the "Закрыть"
// button under the mouse) after paging, zooming and a cancelled print; the opener is a tool bar's
// button greyed out while it runs (its bar is rebuilt under the click) or a window's speed button
// that lets its window go before the preview shows. Widgets go only once the events that reach
// them return, so none of this touches freed memory (the sanitized tree runs it).
TEST(Qt, ReportPreviewOpenedAndClosedFromButtonHandlersTenTimesOver) {
  qt_test::TQtSession qt;
  ASSERT_EQ(frx::ReportPrinter(), &qtui::QtReportPrinter()) << "Qt's own print dialog, not a stand-in";
  TfrxReport report(nullptr);
  report.PreviewPages()->Document() = Pages();
  const struct {
    const char* name;
    bool closeWithMouse;
    bool openerGoes;
  } cases[] = {{"tool bar, Escape", false, false},
               {"tool bar, the close button", true, false},
               {"window let go, Escape", false, true},
               {"window let go, the close button", true, true}};
  for (const auto& c : cases) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round + 1));
      auto* host = new TForm(nullptr);
      const TComponentWatch hostAlive(host);
      host->SetBounds(40, 40, 400, 160);
      bool printDialogSeen = false;
      int pageSeen = -1;
      double zoomSeen = 0;
      const TNotifyEvent openReport([&](TObject*) {
        QTimer::singleShot(0, [&] {
          auto* preview = dynamic_cast<TfrxPreviewForm*>(Screen->ActiveForm());
          ASSERT_NE(preview, nullptr);
          QTest::mouseClick(qtui::WidgetOf(*preview->btnNext), Qt::LeftButton);
          QTest::mouseClick(qtui::WidgetOf(*preview->btnZoomIn), Qt::LeftButton);
          pageSeen = preview->View->PageIndex();
          zoomSeen = preview->View->Zoom();
          EscapeNextPrintDialog(printDialogSeen);
          QTest::mouseClick(qtui::WidgetOf(*preview->btnPrint), Qt::LeftButton);
          QApplication::setActiveWindow(qtui::WidgetOf(*preview));
          if (c.closeWithMouse)
            QTest::mouseClick(qtui::WidgetOf(*preview->btnClose), Qt::LeftButton);
          else
            PressKey(Qt::Key_Escape);
        });
        report.ShowPreparedReport();
      });
      QWidget* press = nullptr;
      if (c.openerGoes) {
        auto* open = new TSpeedButton(host);
        open->SetParent(host);
        open->SetBounds(20, 20, 160, 28);
        open->SetCaption(u"Открыть отчет");
        open->OnClick = TNotifyEvent([&](TObject* sender) {
          host->Release();
          openReport(sender);
        });
        qt_test::ShowActive(*host);
        press = qtui::WidgetOf(*open);
      } else {
        auto* manager = new TdxBarManager(host);
        auto* open = new TdxBarButton(host);
        open->SetBarManager(manager);
        open->SetCaption(u"Открыть отчет");
        open->SetPaintStyle(psCaptionGlyph);
        manager->Bars()->Add()->ItemLinks()->Add(open);
        open->OnClick = TNotifyEvent([&, open](TObject* sender) {
          open->SetEnabled(false);
          openReport(sender);
          open->SetEnabled(true);
        });
        qt_test::ShowActive(*host);
        for (QToolButton* b : qtui::WidgetOf(*host)->findChildren<QToolButton*>())
          if (b->text() == QStringLiteral("Открыть отчет") && b->isVisible()) press = b;
      }
      ASSERT_NE(press, nullptr);
      QTest::mouseClick(press, Qt::LeftButton);
      EXPECT_EQ(pageSeen, 1);
      EXPECT_EQ(zoomSeen, 1.25);
      EXPECT_TRUE(printDialogSeen);
      EXPECT_EQ(dynamic_cast<TfrxPreviewForm*>(Screen->ActiveForm()), nullptr) << "the preview is closed";
      Application->ProcessMessages();
      EXPECT_EQ(hostAlive.IsAlive(), !c.openerGoes);
      if (hostAlive.IsAlive()) delete host;
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
}

// A prepared report opened from its file in the preview: the page list, the search, the save as
// .fp3, and both PDFs from the export menu, each through the window's own buttons and keys.
TEST(Qt, ReportPreviewOpensFindsSavesAndExportsAPreparedReport) {
  qt_test::TQtSession qt;
  QTemporaryDir dir;
  auto path = [&dir](const char* name) { return qt_test::S(dir.filePath(QString::fromUtf8(name))); };
  {
    frx::TfrxPreviewPages pages;
    pages.Document() = Pages();
    pages.SaveToFile(path("реестр.fp3"));
  }
  vcl::TUiScript ui;
  TfrxPreviewForm form(nullptr);
  qt_test::ShowActive(form);
  EXPECT_EQ(LabelText(form.lblPage), QStringLiteral("Нет страниц"));

  ui.ChooseFile(path("реестр.fp3"));
  QTest::mouseClick(qtui::WidgetOf(*form.btnOpen), Qt::LeftButton);
  ASSERT_EQ(form.View->PageCount(), 3);
  EXPECT_TRUE(form.View->Document()->Pages.empty());  // read from the file page by page
  EXPECT_EQ(LabelText(form.lblPage), QStringLiteral("Страница 1 из 3"));
  EXPECT_EQ(form.lbPages->Items()->Count(), 3);

  // A page chosen in the list is shown.
  auto* list = qobject_cast<QListWidget*>(qtui::WidgetOf(*form.lbPages));
  ASSERT_NE(list, nullptr);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
  EXPECT_EQ(form.View->PageIndex(), 1);

  // The text typed and Enter: the page it is on, marked; F3 goes on to the next.
  QTest::mouseClick(qtui::WidgetOf(*form.edFind), Qt::LeftButton);
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("319"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(form.View->PageIndex(), 2);
  EXPECT_GT(form.View->Found().Width, 0);
  EXPECT_EQ(form.lbPages->ItemIndex(), 2);
  const QImage found = qtui::Grab(form);
  if (const char* out = std::getenv("VESK_REPORT_PICTURES")) found.save(QString::fromUtf8(out) + QStringLiteral("/fp3-preview-found.png"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
  EXPECT_EQ(form.View->PageIndex(), 2);  // only there
  form.edFind->SetText(u"нет такого текста");
  QTest::mouseClick(qtui::WidgetOf(*form.btnFind), Qt::LeftButton);
  ASSERT_FALSE(ui.Texts().empty());
  EXPECT_EQ(ui.Texts().back(), u"Текст «нет такого текста» в отчете не найден.");

  // Saved as .fp3: the same pages.
  ui.ChooseFile(path("копия.fp3"));
  QTest::mouseClick(qtui::WidgetOf(*form.btnSave), Qt::LeftButton);
  frx::TfrxPreviewPages copy;
  copy.LoadFromFile(path("копия.fp3"));
  EXPECT_EQ(copy.Count(), 3);

  auto run = [](const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
  };
  // The export menu: a PDF as it is, then one that opens without a password and only prints.
  frx::SetOwnerPasswordSource({});
  ui.OnPopup([](TPopupMenu& menu) {
    EXPECT_FALSE(menu.Items()->Items(1)->Enabled());  // no owner password to lock it with
    menu.Items()->Items(0)->Click();
  });
  ui.ChooseFile(path("реестр.pdf"));
  QTest::mouseClick(qtui::WidgetOf(*form.btnExport), Qt::LeftButton);
  const QString text = run(QStringLiteral("pdftotext"), {dir.filePath(QStringLiteral("реестр.pdf")), QStringLiteral("-")});
  EXPECT_TRUE(text.contains(QStringLiteral("Договор № 219 — Иванов И. И."))) << text.toStdString();

  frx::SetOwnerPasswordSource([] { return String(u"пароль владельца"); });
  ui.OnPopup([](TPopupMenu& menu) { menu.Items()->Items(1)->Click(); });
  ui.ChooseFile(path("защищенный.pdf"));
  QTest::mouseClick(qtui::WidgetOf(*form.btnExport), Qt::LeftButton);
  frx::SetOwnerPasswordSource({});
  const QString info = run(QStringLiteral("pdfinfo"), {dir.filePath(QStringLiteral("защищенный.pdf"))});
  EXPECT_TRUE(info.contains(QStringLiteral("print:yes copy:no change:no addNotes:no algorithm:AES-256")))
      << info.toStdString() << rtl::StringToUtf8(ui.Texts().empty() ? String() : ui.Texts().back());
  EXPECT_TRUE(run(QStringLiteral("pdftotext"), {dir.filePath(QStringLiteral("защищенный.pdf")), QStringLiteral("-")})
                  .contains(QStringLiteral("стр. 3 из 3")));
}

// The outline of a document stands beside its pages as a tree; a click on a heading shows its page,
// again when it is clicked once more after paging away.
TEST(Qt, ReportPreviewOutlineLeadsToItsPages) {
  qt_test::TQtSession qt;
  TfrxReport report(nullptr);
  frx::TPreparedDocument doc = Pages();
  doc.Outline = {{u"Раздел 1", 0, 0, 0}, {u"Договор № 102", 1, 40, 1}, {u"Раздел 2", 2, 0, 0}};
  report.PreviewPages()->Document() = std::move(doc);
  TfrxPreviewForm form(nullptr, report);
  qt_test::ShowActive(form);
  ASSERT_TRUE(form.tvOutline->Visible());
  auto* tree = qobject_cast<QTreeWidget*>(qtui::WidgetOf(*form.tvOutline));
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
  QTreeWidgetItem* contract = tree->topLevelItem(0)->child(0);
  EXPECT_EQ(contract->text(0), QStringLiteral("Договор № 102"));
  EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("Раздел 2"));
  if (const char* out = std::getenv("VESK_REPORT_PICTURES"))
    qtui::Grab(form).save(QString::fromUtf8(out) + QStringLiteral("/preview-outline.png"));

  auto click = [tree](QTreeWidgetItem* item) {
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
  };
  click(tree->topLevelItem(1));
  EXPECT_EQ(form.View->PageIndex(), 2);
  EXPECT_EQ(LabelText(form.lblPage), QStringLiteral("Страница 3 из 3"));
  click(contract);
  EXPECT_EQ(form.View->PageIndex(), 1);
  QTest::mouseClick(qtui::WidgetOf(*form.btnFirst), Qt::LeftButton);
  EXPECT_EQ(form.View->PageIndex(), 0);
  click(contract);
  EXPECT_EQ(form.View->PageIndex(), 1);
}

