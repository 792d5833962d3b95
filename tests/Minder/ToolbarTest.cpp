// The toolbar of hooked forms and browse windows over the demo database: merging two records, a user
// trigger of a window without tracer, a new linked record beside a link field, the print buttons
// and user buttons shown or hidden by name.

#include "TableWindow.h"

#include "Minder/MinderToolbar.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Vcl/Menus.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Text/TextUtils.h"
#include "server/db/Sqlite.h"

namespace {

using namespace minder_test;

// A browse window of one table: its rows in the grid "grd" + table name, several may be chosen.
struct TBrowseWindow : TTableWindow {
  // Both pointers are plain views: the grid is created with the form as its owner, so it lives and
  // dies with the form and nothing here deletes it.
  TcxGrid* Grid = nullptr;
  TcxGridDBTableView* View = nullptr;

  // The key list decides which rows the window holds: "1901,1902,1005" gives three, and "0", which
  // matches no client, gives an empty window. The data source and key field are set before the
  // columns are made and before rows are selected by key.
  explicit TBrowseWindow(double tableId, const String& keys = String()) : TTableWindow(tableId, keys) {
    Grid = new TcxGrid(Form.get());
    Grid->SetName(u"grd" + GetTableName(tableId));
    Grid->SetParent(Form.get());
    View = static_cast<TcxGridDBTableView*>(Grid->CreateView(TcxGridDBTableView::StaticClass()));
    Grid->Levels()->Add()->SetGridView(View);
    View->DataController()->SetDataSource(Source);
    View->DataController()->SetKeyFieldNames(KeyField);
    View->DataController()->CreateAllItems();
    View->OptionsSelection()->SetMultiSelect(true);
  }

  // Turns a key into the grid's record index. RecNo counts from 1 and the grid's records from 0,
  // so the first row gives 0. The data set is left standing on the row found. A key that is not
  // there fails the test, but the function still returns, with the index of whatever row is
  // current.
  int RecordOf(double key) {
    EXPECT_TRUE(Data->Locate(KeyField, key, TLocateOptions())) << key;
    return Data->RecNo() - 1;
  }
  // Selects the rows with these keys; the data set stands on the focused one (moving it first, as a
  // click would, since a move drops the selection).
  void Select(const std::vector<double>& keys, double focused) {
    // The indexes are gathered before anything is selected, because each lookup moves the data set
    // and a move would undo a selection already made.
    std::vector<int> records;
    for (double k : keys) records.push_back(RecordOf(k));
    RecordOf(focused);
    View->Controller()->ClearSelection();
    for (int r : records) View->ViewData()->Records(r)->SetSelected(true);
    // Catches a selection lost or widened on the way. With an empty key list the count must be 0
    // although the data set still stands on the focused row.
    EXPECT_EQ(View->Controller()->SelectedRecordCount(), static_cast<int>(keys.size()));
  }
  // Also moves the data set onto the key when it is found, so a call between Select and a click
  // would change the focused row.
  bool Holds(double key) { return Data->Locate(KeyField, key, TLocateOptions()); }
};

// Every trigger call the controller sends, then sent on to the double.
struct TSentTriggers {
  // The packets in the order they were sent, stored before the double sees them, so a refused call
  // is recorded too.
  std::vector<AnsiString> Requests;
  // The old sender is copied into the lambda, which keeps it callable after the member is
  // replaced. The lambda also keeps a pointer to this object, so the recorder must outlive the
  // last click of the test. Watching the same controller twice would record each packet twice.
  void Watch(TMinder& m) {
    auto real = m.TriggerSender;
    m.TriggerSender = [this, real](const AnsiString& packet, AnsiString& answer) {
      Requests.push_back(packet);
      return real(packet, answer);
    };
  }
};

// One controller made without a form serves the windows built by hand. Its handlers are given just
// the clicked component, so they have to find the window, its data and its hook data from that
// sender. Tests that open a real record use that form's own controller instead.
class MinderToolbar : public MinderFixture {
 protected:
  void SetUp() override {
    MinderFixture::SetUp();
    minder_ = minder::CreateMinder(nullptr, nullptr);
    minder_->State().DataModule = dm_.get();
    // A copy of the global services, taken before a test replaces any of them, so that TearDown
    // can put them back.
    saved_ = minder::ToolbarServices();
  }
  void TearDown() override {
    // The shared demo database goes back to its own rows.
    Demo().db.Exec("DELETE FROM CONTRACTS WHERE CONTRACT_ID IN (2901, 2911);"
                   "DELETE FROM CLIENTS WHERE CLIENT_ID IN (1901, 1902, 1911, 1912)");
    // Services, command runner and reports are global, and tests set them to lambdas and objects
    // that refer to their own local variables. Those are gone by now, so leaving them connected
    // would let a later test call into dead memory.
    minder::ToolbarServices() = saved_;
    minder::SetSystemTriggerCommandsRunner({});
    minder::SetMinderReports(nullptr);
    // The controller goes before the base class takes down its part, since its state points to the
    // fixture's data module.
    delete minder_;
    MinderFixture::TearDown();
  }
  void Click(TComponent* sender) { minder_->Events()->ToolButtonClick(sender); }
  // Reads the first column of the first row, so it serves for single values as well as for counts.
  // No row at all gives -1, which cannot be confused with a count of 0.
  std::int64_t Count(const std::string& sql) {
    serverdb::Statement s(Demo().db, sql);
    return s.Step() ? s.Int64(0) : -1;
  }
  // Two copies of client 1001 and a contract of the second, so the demo's own rows stay as they are.
  void AddDuplicates(int first, int second, int contract) {
    // Going through a temporary table copies whole rows without naming their columns. The one
    // client row is renumbered and inserted twice; the contract copy gets its own key and the
    // second client. With 1901, 1902 and 2901, contract 2901 belongs to client 1902. Both
    // temporary tables are dropped, so the next call can create them again.
    Demo().db.Exec("CREATE TEMP TABLE c AS SELECT * FROM CLIENTS WHERE CLIENT_ID = 1001;"
                   "UPDATE c SET CLIENT_ID = " + std::to_string(first) + "; INSERT INTO CLIENTS SELECT * FROM c;"
                   "UPDATE c SET CLIENT_ID = " + std::to_string(second) + "; INSERT INTO CLIENTS SELECT * FROM c;"
                   "DROP TABLE c;"
                   "CREATE TEMP TABLE k AS SELECT * FROM CONTRACTS WHERE CONTRACT_ID = 2001;"
                   "UPDATE k SET CONTRACT_ID = " + std::to_string(contract) + ", CLIENT_ID = " +
                   std::to_string(second) + "; INSERT INTO CONTRACTS SELECT * FROM k; DROP TABLE k;");
  }

  TMinder* minder_ = nullptr;
  minder::TToolbarServices saved_;
};

TEST_F(MinderToolbar, MergesTwoDuplicateClientsIntoTheFocusedOne) {
  // The copied contract belongs to 1902, the client that is to disappear; only then does the last
  // check show that references are moved to the survivor.
  AddDuplicates(1901, 1902, 2901);
  // Client 1005 is a bystander: three rows less the merged one must leave two.
  TBrowseWindow w(demo::kClients, u"1901,1902,1005");
  w.Select({1901, 1902}, 1901);
  ForgetCalls();
  // The answer is prepared before the click because the question is asked and answered inside it.
  ui_.Answer(IDYES);
  Click(w.Button(u"btnUnion"));
  ASSERT_FALSE(ui_.Shown().empty());
  EXPECT_EQ(ui_.Shown()[0].Request.Text, u"Вы уверены ?");
  EXPECT_EQ(ui_.Shown()[0].Request.Caption, u"Объединение");
  // Exactly one box, the question: a second one would be an error message, and its text is printed
  // if the check fails.
  EXPECT_EQ(ui_.Shown().size(), 1u) << rtl::StringToUtf8(ui_.Texts().back());
  EXPECT_EQ(Calls("UnionTableRecords"), 1);
  EXPECT_FALSE(w.Holds(1902)) << "the other row leaves the window";
  EXPECT_TRUE(w.Holds(1901));
  EXPECT_EQ(w.Data->RecordCount(), 2);
  // Counts in the database itself, since a row missing from the window does not prove it was
  // deleted there.
  EXPECT_EQ(Count("SELECT count(*) FROM CLIENTS WHERE CLIENT_ID IN (1901, 1902)"), 1);
  EXPECT_EQ(Count("SELECT CLIENT_ID FROM CONTRACTS WHERE CONTRACT_ID = 2901"), 1901) << "references of both";
}

TEST_F(MinderToolbar, AMergeIsRefusedUnlessExactlyTwoRowsAreChosen) {
  AddDuplicates(1911, 1912, 2911);
  const struct {
    const char* what;
    std::vector<double> selected;
    int answer;  // to "Вы уверены ?"
    bool refusedByClient;
  } cases[] = {
      {"the question answered No", {1911, 1912}, IDNO, false},
      {"one row", {1911}, IDYES, true},
      {"three rows", {1911, 1912, 1005}, IDYES, true},
      {"no selection, a current record", {}, IDYES, true},
  };
  // Each case gets a new window over the same two duplicates. They can be shared because no case
  // may merge them, which the count after the loop confirms.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TBrowseWindow w(demo::kClients, u"1911,1912,1005");
    w.Select(c.selected, 1911);
    // An answer is prepared only for the case that gets as far as the question; the others must
    // stop before it.
    if (!c.refusedByClient) ui_.Answer(c.answer);
    // The list of shown boxes grows over the whole test, so each case compares with its length
    // before the click.
    const std::size_t shown = ui_.Shown().size();
    ForgetCalls();
    Click(w.Button(u"btnUnion"));
    EXPECT_EQ(Calls("UnionTableRecords"), 0);
    EXPECT_EQ(w.Data->RecordCount(), 3);
    if (c.refusedByClient) {
      // Refused before anything is asked: no question about a merge that cannot run.
      ASSERT_EQ(ui_.Shown().size(), shown + 1);
      EXPECT_EQ(ui_.Shown().back().Request.Text, u"Объединять можно только две записи!");
      EXPECT_EQ(ui_.Shown().back().Request.Caption, u"Ограничение");
      // Only the icon bits are compared; the box may carry other flags as well.
      EXPECT_EQ(ui_.Shown().back().Request.Flags & MB_ICONERROR, MB_ICONERROR);
    } else {
      EXPECT_EQ(ui_.Shown().size(), shown + 1);
    }
  }
  EXPECT_EQ(Count("SELECT count(*) FROM CLIENTS WHERE CLIENT_ID IN (1911, 1912)"), 2);
}

TEST_F(MinderToolbar, AMergeTheServerRefusesLeavesTheRowsAsTheyWere) {
  // Contracts may not be merged: the double refuses the table.
  TBrowseWindow w(demo::kContracts, u"2001,2002");
  w.Select({2001, 2002}, 2001);
  ui_.Answer(IDYES);
  ForgetCalls();
  Click(w.Button(u"btnUnion"));
  // Unlike the refusals on the client side, this one is made by the server, so the request must
  // have gone out once.
  EXPECT_EQ(Calls("UnionTableRecords"), 1);
  EXPECT_TRUE(w.Holds(2001));
  EXPECT_TRUE(w.Holds(2002));
  // Two boxes: the question answered Yes, then the message about the refusal.
  EXPECT_EQ(ui_.Shown().size(), 2u) << "the store says why";
  EXPECT_EQ(Count("SELECT count(*) FROM CONTRACTS WHERE CONTRACT_ID IN (2001, 2002)"), 2);
}

TEST_F(MinderToolbar, MergeAndTriggerButtonsWithoutHookDataOnlyBeep) {
  // A form with neither hook data nor grid, so the handlers find no table to work on.
  TForm bare(nullptr);
  auto* merge = new TcxButton(&bare);
  merge->SetName(u"btnUnion");
  auto* trigger = new TcxButton(&bare);
  trigger->SetName(u"btnUserButton19");
  // With Yes ready, a merge that went as far as asking would be confirmed and could go on to the
  // server. The zero calls below therefore show that it stopped earlier.
  ui_.Answer(IDYES);
  ForgetCalls();
  Click(merge);
  Click(trigger);
  // One beep for each of the two clicks.
  EXPECT_EQ(ui_.Beeps(), 2);
  EXPECT_EQ(Calls("UnionTableRecords") + Calls("ExecInputCheckingTriggers"), 0);
}

TEST_F(MinderToolbar, AWindowTriggerSendsTheChosenRowsAndAnswersItsDialogOnce) {
  TBrowseWindow w(demo::kClients, u"1001,1003,1005");
  // Row 1003 is focused and 1001 merely selected, so the packet has to tell the two apart.
  w.Select({1001, 1003}, 1003);
  TSentTriggers sent;
  sent.Watch(*minder_);
  std::vector<double> asked;
  // Stands in for the parameter dialog: it writes one name and value pair straight into the
  // request and returns true to go on. Returning false would mean the user cancelled, and nothing
  // would be sent.
  minder::ToolbarServices().InputTriggerParameters = [&](TDataSet*, TDataSet*, TPacker* request, double id) {
    asked.push_back(id);
    request->AddString(u"Parameter1.Name", u"REASON");
    request->AddString(u"Parameter1.Value", u"проверка");
    return true;
  };
  std::vector<String> commands;
  // Replaces the real runner, so the commands are noted rather than carried out, and checks that
  // the controller and the clicked button are handed on.
  minder::SetSystemTriggerCommandsRunner([&](const String& text, TMinder* m, TObject* sender) {
    EXPECT_EQ(m, minder_);
    EXPECT_EQ(sender, w.Form->FindComponent(u"btnUserButton19"));
    commands.push_back(text);
  });
  for (const int answer : {IDYES, IDNO}) {
    SCOPED_TRACE(answer);
    sent.Requests.clear();
    commands.clear();
    const std::size_t shown = ui_.Shown().size();
    ui_.Answer(answer);
    // A button already on the form under this name is clicked again; the window is asked for one
    // only when none is there. Both rounds thus use the same sender, which the command runner
    // looks up by name.
    TComponent* button = w.Form->FindComponent(u"btnUserButton19");
    Click(button != nullptr ? button : w.Button(u"btnUserButton19"));
    // One click makes two calls: the first carries the rows and parameters, the second brings back
    // what the user answered to the dialog the first call asked for.
    ASSERT_EQ(sent.Requests.size(), 2u) << "the dialog's answer goes back once";
    TPacker first(&sent.Requests[0]);
    // The trigger's number comes from the digits at the end of the button's name: btnUserButton19
    // gives 19.
    EXPECT_EQ(first.GetDouble(u"CallButtonTriggerID"), 19);
    EXPECT_EQ(first.GetInteger(u"CallInBrowserBool"), 1);
    EXPECT_EQ(first.GetDouble(u"Call_On_Table_ID"), demo::kClients);
    EXPECT_EQ(first.GetDouble(u"Call_System_Trigger_Type_ID10"), 10);
    // A browse window has no single record, so its key field is sent as 0 and the chosen rows
    // travel as a table in the same packet.
    EXPECT_EQ(first.GetDouble(u"CLIENT_ID"), 0);
    EXPECT_EQ(first.GetInteger(u"CAN_COMPRESS"), 1);
    EXPECT_EQ(first.GetString(u"Parameter1.Value"), u"проверка");
    // The key must be absent in the first call, since its presence is what tells a repeated call
    // from a new one in this exchange.
    EXPECT_FALSE(first.Exists(u"DIALOG_RES"));
    TdxMemData rows;
    GetDataSetFromPacket(&first, &rows, 1000, false);
    std::map<double, bool> chosen;
    // Collected by key, so the order of the rows in the packet does not matter. The result must be
    // 1001 with false and 1003 with true, and the unselected 1005 must not appear.
    for (rows.First(); !rows.Eof(); rows.Next())
      chosen[rows.FieldByName(u"ID")->AsFloat()] = rows.FieldByName(u"Focused_Bool")->AsBoolean();
    EXPECT_EQ(chosen, (std::map<double, bool>{{1001, false}, {1003, true}}));
    TPacker second(&sent.Requests[1]);
    // No is sent as -1 and not as 0, so it stays different from a missing value, which reads as 0.
    EXPECT_EQ(second.GetInteger(u"DIALOG_RES"), answer == IDYES ? 1 : -1);
    // Guards the indexing by shown in the next lines: without a new box there would be no element
    // there.
    ASSERT_GT(ui_.Shown().size(), shown);
    EXPECT_EQ(ui_.Shown()[shown].Request.Text, u"Проверить выбранных клиентов (2) на дубликаты по ИИН?");
    EXPECT_EQ(ui_.Shown()[shown].Request.Caption, u"Сообщение триггера");
    // Compared whole, unlike the masked check of the merge error: the second button, No, must be
    // the default.
    EXPECT_EQ(ui_.Shown()[shown].Request.Flags, MB_YESNO | MB_DEFBUTTON2 | MB_ICONINFORMATION);
    if (answer == IDYES) {
      // After Yes come two boxes, the question and the result, and then the command. After No the
      // second call still goes out, but there is only the question and no command.
      ASSERT_EQ(ui_.Shown().size(), shown + 2);
      EXPECT_EQ(ui_.Shown().back().Request.Text, u"Проверено клиентов: 2, с дубликатами по ИИН: 2");
      EXPECT_EQ(commands, std::vector<String>{u"REFRESHLIST"});
    } else {
      EXPECT_EQ(ui_.Shown().size(), shown + 1);
      EXPECT_TRUE(commands.empty());
    }
  }
  // Two clicks made four calls but asked for parameters twice: the call that returns the dialog's
  // answer does not ask again.
  EXPECT_EQ(asked, (std::vector<double>{19, 19}));
}

TEST_F(MinderToolbar, AnEmptyWindowSendsAnEmptyTableAndCancelledParametersSendNothing) {
  TBrowseWindow w(demo::kClients, u"0");
  ASSERT_EQ(w.Data->RecordCount(), 0);
  TSentTriggers sent;
  sent.Watch(*minder_);
  Click(w.Button(u"btnUserButton19"));
  // The request goes out even with no row chosen, and the double refuses without a dialog, so
  // there is no second call.
  ASSERT_EQ(sent.Requests.size(), 1u);
  TPacker request(&sent.Requests[0]);
  TdxMemData rows;
  GetDataSetFromPacket(&request, &rows, 1000, false);
  EXPECT_EQ(rows.RecordCount(), 0);
  // The empty table must still bring its columns. FindField returns null for a missing column,
  // where FieldByName would raise an error.
  EXPECT_NE(rows.FindField(u"Focused_Bool"), nullptr);
  EXPECT_EQ(ui_.Texts().back(), u"Выберите клиентов для проверки") << "the double's refusal is shown";

  // A trigger the metadata does not list, and parameters the user cancels: nothing is sent.
  sent.Requests.clear();
  Click(w.Button(u"btnUserButton999"));
  EXPECT_TRUE(sent.Requests.empty());
  // False is the cancelled dialog. The same button was sent successfully above, so the missing
  // request can only come from this answer.
  minder::ToolbarServices().InputTriggerParameters = [](TDataSet*, TDataSet*, TPacker*, double) { return false; };
  Click(w.Form->FindComponent(u"btnUserButton19"));
  EXPECT_TRUE(sent.Requests.empty());
}

TEST_F(MinderToolbar, TriggerAnswersOfDashesAreAbsentAndHugeMessagesAreCut) {
  TBrowseWindow w(demo::kClients, u"1005");
  // A queue of ready answers, one taken per call. A click must therefore make exactly one call
  // here: a second would find the queue empty.
  std::vector<AnsiString> answers;
  minder_->TriggerSender = [&](const AnsiString&, AnsiString& answer) {
    answer = answers.front();
    answers.erase(answers.begin());
    return true;
  };
  std::vector<String> commands;
  minder::SetSystemTriggerCommandsRunner([&](const String& text, TMinder*, TObject*) { commands.push_back(text); });
  // Builds a complete answer packet from names and values, so the test can give replies that the
  // double itself never gives.
  const auto answerOf = [](std::initializer_list<std::pair<const char16_t*, String>> values) {
    TPacker p(nullptr);
    for (const auto& [name, value] : values) p.AddString(name, value);
    return p.GetPacket();
  };
  TcxButton* button = w.Button(u"btnUserButton19");
  answers = {answerOf({{u"ShowDlg", u"-"}, {u"ShowMessage", u"-"}, {u"SystemTriggerCommands", u"-"}})};
  const std::size_t shown = ui_.Shown().size();
  Click(button);
  // A lone dash in any of the three keys counts as no value: no dialog, no message, no command.
  EXPECT_EQ(ui_.Shown().size(), shown);
  EXPECT_TRUE(commands.empty());

  // Ten megabytes without a blank: shown cut, in lines a box can lay out.
  answers = {answerOf({{u"ShowMessage", String(10 * 1024 * 1024, u'Ж')}, {u"SystemTriggerCommands", u"REFRESHLIST"}})};
  Click(button);
  ASSERT_EQ(ui_.Shown().size(), shown + 1);
  const String& text = ui_.Shown().back().Request.Text;
  // The longest text allowed: the kept characters, one line break for each full run of
  // kShownRunLength, and one character for the ellipsis at the end.
  EXPECT_LE(text.size(), minder::kShownMessageLength + minder::kShownMessageLength / minder::kShownRunLength + 1);
  EXPECT_EQ(text.substr(0, minder::kShownRunLength), String(minder::kShownRunLength, u'Ж'));
  // The first break comes right after the first full run, so its index equals the run length.
  EXPECT_EQ(text[minder::kShownRunLength], u'\n');
  EXPECT_EQ(text.back(), u'…');
  // Cutting the message must not stop the rest of the answer from being handled.
  EXPECT_EQ(commands, std::vector<String>{u"REFRESHLIST"});
}

TEST_F(MinderToolbar, ATriggerButtonOfATracedFormRunsTheTracersTriggers) {
  Open(Request(demo::kContracts, 2001));
  TCustomForm* form = Docked();
  TMinder* m = MinderOf(form);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->ChangesTracer(), nullptr);
  std::vector<int> types;
  // Replaces the tracer's runner, so only the trigger type reaches the test and nothing is sent.
  m->ChangesTracer()->TriggerRunner = [&](TObject*, int type) {
    types.push_back(type);
    return true;
  };
  ForgetCalls();
  // The button's tag gives the trigger type: 14 is passed on as it is, while 0, a button without a
  // type, becomes 10. Hence the expected list 10, 14.
  for (int tag : {0, 14}) {
    auto* b = new TcxButton(form);
    b->SetName(u"btnUserButton" + IntToStr(900 + tag));
    b->SetTag(tag);
    m->Events()->ToolButtonClick(b);
  }
  EXPECT_EQ(types, (std::vector<int>{10, 14}));
  EXPECT_EQ(Calls("ExecInputCheckingTriggers"), 0) << "the tracer's runner decides what is sent";
}

TEST_F(MinderToolbar, AClickInsideAnEncryptionIsDropped) {
  TBrowseWindow w(demo::kClients, u"1001,1003");
  w.Select({1001, 1003}, 1001);
  ForgetCalls();
  // The mark is global, so it is set just around the clicks and taken back before the checks; left
  // on, it would silence the clicks of later tests.
  SetInsideEncryption(1);
  Click(w.Button(u"btnUnion"));
  Click(w.Button(u"btnPrint"));
  Click(w.Button(u"btnUserButton19"));
  // The export is a handler of its own, called directly here; it must respect the same mark.
  minder_->Events()->ExportGridToExcel(w.Button(u"btnExportToExcel"));
  SetInsideEncryption(0);
  // Dropped means without a trace: no question, no message, no file dialog and no call to the
  // server.
  EXPECT_TRUE(ui_.Shown().empty());
  EXPECT_TRUE(ui_.FileDialogs().empty());
  EXPECT_EQ(Calls("UnionTableRecords") + Calls("ExecInputCheckingTriggers"), 0);
}

// The report windows as the program would connect them, recording what they are asked.
struct TRecordedReports : minder::IMinderReports {
  // The calls as text in the order they came, so one comparison checks which were made, in what
  // order and with what arguments.
  std::vector<std::string> Calls;
  // The window given with each template print; null is a valid entry and means that no records
  // come from a grid.
  std::vector<TComponent*> Windows;
  void ShowTableReports(TMinder&, TControl* sender) override { Calls.push_back("reports " + rtl::StringToUtf8(sender->Name())); }
  void PrintFromTemplate(TMinder&, const String& fileName, int mode, TComponent* window) override {
    // An empty file name and mode 2 are written as "template '' 2".
    Calls.push_back("template '" + rtl::StringToUtf8(fileName) + "' " + std::to_string(mode));
    Windows.push_back(window);
  }
  void DesignReport(TMinder&) override { Calls.push_back("designer"); }
};

TEST_F(MinderToolbar, PrintButtonsReachTheReportWindowsOrSayPrintingIsUnavailable) {
  // Three kinds of window: one whose print button has tag 1, one whose print button has tag 0, and
  // one without a print button.
  TForm browse(nullptr), record(nullptr), bare(nullptr);
  const auto item = [](TComponent* owner, const String& name) {
    auto* i = new TMenuItem(owner);
    i->SetName(name);
    return i;
  };
  const auto button = [](TComponent* owner, int tag) {
    auto* b = new TcxButton(owner);
    b->SetName(u"btnPrint");
    b->SetTag(tag);
    return b;
  };
  TcxButton* browsePrint = button(&browse, 1);
  // This button is never clicked. It gives the form a btnPrint with tag 0, the one thing in which
  // the record form's menu item differs from that of the browse form.
  button(&record, 0);
  TMenuItem* fromBrowse = item(&browse, u"miPrintFromFile");
  TMenuItem* fromRecord = item(&record, u"miPrintFromFile");
  TMenuItem* fromBare = item(&bare, u"miPrintFromFile");
  TMenuItem* designer = item(&record, u"miPrintDesigner");

  for (TComponent* sender : std::initializer_list<TComponent*>{browsePrint, fromBrowse, designer}) Click(sender);
  // Without a print button on its form the menu item does nothing, not even say that printing is
  // unavailable: four clicks, three messages.
  Click(fromBare);
  ASSERT_EQ(ui_.Texts().size(), 3u);
  for (const String& t : ui_.Texts()) EXPECT_EQ(t, u"Печать в этой версии программы недоступна.");

  TRecordedReports reports;
  minder::SetMinderReports(&reports);
  for (TComponent* sender : std::initializer_list<TComponent*>{browsePrint, fromBrowse, fromRecord, fromBare, designer})
    Click(sender);
  // Five clicks give four calls, because the item on the bare form is again passed over.
  EXPECT_EQ(reports.Calls, (std::vector<std::string>{"reports btnPrint", "template '' 2", "template '' 2", "designer"}));
  EXPECT_EQ(reports.Windows, (std::vector<TComponent*>{&browse, nullptr})) << "only a browse window's grid gives records";
  // Still the three messages from before: with reports connected, none of the clicks may say that
  // printing is unavailable.
  EXPECT_EQ(ui_.Texts().size(), 3u);
}

TEST_F(MinderToolbar, ANewLinkedRecordOpensBesideItsLinkField) {
  Open(Request(demo::kContracts, 2001));
  TCustomForm* contract = Docked();
  TMinder* m = MinderOf(contract);
  ASSERT_NE(m, nullptr);
  m->State().ContextValue = u"ctx";
  // The button's name ends in this field id, which is how the handler learns which link field, and
  // so which table, is meant.
  const double clientField = GetFieldId(u"CLIENT_ID", demo::kContracts);
  auto* edit = dynamic_cast<TcxCustomButtonEdit*>(contract->FindComponent(u"bdtCLIENT_ID"));
  ASSERT_NE(edit, nullptr);
  TCreatedButtonEditLink* link = m->State().CreatedButtonEditLinks.Find(edit);
  ASSERT_NE(link, nullptr);
  auto* add = new TcxButton(contract);
  add->SetName(u"btnAddNewRecord" + FloatToStr(clientField));
  m->Events()->ToolButtonClick(add);
  ASSERT_EQ(WindowsMan->Count(), 2) << "a new client";
  TMinder* opened = MinderOf(Docked(1));
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->TableID(), demo::kClients);
  // Record id 0 stands for a record not saved yet.
  EXPECT_EQ(opened->RecordID(), 0);
  EXPECT_EQ(opened->State().ReturnIntoEdit, edit);
  // The address itself is compared, not the value: the new window has to write into the contract's
  // own link and not into a copy.
  EXPECT_EQ(opened->State().ReturnIntoID, &link->PendingValue) << "the saved key comes back into the edit's link";
  EXPECT_EQ(opened->ContextValue(), u"ctx");
  EXPECT_EQ(Docked(1)->Parent(), pnlFrms);

  // Beside a lookup combo box the combo takes the key; beside neither nothing opens.
  TForm other(nullptr);
  auto* combo = new TcxLookupComboBox(&other);
  combo->SetName(u"dleCLIENT_ID");
  auto* list = new TdxMemData(&other);
  auto* source = new TDataSource(&other);
  source->SetDataSet(list);
  combo->Properties()->SetListSource(source);
  auto* besideCombo = new TcxButton(&other);
  besideCombo->SetName(u"btnAddNewRecord" + FloatToStr(clientField));
  TForm empty(nullptr);
  auto* besideNothing = new TcxButton(&empty);
  // Both buttons have the same name, so the outcome can differ only by what stands on their forms.
  besideNothing->SetName(besideCombo->Name());
  Click(besideNothing);
  EXPECT_EQ(WindowsMan->Count(), 2);
  Click(besideCombo);
  ASSERT_EQ(WindowsMan->Count(), 3);
  TMinder* forCombo = MinderOf(Docked(2));
  ASSERT_NE(forCombo, nullptr);
  // The combo is the way back here, so both pointers for the button edit must stay null; otherwise
  // the key would have two places to go.
  EXPECT_EQ(forCombo->State().ReturnIntoField, combo);
  EXPECT_EQ(forCombo->State().ReturnIntoEdit, nullptr);
  EXPECT_EQ(forCombo->State().ReturnIntoID, nullptr);
}

TEST_F(MinderToolbar, UserButtonsAreShownOrHiddenByTriggerId) {
  TForm form(nullptr);
  auto* button = new TcxButton(&form);
  // Trigger 7 has a button on the form; trigger 8 has a print name and no button, so its state can
  // be seen only in its entry.
  button->SetName(u"btnUserButton7");
  TSystemTrigger print{}, shown{};
  print.TriggerId = 8;
  print.TriggerName = u"print_contract";
  shown.TriggerId = 7;
  minder_->AddUserButton(&shown);
  minder_->AddUserButton(&print);
  // The steps build on one another: each line gives the whole state expected after it. Entry 8
  // goes to 0 in the second step, is left alone by the unknown 99 in the third and returns to 1 in
  // the fourth, while the button stays hidden until the last.
  const struct {
    const char16_t* name;
    bool visible;
    bool button;
    int entry7, entry8;
  } steps[] = {
      {u"7", false, false, 1, 1},  // a button: only the button changes
      {u"8", false, false, 1, 0},  // a print trigger: only its entry
      {u"99", true, false, 1, 0},  // unknown: nothing
      {u"8", true, false, 1, 1},
      {u"7", true, true, 1, 1},
  };
  for (const auto& s : steps) {
    minder_->SetUserButtonVisible(&form, s.name, s.visible);
    EXPECT_EQ(button->Visible(), s.button) << rtl::StringToUtf8(s.name);
    EXPECT_EQ(minder_->FindUserButton(u"7")->Visible, s.entry7);
    EXPECT_EQ(minder_->FindUserButton(u"8")->Visible, s.entry8);
  }
}

}  // namespace

namespace {

using namespace minder_test;

TEST_F(MinderToolbar, ANewClientSavedFromAContractComesBackIntoItsClientField) {
  Open(Request(demo::kContracts, 2001));
  TCustomForm* contract = Docked();
  TMinder* m = MinderOf(contract);
  ASSERT_NE(m, nullptr);
  auto* edit = dynamic_cast<TcxCustomButtonEdit*>(contract->FindComponent(u"bdtCLIENT_ID"));
  ASSERT_NE(edit, nullptr);
  auto* add = new TcxButton(contract);
  add->SetName(u"btnAddNewRecord" + FloatToStr(GetFieldId(u"CLIENT_ID", demo::kContracts)));
  m->Events()->ToolButtonClick(add);
  ASSERT_EQ(WindowsMan->Count(), 2);
  TCustomForm* client = Docked(1);
  // Sets a value the way a user would, through the editor's own acceptance, so that a refused
  // value fails the test. An ASSERT inside a lambda leaves only the lambda; the test itself goes
  // on.
  const auto type = [&](const String& name, const Variant& value) {
    auto* e = dynamic_cast<TcxCustomEdit*>(client->FindComponent(name));
    ASSERT_NE(e, nullptr) << rtl::StringToUtf8(name);
    ASSERT_TRUE(e->UserSetEditValue(value)) << rtl::StringToUtf8(name);
  };
  type(u"edtLAST_NAME", String(u"Новикова"));
  type(u"edtFIRST_NAME", String(u"Алия"));
  // The client type may be shown as a combo box or as a button edit, so the control that exists is
  // taken. The value is the key, not the text.
  type(client->FindComponent(u"dleCLIENT_TYPE_ID") != nullptr ? u"dleCLIENT_TYPE_ID" : u"bdtCLIENT_TYPE_ID", 1.0);
  ForgetCalls();
  auto* save = dynamic_cast<TControl*>(client->FindComponent(u"btnSave"));
  ASSERT_NE(save, nullptr);
  save->Click();
  // Lets messages still waiting after the click be handled before the contract is examined.
  Application->ProcessMessages();
  ASSERT_EQ(Calls("SetTableRecords"), 1) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
  // The server chose the new key, so it is read back by the name typed above. An aggregate over no
  // rows still returns a row, which is why the next check asks for more than 0 and does not look
  // for -1.
  const std::int64_t saved = Count("SELECT max(CLIENT_ID) FROM CLIENTS WHERE LAST_NAME = 'Новикова'");
  ASSERT_GT(saved, 0);
  // Key and text are checked apart, since the field could hold the right key and still show the
  // old name.
  EXPECT_EQ(m->GetLinkValue(edit), static_cast<double>(saved)) << "the key";
  EXPECT_NE(edit->Text().find(u"Новикова"), String::npos) << "and the text: " << rtl::StringToUtf8(edit->Text());
  // The key is not one of the fixed numbers that TearDown deletes, so this row has to be removed
  // here.
  Demo().db.Exec("DELETE FROM CLIENTS WHERE CLIENT_ID = " + std::to_string(saved));
}

}  // namespace
