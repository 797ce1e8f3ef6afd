#include "tidewell/storage/renames.h"

#include <chrono>
#include <optional>
#include <string>

#include "connection.h"
#include "connection_lookups.h"
#include "tidewell/common/time.h"
#include "tidewell/storage/path_text.h"
#include "tidewell/storage/paths.h"
#include "version_time.h"

namespace tidewell::storage {

namespace fs = std::filesystem;

namespace {

Result<std::string> normalized_text(const fs::path& path) {
  TW_ASSIGN_OR_RETURN(const fs::path normalized, normalize_path(path));
  return path_to_store_text(normalized);
}

// Both transactions below read before they write. A deferred one would take the
// write lock only at its first write, and SQLite refuses that upgrade at once,
// without waiting, when another connection writes meanwhile; immediate ones wait
// for the lock at their start.
Result<bool> rename_locked(Connection& connection, const std::string& old_text,
                           const std::string& new_text) {
  TW_ASSIGN_OR_RETURN(auto tx, sql::Transaction::begin(connection.db, "BEGIN IMMEDIATE"));
  TW_ASSIGN_OR_RETURN(const auto target, find_logical_file_by_path(connection, new_text));
  std::optional<std::string> source;
  if (target) {
    // With folded letter case the target lookup also finds the file being
    // renamed when only the case of its name changes (Report.txt to report.txt):
    // that is the file itself, not a second file in the way.
    TW_ASSIGN_OR_RETURN(source, find_logical_file_by_path(connection, old_text));
    if (source != target) {
      return fail_condition(
          Condition::kRenameTargetTracked,
          "rename target is already tracked: " + path_display(path_from_store_text(new_text)));
    }
  } else {
    TW_ASSIGN_OR_RETURN(source, find_logical_file_by_path(connection, old_text));
    if (!source) {
      TW_RETURN_IF_ERROR(tx.commit());
      return false;
    }
  }
  TW_ASSIGN_OR_RETURN(
      auto update, connection.db.cached("UPDATE logical_files SET current_path = ?1, deleted = 0 "
                                        "WHERE id = ?2"));
  TW_RETURN_IF_ERROR(update->bind_text(1, new_text));
  TW_RETURN_IF_ERROR(update->bind_text(2, *source));
  TW_RETURN_IF_ERROR(update->run());
  const bool moved = connection.db.changes() > 0;
  TW_RETURN_IF_ERROR(tx.commit());
  return moved;
}

struct NewestVersion {
  std::string file_id;
  std::string file_hash;
  uint64_t file_size = 0;
  std::string captured_at;
  bool deleted = false;
};

Result<std::optional<NewestVersion>> read_newest_version(Connection& connection,
                                                         const std::string& file_id) {
  TW_ASSIGN_OR_RETURN(
      auto stmt,
      connection.db.cached("SELECT lf.id, v.file_hash, v.file_size, lf.deleted, v.captured_at "
                           "FROM logical_files lf JOIN versions v ON v.logical_file_id = lf.id "
                           "WHERE lf.id = ?1 ORDER BY v.captured_at DESC, v.id DESC LIMIT 1"));
  TW_RETURN_IF_ERROR(stmt->bind_text(1, file_id));
  TW_ASSIGN_OR_RETURN(const bool found, stmt->step());
  if (!found) return std::optional<NewestVersion>();
  NewestVersion newest;
  TW_ASSIGN_OR_RETURN(newest.file_id, stmt->column_text(0));
  TW_ASSIGN_OR_RETURN(newest.file_hash, stmt->column_text(1));
  TW_ASSIGN_OR_RETURN(newest.file_size, stmt->column_u64(2));
  TW_ASSIGN_OR_RETURN(const int64_t deleted, stmt->column_int(3));
  newest.deleted = deleted != 0;
  TW_ASSIGN_OR_RETURN(newest.captured_at, stmt->column_text(4));
  return std::optional<NewestVersion>(std::move(newest));
}

// The marker must be the file's newest version, or a capture that committed
// while this call waited for the lock (or a clock stepped back) would leave a
// ghost whose newest version has content, and a capture of that same content
// would then record nothing and never revive it.
Result<UtcTime> marker_time(UtcTime now, const NewestVersion& newest) {
  return time_after_newest(now, newest.captured_at);
}

Result<bool> mark_locked(Connection& connection, const std::string& path_text, UtcTime now) {
  TW_ASSIGN_OR_RETURN(auto tx, sql::Transaction::begin(connection.db, "BEGIN IMMEDIATE"));
  TW_ASSIGN_OR_RETURN(const auto file_id, find_logical_file_by_path(connection, path_text));
  std::optional<NewestVersion> newest;
  if (file_id) {
    TW_ASSIGN_OR_RETURN(newest, read_newest_version(connection, *file_id));
  }
  if (!newest || newest->deleted) {
    TW_RETURN_IF_ERROR(tx.commit());
    return false;
  }
  TW_ASSIGN_OR_RETURN(const UtcTime captured_at, marker_time(now, *newest));
  {
    TW_ASSIGN_OR_RETURN(
        auto insert, connection.db.cached(
                         "INSERT INTO versions(id, logical_file_id, path, file_hash, "
                         "file_size, captured_at, is_deleted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1)"));
    TW_RETURN_IF_ERROR(insert->bind_text(1, Uuid::random_v4().to_string()));
    TW_RETURN_IF_ERROR(insert->bind_text(2, newest->file_id));
    TW_RETURN_IF_ERROR(insert->bind_text(3, path_text));
    TW_RETURN_IF_ERROR(insert->bind_text(4, newest->file_hash));
    TW_RETURN_IF_ERROR(insert->bind_u64(5, newest->file_size));
    TW_RETURN_IF_ERROR(insert->bind_text(6, format_rfc3339(captured_at)));
    TW_RETURN_IF_ERROR(insert->run());
  }
  {
    TW_ASSIGN_OR_RETURN(auto update,
                        connection.db.cached("UPDATE logical_files SET deleted = 1 WHERE id = ?1"));
    TW_RETURN_IF_ERROR(update->bind_text(1, newest->file_id));
    TW_RETURN_IF_ERROR(update->run());
  }
  TW_RETURN_IF_ERROR(tx.commit());
  return true;
}

}  // namespace

Result<bool> rename_tracked_file(Store& store, const fs::path& old_path, const fs::path& new_path) {
  TW_ASSIGN_OR_RETURN(const std::string old_text, normalized_text(old_path));
  TW_ASSIGN_OR_RETURN(const std::string new_text, normalized_text(new_path));
  if (old_text == new_text) return false;
  auto connection = store.lock();
  return rename_locked(*connection, old_text, new_text);
}

Result<bool> record_deletion_marker(Store& store, const fs::path& path) {
  TW_ASSIGN_OR_RETURN(const std::string path_text, normalized_text(path));
  const UtcTime now = utc_now();
  auto connection = store.lock();
  return mark_locked(*connection, path_text, now);
}

}  // namespace tidewell::storage
