// The audit the administrator sets up: once the audit window's script has run, the double records
// the inserts and deletes of a table audited as a whole and the changes of its audited fields, as
// events of AUDIT_EVENTS under the table and the record's key, with the user who acted; a setting
// removed and the script run again records no more.

#include "DemoServer.h"

#include "server/db/AuthorizerReportSql.h"

#include <gtest/gtest.h>

namespace {

using namespace demo_server;

constexpr double kClients = serverdb::demo::kClients;
constexpr double kAuditSettings = 48;

class AuditTriggers : public ::testing::Test {
 protected:
  // The window's save: one request per setting, then the script.
  void Save(const std::vector<std::pair<double, double>>& settings) {
    for (const auto& [table, field] : settings) {
      const Outcome o = server_.Call<Dyno>(u"admin", "SetTableRecords", [&](TPacker& p) {
        p.AddDouble(u"Set_In_Table_Id", kAuditSettings);
        p.AddDouble(u"Audit_Setting_ID", -1);
        p.AddDouble(u"Table_ID", table);
        if (field > 0) p.AddDouble(u"Table_Field_ID", field);
        else p.AddString(u"Table_Field_ID", u"");
      });
      ASSERT_EQ(o.code, 0) << o.reply;
    }
    RunScript();
  }
  void RunScript() {
    const Outcome o = server_.Call<Lumar>(u"admin", "GetQueryResult", [](TPacker& p) {
      p.AddString(u"SQL", rtl::Utf8ToString(serverdb::AuditSettingsScript()));
      p.AddDouble(u"IsScript", 1);
    });
    ASSERT_EQ(o.code, 0) << o.reply;
  }
  double Field(const char* name) {
    return static_cast<double>(
        server_.Scalar("SELECT TABLE_FIELD_ID FROM TABLES_FIELDS WHERE TABLE_ID = 106 AND FIELD_NAME = '" +
                       std::string(name) + "'"));
  }
  std::int64_t User(const char* name) {
    return server_.Scalar("SELECT USER_ID FROM USERS WHERE DISTINGUISHED_NAME = '" + std::string(name) + "'");
  }
  // The events since the mark, one line each: type, user, table, key, text.
  std::vector<std::string> Events(std::int64_t after) {
    std::vector<std::string> out;
    serverdb::Statement st(server_.Db(),
                           "SELECT EVENT_TYPE || '|' || ifnull(USER_ID, '') || '|' || TABLE_ID || '|' || CAST(PRIMARY_KEY_VALUE AS INTEGER) "
                           "|| '|' || EVENT_TEXT || '|' || (EVENT_AT IS NOT NULL) FROM AUDIT_EVENTS WHERE AUDIT_EVENT_ID > ? "
                           "ORDER BY AUDIT_EVENT_ID");
    st.Bind(1, after);
    while (st.Step()) out.push_back(st.Text(0));
    return out;
  }
  std::int64_t Mark() { return server_.Scalar("SELECT ifnull(max(AUDIT_EVENT_ID), 0) FROM AUDIT_EVENTS"); }

  DemoServer server_;
};

TEST_F(AuditTriggers, AuditedTablesAndFieldsRecordWhatUsersDoToThem) {
  Save({{kClients, 0}, {kClients, Field("PHONE")}});
  std::int64_t mark = Mark();
  // An operator adds a client and gives it a phone; a change of another field is not audited.
  Outcome added = server_.Call<Dyno>(u"ivanova", "SetTableRecords", [](TPacker& p) {
    p.AddDouble(u"Set_In_Table_ID", kClients);
    p.AddDouble(u"CLIENT_ID", 0);
    p.AddString(u"LAST_NAME", u"Новиков");
  });
  ASSERT_EQ(added.code, 0) << added.reply;
  const std::int64_t key = static_cast<std::int64_t>(TPacker(&added.reply).GetDouble(u"ID"));
  for (const char16_t* phone : {u"+7 700 111 22 33", u"+7 700 111 22 33"}) {
    const Outcome changed = server_.Call<Dyno>(u"ivanova", "SetTableRecords", [&](TPacker& p) {
      p.AddDouble(u"Set_In_Table_ID", kClients);
      p.AddDouble(u"CLIENT_ID", static_cast<double>(key));
      p.AddString(u"PHONE", phone);
      p.AddString(u"LAST_NAME", u"Новикова");
    });
    ASSERT_EQ(changed.code, 0) << changed.reply;
  }
  const Outcome deleted = server_.Call<Dyno>(u"admin", "DelTableRecord", [&](TPacker& p) {
    p.AddDouble(u"Del_In_Table_ID", kClients);
    p.AddDouble(u"CLIENT_ID", static_cast<double>(key));
  });
  ASSERT_EQ(deleted.code, 0) << deleted.reply;
  const std::string ivanova = std::to_string(User("ivanova")), admin = std::to_string(User("admin"));
  const std::string row = "|106|" + std::to_string(key) + "|";
  EXPECT_EQ(Events(mark), (std::vector<std::string>{
                              "INSERT|" + ivanova + row + "Добавлена запись " + std::to_string(key) + "|1",
                              "UPDATE|" + ivanova + row + "Поле «Телефон»: «» → «+7 700 111 22 33»|1",
                              "DELETE|" + admin + row + "Удалена запись " + std::to_string(key) + "|1",
                          }));

  // The phone no longer audited: the script run again drops its trigger.
  const std::int64_t setting = server_.Scalar("SELECT AUDIT_SETTING_ID FROM AUDIT_SETTINGS WHERE TABLE_FIELD_ID = " +
                                              std::to_string(static_cast<std::int64_t>(Field("PHONE"))));
  const Outcome removed = server_.Call<Dyno>(u"admin", "DelTableRecord", [&](TPacker& p) {
    p.AddDouble(u"Del_In_Table_Id", kAuditSettings);
    p.AddDouble(u"Audit_Setting_ID", static_cast<double>(setting));
  });
  ASSERT_EQ(removed.code, 0) << removed.reply;
  RunScript();
  mark = Mark();
  const Outcome phone = server_.Call<Dyno>(u"ivanova", "SetTableRecords", [](TPacker& p) {
    p.AddDouble(u"Set_In_Table_ID", kClients);
    p.AddDouble(u"CLIENT_ID", 1002);
    p.AddString(u"PHONE", u"+7 700 999 99 99");
  });
  ASSERT_EQ(phone.code, 0) << phone.reply;
  EXPECT_TRUE(Events(mark).empty());
}

}  // namespace
