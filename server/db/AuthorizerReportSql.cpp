#include "server/db/AuthorizerReportSql.h"

#include "Utils/Data/DataSetPacket.h"
#include "server/db/Rights.h"
#include "server/db/RoleConditions.h"
#include "server/db/Catalog.h"
#include "server/db/Schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

namespace serverdb {

namespace {

constexpr const char* kUnitsFunction = "vesk_amount_units";

struct Policy {
  bool recording = true;
  std::set<std::string> read;  // tables a text reads, upper case
  // Tables it may read and their columns, upper case.
  std::map<std::string, std::set<std::string>> allowed;
  // Tables a text reads only through the views of its run, upper case.
  std::set<std::string> viewed;
};

int Authorize(void* data, int action, const char* a1, const char* a2, const char* schema, const char* view) {
  auto* policy = static_cast<Policy*>(data);
  if (policy->recording) {
    if (action == SQLITE_READ && a1 != nullptr) policy->read.insert(UpperAscii(a1));
    return SQLITE_OK;
  }
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
    case SQLITE_FUNCTION:
      return SQLITE_OK;
    case SQLITE_READ: {
      const std::string table = UpperAscii(a1 != nullptr ? a1 : "");
      auto it = policy->allowed.find(table);
      if (it == policy->allowed.end()) return SQLITE_DENY;
      // A text that names a table's stored rows past its view ("main.X") would read what the
      // view hides, and amounts in ten-thousandths. (A read of no column is the engine's own, as
      // when a flattened view is walked for its keys alone.)
      if (view == nullptr && schema != nullptr && std::string_view(schema) == "main" && a2 != nullptr && *a2 != '\0' &&
          policy->viewed.count(table) != 0)
        return SQLITE_DENY;
      if (a2 == nullptr || *a2 == '\0' || it->second.count(UpperAscii(a2))) return SQLITE_OK;
      // A column the metadata does not describe reads as NULL.
      return SQLITE_IGNORE;
    }
    default:
      return SQLITE_DENY;
  }
}

// The authorizer stays on the connection for the statement's whole life: a statement that SQLite
// prepares again (after a change of the schema) is checked again.
class AuthorizerScope {
 public:
  AuthorizerScope(Database& db, Policy& policy) : db_(db), fresh_(db) {
    sqlite3_set_authorizer(db.Handle(), Authorize, &policy);
  }
  ~AuthorizerScope() { sqlite3_set_authorizer(db_.Handle(), nullptr, nullptr); }
  AuthorizerScope(const AuthorizerScope&) = delete;
  AuthorizerScope& operator=(const AuthorizerScope&) = delete;

 private:
  Database& db_;
  // Statements kept from before were judged by no authorizer.
  Database::FreshStatements fresh_;
};

// A report text is SQL of its own, so neither the view rights' row conditions nor the scale of the
// stored amounts can be put into it. For the run, each table it reads under a condition or with
// amounts is hidden behind a temporary view of the same name, holding only the rows the user may
// read and the amounts in currency units, as users write them in the text: unqualified names find
// the temporary schema first. The connection is held for the whole run, so no other statement is
// prepared while the views exist; they go before it is let go, whatever happens.
class ReadViews {
 public:
  ReadViews(Database& db, std::int64_t userId, const std::set<std::string>& tables) : db_(db), fresh_(db) {
    const UserRights rights(db, userId);
    MetadataReader meta(db);
    try {
      for (const std::string& name : tables) {
        const TableMeta* t = meta.FindTableByName(name);
        if (t == nullptr) continue;
        const std::string condition = VisibleRowsCondition(rights, *t, "vr");
        const std::string quoted = QuoteName(t->name);
        std::string columns;
        bool amounts = false;
        Statement stored(db, "SELECT name, upper(type) = ?2 FROM pragma_table_info(?1, 'main') ORDER BY cid");
        stored.Bind(1, t->name).Bind(2, kMoneyStorage);
        while (stored.Step()) {
          const std::string column = "vr." + QuoteName(stored.Text(0));
          const bool money = stored.Int64(1) != 0;
          amounts = amounts || money;
          columns += (columns.empty() ? "" : ", ") +
                     (money ? std::string(kUnitsFunction) + "(" + column + ") AS " + QuoteName(stored.Text(0)) : column);
        }
        if (condition.empty() && !amounts) continue;
        db.Exec("DROP VIEW IF EXISTS temp." + quoted);
        views_.push_back(quoted);
        viewed_.insert(UpperAscii(t->name));
        db.Exec("CREATE TEMP VIEW " + quoted + " AS SELECT " + columns + " FROM main." + quoted + " vr" +
                (condition.empty() ? std::string() : " WHERE " + condition));
      }
    } catch (...) {
      Drop();
      throw;
    }
  }
  ~ReadViews() { Drop(); }
  ReadViews(const ReadViews&) = delete;
  ReadViews& operator=(const ReadViews&) = delete;

  // The tables behind views, upper case.
  const std::set<std::string>& Viewed() const { return viewed_; }

 private:
  void Drop() noexcept {
    for (const std::string& view : views_) {
      const std::string sql = "DROP VIEW IF EXISTS temp." + view;
      if (sqlite3_exec(db_.Handle(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        // A view left behind would hide rows from everyone after this run: no run goes on.
        std::fprintf(stderr, "vesk-server: the row view %s was not dropped: %s\n", view.c_str(),
                     sqlite3_errmsg(db_.Handle()));
        std::abort();
      }
    }
    views_.clear();
  }

  Database& db_;
  // While the views hide tables, no statement prepared before them is run.
  Database::FreshStatements fresh_;
  std::vector<std::string> views_;
  std::set<std::string> viewed_;
};

// The amounts the statements of a run read, noted by the units function while it lives.
thread_local AmountUnits* runAmounts = nullptr;

class AmountsOfRun {
 public:
  AmountsOfRun() : outer_(std::exchange(runAmounts, &amounts_)) {}
  ~AmountsOfRun() { runAmounts = outer_; }
  AmountsOfRun(const AmountsOfRun&) = delete;
  AmountsOfRun& operator=(const AmountsOfRun&) = delete;
  const AmountUnits& Amounts() const { return amounts_; }

 private:
  AmountUnits amounts_;
  AmountUnits* outer_;
};

// Stored ten-thousandths as currency units.
void UnitsFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL: return sqlite3_result_null(ctx);
    case SQLITE_INTEGER: {
      const std::int64_t scaled = sqlite3_value_int64(argv[0]);
      const double units = static_cast<double>(scaled) / static_cast<double>(kMoneyScale);
      if (runAmounts != nullptr) runAmounts->Note(units, scaled);
      return sqlite3_result_double(ctx, units);
    }
    case SQLITE_FLOAT:
      return sqlite3_result_double(ctx, sqlite3_value_double(argv[0]) / static_cast<double>(kMoneyScale));
    default: return sqlite3_result_value(ctx, argv[0]);
  }
}

// What a statement reads, and the stored column each result column shows as it is (upper case;
// empty for one computed).
struct TextProbe {
  std::set<std::string> read;
  std::vector<std::pair<std::string, std::string>> origins;
};

TextProbe Probe(Database& db, const std::string& sql) {
  Policy policy;
  AuthorizerScope scope(db, policy);
  Statement probe(db, sql);
  if (!probe.ReadOnly()) throw DbError(kErrNotAllowed, "Запрос отчета может только читать данные");
  TextProbe out;
  out.read = std::move(policy.read);
  for (int i = 0; i < probe.ColumnCount(); ++i) {
    const char* table = sqlite3_column_table_name(probe.Handle(), i);
    const char* origin = sqlite3_column_origin_name(probe.Handle(), i);
    if (table != nullptr && origin != nullptr)
      out.origins.emplace_back(UpperAscii(table), origin);
    else
      out.origins.emplace_back();
  }
  return out;
}

void Allow(Policy& policy, const TableMeta& t) {
  auto& columns = policy.allowed[UpperAscii(t.name)];
  for (const auto& f : t.fields)
    if (f.Stored()) columns.insert(UpperAscii(f.name));
}

const std::pair<std::string, std::string>& OriginOf(const TextProbe& probe, int i) {
  static const std::pair<std::string, std::string> none;
  return static_cast<std::size_t>(i) < probe.origins.size() ? probe.origins[static_cast<std::size_t>(i)] : none;
}

// The reply field of a result column. A column read as it is stored takes the type the metadata gives
// its field: the database keeps dates as text, and only the metadata tells them from text. Other
// columns (expressions, tables the metadata does not describe) go by the value of the current row,
// else by the declaration.
using DescribedTables = std::map<std::string, const TableMeta*>;  // by upper-case name

ReplyColumn ColumnOf(Statement& s, const DescribedTables& described, const std::pair<std::string, std::string>& origin,
                     int i, std::size_t longest, bool onRow) {
  const std::string name = s.ColumnName(i);
  const int size = static_cast<int>(std::clamp<std::size_t>(longest, 1, utils::kMaxStructureFieldSize));
  if (!origin.first.empty())
    if (const auto t = described.find(origin.first); t != described.end())
      if (const FieldMeta* f = t->second->Field(origin.second); f != nullptr && f->Stored()) {
        ReplyColumn c = ColumnOfField(name, f->dataType, f->size, f->money);
        if (c.kind == Kind::String) c.size = size;
        return c;
      }
  int type = onRow ? sqlite3_column_type(s.Handle(), i) : SQLITE_NULL;
  if (type == SQLITE_NULL) {
    const std::string declared = UpperAscii(s.ColumnDeclaredType(i));
    type = declared.find("INT") != std::string::npos || declared.find("REAL") != std::string::npos ||
                   declared.find("FLOA") != std::string::npos || declared.find("DOUB") != std::string::npos
               ? SQLITE_FLOAT
           : declared.find("BLOB") != std::string::npos ? SQLITE_BLOB
                                                        : SQLITE_TEXT;
  }
  switch (type) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return {name, Kind::Float, 0};
    case SQLITE_BLOB: return {name, Kind::Blob, 0};
    default: return {name, Kind::String, size};
  }
}

// The characters of a text value as the reply's wide text field counts them.
std::size_t Utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
  }
  return n;
}

void TableNameFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(ctx);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT TABLE_NAME FROM TABLES WHERE TABLE_ID = ?1", -1, &st, nullptr) != SQLITE_OK)
    return sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
  sqlite3_bind_value(st, 1, argv[0]);
  if (sqlite3_step(st) == SQLITE_ROW) sqlite3_result_value(ctx, sqlite3_column_value(st, 0));
  else sqlite3_result_null(ctx);
  sqlite3_finalize(st);
}

void TableIdFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(ctx);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT TABLE_ID FROM TABLES WHERE upper(TABLE_NAME) = upper(?1)", -1, &st, nullptr) !=
      SQLITE_OK)
    return sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
  sqlite3_bind_value(st, 1, argv[0]);
  if (sqlite3_step(st) == SQLITE_ROW) sqlite3_result_value(ctx, sqlite3_column_value(st, 0));
  else sqlite3_result_int(ctx, 0);
  sqlite3_finalize(st);
}

// A stored value of a field as the audit writes it: amounts in units, truth as "Да" or "Нет".
std::string AuditValue(const FieldMeta& f, const std::string& column) {
  if (f.Money()) return MoneyText(column);
  if (f.dataType == kDtBool) return "(CASE " + column + " WHEN 1 THEN 'Да' WHEN 0 THEN 'Нет' END)";
  if (f.dataType == kDtBlob) return "(CASE WHEN " + column + " IS NULL THEN NULL ELSE 'файл' END)";
  return "CAST(" + column + " AS TEXT)";
}

// The audit triggers of the stored settings, made again as the database's generator makes them:
// those of the last run go, and every stored table audited as a whole records its inserts and
// deletes, each audited field its changes, as events of AUDIT_EVENTS under the table and the
// record's key, with who acted and when.
void MakeAuditTriggers(Database& db, MetadataReader& meta, const TableMeta& events) {
  std::vector<std::string> old;
  {
    Statement st(db, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND upper(name) LIKE 'TRG\\_AUDIT\\_%' ESCAPE '\\'");
    while (st.Step()) old.push_back(st.Text(0));
  }
  for (const std::string& name : old) db.Exec("DROP TRIGGER IF EXISTS \"" + name + "\"");
  std::map<std::int64_t, std::vector<std::int64_t>> settings;  // by table: its fields, 0 for the table
  {
    Statement st(db, "SELECT TABLE_ID, ifnull(TABLE_FIELD_ID, 0) FROM AUDIT_SETTINGS WHERE TABLE_ID IS NOT NULL "
                     "ORDER BY TABLE_ID, TABLE_FIELD_ID");
    while (st.Step()) settings[st.Int64(0)].push_back(st.Int64(1));
  }
  const std::string sequence = std::to_string(events.sequenceId);
  for (const auto& [tableId, fields] : settings) {
    const TableMeta* t = meta.FindTable(tableId);
    if (t == nullptr || t->id == events.id || !IsPlainIdentifier(t->name) || !t->HasColumn(t->primaryKey) ||
        !QueryInt(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND upper(name) = upper(" +
                          SqlLiteral(t->name) + ")"))
      continue;
    const std::string table = QuoteName(t->name), key = QuoteName(t->KeyField().name);
    auto trigger = [&](const std::string& name, const std::string& when, const std::string& condition,
                       const std::string& row, const char* type, const std::string& text) {
      db.Exec("CREATE TRIGGER " + QuoteName("TRG_AUDIT_" + t->name + "_" + name) + " " + when + " ON " + table +
              " FOR EACH ROW" + (condition.empty() ? std::string() : " WHEN " + condition) +
              " BEGIN INSERT INTO AUDIT_EVENTS (AUDIT_EVENT_ID, EVENT_TYPE, EVENT_TEXT, USER_ID, EVENT_AT, "
              "TABLE_ID, PRIMARY_KEY_VALUE) SELECT NEXT_VALUE, '" + type + "', " + text +
              ", vesk_acting_user(), vesk_acting_time(), " + std::to_string(t->id) + ", " + row + "." + key +
              " FROM SYS_SEQUENCES WHERE SEQUENCE_ID = " + sequence +
              "; UPDATE SYS_SEQUENCES SET NEXT_VALUE = NEXT_VALUE + 1 WHERE SEQUENCE_ID = " + sequence + "; END");
    };
    for (std::int64_t fieldId : fields) {
      if (fieldId == 0) {
        trigger("INSERT", "AFTER INSERT", {}, "NEW", "INSERT", "'Добавлена запись ' || NEW." + key);
        trigger("DELETE", "AFTER DELETE", {}, "OLD", "DELETE", "'Удалена запись ' || OLD." + key);
        continue;
      }
      const FieldMeta* f = t->FieldById(fieldId);
      if (f == nullptr || !f->Stored() || !IsPlainIdentifier(f->name)) continue;
      const std::string column = QuoteName(f->name);
      trigger("UPDATE_" + std::to_string(fieldId), "AFTER UPDATE OF " + column, "OLD." + column + " IS NOT NEW." + column,
              "NEW", "UPDATE",
              SqlLiteral("Поле «" + (f->caption.empty() ? f->name : f->caption) + "»: «") + " || coalesce(" +
                  AuditValue(*f, "OLD." + column) + ", '') || '» → «' || coalesce(" + AuditValue(*f, "NEW." + column) +
                  ", '') || '»'");
    }
  }
}

}  // namespace

std::set<std::string> TablesReadBy(Database& db, const std::string& sql) { return Probe(db, sql).read; }

bool CanEditTable(Database& db, std::int64_t userId, const std::string& tableName) {
  MetadataReader meta(db);
  const TableMeta* t = meta.FindTableByName(tableName);
  if (t == nullptr) return false;
  const UserRights rights(db, userId);
  return rights.Allows(t->id, kActionEdit) && (!IsAdministrationTable(t->name) || rights.SystemAdministrator());
}

const std::string& AuditSettingsScript() {
  static const std::string script =
    " DECLARE \n"
    "     CURSOR cExistingAuditTrg IS \n"
    "         SELECT Trigger_Name \n"
    "           FROM user_triggers \n"
    "          WHERE UPPER(trigger_name) LIKE 'TRG_AUDIT_%'; \n"
    "     CURSOR cTriggersForTables IS \n"
    "         SELECT DISTINCT GetTableName(aus.Table_ID) Table_Name, \n"
    "                         aus.Table_ID, \n"
    "                         (SELECT COUNT(*) \n"
    "                            FROM Tables_Fields                           WHERE Table_Id = aus.Table_ID  \n"
    "                            AND UPPER(Field_Name) = 'CHANGED_BY_USER_ID') HasUserID \n"
    "           FROM Audit_Settings aus \n"
    "          WHERE EXISTS (SELECT * \n"
    "                   FROM User_Tables \n"
    "                  WHERE UPPER(Table_Name) = UPPER(GetTableName(aus.Table_ID))); \n"
    "     aSQL                 VARCHAR2(10000); \n"
    "     Exe                  NUMBER; \n"
    "     Tmp                  NUMBER; \n"
    "     ActionAuditTrg       CLOB;   \n"
    "     szActionAuditTrg     VARCHAR2(32000); \n"
    "     TmpActionAuditTrg    CLOB; \n"
    "     NewRecPreviewString  VARCHAR2(5000); \n"
    "     OldRecPreviewString  VARCHAR2(5000); \n"
    "     PKName               VARCHAR2(50); \n"
    "     Primary_Key_Value_ID NUMBER; \n"
    " BEGIN \n"
    "     -- грохаем триггера  \n"
    "    FOR i IN cExistingAuditTrg \n"
    "     LOOP \n"
    "         BEGIN \n"
    "             ActionAuditTrg := 'DROP TRIGGER ' || i.Trigger_Name; \n"
    "             EXECUTE IMMEDIATE ActionAuditTrg; \n"
    "         EXCEPTION \n"
    "             WHEN OTHERS THEN \n"
    "                 NULL; \n"
    "         END; \n"
    "     END LOOP; \n"
    "  \n"
    "     FOR j IN cTriggersForTables \n"
    "     LOOP \n"
    "         ActionAuditTrg := genaudittriggerfortable(j.Table_ID); \n"
    "         EXECUTE IMMEDIATE ActionAuditTrg; \n"
    "         SELECT MAX(Table_Field_ID) \n"
    "           INTO Primary_Key_Value_ID \n"
    "           FROM Tables_Fields \n"
    "          WHERE Table_ID = GetTableID('AUDIT_EVENTS') \n"
    "            AND UPPER(Field_Name) = 'PRIMARY_KEY_VALUE'; \n"
    "  \n"
    "         INSERT INTO Dynamic_Links_Tables \n"
    "             (Dynamic_Link_Table_ID, \n"
    "              Table_ID, \n"
    "              Table_Field_ID) \n"
    "             SELECT Dynamic_Links_Tables_S.NextVal Seq, \n"
    "                    j.Table_ID, \n"
    "                    Primary_Key_Value_ID \n"
    "               FROM dual dd \n"
    "              WHERE NOT EXISTS (SELECT * \n"
    "                       FROM Dynamic_Links_Tables \n"
    "                      WHERE Table_ID = j.Table_ID \n"
    "                        AND Table_Field_ID = Primary_Key_Value_ID); \n"
    "         COMMIT; \n"
    "  \n"
    "     END LOOP; \n"
    " END; ";
  return script;
}

bool RunAuditSettingsScript(Database& db, const std::string& sql, std::int64_t userId) {
  if (sql != AuditSettingsScript()) return false;
  return Guarded(db, [&] {
    if (!CanEditTable(db, userId, "AUDIT_SETTINGS"))
      throw DbError(kErrNotAllowed, "Нет прав на изменение настроек аудита");
    Transaction tx(db);
    MetadataReader meta(db);
    const TableMeta* events = meta.FindTableByName("AUDIT_EVENTS");
    const TableMeta* links = meta.FindTableByName("DYNAMIC_LINKS_TABLES");
    const FieldMeta* target = events != nullptr ? events->Field("PRIMARY_KEY_VALUE") : nullptr;
    if (target == nullptr || links == nullptr) throw DbError(kErrUnknownTable, "Нет таблиц аудита");
    std::vector<std::int64_t> missing;
    Statement audited(db,
                      "SELECT DISTINCT a.TABLE_ID FROM AUDIT_SETTINGS a JOIN TABLES t ON t.TABLE_ID = a.TABLE_ID "
                      "WHERE EXISTS (SELECT 1 FROM sqlite_master m WHERE m.type = 'table' AND "
                      "upper(m.name) = upper(t.TABLE_NAME)) AND NOT EXISTS (SELECT 1 FROM DYNAMIC_LINKS_TABLES d "
                      "WHERE d.TABLE_ID = a.TABLE_ID AND d.TABLE_FIELD_ID = ?1) ORDER BY a.TABLE_ID");
    audited.Bind(1, target->id);
    while (audited.Step()) missing.push_back(audited.Int64(0));
    for (std::int64_t table : missing) {
      Statement add(db, "INSERT INTO DYNAMIC_LINKS_TABLES (DYNAMIC_LINK_TABLE_ID, TABLE_ID, TABLE_FIELD_ID) "
                        "VALUES (?1, ?2, ?3)");
      add.Bind(1, NextId(db, static_cast<int>(links->id)));
      add.Bind(2, table);
      add.Bind(3, target->id);
      add.Run();
    }
    MakeAuditTriggers(db, meta, *events);
    tx.Commit();
    return true;
  });
}

void MakeAuditTriggersOfSettings(Database& db) {
  EnsureQueryFunctions(db);
  MetadataReader meta(db);
  const TableMeta* events = meta.FindTableByName("AUDIT_EVENTS");
  if (events == nullptr) throw DbError(kErrUnknownTable, "Нет таблиц аудита");
  MakeAuditTriggers(db, meta, *events);
}

AnsiString RunReportSql(Database& db, const ReportSqlRequest& request, bool columnsOnly) {
  return Guarded(db, [&] {
    if (!request.fromTemplateFile && !IsStoredReportSql(db, request.sql, request.userId) &&
        !CanEditReportTemplates(db, request.userId))
      throw DbError(kErrNotAllowed, "Нет прав на выполнение произвольного запроса");
    Policy policy;
    // Which stored column each result column shows is seen before the views compute amounts.
    const TextProbe probe = Probe(db, request.sql);
    const ReadViews views(db, request.userId, probe.read);
    // Read again through the views: the tables their conditions read are read too.
    policy.read = TablesReadBy(db, request.sql);
    policy.viewed = views.Viewed();
    MetadataReader meta(db);
    DescribedTables described;
    for (const auto& name : policy.read)
      if (const TableMeta* t = meta.FindTableByName(name)) {
        Allow(policy, *t);
        described[name] = t;
      }
    // The names of tables, for GetTableName and GetTableID.
    if (const TableMeta* tables = meta.FindTableByName("TABLES")) Allow(policy, *tables);
    policy.recording = false;

    AuthorizerScope scope(db, policy);
    const AmountsOfRun amounts;
    Statement s(db, request.sql);
    for (const auto& [name, value] : request.parameters) {
      const int index = s.ParameterIndex((":" + name).c_str());
      if (index > 0) BindAt(s, index, value);
    }
    // Text columns take the width of their longest value: the first pass measures.
    const int n = s.ColumnCount();
    std::vector<ReplyColumn> columns;
    std::vector<std::size_t> longest(static_cast<std::size_t>(n), 1);
    while (!columnsOnly && s.Step()) {
      if (columns.empty())
        for (int i = 0; i < n; ++i) columns.push_back(ColumnOf(s, described, OriginOf(probe, i), i, 1, true));
      for (int i = 0; i < n; ++i)
        longest[static_cast<std::size_t>(i)] = std::max(longest[static_cast<std::size_t>(i)], Utf16Length(ColumnText(s, i)));
    }
    const bool rows = !columns.empty();
    if (!rows)
      for (int i = 0; i < n; ++i) columns.push_back(ColumnOf(s, described, OriginOf(probe, i), i, kDisplayTextSize, false));
    for (std::size_t i = 0; i < columns.size() && rows; ++i)
      if (columns[i].kind == Kind::String)
        columns[i].size = static_cast<int>(std::min<std::size_t>(longest[i], utils::kMaxStructureFieldSize));
    ReplyTable reply(columns);
    if (rows) {
      s.Reset();
      reply.Fill(s, false, &amounts.Amounts());
    }
    TPacker packer(nullptr);
    reply.PutToPacket(packer, 0);
    return packer.GetPacket();
  });
}

void RegisterReportFunctions(Database& db) {
  const int flags = SQLITE_UTF8;
  sqlite3_create_function(db.Handle(), kUnitsFunction, 1, flags | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, UnitsFunction, nullptr,
                          nullptr);
  sqlite3_create_function(db.Handle(), "GetTableName", 1, flags, nullptr, TableNameFunction, nullptr, nullptr);
  sqlite3_create_function(db.Handle(), "GetTableID", 1, flags, nullptr, TableIdFunction, nullptr, nullptr);
}

}  // namespace serverdb
