// The tracked-file and deleted-file lists and one file's version history, as
// the page receives them. The lists read the database through a short-lived
// connection of their own (they never wait for the store's connection lock);
// the history reads through the store's reader connection in one hold.
// Each command takes no application-state lock but `settings`, to copy it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/platform/paths.h"
#include "tidewell/service/app_state.h"
#include "tidewell/service/settings.h"
#include "tidewell/storage/file_lists.h"
#include "tidewell/storage/records.h"

namespace tidewell::service {

struct TrackedFileRow {
  std::string logical_file_id;
  std::string current_path;
  bool deleted = false;
  bool currently_protected = false;
  uint64_t version_count = 0;
  std::optional<std::string> latest_captured_at;
  std::optional<uint64_t> latest_size;  // the largest size of any version row

  friend bool operator==(const TrackedFileRow&, const TrackedFileRow&) = default;
};

struct VersionRow {
  std::string version_id;
  std::string logical_file_id;
  std::string path;  // bytes that are not UTF-8 shown as U+FFFD
  uint64_t file_size = 0;
  std::string captured_at;
  std::optional<std::string> modified_at;
  bool is_deleted = false;

  friend bool operator==(const VersionRow&, const VersionRow&) = default;
};

// What the Overview shows of the tracked files: the files that are not deleted
// and are under protection, counted, their versions summed (recovery points),
// and the first `newest` of them in list order (latest capture first).
// change_token names the store's state and the settings it was built from;
// asked with that token while neither has moved, the summary is `unchanged`
// and holds nothing else, so that a page that asks every few seconds costs
// the service next to nothing while nothing happens.
struct TrackedFilesSummary {
  std::string change_token;
  bool unchanged = false;
  uint64_t protected_files = 0;
  uint64_t recovery_points = 0;
  std::vector<TrackedFileRow> newest;
  size_t newest_asked = 0;  // how many newest rows were asked for (none when unchanged)

  friend bool operator==(const TrackedFilesSummary&, const TrackedFilesSummary&) = default;
};

// The path as text, lower-cased with the full Unicode mapping where the
// platform folds letter case (exact otherwise), without a verbatim prefix.
std::string path_compare_key(const std::filesystem::path& path,
                             bool fold_case = platform::paths_fold_case());

// path equals root or lies below it, component by component, by compare key.
bool is_under_protected_root(const std::filesystem::path& path, const std::filesystem::path& root,
                             bool fold_case = platform::paths_fold_case());

// Whether the file at current_path is under protection by these settings.
bool currently_protected(const storage::TrackedFileFacts& facts, const AppSettings& settings,
                         const std::filesystem::path& data_root);

TrackedFileRow read_tracked_file_row(const storage::TrackedFileFacts& facts,
                                     const AppSettings& settings,
                                     const std::filesystem::path& data_root);

Result<std::vector<TrackedFileRow>> query_tracked_file_rows(const std::filesystem::path& data_root,
                                                            bool deleted_only,
                                                            const AppSettings& settings);

std::vector<VersionRow> version_rows_from_records(std::span<const storage::VersionRecord> records);

// The commands.
Result<std::vector<TrackedFileRow>> list_tracked_files(AppState& state);
Result<std::vector<TrackedFileRow>> list_deleted_files(AppState& state);
// The summary above; since is the change token of an earlier answer, if any.
Result<TrackedFilesSummary> summarize_tracked_files(AppState& state, size_t newest,
                                                    std::optional<std::string_view> since);
// Every version of the file tracked at path, or whose newest version was
// recorded under it; empty when none is.
Result<std::vector<VersionRow>> version_history(AppState& state, std::string_view path);

}  // namespace tidewell::service
