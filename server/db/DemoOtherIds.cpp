#include "server/db/DemoOtherIds.h"
#include "server/db/AuthorizerReportSql.h"

#include "server/db/Catalog.h"
#include "server/db/Schema.h"

#include <stdexcept>
#include <utility>

namespace serverdb {

namespace {

std::string Quoted(const std::string& name) {
  if (!IsPlainIdentifier(name)) throw std::logic_error("not a plain name: " + name);
  return "\"" + name + "\"";
}

// Every value of the column found in the map takes its new id. Old and new ids never meet, so one
// statement moves them all, keys included.
void Remap(Database& db, const std::string& table, const std::string& column, const char* map) {
  const std::string c = Quoted(column);
  db.Exec("UPDATE " + Quoted(table) + " SET " + c + " = (SELECT m.NEW_ID FROM " + map + " m WHERE m.OLD_ID = " + c +
          ") WHERE " + c + " IN (SELECT OLD_ID FROM " + map + ")");
}

std::map<std::int64_t, std::int64_t> ReadMap(Database& db, const char* map) {
  std::map<std::int64_t, std::int64_t> out;
  Statement st(db, std::string("SELECT OLD_ID, NEW_ID FROM ") + map);
  while (st.Step()) out[st.Int64(0)] = st.Int64(1);
  return out;
}

}  // namespace

const std::vector<IdColumn>& TableIdColumns() {
  static const std::vector<IdColumn> columns = {
      {"TABLES", "TABLE_ID"},
      {"TABLES_FIELDS", "TABLE_ID"},
      {"TABLES_REFERENCES", "MASTER_TABLE_ID"},
      {"TABLES_REFERENCES", "FOREIGN_TABLE_ID"},
      {"TABLES_REFERENCES", "BUNDLE_TABLE_ID"},
      {"RECORD_PREVIEW_FIELDS", "TABLE_ID"},
      {"HISTORY_TABLES", "ORIGINAL_TABLE_ID"},
      {"HISTORY_TABLES", "TABLE_ID"},
      {"CONTEXT_INDEXES", "TABLE_ID"},
      {"DYNAMIC_LINKS_TABLES", "TABLE_ID"},
      {"SYSTEM_TRIGGERS_PARAMETERS", "TABLE_ID"},
      {"TABLES_FIELDS_GROUPS", "TABLE_ID"},
      {"DIRECTORIES", "TABLE_ID"},
      {"FORMS_TABLES", "TABLE_ID"},
      {"SYSTEM_TRIGGERS", "TABLE_ID"},
      {"ROLES_ACTIONS", "TABLE_ID"},
      {"TABLES_REPORTS", "TABLE_ID"},
      // A template's directory parameter names the table it lists.
      {"LM_TEMPLATE_PARAMETERS", "DIRECTORY_ID"},
      {"AUDIT_SETTINGS", "TABLE_ID"},
      {"AUDIT_EVENTS", "TABLE_ID"},
      {"TABLES_TO_EXPORT", "TABLE_ID"},
      {"ALERTS", "TABLE_ID"},
  };
  return columns;
}

const std::vector<IdColumn>& FieldIdColumns() {
  static const std::vector<IdColumn> columns = {
      {"TABLES_FIELDS", "TABLE_FIELD_ID"},
      {"TABLES_FIELDS", "TABLE_ID_FIELD_ID"},
      {"TABLES_FIELDS", "DATA_TYPE_ID_FIELD_ID"},
      {"TABLES_REFERENCES", "MASTER_FIELD_ID"},
      {"TABLES_REFERENCES", "FOREIGN_FIELD_ID"},
      {"TABLES_REFERENCES", "BT_MASTER_FIELD_ID"},
      {"TABLES_REFERENCES", "BT_FOREIGN_FIELD_ID"},
      {"TABLES_REFERENCES", "SHOW_BEFORE_FIELD_ID"},
      {"RECORD_PREVIEW_FIELDS", "TABLE_FIELD_ID"},
      {"INPUT_CHECKING_FIELDS", "TABLE_FIELD_ID"},
      {"DYNAMIC_LINKS_TABLES", "TABLE_FIELD_ID"},
      {"FORMS_TABLES", "FIELD_ID"},
      {"SYSTEM_TRIGGERS", "BUTTON_FIELD_ID"},
      {"ROLES_ACTIONS_FIELDS", "TABLE_FIELD_ID"},
      {"ACCEPT_ACTION_CONDITIONS", "TABLE_FIELD_ID"},
      {"TABLES_REPORTS_CONDITIONS", "TABLE_FIELD_ID"},
      {"AUDIT_SETTINGS", "TABLE_FIELD_ID"},
  };
  return columns;
}

CatalogueRenumbering RenumberDemoCatalogue(Database& db) {
  Transaction tx(db);
  db.Exec("DROP TABLE IF EXISTS temp.OTHER_TABLE_IDS; DROP TABLE IF EXISTS temp.OTHER_FIELD_IDS;"
          "CREATE TEMP TABLE OTHER_TABLE_IDS (OLD_ID INTEGER PRIMARY KEY, NEW_ID INTEGER NOT NULL UNIQUE);"
          "CREATE TEMP TABLE OTHER_FIELD_IDS (OLD_ID INTEGER PRIMARY KEY, NEW_ID INTEGER NOT NULL UNIQUE)");
  // The business tables in the reverse order, so that no order of the demo's ids survives either.
  {
    Statement st(db, "INSERT INTO OTHER_TABLE_IDS (OLD_ID, NEW_ID) SELECT TABLE_ID, ?1 - 1 + "
                     "row_number() OVER (ORDER BY TABLE_ID DESC) FROM TABLES WHERE TABLE_ID >= ?2");
    st.Bind(1, kOtherFirstTableId).Bind(2, kFirstBusinessTableId).Run();
    const auto top = QueryInt(db, "SELECT max(TABLE_ID) FROM TABLES");
    const auto first = QueryInt(db, "SELECT min(NEW_ID) FROM OTHER_TABLE_IDS");
    if (top && first && *first <= *top) throw std::logic_error("the demo's table ids reach the new ones");
  }
  // Fields numbered on from one number, table by table: nothing of Table_ID * 100 + order is left.
  {
    Statement st(db, "INSERT INTO OTHER_FIELD_IDS (OLD_ID, NEW_ID) SELECT f.TABLE_FIELD_ID, ?1 - 1 + "
                     "row_number() OVER (ORDER BY m.NEW_ID, f.TABLE_FIELD_ID) FROM TABLES_FIELDS f "
                     "JOIN OTHER_TABLE_IDS m ON m.OLD_ID = f.TABLE_ID");
    st.Bind(1, kOtherFirstFieldId).Run();
    const auto top = QueryInt(db, "SELECT max(TABLE_FIELD_ID) FROM TABLES_FIELDS");
    if (top && *top >= kOtherFirstFieldId) throw std::logic_error("the demo's field ids reach the new ones");
  }
  // Business columns holding a table id: those a dynamic link reads its table from.
  std::vector<std::pair<std::string, std::string>> dynamic;
  {
    Statement st(db, "SELECT t.TABLE_NAME, f.FIELD_NAME FROM TABLES_FIELDS f JOIN TABLES t ON t.TABLE_ID = f.TABLE_ID "
                     "WHERE f.TABLE_FIELD_ID IN (SELECT TABLE_ID_FIELD_ID FROM TABLES_FIELDS) "
                     "AND coalesce(f.VIRTUAL_BOOL, 0) = 0");
    while (st.Step()) dynamic.emplace_back(st.Text(0), st.Text(1));
  }
  for (const IdColumn& c : FieldIdColumns()) Remap(db, c.table, c.column, "OTHER_FIELD_IDS");
  for (const IdColumn& c : TableIdColumns()) Remap(db, c.table, c.column, "OTHER_TABLE_IDS");
  for (const auto& [table, column] : dynamic) Remap(db, table, column, "OTHER_TABLE_IDS");
  db.Exec("UPDATE MAIN_MENU_ITEMS SET MAIN_MENU_ITEM_VALUE = (SELECT CAST(m.NEW_ID AS TEXT) FROM OTHER_TABLE_IDS m "
          "WHERE CAST(m.OLD_ID AS TEXT) = MAIN_MENU_ITEM_VALUE) WHERE MENU_ITEM_TYPE_ID IN (4, 5) AND "
          "MAIN_MENU_ITEM_VALUE IN (SELECT CAST(OLD_ID AS TEXT) FROM OTHER_TABLE_IDS)");
  // Each directory takes the table id of the next directory's table, the last the first one's; by
  // way of negative ids, as the keys change places.
  db.Exec("UPDATE DIRECTORIES SET DIRECTORY_ID = -coalesce("
          "(SELECT min(n.TABLE_ID) FROM DIRECTORIES n WHERE n.TABLE_ID > DIRECTORIES.TABLE_ID), "
          "(SELECT min(n.TABLE_ID) FROM DIRECTORIES n))");
  db.Exec("UPDATE DIRECTORIES SET DIRECTORY_ID = -DIRECTORY_ID");
  CatalogueRenumbering out;
  out.tables = ReadMap(db, "OTHER_TABLE_IDS");
  out.fields = ReadMap(db, "OTHER_FIELD_IDS");
  {
    Statement st(db, "SELECT TABLE_ID, DIRECTORY_ID FROM DIRECTORIES");
    while (st.Step()) out.directories[st.Int64(0)] = st.Int64(1);
  }
  db.Exec("DROP TABLE temp.OTHER_TABLE_IDS; DROP TABLE temp.OTHER_FIELD_IDS");
  RaiseSequences(db);
  // The audit triggers name the tables and fields by their ids.
  MakeAuditTriggersOfSettings(db);
  tx.Commit();
  return out;
}

void CreateDemoWithOtherIds(Database& db, const DemoOptions& options) {
  CreateDemoDatabase(db, options);
  RenumberDemoCatalogue(db);
}

}  // namespace serverdb
