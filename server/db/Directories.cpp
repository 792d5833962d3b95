#include "server/db/Directories.h"

#include "server/db/Catalog.h"
#include "server/db/QuerySqlite.h"
#include "server/db/DataSets.h"
#include "server/db/Rights.h"
#include "server/db/RoleConditions.h"
#include "server/db/Schema.h"
#include "server/db/Users.h"

#include <cmath>
#include <set>

namespace serverdb {

namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool IsMetadataTable(std::string_view name) {
  for (const char* meta : {"TABLES", "TABLES_FIELDS", "TABLES_REFERENCES", "RECORD_PREVIEW_FIELDS", "HISTORY_TABLES",
                           "INPUT_CHECKING_FIELDS", "CONTEXT_INDEXES", "DYNAMIC_LINKS_TABLES",
                           "SYSTEM_TRIGGERS_PARAMETERS", "TABLES_FIELDS_GROUPS"})
    if (SameName(name, meta)) return true;
  return false;
}

bool EndsWithId(std::string_view name) { return name.size() > 3 && SameName(name.substr(name.size() - 3), "_ID"); }

// The stored columns of a table, upper-cased.
std::set<std::string> StoredColumns(Database& db, const std::string& table) {
  std::set<std::string> out;
  Statement st(db, "SELECT name FROM pragma_table_info(?)");
  st.Bind(1, table);
  while (st.Step()) out.insert(Upper(st.Text(0)));
  return out;
}

// One metadata table as a reply table: its catalogue columns, then display columns.
struct Extra {
  std::string expression;
  OutColumn column;
};

void ExportTable(Database& db, TPacker& reply, int number, const char* name, const std::vector<Extra>& extras,
                 const char* order) {
  const TableDef& table = *FindSystemTable(name);
  std::vector<OutColumn> columns = ColumnsOf(table);
  std::string select;
  for (const OutColumn& c : columns) select += (select.empty() ? "x." : ", x.") + QuoteName(c.name);
  for (const Extra& e : extras) {
    select += ", " + e.expression;
    columns.push_back(e.column);
  }
  Statement st(db, "SELECT " + select + " FROM " + QuoteName(table.name) + " x ORDER BY " + order);
  auto ds = ReadDataSet(st, columns);
  PutDataSet(reply, *ds, number);
}


std::string Caption(const char* tableColumn) {
  return std::string("(SELECT c.TABLE_CAPTION FROM TABLES c WHERE c.TABLE_ID = x.") + tableColumn + ")";
}

std::string FieldCaption(const char* fieldColumn) {
  return std::string("(SELECT f.FIELD_CAPTION FROM TABLES_FIELDS f WHERE f.TABLE_FIELD_ID = x.") + fieldColumn + ")";
}

// Whether the user may load the directory of a table (alias d holds TABLE_ID).
const char* kDirectoryAllowed =
    "EXISTS (SELECT 1 FROM USERS_ROLES ur WHERE ur.USER_ID = ?1) AND (d.TABLE_ID < ?2 OR EXISTS ("
    "SELECT 1 FROM ROLES_ACTIONS a JOIN USERS_ROLES u ON u.ROLE_ID = a.ROLE_ID WHERE u.USER_ID = ?1 "
    "AND (a.TABLE_ID IS NULL OR a.TABLE_ID = d.TABLE_ID) AND (a.ACTION_TYPE_ID IS NULL OR a.ACTION_TYPE_ID = ?3)))";

}  // namespace

void WriteMessages(Database& db, TPacker& reply, const String& serverName, int language) {
  Statement messages(db,
                     "SELECT MESSAGE_ID, MESSAGE FROM MESSAGES WHERE LANG_SUPPORTED_ID = ?1 "
                     "UNION ALL SELECT d.MESSAGE_ID, d.MESSAGE FROM MESSAGES d WHERE d.LANG_SUPPORTED_ID = ?2 "
                     "AND ?1 <> ?2 AND NOT EXISTS (SELECT 1 FROM MESSAGES o WHERE o.MESSAGE_ID = d.MESSAGE_ID "
                     "AND o.LANG_SUPPORTED_ID = ?1) ORDER BY 1");
  messages.Bind(1, language).Bind(2, kDefaultLanguage);
  auto m = ReadDataSet(messages, {{"Message_ID", Kind::Float, 0}, {"Message", Kind::String, 2000}});
  PutDataSet(reply, *m, 0);
  Statement languages(db, "SELECT LANG_SUPPORTED_ID, CAPTION FROM LANG_SUPPORTED ORDER BY LANG_SUPPORTED_ID");
  auto l = ReadDataSet(languages, {{"LANG_SUPPORTED_ID", Kind::Float, 0}, {"Caption", Kind::String, 100}});
  PutDataSet(reply, *l, 1);
  if (!serverName.empty()) reply.AddString(u"SERVER_NAME", serverName);
}

void WriteDBDescription(Database& db, TPacker& reply) {
  ExportTable(db, reply, 0, "TABLES", {}, "x.TABLE_ID");
  ExportTable(db, reply, 1, "TABLES_FIELDS", {}, "x.TABLE_ID, x.FIELD_ORDER_NUMBER, x.TABLE_FIELD_ID");
  ExportTable(db, reply, 2, "TABLES_REFERENCES",
              {{Caption("FOREIGN_TABLE_ID"), {"Foreign_Table", Kind::String, 255}},
               {FieldCaption("FOREIGN_FIELD_ID"), {"Foreign_Field", Kind::String, 255}}},
              "x.MASTER_TABLE_ID, x.REFERENCE_ORDER_NUMBER, x.TABLE_REFERENCE_ID");
  ExportTable(db, reply, 3, "RECORD_PREVIEW_FIELDS", {{FieldCaption("TABLE_FIELD_ID"), {"Table_Field", Kind::String, 255}}},
              "x.TABLE_ID, x.SEE_BY_ORDER_NUMBER, x.RECORD_PREVIEW_FIELD_ID");
  ExportTable(db, reply, 4, "HISTORY_TABLES", {}, "x.ORIGINAL_TABLE_ID, x.HISTORY_TABLE_ID");
  ExportTable(db, reply, 5, "INPUT_CHECKING_FIELDS", {{FieldCaption("TABLE_FIELD_ID"), {"Table_Field", Kind::String, 255}}},
              "x.SYSTEM_TRIGGER_ID, x.INPUT_CHECKING_FIELD_ID");
  ExportTable(db, reply, 6, "CONTEXT_INDEXES", {}, "x.TABLE_ID, x.CONTEXT_INDEX_ID");
  ExportTable(db, reply, 7, "DYNAMIC_LINKS_TABLES", {}, "x.TABLE_FIELD_ID, x.DYNAMIC_LINK_TABLE_ID");
  ExportTable(db, reply, 8, "SYSTEM_TRIGGERS_PARAMETERS", {}, "x.SYSTEM_TRIGGER_ID, x.SYSTEM_TRIGGER_PARAMETER_ID");
  // The group key travels under both of its spellings.
  ExportTable(db, reply, 9, "TABLES_FIELDS_GROUPS",
              {{"x.TABLES_FIELDS_GROUP_ID", {"TABLES_FIELDS_GROUPS_ID", Kind::Float, 0}}},
              "x.TABLE_ID, x.TABLES_FIELDS_GROUP_ID");
}

std::unique_ptr<TdxMemData> DirectoryList(Database& db, std::int64_t userId) {
  Statement st(db, std::string("SELECT d.DIRECTORY_ID, d.TABLE_ID, d.DIRECTORY_TYPE_ID, d.CHANGED_AT, "
                               "(SELECT c.TABLE_CAPTION FROM TABLES c WHERE c.TABLE_ID = d.TABLE_ID) "
                               "FROM DIRECTORIES d WHERE ") +
                       kDirectoryAllowed + " ORDER BY d.DIRECTORY_ID");
  st.Bind(1, userId).Bind(2, kFirstBusinessTableId).Bind(3, kActionView);
  return ReadDataSet(st, {{"Directory_ID", Kind::Float, 0},
                          {"Table_ID", Kind::Float, 0},
                          {"Directory_Type_ID", Kind::Float, 0},
                          {"Changed_At", Kind::DateTime, 0},
                          {"Table", Kind::String, 255}});
}

std::unique_ptr<TdxMemData> DirectoryRows(Database& db, std::int64_t userId, double directoryId) {
  if (!std::isfinite(directoryId) || directoryId != std::floor(directoryId) || std::fabs(directoryId) > 9e15)
    throw Exception(u"Справочник не найден");
  Statement st(db, std::string("SELECT d.TABLE_ID, ") + kDirectoryAllowed +
                       " FROM DIRECTORIES d WHERE d.DIRECTORY_ID = ?4");
  st.Bind(1, userId).Bind(2, kFirstBusinessTableId).Bind(3, kActionView).Bind(4, static_cast<std::int64_t>(directoryId));
  if (!st.Step()) throw Exception(u"Справочник не найден");
  if (st.Int64(1) == 0) throw ESecurityRefusal(kNotAllowed, u"Нет прав на просмотр справочника");
  const std::int64_t tableId = st.Int64(0);
  st.Reset();
  const UserRights rights(db, userId);
  return TableRows(db, tableId, &rights);
}

std::int64_t LinkedTable(Database& db, std::int64_t tableId, const std::string& column) {
  {
    Statement st(db,
                 "SELECT r.FOREIGN_TABLE_ID FROM TABLES_REFERENCES r JOIN TABLES_FIELDS f "
                 "ON f.TABLE_FIELD_ID = r.MASTER_FIELD_ID WHERE r.MASTER_TABLE_ID = ? AND r.REFERENCE_TYPE_ID IN (2, 3) "
                 "AND f.FIELD_NAME = ? ORDER BY r.TABLE_REFERENCE_ID LIMIT 1");
    st.Bind(1, tableId).Bind(2, column);
    if (st.Step() && !st.IsNull(0)) return st.Int64(0);
  }
  Statement st(db,
               "SELECT TABLE_ID FROM TABLES WHERE PRIMARY_KEY_FIELD = ? COLLATE NOCASE AND TABLE_ID <> ? "
               "ORDER BY TABLE_ID LIMIT 1");
  st.Bind(1, column).Bind(2, tableId);
  return st.Step() ? st.Int64(0) : 0;
}

std::string DisplayExpression(Database& db, std::int64_t linkedTableId, const std::string& keyExpression,
                              const UserRights* rights) {
  std::string name, key;
  {
    Statement st(db, "SELECT TABLE_NAME, PRIMARY_KEY_FIELD FROM TABLES WHERE TABLE_ID = ?");
    st.Bind(1, linkedTableId);
    if (!st.Step()) return {};
    name = st.Text(0);
    key = st.Text(1);
  }
  if (!IsPlainIdentifier(name) || !IsPlainIdentifier(key) || IsSecretTable(name)) return {};
  const std::set<std::string> stored = StoredColumns(db, name);
  const std::set<std::string> money = MoneyColumns(db, name);
  const std::string alias = "lnk" + std::to_string(linkedTableId);
  std::string text;
  Statement st(db,
               "SELECT p.PREFIX, f.FIELD_NAME, f.DATA_TYPE_ID FROM RECORD_PREVIEW_FIELDS p JOIN TABLES_FIELDS f "
               "ON f.TABLE_FIELD_ID = p.TABLE_FIELD_ID WHERE p.TABLE_ID = ? ORDER BY p.SEE_BY_ORDER_NUMBER, "
               "p.RECORD_PREVIEW_FIELD_ID");
  st.Bind(1, linkedTableId);
  while (st.Step()) {
    const std::string field = st.Text(1);
    if (!IsPlainIdentifier(field) || stored.count(Upper(field)) == 0 || IsSecretColumn(name, field)) continue;
    const std::string column = alias + "." + QuoteName(field);
    std::string value;
    switch (st.Int64(2)) {
      case 3: value = "strftime('%d.%m.%Y', " + column + ")"; break;
      // A moment at midnight reads as its date alone, as the client writes date-times.
      case 4:
        value = "CASE WHEN time(" + column + ") = '00:00:00' THEN strftime('%d.%m.%Y', " + column +
                ") ELSE strftime('%d.%m.%Y %H:%M:%S', " + column + ") END";
        break;
      case 7: value = "CASE " + column + " WHEN 1 THEN 'Да' WHEN 0 THEN 'Нет' END"; break;
      // A number is stored as a real: a whole one reads without ".0", as the client writes it.
      case 6:
        if (money.count(Upper(field)) != 0) {
          value = MoneyText(column);
          break;
        }
        [[fallthrough]];
      case 5:
        value = "CASE WHEN " + column + " = CAST(" + column + " AS INTEGER) THEN CAST(CAST(" + column +
                " AS INTEGER) AS TEXT) ELSE CAST(" + column + " AS TEXT) END";
        break;
      default: value = column; break;
    }
    if (!text.empty()) text += " || ";
    // An empty value takes its prefix with it, as the client's own short texts do.
    const std::string shown = "coalesce(" + value + ", '')";
    if (!st.IsNull(0) && !st.Text(0).empty())
      text += "CASE WHEN trim(" + shown + ") = '' THEN '' ELSE " + SqlLiteral(st.Text(0)) + " || " + shown + " END";
    else
      text += shown;
  }
  if (!text.empty()) text = "trim(" + text + ")";
  if (text.empty()) {
    const std::string own = EndsWithId(key) ? key.substr(0, key.size() - 3) : std::string();
    if (own.empty() || stored.count(Upper(own)) == 0) return {};
    text = alias + "." + QuoteName(own);
  }
  std::string source = QuoteName(name);
  if (rights != nullptr) {
    MetadataReader meta(db);
    if (const TableMeta* linked = meta.FindTable(linkedTableId)) source = VisibleRows(*rights, *linked);
  }
  return "(SELECT " + text + " FROM " + source + " " + alias + " WHERE " + alias + "." + QuoteName(key) + " = " +
         keyExpression + ")";
}

std::unique_ptr<TdxMemData> TableRows(Database& db, std::int64_t tableId, const UserRights* rights) {
  std::string name, key;
  {
    Statement st(db, "SELECT TABLE_NAME, PRIMARY_KEY_FIELD FROM TABLES WHERE TABLE_ID = ?");
    st.Bind(1, tableId);
    if (!st.Step()) throw Exception(u"Таблица не найдена");
    name = st.Text(0);
    key = st.Text(1);
  }
  if (!IsPlainIdentifier(name) || !IsPlainIdentifier(key) || IsSecretTable(name))
    throw Exception(u"Недопустимое имя таблицы");
  const std::set<std::string> stored = StoredColumns(db, name);
  const std::set<std::string> money = MoneyColumns(db, name);

  struct Field {
    std::string name;
    int dataType;
    int size;
    bool isVirtual;
  };
  std::vector<Field> fields;
  std::set<std::string> described;
  {
    Statement st(db,
                 "SELECT FIELD_NAME, DATA_TYPE_ID, FIELD_SIZE, VIRTUAL_BOOL FROM TABLES_FIELDS WHERE TABLE_ID = ? "
                 "ORDER BY FIELD_ORDER_NUMBER, TABLE_FIELD_ID");
    st.Bind(1, tableId);
    while (st.Step()) {
      const std::string field = st.Text(0);
      if (!IsPlainIdentifier(field) || described.count(Upper(field)) || IsSecretColumn(name, field)) continue;
      fields.push_back({field, static_cast<int>(st.Int64(1)), static_cast<int>(st.Int64(2)), st.Int64(3) == 1});
      described.insert(Upper(field));
    }
  }

  std::vector<OutColumn> columns;
  std::string select;
  auto add = [&](const std::string& expression, OutColumn column) {
    select += (select.empty() ? "" : ", ") + expression;
    columns.push_back(std::move(column));
  };
  for (const Field& f : fields) {
    const bool isStored = stored.count(Upper(f.name)) != 0;
    if (isStored && !f.isVirtual) {
      add("t." + QuoteName(f.name), ColumnOfField(f.name, f.dataType, f.size, money.count(Upper(f.name)) != 0));
      continue;
    }
    // A virtual companion X of a link column X_ID shows the linked row.
    std::string expression;
    if (stored.count(Upper(f.name) + "_ID")) {
      const std::int64_t linked = LinkedTable(db, tableId, f.name + "_ID");
      if (linked) expression = DisplayExpression(db, linked, "t." + QuoteName(f.name + "_ID"), rights);
    }
    add(expression.empty() ? "NULL" : expression, {f.name, Kind::String, f.size > 0 ? f.size : 255});
  }
  // Display columns of links that the metadata does not describe.
  for (const Field& f : fields) {
    if (f.isVirtual || !EndsWithId(f.name) || SameName(f.name, key) || !stored.count(Upper(f.name))) continue;
    const std::string display = f.name.substr(0, f.name.size() - 3);
    if (described.count(Upper(display))) continue;
    const std::int64_t linked = LinkedTable(db, tableId, f.name);
    if (!linked) continue;
    const std::string expression = DisplayExpression(db, linked, "t." + QuoteName(f.name), rights);
    if (!expression.empty()) add(expression, {display, Kind::String, 255});
  }
  // Names users type (roles, settlements, menu items, templates) travel as UTF-16, so every letter
  // comes back; the metadata's own tables stay in the code page the client's caches read.
  if (!IsMetadataTable(name))
    for (OutColumn& c : columns) c.wide = c.kind == Kind::String;
  std::string from = QuoteName(name) + " t";
  if (rights != nullptr) {
    MetadataReader meta(db);
    const TableMeta* table = meta.FindTable(tableId);
    if (table == nullptr) throw Exception(u"Таблица не найдена");
    from = VisibleRows(*rights, *table) + " t";
  }
  if (SameName(name, "MAIN_MENU_ITEMS")) {
    // The depth of each item, 1 for the main bar; items not reachable from it get none.
    from = "WITH RECURSIVE levels(id, lvl) AS (SELECT MAIN_MENU_ITEM_ID, 1 FROM MAIN_MENU_ITEMS "
           "WHERE PARENT_MAIN_MENU_ITEM_ID IS NULL UNION ALL SELECT m.MAIN_MENU_ITEM_ID, l.lvl + 1 "
           "FROM MAIN_MENU_ITEMS m JOIN levels l ON m.PARENT_MAIN_MENU_ITEM_ID = l.id WHERE l.lvl < 64) "
           "SELECT " + select + ", lv.lvl FROM " + from + " LEFT JOIN levels lv ON lv.id = t.MAIN_MENU_ITEM_ID";
    columns.push_back({"lvl", Kind::Float, 0});
    Statement st(db, from + " ORDER BY t." + QuoteName(key));
    return ReadDataSet(st, columns);
  }
  Statement st(db, "SELECT " + select + " FROM " + from + " ORDER BY t." + QuoteName(key));
  return ReadDataSet(st, columns);
}

std::unique_ptr<TdxMemData> SystemDelimiterRows(Database& db, const String& userName) {
  auto ds = MakeDataSet({{"System_Delimiter_ID", Kind::Float, 0}, {"System_Delimiter", Kind::String, 255}});
  for (const Delimiter& d : UserDelimiters(db, userName)) {
    ds->Append();
    ds->Fields()->Fields(0)->SetAsFloat(static_cast<double>(d.id));
    ds->Fields()->Fields(1)->SetAsString(d.name);
    ds->Post();
  }
  ds->First();
  return ds;
}

namespace {

// The next mark after previous (an SQL expression of it): the present (?1), or the second after.
std::string NextMark(const std::string& previous) {
  return "max(?1, coalesce(strftime('%Y-%m-%d %H:%M:%S', " + previous + ", '+1 second'), ?1))";
}

}  // namespace

void TouchDirectory(Database& db, std::int64_t tableId, TDateTime now) {
  Statement st(db, "UPDATE DIRECTORIES SET CHANGED_AT = " + NextMark("CHANGED_AT") + " WHERE TABLE_ID = ?2");
  st.Bind(1, DateTimeToSql(now)).Bind(2, tableId).Run();
}

void StampDirectory(Database& db, std::int64_t directoryId, const std::string& previous, TDateTime now) {
  Statement st(db, "UPDATE DIRECTORIES SET CHANGED_AT = " + NextMark("nullif(?3, '')") + " WHERE DIRECTORY_ID = ?2");
  st.Bind(1, DateTimeToSql(now)).Bind(2, directoryId).Bind(3, previous).Run();
}

}  // namespace serverdb
