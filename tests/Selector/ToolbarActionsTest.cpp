// The list window of clients with its real toolbar, pressed as a user would: the administrator merges
// two duplicate clients and runs the client check trigger; the auditor exports the list.

#include "SelectorFixture.h"

#include "Minder/MinderToolbar.h"
#include "Platform/Win/Shell.h"
#include "XlsxReadBack.h"
#include "server/db/Sqlite.h"

namespace {

using namespace selector_test;

// Every test here works through the same three steps: Clients opens the window, Select marks rows
// in its grid, and Press clicks a toolbar button by its component name. Dialog answers are queued
// in ui_ before the press, because the button's handler asks its question while Press is still
// running.
class ListToolbar : public SelectorFixture {
 protected:
  void SetUp() override {
    SelectorFixture::SetUp();
    // Clients 1931 and 1932 are copies of client 1001 that differ only in CLIENT_ID, so they count
    // as duplicates of each other. The temporary table lets the key be changed before each insert,
    // without naming the other columns.
    Demo().db.Exec("CREATE TEMP TABLE c AS SELECT * FROM CLIENTS WHERE CLIENT_ID = 1001;"
                   "UPDATE c SET CLIENT_ID = 1931; INSERT INTO CLIENTS SELECT * FROM c;"
                   "UPDATE c SET CLIENT_ID = 1932; INSERT INTO CLIENTS SELECT * FROM c; DROP TABLE c;");
    win::SetShellOpener(&opener_);
  }
  void TearDown() override {
    win::SetShellOpener(nullptr);
    // The runner set by a test may hold references to that test's locals, which are gone by now,
    // so it is dropped before the windows close.
    minder::SetSystemTriggerCommandsRunner({});
    CloseAll();
    minder_.reset();
    Demo().db.Exec("DELETE FROM CLIENTS WHERE CLIENT_ID IN (1931, 1932)");
    SelectorFixture::TearDown();
  }
  // The clients' list window with every button the user's rights allow.
  TCustomForm* Clients() {
    minder_.reset(minder::CreateMinder(nullptr, nullptr));
    minder_->State().DataModule = dm_.get();
    auto s = std::shared_ptr<TSelector>(MakeSelector(minder_.get()).release());
    // The controller's state shares ownership of the selector, so the window's selector outlives
    // this function.
    minder_->State().SelectorsForDelete.push_back(s);
    TSelectorButtons all;
    all.set();
    double id = 0;
    String text;
    s->ShowList(&id, &text, demo::kClients, String(), pnlFrms, minder_->Events(), false, all, AnsiString(), nullptr,
                String(), 0, Application, nullptr, nullptr);
    return s->Form();
  }
  // The keys are located first, because each Locate moves the dataset's cursor; the focused key is
  // located last so that the cursor stays there. RecNo counts from 1 and the view's records from
  // 0, so RecNo 5 selects record 4.
  void Select(TCustomForm* form, std::initializer_list<double> keys, double focused) {
    TcxGridTableView* view = MainView(form);
    TDataSet* rows = Rows(form);
    std::vector<int> records;
    for (double k : keys) {
      ASSERT_TRUE(rows->Locate(u"CLIENT_ID", k, TLocateOptions())) << k;
      records.push_back(rows->RecNo() - 1);
    }
    rows->Locate(u"CLIENT_ID", focused, TLocateOptions());
    view->Controller()->ClearSelection();
    for (int r : records) view->ViewData()->Records(r)->SetSelected(true);
  }
  static void Press(TCustomForm* form, const char16_t* name) {
    auto* button = dynamic_cast<TControl*>(form->FindComponent(name));
    ASSERT_NE(button, nullptr) << rtl::StringToUtf8(name);
    button->Click();
  }

  std::unique_ptr<TMinder> minder_;
  win::RecordingShellOpener opener_;
};

TEST_F(ListToolbar, TheAdministratorMergesTwoDuplicateClients) {
  TCustomForm* form = Clients();
  ASSERT_NE(form, nullptr);
  // The cursor stands on 1931, and that is the client expected to survive the merge while 1932
  // goes, both in the list and on the server.
  Select(form, {1931, 1932}, 1931);
  ui_.Answer(IDYES);
  Press(form, u"btnUnion");
  EXPECT_EQ(ui_.Texts(), std::vector<String>{u"Вы уверены ?"});
  EXPECT_FALSE(Rows(form)->Locate(u"CLIENT_ID", 1932.0, TLocateOptions()));
  EXPECT_TRUE(Rows(form)->Locate(u"CLIENT_ID", 1931.0, TLocateOptions()));
  EXPECT_EQ(ServerRows("CLIENTS WHERE CLIENT_ID IN (1931, 1932)"), 1);
}

TEST_F(ListToolbar, TheClientCheckTriggerAsksThenAnswers) {
  TCustomForm* form = Clients();
  ASSERT_NE(form, nullptr);
  std::vector<String> commands;
  minder::SetSystemTriggerCommandsRunner([&](const String& text, TMinder*, TObject*) { commands.push_back(text); });
  Select(form, {1931, 1932}, 1932);
  ui_.Answer(IDYES);
  Press(form, u"btnUserButton19");
  EXPECT_EQ(ui_.Texts(), (std::vector<String>{u"Проверить выбранных клиентов (2) на дубликаты по ИИН?",
                                              u"Проверено клиентов: 2, с дубликатами по ИИН: 2"}));
  EXPECT_EQ(commands, std::vector<String>{u"REFRESHLIST"});
}

TEST_F(ListToolbar, TheAuditorExportsTheClientsList) {
  CloseAll();
  LogOnAs(u"sidorov");  // the fixture's tear-down runs for the old session
  win::SetShellOpener(&opener_);
  TCustomForm* form = Clients();
  ASSERT_NE(form, nullptr);
  ASSERT_NE(form->FindComponent(u"btnExportToExcel"), nullptr) << "the auditor holds the export right on clients";
  const std::string file = (folder_ / "клиенты.xlsx").string();
  // The name is chosen without an extension, while the file read back ends in .xlsx, so the export
  // has to add it.
  ui_.ChooseFile(rtl::Utf8ToString((folder_ / "клиенты").string()));
  Press(form, u"btnExportToExcel");
  const auto cells = xlsx_readback::Read(file);
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  // The sheet has one header row above the records: 4 clients would give 5 rows.
  EXPECT_EQ(std::stoi(cells.at("#rows")), 1 + Rows(form)->RecordCount());
  ASSERT_EQ(opener_.Requests().size(), 1u);
  EXPECT_EQ(opener_.Requests()[0].file, rtl::Utf8ToString(file));
  serverdb::Statement s(Demo().db, "SELECT count(*) FROM AUDIT_EVENTS WHERE EVENT_TYPE = 'excel_export' AND EVENT_TEXT = '106'");
  ASSERT_TRUE(s.Step());
  EXPECT_GE(s.Int64(0), 1);
}

}  // namespace
