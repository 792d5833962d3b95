// The template model's own rules: ids, default names, the lookups kept in step, deleted ids, the
// bodies by template type, and rules that keep running beside a window's handlers.

#include "ReportsTestSupport.h"

#include "Platform/Db/Fields.h"

#include <functional>
#include <utility>

using namespace reports_test;

namespace {

void AddQuery(TdmLM& m, const String& name = String()) {
  m.mdTemplateSQLs->Append();
  if (!name.empty()) m.mdTemplateSQLs->FieldByName(u"SQL_Name")->SetAsString(name);
  m.mdTemplateSQLs->Post();
}

void SetMaster(TdmLM& m, double sqlId, double masterId) {
  ASSERT_TRUE(m.mdTemplateSQLs->Locate(u"SQL_ID", sqlId, {}));
  m.mdTemplateSQLs->Edit();
  m.mdTemplateSQLs->FieldByName(u"Master_ID")->SetAsFloat(masterId);
  m.mdTemplateSQLs->Post();
}

String MasterLookup(TdmLM& m, double sqlId) {
  EXPECT_TRUE(m.mdTemplateSQLs->Locate(u"SQL_ID", sqlId, {}));
  return m.mdTemplateSQLs->FieldByName(u"Master_Lookup")->AsString();
}

class Model : public ReportsFixture {};

TEST_F(Model, NewRowsTakeTheNextIdsAndDefaultNames) {
  Load(0);
  AddQuery(*lm);
  AddQuery(*lm);
  EXPECT_EQ(Column(lm->mdTemplateSQLs, u"SQL_ID"), (std::vector<String>{u"1", u"2"}));
  EXPECT_EQ(Column(lm->mdTemplateSQLs, u"SQL_Name"), (std::vector<String>{u"SQL1", u"SQL2"}));
  EXPECT_EQ(Column(lm->mdTemplateSQLs, u"SQL_Type"), (std::vector<String>{u"0", u"0"}));
  EXPECT_EQ(Column(lm->mdTemplateSQLs, u"SQL_Type_txt"), (std::vector<String>{u"запрос", u"запрос"}));
  EXPECT_EQ(Column(lm->mdSQLName, u"SQL_Name"), (std::vector<String>{u"SQL1", u"SQL2"}));

  lm->mdTemplateParameters->Append();
  lm->mdTemplateParameters->Post();
  EXPECT_EQ(lm->mdTemplateParameters->FieldByName(u"Parameter_ID")->AsFloat(), 1);
  EXPECT_EQ(lm->mdTemplateParameters->FieldByName(u"Parameter_Caption")->AsString(), u"Параметр1");
  EXPECT_EQ(lm->mdTemplateParameters->FieldByName(u"Parameter_Name")->AsString(), u"Parameter1");
  EXPECT_EQ(lm->mdTemplateParameters->FieldByName(u"Parameter_Type")->AsInteger(), 1);
  EXPECT_EQ(lm->mdTemplateParameters->FieldByName(u"Parameter_Type_Txt")->AsString(), u"дробное");
  EXPECT_EQ(lm->SQLCounter, 2);
  EXPECT_EQ(lm->ElementCounter, 100);
}

TEST_F(Model, LookupNamesFollowRenamesAndNeverMoveALink) {
  Load(0);
  // Two masters whose names agree in the 20 characters the lookups hold.
  AddQuery(*lm, u"Ежемесячный отчет по договорам");
  AddQuery(*lm, u"Ежемесячный отчет по убыткам");
  AddQuery(*lm);
  SetMaster(*lm, 3, 2);
  EXPECT_EQ(MasterLookup(*lm, 3), u"Ежемесячный отчет по");
  lm->mdTemplateParameters->Append();
  lm->mdTemplateParameters->FieldByName(u"SQL_ID")->SetAsFloat(2);
  lm->mdTemplateParameters->Post();

  // Renaming the first master touches neither the link nor its name.
  ASSERT_TRUE(lm->mdTemplateSQLs->Locate(u"SQL_ID", 1, {}));
  lm->mdTemplateSQLs->Edit();
  lm->mdTemplateSQLs->FieldByName(u"SQL_Name")->SetAsString(u"Договоры");
  lm->mdTemplateSQLs->Post();
  EXPECT_EQ(MasterLookup(*lm, 3), u"Ежемесячный отчет по");
  ASSERT_TRUE(lm->mdTemplateSQLs->Locate(u"SQL_ID", 3, {}));
  EXPECT_EQ(lm->mdTemplateSQLs->FieldByName(u"Master_ID")->AsFloat(), 2);

  // Renaming the second one renames the detail's master at once, the parameter's list source
  // when the query is next edited, and neither link moves.
  ASSERT_TRUE(lm->mdTemplateSQLs->Locate(u"SQL_ID", 2, {}));
  lm->mdTemplateSQLs->Edit();
  lm->mdTemplateSQLs->FieldByName(u"SQL_Name")->SetAsString(u"Убытки");
  lm->mdTemplateSQLs->Post();
  EXPECT_EQ(MasterLookup(*lm, 3), u"Убытки");
  ASSERT_TRUE(lm->mdTemplateSQLs->Locate(u"SQL_ID", 3, {}));
  EXPECT_EQ(lm->mdTemplateSQLs->FieldByName(u"Master_ID")->AsFloat(), 2);
  ASSERT_TRUE(lm->mdTemplateSQLs->Locate(u"SQL_ID", 2, {}));
  lm->mdTemplateSQLs->Edit();
  lm->mdTemplateSQLs->Cancel();
  lm->mdTemplateParameters->First();
  EXPECT_EQ(lm->mdTemplateParameters->FieldByName(u"SQL_Lookup")->AsString(), u"Убытки");
  EXPECT_EQ(lm->mdTemplateParameters->FieldByName(u"SQL_ID")->AsFloat(), 2);
  EXPECT_EQ(Column(lm->mdSQLName, u"SQL_Name"), (std::vector<String>{u"Договоры", u"Убытки", u"SQL3"}));
}

// The lookups read the list of names as it is at each move, whatever changed it.
TEST_F(Model, LookupsReadTheNamesAsTheyAreNow) {
  Load(0);
  AddQuery(*lm);
  AddQuery(*lm);
  SetMaster(*lm, 2, 1);
  EXPECT_EQ(MasterLookup(*lm, 2), u"SQL1");
  TDataSet* names = lm->mdSQLName;
  const std::pair<std::function<void()>, const char16_t*> changes[] = {
      {[&] {
         ASSERT_TRUE(names->Locate(u"SQL_ID", 1, {}));
         names->Edit();
         names->FieldByName(u"SQL_Name")->SetAsString(u"Главный");
         names->Post();
       },
       u"Главный"},
      {[&] {
         ASSERT_TRUE(names->Locate(u"SQL_ID", 1, {}));
         names->Delete();
       },
       u""},
      {[&] {
         names->Append();
         names->FieldByName(u"SQL_ID")->SetAsFloat(1);
         names->FieldByName(u"SQL_Name")->SetAsString(u"Снова");
         names->Post();
       },
       u"Снова"},
      {[&] {
         names->Close();
         names->Open();
       },
       u""},
  };
  for (const auto& [change, shown] : changes) {
    change();
    EXPECT_EQ(MasterLookup(*lm, 2), shown);
  }
}

TEST_F(Model, DeletedRowsAreRecorded) {
  Load(1);
  AddQuery(*lm);  // never saved
  ASSERT_TRUE(lm->mdTemplateSQLs->Locate(u"SQL_ID", 2, {}));
  lm->mdTemplateSQLs->Delete();
  lm->mdTemplateParameters->First();
  lm->mdTemplateParameters->Delete();
  lm->mdTemplateRoles->Append();
  lm->mdTemplateRoles->FieldByName(u"Role_Id")->SetAsFloat(3);
  lm->mdTemplateRoles->FieldByName(u"Template_Role_Id")->SetAsFloat(-1);
  lm->mdTemplateRoles->Post();
  lm->mdTemplateRoles->Delete();  // new: nothing to delete on the server
  lm->mdTemplateRoles->First();
  const String stored = lm->mdTemplateRoles->FieldByName(u"Template_Role_Id")->AsString();
  lm->mdTemplateRoles->Delete();
  EXPECT_EQ(lm->DeletedSQLIDs, std::vector<String>{u"2"});
  EXPECT_EQ(lm->DeletedParameterIDs, std::vector<String>{u"1"});
  EXPECT_EQ(lm->DeletedRoleIDs, std::vector<String>{stored});
}

TEST_F(Model, RulesKeepRunningBesideAWindowsHandlers) {
  Load(0);
  int windowInserts = 0, windowDeletes = 0;
  lm->mdTemplateSQLs->AfterInsert = [&](TDataSet*) { ++windowInserts; };
  lm->mdTemplateSQLs->BeforeDelete = [&](TDataSet*) { ++windowDeletes; };
  AddQuery(*lm);
  lm->mdTemplateSQLs->Delete();
  EXPECT_EQ(windowInserts, 1);
  EXPECT_EQ(windowDeletes, 1);
  EXPECT_EQ(lm->SQLCounter, 1);
  EXPECT_EQ(lm->DeletedSQLIDs, std::vector<String>{u"1"});
}

TEST_F(Model, TemplateTypesChooseTheBody) {
  Load(0);
  const struct {
    int type;
    TMemoryStream* body;
    const char16_t* ending;
  } cases[] = {{0, nullptr, u""},           {1, &lm->XLSBody, u".xls"},      {2, &lm->FRBody, u".fr3"},
               {3, &lm->XLSBody, u".xls"},   {4, &lm->PlaintextBody, u".jrxml"}, {5, &lm->FRBody, u".fr3"},
               {7, &lm->PlaintextBody, u".jrxml"}, {11, &lm->PlaintextBody, u".jrxml"}, {12, nullptr, u""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(lm->BodyOfType(c.type), c.body);
    EXPECT_EQ(TdmLM::BodyEnding(c.type), c.ending);
  }
  // A new template starts from the default bodies.
  EXPECT_EQ(::lm::BytesOf(lm->XLSBody), std::string(reports::EmbeddedResource("XLTEMPLATE")));
  // The workbook is an Excel 97-2003 one: a compound document whose workbook stream has the code
  // page record of 1200 and the three sheets' names in UTF-16, its summary the title and author.
  const std::string xls = ::lm::BytesOf(lm->XLSBody);
  EXPECT_EQ(xls.substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  EXPECT_NE(xls.find(std::string("\x42\x00\x02\x00\xB0\x04", 6)), std::string::npos);
  for (const std::u16string sheet : {u"Лист1", u"Лист2", u"Лист3"}) {
    std::string utf16;
    for (char16_t c : sheet) utf16 += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    EXPECT_NE(xls.find(utf16), std::string::npos) << rtl::StringToUtf8(sheet);
  }
  EXPECT_NE(xls.find("ReportTemplate"), std::string::npos);
  EXPECT_NE(xls.find("Tessora"), std::string::npos);
  EXPECT_EQ(::lm::BytesOf(lm->FRBody), std::string(reports::EmbeddedResource("FRTEMPLATE")));
  EXPECT_FALSE(lm->FRBody.Size() == 0);
  const std::string jrxml = ::lm::BytesOf(lm->PlaintextBody);
  EXPECT_NE(jrxml.find("name=\"report_default_A4\""), std::string::npos);
  EXPECT_NE(jrxml.find("<detail>\n\t\t<band height=\"125\" splitType=\"Stretch\"/>"), std::string::npos);
}

TEST_F(Model, QueryTextCodecs) {
  const struct {
    std::string bytes;
    String text;
  } cases[] = {
      {"SELECT 1", u"SELECT 1"},
      {"\xD0\x9A\xD0\xBB\xD0\xB8\xD0\xB5\xD0\xBD\xD1\x82", u"Клиент"},  // UTF-8
      {"\xCA\xEB\xE8\xE5\xED\xF2", u"Клиент"},                          // Windows-1251
      {"\xD0\x9A\xCA", u"РљК"},                                          // broken UTF-8 reads as ANSI
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(FromUtf8OrAnsiString(c.bytes), c.text);
  }
  EXPECT_EQ(ToUtf8AnsiString(u"Клиент"), cases[1].bytes);
  EXPECT_EQ(reports::ExportFileName(u"Акт: \"май\" 1/2"), u"Акт_ _май_ 1_2.xml");
}

}  // namespace
