#pragma once
// A thin owner of SQLite's C objects: the connection, prepared statements with bound parameters,
// and transactions that roll back unless committed. Every failure raises ESqliteError carrying
// SQLite's result code and message; nothing is reported by return value.
//
// One connection may serve several threads (the server's requests arrive on a pool): every call
// holds the connection's lock, and a transaction holds it from begin to end, so that another
// thread's statements wait instead of landing inside it. Statements themselves belong to one thread.

#include "Platform/Rtl/SysUtils.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace serverdb {

class ESqliteError : public Exception {
 public:
  ESqliteError(int code, const std::string& message);
  String ClassName() const override { return u"ESqliteError"; }
  // SQLite's extended result code.
  int Code() const { return code_; }
  // The statement ran past its time budget and was stopped.
  bool Interrupted() const;

 private:
  int code_;
};

class Statement;

class Database {
 public:
  // A file (created when missing) or, for ":memory:" and the empty name, a private database in memory.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs statements without parameters, one after another.
  void Exec(std::string_view sql);
  Statement Prepare(std::string_view sql);
  std::int64_t LastInsertRowId() const;
  int Changes() const;
  bool InTransaction() const;
  const std::string& Path() const { return path_; }
  sqlite3* Handle() const { return db_; }
  // Holds the connection for a run of calls whose results belong together (a change and its
  // count, an insert and its row id). Taken again by the same thread without waiting.
  std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(mutex_); }

  // Raises ESqliteError for a failed result code of this connection.
  void Check(int rc) const;

  // While one lives, statements are prepared afresh and not kept for their text's next use: an
  // authorizer judges a statement only when it is prepared.
  class FreshStatements {
   public:
    explicit FreshStatements(Database& db);
    ~FreshStatements();
    FreshStatements(const FreshStatements&) = delete;
    FreshStatements& operator=(const FreshStatements&) = delete;

   private:
    Database& db_;
  };

  // The time that one run of statements may take, a setting; past it the running statement stops
  // with ESqliteError (Interrupted). A run is a BudgetScope, or else one step of a statement. A new
  // connection takes VESK_STATEMENT_BUDGET_MS from the environment where it is a number of
  // milliseconds up to an hour, so that a double inside a test or benchmark program follows it too.
  static constexpr std::chrono::milliseconds kDefaultStatementBudget{5000};
  static std::chrono::milliseconds EnvironmentStatementBudget();
  void SetStatementBudget(std::chrono::milliseconds budget);
  std::chrono::milliseconds StatementBudget() const;

  // Starts the budget for the statements run while it lives, unless an outer scope has; the
  // caller holds the connection (Lock) for as long.
  class BudgetScope {
   public:
    explicit BudgetScope(const Database& db);
    ~BudgetScope();
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;

   private:
    const Database& db_;
    bool outer_;
  };

 private:
  static int Progress(void* database);
  friend class Statement;
  // A statement kept for the text, or null; the caller holds the connection.
  sqlite3_stmt* TakeKept(const std::string& sql);
  // Keeps the finished statement for its text's next use, or finalizes it.
  void Release(sqlite3_stmt* stmt, std::string sql, bool keep);

  sqlite3* db_ = nullptr;
  // Every request of the double prepares the same few hundred texts, and preparing one cost more
  // than running it: a finished statement waits, reset, for the next use of its text.
  static constexpr std::size_t kKeptStatements = 512;
  std::unordered_map<std::string, sqlite3_stmt*> kept_;
  int fresh_ = 0;
  std::string path_;
  mutable std::recursive_mutex mutex_;
  std::atomic<std::int64_t> budgetMs_{EnvironmentStatementBudget().count()};
  // Set while a run of statements is timed; read by the progress handler under the lock.
  mutable std::optional<std::chrono::steady_clock::time_point> deadline_;
};

class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1; text is UTF-8.
  Statement& BindNull(int index);
  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, int value) { return Bind(index, static_cast<std::int64_t>(value)); }
  Statement& Bind(int index, double value);
  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
  Statement& Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
  Statement& BindBlob(int index, std::string_view bytes);
  template <class T>
  Statement& Bind(int index, const std::optional<T>& value) {
    return value ? Bind(index, *value) : BindNull(index);
  }
  int ParameterCount() const;
  // The number of a named parameter (":name"), or 0.
  int ParameterIndex(const char* name) const;

  // Advances to the next row: false when the statement has finished.
  bool Step();
  // Runs a statement that returns no rows to its end.
  void Run();
  // Ready to run again with the same bindings; ClearBindings forgets them.
  void Reset();
  void ClearBindings();

  int ColumnCount() const;
  std::string ColumnName(int column) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL of the current row.
  int ColumnType(int column) const;
  // The type the column was declared with, empty for an expression.
  std::string ColumnDeclaredType(int column) const;
  bool IsNull(int column) const;
  std::int64_t Int64(int column) const;
  double Double(int column) const;
  std::string Text(int column) const;
  std::string Blob(int column) const;
  bool ReadOnly() const;
  sqlite3_stmt* Handle() const { return stmt_; }

 private:
  Database* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
  bool keep_ = false;
};

// Begins on construction (BEGIN IMMEDIATE, so that writers wait for each other up front instead of
// failing half-way) and rolls back on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();
  // Ends it now, undoing its changes.
  void Rollback();

 private:
  Database& db_;
  std::unique_lock<std::recursive_mutex> lock_;
  bool done_ = false;
};

// One value of a single-row, single-column query; nullopt when there is no row or it is null.
std::optional<std::int64_t> QueryInt(Database& db, std::string_view sql);

// Registers vesk_acting_user() and vesk_acting_time() on the connection (the audit triggers of a
// database call them); every Database has them from its opening.
void RegisterActingFunctions(Database& db);

}  // namespace serverdb
