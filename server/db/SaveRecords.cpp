#include "server/db/SaveRecords.h"

#include "Utils/Data/DataSetPacket.h"
#include "server/db/Directories.h"
#include "server/db/Reports.h"
#include "server/db/RoleConditions.h"
#include "server/db/Rights.h"
#include "server/db/Schema.h"
#include "server/db/SearchFragments.h"
#include "server/db/SearchRequest.h"
#include "server/db/TriggerCalls.h"
#include "server/db/Users.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace serverdb {

namespace {

// Columns the server keeps itself.
bool ServerMaintained(const FieldMeta& f) {
  const std::string n = UpperAscii(f.name);
  return n == "INPUT_DATE" || n == "RECORD_CHANGED_AT" || n == "CREATED_BY_USER_ID" || n == "CHANGED_BY_USER_ID";
}

// Columns of a child data set that are the client's bookkeeping, not the table's.
bool Bookkeeping(const std::string& upper) {
  return upper == "RECID" || upper == "NEWID" || upper == "SYS_IS_DELETED_ROW";
}

[[noreturn]] void WrongType(const FieldMeta& f) {
  throw DbError(kErrWrongType, "Неверное значение поля " + f.name);
}

// A number under the least value the description gives the field is refused, as its form refuses it.
void RequireAtLeast(const FieldMeta& f, const BindValue& v) {
  if (!f.minValue) return;
  bool under = false;
  if (const auto* whole = std::get_if<std::int64_t>(&v.value))
    under = f.Money() ? static_cast<double>(*whole) < *f.minValue * kMoneyScale : static_cast<double>(*whole) < *f.minValue;
  else if (const auto* number = std::get_if<double>(&v.value))
    under = *number < *f.minValue;
  if (under)
    throw DbError(kErrWrongType, "Значение поля «" + (f.caption.empty() ? f.name : f.caption) +
                                     "» не может быть меньше " + Utf8(FloatToStr(*f.minValue)));
}

// A text longer than its column is refused, as the database of a real server refuses it.
BindValue TextValue(const String& text, const FieldMeta& f) {
  if (f.size > 0 && text.size() > static_cast<std::size_t>(f.size))
    throw DbError(kErrWrongType, "Значение слишком велико для поля " + f.name + " (фактическое: " +
                                     std::to_string(text.size()) + ", максимальное: " + std::to_string(f.size) + ")");
  return BindValue::Text(Utf8(text));
}

std::int64_t WholeKey(double v, const std::string& what) {
  if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 9e15)
    throw DbError(kErrWrongType, "Неверный ключ: " + what);
  return static_cast<std::int64_t>(v);
}

// A number for a field of the number, integer, yes/no or date kinds.
BindValue NumberValue(const FieldMeta& f, double v) {
  switch (f.dataType) {
    case kDtInteger:
      if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 9e15) WrongType(f);
      return BindValue::Int(static_cast<std::int64_t>(v));
    case kDtBool:
      if (v != 0 && v != 1) WrongType(f);
      return BindValue::Int(static_cast<std::int64_t>(v));
    case kDtDate:
      return BindValue::Text(DateTimeToSql(std::floor(v)));
    case kDtDateTime:
      return BindValue::Text(DateTimeToSql(v));
    default:
      if (v == std::floor(v) && std::fabs(v) < 9e15) return BindValue::Int(static_cast<std::int64_t>(v));
      return BindValue::Real(v);
  }
}

// An amount as it is stored: its exact decimal as ten-thousandths. The packet's text is read exactly;
// a number it does not hold as an amount (out of range) is refused.
BindValue MoneyValue(const FieldMeta& f, Currency exact, std::optional<double> number) {
  if (!number) return BindValue::Null();
  if (exact.Scaled() == 0 && *number != 0) {
    if (!(std::fabs(*number) < static_cast<double>(Currency::kMaxUnits)))
      throw DbError(kErrWrongType, "Сумма в поле " + f.name + " вне допустимых пределов");
    exact = FloatToCurr(*number);
  }
  return BindValue::Int(exact.Scaled());
}

bool TextKind(int dt) { return dt == kDtText || dt == kDtMemo || dt == kDtExpression; }

// The tables the table designer saves together; their rows may hold temporary ids of each other.
bool DescriptionTable(const std::string& table) {
  return SameName(table, "TABLES") || SameName(table, "TABLES_FIELDS") || SameName(table, "TABLES_REFERENCES") ||
         SameName(table, "RECORD_PREVIEW_FIELDS");
}

// Columns of those tables that name a table, and those that name a field.
bool NamesTable(const std::string& column) { return SameName(column, "TABLE_ID") || SameName(column, "MASTER_TABLE_ID"); }
bool NamesField(const std::string& column) {
  for (const char* name : {"MASTER_FIELD_ID", "TABLE_FIELD_ID", "TABLE_ID_FIELD_ID", "DATA_TYPE_ID_FIELD_ID",
                           "SHOW_BEFORE_FIELD_ID"})
    if (SameName(column, name)) return true;
  return false;
}

bool EndsWithId(const std::string& column) {
  return column.size() > 3 && SameName(std::string_view(column).substr(column.size() - 3), "_ID");
}

// The fields of dynamic links that may point to rows of the table.
std::vector<std::int64_t> DynamicLinkFields(Database& db, std::int64_t tableId) {
  Statement links(db, "SELECT TABLE_FIELD_ID FROM DYNAMIC_LINKS_TABLES WHERE TABLE_ID = ?1");
  links.Bind(1, tableId);
  std::vector<std::int64_t> fields;
  while (links.Step()) fields.push_back(links.Int64(0));
  return fields;
}

// Twin fields of a range ("NUMBER_BEG" and "NUMBER_END", paired as the search pairs them): a row
// whose end lies below its start holds no range, and is refused as a check refuses it.
void RefuseReversedRanges(Database& db, const TableMeta& t, std::int64_t key) {
  for (const FieldMeta& beg : t.fields) {
    std::string twin = UpperAscii(beg.name);
    if (!beg.Stored() || (twin.find("_BEG") == std::string::npos && twin.find("BEG_") == std::string::npos)) continue;
    for (std::size_t at = twin.find("BEG"); at != std::string::npos; at = twin.find("BEG", at + 3)) twin.replace(at, 3, "END");
    const FieldMeta* end = t.Field(twin);
    if (end == nullptr || !end->Stored() || end->dataType != beg.dataType) continue;
    Statement s(db, "SELECT 1 FROM " + QuoteName(t.name) + " WHERE " + QuoteName(t.KeyField().name) + " = ?1 AND " +
                        QuoteName(end->name) + " < " + QuoteName(beg.name));
    s.Bind(1, key);
    if (s.Step())
      throw DbError(kCheckCaptionId, "«" + end->caption + "» не может быть меньше, чем «" + beg.caption + "»",
                    DbError::Kind::Unknown);
    // A count of what a range of whole numbers holds ("BLANKS_COUNT") cannot exceed the numbers in it.
    if (beg.dataType != kDtInteger && beg.dataType != kDtNumber) continue;
    for (const FieldMeta& count : t.fields) {
      if (!count.Stored() || count.dataType != kDtInteger || UpperAscii(count.name).find("COUNT") == std::string::npos)
        continue;
      Statement c(db, "SELECT " + QuoteName(count.name) + ", " + QuoteName(end->name) + " - " + QuoteName(beg.name) +
                          " + 1 FROM " + QuoteName(t.name) + " WHERE " + QuoteName(t.KeyField().name) + " = ?1 AND " +
                          QuoteName(count.name) + " > " + QuoteName(end->name) + " - " + QuoteName(beg.name) + " + 1");
      c.Bind(1, key);
      if (c.Step())
        throw DbError(kCheckCaptionId,
                      "«" + count.caption + "» (" + std::to_string(c.Int64(0)) + ") больше, чем номеров от «" +
                          beg.caption + "» до «" + end->caption + "» (" + std::to_string(c.Int64(1)) + ")",
                      DbError::Kind::Unknown);
    }
  }
}

class Saver {
 public:
  // A column of a written row that holds a field id the save gives later.
  struct PendingFieldId {
    std::int64_t table;
    std::string column;
    std::int64_t temporary;
    std::int64_t row = 0;
  };

  Saver(Database& db, const SaveContext& context) : db_(db), meta_(db), context_(context) {}

  MetadataReader& Meta() { return meta_; }

  std::int64_t SavePacket(TPacker& p, const TableMeta& t, int depth) {
    if (depth > 8) throw DbError(kErrBadRequest, "Слишком глубокая вложенность сохранения");
    const FieldMeta& keyField = t.KeyField();
    const double key = NumberParameter(p, rtl::Utf8ToString(keyField.name)).value_or(0);
    std::vector<std::pair<const FieldMeta*, BindValue>> values;
    for (int i = 0; i < p.Count(); ++i) {
      TPackerParameter* param = p.ParameterAt(i);
      const FieldMeta* f = t.Field(Utf8(param->Name));
      // Display texts, virtual fields and the packet's own keys are not columns.
      if (f == nullptr || !f->Stored() || f == &keyField || ServerMaintained(*f)) continue;
      // A file is written from its content; an empty value of a stored row keeps its file (SetBlob
      // is what clears one).
      if (f->dataType == kDtBlob && key > 0 && p.IsEmpty(param->Name)) continue;
      BindValue v = FromParameter(p, *param, *f);
      if (const auto* d = std::get_if<std::int64_t>(&v.value))
        if (auto m = Mapped(t, *f, static_cast<double>(*d), 0)) v = BindValue::Int(*m);
      values.emplace_back(f, std::move(v));
    }
    auto temporary = TemporaryLinks(t, values);
    const std::int64_t saved = WriteRow(t, key, values);
    if (key <= 0) keys_[{t.id, key}] = saved;
    if (key <= 0 && SameName(t.name, "TABLES") && newTable_ == 0) newTable_ = saved;
    DeferLinks(t, saved, temporary, 0);
    SaveDataSets(p, t, saved, depth);
    if (depth == 0) {
      ResolveFieldIds();
      ResolveLinks();
    }
    return saved;
  }

  std::int64_t WriteRow(const TableMeta& t, double key, std::vector<std::pair<const FieldMeta*, BindValue>>& values) {
    const FieldMeta& keyField = t.KeyField();
    const bool insert = key <= 0 && key != kNoKey;
    for (const auto& [f, v] : values) RequireAtLeast(*f, v);
    if (DescriptionTable(t.name))
      for (const auto& [f, v] : values)
        if (const auto* d = std::get_if<std::int64_t>(&v.value); d != nullptr && *d < 0 && EndsWithId(f->name))
          throw DbError(kErrUnknownKey, "Временный код " + std::to_string(*d) + " в поле " + f->name + " таблицы " +
                                            t.name + " не заменен кодом записи");
    Require(t, insert ? kActionAdd : kActionEdit);
    if (context_.rights != nullptr) {
      std::vector<std::int64_t> fieldIds;
      for (const auto& value : values) fieldIds.push_back(value.first->id);
      context_.rights->RequireFields(db_, t.id, insert ? kActionAdd : kActionEdit, fieldIds);
      if (!insert) context_.rights->RequireRecordConditions(db_, t, WholeKey(key, t.name), context_.now);
    }
    // A row is written only where the save changes it: one that changes nothing keeps its stamps of
    // who changed it last and when.
    if (!insert && !KeepChanged(t, WholeKey(key, t.name), values)) {
      written_.emplace_back(t.id, WholeKey(key, t.name));
      return WholeKey(key, t.name);
    }
    Bindings b;
    std::vector<std::string> columns, placeholders;
    for (auto& [f, v] : values) {
      columns.push_back(QuoteName(f->name));
      placeholders.push_back(b.Add(std::move(v)));
    }
    auto maintain = [&](const char* name, BindValue v) {
      const FieldMeta* f = t.Field(name);
      if (f == nullptr || !f->Stored()) return;
      columns.push_back(QuoteName(f->name));
      placeholders.push_back(b.Add(std::move(v)));
    };
    const std::string now = DateTimeToSql(context_.now);
    maintain("RECORD_CHANGED_AT", BindValue::Text(now));
    // A directory's change mark is the server's.
    const bool directory = SameName(t.name, "DIRECTORIES");
    std::string previousMark;
    if (directory && !insert) {
      Statement s(db_, "SELECT ifnull(CHANGED_AT, '') FROM DIRECTORIES WHERE DIRECTORY_ID = ?1");
      s.Bind(1, WholeKey(key, t.name));
      if (s.Step()) previousMark = s.Text(0);
    }
    std::int64_t id = 0;
    if (insert) {
      maintain("INPUT_DATE", BindValue::Text(now));
      maintain("CREATED_BY_USER_ID", BindValue::Int(context_.userId));
      id = NextKey(t);
      columns.insert(columns.begin(), QuoteName(keyField.name));
      placeholders.insert(placeholders.begin(), b.Add(BindValue::Int(id)));
      std::string sql = "INSERT INTO " + QuoteName(t.name) + " (";
      for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i];
      sql += ") VALUES (";
      for (std::size_t i = 0; i < placeholders.size(); ++i) sql += (i ? ", " : "") + placeholders[i];
      Statement s(db_, sql + ")");
      BindAll(s, b);
      s.Run();
    } else {
      id = WholeKey(key, t.name);
      maintain("CHANGED_BY_USER_ID", BindValue::Int(context_.userId));
      // A table without stamps: the key set to itself still checks that the row is there.
      if (columns.empty()) columns.push_back(QuoteName(keyField.name)), placeholders.push_back(QuoteName(keyField.name));
      std::string sql = "UPDATE " + QuoteName(t.name) + " SET ";
      for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i] + " = " + placeholders[i];
      sql += " WHERE " + QuoteName(keyField.name) + " = " + b.Add(BindValue::Int(id));
      Statement s(db_, sql);
      BindAll(s, b);
      s.Run();
      if (db_.Changes() == 0) throw DbError(kErrUnknownKey, "Нет записи " + std::to_string(id) + " в таблице " + t.name);
    }
    if (directory) StampDirectory(db_, id, previousMark, context_.now);
    if (SameName(t.name, "USERS")) RequireUniqueUserName(db_, id);
    RefuseReversedRanges(db_, t, id);
    Touch(t);
    written_.emplace_back(t.id, id);
    return id;
  }

  // What a save of the metadata asks of the storage, once every row is written.
  void Finish() {
    std::set<std::int64_t> tables;
    for (const auto& [tableId, key] : written_) {
      const TableMeta* t = meta_.FindTable(tableId);
      if (t == nullptr) continue;
      if (SameName(t->name, "TABLES")) tables.insert(key);
      if (SameName(t->name, "ROLES_ACTIONS")) CheckRoleCondition(db_, key);
      if (!SameName(t->name, "TABLES_FIELDS")) continue;
      Statement s(db_, "SELECT TABLE_ID FROM TABLES_FIELDS WHERE TABLE_FIELD_ID = ?1");
      s.Bind(1, key);
      if (s.Step() && !s.IsNull(0)) tables.insert(s.Int64(0));
      CheckFieldExpression(db_, key);
    }
    for (std::int64_t id : tables) {
      RequireUniqueTableName(id);
      SyncTableStorage(db_, id);
      AddDirectoryOfLookupTable(id);
    }
  }

  // Two descriptions of one storage would change each other's table.
  void RequireUniqueTableName(std::int64_t tableId) {
    Statement s(db_, "SELECT count(*) FROM TABLES a JOIN TABLES b ON upper(a.TABLE_NAME) = upper(b.TABLE_NAME) "
                     "AND a.TABLE_ID <> b.TABLE_ID WHERE a.TABLE_ID = ?1");
    s.Bind(1, tableId);
    if (s.Step() && s.Int64(0) > 0) throw DbError(kErrNotAllowed, "Таблица с таким именем уже существует!");
  }

  // A table viewed as a directory is loaded on the client as one, which needs its DIRECTORIES row.
  void AddDirectoryOfLookupTable(std::int64_t tableId) {
    const auto linkClass = QueryInt(db_, "SELECT LINK_OBJECT_CLASS_ID FROM TABLES WHERE TABLE_ID = " + std::to_string(tableId));
    if (linkClass.value_or(0) != 1 ||
        QueryInt(db_, "SELECT count(*) FROM DIRECTORIES WHERE TABLE_ID = " + std::to_string(tableId)).value_or(0) > 0)
      return;
    const bool idFree =
        QueryInt(db_, "SELECT count(*) FROM DIRECTORIES WHERE DIRECTORY_ID = " + std::to_string(tableId)).value_or(0) == 0;
    const TableMeta& directories = meta_.Table(FindTableId("DIRECTORIES"));
    Statement s(db_, "INSERT INTO DIRECTORIES (DIRECTORY_ID, TABLE_ID, DIRECTORY_TYPE_ID, CHANGED_AT) VALUES (?1, ?2, 3, ?3)");
    s.Bind(1, idFree ? tableId : NextKey(directories)).Bind(2, tableId).Bind(3, DateTimeToSql(context_.now));
    s.Run();
  }

  std::int64_t FindTableId(const char* name) {
    const TableMeta* t = meta_.FindTableByName(name);
    if (t == nullptr) throw DbError(kErrUnknownTable, std::string("Нет таблицы ") + name);
    return t->id;
  }

  void DeleteRow(const TableMeta& t, std::int64_t key) {
    Require(t, kActionDelete);
    const std::string where = " WHERE " + QuoteName(t.KeyField().name) + " = ?1";
    if (const FieldMeta* system = t.Field("SYSTEM_BOOL"); system != nullptr && system->Stored()) {
      Statement s(db_, "SELECT " + QuoteName(system->name) + " FROM " + QuoteName(t.name) + where);
      s.Bind(1, key);
      if (s.Step() && !s.IsNull(0) && s.Int64(0) != 0)
        throw DbError(kErrNotAllowed, "Системную запись нельзя удалить");
    }
    KeepTreeAndDirectories(t, key);
    // A row that others refer to stays, as the database's own constraints keep it: the refusal
    // carries the database's code and no text of its own.
    if (Referred(t, key)) throw DbError(kErrSql, std::string()).WithDatabaseCode(kDbChildRecordFound);
    Statement s(db_, "DELETE FROM " + QuoteName(t.name) + where);
    s.Bind(1, key);
    s.Run();
    if (db_.Changes() == 0) throw DbError(kErrUnknownKey, "Нет записи " + std::to_string(key) + " в таблице " + t.name);
    Touch(t);
  }

  // Whether a stored column of another row holds the key as a link, a child's parent or a dynamic
  // link to this table.
  bool Referred(const TableMeta& t, std::int64_t key) {
    auto holds = [&](std::int64_t tableId, std::int64_t fieldId, const char* tableIdField) {
      const TableMeta* x = meta_.FindTable(tableId);
      const FieldMeta* f = x != nullptr ? x->FieldById(fieldId) : nullptr;
      if (f == nullptr || x->isVirtual || !f->Stored() || (x->id == t.id && f->primaryKey)) return false;
      const FieldMeta* tableField = tableIdField != nullptr ? x->FieldById(f->tableIdFieldId) : nullptr;
      if (tableIdField != nullptr && (tableField == nullptr || !tableField->Stored())) return false;
      Statement s(db_, "SELECT 1 FROM " + QuoteName(x->name) + " WHERE " + QuoteName(f->name) + " = ?1" +
                           (tableField != nullptr ? " AND " + QuoteName(tableField->name) + " = ?2" : std::string()) +
                           " LIMIT 1");
      s.Bind(1, key);
      if (tableField != nullptr) s.Bind(2, t.id);
      return s.Step();
    };
    for (const auto& r : meta_.ReferencesOf(t.id)) {
      if ((r.type == 2 || r.type == 3) && r.foreignTable == t.id && holds(r.masterTable, r.masterField, nullptr))
        return true;
      if (r.type == 1 && r.masterTable == t.id && holds(r.foreignTable, r.foreignField, nullptr)) return true;
    }
    for (std::int64_t fieldId : DynamicLinkFields(db_, t.id)) {
      const TableMeta* x = meta_.TableOfField(fieldId);
      if (x != nullptr && holds(x->id, fieldId, "")) return true;
    }
    return false;
  }

  // A menu entry or a settlement with children stays; a menu entry takes its role rows along, a
  // table its description, a trigger its fields, parameters and roles; only the directories users
  // made (type 4) can go.
  void KeepTreeAndDirectories(const TableMeta& t, std::int64_t key) {
    auto count = [&](const std::string& sql) {
      Statement s(db_, sql);
      s.Bind(1, key);
      return s.Step() ? s.Int64(0) : 0;
    };
    if (SameName(t.name, "MAIN_MENU_ITEMS")) {
      if (count("SELECT count(*) FROM MAIN_MENU_ITEMS WHERE PARENT_MAIN_MENU_ITEM_ID = ?1") > 0)
        throw DbError(kErrNotAllowed, "Пункт меню, в который входят другие пункты, нельзя удалить");
      Statement roles(db_, "DELETE FROM ROLES_MENU_ACCESS WHERE MAIN_MENU_ITEM_ID = ?1");
      roles.Bind(1, key);
      roles.Run();
      if (const TableMeta* access = meta_.FindTableByName("ROLES_MENU_ACCESS"); access != nullptr && db_.Changes() > 0)
        Touch(*access);
    } else if (SameName(t.name, "SETTLEMENTS")) {
      if (count("SELECT count(*) FROM SETTLEMENTS WHERE PARENT_SETTLEMENT_ID = ?1") > 0)
        throw DbError(kErrNotAllowed, "Населенный пункт, в который входят другие, нельзя удалить");
    } else if (SameName(t.name, "TABLES")) {
      TakeDescriptionAlong(key);
    } else if (SameName(t.name, "SYSTEM_TRIGGERS")) {
      // A trigger is one thing with its fields, parameters and roles.
      for (const char* part : {"INPUT_CHECKING_FIELDS", "SYSTEM_TRIGGERS_PARAMETERS", "SYSTEM_TRIGGERS_ROLES"}) {
        Statement along(db_, std::string("DELETE FROM ") + part + " WHERE SYSTEM_TRIGGER_ID = ?1");
        along.Bind(1, key);
        along.Run();
        if (const TableMeta* x = meta_.FindTableByName(part); x != nullptr && db_.Changes() > 0) Touch(*x);
      }
    } else if (SameName(t.name, "DIRECTORIES")) {
      if (count("SELECT count(*) FROM DIRECTORIES WHERE DIRECTORY_ID = ?1 AND DIRECTORY_TYPE_ID = 4") == 0 &&
          count("SELECT count(*) FROM DIRECTORIES WHERE DIRECTORY_ID = ?1") > 0)
        throw DbError(kErrNotAllowed, "Нельзя удалять системный справочник");
    }
  }

  // A table goes with its description: its fields, its links and child tables, its preview, field
  // groups, directory and form rows, the roles' rights on it and the menu items that open it, and
  // its empty storage. A table of the server's own, one that holds records, one that fields of
  // other tables link to, or one with triggers or reports stays, and the refusal says why.
  void TakeDescriptionAlong(std::int64_t tableId) {
    const std::string id = std::to_string(tableId);
    auto count = [&](const std::string& sql) { return QueryInt(db_, sql).value_or(0); };
    std::string name, caption;
    {
      // Read and let go: no statement may be running when the storage is dropped.
      Statement named(db_, "SELECT TABLE_NAME, ifnull(TABLE_CAPTION, TABLE_NAME) FROM TABLES WHERE TABLE_ID = ?1");
      named.Bind(1, tableId);
      if (!named.Step()) return;
      name = named.Text(0);
      caption = "«" + named.Text(1) + "»";
    }
    if (tableId < kFirstBusinessTableId || FindSystemTable(name) != nullptr)
      throw DbError(kErrNotAllowed, "Таблица " + caption + " входит в описание системы: её нельзя удалить");
    const bool stored = IsPlainIdentifier(name) && count("SELECT count(*) FROM pragma_table_info('" + name + "')") > 0;
    if (stored)
      if (const auto rows = count("SELECT count(*) FROM " + QuoteName(name)); rows > 0)
        throw DbError(kErrNotAllowed, "В таблице " + caption + " есть записи (" + std::to_string(rows) +
                                          "): удалите их, прежде чем удалять таблицу");
    {
      Statement linked(db_, "SELECT ifnull(m.TABLE_CAPTION, m.TABLE_NAME), ifnull(f.FIELD_CAPTION, f.FIELD_NAME) "
                            "FROM TABLES_REFERENCES r JOIN TABLES m ON m.TABLE_ID = r.MASTER_TABLE_ID "
                            "LEFT JOIN TABLES_FIELDS f ON f.TABLE_FIELD_ID = r.MASTER_FIELD_ID "
                            "WHERE r.FOREIGN_TABLE_ID = ?1 AND r.MASTER_TABLE_ID <> ?1 AND r.REFERENCE_TYPE_ID IN (2, 3)");
      linked.Bind(1, tableId);
      if (linked.Step())
        throw DbError(kErrNotAllowed, "На таблицу " + caption + " ссылается поле «" + linked.Text(1) + "» таблицы «" +
                                          linked.Text(0) + "»: сначала удалите эту ссылку");
    }
    for (const auto& [table, what] : {std::pair{"SYSTEM_TRIGGERS", "системные триггеры"},
                                      std::pair{"TABLES_REPORTS", "отчеты таблицы"}})
      if (const auto n = count(std::string("SELECT count(*) FROM ") + table + " WHERE TABLE_ID = " + id); n > 0)
        throw DbError(kErrNotAllowed, "У таблицы " + caption + " есть " + what + " (" + std::to_string(n) +
                                          "): сначала удалите их");
    const std::string fields = "(SELECT TABLE_FIELD_ID FROM TABLES_FIELDS WHERE TABLE_ID = " + id + ")";
    const std::string rights = "(SELECT ROLE_ACTION_ID FROM ROLES_ACTIONS WHERE TABLE_ID = " + id + ")";
    const std::string items = "(SELECT MAIN_MENU_ITEM_ID FROM MAIN_MENU_ITEMS WHERE MENU_ITEM_TYPE_ID = 4 AND "
                              "trim(MAIN_MENU_ITEM_VALUE) = '" + id + "')";
    const std::pair<const char*, std::string> along[] = {
        {"ROLES_ACTIONS_FIELDS", "ROLE_ACTION_ID IN " + rights + " OR TABLE_FIELD_ID IN " + fields},
        {"ACCEPT_ACTION_CONDITIONS", "ROLE_ACTION_ID IN " + rights + " OR TABLE_FIELD_ID IN " + fields},
        {"ROLES_ACTIONS", "TABLE_ID = " + id},
        {"ROLES_MENU_ACCESS", "MAIN_MENU_ITEM_ID IN " + items},
        {"MAIN_MENU_ITEMS", "MAIN_MENU_ITEM_ID IN " + items},
        {"RECORD_PREVIEW_FIELDS", "TABLE_ID = " + id + " OR TABLE_FIELD_ID IN " + fields},
        {"TABLES_REFERENCES", "MASTER_TABLE_ID = " + id + " OR FOREIGN_TABLE_ID = " + id},
        {"INPUT_CHECKING_FIELDS", "TABLE_FIELD_ID IN " + fields},
        {"AUDIT_SETTINGS", "TABLE_ID = " + id},
        {"TABLES_TO_EXPORT", "TABLE_ID = " + id},
        {"FORMS_TABLES", "TABLE_ID = " + id},
        {"DIRECTORIES", "TABLE_ID = " + id},
        {"TABLES_FIELDS_GROUPS", "TABLE_ID = " + id},
        {"TABLES_FIELDS", "TABLE_ID = " + id},
    };
    for (const auto& [table, where] : along) {
      db_.Exec(std::string("DELETE FROM ") + table + " WHERE " + where);
      if (const TableMeta* t = meta_.FindTableByName(table); t != nullptr && db_.Changes() > 0) Touch(*t);
    }
    if (stored) db_.Exec("DROP TABLE " + QuoteName(name));
    db_.Exec("DELETE FROM SYS_SEQUENCES WHERE SEQUENCE_ID = (SELECT SEQUENCE_ID FROM TABLES WHERE TABLE_ID = " + id +
             ") AND SEQUENCE_ID NOT IN (SELECT SEQUENCE_ID FROM TABLES WHERE TABLE_ID <> " + id +
             " AND SEQUENCE_ID IS NOT NULL)");
  }

  // Every row written or deleted, by whatever operation, data set or pending form it comes.
  void Require(const TableMeta& t, int action) const {
    if (context_.rights == nullptr) return;
    context_.rights->RequireWrite(t.id, t.name, action);
    RequireTemplateWrite(*context_.rights, t.name);
  }

  // A merge moves the references to the dropped row: each row it so changes needs what a save of
  // that field would need.
  void RequireRewrite(const TableMeta& x, const FieldMeta& f, std::vector<std::int64_t> keys) const {
    if (context_.rights == nullptr || keys.empty()) return;
    Require(x, kActionEdit);
    context_.rights->RequireFields(db_, x.id, kActionEdit, {f.id});
    for (std::int64_t key : keys) context_.rights->RequireRecordConditions(db_, x, key, context_.now);
  }

  // A cached copy of a directory is fetched again after any write to its table.
  void Touch(const TableMeta& t) { TouchDirectory(db_, t.id, context_.now); }

 private:
  // Keys that mean "no row" rather than "a new row".
  static constexpr double kNoKey = -999999999;

  // Leaves in values what differs from the stored row (as SQLite compares a column with a value);
  // false when nothing does. A row that is not there is refused, as the update would refuse it.
  bool KeepChanged(const TableMeta& t, std::int64_t id, std::vector<std::pair<const FieldMeta*, BindValue>>& values) {
    Bindings b;
    std::string sql = "SELECT 1";
    for (const auto& [f, v] : values) sql += ", " + QuoteName(f->name) + " IS " + b.Add(v);
    Statement s(db_, sql + " FROM " + QuoteName(t.name) + " WHERE " + QuoteName(t.KeyField().name) + " = " +
                         b.Add(BindValue::Int(id)));
    BindAll(s, b);
    if (!s.Step()) throw DbError(kErrUnknownKey, "Нет записи " + std::to_string(id) + " в таблице " + t.name);
    std::vector<std::pair<const FieldMeta*, BindValue>> changed;
    for (std::size_t i = 0; i < values.size(); ++i)
      if (s.IsNull(static_cast<int>(i) + 1) || s.Int64(static_cast<int>(i) + 1) == 0) changed.push_back(std::move(values[i]));
    values = std::move(changed);
    return !values.empty();
  }

  std::int64_t NextKey(const TableMeta& t) {
    if (t.sequenceId == 0) throw DbError(kErrNotAllowed, "У таблицы " + t.name + " нет последовательности ключей");
    return NextId(db_, static_cast<int>(t.id));
  }

  BindValue FromParameter(TPacker& p, TPackerParameter& param, const FieldMeta& f) {
    if (p.IsEmpty(param.Name)) return BindValue::Null();
    if (param.Type == utils::kPackerBlob) {
      if (f.dataType != kDtBlob) WrongType(f);
      TMemoryStream stream;
      p.SaveValueToStream(param.Name, stream);
      return BindValue::Blob(std::string(static_cast<const char*>(stream.Memory()),
                                         static_cast<std::size_t>(stream.Size())));
    }
    if (TextKind(f.dataType)) return TextValue(p.GetString(param.Name), f);
    if (f.dataType == kDtBlob) return BindValue::Blob(Utf8(p.GetString(param.Name)));
    if (f.dataType == kDtBool && param.Type == utils::kPackerString) {
      const String text = UpperCase(Trim(p.GetString(param.Name)));
      if (text == u"TRUE") return BindValue::Int(1);
      if (text == u"FALSE") return BindValue::Int(0);
    }
    if (f.Money()) return MoneyValue(f, p.GetCurrency(param.Name), NumberParameter(p, param.Name));
    const auto v = NumberParameter(p, param.Name);
    if (!v) return BindValue::Null();
    return NumberValue(f, *v);
  }

  BindValue FromField(TField* field, const FieldMeta& f) {
    if (field->IsNull()) return BindValue::Null();
    if (TextKind(f.dataType)) return TextValue(field->AsString(), f);
    if (f.dataType == kDtBlob) return BindValue::Blob(field->AsAnsiString());
    double v = 0;
    try {
      if (field->DataType() == ftBoolean) v = field->AsBoolean() ? 1 : 0;
      else if (field->DataType() == ftString || field->DataType() == ftWideString) {
        // Text columns of a data set are read as the packet reads texts.
        std::string text = Utf8(Trim(field->AsString()));
        if (text.empty()) return BindValue::Null();
        std::replace(text.begin(), text.end(), ',', '.');
        char* end = nullptr;
        v = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size() || text.find_first_not_of("0123456789.-+eE") != std::string::npos)
          WrongType(f);
      } else if (f.Money()) {
        return BindValue::Int(field->AsCurrency().Scaled());
      } else v = field->AsFloat();
    } catch (const Exception&) {
      WrongType(f);
    }
    if (f.Money()) return MoneyValue(f, Currency(), v);
    return NumberValue(f, v);
  }

  // The saved key of a temporary key that a field of table c holds, when the field refers to a
  // table a row of which this save has inserted.
  std::optional<std::int64_t> Mapped(const TableMeta& c, const FieldMeta& f, double v, std::int64_t parentTable) {
    if (v > 0 || keys_.empty()) return std::nullopt;
    std::vector<std::int64_t> targets;
    for (const auto& r : meta_.ReferencesOf(c.id)) {
      if (r.masterTable == c.id && r.masterField == f.id) targets.push_back(r.foreignTable);
      if (r.foreignTable == c.id && r.foreignField == f.id) targets.push_back(r.masterTable);
      if (r.bundleTable == c.id && r.btMasterField == f.id) targets.push_back(r.masterTable);
      if (r.bundleTable == c.id && r.btForeignField == f.id) targets.push_back(r.foreignTable);
    }
    const std::string upper = UpperAscii(f.name);
    if (parentTable != 0 && upper.size() > 3 && upper.substr(upper.size() - 3) == "_ID") targets.push_back(parentTable);
    for (std::int64_t target : targets) {
      auto it = keys_.find({target, v});
      if (it != keys_.end()) return it->second;
    }
    return std::nullopt;
  }

  void SaveDataSets(TPacker& p, const TableMeta& main, std::int64_t mainKey, int depth) {
    // Data set numbers and the set each refers to (-1: the main row).
    std::map<int, int> parents;
    std::map<int, std::int64_t> tables;
    for (int i = 0; i < p.Count(); ++i) {
      const std::string name = UpperAscii(Utf8(p.ParameterAt(i)->Name));
      if (name.rfind("TABLE", 0) != 0) continue;
      const std::size_t dot = name.find('.');
      if (dot == std::string::npos || dot == 5) continue;
      const std::string number = name.substr(5, dot - 5);
      if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 6) continue;
      const int n = std::stoi(number);
      const std::string rest = name.substr(dot + 1);
      if (rest == "TABLEID") {
        tables[n] = WholeKey(NumberParameter(p, p.ParameterAt(i)->Name).value_or(0), name);
        parents.emplace(n, -1);
      } else if (rest.rfind("PARENTTABLEALIAS", 0) == 0) {
        const std::string m = rest.substr(16);
        if (m.empty() || m.size() > 6 || m.find_first_not_of("0123456789") != std::string::npos)
          throw DbError(kErrBadRequest, "Неверная ссылка набора данных: " + name);
        parents[n] = std::stoi(m);
      }
    }
    if (p.Exists(u"Table99.Data")) parents.emplace(99, -1);
    // Each set after the set its rows refer to.
    std::vector<int> order;
    std::set<int> done;
    while (done.size() < parents.size()) {
      bool progressed = false;
      for (const auto& [n, parent] : parents) {
        if (done.count(n) || (parent >= 0 && parent != n && parents.count(parent) && !done.count(parent))) continue;
        done.insert(n);
        order.push_back(n);
        progressed = true;
      }
      if (!progressed) throw DbError(kErrBadRequest, "Наборы данных ссылаются друг на друга по кругу");
    }
    auto pending = [&](int n) { return n == 99 && !tables.count(99); };
    std::map<int, std::unique_ptr<TdxMemData>> rows;
    for (int n : order)
      if (!pending(n)) rows[n] = ReadRows(p, n);
    // The rows a save deletes go before any it writes, those of a set before the rows of the set
    // they refer to: a right deleted with its field list is no longer referred to when it goes.
    for (auto n = order.rbegin(); n != order.rend(); ++n)
      if (!pending(*n)) DeleteRows(*rows[*n], meta_.Table(tables.count(*n) ? tables[*n] : 0));
    for (int n : order) {
      if (pending(n)) {
        SavePending(p, depth);
        continue;
      }
      const int parent = parents[n];
      const TableMeta& child = meta_.Table(tables.count(n) ? tables[n] : 0);
      const bool onMain = parent < 0 || !tables.count(parent);
      const std::int64_t parentTable = onMain ? main.id : tables[parent];
      SaveRows(*rows[n], child, parentTable, onMain ? MainRowColumn(main, child) : nullptr, mainKey);
    }
  }

  // The column of a child table that holds the main row's key: the one its type-1 reference names.
  const FieldMeta* MainRowColumn(const TableMeta& main, const TableMeta& child) {
    const FieldMeta* column = nullptr;
    for (const auto& r : meta_.ReferencesOf(child.id)) {
      if (r.type != 1 || r.masterTable != main.id || r.foreignTable != child.id) continue;
      const FieldMeta* f = child.FieldById(r.foreignField);
      if (f == nullptr || !f->Stored() || (column != nullptr && column != f)) return nullptr;
      column = f;
    }
    return column;
  }

  // A temporary id of the table or of a field the same save inserts, in a row of the description.
  // A field the packet has not yet written is left to ResolveFieldIds (added to later).
  std::optional<BindValue> DescriptionId(const TableMeta& t, const FieldMeta& f, std::int64_t v,
                                         std::vector<PendingFieldId>& later) {
    if (!DescriptionTable(t.name) || v > 0) return std::nullopt;
    if (NamesTable(f.name) && newTable_ != 0) return BindValue::Int(newTable_);
    if (!NamesField(f.name) || v == 0) return std::nullopt;
    if (auto it = keys_.find({FindTableId("TABLES_FIELDS"), static_cast<double>(v)}); it != keys_.end())
      return BindValue::Int(it->second);
    later.push_back({t.id, f.name, v});
    return BindValue::Null();
  }

  std::unique_ptr<TdxMemData> ReadRows(TPacker& p, int n) {
    auto rows = std::make_unique<TdxMemData>();
    GetDataSetFromPacket(&p, rows.get(), n, false);
    // A saved data set tells new rows and deleted ones by these columns; a set without them is
    // refused rather than guessed at, as a real server does.
    for (const char16_t* column : {u"NewID", u"Sys_Is_Deleted_Row"})
      if (rows->FindField(column) == nullptr)
        throw DbError(kErrMissingColumn, "нет столбца " + Utf8(column) + " в наборе данных Table" + std::to_string(n));
    return rows;
  }

  static bool DeletedRow(TField* deleted) { return deleted != nullptr && !deleted->IsNull() && deleted->AsBoolean(); }

  void DeleteRows(TdxMemData& rows, const TableMeta& t) {
    TField* key = rows.FindField(rtl::Utf8ToString(t.KeyField().name));
    TField* deleted = rows.FindField(u"Sys_Is_Deleted_Row");
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const double k = key == nullptr || key->IsNull() ? 0 : key->AsFloat();
      if (DeletedRow(deleted) && k > 0) DeleteRow(t, WholeKey(k, t.name));
    }
  }

  void SaveRows(TdxMemData& rows, const TableMeta& t, std::int64_t parentTable, const FieldMeta* mainColumn,
                std::int64_t mainKey) {
    const FieldMeta& keyField = t.KeyField();
    TField* key = rows.FindField(rtl::Utf8ToString(keyField.name));
    TField* deleted = rows.FindField(u"Sys_Is_Deleted_Row");
    std::vector<PendingFieldId> later;
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const double k = key == nullptr || key->IsNull() ? 0 : key->AsFloat();
      if (DeletedRow(deleted)) continue;
      std::vector<std::pair<const FieldMeta*, BindValue>> values;
      for (int i = 0; i < rows.FieldCount(); ++i) {
        TField* field = rows.Fields()->Fields(i);
        const std::string name = Utf8(field->FieldName());
        if (Bookkeeping(UpperAscii(name))) continue;
        const FieldMeta* f = t.Field(name);
        if (f == nullptr || !f->Stored() || f == &keyField || ServerMaintained(*f)) continue;
        // Rows attached to the main row belong to it, whatever key they were copied with; the
        // reference names the column, so no other column is taken for it by its name.
        if (f == mainColumn) continue;
        // Rows go out without their files' content: one that comes back without it keeps its file.
        if (f->dataType == kDtBlob && field->IsNull() && k > 0) continue;
        BindValue v = FromField(field, *f);
        if (const auto* d = std::get_if<std::int64_t>(&v.value)) {
          if (auto m = DescriptionId(t, *f, *d, later)) {
            v = std::move(*m);
          } else if (auto m = Mapped(t, *f, static_cast<double>(*d), mainColumn != nullptr ? 0 : parentTable)) {
            v = BindValue::Int(*m);
          }
        }
        values.emplace_back(f, std::move(v));
      }
      if (mainColumn != nullptr) values.emplace_back(mainColumn, BindValue::Int(mainKey));
      auto temporary = TemporaryLinks(t, values);
      const std::int64_t saved = WriteRow(t, k, values);
      if (k <= 0) keys_[{t.id, k}] = saved;
      DeferLinks(t, saved, temporary, mainColumn != nullptr ? 0 : parentTable);
      for (PendingFieldId& pending : later) pending.row = saved;
      pendingFieldIds_.insert(pendingFieldIds_.end(), later.begin(), later.end());
      later.clear();
    }
  }

  // Child forms saved with their parent: each row holds a whole save packet.
  void SavePending(TPacker& p, int depth) {
    TdxMemData rows;
    GetDataSetFromPacket(&p, &rows, 99, false);
    TField* table = rows.FindField(u"ddTableID");
    TField* key = rows.FindField(u"ddTableIDPrimaryKeyValue");
    TField* data = rows.FindField(u"ddData");
    if (table == nullptr || data == nullptr) throw DbError(kErrBadRequest, "Неполная таблица отложенных записей");
    for (rows.First(); !rows.Eof(); rows.Next()) {
      AnsiString text = data->AsAnsiString();
      TPacker nested(&text);
      if (!nested.ErrorText().empty()) throw DbError(kErrBadRequest, Utf8(nested.ErrorText()));
      const TableMeta& t = meta_.Table(WholeKey(table->AsFloat(), "ddTableID"));
      const std::int64_t saved = SavePacket(nested, t, depth + 1);
      if (key != nullptr && !key->IsNull() && key->AsFloat() <= 0) keys_[{t.id, key->AsFloat()}] = saved;
    }
  }

  // A link of a written row that still holds a temporary key: the row it names may come later in
  // the same save (a pending form after the grid rows, an applicant typed in an embedded form).
  struct DeferredLink {
    std::int64_t table;
    std::int64_t row;
    std::int64_t field;
    double temporary;
    std::int64_t parentTable;
  };
  // The fields of a row about to be written that hold a temporary key (field id, key).
  std::vector<std::pair<std::int64_t, double>> TemporaryLinks(
      const TableMeta& t, const std::vector<std::pair<const FieldMeta*, BindValue>>& values) const {
    std::vector<std::pair<std::int64_t, double>> found;
    if (DescriptionTable(t.name)) return found;
    for (const auto& [f, v] : values)
      if (const auto* d = std::get_if<std::int64_t>(&v.value); d != nullptr && *d < 0 && static_cast<double>(*d) != kNoKey)
        found.emplace_back(f->id, static_cast<double>(*d));
    return found;
  }
  void DeferLinks(const TableMeta& t, std::int64_t row, const std::vector<std::pair<std::int64_t, double>>& temporary,
                  std::int64_t parentTable) {
    for (const auto& [field, key] : temporary) deferredLinks_.push_back({t.id, row, field, key, parentTable});
  }

  // Every key this save has given takes the place of its temporary key wherever the save refers
  // to it, whichever of the two rows was written first.
  void ResolveLinks() {
    for (const DeferredLink& link : deferredLinks_) {
      const TableMeta& t = meta_.Table(link.table);
      const FieldMeta* f = t.FieldById(link.field);
      if (f == nullptr) continue;
      std::optional<std::int64_t> key;
      if (f->tableIdFieldId != 0) {
        const FieldMeta* tableField = t.FieldById(f->tableIdFieldId);
        if (tableField == nullptr || !tableField->Stored()) continue;
        Statement s(db_, "SELECT " + QuoteName(tableField->name) + " FROM " + QuoteName(t.name) + " WHERE " +
                             QuoteName(t.KeyField().name) + " = ?1");
        s.Bind(1, link.row);
        if (s.Step() && !s.IsNull(0))
          if (auto it = keys_.find({s.Int64(0), link.temporary}); it != keys_.end()) key = it->second;
        // A key of a record no part of this save made is the caller's to answer for: kept.
        if (!key) continue;
      } else {
        key = Mapped(t, *f, link.temporary, link.parentTable);
        if (!key) continue;
      }
      Statement s(db_, "UPDATE " + QuoteName(t.name) + " SET " + QuoteName(f->name) + " = ?1 WHERE " +
                           QuoteName(t.KeyField().name) + " = ?2");
      s.Bind(1, *key).Bind(2, link.row);
      s.Run();
    }
    deferredLinks_.clear();
  }

  // Field ids that stood for fields the save had not yet written.
  void ResolveFieldIds() {
    const std::int64_t fields = pendingFieldIds_.empty() ? 0 : FindTableId("TABLES_FIELDS");
    for (const PendingFieldId& pending : pendingFieldIds_) {
      auto it = keys_.find({fields, static_cast<double>(pending.temporary)});
      if (it == keys_.end())
        throw DbError(kErrUnknownKey, "Временный код " + std::to_string(pending.temporary) + " в поле " +
                                          pending.column + " не соответствует ни одному новому полю");
      const TableMeta& t = meta_.Table(pending.table);
      Statement s(db_, "UPDATE " + QuoteName(t.name) + " SET " + QuoteName(pending.column) + " = ?1 WHERE " +
                           QuoteName(t.KeyField().name) + " = ?2");
      s.Bind(1, it->second).Bind(2, pending.row);
      s.Run();
    }
    pendingFieldIds_.clear();
  }

  Database& db_;
  MetadataReader meta_;
  SaveContext context_;
  std::int64_t newTable_ = 0;  // a TABLES row this save inserts
  std::vector<PendingFieldId> pendingFieldIds_;
  std::vector<DeferredLink> deferredLinks_;
  std::map<std::pair<std::int64_t, double>, std::int64_t> keys_;
  std::vector<std::pair<std::int64_t, std::int64_t>> written_;  // table, key
};

// A row the user's view conditions keep out, asked for by its key.
[[noreturn]] void RefuseRow() { throw ESecurityRefusal(kNotAllowed, u"Нет прав на просмотр этой записи"); }

std::int64_t RequiredId(TPacker& p, const String& name) {
  const auto v = NumberParameter(p, name);
  if (!v) throw DbError(kErrBadRequest, "Не указан параметр " + Utf8(name));
  return WholeKey(*v, Utf8(name));
}

// A save the client repeats after a reconnect carries the key of its first sending; the server
// keeps the reply of every keyed save with the save itself, so a repeat is answered, not applied.
constexpr const char16_t* kRequestKey = u"Save_Request_Key";
constexpr const char16_t* kRequestKeyKept = u"Save_Request_Key_Kept";

std::string RequestKey(TPacker& request, const SaveContext& context) {
  if (!context.keepRequestKeys) return std::string();
  return request.Exists(kRequestKey) && !request.IsEmpty(kRequestKey) ? Utf8(request.GetString(kRequestKey))
                                                                       : std::string();
}

AnsiString Save(Database& db, TPacker& request, const SaveContext& context, std::int64_t tableId) {
  Transaction tx(db);
  const std::string key = RequestKey(request, context);
  if (!key.empty()) {
    db.Exec("CREATE TABLE IF NOT EXISTS SYS_APPLIED_SAVES (REQUEST_KEY TEXT NOT NULL, USER_ID INTEGER NOT NULL, "
            "REPLY TEXT NOT NULL, PRIMARY KEY (REQUEST_KEY, USER_ID))");
    Statement applied(db, "SELECT REPLY FROM SYS_APPLIED_SAVES WHERE REQUEST_KEY = ?1 AND USER_ID = ?2");
    applied.Bind(1, key);
    applied.Bind(2, context.userId);
    if (applied.Step()) return applied.Text(0);
  }
  Saver saver(db, context);
  const std::int64_t id = saver.SavePacket(request, saver.Meta().Table(tableId), 0);
  saver.Finish();
  TPacker reply(nullptr);
  reply.AddDouble(u"ID", static_cast<double>(id));
  if (context.keepRequestKeys) reply.AddInteger(kRequestKeyKept, 1);
  AnsiString text = reply.GetPacket();
  if (!key.empty()) {
    Statement keep(db, "INSERT INTO SYS_APPLIED_SAVES (REQUEST_KEY, USER_ID, REPLY) VALUES (?1, ?2, ?3)");
    keep.Bind(1, key);
    keep.Bind(2, context.userId);
    keep.Bind(3, text);
    keep.Run();
  }
  tx.Commit();
  return text;
}

void Delete(Database& db, TPacker& request, const SaveContext& context, std::int64_t tableId) {
  Transaction tx(db);
  Saver saver(db, context);
  const TableMeta& t = saver.Meta().Table(tableId);
  // A table whose rows nobody may delete refuses the direct delete, whatever the role allows.
  if (!t.canDelete) throw DbError(kErrNotAllowed, "Записи таблицы " + t.name + " нельзя удалять");
  saver.DeleteRow(t, RequiredId(request, rtl::Utf8ToString(t.KeyField().name)));
  tx.Commit();
}

// The blob column a request names.
const FieldMeta& BlobField(const TableMeta& t, TPacker& p) {
  const FieldMeta* f = t.Field(Utf8(p.GetString(u"Blob_Field_Name")));
  if (f == nullptr || !f->Stored() || f->dataType != kDtBlob)
    throw DbError(kErrUnknownField, "Нет поля-файла " + Utf8(p.GetString(u"Blob_Field_Name")) + " в таблице " + t.name);
  return *f;
}

const char* StorageOf(const FieldMeta& f, bool key) {
  switch (f.dataType) {
    case kDtInteger:
    case kDtBool: return "INTEGER";
    case kDtNumber: {
      const std::string n = UpperAscii(f.name);
      return key || (n.size() > 3 && n.substr(n.size() - 3) == "_ID") ? "INTEGER" : "REAL";
    }
    case kDtBlob: return "BLOB";
    default: return "TEXT";
  }
}

}  // namespace

void StampChange(Database& db, const TableMeta& t, std::int64_t key, const SaveContext& context) {
  Bindings b;
  std::string set;
  for (const auto& [column, value] :
       {std::pair{"RECORD_CHANGED_AT", BindValue::Text(DateTimeToSql(context.now))},
        std::pair{"CHANGED_BY_USER_ID", BindValue::Int(context.userId)}})
    if (const FieldMeta* f = t.Field(column); f != nullptr && f->Stored())
      set += (set.empty() ? "" : ", ") + QuoteName(f->name) + " = " + b.Add(value);
  if (set.empty()) return;
  Statement s(db, "UPDATE " + QuoteName(t.name) + " SET " + set + " WHERE " + QuoteName(t.KeyField().name) + " = " +
                      b.Add(BindValue::Int(key)));
  BindAll(s, b);
  s.Run();
}

void CheckFieldExpression(Database& db, std::int64_t tableFieldId) {
  Statement s(db, "SELECT TABLE_ID, EXPRESSION FROM TABLES_FIELDS WHERE TABLE_FIELD_ID = ?1");
  s.Bind(1, tableFieldId);
  if (!s.Step() || s.IsNull(1) || s.Text(1).empty()) return;
  MetadataReader meta(db);
  const TableMeta& t = meta.Table(s.Int64(0));
  Bindings unused;
  TranslateExpression(s.Text(1), {{{"tab99", &t}}, "tab99"}, unused);
}

void SyncTableStorage(Database& db, std::int64_t tableId) {
  MetadataReader meta(db);
  const TableMeta* t = meta.FindTable(tableId);
  if (t == nullptr || t->isVirtual) return;
  if (!IsPlainIdentifier(t->name)) throw DbError(kErrWrongType, "Недопустимое имя таблицы: " + t->name);
  for (const auto& f : t->fields)
    if (f.Stored() && !IsPlainIdentifier(f.name)) throw DbError(kErrWrongType, "Недопустимое имя поля: " + f.name);
  std::set<std::string> columns;
  {
    Statement info(db, "SELECT name FROM pragma_table_info(?1)");
    info.Bind(1, t->name);
    while (info.Step()) columns.insert(UpperAscii(info.Text(0)));
  }
  if (columns.empty()) {
    const FieldMeta& key = t->KeyField();
    std::string ddl = "CREATE TABLE " + QuoteName(t->name) + " (" + QuoteName(key.name) + " INTEGER PRIMARY KEY";
    for (const auto& f : t->fields)
      if (f.Stored() && &f != &key) ddl += ", " + QuoteName(f.name) + " " + StorageOf(f, false);
    db.Exec(ddl + ")");
    // A new table's records may be added, changed and deleted, as those of every other table; the
    // roles decide who does.
    db.Exec("UPDATE TABLES SET USER_CAN_INSERT_BOOL = ifnull(USER_CAN_INSERT_BOOL, 1), "
            "USER_CAN_UPDATE_BOOL = ifnull(USER_CAN_UPDATE_BOOL, 1), USER_CAN_DELETE_BOOL = ifnull(USER_CAN_DELETE_BOOL, 1), "
            "USER_CAN_UNION_BOOL = ifnull(USER_CAN_UNION_BOOL, 0), TREE_BOOL = ifnull(TREE_BOOL, 0), "
            "VIRTUAL_BOOL = ifnull(VIRTUAL_BOOL, 0), NEW_AFTER_SAVE_BOOL = ifnull(NEW_AFTER_SAVE_BOOL, 0), "
            "NOCLOSE_AFTER_SAVE_BOOL = ifnull(NOCLOSE_AFTER_SAVE_BOOL, 0), HISTORY_BOOL = ifnull(HISTORY_BOOL, 0), "
            "EXT_SEARCH_ENABLED_BOOL = ifnull(EXT_SEARCH_ENABLED_BOOL, 0), "
            "BROWSER_REFRESH_TIMEOUT = ifnull(BROWSER_REFRESH_TIMEOUT, 0) WHERE TABLE_ID = " + std::to_string(t->id));
    if (QueryInt(db, "SELECT count(*) FROM SYS_SEQUENCES s JOIN TABLES t ON t.SEQUENCE_ID = s.SEQUENCE_ID "
                     "WHERE t.TABLE_ID = " + std::to_string(t->id)).value_or(0) == 0) {
      const std::int64_t sequence = QueryInt(db, "SELECT ifnull(max(SEQUENCE_ID), 0) + 1 FROM SYS_SEQUENCES").value_or(1);
      Statement seq(db, "INSERT INTO SYS_SEQUENCES (SEQUENCE_ID, SEQUENCE_NAME, NEXT_VALUE) VALUES (?1, ?2, 1)");
      seq.Bind(1, sequence);
      seq.Bind(2, "SEQ_" + t->name);
      seq.Run();
      Statement link(db, "UPDATE TABLES SET SEQUENCE_ID = ?1 WHERE TABLE_ID = ?2");
      link.Bind(1, sequence);
      link.Bind(2, t->id);
      link.Run();
    }
    return;
  }
  for (const auto& f : t->fields)
    if (f.Stored() && !columns.count(UpperAscii(f.name)))
      db.Exec("ALTER TABLE " + QuoteName(t->name) + " ADD COLUMN " + QuoteName(f.name) + " " +
              StorageOf(f, false));
}

std::int64_t DirectoryTable(Database& db, std::int64_t directoryId) {
  Statement s(db,
              "SELECT TABLE_ID FROM DIRECTORIES WHERE DIRECTORY_ID = ?1 AND TABLE_ID IS NOT NULL UNION ALL "
              "SELECT TABLE_ID FROM DIRECTORIES WHERE TABLE_ID = ?1 LIMIT 1");
  s.Bind(1, directoryId);
  // Any other table is written through the table operations, under their rules.
  if (!s.Step()) throw DbError(kErrUnknownTable, "Нет справочника " + std::to_string(directoryId));
  return s.Int64(0);
}

AnsiString SetTableRecords(Database& db, TPacker& request, const SaveContext& context) {
  return Guarded(db, [&] { return Save(db, request, context, RequiredId(request, u"Set_In_Table_ID")); });
}

AnsiString SetDirectoryItems(Database& db, TPacker& request, const SaveContext& context) {
  return Guarded(db, [&] { return Save(db, request, context, DirectoryTable(db, RequiredId(request, u"Directory_ID"))); });
}

void DelTableRecord(Database& db, TPacker& request, const SaveContext& context) {
  Guarded(db, [&] { Delete(db, request, context, RequiredId(request, u"Del_In_Table_ID")); });
}

void DelDirectoryItem(Database& db, TPacker& request, const SaveContext& context) {
  Guarded(db, [&] { Delete(db, request, context, DirectoryTable(db, RequiredId(request, u"Directory_ID"))); });
}

void UnionTableRecords(Database& db, TPacker& request, const SaveContext& context) {
  Guarded(db, [&] {
    Transaction tx(db);
    Saver saver(db, context);
    MetadataReader& meta = saver.Meta();
    const TableMeta& t = meta.Table(RequiredId(request, u"Table_ID"));
    if (!t.canUnion) throw DbError(kErrNotAllowed, "Записи таблицы " + t.name + " нельзя объединять");
    // The kept row takes over the other's references and the other goes.
    saver.Require(t, kActionEdit);
    saver.Require(t, kActionDelete);
    TdxMemData rows;
    GetDataSetFromPacket(&request, &rows, 1000, false);
    TField* id = rows.FindField(u"ID");
    TField* focused = rows.FindField(u"Focused_Bool");
    std::int64_t keep = 0, drop = 0;
    int count = 0;
    if (id != nullptr && focused != nullptr) {
      for (rows.First(); !rows.Eof(); rows.Next(), ++count) {
        const std::int64_t k = WholeKey(id->IsNull() ? 0 : id->AsFloat(), "ID");
        // The client sends a Boolean field; a number is taken as well.
        const bool isFocused =
            !focused->IsNull() && (focused->DataType() == ftBoolean ? focused->AsBoolean() : focused->AsFloat() != 0);
        (isFocused ? keep : drop) = k;
      }
    }
    if (count != 2 || keep <= 0 || drop <= 0 || keep == drop)
      throw DbError(kErrBadRequest, "Для объединения нужны две разные записи, одна из них выбранная");
    const std::string key = QuoteName(t.KeyField().name);
    for (std::int64_t k : {keep, drop}) {
      Statement s(db, "SELECT 1 FROM " + QuoteName(t.name) + " WHERE " + key + " = ?1");
      s.Bind(1, k);
      if (!s.Step()) throw DbError(kErrUnknownKey, "Нет записи " + std::to_string(k) + " в таблице " + t.name);
      if (context.rights != nullptr && !RowVisible(db, *context.rights, t, k)) RefuseRow();
    }
    // Every column that refers to a row of the table.
    std::set<std::pair<std::int64_t, std::int64_t>> columns;
    for (const auto& r : meta.ReferencesOf(t.id)) {
      if ((r.type == 2 || r.type == 3) && r.foreignTable == t.id) columns.insert({r.masterTable, r.masterField});
      if (r.type == 1 && r.masterTable == t.id) columns.insert({r.foreignTable, r.foreignField});
      if (r.type == 4 && r.foreignTable == t.id) columns.insert({r.bundleTable, r.btForeignField});
      if (r.type == 4 && r.masterTable == t.id) columns.insert({r.bundleTable, r.btMasterField});
    }
    // The keys of the rows of x whose field holds the dropped row's key (and, for a dynamic link,
    // whose table field names the merged table).
    auto referring = [&](const TableMeta& x, const FieldMeta& f, const FieldMeta* tableField) {
      std::vector<std::int64_t> keys;
      Statement s(db, "SELECT " + QuoteName(x.KeyField().name) + " FROM " + QuoteName(x.name) + " WHERE " +
                          QuoteName(f.name) + " = ?1" +
                          (tableField != nullptr ? " AND " + QuoteName(tableField->name) + " = ?2" : std::string()));
      s.Bind(1, drop);
      if (tableField != nullptr) s.Bind(2, t.id);
      while (s.Step())
        if (!s.IsNull(0)) keys.push_back(s.Int64(0));
      return keys;
    };
    for (const auto& [tableId, fieldId] : columns) {
      const TableMeta* x = meta.FindTable(tableId);
      const FieldMeta* f = x != nullptr ? x->FieldById(fieldId) : nullptr;
      if (f == nullptr || !f->Stored() || (x->id == t.id && f->primaryKey)) continue;
      const std::vector<std::int64_t> moved = referring(*x, *f, nullptr);
      saver.RequireRewrite(*x, *f, moved);
      Statement s(db, "UPDATE " + QuoteName(x->name) + " SET " + QuoteName(f->name) + " = ?1 WHERE " +
                          QuoteName(f->name) + " = ?2");
      s.Bind(1, keep);
      s.Bind(2, drop);
      s.Run();
      for (std::int64_t k : moved) StampChange(db, *x, k, context);
      saver.Touch(*x);
    }
    // Dynamic links: a field whose table-id field names this table.
    for (std::int64_t fieldId : DynamicLinkFields(db, t.id)) {
      const TableMeta* x = meta.TableOfField(fieldId);
      const FieldMeta* f = x != nullptr ? x->FieldById(fieldId) : nullptr;
      const FieldMeta* tableField = f != nullptr ? x->FieldById(f->tableIdFieldId) : nullptr;
      if (tableField == nullptr || !f->Stored() || !tableField->Stored()) continue;
      const std::vector<std::int64_t> moved = referring(*x, *f, tableField);
      saver.RequireRewrite(*x, *f, moved);
      Statement s(db, "UPDATE " + QuoteName(x->name) + " SET " + QuoteName(f->name) + " = ?1 WHERE " +
                          QuoteName(f->name) + " = ?2 AND " + QuoteName(tableField->name) + " = ?3");
      s.Bind(1, keep);
      s.Bind(2, drop);
      s.Bind(3, t.id);
      s.Run();
      for (std::int64_t k : moved) StampChange(db, *x, k, context);
    }
    saver.DeleteRow(t, drop);
    tx.Commit();
  });
}

AnsiString GetBlob(Database& db, TPacker& request, const UserRights* rights) {
  return Guarded(db, [&] {
    MetadataReader meta(db);
    const TableMeta& t = meta.Table(RequiredId(request, u"Table_ID"));
    const FieldMeta& f = BlobField(t, request);
    const std::int64_t key = RequiredId(request, u"Key_Value");
    if (rights != nullptr) RequireBlobRead(db, *rights, t, f.name, key);
    // A template's files and queries go to those GetTemplateBody gives them to.
    if (rights != nullptr && IsTemplateTable(t.name)) {
      Statement owner(db, "SELECT LM_TEMPLATE_ID FROM " + QuoteName(t.name) + " WHERE " +
                              QuoteName(t.KeyField().name) + " = ?1");
      owner.Bind(1, key);
      const std::int64_t templateId = owner.Step() && !owner.IsNull(0) ? owner.Int64(0) : 0;
      if (!MayReadTemplate(db, rights->UserId(), templateId))
        throw ESecurityRefusal(kNotAllowed, u"Нет прав на доступ к отчету.");
    }
    Statement s(db, "SELECT " + QuoteName(f.name) + " FROM " + QuoteName(t.name) + " WHERE " +
                        QuoteName(t.KeyField().name) + " = ?1");
    s.Bind(1, key);
    if (!s.Step()) throw DbError(kErrUnknownKey, "Нет записи " + std::to_string(key) + " в таблице " + t.name);
    if (rights != nullptr && !RowVisible(db, *rights, t, key)) RefuseRow();
    std::string bytes = s.IsNull(0) ? std::string() : s.Blob(0);
    TPacker reply(nullptr);
    // Texts kept in blobs (trigger bodies, queries, layouts) are stored as UTF-8.
    if (NumberParameter(request, u"Allow_String").value_or(0) == 1)
      reply.AddString(u"BLOB", rtl::Utf8ToString(bytes));
    else
      reply.AddBlob(u"BLOB", std::move(bytes));
    return reply.GetPacket();
  });
}

void SetBlob(Database& db, TPacker& request, const SaveContext& context) {
  Guarded(db, [&] {
    Transaction tx(db);
    Saver saver(db, context);
    const TableMeta& t = saver.Meta().Table(RequiredId(request, u"Table_ID"));
    const FieldMeta& f = BlobField(t, request);
    std::vector<std::pair<const FieldMeta*, BindValue>> values;
    if (request.Exists(u"BLOB") && !request.IsEmpty(u"BLOB") && request.GetType(u"BLOB") != utils::kPackerBlob &&
        NumberParameter(request, u"Allow_String").value_or(0) == 1) {
      // A text is kept as UTF-8, as GetBlob reads it back.
      values.emplace_back(&f, BindValue::Blob(Utf8(request.GetString(u"BLOB"))));
    } else if (request.Exists(u"BLOB") && !request.IsEmpty(u"BLOB")) {
      TMemoryStream stream;
      request.SaveValueToStream(u"BLOB", stream);
      values.emplace_back(&f, BindValue::Blob(std::string(static_cast<const char*>(stream.Memory()),
                                                          static_cast<std::size_t>(stream.Size()))));
    } else {
      // A packet without the value clears the field.
      values.emplace_back(&f, BindValue::Null());
    }
    const std::int64_t key = RequiredId(request, u"Key_Value");
    if (key <= 0) throw DbError(kErrUnknownKey, "Нет записи " + std::to_string(key) + " в таблице " + t.name);
    saver.WriteRow(t, static_cast<double>(key), values);
    tx.Commit();
  });
}

}  // namespace serverdb
