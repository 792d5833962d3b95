#pragma once
// The condition texts a role's right may carry on the records of a table ("%ALIAS%.ACTIVE_BOOL = 1"):
// read through the fragment grammar, applied to the rows a user reads, and checked when a role is
// saved, so that a text the server cannot read is refused then rather than at every read.

#include "server/db/QueryMetadata.h"
#include "server/db/QuerySqlite.h"

#include <string>
#include <string_view>

namespace serverdb {

class UserRights;

// The text with "%ALIAS%." standing for "alias." outside quoted texts.
std::string WithAlias(std::string_view text, const std::string& alias);

// The WHERE condition that the user's view rights put on the table under that alias, empty when
// none does. Several rights' conditions are OR-ed; a text that does not apply to the table lets
// no row through.
std::string RoleRowCondition(const UserRights& rights, const TableMeta& table, const std::string& alias,
                             Bindings& bindings);

// The rows of the table that the user's view rights let be read, as a source to put after FROM
// (the table's own name when every row may be read). Every read of rows or of their blobs outside
// the search statements goes through it: directories, blobs, report lookups, merges, triggers.
std::string VisibleRows(const UserRights& rights, const TableMeta& table);
// The WHERE condition of VisibleRows over the alias with its values written in, empty when every row
// may be read: for a text that cannot take bound values (a view's definition).
std::string VisibleRowsCondition(const UserRights& rights, const TableMeta& table, const std::string& alias);
// Whether the row with that key is one the user may read.
bool RowVisible(Database& db, const UserRights& rights, const TableMeta& table, std::int64_t key);

// Refuses (kErrBadFragment, naming the text) a right whose condition the grammar cannot read
// against its table.
void CheckRoleCondition(Database& db, std::int64_t roleActionId);

}  // namespace serverdb
