// The dynamic link of a claim over real Ice: the applicant's table chosen in the claim embeds that
// table's form in the link's panel, a switch replaces it with its pending rows, the following field
// panels move by the height change, and the table-choice popup of the applicant edit.

#include "LinksFixture.h"

#include "Forms/ChangesTracer.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Cx/cxPC.h"
#include "server/db/Sqlite.h"

namespace {

using namespace minder_test;

class DynamicLinks : public LinksFixture {
 protected:
  void OpenClaim() {
    form_ = OpenDocked(demo::kClaims, 0);
    ASSERT_NE(form_, nullptr);
    minder_ = MinderOf(form_);
    panel_ = Part<TPanel>(form_, u"pnlDynamicLinkAPPLICANT_ID");
    ASSERT_NE(panel_, nullptr);
    container_ = panel_->Parent();
    tableEdit_ = Part<TcxCustomEdit>(form_, u"dleAPPLICANT_TABLE_ID");
    if (tableEdit_ == nullptr) tableEdit_ = Part<TcxCustomEdit>(form_, u"bdtAPPLICANT_TABLE_ID");
    ASSERT_NE(tableEdit_, nullptr);
    fieldId_ = GetFieldId(u"APPLICANT_ID", demo::kClaims);
  }
  // The applicant's table as the user chooses it.
  void ChooseTable(double tableId) {
    if (auto* link = minder_->State().CreatedButtonEditLinks.Find(tableEdit_)) link->Value = tableId;
    tableEdit_->SetEditValue(tableId == 0 ? Variant() : Variant(tableId));
  }
  TMinder* Child() const { return Part<TMinder>(panel_, u"Minder"); }
  // The field panels after the link's own, with their tops.
  std::vector<std::pair<TControl*, int>> Following() const {
    std::vector<std::pair<TControl*, int>> out;
    const int n = StrToIntDef(container_->Name().substr(12), 0);
    for (int k = n + 1;; ++k) {
      auto* next = Part<TControl>(form_, u"DynamicPanel" + IntToStr(k));
      if (next == nullptr) break;
      if (next->Parent() == container_->Parent()) out.emplace_back(next, next->Top());
    }
    return out;
  }
  void AddPendingRow(double minderNumber, double key) {
    TDataSet* pending = minder_->State().DynamicDataSet;
    pending->Append();
    pending->FieldByName(u"ddTableID")->SetAsFloat(demo::kClients);
    pending->FieldByName(u"ddTableIDPrimaryKeyValue")->SetAsFloat(key);
    pending->FieldByName(u"AddedByMinder")->SetAsFloat(minderNumber);
    pending->Post();
  }

  TCustomForm* form_ = nullptr;
  TMinder* minder_ = nullptr;
  TPanel* panel_ = nullptr;
  TWinControl* container_ = nullptr;
  TcxCustomEdit* tableEdit_ = nullptr;
  double fieldId_ = 0;
};

TEST_F(DynamicLinks, TheChosenTableEmbedsItsFormAndASwitchReplacesItWithItsPendingRows) {
  OpenClaim();
  EXPECT_EQ(container_->Height(), 0);
  const auto before = Following();
  ASSERT_FALSE(before.empty());
  auto* body = Part<TControl>(form_, u"pnlBody");
  const int bodyHeight = body->Height();

  ChooseTable(demo::kClients);
  TMinder* clients = Child();
  ASSERT_NE(clients, nullptr);
  EXPECT_EQ(clients->TableID(), demo::kClients);
  EXPECT_TRUE(clients->State().Embedded);
  EXPECT_LT(clients->RecordID(), 0) << "a new applicant gets a temporary key";
  EXPECT_NE(Part<TcxCustomEdit>(panel_, u"edtLAST_NAME"), nullptr);
  const int grown = container_->Height();
  EXPECT_GT(grown, 0);
  for (const auto& [panel, top] : before) EXPECT_EQ(panel->Top(), top + grown) << rtl::StringToUtf8(panel->Name());
  EXPECT_EQ(body->Height(), bodyHeight + grown);
  THookData* hook = FindHookData(form_);
  ASSERT_EQ(hook->SubTables.size(), 1u);
  EXPECT_EQ(hook->SubTables[0].TableID, demo::kClients);
  EXPECT_EQ(hook->SubTables[0].RecordID, clients->RecordID());
  EXPECT_EQ(hook->SubTables[0].FieldID, fieldId_);

  // The same record again: nothing is rebuilt.
  minder::RebuildDynamicLinks(*minder_, false, clients->RecordID(), fieldId_, demo::kClients);
  EXPECT_EQ(Child(), clients);

  // Pending rows of the old child go with it; another controller's stay.
  AddPendingRow(clients->State().AddedByMinder, -1);
  AddPendingRow(clients->State().AddedByMinder + 1000, -2);
  ChooseTable(demo::kAgents);
  TMinder* agents = Child();
  ASSERT_NE(agents, nullptr);
  EXPECT_EQ(agents->TableID(), demo::kAgents);
  EXPECT_EQ(Part<TcxCustomEdit>(panel_, u"edtLAST_NAME"), nullptr);
  ASSERT_EQ(hook->SubTables.size(), 1u);
  EXPECT_EQ(hook->SubTables[0].TableID, demo::kAgents);
  TDataSet* pending = minder_->State().DynamicDataSet;
  ASSERT_EQ(pending->RecordCount(), 1);
  pending->First();
  EXPECT_EQ(pending->FieldByName(u"ddTableIDPrimaryKeyValue")->AsFloat(), -2);
  EXPECT_EQ(std::count(minder_->State().ChildMinders.begin(), minder_->State().ChildMinders.end(), agents), 1);
  EXPECT_EQ(minder_->State().ChildMinders.size(), 1u);

  // Table 0 collapses the panel and the following panels move back up.
  const int height = container_->Height();
  ChooseTable(0);
  EXPECT_EQ(Child(), nullptr);
  EXPECT_EQ(container_->Height(), 0);
  for (const auto& [panel, top] : before) EXPECT_EQ(panel->Top(), top) << rtl::StringToUtf8(panel->Name());
  EXPECT_EQ(body->Height(), bodyHeight);
  (void)height;
  EXPECT_TRUE(ui_.Texts().empty()) << rtl::StringToUtf8(ui_.Texts().front());
}

TEST_F(DynamicLinks, ARebuildRunsInsideTheHookNotWhileSavingAndLeavesAFreedFormAlone) {
  OpenClaim();
  // The hook's filling asks for the link's form of an opened record.
  minder_->State().Hooking = true;
  minder::RebuildDynamicLinks(*minder_, false, -5, fieldId_, demo::kClients);
  minder_->State().Hooking = false;
  ASSERT_NE(Child(), nullptr);
  minder_->State().Saving = true;
  minder::RebuildDynamicLinks(*minder_, false, -6, fieldId_, demo::kAgents);
  minder_->State().Saving = false;
  EXPECT_EQ(Child()->TableID(), demo::kClients) << "no rebuild while the form saves";
  // The form freed by a message the rebuild lets through is not touched again.
  Application->SetProcessMessagesHook([&](int call) {
    if (call == 1) {
      WindowsMan->RemoveForm(form_);
      delete form_;
    }
  });
  minder::RebuildDynamicLinks(*minder_, false, -7, fieldId_, demo::kAgents);
  Application->SetProcessMessagesHook(nullptr);
  EXPECT_EQ(WindowsMan->Count(), 0);
}

TEST_F(DynamicLinks, TheTableChoicePopupListsTheLinkTablesAndEnterOpensThePickerOfTheChosenOne) {
  OpenClaim();
  TcxButtonEdit* edit = AddApplicantEdit(form_, minder_, 10, 10);
  edit->ButtonClick(0);
  auto* popup = Part<TForm>(form_, u"frmPopupbdtAPPLICANT_ID");
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->Visible());
  EXPECT_EQ(popup->Width(), edit->Width());
  EXPECT_EQ(popup->Height(), 200);
  auto* rows = Part<TDataSet>(popup, u"mdDYNAMIC_LINKS_TABLES");
  ASSERT_NE(rows, nullptr);
  std::vector<String> captions;
  for (rows->First(); !rows->Eof(); rows->Next()) captions.push_back(rows->FieldByName(u"Table_Caption")->AsString());
  EXPECT_EQ(captions, (std::vector<String>{GetTableInfo(demo::kClients)->TableCaption,
                                           GetTableInfo(demo::kAgents)->TableCaption}));
  TcxGridTableView* view = ChoiceView(popup);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Columns(0)->Caption(), u"Выберите таблицу");

  // Esc gives the edit the focus back and the popup goes.
  view->Site()->KeyDown(VK_ESCAPE, TShiftState());
  EXPECT_FALSE(popup->Visible());
  EXPECT_TRUE(pickers_.empty());

  // Enter on a table: the link points to it and the picker of its link class opens.
  struct Case {
    int row;
    double table;
  } cases[] = {{0, demo::kClients}, {1, demo::kAgents}};
  for (const Case& c : cases) {
    edit->ButtonClick(0);
    EXPECT_EQ(Part<TForm>(form_, u"frmPopupbdtAPPLICANT_ID"), popup) << "the popup is kept for the next time";
    view->DataController()->SetFocusedRecordIndex(c.row);
    view->Site()->KeyDown(VK_RETURN, TShiftState());
    ASSERT_FALSE(pickers_.empty());
    EXPECT_EQ(pickers_.back().TableID, c.table);
    EXPECT_EQ(pickers_.back().Search, GetLinkObjectClassId(String(), 0, c.table) == 3);
    EXPECT_EQ(pickers_.back().Edit, edit);
    EXPECT_EQ(minder_->State().CreatedButtonEditLinks.Find(edit)->SecondValue, c.table);
    EXPECT_FALSE(popup->Visible());
  }
  EXPECT_EQ(pickers_.size(), 2u);
}

// The popup's keys as the user meets them, and the picker each link class of the chosen table opens.
TEST_F(DynamicLinks, ThePopupsEscapeDoubleClickEmptyListAndThePickerOfEachLinkClass) {
  OpenClaim();
  TcxButtonEdit* edit = AddApplicantEdit(form_, minder_, 10, 10);
  edit->ButtonClick(0);
  auto* popup = Part<TForm>(form_, u"frmPopupbdtAPPLICANT_ID");
  ASSERT_NE(popup, nullptr);
  TcxGridTableView* view = ChoiceView(popup);
  ASSERT_NE(view, nullptr);
  TCreatedButtonEditLink* link = minder_->State().CreatedButtonEditLinks.Find(edit);
  ASSERT_NE(link, nullptr);

  // Escape: the focus is back in the edit, the popup is gone, nothing is picked.
  view->Site()->KeyDown(VK_ESCAPE, TShiftState());
  EXPECT_FALSE(popup->Visible());
  EXPECT_EQ(GetParentForm(edit)->ActiveControl(), edit);
  EXPECT_TRUE(pickers_.empty());

  // A double click on a row acts as Enter on it.
  edit->ButtonClick(0);
  view->DataController()->SetFocusedRecordIndex(1);
  view->OnDblClick(view);
  ASSERT_EQ(pickers_.size(), 1u);
  EXPECT_EQ(pickers_.back().TableID, demo::kAgents);
  EXPECT_EQ(link->SecondValue, demo::kAgents);
  EXPECT_FALSE(popup->Visible());

  // The chosen table's link class picks the picker; an unknown class opens none, yet the link
  // points to the chosen table all the same.
  TTableInfo* clients = GetTableInfo(demo::kClients);
  ASSERT_NE(clients, nullptr);
  const auto keptClass = clients->LinkObjectClassId;
  struct ClassCase {
    int linkClass;
    bool opens;
    bool search;
  } classes[] = {{0, false, false}, {1, true, false}, {2, true, false}, {3, true, true},
                 {4, true, false},  {5, true, false}, {6, false, false}};
  for (const ClassCase& c : classes) {
    SCOPED_TRACE(c.linkClass);
    clients->LinkObjectClassId = c.linkClass;
    link->SecondValue = demo::kAgents;
    const std::size_t before = pickers_.size();
    edit->ButtonClick(0);
    view->DataController()->SetFocusedRecordIndex(0);
    view->Site()->KeyDown(VK_RETURN, TShiftState());
    EXPECT_EQ(link->SecondValue, demo::kClients);
    ASSERT_EQ(pickers_.size(), before + (c.opens ? 1 : 0));
    if (c.opens) {
      EXPECT_EQ(pickers_.back().TableID, demo::kClients);
      EXPECT_EQ(pickers_.back().Search, c.search);
      EXPECT_EQ(pickers_.back().Edit, edit);
    }
  }
  clients->LinkObjectClassId = keptClass;

  // Enter on an empty list gives the edit the focus back and changes nothing.
  edit->ButtonClick(0);
  auto* rows = Part<TDataSet>(popup, u"mdDYNAMIC_LINKS_TABLES");
  ASSERT_NE(rows, nullptr);
  while (!rows->IsEmpty()) rows->Delete();
  link->SecondValue = demo::kAgents;
  const std::size_t before = pickers_.size();
  view->Site()->KeyDown(VK_RETURN, TShiftState());
  EXPECT_EQ(pickers_.size(), before);
  EXPECT_EQ(link->SecondValue, demo::kAgents);
  EXPECT_FALSE(popup->Visible());
  EXPECT_EQ(GetParentForm(edit)->ActiveControl(), edit);
}

// A stored claim whose applicant is a client, switched to "Агенты": the client's key is no agent's,
// so a new agent is embedded, with no refusal, and the claim points to it.
TEST_F(DynamicLinks, SwitchingAStoredApplicantsKindEmbedsANewApplicantOfThatKind) {
  serverdb::Statement s(Demo().db, "SELECT CLAIM_ID, APPLICANT_ID FROM CLAIMS WHERE APPLICANT_TABLE_ID = " +
                                       std::to_string(static_cast<int>(demo::kClients)) +
                                       " AND APPLICANT_ID IS NOT NULL ORDER BY CLAIM_ID LIMIT 1");
  ASSERT_TRUE(s.Step());
  const double client = static_cast<double>(s.Int64(1));
  form_ = OpenDocked(demo::kClaims, static_cast<double>(s.Int64(0)));
  ASSERT_NE(form_, nullptr);
  minder_ = MinderOf(form_);
  panel_ = Part<TPanel>(form_, u"pnlDynamicLinkAPPLICANT_ID");
  ASSERT_NE(panel_, nullptr);
  tableEdit_ = Part<TcxCustomEdit>(form_, u"dleAPPLICANT_TABLE_ID");
  ASSERT_NE(tableEdit_, nullptr);
  ASSERT_NE(Child(), nullptr);
  ASSERT_EQ(Child()->RecordID(), client);
  const std::size_t shown = ui_.Texts().size();
  if (tableEdit_->CanFocus()) tableEdit_->SetFocus();
  ASSERT_TRUE(tableEdit_->UserSetEditValue(static_cast<double>(demo::kAgents)));
  Application->ProcessMessages();
  EXPECT_EQ(ui_.Texts().size(), shown) << rtl::StringToUtf8(ui_.Texts().back());
  TMinder* agent = Child();
  ASSERT_NE(agent, nullptr) << "the applicant stays embedded";
  EXPECT_EQ(agent->TableID(), demo::kAgents);
  EXPECT_LT(agent->RecordID(), 0) << "a new agent, not the client's key";
  auto* id = Part<TcxCustomEdit>(form_, u"curAPPLICANT_ID");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->EditValue().AsDouble(), agent->RecordID());
  EXPECT_NE(Part<TcxCustomEdit>(panel_, u"edtAGENT"), nullptr);
}

TEST_F(DynamicLinks, AClaimOpenedWithItsApplicantShowsTheApplicantsForm) {
  serverdb::Statement s(Demo().db, "SELECT CLAIM_ID, APPLICANT_TABLE_ID, APPLICANT_ID FROM CLAIMS "
                                   "WHERE APPLICANT_ID IS NOT NULL ORDER BY CLAIM_ID LIMIT 1");
  ASSERT_TRUE(s.Step());
  form_ = OpenDocked(demo::kClaims, static_cast<double>(s.Int64(0)));
  ASSERT_NE(form_, nullptr);
  auto* panel = Part<TPanel>(form_, u"pnlDynamicLinkAPPLICANT_ID");
  ASSERT_NE(panel, nullptr);
  TMinder* child = Part<TMinder>(panel, u"Minder");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->TableID(), static_cast<double>(s.Int64(1)));
  EXPECT_EQ(child->RecordID(), static_cast<double>(s.Int64(2)));
}

}  // namespace

namespace {

using namespace minder_test;

TEST_F(DynamicLinks, TheClaimsSearchRowOfTheApplicantOffersItsTablesAndSearchesByTheChosenOne) {
  OpenClaim();
  // The search window of claims as the controller's search picker opens it.
  TCustomForm* window = OpenSearchWindow(minder_, demo::kClaims);
  ASSERT_NE(window, nullptr);
  auto* edit = Part<TcxButtonEdit>(window, u"bdtAPPLICANT_ID");
  ASSERT_NE(edit, nullptr);
  TCreatedButtonEditLink* link = minder_->State().CreatedButtonEditLinks.Find(edit);
  ASSERT_NE(link, nullptr);
  // The row switched on with the kind "equal" shows the edit's button.
  auto* on = Part<TcxCheckBox>(window, u"Enabled_APPLICANT_ID");
  ASSERT_NE(on, nullptr);
  on->SetChecked(true);
  Part<TcxComboBox>(window, u"pkeAPPLICANT_ID")->SetItemIndex(0);

  edit->ButtonClick(0);
  auto* popup = Part<TForm>(window, u"frmPopupbdtAPPLICANT_ID");
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->Visible());
  auto* rows = Part<TDataSet>(popup, u"mdDYNAMIC_LINKS_TABLES");
  ASSERT_NE(rows, nullptr);
  std::vector<double> tables;
  for (rows->First(); !rows->Eof(); rows->Next()) tables.push_back(rows->FieldByName(u"Table_ID")->AsFloat());
  EXPECT_EQ(tables, (std::vector<double>{demo::kClients, demo::kAgents}));
  TcxGridTableView* view = ChoiceView(popup);
  ASSERT_NE(view, nullptr);

  // Esc: back to the edit, no picker.
  view->Site()->KeyDown(VK_ESCAPE, TShiftState());
  EXPECT_FALSE(popup->Visible());
  EXPECT_TRUE(pickers_.empty());

  struct Case {
    const char* what;
    int row;
    bool doubleClick;
    double table;
    bool search;
  } cases[] = {{"a double click on agents: their list", 1, true, demo::kAgents, false},
               {"Enter on clients: their search", 0, false, demo::kClients, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    edit->ButtonClick(0);
    ASSERT_TRUE(popup->Visible());
    view->DataController()->SetFocusedRecordIndex(c.row);
    if (c.doubleClick)
      view->OnDblClick(view);
    else
      view->Site()->KeyDown(VK_RETURN, TShiftState());
    EXPECT_FALSE(popup->Visible());
    ASSERT_FALSE(pickers_.empty());
    const minder::TPickerRequest& r = pickers_.back();
    EXPECT_EQ(r.TableID, c.table);
    EXPECT_EQ(r.Search, c.search);
    EXPECT_EQ(r.Edit, edit);
    EXPECT_EQ(r.Key, &link->Value);
    EXPECT_EQ(link->SecondValue, c.table);
  }
  ASSERT_EQ(pickers_.size(), 2u);

  // The client the picker gives back: the search finds the claims of that applicant only.
  serverdb::Statement applicant(Demo().db, "SELECT APPLICANT_ID, count(*) FROM CLAIMS WHERE APPLICANT_TABLE_ID = " +
                                               std::to_string(demo::kClients) +
                                               " GROUP BY APPLICANT_ID ORDER BY APPLICANT_ID LIMIT 1");
  ASSERT_TRUE(applicant.Step());
  const double client = static_cast<double>(applicant.Int64(0));
  *pickers_.back().Key = client;
  edit->SetText(u"Заявитель");
  // The request the search button sends names the applicant's table beside the key.
  auto* pages = Part<TcxPageControl>(window, u"SearchPageControl");
  ASSERT_NE(pages, nullptr);
  pages->SetActivePage(Part<TcxTabSheet>(window, u"StandartTabSheet"));
  AnsiString text;
  TPacker request(&text);
  request.AutoUpdate = false;
  int weight = 0;
  ASSERT_TRUE(minder_->State().SelectorsForDelete[0]->BuildSearchPacket(&request, weight, window));
  request.GetPacket();
  EXPECT_EQ(request.GetDouble(u"APPLICANT_ID_Search_Value"), client);
  EXPECT_EQ(request.GetDouble(u"APPLICANT_TABLE_ID_Search_Value"), demo::kClients);
  // ... and the double answers with that applicant's claims only.
  std::unique_ptr<TDataSet> found(minder::GetDataSet(*minder_, String(), 1, &request, false, false, nullptr));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->RecordCount(), applicant.Int64(1));
  for (found->First(); !found->Eof(); found->Next()) {
    EXPECT_EQ(found->FieldByName(u"APPLICANT_ID")->AsFloat(), client);
    EXPECT_EQ(found->FieldByName(u"APPLICANT_TABLE_ID")->AsFloat(), demo::kClients);
  }
}

TEST_F(DynamicLinks, AnAgentChosenThroughTheSearchRowsTableChoiceComesBackIntoTheRow) {
  OpenClaim();
  TCustomForm* window = OpenSearchWindow(minder_, demo::kClaims);
  ASSERT_NE(window, nullptr);
  Part<TcxCheckBox>(window, u"Enabled_APPLICANT_ID")->SetChecked(true);
  Part<TcxComboBox>(window, u"pkeAPPLICANT_ID")->SetItemIndex(0);
  auto* edit = Part<TcxButtonEdit>(window, u"bdtAPPLICANT_ID");
  ASSERT_NE(edit, nullptr);
  minder::SetPickerOpener(nullptr);

  edit->ButtonClick(0);
  auto* popup = Part<TForm>(window, u"frmPopupbdtAPPLICANT_ID");
  ASSERT_NE(popup, nullptr);
  TcxGridTableView* view = ChoiceView(popup);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->DataController()->DataSet()->Locate(u"Table_ID", static_cast<double>(demo::kAgents), TLocateOptions()));
  const int before = WindowsMan->Count();
  view->Site()->KeyDown(VK_RETURN, TShiftState());
  Application->ProcessMessages();
  // The agents' list opens beside the search window; OK on an agent fills the row.
  ASSERT_EQ(WindowsMan->Count(), before + 1);
  TCustomForm* list = Docked(before);
  auto* grid = Part<TcxGrid>(list, u"grdMain");
  ASSERT_NE(grid, nullptr);
  TDataSet* agents = dynamic_cast<TcxGridTableView*>(grid->Views(0))->DataController()->DataSet();
  ASSERT_GT(agents->RecordCount(), 1);
  agents->Last();
  const double agent = agents->FieldByName(u"AGENT_ID")->AsFloat();
  const String name = agents->FieldByName(u"AGENT")->AsString();
  Part<TControl>(list, u"btnOk")->Click();
  Application->ProcessMessages();
  EXPECT_EQ(minder_->State().CreatedButtonEditLinks.Find(edit)->Value, agent);
  EXPECT_EQ(minder_->State().CreatedButtonEditLinks.Find(edit)->SecondValue, demo::kAgents);
  EXPECT_NE(edit->Text().find(name), String::npos) << rtl::StringToUtf8(edit->Text());
  EXPECT_TRUE(ui_.Texts().empty()) << rtl::StringToUtf8(ui_.Texts().front());
}

}  // namespace
