// The recovery rescan: walks the protected folders to catch up with changes
// whose events were lost (a full queue, a watcher error, a failure given up, a
// restart). Every file found is queued as modified unless it still is, to its
// size, last-write time, status change time and inode, what the store recorded
// for its newest version; every tracked file that is gone from a folder walked
// completely is queued as removed. Runs on the worker thread over its
// WorkerState.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_clock.h"
#include "engine_shared.h"
#include "tidewell/common/result.h"
#include "tidewell/engine/ignore_policy.h"
#include "worker_state.h"

namespace tidewell::engine {

namespace fs = std::filesystem;

struct RescanResult {
  // One text per root that could not be walked cleanly, in root order.
  std::vector<std::string> errors;
  // Changes offered for admission.
  uint64_t queued = 0;
  // A pause or a stop ended the walk early: nothing was queued.
  bool interrupted = false;
  // Files found that were left unread: unchanged since their newest version.
  uint64_t unchanged = 0;
};

// Walks the roots (in the caller's form) without following links, skipping
// what the ignore policy leaves out, then admits the changes with stamp now. A
// root that is ignored, unreadable, a link, or whose walk reported any error
// contributes no removals. Fails only when the store's live files cannot be
// read; every file found is queued then, and stays admitted. should_stop is
// asked before each root and each entry of the walk; once it answers true the
// rescan ends, interrupted, with nothing queued.
Result<RescanResult> recovery_rescan(WorkerState& state, const std::vector<fs::path>& roots,
                                     const IgnorePolicy& ignore_policy, EngineInstant now,
                                     const std::function<bool()>& should_stop);
// The same, stopped by a pause only.
Result<RescanResult> recovery_rescan(WorkerState& state, const std::vector<fs::path>& roots,
                                     const IgnorePolicy& ignore_policy, EngineInstant now);

// Shows the outcome in the status: with errors, "{label} after queueing {n}
// changes: {errors joined by "; "}" in the watcher slot; without, the watcher
// and retryable-failure slots cleared; an interrupted rescan changes nothing.
void set_rescan_status(const RescanResult& result, EngineStatus& status, std::string_view label);

}  // namespace tidewell::engine
