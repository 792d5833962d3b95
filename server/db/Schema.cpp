#include "server/db/Schema.h"

#include "server/db/QuerySqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace serverdb {

namespace {

// Tables of the server alone: no metadata rows, never sent.
constexpr const char* kInternalTables = R"sql(
CREATE TABLE SCHEMA_INFO (
  SCHEMA_NAME TEXT NOT NULL, SCHEMA_VERSION INTEGER NOT NULL);
CREATE TABLE SYS_SEQUENCES (
  SEQUENCE_ID INTEGER PRIMARY KEY, SEQUENCE_NAME TEXT NOT NULL, NEXT_VALUE INTEGER NOT NULL);
CREATE TABLE SESSIONS (
  SESSION_HASH TEXT PRIMARY KEY, CONNECT_NAME TEXT NOT NULL, USER_ID INTEGER,
  STATE INTEGER NOT NULL, ADDRESS TEXT, MAC_ADDRESS TEXT, LANGUAGE TEXT,
  SYSTEM_DELIMITER_ID INTEGER, CONNECT_TYPE INTEGER, CONNECTED_AT TEXT NOT NULL, CLOSED_AT TEXT);
CREATE TABLE LOGON_FAILURES (
  USER_ID INTEGER PRIMARY KEY, FAILURES INTEGER NOT NULL, LAST_FAILURE_AT TEXT NOT NULL);
CREATE TABLE ALERTS (
  ALERT_ID INTEGER PRIMARY KEY, USER_ID INTEGER NOT NULL, TABLE_ID INTEGER, PK_ID INTEGER,
  PREVIEW_TEXT TEXT, DELIVERED_BOOL INTEGER NOT NULL DEFAULT 0 CHECK (DELIVERED_BOOL IN (0,1)));
CREATE TABLE REPORTS_ARCHIVE (
  REPORT_ARCHIVE_ID INTEGER PRIMARY KEY, LM_TEMPLATE_ID INTEGER, REPORT BLOB, REPORT_POSTFIX TEXT,
  DESCRIPTION TEXT, USER_ID INTEGER, CREATED_AT TEXT);
CREATE TABLE SERVER_VERSION (
  VERSION TEXT NOT NULL, VERSION_DATE TEXT);
CREATE TABLE SERVER_SETTINGS (
  SETTING_NAME TEXT PRIMARY KEY, SETTING_VALUE TEXT);
CREATE TABLE PROGRAM_FILES (
  PROGRAM_FILE_ID INTEGER PRIMARY KEY, FILE_NAME TEXT NOT NULL UNIQUE, BODY BLOB NOT NULL);
)sql";

constexpr const char* kSchemaName = "vesk-server";

std::string Quote(std::string_view name) { return "\"" + std::string(name) + "\""; }

bool IsNameColumn(std::string_view column) {
  return SameName(column, "TABLE_NAME") || SameName(column, "FIELD_NAME") || SameName(column, "DISTINGUISHED_NAME");
}

// Days from 1.1.1970 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// 30.12.1899, the day serial 0, counted from 1.1.1970.
constexpr std::int64_t kSerialEpoch = -25569;

}  // namespace

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  if (!((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::string DateTimeToSql(TDateTime value) {
  // Years 1 to 9999, as the platform's dates go; anything else (a request's NaN or a huge number)
  // is refused before it is converted.
  if (!(value > -693594.0 && value < 2958466.0 - 0.5 / kSecsPerDay)) throw Exception(u"Недопустимая дата");
  // Before the serial's zero the whole part counts days back and the fraction is still the time of
  // day (-1.25 is 29.12.1899 06:00). Rounded to the second: the stored text keeps no more.
  double whole = std::trunc(value);
  auto rest = static_cast<std::int64_t>(std::round(std::fabs(value - whole) * kSecsPerDay));
  if (rest >= 86400) {
    rest -= 86400;
    whole += value < 0 ? -1 : 1;
  }
  const auto days = static_cast<std::int64_t>(whole);
  // Civil date from the day count (inverse of DaysFromCivil).
  std::int64_t z = days + kSerialEpoch + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(y), m, d,
                static_cast<unsigned>(rest / 3600) % 24u, static_cast<unsigned>(rest / 60 % 60), static_cast<unsigned>(rest % 60));
  return text;
}

bool TrySqlToDateTime(std::string_view text, TDateTime& value) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  auto digits = [&](std::size_t pos, std::size_t n, int& out) {
    if (pos + n > text.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  if (!(text.size() == 10 || text.size() == 19)) return false;
  if (!digits(0, 4, y) || text[4] != '-' || !digits(5, 2, mo) || text[7] != '-' || !digits(8, 2, d)) return false;
  if (text.size() == 19 && (text[10] != ' ' || !digits(11, 2, h) || text[13] != ':' || !digits(14, 2, mi) ||
                            text[16] != ':' || !digits(17, 2, s)))
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) return false;
  const std::int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - kSerialEpoch;
  const double time = (h * 3600 + mi * 60 + s) / kSecsPerDay;
  value = days < 0 ? static_cast<double>(days) - time : static_cast<double>(days) + time;
  return true;
}

namespace {

// Fields past the 99th cannot be numbered table * 100 + order without taking another table's ids:
// they are numbered apart, above the ids of any table below ten million.
constexpr std::int64_t kWideFieldIds = 1'000'000'000;
constexpr int kMaxColumns = 2000;  // SQLite's own default, and the stride of the wide numbering

std::int64_t FieldId(const TableDef& table, int order) {
  return order < 100 ? static_cast<std::int64_t>(table.id) * 100 + order
                     : kWideFieldIds + static_cast<std::int64_t>(table.id) * kMaxColumns + order;
}

std::string TableDdl(Database& db, const TableDef& table) {
  if (!IsPlainIdentifier(table.name)) throw ESqliteError(1, "bad table name: " + table.name);
  const int limit = std::min(kMaxColumns, sqlite3_limit(db.Handle(), SQLITE_LIMIT_COLUMN, -1));
  if (table.columns.size() > static_cast<std::size_t>(limit))
    throw ESqliteError(1, "too many columns in " + table.name + ": " + std::to_string(table.columns.size()) +
                              ", at most " + std::to_string(limit));
  std::string ddl = "CREATE TABLE " + Quote(table.name) + " (";
  bool first = true;
  for (const ColumnDef& c : table.columns) {
    if (c.Virtual()) continue;
    if (!IsPlainIdentifier(c.name)) throw ESqliteError(1, "bad column name: " + c.name);
    const bool key = SameName(c.name, table.key);
    if (!first) ddl += ", ";
    first = false;
    ddl += Quote(c.name) + " " + StorageTypeOf(c, key);
    if (key) ddl += " PRIMARY KEY";
    if (c.kind == Kind::Bool) ddl += " CHECK (" + Quote(c.name) + " IN (0,1))";
    if (IsNameColumn(c.name)) ddl += " COLLATE NOCASE";
  }
  return ddl + ")";
}

// Sets the named columns of one metadata row; the names must be columns of that metadata table.
void ApplySettings(Database& db, const TableDef& metaTable, std::int64_t key,
                   const std::vector<std::pair<std::string, std::string>>& settings) {
  for (const auto& [name, value] : settings) {
    if (metaTable.Find(name) == nullptr || !IsPlainIdentifier(name))
      throw ESqliteError(1, "unknown " + metaTable.name + " column " + name);
    Statement st(db, "UPDATE " + Quote(metaTable.name) + " SET " + Quote(name) + " = ? WHERE " + Quote(metaTable.key) +
                         " = ?");
    if (value.empty())
      st.BindNull(1);
    else
      st.Bind(1, value);
    st.Bind(2, key).Run();
  }
}

void RegisterPreview(Database& db, const TableDef& table);

// The TABLES_FIELDS row of the column at that place (1 = first) among the table's described columns.
void RegisterField(Database& db, const TableDef& table, const ColumnDef& c, int order) {
  Statement field(db,
                  "INSERT INTO TABLES_FIELDS (TABLE_FIELD_ID, TABLE_ID, FIELD_NAME, FIELD_CAPTION, DATA_TYPE_ID, "
                  "FIELD_SIZE, FIELD_PRECISION, FIELD_ORDER_NUMBER, FIELD_NULLABLE_TYPE_ID, UNIQUE_LEVEL_PERCENT, "
                  "VISIBLE_BOOL, VIRTUAL_BOOL, USER_CAN_EDIT_BOOL, PRIMARY_KEY_BOOL, SIMPLE_SEARCH_ENABLED_BOOL, "
                  "CLEAR_ON_NEW_BOOL, EXACT_SEARCH_BOOL, SHOW_LINK_BUTTON_BOOL) "
                  "VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, 0, ?, 0, ?, ?, 0, 0, 0, 0)");
  const bool key = SameName(c.name, table.key);
  const std::int64_t id = FieldId(table, order);
  field.Bind(1, id).Bind(2, table.id).Bind(3, c.name).Bind(4, c.caption).Bind(5, DataTypeOf(c));
  field.Bind(6, c.kind == Kind::String ? c.size : 0).Bind(7, order).Bind(8, key ? 1 : 2);
  field.Bind(9, key ? 0 : 1).Bind(10, key ? 0 : 1).Bind(11, key ? 1 : 0).Run();
  ApplySettings(db, *FindSystemTable("TABLES_FIELDS"), id, c.meta);
}

// A database written before a catalogue table had one of its columns gets it, stored and described
// as a new database has it.
void AddMissingCatalogueColumns(Database& db) {
  for (const TableDef& t : SystemTables()) {
    std::set<std::string> stored;
    Statement info(db, "SELECT upper(name) FROM pragma_table_info(?1)");
    info.Bind(1, t.name);
    while (info.Step()) stored.insert(info.Text(0));
    if (stored.empty()) continue;
    int order = 0;
    for (const ColumnDef& c : t.columns) {
      if (!c.serverOnly) ++order;
      if (c.Virtual() || stored.count(UpperAscii(c.name)) > 0) continue;
      Transaction tx(db);
      db.Exec("ALTER TABLE " + Quote(t.name) + " ADD COLUMN " + Quote(c.name) + " " + StorageTypeOf(c, false));
      if (!c.serverOnly) RegisterField(db, t, c, order);
      tx.Commit();
    }
  }
}

void RegisterTable(Database& db, const TableDef& table, bool withPreview) {
  Statement seq(db, "INSERT INTO SYS_SEQUENCES (SEQUENCE_ID, SEQUENCE_NAME, NEXT_VALUE) VALUES (?, ?, 1)");
  seq.Bind(1, table.id).Bind(2, "SEQ_" + table.name).Run();

  Statement row(db,
                "INSERT INTO TABLES (TABLE_ID, TABLE_NAME, TABLE_CAPTION, PRIMARY_KEY_FIELD, SEQUENCE_ID, "
                "LINK_OBJECT_CLASS_ID, TREE_BOOL, VIRTUAL_BOOL, USER_CAN_INSERT_BOOL, USER_CAN_UPDATE_BOOL, "
                "USER_CAN_DELETE_BOOL, USER_CAN_UNION_BOOL, NEW_AFTER_SAVE_BOOL, NOCLOSE_AFTER_SAVE_BOOL, "
                "HISTORY_BOOL, EXT_SEARCH_ENABLED_BOOL, BROWSER_REFRESH_TIMEOUT) "
                "VALUES (?1, ?2, ?3, ?4, ?1, ?5, ?6, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0)");
  row.Bind(1, table.id).Bind(2, table.name).Bind(3, table.caption).Bind(4, table.key);
  row.Bind(5, table.linkClass).Bind(6, table.tree ? 1 : 0).Run();
  ApplySettings(db, *FindSystemTable("TABLES"), table.id, table.meta);

  int order = 0;
  for (const ColumnDef& c : table.columns)
    if (!c.serverOnly) RegisterField(db, table, c, ++order);
  if (withPreview) RegisterPreview(db, table);
}

void RegisterPreview(Database& db, const TableDef& table) {
  Statement preview(db,
                    "INSERT INTO RECORD_PREVIEW_FIELDS (RECORD_PREVIEW_FIELD_ID, TABLE_ID, TABLE_FIELD_ID, PREFIX, "
                    "SEE_BY_ORDER_NUMBER) SELECT ?, ?, TABLE_FIELD_ID, ?, ? FROM TABLES_FIELDS "
                    "WHERE TABLE_ID = ? AND FIELD_NAME = ?");
  const int previewTable = FindSystemTable("RECORD_PREVIEW_FIELDS")->id;
  int seeBy = 0;
  for (const auto& [column, prefix] : table.preview) {
    preview.Reset();
    preview.Bind(1, NextId(db, previewTable)).Bind(2, table.id).Bind(3, prefix).Bind(4, ++seeBy);
    preview.Bind(5, table.id).Bind(6, column).Run();
    if (db.Changes() != 1) throw ESqliteError(1, "preview column " + column + " is not a field of " + table.name);
  }
}

// None is shown in a parent's form: they tell the server what a save fills in and what a row shows.
void RegisterReferences(Database& db) {
  Statement st(db,
               "INSERT INTO TABLES_REFERENCES (TABLE_REFERENCE_ID, REFERENCE_TYPE_ID, MASTER_TABLE_ID, MASTER_FIELD_ID, "
               "FOREIGN_TABLE_ID, FOREIGN_FIELD_ID, REFERENCE_ORDER_NUMBER, SHOW_IN_PARENT_FORM_BOOL, "
               "SHOW_SEARCH_BY_LINK_BOOL, REPLICABLE_BOOL, DROP_IF_NOT_APPLICABLE_BOOL) "
               "SELECT ?1, ?2, m.TABLE_ID, m.TABLE_FIELD_ID, f.TABLE_ID, f.TABLE_FIELD_ID, ?3, 0, 0, 0, 0 "
               "FROM TABLES_FIELDS m, TABLES_FIELDS f WHERE m.TABLE_ID = ?4 AND m.FIELD_NAME = ?5 "
               "AND f.TABLE_ID = ?6 AND f.FIELD_NAME = ?7");
  // Numbered apart from the references a database's own tables get.
  std::int64_t id = 900000;
  std::map<std::string, int> order;
  for (const SystemReference& r : SystemReferences()) {
    st.Reset();
    st.Bind(1, ++id).Bind(2, r.type).Bind(3, ++order[r.master]);
    st.Bind(4, FindSystemTable(r.master)->id).Bind(5, r.masterField);
    st.Bind(6, FindSystemTable(r.foreign)->id).Bind(7, r.foreignField).Run();
    if (db.Changes() != 1) throw ESqliteError(1, "reference " + r.master + "." + r.masterField + " is not made of fields");
  }
}

}  // namespace

void CreateTable(Database& db, const TableDef& table) {
  db.Exec(TableDdl(db, table));
  RegisterTable(db, table, true);
}

// A trigger's button saved without a place (the editor sends none for "any place") is stored as
// the place it means, 0, as the triggers written with one are.
constexpr const char* kButtonAnyPlace =
    "CREATE TRIGGER IF NOT EXISTS SYSTEM_TRIGGERS_BUTTON_ANY_PLACE AFTER INSERT ON SYSTEM_TRIGGERS "
    "WHEN NEW.BUTTON_LOCATION IS NULL BEGIN UPDATE SYSTEM_TRIGGERS SET BUTTON_LOCATION = 0 "
    "WHERE SYSTEM_TRIGGER_ID = NEW.SYSTEM_TRIGGER_ID; END;"
    "CREATE TRIGGER IF NOT EXISTS SYSTEM_TRIGGERS_BUTTON_ANY_PLACE_AGAIN AFTER UPDATE OF BUTTON_LOCATION ON "
    "SYSTEM_TRIGGERS WHEN NEW.BUTTON_LOCATION IS NULL BEGIN UPDATE SYSTEM_TRIGGERS SET BUTTON_LOCATION = 0 "
    "WHERE SYSTEM_TRIGGER_ID = NEW.SYSTEM_TRIGGER_ID; END;";

void EnsureSchema(Database& db) {
  const auto known = QueryInt(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'SCHEMA_INFO'");
  if (known && *known > 0) {
    Statement st(db, "SELECT SCHEMA_NAME, SCHEMA_VERSION FROM SCHEMA_INFO");
    if (!st.Step() || st.Text(0) != kSchemaName) throw ESqliteError(1, db.Path() + ": not a database of this server");
    if (st.Int64(1) != kSchemaVersion)
      throw ESqliteError(1, db.Path() + ": database layout " + std::to_string(st.Int64(1)) + ", expected " +
                                std::to_string(kSchemaVersion));
    st.Reset();
    // Files written before the logon bookkeeping had its table.
    db.Exec("CREATE TABLE IF NOT EXISTS LOGON_FAILURES (USER_ID INTEGER PRIMARY KEY, FAILURES INTEGER NOT NULL, "
            "LAST_FAILURE_AT TEXT NOT NULL)");
    AddMissingCatalogueColumns(db);
    db.Exec(kButtonAnyPlace);
    return;
  }
  const auto tables = QueryInt(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
  if (tables && *tables > 0) throw ESqliteError(1, db.Path() + ": not a database of this server");

  Transaction tx(db);
  db.Exec(kInternalTables);
  // Every table's storage first: TABLES and TABLES_FIELDS hold rows about themselves.
  for (const TableDef& t : SystemTables()) db.Exec(TableDdl(db, t));
  for (const TableDef& t : SystemTables()) RegisterTable(db, t, false);
  for (const TableDef& t : SystemTables()) RegisterPreview(db, t);
  RegisterReferences(db);
  db.Exec("CREATE UNIQUE INDEX TABLES_FIELDS_NAME ON TABLES_FIELDS (TABLE_ID, FIELD_NAME);"
          "CREATE UNIQUE INDEX MESSAGES_TEXT ON MESSAGES (MESSAGE_ID, LANG_SUPPORTED_ID);"
          "CREATE INDEX USERS_ROLES_USER ON USERS_ROLES (USER_ID);"
          // Every request reads its user's rights through the roles.
          "CREATE INDEX ROLES_ACTIONS_ROLE ON ROLES_ACTIONS (ROLE_ID);"
          "CREATE INDEX SESSIONS_USER ON SESSIONS (USER_ID);");
  db.Exec(kButtonAnyPlace);
  Statement info(db, "INSERT INTO SCHEMA_INFO (SCHEMA_NAME, SCHEMA_VERSION) VALUES (?, ?)");
  info.Bind(1, kSchemaName).Bind(2, kSchemaVersion).Run();
  tx.Commit();
}

std::int64_t NextId(Database& db, int tableId) {
  Statement st(db,
               "UPDATE SYS_SEQUENCES SET NEXT_VALUE = NEXT_VALUE + 1 "
               "WHERE SEQUENCE_ID = (SELECT SEQUENCE_ID FROM TABLES WHERE TABLE_ID = ?) RETURNING NEXT_VALUE - 1");
  st.Bind(1, tableId);
  if (!st.Step()) throw ESqliteError(1, "no sequence for table " + std::to_string(tableId));
  const std::int64_t id = st.Int64(0);
  st.Run();
  return id;
}

void RaiseSequences(Database& db) {
  std::vector<std::pair<int, std::string>> tables;
  {
    Statement st(db, "SELECT SEQUENCE_ID, TABLE_NAME, PRIMARY_KEY_FIELD FROM TABLES WHERE SEQUENCE_ID IS NOT NULL");
    while (st.Step()) {
      const std::string name = st.Text(1), key = st.Text(2);
      if (!IsPlainIdentifier(name) || !IsPlainIdentifier(key)) continue;
      tables.emplace_back(static_cast<int>(st.Int64(0)), "SELECT max(" + Quote(key) + ") FROM " + Quote(name));
    }
  }
  Statement raise(db, "UPDATE SYS_SEQUENCES SET NEXT_VALUE = ? WHERE SEQUENCE_ID = ? AND NEXT_VALUE < ?");
  for (const auto& [sequence, query] : tables) {
    const auto top = QueryInt(db, query);
    if (!top) continue;
    raise.Reset();
    raise.Bind(1, *top + 1).Bind(2, sequence).Bind(3, *top + 1).Run();
  }
}

}  // namespace serverdb
