// The generic statements over the demo database: the rights loading of every demo user gives the
// rows the rights rules give, and every demo trigger finds the tables and columns it reads.
#include "DemoTemplate.h"
#include "QueryTestDb.h"
#include "Utils/Data/DataSetPacket.h"
#include "server/db/Demo.h"
#include "server/db/Rights.h"
#include "server/db/SaveRecords.h"
#include "server/db/SearchRequest.h"
#include "server/db/TriggerCalls.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace serverdb;
using querytest::Param;
using namespace querytest::kinds;

class QueryDemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new Database(":memory:");
    DemoOptions options;
    options.now = EncodeDate(2025, 6, 15) + 0.5;
    LoadDemo(*db_, options);
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  static std::set<double> Keys(TdxMemData& data) {
    std::set<double> keys;
    TField* key = data.Fields()->Fields(SameText(data.Fields()->Fields(0)->FieldName(), u"RECID") ? 1 : 0);
    for (data.First(); !data.Eof(); data.Next()) keys.insert(key->AsFloat());
    return keys;
  }

  static std::unique_ptr<TdxMemData> Search(TPacker& request) {
    AnsiString text = GetTableData(*db_, request);
    TPacker reply(&text);
    auto data = std::make_unique<TdxMemData>();
    GetDataSetFromPacket(&reply, data.get(), 0, false);
    return data;
  }

  static Database* db_;
};

Database* QueryDemo::db_ = nullptr;

TEST_F(QueryDemo, EachUsersRightsLoadingGetsTheRowsItsRolesGrant) {
  const double usersRoles = 32, roles = 20, rolesActions = 38, menuAccess = 39, actionFields = 40, conditions = 41;
  std::vector<std::int64_t> users;
  Statement s(*db_, "SELECT USER_ID FROM USERS ORDER BY USER_ID");
  while (s.Step()) users.push_back(s.Int64(0));
  ASSERT_GE(users.size(), 5u);
  for (std::int64_t user : users) {
    // As the client's rights loading builds its requests: one packet that keeps its keys, then another.
    TPacker p(nullptr);
    p.AddDouble(u"Search_In_Table_ID", usersRoles);
    p.AddInteger(u"User_ID_Search_Type", 0);
    p.AddInteger(u"User_ID_Search_Data_Type", 6);
    p.AddDouble(u"User_ID_Search_Value", static_cast<double>(user));
    auto userRoles = Search(p);
    EXPECT_EQ(Keys(*userRoles), Keys(*UserRightsRows(*db_, user, RightsSet::Roles))) << user;
    if (userRoles->RecordCount() > 0) {
      userRoles->First();
      EXPECT_FALSE(userRoles->FieldByName(u"Role")->AsString().empty()) << user;
    }
    p.AddDouble(u"Sub_Table_ID", roles);
    p.AddDouble(u"Sub_Sub_Table_ID", rolesActions);
    p.AddDouble(u"FORM_MODE", 1);
    EXPECT_EQ(Keys(*Search(p)), Keys(*UserRightsRows(*db_, user, RightsSet::RolesActions))) << user;
    p.AddDouble(u"Sub_Sub_Table_ID", menuAccess);
    EXPECT_EQ(Keys(*Search(p)), Keys(*UserRightsRows(*db_, user, RightsSet::RolesMenuAccess))) << user;

    std::u16string list;
    for (userRoles->First(); !userRoles->Eof(); userRoles->Next())
      list += (list.empty() ? u" " : u",") + IntToStr(static_cast<std::int64_t>(userRoles->FieldByName(u"Role_ID")->AsFloat()));
    TPacker q(nullptr);
    q.AddDouble(u"Search_In_Table_ID", rolesActions);
    q.AddInteger(u"Role_ID_Search_Type", 4);
    q.AddInteger(u"Role_ID_Search_Data_Type", 6);
    q.AddString(u"Role_ID_Search_Value", list.empty() ? u"0" : list);
    q.AddDouble(u"Sub_Table_ID", actionFields);
    EXPECT_EQ(Keys(*Search(q)), Keys(*UserRightsRows(*db_, user, RightsSet::RolesActionsFields))) << user;
    q.AddDouble(u"Sub_Table_ID", conditions);
    EXPECT_EQ(Keys(*Search(q)), Keys(*UserRightsRows(*db_, user, RightsSet::AcceptActionConditions))) << user;
  }
}

TEST_F(QueryDemo, EveryTableOfTheDemoAnswersAWholeTableSearchWithAllItsRows) {
  std::vector<std::pair<std::int64_t, std::string>> tables;
  Statement s(*db_, "SELECT TABLE_ID, TABLE_NAME FROM TABLES WHERE ifnull(VIRTUAL_BOOL, 0) = 0 ORDER BY TABLE_ID");
  while (s.Step()) tables.emplace_back(s.Int64(0), s.Text(1));
  ASSERT_GT(tables.size(), 60u);
  for (const auto& [id, name] : tables) {
    TPacker p(nullptr);
    p.AddDouble(u"Search_In_Table_ID", static_cast<double>(id));
    try {
      EXPECT_EQ(Search(p)->RecordCount(), QueryInt(*db_, "SELECT count(*) FROM " + QuoteName(name)).value_or(-1)) << name;
    } catch (const DbError& e) {
      ADD_FAILURE() << name << ": " << e.what();
    }
  }
}

TEST_F(QueryDemo, EveryDemoTriggerReadsTheDemoTables) {
  SaveContext context{901, // admin: the button triggers name the administrator role
                      EncodeDate(2025, 6, 15) + 0.5};
  const std::u16string iin =
      IntToStr(QueryInt(*db_, "SELECT TABLE_FIELD_ID FROM TABLES_FIELDS WHERE TABLE_ID = 106 AND FIELD_NAME = 'IIN'").value_or(0));
  struct Case {
    const char* name;
    std::vector<Param> params;
    int code;
  };
  const Case cases[] = {
      {"recalc_damage", {{u"CallButtonTriggerID", D, u"1"}, {u"CASE_ID", D, u"3001"}}, 0},
      {"check_iin", {{u"CallByEventOnFieldID", D, iin}, {u"Call_On_Table_ID", D, u"106"},
                     {u"Call_System_Trigger_Type_ID2", D, u"2"}, {u"IIN", S, u"12"}}, kCheckCaptionId},
      {"contract_open", {{u"Call_On_Table_ID", D, u"109"}, {u"Call_System_Trigger_Type_ID4", D, u"4"},
                         {u"ACTIVE_BOOL", I, u"0"}}, 0},
      {"calc_premium", {{u"Call_On_Table_ID", D, u"109"}, {u"Call_System_Trigger_Type_ID8", D, u"8"},
                        {u"PRODUCT_ID", D, u"1"}, {u"INSURED_AMOUNT", D, u"1000"}}, 0},
      {"check_dates", {{u"Call_On_Table_ID", D, u"109"}, {u"Call_System_Trigger_Type_ID9", D, u"9"},
                       {u"START_AT", D, u"45000"}, {u"END_AT", D, u"45365"}}, 0},
      {"calc_payout", {{u"CallButtonTriggerID", D, u"6"}, {u"CASE_ID", D, u"3001"}}, 0},
      {"close_case", {{u"CallButtonTriggerID", D, u"7"}, {u"CASE_ID", D, u"3001"}}, 0},
      // The policy print is the operators' trigger: the administrator's call is refused.
      {"print_contract", {{u"CallButtonTriggerID", D, u"8"}}, kErrNotAllowed},
      {"client_by_iin", {{u"CallButtonTriggerID", D, u"9"}, {u"MenuResultText", S, u"000000000000"}}, kCheckCaptionId},
      {"client_contracts", {{u"CallButtonTriggerID", D, u"10"}, {u"CLIENT_ID", D, u"1001"}}, 0},
      {"claim_guard", {{u"Call_On_Table_ID", D, u"113"}, {u"Call_System_Trigger_Type_ID15", D, u"15"}}, 0},
      {"claim_open", {{u"Call_On_Table_ID", D, u"114"}, {u"Call_System_Trigger_Type_ID4", D, u"4"}}, 0},
      {"field_button", {{u"CallButtonTriggerID", D, u"13"}}, 0},
      {"after_new", {{u"Call_On_Table_ID", D, u"109"}, {u"Call_System_Trigger_Type_ID16", D, u"16"}}, 0},
      {"premium_note", {{u"Call_On_Table_ID", D, u"109"}, {u"Call_System_Trigger_Type_ID8", D, u"8"},
                        {u"INSURED_AMOUNT", D, u"1000"}}, 0},
      {"review_claims", {{u"CallButtonTriggerID", D, u"16"}, {u"Call_On_Table_ID", D, u"113"}, {u"CASE_ID", D, u"3001"}},
       0},
      {"open_site", {{u"CallButtonTriggerID", D, u"17"}, {u"CLIENT_ID", D, u"1001"}}, 0},
      {"claim_to_case", {{u"CallButtonTriggerID", D, u"18"}, {u"ParentForm1Table_ID", D, u"113"}, {u"CLAIM_AMOUNT", D, u"5"}},
       0},
  };
  for (const auto& c : cases) {
    TPacker request(nullptr);
    querytest::Fill(request, c.params);
    int code = 0;
    try {
      ExecInputCheckingTriggers(*db_, request, context);
    } catch (const DbError& e) {
      code = e.Code();
      if (code != c.code) ADD_FAILURE() << c.name << ": " << e.what();
    }
    EXPECT_EQ(code, c.code) << c.name;
  }
}

}  // namespace
