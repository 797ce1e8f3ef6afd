#include "tidewell/storage/capture.h"

#include <limits>
#include <string_view>

#include "capture_rows.h"
#include "capture_scratch.h"
#include "chunk_objects.h"
#include "connection.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/objects.h"
#include "tidewell/storage/path_text.h"
#include "tidewell/storage/paths.h"
#include "version_time.h"

namespace tidewell::storage {

namespace fs = std::filesystem;

namespace {

// What is known about the file before the connection lock is taken.
struct OpenedSource {
  fs::path path;
  std::string path_text;
  platform::UniqueFd fd;
  platform::FileMetadata metadata;
};

Error not_regular() {
  return Error::condition(Condition::kNotRegularFile, "snapshot source is not a regular file");
}

Result<OpenedSource> open_source(const fs::path& path) {
  OpenedSource source;
  TW_ASSIGN_OR_RETURN(ExistingPath existing, resolve_existing_path_with_metadata(path));
  source.path = std::move(existing.path);
  // A FIFO, socket or device is refused before it is opened: opening a FIFO for
  // reading would wait for a writer, and reading a device has no end.
  if (existing.metadata.type != platform::FileType::kRegular) return fail(not_regular());
  TW_ASSIGN_OR_RETURN_CTX(platform::OpenedFile opened,
                          platform::open_for_read_with_metadata(source.path),
                          "open " + path_display(source.path));
  source.fd = std::move(opened.fd);
  source.metadata = opened.metadata;
  // The name may have been swapped for something else since the first look.
  if (source.metadata.type != platform::FileType::kRegular) return fail(not_regular());
  source.path_text = path_to_store_text(source.path);
  return source;
}

struct Streamed {
  std::string file_hash;
  uint64_t total = 0;
  std::vector<ChunkRef> chunks;
};

Result<Streamed> stream_chunks(Store& store, Connection& connection, OpenedSource& source,
                               UtcTime captured_at) {
  CaptureScratch& scratch = *connection.scratch;
  scratch.file_hasher.reset();
  scratch.chunker.reset(source.fd.get(), &scratch.file_hasher, source.metadata.size);
  Streamed out;
  for (;;) {
    auto chunk = scratch.chunker.next();
    if (!chunk) {
      return fail(std::move(chunk.error()).context("stream chunk " + path_display(source.path)));
    }
    if (chunk->empty()) break;
    if (chunk->size() > kMaxChunkSize) {
      return fail_message("stream chunk exceeds configured max size");
    }
    if (out.total > std::numeric_limits<uint64_t>::max() - chunk->size()) {
      return fail_message("snapshot file size overflow");
    }
    out.total += chunk->size();
    TW_ASSIGN_OR_RETURN(ChunkRef ref, put_chunk_object(store, connection, *chunk, captured_at));
    out.chunks.push_back(std::move(ref));
  }
  source.fd = platform::UniqueFd();
  // The chunker feeds the whole-file hash as it reads; a file that is a single
  // chunk has that chunk's hash as its own, so most small files are hashed once.
  out.file_hash = scratch.chunker.stream_is_one_chunk() ? out.chunks.front().hash
                                                        : scratch.file_hasher.finalize_hex();
  return out;
}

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

Result<std::optional<VersionRecord>> capture_locked(Store& store, Connection& connection,
                                                    OpenedSource& source, UtcTime captured_at) {
  sql::Database& db = connection.db;
  TW_ASSIGN_OR_RETURN(auto tx, sql::Transaction::begin(db, "BEGIN IMMEDIATE"));
  TW_ASSIGN_OR_RETURN(Streamed streamed, stream_chunks(store, connection, source, captured_at));

  TW_ASSIGN_OR_RETURN_CTX(const platform::FileMetadata after, platform::stat_path(source.path),
                          "read metadata " + path_display(source.path));
  if (!file_state_unchanged(source.metadata, after) || after.size != streamed.total) {
    return fail_condition(
        Condition::kSourceChanged,
        "source changed while snapshot was being captured: " + path_display(source.path));
  }

  TW_ASSIGN_OR_RETURN(const PathState state, path_state(connection, source.path_text));
  if (state.newest_hash == streamed.file_hash && !state.newest_deleted) {
    TW_RETURN_IF_ERROR(tx.commit());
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
  record.file_hash = std::move(streamed.file_hash);
  record.file_size = streamed.total;
  record.modified_at = source.metadata.modified;
  record.permission_bits = source.metadata.permissions;
  record.inode = source.metadata.inode;
  record.status_changed_ns = source.metadata.status_changed_ns;
  record.captured_at = captured_at;
  if (state.newest_hash) {
    TW_ASSIGN_OR_RETURN(record.captured_at,
                        time_after_newest(captured_at, state.newest_captured_at));
  }
  record.chunks = std::move(streamed.chunks);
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
  TW_RETURN_IF_ERROR(tx.commit());
  return std::optional<VersionRecord>(std::move(record));
}

}  // namespace

Result<std::optional<VersionRecord>> capture_version(Store& store, const fs::path& path) {
  TW_ASSIGN_OR_RETURN(OpenedSource source, open_source(path));
  const UtcTime captured_at = utc_now();
  auto connection = store.lock();
  return capture_locked(store, *connection, source, captured_at);
}

Result<std::optional<VersionRecord>> latest_version_for_path(Connection& connection,
                                                             std::string_view path) {
  TW_ASSIGN_OR_RETURN(const auto file_id, find_logical_file_by_path(connection, path));
  if (!file_id) return std::optional<VersionRecord>();
  return newest_file_version(connection, *file_id);
}

Result<std::string> insert_logical_file(Connection& connection, std::string_view path,
                                        UtcTime created_at) {
  TW_ASSIGN_OR_RETURN(const auto existing, find_logical_file_by_path(connection, path));
  if (existing) {
    TW_RETURN_IF_ERROR(Uuid::parse(*existing));
    return *existing;
  }
  const std::string id = Uuid::random_v4().to_string();
  TW_ASSIGN_OR_RETURN(auto insert,
                      connection.db.cached("INSERT INTO logical_files(id, current_path, deleted, "
                                           "created_at) VALUES (?1, ?2, 0, ?3)"));
  TW_RETURN_IF_ERROR(insert->bind_text(1, id));
  TW_RETURN_IF_ERROR(insert->bind_text(2, path));
  TW_RETURN_IF_ERROR(insert->bind_text(3, format_rfc3339(created_at)));
  TW_RETURN_IF_ERROR(insert->run());
  return id;
}

}  // namespace tidewell::storage
