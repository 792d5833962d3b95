// The template window of spreadsheet reports on real widgets: its picture, and a double click on a
// field that puts the tag on the desktop's clipboard.
#include "../Report/XlsxReportData.h"
#include "Platform/Report/FlexCelReport.h"
#include "Platform/Report/FlexCelTemplateEditor.h"
#include "Platform/Vcl/StdCtrls.h"
#include "QtTestSupport.h"

#include <QClipboard>
#include <QLabel>
#include <QListWidget>

#include <gtest/gtest.h>

TEST(Qt, SpreadsheetTemplateWindowShowsTagsAndCopiesOneOnDoubleClick) {
  qt_test::TQtSession qt;
  xlsx_test::TReportData data;
  TFlexCelReport report;
  report.SetDataModule(&data.Module);
  TFlexCelTemplateEditor editor(nullptr, report);
  qt_test::ShowActive(editor);

  auto* list = qobject_cast<QListWidget*>(qtui::WidgetOf(*editor.lbFields));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 14);
  const QRect holder = list->visualItemRect(list->item(2));
  // As a mouse does it: a click, then the double click.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, holder.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, holder.center());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("<#FORM.HOLDER>"));
  auto* copied = qobject_cast<QLabel*>(qtui::WidgetOf(*editor.lblCopied));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->text(), QStringLiteral("Тег <#FORM.HOLDER> скопирован в буфер обмена."));

  const QImage picture = qtui::Grab(editor);
  if (const char* dir = std::getenv("VESK_PICTURES_DIR")) picture.save(QString::fromUtf8(dir) + "/xlsx-template-window.png");
  const qtui::TImageComparison same =
      qtui::CompareWithReference(picture, qt_test::FixturePath("xlsx-template-window.png"));
  EXPECT_TRUE(same.Matches(0.002)) << same.Differing << " of " << same.Total << " pixels differ";
}
