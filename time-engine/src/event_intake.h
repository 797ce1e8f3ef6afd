// Event intake: turns the notifier's events into per-path changes, pairs rename
// halves and admits protected changes into the work map. Runs on the worker
// thread over its WorkerState.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "change.h"
#include "engine_clock.h"
#include "tidewell/engine/ignore_policy.h"
#include "tidewell/platform/paths.h"
#include "tidewell/platform/watch_event.h"
#include "worker_state.h"

namespace tidewell::engine {

// Expires old rename halves (admitting their removals), then turns the event
// into changes and admits each with stamp now. The event's rescan flag is left
// to the caller.
void ingest_watch_event(WorkerState& state, const platform::WatchEvent& event, EngineInstant now);

// The changes of every event kind except the two rename halves (which need the
// pending renames and yield nothing here): created, removed and modified per
// path; a rename with both names becomes one rename of the first two paths, or
// modifications when fewer than two paths came; access and other kinds nothing.
std::vector<Change> changes_from_event(const platform::WatchEvent& event);

// Clears the key's attempt counter, then merges the change when it is
// protected; a rename half outside protection becomes a removal or a creation,
// and a folder that arrives from an unprotected place within a watched tree
// has every file in it queued as well.
void admit_change(WorkerState& state, Change change, EngineInstant now);

// True when the path is ignored, lies in no watched root, or has an ignored
// folder between itself and its deepest containing root.
bool is_unprotected(const WorkerState& state, const fs::path& path);
bool is_unprotected(const IgnorePolicy& policy, const std::vector<fs::path>& watched_roots,
                    const fs::path& path);

// The index of the root (matching forms) that contains the matching-form path
// with the most components, the later one on a tie; none when none does.
std::optional<size_t> deepest_containing_root(const std::vector<fs::path>& watched_roots,
                                              const fs::path& matching_form);

// Whether the root holding the path can be read now (true when there are no
// roots; false when none contains the path).
bool watch_root_available(const std::vector<fs::path>& watched_roots, const fs::path& path,
                          bool fold_case = platform::paths_fold_case());
// What a pass may assume of the root holding a path.
enum class RootReach {
  kAvailable,
  // Unreadable now (or no root holds the path): it may come back.
  kUnreadable,
  // Gone with its volume (root_availability.h) until protection restarts:
  // what lies below it is out of reach, not deleted.
  kGone,
};
RootReach root_reach(WorkerState& state, const fs::path& path);
// The same over the worker state's watched roots, in its policy's fold: true
// for kAvailable only.
bool watch_root_available(WorkerState& state, const fs::path& path);

}  // namespace tidewell::engine
