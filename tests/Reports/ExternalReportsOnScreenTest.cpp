// The external reports window drawn by the Qt backend on the offscreen platform, docked in the main
// window's panel (VESK_KEEP_PICTURES=<folder> keeps what was drawn).

#include "ExternalReportsFixture.h"

#include "../Qt/QtTestSupport.h"

#include "Platform/Vcl/UiScript.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>

namespace {

using namespace external_test;

class ExternalReportsOnScreen : public ExternalReports {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    ExternalReports::SetUp();
  }
  void TearDown() override {
    ExternalReports::TearDown();
    qt_.reset();
  }
  std::unique_ptr<qt_test::TQtSession> qt_;

  // What the user went through in one click of «Отчет» with the mouse, made while the entry's record
  // form holds a name typed and not saved.
  struct TClick {
    String Said;               // the one message shown; empty for none
    long Longest = -1;         // the longest a Qt event posted to the window's thread waited, ms
    std::uint64_t Served = 0;  // how many of those it served while the call ran
    bool Cancelled = false;    // «Отмена» was on the screen, enabled, and clicked
    QString AfterCancel;       // what the call's window said once «Отмена» was clicked
    bool EditKept = false;     // the typed name is still in the open record form
    bool CallEnded = false;    // the call's window is gone
  };

  // The click, and a click with the mouse on the call window's «Отмена» once inCall says the library
  // is inside its call (none without inCall); atCall runs once when the call's window is up.
  // The entry's record form opened with the mouse and a name typed into it, not saved; then the
  // list again, with its button on the windows' strip. Null when the form has no name.
  TcxTextEdit* TypeUnsavedName(TfrmExternalReports* window, TCustomForm*& form) {
    qt_test::ClickOn(*window->btnEdit);
    EXPECT_EQ(WindowsMan->Count(), 2);
    form = Docked(1);
    auto* name = dynamic_cast<TcxTextEdit*>(form->FindComponent(u"edtREPORT_NAME"));
    if (name == nullptr) return nullptr;
    qt_test::ClickOn(*name);
    QWidget* line = qt_test::FocusWidgetOf(*name);
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    qt_test::TypeText(line, QStringLiteral("Убытки, еще не сохранено"));
    for (int i = 0; i < WindowsMan->Count(); ++i)
      if (WindowsMan->Items(i)->Form == window) qt_test::ClickOn(*WindowsMan->Items(i)->Edit);
    return name;
  }

  // The record form closed without saving, for the next case.
  void CloseUnsaved(TCustomForm* form) {
    if (!IsOpen(form)) return;
    vcl::TUiScript closing;
    closing.Answer(IDNO);
    form->Close();
    Application->ProcessMessages();
  }

  TClick ClickReport(TfrmExternalReports* window, const std::function<bool()>& inCall,
                     const std::function<void()>& atCall = {}) {
    TClick seen;
    TCustomForm* form = nullptr;
    TcxTextEdit* name = TypeUnsavedName(window, form);
    if (name == nullptr) {
      ADD_FAILURE() << "no name on the entry's form";
      return seen;
    }

    vcl::TUiScript ui;
    bool called = false;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
      TForm* call = reports::ExternalCallWindow();
      if (call == nullptr) return;
      if (!called && atCall) atCall();
      called = true;
      if (!inCall) return press.stop();
      if (!inCall()) return;
      auto* cancel = dynamic_cast<TControl*>(call->FindComponent(u"btnCancel"));
      QWidget* button = cancel != nullptr ? qtui::WidgetOf(*cancel) : nullptr;
      if (button == nullptr || !button->isVisible()) return;
      press.stop();
      seen.Cancelled = button->isEnabled();
      QTest::mouseClick(button, Qt::LeftButton);
      auto* text = dynamic_cast<TControl*>(call->FindComponent(u"lblText"));
      if (QWidget* label = text != nullptr ? qtui::WidgetOf(*text) : nullptr) seen.AfterCancel = label->property("text").toString();
    });
    press.start(5);
    TMainThreadWatch watch(
        [](std::function<void()> mark) { QMetaObject::invokeMethod(qApp, std::move(mark), Qt::QueuedConnection); });
    qt_test::ClickOn(*window->btnReport);
    watch.Stop();
    press.stop();
    seen.Longest = watch.Longest().count();
    seen.Served = watch.Served();
    if (ui.Shown().size() == 1) seen.Said = ui.Shown()[0].Request.Text;
    EXPECT_LE(ui.Shown().size(), 1u);
    seen.EditKept = IsOpen(form) && name->Text() == u"Убытки, еще не сохранено";
    seen.CallEnded = reports::ExternalCallWindow() == nullptr;
    CloseUnsaved(form);
    return seen;
  }
};

// The main path with the mouse: the report and its settings run from the buttons, the entry is
// renamed through its record form, and "Закрыть" closes the window.
TEST_F(ExternalReportsOnScreen, TheSampleReportRunsAndIsRenamedFromTheWindowsButtons) {
  struct Restore {
    ~Restore() { Demo().db.Exec("UPDATE EXTERNAL_REPORTS SET REPORT_NAME = 'Сводный отчет по убыткам' WHERE EXTERNAL_REPORT_ID = 1"); }
  } restore;
  main_->SetBounds(0, 0, 900, 500);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  TfrmExternalReports* window = Open();
  Application->ProcessMessages();
  QImage picture = qtui::Grab(*main_);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/external-reports.png");
  EXPECT_EQ(picture.width(), main_->ClientWidth());
  EXPECT_EQ(window->grdExternalReportsView->ViewData()->RowCount(), 1);
  // The buttons stand side by side, the close button at the right end, none cut off.
  // "Удалить" would do nothing: it is not shown.
  EXPECT_FALSE(window->btnDelete->Visible());
  const std::vector<TButton*> buttons = {window->btnNew, window->btnEdit, window->btnReport, window->btnReportSettings,
                                         window->btnClose};
  for (std::size_t i = 1; i < buttons.size(); ++i)
    EXPECT_LT(buttons[i - 1]->Left() + buttons[i - 1]->Width(), buttons[i]->Left()) << i;
  EXPECT_LE(window->btnClose->Left() + window->btnClose->Width(), window->pnlButtons->ClientWidth());
  EXPECT_GT(window->btnClose->Left() + window->btnClose->Width(), window->pnlButtons->ClientWidth() - 10);

  QWidget* report = qtui::WidgetOf(*window->btnReport);
  ASSERT_NE(report, nullptr);
  QTest::mouseClick(report, Qt::LeftButton);
  Application->ProcessMessages();
  EXPECT_EQ(LibraryCalls(), (std::vector<std::string>{"load losses", DataModuleCall(), "BuildLossReport " + Stores() + " 1",
                                               "unload losses"}));
  EXPECT_FALSE(Loaded("losses.so"));

  qt_test::ShowActive(*main_);
  QAbstractItemView* rows = qt_test::ItemViewOf(*window->grdExternalReports);
  ASSERT_NE(rows, nullptr);
  const QModelIndex entry = qt_test::CellShowing(*rows, QStringLiteral("Сводный отчет по убыткам"));
  ASSERT_TRUE(entry.isValid());
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, rows->visualRect(entry).center());
  qt_test::ClickOn(*window->btnReportSettings);
  EXPECT_EQ(LibraryCalls(), (std::vector<std::string>{"load losses", DataModuleCall(),
                                               "LossReportSettings " + FormsHandle() + " 1",
                                               "unload losses"}));

  qt_test::ClickOn(*window->btnEdit);
  ASSERT_EQ(WindowsMan->Count(), 2);
  TCustomForm* form = Docked(1);
  auto* name = dynamic_cast<TcxTextEdit*>(form->FindComponent(u"edtREPORT_NAME"));
  ASSERT_NE(name, nullptr);
  qt_test::ClickOn(*name);
  QWidget* line = qt_test::FocusWidgetOf(*name);
  QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
  qt_test::TypeText(line, QStringLiteral("Убытки за квартал"));
  auto* save = dynamic_cast<TControl*>(form->FindComponent(u"btnSave"));
  ASSERT_NE(save, nullptr);
  qt_test::ClickOn(*save);
  EXPECT_FALSE(IsOpen(form));
  serverdb::Statement stored(Demo().db, "SELECT REPORT_NAME FROM EXTERNAL_REPORTS WHERE EXTERNAL_REPORT_ID = 1");
  ASSERT_TRUE(stored.Step());
  EXPECT_EQ(stored.Text(0), "Убытки за квартал");
  Application->ProcessMessages();
  EXPECT_TRUE(qt_test::CellShowing(*rows, QStringLiteral("Убытки за квартал")).isValid()) << "the list shows the new name";
  picture = qtui::Grab(*main_);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/external-reports-renamed.png");

  const TComponentWatch open(window);
  qt_test::ClickOn(*window->btnClose);
  Application->ProcessMessages();
  EXPECT_FALSE(open.IsAlive());
}

// A long report shows its progress in the call's window, drawn while the library runs; a click on
// the drawn «Отмена» reaches the library at its next call.
TEST_F(ExternalReportsOnScreen, ALongReportIsCancelledWithTheDrawnCancelButton) {
  Install("misbehaving.so");
  SetEntry(u"misbehaving.so", u"LongReport", u"");
  TfrmExternalReports* window = Open();
  QImage drawn;
  QString shown;
  vcl::TUiScript ui;
  ui.OnModal([&](TCustomForm& call) {
    auto* text = dynamic_cast<TLabel*>(call.FindComponent(u"lblText"));
    ASSERT_NE(text, nullptr);
    for (int i = 0; i < 100000 && text->Caption() != u"Долгий отчет"; ++i) Application->ProcessMessages();
    QWidget* label = qtui::WidgetOf(*text);
    ASSERT_NE(label, nullptr);
    QCoreApplication::processEvents();
    shown = label->property("text").toString();
    drawn = qtui::Grab(call);
    auto* cancel = dynamic_cast<TControl*>(call.FindComponent(u"btnCancel"));
    ASSERT_NE(cancel, nullptr);
    QWidget* button = qtui::WidgetOf(*cancel);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
  });
  qt_test::ClickOn(*window->btnReport);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) drawn.save(QString::fromUtf8(keep) + "/external-report-progress.png");
  EXPECT_EQ(shown, QStringLiteral("Долгий отчет"));
  EXPECT_GT(drawn.width(), 300);
  EXPECT_EQ(ui.PendingSteps(), 0);
  EXPECT_TRUE(ui.Shown().empty());
  EXPECT_EQ(LibraryCalls(), (std::vector<std::string>{"progress 7, then table 7"}));
  EXPECT_EQ(reports::ExternalCallWindow(), nullptr);
}

// A library's message box is modal to the client's windows and stands above the call's window.
TEST_F(ExternalReportsOnScreen, ALibrarysMessageBoxStandsAboveTheCallsWindow) {
  Install("misbehaving.so");
  SetEntry(u"misbehaving.so", u"MessageReport", u"");
  TfrmExternalReports* window = Open();
  QString text;
  QWidget* owner = nullptr;
  QWidget* callWindow = nullptr;
  bool modal = false;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !text.isEmpty()) return;
    text = box->text();
    owner = box->parentWidget() != nullptr ? box->parentWidget()->window() : nullptr;
    modal = box->isModal();
    if (TForm* call = reports::ExternalCallWindow()) callWindow = qtui::WidgetOf(*call);
    QTest::keyClick(box, Qt::Key_Return);
  });
  look.start(5);
  qt_test::ClickOn(*window->btnReport);
  look.stop();
  EXPECT_EQ(text, QStringLiteral("Сообщение библиотеки"));
  EXPECT_TRUE(modal);
  ASSERT_NE(callWindow, nullptr);
  EXPECT_EQ(owner, callWindow) << "the box belongs to the call's window, above it";
  EXPECT_EQ(LibraryCalls(), (std::vector<std::string>{"message 0"}));
}

// A library's message of 10 MB arrives cut to what a window shows, in a field that scrolls: the
// box fits the screen with its button on it, and Enter closes it.
TEST_F(ExternalReportsOnScreen, ALibrarysLongMessageScrollsInABoxThatFitsTheScreen) {
  Install("misbehaving.so");
  SetEntry(u"misbehaving.so", u"LongMessageReport", u"");
  TfrmExternalReports* window = Open();
  QString shown;
  QRect box, button;
  bool labelShown = true;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !box.isNull()) return;
    box = dialog->geometry();
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      dialog->grab().save(QString::fromUtf8(keep) + "/external-report-long-message.png");
    if (auto* field = dialog->findChild<QPlainTextEdit*>(QStringLiteral("longText"))) shown = field->toPlainText();
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) labelShown = label->isVisible();
    if (!dialog->buttons().isEmpty()) {
      QAbstractButton* ok = dialog->buttons().front();
      button = QRect(ok->mapTo(dialog, QPoint(0, 0)), ok->size());
    }
    QTest::keyClick(dialog, Qt::Key_Return);
  });
  look.start(5);
  qt_test::ClickOn(*window->btnReport);
  look.stop();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Очень длинное сообщение библиотеки."))) << shown.left(100).toStdString();
  EXPECT_LE(shown.toUtf8().size(), 65536);
  EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
  EXPECT_FALSE(labelShown);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(box.height(), screen.height());
  EXPECT_LE(box.width(), screen.width());
  EXPECT_FALSE(button.isNull());
  EXPECT_LE(button.bottom(), box.height()) << "the box's button is on it";
  EXPECT_EQ(LibraryCalls(), (std::vector<std::string>{"long message 0"}));
}

// A library that leaves the process group the client made for it, or floods or forges its
// channel, or waits for a server that takes its time: the user clicks «Отмена» with the mouse where
// there is a call to cancel, the library is ended or told, the window's thread answers a posted
// event within a second throughout, and the typed name of the open record form stays, unsaved.
TEST_F(ExternalReportsOnScreen, CancelClickedOnTheCallsWindowEndsAWorkingAgainstLibraryWhileTheWindowAnswers) {
  Install("misbehaving.so");
  std::unique_ptr<TServerGate> gate;
  struct Case {
    const char* what;
    const char16_t* function;
    bool cancel;          // «Отмена» once the library is in its call
    bool server;          // the server holds the library's read until then
    unsigned grace, exit; // ms, short only for a library that never ends; 0: the program's own
    const char16_t* said; // within the message; null: none
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"leaves its group", u"LeaveGroupReport", true, false, 200, 0,
       u"не ответила на отмену за 1 с и была остановлена (сигнал 9 (SIGKILL))", {"left its group yes"}},
      {"leaves its group and closes its channel", u"LeaveGroupAndCloseReport", false, false, 0, 200,
       u"прервала обмен с программой, не вернувшись из функции отчета, и была остановлена (сигнал 9 (SIGKILL))",
       {"left its group yes"}},
      {"never reads the answers", u"FloodReport", false, false, 0, 0, u"нарушила обмен с программой и была остановлена",
       {"flooding"}},
      {"a length of 500 MB", u"ForgedLengthReport", false, false, 0, 0, u"нарушила обмен с программой и была остановлена",
       {"forging a length"}},
      {"waits for the server", u"ServerGoneReport", true, true, 0, 0, nullptr, {"waiting", "table 7 with text"}},
  };
  main_->SetBounds(0, 0, 900, 500);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  TfrmExternalReports* window = Open();
  qt_test::ShowActive(*main_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetEntry(u"misbehaving.so", c.function, u"");
    reports::SetExternalHostGrace(c.grace != 0 ? c.grace : reports::kExternalHostGrace);
    reports::SetExternalHostExitBound(c.exit != 0 ? c.exit : reports::kExternalHostExitBound);
    if (c.server) gate = std::make_unique<TServerGate>(*Demo().double_);
    const std::function<bool()> inCall = [&] { return gate ? gate->Held() : LibraryWrote(); };
    const TClick seen = ClickReport(window, c.cancel ? inCall : std::function<bool()>(), [&] {
      if (gate) gate->Arm();
    });
    gate.reset();
    EXPECT_EQ(LibraryCalls(), c.calls);
    EXPECT_EQ(seen.Cancelled, c.cancel);
    // The user learns how long the library has to answer the cancel.
    if (c.cancel) {
      EXPECT_EQ(seen.AfterCancel.toStdString(), "Отмена отчета: библиотека будет остановлена, если не ответит за " +
                                                    std::string(c.grace != 0 ? "1" : "5") + " с…");
    }
    if (c.said == nullptr) {
      EXPECT_EQ(seen.Said, u"");
    } else {
      EXPECT_TRUE(seen.Said.starts_with(u"Библиотека отчета «misbehaving.so» ")) << rtl::StringToUtf8(seen.Said);
      EXPECT_NE(seen.Said.find(c.said), String::npos) << rtl::StringToUtf8(seen.Said);
    }
    EXPECT_GT(seen.Served, 0u) << "no posted event was served while the call ran";
    EXPECT_LT(seen.Longest, 1000) << "the window's thread left a posted event waiting";
    EXPECT_TRUE(seen.EditKept);
    EXPECT_TRUE(seen.CallEnded);
  }
}

// A library that shows message after message is stopped from its box: «Отмена» clicked with the
// mouse, Escape, or the box's close button cancels the call. No box of the call comes after that,
// its further calls are answered as cancelled, and as it goes on regardless it is ended after the
// grace; the typed name of the open record form stays, unsaved.
TEST_F(ExternalReportsOnScreen, ALibraryShowingMessageAfterMessageIsStoppedFromItsBox) {
  Install("misbehaving.so");
  SetEntry(u"misbehaving.so", u"MessageLoopReport", u"");
  enum class TWay { CancelButton, Escape, CloseButton };
  struct Case {
    const char* what;
    TWay way;
  };
  const std::vector<Case> cases = {
      {"«Отмена» clicked", TWay::CancelButton}, {"Escape", TWay::Escape}, {"the box's close button", TWay::CloseButton}};
  // The library never ends by itself.
  reports::SetExternalHostGrace(200);
  main_->SetBounds(0, 0, 900, 500);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  TfrmExternalReports* window = Open();
  qt_test::ShowActive(*main_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCustomForm* form = nullptr;
    TcxTextEdit* name = TypeUnsavedName(window, form);
    ASSERT_NE(name, nullptr);
    int boxes = 0;
    QString said;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      if (box->windowTitle() != QStringLiteral("Проверка")) {
        said = box->text();
        QTest::keyClick(box, Qt::Key_Return);
        return;
      }
      ++boxes;
      // Two are answered «ОК», each followed by the next; the third is cancelled.
      if (boxes != 3) {
        QTest::keyClick(box, Qt::Key_Return);
        // A box after the cancel: the call is stopped from its window, so that the test ends.
        if (boxes > 10) {
          if (TForm* call = reports::ExternalCallWindow())
            if (auto* cancel = dynamic_cast<TButton*>(call->FindComponent(u"btnCancel"))) cancel->Click();
        }
        return;
      }
      if (c.way == TWay::CancelButton) {
        for (QAbstractButton* button : box->buttons())
          if (button->text() == QStringLiteral("Отмена")) QTest::mouseClick(button, Qt::LeftButton);
      } else if (c.way == TWay::Escape) {
        QTest::keyClick(box, Qt::Key_Escape);
      } else {
        // What the window system sends for the frame's close button.
        QCloseEvent close;
        QApplication::sendEvent(box, &close);
      }
    });
    look.start(5);
    qt_test::ClickOn(*window->btnReport);
    look.stop();
    EXPECT_EQ(boxes, 3) << "boxes of the call shown after its cancel";
    EXPECT_EQ(LibraryCalls(), (std::vector<std::string>{"answered 2, then 7"}));
    EXPECT_TRUE(said.startsWith(QStringLiteral("Библиотека отчета «misbehaving.so» не ответила на отмену за 1 с и была остановлена")))
        << said.toStdString();
    EXPECT_EQ(reports::ExternalCallWindow(), nullptr);
    EXPECT_TRUE(IsOpen(form) && name->Text() == u"Убытки, еще не сохранено");
    CloseUnsaved(form);
  }
}

}  // namespace
