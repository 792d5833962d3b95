// The clients' search window as the menu opens it, used as a user would: a search on the simple
// sheet, rows chosen in the list, the toolbar's buttons pressed. The administrator merges two
// duplicate clients and runs the client check trigger; the auditor exports what was found; the
// cases' list closes a case through the trigger's own parameter dialog.

#include "SelectorFixture.h"

#include "Minder/MinderToolbar.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Win/Shell.h"
#include "Utils/Data/DataSetPacket.h"
#include "XlsxReadBack.h"
#include "server/db/Sqlite.h"

#include <fstream>
#include <map>
#include <set>

namespace {

using namespace selector_test;

constexpr const char16_t* kTwins = u"Двойникова";

class ClientsSearchToolbar : public SelectorFixture {
 protected:
  void SetUp() override {
    SelectorFixture::SetUp();
    AddTwins();
    win::SetShellOpener(&opener_);
  }
  void AddTwins() {
    // Three copies of one client under a name no demo client has, and a contract of the second.
    Demo().db.Exec("CREATE TEMP TABLE c AS SELECT * FROM CLIENTS WHERE CLIENT_ID = 1001;"
                   "UPDATE c SET LAST_NAME = 'Двойникова', IS_VIP_BOOL = 0;"
                   "UPDATE c SET CLIENT_ID = 1951; INSERT INTO CLIENTS SELECT * FROM c;"
                   "UPDATE c SET CLIENT_ID = 1952; INSERT INTO CLIENTS SELECT * FROM c;"
                   "UPDATE c SET CLIENT_ID = 1953, IS_VIP_BOOL = 1; INSERT INTO CLIENTS SELECT * FROM c; DROP TABLE c;"
                   "CREATE TEMP TABLE k AS SELECT * FROM CONTRACTS WHERE CONTRACT_ID = 2001;"
                   "UPDATE k SET CONTRACT_ID = 2951, CLIENT_ID = 1952; INSERT INTO CONTRACTS SELECT * FROM k; DROP TABLE k;");
  }
  void TearDown() override {
    win::SetShellOpener(nullptr);
    CloseAll();
    Demo().db.Exec("DELETE FROM CONTRACTS WHERE CONTRACT_ID = 2951; DELETE FROM CLIENTS WHERE CLIENT_ID IN (1951, 1952, 1953)");
    SelectorFixture::TearDown();
  }

  // "Клиенты" from the menu, searched by last name on the simple sheet.
  TCustomForm* Found(const String& lastName) {
    TCustomForm* form = Browse(demo::kClients);
    EXPECT_NE(form, nullptr);
    if (form == nullptr) return nullptr;
    Part<TcxPageControl>(form, u"SearchPageControl")->SetActivePage(Part<TcxTabSheet>(form, u"SimpleTabSheet"));
    Part<TcxCheckBox>(form, u"Enabled_LAST_NAME_Simple")->SetChecked(true);
    Part<TcxTextEdit>(form, u"edtLAST_NAME_Simple")->SetText(lastName);
    Press(form, u"btnSearch");
    return form;
  }
  // Chooses the rows with these keys, the data set on the focused one (a click moves it first).
  static void Select(TCustomForm* form, std::initializer_list<double> keys, double focused) {
    TcxGridTableView* view = MainView(form);
    TDataSet* rows = Rows(form);
    std::vector<int> records;
    for (double k : keys) {
      ASSERT_TRUE(rows->Locate(u"CLIENT_ID", k, TLocateOptions())) << k;
      records.push_back(rows->RecNo() - 1);
    }
    ASSERT_TRUE(rows->Locate(u"CLIENT_ID", focused, TLocateOptions()));
    view->Controller()->ClearSelection();
    for (int r : records) view->ViewData()->Records(r)->SetSelected(true);
  }
  static void Press(TCustomForm* form, const char16_t* name) {
    auto* button = dynamic_cast<TControl*>(form->FindComponent(name));
    ASSERT_NE(button, nullptr) << rtl::StringToUtf8(name);
    button->Click();
  }
  static bool Shows(TCustomForm* form, double key) { return Rows(form)->Locate(u"CLIENT_ID", key, TLocateOptions()); }
  // The controller that opened the window (it goes with the window).
  static TMinder* ControllerOf(TCustomForm* form) {
    for (int i = 0; i < form->ComponentCount(); ++i)
      if (auto* m = dynamic_cast<TMinder*>(form->Components(i))) return m;
    return nullptr;
  }
  // Every trigger request the window's controller sends, sent on to the double.
  static void Watch(TCustomForm* form, std::vector<AnsiString>& sent) {
    TMinder* m = ControllerOf(form);
    ASSERT_NE(m, nullptr);
    auto real = m->TriggerSender;
    m->TriggerSender = [&sent, real](const AnsiString& packet, AnsiString& answer) {
      sent.push_back(packet);
      return real(packet, answer);
    };
  }
  // The rows a trigger request carries as table 1000: key and whether it is the focused one.
  static std::map<double, bool> ChosenRows(AnsiString packet) {
    TPacker request(&packet);
    TdxMemData rows;
    GetDataSetFromPacket(&request, &rows, 1000, false);
    std::map<double, bool> chosen;
    for (rows.First(); !rows.Eof(); rows.Next())
      chosen[rows.FieldByName(u"ID")->AsFloat()] = rows.FieldByName(u"Focused_Bool")->AsBoolean();
    return chosen;
  }
  std::int64_t Count(const std::string& sql) { return serverdb::QueryInt(Demo().db, sql).value_or(-1); }

  win::RecordingShellOpener opener_;
};

TEST_F(ClientsSearchToolbar, TheAdministratorMergesTwoDuplicatesFound) {
  TCustomForm* form = Found(kTwins);
  ASSERT_NE(form, nullptr);
  ASSERT_EQ(Rows(form)->RecordCount(), 3);

  // Anything but two chosen rows is refused before the question.
  const struct {
    const char* what;
    std::initializer_list<double> chosen;
  } refused[] = {{"one row", {1951}}, {"three rows", {1951, 1952, 1953}}, {"none, a current record", {}}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    Select(form, c.chosen, 1951);
    ForgetCalls();
    const std::size_t shown = ui_.Texts().size();
    Press(form, u"btnUnion");
    // Refused before anything is asked.
    ASSERT_EQ(ui_.Texts().size(), shown + 1);
    EXPECT_EQ(ui_.Texts().back(), u"Объединять можно только две записи!");
    EXPECT_EQ(Calls("UnionTableRecords"), 0);
    EXPECT_EQ(Rows(form)->RecordCount(), 3);
  }

  Select(form, {1951, 1952}, 1951);
  const std::size_t shown = ui_.Texts().size();
  ui_.Answer(IDYES);
  Press(form, u"btnUnion");
  ASSERT_EQ(ui_.Texts().size(), shown + 1);
  EXPECT_EQ(ui_.Texts().back(), u"Вы уверены ?");
  EXPECT_FALSE(Shows(form, 1952)) << "the other row leaves the window";
  EXPECT_TRUE(Shows(form, 1951));
  EXPECT_TRUE(Shows(form, 1953));
  EXPECT_EQ(Count("SELECT count(*) FROM CLIENTS WHERE CLIENT_ID IN (1951, 1952)"), 1);
  EXPECT_EQ(Count("SELECT CLIENT_ID FROM CONTRACTS WHERE CONTRACT_ID = 2951"), 1951) << "the references of both";
}

TEST_F(ClientsSearchToolbar, TheClientCheckTriggerRunsOnTheRowsChosen) {
  TCustomForm* form = Found(kTwins);
  ASSERT_NE(form, nullptr);
  std::vector<AnsiString> sent;
  Watch(form, sent);
  for (const int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
    Select(form, {1951, 1953}, 1953);
    sent.clear();
    const std::size_t shown = ui_.Texts().size();
    ui_.Answer(answer);
    ForgetCalls();
    Press(form, u"btnUserButton19");
    ASSERT_EQ(sent.size(), 2u) << "the question's answer goes back once";
    EXPECT_EQ(ChosenRows(sent[0]), (std::map<double, bool>{{1951, false}, {1953, true}}));
    AnsiString second = sent[1];
    EXPECT_EQ(TPacker(&second).GetInteger(u"DIALOG_RES"), answer == IDYES ? 1 : -1);
    const std::vector<String> texts = ui_.Texts();
    ASSERT_EQ(texts.size(), shown + (answer == IDYES ? 2 : 1));
    EXPECT_EQ(texts[shown], u"Проверить выбранных клиентов (2) на дубликаты по ИИН?");
    if (answer == IDYES) {
      EXPECT_EQ(texts.back(), u"Проверено клиентов: 2, с дубликатами по ИИН: 2");
      EXPECT_EQ(Calls("GetTableData"), 1) << "REFRESHLIST searches again";
    } else {
      EXPECT_EQ(Calls("GetTableData"), 0);
    }
    EXPECT_EQ(Rows(form)->RecordCount(), 3) << "the same rows found";
    // The rows stay chosen, and the list on the one it stood on, for the next action.
    TcxGridTableView* view = MainView(form);
    std::set<double> chosen;
    for (int i = 0; i < view->Controller()->SelectedRecordCount(); ++i) {
      TcxGridColumn* key = view->GetColumnByFieldName(u"CLIENT_ID");
      ASSERT_NE(key, nullptr);
      chosen.insert(view->Controller()->SelectedRecords(i)->Values(key->Index()).AsDouble());
    }
    EXPECT_EQ(chosen, (std::set<double>{1951, 1953}));
    EXPECT_EQ(Rows(form)->FieldByName(u"CLIENT_ID")->AsFloat(), 1953);
  }
}

TEST_F(ClientsSearchToolbar, TheAuditorExportsWhatWasFound) {
  CloseAll();
  LogOnAs(u"sidorov");  // the fixture's tear-down runs for the old session
  AddTwins();
  win::SetShellOpener(&opener_);
  TCustomForm* form = Found(kTwins);
  ASSERT_NE(form, nullptr);
  ASSERT_EQ(Rows(form)->RecordCount(), 3);
  const std::filesystem::path file = folder_ / "двойники.xlsx";
  ui_.ChooseFile(rtl::Utf8ToString((folder_ / "двойники.xls").string()));
  Press(form, u"btnExportToExcel");
  const auto cells = xlsx_readback::Read(file.string());
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  EXPECT_EQ(std::stoi(cells.at("#rows")), 4) << "the captions and the three clients found";
  // The yes-or-no column is written as Boolean cells, true only for the third copy.
  std::string column;
  for (const auto& [at, value] : cells)
    if (at.size() == 2 && at[1] == '1' && value.rfind("str|VIP-клиент|", 0) == 0) column = at.substr(0, 1);
  ASSERT_FALSE(column.empty()) << "a column captioned VIP-клиент";
  std::vector<std::string> vip;
  for (const char* row : {"2", "3", "4"}) vip.push_back(cells.count(column + row) ? cells.at(column + row).substr(0, 10) : "");
  EXPECT_EQ(vip, (std::vector<std::string>{"bool|False", "bool|False", "bool|True|"})) << "in the order found";
  ASSERT_EQ(opener_.Requests().size(), 1u);
  EXPECT_EQ(opener_.Requests()[0].file, rtl::Utf8ToString(file.string()));
  EXPECT_GE(Count("SELECT count(*) FROM AUDIT_EVENTS WHERE EVENT_TYPE = 'excel_export' AND EVENT_TEXT = '106'"), 1);
}

// The cases' list: "Закрыть случай" asks for its parameters in its own dialog; what the user fills
// in reaches the double with the focused case, whose act comes back as a file; the case is closed
// and the list shows it.
TEST_F(ClientsSearchToolbar, ACaseIsClosedFromItsListThroughTheParameterDialog) {
  TCustomForm* form = Browse(demo::kInsuranceCases);
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(Rows(form)->Locate(u"CASE_ID", 3001.0, TLocateOptions()));
  MainView(form)->Controller()->ClearSelection();
  std::vector<AnsiString> sent;
  Watch(form, sent);

  // Cancelled: nothing is sent.
  ui_.OnModal([](TCustomForm& dialog) { dialog.SetModalResult(mrCancel); });
  Press(form, u"btnUserButton7");
  EXPECT_TRUE(sent.empty());

  const std::filesystem::path act = folder_ / "акт.txt";
  ui_.ChooseFile(rtl::Utf8ToString(act.string()));
  ui_.OnModal([](TCustomForm& dialog) {
    auto* reason = dynamic_cast<TcxTextEdit*>(dialog.FindComponent(u"edtREASON"));
    auto* days = dynamic_cast<TcxSpinEdit*>(dialog.FindComponent(u"spnDAYS"));
    auto* status = dynamic_cast<TcxLookupComboBox*>(dialog.FindComponent(u"dleSTATUS"));
    ASSERT_TRUE(reason != nullptr && days != nullptr && status != nullptr);
    reason->SetText(u"Выплата произведена");
    days->SetValue(12);
    status->SetEditValue(4.0);
    auto* ok = dynamic_cast<TcxButton*>(dialog.FindComponent(u"btnSave"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->Caption(), u"OK");
    ok->Click();
  });
  Press(form, u"btnUserButton7");
  ASSERT_EQ(sent.size(), 1u);
  AnsiString text = sent[0];
  TPacker request(&text);
  std::map<String, String> parameters;
  for (int n = 1; request.Exists(u"Parameter" + IntToStr(n) + u".Name"); ++n)
    parameters[request.GetString(u"Parameter" + IntToStr(n) + u".Name")] = request.GetString(u"Parameter" + IntToStr(n) + u".Value");
  EXPECT_EQ(parameters[u"REASON"], u"Выплата произведена");
  EXPECT_EQ(parameters[u"DAYS"], u"12");
  EXPECT_EQ(parameters[u"STATUS"], u"4");
  EXPECT_EQ(request.GetDouble(u"CallButtonTriggerID"), 7);
  EXPECT_EQ(ChosenRows(sent[0]), (std::map<double, bool>{{3001, true}}));
  // The double took the focused case: its act, saved where the user said.
  ASSERT_EQ(ui_.FileDialogs().size(), 1u);
  EXPECT_EQ(ui_.FileDialogs()[0].FileName, u"Акт закрытия случая.txt");
  std::ifstream in(act, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rtl::AnsiToString(bytes), u"Акт закрытия страхового случая 3001.\r\n");
  // Closed as from the case's form: stored with the chosen status, said, and shown in the list.
  EXPECT_EQ(Count("SELECT CASE_STATUS_ID FROM INSURANCE_CASES WHERE CASE_ID = 3001"), 4);
  ASSERT_FALSE(ui_.Texts().empty());
  EXPECT_EQ(ui_.Texts().back(), u"Страховой случай закрыт со статусом «Отказано».");
  ASSERT_TRUE(Rows(form)->Locate(u"CASE_ID", 3001.0, TLocateOptions()));
  EXPECT_EQ(Rows(form)->FieldByName(u"CASE_STATUS_ID")->AsFloat(), 4);
}

}  // namespace
