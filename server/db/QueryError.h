#pragma once
// The error a server statement gives back: a code and a text for the caller's DatabaseException.
// Nothing of a refused request has run when one of these is raised by the request checks.

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace serverdb {

// Codes of the refusals; the wiring passes them as the exception's code.
enum DbErrorCode : int {
  kErrSql = 20000,            // SQLite failed to run a statement
  kErrUnknownTable = 20001,   // a table id or name the metadata does not hold
  kErrUnknownField = 20002,   // a field the table does not have, or that cannot be used there
  kErrWrongType = 20003,      // a value that is not of the field's type
  kErrBadFragment = 20004,    // an SQL fragment outside the client's grammar
  kErrUnknownKey = 20005,     // a save, delete or blob of a key that no row has
  kErrNotAllowed = 20006,     // the table or row refuses the action (system row, read-only SQL)
  kErrBadRequest = 20007,     // a request that lacks what the operation needs
  kErrTrigger = 20008,        // a system trigger refused the data
  kErrTooLong = 20009,        // the statements of a request ran past their time budget
  kErrMissingColumn = 20010,  // a saved data set without a column every such set carries
  kErrSilent = 20999,         // a refusal the client does not show
};

class DbError : public std::runtime_error {
 public:
  // Database: the server's DatabaseException. Unknown: an UnknownException whose code is the id of
  // the message that captions the text (a system trigger's refusal).
  enum class Kind { Database, Unknown };

  DbError(int code, const std::string& message, Kind kind = Kind::Database)
      : std::runtime_error(message), code_(code), kind_(kind) {}
  int Code() const { return code_; }
  Kind ErrorKind() const { return kind_; }
  // The database's own code of the error, as a database server passes it on (0 when none).
  std::int64_t DatabaseCode() const { return databaseCode_; }
  DbError& WithDatabaseCode(std::int64_t code) {
    databaseCode_ = code;
    return *this;
  }

 private:
  int code_;
  Kind kind_;
  std::int64_t databaseCode_ = 0;
};

// The database codes a refusal by the data's own rules carries, as the system's database gives them.
inline constexpr std::int64_t kDbChildRecordFound = 2292;  // a delete of a row that others refer to

// A number from a request as a whole number: a fraction, a value that is not finite or one beyond
// what a double holds exactly (such as 1e300) is refused with kErrWrongType instead of being cast.
inline std::int64_t WholeNumber(double v, const std::string& what) {
  if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 9e15)
    throw DbError(kErrWrongType, "Неверное целое число: " + what);
  return static_cast<std::int64_t>(v);
}

}  // namespace serverdb
