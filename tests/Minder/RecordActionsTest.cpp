// The row actions of a browse window over real Ice: deleting the selected rows (a refusal keeps its
// row, a system row stops all, a directory deletes through the directories service), opening the
// focused row (view only through a hidden button, a sub table's own key) and adding a record.

#include "LinksFixture.h"

#include "Platform/Cx/cxButtons.h"
#include "server/db/Sqlite.h"

namespace {

using namespace minder_test;

// Drives the minder's delete, edit and add events directly against a hand-built browse window,
// without clicking anything. MakeWindow loads one table through the dynoforms store into a form
// and binds a minder to the fixture's data module. A test then sets the selection or the focused
// row, queues the user's answer and calls an event with button_. Results are read from the calls
// counted at the server, the rows left in rows_, the texts and beeps kept by ui_, and the windows
// opened in WindowsMan.
class RecordActions : public LinksFixture {
 protected:
  // The window sits on pnlFrms and the minder holds a pointer to dm_, so both go before the base
  // fixture is torn down.
  void TearDown() override {
    window_.reset();
    delete minder_;
    minder_ = nullptr;
    LinksFixture::TearDown();
  }

  // A browse window as the record browser makes it: hook data, the grid of rows and its buttons.
  void MakeWindow(double tableId, double subTableId, const String& gridName, double rowsTable) {
    delete minder_;
    // A test may call this twice: the assignment frees the previous form and the components it
    // owns, so rows_, view_ and button_ are set anew below.
    window_ = std::make_unique<TForm>(nullptr);
    window_->SetParent(pnlFrms);
    window_->SetBounds(0, 0, 800, 600);
    auto* hook = new THookData(window_.get());
    hook->SetName(kHookDataName);
    // The window's table and the rows' table can differ. For insured objects under contracts,
    // TableId is the contracts table, while SubTableID and rowsTable are both the insured objects
    // table.
    hook->TableId = tableId;
    hook->SubTableID = subTableId;
    rows_ = new TdxMemData(window_.get());
    AnsiString text;
    TPacker request(&text);
    request.AddDouble(u"Search_In_Table_ID", rowsTable);
    ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(request, rows_));
    auto* source = new TDataSource(window_.get());
    source->SetDataSet(rows_);
    auto* grid = new TcxGrid(window_.get());
    grid->SetName(gridName);
    grid->SetParent(window_.get());
    grid->SetAlign(alClient);
    view_ = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
    grid->Levels()->Add()->SetGridView(view_);
    view_->DataController()->SetDataSource(source);
    // The key comes from rowsTable, not tableId; Select and Has read it back from the view, so
    // they work for a sub table too.
    view_->DataController()->SetKeyFieldNames(GetPrimaryKeyField(rowsTable));
    view_->OptionsSelection()->SetMultiSelect(true);
    button_ = new TcxButton(window_.get());
    button_->SetName(u"btnAction");
    button_->SetParent(window_.get());
    window_->Show();
    minder_ = minder::CreateMinder(nullptr, nullptr);
    minder_->State().DataModule = dm_.get();
  }
  // Selects the rows with these keys.
  void Select(const std::vector<double>& keys) {
    // Positions in the dataset are gathered first and then used as record indexes in the view,
    // which holds while the view shows rows in dataset order. A key that is not found is skipped
    // silently. The walk also leaves the dataset's cursor at the end.
    std::vector<int> records;
    int index = 0;
    for (rows_->First(); !rows_->Eof(); rows_->Next(), ++index)
      if (std::find(keys.begin(), keys.end(), rows_->FieldByName(view_->DataController()->KeyFieldNames())->AsFloat()) !=
          keys.end())
        records.push_back(index);
    view_->Controller()->ClearSelection();
    for (int record : records) view_->ViewData()->Records(record)->SetSelected(true);
  }
  // Looks in the window's own dataset, not in the database, and moves the cursor to the row when
  // it finds one.
  bool Has(double key) { return rows_->Locate(view_->DataController()->KeyFieldNames(), key, TLocateOptions()); }
  void Sql(const std::string& sql) { Demo().db.Exec(sql); }

  std::unique_ptr<TForm> window_;
  // The window owns the rows, view and button, so these pointers last as long as window_; minder_
  // is deleted by hand.
  TdxMemData* rows_ = nullptr;
  TcxGridDBTableView* view_ = nullptr;
  TcxButton* button_ = nullptr;
  TMinder* minder_ = nullptr;
};

TEST_F(RecordActions, ThreeSelectedRowsOfWhichTheDoubleRefusesTheSecondLeaveExactlyThatRow) {
  // Inserted before MakeWindow because the grid is filled once, there. 990002 is later appended to
  // rows_ alone, so the server has nothing to delete for it.
  Sql("INSERT INTO CLIENTS (CLIENT_ID, CLIENT_TYPE_ID, LAST_NAME) VALUES (990001, 1, 'Первый'), (990003, 1, 'Третий')");
  MakeWindow(demo::kClients, 0, u"grdCLIENTS", demo::kClients);
  // The second row is one the double no longer has.
  rows_->Append();
  rows_->FieldByName(u"CLIENT_ID")->SetAsFloat(990002);
  rows_->FieldByName(u"LAST_NAME")->SetAsString(u"Второй");
  rows_->Post();
  Select({990001, 990002, 990003});
  ASSERT_EQ(view_->Controller()->SelectedRecordCount(), 3);
  // The answer is queued first because the question comes up inside the delete call. Forgetting
  // the calls next keeps the loading of the grid out of the counts.
  ui_.Answer(IDYES);
  ForgetCalls();
  minder_->Events()->DeleteSelectedRecords(button_);
  // One call per selected row: the refusal of 990002 does not keep 990003 from being tried.
  EXPECT_EQ(Calls("DelTableRecord"), 3);
  EXPECT_FALSE(Has(990001));
  EXPECT_TRUE(Has(990002));
  EXPECT_FALSE(Has(990003));
  EXPECT_EQ(view_->Controller()->SelectedRecordCount(), 0);
  ASSERT_GE(ui_.Texts().size(), 2u);
  EXPECT_EQ(ui_.Texts()[0], u"Вы действительно хотите удалить 3 запись(ей)?");
}

// A client with contracts stays, as the database keeps it; the refusal is told in words, not by the
// database's bare code (2292), and the row that could go still goes.
TEST_F(RecordActions, ADeleteRefusedForReferencesSaysWhyInWords) {
  Sql("INSERT INTO CLIENTS (CLIENT_ID, CLIENT_TYPE_ID, LAST_NAME) VALUES (990021, 1, 'Без договоров')");
  MakeWindow(demo::kClients, 0, u"grdCLIENTS", demo::kClients);
  const double withContracts = 1001;
  // Without a contract on this client the delete would not be refused and the test would prove
  // nothing.
  ASSERT_GT(serverdb::QueryInt(Demo().db, "SELECT count(*) FROM CONTRACTS WHERE CLIENT_ID = 1001").value_or(0), 0);
  Select({withContracts, 990021});
  ui_.Answer(IDYES);
  ForgetCalls();
  minder_->Events()->DeleteSelectedRecords(button_);
  EXPECT_EQ(Calls("DelTableRecord"), 2);
  EXPECT_TRUE(Has(withContracts));
  EXPECT_FALSE(Has(990021));
  EXPECT_EQ(serverdb::QueryInt(Demo().db, "SELECT count(*) FROM CLIENTS WHERE CLIENT_ID = 1001").value_or(0), 1);
  // The question and one refusal make two texts; the row that went adds none.
  ASSERT_EQ(ui_.Texts().size(), 2u);
  const String refusal = ui_.Texts()[1];
  EXPECT_NE(refusal.find(u"Запись нельзя удалить: на неё ссылаются другие записи."), String::npos)
      << rtl::StringToUtf8(refusal);
  EXPECT_EQ(refusal.find(u"2292"), String::npos) << rtl::StringToUtf8(refusal);
}

TEST_F(RecordActions, ASystemRowStopsAllAndADirectoryDeletesThroughItsDirectory) {
  MakeWindow(demo::kCaseStatuses, 0, u"grdMain", demo::kCaseStatuses);
  ASSERT_NE(rows_->FindField(u"SYSTEM_BOOL"), nullptr);
  Select({1, 2});
  ForgetCalls();
  minder_->Events()->DeleteSelectedRecords(button_);
  // No answer is queued here: the warning is the sole text, so the check for system rows comes
  // before the question.
  ASSERT_EQ(ui_.Texts().size(), 1u);
  EXPECT_EQ(ui_.Texts()[0], u"Среди выбранных записей есть системные, удаление невозможно.");
  EXPECT_EQ(ui_.Shown()[0].Request.Caption, u"Внимание");
  EXPECT_EQ(Calls("DelTableRecord") + Calls("DelDirectoryItem"), 0);
  EXPECT_TRUE(Has(1));
  EXPECT_TRUE(Has(2));

  Sql("INSERT INTO AGENTS (AGENT_ID, AGENT, ACTIVE_BOOL) VALUES (990010, 'Агент на удаление', 1)");
  MakeWindow(demo::kAgents, 0, u"grdAGENTS", demo::kAgents);
  rows_->Locate(u"AGENT_ID", 990010, TLocateOptions());
  // With nothing selected, the delete falls back to the focused row, which Locate has just set.
  view_->Controller()->ClearSelection();
  ui_.Answer(IDYES);
  ForgetCalls();
  minder_->Events()->DeleteSelectedRecords(button_);
  EXPECT_EQ(Calls("DelDirectoryItem"), 1);
  EXPECT_EQ(Calls("DelTableRecord"), 0);
  EXPECT_FALSE(Has(990010));
}

// The directories' own table is keyed by "Directory_ID", which a directory item's delete would take
// for its directory: it deletes as a plain table, and the directory of the directories stays.
TEST_F(RecordActions, ADirectoryOfTheDirectoriesDeletesOnlyTheChosenRow) {
  const double directories = GetTableId(u"DIRECTORIES");
  // Counts the row that describes the DIRECTORIES table itself; it must be there once before the
  // delete and once after. The cast writes the id as a whole number, without the decimals
  // to_string gives a double.
  const std::string ownRow = "SELECT count(*) FROM DIRECTORIES WHERE TABLE_ID = " +
                             std::to_string(static_cast<std::int64_t>(directories));
  ASSERT_EQ(serverdb::QueryInt(Demo().db, ownRow).value_or(0), 1);
  Sql("INSERT INTO DIRECTORIES (DIRECTORY_ID, TABLE_ID, DIRECTORY_TYPE_ID) VALUES (990030, 34, 4)");
  MakeWindow(directories, 0, u"grdDIRECTORIES", directories);
  ASSERT_TRUE(rows_->Locate(u"DIRECTORY_ID", 990030, TLocateOptions()));
  view_->Controller()->ClearSelection();
  ui_.Answer(IDYES);
  ForgetCalls();
  minder_->Events()->DeleteSelectedRecords(button_);
  EXPECT_EQ(Calls("DelDirectoryItem"), 0);
  EXPECT_EQ(Calls("DelTableRecord"), 1);
  EXPECT_FALSE(Has(990030));
  // The fallback of -1 keeps a query without a result from passing as zero rows.
  EXPECT_EQ(serverdb::QueryInt(Demo().db, "SELECT count(*) FROM DIRECTORIES WHERE DIRECTORY_ID = 990030").value_or(-1), 0);
  EXPECT_EQ(serverdb::QueryInt(Demo().db, ownRow).value_or(0), 1);
}

TEST_F(RecordActions, EditThroughAHiddenButtonOpensViewOnlyAndASubTableUsesItsOwnKey) {
  MakeWindow(demo::kContracts, demo::kInsuredObjects, u"grdCONTRACTS", demo::kInsuredObjects);
  ASSERT_FALSE(rows_->IsEmpty());
  rows_->First();
  const double key = rows_->FieldByName(u"INSURED_OBJECT_ID")->AsFloat();
  minder_->Events()->EditFocusedRecord(button_);
  ASSERT_EQ(WindowsMan->Count(), 1);
  TMinder* opened = MinderOf(Docked(0));
  EXPECT_EQ(opened->TableID(), demo::kInsuredObjects);
  EXPECT_EQ(opened->RecordID(), key);
  // A visible button opens the record with FormMode 0; the same call through the hidden button
  // below gives 1.
  EXPECT_EQ(opened->State().FormMode, 0);
  CloseAll();

  button_->SetVisible(false);
  minder_->Events()->EditFocusedRecord(button_);
  ASSERT_EQ(WindowsMan->Count(), 1);
  EXPECT_EQ(MinderOf(Docked(0))->State().FormMode, 1);
  EXPECT_EQ(button_->Tag(), 0) << "the busy mark goes when the open is over";
  CloseAll();

  // Adding needs a button the user can reach.
  minder_->Events()->AddNewRecord(button_);
  EXPECT_EQ(WindowsMan->Count(), 0);
  button_->SetVisible(true);
  minder_->Events()->AddNewRecord(button_);
  ASSERT_EQ(WindowsMan->Count(), 1);
  EXPECT_EQ(MinderOf(Docked(0))->TableID(), demo::kInsuredObjects);
  // A new record has no key yet, so RecordID is 0, and its table is again the sub table.
  EXPECT_EQ(MinderOf(Docked(0))->RecordID(), 0);
}

TEST_F(RecordActions, AWindowWithoutHookDataOrRowsBeeps) {
  MakeWindow(demo::kClients, 0, u"grdCLIENTS", demo::kClients);
  // Closing the memory dataset drops its rows, so it reopens empty with its fields in place.
  rows_->Close();
  rows_->Open();
  for (const auto& action : {minder_->Events()->EditFocusedRecord, minder_->Events()->DeleteSelectedRecords})
    action(button_);
  // Beeps add up over the test: edit and delete on the empty grid make two, and adding without
  // hook data makes the third.
  EXPECT_EQ(ui_.Beeps(), 2);
  delete window_->FindComponent(kHookDataName);
  minder_->Events()->AddNewRecord(button_);
  EXPECT_EQ(ui_.Beeps(), 3);
  EXPECT_EQ(WindowsMan->Count(), 0);
}

}  // namespace
