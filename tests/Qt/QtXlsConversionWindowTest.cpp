// The window of an Excel 97-2003 conversion on real widgets: its picture while LibreOffice (a
// stand-in that never ends) works, and a click on "Отмена" that stops the run at once.
#include "../Report/XlsxTestSupport.h"
#include "Platform/Report/XlsConversionWindow.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/StdCtrls.h"
#include "QtTestSupport.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

TEST(Qt, WorkbookConversionWindowShowsTheRunAndCancelsItOnAClick) {
  qt_test::TQtSession qt;
  xlsx_test::TTempDir dir;
  const std::string office = dir.File("soffice");
  xlsx_test::WriteFile(office, "#!/bin/sh\nexec sleep 30\n");
  ::chmod(office.c_str(), 0700);
  TForm main(nullptr);
  main.SetBounds(0, 0, 400, 300);
  main.Show();

  xlsx::TConvertOptions options;
  options.Program = rtl::Utf8ToString(office);
  QImage picture;
  QString text, time;
  bool mainEnabled = true;
  Application->SetProcessMessagesHook([&](int) {
    auto* window = dynamic_cast<TfrmWorkbookConversion*>(Screen->ActiveForm());
    if (window == nullptr || !picture.isNull()) return;
    window->tmrTime->OnTimer(window->tmrTime);
    picture = qtui::Grab(*window);
    text = qobject_cast<QLabel*>(qtui::WidgetOf(*window->lblText))->text();
    time = qobject_cast<QLabel*>(qtui::WidgetOf(*window->lblTime))->text();
    mainEnabled = qtui::WidgetOf(main)->isEnabled();
    auto* cancel = qobject_cast<QPushButton*>(qtui::WidgetOf(*window->btnCancel));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(xlsx::ConvertWorkbookShown(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), xlsx::TWorkbookKind::Xlsx,
                                          u"/home/user/Шаблоны/Реестр договоров.xls", options),
               EAbort);
  Application->SetProcessMessagesHook({});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(text, QStringLiteral("LibreOffice преобразует книгу «Реестр договоров.xls»…"));
  EXPECT_EQ(time, QStringLiteral("Прошло 0 с из 180 допустимых"));
  EXPECT_FALSE(mainEnabled) << "the other windows wait";
  EXPECT_TRUE(qtui::WidgetOf(main)->isEnabled());
  ASSERT_FALSE(picture.isNull());
  if (const char* pictures = std::getenv("VESK_PICTURES_DIR"))
    picture.save(QString::fromUtf8(pictures) + "/xls-conversion-window.png");
  EXPECT_GE(picture.width(), 400);
}
