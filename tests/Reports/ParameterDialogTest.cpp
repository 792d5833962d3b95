// Starting a report over real Ice against the double on its demo database: the rights check, the
// parameter dialog and its editors, the values it collects and keeps, presets, lookups and quick search.

#include "../Minder/MinderFixture.h"

#include "Forms/Systemtriggercommandmanager.h"
#include "Lumar/ClientStoreLumar.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Rtl/Clock.h"
#include "Reports/GetReportParameters.h"
#include "Reports/LM.h"
#include "Utils/Text/TextUtils.h"

#include <cmath>

namespace {

using namespace minder_test;

// A template with one parameter of every type, added once to the shared demo database.
constexpr double kEveryType = 60;

void AddEveryTypeTemplate(serverdb::Database& db) {
  serverdb::Statement exists(db, "SELECT COUNT(*) FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 60");
  if (exists.Step() && exists.Int64(0) > 0) return;
  db.Exec(R"sql(
INSERT INTO LM_TEMPLATES (LM_TEMPLATE_ID, TEMPLATE_NAME, LIVE_TIME, TEMPLATE_VERSION, TEMPLATE_DESCRIPTION,
  TEMPLATE_REVISION, TEMPLATE_TYPE_ID, TEMPLATE_CATEGORY_ID) VALUES
  (60, 'Все виды параметров', 30, '2', 'Проверка каждого вида параметра', 1, 4, 1);
INSERT INTO LM_TEMPLATE_SQLS (LM_TEMPLATE_SQL_ID, LM_TEMPLATE_ID, SQL_ID, SQL_ORDER, SQL_TYPE_ID, SQL_NAME, BODY) VALUES
  (60, 60, 1, 1, 1, 'Продукты', 'SELECT PRODUCT_ID, PRODUCT FROM INSURANCE_PRODUCTS ORDER BY PRODUCT_ID'),
  (61, 60, 2, 2, 1, 'После даты', 'SELECT CONTRACT_ID, CONTRACT_NUMBER FROM CONTRACTS WHERE SIGN_DATE >= :date ORDER BY CONTRACT_ID');
INSERT INTO LM_TEMPLATE_PARAMETERS (LM_TEMPLATE_PARAMETER_ID, LM_TEMPLATE_ID, PARAMETER_ID, PARAMETER_TYPE_ID, SQL_ID,
  LM_TEMPLATE_SQL_ID, PARAMETER_CAPTION, PARAMETER_NAME, FIELD_FORMAT, DEFAULT_VALUE, DIRECTORY_ID,
  DIRECTORY_LIST_FIELDS, SQL_KEY_FIELD, SQL_DISPLAY_FIELDS, DONT_ASK_FROM_BROWSER_BOOL) VALUES
  (60, 60, 1, 1, NULL, NULL, 'Количество', 'CNT', NULL, NULL, NULL, NULL, NULL, NULL, 0),
  (61, 60, 2, 2, NULL, NULL, 'Сумма', 'SUM', NULL, NULL, NULL, NULL, NULL, NULL, 0),
  (62, 60, 3, 3, NULL, NULL, 'Дата', 'DATE', NULL, NULL, NULL, NULL, NULL, NULL, 0),
  (63, 60, 4, 4, NULL, NULL, 'Момент', 'MOMENT', NULL, NULL, NULL, NULL, NULL, NULL, 0),
  (64, 60, 5, 5, NULL, NULL, 'Период', 'PERIOD', NULL, NULL, NULL, NULL, NULL, NULL, 0),
  (65, 60, 6, 6, NULL, NULL, 'Период со временем', 'SPAN', NULL, NULL, NULL, NULL, NULL, NULL, 0),
  (66, 60, 7, 7, NULL, NULL, 'Примечание', 'NOTE', 'U', NULL, NULL, NULL, NULL, NULL, 0),
  (67, 60, 8, 8, NULL, NULL, 'Только активные', 'ACTIVE', NULL, NULL, NULL, NULL, NULL, NULL, 0),
  (68, 60, 9, 9, NULL, NULL, 'Вид страхования', 'PRODUCT', NULL, NULL, 102, NULL, NULL, NULL, 0),
  (69, 60, 10, 13, 1, 60, 'Продукт из запроса', 'QPRODUCT', 'E', NULL, NULL, NULL, 'PRODUCT_ID', 'PRODUCT, PRODUCT_ID', 0),
  (70, 60, 11, 14, NULL, NULL, 'Клиент', 'CLIENT', 'R', NULL, 101, NULL, NULL, NULL, 0),
  (71, 60, 12, 13, 2, 61, 'Договор после даты', 'AFTER', NULL, NULL, NULL, NULL, 'CONTRACT_ID', 'CONTRACT_NUMBER', 0),
  (72, 60, 13, 1, NULL, NULL, 'Не спрашивать', 'SKIP', NULL, NULL, NULL, NULL, NULL, NULL, 1);
INSERT INTO TEMPLATES_ROLES VALUES (60, 60, 1), (61, 60, 2);
)sql");
}

class ReportRun : public MinderFixture {
 protected:
  void SetUp() override {
    MinderFixture::SetUp();
    AddEveryTypeTemplate(Demo().db);
    AttachLumar();
    reports::SetReportHost(pnlFrms);
    SetReportRunner([this](TfrmGetReportParameters& dialog, const TParametersValues& values) {
      runs.push_back(values);
      texts.push_back(dialog.ParametersText);
    });
  }
  void TearDown() override {
    SetReportRunner({});
    reports::SetReportHost(nullptr);
    MinderFixture::TearDown();
    TClientStoreLumar::ReleaseInstance();
  }
  void AttachLumar() {
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto lumar = TClientStoreLumar::Create(&info_, &crypto_, TReLogonEvent(), header);
    lumar->attach(manager_.get());
    lumar->activate(manager_.get());
  }
  void LogOnAs(const String& user) {
    TClientStoreLumar::ReleaseInstance();
    MinderFixture::LogOnAs(user);
    AttachLumar();
  }

  TfrmGetReportParameters* Open(double templateId, const String& preset = String(), double tableId = 0,
                                TStringList* keys = nullptr) {
    GenerateReport(keys, 0, String(), preset, tableId, templateId);
    for (int i = WindowsMan->Count() - 1; i >= 0; --i)
      if (auto* d = dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(i)->Form)) return d;
    return nullptr;
  }
  template <class T>
  static T* Editor(TComponent* dialog, const String& name) {
    return dynamic_cast<T*>(dialog->FindComponent(name));
  }
  TMemIniFile* Ini() { return GetLayoutIniFile(); }
  // The layout file as it is on disk.
  String OnDisk(const String& section, const String& key) {
    TMemIniFile file(Ini()->FileName());
    return file.ReadString(section, key, u"<none>");
  }

  std::vector<TParametersValues> runs;
  std::vector<String> texts;
};

TDateTime Day(int y, int m, int d) { return EncodeDate(y, m, d); }

// ---- SQL texts -------------------------------------------------------------------------------

TEST(ReportSql, TestTextsAndLiterals) {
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
  const String now = DateTimeToSQLLiteral(Now());
  FormatSettings = saved;
  ASSERT_EQ(now.size(), String(u"TO_DATE('05.03.2024 14:07:09','dd.mm.yyyy hh24:mi:ss')").size()) << rtl::StringToUtf8(now);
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
    EXPECT_GE(StrFind(got, u"q = :P)", 0, false), 0) << rtl::StringToUtf8(got);
    EXPECT_GE(StrFind(got, u"f ( a ) ", 0, false), 0);
  }
  // An upper-case WHERE with a date: the literal's parentheses are spread like the others'.
  const String dated = MakeTestSQL(u"select 1 from t WHERE d = :DT", &parameters);
  EXPECT_EQ(dated.rfind(u"SELECT * FROM (select 1 from t WHERE 1 = 2 AND d = TO_DATE ( '", 0), 0u) << rtl::StringToUtf8(dated);
  EXPECT_NE(dated.find(u"','dd.mm.yyyy hh24:mi:ss' ) ) WHERE 1=2 "), String::npos) << rtl::StringToUtf8(dated);
  EXPECT_EQ(DateTimeToSQLLiteral(0), u"NULL");
  EXPECT_EQ(DateTimeToSQLLiteral(Day(2024, 3, 5) + EncodeTime(14, 7, 9, 0)),
            u"TO_DATE('05.03.2024 14:07:09','dd.mm.yyyy hh24:mi:ss')");
}

TEST(ReportSql, PacketOfEveryType) {
  TParametersValues values;
  auto add = [&](int type, Variant v, Variant v2 = Variant()) {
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
  EXPECT_EQ(packet.GetString(u"Parameter0"), u"N4");
  EXPECT_EQ(packet.GetInteger(u"Parameter0Type"), 4);
  EXPECT_EQ(packet.GetDouble(u"Parameter0ParameterID"), 104);
  EXPECT_EQ(packet.GetType(u"Parameter0Beg"), utils::kPackerDateTime);
  EXPECT_DOUBLE_EQ(packet.GetDouble(u"Parameter0End"), Day(2024, 3, 31) + 1 - 1.0 / 86400);
  EXPECT_EQ(packet.GetString(u"Parameter1Beg"), u"текст");
  EXPECT_FALSE(packet.Exists(u"Parameter1End"));
  EXPECT_EQ(packet.GetType(u"Parameter2Beg"), utils::kPackerInteger);
  EXPECT_EQ(packet.GetInteger(u"Parameter2Beg"), 7);
  EXPECT_EQ(packet.GetType(u"Parameter3Beg"), utils::kPackerDouble);
  EXPECT_DOUBLE_EQ(packet.GetDouble(u"Parameter3Beg"), 12.5);
  EXPECT_EQ(packet.GetInteger(u"Parameter4Beg"), 1);
  EXPECT_DOUBLE_EQ(packet.GetDouble(u"Parameter5Beg"), 3);
  EXPECT_TRUE(packet.Exists(u"Parameter6Type"));
  EXPECT_FALSE(packet.Exists(u"Parameter6Beg"));
}

// ---- the dialog over Ice -----------------------------------------------------------------------

TEST_F(ReportRun, UserWithoutRightGetsOnlyTheWarning) {
  LogOnAs(u"sidorov");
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
  product->SetEditValue(product->Properties()->GetListRecordKey(1));
  format->SetEditValue(7);
  const String productText = product->Text();
  d->btnRunReport->Click();
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].size(), 3u);
  EXPECT_DOUBLE_EQ(runs[0][0].Value.AsDouble(), Day(2024, 3, 1));
  EXPECT_DOUBLE_EQ(runs[0][0].Value2.AsDouble(), Day(2024, 3, 31) + 1 - 1.0 / 86400);
  EXPECT_EQ(runs[0][2].Value2.AsString(), u"PDF");
  EXPECT_EQ(texts[0], u"Период: 01.03.2024 - 31.03.2024; Вид страхования: " + productText + u"; Формат отчета: PDF; ");
  // The double answers the period's query with the values the dialog sends.
  {
    AnsiString text;
    TPacker packet(&text);
    TfrmGetReportParameters::PackParameterValues(packet, runs[0]);
    TdxMemData rows;
    ASSERT_TRUE(TClientStoreLumar::Instance()->GetQueryResult(1, 1, &rows, nullptr, &packet));
    for (rows.First(); !rows.Eof(); rows.Next()) EXPECT_EQ(rows.FieldByName(u"PRODUCT")->AsString(), Trim(productText));
    // Over the whole demo period and any product, every contract.
    TParametersValues wide = runs[0];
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

}  // namespace
