// The settlements tree over the shared SETTLEMENTS directory: new rows with temporary keys saved as
// new, renames through the tree's editor, refusals rolled back, deletes, and the shared table's
// post handler given back however the window ends.

#include "MiscAdminFixture.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "server/db/Users.h"

namespace {

using namespace admin_test;

class AdminSettlements : public MiscAdminFixture {
 protected:
  TfrmSettlements* Window() { return OpenWindow<TfrmSettlements>(u"TfrmSettlements"); }
  TdxMemData* Shared() const { return admin::SharedTable(u"mddirSETTLEMENTS"); }
  // As the user moves the focus: a post refused on the way ends the move quietly, as the
  // application's loop ends an aborted handler.
  static void Focus(TfrmSettlements* w, double id) {
    TcxTreeListNode* node = w->dbt->FindNodeByKeyValue(id);
    ASSERT_NE(node, nullptr) << id;
    try {
      w->dbt->SetFocusedNode(node);
    } catch (const EAbort&) {
    }
  }
  std::string StoredSettlement(double id) const {
    return Stored("SELECT ifnull(PARENT_SETTLEMENT_ID, 'null') || ' ' || SETTLEMENT FROM SETTLEMENTS WHERE "
                  "SETTLEMENT_ID = " + std::to_string(static_cast<std::int64_t>(id)))
        .value_or("(none)");
  }
  double CurrentKey() const { return Shared()->FieldByName(u"Settlement_ID")->AsFloat(); }
};

TEST_F(AdminSettlements, NewRowsAreSentAsNewAndTakeTheServersKeys) {
  // On an empty tree "Новый" makes a top-level settlement.
  TdxMemData* shared = Shared();
  ASSERT_NE(shared, nullptr);
  while (!shared->IsEmpty()) shared->Delete();
  TfrmSettlements* w = Window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Caption(), u"Населенные пункты");
  EXPECT_GT(w->DirectoryId, 0);
  ForgetCalls();
  w->miNewClick(nullptr);
  auto sent = Packets("SetDirectoryItems");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at(u"SETTLEMENT_ID"), u"0");
  EXPECT_EQ(sent[0].at(u"SETTLEMENT"), u"Новый");
  EXPECT_EQ(sent[0].at(u"DIRECTORY_ID"), FloatToStr(w->DirectoryId));
  const double top = CurrentKey();
  EXPECT_GT(top, 30);
  EXPECT_EQ(StoredSettlement(top), "null Новый");
  EXPECT_TRUE(w->dbt->IsEditing()) << "the editor opens on the new row";
  EXPECT_EQ(w->dbt->FocusedNode()->KeyValue().AsDouble(), top);
  w->dbt->HideEditor(false);
  w->Close();
  Application->ProcessMessages();

  // On the full tree: "Новый" on a city makes a sibling, "Дочерний" a child.
  LogOnAs(u"admin");
  w = Window();
  struct Step {
    const char* what;
    double focused;
    bool child;
    double temporary;
    double parent;
  } steps[] = {{"new beside a city", 6, false, -1, 1}, {"child of a city", 6, true, -2, 6}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Focus(w, s.focused);
    ForgetCalls();
    s.child ? w->miNewChildClick(nullptr) : w->miNewClick(nullptr);
    EXPECT_EQ(w->LastTempId, s.temporary);
    sent = Packets("SetDirectoryItems");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at(u"SETTLEMENT_ID"), u"0");
    EXPECT_EQ(sent[0].at(u"PARENT_SETTLEMENT_ID"), FloatToStr(s.parent));
    const double key = CurrentKey();
    EXPECT_GT(key, 30);
    EXPECT_EQ(StoredSettlement(key), std::to_string(static_cast<int>(s.parent)) + " Новый");
    EXPECT_EQ(w->dbt->FocusedNode()->KeyValue().AsDouble(), key);
    EXPECT_EQ(w->dbt->FocusedNode()->Parent()->KeyValue().AsDouble(), s.parent);
    EXPECT_TRUE(w->dbt->IsEditing());
    w->dbt->HideEditor(false);
  }
  // Nothing focused: "Дочерний" beeps.
  const int beeps = ui_.Beeps();
  w->dbt->SetFocusedNode(nullptr);
  Shared()->Close();
  Shared()->Open();
  ForgetCalls();
  w->miNewChildClick(nullptr);
  EXPECT_EQ(ui_.Beeps() - beeps, 1);
  EXPECT_EQ(Calls("SetDirectoryItems"), 0);
}

TEST_F(AdminSettlements, RenamesAreSavedOnLeavingTheRowAndRefusalsRolledBack) {
  TfrmSettlements* w = Window();
  struct Case {
    const char* what;
    double id;
    String typed;
    bool refuse;
    std::string stored;  // afterwards
    String shown;        // in the tree afterwards
  } cases[] = {
      {"a rename", 7, u"Талдыкорган (город)", false, "1 Талдыкорган (город)", u"Талдыкорган (город)"},
      {"a refused rename", 9, u"Кокшетау-1", true, "2 Кокшетау", u"Кокшетау"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Focus(w, c.id);
    ASSERT_TRUE(w->dbt->ShowEditor());
    w->dbt->SetEditingText(c.typed);
    if (c.refuse) RefuseNext(server::Service::Directories, "SetDirectoryItems");
    ForgetCalls();
    Focus(w, 8);  // leaving the row posts it
    EXPECT_EQ(Calls("SetDirectoryItems"), 1);
    EXPECT_EQ(StoredSettlement(c.id), c.stored);
    EXPECT_EQ(w->dbt->FindNodeByKeyValue(c.id)->Texts(0), c.shown);
    EXPECT_EQ(Shared()->State(), dsBrowse);
  }
  // A refused new row goes away.
  const int rows = Shared()->RecordCount();
  RefuseNext(server::Service::Directories, "SetDirectoryItems");
  Focus(w, 8);
  w->miNewClick(nullptr);
  EXPECT_EQ(Shared()->RecordCount(), rows);
  EXPECT_FALSE(w->dbt->IsEditing());
}

// A rename in the tree is checked against the settlement as the tree read it: a name another
// administrator stored meanwhile is asked about, a move they made is kept, and this user's own
// earlier rename is no other's change.
TEST_F(AdminSettlements, ARenameIsCheckedAgainstWhatAnotherAdministratorStoredMeanwhile) {
  const struct {
    const char* what;
    const char* between;  // what the other administrator stores meanwhile, none for nothing
    int answer;           // 0: no question may come
    std::string stored;
    String shown;
  } cases[] = {
      {"renamed between, the other's kept", "SETTLEMENT = 'Талдыкорган-2'", IDNO, "1 Талдыкорган-2", u"Талдыкорган-2"},
      {"renamed between, this user's", "SETTLEMENT = 'Талдыкорган-2'", IDYES, "1 Талдыкорган (город)", u"Талдыкорган (город)"},
      {"moved between: both", "PARENT_SETTLEMENT_ID = 2", 0, "2 Талдыкорган (город)", u"Талдыкорган (город)"},
      {"nothing between", nullptr, 0, "1 Талдыкорган (город)", u"Талдыкорган (город)"},
  };
  const std::string other = DemoSession(u"admin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Demo().db.Exec("UPDATE SETTLEMENTS SET SETTLEMENT = 'Талдыкорган', PARENT_SETTLEMENT_ID = 1 WHERE SETTLEMENT_ID = 7");
    TdxMemData* shared = Shared();
    ASSERT_TRUE(shared->Locate(u"Settlement_ID", Variant(7.0), {}));
    shared->Edit();
    shared->FieldByName(u"SETTLEMENT")->SetAsString(u"Талдыкорган");
    shared->FieldByName(u"PARENT_SETTLEMENT_ID")->SetAsFloat(1);
    shared->Post();
    TfrmSettlements* w = Window();
    Focus(w, 7);
    if (c.between != nullptr) {
      AnsiString text;
      {
        TPacker p(&text);
        p.AddDouble(u"SETTLEMENT_ID", 7);
        p.AddDouble(u"Set_In_Table_ID", GetTableId(u"SETTLEMENTS"));
        const std::string set = c.between;
        const std::string field = set.substr(0, set.find(' '));
        std::string value = set.substr(set.find('=') + 2);
        if (value.front() == '\'') value = value.substr(1, value.size() - 2);
        p.AddString(rtl::Utf8ToString(field), rtl::Utf8ToString(value));
      }
      const std::string own = session_;
      session_ = other;
      const bool sent = TClientStoreDynoforms::Instance()->SetTableRecords(text, false);
      session_ = own;
      ASSERT_TRUE(sent);
      ASSERT_NE(StoredSettlement(7), "1 Талдыкорган");
    }
    ASSERT_TRUE(w->dbt->ShowEditor());
    w->dbt->SetEditingText(u"Талдыкорган (город)");
    const std::size_t asked = ui_.Shown().size();
    if (c.answer != 0) ui_.Answer(c.answer);
    ForgetCalls();
    Focus(w, 8);
    const std::size_t questions = ui_.Shown().size() - asked;
    EXPECT_EQ(questions, c.answer != 0 ? 1u : 0u);
    for (std::size_t i = asked; i < ui_.Shown().size(); ++i)
      for (const String& word : {String(u"«Населенный пункт» записи «Талдыкорган»"), String(u"Талдыкорган-2"),
                                 String(u"Талдыкорган (город)")})
        EXPECT_NE(ui_.Shown()[i].Request.Text.find(word), String::npos) << rtl::StringToUtf8(ui_.Shown()[i].Request.Text);
    EXPECT_EQ(StoredSettlement(7), c.stored);
    EXPECT_EQ(w->dbt->FindNodeByKeyValue(7)->Texts(0), c.shown);
    // Renamed again in the same window: what it stored is what it read now.
    Focus(w, 7);
    ASSERT_TRUE(w->dbt->ShowEditor());
    w->dbt->SetEditingText(u"Талдыкорган-3");
    Focus(w, 8);
    EXPECT_EQ(ui_.Shown().size() - asked, questions);
    EXPECT_EQ(StoredSettlement(7), c.stored.substr(0, 2) + "Талдыкорган-3");
    w->Close();
    Application->ProcessMessages();
  }
}

TEST_F(AdminSettlements, DeleteAsksAndSettlementsWithChildrenStay) {
  TfrmSettlements* w = Window();
  Focus(w, 6);
  w->miNewChildClick(nullptr);
  w->dbt->HideEditor(false);
  const double leaf = CurrentKey();
  const int beeps = ui_.Beeps();
  Focus(w, 6);
  ForgetCalls();
  w->btnDelClick(nullptr);
  EXPECT_EQ(ui_.Beeps() - beeps, 1);
  EXPECT_TRUE(ui_.Shown().empty());
  Focus(w, leaf);
  const String name = w->dbt->FindNodeByKeyValue(leaf)->Texts(0);
  ui_.Answer(IDYES);
  w->btnDelClick(nullptr);
  ASSERT_EQ(ui_.Shown().size(), 1u);
  EXPECT_EQ(ui_.Shown()[0].Request.Text, u"Удалить запись?\n\n«" + name + u"»") << "the settlement is named";
  EXPECT_EQ(ui_.Shown()[0].Request.Caption, u"Внимание");
  EXPECT_EQ(ui_.Shown()[0].Request.Flags, 292);
  const auto sent = Packets("DelDirectoryItem");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at(u"SETTLEMENT_ID"), FloatToStr(leaf));
  EXPECT_EQ(StoredSettlement(leaf), "(none)");
  EXPECT_EQ(w->dbt->FindNodeByKeyValue(leaf), nullptr);
  // A refused delete leaves the row.
  Focus(w, 7);
  ui_.Answer(IDYES);
  RefuseNext(server::Service::Directories, "DelDirectoryItem");
  w->btnDelClick(nullptr);
  EXPECT_NE(w->dbt->FindNodeByKeyValue(7), nullptr);
}

TEST_F(AdminSettlements, ClosingSavesTheNameInTheEditorAndGivesThePostHandlerBack) {
  TfrmSettlements* w = Window();
  EXPECT_TRUE(Shared()->BeforePost);
  Focus(w, 13);
  ASSERT_TRUE(w->dbt->ShowEditor());
  w->dbt->SetEditingText(u"Туркестан (город)");
  ForgetCalls();
  w->Close();
  Application->ProcessMessages();
  EXPECT_EQ(Calls("SetDirectoryItems"), 1);
  EXPECT_EQ(StoredSettlement(13), "4 Туркестан (город)");
  EXPECT_FALSE(Shared()->BeforePost);
  EXPECT_EQ(WindowsMan->Count(), 0);
  // A post of the shared table elsewhere sends nothing now.
  ForgetCalls();
  Shared()->Edit();
  Shared()->FieldByName(u"Settlement")->SetAsString(u"Где-то");
  Shared()->Post();
  EXPECT_EQ(Calls("SetDirectoryItems"), 0);

  // A window made and freed without being closed, as one made only for its caption.
  TDataSetNotifyEvent mine([](TDataSet*) {});
  Shared()->BeforePost = mine;
  delete new TfrmSettlements(nullptr);
  EXPECT_TRUE(Shared()->BeforePost == mine);
  Shared()->BeforePost = nullptr;
  Shared()->Edit();
  Shared()->FieldByName(u"Settlement")->SetAsString(u"Где-то ещё");
  Shared()->Post();
  EXPECT_EQ(Calls("SetDirectoryItems"), 0);
}

}  // namespace
