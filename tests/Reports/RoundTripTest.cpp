// The template model over real Ice against the double on its demo database: a template saved and
// reopened keeps everything, a template exported from one installation imports into another, and
// a user who may not edit templates is refused.

#include "ReportsTestSupport.h"

#include "DynoForms/ClientStoreDirectories.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "Lumar/ClientStoreLumar.h"
#include "Platform/Db/Fields.h"
#include "Transport/RemoteManager.h"
#include "Utils/Log/Termination.h"
#include "Utils/Metadata/MainDataModule.h"
#include "server/DataService.h"
#include "server/LogonService.h"
#include "server/ServerDouble.h"

using namespace reports_test;

namespace {

// One installation: its database behind a double, and the session stores of a logged-on user.
class Installation {
 public:
  explicit Installation(serverdb::Database& db) : db_(db), service_(db), logon_(db) {
    logon_.Register(double_);
    service_.ServeOn(double_);
    params_.SetValue(kParamConnectHost, u"127.0.0.1");
    params_.SetValue(kParamConnectPort, IntToStr(double_.Port()));
    params_.SetValue(kParamConnectTimeout, u"60000");
    manager_ = CreateIceClientRemoteManager(1, &params_);
  }
  ~Installation() { Release(); }

  // Logs the user on and loads the metadata cache, as the start-up does.
  void LogOn(const char16_t* user) {
    Release();
    serverdb::ConnectRequest request;
    request.connectName = user;
    session_ = serverdb::OpenSession(db_, request, 45500);
    info_.UserID = static_cast<double>(serverdb::AuthenticateSession(db_, session_, u"demo", u"", 45500).userId);
    info_.SessionId = rtl::Utf8ToString(session_);
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    Attach(TClientStoreDirectories::Create(&info_, &crypto_, TReLogonEvent(), header).get());
    Attach(TClientStoreDynoforms::Create(&info_, &crypto_, TReLogonEvent(), header).get());
    Attach(TClientStoreLumar::Create(&info_, &crypto_, TReLogonEvent(), header).get());
    dm_ = std::make_unique<TdmMain>(nullptr);
    ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDBDescription(dm_.get()));
  }
  void Release() {
    TClientStoreDirectories::ReleaseInstance();
    TClientStoreDynoforms::ReleaseInstance();
    TClientStoreLumar::ReleaseInstance();
    dm_.reset();
  }

 private:
  void Attach(TClientRemoteObjectStore* store) {
    store->attach(manager_.get());
    store->activate(manager_.get());
  }

  serverdb::Database& db_;
  server::DataService service_;
  server::LogonService logon_;
  server::ServerDouble double_;
  TRemoteParamList params_;
  std::unique_ptr<TIceClientRemoteManager> manager_;
  TCryptoOperator crypto_{transport::OperatorSettings{[](const String&, bool) { return String(); }, [] { return String(); }}};
  TConnectionInformation info_;
  std::string session_;
  std::unique_ptr<TdmMain> dm_;
};

class RoundTrip : public ReportsFixture {
 protected:
  void SetUp() override {
    ReportsFixture::SetUp();
    utils::SetTerminateProc([](int) {});
  }
  void TearDown() override {
    utils::SetTerminateProc({});
    ReportsFixture::TearDown();
  }
  // A model on the session's stores, loaded.
  std::unique_ptr<TdmLM> Open(double id, const std::string& file) {
    auto m = std::make_unique<TdmLM>(nullptr);
    EXPECT_TRUE(m->LoadTemplate(WorkFile(file), id));
    m->LoadTemplateContent();
    return m;
  }
};

TEST_F(RoundTrip, SavedAndReopenedKeepsEverything) {
  Installation a(*db);
  a.LogOn(u"admin");
  auto m = Open(2, "act");
  // Every kind of change: a query, a parameter, a role, a body, the settings.
  m->mdTemplateSQLs->Append();
  m->mdTemplateSQLs->FieldByName(u"SQL_Name")->SetAsString(u"Выплаты по делу");
  m->mdTemplateSQLs->FieldByName(u"SQL")->SetAsAnsiString(rtl::StringToAnsi(u"SELECT 'Выплата' FROM PAYMENT_ORDERS"));
  m->mdTemplateSQLs->FieldByName(u"Master_ID")->SetAsFloat(1);
  m->mdTemplateSQLs->Post();
  m->mdTemplateParameters->Append();
  m->mdTemplateParameters->FieldByName(u"Parameter_Type")->SetAsInteger(8);
  m->mdTemplateParameters->FieldByName(u"Directory")->SetAsString(u"INSURANCE_PRODUCTS");
  m->mdTemplateParameters->Post();
  m->mdTemplateRoles->Append();
  m->mdTemplateRoles->FieldByName(u"Template_Role_Id")->SetAsFloat(-1);
  m->mdTemplateRoles->FieldByName(u"Role_Id")->SetAsFloat(3);
  m->mdTemplateRoles->Post();
  m->mdTemplate->Edit();
  m->mdTemplate->FieldByName(u"RunOnceForGroup")->SetAsInteger(1);
  m->mdTemplate->Post();
  m->Description = u"Акт с выплатами";
  std::ofstream(rtl::StringToUtf8(m->FileName + u".fr3"), std::ios::binary) << "<report>\r\nновый\r\n</report>";
  m->XLSBody.SaveToFile(m->FileName + u".xls");
  m->PlaintextBody.SaveToFile(m->FileName + u".jrxml");
  ASSERT_TRUE(m->SaveTemplate(2));
  ASSERT_TRUE(TClientStoreLumar::Instance()->SetTemplateBody(2, m->FileName));
  EXPECT_TRUE(ui.Shown().empty());

  auto again = Open(2, "again");
  EXPECT_EQ(Column(again->mdTemplateSQLs, u"SQL_Name"), (std::vector<String>{u"Случай", u"Заявления", u"Выплаты по делу"}));
  EXPECT_EQ(Column(again->mdTemplateSQLs, u"Master_Lookup"), (std::vector<String>{u"", u"Случай", u"Случай"}));
  again->mdTemplateSQLs->Last();
  EXPECT_EQ(FromUtf8OrAnsiString(again->mdTemplateSQLs->FieldByName(u"SQL")->AsAnsiString()),
            u"SELECT 'Выплата' FROM PAYMENT_ORDERS");
  EXPECT_EQ(Column(again->mdTemplateParameters, u"Directory"), (std::vector<String>{u"INSURANCE_CASES", u"INSURANCE_PRODUCTS"}));
  EXPECT_EQ(Column(again->mdTemplateParameters, u"Parameter_Type"), (std::vector<String>{u"13", u"8"}));
  EXPECT_EQ(Column(again->mdTemplateRoles, u"Role_Id"), (std::vector<String>{u"1", u"2", u"3"}));
  EXPECT_EQ(again->Description, u"Акт с выплатами");
  EXPECT_EQ(again->mdTemplate->FieldByName(u"RunOnceForGroup")->AsInteger(), 1);
  EXPECT_EQ(::lm::BytesOf(again->FRBody), "<report>\r\nновый\r\n</report>");
  EXPECT_EQ(again->SQLCounter, 3);
  EXPECT_EQ(again->ParameterCounter, 2);
}

TEST_F(RoundTrip, ExportedFromOneInstallationImportsIntoAnother) {
  Installation a(*db);
  a.LogOn(u"admin");
  TdmLM exporter(nullptr);
  exporter.ExportTemplate(File("register.xml"), 1);
  a.Release();

  auto second = MakeDemo();
  second->Exec("INSERT INTO TEMPLATE_CATEGORIES VALUES (3, 'Акты');"
               "UPDATE TABLES SET TABLE_ID = 202 WHERE TABLE_ID = 102;"
               "UPDATE TABLES_FIELDS SET TABLE_ID = 202 WHERE TABLE_ID = 102;");
  Installation b(*second);
  b.LogOn(u"admin");
  TdmLM importer(nullptr);
  ASSERT_TRUE(importer.ImportTemplate(File("register.xml"), u"3", 0));
  EXPECT_TRUE(ui.Shown().empty());
  serverdb::Statement id(*second, "SELECT max(LM_TEMPLATE_ID) FROM LM_TEMPLATES");
  ASSERT_TRUE(id.Step());
  auto m = Open(static_cast<double>(id.Int64(0)), "imported");
  EXPECT_EQ(m->mdTemplate->FieldByName(u"TemplateName")->AsString(), u"Реестр договоров за период");
  EXPECT_EQ(Column(m->mdTemplateSQLs, u"SQL_Name"), (std::vector<String>{u"Договоры", u"Форматы"}));
  EXPECT_EQ(Column(m->mdTemplateParameters, u"Parameter_Caption"),
            (std::vector<String>{u"Период", u"Вид страхования", u"Формат отчета"}));
  EXPECT_EQ(Column(m->mdTemplateParameters, u"Directory"), (std::vector<String>{u"", u"INSURANCE_PRODUCTS", u""}));
  EXPECT_EQ(::lm::BytesOf(m->PlaintextBody),
            "Реестр договоров за период с <TEMP_VAR PERIOD_BEG> по <TEMP_VAR PERIOD_END>\r\n"
            "Сформировал: <TEMP_VAR UserName>\r\n\r\n");
  EXPECT_EQ(Column(m->mdTemplateRoles, u"Role_Id"), std::vector<String>{u"1"});
  EXPECT_TRUE(TClientStoreLumar::Instance()->GetTemplateBody(static_cast<double>(id.Int64(0)), File("stored")));
  EXPECT_GT(Read("stored").size(), 100u);
}

TEST_F(RoundTrip, UserWhoMayNotEditTemplatesIsRefused) {
  Installation a(*db);
  a.LogOn(u"sidorov");
  auto m = Open(3, "list");
  m->CategoryID = 2;
  m->XLSBody.SaveToFile(m->FileName + u".xls");
  m->FRBody.SaveToFile(m->FileName + u".fr3");
  m->PlaintextBody.SaveToFile(m->FileName + u".jrxml");
  EXPECT_FALSE(m->SaveTemplate(3));
  // The refusals were shown with the server's reasons (no message table is loaded here to put its
  // text before them): reading the template's file (the auditor has no role of the template) and
  // both saves, each naming what it may not do and where.
  EXPECT_EQ(ui.Texts(), (std::vector<String>{u"Нет прав: доступ к отчету",
                                             u"Нет прав на изменение записей таблицы «Шаблоны отчетов»",
                                             u"Нет прав на изменение записей таблицы «Роли шаблонов»"}));
  EXPECT_EQ(Count("SELECT TEMPLATE_CATEGORY_ID FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 3"), 1);
}

}  // namespace
