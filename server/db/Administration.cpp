#include "server/db/Administration.h"

#include "server/db/Catalog.h"
#include "server/db/DataSets.h"
#include "server/db/Rights.h"
#include "server/db/Schema.h"
#include "server/db/Users.h"

#include <cmath>

namespace serverdb {

namespace {

void RequireAdministrator(Database& db, std::int64_t userId) {
  if (!IsSystemAdministrator(db, userId))
    throw ESecurityRefusal(kNotAllowed, u"Операция доступна только администратору системы");
}

String Number(std::int64_t value) { return rtl::Utf8ToString(std::to_string(value)); }

}  // namespace

std::unique_ptr<TdxMemData> ConnectedUsers(Database& db, std::int64_t callerId) {
  RequireAdministrator(db, callerId);
  // Open sessions only (state 1).
  Statement st(db,
               "SELECT u.DISTINGUISHED_NAME, s.ADDRESS, b.BRANCH, s.MAC_ADDRESS, s.CONNECTED_AT, s.LANGUAGE "
               "FROM SESSIONS s JOIN USERS u ON u.USER_ID = s.USER_ID LEFT JOIN BRANCHES b ON b.BRANCH_ID = u.BRANCH_ID "
               "WHERE s.STATE = 1 ORDER BY s.CONNECTED_AT, u.DISTINGUISHED_NAME");
  return ReadDataSet(st, {{"Distinguished_Name", Kind::String, 255},
                          {"Address", Kind::String, 100},
                          {"Branch", Kind::String, 255},
                          {"MacAddress", Kind::String, 50},
                          {"Connected_At", Kind::DateTime, 0},
                          {"Language", Kind::String, 20}});
}

int DisconnectUser(Database& db, std::int64_t callerId, const String& name, const String& address, TDateTime now,
                   const std::string& callerSessionHash) {
  RequireAdministrator(db, callerId);
  const auto hold = db.Lock();  // the change and its count together
  // A stale session of the administrator from the same machine matches by name and address too.
  Statement st(db,
               "UPDATE SESSIONS SET STATE = 2, CLOSED_AT = ? WHERE STATE = 1 AND (? = '' OR ADDRESS = ?) AND USER_ID IN "
               "(SELECT USER_ID FROM USERS WHERE DISTINGUISHED_NAME = ?) AND SESSION_HASH <> ?");
  const std::string where = rtl::StringToUtf8(address);
  st.Bind(1, DateTimeToSql(now)).Bind(2, where).Bind(3, where).Bind(4, rtl::StringToUtf8(name)).Bind(5, callerSessionHash);
  st.Run();
  return db.Changes();
}

void SetServerStatus(Database& db, std::int64_t callerId, int status) {
  RequireAdministrator(db, callerId);
  if (status != 0 && status != 1) throw Exception(u"Неверное состояние сервера");
  Statement st(db,
               "INSERT INTO SERVER_SETTINGS (SETTING_NAME, SETTING_VALUE) VALUES ('SERVER_STATUS', ?) "
               "ON CONFLICT (SETTING_NAME) DO UPDATE SET SETTING_VALUE = excluded.SETTING_VALUE");
  st.Bind(1, std::to_string(status)).Run();
}

int GetServerStatus(Database& db) {
  Statement st(db, "SELECT SETTING_VALUE FROM SERVER_SETTINGS WHERE SETTING_NAME = 'SERVER_STATUS'");
  return st.Step() && st.Text(0) == "0" ? 0 : 1;
}

void RequireServerRunning(Database& db, std::int64_t userId) {
  if (GetServerStatus(db) == 0 && !IsSystemAdministrator(db, userId))
    throw ESecurityRefusal(kServerPaused, u"Сервер приостановлен администратором");
}

std::int64_t AddAuditEvent(Database& db, std::int64_t userId, const String& type, const String& text, double auditId,
                           TDateTime now) {
  Transaction tx(db);
  const std::int64_t id = NextId(db, FindSystemTable("AUDIT_EVENTS")->id);
  Statement st(db,
               "INSERT INTO AUDIT_EVENTS (AUDIT_EVENT_ID, AUDIT_ID, EVENT_TYPE, EVENT_TEXT, USER_ID, EVENT_AT) "
               "VALUES (?, ?, ?, ?, ?, ?)");
  st.Bind(1, id);
  if (std::isfinite(auditId) && auditId != 0)
    st.Bind(2, auditId);
  else
    st.BindNull(2);
  st.Bind(3, rtl::StringToUtf8(type)).Bind(4, rtl::StringToUtf8(text)).Bind(5, userId).Bind(6, DateTimeToSql(now)).Run();
  tx.Commit();
  return id;
}

String TakeAlerts(Database& db, std::int64_t userId) {
  Transaction tx(db);
  String out;
  Statement st(db,
               "SELECT PREVIEW_TEXT, TABLE_ID, PK_ID FROM ALERTS WHERE USER_ID = ? AND DELIVERED_BOOL = 0 ORDER BY ALERT_ID");
  st.Bind(1, userId);
  while (st.Step()) {
    // One line per field: a line break inside the text would end the record early.
    String preview = rtl::Utf8ToString(st.Text(0));
    for (char16_t& c : preview)
      if (c == u'\n' || c == u'\r') c = u' ';
    out += u"PreviewText:" + preview + u"\nTable_id:" + Number(st.Int64(1)) + u"\nPk_id:" +
           Number(st.Int64(2)) + u"\n\n";
  }
  Statement done(db, "UPDATE ALERTS SET DELIVERED_BOOL = 1 WHERE USER_ID = ? AND DELIVERED_BOOL = 0");
  done.Bind(1, userId).Run();
  tx.Commit();
  return out;
}

}  // namespace serverdb
