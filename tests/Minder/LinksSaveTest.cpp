// What a user links to a record reaches the double with the record's one save and is found again on
// reopening: a contract's client found by typed text, an insured object and an agent added in its
// grids, a claim's applicant typed as a new client in the embedded form, a new client started from
// the lookup's typed words whose saved key comes back into the edit, and an agent taken off a
// contract, which unlinks it and keeps the agent.

#include "LinksFixture.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Menus.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "server/db/Sqlite.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

namespace {

using namespace minder_test;

// Drives the program's real forms against the demo database: a test opens a record, types and
// clicks as a user would, saves, then reads the stored rows with SQL and in places reopens the
// record. Two counts matter throughout, the SetTableRecords calls since the last ForgetCalls and
// the message texts gathered by ui_. State shared with the fixture is tidy_, a list of SQL
// statements that SetUp fills with deletes, a test may extend, and TearDown runs once the fixture
// has shut down.
class LinksSave : public LinksFixture {
 protected:
  // Notes the highest key of each table as a high-water mark and queues a delete of everything
  // above it. If the largest CLIENT_ID is 40, the statement becomes "DELETE FROM CLIENTS WHERE
  // CLIENT_ID > 40"; an empty table gives 0 through ifnull. Only added rows are undone this way,
  // so a test that removes or changes a demo row must queue its own repair.
  void SetUp() override {
    LinksFixture::SetUp();
    // The browser's own windows, as the program opens them.
    minder::SetPickerOpener(nullptr);
    // The demo database serves every test of the run: what these saves add goes again afterwards.
    for (const auto& [table, key] : {std::pair{"CLIENTS", "CLIENT_ID"}, {"CONTRACTS", "CONTRACT_ID"},
                                     {"INSURED_OBJECTS", "INSURED_OBJECT_ID"}, {"CONTRACT_AGENTS", "CONTRACT_AGENT_ID"},
                                     {"CLAIMS", "CLAIM_ID"}})
      tidy_.push_back(std::string("DELETE FROM ") + table + " WHERE " + key + " > " +
                      std::to_string(Count(std::string("SELECT ifnull(max(") + key + "), 0) FROM " + table)));
  }
  // The statements run in the order they were queued, so whatever a test appended comes after the
  // deletes from SetUp.
  void TearDown() override {
    LinksFixture::TearDown();
    for (const std::string& sql : tidy_) Demo().db.Exec(sql);
  }

  // Gives the first column of the first row, whether a count or a key. A query without rows gives
  // -1, so a key looked up this way is checked with "greater than 0" before use.
  std::int64_t Count(const std::string& sql) const {
    serverdb::Statement s(Demo().db, sql);
    return s.Step() ? s.Int64(0) : -1;
  }
  // A missing row and a NULL value both come back as nullopt; a caller cannot tell them apart.
  std::optional<std::string> Stored(const std::string& sql) const {
    serverdb::Statement s(Demo().db, sql);
    if (!s.Step() || s.IsNull(0)) return std::nullopt;
    return s.Text(0);
  }

  // Types into an editor of the form as the user does.
  static void Type(TComponent* form, const String& name, const Variant& value) {
    // A failing ASSERT returns from this helper only: the failure is recorded, but the calling
    // test runs on to its next line.
    auto* edit = Part<TcxCustomEdit>(form, name);
    ASSERT_NE(edit, nullptr) << rtl::StringToUtf8(name);
    // Focus is moved only where the editor can take it; the value is entered either way.
    if (edit->CanFocus()) edit->SetFocus();
    ASSERT_TRUE(edit->UserSetEditValue(value)) << rtl::StringToUtf8(name);
  }
  static void Click(TComponent* form, const String& name) {
    auto* button = Part<TControl>(form, name);
    ASSERT_NE(button, nullptr) << rtl::StringToUtf8(name);
    button->Click();
    // Runs the messages the click left in the queue, so that the caller sees their effects.
    Application->ProcessMessages();
  }

  // The grid part ("DynamicGRD" + reference) of the form's child grid of that table.
  static String GridOf(TComponent* form, double tableId, double childTable) {
    // A table can have more than one reference to the same child, so the table id alone is not
    // enough: the first reference whose grid component exists on this form wins. Reference 12
    // would give "DynamicGRD12". The name depends on the reference, not on the form, and so stays
    // valid when the record is reopened.
    for (const TTableReference& r : GetTableInfo(tableId)->References)
      if (r.ForeignTableId == childTable && form->FindComponent(u"DynamicGRD" + FloatToStr(r.ReferenceId)) != nullptr)
        return u"DynamicGRD" + FloatToStr(r.ReferenceId);
    // An empty name means the form has no grid for that child table.
    return String();
  }
  // Null when the grid is missing, has no view, or its first view is not a table view.
  static TDataSet* RowsOf(TComponent* form, const String& grid) {
    auto* g = Part<TcxGrid>(form, grid);
    auto* view = g != nullptr && g->ViewCount() > 0 ? dynamic_cast<TcxGridTableView*>(g->Views(0)) : nullptr;
    return view != nullptr ? view->DataController()->DataSet() : nullptr;
  }
  // The window opened most recently, provided that new ones are added at the end of the list.
  TCustomForm* Last() const { return Docked(WindowsMan->Count() - 1); }
  // An absent value becomes 0, which the "greater than 0" checks on keys then catch.
  static double Number(const std::optional<std::string>& text) { return text ? std::stod(*text) : 0; }

  std::vector<std::string> tidy_;
};

// Builds one new contract from three kinds of link, each checked in the form first, then in the
// database after the single save, and last in a freshly opened form.
TEST_F(LinksSave, AContractsClientObjectAndAgentGoWithItsOneSaveAndComeBack) {
  TCustomForm* form = OpenDocked(demo::kContracts, 0);
  ASSERT_NE(form, nullptr);
  TMinder* contract = MinderOf(form);
  Type(form, u"edtCONTRACT_NUMBER", u"ДС-3801");
  Type(form, u"dlePRODUCT_ID", 1.0);

  // The client: part of a name, the quick-search list, Enter on the second match.
  auto* client = Part<TcxButtonEdit>(form, u"bdtCLIENT_ID");
  ASSERT_NE(client, nullptr);
  TypeAndSearch(client, u"Ив");
  TcxGridTableView* list = ListView(QuickList());
  ASSERT_NE(list, nullptr);
  // Indexes start at 0, so this is the second match. Taking a row other than the first shows that
  // Enter uses the focused row.
  list->DataController()->SetFocusedRecordIndex(1);
  const double clientId = list->DataController()->DataSet()->FieldByName(u"CLIENT_ID")->AsFloat();
  list->Site()->KeyDown(VK_RETURN, TShiftState());
  Application->ProcessMessages();
  ASSERT_EQ(LinkOf(contract, client), clientId);
  const String clientText = client->Text();

  // An insured object typed in the form the grid's add button opens, saved into the contract.
  const String objects = GridOf(form, demo::kContracts, demo::kInsuredObjects);
  ASSERT_FALSE(objects.empty());
  Click(form, u"btn" + objects + u"AddButton");
  // The contract and the object form on top of it.
  ASSERT_EQ(WindowsMan->Count(), 2);
  TCustomForm* object = Last();
  ASSERT_EQ(MinderOf(object)->TableID(), demo::kInsuredObjects);
  Type(object, u"edtOBJECT_DESCRIPTION", u"Склад в Павлодаре");
  // Resets the call count, so the 0 expected below covers this click alone.
  ForgetCalls();
  Click(object, u"btnSave");
  EXPECT_EQ(Calls("SetTableRecords"), 0) << "the object saves into the contract";
  ASSERT_EQ(RowsOf(form, objects)->RecordCount(), 1);

  // An agent attached through the list of agents: its bundle row comes with it.
  const String agents = GridOf(form, demo::kContracts, demo::kAgents);
  ASSERT_FALSE(agents.empty());
  const double agentId = Number(Stored("SELECT max(AGENT_ID) FROM AGENTS"));
  const std::int64_t agentCount = Count("SELECT count(*) FROM AGENTS");
  Click(form, u"btn" + agents + u"AddExistsButton");
  TCustomForm* picker = Last();
  // If no picker had opened, the last window would still be the contract itself.
  ASSERT_NE(picker, form);
  auto* grid = Part<TcxGrid>(picker, u"grdMain");
  ASSERT_NE(grid, nullptr);
  // Locate also moves the dataset to the agent's row, which is the one OK is expected to attach.
  ASSERT_TRUE(dynamic_cast<TcxGridTableView*>(grid->Views(0))->DataController()->DataSet()->Locate(
      u"AGENT_ID", agentId, TLocateOptions()));
  Click(picker, u"btnOk");
  ASSERT_EQ(RowsOf(form, agents)->RecordCount(), 1);
  EXPECT_EQ(RowsOf(form, agents)->FieldByName(u"AGENT_ID")->AsFloat(), agentId);
  // "DynamicGRD" has ten characters, so substr(10) leaves the reference id: "DynamicGRD12" leads
  // to "DynamicBMD12", the dataset holding the link rows for that grid.
  auto* bundle = Part<TDataSet>(form, u"DynamicBMD" + agents.substr(10));
  ASSERT_NE(bundle, nullptr);
  ASSERT_EQ(bundle->RecordCount(), 1);

  ForgetCalls();
  Click(form, u"btnSave");
  EXPECT_EQ(Calls("SetTableRecords"), 1);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(ui_.Texts().empty()) << rtl::StringToUtf8(ui_.Texts().front());
  const double id = Number(Stored("SELECT CONTRACT_ID FROM CONTRACTS WHERE CONTRACT_NUMBER = 'ДС-3801'"));
  ASSERT_GT(id, 0);
  // The cast matters: to_string of a double 2037 would put "2037.000000" into the SQL.
  const std::string where = std::to_string(static_cast<long long>(id));
  EXPECT_EQ(Number(Stored("SELECT CLIENT_ID FROM CONTRACTS WHERE CONTRACT_ID = " + where)), clientId);
  EXPECT_EQ(Count("SELECT count(*) FROM INSURED_OBJECTS WHERE CONTRACT_ID = " + where +
                  " AND OBJECT_DESCRIPTION = 'Склад в Павлодаре'"),
            1);
  EXPECT_EQ(Count("SELECT count(*) FROM CONTRACT_AGENTS WHERE CONTRACT_ID = " + where +
                  " AND AGENT_ID = " + std::to_string(static_cast<long long>(agentId))),
            1);
  EXPECT_EQ(Count("SELECT count(*) FROM AGENTS"), agentCount) << "the attached agent is linked, not copied";

  // Closing first makes the next checks read a newly loaded form instead of the one that was typed
  // into.
  CloseAll();
  TCustomForm* again = OpenDocked(demo::kContracts, id);
  ASSERT_NE(again, nullptr);
  auto* shown = Part<TcxButtonEdit>(again, u"bdtCLIENT_ID");
  EXPECT_EQ(LinkOf(MinderOf(again), shown), clientId);
  EXPECT_EQ(shown->Text(), clientText);
  EXPECT_TRUE(RowsOf(again, objects)->Locate(u"OBJECT_DESCRIPTION", u"Склад в Павлодаре", TLocateOptions()));
  EXPECT_TRUE(RowsOf(again, agents)->Locate(u"AGENT_ID", agentId, TLocateOptions()));
}

}  // namespace

namespace {

using namespace minder_test;

// Covers a link whose target table is itself a field of the record: the applicant's table is
// chosen first, and the embedded form then supplies the new row.
TEST_F(LinksSave, AClaimsApplicantTypedAsANewClientInTheEmbeddedFormGoesWithTheClaim) {
  const std::int64_t caseId = Count("SELECT min(CASE_ID) FROM INSURANCE_CASES");
  ASSERT_GT(caseId, 0);
  TCustomForm* form = OpenDocked(demo::kClaims, 0);
  ASSERT_NE(form, nullptr);
  TMinder* claim = MinderOf(form);
  auto* caseEdit = Part<TcxButtonEdit>(form, u"bdtCASE_ID");
  ASSERT_NE(caseEdit, nullptr);
  TypeAndSearch(caseEdit, rtl::Utf8ToString(*Stored("SELECT CASE_NUMBER FROM INSURANCE_CASES WHERE CASE_ID = " +
                                                    std::to_string(caseId))));
  TcxGridTableView* list = ListView(QuickList());
  ASSERT_NE(list, nullptr);
  // The search may match more than one case, so the wanted one is located by key before Enter.
  ASSERT_TRUE(list->DataController()->DataSet()->Locate(u"CASE_ID", static_cast<double>(caseId), TLocateOptions()));
  list->Site()->KeyDown(VK_RETURN, TShiftState());
  Application->ProcessMessages();
  ASSERT_EQ(LinkOf(claim, caseEdit), caseId);
  Type(form, u"curCLAIM_AMOUNT", 125000.0);

  // The applicant: a client, typed in the form the link embeds.
  Type(form, u"dleAPPLICANT_TABLE_ID", static_cast<double>(demo::kClients));
  // Looked up only after the table was chosen, since that choice decides which form the panel
  // holds.
  auto* panel = Part<TPanel>(form, u"pnlDynamicLinkAPPLICANT_ID");
  ASSERT_NE(panel, nullptr);
  TMinder* applicant = Part<TMinder>(panel, u"Minder");
  ASSERT_NE(applicant, nullptr);
  ASSERT_EQ(applicant->TableID(), demo::kClients);
  // These editors are sought inside the panel, not on the claim's form, so the values land in the
  // new client.
  Type(panel, u"dleCLIENT_TYPE_ID", 1.0);
  Type(panel, u"edtLAST_NAME", u"Жолдасбеков");
  Type(panel, u"edtFIRST_NAME", u"Ерлан");
  Type(panel, u"edtIIN", u"790514300217");
  const std::int64_t clients = Count("SELECT count(*) FROM CLIENTS");

  ForgetCalls();
  Click(form, u"btnSave");
  EXPECT_EQ(Calls("SetTableRecords"), 1) << "one save for the claim and its applicant";
  EXPECT_TRUE(ui_.Texts().empty()) << rtl::StringToUtf8(ui_.Texts().front());
  ASSERT_EQ(Count("SELECT count(*) FROM CLIENTS"), clients + 1);
  const std::int64_t clientId = Count("SELECT CLIENT_ID FROM CLIENTS WHERE IIN = '790514300217'");
  ASSERT_GT(clientId, 0);
  EXPECT_EQ(Stored("SELECT LAST_NAME || ' ' || FIRST_NAME FROM CLIENTS WHERE CLIENT_ID = " + std::to_string(clientId)),
            "Жолдасбеков Ерлан");
  // The applicant is identified by key and table together; the key alone would not say which table
  // it belongs to.
  const std::int64_t claimId =
      Count("SELECT CLAIM_ID FROM CLAIMS WHERE APPLICANT_ID = " + std::to_string(clientId) + " AND APPLICANT_TABLE_ID = " +
            std::to_string(demo::kClients));
  ASSERT_GT(claimId, 0) << "the claim names its new applicant";
  EXPECT_EQ(Count("SELECT CASE_ID FROM CLAIMS WHERE CLAIM_ID = " + std::to_string(claimId)), caseId);

  CloseAll();
  TCustomForm* again = OpenDocked(demo::kClaims, static_cast<double>(claimId));
  ASSERT_NE(again, nullptr);
  auto* shownPanel = Part<TPanel>(again, u"pnlDynamicLinkAPPLICANT_ID");
  // The reopened claim must embed the stored client: same table, same key, and its name in the
  // editor.
  TMinder* shown = Part<TMinder>(shownPanel, u"Minder");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->TableID(), demo::kClients);
  EXPECT_EQ(shown->RecordID(), clientId);
  auto* lastName = Part<TcxCustomEdit>(shownPanel, u"edtLAST_NAME");
  ASSERT_NE(lastName, nullptr);
  EXPECT_EQ(lastName->Text(), u"Жолдасбеков");
}

}  // namespace

namespace {

using namespace minder_test;

// Runs the same check over both ways of starting a client from the lookup. The contract is never
// saved here; only the client is, and its key must reach the edit that is still open.
TEST_F(LinksSave, ANewClientStartedFromTheTypedWordsComesBackIntoTheEditOnceSaved) {
  struct Case {
    const char* what;
    bool fromList;  // Insert in the quick-search list, else "Добавить" of the lookup menu
    const char16_t* typed;
    const char16_t* iin;
  } cases[] = {{"nothing matches: the lookup menu's Добавить", false, u"Иванов Пётр", u"880101300111"},
               {"Insert in the list of matches", true, u"Ив", u"880101300222"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCustomForm* form = OpenDocked(demo::kContracts, 0);
    ASSERT_NE(form, nullptr);
    TMinder* contract = MinderOf(form);
    auto* client = Part<TcxButtonEdit>(form, u"bdtCLIENT_ID");
    ASSERT_NE(client, nullptr);
    // Set before the search because the menu opens while TypeAndSearch is running.
    ui_.OnPopup([](TPopupMenu& menu) { menu.Items()->Find(u"Добавить")->Click(); });
    TypeAndSearch(client, c.typed);
    if (c.fromList) {
      TcxGridTableView* list = ListView(QuickList());
      ASSERT_NE(list, nullptr);
      list->Site()->KeyDown(VK_INSERT, TShiftState());
    }
    ui_.OnPopup(nullptr);
    ASSERT_EQ(WindowsMan->Count(), 2);
    TCustomForm* added = Last();
    ASSERT_EQ(MinderOf(added)->TableID(), demo::kClients);
    // Only the type and the IIN are entered; the name fields stay as the form opened with them.
    Type(added, u"dleCLIENT_TYPE_ID", 1.0);
    Type(added, u"edtIIN", String(c.iin));
    Click(added, u"btnSave");
    EXPECT_TRUE(ui_.Texts().empty()) << rtl::StringToUtf8(ui_.Texts().front());

    const std::int64_t saved = Count("SELECT CLIENT_ID FROM CLIENTS WHERE IIN = '" + rtl::StringToUtf8(c.iin) + "'");
    ASSERT_GT(saved, 0);
    EXPECT_EQ(LinkOf(contract, client), saved);
    // The displayed text must contain the new number, for example "ИИН 880101300111", which was
    // typed in the other form.
    EXPECT_NE(client->Text().find(u"ИИН " + String(c.iin)), String::npos) << rtl::StringToUtf8(client->Text());
    EXPECT_TRUE(client->Properties()->ReadOnly()) << "the edit shows a chosen record";
    // Leaves no window open, so the count of 2 holds for the next case as well.
    CloseAll();
  }
}

}  // namespace

namespace {

using namespace minder_test;

// Removes two agents of different standing, one already linked in the database and one added in
// this session, and checks that only link rows disappear.
TEST_F(LinksSave, TakingAnAgentOffAContractUnlinksItAndKeepsTheAgent) {
  // A contract with agents that no other test of the run reads.
  const std::int64_t contractId = 2037;
  const std::string contract = std::to_string(contractId);
  const std::int64_t linked = Count("SELECT min(AGENT_ID) FROM CONTRACT_AGENTS WHERE CONTRACT_ID = " + contract);
  // An agent not yet on this contract, so adding it creates a new link.
  const std::int64_t other =
      Count("SELECT min(AGENT_ID) FROM AGENTS WHERE AGENT_ID NOT IN (SELECT AGENT_ID FROM CONTRACT_AGENTS WHERE "
            "CONTRACT_ID = " + contract + ")");
  ASSERT_GT(linked, 0);
  ASSERT_GT(other, 0);
  // The link comes back afterwards as it was.
  Demo().db.Exec("DROP TABLE IF EXISTS temp.KEPT_LINKS");
  // Copies the complete row, key included, so that the restored link is identical to the removed
  // one.
  Demo().db.Exec("CREATE TEMP TABLE KEPT_LINKS AS SELECT * FROM CONTRACT_AGENTS WHERE CONTRACT_ID = " + contract +
                 " AND AGENT_ID = " + std::to_string(linked));
  // Queued because the deletes from SetUp only take away added rows and cannot bring this one
  // back.
  tidy_.push_back("INSERT INTO CONTRACT_AGENTS SELECT * FROM temp.KEPT_LINKS");
  const std::int64_t agents = Count("SELECT count(*) FROM AGENTS");
  const std::int64_t links = Count("SELECT count(*) FROM CONTRACT_AGENTS");
  TCustomForm* form = OpenDocked(demo::kContracts, static_cast<double>(contractId));
  ASSERT_NE(form, nullptr);
  const String grid = GridOf(form, demo::kContracts, demo::kAgents);
  TDataSet* rows = RowsOf(form, grid);
  auto* bundle = Part<TDataSet>(form, u"DynamicBMD" + grid.substr(10));
  ASSERT_NE(bundle, nullptr);
  const int bundles = bundle->RecordCount();

  // One agent linked on the server and one attached just now, both taken off again.
  rows->Append();
  rows->FieldByName(u"AGENT_ID")->SetAsFloat(static_cast<double>(other));
  rows->Post();
  // Posting a row in the agents' grid must also create its link row.
  ASSERT_EQ(bundle->RecordCount(), bundles + 1);
  for (const std::int64_t agent : {other, linked}) {
    ASSERT_TRUE(rows->Locate(u"AGENT_ID", static_cast<double>(agent), TLocateOptions()));
    // Each removal asks for confirmation, so an answer is supplied before every click.
    ui_.Answer(IDYES);
    Click(form, u"btn" + grid + u"DelButton");
  }
  // One added and two removed: a start of 3 goes to 4 and ends at 2.
  EXPECT_EQ(bundle->RecordCount(), bundles - 1) << "the link rows go with the grid's rows";

  Click(form, u"btnSave");
  // The two texts are the confirmations; the save itself adds none.
  EXPECT_EQ(ui_.Texts().size(), 2u) << rtl::StringToUtf8(ui_.Texts().back());
  EXPECT_EQ(Count("SELECT count(*) FROM AGENTS"), agents) << "no agent is deleted";
  // Only one link fewer, since the other agent's link was never stored.
  EXPECT_EQ(Count("SELECT count(*) FROM CONTRACT_AGENTS"), links - 1);
  EXPECT_EQ(Count("SELECT count(*) FROM CONTRACT_AGENTS WHERE CONTRACT_ID = " + contract +
                  " AND AGENT_ID IN (" + std::to_string(linked) + ", " + std::to_string(other) + ")"),
            0);
}

}  // namespace

namespace {

using namespace minder_test;

// A claim added from a case's grid, its applicant typed as a new client in the embedded form: the
// claim goes with the case's save, and the client's key, known only once the server has saved it,
// is what the claim names.
TEST_F(LinksSave, ANewApplicantOfAClaimAddedFromACaseIsTheClaimsApplicantOnceTheCaseIsSaved) {
  const std::int64_t caseId = Count("SELECT min(CASE_ID) FROM INSURANCE_CASES");
  TCustomForm* form = OpenDocked(demo::kInsuranceCases, static_cast<double>(caseId));
  ASSERT_NE(form, nullptr);
  const String claims = GridOf(form, demo::kInsuranceCases, demo::kClaims);
  ASSERT_FALSE(claims.empty());
  // The add button opens a menu here, and its first item is taken.
  ui_.OnPopup([](TPopupMenu& menu) { menu.Items()->Items(0)->Click(); });
  Click(form, u"btn" + claims + u"AddButton");
  ASSERT_EQ(WindowsMan->Count(), 2);
  TCustomForm* claim = Last();
  ASSERT_EQ(MinderOf(claim)->TableID(), demo::kClaims);
  Type(claim, u"curCLAIM_AMOUNT", 4500.0);
  Type(claim, u"dleAPPLICANT_TABLE_ID", static_cast<double>(demo::kClients));
  auto* panel = Part<TPanel>(claim, u"pnlDynamicLinkAPPLICANT_ID");
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(Part<TMinder>(panel, u"Minder"), nullptr);
  Type(panel, u"dleCLIENT_TYPE_ID", 1.0);
  Type(panel, u"edtLAST_NAME", u"Сейтқали");
  Type(panel, u"edtFIRST_NAME", u"Әсем");
  Type(panel, u"edtIIN", u"880214400311");
  // The claim's document, chosen from a folder of this machine: the server keeps only its name.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vesk-claim-doc-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Removes the folder on every way out of the test, including an early return from a failed
  // ASSERT.
  rtl::ScopeExit removeDir([&] { std::filesystem::remove_all(dir); });
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // chosen.
  std::ofstream(dir / "заявление.pdf", std::ios::binary) << "%PDF-1.4 заявление";
  auto* document = Part<TcxButtonEdit>(claim, u"bedCLAIM_DOCUMENT");
  ASSERT_NE(document, nullptr);
  // The answer to the file dialog has to be in place before the button opens it.
  ui_.ChooseFile(rtl::Utf8ToString((dir / "заявление.pdf").string()));
  document->ButtonClick(0);
  ForgetCalls();
  Click(claim, u"btnSave");
  EXPECT_EQ(Calls("SetTableRecords"), 0) << "the claim saves into the case";
  EXPECT_TRUE(ui_.Texts().empty()) << rtl::StringToUtf8(ui_.Texts().front());
  Click(form, u"btnSave");
  EXPECT_EQ(Calls("SetTableRecords"), 1);
  EXPECT_TRUE(ui_.Texts().empty()) << rtl::StringToUtf8(ui_.Texts().front());
  const std::int64_t clientId = Count("SELECT CLIENT_ID FROM CLIENTS WHERE IIN = '880214400311'");
  ASSERT_GT(clientId, 0);
  // A new client carries a negative key until the server assigns one; none may remain in a stored
  // claim.
  EXPECT_EQ(Count("SELECT count(*) FROM CLAIMS WHERE APPLICANT_ID < 0"), 0) << "no temporary key is stored";
  EXPECT_EQ(Count("SELECT count(*) FROM CLAIMS WHERE CASE_ID = " + std::to_string(caseId) +
                  " AND APPLICANT_ID = " + std::to_string(clientId)),
            1);
  EXPECT_EQ(Stored("SELECT FILE_NAME FROM CLAIMS WHERE APPLICANT_ID = " + std::to_string(clientId)), "заявление.pdf");
  // Both sides count bytes: nine for "%PDF-1.4 " and two for each of the nine Cyrillic letters in
  // UTF-8, 27 in total.
  EXPECT_EQ(Stored("SELECT length(CLAIM_DOCUMENT) FROM CLAIMS WHERE APPLICANT_ID = " + std::to_string(clientId)),
            std::to_string(std::string("%PDF-1.4 заявление").size()));
}

}  // namespace
