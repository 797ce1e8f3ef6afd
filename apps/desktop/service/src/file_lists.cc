#include "tidewell/service/file_lists.h"

#include <nlohmann/json.hpp>

#include "tidewell/common/path_bytes.h"
#include "tidewell/engine/ignore_policy.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/path_text.h"
#include "tidewell/storage/paths.h"

namespace tidewell::service {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool under_any(const fs::path& path, const std::vector<fs::path>& roots) {
  for (const fs::path& root : roots) {
    if (is_under_protected_root(path, root)) return true;
  }
  return false;
}

}  // namespace

nlohmann::ordered_json tracked_file_row_json(const TrackedFileRow& row) {
  nlohmann::ordered_json json;
  json["logical_file_id"] = row.logical_file_id;
  json["current_path"] = row.current_path;
  json["deleted"] = row.deleted;
  json["currently_protected"] = row.currently_protected;
  json["version_count"] = row.version_count;
  json["latest_captured_at"] = optional_json(row.latest_captured_at);
  json["latest_size"] = optional_json(row.latest_size);
  return json;
}

nlohmann::ordered_json version_row_json(const VersionRow& row) {
  nlohmann::ordered_json json;
  json["version_id"] = row.version_id;
  json["logical_file_id"] = row.logical_file_id;
  json["path"] = row.path;
  json["file_size"] = row.file_size;
  json["captured_at"] = row.captured_at;
  json["modified_at"] = optional_json(row.modified_at);
  json["is_deleted"] = row.is_deleted;
  return json;
}

std::string path_compare_key(const fs::path& path, bool fold_case) {
  std::string key = engine::path_text(path);
  if (fold_case) key = engine::lower_case_text(key);
  // Verbatim prefixes, in whatever letter case they were written.
  if (starts_with_ignoring_ascii_case(key, "\\\\?\\unc\\")) return "\\\\" + key.substr(8);
  if (key.starts_with("\\\\?\\")) return key.substr(4);
  return key;
}

bool is_under_protected_root(const fs::path& path, const fs::path& root, bool fold_case) {
  const fs::path path_key(path_compare_key(path, fold_case));
  const fs::path root_key(path_compare_key(root, fold_case));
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
  return query_tracked_file_rows(state.data_root, false, state.settings->get());
}

Result<std::vector<TrackedFileRow>> list_deleted_files(AppState& state) {
  return query_tracked_file_rows(state.data_root, true, state.settings->get());
}

Result<std::vector<VersionRow>> version_history(AppState& state, std::string_view path) {
  TW_ASSIGN_OR_RETURN(const fs::path normalized, storage::normalize_path(fs::path(path)));
  const std::string text = storage::path_to_store_text(normalized);
  std::vector<storage::VersionRecord> records;
  {
    // The reader connection: a history shows what is committed and never waits
    // for a capture in progress.
    auto connection = state.store->read();
    TW_ASSIGN_OR_RETURN(auto file_id, storage::find_logical_file_by_path(*connection, text));
    if (!file_id) {
      TW_ASSIGN_OR_RETURN(file_id, storage::find_logical_file_by_version_path(*connection, text));
    }
    // The page names a file whose name is not UTF-8 by the text it was shown.
    const std::string normalized_bytes = path_bytes(normalized);
    if (!file_id && normalized_bytes.find(kReplacementCharacter) != std::string::npos) {
      TW_ASSIGN_OR_RETURN(file_id,
                          storage::find_logical_file_by_shown_path(*connection, normalized_bytes));
    }
    if (!file_id) return std::vector<VersionRow>();
    TW_ASSIGN_OR_RETURN(records, storage::list_file_versions(*connection, *file_id));
  }
  return version_rows_from_records(records);
}

}  // namespace tidewell::service
