// The logon dialog drawn by the Qt backend on the offscreen platform, against its reference picture
// (VESK_UPDATE_PICTURES=1 writes it anew; VESK_KEEP_PICTURES=<folder> keeps what was drawn).

#ifdef VESK_WITH_QT

#include "UpdateTestSupport.h"

#include "../Qt/QtTestSupport.h"
#include "ConnectionsManager/LogonForm.h"

#include <QLabel>

TEST_F(ConnectionsManager, LogonDialogOnScreen) {
  qt_test::TQtSession qt;
  Application->SetTitle(u"Страхование: учет договоров (Сервер - \"Основной\")");
  {
    TfrmLogon form(nullptr);
    form.edtDistinguishedName->SetText(u"ivanova");
    form.edtPassword->SetText(u"пароль");
    form.btnAdditional->Click();
    form.Show();
    EXPECT_EQ(form.Caption(), u"Вход в систему (Сервер - \"Основной\")");
    // The title in the header is shown whole, on two lines if need be.
    auto* header = qobject_cast<QLabel*>(qtui::WidgetOf(*form.lblHeader));
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->wordWrap());
    EXPECT_GE(header->heightForWidth(header->width()), 0);
    EXPECT_LE(header->heightForWidth(header->width()), header->height());
    QImage picture = qtui::Grab(form);
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/logon.png");
    const char* dir = std::getenv("VESK_TEST_FIXTURES");
    const QString reference =
        QString::fromUtf8((std::string(dir ? dir : "tests/fixtures") + "/ConnectionsManager/logon.png").c_str());
    const qtui::TImageComparison c = qtui::CompareWithReference(picture, reference);
    EXPECT_TRUE(c.Matches(0.002)) << c.Differing << " of " << c.Total << " pixels differ";
  }
  Application->SetTitle(String());
}

// A window manager cuts a title wider than its window: the dialog is as wide as its caption in a
// title bar's bold with room for the bar's icon and buttons, whatever the server's name; its edits
// grow with it and its buttons keep to its right edge.
TEST_F(ConnectionsManager, LogonDialogIsWideEnoughForItsWholeTitle) {
  qt_test::TQtSession qt;
  for (const char16_t* server : {u"Основной", u"Демо-сервер - учебная база", u"Резервный сервер филиала в Караганде"}) {
    Application->SetTitle(u"ВЕСК: страховой учёт (Сервер - \"" + String(server) + u"\")");
    TfrmLogon form(nullptr);
    form.Show();
    QWidget* window = qtui::WidgetOf(form);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), qt_test::Q(u"Вход в систему (Сервер - \"" + String(server) + u"\")"));
    QFont bold = window->font();
    bold.setBold(true);
    EXPECT_GE(window->width(), QFontMetrics(bold).horizontalAdvance(window->windowTitle()) + 120)
        << window->windowTitle().toStdString();
    for (TControl* button : {static_cast<TControl*>(form.btnOk), static_cast<TControl*>(form.btnCancel)}) {
      const QWidget* w = qtui::WidgetOf(*button);
      EXPECT_LE(w->mapTo(window, QPoint(w->width(), 0)).x(), window->width());
    }
    const QWidget* cancel = qtui::WidgetOf(*form.btnCancel);
    EXPECT_GE(cancel->mapTo(window, QPoint(cancel->width(), 0)).x(), window->width() - 30) << "at the right edge";
    const QWidget* name = qtui::WidgetOf(*form.edtDistinguishedName);
    EXPECT_GE(name->mapTo(window, QPoint(name->width(), 0)).x(), window->width() - 30) << "the name's edit grows too";
  }
  Application->SetTitle(String());
}

// Real key presses on the shown dialog: Enter is OK, Escape is Cancel, wherever the focus is.
TEST_F(ConnectionsManager, LogonDialogTakesEnterAndEscapeOnScreen) {
  qt_test::TQtSession qt;
  struct Case {
    Qt::Key key;
    bool onName;
    TModalResult result;
  };
  for (const Case& c : {Case{Qt::Key_Return, false, mrOk}, Case{Qt::Key_Enter, true, mrOk},
                        Case{Qt::Key_Escape, false, mrCancel}, Case{Qt::Key_Escape, true, mrCancel}}) {
    TfrmLogon form(nullptr);
    form.edtDistinguishedName->SetText(u"ivanova");
    TWinControl* target = c.onName ? static_cast<TWinControl*>(form.edtDistinguishedName) : form.edtPassword;
    QTimer::singleShot(0, [&] {
      QWidget* window = qtui::WidgetOf(form);
      QApplication::setActiveWindow(window);
      target->SetFocus();
      QWidget* focused = QApplication::focusWidget();
      ASSERT_NE(focused, nullptr);
      QTest::keyClick(focused, c.key);
      if (form.ModalResult() == mrNone) form.SetModalResult(mrAbort);
    });
    EXPECT_EQ(form.ShowModal(), c.result) << c.key;
  }
}

#endif
