/*
 * Builds the rows and totals that show tracked files, deleted files and the versions at a path.
 * Storage queries supply plain facts; the settings and the data root then decide for each file
 * whether it is protected now, and the row builder turns the facts into text. The summary puts a
 * token in front of that work: made from the process, the store's change count and the settings
 * that verdicts depend on, it lets an unchanged question end before the file query runs.
 */
#include "tidewell/service/file_lists.h"

#include <memory>

#include "protection_verdicts.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/common/uuid.h"
#include "tidewell/engine/ignore_policy.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/paths.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/paths.h"
#include "tidewell/storage/stats.h"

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

// Folding comes before the plain form is taken, so both sides of a comparison must come through
// here with the same fold_case. The result is for comparing; with folding on it no longer spells
// the path as stored.
std::string path_compare_key(const fs::path& path, bool fold_case) {
  std::string key = engine::path_text(path);
  if (fold_case) key = engine::lower_case_text(key);
  return platform::plain_form_text(key);
}

// The root counts as being under itself. Both keys are turned back into paths, so the engine's
// path comparisons work on the normalized spelling rather than on the paths as given.
bool is_under_protected_root(const fs::path& path, const fs::path& root, bool fold_case) {
  const fs::path path_key = path_from_bytes(path_compare_key(path, fold_case));
  const fs::path root_key = path_from_bytes(path_compare_key(root, fold_case));
  return engine::path_components_equal(path_key, root_key) ||
         engine::path_starts_with(path_key, root_key);
}

// The checks run as a chain where any refusal is final: a file under a protected root is still
// unprotected if it also lies under the data root, under an exclusion, or matches the default
// ignore policy. With no protected roots the answer is false.
bool currently_protected(const storage::TrackedFileFacts& facts, const AppSettings& settings,
                         const fs::path& data_root) {
  if (facts.deleted || !settings.onboarding_complete) return false;
  const fs::path& path = facts.current_path;
  if (!under_any(path, settings.protected_roots)) return false;
  if (is_under_protected_root(path, data_root)) return false;
  if (under_any(path, settings.exclusions)) return false;
  // Built on the first call that gets this far and then shared; C++ makes that first
  // initialization safe between threads.
  static const engine::IgnorePolicy kDefaultPolicy = engine::default_ignore_policy();
  return !engine::is_ignored(kDefaultPolicy, path);
}

namespace {

// The page receives text; the verdict was read from the stored bytes themselves.
TrackedFileRow tracked_file_row(storage::TrackedFileFacts&& facts, bool currently_protected) {
  TrackedFileRow row;
  row.logical_file_id = std::move(facts.logical_file_id);
  row.current_path = engine::path_text(facts.current_path);
  row.deleted = facts.deleted;
  row.currently_protected = currently_protected;
  row.version_count = facts.version_count;
  row.latest_captured_at = std::move(facts.latest_captured_at);
  row.latest_size = facts.latest_size;
  return row;
}

}  // namespace

TrackedFileRow read_tracked_file_row(const storage::TrackedFileFacts& facts,
                                     const AppSettings& settings, const fs::path& data_root) {
  // The row builder moves strings out of its argument, so it gets a copy here and the caller's
  // facts stay intact.
  return tracked_file_row(storage::TrackedFileFacts(facts),
                          currently_protected(facts, settings, data_root));
}

Result<std::vector<TrackedFileRow>> query_tracked_file_rows(const fs::path& data_root,
                                                            bool deleted_only,
                                                            const AppSettings& settings) {
  TW_ASSIGN_OR_RETURN(std::vector<storage::TrackedFileFacts> facts,
                      storage::query_tracked_files(data_root, deleted_only));
  ProtectionVerdicts verdicts(settings, data_root);
  std::vector<TrackedFileRow> rows;
  rows.reserve(facts.size());
  for (storage::TrackedFileFacts& one : facts) {
    // The verdict must be taken before the next line, which moves the path and the strings out of
    // this element.
    const bool protected_now = verdicts.currently_protected(one);
    rows.push_back(tracked_file_row(std::move(one), protected_now));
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
    // A version without a recorded modification time leaves the field unset instead of showing a
    // made-up time.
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

namespace {

// Tokens of an earlier run of the program never match: the store's count
// starts again with every process.
const std::string& process_epoch() {
  static const std::string kEpoch = Uuid::random_v4().to_string().substr(0, 8);
  return kEpoch;
}

// What the protection verdicts read of the settings, as one number.
size_t verdict_settings_hash(const AppSettings& settings) {
  std::string text(settings.onboarding_complete ? "1" : "0");
  for (const auto* paths : {&settings.protected_roots, &settings.exclusions}) {
    for (const fs::path& path : *paths) {
      const std::string bytes = path_bytes(path);
      // The length prefix keeps different lists apart: "ab", "c" becomes "2:ab1:c" while "a", "bc"
      // becomes "1:a2:bc". The ";" after each list does the same for a folder that moves from the
      // roots to the exclusions.
      text += std::to_string(bytes.size()) + ":" + bytes;
    }
    text += ";";
  }
  return std::hash<std::string>{}(text);
}

}  // namespace

Result<TrackedFilesSummary> summarize_tracked_files(AppState& state, size_t newest,
                                                    std::optional<std::string_view> since) {
  const AppSettings settings = state.settings.current();
  // Read before the list: a change committed meanwhile shows in the list and
  // moves the count, so the next question builds the summary again.
  TW_ASSIGN_OR_RETURN(const uint64_t changes, storage::store_change_count(*state.store));
  TrackedFilesSummary summary;
  // Three parts joined by "-": a restart, a committed change or an edit to the roots, exclusions
  // or onboarding flag each gives another token. Settings outside the hash leave it as it was.
  summary.change_token = process_epoch() + "-" + std::to_string(changes) + "-" +
                         std::to_string(verdict_settings_hash(settings));
  // This answer carries the token and the flag but no totals, so the asker has to keep the figures
  // it already holds.
  if (since && *since == summary.change_token) {
    summary.unchanged = true;
    return summary;
  }
  // A page opened anew (or another window) asks without a token: the summary
  // kept from the last question serves while its token holds.
  const std::shared_ptr<const TrackedFilesSummary> kept = state.tracked_summary.get();
  // The token says nothing about how many rows were asked for, so a summary kept for 5 rows must
  // not answer a question for 20.
  if (kept && kept->change_token == summary.change_token && kept->newest_asked == newest) {
    return *kept;
  }
  TW_ASSIGN_OR_RETURN(std::vector<storage::TrackedFileFacts> facts,
                      storage::query_tracked_files(state.data_root, false));
  ProtectionVerdicts verdicts(settings, state.data_root);
  for (storage::TrackedFileFacts& one : facts) {
    if (one.deleted || !verdicts.currently_protected(one)) continue;
    ++summary.protected_files;
    summary.recovery_points += one.version_count;
    // Totals go on counting after the list is full; only the rows stop. They are the first
    // protected files in the order the query gave. The version count above is read before this
    // move empties the element.
    if (summary.newest.size() < newest)
      summary.newest.push_back(tracked_file_row(std::move(one), true));
  }
  summary.newest_asked = newest;
  // The one it replaces is dropped here, after the lock is released.
  const auto replaced =
      state.tracked_summary.exchange(std::make_shared<const TrackedFilesSummary>(summary));
  return summary;
}

Result<std::vector<VersionRow>> version_history(AppState& state, std::string_view path) {
  TW_RETURN_IF_ERROR(require_path_text(path, "path"));
  TW_ASSIGN_OR_RETURN(const std::vector<storage::VersionRecord> records,
                      storage::list_versions_at_path(*state.store, path_from_bytes(path)));
  return version_rows_from_records(records);
}

}  // namespace tidewell::service
