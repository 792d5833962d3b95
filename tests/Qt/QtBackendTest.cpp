#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Cx/cxProgressBar.h"
#include "Platform/Qt/Gallery.h"
#include "Platform/Qt/GalleryRows.h"
#include "Platform/Qt/QtFonts.h"
#include "Platform/Qt/QtPeerKit.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Menus.h"
#include "Platform/Vcl/Metrics.h"
#include "Utils/Data/MemData.h"
#include "QtTestSupport.h"

#include <QCheckBox>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using qt_test::Q;

namespace {

template <class T>
T* Add(TComponent* owner, TWinControl* parent, const char16_t* name, int left, int top, int width, int height) {
  auto* c = new T(owner);
  c->SetName(name);
  c->SetParent(parent);
  c->SetBounds(left, top, width, height);
  return c;
}

// A small form with Russian captions; captionOf turns each caption into what is shown.
std::unique_ptr<TForm> SmallForm(String (*captionOf)(const String&)) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetName(u"frmPolicy");
  form->SetBorderStyle(bsDialog);
  form->SetClientWidth(300);
  form->SetClientHeight(150);
  auto* top = Add<TPanel>(form.get(), form.get(), u"pnlTop", 0, 0, 300, 30);
  top->SetAlign(alTop);
  top->SetCaption(captionOf(u"Полис № 17 — ОСАГО"));
  Add<TLabel>(form.get(), form.get(), u"lblHolder", 8, 44, 100, 13)->SetCaption(captionOf(u"Страхователь:"));
  Add<TEdit>(form.get(), form.get(), u"edtHolder", 110, 40, 180, 21)->SetText(captionOf(u"Петров Пётр"));
  Add<TCheckBox>(form.get(), form.get(), u"chkValid", 8, 72, 200, 17)->SetCaption(captionOf(u"Действует"));
  Add<TButton>(form.get(), form.get(), u"btnSave", 190, 112, 100, 27)->SetCaption(captionOf(u"Сохранить"));
  return form;
}

String AsIs(const String& s) { return s; }

// Every letter drawn as a glyph the fonts lack: what a display without Cyrillic fonts shows.
String AsMissingGlyphs(const String& s) {
  String out = s;
  for (char16_t& c : out)
    if (c >= u'А' && c <= u'я') c = static_cast<char16_t>(0xE000 + (c - u'А'));
  return out;
}

}  // namespace

TEST(Qt, FormPictureMatchesItsReferenceAndMissingGlyphsDoNot) {
  qt_test::TQtSession qt;
  auto form = SmallForm(AsIs);
  form->Show();
  QImage picture = qtui::Grab(*form);
  ASSERT_EQ(picture.size(), QSize(300, 150));
  qtui::TImageComparison same = qtui::CompareWithReference(picture, qt_test::FixturePath("form.png"));
  EXPECT_TRUE(same.Matches(0.002)) << same.Differing << " of " << same.Total << " pixels differ";

  auto boxes = SmallForm(AsMissingGlyphs);
  boxes->Show();
  qtui::TImageComparison broken = qtui::CompareImages(qtui::Grab(*boxes), QImage(qt_test::FixturePath("form.png")));
  EXPECT_FALSE(broken.Matches(0.002)) << "empty boxes pass for Cyrillic: " << broken.Differing << " pixels differ";
}

TEST(Qt, GalleryPictureMatchesItsReference) {
  qt_test::TQtSession qt;
  auto rows = qtui::MakeGalleryRows();
  TDataSource source(nullptr);
  source.SetDataSet(rows.get());
  auto departments = qtui::MakeGalleryDepartments();
  TDataSource departmentSource(nullptr);
  departmentSource.SetDataSet(departments.get());
  std::unique_ptr<TForm> form(qtui::BuildGalleryForm(nullptr, &source, &departmentSource));
  form->Show();
  QImage picture = qtui::Grab(*form);
  qtui::TImageComparison c = qtui::CompareWithReference(picture, qt_test::FixturePath("gallery.png"));
  EXPECT_TRUE(c.Matches(0.002)) << c.Differing << " of " << c.Total << " pixels differ";
}

TEST(Qt, FontTableNamesInstalledFamiliesWithCyrillic) {
  qt_test::TQtSession qt;
  int count = 0;
  const qtui::TFontMapping* table = qtui::FontTable(count);
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    QString family = QString::fromLatin1(table[i].Family);
    EXPECT_TRUE(QFontDatabase::families().contains(family)) << table[i].Family;
    EXPECT_TRUE(QFontDatabase::writingSystems(family).contains(QFontDatabase::Cyrillic)) << table[i].Family;
  }
  EXPECT_EQ(qtui::FamilyFor(u"tahoma"), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(qtui::FamilyFor(u"Times New Roman"), QStringLiteral("Liberation Serif"));
  EXPECT_EQ(qtui::FamilyFor(u"Microsoft Sans Serif"), QStringLiteral("Liberation Sans"));
}

// The user's typing goes through the model's setters: each change fires the events once, and an
// editor whose text parses into a value takes it when the user presses Enter.
TEST(Qt, TypedValueFiresTheModelsChangeEventOnce) {
  qt_test::TQtSession qt;
  TForm form(nullptr);
  form.SetClientWidth(300);
  form.SetClientHeight(120);
  auto* text = Add<TcxTextEdit>(&form, &form, u"edtText", 8, 8, 200, 21);
  auto* spin = Add<TcxSpinEdit>(&form, &form, u"edtSpin", 8, 36, 100, 21);
  auto* plain = Add<TEdit>(&form, &form, u"edtPlain", 8, 64, 100, 21);
  int textChanges = 0, spinChanges = 0, plainChanges = 0;
  text->Properties()->OnEditValueChanged = TNotifyEvent([&](TObject*) { ++textChanges; });
  spin->Properties()->OnEditValueChanged = TNotifyEvent([&](TObject*) { ++spinChanges; });
  plain->OnChange = TNotifyEvent([&](TObject*) { ++plainChanges; });
  qt_test::ShowActive(form);

  QTest::keyClick(qt_test::FocusWidgetOf(*text), Qt::Key_A, Qt::NoModifier);
  EXPECT_EQ(textChanges, 1);
  qt_test::TypeText(qt_test::FocusWidgetOf(*text), QStringLiteral("Юг"));
  EXPECT_EQ(text->EditValue(), Variant(String(u"aЮг")));
  EXPECT_EQ(textChanges, 3);

  auto* spinLine = static_cast<QLineEdit*>(qt_test::FocusWidgetOf(*spin));
  spinLine->setFocus();
  spinLine->selectAll();
  qt_test::TypeText(spinLine, QStringLiteral("42"));
  EXPECT_EQ(spinChanges, 0);  // not yet taken
  QTest::keyClick(spinLine, Qt::Key_Return);
  EXPECT_EQ(spinChanges, 1);
  EXPECT_EQ(spin->Value(), Variant(42));

  QTest::keyClick(qtui::WidgetOf(*plain), Qt::Key_Z);
  EXPECT_EQ(plain->Text(), u"z");
  EXPECT_EQ(plainChanges, 1);

  // A read-only editor refuses the keyboard and stays as it was.
  text->Properties()->SetReadOnly(true);
  QTest::keyClick(qt_test::FocusWidgetOf(*text), Qt::Key_B);
  EXPECT_EQ(text->EditValue(), Variant(String(u"aЮг")));
  EXPECT_EQ(textChanges, 3);
}

// Widths are remembered by font and text: a line measured in one font is never given the width it
// had in another, however often the fonts alternate.
TEST(Qt, TextWidthsFollowTheirFont) {
  qt_test::TQtSession qt;
  TFont plain, bold, large;
  bold.SetStyle(TFontStyles{fsBold});
  large.SetSize(plain.Size() * 2);
  for (int round = 0; round < 2; ++round) {
    for (const TFont* font : {&plain, &bold, &large}) {
      for (const char16_t* text : {u"Страхователь", u"Страхователь ", u"W", u""}) {
        const int expected = QFontMetrics(qtui::ToQFont(*font)).horizontalAdvance(QString::fromUtf16(text));
        EXPECT_EQ(vcl::TextWidth(*font, text), expected) << font->Size() << ' ' << rtl::StringToUtf8(text);
      }
    }
  }
  EXPECT_LT(vcl::TextWidth(plain, u"Страхователь"), vcl::TextWidth(large, u"Страхователь"));
}

TEST(Qt, ModelChangesMoveTheWidgets) {
  qt_test::TQtSession qt;
  TForm form(nullptr);
  form.SetClientWidth(320);
  form.SetClientHeight(200);
  auto* label = Add<TLabel>(&form, &form, u"lblName", 8, 8, 100, 13);
  auto* edit = Add<TcxTextEdit>(&form, &form, u"edtName", 8, 30, 150, 21);
  auto* check = Add<TCheckBox>(&form, &form, u"chkOn", 8, 60, 150, 17);
  auto* pages = Add<TcxPageControl>(&form, &form, u"pcPages", 8, 90, 300, 100);
  for (const char16_t* caption : {u"Первая", u"Вторая"}) {
    auto* sheet = new TcxTabSheet(&form);
    sheet->SetCaption(caption);
    sheet->SetPageControl(pages);
  }
  EXPECT_EQ(qtui::WidgetOf(*edit), nullptr);  // no widget before the form is shown
  form.Show();

  label->SetCaption(u"Фамилия:");
  edit->SetText(u"Сидоров");
  edit->SetBounds(20, 32, 170, 23);
  check->SetChecked(true);
  check->SetEnabled(false);
  pages->SetActivePageIndex(1);
  EXPECT_EQ(static_cast<QLabel*>(qtui::WidgetOf(*label))->text(), QStringLiteral("Фамилия:"));
  EXPECT_EQ(static_cast<QLineEdit*>(qt_test::FocusWidgetOf(*edit))->text(), QStringLiteral("Сидоров"));
  EXPECT_EQ(qtui::WidgetOf(*edit)->geometry(), QRect(20, 32, 170, 23));
  EXPECT_TRUE(static_cast<QCheckBox*>(qtui::WidgetOf(*check))->isChecked());
  EXPECT_FALSE(qtui::WidgetOf(*check)->isEnabled());
  EXPECT_EQ(qtui::WidgetOf(*pages)->findChild<QTabBar*>()->currentIndex(), 1);
  EXPECT_TRUE(qtui::WidgetOf(*pages->Pages(1))->isVisible());
  EXPECT_FALSE(qtui::WidgetOf(*pages->Pages(0))->isVisible());

  // A tab clicked by the user goes through the model.
  int pageChanges = 0;
  pages->OnChange = TNotifyEvent([&](TObject*) { ++pageChanges; });
  auto* bar = qtui::WidgetOf(*pages)->findChild<QTabBar*>();
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(0).center());
  EXPECT_EQ(pages->ActivePageIndex(), 0);
  EXPECT_EQ(pageChanges, 1);

  // Hidden by the model, gone from the screen; a child made later gets its widget at once.
  label->Hide();
  EXPECT_FALSE(qtui::WidgetOf(*label)->isVisible());
  auto* late = Add<TButton>(&form, &form, u"btnLate", 200, 8, 100, 25);
  ASSERT_NE(qtui::WidgetOf(*late), nullptr);
  EXPECT_TRUE(qtui::WidgetOf(*late)->isVisible());
}

TEST(Qt, TabMovesTheFocusThroughTheModelsTabOrder) {
  qt_test::TQtSession qt;
  TForm form(nullptr);
  form.SetClientWidth(300);
  form.SetClientHeight(120);
  auto* a = Add<TEdit>(&form, &form, u"edtA", 8, 8, 100, 21);
  auto* b = Add<TEdit>(&form, &form, u"edtB", 8, 36, 100, 21);
  auto* c = Add<TcxTextEdit>(&form, &form, u"edtC", 8, 64, 100, 21);
  c->SetTabOrder(0);  // c, a, b
  b->SetTabStop(false);
  std::vector<String> entered;
  for (TWinControl* w : {static_cast<TWinControl*>(a), static_cast<TWinControl*>(b), static_cast<TWinControl*>(c)})
    w->OnEnter = TNotifyEvent([&entered, w](TObject*) { entered.push_back(w->Name()); });
  qt_test::ShowActive(form);
  EXPECT_EQ(form.FocusedControl(), c);
  EXPECT_EQ(QApplication::focusWidget(), qt_test::FocusWidgetOf(*c));

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(form.FocusedControl(), a);
  EXPECT_EQ(QApplication::focusWidget(), qtui::WidgetOf(*a));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // b is no tab stop
  EXPECT_EQ(form.FocusedControl(), c);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(form.FocusedControl(), a);
  EXPECT_EQ(entered, (std::vector<String>{u"edtC", u"edtA", u"edtC", u"edtA"}));

  // A click puts the focus on a control that is no tab stop, through the model too.
  QTest::mouseClick(qtui::WidgetOf(*b), Qt::LeftButton);
  EXPECT_EQ(form.FocusedControl(), b);
}

// A window of labels and panels has no control to take the focus: its keys come to the window
// itself, and its handlers (shortcuts, Esc) must get them all the same.
TEST(Qt, KeysReachAWindowWithNoFocusedControl) {
  qt_test::TQtSession qt;
  TForm form(nullptr);
  form.SetClientWidth(300);
  form.SetClientHeight(120);
  Add<TPanel>(&form, &form, u"pnlInfo", 0, 0, 300, 40)->SetCaption(u"Сведения о полисе");
  Add<TLabel>(&form, &form, u"lblHint", 8, 60, 200, 13)->SetCaption(u"F5 — обновить");
  form.SetKeyPreview(true);
  std::vector<WORD> downs;
  std::vector<WideChar> presses;
  form.OnKeyDown = TKeyEvent([&downs](TObject*, WORD& key, TShiftState) { downs.push_back(key); });
  form.OnKeyPress = TKeyPressEvent([&presses](TObject*, WideChar& key) { presses.push_back(key); });
  qt_test::ShowActive(form);
  ASSERT_EQ(form.FocusedControl(), nullptr);
  QWidget* window = qtui::WidgetOf(form);
  QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window;

  QTest::keyClick(target, Qt::Key_F5);  // VK_F1 + 4
  QTest::keyClick(target, Qt::Key_A, Qt::NoModifier);
  EXPECT_EQ(downs, (std::vector<WORD>{VK_F1 + 4, 'A'}));
  EXPECT_EQ(presses, (std::vector<WideChar>{u'a'}));
}

// A modal window has just closed and the window system has not made ours active again: the keys
// still reach the editor, and a button that takes no focus, clicked at once, sees what was typed.
TEST(Qt, ATypedValueReachesAButtonClickedBeforeTheWindowIsActiveAgain) {
  qt_test::TQtSession qt;
  TForm form(nullptr);
  form.SetClientWidth(300);
  form.SetClientHeight(120);
  auto* money = Add<TcxCurrencyEdit>(&form, &form, u"edtSum", 8, 8, 150, 21);
  auto* save = Add<TcxButton>(&form, &form, u"btnSave", 8, 60, 100, 25);
  save->SpeedButtonOptions()->SetCanBeFocused(false);
  String seen;
  save->OnClick = TNotifyEvent([&](TObject*) { seen = money->Text(); });
  qt_test::ShowActive(form);
  money->SetFocus();
  auto* line = qobject_cast<QLineEdit*>(qt_test::FocusWidgetOf(*money));
  ASSERT_NE(line, nullptr);
  QApplication::setActiveWindow(nullptr);
  ASSERT_EQ(QApplication::focusWidget(), nullptr);

  line->selectAll();
  QTest::keyClicks(line, QStringLiteral("100"));
  QTest::mouseClick(qtui::WidgetOf(*save), Qt::LeftButton);
  EXPECT_EQ(money->Value(), 100.0);
  EXPECT_EQ(rtl::StringToUtf8(seen), rtl::StringToUtf8(money->Text()));
  EXPECT_FALSE(money->TextRefused());
}

TEST(Qt, ModalFormAndMessageBoxAreAnsweredByTheUser) {
  qt_test::TQtSession qt;
  TForm form(nullptr);
  form.SetCaption(u"Подтверждение");
  form.SetClientWidth(200);
  form.SetClientHeight(80);
  auto* ok = Add<TcxButton>(&form, &form, u"btnOk", 8, 40, 80, 25);
  ok->SetCaption(u"ОК");
  ok->SetModalResult(mrOk);
  QTimer::singleShot(0, [ok] {
    QWidget* w = qtui::WidgetOf(*ok);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->window()->isModal());
    QTest::mouseClick(w, Qt::LeftButton);
  });
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_FALSE(qtui::WidgetOf(form)->isVisible());

  qt_test::ClickInNextDialog(QStringLiteral("Нет"));
  EXPECT_EQ(Application->MessageBox(u"Удалить договор?", u"Вопрос", MB_YESNO | MB_ICONQUESTION), IDNO);
  qt_test::ClickInNextDialog(QStringLiteral("Повтор"));
  EXPECT_EQ(Application->MessageBox(u"Сервер не отвечает", u"Ошибка", MB_RETRYCANCEL | MB_ICONSTOP), IDRETRY);
}

TEST(Qt, KeysAnswerAMessageBoxAsTheirButtons) {
  qt_test::TQtSession qt;
  struct Case {
    const char* name;
    int flags;
    Qt::Key key;
    int answer;
  };
  const Case cases[] = {
      {"Escape to a question is No", MB_YESNO | MB_ICONQUESTION, Qt::Key_Escape, IDNO},
      {"Escape to a question whose default is No", MB_YESNO | MB_DEFBUTTON2, Qt::Key_Escape, IDNO},
      {"Enter takes the default", MB_YESNO | MB_ICONQUESTION, Qt::Key_Return, IDYES},
      {"Enter takes the default No", MB_YESNO | MB_DEFBUTTON2, Qt::Key_Return, IDNO},
      {"Escape with a Cancel is Cancel", MB_YESNOCANCEL, Qt::Key_Escape, IDCANCEL},
      {"Escape to OK and Cancel", MB_OKCANCEL, Qt::Key_Escape, IDCANCEL},
      {"Escape to a message", MB_OK, Qt::Key_Escape, IDOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qt_test::PressInNextDialog(c.key);
    EXPECT_EQ(Application->MessageBox(u"Удалить запись?", u"Вопрос", c.flags), c.answer);
  }
}

// The modal window is shown, tied to the window it interrupts and the active form before anything
// queued runs (a call queued before it finds it whole, never half shown), and the window system
// shows it while its loop serves.
TEST(Qt, ModalWindowIsShownOverTheActiveWindowBeforeItsLoop) {
  qt_test::TQtSession qt;
  TForm main(nullptr);
  main.SetCaption(u"Главное окно");
  main.SetBounds(0, 0, 400, 300);
  qt_test::ShowActive(main);
  TForm dialog(nullptr);
  dialog.SetCaption(u"Параметры");
  dialog.SetClientWidth(200);
  dialog.SetClientHeight(80);
  bool shown = false, checked = false;
  dialog.OnShow = TNotifyEvent([&](TObject*) { shown = true; });
  QTimer::singleShot(0, [&] {
    struct TCancel {
      TForm& Dialog;
      ~TCancel() { Dialog.SetModalResult(mrCancel); }
    } cancel{dialog};
    EXPECT_TRUE(shown);
    EXPECT_EQ(Screen->ActiveForm(), &dialog);
    QWidget* w = qtui::WidgetOf(dialog);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    ASSERT_NE(w->windowHandle(), nullptr);
    EXPECT_EQ(w->windowHandle()->transientParent(), qtui::WidgetOf(main)->windowHandle());
    EXPECT_EQ(QApplication::activeModalWidget(), w);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w->windowHandle(), 1000));
    checked = true;
  });
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
  EXPECT_TRUE(checked);
}

TEST(Qt, ClosingTheWindowAsksTheModel) {
  qt_test::TQtSession qt;
  TForm form(nullptr);
  bool allow = false;
  int asked = 0;
  form.OnCloseQuery = TCloseQueryEvent([&](TObject*, bool& canClose) {
    ++asked;
    canClose = allow;
  });
  form.Show();
  QWidget* w = qtui::WidgetOf(form);
  EXPECT_FALSE(w->close());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(form.Visible());
  EXPECT_TRUE(w->isVisible());
  allow = true;
  w->close();
  EXPECT_FALSE(form.Visible());
  EXPECT_FALSE(w->isVisible());
}

// What another thread asks of the user interface runs on the GUI thread while the caller waits.
TEST(Qt, SynchronizedCallsAndDialogsRunOnTheGuiThread) {
  qt_test::TQtSession qt;
  const std::thread::id gui = std::this_thread::get_id();
  std::atomic<bool> ranOnGui{false};
  std::atomic<int> answer{0};
  std::atomic<bool> done{false};
  qt_test::ClickInNextDialog(QStringLiteral("Да"));
  std::thread loader([&] {
    TThread::Synchronize([&] { ranOnGui = std::this_thread::get_id() == gui && QApplication::activeModalWidget() == nullptr; });
    answer = Application->MessageBox(u"Загрузить обновление?", u"Обновление", MB_YESNO | MB_ICONQUESTION);
    TThread::Queue([&] { done = true; });  // wakes the GUI thread, which may be waiting again
  });
  // The GUI thread serves its loop, waiting in Qt's event loop until woken.
  for (int i = 0; i < 1000 && !done; ++i) Application->HandleMessage();
  loader.join();
  EXPECT_TRUE(ranOnGui);
  EXPECT_EQ(answer, IDYES);
}

TEST(Qt, AShownWindowPaintsWithNoLoopRunning) {
  qt_test::TQtSession qt;
  TForm form(nullptr);
  form.SetClientWidth(200);
  form.SetClientHeight(60);
  auto* label = Add<TLabel>(&form, &form, u"lblWait", 8, 8, 180, 13);
  label->SetCaption(u"Восстановление связи…");
  struct Counter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  form.Show();
  qtui::WidgetOf(*label)->installEventFilter(&counter);
  form.Repaint();
  EXPECT_GT(counter.paints, 0);
}

TEST(Qt, TimersFireFromQtsEventLoop) {
  qt_test::TQtSession qt;
  TTimer timer(nullptr);
  int fired = 0;
  timer.SetInterval(20);
  timer.OnTimer = TNotifyEvent([&](TObject*) { ++fired; });
  for (int i = 0; i < 100 && fired == 0; ++i) Application->HandleMessage();
  EXPECT_EQ(fired, 1);
}

TEST(Qt, ProgressBarFollowsItsPositionAndRange) {
  qt_test::TQtSession qt;
  auto form = std::make_unique<TForm>(nullptr);
  auto* bar = Add<TcxProgressBar>(form.get(), form.get(), u"cxProgressBar1", 8, 8, 200, 21);
  bar->Properties()->SetShowText(false);
  bar->Properties()->SetMax(70000);
  bar->SetPosition(17500);
  form->Show();
  auto* widget = qobject_cast<QProgressBar*>(qtui::WidgetOf(*bar));
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->value(), widget->maximum() / 4);
  EXPECT_FALSE(widget->isTextVisible());
  bar->SetPosition(70000);
  EXPECT_EQ(widget->value(), widget->maximum());
  bar->Properties()->SetMax(140000);
  EXPECT_EQ(widget->value(), widget->maximum() / 2);
}

// A handler run by the user's click may raise (the application's error display gets it, not Qt) or
// free the very control whose widget is still inside its click signal.
TEST(Qt, HandlersOfTheUsersActionsMayRaiseOrFreeTheirControl) {
  qt_test::TQtSession qt;
  TForm form(nullptr);
  form.SetClientWidth(200);
  form.SetClientHeight(100);
  auto* panel = Add<TPanel>(&form, &form, u"pnlButtons", 0, 0, 200, 60);
  auto* refuse = Add<TButton>(&form, panel, u"btnRefuse", 8, 8, 80, 25);
  auto* drop = Add<TButton>(&form, panel, u"btnDrop", 100, 8, 80, 25);
  std::vector<String> errors;
  Application->OnException = TExceptionEvent([&](TObject*, const Exception& e) { errors.push_back(e.Message()); });
  refuse->OnClick = TNotifyEvent([](TObject*) { throw Exception(u"Отказано в доступе"); });
  drop->OnClick = TNotifyEvent([panel](TObject*) { delete panel; });
  form.Show();

  QTest::mouseClick(qtui::WidgetOf(*refuse), Qt::LeftButton);
  EXPECT_EQ(errors, std::vector<String>{u"Отказано в доступе"});
  QPointer<QWidget> dropWidget = qtui::WidgetOf(*drop);
  QTest::mouseClick(dropWidget, Qt::LeftButton);
  EXPECT_EQ(form.FindComponent(u"btnDrop"), nullptr);
  // Qt is still inside the button's signal: the widget goes once the loop runs again, and not with
  // events pumped meanwhile (a modal loop inside a handler).
  ASSERT_FALSE(dropWidget.isNull());
  EXPECT_FALSE(dropWidget->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  ASSERT_FALSE(dropWidget.isNull());
  qtui::FreeReleasedWidgets();
  EXPECT_TRUE(dropWidget.isNull());
  Application->OnException = TExceptionEvent();
}

// A line editor draws its colours, and the frame shaded from the control's colour, as a Qt line
// given them in its own palette draws them: in each state, and after the colours changed while shown.
TEST(Qt, LineEditorsShowTheirColoursAsAPaletteWould) {
  qt_test::TQtSession qt;
  struct TCase {
    TColor control, ground, text;
    bool enabled;
  };
  for (const TCase& c : {TCase{clWindow, clWindow, clWindowText, true}, TCase{clWindow, clYellow, clRed, true},
                         TCase{clBtnFace, RGB(230, 230, 230), clGrayText, false}, TCase{clInfoBk, clInfoBk, clWindowText, true}}) {
    TForm form(nullptr);
    form.SetClientWidth(220);
    form.SetClientHeight(40);
    auto* edit = Add<TcxTextEdit>(&form, &form, u"edtSum", 8, 8, 200, 21);
    edit->SetText(u"Сумма 100");
    form.Show();
    edit->SetColor(c.control);
    edit->Style()->SetColor(c.ground);
    edit->Style()->SetTextColor(c.text);
    edit->SetEnabled(c.enabled);

    QWidget window;
    window.setPalette(qtui::WidgetOf(form)->palette());
    window.resize(220, 40);
    auto* line = new QLineEdit(&window);
    line->setGeometry(8, 8, 200, 21);
    line->setText(QStringLiteral("Сумма 100"));
    line->setCursorPosition(0);
    line->setFont(qtui::WidgetOf(*edit)->font());
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, qtui::kit::ToQColor(c.control));
    palette.setColor(QPalette::Base, qtui::kit::ToQColor(c.ground));
    palette.setColor(QPalette::Text, qtui::kit::ToQColor(c.text));
    line->setPalette(palette);
    line->setEnabled(c.enabled);
    window.show();

    // As the window shows it: the line's rounded corners let the window's ground through.
    const QRect place(8, 8, 200, 21);
    const QImage shown = qtui::WidgetOf(form)->grab(place).toImage(), expected = window.grab(place).toImage();
    const qtui::TImageComparison same = qtui::CompareImages(shown, expected, 0);
    EXPECT_TRUE(same.SameSize && same.Differing == 0)
        << "ground " << std::hex << c.ground << ": " << std::dec << same.Differing << " pixels differ";
  }
}

// Freeing a shown window, or a part of it, frees its widgets at once, also while a line that takes
// its text on leaving holds the focus with what the user typed: no control hears of it, and whoever
// watches the widgets (Qt's accessibility among them) learns that they are gone.
TEST(Qt, FreedControlsTakeTheirWidgetsAtOnceAndTellNoControl) {
  qt_test::TQtSession qt;
  auto form = std::make_unique<TForm>(nullptr);
  form->SetClientWidth(300);
  form->SetClientHeight(120);
  auto* panel = Add<TPanel>(form.get(), form.get(), u"pnlSum", 0, 0, 300, 60);
  auto* sum = Add<TcxCurrencyEdit>(form.get(), panel, u"edtSum", 8, 8, 120, 21);
  auto* name = Add<TcxTextEdit>(form.get(), form.get(), u"edtName", 8, 70, 200, 21);
  std::vector<String> told;
  for (TcxCustomEdit* edit : std::initializer_list<TcxCustomEdit*>{sum, name}) {
    edit->OnEditing = TcxEditEditingEvent([&told, edit](TObject*, bool&) { told.push_back(edit->Name()); });
    edit->Properties()->OnChange = TNotifyEvent([&told, edit](TObject*) { told.push_back(edit->Name()); });
  }
  qt_test::ShowActive(*form);
  struct TWatched {
    QPointer<QWidget> widget;
    std::shared_ptr<bool> destroyed = std::make_shared<bool>(false);
  };
  auto watch = [](QWidget* w) {
    TWatched watched{w};
    QObject::connect(w, &QObject::destroyed, [flag = watched.destroyed] { *flag = true; });
    return watched;
  };
  TWatched panelWidget = watch(qtui::WidgetOf(*panel)), sumLine = watch(qt_test::FocusWidgetOf(*sum));
  TWatched formWidget = watch(qtui::WidgetOf(*form)), nameLine = watch(qt_test::FocusWidgetOf(*name));

  sum->SetFocus();
  QTest::keyClicks(sumLine.widget, QStringLiteral("125"));
  ASSERT_TRUE(sumLine.widget->hasFocus());
  told.clear();
  delete panel;
  for (const TWatched* w : {&panelWidget, &sumLine}) {
    EXPECT_TRUE(w->widget.isNull());
    EXPECT_TRUE(*w->destroyed);
  }
  ASSERT_FALSE(nameLine.widget.isNull());
  EXPECT_EQ(nameLine.widget->parentWidget(), formWidget.widget.data());
  EXPECT_TRUE(told.empty()) << "told: " << told.size();

  name->SetFocus();
  QTest::keyClicks(nameLine.widget, QStringLiteral("17"));
  EXPECT_EQ(name->Text(), u"17");
  told.clear();
  form.reset();
  for (const TWatched* w : {&formWidget, &nameLine}) {
    EXPECT_TRUE(w->widget.isNull());
    EXPECT_TRUE(*w->destroyed);
  }
  EXPECT_TRUE(told.empty()) << "told: " << told.size();
}

TEST(Qt, PopupMenuItemChosenByTheUserClicksTheModelsItem) {
  qt_test::TQtSession qt;
  TForm form(nullptr);
  form.Show();
  TPopupMenu menu(&form);
  std::vector<String> clicked;
  for (const char16_t* caption : {u"Открыть", u"-", u"Удалить"}) {
    auto* item = new TMenuItem(&menu);
    item->SetCaption(caption);
    item->OnClick = TNotifyEvent([&clicked, item](TObject*) { clicked.push_back(item->Caption()); });
    menu.Items()->Add(item);
  }
  menu.Items()->Items(0)->SetEnabled(false);
  QString shown;
  QTimer::singleShot(0, [&shown] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    for (QAction* a : popup->actions()) shown += (a->isSeparator() ? QStringLiteral("|") : a->text()) + (a->isEnabled() ? "" : "*") + ";";
    popup->actions().last()->trigger();
    popup->close();
  });
  menu.Popup(100, 100);
  EXPECT_EQ(shown, QStringLiteral("Открыть*;|;Удалить;"));
  EXPECT_EQ(clicked, std::vector<String>{u"Удалить"});
}

namespace {

struct TGridOf100000 {
  TdxMemData table{nullptr};
  TDataSource source{nullptr};
  TForm form{nullptr};
  TcxGrid* grid = nullptr;
  TcxGridDBTableView* view = nullptr;

  TGridOf100000() {
    auto* id = new TIntegerField(&table);
    id->SetFieldName(u"ID");
    id->SetDataSet(&table);
    auto* name = new TStringField(&table);
    name->SetFieldName(u"Name");
    name->SetSize(20);
    name->SetDataSet(&table);
    table.Open();
    table.DisableControls();
    for (int i = 0; i < 100000; ++i) {
      table.Append();
      id->SetAsInteger(i + 1);
      name->SetAsString(u"Клиент " + IntToStr(100000 - i));
      table.Post();
    }
    table.EnableControls();
    table.First();
    source.SetDataSet(&table);
    form.SetClientWidth(400);
    form.SetClientHeight(300);
    grid = Add<TcxGrid>(&form, &form, u"grdClients", 0, 0, 400, 300);
    grid->SetAlign(alClient);
    TcxGridLevel* level = grid->Levels()->Add();
    view = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
    level->SetGridView(view);
    view->DataController()->SetDataSource(&source);
    view->DataController()->CreateAllItems();
  }
  QTableView* Table() const { return qtui::WidgetOf(*view->Site())->findChild<QTableView*>(); }
};

}  // namespace

// The Qt view reads the rows it shows from the grid's data controller: scrolled to the end of
// 100,000 rows it has read a screenful or two, and shows the last record.
TEST(Qt, GridOf100000RowsScrolledToTheEndReadsOnlyWhatItShows) {
  qt_test::TQtSession qt;
  TGridOf100000 g;
  g.form.Show();
  QTableView* table = g.Table();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->model()->rowCount(), 100000);
  EXPECT_EQ(table->model()->headerData(1, Qt::Horizontal), QStringLiteral("Name"));
  table->scrollToBottom();
  QImage picture = qtui::Grab(g.form);
  EXPECT_FALSE(picture.isNull());
  EXPECT_EQ(table->indexAt(QPoint(5, table->viewport()->height() - 5)).row(), 99999);
  EXPECT_EQ(table->model()->data(table->model()->index(99999, 1)), QStringLiteral("Клиент 1"));
  int read = qtui::GridRowsRead(*g.view->Site());
  EXPECT_GT(read, 0);
  EXPECT_LT(read, 200);
}

// A click on a column header sorts through the view's column; the Qt view shows the new order.
TEST(Qt, GridHeaderClickSortsThroughTheModel) {
  qt_test::TQtSession qt;
  TGridOf100000 g;
  int clicks = 0;
  g.view->OnColumnHeaderClick = TNotifyEvent([&](TObject*) { ++clicks; });
  g.form.Show();
  QTableView* table = g.Table();
  ASSERT_NE(table, nullptr);
  QHeaderView* header = table->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(g.view->GetColumnByFieldName(u"ID")->SortOrder(), soAscending);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
  EXPECT_EQ(g.view->GetColumnByFieldName(u"ID")->SortOrder(), soDescending);
  EXPECT_EQ(table->model()->data(table->model()->index(0, 0)), QStringLiteral("100000"));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

// A click of the mouse ticks a check box once and clicks a speed button once: the button's widget
// says clicked itself, and the release that reaches the model must not say it again.
TEST(Qt, AClickTicksACheckBoxOnceAndClicksASpeedButtonOnce) {
  qt_test::TQtSession qt;
  TForm form(nullptr);
  form.SetClientWidth(300);
  form.SetClientHeight(120);
  auto* cx = Add<TcxCheckBox>(&form, &form, u"chkVip", 8, 8, 150, 21);
  cx->SetCaption(u"Только VIP");
  auto* plain = Add<TCheckBox>(&form, &form, u"chkActive", 8, 36, 150, 17);
  plain->SetCaption(u"Действует");
  auto* speed = Add<TSpeedButton>(&form, &form, u"sbFind", 8, 64, 60, 25);
  speed->SetCaption(u"Найти");
  int cxChanges = 0, plainClicks = 0, speedClicks = 0;
  cx->Properties()->OnChange = TNotifyEvent([&](TObject*) { ++cxChanges; });
  plain->OnClick = TNotifyEvent([&](TObject*) { ++plainClicks; });
  speed->OnClick = TNotifyEvent([&](TObject*) { ++speedClicks; });
  qt_test::ShowActive(form);

  auto* cxBox = qobject_cast<QCheckBox*>(qtui::WidgetOf(*cx));
  ASSERT_NE(cxBox, nullptr);
  QTest::mouseClick(cxBox, Qt::LeftButton, Qt::NoModifier, QPoint(6, cxBox->height() / 2));
  EXPECT_TRUE(cx->Checked());
  EXPECT_TRUE(cxBox->isChecked());
  EXPECT_EQ(cxChanges, 1);
  QTest::mouseClick(cxBox, Qt::LeftButton, Qt::NoModifier, QPoint(6, cxBox->height() / 2));
  EXPECT_FALSE(cx->Checked());
  EXPECT_FALSE(cxBox->isChecked());
  EXPECT_EQ(cxChanges, 2);

  auto* plainBox = qobject_cast<QCheckBox*>(qtui::WidgetOf(*plain));
  ASSERT_NE(plainBox, nullptr);
  QTest::mouseClick(plainBox, Qt::LeftButton, Qt::NoModifier, QPoint(6, plainBox->height() / 2));
  EXPECT_TRUE(plain->Checked());
  EXPECT_TRUE(plainBox->isChecked());
  EXPECT_EQ(plainClicks, 1);

  QTest::mouseClick(qtui::WidgetOf(*speed), Qt::LeftButton);
  EXPECT_EQ(speedClicks, 1);
}

// Mouse.CursorPos follows the pointer in the model's screen, wherever the window system put the
// window, and the control there is found at it; a pointer gone from the window is over none.
TEST(Qt, TheMousePositionFollowsThePointerInTheModelsScreen) {
  qt_test::TQtSession qt;
  TForm form(nullptr);
  form.SetBounds(40, 30, 320, 200);
  auto* grid = Add<TPanel>(&form, &form, u"pnlGrid", 20, 50, 200, 100);
  auto* inner = Add<TEdit>(&form, grid, u"edtInner", 10, 10, 120, 21);
  qt_test::ShowActive(form);
  // Not where the model has it: the model's own screen still holds.
  qtui::WidgetOf(form)->move(400, 300);
  QApplication::processEvents();

  QTest::mouseMove(qtui::WidgetOf(*grid), QPoint(150, 60));
  EXPECT_EQ(Mouse->CursorPos(), grid->ClientToScreen(Point(150, 60)));
  EXPECT_EQ(FindVCLWindow(Mouse->CursorPos()), grid);
  QTest::mouseMove(qtui::WidgetOf(*inner), QPoint(5, 5));
  EXPECT_EQ(Mouse->CursorPos(), inner->ClientToScreen(Point(5, 5)));
  EXPECT_EQ(FindVCLWindow(Mouse->CursorPos()), inner);

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(qtui::WidgetOf(form), &leave);
  const TPoint gone = Mouse->CursorPos();
  const TPoint origin = form.ClientToScreen(Point(0, 0));
  EXPECT_FALSE(gone.X >= origin.X && gone.X < origin.X + form.Width() && gone.Y >= origin.Y &&
               gone.Y < origin.Y + form.Height());
  EXPECT_EQ(FindVCLWindow(gone), nullptr);
}
