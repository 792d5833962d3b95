#include "server/db/QuerySqlite.h"
#include "server/db/Schema.h"
#include "server/db/Version.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>
#include <string>
#include <unistd.h>

using namespace serverdb;

namespace {

// A database file in a folder of its own, removed afterwards.
class TempFile {
 public:
  TempFile() {
    dir_ = std::filesystem::temp_directory_path() / ("serverdb-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
  }
  ~TempFile() { std::filesystem::remove_all(dir_); }
  std::string Path() const { return (dir_ / "server.db").string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
};

std::int64_t Count(Database& db, const std::string& sql) { return QueryInt(db, sql).value_or(-1); }

}  // namespace

TEST(ServerDb, WrapperBindsValuesAndRaisesErrors) {
  Database db(":memory:");
  db.Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT, AMOUNT REAL, DATA BLOB)");
  // Text that looks like SQL is stored as it is.
  const std::string hostile = "x'); DROP TABLE T; --";
  Statement insert(db, "INSERT INTO T (ID, NAME, AMOUNT, DATA) VALUES (?, ?, ?, ?)");
  insert.Bind(1, 1).Bind(2, hostile).Bind(3, 2.5).BindBlob(4, std::string("\0\1\2", 3)).Run();
  insert.Reset();
  insert.Bind(1, 2).BindNull(2).BindNull(3).BindBlob(4, "").Run();

  Statement read(db, "SELECT NAME, AMOUNT, DATA FROM T ORDER BY ID");
  ASSERT_TRUE(read.Step());
  EXPECT_EQ(read.Text(0), hostile);
  EXPECT_DOUBLE_EQ(read.Double(1), 2.5);
  EXPECT_EQ(read.Blob(2), std::string("\0\1\2", 3));
  ASSERT_TRUE(read.Step());
  EXPECT_TRUE(read.IsNull(0));
  EXPECT_FALSE(read.IsNull(2));  // an empty blob is not null
  EXPECT_FALSE(read.Step());

  // Errors: a broken statement, a second statement in one text, a constraint, a missing file folder.
  EXPECT_THROW(db.Prepare("SELEC 1"), ESqliteError);
  EXPECT_THROW(db.Prepare("SELECT 1; DROP TABLE T"), ESqliteError);
  insert.Reset();
  insert.Bind(1, 1);
  try {
    insert.Run();
    FAIL() << "a duplicate key was accepted";
  } catch (const ESqliteError& e) {
    EXPECT_EQ(e.Code() & 0xff, 19);  // SQLITE_CONSTRAINT
  }
  EXPECT_THROW(Database("/nonexistent-folder/x/server.db"), ESqliteError);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM T"), 2);
}

// A statement's text, once finished, is not prepared again; the statement it gets back starts
// clean, sees the schema as it is now, and is never taken past an authorizer.
TEST(ServerDb, StatementsOfATextStartClean) {
  Database db(":memory:");
  db.Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT)");
  db.Exec("INSERT INTO T VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  const char* rows = "SELECT ID FROM T WHERE ?1 IS NULL OR ID > ?1 ORDER BY ID";
  {
    Statement first(db, rows);
    first.Bind(1, 1);
    ASSERT_TRUE(first.Step());
    EXPECT_EQ(first.Int64(0), 2);  // left in the middle, its binding set
  }
  {
    // No binding and from the first row; a second one of the same text beside it runs apart.
    Statement again(db, rows);
    Statement beside(db, rows);
    beside.Bind(1, 2);
    ASSERT_TRUE(again.Step());
    EXPECT_EQ(again.Int64(0), 1);
    ASSERT_TRUE(beside.Step());
    EXPECT_EQ(beside.Int64(0), 3);
    ASSERT_TRUE(again.Step());
    EXPECT_EQ(again.Int64(0), 2);
  }
  {
    Statement duplicate(db, "INSERT INTO T (ID, NAME) VALUES (?, ?)");
    duplicate.Bind(1, 1).Bind(2, "x");
    EXPECT_THROW(duplicate.Run(), ESqliteError);
  }
  Statement(db, "INSERT INTO T (ID, NAME) VALUES (?, ?)").Bind(1, 4).Bind(2, "d").Run();
  EXPECT_EQ(Count(db, "SELECT count(*) FROM T"), 4);
  {
    Statement all(db, "SELECT * FROM T");
    EXPECT_EQ(all.ColumnCount(), 2);
  }
  db.Exec("ALTER TABLE T ADD COLUMN EXTRA TEXT");
  {
    Statement all(db, "SELECT * FROM T");
    ASSERT_TRUE(all.Step());
    EXPECT_EQ(all.ColumnCount(), 3);
  }
  // Under an authorizer a text is judged again, though it was prepared before without one.
  const auto deny = [](void*, int action, const char* table, const char*, const char*, const char*) {
    return action == SQLITE_READ && table != nullptr && std::string(table) == "T" ? SQLITE_DENY : SQLITE_OK;
  };
  {
    const Database::FreshStatements fresh(db);
    sqlite3_set_authorizer(db.Handle(), deny, nullptr);
    EXPECT_THROW(Statement(db, rows), ESqliteError);
    sqlite3_set_authorizer(db.Handle(), nullptr, nullptr);
  }
  Statement after(db, rows);
  EXPECT_TRUE(after.Step());
}

TEST(ServerDb, TransactionsCommitOrRollBack) {
  Database db(":memory:");
  db.Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY)");
  {
    Transaction tx(db);
    db.Exec("INSERT INTO T VALUES (1)");
  }
  EXPECT_EQ(Count(db, "SELECT count(*) FROM T"), 0);
  EXPECT_FALSE(db.InTransaction());
  try {
    Transaction tx(db);
    db.Exec("INSERT INTO T VALUES (2)");
    db.Exec("INSERT INTO T VALUES (2)");
    tx.Commit();
  } catch (const ESqliteError&) {
  }
  EXPECT_EQ(Count(db, "SELECT count(*) FROM T"), 0);
  {
    Transaction tx(db);
    db.Exec("INSERT INTO T VALUES (3)");
    tx.Commit();
  }
  EXPECT_EQ(Count(db, "SELECT count(*) FROM T"), 1);
}

TEST(ServerDb, SchemaCreatedDescribesItselfAndReopens) {
  TempFile file;
  {
    Database db(file.Path());
    EnsureSchema(db);
    std::int64_t described = 0;
    for (const TableDef& t : SystemTables()) {
      SCOPED_TRACE(t.name);
      Statement row(db, "SELECT TABLE_NAME, PRIMARY_KEY_FIELD, SEQUENCE_ID FROM TABLES WHERE TABLE_ID = ?");
      row.Bind(1, t.id);
      ASSERT_TRUE(row.Step());
      EXPECT_EQ(row.Text(0), t.name);
      EXPECT_EQ(row.Text(1), t.key);
      EXPECT_EQ(row.Int64(2), t.id);
      // Fields numbered table * 100 + order, the key marked, server-only columns never described.
      Statement fields(db,
                       "SELECT FIELD_NAME, TABLE_FIELD_ID, FIELD_ORDER_NUMBER, PRIMARY_KEY_BOOL FROM TABLES_FIELDS "
                       "WHERE TABLE_ID = ? ORDER BY FIELD_ORDER_NUMBER");
      fields.Bind(1, t.id);
      int order = 0;
      for (const ColumnDef& c : t.columns) {
        if (c.serverOnly) continue;
        ++order;
        ASSERT_TRUE(fields.Step());
        EXPECT_EQ(fields.Text(0), c.name);
        EXPECT_EQ(fields.Int64(1), t.id * 100 + order);
        EXPECT_EQ(fields.Int64(3), c.name == t.key ? 1 : 0);
        ++described;
      }
      EXPECT_FALSE(fields.Step());
      // The storage has every column, the server-only ones included.
      for (const ColumnDef& c : t.columns) EXPECT_NO_THROW(db.Prepare("SELECT \"" + c.name + "\" FROM " + t.name));
    }
    EXPECT_EQ(Count(db, "SELECT count(*) FROM TABLES_FIELDS"), described);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM TABLES_FIELDS WHERE FIELD_NAME LIKE 'PASSWORD%'"), 0);
    // Flags hold only 0 and 1.
    EXPECT_THROW(db.Exec("UPDATE TABLES SET TREE_BOOL = 2 WHERE TABLE_ID = 1"), ESqliteError);
    db.Exec("INSERT INTO ROLES (ROLE_ID, ROLE) VALUES (7, 'Роль')");
  }
  // Opened again: nothing created twice, the rows kept.
  Database db(file.Path());
  EXPECT_NO_THROW(EnsureSchema(db));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM ROLES"), 1);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM TABLES"), static_cast<std::int64_t>(SystemTables().size()));
}

TEST(ServerDb, ForeignOrOtherLayoutDatabaseRefused) {
  Database foreign(":memory:");
  foreign.Exec("CREATE TABLE SOMETHING (X)");
  EXPECT_THROW(EnsureSchema(foreign), ESqliteError);

  Database older(":memory:");
  EnsureSchema(older);
  older.Exec("UPDATE SCHEMA_INFO SET SCHEMA_VERSION = 0");
  EXPECT_THROW(EnsureSchema(older), ESqliteError);
}

TEST(ServerDb, KeysComeFromSequences) {
  Database db(":memory:");
  EnsureSchema(db);
  const int roles = FindSystemTable("ROLES")->id;
  EXPECT_EQ(NextId(db, roles), 1);
  EXPECT_EQ(NextId(db, roles), 2);
  // Rows written with their own keys: the sequence moves above them, never down.
  db.Exec("INSERT INTO ROLES (ROLE_ID, ROLE) VALUES (500, 'a')");
  RaiseSequences(db);
  EXPECT_EQ(NextId(db, roles), 501);
  db.Exec("DELETE FROM ROLES");
  RaiseSequences(db);
  EXPECT_EQ(NextId(db, roles), 502);
  EXPECT_THROW(NextId(db, 99999), ESqliteError);
}

// A table as wide as SQLite allows is made whole: fields past the 99th are numbered apart from the
// next tables' fields; one column more is refused, and nothing of that table is left.
TEST(ServerDb, WideTablesNumberTheirFieldsApart) {
  Database db(":memory:");
  EnsureSchema(db);
  auto wide = [](int id, int columns) {
    TableDef t;
    t.id = id;
    t.name = "WIDE_" + std::to_string(id);
    t.caption = "Широкая";
    t.key = "ID";
    std::string list = "ID F Запись";
    for (int i = 1; i < columns; ++i) list += "|F" + std::to_string(i) + " S10 Поле";
    t.columns = ParseColumns(list);
    return t;
  };
  ASSERT_NO_THROW(CreateTable(db, wide(900, 2000)));
  ASSERT_NO_THROW(CreateTable(db, wide(901, 120)));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM TABLES_FIELDS WHERE TABLE_ID = 900"), 2000);
  EXPECT_EQ(Count(db, "SELECT count(DISTINCT TABLE_FIELD_ID) FROM TABLES_FIELDS WHERE TABLE_ID IN (900, 901)"), 2120);
  EXPECT_EQ(Count(db, "SELECT TABLE_FIELD_ID FROM TABLES_FIELDS WHERE TABLE_ID = 901 AND FIELD_ORDER_NUMBER = 99"),
            90199);
  EXPECT_GT(Count(db, "SELECT min(TABLE_FIELD_ID) FROM TABLES_FIELDS WHERE FIELD_ORDER_NUMBER >= 100"), 90199);
  EXPECT_LT(Count(db, "SELECT max(TABLE_FIELD_ID) FROM TABLES_FIELDS"), std::int64_t{1} << 31);
  db.Exec("INSERT INTO WIDE_900 (ID, F1999) VALUES (1, 'край')");
  try {
    CreateTable(db, wide(902, 2001));
    ADD_FAILURE() << "a table of 2001 columns was made";
  } catch (const ESqliteError& e) {
    EXPECT_NE(std::string(e.what()).find("too many columns in WIDE_902: 2001, at most 2000"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(Count(db, "SELECT count(*) FROM TABLES WHERE TABLE_ID = 902"), 0);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM sqlite_master WHERE name = 'WIDE_902'"), 0);
}

TEST(ServerDb, DateTimesStoredAsText) {
  struct Case {
    int y, mo, d, h, mi, s;
    const char* text;
  } cases[] = {
      {1899, 12, 30, 0, 0, 0, "1899-12-30 00:00:00"}, {2024, 2, 29, 23, 59, 59, "2024-02-29 23:59:59"},
      {1900, 3, 1, 12, 0, 0, "1900-03-01 12:00:00"},  {1850, 1, 1, 6, 30, 0, "1850-01-01 06:30:00"}, {1899, 12, 29, 6, 0, 0, "1899-12-29 06:00:00"},
      {2100, 12, 31, 0, 0, 1, "2100-12-31 00:00:01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Before the serial's zero the time of day is subtracted from the (negative) day.
    const TDateTime date = EncodeDate(c.y, c.mo, c.d);
    const TDateTime value = date < 0 ? date - EncodeTime(c.h, c.mi, c.s, 0) : date + EncodeTime(c.h, c.mi, c.s, 0);
    EXPECT_EQ(DateTimeToSql(value), c.text);
    TDateTime back = 0;
    ASSERT_TRUE(TrySqlToDateTime(c.text, back));
    EXPECT_NEAR(back, value, 1e-9);
  }
  TDateTime v = 0;
  EXPECT_TRUE(TrySqlToDateTime("2024-05-06", v));
  EXPECT_EQ(DateTimeToSql(v), "2024-05-06 00:00:00");
  EXPECT_EQ(DateTimeToSql(EncodeDate(1, 1, 1)), "0001-01-01 00:00:00");
  EXPECT_EQ(DateTimeToSql(EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 0)), "9999-12-31 23:59:59");
  for (double bad : {std::nan(""), 1e300, -1e300, EncodeDate(1, 1, 1) - 1.0, EncodeDate(9999, 12, 31) + 1.0})
    EXPECT_THROW(DateTimeToSql(bad), Exception) << bad;
  for (const char* bad : {"", "2024-02-30", "2024-13-01", "2024-01-01 24:00:00", "01.01.2024", "2024-01-01T10:00:00"})
    EXPECT_FALSE(TrySqlToDateTime(bad, v)) << bad;
}

TEST(ServerDb, VersionAndProgramFiles) {
  Database db(":memory:");
  EnsureSchema(db);
  // Empty by default: nothing newer than the client is offered.
  EXPECT_FALSE(GetServerVersion(db).has_value());
  EXPECT_TRUE(GetProgramFiles(db).empty());

  SetServerVersion(db, {u"1.0.0.7", EncodeDate(2025, 3, 1)});
  SetServerVersion(db, {u"1.0.0.8", std::nullopt});
  const auto version = GetServerVersion(db);
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->version, u"1.0.0.8");
  EXPECT_FALSE(version->date.has_value());

  PutProgramFile(db, {u"vesk.bin", std::string("\0\x01\xff", 3)});
  PutProgramFile(db, {u"vesk.bin", "new"});
  PutProgramFile(db, {u"Справка.txt", "text"});
  const auto files = GetProgramFiles(db);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].body, "new");
  EXPECT_EQ(files[1].fileName, u"Справка.txt");
  for (const String& bad : {String(u""), String(u".."), String(u"../x"), String(u"dir/x"), String(u"c:\\x")})
    EXPECT_THROW(PutProgramFile(db, {bad, "x"}), Exception);
  EXPECT_EQ(GetProgramFiles(db).size(), 2u);
}

TEST(ServerDb, OneConnectionServesSeveralThreads) {
  // Requests arrive on a pool of threads that share the server's connection: a transaction of
  // one thread must neither take in another's statements nor be broken by them.
  TempFile file;
  Database db(file.Path());
  db.Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, THREAD INTEGER, N INTEGER)");
  constexpr int kThreads = 6, kRounds = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        try {
          if (i % 3 == 2) {
            // A transaction that fails half-way leaves nothing behind.
            Transaction tx(db);
            Statement st(db, "INSERT INTO T (THREAD, N) VALUES (?, ?)");
            st.Bind(1, t).Bind(2, -1).Run();
            db.Exec("INSERT INTO T (ID) VALUES (NULL), (1)");  // duplicate key after the first row
            tx.Commit();
          } else {
            Transaction tx(db);
            Statement st(db, "INSERT INTO T (THREAD, N) VALUES (?, ?)");
            st.Bind(1, t).Bind(2, i).Run();
            const std::int64_t id = db.LastInsertRowId();
            Statement back(db, "SELECT THREAD FROM T WHERE ID = ?");
            back.Bind(1, id);
            if (!back.Step() || back.Int64(0) != t) ++failures;
            tx.Commit();
          }
        } catch (const ESqliteError& e) {
          if (i % 3 != 2 || (e.Code() & 0xff) != 19) ++failures;
        }
        Statement count(db, "SELECT count(*) FROM T WHERE N < 0");
        if (!count.Step() || count.Int64(0) != 0) ++failures;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM T"), kThreads * (kRounds - kRounds / 3));
  EXPECT_EQ(Count(db, "SELECT count(DISTINCT THREAD) FROM T"), kThreads);
}

TEST(ServerDb, StatementsStopAtTheirTimeBudget) {
  Database db(":memory:");
  db.SetStatementBudget(std::chrono::milliseconds(50));
  const char* endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
  Statement st(db, endless);
  try {
    st.Step();
    ADD_FAILURE() << "an endless statement finished";
  } catch (const ESqliteError& e) {
    EXPECT_TRUE(e.Interrupted()) << rtl::StringToUtf8(e.Message());
  }
  // One budget for the whole run of an operation, refused with its own code.
  try {
    Guarded(db, [&] {
      Statement again(db, endless);
      return again.Step();
    });
    ADD_FAILURE() << "an endless operation finished";
  } catch (const DbError& e) {
    EXPECT_EQ(e.Code(), kErrTooLong);
  }
  EXPECT_THROW(db.Exec(std::string("CREATE TABLE t AS ") + endless), ESqliteError);
  // The connection goes on serving; texts past the length bound are refused.
  EXPECT_EQ(Count(db, "SELECT 40 + 2"), 42);
  EXPECT_THROW(Count(db, "SELECT length(zeroblob(200000000))"), ESqliteError);
  EXPECT_THROW(Statement(db, "SELECT 1" + std::string(2 << 20, ' ')), ESqliteError);
}
