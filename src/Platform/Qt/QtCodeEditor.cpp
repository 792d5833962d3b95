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

// The system's SQL colours: comments green, keywords and functions blue, strings fuchsia, quoted
// names (variables) blue.
void ColourSql(QsciLexerSQL& lexer) {
  const QColor green(0, 128, 0), blue(0, 0, 255), fuchsia(255, 0, 255);
  for (int style : {QsciLexerSQL::Comment, QsciLexerSQL::CommentLine, QsciLexerSQL::CommentDoc,
                    QsciLexerSQL::CommentLineHash, QsciLexerSQL::CommentDocKeyword})
    lexer.setColor(green, style);
  for (int style : {QsciLexerSQL::Keyword, QsciLexerSQL::KeywordSet5, QsciLexerSQL::KeywordSet6,
                    QsciLexerSQL::PlusKeyword, QsciLexerSQL::QuotedIdentifier})
    lexer.setColor(blue, style);
  for (int style : {QsciLexerSQL::SingleQuotedString, QsciLexerSQL::DoubleQuotedString}) lexer.setColor(fuchsia, style);
}

class TCodeEditorPeer : public TPeer {
 public:
  explicit TCodeEditorPeer(TSynEdit& edit) : TPeer(edit, new TScintilla), edit_(edit) {
    auto* w = Editor();
    w->setUtf8(true);
    w->setEolMode(QsciScintilla::EolWindows);
    w->setAutoCompletionCaseSensitivity(false);
    w->setAutoCompletionThreshold(-1);
    // Alt with the mouse selects a column.
    w->SendScintilla(QsciScintillaBase::SCI_SETRECTANGULARSELECTIONMODIFIER, static_cast<unsigned long>(QsciScintillaBase::SCMOD_ALT));
    w->SendScintilla(QsciScintillaBase::SCI_SETMOUSESELECTIONRECTANGULARSWITCH, 1L);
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
    if (auto* sql = dynamic_cast<QsciLexerSQL*>(lexer_)) ColourSql(*sql);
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
    if (!edit_.CompletionShownItems().empty()) {
      ShowOwnList();
      return;
    }
    if (apis_ == nullptr && lexer_ != nullptr) apis_ = new QsciAPIs(lexer_);
    if (apis_ == nullptr) return;
    apis_->clear();
    for (const String& item : edit_.CompletionItems()) apis_->add(Q(item));
    apis_->prepare();
    w->setAutoCompletionSource(QsciScintilla::AcsAPIs);
    w->autoCompleteFromAPIs();
  }

  // A list whose shown texts differ from what goes in: the matching items at the caret, each shown
  // as its text without the bold markers (a Scintilla list draws one font), Tab or Enter inserting
  // the item.
  void ShowOwnList() {
    auto* w = Editor();
    FromQt(&control_, [&] {
      TakeText();
      TakeSelection();
    });
    shownItems_ = edit_.CompletionFor();
    if (shownItems_.empty()) return;
    QStringList shown;
    for (String text : edit_.CompletionShownFor()) {
      for (const char16_t* marker : {u"\\style{+B}", u"\\style{-B}"})
        for (std::size_t at = text.find(marker); at != String::npos; at = text.find(marker, at))
          text.erase(at, std::char_traits<char16_t>::length(marker));
      // Scintilla separates the list's items with spaces unless told otherwise.
      shown << Q(text);
    }
    w->SendScintilla(QsciScintillaBase::SCI_AUTOCSETSEPARATOR, static_cast<unsigned long>('\n'));
    w->SendScintilla(QsciScintillaBase::SCI_AUTOCSETORDER, 0L);  // as given
    shownTexts_ = shown;
    w->showUserList(kOwnList, shown);
    if (!listConnected_) {
      listConnected_ = true;
      QObject::connect(w, &QsciScintilla::userListActivated, w, Slot(control_, [this](int id, const QString& text) {
        if (id != kOwnList) return;
        const qsizetype index = shownTexts_.indexOf(text);
        if (index < 0 || static_cast<std::size_t>(index) >= shownItems_.size()) return;
        TakeText();
        TakeSelection();
        edit_.Complete(shownItems_[static_cast<std::size_t>(index)]);
        ShowValue();
      }));
    }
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
  static constexpr int kOwnList = 1;
  std::vector<String> shownItems_;
  QStringList shownTexts_;
  bool listConnected_ = false;
};

}  // namespace

std::unique_ptr<TPeer> MakeCodeEditorPeer(TControl& control) {
  if (auto* edit = dynamic_cast<TSynEdit*>(&control)) return std::make_unique<TCodeEditorPeer>(*edit);
  return nullptr;
}

}  // namespace qtui
