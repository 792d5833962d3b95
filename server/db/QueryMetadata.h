#pragma once
// What the engine reads of the metadata tables (TABLES, TABLES_FIELDS, TABLES_REFERENCES,
// RECORD_PREVIEW_FIELDS): every table and field name that reaches a statement is one of these.
// A reader caches what one request asked for; it is not shared between connections.

#include "server/db/QuerySqlite.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serverdb {

// Data_Type_ID values.
enum DataType : int {
  kDtText = 1, kDtMemo = 2, kDtDate = 3, kDtDateTime = 4, kDtInteger = 5, kDtNumber = 6, kDtBool = 7,
  kDtBlob = 8, kDtExpression = 9,
};

struct FieldMeta {
  std::int64_t id = 0;
  std::int64_t tableId = 0;
  std::string name;
  int dataType = kDtText;
  int size = 0;
  int precision = 0;
  int nullable = 2;  // 1 fixed, 2 optional, 3 mandatory
  bool isVirtual = false;
  bool canEdit = true;
  bool primaryKey = false;
  bool simpleSearch = false;
  bool exactSearch = false;
  std::string defaultValue;
  std::string expression;
  std::int64_t tableIdFieldId = 0;  // a dynamic link: the field that holds the table id
  std::string caption;
  bool visible = true;
  // The least value the field takes, where the description gives one.
  std::optional<double> minValue;
  // An amount, stored exactly as ten-thousandths (its column is declared MONEY).
  bool money = false;
  bool Money() const { return money && dataType == kDtNumber; }
  // A value that the table stores in a column of its own.
  bool Stored() const { return !isVirtual && dataType != kDtExpression; }
};

struct TableMeta {
  std::int64_t id = 0;
  std::string name;
  std::string primaryKey;
  std::int64_t sequenceId = 0;
  int linkClass = 0;
  bool tree = false;
  bool isVirtual = false;
  bool canInsert = true, canUpdate = true, canDelete = true, canUnion = false;
  bool history = false;
  std::vector<FieldMeta> fields;  // in Field_Order_Number order
  // Preview fields in their order: field id and prefix.
  std::vector<std::pair<std::int64_t, std::string>> preview;

  // Case-insensitive; nullptr when the table has no such field.
  const FieldMeta* Field(std::string_view fieldName) const;
  const FieldMeta* FieldById(std::int64_t fieldId) const;
  const FieldMeta& KeyField() const;
  bool HasColumn(std::string_view fieldName) const {
    const FieldMeta* f = Field(fieldName);
    return f != nullptr && f->Stored();
  }
};

struct ReferenceMeta {
  std::int64_t id = 0;
  int type = 0;  // 1 child, 2/3 link, 4 through a bundle table
  std::int64_t masterTable = 0, masterField = 0;
  std::int64_t foreignTable = 0, foreignField = 0;
  std::int64_t bundleTable = 0, btMasterField = 0, btForeignField = 0;
};

class MetadataReader {
 public:
  explicit MetadataReader(Database& db) : db_(db) {}

  Database& Db() const { return db_; }
  // Raises kErrUnknownTable for an id the metadata does not hold.
  const TableMeta& Table(std::int64_t tableId);
  const TableMeta* FindTable(std::int64_t tableId);
  // Case-insensitive.
  const TableMeta* FindTableByName(std::string_view tableName);
  // The table of a field id, or nullptr.
  const TableMeta* TableOfField(std::int64_t fieldId);
  // References whose master or foreign (or bundle) table is the given one.
  const std::vector<ReferenceMeta>& ReferencesOf(std::int64_t tableId);
  // The link (type 2 or 3) that starts at a field, if any.
  const ReferenceMeta* LinkOfField(const TableMeta& table, const FieldMeta& field);
  // Dynamic-link tables of a field (DYNAMIC_LINKS_TABLES).
  std::vector<std::int64_t> DynamicLinkTables(std::int64_t fieldId);

 private:
  const TableMeta* Load(std::int64_t tableId);

  Database& db_;
  std::map<std::int64_t, std::unique_ptr<TableMeta>> tables_;  // null: known to be missing
  std::map<std::int64_t, std::vector<ReferenceMeta>> references_;
};

}  // namespace serverdb
