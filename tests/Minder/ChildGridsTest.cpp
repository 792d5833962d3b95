// The child grids of a hooked form beyond the plain load: a registered window's own rows, a child
// form that takes the rows its root holds, the master-key list of the search, and the double
// refusing a table that the client still thinks visible. Real Ice against the demo database.

#include "MinderFixture.h"

#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Utils/Metadata/MessageUtils.h"
#include "server/RequestHandling.h"
#include "server/db/Sqlite.h"

namespace {

using namespace minder_test;

// These tests watch which GetTableData requests a hooked form's child grids cause and which rows
// the grids end up with. Most open contract 2001 with OpenRoot and then embed child controllers
// with OpenChild, whose host windows live in hosts_ until TearDown. ForgetCalls must come right
// before the step under test, because TableDataRequests and Calls see whatever has been recorded
// since then. Grids and datasets are found by component names that end in the ReferenceId, which
// Reference looks up in the metadata.
class MinderChildGrids : public MinderFixture {
 protected:
  // Returns a reference into the shared table metadata, not a copy. A link to the same table that
  // is not shown in the parent form is passed over, and a missing one throws, so a test cannot go
  // on with a wrong id.
  static const TTableReference& Reference(double foreignTableId) {
    for (const TTableReference& ref : GetTableInfo(demo::kContracts)->References)
      if (ref.ForeignTableId == foreignTableId && ref.ShowInParentForm) return ref;
    throw std::runtime_error("no such reference");
  }
  // The packets of the GetTableData calls since the last ForgetCalls.
  static std::vector<std::unique_ptr<server::ParsedRequest>> TableDataRequests() {
    std::vector<std::unique_ptr<server::ParsedRequest>> out;
    for (const server::Request& r : Demo().double_->Requests()) {
      if (r.operation != "GetTableData" || !r.message) continue;
      // The session id is the header's text before the first '|'; it selects the key that opens
      // the packet. Without a '|' the whole header is taken.
      const std::string session = r.message->Header.substr(0, r.message->Header.find('|'));
      out.push_back(std::make_unique<server::ParsedRequest>(server::OpenRequest(
          r.service, r.operation, *r.message, Demo().double_->SessionKey(session), std::size_t{1} << 26)));
    }
    return out;
  }
  // A child controller of the root for that contract, embedded in a window of its own.
  TMinder* OpenChild(TMinder* root, double contractId) {
    // The fixture owns the host, so the embedded child outlives this call. The reference into the
    // vector holds only until the next emplace_back, so use it within this call only.
    auto& host = hosts_.emplace_back(std::make_unique<TForm>(nullptr));
    host->SetBounds(0, 0, 700, 500);
    TMinder* child = minder::CreateMinder(root, root->Environment());
    minder::TOpenParams p;
    p.TableID = demo::kContracts;
    p.RecordID = contractId;
    p.DataModule = dm_.get();
    p.Embedded = true;
    p.Parent = host.get();
    EXPECT_TRUE(minder::OpenAndRelease(child, p)) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
    return child;
  }
  TMinder* OpenRoot() {
    Open(Request(demo::kContracts, 2001));
    EXPECT_EQ(WindowsMan->Count(), 1);
    // A gtest ASSERT needs a void function, so failure is passed on as null and each caller
    // asserts on the result.
    return WindowsMan->Count() == 1 ? MinderOf(Docked()) : nullptr;
  }
  void TearDown() override {
    // Hosts go before the base teardown; left to the member's destructor they would be freed only
    // after it.
    hosts_.clear();
    MinderFixture::TearDown();
  }
  std::vector<std::unique_ptr<TForm>> hosts_;

  // Gives null when the form has no component of that name or it is not a dataset.
  static TDataSet* Rows(TMinder* minder, const TTableReference& ref) {
    TComponent* form = minder->Owner();
    return dynamic_cast<TDataSet*>(form->FindComponent(u"DynamicMD" + FloatToStr(ref.ReferenceId)));
  }
};

TEST_F(MinderChildGrids, ARegisteredWindowsRowsAreFilteredNotLoaded) {
  const TTableReference& objects = Reference(demo::kInsuredObjects);
  const String id = FloatToStr(objects.ReferenceId);
  TForm form(nullptr);
  form.SetBounds(0, 0, 800, 600);
  auto* rows = new TdxMemData(&form);
  rows->SetName(u"mdWindowObjects");
  CreateTableFields(rows, demo::kInsuredObjects, true, false);
  rows->Open();
  auto* source = new TDataSource(&form);
  // The source and the view are named by the reference's id, the pattern the hooked forms use,
  // while the dataset above keeps a name of its own.
  source->SetName(u"DynamicDS" + id);
  source->SetDataSet(rows);
  auto* grid = new TcxGrid(&form);
  grid->SetParent(&form);
  auto* view = dynamic_cast<TcxGridTableView*>(grid->CreateView(TcxGridTableView::StaticClass()));
  view->SetName(u"DynamicGRDV" + id);
  view->DataController()->SetDataSource(source);
  TMinder* minder = minder::CreateMinder(nullptr, nullptr);
  // The controller was created without an owner; from here the form owns it and frees it when the
  // test ends.
  form.InsertComponent(minder);
  // The state is filled by hand because this test calls HookForm directly instead of going through
  // OpenAndRelease.
  minder->State().TableID = demo::kContracts;
  minder->State().RecordID = 2001;
  minder->State().DataModule = dm_.get();
  minder->State().Embedded = true;
  ForgetCalls();
  ASSERT_TRUE(minder::HookForm(*minder));
  EXPECT_EQ(Calls("GetTableData"), 0) << "the window's own rows are not asked for";
  EXPECT_GT(view->ColumnCount(), 0);
  TcxDataFilterCriteria* filter = view->DataController()->Filter();
  ASSERT_NE(filter, nullptr);
  EXPECT_TRUE(filter->Active());
  // The dataset is empty, so the filter itself is checked: one condition, CONTRACT_ID against the
  // record's key 2001.
  ASSERT_EQ(filter->Root()->Count(), 1);
  EXPECT_EQ(filter->Root()->Items(0).DisplayValue, u"2001");
  EXPECT_EQ(filter->Root()->Items(0).Column->DataBinding()->FieldName(), u"CONTRACT_ID");
  EXPECT_NE(minder->ChangesTracer()->FindDataSet(rows), nullptr) << "the rows are traced all the same";
}

TEST_F(MinderChildGrids, AChildFormTakesTheRowsItsRootHolds) {
  TMinder* root = OpenRoot();
  ASSERT_NE(root, nullptr);
  const TTableReference& objects = Reference(demo::kInsuredObjects);
  TDataSet* held = minder::FindMinderDataSet(*root, demo::kInsuredObjects)->DataSet;
  // With no held rows the comparison of counts below would prove nothing.
  ASSERT_GT(held->RecordCount(), 0);
  const int heldRows = held->RecordCount();

  ForgetCalls();
  TMinder* same = OpenChild(root, 2001);
  TDataSet* rows = Rows(same, objects);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->RecordCount(), heldRows) << "the root's rows of this contract";
  // Requests for other tables are allowed here; only the insured objects must not be among them.
  for (const auto& request : TableDataRequests())
    EXPECT_NE(request->Packet()->GetDouble(u"Search_In_Table_ID"), demo::kInsuredObjects)
        << "the held rows are not asked for again";
  EXPECT_EQ(minder::FindMinderDataSet(*root, demo::kInsuredObjects)->DataSet, held) << "stored once";

  // Another contract: none of the held rows is its own, so they are read.
  ForgetCalls();
  TMinder* other = OpenChild(root, 2002);
  int asked = 0;
  for (const auto& request : TableDataRequests()) {
    if (request->Packet()->GetDouble(u"Search_In_Table_ID") != demo::kInsuredObjects) continue;
    ++asked;
    EXPECT_EQ(request->Packet()->GetDouble(u"CONTRACT_ID_Search_Value"), 2002);
  }
  EXPECT_EQ(asked, 1);
  for (TDataSet* r = Rows(other, objects); !r->Eof(); r->Next())
    EXPECT_EQ(r->FieldByName(u"CONTRACT_ID")->AsFloat(), 2002);
}

TEST_F(MinderChildGrids, TheRootsMasterKeysWidenTheSearchUnlessTheyAreNone) {
  TMinder* root = OpenRoot();
  ASSERT_NE(root, nullptr);
  // The root holds rows of the contracts themselves: their keys are the masters of the child rows.
  auto* masters = new TdxMemData(root);
  CreateTableFields(masters, demo::kContracts, true, false);
  masters->Open();
  TMinderDataSet entry;
  entry.DataSet = masters;
  entry.TableID = demo::kContracts;
  // The entry points to the dataset, so it is registered once and the cases below just refill the
  // same rows.
  root->State().MinderDataSets.push_back(entry);
  // Keys 2002 and 2003 give search type 4 with the text "2002,2003", although the child is opened
  // for 2003 alone. A single key of 0, or no rows at all, falls back to type 0 with the child's
  // own key 2003.
  const struct {
    const char* name;
    std::vector<double> keys;
    int searchType;
    const char16_t* value;  // the list searched for, or null for the record's own key
  } cases[] = {
      {"two masters", {2002, 2003}, 4, u"2002,2003"},
      {"a master not yet saved", {0}, 0, nullptr},
      {"no masters", {}, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    while (!masters->IsEmpty()) masters->Delete();
    for (double key : c.keys) {
      masters->Append();
      masters->FieldByName(u"CONTRACT_ID")->SetAsFloat(key);
      masters->Post();
    }
    ForgetCalls();
    // The root's held rows belong to contract 2001, so a child for 2003 has to ask the server in
    // each case.
    OpenChild(root, 2003);
    int asked = 0;
    for (const auto& request : TableDataRequests()) {
      TPacker* packet = request->Packet();
      if (packet->GetDouble(u"Search_In_Table_ID") != demo::kInsuredObjects) continue;
      ++asked;
      EXPECT_EQ(packet->GetInteger(u"CONTRACT_ID_Search_Type"), c.searchType);
      if (c.value != nullptr)
        EXPECT_EQ(packet->GetString(u"CONTRACT_ID_Search_Value"), c.value);
      else
        EXPECT_EQ(packet->GetDouble(u"CONTRACT_ID_Search_Value"), 2003);
    }
    EXPECT_EQ(asked, 1);
  }
}

TEST_F(MinderChildGrids, GridsShowTheFieldsByTheirCaptionsAndLeaveTheStampsToTheStatusBar) {
  TMinder* root = OpenRoot();
  ASSERT_NE(root, nullptr);
  TComponent* form = root->Owner();
  int views = 0;
  for (const TTableReference& ref : GetTableInfo(demo::kContracts)->References) {
    auto* view = dynamic_cast<TcxGridTableView*>(form->FindComponent(u"DynamicGRDV" + FloatToStr(ref.ReferenceId)));
    // Not every reference has a grid; the count after the loop keeps a form with no grids from
    // passing.
    if (view == nullptr) continue;
    ++views;
    SCOPED_TRACE(rtl::StringToUtf8(GetTableName(ref.ForeignTableId)));
    int shown = 0;
    for (int i = 0; i < view->ColumnCount(); ++i) {
      TcxGridColumn* column = view->Columns(i);
      // Hidden columns may still carry the stamps or a bare field name.
      if (!column->Visible()) continue;
      ++shown;
      const String field = column->DataBinding()->FieldName();
      EXPECT_NE(column->Caption(), field) << "a caption of its own";
      for (const char16_t* stamp : {u"INPUT_DATE", u"RECORD_CHANGED_AT", u"CREATED_BY_USER", u"CHANGED_BY_USER"})
        EXPECT_NE(field, stamp);
    }
    EXPECT_GT(shown, 0);
  }
  EXPECT_EQ(views, 2);
  // A whole number in a link's text reads as one.
  auto* range = dynamic_cast<TcxButtonEdit*>(form->FindComponent(u"bdtBLANK_RANGE_ID"));
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->Text(), u"АА 100000-100499");
}

TEST_F(MinderChildGrids, TheDoubleRefusesATableTheRolesNoLongerShow) {
  LogOnAs(u"sidorov");
  TMessageUtils messages(dm_->mdMESSAGES);  // as the program has it after the logon
  MU = &messages;
  // Resets the global on every way out, a failed ASSERT included. It is declared after messages,
  // so it is destroyed first and MU never points to a dead object.
  struct Forget {
    ~Forget() { MU = nullptr; }
  } forget;
  // After the logon the auditor's role names the claims for export only: the client still reads
  // its view right from the logon, the server does not.
  Demo().db.Exec("INSERT INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID, TABLE_ID, ACTION_TYPE_ID) VALUES (9901, 3, 114, 7)");
  ForgetCalls();
  Open(Request(demo::kClaims, 9001));
  // Removed before the first assertion, so a failure cannot leave the row in the database, and the
  // second opening below finds the role as it was.
  Demo().db.Exec("DELETE FROM ROLES_ACTIONS WHERE ROLE_ACTION_ID = 9901");
  // One call shows that the client did ask, so the refusal came from the server.
  EXPECT_EQ(Calls("GetTableData"), 1);
  EXPECT_EQ(WindowsMan->Count(), 0);
  ASSERT_FALSE(ui_.Texts().empty());
  EXPECT_NE(ui_.Texts().back().find(u"Недостаточно прав для выполнения операции."), String::npos)
      << rtl::StringToUtf8(ui_.Texts().back());
  // The same logon and the same claim: only the deleted row differs, which ties the refusal to it.
  Open(Request(demo::kClaims, 9001));
  EXPECT_EQ(WindowsMan->Count(), 1) << "with the role as it was the claim opens";
}

}  // namespace
