// The report preview as a Qt window: the page painted with QPainter, paging and zoom from the
// keyboard and the buttons, printing through the installed printer.
#include "Platform/Qt/QtReport.h"
#include "Platform/Report/frxPreview.h"
#include "QtTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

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
