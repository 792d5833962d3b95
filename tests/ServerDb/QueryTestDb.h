#pragma once
// A server database in memory with a few business tables beside the system ones, for the tests of
// the generic statements.

#include "Utils/Packet/Packer.h"
#include "server/db/QuerySqlite.h"
#include "server/db/Schema.h"

#include <string>
#include <vector>

namespace querytest {

class QueryTestDb {
 public:
  QueryTestDb() : db_(":memory:") {
    serverdb::EnsureSchema(db_);
  }

  serverdb::Database& Db() { return db_; }

  void AddTable(int id, const std::string& name, const std::string& columns, std::vector<std::pair<std::string, std::string>> meta = {}) {
    serverdb::TableDef t;
    t.id = id;
    t.name = name;
    t.caption = name;
    t.columns = serverdb::ParseColumns(columns);
    t.key = t.columns.front().name;
    t.meta = std::move(meta);
    serverdb::CreateTable(db_, t);
  }

  void Sql(const std::string& sql) { db_.Exec(sql); }
  std::int64_t Scalar(const std::string& sql) { return serverdb::QueryInt(db_, sql).value_or(-1); }
  std::string Text(const std::string& sql) {
    serverdb::Statement s(db_, sql);
    return s.Step() ? s.Text(0) : std::string("<none>");
  }

 private:
  serverdb::Database db_;
};

// The insurance sample: client types, clients, contracts, blank ranges with their history,
// settlements. Field ids are table id * 100 + order.
inline void FillSample(QueryTestDb& t) {
  t.AddTable(101, "CLIENT_TYPES", "CLIENT_TYPE_ID F|CLIENT_TYPE S100");
  t.AddTable(106, "CLIENTS",
             "CLIENT_ID F|CLIENT_TYPE_ID F|CLIENT_TYPE S100 {VIRTUAL_BOOL=1;USER_CAN_EDIT_BOOL=0}|"
             "LAST_NAME S100 {SIMPLE_SEARCH_ENABLED_BOOL=1;FIELD_NULLABLE_TYPE_ID=3}|"
             "FIRST_NAME S100 {SIMPLE_SEARCH_ENABLED_BOOL=1}|IIN S12 {EXACT_SEARCH_BOOL=1}|"
             "BIRTH_DATE D {DATA_TYPE_ID=3}|IS_VIP_BOOL B|NOTES S2000|"
             "FULL_NAME S200 {VIRTUAL_BOOL=1;DATA_TYPE_ID=9;USER_CAN_EDIT_BOOL=0}|PHOTO L|"
             "INPUT_DATE D {USER_CAN_EDIT_BOOL=0}",
             {{"USER_CAN_UNION_BOOL", "1"}});
  t.Sql("UPDATE TABLES_FIELDS SET EXPRESSION = 'LAST_NAME || '' '' || FIRST_NAME' WHERE TABLE_FIELD_ID = 10610");
  t.AddTable(107, "BLANK_RANGES", "BLANK_RANGE_ID F|NUMBER_BEG F|NUMBER_END F|ISSUED_AT D", {{"HISTORY_BOOL", "1"}});
  t.AddTable(108, "H_BLANK_RANGES", "H__ID F|BLANK_RANGE_ID F|NUMBER_BEG F|NUMBER_END F|ISSUED_AT D");
  t.AddTable(109, "CONTRACTS",
             "CONTRACT_ID F|CONTRACT_NUMBER S20|CLIENT_ID F {FIELD_NULLABLE_TYPE_ID=3}|PREMIUM F|"
             "SIGN_DATE D {DATA_TYPE_ID=3}|PAYMENTS_COUNT I|ACTIVE_BOOL B");
  t.Sql(R"(
    INSERT INTO TABLES_REFERENCES (TABLE_REFERENCE_ID, REFERENCE_TYPE_ID, MASTER_TABLE_ID, MASTER_FIELD_ID,
      FOREIGN_TABLE_ID, FOREIGN_FIELD_ID) VALUES
      (9001, 2, 106, 10602, 101, 10101),  -- CLIENTS.CLIENT_TYPE_ID -> CLIENT_TYPES
      (9002, 1, 106, 10601, 109, 10903),  -- CLIENTS -> their CONTRACTS
      (9003, 2, 109, 10903, 106, 10601);  -- CONTRACTS.CLIENT_ID -> CLIENTS
    INSERT INTO RECORD_PREVIEW_FIELDS (RECORD_PREVIEW_FIELD_ID, TABLE_ID, TABLE_FIELD_ID, PREFIX, SEE_BY_ORDER_NUMBER)
      VALUES (9001, 106, 10604, NULL, 1), (9002, 106, 10605, ' ', 2), (9003, 106, 10606, ', ИИН ', 3);
    INSERT INTO CONTEXT_INDEXES (CONTEXT_INDEX_ID, TABLE_ID, INDEX_NAME) VALUES (9001, 106, 'IDX_CLIENTS_PHOTO');
    INSERT INTO CLIENT_TYPES VALUES (1,'Физическое лицо'),(2,'Юридическое лицо');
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
  serverdb::RaiseSequences(t.Db());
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

// The packer's value kinds, short, for the tables of parameters.
namespace kinds {
inline constexpr int S = utils::kPackerString, I = utils::kPackerInteger, D = utils::kPackerDouble,
                     T = utils::kPackerDateTime;
}  // namespace kinds

}  // namespace querytest
