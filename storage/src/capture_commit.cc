#include "capture_commit.h"

#include <string_view>

#include "capture_coordination.h"
#include "capture_rows.h"
#include "chunk_objects.h"
#include "connection.h"
#include "connection_lookups.h"
#include "tidewell/storage/paths.h"
#include "version_time.h"

namespace tidewell::storage {

namespace {

// The little an unchanged capture needs to know of a path's history. Reading the
// whole newest record (its chunk list, parsed times) would cost more than the
// comparison it serves.
struct PathState {
  std::optional<std::string> file_id;
  std::optional<std::string> newest_hash;
  std::string newest_captured_at;
  bool newest_deleted = false;
};

// A file's rows newest first by captured_at, which the index on (file,
// captured_at) yields without sorting. Rows of the same time are ordered by id
// while they are read: a tie-break in the ORDER BY would make SQLite sort every
// row of the file on each capture. A file without versions shows as one row with
// a NULL version id.
constexpr std::string_view kRowsOfExactPath =
    "SELECT f.id, v.file_hash, v.is_deleted, v.captured_at, v.id "
    "FROM logical_files f LEFT JOIN versions v ON v.logical_file_id = f.id "
    "WHERE f.current_path = ?1 ORDER BY v.captured_at DESC";
constexpr std::string_view kRowsOfFile =
    "SELECT NULL, file_hash, is_deleted, captured_at, id FROM versions "
    "WHERE logical_file_id = ?1 ORDER BY captured_at DESC";

// Reads the newest row of either statement above (by captured_at, then id) into
// state; file_id is left alone when the statement does not select it.
Status read_newest(sql::Statement& stmt, PathState& state) {
  TW_ASSIGN_OR_RETURN(bool row, stmt.step());
  if (!row) return {};
  TW_ASSIGN_OR_RETURN(auto file_id, stmt.column_optional_text(0));
  if (file_id) state.file_id = std::move(file_id);
  TW_ASSIGN_OR_RETURN(auto newest_id, stmt.column_optional_text(4));
  if (!newest_id) return {};
  TW_ASSIGN_OR_RETURN(state.newest_captured_at, stmt.column_text(3));
  // The first row is the newest so far; a later row of the same time takes its
  // place when its id is greater, and the first older row ends the search.
  for (bool newer = true;;) {
    if (newer) {
      TW_ASSIGN_OR_RETURN(state.newest_hash, stmt.column_text(1));
      TW_ASSIGN_OR_RETURN(const int64_t deleted, stmt.column_int(2));
      state.newest_deleted = deleted != 0;
    }
    TW_ASSIGN_OR_RETURN(row, stmt.step());
    if (!row) return {};
    TW_ASSIGN_OR_RETURN(const std::string captured_at, stmt.column_text(3));
    if (captured_at != state.newest_captured_at) return {};
    TW_ASSIGN_OR_RETURN(std::string id, stmt.column_text(4));
    newer = id > *newest_id;
    if (newer) newest_id = std::move(id);
  }
}

// The file tracked at path and its newest version: the answer of
// find_logical_file_by_path and latest_version_for_path, read in one statement
// when the path matches exactly, as it does for nearly every capture.
Result<PathState> path_state(Connection& connection, std::string_view path) {
  PathState state;
  {
    TW_ASSIGN_OR_RETURN(auto exact, connection.db.cached(kRowsOfExactPath));
    TW_RETURN_IF_ERROR(exact->bind_text(1, path));
    TW_RETURN_IF_ERROR(read_newest(*exact, state));
  }
  if (state.file_id || !connection.fold_case) return state;
  TW_ASSIGN_OR_RETURN(state.file_id, find_logical_file_by_path(connection, path));
  if (!state.file_id) return state;
  TW_ASSIGN_OR_RETURN(auto newest, connection.db.cached(kRowsOfFile));
  TW_RETURN_IF_ERROR(newest->bind_text(1, *state.file_id));
  TW_RETURN_IF_ERROR(read_newest(*newest, state));
  return state;
}

// One file's rows, inside the caller's transaction.
Result<std::optional<VersionRecord>> record_file(Connection& connection, PreparedFile& source) {
  sql::Database& db = connection.db;
  for (const PreparedChunk& chunk : source.chunks) {
    if (!chunk.row_stored_len) continue;
    TW_RETURN_IF_ERROR(upsert_chunk_row(db, chunk.ref.hash, chunk.ref.original_len,
                                        *chunk.row_stored_len, source.captured_at));
  }
  const UtcTime captured_at = source.captured_at;
  TW_ASSIGN_OR_RETURN(const PathState state, path_state(connection, source.path_text));
  if (state.newest_hash == source.file_hash && !state.newest_deleted) {
    return std::optional<VersionRecord>();
  }

  std::string file_id;
  if (state.file_id) {
    file_id = *state.file_id;
  } else {
    TW_ASSIGN_OR_RETURN(file_id, insert_logical_file(connection, source.path_text, captured_at));
  }
  VersionRecord record;
  record.id = Uuid::random_v4();
  TW_ASSIGN_OR_RETURN(record.logical_file_id, Uuid::parse(file_id));
  record.path = source.path;
  record.file_hash = std::move(source.file_hash);
  record.file_size = source.total;
  record.modified_at = source.metadata.modified;
  record.permission_bits = source.metadata.permissions;
  record.inode = source.metadata.inode;
  record.status_changed_ns = source.metadata.status_changed_ns;
  record.captured_at = captured_at;
  if (state.newest_hash) {
    TW_ASSIGN_OR_RETURN(record.captured_at,
                        time_after_newest(captured_at, state.newest_captured_at));
  }
  record.chunks.reserve(source.chunks.size());
  for (PreparedChunk& chunk : source.chunks) record.chunks.push_back(std::move(chunk.ref));
  const std::string version_id = record.id.to_string();

  {
    TW_ASSIGN_OR_RETURN(auto insert,
                        db.cached("INSERT INTO versions(id, logical_file_id, path, file_hash, "
                                  "file_size, modified_at, captured_at, is_deleted, "
                                  "permission_bits, inode, status_changed_ns) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?9, ?10)"));
    TW_RETURN_IF_ERROR(insert->bind_text(1, version_id));
    TW_RETURN_IF_ERROR(insert->bind_text(2, file_id));
    TW_RETURN_IF_ERROR(insert->bind_text(3, source.path_text));
    TW_RETURN_IF_ERROR(insert->bind_text(4, record.file_hash));
    TW_RETURN_IF_ERROR(insert->bind_u64(5, record.file_size));
    TW_RETURN_IF_ERROR(insert->bind_text(6, format_rfc3339(*record.modified_at)));
    TW_RETURN_IF_ERROR(insert->bind_text(7, format_rfc3339(record.captured_at)));
    TW_RETURN_IF_ERROR(insert->bind_int(8, *record.permission_bits));
    // Stored as the same 64 bits: SQLite integers are signed.
    TW_RETURN_IF_ERROR(insert->bind_int(9, static_cast<int64_t>(*record.inode)));
    TW_RETURN_IF_ERROR(insert->bind_int(10, *record.status_changed_ns));
    TW_RETURN_IF_ERROR(insert->run());
  }
  {
    TW_ASSIGN_OR_RETURN(auto insert,
                        db.cached("INSERT INTO version_chunks(version_id, ordinal, chunk_hash, "
                                  "original_len) VALUES (?1, ?2, ?3, ?4)"));
    for (size_t ordinal = 0; ordinal < record.chunks.size(); ++ordinal) {
      insert->reset();
      TW_RETURN_IF_ERROR(insert->bind_text(1, version_id));
      TW_RETURN_IF_ERROR(insert->bind_u64(2, ordinal));
      TW_RETURN_IF_ERROR(insert->bind_text(3, record.chunks[ordinal].hash));
      TW_RETURN_IF_ERROR(insert->bind_u64(4, record.chunks[ordinal].original_len));
      TW_RETURN_IF_ERROR(insert->run());
    }
  }
  {
    TW_ASSIGN_OR_RETURN(auto update, db.cached("UPDATE logical_files SET current_path = ?1, "
                                               "deleted = 0 WHERE id = ?2"));
    TW_RETURN_IF_ERROR(update->bind_text(1, source.path_text));
    TW_RETURN_IF_ERROR(update->bind_text(2, file_id));
    TW_RETURN_IF_ERROR(update->run());
  }
  return std::optional<VersionRecord>(std::move(record));
}

}  // namespace

Result<std::vector<std::optional<VersionRecord>>> record_prepared(Store& store,
                                                                  std::span<PreparedFile> files) {
  std::vector<std::optional<VersionRecord>> recorded;
  if (files.empty()) return recorded;
  // No row may name an object whose content or name a crash could still take
  // away.
  TW_RETURN_IF_ERROR(store.capture_coordination().unsynced.sync_all());
  auto connection = store.lock();
  TW_ASSIGN_OR_RETURN(auto tx, sql::Transaction::begin(connection->db, "BEGIN IMMEDIATE"));
  recorded.reserve(files.size());
  for (PreparedFile& file : files) {
    TW_ASSIGN_OR_RETURN(std::optional<VersionRecord> version, record_file(*connection, file));
    recorded.push_back(std::move(version));
  }
  TW_RETURN_IF_ERROR(tx.commit());
  return recorded;
}

}  // namespace tidewell::storage
