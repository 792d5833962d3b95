// System triggers on the offscreen platform: a check run as the user leaves a field, and a trigger's
// parameter dialog drawn by the Qt backend against its reference picture (VESK_UPDATE_PICTURES=1
// writes it anew, VESK_KEEP_PICTURES=<folder> keeps what was drawn).

#include "MinderFixture.h"
#include "TriggerTables.h"

#include "Forms/TriggerParameters.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "Utils/Metadata/MessageUtils.h"

#include <chrono>

#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QWindow>
#include <QtTest/QTest>
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"

#include "../Qt/QtTestSupport.h"

namespace {

using namespace minder_test;

class MinderTriggersOnScreen : public MinderFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    MinderFixture::SetUp();
  }
  void TearDown() override {
    MinderFixture::TearDown();
    qt_.reset();
  }
  void ExpectPicture(const QImage& picture, const std::string& name) {
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
    const char* root = std::getenv("VESK_TEST_FIXTURES");
    const std::string path = std::string(root != nullptr ? root : "tests/fixtures") + "/Minder/" + name;
    const qtui::TImageComparison c = qtui::CompareWithReference(picture, QString::fromStdString(path));
    EXPECT_TRUE(c.Matches(0.002)) << name << ": " << c.Differing << " of " << c.Total << " pixels differ";
  }
  // Runs the step inside the modal loop of the next dialog, once it shows. A modal window that is
  // no dialog of ours is waited past; one that stays past the watchdog is closed and the test fails,
  // so a wrong turn never hangs the run.
  static void InNextDialog(std::function<void(TCustomForm& dialog)> step) {
    auto* timer = new QTimer(qApp);
    const auto started = std::chrono::steady_clock::now();
    QObject::connect(timer, &QTimer::timeout, timer, [step, timer, started] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal != nullptr)
        for (int i = 0; i < Application->ComponentCount(); ++i)
          if (auto* dialog = dynamic_cast<TCustomForm*>(Application->Components(i));
              dialog != nullptr && qtui::WidgetOf(*dialog) == modal) {
            timer->stop();
            timer->deleteLater();
            step(*dialog);
            return;
          }
      if (std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) return;
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no dialog came; the modal window was "
                    << (modal != nullptr ? modal->metaObject()->className() + std::string(" \"") +
                                               modal->windowTitle().toStdString() + "\""
                                         : std::string("none"));
      if (modal != nullptr) modal->close();
      for (int i = 0; i < Application->ComponentCount(); ++i)
        if (auto* form = dynamic_cast<TCustomForm*>(Application->Components(i)); form != nullptr && form->Modal())
          form->SetModalResult(mrCancel);
    });
    timer->start(5);
  }
  // Sets OK on every tick while the dialog is the modal window, so that a result cleared by a close
  // still in progress is set again.
  static void PressOkUntilClosed(TCustomForm& dialog) {
    QPointer<QWidget> widget = qtui::WidgetOf(dialog);
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [widget, timer] {
      if (widget == nullptr || QApplication::activeModalWidget() != widget) {
        timer->stop();
        timer->deleteLater();
        return;
      }
      for (int i = 0; i < Application->ComponentCount(); ++i)
        if (auto* form = dynamic_cast<TCustomForm*>(Application->Components(i));
            form != nullptr && qtui::WidgetOf(*form) == widget)
          form->SetModalResult(mrOk);
    });
    timer->start(5);
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

// An IIN the server's check refuses, typed into a client's form: leaving the field tells it as a
// check, under the check's own caption, not as an error of the database.
TEST_F(MinderTriggersOnScreen, AServersCheckOfATypedIinIsToldUnderTheChecksCaption) {
  // The messages as the logon loads them.
  TMessageUtils messages(dm_->mdMESSAGES);
  MU = &messages;
  rtl::ScopeExit forget([] { MU = nullptr; });
  Open(Request(demo::kClients, 1001));
  ASSERT_EQ(WindowsMan->Count(), 1);
  auto* iin = dynamic_cast<TcxTextEdit*>(Docked()->FindComponent(u"edtIIN"));
  ASSERT_NE(iin, nullptr);
  qt_test::ShowActive(*main_);
  qt_test::ClickOn(*iin);
  QWidget* line = qt_test::FocusWidgetOf(*iin);
  ASSERT_NE(line, nullptr);
  QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
  qt_test::TypeText(line, QStringLiteral("12345"));
  const int calls = Calls("ExecInputCheckingTriggers");
  qt_test::TNextMessageBox box;
  QTest::keyClick(line, Qt::Key_Tab);
  Application->ProcessMessages();
  EXPECT_EQ(Calls("ExecInputCheckingTriggers"), calls + 1) << "leaving the field runs its check";
  EXPECT_EQ(box.Title(), QStringLiteral("Проверка данных"));
  EXPECT_TRUE(box.Said().contains(QStringLiteral("ИИН должен состоять из 12 цифр"))) << box.Said().toStdString();
}

TEST_F(MinderTriggersOnScreen, TheCloseCaseDialog) {
  Open(Request(demo::kInsuranceCases, 3001));
  ASSERT_EQ(WindowsMan->Count(), 1);
  TCustomForm* form = Docked();
  auto* button = dynamic_cast<TControl*>(form->FindComponent(u"btnUserButton7"));
  ASSERT_NE(button, nullptr);
  // Inside the dialog's modal loop: the date fixed (it starts as today), the picture taken, then
  // the dialog cancelled as the user does.
  bool drawn = false;
  InNextDialog([&](TCustomForm& dialog) {
    dynamic_cast<TcxDateEdit*>(dialog.FindComponent(u"datCLOSE_DATE"))->SetDate(45500);
    QApplication::processEvents();
    ExpectPicture(qtui::Grab(dialog), "close-case-dialog.png");
    drawn = true;
    dialog.SetModalResult(mrCancel);
  });
  EXPECT_FALSE(MinderOf(form)->ChangesTracer()->CheckTriggers(button, 10));
  EXPECT_TRUE(drawn);
}

// A dialog of a client parameter: the quick-search list under the edit, then the client taken.
TEST_F(MinderTriggersOnScreen, AClientParameterFoundByQuickSearch) {
  TTriggerTables tables;
  tables.AddTrigger(600, u"Выбор клиента");
  tables.AddParameter(600, u"CLIENT", 6, demo::kClients, u"Клиент");
  tables.AddParameter(600, u"NOTE", 1, 0, u"Примечание");
  bool drawn = false;
  InNextDialog([&](TCustomForm& dialog) {
    // Cancelled however the step ends, so that a failed check never leaves the loop running.
    struct TCancel {
      TCustomForm& Dialog;
      ~TCancel() { Dialog.SetModalResult(mrCancel); }
    } cancel{dialog};
    auto* edit = dynamic_cast<TcxButtonEdit*>(dialog.FindComponent(u"bdtCLIENT"));
    ASSERT_NE(edit, nullptr);
    edit->SetText(u"Ив");
    edit->KeyDown(VK_SPACE, TShiftState{ssCtrl});
    TCustomForm* list = nullptr;
    for (int f = 0; f < Screen->FormCount(); ++f)
      if (Screen->Forms(f)->FindComponent(u"grdFindedValues") != nullptr) list = Screen->Forms(f);
    ASSERT_NE(list, nullptr);
    list->SetHeight(160);
    QApplication::processEvents();
    ExpectPicture(qtui::Grab(*list), "client-parameter-quick-search.png");
    // The list opened inside the dialog's modal loop takes the mouse: a double click on a row
    // takes that client.
    QWidget* window = qtui::WidgetOf(*list);
    auto* rows = window->findChild<QTableView*>();
    ASSERT_NE(rows, nullptr);
    const QPoint at = rows->viewport()->mapTo(window, rows->visualRect(rows->model()->index(1, 0)).center());
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    Application->ProcessMessages();
    QApplication::processEvents();
    EXPECT_TRUE(edit->Properties()->ReadOnly()) << "the client is taken";
    ExpectPicture(qtui::Grab(dialog), "client-parameter-dialog.png");
    drawn = true;
  });
  AnsiString text;
  TPacker request(&text);
  EXPECT_FALSE(InputTriggerParameters(tables.Triggers.get(), tables.Parameters.get(), &request, 600));
  EXPECT_TRUE(drawn);
}

// Letters typed into a whole-number parameter stay as typed, framed in red; OK then keeps the dialog
// open with a beep and the focus in that editor, and the mended number is what is sent.
TEST_F(MinderTriggersOnScreen, LettersInANumberParameterAreRefusedNotSent) {
  TTriggerTables tables;
  tables.AddTrigger(601, u"Отсрочка");
  tables.AddParameter(601, u"DAYS", 5, 0, u"Дней");
  tables.AddParameter(601, u"NOTE", 1, 0, u"Примечание");
  int steps = 0;
  auto clickOk = [](TCustomForm& dialog) {
    auto* ok = dynamic_cast<TControl*>(dialog.FindComponent(u"btnSave"));
    ASSERT_NE(ok, nullptr);
    QWidget* button = qtui::WidgetOf(*ok);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
  };
  InNextDialog([&](TCustomForm& dialog) {
    ++steps;
    // A check that fails before OK is clicked cancels the dialog rather than leave its loop running.
    struct TCancelUnlessClicked {
      TCustomForm& Dialog;
      bool Clicked = false;
      ~TCancelUnlessClicked() {
        if (!Clicked) Dialog.SetModalResult(mrCancel);
      }
    } guard{dialog};
    auto* days = dynamic_cast<TcxSpinEdit*>(dialog.FindComponent(u"spnDAYS"));
    ASSERT_NE(days, nullptr);
    days->SetFocus();
    QApplication::processEvents();
    auto* typed = qobject_cast<QLineEdit*>(qt_test::FocusWidgetOf(*days));
    ASSERT_NE(typed, nullptr);
    typed->selectAll();
    qt_test::TypeText(typed, QStringLiteral("abc"));
    QApplication::processEvents();
    // What OK did is seen once the loop has looked at the dialog's result.
    InNextDialog([&, days](TCustomForm& again) {
      ++steps;
      struct TCancel {
        TCustomForm& Dialog;
        bool Done = false;
        ~TCancel() {
          if (!Done) Dialog.SetModalResult(mrCancel);
        }
      } cancel{again};
      EXPECT_EQ(&again, &dialog) << "the dialog stays";
      EXPECT_TRUE(days->TextRefused());
      EXPECT_EQ(days->Text(), u"abc") << "what was typed stays";
      QApplication::processEvents();
      EXPECT_EQ(again.ActiveControl(), days) << "the focus is back in the number";
      ExpectPicture(qtui::Grab(again), "number-parameter-refused.png");
      QLineEdit* line = qobject_cast<QLineEdit*>(qt_test::FocusWidgetOf(*days));
      ASSERT_NE(line, nullptr);
      line->selectAll();
      qt_test::TypeText(line, QStringLiteral("12"));
      QApplication::processEvents();
      // The mended text, as the editor takes it when its focus leaves.
      days->SetText(qt_test::S(line->text()));
      if (days->TextRefused()) return;
      cancel.Done = true;
      // This step may run inside the refused close's flash, whose end clears a result set now.
      PressOkUntilClosed(again);
    });
    guard.Clicked = true;
    clickOk(dialog);
  });
  // The refusal comes once the dialog's loop looks at OK, and says which parameter and why.
  qt_test::TNextMessageBox box;
  AnsiString text;
  TPacker request(&text);
  ASSERT_TRUE(InputTriggerParameters(tables.Triggers.get(), tables.Parameters.get(), &request, 601));
  EXPECT_EQ(steps, 2);
  EXPECT_TRUE(box.Said().contains(QStringLiteral("\"Дней\": \"abc\" - не число"))) << box.Said().toStdString();
  std::map<String, String> values;
  for (int n = 1; request.Exists(u"Parameter" + IntToStr(n) + u".Name"); ++n)
    values[request.GetString(u"Parameter" + IntToStr(n) + u".Name")] = request.GetString(u"Parameter" + IntToStr(n) + u".Value");
  EXPECT_EQ(values[u"DAYS"], u"12");
}

}  // namespace

namespace {

// The number button of a contract answers the keys of a focused button, not only the mouse.
TEST_F(MinderTriggersOnScreen, TheNumberButtonAnswersEnterAndSpace) {
  Open(Request(demo::kContracts, 2001));
  ASSERT_EQ(WindowsMan->Count(), 1);
  TCustomForm* form = Docked();
  main_->Show();
  QApplication::setActiveWindow(qtui::WidgetOf(*main_));
  auto* button = dynamic_cast<TWinControl*>(form->FindComponent(u"btnUserButton13"));
  auto* number = dynamic_cast<TcxTextEdit*>(form->FindComponent(u"edtCONTRACT_NUMBER"));
  ASSERT_NE(button, nullptr);
  ASSERT_NE(number, nullptr);
  ASSERT_TRUE(button->Enabled());
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
    SCOPED_TRACE(key);
    number->SetText(u"-");
    QWidget* w = qtui::WidgetOf(*button);
    w->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    QTest::keyClick(w, key);
    Application->ProcessMessages();
    EXPECT_NE(number->Text(), u"-");
  }
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
    qtui::Grab(*main_).save(QString::fromUtf8(keep) + "/contract-number-button.png");
}

}  // namespace
