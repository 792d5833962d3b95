// The reports an administrator stores for a table, printed from the print button of a contract form
// or a browse window of contracts, over real Ice against the demo database.

#include "PrintingFixture.h"

#include "Platform/Cx/cxEditors.h"
#include "Platform/Report/XlsConvert.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Vcl/Menus.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Text/PrivateTemp.h"

#include <tuple>

#include "XlsxReadBack.h"

namespace {

using namespace printing_test;

TEST(TableReportConditions, ValuesConvertByTheFieldsDataType) {
  const TDateTime march5 = EncodeDate(2024, 3, 5);
  struct Case {
    const char16_t* text;
    int type;
    Variant expected;
  } cases[] = {
      {u"Иванов", 1, Variant(u"Иванов")},
      {u"", 2, Variant(u"")},
      {u"05.03.2024", 3, Variant::FromDateTime(march5)},
      {u"05/03.2024", 4, Variant::FromDateTime(march5)},  // positions 3 and 6 are not looked at
      {u"45356", 3, Variant::FromDateTime(45356)},
      {u"31.02.2024", 3, Variant(0)},
      {u"", 3, Variant(0)},
      {u"1,5", 6, Variant(1.5)},
      {u"1.5", 5, Variant(1.5)},
      {u"много", 6, Variant(0)},
      {u"1", 7, Variant(true)},
      {u"0", 7, Variant(false)},
      {u"1,5", 7, Variant(0)},
      {u"1", 8, Variant(0)},
  };
  for (const Case& c : cases) {
    const Variant v = reports::ConditionValueToVariant(c.text, c.type);
    EXPECT_EQ(v.VarType(), c.expected.VarType()) << rtl::StringToUtf8(c.text) << " " << c.type;
    EXPECT_EQ(v.AsString(), c.expected.AsString()) << rtl::StringToUtf8(c.text) << " " << c.type;
  }
}

class TableReports : public PrintingFixture {
 protected:
  // A condition list of one row and a record list of one contract.
  bool Holds(const char* field, int op, const String& value, const Variant& recordValue) {
    TdxMemDataFast conditions(nullptr), records(nullptr);
    for (const auto& [name, type] : {std::pair{u"Table_Field_ID", ftFloat}, std::pair{u"Comparison_Operator_ID", ftFloat},
                                     std::pair{u"Value", ftString}}) {
      TField* f = db::CreateField(type, &conditions);
      f->SetFieldName(name);
      if (type == ftString) f->SetSize(100);
      f->SetDataSet(&conditions);
    }
    conditions.Open();
    conditions.Append();
    conditions.FieldByName(u"Table_Field_ID")->SetAsFloat(GetFieldId(rtl::Utf8ToString(field), demo::kContracts));
    conditions.FieldByName(u"Comparison_Operator_ID")->SetAsFloat(op);
    conditions.FieldByName(u"Value")->SetAsString(value);
    conditions.Post();
    CreateTableFields(&records, demo::kContracts, false, false);
    records.Open();
    records.Append();
    if (!recordValue.IsNull()) records.FieldByName(rtl::Utf8ToString(field))->SetValue(recordValue);
    records.Post();
    return reports::CheckTableReportCondition(&conditions, &records);
  }
  TcxButton* FormPrintButton(TMinder* m) {
    auto* b = new TcxButton(m->CreatedForm());
    b->SetName(u"btnPrintTest");
    return b;
  }
};

TEST_F(TableReports, TheConditionTestByOperator) {
  struct Case {
    const char* field;
    int op;
    const char16_t* value;
    Variant record;
    bool holds;
  } cases[] = {
      {"PREMIUM", 1, u"1000", Variant(1500.0), true},
      {"PREMIUM", 1, u"1000", Variant(1000.0), false},
      {"PREMIUM", 2, u"1000", Variant(999.0), true},
      {"PREMIUM", 3, u"1000", Variant(1000.0), true},
      {"PREMIUM", 4, u"1000", Variant(1000.5), false},
      {"PREMIUM", 5, u"1,5", Variant(1.5), true},
      {"PREMIUM", 5, u"1.5", Variant(1.5), true},
      {"PREMIUM", 6, u"1.5", Variant(1.5), false},
      {"PREMIUM", 7, u"1.5", Variant(1.5), false},  // no such operator
      // An empty field against a value: only ≥, ≤ and ≠ hold.
      {"PREMIUM", 1, u"1000", Variant(Null), false},
      {"PREMIUM", 2, u"1000", Variant(Null), false},
      {"PREMIUM", 3, u"1000", Variant(Null), true},
      {"PREMIUM", 4, u"1000", Variant(Null), true},
      {"PREMIUM", 5, u"1000", Variant(Null), false},
      {"PREMIUM", 6, u"1000", Variant(Null), true},
      {"SIGN_DATE", 5, u"05.03.2024", Variant::FromDateTime(EncodeDate(2024, 3, 5)), true},
      {"SIGN_DATE", 1, u"05.03.2024", Variant::FromDateTime(EncodeDate(2024, 4, 3)), true},
      {"SIGN_DATE", 2, u"05.03.2024", Variant::FromDateTime(EncodeDate(2024, 3, 4)), true},
      {"CONTRACT_NUMBER", 5, u"ДС-1", Variant(u"ДС-1"), true},
      {"CONTRACT_NUMBER", 6, u"ДС-1", Variant(u"ДС-2"), true},
      {"ACTIVE_BOOL", 5, u"1", Variant(true), true},
      {"ACTIVE_BOOL", 5, u"1", Variant(false), false},
      {"ACTIVE_BOOL", 6, u"0", Variant(true), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Holds(c.field, c.op, c.value, c.record), c.holds) << c.field << " " << c.op << " " << rtl::StringToUtf8(c.value);
}

TEST_F(TableReports, ArchiveModeStampAndWhatABodyIsWrittenAs) {
  EXPECT_EQ(reports::TableReportArchiveMode(u"save", true), 1);
  EXPECT_EQ(reports::TableReportArchiveMode(u"SAVE", true), 1);
  EXPECT_EQ(reports::TableReportArchiveMode(u"ASK", true), 2);
  EXPECT_EQ(reports::TableReportArchiveMode(u"никогда", true), 2);
  EXPECT_EQ(reports::TableReportArchiveMode(u"SAVE", false), 2);
  const TDateTime at = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
  // Year, month, day: names sort by the moment.
  EXPECT_EQ(reports::TableReportFileName(u"/tmp/x", at, u".fr3"), u"/tmp/x/20240305140709045.fr3");
  struct Case {
    const char16_t* file;
    const char* body;
    const char16_t* extension;
  } cases[] = {
      {u"polis.fr3", "PK\x03\x04", u".fr3"},  {u"POLIS.XLS", "<x/>", u".xls"},      {u"a.Xlsx", "", u".xlsx"},
      {u"", "PK\x03\x04rest", u".xlsx"},      {u"polis", "\xD0\xCF\x11\xE0", u".xls"}, {u"x.doc", "<xml/>", u".fr3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reports::TableReportExtension(c.file, RawByteString(c.body)),
              c.extension)
        << rtl::StringToUtf8(c.file);
}

TEST_F(TableReports, OneReportAndNoPrintButtonPrintsAtOnceWithTheFormsUnsavedValues) {
  OnlyPolicyReport();
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  m->State().UserButtons.clear();
  auto* number = dynamic_cast<TcxTextEdit*>(m->Owner()->FindComponent(u"edtCONTRACT_NUMBER"));
  number->SetEditValue(u"ДС-ПРАВКА");
  // While the preview shows, the body is under the stamp's name in the user's own folder, closed to
  // others; the shared temporary folder never sees it.
  namespace fs = std::filesystem;
  std::vector<std::pair<fs::path, fs::perms>> working;
  fs::perms folder = fs::perms::unknown;
  ui_.OnModal([&](TCustomForm& modal) {
    folder = fs::status(folder_ / "temp").permissions();
    for (const auto& entry : fs::directory_iterator(folder_ / "temp")) working.emplace_back(entry.path(), entry.status().permissions());
    auto* preview = dynamic_cast<TfrxPreviewForm*>(&modal);
    previews_.push_back(preview != nullptr && preview->View->Document() != nullptr ? PagesText(*preview->View->Document())
                                                                                   : u"<" + modal.ClassName() + u">");
    modal.SetModalResult(mrCancel);
  });
  reports::ShowTableReports(*m, FormPrintButton(m));
  ASSERT_EQ(previews_.size(), 1u) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts()[0]));
  EXPECT_NE(previews_[0].find(u"Страховой полис № ДС-ПРАВКА"), String::npos);
  const String address = rtl::Utf8ToString(Text("SELECT ADDRESS FROM CLIENTS WHERE CLIENT_ID = 1001"));
  EXPECT_NE(previews_[0].find(address), String::npos) << "the client's address";
  EXPECT_EQ(m->State().CurrentTableReportID, 1);
  EXPECT_EQ(folder, fs::perms::owner_all);
  ASSERT_EQ(working.size(), 1u);
  EXPECT_EQ(working[0].first.extension(), ".fr3");
  EXPECT_EQ(working[0].first.stem().string().size(), 17u);
  EXPECT_EQ(working[0].second & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  // Gone once the preview is closed.
  EXPECT_TRUE(fs::is_empty(folder_ / "temp"));
  EXPECT_TRUE(fs::is_empty(folder_ / "tmp"));
}

TEST_F(TableReports, TheFormsEditedValuesDecideTheConditions) {
  OnlyPolicyReport();
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  m->State().UserButtons.clear();
  auto* active = dynamic_cast<TcxCheckBox*>(m->Owner()->FindComponent(u"chkACTIVE_BOOL"));
  ASSERT_NE(active, nullptr);
  active->SetChecked(false);  // not saved; the policy wants an active contract
  reports::ShowTableReports(*m, FormPrintButton(m));
  EXPECT_EQ(ui_.Texts(), std::vector<String>{reports::kNoMatchingReports});
  EXPECT_TRUE(previews_.empty());
}

TEST_F(TableReports, OneReportAndAPrintTriggerGiveAPopupOfTwoThatASecondPressReplaces) {
  OnlyPolicyReport();
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  // The operator's print trigger, a trigger of another kind and a print trigger hidden by the form.
  m->State().UserButtons.clear();
  for (const auto& [name, trigger, visible] : {std::tuple{u"8", u"print_contract", 1}, std::tuple{u"9", u"check_contract", 1},
                                               std::tuple{u"10", u"PRINT_hidden", 0}}) {
    TUserButton& b = m->State().UserButtons.emplace_back();
    b.Name = name;
    b.Caption = u"ПЕЧАТЬ ПОЛИСА";
    b.TriggerName = trigger;
    b.Visible = visible;
  }
  TcxButton* print = FormPrintButton(m);
  std::vector<std::vector<String>> shown;
  for (int press = 0; press < 2; ++press) {
    ui_.OnPopup([&](TPopupMenu& menu) {
      std::vector<String> items;
      for (int i = 0; i < menu.Items()->Count(); ++i)
        items.push_back(menu.Items()->Items(i)->Name() + u" " + menu.Items()->Items(i)->Caption());
      shown.push_back(items);
    });
    reports::ShowTableReports(*m, print);
  }
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], (std::vector<String>{u"mi1 Полис", u"btnUserButton8 ПЕЧАТЬ ПОЛИСА"}));
  EXPECT_EQ(shown[1], shown[0]);
  int popups = 0;
  for (int i = 0; i < m->CreatedForm()->ComponentCount(); ++i)
    popups += dynamic_cast<TPopupMenu*>(m->CreatedForm()->Components(i)) != nullptr &&
              m->CreatedForm()->Components(i)->Name() == reports::kReportListPopup;
  EXPECT_EQ(popups, 1);
  // The report's item prints it.
  auto* item = dynamic_cast<TMenuItem*>(m->CreatedForm()->FindComponent(u"mi1"));
  ASSERT_NE(item, nullptr);
  ClosePreviews(1);
  item->Click();
  ASSERT_EQ(previews_.size(), 1u);
  EXPECT_NE(previews_[0].find(u"ДС-2024000"), String::npos);
}

TEST_F(TableReports, AReportIsKeptOnlyWhenItsConditionsHoldForEverySelectedRow) {
  OnlyPolicyReport();
  Change("UPDATE CONTRACTS SET ACTIVE_BOOL = 0 WHERE CONTRACT_ID = 2003",
         "UPDATE CONTRACTS SET ACTIVE_BOOL = 1 WHERE CONTRACT_ID = 2003");
  std::unique_ptr<TMinder> m(minder::CreateMinder(nullptr, nullptr));
  m->State().DataModule = dm_.get();
  m->State().TableID = demo::kContracts;
  TContractsWindow w(u"2001,2002,2003");
  w.Select({2001, 2002, 2003}, 2001);
  reports::ShowTableReports(*m, w.Print);
  EXPECT_EQ(ui_.Texts(), std::vector<String>{reports::kNoMatchingReports});

  w.Select({2001, 2002}, 2002);
  ClosePreviews(2);
  reports::ShowTableReports(*m, w.Print);
  ASSERT_EQ(previews_.size(), 2u) << "both active: the policy, once per row";
  EXPECT_NE(previews_[0].find(u"ДС-2024000"), String::npos);
  EXPECT_NE(previews_[1].find(u"ДС-2024007"), String::npos);

  TContractsWindow empty(u"-1");
  reports::ShowTableReports(*m, empty.Print);
  EXPECT_EQ(ui_.Texts().back(), reports::kNoRecordsChosen);
}

TEST_F(TableReports, ATableWithoutReportsSaysSo) {
  std::unique_ptr<TMinder> m(minder::CreateMinder(nullptr, nullptr));
  m->State().DataModule = dm_.get();
  TTableWindow clients(demo::kClients, u"1001");
  auto* grid = new TcxGrid(clients.Form.get());
  grid->SetName(u"grdMain");
  auto* view = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
  grid->Levels()->Add()->SetGridView(view);
  view->DataController()->SetDataSource(clients.Source);
  view->DataController()->CreateAllItems();
  reports::ShowTableReports(*m, clients.Button(u"btnPrint", 1));
  EXPECT_EQ(ui_.Texts(), std::vector<String>{reports::kNoTableReports});
  TForm bare(nullptr);
  auto* print = new TcxButton(&bare);
  print->SetTag(1);
  reports::ShowTableReports(*m, print);
  EXPECT_EQ(ui_.Beeps(), 1) << "a browse window without hook data";
}

TEST_F(TableReports, AServerTemplateReportRunsWithTheArchiveModeOfTheSetting) {
  Change("UPDATE TABLES_REPORTS SET LM_TEMPLATE_ID = 1 WHERE TABLE_REPORT_ID = 1",
         "UPDATE TABLES_REPORTS SET LM_TEMPLATE_ID = NULL WHERE TABLE_REPORT_ID = 1");
  struct Run {
    std::vector<String> Keys;
    int Mode;
    double Table, Template;
  };
  std::vector<Run> runs;
  reports::SetTemplateReportRunner([&](std::unique_ptr<TStringList> keys, int mode, const forms::TReportTarget& to) {
    Run r{{}, mode, to.TableId, to.TemplateId};
    for (int i = 0; i < keys->Count(); ++i) r.Keys.push_back(keys->Strings(i));
    runs.push_back(r);
  });
  std::unique_ptr<TMinder> m(minder::CreateMinder(nullptr, nullptr));
  m->State().DataModule = dm_.get();
  TContractsWindow w(u"2001,2002,2003");
  w.Select({2002, 2003}, 2002);
  // The setting as the start-up loaded it into the data module.
  auto* loaded = dynamic_cast<TDataSet*>(dm_->FindComponent(u"mddirSYSTEM_SETTINGS"));
  ASSERT_NE(loaded, nullptr);
  ASSERT_TRUE(loaded->Locate(u"SYSTEM_SETTING", Variant(u"SAVE_REPORT_TO_ARCHIVE"), TLocateOptions()));
  const char16_t* settings[] = {u"save", u"ASK", u"никогда", nullptr};
  for (const char16_t* value : settings) {
    loaded->Edit();
    if (value != nullptr)
      loaded->FieldByName(u"SYSTEM_SETTING_VALUE")->SetAsString(value);
    else
      loaded->FieldByName(u"SYSTEM_SETTING")->SetAsString(u"SAVE_REPORT_TO_ARCHIVE_OFF");
    loaded->Post();
    reports::PrintTableReport(*m, w.Form.get(), 1);
  }
  loaded->Edit();
  loaded->FieldByName(u"SYSTEM_SETTING")->SetAsString(u"SAVE_REPORT_TO_ARCHIVE");
  loaded->FieldByName(u"SYSTEM_SETTING_VALUE")->SetAsString(u"ASK");
  loaded->Post();
  ASSERT_EQ(runs.size(), 4u) << (ui_.Texts().empty() ? std::string() : rtl::StringToUtf8(ui_.Texts()[0]));
  EXPECT_EQ(runs[0].Mode, 1);
  EXPECT_EQ(runs[1].Mode, 2);
  EXPECT_EQ(runs[2].Mode, 2);
  EXPECT_EQ(runs[3].Mode, 2);
  EXPECT_EQ(runs[0].Keys, (std::vector<String>{u"2002", u"2003"}));
  EXPECT_EQ(runs[0].Table, demo::kContracts);
  EXPECT_EQ(runs[0].Template, 1);

  TMinder* form = OpenContract(2001);
  reports::PrintTableReport(*form, nullptr, 1);
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[4].Keys, std::vector<String>{u"2001"}) << "a form: its own record";
}

TEST_F(TableReports, AWorkbookBodyFillsFromTheFormAndNeverFromABrowseWindow) {
  std::unique_ptr<TMinder> bare(minder::CreateMinder(nullptr, nullptr));
  bare->State().DataModule = dm_.get();
  TContractsWindow w(u"2001");
  w.Select({2001}, 2001);
  reports::PrintTableReport(*bare, w.Form.get(), 3);
  EXPECT_EQ(ui_.Texts(), std::vector<String>{reports::kExcelOnlyFromForm});
  EXPECT_TRUE(previews_.empty());

  TMinder* m = OpenContract(2001);
  const String output = rtl::Utf8ToString((files_ / "polis.xlsx").string());
  ui_.ChooseFile(output);
  reports::PrintTableReport(*m, nullptr, 3);
  EXPECT_TRUE(previews_.empty()) << "never into the print engine";
  EXPECT_TRUE(FileExists(output));
  ASSERT_EQ(shell_.Requests().size(), 1u);
  EXPECT_EQ(shell_.Requests()[0].file, output);
}

// An installation's reports carry Excel 97-2003 bodies.
TEST_F(TableReports, AnOldExcelBodyIsFilledFromTheFormAndOpened) {
  if (xlsx::FindOfficeProgram({}).empty()) GTEST_SKIP() << "LibreOffice is not installed (scripts/install-deps)";
  const char* fixtures = std::getenv("VESK_TEST_FIXTURES");
  std::ifstream in(std::string(fixtures ? fixtures : "tests/fixtures") + "/Reports/policy-formats.xls", std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(body.empty());
  std::string hex;
  for (unsigned char c : body) {
    static const char* const digits = "0123456789ABCDEF";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  Change("CREATE TEMP TABLE kept_body AS SELECT * FROM TABLES_REPORTS WHERE TABLE_REPORT_ID = 3;"
         "UPDATE TABLES_REPORTS SET FILE_NAME = 'polis.XLS', TABLE_REPORT_BODY = X'" + hex + "' WHERE TABLE_REPORT_ID = 3",
         "DELETE FROM TABLES_REPORTS WHERE TABLE_REPORT_ID = 3; INSERT INTO TABLES_REPORTS SELECT * FROM kept_body;"
         "DROP TABLE kept_body");
  TMinder* m = OpenContract(2001);
  const String output = rtl::Utf8ToString((files_ / "polis.xlsx").string());
  ui_.ChooseFile(output);
  reports::PrintTableReport(*m, nullptr, 3);
  ASSERT_TRUE(FileExists(output)) << rtl::StringToUtf8(ui_.Texts().empty() ? String() : ui_.Texts().back());
  const auto cells = xlsx_readback::Read(rtl::StringToUtf8(output));
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  EXPECT_EQ(cells.at("B1").rfind("str|ДС-", 0), 0u) << cells.at("B1");
  EXPECT_EQ(cells.at("B9"), "str|=SUM(B6:B8)|#,##0.00|b");
  ASSERT_EQ(shell_.Requests().size(), 1u);
  EXPECT_EQ(shell_.Requests()[0].file, output);
}

TEST_F(TableReports, ATemplateFileThatCannotBeReplacedIsReportedBusy) {
  OnlyPolicyReport();
  TMinder* m = OpenContract(2001);
  m->State().UserButtons.clear();
  // The stamp's name is a folder with a file inside: deleting it fails.
  const TDateTime at = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
  rtl::ManualClock clock(at);
  rtl::ScopedClock pinned(clock);
  const String name = reports::TableReportFileName(PrivateTempFolder(), at, u".fr3");
  std::filesystem::create_directories(rtl::StringToUtf8(name) + "/x");
  reports::PrintTableReport(*m, nullptr, 1);
  ASSERT_EQ(ui_.Shown().size(), 1u);
  EXPECT_NE(ui_.Shown()[0].Request.Text.find(u"занят другим приложением"), String::npos);
  EXPECT_EQ(ui_.Shown()[0].Request.Caption, u"Ограничение");
  EXPECT_TRUE(previews_.empty());
}

}  // namespace

namespace {

// The operator prints the policy of a contract, over Ice against the double, which notes every
// refusal of a right.
TEST_F(TableReports, TheOperatorPrintsThePolicyOfAContractWithoutARefusal) {
  LogOnAs(u"ivanova");
  OnlyPolicyReport();
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  m->State().UserButtons.clear();
  Demo().double_->ClearRequests();
  ClosePreviews(1);
  reports::ShowTableReports(*m, FormPrintButton(m));
  ASSERT_EQ(previews_.size(), 1u) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts()[0]));
  EXPECT_NE(previews_[0].find(u"ДС-2024000"), String::npos);
  EXPECT_EQ(Demo().double_->Refusals(), std::vector<std::string>{});
  EXPECT_EQ(ui_.Texts(), std::vector<String>{});
}

// A stored report that inherits the policy from a base kept on the server under its file name
// (stored for another table, in another letter case) prints the base with what it changes and adds,
// over Ice against the double; one whose base the server does not have is refused by name.
TEST_F(TableReports, AnInheritedReportTakesItsParentFromTheServerByFileName) {
  OnlyPolicyReport();
  Change("INSERT INTO TABLES_REPORTS SELECT 90, " + std::to_string(demo::kClients) +
             ", 'Бланк полиса', 'Polis-Base.FR3', NULL, TABLE_REPORT_BODY FROM TABLES_REPORTS WHERE TABLE_REPORT_ID = 1;"
             "CREATE TEMP TABLE kept_policy AS SELECT TABLE_REPORT_BODY FROM TABLES_REPORTS WHERE TABLE_REPORT_ID = 1",
         "DELETE FROM TABLES_REPORTS WHERE TABLE_REPORT_ID = 90;"
         "UPDATE TABLES_REPORTS SET TABLE_REPORT_BODY = (SELECT TABLE_REPORT_BODY FROM kept_policy) WHERE TABLE_REPORT_ID = 1;"
         "DROP TABLE kept_policy");
  const auto setBody = [&](const std::string& parent) {
    const std::string child =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><inherited ParentReport=\"" + parent +
        "\"><inherited Name=\"Page1\"><inherited Name=\"Title\">"
        "<inherited Name=\"Caption\" Text=\"Полис по образцу № [dsCurrentForm.&#34;CONTRACT_NUMBER&#34;]\"/>"
        "<TfrxMemoView Name=\"Copy\" Top=\"285\" Width=\"300\" Height=\"16\" Text=\"Копия для страхователя\"/>"
        "</inherited></inherited></inherited>";
    serverdb::Statement update(Demo().db, "UPDATE TABLES_REPORTS SET TABLE_REPORT_BODY = ? WHERE TABLE_REPORT_ID = 1");
    update.BindBlob(1, child).Run();
  };
  setBody("polis-base.fr3");
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  m->State().UserButtons.clear();
  TcxButton* print = FormPrintButton(m);
  ClosePreviews(1);
  reports::ShowTableReports(*m, print);
  ASSERT_EQ(previews_.size(), 1u) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts()[0]));
  EXPECT_NE(previews_[0].find(u"Полис по образцу № ДС-2024000"), String::npos) << rtl::StringToUtf8(previews_[0]);
  EXPECT_NE(previews_[0].find(u"Копия для страхователя"), String::npos);
  EXPECT_NE(previews_[0].find(u"Страхователь:"), String::npos) << "the base's own objects";
  EXPECT_EQ(previews_[0].find(u"Страховой полис №"), String::npos);

  setBody("Нет такого.fr3");
  const std::size_t told = ui_.Texts().size();
  reports::TMinderReports().ShowTableReports(*m, print);  // as the print button reaches it
  EXPECT_EQ(previews_.size(), 1u);
  ASSERT_GT(ui_.Texts().size(), told);
  EXPECT_NE(ui_.Texts().back().find(u"родительский шаблон «Нет такого.fr3» не найден"), String::npos)
      << rtl::StringToUtf8(ui_.Texts().back());
}

}  // namespace
