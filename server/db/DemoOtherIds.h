#pragma once
// The demo under other ids: the same tables, fields and rows, but the business tables and their
// fields carry ids of their own, and every directory's Directory_ID is the Table_ID of another
// directory's table. A client that keeps the demo's numbers, or takes one kind of id for another,
// reads the wrong table or none on it.

#include "server/db/Demo.h"
#include "server/db/Sqlite.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace serverdb {

// Old id → new id.
struct CatalogueRenumbering {
  std::map<std::int64_t, std::int64_t> tables;
  std::map<std::int64_t, std::int64_t> fields;
  // Directory_ID by Table_ID (the new table ids).
  std::map<std::int64_t, std::int64_t> directories;
};

// A column of a stored table whose values are ids of another kind.
struct IdColumn {
  const char* table;
  const char* column;
};
// The system columns holding a Table_ID; a business column holds one when a field names it as its
// Table_ID_Field_ID, and a menu item of kinds 4 and 5 holds one as text.
const std::vector<IdColumn>& TableIdColumns();
// The system columns holding a Table_Field_ID.
const std::vector<IdColumn>& FieldIdColumns();

// Moves the business tables (ids from kFirstBusinessTableId) and their fields to new ids, in every
// place that names them, and gives the directories their rotated ids; the sequences are raised
// above the new keys. One transaction.
CatalogueRenumbering RenumberDemoCatalogue(Database& db);

// The demo, as CreateDemoDatabase makes it, renumbered.
void CreateDemoWithOtherIds(Database& db, const DemoOptions& options);

// The first new ids.
inline constexpr std::int64_t kOtherFirstTableId = 201;
inline constexpr std::int64_t kOtherFirstFieldId = 50001;

}  // namespace serverdb
