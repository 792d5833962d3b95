#include "server/db/QuerySqlite.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/Strings.h"
#include "server/db/AuthorizerReportSql.h"
#include "server/db/Schema.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>

namespace serverdb {

void BindAt(Statement& s, int n, const BindValue& v) {
  if (std::holds_alternative<std::monostate>(v.value)) s.BindNull(n);
  else if (const auto* i = std::get_if<std::int64_t>(&v.value)) s.Bind(n, *i);
  else if (const auto* d = std::get_if<double>(&v.value)) s.Bind(n, *d);
  else if (v.isBlob) s.BindBlob(n, std::get<std::string>(v.value));
  else s.Bind(n, std::string_view(std::get<std::string>(v.value)));
}

void BindAll(Statement& s, const Bindings& bindings) {
  int n = 0;
  for (const auto& v : bindings.Values()) BindAt(s, ++n, v);
}

std::string_view ColumnText(const Statement& s, int column) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.Handle(), column));
  if (p == nullptr) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(s.Handle(), column))};
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string SqlLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

namespace {
thread_local const ActingScope* acting = nullptr;
}  // namespace

ActingScope::ActingScope(std::int64_t userId, TDateTime now) : outer_(acting), userId_(userId), now_(now) { acting = this; }
ActingScope::~ActingScope() { acting = outer_; }
const ActingScope* ActingScope::Current() { return acting; }

std::string DateToSql(TDateTime value) { return DateTimeToSql(std::floor(value)).substr(0, 10); }

std::string SqlDateSerial(const std::string& column) { return "(julianday(" + column + ")-2415018.5)"; }

namespace {

// TO_DATE('05.03.2010 14:07:09','dd.mm.yyyy hh24:mi:ss') as the stored date text.
std::optional<std::string> ToDate(std::string_view value, std::string_view format) {
  int parts[6] = {0, 1, 1, 0, 0, 0};  // year, month, day, hour, minute, second
  std::size_t v = 0;
  auto number = [&](int maxDigits, int& out) {
    int digits = 0;
    out = 0;
    while (v < value.size() && digits < maxDigits && std::isdigit(static_cast<unsigned char>(value[v]))) {
      out = out * 10 + (value[v++] - '0');
      ++digits;
    }
    return digits > 0;
  };
  std::size_t f = 0;
  auto starts = [&](std::string_view token) {
    if (format.size() - f < token.size()) return false;
    for (std::size_t i = 0; i < token.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(format[f + i])) != token[i]) return false;
    return true;
  };
  while (f < format.size()) {
    int slot = -1, width = 0;
    std::size_t used = 0;
    if (starts("yyyy")) slot = 0, width = 4, used = 4;
    else if (starts("hh24")) slot = 3, width = 2, used = 4;
    else if (starts("mm")) slot = 1, width = 2, used = 2;
    else if (starts("dd")) slot = 2, width = 2, used = 2;
    else if (starts("hh")) slot = 3, width = 2, used = 2;
    else if (starts("mi")) slot = 4, width = 2, used = 2;
    else if (starts("ss")) slot = 5, width = 2, used = 2;
    if (slot >= 0) {
      if (!number(width, parts[slot])) return std::nullopt;
      f += used;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(format[f]))) return std::nullopt;
    // A separator of the format matches one separator of the value.
    if (v < value.size() && !std::isdigit(static_cast<unsigned char>(value[v]))) ++v;
    ++f;
  }
  if (v != value.size()) return std::nullopt;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", parts[0], parts[1], parts[2], parts[3], parts[4],
                parts[5]);
  TDateTime check = 0;
  if (!TrySqlToDateTime(buf, check)) return std::nullopt;
  return std::string(buf);
}

std::string_view ArgText(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p == nullptr ? std::string_view{} : std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

void ToDateFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const std::string_view format = argc > 1 ? ArgText(argv[1]) : std::string_view("dd.mm.yyyy");
  const auto text = ToDate(ArgText(argv[0]), format);
  if (!text) return sqlite3_result_error(ctx, "TO_DATE: неверная дата", -1);
  sqlite3_result_text(ctx, text->c_str(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
}

template <bool Upper>
void CaseFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const String text = rtl::Utf8ToString(ArgText(argv[0]));
  const std::string out = rtl::StringToUtf8(Upper ? AnsiUpperCase(text) : AnsiLowerCase(text));
  sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// Months from the second date to the first, as Oracle counts them: whole months when the days of
// month are equal, else the rest in 31sts of a month.
void MonthsBetweenFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  TDateTime a = 0, b = 0;
  if (!TrySqlToDateTime(ArgText(argv[0]), a) || !TrySqlToDateTime(ArgText(argv[1]), b))
    return sqlite3_result_error(ctx, "MONTHS_BETWEEN: неверная дата", -1);
  int ya = 0, ma = 0, da = 0, yb = 0, mb = 0, dayB = 0;
  DecodeDate(a, ya, ma, da);
  DecodeDate(b, yb, mb, dayB);
  const double months = (ya - yb) * 12.0 + (ma - mb) + (da == dayB ? 0.0 : (da - dayB) / 31.0);
  if (months == std::floor(months))
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(months));
  else
    sqlite3_result_double(ctx, months);
}

void ActingUserFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  const ActingScope* scope = ActingScope::Current();
  if (scope == nullptr) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, scope->UserId());
}

void ActingTimeFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  const ActingScope* scope = ActingScope::Current();
  const std::string text = DateTimeToSql(scope != nullptr ? scope->Time() : Now());
  sqlite3_result_text(ctx, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

void EnsureQueryFunctions(Database& db) {
  sqlite3_stmt* probe = nullptr;
  const int rc = sqlite3_prepare_v2(db.Handle(), "SELECT to_date(NULL), GetTableName(NULL)", -1, &probe, nullptr);
  sqlite3_finalize(probe);
  if (rc == SQLITE_OK) return;
  RegisterQueryFunctions(db);
  RegisterReportFunctions(db);
}

void RegisterActingFunctions(Database& database) {
  sqlite3* db = database.Handle();
  sqlite3_create_function(db, "vesk_acting_user", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, ActingUserFunction, nullptr, nullptr);
  sqlite3_create_function(db, "vesk_acting_time", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, ActingTimeFunction, nullptr, nullptr);
}

void RegisterQueryFunctions(Database& database) {
  sqlite3* db = database.Handle();
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  RegisterActingFunctions(database);
  sqlite3_create_function(db, "to_date", 1, flags, nullptr, ToDateFunction, nullptr, nullptr);
  sqlite3_create_function(db, "to_date", 2, flags, nullptr, ToDateFunction, nullptr, nullptr);
  sqlite3_create_function(db, "upper", 1, flags, nullptr, CaseFunction<true>, nullptr, nullptr);
  sqlite3_create_function(db, "lower", 1, flags, nullptr, CaseFunction<false>, nullptr, nullptr);
  sqlite3_create_function(db, "months_between", 2, flags, nullptr, MonthsBetweenFunction, nullptr, nullptr);
}

}  // namespace serverdb
