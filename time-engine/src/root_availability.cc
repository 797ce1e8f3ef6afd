/*
 * Keeps for each watched root the path it was given as, its device at the start and a lost flag,
 * in lists that share one index. record_watched_roots fills them; later a root is flagged by
 * mark_roots_unavailable, from paths handed in, or by root_lost, which compares devices when
 * asked. Both go through mark_lost, which also adds the root to the shared LostRoots.
 */
#include "root_availability.h"

#include <algorithm>
#include <utility>

#include "tidewell/engine/path_matching.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/file.h"
#include "worker_state.h"

namespace tidewell::engine {

void LostRoots::add(const fs::path& root) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (std::find(roots_.begin(), roots_.end(), root) == roots_.end()) roots_.push_back(root);
}

// Returns a copy made under the lock, so the caller can go through it without holding the mutex.
std::vector<fs::path> LostRoots::list() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return roots_;
}

void record_watched_roots(WorkerState& state, const std::vector<fs::path>& roots) {
  state.root_paths = roots;
  state.root_devices.clear();
  for (const fs::path& root : roots) {
    Result<platform::FileMetadata> metadata = platform::stat_path(root);
    // A root that cannot be read still gets an entry, which keeps the indexes aligned; without a
    // device, root_lost cannot flag it by comparison.
    state.root_devices.push_back(metadata ? std::optional<uint64_t>(metadata->device)
                                          : std::nullopt);
  }
  state.roots_lost.assign(roots.size(), false);
}

namespace {

void mark_lost(WorkerState& state, size_t index) {
  if (index >= state.roots_lost.size()) state.roots_lost.resize(index + 1, false);
  state.roots_lost[index] = true;
  state.lost_roots->add(given_root(state, index));
}

}  // namespace

std::vector<fs::path> mark_roots_unavailable(WorkerState& state,
                                             const std::vector<fs::path>& roots) {
  std::vector<fs::path> marked;
  for (const fs::path& root : roots) {
    const fs::path m = normalize_path_for_matching(root, state.ignore_policy.fold_case);
    for (size_t i = 0; i < state.watched_roots.size(); ++i) {
      if (!path_components_equal(state.watched_roots[i], m)) continue;
      // Skipping flagged roots keeps a path given twice from being returned twice.
      if (i < state.roots_lost.size() && state.roots_lost[i]) continue;
      mark_lost(state, i);
      marked.push_back(given_root(state, i));
    }
  }
  return marked;
}

bool root_lost(WorkerState& state, size_t index) {
  // The flag is final here: once set, the device is not looked at again, even if the volume is
  // back.
  if (index < state.roots_lost.size() && state.roots_lost[index]) return true;
  if (index >= state.root_devices.size() || !state.root_devices[index]) return false;
  Result<platform::FileMetadata> metadata = platform::stat_path(given_root(state, index));
  // An unreadable root is unavailable for the moment only: it may come back.
  if (!metadata || metadata->device == *state.root_devices[index]) return false;
  mark_lost(state, index);
  return true;
}

std::string unavailable_root_text(const fs::path& root) {
  return "watch " + path_text(root) + ": the folder's volume went away (unmounted or unplugged)";
}

fs::path given_root(const WorkerState& state, size_t index) {
  // The fallback is not range-checked, so index must be valid in watched_roots whenever root_paths
  // is shorter.
  return index < state.root_paths.size() ? state.root_paths[index] : state.watched_roots[index];
}

std::optional<size_t> watched_root_index(const WorkerState& state, const fs::path& root) {
  // Compares the paths as given, with no case folding or link resolution, so another spelling of
  // the same folder finds nothing.
  for (size_t i = 0; i < state.root_paths.size(); ++i) {
    if (path_components_equal(state.root_paths[i], root)) return i;
  }
  return std::nullopt;
}

}  // namespace tidewell::engine
