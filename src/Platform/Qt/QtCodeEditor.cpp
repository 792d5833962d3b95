// The code editor's peer on QScintilla: SQL colouring, line numbers, the right edge, the completion
// list. Line breaks and tabs go through the model's typing rules; other typing comes back as text.

#include "Platform/Qt/QtPeerKit.h"

#include "Platform/Cx/SynEdit.h"

#include <Qsci/qsciapis.h>
#include <Qsci/qscilexersql.h>
#include <Qsci/qscilexerxml.h>
#include <Qsci/qsciscintilla.h>

#include <QKeyEvent>
#include <QSignalBlocker>

namespace qtui {

namespace {

using namespace kit;

// The line and column (0-based, in characters) of a text offset.
std::pair<int, int> LineAndColumn(const String& text, int offset) {
  int line = 0, column = 0;
  for (int i = 0; i < offset && i < static_cast<int>(text.size()); ++i) {
    if (text[static_cast<std::size_t>(i)] == u'\n') {
      ++line;
      column = 0;
    } else if (text[static_cast<std::size_t>(i)] != u'\r') {
      ++column;
    }
  }
  return {line, column};
}

int OffsetOf(const String& text, int line, int column) {
  int at = 0;
  for (int l = 0; l < line && at < static_cast<int>(text.size()); ++at)
    if (text[static_cast<std::size_t>(at)] == u'\n') ++l;
  while (column > 0 && at < static_cast<int>(text.size()) && text[static_cast<std::size_t>(at)] != u'\r' &&
         text[static_cast<std::size_t>(at)] != u'\n') {
    ++at;
    --column;
  }
  return at;
}

class TScintilla : public QsciScintilla {
 public:
  std::function<bool(QKeyEvent*)> keyFilter;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (keyFilter && keyFilter(event)) return;
    QsciScintilla::keyPressEvent(event);
  }
};

class TCodeEditorPeer : public TPeer {
 public:
  explicit TCodeEditorPeer(TSynEdit& edit) : TPeer(edit, new TScintilla), edit_(edit) {
    auto* w = Editor();
    w->setUtf8(true);
    w->setEolMode(QsciScintilla::EolWindows);
    w->setAutoCompletionCaseSensitivity(false);
    w->setAutoCompletionThreshold(-1);
    w->keyFilter = [this](QKeyEvent* event) { return Key(event); };
    QObject::connect(w, &QsciScintilla::textChanged, w, Slot(control_, [this] { TakeText(); }));
    QObject::connect(w, &QsciScintilla::selectionChanged, w, [this] { TakeSelection(); });
    QObject::connect(w, &QsciScintilla::cursorPositionChanged, w, [this](int, int) { TakeSelection(); });
    ShowAppearance();
    ShowValue();
  }

  void SetText(const String&) override { ShowValue(); }

  void ShowValue() override {
    auto* w = Editor();
    QSignalBlocker block(w);
    const String& text = edit_.Text();
    const QString shown = Q(text);
    if (w->text() != shown) w->setText(shown);
    const auto [fromLine, fromColumn] = LineAndColumn(text, edit_.SelStart());
    const auto [toLine, toColumn] = LineAndColumn(text, edit_.CaretPos());
    if (edit_.SelLength() > 0)
      w->setSelection(fromLine, fromColumn, toLine, toColumn);
    else
      w->setCursorPosition(toLine, toColumn);
  }

 protected:
  void ShowAppearance() override {
    TPeer::ShowAppearance();
    auto* w = Editor();
    const String kind = UpperCase(edit_.Highlighter());
    if (lexer_ == nullptr && kind == u"SQL") lexer_ = new QsciLexerSQL(w);
    if (lexer_ == nullptr && kind == u"XML") lexer_ = new QsciLexerXML(w);
    // QScintilla sizes its styles in points: a font given in pixels would come out tiny.
    QFont font = w->font();
    if (font.pointSizeF() <= 0 && font.pixelSize() > 0) font.setPointSizeF(font.pixelSize() * 72.0 / 96.0);
    w->setFont(font);
    w->setMarginsFont(font);
    if (lexer_ != nullptr) {
      lexer_->setDefaultFont(font);
      lexer_->setFont(font);
    }
    w->setLexer(lexer_);
    w->setMarginsFont(font);
    w->setMarginLineNumbers(0, edit_.LineNumbers());
    w->setMarginWidth(0, edit_.LineNumbers() ? QStringLiteral("00000") : QString());
    w->setEdgeMode(edit_.RightEdge() > 0 ? QsciScintilla::EdgeLine : QsciScintilla::EdgeNone);
    w->setEdgeColumn(edit_.RightEdge());
    w->setTabWidth(edit_.TabWidth());
    w->setIndentationsUseTabs(!edit_.TabsToSpaces());
    w->setAutoIndent(edit_.AutoIndent());
  }
  void ShowState() override { Editor()->setReadOnly(edit_.ReadOnly()); }

 private:
  TScintilla* Editor() const { return static_cast<TScintilla*>(widget_.data()); }

  // Line breaks and tabs follow the model's rules; Ctrl+Space offers the completion list.
  bool Key(QKeyEvent* event) {
    auto* w = Editor();
    if (w->isListActive()) return false;
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    if (ctrl && event->key() == Qt::Key_Space) {
      ShowCompletion();
      return true;
    }
    String typed;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !ctrl)
      typed = u"\n";
    else if (event->key() == Qt::Key_Tab && event->modifiers() == Qt::NoModifier)
      typed = u"\t";
    if (typed.empty() || edit_.ReadOnly()) {
      const QString text = event->text();
      const bool trigger = text.size() == 1 && edit_.CompletionTriggers().find(static_cast<char16_t>(text[0].unicode())) != String::npos;
      if (trigger) {
        QsciScintilla::staticMetaObject.invokeMethod(w, [this] { ShowCompletion(); }, Qt::QueuedConnection);
      }
      return false;
    }
    FromQt(&control_, [&] {
      // The caret as the widget has it: typing may have moved it since the last signal.
      TakeText();
      TakeSelection();
      edit_.InsertText(typed);
      ShowValue();
    });
    return true;
  }

  void ShowCompletion() {
    auto* w = Editor();
    if (edit_.CompletionItems().empty()) return;
    if (apis_ == nullptr && lexer_ != nullptr) apis_ = new QsciAPIs(lexer_);
    if (apis_ == nullptr) return;
    apis_->clear();
    for (const String& item : edit_.CompletionItems()) apis_->add(Q(item));
    apis_->prepare();
    w->setAutoCompletionSource(QsciScintilla::AcsAPIs);
    w->autoCompleteFromAPIs();
  }

  void TakeText() {
    const String text = S(Editor()->text());
    if (text == edit_.Text()) return;
    edit_.SetText(text);
    TakeSelection();
  }

  void TakeSelection() {
    auto* w = Editor();
    int lineFrom = 0, indexFrom = 0, lineTo = 0, indexTo = 0;
    const String& text = edit_.Text();
    if (w->hasSelectedText()) {
      w->getSelection(&lineFrom, &indexFrom, &lineTo, &indexTo);
    } else {
      w->getCursorPosition(&lineTo, &indexTo);
      lineFrom = lineTo;
      indexFrom = indexTo;
    }
    const int from = OffsetOf(text, lineFrom, indexFrom);
    const int to = OffsetOf(text, lineTo, indexTo);
    QSignalBlocker block(w);
    edit_.SetSelStart(from);
    edit_.SetSelLength(to - from);
  }

  TSynEdit& edit_;
  QsciLexer* lexer_ = nullptr;
  QsciAPIs* apis_ = nullptr;
};

}  // namespace

std::unique_ptr<TPeer> MakeCodeEditorPeer(TControl& control) {
  if (auto* edit = dynamic_cast<TSynEdit*>(&control)) return std::make_unique<TCodeEditorPeer>(*edit);
  return nullptr;
}

}  // namespace qtui
