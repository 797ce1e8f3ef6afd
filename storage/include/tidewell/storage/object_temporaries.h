// Temporary files left in the object folder by a process that was killed while
// it wrote an object (".{name}.{uuid}.tmp" or ".tidewell-restore-{uuid}.tmp" in a
// prefix folder). Nothing else ever removes them. A writer of this process
// holds its temporary file for milliseconds, so one old enough is abandoned.
#pragma once

#include <chrono>
#include <cstdint>

#include "tidewell/common/result.h"
#include "tidewell/common/time.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

inline constexpr std::chrono::seconds kStaleTemporaryAge{3600};

// Removes every regular file in a prefix folder of objects/ whose name begins
// with "." and ends in ".tmp" and whose last write is more than min_age before
// now. Returns how many were removed. Files that vanish meanwhile and entries
// that cannot be read are passed over; an object folder that cannot be listed
// fails with "list {path}", a removal that fails otherwise than for a vanished
// file with "remove stale temporary {path}", each over the system error.
Result<uint64_t> remove_stale_object_temporaries(const Store& store, UtcTime now,
                                                 std::chrono::seconds min_age = kStaleTemporaryAge);

}  // namespace tidewell::storage
