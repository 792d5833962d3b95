#pragma once
// The server database's layout: creating it on an empty database, checking it on a used one,
// adding a table (its storage, its metadata rows and its sequence), and the sequences that give
// new keys.

#include "server/db/Catalog.h"
#include "server/db/Sqlite.h"

#include "Platform/Rtl/DateUtils.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace serverdb {

inline constexpr int kSchemaVersion = 1;

// Creates every system table with its metadata rows when the database is empty; on a database
// that has them already it only checks the layout's version. Raises for a database of another
// layout or another program.
void EnsureSchema(Database& db);

// Creates the table, its TABLES row, one TABLES_FIELDS row per column that is not server-only
// (Table_Field_ID = Table_ID * 100 + order for the first 99, numbered apart above 1,000,000,000 past
// them) and its sequence. Virtual columns get metadata only. Raises for more columns than SQLite takes.
void CreateTable(Database& db, const TableDef& table);

// The next key of a table, from the sequence its TABLES row names; raises for an unknown table.
std::int64_t NextId(Database& db, int tableId);
// Moves every sequence above the highest key of its table (after rows were written with their own keys).
void RaiseSequences(Database& db);

// Date-times are stored as 'YYYY-MM-DD HH:MM:SS' text and travel as day serials. A serial outside
// the years 1 to 9999 (or not a number) raises.
std::string DateTimeToSql(TDateTime value);
// False for a text that is not such a date-time (a date alone is accepted).
bool TrySqlToDateTime(std::string_view text, TDateTime& value);

// A table name fit to be written into statement text: letters, digits and "_", starting with a letter.
bool IsPlainIdentifier(std::string_view name);

}  // namespace serverdb
