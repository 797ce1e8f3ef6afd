// What a folder's rename, arrival or departure means for the files inside it.
// The notifier reports a folder's move as one rename of the folder alone, so
// the tracked files below it are found in the store and the files now inside
// it by a walk. Runs on the worker thread over its WorkerState.
#pragma once

#include <filesystem>

#include "engine_clock.h"
#include "tidewell/common/result.h"
#include "worker_state.h"

namespace tidewell::engine {

namespace fs = std::filesystem;

// Records the move of a protected folder from `from` to `to`: every live
// tracked file below `from` is moved in the store to the same place below `to`
// (keeping its history), pending renames whose old name lay below `from` now
// start from the new place, a moved file that is no longer there is queued as
// a removal, and every file now below `to` is queued so that anything not yet
// captured is captured (unchanged files record nothing). Where the new path has
// a history of its own, the moved file continues that one and its old history
// gets a deletion marker. A store error ends the call; what was moved stays
// moved, so a retry carries on with the rest.
Status move_folder_histories(WorkerState& state, const fs::path& from, const fs::path& to,
                             EngineInstant now);

// A deletion marker for every live tracked file below the folder that no
// longer exists: the folder was deleted, or moved out of protection.
Status mark_missing_below(const WorkerState& state, const fs::path& folder);

// Offers a modification of every file below the folder for admission, without
// following links and without descending into what the policy ignores. A
// folder that cannot be walked queues nothing: its own events tell its story.
void queue_files_below(WorkerState& state, const fs::path& folder, EngineInstant now);

}  // namespace tidewell::engine
