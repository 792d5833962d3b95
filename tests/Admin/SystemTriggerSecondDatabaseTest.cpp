// The system trigger editor carrying triggers from the demo to the second database (the demo under
// other ids) over real Ice: a ".strg" file names tables and fields, so a trigger read on the second
// database is saved under that database's ids and writes the same file again; and a save there
// refreshes the roles directory by that directory's own id.

#include "SystemTriggerSupport.h"

namespace {

using namespace admin_test;

class SystemTriggerSecondDatabase : public SystemTriggerFixture {
 protected:
  void SetUp() override {
    SystemTriggerFixture::SetUp();
    for (const char* table : kKept)
      SecondDemo().db.Exec(std::string("CREATE TEMP TABLE IF NOT EXISTS kept_") + table + " AS SELECT * FROM " + table);
  }
  void TearDown() override {
    SystemTriggerFixture::TearDown();
    for (const char* table : kKept)
      SecondDemo().db.Exec(std::string("DELETE FROM ") + table + "; INSERT INTO " + table + " SELECT * FROM kept_" + table);
  }
  DemoServer& Server() override { return onSecond_ ? SecondDemo() : Demo(); }

  // The administrator logs on to the second database; the demo's windows are gone.
  void MoveToSecondDatabase() {
    onSecond_ = true;
    LogOnAs(u"admin");
    messages_ = std::make_unique<TMessageUtils>(dm_->mdMESSAGES);
    MU = messages_.get();
    SecondDemo().double_->ClearRequests();
  }
  static std::optional<std::string> OnSecond(const std::string& sql) { return StoredIn(SecondDemo().db, sql); }
  static double SecondId(const std::map<std::int64_t, std::int64_t>& ids, double demoId) {
    return static_cast<double>(ids.at(static_cast<std::int64_t>(demoId)));
  }

  // Saves the window as opened from the list of triggers and gives the id of the trigger so named
  // that was saved last.
  std::string Save(TfrmSystemTrigger& f, const std::string& name) {
    MinderOf(&f)->State().ReturnIntoDataSet.Set(dynamic_cast<TDataSet*>(dm_->FindComponent(u"mddirSYSTEM_TRIGGERS")));
    f.btnMySave->Click();
    Application->ProcessMessages();
    EXPECT_FALSE(IsOpen(&f)) << "a saved trigger closes its window";
    return StoredIn(Server().db, "SELECT max(SYSTEM_TRIGGER_ID) FROM SYSTEM_TRIGGERS WHERE SYSTEM_TRIGGER_NAME = '" + name + "'")
        .value_or("NULL");
  }
  // The stored ids of a trigger's watched fields, in their order.
  static std::string WatchedIds(const std::string& trigger) {
    return OnSecond("SELECT group_concat(TABLE_FIELD_ID, ',') FROM (SELECT TABLE_FIELD_ID FROM INPUT_CHECKING_FIELDS "
                    "WHERE SYSTEM_TRIGGER_ID = " + trigger + " ORDER BY INPUT_CHECKING_FIELD_ID)")
        .value_or("");
  }

  bool onSecond_ = false;
};

TEST_F(SystemTriggerSecondDatabase, ATriggerOfTheDemoIsSavedUnderTheSecondDatabasesIdsAndWritesTheSameFile) {
  const double product = FieldIdOf(kContractsId, "PRODUCT_ID");
  const double amount = FieldIdOf(kContractsId, "INSURED_AMOUNT");
  TfrmSystemTrigger* source = OpenTrigger(kCalcPremium);
  ASSERT_NE(source, nullptr);
  const AnsiString first = WriteFile(*source, "demo.strg");
  ASSERT_NE(first.find("INSURED_AMOUNT"), AnsiString::npos);

  MoveToSecondDatabase();
  const serverdb::CatalogueRenumbering& ids = SecondDemo().ids;
  const double contracts = SecondId(ids.tables, kContractsId);
  ASSERT_NE(contracts, kContractsId);
  TfrmSystemTrigger* f = OpenTrigger(0);
  ASSERT_NE(f, nullptr);
  ReadFile(*f, "demo.strg", first);
  EXPECT_EQ(f->dleTABLE_ID->EditValue().AsDouble(), contracts);
  EXPECT_EQ(WatchedNames(*f), (std::vector<String>{u"PRODUCT_ID", u"INSURED_AMOUNT"}));
  const std::string id = Save(*f, "calc_premium");
  ASSERT_NE(id, "NULL");
  ASSERT_NE(id, "4") << "a new trigger, beside the second database's own";

  EXPECT_EQ(OnSecond("SELECT TABLE_ID || '/' || SYSTEM_TRIGGER_TYPE_ID FROM SYSTEM_TRIGGERS WHERE SYSTEM_TRIGGER_ID = " + id),
            std::to_string(std::int64_t(contracts)) + "/8");
  const std::string expected = std::to_string(ids.fields.at(std::int64_t(product))) + "," +
                               std::to_string(ids.fields.at(std::int64_t(amount)));
  EXPECT_EQ(WatchedIds(id), expected);
  EXPECT_EQ(WatchedIds("4"), expected) << "the same fields the second database's own trigger watches";

  TfrmSystemTrigger* copy = OpenTrigger(std::stod(id));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(WriteFile(*copy, "second.strg"), first);
  CloseAll();
}

TEST_F(SystemTriggerSecondDatabase, ASaveRefreshesTheRolesDirectoryByItsOwnId) {
  MoveToSecondDatabase();
  const double rolesTable = GetTableId(u"System_Triggers_Roles");
  const double rolesDirectory = static_cast<double>(SecondDemo().ids.directories.at(std::int64_t(rolesTable)));
  ASSERT_NE(rolesDirectory, rolesTable) << "on this database the table id names another directory";
  const auto changedAt = [](double directory) {
    return OnSecond("SELECT CHANGED_AT FROM DIRECTORIES WHERE DIRECTORY_ID = " + std::to_string(std::int64_t(directory)));
  };
  const std::optional<std::string> otherBefore = changedAt(rolesTable);
  ASSERT_TRUE(otherBefore.has_value());
  SecondDemo().db.Exec("UPDATE DIRECTORIES SET CHANGED_AT = 1 WHERE DIRECTORY_ID = " + std::to_string(std::int64_t(rolesDirectory)));

  TfrmSystemTrigger* f = OpenTrigger(kCalcPremium);
  ASSERT_NE(f, nullptr);
  f->edtSYSTEM_TRIGGER->UserSetEditValue(Variant(String(u"Расчет премии по тарифу")));
  Save(*f, "calc_premium");

  std::vector<double> marked;
  for (const std::string& sent : SentTo(*SecondDemo().double_, "SetTableRecords")) {
    AnsiString text = sent;
    TPacker packet(&text);
    if (packet.Exists(u"Set_In_Table_ID") && packet.GetDouble(u"Set_In_Table_ID") == GetTableId(u"Directories"))
      marked.push_back(packet.GetDouble(u"Directory_ID"));
  }
  EXPECT_EQ(marked, std::vector<double>{rolesDirectory});
  EXPECT_NE(changedAt(rolesDirectory).value_or("1"), "1") << "the roles directory is marked changed";
  EXPECT_EQ(changedAt(rolesTable), otherBefore) << "the directory whose id equals the table id is left alone";
  EXPECT_EQ(OnSecond("SELECT SYSTEM_TRIGGER FROM SYSTEM_TRIGGERS WHERE SYSTEM_TRIGGER_ID = 4"), "Расчет премии по тарифу");
}

TEST_F(SystemTriggerSecondDatabase, AValueTriggerWrittenOnTheDemoIsReadTheSameOnTheSecondDatabase) {
  const double amount = FieldIdOf(kContractsId, "INSURED_AMOUNT");
  TfrmSystemTrigger* f = OpenTrigger(0);
  ASSERT_NE(f, nullptr);
  ASSERT_NO_FATAL_FAILURE(FillValueTrigger(*f));
  f->btnTest->Click();
  ASSERT_EQ(ui_.Shown().back().Request.Text, u"Системный триггер составлен верно");
  const std::string saved = Save(*f, "check_rate");
  ASSERT_NE(saved, "NULL");
  TfrmSystemTrigger* written = OpenTrigger(std::stod(saved));
  ASSERT_NE(written, nullptr);
  const AnsiString bytes = WriteFile(*written, "check_rate.strg");

  MoveToSecondDatabase();
  const serverdb::CatalogueRenumbering& ids = SecondDemo().ids;
  TfrmSystemTrigger* carried = OpenTrigger(0);
  ASSERT_NE(carried, nullptr);
  ReadFile(*carried, "check_rate.strg", bytes);
  EXPECT_EQ(carried->dleTABLE_ID->EditValue().AsDouble(), SecondId(ids.tables, kContractsId));
  EXPECT_EQ(carried->dleSYSTEM_TRIGGER_TYPE_ID->EditValue().AsDouble(), 8);
  EXPECT_EQ(carried->edtSYSTEM_TRIGGER->Text(), u"Проверка тарифа");
  EXPECT_EQ(carried->edtSYSTEM_TRIGGER_NAME->Text(), u"check_rate");
  EXPECT_EQ(carried->memSYSTEM_TRIGGER_BODY->Text(), kCheckRateBody);
  EXPECT_EQ(Column(carried->mdInputCheckingFields, u"Table_Field_ID"),
            std::vector<String>{FloatToStr(SecondId(ids.fields, amount))});
  EXPECT_EQ(WatchedNames(*carried), std::vector<String>{u"INSURED_AMOUNT"});
  EXPECT_EQ(Column(carried->mdParameters, u"Parameter_Name"), std::vector<String>{u"P_RATE"});
  EXPECT_EQ(Column(carried->mdParameters, u"Parameter_Caption"), std::vector<String>{u"Тариф, %"});
  EXPECT_EQ(Column(carried->mdParameters, u"Data_Type_ID"), std::vector<String>{u"6"});

  // Tested and saved there, it writes the demo's file again.
  carried->btnTest->Click();
  ASSERT_EQ(ui_.Shown().back().Request.Text, u"Системный триггер составлен верно");
  const std::string id = Save(*carried, "check_rate");
  ASSERT_NE(id, "NULL");
  TfrmSystemTrigger* copy = OpenTrigger(std::stod(id));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(WriteFile(*copy, "again.strg"), bytes);
  CloseAll();
}

}  // namespace
