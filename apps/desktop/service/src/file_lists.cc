#include "tidewell/service/file_lists.h"

#include "tidewell/common/path_bytes.h"
#include "tidewell/engine/ignore_policy.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/paths.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/paths.h"

namespace tidewell::service {

namespace fs = std::filesystem;

namespace {

bool under_any(const fs::path& path, const std::vector<fs::path>& roots) {
  for (const fs::path& root : roots) {
    if (is_under_protected_root(path, root)) return true;
  }
  return false;
}

}  // namespace

std::string path_compare_key(const fs::path& path, bool fold_case) {
  std::string key = engine::path_text(path);
  if (fold_case) key = engine::lower_case_text(key);
  return platform::plain_form_text(key);
}

bool is_under_protected_root(const fs::path& path, const fs::path& root, bool fold_case) {
  const fs::path path_key = path_from_bytes(path_compare_key(path, fold_case));
  const fs::path root_key = path_from_bytes(path_compare_key(root, fold_case));
  return engine::path_components_equal(path_key, root_key) ||
         engine::path_starts_with(path_key, root_key);
}

bool currently_protected(const storage::TrackedFileFacts& facts, const AppSettings& settings,
                         const fs::path& data_root) {
  if (facts.deleted || !settings.onboarding_complete) return false;
  const fs::path& path = facts.current_path;
  if (!under_any(path, settings.protected_roots)) return false;
  if (is_under_protected_root(path, data_root)) return false;
  if (under_any(path, settings.exclusions)) return false;
  static const engine::IgnorePolicy kDefaultPolicy = engine::default_ignore_policy();
  return !engine::is_ignored(kDefaultPolicy, path);
}

TrackedFileRow read_tracked_file_row(const storage::TrackedFileFacts& facts,
                                     const AppSettings& settings, const fs::path& data_root) {
  TrackedFileRow row;
  row.logical_file_id = facts.logical_file_id;
  // The page receives text; the verdict below reads the stored bytes themselves.
  row.current_path = engine::path_text(facts.current_path);
  row.deleted = facts.deleted;
  row.currently_protected = currently_protected(facts, settings, data_root);
  row.version_count = facts.version_count;
  row.latest_captured_at = facts.latest_captured_at;
  row.latest_size = facts.latest_size;
  return row;
}

Result<std::vector<TrackedFileRow>> query_tracked_file_rows(const fs::path& data_root,
                                                            bool deleted_only,
                                                            const AppSettings& settings) {
  TW_ASSIGN_OR_RETURN(const std::vector<storage::TrackedFileFacts> facts,
                      storage::query_tracked_files(data_root, deleted_only));
  std::vector<TrackedFileRow> rows;
  rows.reserve(facts.size());
  for (const storage::TrackedFileFacts& one : facts) {
    rows.push_back(read_tracked_file_row(one, settings, data_root));
  }
  return rows;
}

std::vector<VersionRow> version_rows_from_records(std::span<const storage::VersionRecord> records) {
  std::vector<VersionRow> rows;
  rows.reserve(records.size());
  for (const storage::VersionRecord& record : records) {
    VersionRow row;
    row.version_id = record.id.to_string();
    row.logical_file_id = record.logical_file_id.to_string();
    row.path = storage::path_display(record.path);
    row.file_size = record.file_size;
    row.captured_at = format_rfc3339(record.captured_at);
    if (record.modified_at) row.modified_at = format_rfc3339(*record.modified_at);
    row.is_deleted = record.is_deleted;
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<TrackedFileRow>> list_tracked_files(AppState& state) {
  return query_tracked_file_rows(state.data_root, false, state.settings.current());
}

Result<std::vector<TrackedFileRow>> list_deleted_files(AppState& state) {
  return query_tracked_file_rows(state.data_root, true, state.settings.current());
}

Result<std::vector<VersionRow>> version_history(AppState& state, std::string_view path) {
  TW_RETURN_IF_ERROR(require_path_text(path, "path"));
  TW_ASSIGN_OR_RETURN(const std::vector<storage::VersionRecord> records,
                      storage::list_versions_at_path(*state.store, path_from_bytes(path)));
  return version_rows_from_records(records);
}

}  // namespace tidewell::service
