// The report-template and administration stores over real Ice against the double.

#include "StoresTestSupport.h"

#include "Platform/Rtl/Classes.h"
#include "Utils/Data/MemDataFast.h"
#include "server/db/Reports.h"

#include <fstream>
#include <iterator>

using namespace stores_test;

namespace {

class ReportStores : public StoresFixture {
 protected:
  void SetUp() override {
    StoresFixture::SetUp();
    db.Sql("INSERT INTO LM_TEMPLATES (LM_TEMPLATE_ID, TEMPLATE_NAME, TEMPLATE_CATEGORY_ID) VALUES (7, 'Список клиентов', 1);"
           "INSERT INTO LM_TEMPLATE_SQLS (LM_TEMPLATE_SQL_ID, LM_TEMPLATE_ID, SQL_ID, SQL_ORDER, BODY) VALUES "
           "(1, 7, 1, 1, 'SELECT CLIENT_ID, LAST_NAME FROM CLIENTS ORDER BY CLIENT_ID');"
           "INSERT INTO TEMPLATES_ROLES (TEMPLATE_ROLE_ID, LM_TEMPLATE_ID, ROLE_ID) VALUES (1, 7, 1);"
           "INSERT INTO SYSTEM_SETTINGS (SYSTEM_SETTING_ID, SYSTEM_SETTING, SYSTEM_SETTING_VALUE) VALUES "
           "(1, 'PDF_OWNER_PASSWORD', 'владелец-42');");
    serverdb::RaiseSequences(db.Db());
  }
  String File(const std::string& name) { return rtl::Utf8ToString((folder_ / name).string()); }
  std::string Read(const std::string& name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(ReportStores, TemplatesQueriesReportsAndRights) {
  TClientStoreLumar* store = TClientStoreLumar::Instance();
  const double id = store->SetTemplate(0, u"Реестр договоров", 1);
  ASSERT_GT(id, 7);
  EXPECT_EQ(store->SetTemplate(id, u"Реестр договоров за период", 1), id);
  std::ofstream(folder_ / "body.fr3", std::ios::binary) << std::string(3000, 'x') << "<конец>";
  ASSERT_TRUE(store->SetTemplateBody(id, File("body.fr3")));
  ASSERT_TRUE(store->GetTemplateBody(id, File("copy.fr3")));
  EXPECT_EQ(Read("copy.fr3"), Read("body.fr3"));

  bool right = false;
  ASSERT_TRUE(store->CheckUserRoleRight(7, right));
  EXPECT_TRUE(right);
  ASSERT_TRUE(store->CheckUserRoleRight(id, right));
  EXPECT_FALSE(right);

  TdxMemDataFast rows;
  ASSERT_TRUE(store->GetQueryResult(7, 1, &rows, nullptr, nullptr));
  EXPECT_EQ(rows.RecordCount(), 4);
  ASSERT_TRUE(store->GetQueryResult(u"SELECT CLIENT_ID, LAST_NAME FROM CLIENTS ORDER BY CLIENT_ID", &rows, nullptr, nullptr));
  EXPECT_EQ(rows.RecordCount(), 4);
  QueryResultFields fields;
  ASSERT_TRUE(store->TestSQL(u"SELECT CLIENT_ID, LAST_NAME, BIRTH_DATE FROM CLIENTS", fields));
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].Name, "CLIENT_ID");
  EXPECT_EQ(fields[1].Name, "LAST_NAME");

  // A generated report into a stream touches no file; into a file, "|" becomes "_".
  TMemoryStream stream;
  bool errorShown = false;
  AnsiString request;
  {
    TPacker p(&request);
    p.AddString(u"ReportExportFormat", u"10");
    p.AddDouble(u"TemplateID", 7);
  }
  ASSERT_TRUE(store->GenerateReport(request, File("never|made.txt"), errorShown, &stream));
  EXPECT_GT(stream.Size(), 0);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "never|made.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "never_made.txt"));
  ASSERT_TRUE(store->GenerateReport(request, File("отчет|1.txt"), errorShown, nullptr));
  const std::string document = Read("отчет_1.txt");
  EXPECT_NE(document.find("Петрова"), std::string::npos);
  EXPECT_FALSE(errorShown);

  std::ofstream(folder_ / "report.xlsx", std::ios::binary) << "PK-bytes";
  ASSERT_TRUE(store->SaveReportToArchive(7, File("report.xlsx"), u"за май"));
  EXPECT_EQ(db.Text("SELECT REPORT_POSTFIX FROM REPORTS_ARCHIVE"), "xlsx");
  // The owner password is the server's own setting, not a row every user may read as a directory.
  EXPECT_EQ(store->GetOwnerPassword(), serverdb::GetOwnerPassword(db.Db()));
  EXPECT_NE(store->GetOwnerPassword(), u"владелец-42");
  ASSERT_TRUE(store->DelTemplate(id));
  EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = " + std::to_string(std::int64_t(id))), 0);
  EXPECT_TRUE(ui.Shown().empty());
}

TEST_F(ReportStores, ReportFailuresAndTheirMessages) {
  TClientStoreLumar* store = TClientStoreLumar::Instance();
  // SQL that writes never runs; the server's refusal is shown.
  QueryResultFields fields;
  EXPECT_FALSE(store->TestSQL(u"DELETE FROM CLIENTS", fields));
  EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM CLIENTS"), 4);
  ASSERT_EQ(ui.Shown().size(), 1u);
  // A template id that is not a number: the general message, result 0.
  Server().ScriptNext(server::Service::Lumar, "SetTemplate", PacketReply("не число"));
  EXPECT_EQ(store->SetTemplate(0, u"x", 1), 0);
  ASSERT_EQ(ui.Shown().size(), 2u);
  EXPECT_EQ(ui.Shown()[1].Request.Caption, u"Ошибка");
  // A report of an unknown template: message, flag set.
  bool errorShown = false;
  AnsiString request;
  {
    TPacker p(&request);
    p.AddDouble(u"TemplateID", 999);
  }
  TMemoryStream stream;
  EXPECT_FALSE(store->GenerateReport(request, u"", errorShown, &stream));
  EXPECT_TRUE(errorShown);
  EXPECT_EQ(ui.Shown().size(), 3u);
  // No answer in time: no message and the flag stays clear, so the runner tells the user itself.
  params.SetValue(kParamConnectTimeout, u"150");
  manager = CreateIceClientRemoteManager(1, &params);
  MakeStores();
  Server().ScriptNext(server::Service::Lumar, "GenerateReport", server::Answer::Echo().After(std::chrono::seconds(2)));
  errorShown = false;
  EXPECT_FALSE(TClientStoreLumar::Instance()->GenerateReport(request, u"", errorShown, &stream));
  EXPECT_FALSE(errorShown);
  EXPECT_EQ(ui.Shown().size(), 3u);
  // A lost connection reconnects, but the call is not made again.
  Server().ScriptNext(server::Service::Lumar, "CheckUserRoleRight", server::Answer::Drop());
  bool right = true;
  EXPECT_FALSE(TClientStoreLumar::Instance()->CheckUserRoleRight(7, right));
  EXPECT_FALSE(right);
  EXPECT_EQ(reLogons.size(), 1u);
  ASSERT_TRUE(TClientStoreLumar::Instance()->CheckUserRoleRight(7, right));
  EXPECT_TRUE(right);
  // The owner password after a failure: empty, and no box.
  Server().ScriptNext(server::Service::Lumar, "GetOwnerPassword",
                      server::Answer::Raise({server::RemoteError::Kind::Database, 20000, "нет", 0}));
  EXPECT_EQ(TClientStoreLumar::Instance()->GetOwnerPassword(), u"");
  EXPECT_EQ(ui.Shown().size(), 3u);
  Server().ClearScripts();
}

TEST_F(ReportStores, AdministrationPausesListsAndDisconnects) {
  TClientStoreASManage* store = TClientStoreASManage::Instance();
  EXPECT_TRUE(store->SetServerStatus(0));
  EXPECT_FALSE(store->SetServerStatus(0));  // already paused: nothing changed
  EXPECT_TRUE(store->SetServerStatus(1));
  TdxMemDataFast users;
  ASSERT_TRUE(store->GetConnectedUsers(&users));
  EXPECT_EQ(users.RecordCount(), 1);
  const String dump = store->ThreadDump;
  EXPECT_FALSE(dump.empty());
  // A failed call keeps the last dump.
  Server().ScriptNext(server::Service::ASManage, "GetConnectedUsers",
                      server::Answer::Raise({server::RemoteError::Kind::Unknown, 500, "занят", 0}));
  EXPECT_FALSE(store->GetConnectedUsers(&users));
  EXPECT_EQ(store->ThreadDump, dump);
  // Disconnected from another session of the user (the caller's own is never cut): the next call
  // of this session is refused and logs on again.
  const String mine = info.SessionId;
  LogOn();
  store->DisconnectUser(u"ivanova", u"");
  info.SessionId = mine;
  TPacker packet(nullptr);
  packet.AddDouble(u"Search_In_Table_ID", 101);
  TdxMemDataFast table;
  EXPECT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(packet, &table));
  EXPECT_EQ(reLogons.size(), 1u);
}

}  // namespace

namespace {

TEST_F(ReportStores, QueryRequestKeys) {
  struct Case {
    const char* what;
    bool withDataSet;
    const char16_t* selected;
    double isScript;
    bool listSent;
  } cases[] = {
      {"rows wanted", true, nullptr, 0, false},
      {"run for its effect", false, nullptr, 1, false},
      {"empty list", true, u"", 0, false},
      {"list of records", true, u"1001,1002", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server().ClearRequests();
    TdxMemDataFast rows;
    const String selected = c.selected != nullptr ? String(c.selected) : String();
    TPacker parameters(nullptr);
    parameters.AddString(u"PARAMETER1", u"x");
    ASSERT_TRUE(TClientStoreLumar::Instance()->GetQueryResult(7, 1, c.withDataSet ? &rows : nullptr,
                                                              c.selected != nullptr ? &selected : nullptr, &parameters));
    // The keys stay in the caller's packet, and its own keys travel with them.
    EXPECT_EQ(parameters.GetDouble(u"IsScript"), c.isScript);
    EXPECT_EQ(parameters.Exists(u"SELECTED_RECORDS_LIST"), c.listSent);
    const auto requests = Server().Requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string sent(requests[0].message->Data.begin(), requests[0].message->Data.end());
    EXPECT_NE(sent.find("PARAMETER1"), std::string::npos);
    EXPECT_EQ(rows.RecordCount(), c.withDataSet ? 4 : 0);
  }
  EXPECT_EQ(lumar::ReportPostfix(u"/tmp/отчет.pdf"), u".pdf");
  EXPECT_EQ(lumar::ReportPostfix(u"/tmp/отчет.xlsx"), u"xlsx");
}

}  // namespace
