// Starting a report over real Ice against the double on its demo database: the rights check, the
// parameter dialog and its editors, the values it collects and keeps, presets, lookups and quick search.

#include "Utils/Text/PrivateTemp.h"
#include "../Minder/MinderFixture.h"
#include "EveryTypeTemplate.h"

#include "Forms/Systemtriggercommandmanager.h"
#include "Lumar/ClientStoreLumar.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Vcl/Menus.h"
#include "Platform/Vcl/Metrics.h"
#include "Reports/GetReportParameters.h"
#include "Reports/LM.h"
#include "Utils/Text/TextUtils.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

namespace {

using namespace minder_test;

// Drives GenerateReport as the program does and looks at the dialog it docks in pnlFrms, with a
// stub in place of the step that would run the report. A test opens a template, finds the editors
// by component name, sets them, then presses the run button or collects the values directly. A
// pressed run lands in runs and texts, messages to the user are read from ui_, and calls to the
// server are counted by the base fixture. The layout file carries values from one opening of the
// dialog to the next, so several tests close a dialog and open it again to see what was kept. The
// two ReportSql tests at the top need none of this and check the text and packet building alone.
class ReportRun : public MinderFixture {
 protected:
  void SetUp() override {
    // The base comes first: AttachLumar uses manager_ and the host is pnlFrms, both of which
    // belong to MinderFixture.
    MinderFixture::SetUp();
    AddEveryTypeTemplate(Demo().db);
    AttachLumar();
    reports::SetReportHost(pnlFrms);
    // Stands in for the real run, so a press of the run button sends no report request and leaves
    // the dialog open; tests that go on to another dialog close it themselves. The values and the
    // summary are copied here and can still be read after the dialog has gone.
    SetReportRunner([this](TfrmGetReportParameters& dialog, const TParametersValues& values) {
      runs.push_back(values);
      texts.push_back(dialog.ParametersText);
    });
  }
  void TearDown() override {
    // The runner captured this fixture, so it is taken out before anything of the fixture goes.
    // The host is cleared while pnlFrms still exists, and the Lumar instance is released after the
    // base has torn down.
    SetReportRunner({});
    reports::SetReportHost(nullptr);
    MinderFixture::TearDown();
    TClientStoreLumar::ReleaseInstance();
  }
  void AttachLumar() {
    // The callback reads session_ at the time it is called, not when the client is made, so the
    // header carries whatever session the fixture holds by then.
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto lumar = TClientStoreLumar::Create(&info_, &crypto_, TReLogonEvent(), header);
    lumar->attach(manager_.get());
    lumar->activate(manager_.get());
  }
  void LogOnAs(const String& user) {
    // The old client is released before the logon and a new one is attached after it, so that the
    // calls which follow go out through a client made for the new user.
    TClientStoreLumar::ReleaseInstance();
    MinderFixture::LogOnAs(user);
    AttachLumar();
  }

  // Starts a report and returns its dialog. The windows are searched from the last to the first,
  // so the newest dialog wins; null means that no parameter dialog is docked at all. A test that
  // opens a second dialog should close the first and process messages before it does, or it may be
  // handed the old one.
  TfrmGetReportParameters* Open(double templateId, const String& preset = String(), double tableId = 0,
                                TStringList* keys = nullptr) {
    // Ownership of keys passes to GenerateReport here, so the caller gives a list made with new
    // and does not delete it.
    GenerateReport(std::unique_ptr<TStringList>(keys), 0, String(), preset,
                   {.TemplateId = templateId, .TableId = tableId});
    for (int i = WindowsMan->Count() - 1; i >= 0; --i)
      if (auto* d = dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(i)->Form)) return d;
    return nullptr;
  }
  template <class T>
  static T* Editor(TComponent* dialog, const String& name) {
    // Null stands both for a component that is missing and for one of another class. Editor names
    // join a prefix for the kind of editor with the parameter's name, as in this_sedt_Quelm_CNT
    // for CNT; a period has two, with beg and end in the prefix.
    return dynamic_cast<T*>(dialog->FindComponent(name));
  }
  TMemIniFile* Ini() { return GetLayoutIniFile(); }
  // The layout file as it is on disk.
  String OnDisk(const String& section, const String& key) {
    TMemIniFile file(Ini()->FileName());
    return file.ReadString(section, key, u"<none>");
  }

  // One entry for each run since the start of the test or the last clear, in the order they ran. A
  // test that clears this list leaves texts as it is, so the indexes of the two match only until
  // then.
  std::vector<TParametersValues> runs;
  std::vector<String> texts;
};

// A whole number of days, so a time of day is simply added to it, and Day(2024, 3, 31) + 1 - 1.0 /
// 86400 is 31.03.2024 23:59:59.
TDateTime Day(int y, int m, int d) { return EncodeDate(y, m, d); }

// ---- SQL texts -------------------------------------------------------------------------------

TEST(ReportSql, TestTextsAndLiterals) {
  // The parameter table is built by hand with just the two columns MakeTestSQL is given here: the
  // name and the type number. The size is set for the string column only.
  TdxMemData parameters;
  for (const auto& [n, t] : {std::pair{u"Parameter_Name", ftString}, std::pair{u"Parameter_Type", ftInteger}}) {
    TField* f = db::CreateField(t, &parameters);
    f->SetFieldName(n);
    if (t == ftString) f->SetSize(50);
    f->SetDataSet(&parameters);
  }
  parameters.Open();
  auto add = [&](const char16_t* name, int type) {
    parameters.Append();
    parameters.FieldByName(u"Parameter_Name")->SetAsString(name);
    parameters.FieldByName(u"Parameter_Type")->SetAsInteger(type);
    parameters.Post();
  };
  add(u"D1", 0);
  add(u"P", 4);
  add(u"S", 6);
  add(u"F", 7);
  add(u"DT", 2);
  // Whatever the user's settings, the literal keeps its form.
  const TFormatSettings saved = FormatSettings;
  FormatSettings.ShortDateFormat = u"yyyy/MM/dd";
  FormatSettings.DateSeparator = u'/';
  // Only the length can be compared, because the clock moves between runs. The settings are put
  // back before the assertion, since a failed ASSERT leaves the test at once and would otherwise
  // leave the changed format behind for the tests after it.
  const String now = DateTimeToSQLLiteral(Now());
  FormatSettings = saved;
  ASSERT_EQ(now.size(), String(u"TO_DATE('05.03.2024 14:07:09','dd.mm.yyyy hh24:mi:ss')").size()) << rtl::StringToUtf8(now);
  // Names match whole and in any case: with D1 known, :d1 becomes 0 while :D10 and :D1_BEG stay.
  // An upper-case WHERE gets "1 = 2 AND" after it and a lower-case one does not. A block with
  // declare is not wrapped but gets a return after its begin; a bare begin block is wrapped like a
  // query. An empty expected text marks the period case, whose literals hold the current time and
  // so are checked piece by piece below.
  struct Case {
    const char16_t* sql;
    String expected;
  } cases[] = {
      {u"select * from t where a = :D1 and b = :d1 and c = :D10 and d = :D1_BEG",
       u"SELECT * FROM (select * from t where a = 0 and b = 0 and c = :D10 and d = :D1_BEG) WHERE 1=2 "},
      {u"select a from t WHERE x = :S and y = :F", u"SELECT * FROM (select a from t WHERE 1 = 2 AND x = ' ' and y = 1) WHERE 1=2 "},
      {u"select f(a) from t where p between :P_BEG and :P_END and q = :P", String()},
      {u"declare x number; begin select 1 into x from dual; end;", u"declare x number; begin return; select 1 into x from dual; end;"},
      {u"begin null; end;", u"SELECT * FROM (begin null; end;) WHERE 1=2 "},
      {u"a\r\nb", u"SELECT * FROM (a \r  \n b) WHERE 1=2 "},
      // Letters of any alphabet stay as typed: the text never passes through a code page.
      {u"select 'Әбілқасым ғұңөүһ' as Аты from t where s = :S",
       u"SELECT * FROM (select 'Әбілқасым ғұңөүһ' as Аты from t where s = ' ') WHERE 1=2 "},
  };
  for (const Case& c : cases) {
    const String got = MakeTestSQL(c.sql, &parameters);
    if (!c.expected.empty()) {
      EXPECT_EQ(got, c.expected) << rtl::StringToUtf8(c.sql);
      continue;
    }
    // A period: both ends became literals, a bare :P stays, every parenthesis is spread.
    EXPECT_EQ(StrFind(got, u":P_BEG", 0, true), -1);
    EXPECT_EQ(StrFind(got, u":P_END", 0, true), -1);
    // The bracket stands right after :P because it belongs to the outer SELECT, which is added
    // after the inner text has been spread.
    EXPECT_GE(StrFind(got, u"q = :P)", 0, false), 0) << rtl::StringToUtf8(got);
    EXPECT_GE(StrFind(got, u"f ( a ) ", 0, false), 0);
  }
  // An upper-case WHERE with a date: the literal's parentheses are spread like the others'.
  const String dated = MakeTestSQL(u"select 1 from t WHERE d = :DT", &parameters);
  // The moment inside the literal changes from run to run, so the text is checked by its start and
  // its end. Of the two closing brackets at the end, the first closes TO_DATE and the second the
  // outer SELECT.
  EXPECT_EQ(dated.rfind(u"SELECT * FROM (select 1 from t WHERE 1 = 2 AND d = TO_DATE ( '", 0), 0u) << rtl::StringToUtf8(dated);
  EXPECT_NE(dated.find(u"','dd.mm.yyyy hh24:mi:ss' ) ) WHERE 1=2 "), String::npos) << rtl::StringToUtf8(dated);
  // A zero date counts as no date and gives NULL, not the day from which TDateTime counts.
  EXPECT_EQ(DateTimeToSQLLiteral(0), u"NULL");
  EXPECT_EQ(DateTimeToSQLLiteral(Day(2024, 3, 5) + EncodeTime(14, 7, 9, 0)),
            u"TO_DATE('05.03.2024 14:07:09','dd.mm.yyyy hh24:mi:ss')");
}

TEST(ReportSql, PacketOfEveryType) {
  TParametersValues values;
  auto add = [&](int type, Variant v, Variant v2 = Variant()) {
    // The id and the name are made from the type, so a mix-up shows at once: type 4 must come back
    // as id 104 and name N4.
    ParameterValue p;
    p.ParameterID = 100 + type;
    p.Name = "N" + std::to_string(type);
    p.Type = type;
    p.Value = std::move(v);
    p.Value2 = std::move(v2);
    values.push_back(p);
  };
  add(4, Variant::FromDateTime(Day(2024, 3, 1)), Variant::FromDateTime(Day(2024, 3, 31) + 1 - 1.0 / 86400));
  add(6, String(u"текст"));
  add(0, 7);
  add(1, 12.5);
  add(7, 1);
  add(8, 3.0, String(u"КАСКО"));
  add(9, 1);
  AnsiString text;
  TPacker packet(&text);
  TfrmGetReportParameters::PackParameterValues(packet, values);
  // Keys are numbered by the place in the list, not by the type: type 6 was added second, so its
  // value is under Parameter1Beg.
  EXPECT_EQ(packet.GetString(u"Parameter0"), u"N4");
  EXPECT_EQ(packet.GetInteger(u"Parameter0Type"), 4);
  EXPECT_EQ(packet.GetDouble(u"Parameter0ParameterID"), 104);
  EXPECT_EQ(packet.GetType(u"Parameter0Beg"), utils::kPackerDateTime);
  EXPECT_DOUBLE_EQ(packet.GetDouble(u"Parameter0End"), Day(2024, 3, 31) + 1 - 1.0 / 86400);
  EXPECT_EQ(packet.GetString(u"Parameter1Beg"), u"текст");
  // A parameter with a single value writes no End, so the receiver can tell it from a period.
  EXPECT_FALSE(packet.Exists(u"Parameter1End"));
  // The parameter's type decides how the number is stored: type 0 goes as an integer and type 1 as
  // a double.
  EXPECT_EQ(packet.GetType(u"Parameter2Beg"), utils::kPackerInteger);
  EXPECT_EQ(packet.GetInteger(u"Parameter2Beg"), 7);
  EXPECT_EQ(packet.GetType(u"Parameter3Beg"), utils::kPackerDouble);
  EXPECT_DOUBLE_EQ(packet.GetDouble(u"Parameter3Beg"), 12.5);
  EXPECT_EQ(packet.GetInteger(u"Parameter4Beg"), 1);
  EXPECT_DOUBLE_EQ(packet.GetDouble(u"Parameter5Beg"), 3);
  // Type 9 is announced by its type but carries no value, even though one was set.
  EXPECT_TRUE(packet.Exists(u"Parameter6Type"));
  EXPECT_FALSE(packet.Exists(u"Parameter6Beg"));
}

// ---- the dialog over Ice -----------------------------------------------------------------------

TEST_F(ReportRun, UserWithoutRightGetsOnlyTheWarning) {
  LogOnAs(u"sidorov");
  // The refusal comes before anything is docked, so there is no dialog to find and the warning is
  // the one message shown.
  EXPECT_EQ(Open(1), nullptr);
  ASSERT_EQ(ui_.Shown().size(), 1u);
  EXPECT_EQ(ui_.Shown()[0].Request.Text, u"Нет прав на доступ к отчету.");
  EXPECT_EQ(ui_.Shown()[0].Request.Caption, u"Внимание");
}

TEST_F(ReportRun, DemoRegisterFilledRunAndShownAgain) {
  TfrmGetReportParameters* d = Open(1);
  ASSERT_NE(d, nullptr) << (ui_.Shown().empty() ? std::string() : rtl::StringToUtf8(ui_.Shown()[0].Request.Text));
  EXPECT_EQ(d->Name(), u"frmGetReportParametersDynamic");
  EXPECT_EQ(d->Caption(), u"Запрос параметров отчета");
  EXPECT_EQ(d->Parent(), pnlFrms);
  EXPECT_EQ(d->lblReportTitle->Caption(), u"Реестр договоров за период");
  // The period comes from its default query: the first and the last signing date of the demo.
  auto* beg = Editor<TcxDateEdit>(d, u"this_dedt_beg_Quelm_PERIOD");
  auto* end = Editor<TcxDateEdit>(d, u"this_dedt_end_Quelm_PERIOD");
  ASSERT_NE(beg, nullptr);
  ASSERT_NE(end, nullptr);
  EXPECT_LT(beg->Date(), end->Date());
  auto* product = Editor<TcxLookupComboBox>(d, u"this_ledt_Quelm_PRODUCT");
  auto* format = Editor<TcxLookupComboBox>(d, u"this_ledt_Quelm_Report_Export_Format");
  ASSERT_NE(product, nullptr);
  ASSERT_NE(format, nullptr);
  EXPECT_GT(product->Properties()->ListRecordCount(), 1);
  EXPECT_EQ(format->Properties()->ListRecordCount(), 7);
  beg->SetDate(Day(2024, 3, 1));
  end->SetDate(Day(2024, 3, 31));
  // The second row of the list, which the count above has shown to exist. Key 7 of the formats is
  // the one whose caption is PDF, as the collected Value2 shows below.
  product->SetEditValue(product->Properties()->GetListRecordKey(1));
  format->SetEditValue(7);
  // Kept now because the text is needed for the summary and again after this dialog has been
  // closed.
  const String productText = product->Text();
  d->btnRunReport->Click();
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].size(), 3u);
  EXPECT_DOUBLE_EQ(runs[0][0].Value.AsDouble(), Day(2024, 3, 1));
  // The user picks the last day, and the run gets its last second, 31.03.2024 23:59:59, so
  // contracts of that day are still inside the period. The summary goes on showing the plain
  // dates.
  EXPECT_DOUBLE_EQ(runs[0][0].Value2.AsDouble(), Day(2024, 3, 31) + 1 - 1.0 / 86400);
  EXPECT_EQ(runs[0][2].Value2.AsString(), u"PDF");
  EXPECT_EQ(texts[0], u"Период: 01.03.2024 - 31.03.2024; Вид страхования: " + productText + u"; Формат отчета: PDF; ");
  // The double answers the period's query with the values the dialog sends.
  {
    // The stub runner asks the server for nothing, so the test packs the collected values and
    // sends the query itself.
    AnsiString text;
    TPacker packet(&text);
    TfrmGetReportParameters::PackParameterValues(packet, runs[0]);
    TdxMemData rows;
    ASSERT_TRUE(TClientStoreLumar::Instance()->GetQueryResult(1, 1, &rows, nullptr, &packet));
    for (rows.First(); !rows.Eof(); rows.Next()) EXPECT_EQ(rows.FieldByName(u"PRODUCT")->AsString(), Trim(productText));
    // Over the whole demo period and any product, every contract.
    TParametersValues wide = runs[0];
    // The values stand in the template's order: 0 is the period, 1 the product and 2 the format. A
    // product key of 0 puts no limit on the product.
    wide[0].Value = Variant::FromDateTime(Day(2000, 1, 1));
    wide[0].Value2 = Variant::FromDateTime(Day(2030, 1, 1));
    wide[1].Value = 0;
    AnsiString all;
    TPacker allPacket(&all);
    TfrmGetReportParameters::PackParameterValues(allPacket, wide);
    TdxMemData every;
    ASSERT_TRUE(TClientStoreLumar::Instance()->GetQueryResult(1, 1, &every, nullptr, &allPacket));
    serverdb::Statement count(Demo().db, "SELECT COUNT(*) FROM CONTRACTS");
    ASSERT_TRUE(count.Step());
    EXPECT_EQ(every.RecordCount(), count.Int64(0));
  }
  d->btnCloseClick(nullptr);
  Application->ProcessMessages();
  // Without its default query the period comes back from the file, as does everything else.
  Demo().db.Exec("UPDATE LM_TEMPLATE_PARAMETERS SET DEFAULT_VALUE = 'SELECT NO_SUCH_COLUMN FROM CONTRACTS' WHERE LM_TEMPLATE_PARAMETER_ID = 1");
  TfrmGetReportParameters* again = Open(1);
  Demo().db.Exec("UPDATE LM_TEMPLATE_PARAMETERS SET DEFAULT_VALUE = NULL WHERE LM_TEMPLATE_PARAMETER_ID = 1");
  ASSERT_NE(again, nullptr);
  EXPECT_DOUBLE_EQ(Editor<TcxDateEdit>(again, u"this_dedt_beg_Quelm_PERIOD")->Date(), Day(2024, 3, 1));
  EXPECT_DOUBLE_EQ(Editor<TcxDateEdit>(again, u"this_dedt_end_Quelm_PERIOD")->Date(), Day(2024, 3, 31));
  EXPECT_EQ(Editor<TcxLookupComboBox>(again, u"this_ledt_Quelm_Report_Export_Format")->EditValue().AsDouble(), 7);
  EXPECT_EQ(Editor<TcxLookupComboBox>(again, u"this_ledt_Quelm_PRODUCT")->Text(), productText);
}


// The value of a collected parameter by name.
const ParameterValue* ValueOf(const TParametersValues& values, const char* name) {
  // Names are compared exactly and the first match wins. The pointer leads into the given vector
  // and is good only until that vector changes; null means the parameter was not collected.
  for (const ParameterValue& v : values)
    if (v.Name == name) return &v;
  return nullptr;
}

TEST_F(ReportRun, EveryTypeCollectedKeptAndShownAgain) {
  TfrmGetReportParameters* d = Open(kEveryType);
  ASSERT_NE(d, nullptr) << (ui_.Shown().empty() ? std::string() : rtl::StringToUtf8(ui_.Shown()[0].Request.Text));
  // A list of several shown columns builds; the caption labels the first.
  auto* q = Editor<TcxLookupComboBox>(d, u"this_ledt_Quelm_QPRODUCT");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Properties()->ListFieldNames(), u"PRODUCT;PRODUCT_ID");
  EXPECT_EQ(q->Properties()->ListSource()->DataSet()->FieldByName(u"PRODUCT")->DisplayLabel(), u"Продукт из запроса");
  Editor<TcxSpinEdit>(d, u"this_sedt_Quelm_CNT")->SetValue(5);
  Editor<TcxCurrencyEdit>(d, u"this_cedt_Quelm_SUM")->SetValue(12.5);
  Editor<TcxDateEdit>(d, u"this_dedt_Quelm_DATE")->SetDate(Day(2024, 2, 1));
  Editor<TcxDateEdit>(d, u"this_dedt_Quelm_MOMENT")->SetDate(Day(2024, 2, 2));
  // The time is emptied on purpose: a moment with a date and no time is collected as the start of
  // that day, Day(2024, 2, 2).
  Editor<TcxTimeEdit>(d, u"this_tedt_Quelm_MOMENT")->SetEditValue(Variant(Null));
  Editor<TcxDateEdit>(d, u"this_dedt_beg_Quelm_PERIOD")->SetDate(Day(2024, 3, 1));
  Editor<TcxDateEdit>(d, u"this_dedt_end_Quelm_PERIOD")->SetDate(Day(2024, 3, 31));
  Editor<TcxDateEdit>(d, u"this_dedt_beg_Quelm_SPAN")->SetDate(Day(2024, 4, 1));
  Editor<TcxTimeEdit>(d, u"this_tedt_beg_Quelm_SPAN")->SetTime(EncodeTime(8, 30, 0, 0));
  Editor<TcxDateEdit>(d, u"this_dedt_end_Quelm_SPAN")->SetDate(Day(2024, 4, 2));
  Editor<TcxTimeEdit>(d, u"this_tedt_end_Quelm_SPAN")->SetTime(EncodeTime(17, 0, 0, 0));
  Editor<TcxTextEdit>(d, u"this_edt_Quelm_NOTE")->SetText(u"срочно");
  Editor<TcxCheckBox>(d, u"this_chedt_Quelm_ACTIVE")->SetChecked(true);
  q->SetEditValue(q->Properties()->GetListRecordKey(0));
  TParametersValues values;
  // Collected twice into the same vector to show that a collection starts the summary afresh and
  // does not add to the one before. ValueOf takes the first match, so the summary is what would
  // give a repeat away.
  d->CollectParameterValues(values);
  d->CollectParameterValues(values);
  struct Case {
    const char* name;
    double value;
    // Null leaves Value2 unchecked; an empty string demands that the caption is empty, as it is
    // for a lookup or picker with nothing chosen.
    const char16_t* value2;
  } cases[] = {
      {"CNT", 5, nullptr},
      {"SUM", 12.5, nullptr},
      {"DATE", Day(2024, 2, 1), nullptr},
      {"MOMENT", Day(2024, 2, 2), nullptr},
      {"PERIOD", Day(2024, 3, 1), nullptr},
      {"SPAN", Day(2024, 4, 1) + EncodeTime(8, 30, 0, 0), nullptr},
      {"ACTIVE", 1, nullptr},
      {"PRODUCT", 0, u""},
      {"CLIENT", 0, u""},
      {"PICKDIR", 0, u""},
      {"SKIP", 0, nullptr},
  };
  for (const Case& c : cases) {
    const ParameterValue* v = ValueOf(values, c.name);
    ASSERT_NE(v, nullptr) << c.name;
    // The tolerance is in days for the dates: 1e-6 of a day is under a tenth of a second, enough
    // for the rounding of date plus time.
    EXPECT_NEAR(v->Value.AsDouble(), c.value, 1e-6) << c.name;
    if (c.value2 != nullptr) { EXPECT_EQ(v->Value2.AsString(), c.value2) << c.name; }
  }
  // A period of plain dates is stretched to the last second of its end day, while one with times
  // ends exactly at the time given, here 17:00.
  EXPECT_NEAR(ValueOf(values, "PERIOD")->Value2.AsDouble(), Day(2024, 3, 31) + 1 - 1.0 / 86400, 1e-9);
  EXPECT_NEAR(ValueOf(values, "SPAN")->Value2.AsDouble(), Day(2024, 4, 2) + EncodeTime(17, 0, 0, 0), 1e-6);
  // The editor turns what is put into it to upper case, so the value collected and later stored is
  // not the text as it was set.
  EXPECT_EQ(ValueOf(values, "NOTE")->Value.AsString(), u"СРОЧНО");
  // The second collection's summary only.
  EXPECT_EQ(StrFind(d->ParametersText, u"Количество", 1, false), -1);
  EXPECT_NE(d->ParametersText.find(u"Период: 01.03.2024 - 31.03.2024; "), String::npos);
  EXPECT_NE(d->ParametersText.find(u"Клиент: (пусто); "), String::npos);
  // Nothing chosen reads differently by the kind of editor: a lookup leaves a blank after the
  // colon, a picker writes "(пусто)".
  EXPECT_NE(d->ParametersText.find(u"Вид страхования: ; "), String::npos);
  EXPECT_NE(d->ParametersText.find(u"Только активные: 1; "), String::npos);
  // An empty end date names the period after its start was stored.
  Editor<TcxDateEdit>(d, u"this_dedt_beg_Quelm_PERIOD")->SetDate(Day(2024, 5, 1));
  Editor<TcxDateEdit>(d, u"this_dedt_end_Quelm_PERIOD")->SetEditValue(Variant(Null));
  // CollectParameterValues stops by throwing at the first bad value. What it stored on the way
  // stays stored, which is why the new start, 01.05.2024, is in the file although the collection
  // failed.
  try {
    d->CollectParameterValues(values);
    ADD_FAILURE() << "an empty date was collected";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Поле \"Период\" не может быть пустым");
  }
  EXPECT_EQ(Ini()->ReadString(u"Report60", u"PERIOD_beg", String()), u"01.05.2024");
  EXPECT_EQ(OnDisk(u"Report60", u"PERIOD_beg"), u"01.05.2024");
  // The end is filled again so that the press below collects everything and writes the full set to
  // the file.
  Editor<TcxDateEdit>(d, u"this_dedt_end_Quelm_PERIOD")->SetDate(Day(2024, 5, 31));
  d->btnRunReport->Click();
  ASSERT_EQ(runs.size(), 1u);
  d->btnCloseClick(nullptr);
  Application->ProcessMessages();
  // The file read again: every kind comes back.
  ResetLayoutIniFile();
  TfrmGetReportParameters* again = Open(kEveryType);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Editor<TcxSpinEdit>(again, u"this_sedt_Quelm_CNT")->Value().AsInteger(), 5);
  EXPECT_DOUBLE_EQ(Editor<TcxCurrencyEdit>(again, u"this_cedt_Quelm_SUM")->Value(), 12.5);
  EXPECT_DOUBLE_EQ(Editor<TcxDateEdit>(again, u"this_dedt_Quelm_DATE")->Date(), Day(2024, 2, 1));
  EXPECT_DOUBLE_EQ(Editor<TcxDateEdit>(again, u"this_dedt_beg_Quelm_PERIOD")->Date(), Day(2024, 5, 1));
  EXPECT_DOUBLE_EQ(Editor<TcxDateEdit>(again, u"this_dedt_end_Quelm_PERIOD")->Date(), Day(2024, 5, 31));
  EXPECT_NEAR(Editor<TcxTimeEdit>(again, u"this_tedt_end_Quelm_SPAN")->Time(), EncodeTime(17, 0, 0, 0), 1e-6);
  EXPECT_EQ(Editor<TcxTextEdit>(again, u"this_edt_Quelm_NOTE")->Text(), u"СРОЧНО");
  EXPECT_TRUE(Editor<TcxCheckBox>(again, u"this_chedt_Quelm_ACTIVE")->Checked());
  EXPECT_FALSE(Editor<TcxLookupComboBox>(again, u"this_ledt_Quelm_QPRODUCT")->IsEditValueNull());
  // Values that do not convert count as nothing stored.
  again->btnCloseClick(nullptr);
  Application->ProcessMessages();
  // The fallback depends on the kind: a number that cannot be read leaves the editor empty, and a
  // date that cannot be read, such as 31.02.2024, gives today.
  Ini()->WriteString(u"Report60", u"CNT", u"пять");
  Ini()->WriteString(u"Report60", u"DATE", u"31.02.2024");
  TfrmGetReportParameters* third = Open(kEveryType);
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(Editor<TcxSpinEdit>(third, u"this_sedt_Quelm_CNT")->IsEditValueNull());
  EXPECT_DOUBLE_EQ(Editor<TcxDateEdit>(third, u"this_dedt_Quelm_DATE")->Date(), Date());
}

TEST_F(ReportRun, TableBoundRunLeavesOutItsRows) {
  // Made with new and not deleted here, since Open hands it on to GenerateReport.
  auto* keys = new TStringList();
  keys->Add(u"1");
  TfrmGetReportParameters* d = Open(kEveryType, String(), serverdb::demo::kClients, keys);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->TableName, u"CLIENTS");
  // Bound to CLIENTS, the report already knows its clients from the keys, so CLIENT gets no row
  // and no value. SKIP has no row either but is still collected, with an empty value, and is left
  // out of the summary.
  EXPECT_EQ(d->FindComponent(u"this_pnl_Quelm_CLIENT"), nullptr);
  EXPECT_EQ(d->FindComponent(u"this_pnl_Quelm_SKIP"), nullptr);
  EXPECT_NE(d->FindComponent(u"this_pnl_Quelm_PICKDIR"), nullptr);
  TParametersValues values;
  d->CollectParameterValues(values);
  EXPECT_EQ(ValueOf(values, "CLIENT"), nullptr);
  const ParameterValue* skip = ValueOf(values, "SKIP");
  ASSERT_NE(skip, nullptr);
  EXPECT_TRUE(skip->Value.IsEmpty());
  EXPECT_EQ(d->ParametersText.find(u"Не спрашивать"), String::npos);
}

TEST_F(ReportRun, EmptyDateOnRunKeepsTheDialogAndSaysWhich) {
  TfrmGetReportParameters* d = Open(kEveryType);
  ASSERT_NE(d, nullptr);
  // Emptying the date refreshes the dependent list at once, so a first message is already there
  // before the run button is pressed; the count taken below separates it from the one the run
  // gives.
  Editor<TcxDateEdit>(d, u"this_dedt_Quelm_DATE")->SetEditValue(Variant(Null));
  // The date is named by the dependent list's refresh and again by the run; the list keeps its rows.
  auto* after = Editor<TcxLookupComboBox>(d, u"this_ledt_Quelm_AFTER");
  const int rows = after->Properties()->ListRecordCount();
  ASSERT_FALSE(ui_.Shown().empty());
  EXPECT_EQ(ui_.Shown().back().Request.Text, u"Поле \"Дата\" не может быть пустым.");
  EXPECT_EQ(after->Properties()->ListRecordCount(), rows);
  const auto shown = ui_.Shown().size();
  d->btnRunReport->Click();
  EXPECT_TRUE(runs.empty());
  ASSERT_EQ(ui_.Shown().size(), shown + 1);
  EXPECT_EQ(ui_.Shown().back().Request.Text, u"Поле \"Дата\" не может быть пустым.");
  EXPECT_EQ(WindowsMan->Items(WindowsMan->Count() - 1)->Form, d);
}

TEST_F(ReportRun, NothingToAskRunsAtOnce) {
  TfrmGetReportParameters* d = Open(3);
  // With no parameter to fill in, the run happens inside Open and no press is needed. The dialog
  // is still found because the stub runner does not close it.
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_NE(d, nullptr);
  EXPECT_TRUE(runs[0].empty());
}

TEST_F(ReportRun, PresetsRunOnceAndLeaveTheFileAlone) {
  // The user's own run first.
  TfrmGetReportParameters* d = Open(kEveryType);
  ASSERT_NE(d, nullptr);
  // Puts 3 into the file as the user's own value, the one that must survive the preset runs below.
  Editor<TcxCurrencyEdit>(d, u"this_cedt_Quelm_SUM")->SetValue(3);
  d->btnRunReport->Click();
  d->btnCloseClick(nullptr);
  Application->ProcessMessages();
  runs.clear();
  struct Case {
    const char16_t* sum;
    double expected;
  } cases[] = {{u"12.5", 12.5}, {u"12,5", 12.5}, {u"7", 7}};
  for (const Case& c : cases) {
    // Elements are named like the keys of the layout file, so a period is read from PERIOD_beg and
    // PERIOD_end, and the plain PERIOD with 05.05.2024 has no effect. The text of nested tags is
    // joined, which makes 31.03.2024 out of the split end date.
    const String xml = String(u"<Значения><SUM>") + c.sum +
                       u"</SUM><MOMENT>01.02.2024 10:30:00</MOMENT><PERIOD_beg>01.03.2024</PERIOD_beg>"
                       u"<PERIOD_end><b>31.03</b>.2024</PERIOD_end><PERIOD>05.05.2024</PERIOD><PRODUCT>1</PRODUCT></Значения>";
    runs.clear();
    TfrmGetReportParameters* p = Open(kEveryType, xml);
    ASSERT_NE(p, nullptr);
    // Presets start the run inside Open, exactly once and without a press.
    ASSERT_EQ(runs.size(), 1u) << rtl::StringToUtf8(c.sum);
    EXPECT_DOUBLE_EQ(ValueOf(runs[0], "SUM")->Value.AsDouble(), c.expected) << rtl::StringToUtf8(c.sum);
    EXPECT_NEAR(ValueOf(runs[0], "MOMENT")->Value.AsDouble(), Day(2024, 2, 1) + EncodeTime(10, 30, 0, 0), 1e-6);
    EXPECT_DOUBLE_EQ(ValueOf(runs[0], "PERIOD")->Value.AsDouble(), Day(2024, 3, 1));
    EXPECT_NEAR(ValueOf(runs[0], "PERIOD")->Value2.AsDouble(), Day(2024, 3, 31) + 1 - 1.0 / 86400, 1e-9);
    // A key preset as text reaches a directory lookup that lists it.
    EXPECT_DOUBLE_EQ(ValueOf(runs[0], "PRODUCT")->Value.AsDouble(), 1);
    EXPECT_TRUE(p->PresetValues);
    // Neither the presets nor their run reach the file, on disk or in memory.
    EXPECT_EQ(OnDisk(u"Report60", u"SUM"), u"3");
    EXPECT_EQ(Ini()->ReadString(u"Report60", u"SUM", String()), u"3");
    p->btnCloseClick(nullptr);
    Application->ProcessMessages();
  }
}

TEST_F(ReportRun, BadPresetsGiveTheErrorBox) {
  // Forty tags, each properly closed, so this text is well formed and can be refused only for its
  // depth.
  const String deep = [] {
    String x;
    for (int i = 0; i < 40; ++i) x += u"<a>";
    for (int i = 0; i < 40; ++i) x += u"</a>";
    return x;
  }();
  // In turn: a tag closed by the wrong name, a text with no markup, a declaration with no root
  // element, and a text that passes the size limit because the tags come on top of kPresetMaxBytes
  // letters.
  const String cases[] = {u"<r><SUM>1</r>", u"просто текст", u"<?xml version=\"1.0\"?>",
                          u"<r>" + String(reports::kPresetMaxBytes, u'x') + u"</r>", deep};
  for (const String& xml : cases) {
    const int before = static_cast<int>(ui_.Shown().size());
    const int docked = WindowsMan->Count();
    GenerateReport(nullptr, 0, String(), xml, {.TemplateId = kEveryType});
    ASSERT_EQ(static_cast<int>(ui_.Shown().size()), before + 1) << rtl::StringToUtf8(xml.substr(0, 40));
    EXPECT_EQ(ui_.Shown().back().Request.Text.rfind(u"Ошибка LumarLib::GenerateReport\n", 0), 0u);
    EXPECT_EQ(ui_.Shown().back().Request.Caption, u"Ошибка");
    // A refused preset leaves no half-built dialog among the windows.
    EXPECT_EQ(WindowsMan->Count(), docked);
  }
  EXPECT_TRUE(runs.empty());
}

// The work file each run of the dialog makes in the temporary folder goes when the dialog goes,
// whether it closes or fails to build.
TEST_F(ReportRun, DialogLeavesNoWorkFile) {
  std::string folder = (std::filesystem::temp_directory_path() / "vesk-dialog-XXXXXX").string();
  // mkdtemp writes the final name into the string itself, so folder holds the real path from here
  // on.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> oldTmp = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TMPDIR", folder.c_str(), 1);
  // The working copy is the user's own (a private folder), not the shared temporary one.
  const std::string own = rtl::StringToUtf8(PrivateTempFolder());
  // Counts the shared temporary folder and the private one together, so the single file expected
  // while the dialog is open may lie in either, and a file left behind in either is noticed.
  const auto files = [&] {
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()) +
           std::distance(std::filesystem::directory_iterator(own), std::filesystem::directory_iterator());
  };
  ASSERT_EQ(files(), 0);
  TfrmGetReportParameters* d = Open(kEveryType);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(files(), 1);
  d->btnCloseClick(nullptr);
  Application->ProcessMessages();
  EXPECT_EQ(files(), 0);
  GenerateReport(nullptr, 0, String(), u"<r><SUM>1</r>", {.TemplateId = kEveryType});  // refused while building
  EXPECT_EQ(files(), 0);
  if (oldTmp) ::setenv("TMPDIR", oldTmp->c_str(), 1);
  else ::unsetenv("TMPDIR");
  std::filesystem::remove_all(folder);
}

TEST_F(ReportRun, TriggerPrintCommandOpensTheDialog) {
  reports::ConnectReportGeneration();
  forms::GenerateReport({.TemplateId = 1}, String());
  // The hook is global, so it is emptied straight after the call and before the assertions, and no
  // later test finds it connected.
  forms::SetGenerateReport({});
  ASSERT_GT(WindowsMan->Count(), 0);
  auto* d = dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(WindowsMan->Count() - 1)->Form);
  ASSERT_NE(d, nullptr);
  String className;
  double id = 0;
  String name;
  // The identity of a docked dialog is its class and the template it was opened for, here template
  // 1.
  d->GetIdentity(className, id, name);
  EXPECT_EQ(className, u"TfrmGetReportParameters");
  EXPECT_EQ(id, 1);
}

TEST_F(ReportRun, FieldFormatsAndLayouts) {
  TfrmGetReportParameters* d = Open(kEveryType);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Editor<TcxTextEdit>(d, u"this_edt_Quelm_NOTE")->Properties()->CharCase(), ecUpperCase);
  auto* english = Editor<TcxLookupComboBox>(d, u"this_ledt_Quelm_QPRODUCT");
  auto* russian = Editor<TcxButtonEdit>(d, u"this_bedt_Quelm_CLIENT");
  // The handlers are called directly, without moving the focus, so it is checked first that they
  // are set. Which layout comes up depends on the parameter, and the date editor has no handler
  // because none is set for it.
  ASSERT_TRUE(english->OnEnter);
  ASSERT_TRUE(russian->OnEnter);
  english->OnEnter(english);
  EXPECT_EQ(GetCurrentLayoutName(), GetEnglishLayoutName());
  russian->OnEnter(russian);
  EXPECT_EQ(GetCurrentLayoutName(), GetRussianLayoutName());
  EXPECT_FALSE(Editor<TcxDateEdit>(d, u"this_dedt_Quelm_DATE")->OnEnter);
}

TEST_F(ReportRun, DependentLookupFollowsTheDateNotWhileBuilding) {
  TfrmGetReportParameters* d = Open(kEveryType);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->DependentLookups);
  EXPECT_EQ(d->DependentLookups->Count(), 1);
  auto* after = Editor<TcxLookupComboBox>(d, u"this_ledt_Quelm_AFTER");
  ForgetCalls();
  // An early date lets every row into the list, and the date in 2100 used below lets in none, so
  // the row count shows which date the query was sent with.
  Editor<TcxDateEdit>(d, u"this_dedt_Quelm_DATE")->SetDate(Day(2000, 1, 1));
  const int all = after->Properties()->ListRecordCount();
  EXPECT_GT(all, 0);
  ForgetCalls();
  Editor<TcxDateEdit>(d, u"this_dedt_Quelm_DATE")->SetDate(Day(2100, 1, 1));
  EXPECT_EQ(Calls("GetQueryResult"), 1);
  EXPECT_EQ(after->Properties()->ListRecordCount(), 0);
  ForgetCalls();
  // CNT is not part of the list's query, so changing it must send nothing.
  Editor<TcxSpinEdit>(d, u"this_sedt_Quelm_CNT")->SetValue(9);
  EXPECT_EQ(Calls("GetQueryResult"), 0);
  // While Building is set, changes to the editors send no query; otherwise filling the dialog
  // would ask the server again for each value put in.
  d->Building = true;
  Editor<TcxDateEdit>(d, u"this_dedt_Quelm_DATE")->SetDate(Day(2000, 1, 1));
  EXPECT_EQ(Calls("GetQueryResult"), 0);
  d->Building = false;
  // One day on from the date set while Building was on, so that the editor really changes and the
  // list is asked for again.
  Editor<TcxDateEdit>(d, u"this_dedt_Quelm_DATE")->SetDate(Day(2000, 1, 2));
  EXPECT_EQ(after->Properties()->ListRecordCount(), all);
  // An emptied date is refused with its message: no query goes and the list keeps its rows.
  ForgetCalls();
  const std::size_t shown = ui_.Shown().size();
  Editor<TcxDateEdit>(d, u"this_dedt_Quelm_DATE")->SetEditValue(Variant());
  EXPECT_EQ(Calls("GetQueryResult"), 0);
  EXPECT_EQ(after->Properties()->ListRecordCount(), all);
  ASSERT_EQ(ui_.Shown().size(), shown + 1);
  EXPECT_EQ(ui_.Shown().back().Request.Text, u"Поле \"Дата\" не может быть пустым.");
}

TEST_F(ReportRun, QuickSearchPickDeleteAndEscape) {
  TfrmGetReportParameters* d = Open(kEveryType);
  ASSERT_NE(d, nullptr);
  auto* client = Editor<TcxButtonEdit>(d, u"this_bedt_Quelm_CLIENT");
  TButtonEditValue* entry = d->FindButtonEditValue(client->Name());
  ASSERT_NE(entry, nullptr);
  // Set afresh before each key sent, because a VCL key handler takes the key by reference and may
  // change it.
  WORD key = VK_SPACE;
  // One character: a beep and no search.
  client->SetText(u"И");
  ForgetCalls();
  const int beeps = ui_.Beeps();
  d->ButtonEditKeyDown(client, key, TShiftState{ssCtrl});
  EXPECT_EQ(ui_.Beeps(), beeps + 1);
  EXPECT_EQ(Calls("GetQuickSearchResult"), 0);
  // Two: searched with a blank after them; the list is at least 300 pixels wide.
  serverdb::Statement name(Demo().db, "SELECT LAST_NAME FROM CLIENTS ORDER BY CLIENT_ID LIMIT 1");
  ASSERT_TRUE(name.Step());
  const String two = rtl::Utf8ToString(name.Text(0)).substr(0, 2);
  // Narrower than 300 on purpose, to show that the list does not simply take the width of its
  // editor.
  client->SetWidth(120);
  client->SetText(two);
  key = VK_SPACE;
  d->ButtonEditKeyDown(client, key, TShiftState{ssAlt});
  EXPECT_EQ(Calls("GetQuickSearchResult"), 1);
  TCustomForm* list = d->QuickSearchList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(client->Text(), two + u" ");
  EXPECT_GE(list->Width(), 300);
  auto* grid = dynamic_cast<TcxGrid*>(list->FindComponent(u"grdFindedValues"));
  ASSERT_NE(grid, nullptr);
  auto* view = dynamic_cast<TcxCustomGridView*>(list->FindComponent(u"viwFindedValues"));
  ASSERT_NE(view, nullptr);
  key = VK_RETURN;
  // Enter takes the current row. The list is gone once the messages have been processed, and only
  // then are the key and the text looked at.
  view->OnKeyDown(view, key, TShiftState{});
  Application->ProcessMessages();
  EXPECT_EQ(d->QuickSearchList(), nullptr);
  const double picked = entry->Key;
  EXPECT_GT(picked, 0);
  // While a pick stands the text cannot be edited, so the shown name and the stored key stay
  // together; the blank added for the search is gone as well.
  EXPECT_TRUE(client->Properties()->ReadOnly());
  EXPECT_FALSE(client->Text().empty());
  EXPECT_NE(client->Text().back(), u' ');
  // Escape from a later list keeps the pick.
  d->ShowQuickSearch(client);
  // The editor now holds the full caption of the pick, which may or may not find rows, so the list
  // is closed only if it came up. The pick must stand in both cases.
  if (TCustomForm* again = d->QuickSearchList()) {
    auto* v2 = dynamic_cast<TcxCustomGridView*>(again->FindComponent(u"viwFindedValues"));
    key = VK_ESCAPE;
    v2->OnKeyDown(v2, key, TShiftState{});
    Application->ProcessMessages();
  }
  EXPECT_EQ(entry->Key, picked);
  // Delete clears the choice.
  key = VK_DELETE;
  d->ButtonEditKeyDown(client, key, TShiftState{});
  // Key 0 means that nothing is chosen. The text is emptied and the editor opened for typing along
  // with it, and the summary then shows the parameter as empty.
  EXPECT_EQ(entry->Key, 0);
  EXPECT_TRUE(client->Text().empty());
  EXPECT_FALSE(client->Properties()->ReadOnly());
  TParametersValues values;
  d->CollectParameterValues(values);
  EXPECT_NE(d->ParametersText.find(u"Клиент: (пусто); "), String::npos);
}

TEST_F(ReportRun, QuickSearchWithoutLinkKeepsTheKey) {
  TfrmGetReportParameters* d = Open(kEveryType);
  ASSERT_NE(d, nullptr);
  auto* client = Editor<TcxButtonEdit>(d, u"this_bedt_Quelm_CLIENT");
  TButtonEditValue* entry = d->FindButtonEditValue(client->Name());
  // The key is set directly, with no search behind it, so there is something to lose if the list
  // is closed without a choice.
  entry->Key = 5;
  serverdb::Statement name(Demo().db, "SELECT LAST_NAME FROM CLIENTS ORDER BY CLIENT_ID LIMIT 1");
  ASSERT_TRUE(name.Step());
  client->SetText(rtl::Utf8ToString(name.Text(0)));
  d->ShowQuickSearch(client);
  TCustomForm* list = d->QuickSearchList();
  ASSERT_NE(list, nullptr);
  auto* view = dynamic_cast<TcxCustomGridView*>(list->FindComponent(u"viwFindedValues"));
  WORD key = VK_ESCAPE;
  view->OnKeyDown(view, key, TShiftState{});
  Application->ProcessMessages();
  // With no link GetLinkValue gives -1, and that answer must not overwrite the key chosen before.
  EXPECT_EQ(d->GetLinkValue(client), -1);
  EXPECT_EQ(entry->Key, 5);
}

TEST_F(ReportRun, SearchWithoutRowsOffersActionsOnlyBeyondPlainDirectories) {
  TfrmGetReportParameters* d = Open(kEveryType);
  ASSERT_NE(d, nullptr);
  struct Case {
    const char16_t* editor;
    bool menu;
  } cases[] = {{u"this_bedt_Quelm_PICKDIR", false}, {u"this_bedt_Quelm_CLIENT", true}};
  for (const Case& c : cases) {
    auto* edit = Editor<TcxButtonEdit>(d, c.editor);
    // A text that no row matches, so the search ends without a list and what remains to be seen is
    // whether the menu of actions is offered in its place.
    edit->SetText(u"Щщщщщщщ");
    d->ShowQuickSearch(edit);
    EXPECT_EQ(d->QuickSearchList(), nullptr);
    // The menu is a component of the dialog named "Menu" plus the editor's name, which is how it
    // is found. CLIENT gets one, with the cancel item last, and PICKDIR gets none.
    auto* menu = dynamic_cast<TPopupMenu*>(d->FindComponent(String(u"Menu") + c.editor));
    EXPECT_EQ(menu != nullptr, c.menu) << rtl::StringToUtf8(c.editor);
    if (menu != nullptr) {
      ASSERT_GT(menu->Items()->Count(), 0);
      EXPECT_EQ(menu->Items()->Items(menu->Items()->Count() - 1)->Caption(), u"Отмена");
    }
  }
}

}  // namespace
