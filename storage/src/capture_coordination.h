// What captures running at the same time on one data root in this process must
// know of each other, shared like the pin table by every Store of the root:
// the chunks a capture relies on but has not committed yet (pending_objects.h),
// and the objects and folders not yet flushed (unsynced_objects.h).
#pragma once

#include <filesystem>
#include <memory>

#include "pending_objects.h"
#include "unsynced_objects.h"

namespace tidewell::storage {

namespace fs = std::filesystem;

struct CaptureCoordination {
  PendingObjects pending;
  UnsyncedObjects unsynced;
};

// The process-wide coordination of a canonical data root (get or create).
std::shared_ptr<CaptureCoordination> capture_coordination_for_root(const fs::path& canonical_root);

}  // namespace tidewell::storage
