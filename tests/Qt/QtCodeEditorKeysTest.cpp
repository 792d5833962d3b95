// The code editor at the keyboard and the mouse, as the user works it in a window with other
// controls and a default button: Tab and Enter complete from the list and are typed otherwise, undo
// goes back a group at a time, Alt selects a column, text and files are dropped on it.
#include "Platform/Cx/SynEdit.h"
#include "Platform/Vcl/StdCtrls.h"
#include "QtTestSupport.h"

#include <Qsci/qsciscintilla.h>

#include <QListWidget>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

struct TKeysWindow {
  TKeysWindow() {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 520, 260);
    edit = new TSynEdit(form.get());
    edit->SetParent(form.get());
    edit->SetBounds(0, 0, 520, 200);
    edit->SetTabWidth(1);
    edit->SetTabsToSpaces(true);
    edit->SetTrimTrailingSpaces(true);
    edit->SetCompletionWordEnds(u"()[]. >:");
    edit->CompletionItems() = {u"NEW", u"OLD", u"PREMIUM", u"PRODUCT_ID"};
    edit->CompletionShownItems() = {u"NEW", u"OLD", u"PREMIUM \\style{+B}Премия\\style{-B}",
                                    u"PRODUCT_ID \\style{+B}Вид страхования\\style{-B}"};
    next = new TEdit(form.get());
    next->SetParent(form.get());
    next->SetBounds(0, 205, 200, 24);
    ok = new TButton(form.get());
    ok->SetParent(form.get());
    ok->SetBounds(300, 205, 100, 28);
    ok->SetCaption(u"Сохранить");
    ok->SetDefault(true);
    ok->OnClick = TNotifyEvent([this](TObject*) { ++okClicks; });
    cancel = new TButton(form.get());
    cancel->SetParent(form.get());
    cancel->SetBounds(410, 205, 100, 28);
    cancel->SetCaption(u"Закрыть");
    cancel->SetCancel(true);
    cancel->OnClick = TNotifyEvent([this](TObject*) { ++cancelClicks; });
    qt_test::ShowActive(*form);
    sci = dynamic_cast<QsciScintilla*>(qtui::WidgetOf(*edit));
    edit->SetFocus();
    Settle();
  }
  // As the program's loop does: a closed list is freed by Scintilla later, not at once.
  static void Settle() {
    Application->ProcessMessages();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // A key as the keyboard gives it: to the focused widget, through the application.
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(nullptr, focused);
    QTest::keyClick(focused, key, modifiers);
    Settle();
  }
  // Typed characters; letters beyond ASCII come as a keyboard layout gives them, with their text.
  void Type(const QString& text) {
    for (const QChar c : text) {
      QWidget* focused = QApplication::focusWidget();
      ASSERT_NE(nullptr, focused);
      if (c.unicode() < 128)
        QTest::keyClicks(focused, QString(c));
      else
        QTest::sendKeyEvent(QTest::Click, focused, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    Settle();
  }
  void Put(const String& text, int caret) {
    edit->SetText(text);
    edit->SetCaretPos(caret);
    Settle();
  }
  // The viewport point of a line and column (0-based, characters of ASCII text).
  QPoint PointOf(int line, int column) const {
    const long pos = sci->SendScintilla(QsciScintillaBase::SCI_FINDCOLUMN, static_cast<unsigned long>(line), static_cast<long>(column));
    return QPoint(static_cast<int>(sci->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, pos)),
                  static_cast<int>(sci->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, pos)) + 2);
  }

  qt_test::TQtSession qt;
  std::unique_ptr<TForm> form;
  TSynEdit* edit = nullptr;
  TEdit* next = nullptr;
  TButton* ok = nullptr;
  TButton* cancel = nullptr;
  int okClicks = 0, cancelClicks = 0;
  QsciScintilla* sci = nullptr;
};

TEST(Qt, CodeEditorTakesTabAndEnterForTheListAndForTheText) {
  TKeysWindow w;
  ASSERT_NE(nullptr, w.sci);
  ASSERT_EQ(w.sci, QApplication::focusWidget());
  w.Put(u"x := :NEW.pr", 12);
  w.Press(Qt::Key_Space, Qt::ControlModifier);
  ASSERT_TRUE(w.sci->isListActive());
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) {
    qtui::Grab(*w.form).save(QString::fromUtf8(keep) + "/code-editor-keys.png");
    for (QWidget* list : w.sci->findChildren<QListWidget*>())
      if (list->isVisible()) list->grab().save(QString::fromUtf8(keep) + "/code-editor-list.png");
  }
  // The list narrows as the word grows and widens back; Down walks it, Tab takes the item and the
  // focus stays. The items the open list shows:
  const auto items = [&] {
    for (QListWidget* list : w.sci->findChildren<QListWidget*>())
      if (list->isVisible()) return list->count();
    return -1;
  };
  EXPECT_EQ(2, items());
  w.Type(QStringLiteral("o"));
  ASSERT_TRUE(w.sci->isListActive());
  EXPECT_EQ(1, items());
  w.Press(Qt::Key_Backspace);
  ASSERT_TRUE(w.sci->isListActive());
  EXPECT_EQ(2, items());
  w.Press(Qt::Key_Down);
  ASSERT_TRUE(w.sci->isListActive());
  w.Press(Qt::Key_Tab);
  EXPECT_FALSE(w.sci->isListActive());
  EXPECT_EQ(u"x := :NEW.PRODUCT_ID", w.edit->Text());
  EXPECT_EQ(w.sci, QApplication::focusWidget());

  // Without a list Tab types one blank and Enter breaks the line; the default button stays unpressed.
  w.Press(Qt::Key_Tab);
  EXPECT_EQ(u"x := :NEW.PRODUCT_ID ", w.edit->Text());
  w.Press(Qt::Key_Return);
  EXPECT_EQ(u"x := :NEW.PRODUCT_ID\r\n", w.edit->Text());
  EXPECT_EQ(0, w.okClicks);

  // After ":" the list opens by itself; Enter takes the first item; Escape closes a list only.
  w.Type(QStringLiteral(":"));
  ASSERT_TRUE(w.sci->isListActive());
  w.Press(Qt::Key_Enter);
  EXPECT_EQ(u"x := :NEW.PRODUCT_ID\r\n:NEW", w.edit->Text());
  w.Type(QStringLiteral("."));
  ASSERT_TRUE(w.sci->isListActive());
  w.Press(Qt::Key_Escape);
  EXPECT_FALSE(w.sci->isListActive());
  EXPECT_EQ(u"x := :NEW.PRODUCT_ID\r\n:NEW.", w.edit->Text());
  EXPECT_EQ(0, w.okClicks);
  EXPECT_EQ(0, w.cancelClicks);

  // An editor that does not want tabs still completes with Tab while the list is up; otherwise Tab
  // walks on to the next control.
  w.edit->SetWantTabs(false);
  w.Type(QStringLiteral("o"));
  w.Press(Qt::Key_Space, Qt::ControlModifier);
  ASSERT_TRUE(w.sci->isListActive());
  w.Press(Qt::Key_Tab);
  EXPECT_EQ(u"x := :NEW.PRODUCT_ID\r\n:NEW.OLD", w.edit->Text());
  EXPECT_EQ(w.edit, w.form->ActiveControl());
  w.Press(Qt::Key_Tab);
  EXPECT_EQ(u"x := :NEW.PRODUCT_ID\r\n:NEW.OLD", w.edit->Text());
  EXPECT_EQ(w.next, w.form->ActiveControl());
}

TEST(Qt, CodeEditorUndoesAGroupAtATime) {
  TKeysWindow w;
  w.Put(u"", 0);
  w.Type(QStringLiteral("  abc"));
  w.Press(Qt::Key_Return);
  w.Type(QStringLiteral("где"));
  ASSERT_EQ(u"  abc\r\n  где", w.edit->Text());
  // The typed word goes in one step, the line break with its indentation in the next, and the caret
  // stays where the text changed.
  w.Press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(u"  abc\r\n  ", w.edit->Text());
  EXPECT_EQ(9, w.edit->CaretPos());
  w.Press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(u"  abc", w.edit->Text());
  EXPECT_EQ(5, w.edit->CaretPos());
  w.Press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(u"", w.edit->Text());
  // And back again.
  w.Press(Qt::Key_Y, Qt::ControlModifier);
  w.Press(Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(u"  abc\r\n  ", w.edit->Text());
  // A completion is one step too.
  w.Type(QStringLiteral("pre"));
  w.Press(Qt::Key_Space, Qt::ControlModifier);
  ASSERT_TRUE(w.sci->isListActive());
  w.Press(Qt::Key_Tab);
  ASSERT_EQ(u"  abc\r\n  PREMIUM", w.edit->Text());
  w.Press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(u"  abc\r\n  pre", w.edit->Text());
}

TEST(Qt, CodeEditorSelectsAColumnWithAlt) {
  TKeysWindow w;
  w.Put(u"abcdef\r\nghijkl\r\nmnopqr", 1);
  // Alt with the mouse: from line 1 column 1 to line 3 column 3.
  QWidget* view = w.sci->viewport();
  QTest::mousePress(view, Qt::LeftButton, Qt::AltModifier, w.PointOf(0, 1));
  QMouseEvent move(QEvent::MouseMove, w.PointOf(2, 3), view->mapToGlobal(w.PointOf(2, 3)), Qt::NoButton,
                   Qt::LeftButton, Qt::AltModifier);
  QApplication::sendEvent(view, &move);
  QTest::mouseRelease(view, Qt::LeftButton, Qt::AltModifier, w.PointOf(2, 3));
  w.Settle();
  EXPECT_EQ(1, w.sci->SendScintilla(QsciScintillaBase::SCI_SELECTIONISRECTANGLE));
  EXPECT_EQ(3, w.sci->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONS));
  // Typing replaces the block on every line, and the model has the text.
  w.Type(QStringLiteral("X"));
  EXPECT_EQ(u"aXdef\r\ngXjkl\r\nmXpqr", w.edit->Text());

  // Alt with Shift and the arrows does the same from the keyboard.
  w.Put(u"abcdef\r\nghijkl\r\nmnopqr", 2);
  w.Press(Qt::Key_Down, Qt::AltModifier | Qt::ShiftModifier);
  w.Press(Qt::Key_Down, Qt::AltModifier | Qt::ShiftModifier);
  w.Press(Qt::Key_Right, Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_EQ(1, w.sci->SendScintilla(QsciScintillaBase::SCI_SELECTIONISRECTANGLE));
  w.Type(QStringLiteral("-"));
  EXPECT_EQ(u"ab-def\r\ngh-jkl\r\nmn-pqr", w.edit->Text());
}

TEST(Qt, CodeEditorTakesDroppedTextAndHandsOnDroppedFiles) {
  TKeysWindow w;
  w.Put(u"BEGIN\r\nEND;", 0);
  std::vector<String> dropped;
  w.edit->OnDropFiles = TDropFilesEvent([&](TObject*, int, int, TStrings* files) {
    for (int i = 0; i < files->Count(); ++i) dropped.push_back(files->Strings(i));
  });
  QWidget* view = w.sci->viewport();
  const auto drop = [&](QMimeData& data, const QPoint& at) {
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QDropEvent event(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
    w.Settle();
    return event.isAccepted();
  };
  QMimeData text;
  text.setText(QStringLiteral("  NULL;"));
  EXPECT_TRUE(drop(text, w.PointOf(0, 5)));
  EXPECT_EQ(u"BEGIN  NULL;\r\nEND;", w.edit->Text());

  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/триггер.strg"))});
  files.setText(QStringLiteral("file:///tmp/триггер.strg"));
  EXPECT_TRUE(drop(files, w.PointOf(1, 0)));
  EXPECT_EQ(std::vector<String>{u"/tmp/триггер.strg"}, dropped);
  EXPECT_EQ(u"BEGIN  NULL;\r\nEND;", w.edit->Text());
}

}  // namespace

// A text loaded by code (a record's query, a trigger's body) is where undo stops: Ctrl+Z takes back
// what the user typed and never the load, nor the text loaded before it.
TEST(Qt, CodeEditorUndoStopsAtALoadedText) {
  TKeysWindow w;
  w.Put(u"SELECT CASE_NUMBER FROM CASES", 29);
  w.Type(QStringLiteral(" x"));
  ASSERT_EQ(u"SELECT CASE_NUMBER FROM CASES x", w.edit->Text());
  w.Press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(u"SELECT CASE_NUMBER FROM CASES", w.edit->Text());
  w.Press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(u"SELECT CASE_NUMBER FROM CASES", w.edit->Text());
  // Another record's text loaded over it: undo does not bring the first one back.
  w.Put(u"SELECT CONTRACT_ID FROM CONTRACTS", 0);
  w.Press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(u"SELECT CONTRACT_ID FROM CONTRACTS", w.edit->Text());
}
