#include "recovery_rescan.h"

#include <set>
#include <utility>

#include "event_intake.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/engine/root_walk.h"
#include "tidewell/storage/lookups.h"

namespace tidewell::engine {

namespace {

bool under_walked_root(const std::vector<fs::path>& walked, const fs::path& matching_form) {
  for (const fs::path& root : walked) {
    if (path_starts_with(matching_form, root)) return true;
  }
  return false;
}

}  // namespace

Result<RescanResult> recovery_rescan(WorkerState& state, const std::vector<fs::path>& roots,
                                     const IgnorePolicy& ignore_policy, EngineInstant now) {
  RootWalk walk = walk_roots(roots, ignore_policy, WalkedFiles::kAnyButFolders,
                             [&state] { return state.control->paused.load(); });
  if (walk.interrupted) return RescanResult{{}, 0, true};

  std::vector<fs::path> walked;
  for (const fs::path& root : walk.clean_roots) {
    walked.push_back(normalize_path_for_matching(root, ignore_policy.fold_case));
  }
  RescanResult result{std::move(walk.errors), 0, false};
  std::set<fs::path> found_forms;
  for (const fs::path& path : walk.found) {
    found_forms.insert(normalize_path_for_matching(path, ignore_policy.fold_case));
    admit_change(state, Change::modified(path), now);
    ++result.queued;
  }

  TW_ASSIGN_OR_RETURN(const std::vector<fs::path> live,
                      storage::list_live_paths(*state.capture_policy.store));
  for (const fs::path& path : live) {
    const fs::path m = normalize_path_for_matching(path, ignore_policy.fold_case);
    if (!under_walked_root(walked, m) || found_forms.contains(m)) continue;
    if (is_unprotected(state, path)) continue;
    admit_change(state, Change::removed(path), now);
    ++result.queued;
  }
  return result;
}

void set_rescan_status(const RescanResult& result, EngineStatus& status, std::string_view label) {
  if (result.interrupted) return;
  if (result.errors.empty()) {
    status.set_watcher_and_retry(std::nullopt, std::nullopt);
    return;
  }
  std::string text =
      std::string(label) + " after queueing " + std::to_string(result.queued) + " changes: ";
  for (size_t i = 0; i < result.errors.size(); ++i) {
    if (i > 0) text += "; ";
    text += result.errors[i];
  }
  status.set(StatusSlot::kWatcher, std::move(text));
}

}  // namespace tidewell::engine
