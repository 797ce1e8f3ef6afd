/*
 * Wraps SQLite connections, prepared statements and transactions, turning result codes into Error
 * values that name the database file. Database::open sets up the process once, then hands back a
 * connection; prepare() gives the caller a statement to own, while cached() lends one that stays
 * with the connection. Values are bound, rows stepped and columns read through Statement, which
 * checks types itself because SQLite would convert silently. Transaction runs its opening
 * statement and COMMIT from the cache and rolls back whatever is still open when it ends.
 */
#include "sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "shm_reserving_vfs.h"
#include "tidewell/common/path_bytes.h"

namespace tidewell::storage::sql {

namespace {

// The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xff is 5, SQLITE_BUSY.
bool is_busy(int extended_code) { return (extended_code & 0xff) == SQLITE_BUSY; }

// SQLite's own texts ("database is locked", "file is not a database") name no
// file; every error of a connection names its database file. A bare root keeps
// its own words first and names the file after them, because the page shows
// only the outermost message and "database {file}" alone would tell the user
// nothing. A database that stayed locked through the whole wait says so in
// words of its own.
Error name_file(Error error, std::string_view file) {
  if (file.empty()) return error;
  const std::string name(file);
  if (is_busy(error.sqlite_code())) {
    return std::move(error).context("version store is busy: " + name +
                                    " is locked by another connection");
  }
  if (error.messages().size() == 1) {
    std::string text = error.root_message() + " (database " + name + ")";
    if (error.kind() == ErrorKind::kSqlite) return Error::sqlite(error.sqlite_code(), text);
    if (error.kind() == ErrorKind::kMessage) return Error::message(std::move(text));
  }
  // Errors that already carry context, and bare roots of other kinds, get the file as a new
  // outermost message.
  return std::move(error).context("database " + name);
}

// The main database file of a connection; empty for an in-memory database.
std::string_view file_of(sqlite3* db) {
  // The name belongs to SQLite and lasts only as long as the connection; name_file copies it
  // before building its text.
  const char* name = db == nullptr ? nullptr : sqlite3_db_filename(db, "main");
  return name == nullptr ? std::string_view() : std::string_view(name);
}

Error with_file(sqlite3* db, Error error) { return name_file(std::move(error), file_of(db)); }

// fallback_code counts only without a connection. With one, code and text are those of its latest
// failed call, so this must run before anything else uses the connection.
Error error_of(sqlite3* db, int fallback_code) {
  if (db == nullptr) return Error::sqlite(fallback_code, sqlite3_errstr(fallback_code));
  return with_file(db, Error::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db)));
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
  // The returned Status is complete before the lease ends, so resetting the statement cannot
  // disturb the error it carries.
  return stmt->run();
}

}  // namespace

// The source is left with a null statement, which sqlite3_finalize ignores, so only one of the two
// finalizes it.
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
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away before the
  // statement is stepped. Parameter indexes start at 1, column indexes at 0.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    return fail(error_of(db_, SQLITE_ERROR));
  }
  return {};
}

Status Statement::bind_int(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
    return fail(error_of(db_, SQLITE_ERROR));
  return {};
}

Status Statement::bind_u64(int index, uint64_t value) {
  // 9223372036854775807 still fits; one more would turn negative in the cast below and be stored
  // that way.
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return fail(
        with_file(db_, Error::sqlite(SQLITE_RANGE, "value " + std::to_string(value) +
                                                       " is out of range for an SQLite integer")));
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
    // Rows a statement does return are stepped over and dropped.
    if (!row) return {};
  }
}

// SQLite reports no error for a mismatch, so the code is set here rather than read from the
// connection. A NULL in column 2, called size, read as an integer gives "invalid column type NULL
// at index 2 (size), expected INTEGER", followed by the file.
Error Statement::column_type_error(int index, const char* wanted) const {
  return with_file(
      db_, Error::sqlite(
               SQLITE_MISMATCH,
               std::string("invalid column type ") +
                   storage_class_name(sqlite3_column_type(stmt_, index)) + " at index " +
                   std::to_string(index) + " (" +
                   (sqlite3_column_name(stmt_, index) ? sqlite3_column_name(stmt_, index) : "?") +
                   "), expected " + wanted));
}

Result<std::string> Statement::column_text(int index) const {
  // Checked before the read, because sqlite3_column_text converts other types to text and the type
  // reported afterwards is no longer dependable.
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT)
    return fail(column_type_error(index, "TEXT"));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // Asked for after the text, so that it is the length of that very text; an embedded zero byte
  // does not cut the string short.
  const int size = sqlite3_column_bytes(stmt_, index);
  return std::string(text, static_cast<size_t>(size));
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
  // Only NULL becomes an empty optional; any other wrong type still fails in column_text.
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::string>();
  TW_ASSIGN_OR_RETURN(std::string text, column_text(index));
  return std::optional<std::string>(std::move(text));
}

Result<int64_t> Statement::column_int(int index) const {
  // Without this check SQLite would turn the text "abc" into 0.
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) {
    return fail(column_type_error(index, "INTEGER"));
  }
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::optional<int64_t>> Statement::column_optional_int(int index) const {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<int64_t>();
  TW_ASSIGN_OR_RETURN(const int64_t value, column_int(index));
  return std::optional<int64_t>(value);
}

Result<uint64_t> Statement::column_u64(int index) const {
  TW_ASSIGN_OR_RETURN(const int64_t value, column_int(index));
  // A stored -1 would otherwise come out as 18446744073709551615.
  if (value < 0) {
    return fail(with_file(
        db_, Error::sqlite(SQLITE_RANGE, "value " + std::to_string(value) + " at index " +
                                             std::to_string(index) +
                                             " is out of range for an unsigned integer")));
  }
  return static_cast<uint64_t>(value);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bindings; left in place, they would reach the next borrower of a
  // cached statement.
  sqlite3_clear_bindings(stmt_);
}

// Cached statements hold the SQLite handle, not this object, so they survive the move. An open
// Transaction does point at this object and would no longer find its connection.
Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      busy_timeout_(other.busy_timeout_),
      cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    busy_timeout_ = other.busy_timeout_;
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() {
  cache_.clear();  // statements must be finalized before the connection closes
  // If a statement from prepare() is still alive, SQLite puts off the real close until that
  // statement is finalized.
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
    // Must follow sqlite3_config: registering a VFS initializes SQLite, after which the setting is
    // refused.
    install_shm_reserving_vfs();
    return true;
  }();
  (void)configured;
  int flags = SQLITE_OPEN_URI;
  flags |= options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  // SQLite does not accept the create flag together with read-only, so create is ignored there.
  if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  flags |= options.no_mutex ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
  sqlite3* raw = nullptr;
  // SQLite takes UTF-8 names on every system.
  const int rc = sqlite3_open_v2(path_bytes(file).c_str(), &raw, flags, nullptr);
  // SQLite may hand back a handle even when opening fails; owning it from here closes it on every
  // return below.
  Database db(raw);
  if (rc != SQLITE_OK) {
    const int code = raw == nullptr ? rc : sqlite3_extended_errcode(raw);
    const char* text = raw == nullptr ? sqlite3_errstr(rc) : sqlite3_errmsg(raw);
    return fail(name_file(Error::sqlite(code, text), path_bytes(file)));
  }
  sqlite3_extended_result_codes(raw, 1);
  TW_RETURN_IF_ERROR(db.set_busy_timeout(options.busy_timeout));
  // Only a VFS without write-ahead logging refuses; it has no log to keep.
  int persist = 1;
  (void)sqlite3_file_control(raw, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  return db;
}

Status Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise. It stops at the first
  // statement that fails, and what earlier ones committed stays.
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(last_error());
  }
  return {};
}

Result<std::string> Database::query_text_waiting(std::string_view sql) {
  // Each attempt prepares afresh and finalizes on return, so no statement is held open during the
  // pauses between attempts.
  const auto query = [&]() -> Result<std::string> {
    TW_ASSIGN_OR_RETURN(Statement stmt, prepare(sql));
    TW_ASSIGN_OR_RETURN(const bool row, stmt.step());
    if (!row) return fail(naming_file(Error::message("statement returned no rows")));
    return stmt.column_text(0);
  };
  // Bounds when a new attempt may start, not the total: one begun just before a 5000 ms deadline
  // can itself wait up to 5000 ms inside SQLite. With a timeout of 0 there is a single attempt.
  const auto deadline = std::chrono::steady_clock::now() + busy_timeout_;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    Result<std::string> answer = query();
    if (answer || !is_busy(answer.error().sqlite_code()) ||
        std::chrono::steady_clock::now() >= deadline) {
      return answer;
    }
    std::this_thread::sleep_for(pause);
    // Pauses run 1, 2, 4, 8, 16, 32 and then 50 ms each.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

Status Database::checkpoint_passive() {
  // The null name means every attached database. Passive mode copies what it can around active
  // readers and still returns SQLITE_OK when part of the log remains.
  if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) !=
      SQLITE_OK) {
    return fail(last_error());
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the view needs no terminator. Only the first statement in sql is
  // compiled; unlike in exec(), text after it is ignored.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(error_of(db_, rc));
  }
  return Statement(stmt, db_);
}

Result<CachedStatement> Database::cached(std::string_view sql) {
  auto it = cache_.find(sql);
  // Entries stay until the connection closes, so callers should pass fixed texts and bind the
  // values that vary.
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
  // Two leases of one text share one statement, and the first to end resets it under the other. A
  // lease must also end before the connection closes, which destroys the statement.
  return CachedStatement(it->second.get());
}

Status Database::set_busy_timeout(std::chrono::milliseconds timeout) {
  if (sqlite3_busy_timeout(db_, static_cast<int>(timeout.count())) != SQLITE_OK) {
    return fail(last_error());
  }
  // Remembered only once SQLite has accepted it, for the deadline in query_text_waiting.
  busy_timeout_ = timeout;
  return {};
}

int64_t Database::changes() const { return sqlite3_changes64(db_); }

// SQLite turns autocommit off while an explicit transaction is open.
bool Database::in_transaction() const { return db_ != nullptr && !sqlite3_get_autocommit(db_); }

Error Database::last_error() const { return error_of(db_, SQLITE_ERROR); }

Error Database::naming_file(Error error) const { return with_file(db_, std::move(error)); }

Result<Transaction> Transaction::begin(Database& db, std::string_view begin_sql) {
  TW_RETURN_IF_ERROR(run_cached(db, begin_sql));
  // Keeps the address of db, which must outlive the transaction. If the opening statement failed,
  // no guard exists and nothing is rolled back.
  return Transaction(&db);
}

Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
  // Cleared first, so the destructor does nothing after either outcome and a second commit() gets
  // the error below.
  Database* db = std::exchange(db_, nullptr);
  if (db == nullptr) return fail_message("transaction is no longer open");
  if (Status st = run_cached(*db, "COMMIT"); !st) {
    // A COMMIT refused as busy leaves the transaction open, and it would hold its locks. st
    // already has the COMMIT error, so the outcome of the rollback does not replace it.
    if (db->in_transaction()) (void)db->exec("ROLLBACK");
    return st;
  }
  return {};
}

void Transaction::rollback() {
  // Null after commit(), an earlier rollback() or a move, which makes repeated calls harmless.
  Database* db = std::exchange(db_, nullptr);
  // Only while a transaction is still open: SQLite may already have rolled back
  // by itself after some errors.
  if (db != nullptr && db->in_transaction()) (void)db->exec("ROLLBACK");
}

}  // namespace tidewell::storage::sql
