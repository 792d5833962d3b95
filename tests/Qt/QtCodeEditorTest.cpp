// The code editor on QScintilla: the completion list whose shown texts differ from what goes in,
// opened by Ctrl+Space and after ":" or ".", completing with Enter; the SQL colours, Oracle's
// functions among them.
#include "Platform/Cx/SynEdit.h"
#include "QtTestSupport.h"

#include <Qsci/qscilexersql.h>
#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

namespace {

struct TEditorWindow {
  TEditorWindow() {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 500, 240);
    edit = new TSynEdit(form.get());
    edit->SetParent(form.get());
    edit->SetAlign(alClient);
    edit->SetCompletionWordEnds(u"()[]. >:");
    edit->CompletionItems() = {u"NEW", u"OLD", u"PREMIUM"};
    edit->CompletionShownItems() = {u"NEW", u"OLD", u"PREMIUM \\style{+B}Премия\\style{-B}"};
    qt_test::ShowActive(*form);
    sci = dynamic_cast<QsciScintilla*>(qtui::WidgetOf(*edit));
  }
  void Type(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(sci, &press);
    Application->ProcessMessages();
    QApplication::processEvents();
  }
  qt_test::TQtSession qt;
  std::unique_ptr<TForm> form;
  TSynEdit* edit = nullptr;
  QsciScintilla* sci = nullptr;
};

TEST(Qt, CodeEditorCompletesFromItsOwnListWithEnter) {
  TEditorWindow w;
  ASSERT_NE(nullptr, w.sci);
  w.edit->SetText(u"x := :NEW.pr");
  w.edit->SetCaretPos(12);
  Application->ProcessMessages();
  w.Type(Qt::Key_Space, Qt::ControlModifier);
  ASSERT_TRUE(w.sci->isListActive());
  w.Type(Qt::Key_Return);
  EXPECT_FALSE(w.sci->isListActive());
  EXPECT_EQ(u"x := :NEW.PREMIUM", w.edit->Text());

  // After ":" the list opens by itself; Enter takes the first item.
  w.Type(Qt::Key_Semicolon, Qt::NoModifier, QStringLiteral(";"));
  w.Type(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  w.Type(Qt::Key_Colon, Qt::ShiftModifier, QStringLiteral(":"));
  ASSERT_TRUE(w.sci->isListActive());
  w.Type(Qt::Key_Return);
  EXPECT_EQ(u"x := :NEW.PREMIUM; :NEW", w.edit->Text());
}

TEST(Qt, CodeEditorColoursSqlAsTheSystemDoes) {
  TEditorWindow w;
  auto* lexer = dynamic_cast<QsciLexerSQL*>(w.sci->lexer());
  ASSERT_NE(nullptr, lexer);
  EXPECT_EQ(QColor(0, 128, 0), lexer->color(QsciLexerSQL::CommentLine));
  EXPECT_EQ(QColor(0, 0, 255), lexer->color(QsciLexerSQL::Keyword));
  EXPECT_EQ(QColor(255, 0, 255), lexer->color(QsciLexerSQL::SingleQuotedString));
  w.edit->SetText(u"BEGIN\r\n  -- премия\r\n  :NEW.PREMIUM := nvl('а', 0);\r\nEND;");
  Application->ProcessMessages();
  // Oracle's functions are coloured as functions.
  w.sci->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0UL, -1L);
  const long nvl = static_cast<long>(w.sci->text().toUtf8().indexOf("nvl"));
  ASSERT_GT(nvl, 0);
  const int style = static_cast<int>(w.sci->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(nvl)));
  EXPECT_EQ(QsciLexerSQL::KeywordSet5, style);
  EXPECT_EQ(QColor(0, 0, 255), lexer->color(style));
  // And the words of a PL/SQL block as keywords.
  EXPECT_EQ(QsciLexerSQL::Keyword, w.sci->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, 0UL));
  const long end = static_cast<long>(w.sci->text().toUtf8().lastIndexOf("END"));
  EXPECT_EQ(QsciLexerSQL::Keyword, w.sci->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(end)));
  const QImage picture = qtui::Grab(*w.form);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/code-editor-sql.png");
  EXPECT_FALSE(picture.isNull());
}

}  // namespace
