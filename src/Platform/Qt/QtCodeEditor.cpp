// The code editor's peer on QScintilla: SQL colouring, line numbers, the right edge, the completion
// list, Alt column selection, undo in groups, drag and drop. Line breaks and tabs go through the
// model's typing rules; other typing comes back as text.

#include "Platform/Qt/QtPeerKit.h"

#include "Platform/Cx/SynEdit.h"

#include <Qsci/qsciapis.h>
#include <Qsci/qscilexerpascal.h>
#include <Qsci/qscilexersql.h>
#include <Qsci/qscilexerxml.h>
#include <Qsci/qsciscintilla.h>

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalBlocker>
#include <QUrl>

#include <string>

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

class TScintilla : public QsciScintilla, public IOwnKeys {
 public:
  std::function<bool(QKeyEvent*)> keyFilter;
  // Local files dropped at a point of the viewport.
  std::function<void(const QPoint&, const std::vector<String>&)> filesDropped;

  // While the completion list is up, its keys are the list's: Tab and Enter complete, Escape closes
  // it, the arrows walk it. Nothing of the window (tab order, default button) may take them.
  bool OwnsKey(const QKeyEvent& event) const override {
    if (!isListActive()) return false;
    switch (event.key()) {
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Escape:
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        return true;
      default:
        return false;
    }
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (keyFilter && keyFilter(event)) return;
    QsciScintilla::keyPressEvent(event);
  }
  // Dropped text is edited in as Scintilla does; dropped files go to the model, never their names as text.
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!LocalFiles(event->mimeData()).empty()) return event->acceptProposedAction();
    QsciScintilla::dragEnterEvent(event);
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (!LocalFiles(event->mimeData()).empty()) return event->acceptProposedAction();
    QsciScintilla::dragMoveEvent(event);
  }
  void dropEvent(QDropEvent* event) override {
    const std::vector<String> files = LocalFiles(event->mimeData());
    if (files.empty()) return QsciScintilla::dropEvent(event);
    event->acceptProposedAction();
    if (filesDropped) filesDropped(event->position().toPoint(), files);
  }

 private:
  static std::vector<String> LocalFiles(const QMimeData* data) {
    std::vector<String> files;
    if (data == nullptr || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) files.push_back(S(url.toLocalFile()));
    return files;
  }
};

// The bytes of the UTF-8 form of the first count characters: Scintilla's positions.
long Utf8Length(const String& text, std::size_t count) {
  return static_cast<long>(QString::fromUtf16(text.data(), static_cast<qsizetype>(count)).toUtf8().size());
}

// Oracle SQL: the lexer's keywords, and the functions of Oracle as a set of their own, so that they
// are coloured too.
class TOracleSqlLexer : public QsciLexerSQL {
 public:
  using QsciLexerSQL::QsciLexerSQL;
  const char* keywords(int set) const override {
    if (set == 1) {
      // The lexer's words and those of PL/SQL blocks.
      static const std::string words = std::string(QsciLexerSQL::keywords(1)) +
                                       " begin declare elsif end exception exit if loop pragma raise return "
                                       "then while";
      return words.c_str();
    }
    if (set == 5)
      return "abs add_months ascii avg cast ceil chr coalesce concat count decode dump exp extract floor greatest "
             "initcap instr last_day least length lower lpad ltrim max min mod months_between next_day nullif nvl "
             "nvl2 power rank raise_application_error regexp_like regexp_replace regexp_substr replace round "
             "row_number rpad rtrim sign sqrt stddev substr sum sys_context sysdate systimestamp to_char to_date "
             "to_number to_timestamp translate trim trunc uid upper user";
    return QsciLexerSQL::keywords(set);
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
    // Typing into a column block types on each of its lines.
    w->SendScintilla(QsciScintillaBase::SCI_SETADDITIONALSELECTIONTYPING, 1L);
    w->keyFilter = [this](QKeyEvent* event) { return Key(event); };
    w->filesDropped = [this](const QPoint& at, const std::vector<String>& files) {
      FromQt(&control_, [&] { edit_.DropFiles(at.x(), at.y(), files); });
    };
    QObject::connect(w, &QsciScintilla::textChanged, w, Slot(control_, [this] { TakeText(); }));
    QObject::connect(w, &QsciScintilla::selectionChanged, w, [this] { TakeSelection(); });
    QObject::connect(w, &QsciScintilla::cursorPositionChanged, w, [this](int, int) { TakeSelection(); });
    ShowAppearance();
    ShowValue();
  }

  void SetText(const String&) override { ShowValue(); }

  void ShowValue() override {
    // The model taking the widget's own text or selection: nothing to show back.
    if (taking_) return;
    auto* w = Editor();
    QSignalBlocker block(w);
    const String& text = edit_.Text();
    const String shown = S(w->text());
    if (shown != text) Replace(shown, text);
    // A text loaded by code is where the user's undo stops.
    if (shownSets_ != edit_.TextSets()) w->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
    shownSets_ = edit_.TextSets();
    // The selection the widget has already: kept as it is, a column block or the caret's side included.
    const auto [shownFrom, shownTo] = WidgetSelection(text);
    if (shownFrom == edit_.SelStart() && shownTo == edit_.CaretPos()) return;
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
    if (lexer_ == nullptr && kind == u"SQL") lexer_ = new TOracleSqlLexer(w);
    if (lexer_ == nullptr && kind == u"XML") lexer_ = new QsciLexerXML(w);
    if (lexer_ == nullptr && kind == u"PASCAL") lexer_ = new QsciLexerPascal(w);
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

  // Changes the widget's text into the model's by replacing only the part that differs, as one undo
  // step: the caret stays where the change is, and undo takes back what the model did (a line break
  // with its indentation, a completion) and no more.
  void Replace(const String& from, const String& to) {
    std::size_t prefix = 0;
    while (prefix < from.size() && prefix < to.size() && from[prefix] == to[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < from.size() - prefix && suffix < to.size() - prefix &&
           from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix])
      ++suffix;
    // Never between the halves of a surrogate pair or of a CR LF.
    const auto splits = [](const String& t, std::size_t at) {
      return at > 0 && at < t.size() &&
             ((t[at - 1] >= 0xD800 && t[at - 1] <= 0xDBFF) || (t[at - 1] == u'\r' && t[at] == u'\n'));
    };
    while (prefix > 0 && (splits(from, prefix) || splits(to, prefix))) --prefix;
    while (suffix > 0 && (splits(from, from.size() - suffix) || splits(to, to.size() - suffix))) --suffix;
    const QByteArray middle = QString::fromUtf16(to.data() + prefix, static_cast<qsizetype>(to.size() - prefix - suffix)).toUtf8();
    auto* w = Editor();
    const bool readOnly = w->isReadOnly();
    w->setReadOnly(false);
    w->SendScintilla(QsciScintillaBase::SCI_BEGINUNDOACTION);
    w->SendScintilla(QsciScintillaBase::SCI_SETTARGETRANGE, static_cast<unsigned long>(Utf8Length(from, prefix)),
                     Utf8Length(from, from.size() - suffix));
    w->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, static_cast<unsigned long>(middle.size()), middle.constData());
    w->SendScintilla(QsciScintillaBase::SCI_ENDUNDOACTION);
    w->setReadOnly(readOnly);
  }

  // Line breaks and tabs follow the model's rules; Ctrl+Space offers the completion list.
  bool Key(QKeyEvent* event) {
    auto* w = Editor();
    if (w->isListActive()) {
      // Typing on with the own list up narrows it to the items that still match.
      if (ownListUp_ && (event->key() == Qt::Key_Backspace || (!event->text().isEmpty() && event->text()[0] >= u' ')))
        QsciScintilla::staticMetaObject.invokeMethod(w, [this] { NarrowOwnList(); }, Qt::QueuedConnection);
      return false;
    }
    ownListUp_ = false;
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    if (ctrl && event->key() == Qt::Key_Space) {
      ShowCompletion();
      return true;
    }
    // A column block or several carets: Scintilla types into each line itself.
    if (w->SendScintilla(QsciScintillaBase::SCI_SELECTIONISRECTANGLE) != 0 ||
        w->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONS) > 1)
      return false;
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
    ownListUp_ = true;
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

  // Scintilla hides a list whose items do not start with what was typed since it opened: the list
  // is made again for the word as it is now, or stays closed when nothing matches.
  void NarrowOwnList() {
    if (!ownListUp_) return;
    ownListUp_ = false;
    auto* w = Editor();
    if (w->isListActive()) w->cancelList();
    ShowOwnList();
  }

  void TakeText() {
    const String text = S(Editor()->text());
    if (text == edit_.Text()) return;
    {
      const TTaking taking(taking_);
      edit_.SetText(text);
      shownSets_ = edit_.TextSets();
    }
    TakeSelection();
  }

  // The widget's selection as offsets into the text: from its first to its last character.
  std::pair<int, int> WidgetSelection(const String& text) const {
    auto* w = Editor();
    int lineFrom = 0, indexFrom = 0, lineTo = 0, indexTo = 0;
    if (w->hasSelectedText()) {
      w->getSelection(&lineFrom, &indexFrom, &lineTo, &indexTo);
    } else {
      w->getCursorPosition(&lineTo, &indexTo);
      lineFrom = lineTo;
      indexFrom = indexTo;
    }
    return {OffsetOf(text, lineFrom, indexFrom), OffsetOf(text, lineTo, indexTo)};
  }

  void TakeSelection() {
    auto* w = Editor();
    const auto [from, to] = WidgetSelection(edit_.Text());
    QSignalBlocker block(w);
    const TTaking taking(taking_);
    edit_.SetSelStart(from);
    edit_.SetSelLength(to - from);
  }

  struct TTaking {
    explicit TTaking(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~TTaking() { flag_ = was_; }
    bool& flag_;
    bool was_;
  };

  TSynEdit& edit_;
  bool taking_ = false;
  unsigned shownSets_ = static_cast<unsigned>(-1);  // the model's whole-text sets shown so far
  QsciLexer* lexer_ = nullptr;
  QsciAPIs* apis_ = nullptr;
  static constexpr int kOwnList = 1;
  std::vector<String> shownItems_;
  QStringList shownTexts_;
  bool ownListUp_ = false;
  bool listConnected_ = false;
};

}  // namespace

std::unique_ptr<TPeer> MakeCodeEditorPeer(TControl& control) {
  if (auto* edit = dynamic_cast<TSynEdit*>(&control)) return std::make_unique<TCodeEditorPeer>(*edit);
  return nullptr;
}

}  // namespace qtui
