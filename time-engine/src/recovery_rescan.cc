#include "recovery_rescan.h"

#include <set>
#include <utility>

#include "event_intake.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/engine/root_walk.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/file_identities.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/path_text.h"

namespace tidewell::engine {

namespace {

bool under_walked_root(const std::vector<fs::path>& walked, const fs::path& matching_form) {
  for (const fs::path& root : walked) {
    if (path_starts_with(matching_form, root)) return true;
  }
  return false;
}

// A found file that is exactly as its newest version recorded it: reading it
// again could only find the same bytes. A stat that fails, or a path the store
// spells differently, reads the file, as before.
bool unchanged_on_disk(const storage::FileIdentities& identities, const fs::path& path) {
  const auto it = identities.find(storage::path_to_store_text(path));
  if (it == identities.end()) return false;
  Result<platform::FileMetadata> metadata = platform::stat_path(path);
  return metadata && storage::identity_matches(it->second, *metadata);
}

}  // namespace

Result<RescanResult> recovery_rescan(WorkerState& state, const std::vector<fs::path>& roots,
                                     const IgnorePolicy& ignore_policy, EngineInstant now) {
  return recovery_rescan(state, roots, ignore_policy, now,
                         [&state] { return state.control->paused.load(); });
}

Result<RescanResult> recovery_rescan(WorkerState& state, const std::vector<fs::path>& roots,
                                     const IgnorePolicy& ignore_policy, EngineInstant now,
                                     const std::function<bool()>& should_stop) {
  RescanResult result;
  RootWalk walk = walk_roots(roots, ignore_policy, WalkedFiles::kAnyButFolders, should_stop);
  if (walk.interrupted) {
    result.interrupted = true;
    return result;
  }

  std::vector<fs::path> walked;
  for (const fs::path& root : walk.clean_roots) {
    walked.push_back(normalize_path_for_matching(root, ignore_policy.fold_case));
  }
  result.errors = std::move(walk.errors);
  // Read after the walk, so that captures made meanwhile count. Without them
  // every file is read, which is slower but never wrong.
  Result<storage::FileIdentities> identities =
      storage::newest_file_identities(*state.capture_policy.store);
  if (!identities) identities = storage::FileIdentities();
  std::set<fs::path> found_forms;
  for (const fs::path& path : walk.found) {
    if (should_stop()) {
      result.interrupted = true;
      return result;
    }
    found_forms.insert(normalize_path_for_matching(path, ignore_policy.fold_case));
    if (unchanged_on_disk(*identities, path)) {
      ++result.unchanged;
      continue;
    }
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
