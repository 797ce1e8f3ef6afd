#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "connection.h"
#include "schema_shape.h"
#include "tidewell/storage/path_text.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

namespace {

// Every statement uses IF NOT EXISTS, so running the batch over an existing
// database changes nothing that is already there.
constexpr const char* kTableBatch = R"sql(
CREATE TABLE IF NOT EXISTS logical_files (
  id TEXT PRIMARY KEY,
  current_path TEXT NOT NULL UNIQUE,
  deleted INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS chunks (
  hash TEXT PRIMARY KEY,
  original_len INTEGER NOT NULL,
  compressed_len INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS versions (
  id TEXT PRIMARY KEY,
  logical_file_id TEXT NOT NULL,
  path TEXT NOT NULL,
  file_hash TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  modified_at TEXT,
  captured_at TEXT NOT NULL,
  is_deleted INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY(logical_file_id) REFERENCES logical_files(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_versions_file_time ON versions(logical_file_id, captured_at DESC);
CREATE INDEX IF NOT EXISTS idx_versions_hash ON versions(file_hash);
CREATE TABLE IF NOT EXISTS version_chunks (
  version_id TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  chunk_hash TEXT NOT NULL,
  original_len INTEGER NOT NULL,
  PRIMARY KEY(version_id, ordinal),
  FOREIGN KEY(version_id) REFERENCES versions(id) ON DELETE CASCADE,
  FOREIGN KEY(chunk_hash) REFERENCES chunks(hash)
);
)sql";

// Added by schema version 2: chunk reference lookups (orphan collection) and the
// age scans of retention.
constexpr const char* kVersion2IndexBatch = R"sql(
CREATE INDEX IF NOT EXISTS idx_version_chunks_hash ON version_chunks(chunk_hash);
CREATE INDEX IF NOT EXISTS idx_versions_captured_at ON versions(captured_at ASC);
)sql";

// Added by schema version 3: what a version's file looked like on disk, so a
// restore can give back its permission bits and a rescan can skip a file whose
// size, times and inode still match. Older rows keep NULL.
constexpr const char* kVersion3Columns[] = {"permission_bits", "inode", "status_changed_ns"};

Status add_version3_columns(sql::Database& db) {
  for (const char* column : kVersion3Columns) {
    // Checked one by one, so a store that already has a column (written by a
    // build that stamped an older version number) still migrates.
    TW_ASSIGN_OR_RETURN(auto present,
                        db.prepare("SELECT 1 FROM pragma_table_info('versions') WHERE name = ?1"));
    TW_RETURN_IF_ERROR(present.bind_text(1, column));
    TW_ASSIGN_OR_RETURN(const bool found, present.step());
    if (found) continue;
    TW_RETURN_IF_ERROR(
        db.exec(std::string("ALTER TABLE versions ADD COLUMN ") + column + " INTEGER"));
  }
  return {};
}

// Added by schema version 4: the store's counts and byte sums kept current by
// triggers, so that the status poll and every admission read one row instead of
// summing whole tables. Triggers run in whichever process writes, so the row
// stays equal to the sums whatever changes the store (the store tool included).
constexpr const char* kTotalsBatch = R"sql(
CREATE TABLE IF NOT EXISTS store_totals (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  chunk_count INTEGER NOT NULL,
  compressed_bytes INTEGER NOT NULL,
  original_bytes INTEGER NOT NULL,
  versions_total INTEGER NOT NULL,
  logical_files_total INTEGER NOT NULL
);
INSERT OR IGNORE INTO store_totals
  SELECT 1, (SELECT COUNT(*) FROM chunks), (SELECT COALESCE(SUM(compressed_len), 0) FROM chunks),
         (SELECT COALESCE(SUM(original_len), 0) FROM chunks), (SELECT COUNT(*) FROM versions),
         (SELECT COUNT(*) FROM logical_files);
CREATE TRIGGER IF NOT EXISTS store_totals_chunk_insert AFTER INSERT ON chunks BEGIN
  UPDATE store_totals SET chunk_count = chunk_count + 1,
    compressed_bytes = compressed_bytes + NEW.compressed_len,
    original_bytes = original_bytes + NEW.original_len WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS store_totals_chunk_update
AFTER UPDATE OF compressed_len, original_len ON chunks BEGIN
  UPDATE store_totals SET compressed_bytes = compressed_bytes - OLD.compressed_len + NEW.compressed_len,
    original_bytes = original_bytes - OLD.original_len + NEW.original_len WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS store_totals_chunk_delete AFTER DELETE ON chunks BEGIN
  UPDATE store_totals SET chunk_count = chunk_count - 1,
    compressed_bytes = compressed_bytes - OLD.compressed_len,
    original_bytes = original_bytes - OLD.original_len WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS store_totals_version_insert AFTER INSERT ON versions BEGIN
  UPDATE store_totals SET versions_total = versions_total + 1 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS store_totals_version_delete AFTER DELETE ON versions BEGIN
  UPDATE store_totals SET versions_total = versions_total - 1 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS store_totals_file_insert AFTER INSERT ON logical_files BEGIN
  UPDATE store_totals SET logical_files_total = logical_files_total + 1 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS store_totals_file_delete AFTER DELETE ON logical_files BEGIN
  UPDATE store_totals SET logical_files_total = logical_files_total - 1 WHERE id = 1;
END;
)sql";

// Added by schema version 5: each file's summary of its versions rows kept on
// its logical_files row by triggers (as store_totals is), so that the file
// lists read one row per file instead of grouping every versions row; and the
// versions' paths indexed, so that a history asked for by a former path does
// not read the whole table. The summary is filled from the rows once, when the
// columns are added.
constexpr const char* kFileSummaryColumns[][2] = {
    {"version_count", "INTEGER NOT NULL DEFAULT 0"},
    {"latest_captured_at", "TEXT"},
    {"latest_size", "INTEGER"},
};

constexpr const char* kFileSummaryFill =
    "UPDATE logical_files SET (version_count, latest_captured_at, latest_size) = "
    "(SELECT COUNT(*), MAX(captured_at), MAX(file_size) FROM versions "
    "WHERE logical_file_id = logical_files.id)";

constexpr const char* kVersion5Batch = R"sql(
CREATE TRIGGER IF NOT EXISTS file_summary_version_insert AFTER INSERT ON versions BEGIN
  UPDATE logical_files SET version_count = version_count + 1,
    latest_captured_at = CASE WHEN latest_captured_at IS NULL OR NEW.captured_at > latest_captured_at
                         THEN NEW.captured_at ELSE latest_captured_at END,
    latest_size = CASE WHEN latest_size IS NULL OR NEW.file_size > latest_size
                  THEN NEW.file_size ELSE latest_size END
  WHERE id = NEW.logical_file_id;
END;
CREATE TRIGGER IF NOT EXISTS file_summary_version_delete AFTER DELETE ON versions BEGIN
  UPDATE logical_files SET version_count = version_count - 1,
    latest_captured_at = (SELECT MAX(captured_at) FROM versions WHERE logical_file_id = OLD.logical_file_id),
    latest_size = (SELECT MAX(file_size) FROM versions WHERE logical_file_id = OLD.logical_file_id)
  WHERE id = OLD.logical_file_id;
END;
CREATE TRIGGER IF NOT EXISTS file_summary_version_update
AFTER UPDATE OF logical_file_id, captured_at, file_size ON versions BEGIN
  UPDATE logical_files SET (version_count, latest_captured_at, latest_size) =
    (SELECT COUNT(*), MAX(captured_at), MAX(file_size) FROM versions WHERE logical_file_id = logical_files.id)
  WHERE id IN (OLD.logical_file_id, NEW.logical_file_id);
END;
CREATE INDEX IF NOT EXISTS idx_versions_path ON versions(path);
)sql";

Result<bool> has_column(sql::Database& db, const char* table, const char* column) {
  TW_ASSIGN_OR_RETURN(auto present,
                      db.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2"));
  TW_RETURN_IF_ERROR(present.bind_text(1, table));
  TW_RETURN_IF_ERROR(present.bind_text(2, column));
  return present.step();
}

Status add_file_summary(sql::Database& db) {
  bool added = false;
  for (const auto& [column, type] : kFileSummaryColumns) {
    TW_ASSIGN_OR_RETURN(const bool found, has_column(db, "logical_files", column));
    if (found) continue;
    TW_RETURN_IF_ERROR(
        db.exec(std::string("ALTER TABLE logical_files ADD COLUMN ") + column + " " + type));
    added = true;
  }
  if (added) TW_RETURN_IF_ERROR(db.exec(kFileSummaryFill));
  return db.exec(kVersion5Batch);
}

// Builds before version 3 kept every well-formed name as it was, so a name
// holding a character of U+EF80..U+EFFF is stored as that character, which
// path_from_store_text would now read as a raw byte. Such a text is given the
// store text of its own UTF-8 bytes. EE BE and EE BF begin exactly those
// characters in UTF-8 (EE never continues another), so the rows are found in
// SQL. The new text is longer than the old one and the encoding is one to one,
// so when one row's new text equals another's old text that other row is the
// longer and, longest first, has already moved: the unique current_path never
// holds the same text twice.
Status reencode_byte_block_texts(sql::Database& db, const std::string& table,
                                 const std::string& column) {
  const std::string blob = "CAST(" + column + " AS BLOB)";
  TW_ASSIGN_OR_RETURN(auto select,
                      db.prepare("SELECT rowid, " + column + " FROM " + table + " WHERE instr(" +
                                 blob + ", X'EEBE') > 0 OR instr(" + blob +
                                 ", X'EEBF') > 0 ORDER BY length(" + blob + ") DESC"));
  std::vector<std::pair<int64_t, std::string>> rows;
  while (true) {
    TW_ASSIGN_OR_RETURN(const bool row, select.step());
    if (!row) break;
    TW_ASSIGN_OR_RETURN(const int64_t rowid, select.column_int(0));
    TW_ASSIGN_OR_RETURN(std::string text, select.column_text(1));
    rows.emplace_back(rowid, std::move(text));
  }
  TW_ASSIGN_OR_RETURN(auto update,
                      db.prepare("UPDATE " + table + " SET " + column + " = ?1 WHERE rowid = ?2"));
  for (const auto& [rowid, text] : rows) {
    update.reset();
    TW_RETURN_IF_ERROR(update.bind_text(1, path_bytes_to_store_text(text)));
    TW_RETURN_IF_ERROR(update.bind_int(2, rowid));
    TW_RETURN_IF_ERROR(update.run());
  }
  return {};
}

Result<int64_t> read_user_version(sql::Database& db) {
  TW_ASSIGN_OR_RETURN(auto stmt, db.prepare("PRAGMA user_version"));
  TW_ASSIGN_OR_RETURN(const bool row, stmt.step());
  if (!row) return int64_t{0};
  return stmt.column_int(0);
}

Status refuse_newer(int64_t version) {
  if (version <= kSchemaVersion) return {};
  return fail_message("metadata schema version " + std::to_string(version) +
                      " is newer than supported " + std::to_string(kSchemaVersion));
}

// The version a database's migration starts from: its user_version, or, when
// that was lost (0: a store dumped and reloaded by hand), the version its
// tables and columns show; since versions 1 and 2 differ only by indexes,
// which the migration adds where they are missing, tables of version 2 count
// as version 1. A database without user_version that holds tables other than
// the store's is no store, and is left as it is.
Result<int64_t> starting_version(int64_t stamped, const SchemaShape& shape) {
  if (stamped != 0 || shape.empty) return stamped;
  if (!shape.missing_table.empty()) {
    return fail(schema_not_recognised("table " + shape.missing_table + " is missing"));
  }
  return shape.version == 2 ? 1 : shape.version;
}

// Recounted whenever the schema changes: the triggers that keep the row may
// not have been there for every write (a store older than them, or one
// rebuilt by hand).
constexpr const char* kRecountTotals = R"sql(
UPDATE store_totals SET chunk_count = (SELECT COUNT(*) FROM chunks),
  compressed_bytes = (SELECT COALESCE(SUM(compressed_len), 0) FROM chunks),
  original_bytes = (SELECT COALESCE(SUM(original_len), 0) FROM chunks),
  versions_total = (SELECT COUNT(*) FROM versions),
  logical_files_total = (SELECT COUNT(*) FROM logical_files) WHERE id = 1;
)sql";

}  // namespace

Status migrate_schema(sql::Database& db, const std::function<Status()>& on_new_database) {
  constexpr const char* kReading = "read metadata schema version";
  constexpr const char* kMigrating = "migrate metadata schema to version 5";
  static_assert(kSchemaVersion == 5);
  TW_ASSIGN_OR_RETURN_CTX(int64_t stamped, read_user_version(db), kReading);
  TW_RETURN_IF_ERROR(refuse_newer(stamped));
  TW_ASSIGN_OR_RETURN_CTX(auto tx, sql::Transaction::begin(db, "BEGIN IMMEDIATE"), kMigrating);
  // Read again under the write lock: another process may have created or
  // migrated the store since the first read.
  TW_ASSIGN_OR_RETURN_CTX(stamped, read_user_version(db), kReading);
  TW_RETURN_IF_ERROR(refuse_newer(stamped));
  TW_ASSIGN_OR_RETURN(const SchemaShape shape, read_schema_shape(db));
  TW_ASSIGN_OR_RETURN(const int64_t version, starting_version(stamped, shape));
  // Only a database without any table is new: rows that name objects are
  // never parted from them.
  if (stamped == 0 && shape.empty && on_new_database) TW_RETURN_IF_ERROR(on_new_database());
  TW_RETURN_IF_ERROR_CTX(db.exec(kTableBatch), kMigrating);
  if (version != kSchemaVersion) {
    if (version < 2) TW_RETURN_IF_ERROR_CTX(db.exec(kVersion2IndexBatch), kMigrating);
    TW_RETURN_IF_ERROR_CTX(add_version3_columns(db), kMigrating);
    // Names are given their own bytes' text once: a store whose tables show a
    // later version has it already, whatever its user_version says.
    if (version < 3 && shape.version < 3) {
      TW_RETURN_IF_ERROR_CTX(reencode_byte_block_texts(db, "logical_files", "current_path"),
                             kMigrating);
      TW_RETURN_IF_ERROR_CTX(reencode_byte_block_texts(db, "versions", "path"), kMigrating);
    }
    TW_RETURN_IF_ERROR_CTX(db.exec(kTotalsBatch), kMigrating);
    TW_RETURN_IF_ERROR_CTX(add_file_summary(db), kMigrating);
  }
  // Written only when it changes: rewriting the same number still appends a
  // page to the log, and a store on a full disk must open to be pruned.
  if (stamped != kSchemaVersion) {
    if (!shape.empty) TW_RETURN_IF_ERROR_CTX(db.exec(kRecountTotals), kMigrating);
    TW_RETURN_IF_ERROR_CTX(db.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion)),
                           kMigrating);
  }
  return with_context(tx.commit(), [&] { return kMigrating; });
}

}  // namespace tidewell::storage
