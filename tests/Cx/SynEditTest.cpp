// The code editor's model: the typing rules of a source editor, the search from the caret without
// regard to case, replacing with a question per occurrence, the completion list, and the data-bound
// kind writing back into its field.

#include "Platform/Cx/SynEdit.h"
#include "Platform/Db/Fields.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/MemData.h"

#include "TestText.h"

#include <gtest/gtest.h>

namespace {

// One row of the typing table. Carets are offsets from 0 into the whole text, and a line break
// counts as two characters there, because the editor stores it as \r\n.
struct Typing {
  const char16_t* before;
  int caret;
  const char16_t* typed;
  const char16_t* after;
  int caretAfter;
};

TEST(SynEdit, TypingFollowsTheSourceEditorRules) {
  // In the second row the caret stands after 13 characters; the break drops the three blanks
  // before it and copies the indentation of two, so the caret lands at 10 + 2 + 2 = 14. In the
  // third row the caret splits the two blanks: the one before it goes, the one after it stays
  // behind the copied indentation, which gives three blanks before where and a caret at 8 + 2 + 2
  // = 12.
  const Typing cases[] = {
      // Tabs become TabWidth spaces (1 here).
      {u"ab", 1, u"\t", u"a b", 2},
      // A line break drops the blanks the line ends with and keeps its indentation.
      {u"  select x   ", 13, u"\n", u"  select x\r\n  ", 14},
      {u"  from t  where", 9, u"\n", u"  from t\r\n   where", 12},
      // Blanks typed together with the break go as well.
      {u"a", 1, u"  \nb", u"a\r\nb", 4},
      {u"", 0, u"x\ny", u"x\r\ny", 4},
  };
  for (const Typing& c : cases) {
    TSynEdit edit(nullptr);
    edit.SetTabWidth(1);
    edit.SetTabsToSpaces(true);
    edit.SetTrimTrailingSpaces(true);
    edit.SetAutoIndent(true);
    edit.SetText(c.before);
    edit.SetCaretPos(c.caret);
    edit.InsertText(c.typed);
    EXPECT_EQ(edit.Text(), String(c.after)) << rtl::StringToUtf8(c.before);
    EXPECT_EQ(edit.CaretPos(), c.caretAfter) << rtl::StringToUtf8(c.before);
  }
  TSynEdit edit(nullptr);
  edit.SetText(u"select 1 from dual");
  // Offset 7 with length 1 selects the 1. Inserting puts 42 in its place and leaves nothing
  // selected.
  edit.SetSelStart(7);
  edit.SetSelLength(1);
  edit.InsertText(u"42");
  EXPECT_EQ(edit.Text(), u"select 42 from dual");
  EXPECT_EQ(edit.SelLength(), 0);
  edit.SetReadOnly(true);
  edit.InsertText(u"x");
  EXPECT_EQ(edit.Text(), u"select 42 from dual");
}

TEST(SynEdit, FindsFromTheCaretWithoutRegardToCase) {
  TSynEdit edit(nullptr);
  edit.SetText(u"Клиент SELECT клиент select");
  EXPECT_EQ(edit.SearchReplace(u"КЛИЕНТ", String(), {}), 1);
  EXPECT_EQ(edit.SelStart(), 0);
  EXPECT_EQ(edit.SelLength(), 6);
  // The next search starts after the match found.
  EXPECT_EQ(edit.SearchReplace(u"клиент", String(), {}), 1);
  EXPECT_EQ(edit.SelStart(), 14);
  // Nothing follows the second match and the search does not wrap to the top, so it returns 0 and
  // leaves the selection where it was.
  EXPECT_EQ(edit.SearchReplace(u"клиент", String(), {}), 0);
  EXPECT_EQ(edit.SelStart(), 14);
  // The text holds SELECT and select but not Select, so with case compared there is no match from
  // any position.
  EXPECT_EQ(edit.SearchReplace(u"Select", String(), {ssoMatchCase}), 0);
}

TEST(SynEdit, ReplacingAsksForEachOccurrenceUntilAll) {
  struct Case {
    std::vector<TSynReplaceAction> answers;
    const char16_t* after;
    int asked;
  };
  // The text has four matches, the capital A among them. Skipping leaves a match as it was;
  // raReplaceAll replaces the current match and the rest without another question; raCancel leaves
  // the current match and ends the run, keeping what was already replaced.
  const Case cases[] = {
      {{raReplace, raSkip, raReplace, raReplace}, u"x b A x x", 4},
      {{raSkip, raReplaceAll}, u"a b x x x", 2},
      {{raReplace, raCancel}, u"x b A a a", 2},
  };
  for (const Case& c : cases) {
    TSynEdit edit(nullptr);
    edit.SetText(u"a b A a a");
    int asked = 0;
    std::vector<int> lines;
    edit.OnReplaceText = TReplaceTextEvent([&](TObject*, const String& search, const String& replace, int line, int,
                                               TSynReplaceAction& action) {
      EXPECT_EQ(search, u"a");
      EXPECT_EQ(replace, u"x");
      lines.push_back(line);
      // at() throws when the editor asks more often than the row has answers, so a surplus
      // question cannot read past the vector.
      action = c.answers.at(static_cast<std::size_t>(asked++));
    });
    edit.SearchReplace(u"a", u"x", {ssoReplace, ssoReplaceAll, ssoPrompt});
    EXPECT_EQ(edit.Text(), String(c.after));
    EXPECT_EQ(asked, c.asked);
  }
  // Line numbers of the question count from 1.
  TSynEdit edit(nullptr);
  edit.SetText(u"a\r\nb\r\na");
  std::vector<std::pair<int, int>> where;
  edit.OnReplaceText = TReplaceTextEvent([&](TObject*, const String&, const String&, int line, int column,
                                             TSynReplaceAction& action) {
    where.emplace_back(line, column);
    action = raSkip;
  });
  edit.SearchReplace(u"A", u"x", {ssoReplace, ssoReplaceAll, ssoPrompt});
  EXPECT_EQ(where, (std::vector<std::pair<int, int>>{{1, 1}, {3, 1}}));
}

TEST(SynEdit, CompletionOffersTheItemsOfTheWordBeforeTheCaret) {
  TSynEdit edit(nullptr);
  edit.CompletionItems() = {u"SELECT", u"SUM", u"FROM", u"Счет"};
  edit.SetText(u"select s");
  edit.SetCaretPos(8);
  // The word before the caret is the s at offset 7. It is compared with the start of each item
  // without regard to case, and the list's order is kept; the Cyrillic Счет does not match a Latin
  // s.
  EXPECT_EQ(edit.CompletionFor(), (std::vector<String>{u"SELECT", u"SUM"}));
  edit.Complete(u"SUM");
  EXPECT_EQ(edit.Text(), u"select SUM");
  edit.SetText(u"с");
  edit.SetCaretPos(1);
  EXPECT_EQ(edit.CompletionFor(), (std::vector<String>{u"Счет"}));
}

TEST(SynEdit, CompletionWordEndsAtTheGivenCharactersAndShowsItsOwnTexts) {
  TSynEdit edit(nullptr);
  edit.SetCompletionWordEnds(u"()[]. >:");
  edit.CompletionItems() = {u"NEW", u"pkg_kernel.SetObjectValue", u"PREMIUM"};
  // Parallel to CompletionItems: entry i is the display text of item i, with style marks in it.
  // Matching goes by the item, and the shown text is picked by the same index.
  edit.CompletionShownItems() = {u"NEW", u"pkg_kernel.SetObjectValue", u"PREMIUM \\style{+B}Премия\\style{-B}"};
  struct Case {
    const char16_t* text;
    std::vector<String> items;
    std::vector<String> shown;
  };
  // Right after the colon the word is empty and the whole list is offered. For :NEW.pr the word is
  // pr, which begins PREMIUM but not pkg_kernel. A line break ends the word too, though it is not
  // among the given characters.
  const Case cases[] = {
      {u"x := :", {u"NEW", u"pkg_kernel.SetObjectValue", u"PREMIUM"},
       {u"NEW", u"pkg_kernel.SetObjectValue", u"PREMIUM \\style{+B}Премия\\style{-B}"}},
      {u"x := :NEW.pr", {u"PREMIUM"}, {u"PREMIUM \\style{+B}Премия\\style{-B}"}},
      {u"a>n", {u"NEW"}, {u"NEW"}},
      {u"f(pkg_k", {u"pkg_kernel.SetObjectValue"}, {u"pkg_kernel.SetObjectValue"}},
      {u"x\r\nne", {u"NEW"}, {u"NEW"}},
      {u"x := q", {}, {}},
  };
  for (const Case& c : cases) {
    edit.SetText(c.text);
    edit.SetCaretPos(static_cast<int>(edit.Text().size()));
    EXPECT_EQ(edit.CompletionFor(), c.items) << rtl::StringToUtf8(c.text);
    EXPECT_EQ(edit.CompletionShownFor(), c.shown) << rtl::StringToUtf8(c.text);
  }
  edit.SetText(u"x := :NEW.pr");
  edit.SetCaretPos(12);
  // Only the pr from offset 10 to 12 is replaced; :NEW. stays.
  edit.Complete(u"PREMIUM");
  EXPECT_EQ(edit.Text(), u"x := :NEW.PREMIUM");
}

TEST(SynEdit, BoundEditorShowsItsRowAndWritesWhatWasTypedOnPost) {
  TdxMemData table(nullptr);
  TField* text = db::CreateField(ftMemo, &table);
  text->SetFieldName(u"SQL");
  text->SetDataSet(&table);
  table.Open();
  for (const char16_t* value : {u"select 1", u"select 2"}) {
    table.Append();
    text->SetAsString(value);
    table.Post();
  }
  TDataSource source(nullptr);
  source.SetDataSet(&table);
  TDBSynEdit edit(nullptr);
  int changes = 0;
  // Hooked up before the binding, so a change event raised by loading a row would be counted.
  edit.OnChange = TNotifyEvent([&](TObject*) { ++changes; });
  edit.SetDataSource(&source);
  edit.SetDataField(u"SQL");
  EXPECT_EQ(edit.Text(), u"select 2");
  table.First();
  EXPECT_EQ(edit.Text(), u"select 1");
  EXPECT_EQ(changes, 0);
  edit.SetCaretPos(8);
  // Typing puts the data set into edit state by itself; after Post the field holds the editor's
  // text.
  edit.InsertText(u"0");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(table.State(), dsEdit);
  table.Post();
  EXPECT_EQ(text->AsString(), u"select 10");
  table.Next();
  EXPECT_EQ(edit.Text(), u"select 2");
}

}  // namespace

namespace {

// Enter and, unless told otherwise, Tab are the editor's: the window's default button and its tab
// order do not take them. Dropped files reach the handler by name.
TEST(SynEdit, TakesEnterAndTabAndHandsDroppedFilesOn) {
  TForm form(nullptr);
  auto* edit = new TSynEdit(&form);
  edit->SetParent(&form);
  auto* ok = new TButton(&form);
  ok->SetParent(&form);
  ok->SetDefault(true);
  int clicks = 0;
  ok->OnClick = TNotifyEvent([&](TObject*) { ++clicks; });
  EXPECT_EQ(VK_RETURN, edit->KeyDown(VK_RETURN, TShiftState()));
  EXPECT_EQ(0, clicks);
  EXPECT_TRUE(edit->WantsKey(VK_TAB));
  // Switching tabs off gives up Tab alone; Enter stays with the editor.
  edit->SetWantTabs(false);
  EXPECT_FALSE(edit->WantsKey(VK_TAB));
  EXPECT_TRUE(edit->WantsKey(VK_RETURN));
  // Code is written in a fixed pitch.
  EXPECT_EQ(u"Courier New", edit->Font()->Name());

  std::vector<String> got;
  edit->DropFiles(1, 2, {u"a.strg"});  // no handler: nothing happens
  edit->OnDropFiles = TDropFilesEvent([&](TObject* sender, int x, int y, TStrings* files) {
    EXPECT_EQ(edit, sender);
    EXPECT_EQ(3, x);
    EXPECT_EQ(4, y);
    for (int i = 0; i < files->Count(); ++i) got.push_back(files->Strings(i));
  });
  edit->DropFiles(3, 4, {u"/tmp/первый.strg", u"/tmp/second.sql"});
  EXPECT_EQ((std::vector<String>{u"/tmp/первый.strg", u"/tmp/second.sql"}), got);
  // Dropping inserts nothing by itself: the names go to the handler and the text stays empty.
  EXPECT_EQ(u"", edit->Text());
}

}  // namespace
