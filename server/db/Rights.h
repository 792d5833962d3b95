#pragma once
// User rights as the roles grant them: the roles of a user, the table actions of those roles
// (a row without a table or without an action grants every table or every action), and the rows
// that the client's rights loading asks for.

#include "server/db/Sqlite.h"

#include "Utils/Data/MemData.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace serverdb {

// Action types as stored: the client's action number + 1.
inline constexpr int kActionView = 1;
inline constexpr int kActionAdd = 2;
inline constexpr int kActionEdit = 3;
inline constexpr int kActionDelete = 4;
inline constexpr int kActionSearchTab = 6;
inline constexpr int kActionExport = 7;

std::vector<std::int64_t> UserRoleIds(Database& db, std::int64_t userId);
bool HasTableRight(Database& db, std::int64_t userId, std::int64_t tableId, int actionTypeId);
bool IsSystemAdministrator(Database& db, std::int64_t userId);

// The five tables of the client's rights loading, in its order.
enum class RightsSet {
  Roles,                   // USERS_ROLES of the user, with the display column Role
  RolesActions,            // ROLES_ACTIONS of those roles
  RolesMenuAccess,         // ROLES_MENU_ACCESS of those roles
  RolesActionsFields,      // ROLES_ACTIONS_FIELDS of those actions
  AcceptActionConditions,  // ACCEPT_ACTION_CONDITIONS of those actions
};
std::unique_ptr<TdxMemData> UserRightsRows(Database& db, std::int64_t userId, RightsSet set);

}  // namespace serverdb
