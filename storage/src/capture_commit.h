// Recording prepared captures: the only step of a capture under the connection
// lock. Every object not yet durable (a new object's folder entry, a run's
// unflushed object files) is flushed first, then the files' rows go in one
// immediate transaction, in the order given.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "capture_prepare.h"
#include "tidewell/common/result.h"
#include "tidewell/storage/records.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// For each file, its new version, or nothing when its content equals its
// newest version. A failure records none of them.
Result<std::vector<std::optional<VersionRecord>>> record_prepared(Store& store,
                                                                  std::span<PreparedFile> files);

}  // namespace tidewell::storage
