// The search by link: the tree of links grown node by node, the FROM and WHERE fragments composed
// from the chosen path (byte for byte, on a catalogue with the names of the worked example and on
// the demo's contracts, answered by the double), and the page switch that keeps a link search.

#include "SearchFixture.h"

#include "Selector/SearchNames.h"
#include "Utils/Data/MemData.h"
#include "server/db/Sqlite.h"

namespace selector_test {
namespace {

struct LinkNode {
  double id;
  String caption;
  bool hasParent;
};

class Links : public SearchFixture {
 public:
  // The popup of the link chooser and its tree, as the button of "bdtLinkSearch" opens them.
  TcxDBTreeList* OpenPopup() {
    auto* edit = C<TcxButtonEdit>(u"bdtLinkSearch");
    selector_->LinkSearchButtonClick(edit, 0);
    for (int i = 0; i < Screen->FormCount(); ++i)
      if (TCustomForm* f = Screen->Forms(i); f->Name() == u"bdtLinkSearch" && f->Visible())
        return dynamic_cast<TcxDBTreeList*>(f->FindComponent(u"grdLinkSearch"));
    return nullptr;
  }
  // The rows of the tree's data set under the node of that id (0: at the top), as (id, caption).
  // Nodes are looked up afresh each time: the tree rebuilds them when its rows change.
  std::vector<std::pair<double, String>> Rows(TcxDBTreeList* tree, double under) {
    std::vector<std::pair<double, String>> out;
    TDataSet* d = tree->DataController()->DataSet();
    utils::CursorKeeper keep(d);
    for (d->First(); !d->Eof(); d->Next()) {
      TField* p = d->FieldByName(u"Parent_ID");
      const bool match = under == 0 ? p->IsNull() : (!p->IsNull() && p->AsFloat() == under);
      if (match) out.emplace_back(d->FieldByName(u"ID")->AsFloat(), d->FieldByName(u"Field_Name_View")->AsString());
    }
    return out;
  }
  std::vector<String> Children(TcxDBTreeList* tree, double under = 0) {
    std::vector<String> out;
    for (const auto& r : Rows(tree, under)) out.push_back(r.second);
    return out;
  }
  double Id(TcxDBTreeList* tree, const String& caption, double under = 0) {
    for (const auto& r : Rows(tree, under))
      if (r.second == caption) return r.first;
    ADD_FAILURE() << "no node " << rtl::StringToUtf8(caption);
    return 0;
  }
  TcxTreeListNode* NodeOf(TcxDBTreeList* tree, double id) { return tree->FindNodeByKeyValue(Variant(id)); }
  void Expand(TcxDBTreeList* tree, double id) {
    ASSERT_NE(NodeOf(tree, id), nullptr);
    NodeOf(tree, id)->SetExpanded(true);
    if (tree->OnExpanded) tree->OnExpanded(tree, NodeOf(tree, id));  // as the tree raises it
  }
  void Collapse(TcxDBTreeList* tree, double id) { NodeOf(tree, id)->SetExpanded(false); }
  void Choose(TcxDBTreeList* tree, double id) {
    tree->SetFocusedNode(NodeOf(tree, id));
    WORD key = VK_RETURN;
    selector_->LinkTreeKeyDown(tree, key, TShiftState());
  }

  // A catalogue with the worked example's names: policies link to clients, clients to cities.
  void LoadExampleCatalogue() {
    module_ = std::make_unique<TComponent>(nullptr);
    auto make = [&](TDataSet* like, const char16_t* name) {
      auto* d = new TdxMemData(module_.get());
      d->SetName(name);
      d->CreateFieldsFromDataSet(like, d);
      d->Open();
      return d;
    };
    TdxMemData* tables = make(dm_->mddirTABLES, u"mddirTABLES");
    TdxMemData* fields = make(dm_->mddirTABLES_FIELDS, u"mddirTABLES_FIELDS");
    TdxMemData* refs = make(dm_->mddirTABLES_REFERENCES, u"mddirTABLES_REFERENCES");
    auto* dynamicLinks = dynamic_cast<TDataSet*>(dm_->FindComponent(u"mdDYNAMIC_LINKS_TABLES"));
    if (dynamicLinks != nullptr) make(dynamicLinks, u"mdDYNAMIC_LINKS_TABLES");
    auto table = [&](double id, const char16_t* name, const char16_t* caption) {
      tables->Append();
      tables->FieldByName(u"Table_ID")->SetAsFloat(id);
      tables->FieldByName(u"Table_Name")->SetAsString(name);
      tables->FieldByName(u"Table_Caption")->SetAsString(caption);
      tables->FieldByName(u"Primary_Key_Field")->SetAsString(u"ID");
      tables->Post();
    };
    auto field = [&](double id, double tableId, const char16_t* name, const char16_t* caption, int type, bool key) {
      fields->Append();
      fields->FieldByName(u"Table_Field_ID")->SetAsFloat(id);
      fields->FieldByName(u"Table_ID")->SetAsFloat(tableId);
      fields->FieldByName(u"Field_Name")->SetAsString(name);
      fields->FieldByName(u"Field_Caption")->SetAsString(caption);
      fields->FieldByName(u"Data_Type_ID")->SetAsFloat(type);
      fields->FieldByName(u"Primary_Key_Bool")->SetValue(Variant(key ? 1 : 0));
      fields->FieldByName(u"Visible_Bool")->SetValue(Variant(1));
      fields->Post();
    };
    auto reference = [&](double id, int type, double master, double masterField, double foreign, double foreignField) {
      refs->Append();
      refs->FieldByName(u"Table_Reference_ID")->SetAsFloat(id);
      refs->FieldByName(u"Reference_Type_ID")->SetAsFloat(type);
      refs->FieldByName(u"Master_Table_ID")->SetAsFloat(master);
      refs->FieldByName(u"Master_Field_ID")->SetAsFloat(masterField);
      refs->FieldByName(u"Foreign_Table_ID")->SetAsFloat(foreign);
      refs->FieldByName(u"Foreign_Field_ID")->SetAsFloat(foreignField);
      refs->Post();
    };
    table(1, u"POLICIES", u"Полисы");
    table(2, u"CLIENTS", u"Клиенты");
    table(3, u"CITIES", u"Города");
    field(101, 1, u"ID", u"Код", 6, true);
    field(102, 1, u"CLIENT_ID", u"Клиент", 6, false);
    field(201, 2, u"ID", u"Код", 6, true);
    field(202, 2, u"CITY_ID", u"Город", 6, false);
    field(203, 2, u"NAME", u"Имя", 1, false);
    field(301, 3, u"ID", u"Код", 6, true);
    field(302, 3, u"CITY", u"Город", 1, false);
    reference(1, 2, 1, 102, 2, 201);
    reference(2, 2, 2, 202, 3, 301);
    reference(3, 1, 2, 201, 1, 102);
    LoadDBDescription(tables, fields, refs, nullptr, nullptr);
    selector_->FTables = tables;
    selector_->FTablesFields = fields;
    selector_->FTableReferences = refs;
  }

  // A window of the table with what the link chooser needs, without a server.
  void OpenBare(double tableId) {
    auto* form = new TForm(nullptr);
    form->SetBounds(0, 0, 800, 600);
    selector_->AttachHookData(form, tableId);
    auto* edit = new TcxButtonEdit(form);
    edit->SetName(u"bdtLinkSearch");
    edit->SetParent(form);
    edit->SetBounds(10, 10, 400, 21);
    selector::MakeLinkDataSet(form);
    selector_->FForm = form;
    form->Show();
  }

  std::unique_ptr<TComponent> module_;
};

TEST_F(Links, WorkedExampleByteForByte) {
  LoadExampleCatalogue();
  OpenBare(1);
  TcxDBTreeList* tree = OpenPopup();
  ASSERT_NE(tree, nullptr);
  // The window's own list and the link field, with the referenced table's caption.
  EXPECT_EQ(Children(tree), (std::vector<String>{u"Списки", u"Клиент (Клиенты)"}));
  const double client = Id(tree, u"Клиент (Клиенты)");
  Expand(tree, client);
  // The referenced table's key takes the placeholder's place instead of a second list row.
  EXPECT_EQ(Children(tree, client), (std::vector<String>{u"Списки", u"Город (Города)"}));
  Choose(tree, Id(tree, u"Город (Города)", client));
  THookData* hook = FindHookData(W());
  EXPECT_EQ(hook->TableId, 3);
  EXPECT_EQ(hook->SubTableID, 1);
  EXPECT_EQ(hook->AdditionalFrom, ToAnsi(u",\nCLIENTS tab200"));
  EXPECT_EQ(hook->AdditionalCondition, ToAnsi(u"\ntab99.ID = tab200.CITY_ID AND \ntab200.ID = tab100.CLIENT_ID "));
  EXPECT_EQ(C<TcxButtonEdit>(u"bdtLinkSearch")->Text(), u"Города(Код => Город)Клиенты(Код => Клиент)");
  EXPECT_EQ(C<TcxButtonEdit>(u"bdtLinkSearch")->Hint(), u"Города(Код => Город)Клиенты(Код => Клиент)");
}

TEST_F(Links, TopLevelLinkFieldAndTheTreesEdges) {
  LoadExampleCatalogue();
  OpenBare(1);
  TcxDBTreeList* tree = OpenPopup();
  ASSERT_NE(tree, nullptr);
  // Enter on the window's own list changes nothing and keeps the popup open.
  Choose(tree, Id(tree, u"Списки"));
  EXPECT_EQ(FindHookData(W())->SubTableID, 0);
  EXPECT_TRUE(tree->Parent()->Visible());
  // A link field at the top: no FROM, the link's table searched, the window's table below it.
  const double client = Id(tree, u"Клиент (Клиенты)");
  Expand(tree, client);
  const int rows = tree->DataController()->DataSet()->RecordCount();
  Collapse(tree, client);
  Expand(tree, client);  // a second expansion adds nothing, and the tree still answers
  EXPECT_EQ(tree->DataController()->DataSet()->RecordCount(), rows);
  EXPECT_FALSE(selector_->LinkTreeBusy);
  EXPECT_EQ(tree->Tag(), 0);
  // The tables that point at clients hang under the clients' list row.
  EXPECT_EQ(Children(tree, Id(tree, u"Списки", client)), (std::vector<String>{u"Полисы (Клиент)"}));
  Choose(tree, Id(tree, u"Клиент (Клиенты)"));
  THookData* hook = FindHookData(W());
  EXPECT_EQ(hook->TableId, 2);
  EXPECT_EQ(hook->SubTableID, 1);
  EXPECT_EQ(hook->AdditionalFrom, AnsiString());
  EXPECT_EQ(hook->AdditionalCondition, ToAnsi(u"\ntab99.ID = tab100.CLIENT_ID "));
  // Esc only closes the popup.
  const AnsiString where = hook->AdditionalCondition;
  TcxDBTreeList* again = OpenPopup();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Children(again).size(), 2u);  // the tree is kept as it was left
  WORD esc = VK_ESCAPE;
  selector_->LinkTreeKeyDown(again, esc, TShiftState());
  Application->ProcessMessages();
  EXPECT_EQ(hook->AdditionalCondition, where);
}

// The demo: "(д)" right after a dynamic link's caption, a hidden detail reference left out.
TEST_F(Links, DemoTreeDynamicLinkAndHiddenReference) {
  OpenDocked(u"CLAIMS");
  Page(u"StandartTabSheet");
  TcxDBTreeList* tree = OpenPopup();
  ASSERT_NE(tree, nullptr);
  const std::vector<String> top = Children(tree);
  EXPECT_NE(std::find(top.begin(), top.end(), u"Заявитель(д)"), top.end());
  EXPECT_FALSE(Children(tree, Id(tree, u"Заявитель(д)")).empty());  // a table row per table the link may point to
  DropWindow();

  ForgetConditions();
  OpenDocked(u"CONTRACTS");
  Page(u"StandartTabSheet");
  tree = OpenPopup();
  ASSERT_NE(tree, nullptr);
  // The contracts' only detail reference is hidden from the search by link.
  EXPECT_TRUE(Children(tree, Id(tree, u"Списки")).empty());
  DropWindow();

  ForgetConditions();
  OpenDocked(u"CLIENTS");
  Page(u"StandartTabSheet");
  tree = OpenPopup();
  ASSERT_NE(tree, nullptr);
  const std::vector<String> under = Children(tree, Id(tree, u"Списки"));
  EXPECT_NE(std::find(under.begin(), under.end(), u"Договоры страхования (Страхователь)"), under.end());
}

// Contracts found through the settlement of their policyholder: the path Страхователь, then
// Населенный пункт, answered by the double.
TEST_F(Links, DemoPathAnsweredByTheDouble) {
  OpenDocked(u"CONTRACTS");
  Page(u"StandartTabSheet");
  TcxDBTreeList* tree = OpenPopup();
  ASSERT_NE(tree, nullptr);
  const double client = Id(tree, u"Страхователь (Клиенты)");
  Expand(tree, client);
  double settlement = 0;
  for (const auto& [id, caption] : Rows(tree, client))
    if (caption.rfind(u"Населенный пункт (", 0) == 0) settlement = id;
  ASSERT_NE(settlement, 0);
  Choose(tree, settlement);
  THookData* hook = FindHookData(W());
  EXPECT_EQ(hook->AdditionalFrom, ToAnsi(u",\nCLIENTS tab200"));
  EXPECT_EQ(hook->AdditionalCondition,
            ToAnsi(u"\ntab99.SETTLEMENT_ID = tab200.SETTLEMENT_ID AND \ntab200.CLIENT_ID = tab100.CLIENT_ID "));
  EXPECT_EQ(hook->SubTableID, GetTableId(u"CONTRACTS"));
  // The standard sheet now holds the settlements' rows; find the contracts of clients in Алматы.
  auto* name = dynamic_cast<TcxCheckBox*>(W()->FindComponent(u"Enabled_SETTLEMENT"));
  ASSERT_NE(name, nullptr);
  name->SetChecked(true);
  C<TcxComboBox>(u"pkeSETTLEMENT")->SetItemIndex(0);
  C<TcxTextEdit>(u"edtSETTLEMENT")->SetText(u"Алмалинский район");
  ForgetCalls();
  C<TcxButton>(u"btnSearch")->Click();
  const auto expected = serverdb::QueryInt(
      Demo().db, "SELECT count(*) FROM CONTRACTS c JOIN CLIENTS k ON k.CLIENT_ID = c.CLIENT_ID JOIN SETTLEMENTS s ON "
                 "s.SETTLEMENT_ID = k.SETTLEMENT_ID WHERE s.SETTLEMENT = 'Алмалинский район'");
  ASSERT_NE(Results(), nullptr);
  EXPECT_EQ(Results()->RecordCount(), expected.value_or(-1));

  // Delete in the chooser returns the window to its own table and its conditions.
  WORD del = VK_DELETE;
  selector_->LinkSearchKeyDown(C<TcxButtonEdit>(u"bdtLinkSearch"), del, TShiftState());
  EXPECT_EQ(hook->TableId, GetTableId(u"CONTRACTS"));
  EXPECT_EQ(hook->SubTableID, 0);
  EXPECT_TRUE(hook->AdditionalFrom.empty());
  EXPECT_NE(W()->FindComponent(u"Enabled_CONTRACT_NUMBER"), nullptr);
  EXPECT_EQ(W()->FindComponent(u"Enabled_SETTLEMENT"), nullptr);
  // Delete in an empty chooser changes nothing.
  selector_->LinkSearchKeyDown(C<TcxButtonEdit>(u"bdtLinkSearch"), del, TShiftState());
  EXPECT_EQ(hook->TableId, GetTableId(u"CONTRACTS"));
}

// Leaving the standard page keeps a link search aside; coming back restores it.
TEST_F(Links, PageSwitchKeepsTheLinkSearch) {
  LoadExampleCatalogue();
  OpenBare(1);
  auto* pages = new TcxPageControl(W());
  pages->SetName(u"SearchPageControl");
  pages->SetParent(dynamic_cast<TWinControl*>(W()));
  for (const char16_t* name : {u"SimpleTabSheet", u"StandartTabSheet"}) {
    auto* sheet = new TcxTabSheet(W());
    sheet->SetName(name);
    sheet->SetPageControl(pages);
  }
  pages->OnChange = TNotifyEvent(selector_.get(), &TSelector::SearchPageChange);
  Page(u"StandartTabSheet");
  THookData* hook = FindHookData(W());
  // No link search: switching changes nothing in the hook data.
  Page(u"SimpleTabSheet");
  EXPECT_EQ(hook->TableId, 1);
  EXPECT_EQ(hook->SavedSubTableID, 0);
  Page(u"StandartTabSheet");
  TcxDBTreeList* tree = OpenPopup();
  ASSERT_NE(tree, nullptr);
  Choose(tree, Id(tree, u"Клиент (Клиенты)"));
  Page(u"SimpleTabSheet");
  EXPECT_EQ(hook->TableId, 1);
  EXPECT_EQ(hook->SubTableID, 0);
  EXPECT_TRUE(hook->AdditionalCondition.empty());
  EXPECT_FALSE(selector_->FLinkPageActive);
  Page(u"StandartTabSheet");
  EXPECT_EQ(hook->TableId, 2);
  EXPECT_EQ(hook->SubTableID, 1);
  EXPECT_EQ(hook->AdditionalCondition, ToAnsi(u"\ntab99.ID = tab100.CLIENT_ID "));
  EXPECT_TRUE(C<TControl>(u"bdtLinkSearch")->Visible());
}

}  // namespace
}  // namespace selector_test
