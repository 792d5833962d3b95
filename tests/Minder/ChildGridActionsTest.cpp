// The child grids of a record form over real Ice: add, add existing, edit, view and delete of the
// rows, read-only rows of a trigger's answer, the add menu of a grid with a nested level and the
// keys a nested row gets, and the bundle row an attached agent brings.

#include "LinksFixture.h"

#include "Forms/ChangesTracer.h"
#include "Platform/Cx/cxStyles.h"
#include "Platform/Vcl/Menus.h"
#include "server/db/Sqlite.h"

namespace {

using namespace minder_test;

// Helpers for finding the parts of a record form by their built names. GridOf, Button, ViewOf and
// the tests work on form_ and minder_, so OpenRecord has to come first.
class ChildGrids : public LinksFixture {
 protected:
  // Replaces form_ and minder_, so views and data sets taken from the form opened before must be
  // looked up again.
  void OpenRecord(double tableId, double recordId) {
    form_ = OpenDocked(tableId, recordId);
    ASSERT_NE(form_, nullptr);
    minder_ = MinderOf(form_);
  }
  // The grid part of the reference from the form's table to that child table.
  String GridOf(double childTable) {
    // A reference counts only if the form really has a grid for it; with none the result is an
    // empty name, which the callers check. For a reference with id 57 the grid is DynamicGRD57.
    for (const TTableReference& r : GetTableInfo(minder_->TableID())->References)
      if (r.ForeignTableId == childTable && form_->FindComponent(u"DynamicGRD" + FloatToStr(r.ReferenceId)) != nullptr)
        return u"DynamicGRD" + FloatToStr(r.ReferenceId);
    return String();
  }
  // The button's name is built from the grid's: DynamicGRD57 with AddButton gives
  // btnDynamicGRD57AddButton.
  TControl* Button(const String& grid, const char16_t* word) { return Part<TControl>(form_, u"btn" + grid + word); }
  // Gives the top view, or null when the grid is absent, has no views or has a view of another
  // kind.
  TcxGridTableView* ViewOf(const String& grid) {
    auto* g = Part<TcxGrid>(form_, grid);
    return g != nullptr && g->ViewCount() > 0 ? dynamic_cast<TcxGridTableView*>(g->Views(0)) : nullptr;
  }
  // The last parameter of a name decides: after 5 and then 7 under one name, only 7 matches. The
  // found flag keeps the starting -1 from passing for a real value.
  static bool HasManual(TMinder* m, const String& name, double value) {
    double last = -1;
    bool found = false;
    for (const TManualParameter& p : m->State().ManualParameters)
      if (p.Name == name) {
        last = p.Value.AsDouble();
        found = true;
      }
    return found && last == value;
  }
  // Window 0 is the record's own form, so with just that one open nothing has been opened from it
  // and the result is null.
  TMinder* LastOpened() { return WindowsMan->Count() > 1 ? MinderOf(Docked(WindowsMan->Count() - 1)) : nullptr; }
  // A query without rows gives 0, so callers that need a real key check for more than 0.
  std::int64_t Scalar(const std::string& sql) {
    serverdb::Statement s(Demo().db, sql);
    return s.Step() ? s.Int64(0) : 0;
  }

  TCustomForm* form_ = nullptr;
  TMinder* minder_ = nullptr;
};

TEST_F(ChildGrids, InsuredObjectsAreAddedEditedViewedAndDeletedInTheParentsRows) {
  OpenRecord(demo::kContracts, 2001);
  const String grid = GridOf(demo::kInsuredObjects);
  ASSERT_FALSE(grid.empty());
  TcxGridTableView* view = ViewOf(grid);
  TDataSet* rows = view->DataController()->DataSet();
  // Tops the grid up to three rows, with temporary keys from the form's tracer, whatever the
  // database holds for this contract.
  while (rows->RecordCount() < 3) {
    rows->Append();
    rows->FieldByName(u"INSURED_OBJECT_ID")->SetAsFloat(minder_->ChangesTracer()->NewTempID());
    rows->FieldByName(u"CONTRACT_ID")->SetAsFloat(2001);
    rows->Post();
  }

  Button(grid, u"AddButton")->Click();
  TMinder* added = LastOpened();
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->TableID(), demo::kInsuredObjects);
  // The new row has a negative key, and its form works in the parent's data set instead of one of
  // its own. The link to contract 2001 is handed over as a manual parameter and its field is
  // hidden.
  EXPECT_LT(added->RecordID(), 0);
  EXPECT_EQ(added->ParentMinder(), minder_);
  EXPECT_TRUE(added->State().WorkOnlyWithDataSet);
  EXPECT_EQ(added->State().DynamicDataSet, minder_->State().DynamicDataSet);
  EXPECT_TRUE(HasManual(added, u"CONTRACT_ID", 2001));
  EXPECT_GE(added->State().HiddenFields->IndexOf(u"CONTRACT_ID"), 0);
  CloseAll();
  // The grid's name depends only on the reference id and still holds after reopening, but the view
  // and the rows belong to the new form.
  OpenRecord(demo::kContracts, 2001);
  view = ViewOf(grid);
  rows = view->DataController()->DataSet();

  // Edit opens the focused row; a row a trigger's answer marked read-only opens read-only.
  view->DataController()->SetFocusedRecordIndex(0);
  const double first = rows->FieldByName(u"INSURED_OBJECT_ID")->AsFloat();
  Button(grid, u"EditButton")->Click();
  ASSERT_NE(LastOpened(), nullptr);
  EXPECT_EQ(LastOpened()->RecordID(), first);
  EXPECT_EQ(LastOpened()->State().FormMode, 0);
  Docked(1)->Close();
  Application->ProcessMessages();
  ASSERT_EQ(WindowsMan->Count(), 1);
  TTracingDataSet* traced = minder_->ChangesTracer()->FindDataSet(rows);
  ASSERT_NE(traced, nullptr);
  // Marks the row's key as read-only in the tracer. The same row that opened with FormMode 0 above
  // must now open with 1.
  traced->AddRecordID(first);
  Button(grid, u"EditButton")->Click();
  ASSERT_NE(LastOpened(), nullptr);
  EXPECT_EQ(LastOpened()->State().FormMode, 1);
  Docked(1)->Close();
  Application->ProcessMessages();
  // ... and is not deleted, without a word.
  const int count = rows->RecordCount();
  // No answer is prepared for a message box, because the refusal has to come before the
  // confirmation is asked.
  Button(grid, u"DelButton")->Click();
  EXPECT_EQ(rows->RecordCount(), count);
  EXPECT_TRUE(ui_.Texts().empty());
  // The mark is lifted so that the read-only opening below can come only from the hidden edit
  // button.
  traced->RemoveRecordID(first);

  // A double click with the edit button hidden still opens the row, read-only.
  Button(grid, u"EditButton")->SetVisible(false);
  view->OnDblClick(view);
  ASSERT_NE(LastOpened(), nullptr);
  EXPECT_EQ(LastOpened()->State().FormMode, 1);
}

TEST_F(ChildGrids, DeletingTheLastAndTheFirstOfThreeRowsFocusesTheirNeighbour) {
  OpenRecord(demo::kContracts, 2001);
  const String grid = GridOf(demo::kInsuredObjects);
  TcxGridTableView* view = ViewOf(grid);
  TDataSet* rows = view->DataController()->DataSet();
  // Empties the grid and gives it the keys -101, -102 and -103, so each case starts from the same
  // rows whatever the one before deleted.
  auto fill = [&] {
    while (rows->RecordCount() > 0) rows->Delete();
    for (int i = 1; i <= 3; ++i) {
      rows->Append();
      rows->FieldByName(u"INSURED_OBJECT_ID")->SetAsFloat(-100 - i);
      rows->FieldByName(u"CONTRACT_ID")->SetAsFloat(2001);
      rows->Post();
    }
  };
  // Both cases end on -102. Deleting index 2 removes -103 and the focus falls back to index 1;
  // deleting index 0 removes -101 and the next row moves up into index 0.
  struct Case {
    const char* what;
    int focused;
    int then;
    double remaining;  // the focused row's key afterwards
  } cases[] = {{"the last of three", 2, 1, -102}, {"the first of three", 0, 0, -102}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fill();
    view->DataController()->SetFocusedRecordIndex(c.focused);
    // The answer must be set before the click, since the confirmation is asked while the click
    // runs.
    ui_.Answer(IDYES);
    Button(grid, u"DelButton")->Click();
    EXPECT_EQ(rows->RecordCount(), 2);
    EXPECT_EQ(view->DataController()->FocusedRecordIndex(), c.then);
    EXPECT_EQ(rows->FieldByName(u"INSURED_OBJECT_ID")->AsFloat(), c.remaining);
    EXPECT_EQ(ui_.Shown().back().Request.Text, u"Вы уверены ?");
    EXPECT_EQ(ui_.Shown().back().Request.Caption, u"Удаление записи");
  }
  // No: nothing goes.
  ui_.Answer(IDNO);
  Button(grid, u"DelButton")->Click();
  EXPECT_EQ(rows->RecordCount(), 2);
}

TEST_F(ChildGrids, AnAttachedAgentBringsItsBundleRowAndAddExistingAsksThePicker) {
  OpenRecord(demo::kContracts, 2001);
  const String grid = GridOf(demo::kAgents);
  ASSERT_FALSE(grid.empty());
  // Cuts off DynamicGRD, which is ten characters, and leaves the reference id. The agents' rows
  // and the bundle rows are named with the same id behind other prefixes.
  const String ref = grid.substr(10);
  auto* rows = Part<TDataSet>(form_, u"DynamicMD" + ref);
  auto* bundle = Part<TDataSet>(form_, u"DynamicBMD" + ref);
  ASSERT_NE(rows, nullptr);
  ASSERT_NE(bundle, nullptr);
  // The hook gave the rows of the bundle grid their handler.
  ASSERT_TRUE(rows->BeforePost);
  // The contract may already have agents, so the test compares with this count and not with a
  // fixed number.
  const int bundles = bundle->RecordCount();
  rows->Append();
  rows->FieldByName(u"AGENT_ID")->SetAsFloat(301);
  // Posting the agent runs the handler checked above; the bundle row must be there as soon as Post
  // returns.
  rows->Post();
  ASSERT_EQ(bundle->RecordCount(), bundles + 1);
  bundle->Last();
  EXPECT_EQ(bundle->FieldByName(u"AGENT_ID")->AsFloat(), 301);
  EXPECT_EQ(bundle->FieldByName(u"CONTRACT_ID")->AsFloat(), 2001) << "the link names both records";

  TControl* existing = Button(grid, u"AddExistsButton");
  ASSERT_NE(existing, nullptr);
  existing->Click();
  ASSERT_EQ(pickers_.size(), 1u);
  const minder::TPickerRequest& r = pickers_[0];
  EXPECT_EQ(r.TableID, demo::kAgents);
  EXPECT_EQ(r.Target, rows);
  EXPECT_EQ(r.KeyField, u"AGENT_ID");
  EXPECT_TRUE(r.Buttons.test(4));
  // The packer takes a pointer to the text and the request is const, so it reads from a local
  // copy.
  AnsiString text = r.RequestText;
  TPacker request(&text);
  // The request comes in one of two shapes, and each asks for the key field under a different
  // name.
  if (r.Search) {
    EXPECT_EQ(request.GetInteger(u"AGENT_ID.Checked"), 1);
  } else {
    EXPECT_EQ(request.GetDouble(u"Search_In_Table_ID"), demo::kAgents);
    EXPECT_EQ(request.GetInteger(u"AGENT_ID_Search_Type"), 1);
  }
}

TEST_F(ChildGrids, TheAddMenuOfAGridWithANestedLevelAddsAPaymentOrderWithBothKeys) {
  // Starting from a claim and taking its case makes sure that the claims grid has a row. An empty
  // table gives 0, and the test stops at the next check.
  const double caseId = static_cast<double>(Scalar("SELECT CASE_ID FROM CLAIMS ORDER BY CLAIM_ID LIMIT 1"));
  ASSERT_GT(caseId, 0);
  OpenRecord(demo::kInsuranceCases, caseId);
  const String grid = GridOf(demo::kClaims);
  ASSERT_FALSE(grid.empty());
  auto* g = Part<TcxGrid>(form_, grid);
  // The payment orders' level under the claims, as the builder nests a reference shown in another's
  // grid.
  double ordersRef = 0;
  for (const TTableReference& r : GetTableInfo(demo::kClaims)->References)
    if (r.ForeignTableId == demo::kPaymentOrders) ordersRef = r.ReferenceId;
  ASSERT_GT(ordersRef, 0);
  // The nested level is built by hand only if the form came with the claims view alone; either way
  // there are two views from here on.
  if (g->ViewCount() == 1) {
    auto* nested = static_cast<TcxGridDBBandedTableView*>(g->CreateView(TcxGridDBBandedTableView::StaticClass()));
    // The nested view's name carries the reference id of the payment orders, in the same way as
    // the grid's own name.
    nested->SetName(u"DynamicGRDV" + FloatToStr(ordersRef));
    g->Views(0)->Level()->Add()->SetGridView(nested);
    nested->Bands()->Add()->SetCaption(GetTableInfo(demo::kPaymentOrders)->TableCaption);
    auto* orders = new TdxMemData(form_);
    CreateTableFields(orders, demo::kPaymentOrders, true, false);
    orders->Open();
    auto* source = new TDataSource(form_);
    source->SetDataSet(orders);
    nested->DataController()->SetDataSource(source);
  }
  ASSERT_EQ(g->ViewCount(), 2);
  TDataSet* claims = dynamic_cast<TcxGridTableView*>(g->Views(0))->DataController()->DataSet();
  ASSERT_FALSE(claims->IsEmpty());
  // Puts the cursor on a known claim, whose key the new payment order must receive.
  claims->First();
  const double claim = claims->FieldByName(u"CLAIM_ID")->AsFloat();
  std::vector<String> captions;
  // Set before the click, because the menu comes up while the click runs. Item 0 adds a claim and
  // item 1, chosen here, a payment order under the current claim.
  ui_.OnPopup([&](TPopupMenu& menu) {
    for (int i = 0; i < menu.Items()->Count(); ++i) captions.push_back(menu.Items()->Items(i)->Caption());
    menu.Items()->Items(1)->Click();
  });
  Button(grid, u"AddButton")->Click();
  EXPECT_EQ(captions, (std::vector<String>{GetTableInfo(demo::kClaims)->TableCaption,
                                           GetTableInfo(demo::kPaymentOrders)->TableCaption, u"Отмена"}));
  TMinder* order = LastOpened();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->TableID(), demo::kPaymentOrders);
  EXPECT_TRUE(HasManual(order, u"CLAIM_ID", claim));
  // The menu is made once.
  ui_.OnPopup([&](TPopupMenu& menu) { captions.push_back(IntToStr(menu.Items()->Count())); });
  // The second handler chooses nothing and only notes the item count. It is still 3, for claim,
  // payment order and cancel; a menu filled again on each click would have more.
  Button(grid, u"AddButton")->Click();
  EXPECT_EQ(captions.back(), u"3");
}

TEST_F(ChildGrids, AnEmptyGridShowsItHasTheFocusAndLeavingItPostsTheRow) {
  // Record id 0 opens a new contract, so its grid of insured objects starts without rows.
  OpenRecord(demo::kContracts, 0);
  const String name = GridOf(demo::kInsuredObjects);
  auto* grid = Part<TcxGrid>(form_, name);
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(grid->OnEnter) << "the hook binds the grid's focus cues";
  ASSERT_TRUE(grid->OnExit);
  TcxGridTableView* view = ViewOf(name);
  TDataSet* rows = view->DataController()->DataSet();
  // A style sheet with a background for empty grids (the program's own has none).
  auto* sheet = new TcxGridTableViewStyleSheet(form_);
  auto* empty = new TcxStyle(form_);
  empty->SetColor(clYellow);
  sheet->Styles()->SetBackground(empty);
  // The sheet is set after the form is built, so the focus handler has to look it up when it runs.
  minder_->State().StyleSheet = sheet;
  // The cases share one data set and their order matters. The first leaves it empty, the second
  // posts its inserted row on leaving, and the third finds that row, so the filling loop adds
  // nothing and the final count is 1.
  struct Case {
    const char* what;
    int rows;
    bool inserting;
    bool cue;
  } cases[] = {{"no rows", 0, false, true}, {"a row being inserted", 0, true, false}, {"a row", 1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    while (rows->RecordCount() < c.rows) {
      rows->Append();
      rows->FieldByName(u"OBJECT_DESCRIPTION")->SetAsString(u"Гараж");
      rows->Post();
    }
    // An open insert already shows a row to type in, so the empty-grid cue must stay away although
    // nothing has been posted yet.
    if (c.inserting) rows->Append();
    // The handlers are called directly, so the test does not depend on real window focus.
    grid->OnEnter(grid);
    EXPECT_EQ(view->Styles()->GetValue(vsBackground), c.cue ? empty : nullptr);
    grid->OnExit(grid);
    EXPECT_EQ(view->Styles()->GetValue(vsBackground), nullptr);
    EXPECT_EQ(rows->State(), dsBrowse) << "leaving the grid posts the row it edits";
  }
  EXPECT_EQ(rows->RecordCount(), 1) << "the row posted on leaving is kept";
}

}  // namespace

namespace {

// Insert on a child grid adds a row to that grid, as its add button does; the record's own
// Insert is not the list's "new record".
TEST_F(ChildGrids, InsertInAChildGridAddsARow) {
  OpenRecord(demo::kContracts, 2001);
  const String grid = GridOf(demo::kInsuredObjects);
  ASSERT_FALSE(grid.empty());
  TcxGridTableView* view = ViewOf(grid);
  ASSERT_NE(view->Site(), nullptr);
  // The key goes to the view's site and not to the form, and comes back as 0, the VCL way of
  // marking a key as handled.
  EXPECT_EQ(view->Site()->KeyDown(VK_INSERT, {}), 0);
  TMinder* added = LastOpened();
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->TableID(), demo::kInsuredObjects);
  EXPECT_LT(added->RecordID(), 0);
  EXPECT_EQ(added->ParentMinder(), minder_);
}

}  // namespace
