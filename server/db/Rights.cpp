#include "server/db/Rights.h"

#include "server/db/Catalog.h"
#include "server/db/DataSets.h"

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
  Statement st(db,
               "SELECT 1 FROM ROLES_ACTIONS a JOIN USERS_ROLES u ON u.ROLE_ID = a.ROLE_ID "
               "WHERE u.USER_ID = ? AND (a.TABLE_ID IS NULL OR a.TABLE_ID = ?) "
               "AND (a.ACTION_TYPE_ID IS NULL OR a.ACTION_TYPE_ID = ?) LIMIT 1");
  st.Bind(1, userId).Bind(2, tableId).Bind(3, actionTypeId);
  return st.Step();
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
