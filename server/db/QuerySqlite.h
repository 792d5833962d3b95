#pragma once
// The statements of the generic engine over an SQLite connection: a prepared statement that
// finalizes itself, values bound by number, the date text the tables store, and the SQL functions
// that the client's fragments and report texts call.

#include "Platform/Rtl/DateUtils.h"
#include "server/db/QueryError.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace server::db {

// A value bound to a statement parameter.
struct BindValue {
  std::variant<std::monostate, std::int64_t, double, std::string, std::vector<std::uint8_t>> value;
  bool isBlob = false;

  static BindValue Null() { return {}; }
  static BindValue Int(std::int64_t v) { return {v, false}; }
  static BindValue Real(double v) { return {v, false}; }
  static BindValue Text(std::string v) { return {std::move(v), false}; }
  static BindValue Blob(std::string_view bytes) {
    return {std::vector<std::uint8_t>(bytes.begin(), bytes.end()), true};
  }
};

// The values of one statement; "?N" in its text is the value at N-1.
class Bindings {
 public:
  // Adds a value and returns its placeholder text.
  std::string Add(BindValue v) {
    values_.push_back(std::move(v));
    return "?" + std::to_string(values_.size());
  }
  const std::vector<BindValue>& Values() const { return values_; }

 private:
  std::vector<BindValue> values_;
};

class Statement {
 public:
  // Raises kErrSql with SQLite's message when the text does not prepare.
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(int index, const BindValue& value);
  void BindAll(const Bindings& bindings);
  void Bind(int index, std::int64_t value);
  void Bind(int index, std::string_view text);
  // A row ready; false at the end. Raises kErrSql on failure.
  bool Step();
  // Steps to the end.
  void Run();
  void Reset();

  int ColumnCount() const { return sqlite3_column_count(stmt_); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  double Real(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string_view Text(int column) const;
  std::string_view Bytes(int column) const;
  std::string ColumnName(int column) const { return sqlite3_column_name(stmt_, column); }
  sqlite3_stmt* Handle() const { return stmt_; }
  bool ReadOnly() const { return sqlite3_stmt_readonly(stmt_) != 0; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs statements without results (BEGIN, COMMIT ...).
void Exec(sqlite3* db, const char* sql);

// One transaction: committed by Commit, rolled back when left without it.
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  sqlite3* db_;
  bool open_ = true;
};

// Identifiers quoted for SQL; callers pass only names the metadata holds.
std::string QuoteName(std::string_view name);

// Dates are stored as 'YYYY-MM-DD HH:MM:SS' texts and travel as TDateTime serials.
std::string DateTimeToSqlText(TDateTime value);
std::string DateToSqlText(TDateTime value);
std::optional<TDateTime> SqlTextToDateTime(std::string_view text);
// The SQL expression that turns a stored date text into a serial.
std::string SqlDateSerial(const std::string& column);

// Registers TO_DATE(text, format) and a Cyrillic-aware UPPER/LOWER on the connection.
void RegisterQueryFunctions(sqlite3* db);

}  // namespace server::db
