#include "tidewell/storage/sqlite.h"

#include <sqlite3.h>

#include <limits>

namespace tidewell::storage::sql {

namespace {

Error error_of(sqlite3* db, int fallback_code) {
  if (db == nullptr) return Error::sqlite(fallback_code, sqlite3_errstr(fallback_code));
  return Error::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

// Transaction statements stay prepared: parsing them again on every capture
// costs more than running them.
Status run_cached(Database& db, std::string_view sql) {
  TW_ASSIGN_OR_RETURN(auto stmt, db.cached(sql));
  return stmt->run();
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = other.db_;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Status Statement::bind_text(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    return fail(error_of(db_, SQLITE_ERROR));
  }
  return {};
}

Status Statement::bind_int(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return fail(error_of(db_, SQLITE_ERROR));
  return {};
}

Status Statement::bind_u64(int index, uint64_t value) {
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return fail(Error::sqlite(SQLITE_RANGE, "value " + std::to_string(value) +
                                                " is out of range for an SQLite integer"));
  }
  return bind_int(index, static_cast<int64_t>(value));
}

Status Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return fail(error_of(db_, SQLITE_ERROR));
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_of(db_, rc));
}

Status Statement::run() {
  for (;;) {
    TW_ASSIGN_OR_RETURN(const bool row, step());
    if (!row) return {};
  }
}

Error Statement::column_type_error(int index, const char* wanted) const {
  return Error::sqlite(SQLITE_MISMATCH,
                       std::string("invalid column type ") +
                           storage_class_name(sqlite3_column_type(stmt_, index)) + " at index " +
                           std::to_string(index) + " (" +
                           (sqlite3_column_name(stmt_, index) ? sqlite3_column_name(stmt_, index)
                                                              : "?") +
                           "), expected " + wanted);
}

Result<std::string> Statement::column_text(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return fail(column_type_error(index, "TEXT"));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  return std::string(text, static_cast<size_t>(size));
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::string>();
  TW_ASSIGN_OR_RETURN(std::string text, column_text(index));
  return std::optional<std::string>(std::move(text));
}

Result<int64_t> Statement::column_int(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) {
    return fail(column_type_error(index, "INTEGER"));
  }
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<uint64_t> Statement::column_u64(int index) const {
  TW_ASSIGN_OR_RETURN(const int64_t value, column_int(index));
  if (value < 0) {
    return fail(Error::sqlite(SQLITE_RANGE, "value " + std::to_string(value) + " at index " +
                                                std::to_string(index) +
                                                " is out of range for an unsigned integer"));
  }
  return static_cast<uint64_t>(value);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() {
  cache_.clear();  // statements must be finalized before the connection closes
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<Database> Database::open(const std::filesystem::path& file, OpenOptions options) {
  // SQLite counts every allocation under a process-wide mutex unless told not to
  // before it initializes; nothing here reads those counts. Once SQLite is running
  // (another user in the process got there first) the call is refused and the
  // counting simply stays on.
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
  int flags = SQLITE_OPEN_URI;
  flags |= options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  flags |= options.no_mutex ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) return fail(error_of(raw, rc));
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

Status Database::exec(std::string_view sql) {
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(last_error());
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(error_of(db_, rc));
  }
  return Statement(stmt, db_);
}

Result<CachedStatement> Database::cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return fail(error_of(db_, rc));
    }
    it = cache_.emplace(std::string(sql), std::make_unique<Statement>(Statement(stmt, db_))).first;
  }
  return CachedStatement(it->second.get());
}

Status Database::set_busy_timeout(std::chrono::milliseconds timeout) {
  if (sqlite3_busy_timeout(db_, static_cast<int>(timeout.count())) != SQLITE_OK) {
    return fail(last_error());
  }
  return {};
}

int64_t Database::changes() const { return sqlite3_changes64(db_); }

bool Database::in_transaction() const { return db_ != nullptr && !sqlite3_get_autocommit(db_); }

Error Database::last_error() const { return error_of(db_, SQLITE_ERROR); }

Result<Transaction> Transaction::begin(Database& db, std::string_view begin_sql) {
  TW_RETURN_IF_ERROR(run_cached(db, begin_sql));
  return Transaction(&db);
}

Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
  Database* db = std::exchange(db_, nullptr);
  if (db == nullptr) return fail_message("transaction is no longer open");
  if (Status st = run_cached(*db, "COMMIT"); !st) {
    if (db->in_transaction()) (void)db->exec("ROLLBACK");
    return st;
  }
  return {};
}

void Transaction::rollback() {
  Database* db = std::exchange(db_, nullptr);
  // Only while a transaction is still open: SQLite may already have rolled back
  // by itself after some errors.
  if (db != nullptr && db->in_transaction()) (void)db->exec("ROLLBACK");
}

}  // namespace tidewell::storage::sql
