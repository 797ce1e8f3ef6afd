// The processing pass: records the changes that have settled in the version
// store (a capture under the capture policy, a move of a tracked file, or a
// deletion marker), retrying failures with exponential back-off. Runs on the
// worker thread over its WorkerState; the store operations take the store's
// connection lock themselves, so a pass may wait behind other users of the store.
#pragma once

#include <filesystem>

#include "engine_clock.h"
#include "tidewell/common/result.h"
#include "worker_state.h"

namespace tidewell::engine {

namespace fs = std::filesystem;

// One pass at `now`: admits the rename halves that waited too long, then, unless
// paused, applies every ready change in key order. A change that cannot be
// decided yet (its root unavailable, an odd metadata read) goes back for a
// second. The first change that fails ends the pass with its error: it is
// retried later on the back-off schedule or given up (a give-up of a failure
// that may succeed later sets state.give_up_rescan), and the changes after it
// go back unharmed.
Status process_settled_changes(WorkerState& state, EngineInstant now);

// check_capture_policy, then capture_version of the path; whether the capture
// added a version or found the content unchanged does not matter.
Status capture_with_policy(const WorkerState& state, const fs::path& path);

// Moves the history tracked at from to to, then captures to; when nothing was
// tracked at from, captures to if it is there, else marks from deleted. When to
// has a history of its own, to is captured into it and a vanished from marked
// deleted.
Status apply_rename_change(const WorkerState& state, const fs::path& from, const fs::path& to);

}  // namespace tidewell::engine
