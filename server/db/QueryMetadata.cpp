#include "server/db/QueryMetadata.h"

#include "server/db/Catalog.h"

namespace serverdb {

namespace {

std::int64_t IntOr(const Statement& s, int column, std::int64_t fallback) {
  return s.IsNull(column) ? fallback : s.Int64(column);
}

}  // namespace

const FieldMeta* TableMeta::Field(std::string_view fieldName) const {
  for (const auto& f : fields)
    if (SameName(f.name, fieldName)) return &f;
  return nullptr;
}

const FieldMeta* TableMeta::FieldById(std::int64_t fieldId) const {
  for (const auto& f : fields)
    if (f.id == fieldId) return &f;
  return nullptr;
}

const FieldMeta& TableMeta::KeyField() const {
  const FieldMeta* f = Field(primaryKey);
  if (f == nullptr || !f->Stored())
    throw DbError(kErrUnknownField, "Таблица " + name + " не имеет ключевого поля " + primaryKey);
  return *f;
}

const TableMeta& MetadataReader::Table(std::int64_t tableId) {
  const TableMeta* t = FindTable(tableId);
  if (t == nullptr) throw DbError(kErrUnknownTable, "Неизвестная таблица: " + std::to_string(tableId));
  return *t;
}

const TableMeta* MetadataReader::FindTable(std::int64_t tableId) {
  auto it = tables_.find(tableId);
  if (it != tables_.end()) return it->second.get();
  return Load(tableId);
}

const TableMeta* MetadataReader::FindTableByName(std::string_view tableName) {
  for (const auto& [id, t] : tables_)
    if (t && SameName(t->name, tableName)) return t.get();
  Statement s(db_, "SELECT TABLE_ID FROM TABLES WHERE upper(TABLE_NAME)=upper(?1)");
  s.Bind(1, tableName);
  if (!s.Step()) return nullptr;
  return FindTable(s.Int64(0));
}

const TableMeta* MetadataReader::TableOfField(std::int64_t fieldId) {
  for (const auto& [id, t] : tables_)
    if (t && t->FieldById(fieldId) != nullptr) return t.get();
  Statement s(db_, "SELECT TABLE_ID FROM TABLES_FIELDS WHERE TABLE_FIELD_ID=?1");
  s.Bind(1, fieldId);
  if (!s.Step()) return nullptr;
  return FindTable(s.Int64(0));
}

const TableMeta* MetadataReader::Load(std::int64_t tableId) {
  auto table = std::make_unique<TableMeta>();
  {
    Statement s(db_,
                "SELECT TABLE_ID, TABLE_NAME, PRIMARY_KEY_FIELD, SEQUENCE_ID, LINK_OBJECT_CLASS_ID, TREE_BOOL, "
                "VIRTUAL_BOOL, USER_CAN_INSERT_BOOL, USER_CAN_UPDATE_BOOL, USER_CAN_DELETE_BOOL, "
                "USER_CAN_UNION_BOOL, HISTORY_BOOL FROM TABLES WHERE TABLE_ID=?1");
    s.Bind(1, tableId);
    if (!s.Step() || IsSecretTable(s.Text(1))) {
      tables_[tableId] = nullptr;
      return nullptr;
    }
    table->id = s.Int64(0);
    table->name = s.Text(1);
    table->primaryKey = s.Text(2);
    table->sequenceId = IntOr(s, 3, 0);
    table->linkClass = static_cast<int>(IntOr(s, 4, 0));
    table->tree = IntOr(s, 5, 0) != 0;
    table->isVirtual = IntOr(s, 6, 0) != 0;
    table->canInsert = IntOr(s, 7, 1) != 0;
    table->canUpdate = IntOr(s, 8, 1) != 0;
    table->canDelete = IntOr(s, 9, 1) != 0;
    table->canUnion = IntOr(s, 10, 0) != 0;
    table->history = IntOr(s, 11, 0) != 0;
  }
  {
    Statement s(db_,
                "SELECT TABLE_FIELD_ID, FIELD_NAME, DATA_TYPE_ID, FIELD_SIZE, FIELD_PRECISION, "
                "FIELD_NULLABLE_TYPE_ID, VIRTUAL_BOOL, USER_CAN_EDIT_BOOL, PRIMARY_KEY_BOOL, "
                "SIMPLE_SEARCH_ENABLED_BOOL, EXACT_SEARCH_BOOL, DEFAULT_VALUE, EXPRESSION, TABLE_ID_FIELD_ID, "
                "FIELD_CAPTION, VISIBLE_BOOL, MIN_VALUE FROM TABLES_FIELDS WHERE TABLE_ID=?1 "
                "ORDER BY FIELD_ORDER_NUMBER, TABLE_FIELD_ID");
    s.Bind(1, tableId);
    while (s.Step()) {
      FieldMeta f;
      f.id = s.Int64(0);
      f.tableId = tableId;
      f.name = s.Text(1);
      if (IsSecretColumn(table->name, f.name)) continue;
      f.dataType = static_cast<int>(IntOr(s, 2, kDtText));
      f.size = static_cast<int>(IntOr(s, 3, 0));
      f.precision = static_cast<int>(IntOr(s, 4, 0));
      f.nullable = static_cast<int>(IntOr(s, 5, 2));
      f.isVirtual = IntOr(s, 6, 0) != 0;
      f.canEdit = IntOr(s, 7, 1) != 0;
      f.primaryKey = IntOr(s, 8, 0) != 0;
      f.simpleSearch = IntOr(s, 9, 0) != 0;
      f.exactSearch = IntOr(s, 10, 0) != 0;
      f.defaultValue = s.Text(11);
      f.expression = s.Text(12);
      f.tableIdFieldId = IntOr(s, 13, 0);
      f.caption = s.Text(14);
      f.visible = IntOr(s, 15, 1) != 0;
      if (!s.IsNull(16)) f.minValue = s.Double(16);
      table->fields.push_back(std::move(f));
    }
    const std::set<std::string> money = MoneyColumns(db_, table->name);
    for (FieldMeta& f : table->fields) f.money = money.count(UpperAscii(f.name)) != 0;
  }
  {
    Statement s(db_,
                "SELECT TABLE_FIELD_ID, PREFIX FROM RECORD_PREVIEW_FIELDS WHERE TABLE_ID=?1 "
                "ORDER BY SEE_BY_ORDER_NUMBER, RECORD_PREVIEW_FIELD_ID");
    s.Bind(1, tableId);
    while (s.Step()) table->preview.emplace_back(s.Int64(0), std::string(s.Text(1)));
  }
  auto* raw = table.get();
  tables_[tableId] = std::move(table);
  return raw;
}

const std::vector<ReferenceMeta>& MetadataReader::ReferencesOf(std::int64_t tableId) {
  auto it = references_.find(tableId);
  if (it != references_.end()) return it->second;
  auto& list = references_[tableId];
  Statement s(db_,
              "SELECT TABLE_REFERENCE_ID, REFERENCE_TYPE_ID, MASTER_TABLE_ID, MASTER_FIELD_ID, FOREIGN_TABLE_ID, "
              "FOREIGN_FIELD_ID, BUNDLE_TABLE_ID, BT_MASTER_FIELD_ID, BT_FOREIGN_FIELD_ID FROM TABLES_REFERENCES "
              "WHERE MASTER_TABLE_ID=?1 OR FOREIGN_TABLE_ID=?1 OR BUNDLE_TABLE_ID=?1 ORDER BY TABLE_REFERENCE_ID");
  s.Bind(1, tableId);
  while (s.Step()) {
    ReferenceMeta r;
    r.id = s.Int64(0);
    r.type = static_cast<int>(IntOr(s, 1, 0));
    r.masterTable = IntOr(s, 2, 0);
    r.masterField = IntOr(s, 3, 0);
    r.foreignTable = IntOr(s, 4, 0);
    r.foreignField = IntOr(s, 5, 0);
    r.bundleTable = IntOr(s, 6, 0);
    r.btMasterField = IntOr(s, 7, 0);
    r.btForeignField = IntOr(s, 8, 0);
    list.push_back(r);
  }
  return list;
}

const ReferenceMeta* MetadataReader::LinkOfField(const TableMeta& table, const FieldMeta& field) {
  for (const auto& r : ReferencesOf(table.id))
    if ((r.type == 2 || r.type == 3) && r.masterTable == table.id && r.masterField == field.id) return &r;
  return nullptr;
}

std::vector<std::int64_t> MetadataReader::DynamicLinkTables(std::int64_t fieldId) {
  std::vector<std::int64_t> ids;
  Statement s(db_, "SELECT TABLE_ID FROM DYNAMIC_LINKS_TABLES WHERE TABLE_FIELD_ID=?1 ORDER BY TABLE_ID");
  s.Bind(1, fieldId);
  while (s.Step()) ids.push_back(s.Int64(0));
  return ids;
}

}  // namespace serverdb
