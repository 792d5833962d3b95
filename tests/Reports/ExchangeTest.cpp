// The template file: export bytes, import as a new template or over a stored one, the older
// form, and files that are not what they claim.

#include "ReportsTestSupport.h"

#include "Platform/Db/Fields.h"

#include <cstdlib>

using namespace reports_test;

namespace {

constexpr char kPrintBody[] = "<?xml version=\"1.0\"?>\r\n<report name=\"Акт\">\r\n  <page/>\r\n</report>\r\n";

std::string Fixture(const std::string& name) {
  const char* root = std::getenv("VESK_TEST_FIXTURES");
  return std::string(root != nullptr ? root : "tests/fixtures") + "/Reports/" + name;
}

std::string ReadPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Exchange : public ReportsFixture {
 protected:
  // The second installation: its own categories, and the directory of products under another id.
  std::unique_ptr<serverdb::Database> MakeSecond() {
    auto b = MakeDemo();
    b->Exec("INSERT INTO TEMPLATE_CATEGORIES VALUES (3, 'Акты'), (4, 'Прочее');"
            "UPDATE TABLES SET TABLE_ID = 202 WHERE TABLE_ID = 102;"
            "UPDATE TABLES_FIELDS SET TABLE_ID = 202 WHERE TABLE_ID = 102;");
    return b;
  }
  // Writes a packet text as a file.
  String WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return File(name);
  }
  // A structured file built from parameters.
  String PacketFile(const std::string& name, const std::function<void(TPacker&)>& fill) {
    AnsiString text;
    {
      TPacker p(&text);
      p.AutoUpdate = false;
      p.AddString(u"TEMPLATE_NAME", u"Из файла", utils::kPackerRaw);
      p.AddInteger(u"EXPORT_FORMAT", 4);
      p.AddString(u"TEMPLATE_VERSION", u"2", utils::kPackerRaw);
      p.AddDouble(u"REPORT_EXPORT", 2);
      p.AddString(u"TEMPLATE_BODY", u"<jasperReport/>", utils::kPackerCData);
      fill(p);
      p.UpdatePacket();
    }
    return WriteFile(name, text);
  }
};

TEST_F(Exchange, ExportedFileIsByteForByteWhatTheProjectWrote) {
  serverdb::Statement st(*db, "UPDATE LM_TEMPLATES SET TEMPLATE_BODY = ? WHERE LM_TEMPLATE_ID = 2");
  st.BindBlob(1, kPrintBody).Run();
  lm->ExportTemplate(File("act.xml"), 2);
  const std::string file = Read("act.xml");
  if (std::getenv("VESK_WRITE_GOLDEN") != nullptr) std::ofstream(Fixture("ExportedTemplate.xml"), std::ios::binary) << file;
  EXPECT_EQ(file, ReadPath(Fixture("ExportedTemplate.xml")));
  // Readable Cyrillic in the query texts, the print body as CDATA with its line ends.
  EXPECT_NE(file.find("<![CDATA[SELECT CASE_ID, CLAIM_DATE"), std::string::npos);
  EXPECT_NE(file.find(std::string("<![CDATA[") + kPrintBody + "]]>"), std::string::npos);
  EXPECT_EQ(file.find("<?xml version=\"1.0\" encoding"), std::string::npos);
  EXPECT_EQ(file.substr(0, 3), "<Pa");

  // A workbook travels as a plain blob.
  Fresh();
  lm->ExportTemplate(File("list.xml"), 3);
  const std::string list = Read("list.xml");
  EXPECT_EQ(list.find("<![CDATA[PK"), std::string::npos);
  EXPECT_NE(list.find("Name='TEMPLATE_BODY' Blob='1'>UEsDB"), std::string::npos);
  EXPECT_EQ(reports::ExportFileName(u"Акт о страховом случае"), u"Акт о страховом случае.xml");
}

TEST_F(Exchange, ImportIntoAnotherInstallation) {
  serverdb::Statement st(*db, "UPDATE LM_TEMPLATES SET TEMPLATE_BODY = ? WHERE LM_TEMPLATE_ID = 1");
  st.BindBlob(1, kPrintBody).Run();
  db->Exec("UPDATE LM_TEMPLATES SET TEMPLATE_TYPE_ID = 2 WHERE LM_TEMPLATE_ID = 1");
  lm->ExportTemplate(File("contracts.xml"), 1);

  auto second = MakeSecond();
  LoadMetadata(*second);
  TRecordingStore other(*second);
  TdmLM importer(nullptr, &other);
  ASSERT_TRUE(importer.ImportTemplate(File("contracts.xml"), u"4", 0));
  serverdb::Statement id(*second, "SELECT max(LM_TEMPLATE_ID) FROM LM_TEMPLATES");
  ASSERT_TRUE(id.Step());
  const double created = static_cast<double>(id.Int64(0));
  EXPECT_GT(created, 3);

  TdmLM reopened(nullptr, &other);
  std::ofstream(folder / "again").flush();
  ASSERT_TRUE(reopened.LoadTemplate(File("again"), created));
  reopened.LoadTemplateContent();
  EXPECT_EQ(reopened.LoadedVersion, u"2");
  EXPECT_EQ(reopened.CategoryID, 1);  // the file's category wins over the one chosen
  EXPECT_EQ(reopened.mdTemplate->FieldByName(u"TemplateName")->AsString(), u"Реестр договоров за период");
  EXPECT_EQ(Column(reopened.mdTemplateSQLs, u"SQL_Name"), (std::vector<String>{u"Договоры", u"Форматы"}));
  EXPECT_EQ(Column(reopened.mdTemplateParameters, u"Parameter_Name"),
            (std::vector<String>{u"PERIOD", u"PRODUCT", u"Report_Export_Format"}));
  // The directory is found by its name under the other id.
  EXPECT_EQ(Column(reopened.mdTemplateParameters, u"Directory"), (std::vector<String>{u"", u"INSURANCE_PRODUCTS", u""}));
  serverdb::Statement dir(*second, "SELECT DIRECTORY_ID FROM LM_TEMPLATE_PARAMETERS WHERE PARAMETER_ID = 2 AND LM_TEMPLATE_ID = ?");
  dir.Bind(1, created);
  ASSERT_TRUE(dir.Step());
  EXPECT_EQ(dir.Int64(0), 202);
  EXPECT_EQ(::lm::BytesOf(reopened.FRBody), kPrintBody);
  // The default role, and the template file stored as the template body.
  serverdb::Statement role(*second, "SELECT ROLE_ID FROM TEMPLATES_ROLES WHERE LM_TEMPLATE_ID = ?");
  role.Bind(1, created);
  ASSERT_TRUE(role.Step());
  EXPECT_EQ(role.Int64(0), 1);
  EXPECT_EQ(other.Writes().back().op, "SetTemplateBody");
}

TEST_F(Exchange, QueryIdsCountersAndCategories) {
  const String file = PacketFile("ids.xml", [](TPacker& p) {
    p.AddInteger(u"TEMPLATE_CATEGORY_ID", 0);
    const std::pair<double, const char16_t*> queries[] = {{3, u"Третий"}, {7, u"Седьмой"}};
    for (int n = 0; n < 2; ++n) {
      p.AddDouble(u"QUERY" + IntToStr(n), queries[n].first);
      p.AddDouble(u"QUERY" + IntToStr(n) + u"TYPE", 1);
      p.AddString(u"QUERY" + IntToStr(n) + u"NAME", queries[n].second, utils::kPackerRaw);
      p.AddString(u"QUERY" + IntToStr(n) + u"SQL", u"SELECT 'Привет' FROM DUAL", utils::kPackerCData);
    }
    // A parameter known by its table id only.
    p.AddDouble(u"PARAM0", 5);
    p.AddDouble(u"PARAM0TYPE", 9);
    p.AddString(u"PARAM0NAME", u"CLIENT", utils::kPackerRaw);
    p.AddDouble(u"PARAM0TABLE_ID", 106);
    p.AddDouble(u"PARAM1", 6);
    p.AddString(u"PARAM1NAME", u"NONE", utils::kPackerRaw);
    p.AddDouble(u"PARAM1TABLE_ID", 9999);
  });
  ASSERT_TRUE(lm->ImportTemplate(file, u"2", 0));
  EXPECT_EQ(lm->SQLCounter, 7);
  EXPECT_EQ(lm->ParameterCounter, 6);
  EXPECT_EQ(lm->CategoryID, 2);
  EXPECT_EQ(Column(lm->mdTemplateSQLs, u"SQL_ID"), (std::vector<String>{u"3", u"7"}));
  EXPECT_EQ(Column(lm->mdTemplateParameters, u"Directory"), (std::vector<String>{u"CLIENTS", u""}));
  lm->mdTemplateSQLs->First();
  EXPECT_EQ(lm->mdTemplateSQLs->FieldByName(u"SQL")->AsAnsiString(), ToUtf8AnsiString(u"SELECT 'Привет' FROM DUAL"));
  lm->mdTemplateSQLs->Append();
  lm->mdTemplateSQLs->Post();
  EXPECT_EQ(lm->mdTemplateSQLs->FieldByName(u"SQL_ID")->AsFloat(), 8);

  // The category: the file's unless it gives none.
  const struct {
    int inFile;
    const char16_t* chosen;
    double category;
  } cases[] = {{0, u"5", 5}, {3, u"5", 3}, {0, u"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inFile);
    const String over = PacketFile("over.xml", [&](TPacker& p) { p.AddInteger(u"TEMPLATE_CATEGORY_ID", c.inFile); });
    Fresh();
    ASSERT_TRUE(lm->ImportTemplate(over, c.chosen, 1));
    EXPECT_EQ(lm->CategoryID, c.category);
  }
  // Writing over a template removes its old queries.
  EXPECT_EQ(Count("SELECT count(*) FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_ID = 1"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM LM_TEMPLATE_PARAMETERS WHERE LM_TEMPLATE_ID = 1"), 0);
}

TEST_F(Exchange, OlderFormSendsOnlyTheHeadersColumns) {
  reports::TemplateFileContent content;
  content.Name = u"Старый";
  content.ExportFormat = 1;
  content.SQLLastId = 2;
  content.Queries = {{2, u"Агенты", 0, 0, u"", u"", "SELECT * FROM AGENTS"}};
  const std::string blob = reports::BuildTemplateFile(content);
  AnsiString text;
  {
    TPacker p(&text);
    p.AddString(u"TEMPLATE_NAME", u"Старый");
    p.AddString(u"LM_TEMPLATE_ID", u"3");
    p.AddString(u"TEMPLATE_REVISION", u"99");
    p.AddString(u"TEMPLATE_CATEGORY_ID", u"2");
    p.AddString(u"TEMPLATE_VERSION", u"1");
    p.AddString(u"USER_ID", u"1");
    p.AddString(u"TEMPLATE_BODY", u"");
    p.AddDouble(u"REPORT_EXPORT", 1);
    p.AddBlob(u"Template_Blob", blob);
  }
  ASSERT_TRUE(lm->ImportTemplate(WriteFile("old.bin", text), u"1", 0));
  const std::vector<Request> w = store->Writes();
  ASSERT_EQ(w.size(), 3u);
  std::vector<String> names;
  for (const auto& [name, value] : w[0].params) names.push_back(name);
  EXPECT_EQ(names, (std::vector<String>{u"LM_TEMPLATE_ID", u"SET_IN_TABLE_ID", u"TEMPLATE_CATEGORY_ID", u"TEMPLATE_NAME",
                                        u"TEMPLATE_VERSION"}));
  EXPECT_EQ(w[0].Get(u"LM_TEMPLATE_ID"), u"0");
  EXPECT_EQ(w[0].Get(u"TEMPLATE_CATEGORY_ID"), u"1");
  EXPECT_EQ(w[1].Number(u"ROLE_ID"), 1);
  EXPECT_EQ(w[2].Get(u"Blob_Field_Name"), u"TEMPLATE");
  // The stored file opens as the template it was.
  serverdb::Statement id(*db, "SELECT max(LM_TEMPLATE_ID) FROM LM_TEMPLATES");
  ASSERT_TRUE(id.Step());
  Fresh();
  Load(static_cast<double>(id.Int64(0)), "again");
  EXPECT_EQ(Column(lm->mdTemplateSQLs, u"SQL_Name"), std::vector<String>{u"Агенты"});
}

TEST_F(Exchange, RefusedRequestsEndTheImportWithFalse) {
  const String file = PacketFile("t.xml", [](TPacker& p) {
    p.AddDouble(u"QUERY0", 1);
    p.AddString(u"QUERY0SQL", u"SELECT 1", utils::kPackerCData);
  });
  const struct {
    const char* what;
    std::function<bool(const Request&)> refuse;
    std::size_t writes;
  } cases[] = {
      {"header", [](const Request& r) { return r.op == "SetTableRecords"; }, 1},
      {"rows", [](const Request& r) { return r.op == "SetTableRecords" && r.Number(u"Set_In_Table_Id") == kSqls; }, 4},
      {"query text", [](const Request& r) { return r.op == "SetBlob" && r.Number(u"Table_ID") == kSqls; }, 5},
      {"body upload", [](const Request& r) { return r.op == "SetTemplateBody"; }, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store->requests.clear();
    store->refuse = c.refuse;
    Fresh();
    EXPECT_FALSE(lm->ImportTemplate(file, u"", 0));
    EXPECT_EQ(store->Writes().size(), c.writes);
  }
}

TEST_F(Exchange, DamagedFilesStopBeforeAnythingIsSent) {
  AnsiString good;
  {
    TPacker p(&good);
    p.AddDouble(u"REPORT_EXPORT", 2);
    p.AddInteger(u"EXPORT_FORMAT", 2);
  }
  const std::string control = "<Parameters unicode='1'><Parameter Type='Double' Name='REPORT_EXPORT'>2</Parameter>"
                              "<Parameter Type='Integer' Name='EXPORT_FORMAT'>2</Parameter>"
                              "<Parameter Type='String' Name='TEMPLATE_BODY' Blob='1' xml:space='preserve' CData='1'>"
                              "<![CDATA[<report>\x01</report>]]></Parameter></Parameters>";
  auto withQuery = [&](const char* value) {
    std::string text = good;
    text.insert(text.find("</Parameters>"), std::string("<Parameter Type='Double' Name='QUERY0'>") + value + "</Parameter>");
    return text;
  };
  AnsiString noType;
  {
    TPacker p(&noType);
    p.AddDouble(u"REPORT_EXPORT", 2);
    p.AddInteger(u"EXPORT_FORMAT", 0);
  }
  reports::TemplateFileContent content;
  content.Queries = {{1, u"Агенты", 0, 0, u"", u"", "SELECT * FROM AGENTS"}};
  const std::string file = reports::BuildTemplateFile(content);
  AnsiString oldForm;
  {
    TPacker p(&oldForm);
    p.AddString(u"TEMPLATE_NAME", u"Старый");
    p.AddBlob(u"Template_Blob", file.substr(0, file.size() / 2));
  }
  const struct {
    const char* what;
    std::string file;
    const char16_t* message;
  } cases[] = {
      {"not a packet", "это не пакет", u"Ошибка обработки пакета"},
      {"body type", noType, u"Не указан формат отчета"},
      {"control characters", control, u"Ошибка обработки пакета"},
      {"fraction", withQuery("2.5"), u"QUERY0"},
      {"negative", withQuery("-1"), u"QUERY0"},
      {"text", withQuery("abc"), u"QUERY0"},
      {"old form", oldForm, u"Файл шаблона поврежден"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store->requests.clear();
    Fresh();
    try {
      lm->ImportTemplate(WriteFile("bad.xml", c.file), u"", 0);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.message), String::npos) << rtl::StringToUtf8(e.Message());
    }
    EXPECT_TRUE(store->Writes().empty());
  }
  // A stored template of no known type is not exported.
  db->Exec("UPDATE LM_TEMPLATES SET TEMPLATE_TYPE_ID = 0 WHERE LM_TEMPLATE_ID = 2");
  Fresh();
  try {
    lm->ExportTemplate(File("none.xml"), 2);
    ADD_FAILURE() << "exported";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Не указан формат отчета");
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "none.xml"));
}

}  // namespace
