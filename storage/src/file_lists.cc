#include "tidewell/storage/file_lists.h"

#include <algorithm>
#include <string_view>

#include "connection.h"
#include "tidewell/storage/path_text.h"

namespace tidewell::storage {

namespace fs = std::filesystem;

namespace {

Result<sql::Database> open_short_lived(const fs::path& data_root) {
  // The library's defaults: read-write, the file created when missing.
  TW_ASSIGN_OR_RETURN(sql::Database db, sql::Database::open(data_root / kMetadataFileName));
  TW_RETURN_IF_ERROR(db.set_busy_timeout(kShortLivedBusyTimeout));
  return db;
}

Result<VersionSummary> read_summary(sql::Database& db, const Uuid& version_id) {
  TW_ASSIGN_OR_RETURN(
      auto stmt,
      db.prepare(
          "SELECT path, file_size, is_deleted, permission_bits FROM versions WHERE id = ?1"));
  TW_RETURN_IF_ERROR(stmt.bind_text(1, version_id.to_string()));
  TW_ASSIGN_OR_RETURN(const bool found, stmt.step());
  if (!found) return fail_message("query returned no rows");
  VersionSummary summary;
  TW_ASSIGN_OR_RETURN(const std::string path, stmt.column_text(0));
  summary.path = path_from_store_text(path);
  TW_ASSIGN_OR_RETURN(summary.file_size, stmt.column_u64(1));
  TW_ASSIGN_OR_RETURN(const int64_t deleted, stmt.column_int(2));
  summary.is_deleted = deleted != 0;
  TW_ASSIGN_OR_RETURN(const auto bits, stmt.column_optional_int(3));
  if (bits) summary.permission_bits = static_cast<uint32_t>(*bits & 07777);
  return summary;
}

}  // namespace

Result<std::vector<TrackedFileFacts>> query_tracked_files(const fs::path& data_root,
                                                          bool deleted_only) {
  TW_ASSIGN_OR_RETURN(sql::Database db, open_short_lived(data_root));
  // Each file's row keeps the summary of its versions (kept by the schema's
  // triggers), so the list reads one row per file. Sorting here costs less than
  // SQLite's sorter, which carries every row's whole record.
  std::string sql =
      "SELECT id, current_path, deleted, version_count, latest_captured_at, latest_size "
      "FROM logical_files";
  if (deleted_only) sql += " WHERE deleted = 1";
  TW_ASSIGN_OR_RETURN(auto stmt, db.prepare(sql));
  std::vector<TrackedFileFacts> rows;
  for (;;) {
    TW_ASSIGN_OR_RETURN(const bool row, stmt.step());
    if (!row) break;
    TrackedFileFacts facts;
    TW_ASSIGN_OR_RETURN(const std::string path, stmt.column_text(1));
    facts.current_path = path_from_store_text(path);
    TW_ASSIGN_OR_RETURN(const int64_t deleted, stmt.column_int(2));
    facts.deleted = deleted != 0;
    TW_ASSIGN_OR_RETURN(facts.logical_file_id, stmt.column_text(0));
    TW_ASSIGN_OR_RETURN(facts.version_count, stmt.column_u64(3));
    TW_ASSIGN_OR_RETURN(facts.latest_captured_at, stmt.column_optional_text(4));
    // file_size is NOT NULL, so the largest is null exactly when there are no
    // version rows.
    if (facts.version_count != 0) {
      TW_ASSIGN_OR_RETURN(facts.latest_size, stmt.column_u64(5));
    }
    rows.push_back(std::move(facts));
  }
  // Newest capture first (the store's time text sorts as time does); files
  // without versions last.
  std::sort(rows.begin(), rows.end(), [](const TrackedFileFacts& a, const TrackedFileFacts& b) {
    if (!a.latest_captured_at || !b.latest_captured_at) {
      return a.latest_captured_at.has_value() && !b.latest_captured_at.has_value();
    }
    return *a.latest_captured_at > *b.latest_captured_at;
  });
  return rows;
}

Result<VersionSummary> read_version_summary(Store& store, const Uuid& version_id) {
  auto connection = store.read();
  return read_summary(connection->db, version_id);
}

}  // namespace tidewell::storage
