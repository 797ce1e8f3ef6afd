#include "event_intake.h"

#include "folder_changes.h"
#include "ignore_rules.h"
#include "root_availability.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/platform/file.h"
#include "work_map.h"

namespace tidewell::engine {

namespace {

using platform::WatchEventKind;

void admit_all(WorkerState& state, std::vector<Change> changes, EngineInstant now) {
  for (auto& change : changes) admit_change(state, std::move(change), now);
}

}  // namespace

std::vector<Change> changes_from_event(const platform::WatchEvent& event) {
  switch (event.kind) {
    case WatchEventKind::kCreated:
      return created_changes(event.paths);
    case WatchEventKind::kRemoved:
      return removed_changes(event.paths);
    case WatchEventKind::kRenameBoth:
      if (event.paths.size() >= 2) return {Change::renamed(event.paths[0], event.paths[1])};
      return modified_changes(event.paths);
    case WatchEventKind::kModified:
    case WatchEventKind::kRenameAny:
      return modified_changes(event.paths);
    case WatchEventKind::kRenameFrom:
    case WatchEventKind::kRenameTo:
    case WatchEventKind::kAccess:
    case WatchEventKind::kOther:
      return {};
  }
  return {};
}

void ingest_watch_event(WorkerState& state, const platform::WatchEvent& event, EngineInstant now) {
  admit_all(state, take_settled_changes(state.pending_renames, now, false), now);

  switch (event.kind) {
    case WatchEventKind::kRenameFrom:
      for (const auto& path : event.paths) {
        add_rename_from(state.pending_renames, path, event.tracker, now);
      }
      return;
    case WatchEventKind::kRenameTo:
      for (const auto& path : event.paths) {
        std::optional<Change> pair =
            pair_rename_to(state.pending_renames, path, event.tracker, now);
        admit_change(state, pair ? std::move(*pair) : Change::created(path), now);
      }
      return;
    default:
      admit_all(state, changes_from_event(event), now);
      return;
  }
}

void admit_change(WorkerState& state, Change change, EngineInstant now) {
  clear_attempts(state.attempt_counters, change.key_path());

  if (change.kind != ChangeKind::kRenamed) {
    if (!is_unprotected(state, change.path))
      merge_work_item(state.work_map, std::move(change), now);
    return;
  }

  const bool from_protected = !is_unprotected(state, change.from);
  const bool to_protected = !is_unprotected(state, change.path);
  if (from_protected && to_protected) {
    merge_work_item(state.work_map, std::move(change), now);
  } else if (from_protected) {
    merge_work_item(state.work_map, Change::removed(std::move(change.from)), now);
  } else if (to_protected) {
    // A folder that comes from an ignored or excluded place inside a watched
    // tree keeps its watches, so the notifier reports nothing of what it holds.
    const fs::path to = change.path;
    merge_work_item(state.work_map, Change::created(std::move(change.path)), now);
    Result<platform::FileMetadata> metadata = platform::lstat_path(to);
    if (metadata && metadata->type == platform::FileType::kDirectory) {
      queue_files_below(state, to, now);
    }
  }
}

bool is_unprotected(const WorkerState& state, const fs::path& path) {
  return is_unprotected(state.ignore_policy, state.watched_roots, path);
}

std::optional<size_t> deepest_containing_root(const std::vector<fs::path>& watched_roots,
                                              const fs::path& matching_form) {
  std::optional<size_t> best;
  size_t best_depth = 0;
  for (size_t i = 0; i < watched_roots.size(); ++i) {
    if (!path_starts_with(matching_form, watched_roots[i])) continue;
    const size_t depth = path_component_count(watched_roots[i]);
    // ">=" so that the later of two equally deep roots wins.
    if (!best || depth >= best_depth) {
      best = i;
      best_depth = depth;
    }
  }
  return best;
}

bool is_unprotected(const IgnorePolicy& policy, const std::vector<fs::path>& watched_roots,
                    const fs::path& path) {
  // is_ignored, with the matching form computed once for both of its uses.
  const fs::path m = normalize_path_for_matching(path, policy.fold_case);
  if (is_excluded_matching_form(policy, m) || is_ignored_by_name(policy, path)) return true;
  const std::optional<size_t> root_index = deepest_containing_root(watched_roots, m);
  if (!root_index) return true;
  const fs::path& root = watched_roots[*root_index];

  // Only the folders strictly between the path and its root count: the ones
  // above the root were judged by the name and exclusion tests already. The
  // ancestors are already canonical and m lies below no excluded prefix, so no
  // ancestor can either: their names are all that is left to test. Each
  // ancestor's name test covers all of its names, the root's among them, so
  // the root's names count as soon as there is one ancestor; after that each
  // folder's own name is tested once, however deep the path.
  const size_t root_components = path_component_count(root);
  std::vector<fs::path> between;
  size_t index = 0;
  for (const fs::path& c : m) {
    if (!c.empty() && index++ >= root_components) between.push_back(c);
  }
  if (between.size() < 2) return false;
  if (has_ignored_name(policy, root)) return true;
  between.pop_back();  // the path's own name, judged above
  for (const fs::path& name : between) {
    if (is_ignored_by_name(policy, name)) return true;
  }
  return false;
}

bool watch_root_available(const std::vector<fs::path>& watched_roots, const fs::path& path,
                          bool fold_case) {
  if (watched_roots.empty()) return true;
  const fs::path m = normalize_path_for_matching(path, fold_case);
  const std::optional<size_t> root_index = deepest_containing_root(watched_roots, m);
  if (!root_index) return false;
  return platform::stat_path(watched_roots[*root_index]).has_value();
}

RootReach root_reach(WorkerState& state, const fs::path& path) {
  if (state.watched_roots.empty()) return RootReach::kAvailable;
  const fs::path m = normalize_path_for_matching(path, state.ignore_policy.fold_case);
  const std::optional<size_t> root_index = deepest_containing_root(state.watched_roots, m);
  if (!root_index) return RootReach::kUnreadable;
  if (root_lost(state, *root_index)) return RootReach::kGone;
  return platform::stat_path(given_root(state, *root_index)) ? RootReach::kAvailable
                                                             : RootReach::kUnreadable;
}

bool watch_root_available(WorkerState& state, const fs::path& path) {
  return root_reach(state, path) == RootReach::kAvailable;
}

}  // namespace tidewell::engine
