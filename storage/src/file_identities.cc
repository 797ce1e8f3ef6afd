#include "tidewell/storage/file_identities.h"

#include "connection.h"

namespace tidewell::storage {

namespace {

// The newest version by the order of list_file_versions, through the file-time
// index, for the logical files the WHERE clause that follows selects.
constexpr const char* kIdentityRows =
    "SELECT lf.current_path, v.file_size, v.modified_at, v.inode, v.status_changed_ns, "
    "v.captured_at "
    "FROM logical_files lf JOIN versions v ON v.id = (SELECT id FROM versions "
    "WHERE logical_file_id = lf.id ORDER BY captured_at DESC, id DESC LIMIT 1) "
    "WHERE lf.deleted = 0 AND v.is_deleted = 0 AND v.modified_at IS NOT NULL "
    "AND v.inode IS NOT NULL AND v.status_changed_ns IS NOT NULL";

// The same columns for every live file, the identity's NULL where the newest
// version recorded none (or is a deletion marker), in list_live_paths' order.
constexpr const char* kLiveFileRows =
    "SELECT lf.current_path, v.file_size, v.modified_at, v.inode, v.status_changed_ns, "
    "v.captured_at, v.is_deleted = 0 AND v.modified_at IS NOT NULL AND v.inode IS NOT NULL "
    "AND v.status_changed_ns IS NOT NULL "
    "FROM logical_files lf LEFT JOIN versions v ON v.id = (SELECT id FROM versions "
    "WHERE logical_file_id = lf.id ORDER BY captured_at DESC, id DESC LIMIT 1) "
    "WHERE lf.deleted = 0 ORDER BY lf.current_path ASC, lf.id ASC";

// Columns 1 to 5 of kIdentityRows.
Result<FileIdentity> read_identity(const sql::Statement& row) {
  FileIdentity identity;
  TW_ASSIGN_OR_RETURN(identity.size, row.column_u64(1));
  TW_ASSIGN_OR_RETURN(const std::string modified, row.column_text(2));
  TW_ASSIGN_OR_RETURN(identity.modified, parse_rfc3339(modified));
  TW_ASSIGN_OR_RETURN(const int64_t inode, row.column_int(3));
  // Stored as the same 64 bits: SQLite integers are signed.
  identity.inode = static_cast<uint64_t>(inode);
  TW_ASSIGN_OR_RETURN(identity.status_changed_ns, row.column_int(4));
  TW_ASSIGN_OR_RETURN(const std::string captured, row.column_text(5));
  TW_ASSIGN_OR_RETURN(identity.captured_at, parse_rfc3339(captured));
  return identity;
}

}  // namespace

Result<std::vector<LiveFile>> live_files_with_identities(Store& store,
                                                         const std::function<bool()>& abandon) {
  // Rows between two questions: a few hundred microseconds of stepping.
  constexpr size_t kRowsPerQuestion = 256;
  auto connection = store.read();
  TW_ASSIGN_OR_RETURN(auto stmt, connection->db.prepare(kLiveFileRows));
  std::vector<LiveFile> files;
  for (;;) {
    if (abandon && files.size() % kRowsPerQuestion == 0 && abandon()) {
      return fail(Error::message("live file listing abandoned"));
    }
    TW_ASSIGN_OR_RETURN(const bool row, stmt.step());
    if (!row) break;
    LiveFile file;
    TW_ASSIGN_OR_RETURN(file.path_text, stmt.column_text(0));
    // NULL when the file has no version at all.
    TW_ASSIGN_OR_RETURN(const std::optional<int64_t> has_identity, stmt.column_optional_int(6));
    if (has_identity.value_or(0) != 0) {
      TW_ASSIGN_OR_RETURN(file.identity, read_identity(stmt));
    }
    files.push_back(std::move(file));
  }
  return files;
}

Result<std::optional<FileIdentity>> newest_file_identity(Store& store, std::string_view path_text) {
  auto connection = store.read();
  TW_ASSIGN_OR_RETURN(
      auto stmt, connection->db.cached(std::string(kIdentityRows) + " AND lf.current_path = ?1"));
  TW_RETURN_IF_ERROR(stmt->bind_text(1, path_text));
  TW_ASSIGN_OR_RETURN(const bool row, stmt->step());
  if (!row) return std::optional<FileIdentity>();
  TW_ASSIGN_OR_RETURN(const FileIdentity identity, read_identity(*stmt));
  return std::optional<FileIdentity>(identity);
}

bool identity_matches(const FileIdentity& identity, const platform::FileMetadata& metadata) {
  const int64_t captured_ns = identity.captured_at.time_since_epoch().count();
  int64_t trusted_before = 0;
  if (__builtin_sub_overflow(captured_ns, kTrustedIdentityAge.count(), &trusted_before) ||
      identity.status_changed_ns > trusted_before) {
    return false;
  }
  return metadata.type == platform::FileType::kRegular && metadata.size == identity.size &&
         metadata.modified == identity.modified && metadata.inode == identity.inode &&
         metadata.status_changed_ns == identity.status_changed_ns;
}

}  // namespace tidewell::storage
