#include "folder_changes.h"

#include <utility>
#include <vector>

#include "event_intake.h"
#include "file_errors.h"
#include "retry_policy.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/walker.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/paths.h"
#include "tidewell/storage/renames.h"
#include "walk_ignore.h"
#include "work_map.h"

namespace tidewell::engine {

namespace {

bool strictly_below(const fs::path& path, const fs::path& folder) {
  return path_starts_with(path, folder) && !path_components_equal(path, folder);
}

bool is_missing(const fs::path& path) {
  Result<platform::FileMetadata> metadata = platform::lstat_path(path);
  return !metadata && is_not_found_error(metadata.error());
}

// Whether a pending change will look at the path anyway: it has an entry of
// its own, or a pending rename moves it on.
bool pending_at(const WorkMap& map, const fs::path& path) {
  if (map.contains(path)) return true;
  for (const auto& [key, item] : map) {
    if (item.change.kind == ChangeKind::kRenamed && item.change.from == path) return true;
  }
  return false;
}

}  // namespace

Status move_folder_histories(WorkerState& state, const fs::path& from, const fs::path& to,
                             EngineInstant now) {
  storage::Store& store = *state.capture_policy.store;
  TW_ASSIGN_OR_RETURN(const std::vector<fs::path> tracked,
                      storage::list_live_paths_below(store, from));
  TW_ASSIGN_OR_RETURN(const fs::path old_folder, storage::normalize_path(from));
  TW_ASSIGN_OR_RETURN(const fs::path new_folder, storage::normalize_path(to));

  std::vector<fs::path> moved;
  for (const fs::path& old_path : tracked) {
    fs::path new_path = new_folder / old_path.lexically_relative(old_folder);
    Result<bool> renamed = storage::rename_tracked_file(store, old_path, new_path);
    if (!renamed) {
      if (!is_tracked_target_refusal(renamed.error())) return fail(std::move(renamed).error());
      // A file deleted at the new path earlier left its history there: the
      // file that arrived continues it (the walk below queues it), and the
      // history it brought ends here.
      TW_RETURN_IF_ERROR(storage::record_deletion_marker(store, old_path));
      continue;
    }
    if (*renamed) moved.push_back(std::move(new_path));
  }

  // The store now tracks these files below the new name, and so must the
  // renames still waiting to be recorded.
  for (auto& [key, item] : state.work_map) {
    Change& change = item.change;
    if (change.kind != ChangeKind::kRenamed || !strictly_below(change.from, from)) continue;
    change.from = to / change.from.lexically_relative(from);
  }

  // A file deleted from the folder just before or after its move would stay
  // live at its new path, since its removal named the other one.
  for (const fs::path& path : moved) {
    if (is_missing(path) && !pending_at(state.work_map, path)) {
      merge_work_item(state.work_map, Change::removed(path), now);
    }
  }

  queue_files_below(state, to, now);
  return {};
}

Status mark_missing_below(const WorkerState& state, const fs::path& folder) {
  storage::Store& store = *state.capture_policy.store;
  TW_ASSIGN_OR_RETURN(const std::vector<fs::path> tracked,
                      storage::list_live_paths_below(store, folder));
  for (const fs::path& path : tracked) {
    if (!is_missing(path)) continue;
    TW_RETURN_IF_ERROR(storage::record_deletion_marker(store, path));
  }
  return {};
}

void queue_files_below(WorkerState& state, const fs::path& folder, EngineInstant now) {
  std::vector<fs::path> files;
  WalkIgnore walk_ignore(state.ignore_policy, folder);
  Status walked = platform::walk_tree(folder, [&](const platform::WalkEntry& entry) {
    if (entry.type == platform::FileType::kSymlink || walk_ignore.ignored(entry)) {
      return platform::WalkAction::kSkip;
    }
    if (!entry.error && entry.type != platform::FileType::kDirectory) files.push_back(entry.path());
    return platform::WalkAction::kContinue;
  });
  // What was found is queued all the same; the rest waits for its own events
  // or a rescan.
  if (!walked) {
    state.log.warning("Time Engine could not walk the new folder " + path_text(folder) + ": " +
                      walked.error().chain());
  }
  for (fs::path& path : files) admit_change(state, Change::modified(std::move(path)), now);
}

}  // namespace tidewell::engine
