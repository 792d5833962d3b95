#pragma once
// A small database for the statement engine's tests: the metadata tables and a few business
// tables declared through them, in memory.

#include "Utils/Packer.h"
#include "server/db/QuerySqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace querytest {

using server::db::Exec;

enum FieldFlag { kVirtual = 1, kSimpleSearch = 2, kReadOnly = 4, kExact = 8, kMandatory = 16 };

struct FieldSpec {
  std::string name;
  int dataType = 1;
  int flags = 0;
  std::string expression = {};
  int size = 0;
};

class QueryTestDb {
 public:
  QueryTestDb() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite");
    server::db::RegisterQueryFunctions(db_);
    Exec(db_, R"(
      CREATE TABLE SYS_SEQUENCES (SEQUENCE_ID INTEGER PRIMARY KEY, SEQUENCE_NAME TEXT, NEXT_VALUE INTEGER);
      CREATE TABLE TABLES (TABLE_ID INTEGER PRIMARY KEY, TABLE_NAME TEXT NOT NULL UNIQUE COLLATE NOCASE,
        TABLE_CAPTION TEXT, PRIMARY_KEY_FIELD TEXT NOT NULL, SEQUENCE_ID INTEGER,
        LINK_OBJECT_CLASS_ID INTEGER DEFAULT 3, TREE_BOOL INTEGER DEFAULT 0, VIRTUAL_BOOL INTEGER DEFAULT 0,
        USER_CAN_INSERT_BOOL INTEGER DEFAULT 1, USER_CAN_UPDATE_BOOL INTEGER DEFAULT 1,
        USER_CAN_DELETE_BOOL INTEGER DEFAULT 1, USER_CAN_UNION_BOOL INTEGER DEFAULT 0,
        HISTORY_BOOL INTEGER DEFAULT 0, XML BLOB);
      CREATE TABLE TABLES_FIELDS (TABLE_FIELD_ID INTEGER PRIMARY KEY, TABLE_ID INTEGER NOT NULL,
        FIELD_NAME TEXT NOT NULL COLLATE NOCASE, FIELD_CAPTION TEXT, DATA_TYPE_ID INTEGER NOT NULL,
        FIELD_SIZE INTEGER, FIELD_PRECISION INTEGER, FIELD_ORDER_NUMBER INTEGER NOT NULL,
        FIELD_NULLABLE_TYPE_ID INTEGER DEFAULT 2, VISIBLE_BOOL INTEGER, VIRTUAL_BOOL INTEGER,
        USER_CAN_EDIT_BOOL INTEGER, PRIMARY_KEY_BOOL INTEGER, SIMPLE_SEARCH_ENABLED_BOOL INTEGER,
        EXACT_SEARCH_BOOL INTEGER, DEFAULT_VALUE TEXT, EXPRESSION TEXT, TABLE_ID_FIELD_ID INTEGER);
      CREATE TABLE TABLES_REFERENCES (TABLE_REFERENCE_ID INTEGER PRIMARY KEY, REFERENCE_TYPE_ID INTEGER,
        MASTER_TABLE_ID INTEGER, MASTER_FIELD_ID INTEGER, FOREIGN_TABLE_ID INTEGER, FOREIGN_FIELD_ID INTEGER,
        BUNDLE_TABLE_ID INTEGER, BT_MASTER_FIELD_ID INTEGER, BT_FOREIGN_FIELD_ID INTEGER);
      CREATE TABLE RECORD_PREVIEW_FIELDS (RECORD_PREVIEW_FIELD_ID INTEGER PRIMARY KEY, TABLE_ID INTEGER,
        TABLE_FIELD_ID INTEGER, PREFIX TEXT, SEE_BY_ORDER_NUMBER INTEGER);
      CREATE TABLE CONTEXT_INDEXES (CONTEXT_INDEX_ID INTEGER PRIMARY KEY, TABLE_ID INTEGER, INDEX_NAME TEXT);
      CREATE TABLE DYNAMIC_LINKS_TABLES (DYNAMIC_LINK_TABLE_ID INTEGER PRIMARY KEY, TABLE_FIELD_ID INTEGER,
        TABLE_ID INTEGER);
      CREATE TABLE USERS (USER_ID INTEGER PRIMARY KEY, DISTINGUISHED_NAME TEXT, PASSWORD_HASH TEXT);
      CREATE TABLE SESSIONS (SESSION_ID TEXT PRIMARY KEY, USER_ID INTEGER);
    )");
  }
  ~QueryTestDb() { sqlite3_close(db_); }
  QueryTestDb(const QueryTestDb&) = delete;
  QueryTestDb& operator=(const QueryTestDb&) = delete;

  sqlite3* Db() const { return db_; }

  // The metadata rows and the SQLite table; the key is the first field. Field ids are
  // table id * 100 + order.
  void AddTable(int id, const std::string& name, const std::vector<FieldSpec>& fields, int tree = 0,
                int history = 0) {
    Exec(db_, ("INSERT INTO SYS_SEQUENCES VALUES (" + std::to_string(id) + ",'" + name + "', " +
               std::to_string(id * 1000 + 500) + ")")
                  .c_str());
    Exec(db_, ("INSERT INTO TABLES (TABLE_ID, TABLE_NAME, TABLE_CAPTION, PRIMARY_KEY_FIELD, SEQUENCE_ID, TREE_BOOL,"
               " HISTORY_BOOL) VALUES (" +
               std::to_string(id) + ",'" + name + "','" + name + "','" + fields[0].name + "'," + std::to_string(id) +
               "," + std::to_string(tree) + "," + std::to_string(history) + ")")
                  .c_str());
    std::string ddl = "CREATE TABLE " + name + " (";
    int order = 0;
    for (const auto& f : fields) {
      ++order;
      server::db::Statement s(db_,
                              "INSERT INTO TABLES_FIELDS (TABLE_FIELD_ID, TABLE_ID, FIELD_NAME, DATA_TYPE_ID, "
                              "FIELD_SIZE, FIELD_ORDER_NUMBER, VIRTUAL_BOOL, USER_CAN_EDIT_BOOL, PRIMARY_KEY_BOOL, "
                              "SIMPLE_SEARCH_ENABLED_BOOL, EXACT_SEARCH_BOOL, EXPRESSION, FIELD_NULLABLE_TYPE_ID) "
                              "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)");
      s.Bind(1, std::int64_t{id * 100 + order});
      s.Bind(2, std::int64_t{id});
      s.Bind(3, f.name);
      s.Bind(4, std::int64_t{f.dataType});
      s.Bind(5, std::int64_t{f.size > 0 ? f.size : 100});
      s.Bind(6, std::int64_t{order});
      s.Bind(7, std::int64_t{(f.flags & kVirtual) ? 1 : 0});
      s.Bind(8, std::int64_t{(f.flags & kReadOnly) ? 0 : 1});
      s.Bind(9, std::int64_t{order == 1 ? 1 : 0});
      s.Bind(10, std::int64_t{(f.flags & kSimpleSearch) ? 1 : 0});
      s.Bind(11, std::int64_t{(f.flags & kExact) ? 1 : 0});
      s.Bind(12, f.expression);
      s.Bind(13, std::int64_t{(f.flags & kMandatory) ? 3 : 2});
      s.Run();
      if ((f.flags & kVirtual) || f.dataType == 9) continue;
      const char* type = f.dataType == 5 || f.dataType == 7 ? "INTEGER"
                         : f.dataType == 6                  ? (order == 1 ? "INTEGER" : "REAL")
                         : f.dataType == 8                  ? "BLOB"
                                                            : "TEXT";
      ddl += (order > 1 ? ", " : "") + f.name + " " + type + (order == 1 ? " PRIMARY KEY" : "");
    }
    Exec(db_, (ddl + ")").c_str());
  }

  void AddReference(int id, int type, int masterField, int foreignField, int bundleTable = 0, int btMaster = 0,
                    int btForeign = 0) {
    Exec(db_, ("INSERT INTO TABLES_REFERENCES VALUES (" + std::to_string(id) + "," + std::to_string(type) + "," +
               std::to_string(masterField / 100) + "," + std::to_string(masterField) + "," +
               std::to_string(foreignField / 100) + "," + std::to_string(foreignField) + "," +
               std::to_string(bundleTable) + "," + std::to_string(btMaster) + "," + std::to_string(btForeign) + ")")
                  .c_str());
  }

  void AddPreview(int fieldId, const std::string& prefix, int order) {
    Exec(db_, ("INSERT INTO RECORD_PREVIEW_FIELDS (TABLE_ID, TABLE_FIELD_ID, PREFIX, SEE_BY_ORDER_NUMBER) VALUES (" +
               std::to_string(fieldId / 100) + "," + std::to_string(fieldId) + ",'" + prefix + "'," +
               std::to_string(order) + ")")
                  .c_str());
  }

  void Sql(const std::string& sql) { Exec(db_, sql.c_str()); }

  std::int64_t Scalar(const std::string& sql) {
    server::db::Statement s(db_, sql);
    return s.Step() ? s.Int(0) : -1;
  }
  std::string Text(const std::string& sql) {
    server::db::Statement s(db_, sql);
    return s.Step() ? std::string(s.Text(0)) : std::string("<none>");
  }

 private:
  sqlite3* db_ = nullptr;
};

// The insurance sample: client types, clients, contracts, blank ranges, settlements.
inline void FillSample(QueryTestDb& t) {
  t.AddTable(101, "CLIENT_TYPES", {{"CLIENT_TYPE_ID", 6}, {"CLIENT_TYPE", 1}});
  t.AddTable(106, "CLIENTS",
             {{"CLIENT_ID", 6},
              {"CLIENT_TYPE_ID", 6},
              {"CLIENT_TYPE", 1, kVirtual | kReadOnly},
              {"LAST_NAME", 1, kSimpleSearch | kMandatory},
              {"FIRST_NAME", 1, kSimpleSearch},
              {"IIN", 1, kExact, {}, 12},
              {"BIRTH_DATE", 3},
              {"IS_VIP_BOOL", 7},
              {"NOTES", 2},
              {"FULL_NAME", 9, kVirtual, "LAST_NAME || ' ' || FIRST_NAME"},
              {"PHOTO", 8},
              {"INPUT_DATE", 4, kReadOnly}});
  t.AddTable(107, "BLANK_RANGES", {{"BLANK_RANGE_ID", 6}, {"NUMBER_BEG", 6}, {"NUMBER_END", 6}, {"ISSUED_AT", 4}},
             0, 1);
  t.AddTable(108, "H_BLANK_RANGES",
             {{"H__ID", 6}, {"BLANK_RANGE_ID", 6}, {"NUMBER_BEG", 6}, {"NUMBER_END", 6}, {"ISSUED_AT", 4}});
  t.AddTable(109, "CONTRACTS",
             {{"CONTRACT_ID", 6},
              {"CONTRACT_NUMBER", 1},
              {"CLIENT_ID", 6, kMandatory},
              {"PREMIUM", 6},
              {"SIGN_DATE", 3},
              {"PAYMENTS_COUNT", 5},
              {"ACTIVE_BOOL", 7}});
  t.AddTable(20, "SETTLEMENTS", {{"SETTLEMENT_ID", 6}, {"PARENT_SETTLEMENT_ID", 6}, {"SETTLEMENT", 1}}, 1);
  t.AddReference(1, 2, 10602, 10101);  // CLIENTS.CLIENT_TYPE_ID -> CLIENT_TYPES
  t.AddReference(2, 1, 10601, 10903);  // CLIENTS -> CONTRACTS (child rows)
  t.AddReference(3, 2, 10903, 10601);  // CONTRACTS.CLIENT_ID -> CLIENTS
  t.AddPreview(10604, "", 1);
  t.AddPreview(10605, " ", 2);
  t.AddPreview(10606, ", ИИН ", 3);
  t.Sql("INSERT INTO CONTEXT_INDEXES VALUES (1, 106, 'IDX_CLIENTS_PHOTO')");
  t.Sql(R"(INSERT INTO CLIENT_TYPES VALUES (1,'Физическое лицо'),(2,'Юридическое лицо');
    INSERT INTO CLIENTS VALUES
      (1001,1,'Иванов','Иван','850101300123','1985-01-01 00:00:00',1,'постоянный клиент','скан паспорта','2024-03-05 10:15:00'),
      (1002,1,'Петрова','Анна','900202400456','1990-02-02 00:00:00',0,NULL,NULL,'2024-03-06 11:00:00'),
      (1003,2,'Сидоров','Пётр','750303500789','1975-03-03 00:00:00',NULL,'100% оплата',NULL,NULL),
      (1004,NULL,'иванова','Мария',NULL,NULL,0,NULL,NULL,NULL);
    INSERT INTO CONTRACTS VALUES
      (2001,'Д-001',1001,1500.5,'2024-01-10 00:00:00',12,1),
      (2002,'Д-002',1001,300,'2024-02-15 00:00:00',1,0),
      (2003,'Д-003',1002,99.99,'2024-03-20 00:00:00',4,1),
      (2004,'Д-004',1003,0,NULL,NULL,1);
    INSERT INTO BLANK_RANGES VALUES (3001,100,199,'2024-01-01 09:00:00'),(3002,200,299,'2024-02-01 09:00:00');
    INSERT INTO H_BLANK_RANGES VALUES (1,3001,1,99,'2023-01-01 09:00:00');
    INSERT INTO SETTLEMENTS VALUES (1,NULL,'Алматинская область'),(2,1,'Талгар'),(3,2,'Район 1'),
      (4,NULL,'Акмолинская область');)");
}

// A request packet from (name, type, value) rows; type is the packet's type code.
struct Param {
  std::u16string name;
  int type;
  std::u16string value;
};

inline void Fill(TPacker& p, const std::vector<Param>& params) {
  for (const auto& x : params) {
    switch (x.type) {
      case utils::kPackerInteger: p.AddInteger(x.name, std::stoi(rtl::StringToUtf8(x.value))); break;
      case utils::kPackerDouble: p.AddDouble(x.name, std::stod(rtl::StringToUtf8(x.value))); break;
      case utils::kPackerDateTime: p.AddDateTime(x.name, std::stod(rtl::StringToUtf8(x.value))); break;
      default: p.AddString(x.name, x.value); break;
    }
  }
}

}  // namespace querytest
