#include "Platform/Cx/SynEdit.h"

#include "Platform/Db/Fields.h"
#include "Platform/Vcl/PublishControls.h"

#include <algorithm>

namespace {

void PublishSynEdit(vcl::TPropertyList& list) {
  vcl::TPublisher<TSynEdit>(list)
      .Value(u"ReadOnly", &TSynEdit::ReadOnly, &TSynEdit::SetReadOnly)
      .Value(u"RightEdge", &TSynEdit::RightEdge, &TSynEdit::SetRightEdge)
      .Value(u"TabWidth", &TSynEdit::TabWidth, &TSynEdit::SetTabWidth)
      .Value(u"WantTabs", &TSynEdit::WantTabs, &TSynEdit::SetWantTabs)
      .Event(u"OnChange", &TSynEdit::OnChange)
      .Event(u"OnDropFiles", &TSynEdit::OnDropFiles);
  vcl::PublishAppearance<TSynEdit>(list, true);
  vcl::PublishEvents<TSynEdit>(list, vcl::evWindowed);
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The 0-based start of the line holding the offset.
std::size_t LineStart(const String& text, std::size_t pos) {
  while (pos > 0 && text[pos - 1] != u'\n' && text[pos - 1] != u'\r') --pos;
  return pos;
}

}  // namespace

VESK_DEFINE_CLASS(TSynEdit, TCustomControl, &vcl::Construct<TSynEdit>, &PublishSynEdit)
VESK_DEFINE_CLASS(TDBSynEdit, TSynEdit, &vcl::Construct<TDBSynEdit>, nullptr)

TSynEdit::TSynEdit(TComponent* owner) : TCustomControl(owner), lines_(std::make_unique<vcl::TControlLines>(*this)) {
  SetBounds(0, 0, 200, 150);
  SetTabStop(true);
  // A fixed pitch, as code is written: columns line up, a column block included.
  SetParentFont(false);
  Font()->SetName(u"Courier New");
  Font()->SetSize(10);
}

TSynEdit::~TSynEdit() = default;

void TSynEdit::SetSelStart(int value) {
  selStart_ = std::clamp(value, 0, static_cast<int>(Text().size()));
  selLength_ = 0;
  PeerChanged(vcl::TPeerChange::Value);
}

void TSynEdit::SetSelLength(int value) {
  selLength_ = std::clamp(value, 0, static_cast<int>(Text().size()) - selStart_);
  PeerChanged(vcl::TPeerChange::Value);
}

void TSynEdit::SetCaretPos(int value) { SetSelStart(value); }

String TSynEdit::SelText() const { return Text().substr(static_cast<std::size_t>(selStart_), static_cast<std::size_t>(selLength_)); }

int TSynEdit::CaretY() const {
  const String& text = Text();
  int line = 1;
  for (int i = 0; i < CaretPos(); ++i)
    if (text[static_cast<std::size_t>(i)] == u'\n') ++line;
  return line;
}

int TSynEdit::CaretX() const {
  const std::size_t pos = static_cast<std::size_t>(CaretPos());
  return static_cast<int>(pos - LineStart(Text(), pos)) + 1;
}

void TSynEdit::SetText(const String& value) {
  ++textSets_;
  TCustomControl::SetText(value);
  KeepSelectionInText();
}

void TSynEdit::DropFiles(int x, int y, const std::vector<String>& files) {
  if (files.empty() || !OnDropFiles) return;
  TStringList list;
  for (const String& file : files) list.Add(file);
  OnDropFiles(this, x, y, &list);
}

void TSynEdit::KeepSelectionInText() {
  const int size = static_cast<int>(Text().size());
  selStart_ = std::min(selStart_, size);
  selLength_ = std::min(selLength_, size - selStart_);
}

void TSynEdit::InsertText(const String& typed) {
  if (readOnly_) return;
  String text = Text();
  std::size_t at = static_cast<std::size_t>(selStart_);
  text.erase(at, static_cast<std::size_t>(selLength_));
  String piece;
  for (char16_t c : typed) {
    if (c == u'\t' && tabsToSpaces_) {
      piece.append(static_cast<std::size_t>(std::max(tabWidth_, 1)), u' ');
      continue;
    }
    if (c == u'\r') continue;
    if (c != u'\n') {
      piece += c;
      continue;
    }
    // The line being left: what is before the break, in the text and in the piece so far.
    String left = text.substr(LineStart(text, at), at - LineStart(text, at)) + piece;
    const std::size_t lastBreak = left.find_last_of(u"\n");
    if (lastBreak != String::npos) left.erase(0, lastBreak + 1);
    if (trimTrailingSpaces_) {
      std::size_t blanks = 0;
      while (blanks < left.size() && IsBlank(left[left.size() - 1 - blanks])) ++blanks;
      // Blanks typed now go from the piece; those already in the text go from the text.
      const std::size_t fromPiece = std::min(blanks, piece.size() - (piece.find_last_of(u"\n") == String::npos
                                                                         ? 0
                                                                         : piece.find_last_of(u"\n") + 1));
      piece.erase(piece.size() - fromPiece);
      const std::size_t fromText = blanks - fromPiece;
      text.erase(at - fromText, fromText);
      at -= fromText;
      left.erase(left.size() - blanks);
    }
    piece += u"\r\n";
    if (autoIndent_) {
      std::size_t indent = 0;
      while (indent < left.size() && IsBlank(left[indent])) ++indent;
      piece += left.substr(0, indent);
    }
  }
  text.insert(at, piece);
  selStart_ = static_cast<int>(at + piece.size());
  selLength_ = 0;
  TCustomControl::SetText(text);
  PeerChanged(vcl::TPeerChange::Value);
}

int TSynEdit::SearchReplace(const String& search, const String& replace, TSynSearchOptions options) {
  if (search.empty()) return 0;
  const bool matchCase = options.Contains(ssoMatchCase);
  const String needle = matchCase ? search : AnsiUpperCase(search);
  const bool replacing = options.Contains(ssoReplace);
  const bool all = options.Contains(ssoReplaceAll);
  bool prompt = options.Contains(ssoPrompt);
  String text = Text();
  std::size_t from = static_cast<std::size_t>(CaretPos());
  int found = 0;
  bool changed = false;
  while (true) {
    const String hay = matchCase ? text : AnsiUpperCase(text);
    const std::size_t at = hay.find(needle, from);
    if (at == String::npos) break;
    ++found;
    selStart_ = static_cast<int>(at);
    selLength_ = static_cast<int>(search.size());
    if (!replacing) {
      from = at + search.size();
      if (!all) break;
      continue;
    }
    TSynReplaceAction action = raReplace;
    if (prompt && OnReplaceText) {
      if (changed) TCustomControl::SetText(text);
      changed = false;
      PeerChanged(vcl::TPeerChange::Value);
      const std::size_t line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(at), u'\n'));
      OnReplaceText(this, search, replace, static_cast<int>(line) + 1,
                    static_cast<int>(at - LineStart(text, at)) + 1, action);
    }
    if (action == raCancel) {
      --found;
      break;
    }
    if (action == raSkip) {
      --found;
      from = at + search.size();
      if (!all) break;
      continue;
    }
    if (action == raReplaceAll) prompt = false;
    text.replace(at, search.size(), replace);
    changed = true;
    selLength_ = static_cast<int>(replace.size());
    from = at + replace.size();
    if (!all) break;
  }
  if (changed) TCustomControl::SetText(text);
  KeepSelectionInText();
  PeerChanged(vcl::TPeerChange::Value);
  return found;
}

void TSynEdit::SetHighlighter(const String& value) {
  highlighter_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}

void TSynEdit::SetLineNumbers(bool value) {
  lineNumbers_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}

void TSynEdit::SetRightEdge(int value) {
  rightEdge_ = value;
  PeerChanged(vcl::TPeerChange::Appearance);
}

void TSynEdit::SetTabWidth(int value) {
  tabWidth_ = std::max(value, 1);
  PeerChanged(vcl::TPeerChange::Appearance);
}

void TSynEdit::SetReadOnly(bool value) {
  readOnly_ = value;
  PeerChanged(vcl::TPeerChange::State);
}

int TSynEdit::WordStart() const {
  const String& text = Text();
  int at = CaretPos();
  const auto isWord = [this](char16_t c) {
    if (!completionWordEnds_.empty()) return c != u'\r' && c != u'\n' && completionWordEnds_.find(c) == String::npos;
    return c == u'_' || c == u'$' || c == u'#' || (c >= u'0' && c <= u'9') ||
           AnsiUpperCase(String(1, c)) != AnsiLowerCase(String(1, c));
  };
  while (at > 0 && isWord(text[static_cast<std::size_t>(at - 1)])) --at;
  return at;
}

std::vector<std::size_t> TSynEdit::CompletionMatches() const {
  const int start = WordStart();
  const String word = AnsiUpperCase(Text().substr(static_cast<std::size_t>(start), static_cast<std::size_t>(CaretPos() - start)));
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < completionItems_.size(); ++i)
    if (AnsiUpperCase(completionItems_[i]).rfind(word, 0) == 0) out.push_back(i);
  return out;
}

std::vector<String> TSynEdit::CompletionFor() const {
  std::vector<String> out;
  for (std::size_t i : CompletionMatches()) out.push_back(completionItems_[i]);
  return out;
}

std::vector<String> TSynEdit::CompletionShownFor() const {
  std::vector<String> out;
  for (std::size_t i : CompletionMatches())
    out.push_back(i < completionShownItems_.size() ? completionShownItems_[i] : completionItems_[i]);
  return out;
}

void TSynEdit::Complete(const String& item) {
  const int start = WordStart();
  selLength_ = CaretPos() - start;
  selStart_ = start;
  const bool keepIndent = autoIndent_;
  InsertText(item);
  autoIndent_ = keepIndent;
}

void TSynEdit::TextChanged() {
  modified_ = true;
  KeepSelectionInText();
  Change();
}

void TSynEdit::Change() {
  if (OnChange) OnChange(this);
}

// ---- data-bound ----

namespace cx {

TField* TSynEditDataLink::Field() const {
  TDataSet* ds = DataSet();
  return ds != nullptr && Active() && !FieldName.empty() ? ds->FindField(FieldName) : nullptr;
}

void TSynEditDataLink::ActiveChanged() { editor_.LoadData(); }

void TSynEditDataLink::RecordChanged(TField* field) {
  // Another field of the row being edited changed: what was typed stays until the row is posted.
  if (field == nullptr && Editing() && editor_.Modified()) return;
  if (field == nullptr || field == Field()) editor_.LoadData();
}

void TSynEditDataLink::UpdateData() {
  TField* field = Field();
  if (field != nullptr && editor_.Modified()) field->SetAsString(editor_.Text());
}

}  // namespace cx

TDBSynEdit::TDBSynEdit(TComponent* owner) : TSynEdit(owner), link_(std::make_unique<cx::TSynEditDataLink>(*this)) {}

TDBSynEdit::~TDBSynEdit() { link_.reset(); }

void TDBSynEdit::SetDataField(const String& value) {
  link_->FieldName = value;
  LoadData();
}

void TDBSynEdit::LoadData() {
  if (loading_) return;
  loading_ = true;
  try {
    if (OnLoadData) {
      OnLoadData(this);
    } else {
      TField* field = Field();
      SetText(field != nullptr ? field->AsString() : String());
    }
  } catch (...) {
    loading_ = false;
    throw;
  }
  loading_ = false;
  loadedText_ = Text();
  SetModified(false);
}

void TDBSynEdit::Change() {
  // What the user changes puts the row in edit; the text goes into the field when it is posted. A
  // change that leaves the text as loaded (the editor's own tidying, a click) is none: on an empty
  // table it would make a row the user never made.
  if (!loading_ && Field() != nullptr && !link_->Editing() && !ReadOnly() && Text() != loadedText_) {
    loading_ = true;
    const String text = Text();
    const bool editing = link_->Edit();
    if (editing && Text() != text) SetText(text);
    loading_ = false;
  }
  if (!loading_) TSynEdit::Change();
}
