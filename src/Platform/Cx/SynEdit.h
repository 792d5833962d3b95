#pragma once
// The code editor: text with a caret and a selection, typing rules of a source editor (tabs become
// spaces, trailing blanks go, new lines keep the indentation), a case-insensitive search from the
// caret, replacing with a question per occurrence, and a completion list. The Qt backend shows it
// with QScintilla; what the user types comes back through InsertText and SetText.
//
// The data-bound kind edits one text field of the current row of a data source.

#include "Platform/Db/DataSet.h"
#include "Platform/Vcl/Controls.h"
#include "Platform/Vcl/StdCtrls.h"

#include <memory>
#include <vector>

enum TSynReplaceAction { raCancel, raSkip, raReplace, raReplaceAll };
enum TSynSearchOption { ssoMatchCase, ssoReplace, ssoReplaceAll, ssoPrompt };
using TSynSearchOptions = TSet<TSynSearchOption>;
using TReplaceTextEvent = Event<void(TObject* Sender, const String& ASearch, const String& AReplace, int Line,
                                     int Column, TSynReplaceAction& Action)>;
// Files dropped on the editor, at a point of its client area.
using TDropFilesEvent = Event<void(TObject* Sender, int X, int Y, TStrings* AFiles)>;

class TSynEdit : public TCustomControl {
  VESK_CLASS(TSynEdit)

 public:
  explicit TSynEdit(TComponent* owner);
  ~TSynEdit() override;

  // The text as lines (CR LF between them), read and written through the editor.
  TStrings* Lines() const { return lines_.get(); }

  // Caret and selection as character offsets into the text; the selection runs from SelStart for
  // SelLength characters and the caret sits at its end.
  int SelStart() const { return selStart_; }
  int SelLength() const { return selLength_; }
  void SetSelStart(int value);
  void SetSelLength(int value);
  String SelText() const;
  int CaretPos() const { return selStart_ + selLength_; }
  void SetCaretPos(int value);
  // The 1-based line and column of the caret.
  int CaretY() const;
  int CaretX() const;

  // Typing: the text replaces the selection; tabs become TabWidth spaces when TabsToSpaces, a line
  // break drops the blanks at the end of the line it leaves and, with AutoIndent, starts the new
  // line with the leading blanks of that line.
  void InsertText(const String& text);
  void ClearSelection() { SetSelLength(0); }

  // Returns how many occurrences were found (and, with ssoReplace, replaced). Without
  // ssoReplaceAll the first match from the caret is selected; with it every match from the caret
  // on is visited, asking OnReplaceText first when ssoPrompt.
  int SearchReplace(const String& search, const String& replace, TSynSearchOptions options);

  // Options the peer shows.
  const String& Highlighter() const { return highlighter_; }
  void SetHighlighter(const String& value);
  bool LineNumbers() const { return lineNumbers_; }
  void SetLineNumbers(bool value);
  int RightEdge() const { return rightEdge_; }
  void SetRightEdge(int value);
  int TabWidth() const { return tabWidth_; }
  void SetTabWidth(int value);
  bool TabsToSpaces() const { return tabsToSpaces_; }
  void SetTabsToSpaces(bool value) { tabsToSpaces_ = value; }
  bool TrimTrailingSpaces() const { return trimTrailingSpaces_; }
  void SetTrimTrailingSpaces(bool value) { trimTrailingSpaces_ = value; }
  bool AutoIndent() const { return autoIndent_; }
  void SetAutoIndent(bool value) { autoIndent_ = value; }
  // Tab is typed into the text rather than moving the focus; Enter always is.
  bool WantTabs() const { return wantTabs_; }
  void SetWantTabs(bool value) { wantTabs_ = value; }
  bool WantsKey(WORD key) const override { return key == VK_RETURN || (key == VK_TAB && wantTabs_); }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

  // The completion list offered at the caret (Ctrl+Space, or after one of CompletionTriggers).
  std::vector<String>& CompletionItems() { return completionItems_; }
  const String& CompletionTriggers() const { return completionTriggers_; }
  void SetCompletionTriggers(const String& value) { completionTriggers_ = value; }
  // The characters that end the word being completed (a line break always does); when empty, the
  // word is the letters, digits, "_", "$" and "#" before the caret.
  const String& CompletionWordEnds() const { return completionWordEnds_; }
  void SetCompletionWordEnds(const String& value) { completionWordEnds_ = value; }
  // What the list shows for each item, in the items' order; an item without one shows itself.
  // "\style{+B}" and "\style{-B}" enclose bold text.
  std::vector<String>& CompletionShownItems() { return completionShownItems_; }
  // The items that start with the word before the caret, letter case ignored.
  std::vector<String> CompletionFor() const;
  // The shown texts of the same items, in the same order.
  std::vector<String> CompletionShownFor() const;
  // Replaces the word before the caret with the item.
  void Complete(const String& item);

  // A whole text set by code (a load, never an edit made in place) starts the undo history afresh:
  // the count of such sets tells the editor's view when.
  void SetText(const String& value) override;
  unsigned TextSets() const { return textSets_; }

  // Files dropped on the editor go to OnDropFiles; their names never become text.
  void DropFiles(int x, int y, const std::vector<String>& files);

  TNotifyEvent OnChange;
  TReplaceTextEvent OnReplaceText;
  TDropFilesEvent OnDropFiles;

 protected:
  void TextChanged() override;
  virtual void Change();

 private:
  unsigned textSets_ = 0;
  void KeepSelectionInText();
  int WordStart() const;
  // Indexes of the items that CompletionFor gives.
  std::vector<std::size_t> CompletionMatches() const;
  std::unique_ptr<vcl::TControlLines> lines_;
  int selStart_ = 0;
  int selLength_ = 0;
  String highlighter_ = u"SQL";
  bool lineNumbers_ = true;
  int rightEdge_ = 80;
  int tabWidth_ = 8;
  bool tabsToSpaces_ = false;
  bool trimTrailingSpaces_ = false;
  bool autoIndent_ = true;
  bool wantTabs_ = true;
  bool readOnly_ = false;
  bool modified_ = false;
  std::vector<String> completionItems_;
  std::vector<String> completionShownItems_;
  String completionTriggers_ = u".>:";
  String completionWordEnds_;
};

class TDBSynEdit;

namespace cx {
// Keeps a data-bound code editor in step with its field.
class TSynEditDataLink : public TDataLink {
 public:
  explicit TSynEditDataLink(TDBSynEdit& editor) : editor_(editor) {}
  String FieldName;
  TField* Field() const;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;
  void EditingChanged() override {}

 private:
  TDBSynEdit& editor_;
};
}  // namespace cx

class TDBSynEdit : public TSynEdit {
  VESK_CLASS(TDBSynEdit)

 public:
  explicit TDBSynEdit(TComponent* owner);
  ~TDBSynEdit() override;

  TDataSource* DataSource() const { return link_->DataSource(); }
  void SetDataSource(TDataSource* value) { link_->SetDataSource(value); }
  const String& DataField() const { return link_->FieldName; }
  void SetDataField(const String& value);
  TField* Field() const { return link_->Field(); }

  // Shows the field's value again: OnLoadData when set (it fills the text), else the field's text.
  void LoadData();
  TNotifyEvent OnLoadData;

 protected:
  void Change() override;

 private:
  friend class cx::TSynEditDataLink;
  std::unique_ptr<cx::TSynEditDataLink> link_;
  bool loading_ = false;
  String loadedText_;
};
