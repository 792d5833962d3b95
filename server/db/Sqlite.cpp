#include "server/db/Sqlite.h"

#include <sqlite3.h>

#include <cstdlib>
#include <utility>

namespace serverdb {

namespace {

std::string ErrorText(sqlite3* db, int rc) {
  std::string text = sqlite3_errstr(rc);
  if (db != nullptr && sqlite3_extended_errcode(db) == rc) text = sqlite3_errmsg(db);
  return text;
}

}  // namespace

ESqliteError::ESqliteError(int code, const std::string& message)
    : Exception(rtl::Utf8ToString("SQLite: " + message)), code_(code) {}

bool ESqliteError::Interrupted() const { return (code_ & 0xFF) == SQLITE_INTERRUPT; }

Database::Database(const std::string& path) : path_(path) {
  const bool memory = path.empty() || path == ":memory:";
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  const int rc = sqlite3_open_v2(memory ? ":memory:" : path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = ErrorText(db_, rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw ESqliteError(rc, path + ": " + text);
  }
  sqlite3_extended_result_codes(db_, 1);
  // Bounds on what one request can make the connection build: texts and values of up to 100 MB
  // (no message carries more), statement texts of up to a megabyte.
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, 100 << 20);
  sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, 1 << 20);
  sqlite3_progress_handler(db_, 10000, &Database::Progress, this);
  // Two servers may share one file: a writer waits for the other instead of failing at once.
  sqlite3_busy_timeout(db_, 5000);
  Exec("PRAGMA foreign_keys=ON");
  // The audit triggers a database holds read them, whatever connection writes.
  RegisterActingFunctions(*this);
  // WAL with NORMAL sync: a crash keeps the file sound and may lose only the last commits.
  if (!memory) Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
}

Database::~Database() {
  for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Database::FreshStatements::FreshStatements(Database& db) : db_(db) {
  const auto hold = db.Lock();
  ++db.fresh_;
}

Database::FreshStatements::~FreshStatements() {
  const auto hold = db_.Lock();
  --db_.fresh_;
}

sqlite3_stmt* Database::TakeKept(const std::string& sql) {
  if (fresh_ > 0) return nullptr;
  const auto found = kept_.find(sql);
  if (found == kept_.end()) return nullptr;
  sqlite3_stmt* stmt = found->second;
  kept_.erase(found);
  return stmt;
}

void Database::Release(sqlite3_stmt* stmt, std::string sql, bool keep) {
  if (keep && fresh_ == 0 && kept_.size() < kKeptStatements && kept_.count(sql) == 0) {
    // What a failed step left is its own business; a kept statement starts clean.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    kept_.emplace(std::move(sql), stmt);
    return;
  }
  sqlite3_finalize(stmt);
}

void Database::Check(int rc) const {
  if ((rc & 0xFF) == SQLITE_INTERRUPT)
    throw ESqliteError(rc, "запрос выполнялся дольше " + std::to_string(StatementBudget().count()) +
                               " мс и был прерван");
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw ESqliteError(rc, ErrorText(db_, rc));
}

std::chrono::milliseconds Database::EnvironmentStatementBudget() {
  static const std::chrono::milliseconds budget = [] {
    const char* text = std::getenv("VESK_STATEMENT_BUDGET_MS");
    if (text == nullptr || *text == '\0') return kDefaultStatementBudget;
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    return *end == '\0' && ms > 0 && ms <= 3600000 ? std::chrono::milliseconds(ms) : kDefaultStatementBudget;
  }();
  return budget;
}

void Database::SetStatementBudget(std::chrono::milliseconds budget) { budgetMs_ = budget.count(); }

std::chrono::milliseconds Database::StatementBudget() const { return std::chrono::milliseconds(budgetMs_.load()); }

int Database::Progress(void* database) {
  const auto* self = static_cast<const Database*>(database);
  return self->deadline_ && std::chrono::steady_clock::now() > *self->deadline_ ? 1 : 0;
}

Database::BudgetScope::BudgetScope(const Database& db) : db_(db), outer_(!db.deadline_) {
  if (outer_) db_.deadline_ = std::chrono::steady_clock::now() + db.StatementBudget();
}

Database::BudgetScope::~BudgetScope() {
  if (outer_) db_.deadline_.reset();
}

void Database::Exec(std::string_view sql) {
  const auto hold = Lock();
  const BudgetScope budget(*this);
  std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if ((rc & 0xFF) == SQLITE_INTERRUPT) {
    sqlite3_free(message);
    Check(rc);
  }
  if (rc != SQLITE_OK) {
    std::string why = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw ESqliteError(sqlite3_extended_errcode(db_), why);
  }
}

Statement Database::Prepare(std::string_view sql) { return Statement(*this, sql); }

std::int64_t Database::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int Database::Changes() const { return sqlite3_changes(db_); }

bool Database::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

Statement::Statement(Database& db, std::string_view sql) : db_(&db), sql_(sql) {
  const auto hold = db.Lock();
  stmt_ = db.TakeKept(sql_);
  keep_ = db.fresh_ == 0;
  if (stmt_ != nullptr) return;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
  db.Check(rc);
  if (stmt_ == nullptr) throw ESqliteError(SQLITE_MISUSE, "empty statement");
  // One statement per text: a second one would be silently ignored.
  if (tail != nullptr) {
    std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      throw ESqliteError(SQLITE_MISUSE, "more than one statement in one text");
    }
  }
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  const auto hold = db_->Lock();
  db_->Release(stmt_, std::move(sql_), keep_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), sql_(std::move(other.sql_)), keep_(other.keep_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) {
      const auto hold = db_->Lock();
      db_->Release(stmt_, std::move(sql_), keep_);
    }
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    sql_ = std::move(other.sql_);
    keep_ = other.keep_;
  }
  return *this;
}

Statement& Statement::BindNull(int index) {
  const auto hold = db_->Lock();
  db_->Check(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
  const auto hold = db_->Lock();
  db_->Check(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::Bind(int index, double value) {
  const auto hold = db_->Lock();
  db_->Check(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  const auto hold = db_->Lock();
  db_->Check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  const auto hold = db_->Lock();
  // A zero-length blob is still a blob, not null.
  db_->Check(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

int Statement::ParameterCount() const { return sqlite3_bind_parameter_count(stmt_); }

int Statement::ParameterIndex(const char* name) const { return sqlite3_bind_parameter_index(stmt_, name); }

bool Statement::Step() {
  const auto hold = db_->Lock();
  const Database::BudgetScope budget(*db_);
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The statement's own error: reset returns it and leaves the statement reusable.
  const int code = sqlite3_reset(stmt_);
  db_->Check(code);
  throw ESqliteError(code, ErrorText(db_->Handle(), code));
}

void Statement::Run() {
  while (Step()) {
  }
}

void Statement::Reset() {
  const auto hold = db_->Lock();
  sqlite3_reset(stmt_);
}

void Statement::ClearBindings() {
  const auto hold = db_->Lock();
  sqlite3_clear_bindings(stmt_);
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

std::string Statement::ColumnName(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

int Statement::ColumnType(int column) const { return sqlite3_column_type(stmt_, column); }

std::string Statement::ColumnDeclaredType(int column) const {
  const char* type = sqlite3_column_decltype(stmt_, column);
  return type ? type : "";
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::Int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::Double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::string Statement::Blob(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

bool Statement::ReadOnly() const { return sqlite3_stmt_readonly(stmt_) != 0; }

Transaction::Transaction(Database& db) : db_(db), lock_(db.Lock()) { db_.Exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!done_ && db_.InTransaction()) {
    try {
      db_.Exec("ROLLBACK");
    } catch (...) {
      // A failed statement may already have ended the transaction.
    }
  }
}

void Transaction::Rollback() {
  if (!done_ && db_.InTransaction()) db_.Exec("ROLLBACK");
  done_ = true;
  lock_.unlock();
}

void Transaction::Commit() {
  db_.Exec("COMMIT");
  done_ = true;
  lock_.unlock();
}

std::optional<std::int64_t> QueryInt(Database& db, std::string_view sql) {
  const auto hold = db.Lock();
  Statement st(db, sql);
  if (!st.Step() || st.IsNull(0)) return std::nullopt;
  return st.Int64(0);
}

}  // namespace serverdb
