#include "server/db/Rights.h"

#include "server/db/Catalog.h"
#include "server/db/DataSets.h"
#include "server/db/Users.h"

namespace serverdb {

namespace {

// The selected columns of a catalogue table, aliased "x".
std::string SelectList(const TableDef& table) {
  std::string out;
  for (const ColumnDef& c : table.columns) {
    if (c.serverOnly) continue;
    if (!out.empty()) out += ", ";
    out += "x." + QuoteName(c.name);
  }
  return out;
}

}  // namespace

std::vector<std::int64_t> UserRoleIds(Database& db, std::int64_t userId) {
  std::vector<std::int64_t> out;
  Statement st(db, "SELECT DISTINCT ROLE_ID FROM USERS_ROLES WHERE USER_ID = ? AND ROLE_ID IS NOT NULL ORDER BY 1");
  st.Bind(1, userId);
  while (st.Step()) out.push_back(st.Int64(0));
  return out;
}

bool HasTableRight(Database& db, std::int64_t userId, std::int64_t tableId, int actionTypeId) {
  return UserRights(db, userId).Allows(tableId, actionTypeId);
}

UserRights::UserRights(Database& db, std::int64_t userId) : userId_(userId), administrator_(IsSystemAdministrator(db, userId)) {
  Statement st(db,
               "SELECT a.TABLE_ID, a.ACTION_TYPE_ID FROM ROLES_ACTIONS a JOIN USERS_ROLES u ON u.ROLE_ID = a.ROLE_ID "
               "WHERE u.USER_ID = ?");
  st.Bind(1, userId);
  while (st.Step()) {
    Action a;
    if (!st.IsNull(0)) a.table = st.Int64(0);
    if (!st.IsNull(1)) a.type = static_cast<int>(st.Int64(1));
    // Ids and types that no table or action has grant nothing.
    if ((st.IsNull(0) || a.table != 0) && (st.IsNull(1) || a.type != 0)) actions_.push_back(a);
  }
}

bool UserRights::Allows(std::int64_t tableId, int actionTypeId) const {
  if (tableId == 0) return true;
  bool named = false;
  for (const Action& a : actions_) named = named || a.table == tableId;
  for (const Action& a : actions_) {
    const bool table = named ? a.table == tableId : a.table == 0 || a.table == tableId;
    if (table && (a.type == 0 || a.type == actionTypeId)) return true;
  }
  return false;
}

void UserRights::RequireRead(std::int64_t tableId) const {
  if (!Allows(tableId, kActionView))
    throw ESecurityRefusal(kNotAllowed, u"Нет прав на выполнение данного действия");
}

void UserRights::RequireWrite(std::int64_t tableId, const std::string& tableName, int actionTypeId) const {
  if ((IsAdministrationTable(tableName) && !administrator_) || !Allows(tableId, actionTypeId))
    throw ESecurityRefusal(kNotAllowed, u"Нет прав на выполнение данного действия");
}

bool IsAdministrationTable(const std::string& tableName) {
  static const char* const kNames[] = {
      "USERS", "USERS_ROLES", "USERS_SYSTEM_DELIMITERS", "ROLES", "ROLES_ACTIONS", "ROLES_MENU_ACCESS",
      "ROLES_ACTIONS_FIELDS", "ACCEPT_ACTION_CONDITIONS", "TABLES", "TABLES_FIELDS", "TABLES_REFERENCES",
      "RECORD_PREVIEW_FIELDS", "HISTORY_TABLES", "INPUT_CHECKING_FIELDS", "CONTEXT_INDEXES", "DYNAMIC_LINKS_TABLES",
      "TABLES_FIELDS_GROUPS", "SYSTEM_TRIGGERS", "SYSTEM_TRIGGERS_PARAMETERS", "SYSTEM_TRIGGERS_ROLES"};
  for (const char* name : kNames)
    if (SameName(tableName, name)) return true;
  return false;
}

bool IsSystemAdministrator(Database& db, std::int64_t userId) {
  Statement st(db, "SELECT SYSTEM_ADMINISTRATOR_BOOL FROM USERS WHERE USER_ID = ?");
  st.Bind(1, userId);
  return st.Step() && st.Int64(0) == 1;
}

std::unique_ptr<TdxMemData> UserRightsRows(Database& db, std::int64_t userId, RightsSet set) {
  const char* roles = "SELECT ROLE_ID FROM USERS_ROLES WHERE USER_ID = ?1";
  const std::string actions = std::string("SELECT ROLE_ACTION_ID FROM ROLES_ACTIONS WHERE ROLE_ID IN (") + roles + ")";
  const TableDef* table = nullptr;
  std::string where, order;
  std::vector<OutColumn> extra;
  std::string extraSelect;
  switch (set) {
    case RightsSet::Roles:
      table = FindSystemTable("USERS_ROLES");
      where = "x.USER_ID = ?1";
      extraSelect = ", (SELECT r.ROLE FROM ROLES r WHERE r.ROLE_ID = x.ROLE_ID)";
      extra.push_back({"Role", Kind::String, 100});
      break;
    case RightsSet::RolesActions:
      table = FindSystemTable("ROLES_ACTIONS");
      where = std::string("x.ROLE_ID IN (") + roles + ")";
      break;
    case RightsSet::RolesMenuAccess:
      table = FindSystemTable("ROLES_MENU_ACCESS");
      where = std::string("x.ROLE_ID IN (") + roles + ")";
      break;
    case RightsSet::RolesActionsFields:
      table = FindSystemTable("ROLES_ACTIONS_FIELDS");
      where = "x.ROLE_ACTION_ID IN (" + actions + ")";
      break;
    case RightsSet::AcceptActionConditions:
      table = FindSystemTable("ACCEPT_ACTION_CONDITIONS");
      where = "x.ROLE_ACTION_ID IN (" + actions + ")";
      break;
  }
  std::vector<OutColumn> columns = ColumnsOf(*table);
  columns.insert(columns.end(), extra.begin(), extra.end());
  Statement st(db, "SELECT " + SelectList(*table) + extraSelect + " FROM " + QuoteName(table->name) + " x WHERE " +
                       where + " ORDER BY x." + QuoteName(table->key));
  st.Bind(1, userId);
  return ReadDataSet(st, columns);
}

}  // namespace serverdb
