#include "server/db/QuerySqlite.h"

#include "Platform/Rtl/Strings.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace server::db {

namespace {

[[noreturn]] void Fail(sqlite3* db, std::string_view what) {
  throw DbError(kErrSql, std::string(what) + ": " + sqlite3_errmsg(db));
}

// Days from 30.12.1899 to 1.1.1970.
constexpr double kUnixEpochSerial = 25569.0;

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    Fail(db, "Ошибка разбора запроса");
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::Bind(int index, const BindValue& v) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::monostate>(v.value)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (const auto* i = std::get_if<std::int64_t>(&v.value)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else if (const auto* d = std::get_if<double>(&v.value)) {
    rc = sqlite3_bind_double(stmt_, index, *d);
  } else if (const auto* s = std::get_if<std::string>(&v.value)) {
    rc = sqlite3_bind_text64(stmt_, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&v.value)) {
    rc = sqlite3_bind_blob64(stmt_, index, b->data(), b->size(), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) Fail(db_, "Ошибка параметра запроса");
}

void Statement::BindAll(const Bindings& bindings) {
  int n = 0;
  for (const auto& v : bindings.Values()) Bind(++n, v);
}

void Statement::Bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) Fail(db_, "Ошибка параметра запроса");
}

void Statement::Bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    Fail(db_, "Ошибка параметра запроса");
}

bool Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(db_, "Ошибка выполнения запроса");
}

void Statement::Run() {
  while (Step()) {
  }
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::Text(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (p == nullptr) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::string_view Statement::Bytes(int column) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  if (p == nullptr) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    throw DbError(kErrSql, "Ошибка выполнения запроса: " + text);
  }
}

Transaction::Transaction(sqlite3* db) : db_(db) { Exec(db, "BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  Exec(db_, "COMMIT");
  open_ = false;
}

std::string QuoteName(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string DateTimeToSqlText(TDateTime value) {
  // Before 30.12.1899 the whole part counts days back and the fraction still the time forward.
  double whole = std::trunc(value);
  double time = std::fabs(value - whole);
  std::int64_t seconds = static_cast<std::int64_t>(std::floor(time * 86400.0 + 0.5));
  if (seconds >= 86400) {
    seconds -= 86400;
    whole += value < 0 ? -1 : 1;
  }
  std::int64_t days = static_cast<std::int64_t>(whole) - static_cast<std::int64_t>(kUnixEpochSerial);
  const std::int64_t rem = seconds;
  // Days to civil date (H. Hinnant's algorithm).
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rem / 3600),
                static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  return buf;
}

std::string DateToSqlText(TDateTime value) { return DateTimeToSqlText(std::floor(value)).substr(0, 10); }

std::optional<TDateTime> SqlTextToDateTime(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  const std::string t(text);
  const int n = std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  if (n != 3 && n != 6) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
    return std::nullopt;
  // Civil date to days (H. Hinnant's algorithm).
  const int yy = mo <= 2 ? y - 1 : y;
  const int era = (yy >= 0 ? yy : yy - 399) / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const double days = era * 146097.0 + doe - 719468.0 + kUnixEpochSerial;
  const double time = (h * 3600 + mi * 60 + s) / 86400.0;
  return days < 0 ? days - time : days + time;
}

std::string SqlDateSerial(const std::string& column) {
  return "(julianday(" + column + ")-2415018.5)";
}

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
  if (!SqlTextToDateTime(buf)) return std::nullopt;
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

}  // namespace

void RegisterQueryFunctions(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function(db, "to_date", 1, flags, nullptr, ToDateFunction, nullptr, nullptr);
  sqlite3_create_function(db, "to_date", 2, flags, nullptr, ToDateFunction, nullptr, nullptr);
  sqlite3_create_function(db, "upper", 1, flags, nullptr, CaseFunction<true>, nullptr, nullptr);
  sqlite3_create_function(db, "lower", 1, flags, nullptr, CaseFunction<false>, nullptr, nullptr);
}

}  // namespace server::db
