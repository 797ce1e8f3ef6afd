// Keeping a logical file's identity without capturing content: a rename moves
// its history to a new path, and a deletion marker turns it into a ghost whose
// history stays listed until a capture of the path revives it. Neither needs
// the paths to exist; both only normalize them. Each takes the connection lock
// and runs in one deferred transaction.
#pragma once

#include <filesystem>

#include "tidewell/common/result.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// Moves the logical file tracked at old_path to new_path (and makes it live
// again). True when it moved; false when the paths are the same after
// normalization or nothing is tracked at old_path. Fails with the plain message
// "rename target is already tracked: {new path}" when another logical file is
// tracked at new_path. Where lookups fold letter case, a move that changes only
// the letter case of the file's own path is a plain move, not a conflict.
Result<bool> rename_tracked_file(Store& store, const std::filesystem::path& old_path,
                                 const std::filesystem::path& new_path);

// Records that the file tracked at path has disappeared: a deletion marker
// version (the newest content's hash and size, no chunks, no modification
// time, under path as passed in) and the logical file flagged deleted. False
// when nothing is tracked there, it has no versions, or it is already deleted.
Result<bool> record_deletion_marker(Store& store, const std::filesystem::path& path);

}  // namespace tidewell::storage
