// Loading and saving against the double's database, with every request recorded: what loading
// makes of stored rows and files, and the request sequences a save sends.

#include "ReportsTestSupport.h"

#include "Reports/GetReportParameters.h"

#include "Platform/Db/Fields.h"

using namespace reports_test;

namespace {

class LoadSave : public ReportsFixture {
 protected:
  // A stored version-2 template of type 2 with queries 3, 1, 2 in report order and parameters
  // stored as 3, 1, 2.
  void StoreVersion2(double id = 50) {
    const std::string t = std::to_string(static_cast<int>(id));
    db->Exec("INSERT INTO LM_TEMPLATES (LM_TEMPLATE_ID, TEMPLATE_NAME, LIVE_TIME, TEMPLATE_VERSION, TEMPLATE_DESCRIPTION, "
             "TEMPLATE_REVISION, TEMPLATE_TYPE_ID, TEMPLATE_CATEGORY_ID, TEMPLATE_BODY) VALUES (" + t +
             ", 'Убытки за период', 7, '2', 'Описание', 5, 2, 2, X'3C66723E')");
    db->Exec("INSERT INTO LM_TEMPLATE_SQLS (LM_TEMPLATE_SQL_ID, LM_TEMPLATE_ID, SQL_ID, SQL_ORDER, SQL_TYPE_ID, SQL_NAME, "
             "MASTER_SQL_ID, LINK_FIELD_NAME, MASTER_LINK_FIELD_NAME, BODY) VALUES "
             "(501, " + t + ", 3, 1, 1, 'Случаи', NULL, NULL, NULL, 'SELECT * FROM INSURANCE_CASES -- Случаи'), "
             "(502, " + t + ", 1, 2, 2, 'Скрипт', NULL, NULL, NULL, 'BEGIN NULL; END;'), "
             "(503, " + t + ", 2, 3, 1, 'Заявления', 3, 'CASE_ID', 'CASE_ID', 'SELECT * FROM CLAIMS')");
    db->Exec("INSERT INTO LM_TEMPLATE_PARAMETERS (LM_TEMPLATE_PARAMETER_ID, LM_TEMPLATE_ID, PARAMETER_ID, "
             "PARAMETER_TYPE_ID, SQL_ID, LM_TEMPLATE_SQL_ID, PARAMETER_CAPTION, PARAMETER_NAME, DIRECTORY_ID, "
             "DONT_ASK_FROM_BROWSER_BOOL) VALUES "
             "(601, " + t + ", 3, 13, 3, 501, 'Случай', 'CASE', NULL, 1), "
             "(602, " + t + ", 1, 5, NULL, NULL, 'Период', 'PERIOD', NULL, 0), "
             "(603, " + t + ", 2, 9, NULL, NULL, 'Вид', 'PRODUCT', 102, 0)");
    db->Exec("INSERT INTO TEMPLATES_ROLES VALUES (701, " + t + ", 1), (702, " + t + ", 2), (703, " + t + ", 3)");
    serverdb::RaiseSequences(*db);
  }
  // A template the designer has just created on the server.
  void StoreNew(double id, const char* version = "2") {
    db->Exec("INSERT INTO LM_TEMPLATES (LM_TEMPLATE_ID, TEMPLATE_NAME, TEMPLATE_CATEGORY_ID, TEMPLATE_REVISION, "
             "TEMPLATE_VERSION) VALUES (" + std::to_string(static_cast<int>(id)) + ", 'Новый', 1, 1, '" + version + "')");
    serverdb::RaiseSequences(*db);
  }
  // The header as the designer sets it before a save.
  void SetHeader(const String& name, int type, const String& version = u"2") {
    if (lm->mdTemplate->IsEmpty())
      lm->mdTemplate->Append();
    else
      lm->mdTemplate->Edit();
    lm->mdTemplate->FieldByName(u"TemplateName")->SetAsString(name);
    lm->mdTemplate->FieldByName(u"ExportFormat")->SetAsInteger(type);
    lm->mdTemplate->Post();
    lm->Version = version;
    lm->CategoryID = 1;
  }
  void AddQuery(const std::string& sql) {
    lm->mdTemplateSQLs->Append();
    lm->mdTemplateSQLs->FieldByName(u"SQL")->SetAsAnsiString(sql);
    lm->mdTemplateSQLs->Post();
  }
  bool Save(double id) {
    WriteBodies();
    store->requests.clear();
    return lm->SaveTemplate(id);
  }
};

TEST_F(LoadSave, Version2LoadsQueriesParametersAndBody) {
  StoreVersion2();
  std::ofstream(folder / "work.fr3") << "old";
  std::ofstream(folder / "work.xls") << "old";
  Load(50);
  EXPECT_EQ(lm->LoadedVersion, u"2");
  EXPECT_EQ(lm->Description, u"Описание");
  EXPECT_EQ(lm->Revision, 5);
  EXPECT_EQ(lm->CategoryID, 2);
  EXPECT_EQ(Column(lm->mdTemplateSQLs, u"SQL_ID"), (std::vector<String>{u"3", u"1", u"2"}));
  EXPECT_EQ(Column(lm->mdTemplateSQLs, u"SQL_Type"), (std::vector<String>{u"0", u"1", u"0"}));
  EXPECT_EQ(Column(lm->mdTemplateSQLs, u"Master_Lookup"), (std::vector<String>{u"", u"", u"Случаи"}));
  lm->mdTemplateSQLs->First();
  EXPECT_EQ(lm->mdTemplateSQLs->FieldByName(u"SQL")->AsAnsiString(), ToUtf8AnsiString(u"SELECT * FROM INSURANCE_CASES -- Случаи"));
  EXPECT_EQ(Column(lm->mdTemplateParameters, u"Parameter_ID"), (std::vector<String>{u"1", u"2", u"3"}));
  EXPECT_EQ(Column(lm->mdTemplateParameters, u"Parameter_Type"), (std::vector<String>{u"4", u"8", u"12"}));
  EXPECT_EQ(Column(lm->mdTemplateParameters, u"Directory"), (std::vector<String>{u"", u"INSURANCE_PRODUCTS", u""}));
  EXPECT_EQ(Column(lm->mdTemplateParameters, u"SQL_Lookup"), (std::vector<String>{u"", u"", u"Случаи"}));
  EXPECT_EQ(Column(lm->mdTemplateParameters, u"Dont_Ask_From_Browser_Bool"), (std::vector<String>{u"0", u"0", u"1"}));
  EXPECT_EQ(lm->mdTemplate->FieldByName(u"TemplateName")->AsString(), u"Убытки за период");
  EXPECT_EQ(lm->mdTemplate->FieldByName(u"LiveTime")->AsInteger(), 7);
  EXPECT_EQ(::lm::BytesOf(lm->FRBody), "<fr>");
  EXPECT_EQ(::lm::BytesOf(lm->XLSBody), std::string(reports::EmbeddedResource("XLTEMPLATE")));
  EXPECT_EQ(::lm::BytesOf(lm->PlaintextBody), std::string(reports::EmbeddedResource("PLAINTEXTTEMPLATE")));
  for (const char* ending : {".fr3", ".xls", ".jrxml"}) EXPECT_FALSE(std::filesystem::exists(folder / ("work" + std::string(ending))));
  // The next ids are above the largest loaded, whatever their order.
  lm->mdTemplateSQLs->Append();
  lm->mdTemplateSQLs->Post();
  EXPECT_EQ(lm->mdTemplateSQLs->FieldByName(u"SQL_ID")->AsFloat(), 4);
  lm->mdTemplateParameters->Append();
  lm->mdTemplateParameters->Post();
  EXPECT_EQ(lm->mdTemplateParameters->FieldByName(u"Parameter_ID")->AsFloat(), 4);
}

TEST_F(LoadSave, RevisionIsOneWhenTheServerGivesNone) {
  StoreVersion2();
  const struct {
    const char* sql;
    double revision;
  } cases[] = {{"UPDATE LM_TEMPLATES SET TEMPLATE_REVISION = 0", 1},
               {"UPDATE LM_TEMPLATES SET TEMPLATE_REVISION = 5", 5},
               {"DELETE FROM TABLES_FIELDS WHERE TABLE_ID = 42 AND FIELD_NAME = 'TEMPLATE_REVISION'", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    db->Exec(c.sql);
    Fresh();
    Load(50);
    EXPECT_EQ(lm->Revision, c.revision);
  }
}

TEST_F(LoadSave, Version1FileWrittenByTheProject) {
  // The demo's version-1 template: a file with one query and a workbook.
  Load(3);
  EXPECT_EQ(lm->LoadedVersion, u"1");
  EXPECT_EQ(Column(lm->mdTemplateSQLs, u"SQL_Name"), std::vector<String>{u"Клиенты"});
  EXPECT_EQ(Column(lm->mdSQLName, u"SQL_Name"), std::vector<String>{u"Клиенты"});
  EXPECT_EQ(lm->SQLCounter, 1);
  EXPECT_EQ(lm->ElementCounter, 100);
  EXPECT_EQ(lm->mdTemplate->FieldByName(u"ExportFormat")->AsInteger(), 1);
  serverdb::Statement stored(*db, "SELECT TEMPLATE FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 3");
  ASSERT_TRUE(stored.Step());
  EXPECT_EQ(::lm::BytesOf(lm->XLSBody), reports::ReadTemplateFile(stored.Blob(0)).XLSBody);
  EXPECT_EQ(::lm::BytesOf(lm->XLSBody).substr(0, 2), "PK");

  // A master link survives the load; an empty header gives the counters 0, 0 and 100.
  reports::TemplateFileContent linked;
  linked.SQLLastId = 7;
  linked.ElementLastId = 0;
  linked.Queries = {{4, u"Договоры", 0, 0, u"", u"", "SELECT 1"}, {7, u"Агенты", 0, 4, u"CONTRACT_ID", u"CONTRACT_ID", "SELECT 2"}};
  TdmLM empty(nullptr, store.get());
  TdxMemData header;
  reports::DefineTemplateFields(&header);
  header.Open();
  const std::pair<std::string, std::vector<String>> files[] = {
      {reports::BuildTemplateFile(linked), {u"", u"Договоры"}}, {"", {}}};
  for (const auto& [bytes, masters] : files) {
    serverdb::Statement st(*db, "UPDATE LM_TEMPLATES SET TEMPLATE = ? WHERE LM_TEMPLATE_ID = 3");
    st.BindBlob(1, bytes).Run();
    Fresh();
    Load(3);
    EXPECT_EQ(Column(lm->mdTemplateSQLs, u"Master_Lookup"), masters);
    if (bytes.empty()) {
      EXPECT_EQ(lm->SQLCounter, 0);
      EXPECT_EQ(lm->ParameterCounter, 0);
      EXPECT_EQ(lm->ElementCounter, 100);
    } else {
      EXPECT_EQ(Column(lm->mdTemplateSQLs, u"Master_ID"), (std::vector<String>{u"", u"4"}));
      EXPECT_EQ(lm->SQLCounter, 7);
      EXPECT_EQ(lm->ElementCounter, 100);
    }
  }
}

TEST_F(LoadSave, NewAndUnknownTemplatesLoadEmpty) {
  const struct {
    double id;
    bool refused;
  } cases[] = {{0, false}, {0, true}, {999, false}, {999, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + (c.refused ? " refused" : " empty"));
    store->refuse = [&](const Request& r) { return c.refused && r.op == "GetTemplateBody"; };
    Fresh();
    EXPECT_TRUE(lm->LoadTemplate(WorkFile(), c.id));
    lm->LoadTemplateContent();
    EXPECT_TRUE(lm->mdTemplateSQLs->Active());
    EXPECT_TRUE(lm->mdTemplateSQLs->IsEmpty());
    EXPECT_TRUE(lm->mdTemplate->IsEmpty());
    EXPECT_EQ(lm->LoadedVersion, u"");
    EXPECT_EQ(lm->ElementCounter, 100);
    EXPECT_EQ(::lm::BytesOf(lm->FRBody), std::string(reports::EmbeddedResource("FRTEMPLATE")));
  }
  EXPECT_TRUE(ui.Shown().empty());
}

TEST_F(LoadSave, AHeaderTheServerWithholdsIsNoRightNotADamagedFile) {
  store->refuse = [](const Request& r) { return r.op == "GetTableData" && r.Number(u"Search_In_Table_ID") == kTemplates; };
  for (double id : {1.0, 3.0}) {
    Fresh();
    try {
      lm->LoadTemplate(WorkFile(), id);
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), reports::kNoReportRight);
    }
  }
}

TEST_F(LoadSave, DamagedServerDataGiveAClearMessage) {
  StoreVersion2();
  // A query number that is no id: the message, and the queries stop there.
  db->Exec("UPDATE LM_TEMPLATE_SQLS SET SQL_ID = 2.5 WHERE LM_TEMPLATE_SQL_ID = 502");
  Load(50);
  ASSERT_EQ(ui.Texts().size(), 1u);
  EXPECT_NE(ui.Texts()[0].find(u"номер запроса"), String::npos) << rtl::StringToUtf8(ui.Texts()[0]);
  EXPECT_EQ(Column(lm->mdTemplateSQLs, u"SQL_ID"), std::vector<String>{u"3"});

  // A version-1 file cut short is refused as a whole, in words.
  reports::TemplateFileContent content;
  content.Queries = {{1, u"Клиенты", 0, 0, u"", u"", "SELECT 1"}};
  const std::string file = reports::BuildTemplateFile(content);
  serverdb::Statement st(*db, "UPDATE LM_TEMPLATES SET TEMPLATE = ? WHERE LM_TEMPLATE_ID = 3");
  st.BindBlob(1, file.substr(0, file.size() - 40)).Run();
  Fresh();
  try {
    lm->LoadTemplate(WorkFile("cut"), 3);
    ADD_FAILURE() << "loaded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind(u"Файл шаблона поврежден", 0), 0u) << rtl::StringToUtf8(e.Message());
  }
}

// Each request as "operation table": the table a save, delete or blob names.
std::vector<std::string> Ops(const std::vector<Request>& requests) {
  std::vector<std::string> ops;
  for (const Request& r : requests)
    ops.push_back(r.op + " " + std::to_string(static_cast<int>(r.Number(u"Set_In_Table_Id") + r.Number(u"Del_In_Table_Id") +
                                                                 r.Number(u"Table_ID"))));
  return ops;
}

TEST_F(LoadSave, NewRowsAreSavedOneByOneWithTheirTextsAndGetTheirKeys) {
  StoreNew(60);
  Load(0);
  SetHeader(u"Реестр", 2);
  AddQuery("SELECT 1");
  AddQuery(rtl::StringToAnsi(u"SELECT 'Договор' FROM DUAL"));  // typed: the ANSI code page
  AddQuery(ToUtf8AnsiString(u"SELECT 'Договор' FROM DUAL"));  // loaded: UTF-8
  lm->mdTemplateParameters->Append();
  lm->mdTemplateParameters->FieldByName(u"SQL_ID")->SetAsFloat(3);
  lm->mdTemplateParameters->FieldByName(u"Parameter_Type")->SetAsInteger(12);
  lm->mdTemplateParameters->Post();
  ASSERT_TRUE(Save(60));

  // Each query, then its text under the key the server gave; the parameter; the header; its body.
  const std::vector<Request> w = store->Writes();
  EXPECT_EQ(Ops(w), (std::vector<std::string>{"SetTableRecords 43", "SetBlob 43", "SetTableRecords 43", "SetBlob 43",
                                              "SetTableRecords 43", "SetBlob 43", "SetTableRecords 44",
                                              "SetTableRecords 42", "SetBlob 42"}));
  ASSERT_EQ(w.size(), 9u);
  std::vector<String> keys, orders, texts;
  for (int i = 0; i < 6; i += 2) {
    keys.push_back(w[i].Get(u"LM_TEMPLATE_SQL_ID"));
    orders.push_back(w[i].Get(u"SQL_ORDER"));
    EXPECT_FALSE(w[i].Has(u"BODY"));
    EXPECT_FALSE(w[i].Has(u"Table0.TableID"));
    texts.push_back(w[i + 1].Get(u"BLOB"));
    EXPECT_EQ(w[i + 1].Get(u"Blob_Field_Name"), u"BODY");
    EXPECT_EQ(w[i + 1].Number(u"Allow_String"), 1);
    EXPECT_EQ(w[i + 1].Number(u"Key_Value"),
              Count("SELECT LM_TEMPLATE_SQL_ID FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_ID = 60 AND SQL_ORDER = " +
                    std::to_string(i / 2 + 1)));
  }
  EXPECT_EQ(keys, (std::vector<String>{u"", u"", u""}));
  EXPECT_EQ(orders, (std::vector<String>{u"1", u"2", u"3"}));
  EXPECT_EQ(texts, (std::vector<String>{u"SELECT 1", u"SELECT 'Договор' FROM DUAL", u"SELECT 'Договор' FROM DUAL"}));
  const std::int64_t third = Count("SELECT LM_TEMPLATE_SQL_ID FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_ID = 60 AND SQL_ID = 3");
  EXPECT_GT(third, 0);
  // The parameter goes after the queries, bound to its query's new key.
  EXPECT_EQ(w[6].Get(u"LM_TEMPLATE_PARAMETER_ID"), u"");
  EXPECT_EQ(w[6].Number(u"LM_TEMPLATE_SQL_ID"), third);
  EXPECT_EQ(w[6].Get(u"PARAMETER_TYPE_ID"), u"13");
  EXPECT_FALSE(w[7].Has(u"Template_revision"));
  EXPECT_EQ(w[7].Get(u"TEMPLATE_VERSION"), u"2");
  EXPECT_FALSE(w[7].Has(u"TEMPLATE_BODY"));
  EXPECT_EQ(w[8].Get(u"Blob_Field_Name"), u"TEMPLATE_BODY");
  EXPECT_EQ(w[8].Number(u"Key_Value"), 60);
  EXPECT_EQ(rtl::StringToAnsi(w[8].Get(u"BLOB")), std::string(reports::EmbeddedResource("FRTEMPLATE")));
  for (const Request& r : w) EXPECT_FALSE(r.Has(u"Del_In_Table_Id")) << r.op;

  // Stored: the texts as text, the parameter bound to the third query, the header and its body.
  EXPECT_EQ(Count("SELECT count(*) FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_ID = 60"), 3);
  EXPECT_EQ(Text("SELECT CAST(BODY AS TEXT) FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_ID = 60 AND SQL_ID = 2"),
            "SELECT 'Договор' FROM DUAL");
  EXPECT_EQ(Count("SELECT LM_TEMPLATE_SQL_ID FROM LM_TEMPLATE_PARAMETERS WHERE LM_TEMPLATE_ID = 60"), third);
  EXPECT_EQ(Text("SELECT TEMPLATE_NAME FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 60"), "Реестр");
  EXPECT_EQ(Text("SELECT CAST(TEMPLATE_BODY AS TEXT) FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 60"),
            std::string(reports::EmbeddedResource("FRTEMPLATE")));
  // The copies took the keys the server gave, so the same instance saves the rows again in place.
  ASSERT_TRUE(Save(60));
  EXPECT_EQ(store->Writes()[4].Number(u"LM_TEMPLATE_SQL_ID"), third);
  EXPECT_EQ(store->Writes()[6].Number(u"LM_TEMPLATE_SQL_ID"), third);
  EXPECT_GT(store->Writes()[6].Number(u"LM_TEMPLATE_PARAMETER_ID"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_ID = 60"), 3);
  EXPECT_EQ(Count("SELECT count(*) FROM LM_TEMPLATE_PARAMETERS WHERE LM_TEMPLATE_ID = 60"), 1);
}

TEST_F(LoadSave, ReorderDeleteAndSaveAgain) {
  StoreVersion2();
  Load(50);
  SetHeader(u"Убытки за период", 2);
  lm->CategoryID = 2;
  // The third query moves to the first place; a query and a parameter go.
  lm->mdTemplateSQLs->Last();
  lm->mdTemplateSQLs->MoveCurRecordTo(1);
  ASSERT_TRUE(lm->mdTemplateSQLs->Locate(u"SQL_ID", 1, {}));
  lm->mdTemplateSQLs->Delete();
  ASSERT_TRUE(lm->mdTemplateParameters->Locate(u"Parameter_ID", 2, {}));
  lm->mdTemplateParameters->Delete();
  ASSERT_TRUE(Save(50));

  // The server copies in their order, each deleted or saved on its own; the parameters after the
  // queries, the header and its body after both.
  const std::vector<Request> w = store->Writes();
  EXPECT_EQ(Ops(w), (std::vector<std::string>{"SetTableRecords 43", "SetBlob 43", "SetTableRecords 43", "SetBlob 43",
                                              "DelTableRecord 43", "SetTableRecords 44", "DelTableRecord 44",
                                              "SetTableRecords 44", "SetTableRecords 42", "SetBlob 42",
                                              "SetTableRecords 45", "SetTableRecords 45", "SetTableRecords 45"}));
  std::map<double, std::pair<double, double>> queries;  // key: order, master
  for (const Request& r : w) {
    if (r.op == "SetTableRecords" && r.Number(u"Set_In_Table_Id") == kSqls)
      queries[r.Number(u"LM_TEMPLATE_SQL_ID")] = {r.Number(u"SQL_ORDER"), r.Number(u"MASTER_SQL_ID")};
    // A request after a delete carries none of its keys.
    if (r.op != "DelTableRecord") { EXPECT_FALSE(r.Has(u"Del_In_Table_Id")); }
  }
  EXPECT_EQ(queries, (std::map<double, std::pair<double, double>>{{503, {1, 3}}, {501, {2, 0}}}));
  EXPECT_EQ(w[4].Number(u"LM_TEMPLATE_SQL_ID"), 502);
  EXPECT_EQ(w[6].Number(u"LM_TEMPLATE_PARAMETER_ID"), 603);
  EXPECT_EQ(Count("SELECT count(*) FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_ID = 50"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM LM_TEMPLATE_PARAMETERS WHERE LM_TEMPLATE_ID = 50"), 2);
  EXPECT_EQ(Count("SELECT SQL_ORDER FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_SQL_ID = 503"), 1);
  EXPECT_EQ(Text("SELECT CAST(BODY AS TEXT) FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_SQL_ID = 501"),
            "SELECT * FROM INSURANCE_CASES -- Случаи");

  // Reopened: the new order.
  Fresh();
  Load(50);
  EXPECT_EQ(Column(lm->mdTemplateSQLs, u"SQL_ID"), (std::vector<String>{u"2", u"3"}));
  EXPECT_EQ(Column(lm->mdTemplateSQLs, u"Master_Lookup"), (std::vector<String>{u"Случаи", u""}));
}

TEST_F(LoadSave, AQueryDeletedAndAddedAgainIsInsertedAnew) {
  StoreVersion2();
  Load(50);
  SetHeader(u"Убытки за период", 2);
  lm->CategoryID = 2;
  // Query 2 goes and comes back under its id; parameter 3 stays bound to query 3.
  ASSERT_TRUE(lm->mdTemplateSQLs->Locate(u"SQL_ID", 2, {}));
  lm->mdTemplateSQLs->Delete();
  lm->SQLCounter = 1;
  AddQuery("SELECT 2 FROM DUAL");
  ASSERT_TRUE(Save(50));
  const std::vector<Request> w = store->Writes();
  ASSERT_GE(w.size(), 6u);
  EXPECT_EQ(w[4].op, "DelTableRecord");
  EXPECT_EQ(w[4].Number(u"LM_TEMPLATE_SQL_ID"), 503);
  EXPECT_EQ(w[5].op, "SetTableRecords");
  EXPECT_EQ(w[5].Number(u"LM_TEMPLATE_SQL_ID"), 0);
  const std::int64_t key = Count("SELECT LM_TEMPLATE_SQL_ID FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_ID = 50 AND SQL_ID = 2");
  EXPECT_GT(key, 503);
  EXPECT_EQ(Text("SELECT CAST(BODY AS TEXT) FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_SQL_ID = " + std::to_string(key)),
            "SELECT 2 FROM DUAL");
  ASSERT_TRUE(lm->mdLM_TEMPLATE_SQLS->Locate(u"SQL_ID", 2, {}));
  EXPECT_EQ(lm->mdLM_TEMPLATE_SQLS->FieldByName(u"LM_TEMPLATE_SQL_ID")->AsFloat(), key);
}

TEST_F(LoadSave, Version1SendsOnlyItsHeaderAndRoles) {
  Load(3);
  lm->CategoryID = 1;
  ASSERT_TRUE(Save(3));
  EXPECT_EQ(Ops(store->Writes()), (std::vector<std::string>{"SetTableRecords 42", "SetTableRecords 45", "SetTableRecords 45"}));
  EXPECT_EQ(store->Writes()[0].Get(u"TEMPLATE_VERSION"), u"1");
  EXPECT_FALSE(store->Writes()[0].Has(u"Template_revision"));
  EXPECT_FALSE(store->Writes()[0].Has(u"TEMPLATE"));
  EXPECT_FALSE(store->Writes()[0].Has(u"TEMPLATE_BODY"));
  EXPECT_FALSE(store->Writes()[0].Has(u"Table0.TableID"));
  // The local file is the template file.
  Fresh();
  serverdb::Statement st(*db, "UPDATE LM_TEMPLATES SET TEMPLATE = ? WHERE LM_TEMPLATE_ID = 3");
  st.BindBlob(1, Read("work")).Run();
  Load(3, "again");
  EXPECT_EQ(Column(lm->mdTemplateSQLs, u"SQL_Name"), std::vector<String>{u"Клиенты"});
}

TEST_F(LoadSave, RefusalsStopTheSaveAndAreReported) {
  StoreVersion2();
  const struct {
    const char* what;
    std::function<bool(const Request&)> refuse;
    std::size_t writes;
  } cases[] = {
      {"second query", [](const Request& r) { return r.op == "SetTableRecords" && r.Number(u"LM_TEMPLATE_SQL_ID") == 502; }, 6},
      {"a query text", [](const Request& r) { return r.op == "SetBlob" && r.Number(u"Key_Value") == 501; }, 5},
      {"the header", [](const Request& r) { return r.op == "SetTableRecords" && r.Number(u"Set_In_Table_Id") == kTemplates; }, 13},
      {"the body", [](const Request& r) { return r.op == "SetBlob" && r.Number(u"Table_ID") == kTemplates; }, 14},
      {"second role", [](const Request& r) { return r.op == "SetTableRecords" && r.Number(u"Template_Role_Id") == 702; }, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Load(50);
    int windowPosts = 0;
    const TDataSetNotifyEvent handler([&](TDataSet*) { ++windowPosts; });
    lm->mdTemplateRoles->AfterPost = handler;
    store->refuse = c.refuse;
    EXPECT_FALSE(Save(50));
    store->refuse = nullptr;
    EXPECT_EQ(store->Writes().size(), c.writes);
    EXPECT_TRUE(lm->mdTemplateRoles->AfterPost == handler);
    EXPECT_EQ(windowPosts, 0);
  }
  // The role after the refused one was not sent.
  for (const Request& r : store->Writes()) EXPECT_NE(r.Number(u"Template_Role_Id"), 703);
}

TEST_F(LoadSave, ARefusedRowStopsTheRowsAfterIt) {
  StoreVersion2();
  Load(50);
  SetHeader(u"Новое имя", 2);
  lm->CategoryID = 2;
  AddQuery("SELECT 4 FROM DUAL");
  lm->mdTemplateParameters->Append();
  lm->mdTemplateParameters->Post();
  // The server cannot give the new parameter a key: the queries before it stay saved, the header
  // after it is not sent.
  db->Exec("UPDATE TABLES SET SEQUENCE_ID = NULL WHERE TABLE_ID = 44");
  EXPECT_FALSE(Save(50));
  EXPECT_EQ(Text("SELECT TEMPLATE_NAME FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 50"), "Убытки за период");
  EXPECT_EQ(Count("SELECT count(*) FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_ID = 50"), 4);
  EXPECT_EQ(Text("SELECT CAST(TEMPLATE_BODY AS TEXT) FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 50"), "<fr>");
  for (const Request& r : store->Writes()) EXPECT_NE(r.Number(u"Set_In_Table_Id"), kTemplates);
}

TEST_F(LoadSave, RunOnceForGroupSurvivesAReopen) {
  for (bool column : {true, false}) {
    SCOPED_TRACE(column ? "header column" : "template file");
    if (!column) db->Exec("DELETE FROM TABLES_FIELDS WHERE TABLE_ID = 42 AND FIELD_NAME = 'RUN_ONCE_FOR_GROUP'");
    StoreNew(column ? 61 : 62);
    const double id = column ? 61 : 62;
    Fresh();
    Load(0);
    SetHeader(u"Раз для группы", 4);
    lm->mdTemplate->Edit();
    lm->mdTemplate->FieldByName(u"RunOnceForGroup")->SetAsInteger(1);
    lm->mdTemplate->Post();
    ASSERT_TRUE(Save(id));
    ASSERT_TRUE(store->SetTemplateBody(id, lm->FileName));
    Fresh();
    Load(id, "again");
    EXPECT_EQ(lm->mdTemplate->FieldByName(u"RunOnceForGroup")->AsInteger(), 1);
  }
}

}  // namespace
