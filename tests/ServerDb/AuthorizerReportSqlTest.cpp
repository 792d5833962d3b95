/*
 * Runs report queries, the audit settings script and record saves against a sample database and
 * checks which user may do what. The fixture fills users, roles, stored template texts and trigger
 * lookups, and the tests pass SQL to the server functions under one of two user ids. Replies come
 * back as packets, which a helper unpacks into a memory dataset and flattens to one string, so
 * that a case can compare columns and rows at once. Refusals arrive as DbError, and its code tells
 * a missing right from a statement that cannot be run. The last test runs reports and saves on two
 * threads over the same connection.
 */
#include "server/db/AuthorizerReportSql.h"

#include "QueryTestDb.h"
#include "Utils/Data/DataSetPacket.h"

#include <gtest/gtest.h>

namespace {

using namespace serverdb;

class AuthorizerReportSql : public ::testing::Test {
 protected:
  void SetUp() override {
    querytest::FillSample(db_);
    // User 1 has a role whose action row leaves table and action NULL, which grants everything;
    // user 2's role has action 1 on tables 109 and 101 only. The template body is joined with
    // char(13, 10), because a stored text must match the requested one to its line breaks.
    // Triggers 1 to 3 stand on table 109 and trigger 4 on 106, and trigger 3 is tied to role 1.
    db_.Sql(R"(
      INSERT INTO USERS (USER_ID, DISTINGUISHED_NAME, ACTIVE_BOOL, PASSWORD_HASH, PASSWORD_SALT) VALUES
        (1, 'admin', 1, 'SECRET-HASH-1', 'SECRET-SALT-1'), (2, 'ivanova', 1, 'SECRET-HASH-2', 'SECRET-SALT-2');
      INSERT INTO SESSIONS (SESSION_HASH, CONNECT_NAME, USER_ID, STATE, CONNECTED_AT) VALUES ('SECRET-SESSION', 'admin', 1, 1, '2024-01-01');
      INSERT INTO ROLES VALUES (1, 'Администратор'), (2, 'Оператор');
      INSERT INTO USERS_ROLES VALUES (1, 1, 1), (2, 2, 2);
      INSERT INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID, TABLE_ID, ACTION_TYPE_ID) VALUES (1, 1, NULL, NULL), (2, 2, 109, 1),
        (3, 2, 101, 1);
      INSERT INTO TEMPLATES_ROLES VALUES (1, 1, 2);
      INSERT INTO LM_TEMPLATE_SQLS (LM_TEMPLATE_SQL_ID, LM_TEMPLATE_ID, SQL_ID, BODY) VALUES
        (1, 1, 1, CAST('SELECT CLIENT_ID, LAST_NAME FROM CLIENTS' || char(13, 10) || 'ORDER BY CLIENT_ID' AS BLOB));
      INSERT INTO SYSTEM_TRIGGERS (SYSTEM_TRIGGER_ID, TABLE_ID, SYSTEM_TRIGGER, SYSTEM_TRIGGER_NAME,
        SYSTEM_TRIGGER_TYPE_ID) VALUES (1, 109, 'Тип', 'pick_type', 10), (2, 109, 'Клиент', 'pick_client', 10),
        (3, 109, 'Тип для администраторов', 'pick_admin', 10), (4, 106, 'Тип клиента', 'pick_for_client', 10);
      INSERT INTO SYSTEM_TRIGGERS_ROLES VALUES (1, 3, 1);
      INSERT INTO SYSTEM_TRIGGERS_PARAMETERS (SYSTEM_TRIGGER_PARAMETER_ID, SYSTEM_TRIGGER_ID, PARAMETER_NAME, SQL) VALUES
        (1, 1, 'TYPE', 'SELECT CLIENT_TYPE_ID AS id, CLIENT_TYPE AS value FROM CLIENT_TYPES WHERE CLIENT_TYPE_ID > :MIN'),
        (2, 2, 'CLIENT', 'SELECT CLIENT_ID AS id, LAST_NAME AS value FROM CLIENTS WHERE CLIENT_ID > :MIN'),
        (3, 3, 'TYPE', 'SELECT CLIENT_TYPE AS value FROM CLIENT_TYPES WHERE CLIENT_TYPE_ID > :MIN'),
        (4, 4, 'TYPE', 'SELECT CLIENT_TYPE_ID AS id FROM CLIENT_TYPES WHERE CLIENT_TYPE_ID > :MIN');)");
  }

  // Every cell of the reply, rows by ";" and cells by ",", after the column names.
  std::string Run(std::int64_t user, const std::string& sql, bool columnsOnly = false) {
    // MIN is bound to 1 for every query, whether or not its text uses it. A lookup with
    // CLIENT_TYPE_ID > :MIN therefore skips type 1 and gives "id,value;2,Юридическое лицо".
    ReportSqlRequest request{sql, user, {{"MIN", BindValue::Int(1)}}};
    AnsiString text = RunReportSql(db_.Db(), request, columnsOnly);
    TPacker reply(&text);
    TdxMemData data;
    GetDataSetFromPacket(&reply, &data, 0, false);
    std::string out;
    // RECID is the memory dataset's own column and not part of the reply, so it is left out here
    // and in the rows below.
    for (int i = 0; i < data.FieldCount(); ++i)
      if (!SameText(data.Fields()->Fields(i)->FieldName(), u"RECID"))
        out += (out.empty() ? "" : ",") + Utf8(data.Fields()->Fields(i)->FieldName());
    for (data.First(); !data.Eof(); data.Next()) {
      out += ";";
      // The header can test whether out is empty to place its commas, but by now out holds text,
      // so each row needs its own flag.
      bool first = true;
      for (int i = 0; i < data.FieldCount(); ++i) {
        TField* f = data.Fields()->Fields(i);
        if (SameText(f->FieldName(), u"RECID")) continue;
        // NULL is spelled out so that a withheld value, such as a password hash, differs from an
        // empty string.
        out += (first ? "" : ",") + (f->IsNull() ? std::string("null") : Utf8(f->AsString()));
        first = false;
      }
    }
    return out;
  }

  querytest::QueryTestDb db_;
};

TEST_F(AuthorizerReportSql, ReportTextsReadWhatTheMetadataDescribesAndNothingElse) {
  constexpr std::int64_t admin = 1, operatorUser = 2;
  struct Case {
    std::int64_t user;
    const char* sql;
    const char* result;  // the cells, or empty for a refusal
    int code;
  };
  // User 2 may run the stored template text and trigger 1's lookup. The other lookups fail for
  // that user for different reasons: trigger 2 reads CLIENTS, trigger 3 belongs to another role,
  // and trigger 4 stands on a table the role has no row for. User 1 may write queries freely, yet
  // password columns read as NULL even through a subquery or a WITH clause.
  const Case cases[] = {
      {operatorUser, "SELECT CLIENT_ID, LAST_NAME FROM CLIENTS\r\nORDER BY CLIENT_ID",
       "CLIENT_ID,LAST_NAME;1001,Иванов;1002,Петрова;1003,Сидоров;1004,иванова", 0},
      {operatorUser, "SELECT CLIENT_TYPE_ID AS id, CLIENT_TYPE AS value FROM CLIENT_TYPES WHERE CLIENT_TYPE_ID > :MIN",
       "id,value;2,Юридическое лицо", 0},
      {operatorUser, "SELECT CLIENT_ID FROM CLIENTS", "", kErrNotAllowed},
      // A trigger's lookup runs for those who may run the trigger and view what the lookup reads.
      {operatorUser, "SELECT CLIENT_ID AS id, LAST_NAME AS value FROM CLIENTS WHERE CLIENT_ID > :MIN", "", kErrNotAllowed},
      {admin, "SELECT CLIENT_ID AS id, LAST_NAME AS value FROM CLIENTS WHERE CLIENT_ID > :MIN",
       "id,value;1001,Иванов;1002,Петрова;1003,Сидоров;1004,иванова", 0},
      {operatorUser, "SELECT CLIENT_TYPE AS value FROM CLIENT_TYPES WHERE CLIENT_TYPE_ID > :MIN", "", kErrNotAllowed},
      {operatorUser, "SELECT CLIENT_TYPE_ID AS id FROM CLIENT_TYPES WHERE CLIENT_TYPE_ID > :MIN", "", kErrNotAllowed},
      {admin, "SELECT count(*) AS n FROM CLIENTS", "n;4", 0},
      {admin, "SELECT DISTINGUISHED_NAME, PASSWORD_HASH FROM USERS ORDER BY USER_ID",
       "DISTINGUISHED_NAME,PASSWORD_HASH;admin,null;ivanova,null", 0},
      {admin, "SELECT (SELECT group_concat(PASSWORD_SALT) FROM USERS) AS s", "s;null", 0},
      {admin, "WITH x AS (SELECT PASSWORD_HASH AS h FROM USERS) SELECT max(h) AS h FROM x", "h;null", 0},
      {admin, "SELECT * FROM SESSIONS", "", kErrSql},
      {admin, "SELECT SESSION_HASH FROM SESSIONS", "", kErrSql},
      {admin, "SELECT * FROM SYS_SEQUENCES", "", kErrSql},
      {admin, "SELECT sql FROM sqlite_master", "", kErrSql},
      {admin, "PRAGMA table_info(USERS)", "", kErrSql},
      {admin, "DELETE FROM CLIENTS", "", kErrNotAllowed},
      {admin, "UPDATE USERS SET PASSWORD_HASH = 'x'", "", kErrNotAllowed},
      {admin, "ATTACH DATABASE ':memory:' AS other", "", kErrSql},  // counts as reading: the authorizer denies it
      {admin, "SELECT 1; DELETE FROM CLIENTS", "", kErrSql},
      {admin, "SELECT GetTableName(106) AS t, GetTableID('clients') AS i, to_date('05.03.2010') AS d",
       "t,i,d;CLIENTS,106,2010-03-05 00:00:00", 0},
  };
  for (const auto& c : cases) {
    try {
      const std::string result = Run(c.user, c.sql);
      // A query that runs although a refusal was expected fails here, since its code is not 0; an
      // unexpected refusal fails in the catch, where the code is compared with 0.
      EXPECT_EQ(c.code, 0) << c.sql << " ran: " << result;
      EXPECT_EQ(result, c.result) << c.sql;
    } catch (const DbError& e) {
      EXPECT_EQ(e.Code(), c.code) << c.sql << ": " << e.what();
    }
  }
  // An error code alone would not show that nothing was written, so the tables are read directly:
  // all 4 clients and both hashes must still be there.
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM CLIENTS"), 4);
  EXPECT_EQ(db_.Text("SELECT group_concat(PASSWORD_HASH) FROM USERS"), "SECRET-HASH-1,SECRET-HASH-2");
}

TEST_F(AuthorizerReportSql, ATestOfAQueryGivesItsColumnsWithoutRows) {
  EXPECT_EQ(Run(1, "SELECT CLIENT_ID, LAST_NAME, PHOTO FROM CLIENTS", true), "CLIENT_ID,LAST_NAME,PHOTO");
  // A full run that finds no rows still names its columns, giving the same form as a test of the
  // query.
  EXPECT_EQ(Run(1, "SELECT CLIENT_ID FROM CLIENTS WHERE 0"), "CLIENT_ID");
  EXPECT_TRUE(CanEditReportTemplates(db_.Db(), 1));
  EXPECT_FALSE(CanEditReportTemplates(db_.Db(), 2));
  // The text lacks the stored body's line break and ORDER BY, so it does not count as stored.
  EXPECT_FALSE(IsStoredReportSql(db_.Db(), "SELECT CLIENT_ID, LAST_NAME FROM CLIENTS", 1));
}

}  // namespace

namespace {

TEST_F(AuthorizerReportSql, TheAuditScriptLinksEveryAuditedTableToItsEventsOnce) {
  // Table 106 is listed twice, once as a whole and once for a field, so a link made per setting
  // would show up as a duplicate.
  db_.Sql("INSERT INTO AUDIT_SETTINGS (AUDIT_SETTING_ID, TABLE_ID, TABLE_FIELD_ID) VALUES "
          "(1, 106, NULL), (2, 106, 10604), (3, 109, NULL), (4, 998, NULL)");
  const std::string& script = AuditSettingsScript();
  const std::string links =
      "SELECT group_concat(TABLE_ID || ':' || TABLE_FIELD_ID) FROM (SELECT * FROM DYNAMIC_LINKS_TABLES ORDER BY TABLE_ID)";
  const std::string field =
      std::to_string(db_.Scalar("SELECT TABLE_FIELD_ID FROM TABLES_FIELDS WHERE FIELD_NAME = 'PRIMARY_KEY_VALUE'"));
  // The lambda folds three outcomes into one number: 1 when the script ran, 0 when the text was
  // not recognised, and the error code when the user was refused.
  EXPECT_EQ([&] {
    try {
      return RunAuditSettingsScript(db_.Db(), script, 2) ? 1 : 0;
    } catch (const DbError& e) {
      return e.Code();
    }
  }(), kErrNotAllowed);
  // Audit settings are the system administrators': a role granting every action is not enough.
  EXPECT_THROW(RunAuditSettingsScript(db_.Db(), script, 1), DbError);
  db_.Sql("UPDATE USERS SET SYSTEM_ADMINISTRATOR_BOOL = 1 WHERE USER_ID = 1");
  EXPECT_TRUE(RunAuditSettingsScript(db_.Db(), script, 1));
  EXPECT_TRUE(RunAuditSettingsScript(db_.Db(), script, 1));
  // After two runs 106 and 109 have one link each, and 998 has none; a second run that added links
  // would repeat the pairs in this string.
  EXPECT_EQ(db_.Text(links), "106:" + field + ",109:" + field);
  // Only the whole text is the script: a part of it, or one blank more, is not.
  EXPECT_FALSE(RunAuditSettingsScript(db_.Db(), "SELECT 1", 1));
  EXPECT_FALSE(RunAuditSettingsScript(db_.Db(), script.substr(0, script.size() - 1), 1));
  EXPECT_FALSE(RunAuditSettingsScript(db_.Db(), script + "\n", 1));
}

}  // namespace

#include "server/db/SaveRecords.h"

#include <atomic>
#include <thread>

namespace {

// One connection serves the request threads: a save must not meet the authorizer of a report
// query that another thread is running.
TEST_F(AuthorizerReportSql, SavesOnAnotherThreadRunBesideReportQueries) {
  // Both threads count into this, so it must be atomic. Only DbError is counted: another exception
  // leaving the thread's function would end the process.
  std::atomic<int> failures{0};
  std::thread reports([&] {
    for (int i = 0; i < 200; ++i) {
      try {
        RunReportSql(db_.Db(), {"SELECT CLIENT_ID, LAST_NAME FROM CLIENTS\r\nORDER BY CLIENT_ID", 2, {}});
      } catch (const DbError&) {
        ++failures;
      }
    }
  });
  SaveContext context{1, 45356.5};
  for (int i = 0; i < 200; ++i) {
    TPacker p(nullptr);
    p.AddDouble(u"Set_In_Table_ID", 109);
    p.AddDouble(u"CONTRACT_ID", 2001);
    // The premium differs on each pass, so the stored value tells which save came last.
    p.AddDouble(u"PREMIUM", i);
    try {
      SetTableRecords(db_.Db(), p, context);
    } catch (const DbError&) {
      ++failures;
    }
  }
  // The thread uses db_ and failures by reference, so it has to finish before the count is read
  // and before the test returns.
  reports.join();
  EXPECT_EQ(failures, 0);
  // The saves run in order on one thread with premiums 0 to 199, so 199 shows that the last one
  // was stored.
  EXPECT_EQ(db_.Scalar("SELECT PREMIUM FROM CONTRACTS WHERE CONTRACT_ID = 2001"), 199);
}

}  // namespace
