// A thin RAII layer over the SQLite C API: a connection, prepared statements with
// checked column reads, and a transaction guard that rolls back unless committed.
// None of these types is thread-safe; the store serialises all use of its
// connection behind its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tidewell/common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tidewell::storage::sql {

class Database;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Status bind_text(int index, std::string_view text);
  Status bind_int(int index, int64_t value);
  // Fails to bind values above the signed 64-bit range.
  Status bind_u64(int index, uint64_t value);
  Status bind_null(int index);

  // Runs to the next row: true when a row is ready, false when done.
  Result<bool> step();
  // Steps until done, for statements that return no rows.
  Status run();

  // Column reads check the storage class: TEXT for text, INTEGER for integers.
  Result<std::string> column_text(int index) const;
  Result<std::optional<std::string>> column_optional_text(int index) const;
  Result<int64_t> column_int(int index) const;
  Result<std::optional<int64_t>> column_optional_int(int index) const;
  // An INTEGER that must not be negative.
  Result<uint64_t> column_u64(int index) const;

  // Back to the first row, bindings cleared.
  void reset();

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Error column_type_error(int index, const char* wanted) const;

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// A statement borrowed from the connection's cache; reset when the lease ends.
class CachedStatement {
 public:
  explicit CachedStatement(Statement* stmt) : stmt_(stmt) {}
  CachedStatement(CachedStatement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  ~CachedStatement() {
    if (stmt_) stmt_->reset();
  }
  Statement* operator->() const { return stmt_; }
  Statement& operator*() const { return *stmt_; }

 private:
  Statement* stmt_;
};

struct OpenOptions {
  bool read_only = false;
  bool create = true;
  // Leave out SQLite's per-connection mutex (the caller serialises use).
  bool no_mutex = true;
  // How long a statement that finds the database locked by another connection
  // retries. Set before the connection runs anything, so no statement of its
  // own, the first pragma included, fails at once.
  std::chrono::milliseconds busy_timeout{5000};
};

class Database {
 public:
  Database() = default;
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // URI file names are allowed. The connection keeps the write-ahead log and its
  // shared-memory index when it closes: on a full disk SQLite could not create
  // them again, and the database could then not even be read.
  static Result<Database> open(const std::filesystem::path& file, OpenOptions options = {});

  // Runs one or more statements separated by semicolons.
  Status exec(std::string_view sql);
  // Runs one statement and returns the text of its first row's first column,
  // retried until the busy timeout for the statements that SQLite refuses at
  // once instead of waiting, such as a change of journal mode that finds
  // another connection reading the database.
  Result<std::string> query_text_waiting(std::string_view sql);
  // Copies what the write-ahead log holds into the database without waiting for
  // anyone, so that the next write starts the log from its beginning and reuses
  // its space; best effort, errors are returned for the caller to drop.
  Status checkpoint_passive();
  Result<Statement> prepare(std::string_view sql);
  // Prepared once per connection and kept; for statements run on every capture.
  Result<CachedStatement> cached(std::string_view sql);

  Status set_busy_timeout(std::chrono::milliseconds timeout);
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  int64_t changes() const;
  bool in_transaction() const;

  // The connection's current error (extended code and message) as an Error,
  // naming the database file as every error of a connection does.
  Error last_error() const;
  // error with the database file named over it, for failures found in what a
  // statement returned rather than by SQLite.
  Error naming_file(Error error) const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  void close();

  // Looked up by the caller's text without building a key string: the lookup runs
  // for every statement of every capture.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  sqlite3* db_ = nullptr;
  std::chrono::milliseconds busy_timeout_{0};
  std::unordered_map<std::string, std::unique_ptr<Statement>, TextHash, std::equal_to<>> cache_;
};

// Opens a transaction with the given statement ("BEGIN IMMEDIATE" or "BEGIN
// DEFERRED"); rolls back on destruction unless commit() succeeded.
class Transaction {
 public:
  static Result<Transaction> begin(Database& db, std::string_view begin_sql);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // COMMIT; a failed commit is rolled back before its error is returned.
  Status commit();
  void rollback();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_;
};

}  // namespace tidewell::storage::sql
