/*
 * Checks a data-bound tree list against a small in-memory table: how the tree is built from key
 * and parent fields, how its focus and the table's current record follow each other, incremental
 * search, and columns with their options. One fixture wires table, data source and tree together,
 * and each test starts from a new one. Rows go in through the table and reach the tree through its
 * data controller; the tests then read the result from the nodes or as text from Shape.
 */
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/TypInfo.h"
#include "../MemData/MemDataTestUtil.h"

#include <gtest/gtest.h>

using memdata_test::AppendRow;
using memdata_test::MakeTable;

namespace {

// A self-referencing table: a region tree, a record whose parent is missing, a cycle of two and a
// record that is its own parent.
struct TreeFixture {
  // Declared first and so destroyed last: the form, which owns the source and the tree, goes
  // before the table they read from. The form in turn has to stand before the two members that are
  // built with its address.
  std::unique_ptr<TdxMemData> table =
      MakeTable({{u"ID", ftInteger}, {u"Parent_ID", ftInteger}, {u"Name", ftString, 20}});
  TForm form{nullptr};
  TDataSource* source = new TDataSource(&form);
  TcxDBTreeList* tree = new TcxDBTreeList(&form);

  TreeFixture() {
    // Pairs of ID and parent; a parent of 0 is stored as null. No record 99 exists, 6 and 7 name
    // each other, and 8 names itself.
    const std::pair<int, int> links[] = {{1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 99}, {6, 7}, {7, 6}, {8, 8}};
    const char16_t* names[] = {u"Россия", u"Москва", u"Тверь", u"Арбат", u"Сирота", u"Цикл А", u"Цикл Б", u"Сам"};
    for (int i = 0; i < 8; ++i)
      AppendRow(table.get(), {{u"ID", links[i].first},
                              {u"Parent_ID", links[i].second == 0 ? Variant(Null) : Variant(links[i].second)},
                              {u"Name", String(names[i])}});
    table->First();
    source->SetDataSet(table.get());
    tree->SetName(u"grdMain");
    tree->SetParent(&form);
    tree->DataController()->SetDataSource(source);
    tree->DataController()->SetKeyField(u"ID");
    tree->DataController()->SetParentField(u"Parent_ID");
    // The order fixes the column indexes the tests use: 0 is ID, 1 is Name.
    for (const char16_t* field : {u"ID", u"Name"}) {
      TcxTreeListColumn* c = tree->CreateColumn();
      c->DataBinding()->SetFieldName(field);
      c->SetCaption(field);
    }
  }

  // The tree as text: one node per line, indented by level, expanded nodes marked "+".
  String Shape() {
    String out;
    // AbsoluteCount and AbsoluteItems also cover nodes under collapsed parents, so the full
    // structure shows even when nothing is expanded.
    for (int i = 0; i < tree->AbsoluteCount(); ++i) {
      TcxTreeListNode* n = tree->AbsoluteItems(i);
      out += String(static_cast<std::size_t>(n->Level()) * 2, u' ') + n->Texts(1) + (n->Expanded() ? u"+" : u"") + u"\n";
    }
    return out;
  }
};

}  // namespace

TEST(Cx, TreeListBuildsTheTreeWithOrphansAsRootsAndCyclesBroken) {
  TreeFixture f;
  // The cycle is cut at its first record: 6 becomes a root and 7 stays its child. Together with 1,
  // 5 and 8 that gives the four top nodes counted next.
  EXPECT_EQ(f.Shape(), u"Россия\n  Москва\n    Арбат\n  Тверь\nСирота\nЦикл А\n  Цикл Б\nСам\n");
  EXPECT_EQ(f.tree->Count(), 4);
  TcxTreeListNode* arbat = f.tree->FindNodeByKeyValue(4);
  ASSERT_NE(arbat, nullptr);
  EXPECT_EQ(arbat->Level(), 2);
  EXPECT_EQ(arbat->Parent()->Parent()->Texts(1), u"Россия");
  // Top nodes have a parent too, the root node that Shape does not list, so walking up ends at
  // IsRoot and not at null.
  EXPECT_TRUE(arbat->Parent()->Parent()->Parent()->IsRoot());
  EXPECT_EQ(f.tree->Items(0)->Parent(), f.tree->Root());
  EXPECT_FALSE(arbat->HasChildren());
  EXPECT_EQ(arbat->Values(0).AsInteger(), 4);

  // A root value other than null: records pointing at it are roots too.
  f.tree->SetRootValue(1);
  EXPECT_EQ(f.tree->Items(1)->Texts(1), u"Москва");
  EXPECT_EQ(f.tree->Items(2)->Texts(1), u"Тверь");
}

TEST(Cx, TreeListFocusFollowsTheDataSetAndMovesIt) {
  TreeFixture f;
  EXPECT_EQ(f.tree->FocusedNode()->KeyValue().AsInteger(), 1);
  ASSERT_TRUE(f.table->Locate(u"ID", 4, {}));
  TcxTreeListNode* focused = f.tree->FocusedNode();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->Texts(1), u"Арбат");
  EXPECT_TRUE(focused->IsVisible());  // its ancestors were expanded to show it
  EXPECT_EQ(f.tree->SelectionCount(), 1);

  int changes = 0;
  f.tree->OnFocusedNodeChanged = TcxTreeListFocusedNodeChangedEvent(
      [&](TObject*, TcxTreeListNode*, TcxTreeListNode* node) { changes += node->KeyValue().AsInteger(); });
  f.tree->SetFocusedNode(f.tree->FindNodeByKeyValue(7));
  EXPECT_EQ(f.table->FieldByName(u"ID")->AsInteger(), 7);
  // The handler adds up keys, so a second call for node 7 would give 14.
  EXPECT_EQ(changes, 7);

  // Changes of the data set rebuild the tree; expansion survives.
  AppendRow(f.table.get(), {{u"ID", 9}, {u"Parent_ID", 2}, {u"Name", String(u"Пресня")}});
  EXPECT_EQ(f.tree->AbsoluteCount(), 9);
  // Node 2 was expanded when Арбат was located, and the rebuild after the append keeps it so.
  EXPECT_TRUE(f.tree->FindNodeByKeyValue(2)->Expanded());
  EXPECT_EQ(f.tree->FindNodeByKeyValue(2)->Count(), 2);
  f.table->Locate(u"ID", 9, {});
  f.table->Delete();
  EXPECT_EQ(f.tree->AbsoluteCount(), 8);
  f.table->SetFiltered(true);
  f.table->SetOnFilterRecord(TFilterRecordEvent([](TDataSet* ds, bool& accept) {
    accept = ds->FieldByName(u"ID")->AsInteger() != 2;
  }));
  EXPECT_EQ(f.Shape().find(u"Москва"), String::npos);
  EXPECT_NE(f.Shape().find(u"Арбат"), String::npos);  // its parent is gone: a root now
}

TEST(Cx, TreeListIncrementalSearchExpandsToTheFoundNode) {
  TreeFixture f;
  f.tree->OptionsBehavior()->SetIncSearch(true);
  f.tree->OptionsBehavior()->SetExpandOnIncSearch(true);
  f.tree->OptionsBehavior()->SetIncSearchItem(f.tree->Columns(1));
  f.tree->FullCollapse();
  std::vector<int> expanded;
  f.tree->OnExpanded = TcxTreeListNodeEvent([&](TObject*, TcxTreeListNode* n) { expanded.push_back(n->KeyValue().AsInteger()); });
  EXPECT_EQ(f.tree->KeyPress(u'а'), 0);
  EXPECT_EQ(f.tree->KeyPress(u'р'), 0);
  EXPECT_EQ(f.tree->SearchingText(), u"ар");
  EXPECT_EQ(f.tree->FocusedNode()->Texts(1), u"Арбат");
  EXPECT_EQ(f.table->FieldByName(u"Name")->AsString(), u"Арбат");
  // Ancestors open from the top down: Россия, then Москва.
  EXPECT_EQ(expanded, (std::vector<int>{1, 2}));
  f.tree->KeyPress(u'я');  // no node starts with that: the search stays where it was
  EXPECT_EQ(f.tree->SearchingText(), u"ар");
  // Two backspaces empty the text ар, so ц starts a new search.
  f.tree->KeyPress(u'\b');
  f.tree->KeyPress(u'\b');
  f.tree->KeyPress(u'ц');
  EXPECT_EQ(f.tree->FocusedNode()->Texts(1), u"Цикл А");
  f.tree->KeyDown(VK_ESCAPE, {});
  EXPECT_EQ(f.tree->SearchingText(), u"");

  // Without expanding, only shown nodes are searched.
  f.tree->OptionsBehavior()->SetExpandOnIncSearch(false);
  f.tree->FullCollapse();
  // Тверь lies under the collapsed Россия, so the letter finds nothing and is not kept.
  f.tree->KeyPress(u'т');
  EXPECT_EQ(f.tree->SearchingText(), u"");
}

TEST(Cx, TreeListColumnsByFieldAndPublishedOptions) {
  TreeFixture f;
  EXPECT_EQ(f.tree->GetColumnByFieldName(u"name"), f.tree->Columns(1));
  // Name moves to the front and ID to index 1; the lines below count on the new order.
  f.tree->Columns(1)->SetItemIndex(0);
  EXPECT_EQ(f.tree->Columns(0)->DataBinding()->FieldName(), u"Name");
  SetPropValue(f.tree, u"OptionsData.CaseInsensitive", true);
  SetPropValue(f.tree, u"OptionsSelection.MultiSelect", true);
  EXPECT_TRUE(f.tree->OptionsData()->CaseInsensitive());
  EXPECT_EQ(GetPropValue(f.tree->Columns(0), u"DataBinding.FieldName").AsString(), u"Name");
  f.tree->Columns(0)->SetPropertiesClass(&TcxCheckBoxProperties::StaticClass());
  EXPECT_EQ(f.tree->Columns(0)->Properties()->ClassName(), u"TcxCheckBoxProperties");
  f.tree->FindNodeByKeyValue(3)->SetSelected(true);
  f.tree->FindNodeByKeyValue(5)->SetSelected(true);
  // The focused node 1 is selected already, and MultiSelect lets 3 and 5 join it.
  EXPECT_EQ(f.tree->SelectionCount(), 3);
  EXPECT_EQ(f.tree->Selections(2)->KeyValue().AsInteger(), 5);
  f.tree->Columns(0)->ApplyBestFit();
  EXPECT_GT(f.tree->Columns(0)->Width(), 0);
  delete f.tree->Columns(1);
  EXPECT_EQ(f.tree->ColumnCount(), 1);
}
