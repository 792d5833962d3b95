#pragma once
// What the generic statements add to the SQLite wrapper: values bound by number, names quoted,
// the date texts of conditions, and the SQL functions that the client's fragments call.

#include "Platform/Rtl/DateUtils.h"
#include "server/db/DataSets.h"
#include "server/db/QueryError.h"
#include "server/db/Sqlite.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace serverdb {

// A value bound to a statement parameter.
struct BindValue {
  std::variant<std::monostate, std::int64_t, double, std::string> value;
  bool isBlob = false;  // the string holds bytes

  static BindValue Null() { return {}; }
  static BindValue Int(std::int64_t v) { return {v, false}; }
  static BindValue Real(double v) { return {v, false}; }
  static BindValue Text(std::string v) { return {std::move(v), false}; }
  static BindValue Blob(std::string bytes) { return {std::move(bytes), true}; }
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

void BindAll(Statement& statement, const Bindings& bindings);
void BindAt(Statement& statement, int index, const BindValue& value);

// A text column of the current row without a copy; valid until the next step.
std::string_view ColumnText(const Statement& statement, int column);

// Packet names and values as the statements take them.
inline std::string Utf8(const String& s) { return rtl::StringToUtf8(s); }
std::string UpperAscii(std::string_view s);

// The stored text of a day ('YYYY-MM-DD'), for conditions on dates without time.
std::string DateToSql(TDateTime value);
// The SQL expression that turns a stored date text into a day serial.
std::string SqlDateSerial(const std::string& column);

// A text as an SQL string literal, its quotes doubled.
std::string SqlLiteral(std::string_view text);

// Whom the statements of a request act for, and when: the audit triggers the double makes record
// them through vesk_acting_user() and vesk_acting_time() (NULL and the clock's time outside any
// scope). One per thread, as the request's statements run on its thread.
class ActingScope {
 public:
  ActingScope(std::int64_t userId, TDateTime now);
  ~ActingScope();
  ActingScope(const ActingScope&) = delete;
  ActingScope& operator=(const ActingScope&) = delete;
  // The thread's innermost scope, or null.
  static const ActingScope* Current();
  std::int64_t UserId() const { return userId_; }
  TDateTime Time() const { return now_; }

 private:
  const ActingScope* outer_;
  std::int64_t userId_;
  TDateTime now_;
};

// Registers TO_DATE(text[, format]), Cyrillic-aware UPPER and LOWER and the acting user and time
// on the connection.
void RegisterQueryFunctions(Database& db);
// Registers them, and the report texts' functions, unless the connection has them already.
void EnsureQueryFunctions(Database& db);

// Runs an operation of the engine within one statement budget, turning the wrapper's errors into DbError. The operation holds
// the connection throughout: it reads rows with SQLite's own calls and may put an authorizer on
// the connection, neither of which another thread's statements may meet half-way.
template <class F>
auto Guarded(Database& db, F&& operation) -> decltype(operation()) {
  const auto lock = db.Lock();
  const Database::BudgetScope budget(db);
  try {
    EnsureQueryFunctions(db);
    return operation();
  } catch (const ESqliteError& e) {
    throw DbError(e.Interrupted() ? kErrTooLong : kErrSql, rtl::StringToUtf8(e.Message()));
  }
}

}  // namespace serverdb
