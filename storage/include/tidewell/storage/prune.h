// Everything that removes history: deleting versions (never pinned ones), collecting
// chunks no version references, retention thinning and pruning down to a byte
// target. Thinning and pruning never delete the newest row or the newest payload
// of a file. Lock order: the connection lock, then the pin lock; each deletion is
// one transaction, and what an earlier step committed survives a later failure.
#pragma once

#include <cstdint>
#include <span>

#include "tidewell/common/result.h"
#include "tidewell/common/time.h"
#include "tidewell/common/uuid.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// Deletes the listed versions that are not pinned, and the logical files left
// without versions, in one transaction under both locks. Ids naming no version
// count 0. Returns the number of version rows deleted; an empty list touches
// nothing. Chunks stay until collect_orphan_chunks.
Result<uint64_t> delete_versions(Store& store, std::span<const Uuid> ids);

// Removes every chunk row that no version references, and its object file, in one
// immediate transaction. Chunks that a capture in progress in this process has
// found or written (pending until its rows commit) are left for a later run. A missing object file
// is no error; any other removal failure is "remove object {path}" and rolls the rows back (files
// already removed stay removed; their rows stay orphans for the next run).
Result<uint64_t> collect_orphan_chunks(Store& store);

// Thinning at `now`: deletes the retention candidates, then always collects
// orphans. Returns the number of versions deleted.
Result<uint64_t> apply_retention(Store& store, UtcTime now);

// Deletes the oldest unpinned superseded version, one at a time with an orphan
// collection after each, until the used bytes are at most target_bytes or nothing
// deletable remains (which is no error: the caller re-reads the used bytes).
// Returns the number of versions deleted.
Result<uint64_t> prune_for_space(Store& store, uint64_t target_bytes);

}  // namespace tidewell::storage
