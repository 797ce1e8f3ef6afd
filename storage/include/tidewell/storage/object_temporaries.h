// Temporary files left in the object folder by a process that died while it
// wrote an object: ".{hash}.zst.{uuid}.tmp" (".object.{uuid}.tmp" for a name
// that is not UTF-8) or ".tidewell-restore-{uuid}.tmp" in a prefix folder.
// Only names of exactly these forms are ever removed. A writer holds its
// temporary file for milliseconds, so one old enough is abandoned; every one
// is, when no other process has the store open (open_store finds it so).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "tidewell/common/result.h"
#include "tidewell/common/time.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

inline constexpr std::chrono::seconds kStaleTemporaryAge{3600};

// Whether a file of that name in a folder of that name under objects/ is one
// of the store's own temporaries.
bool is_object_temporary(std::string_view folder_name, std::string_view file_name);

// Removes every temporary of the store in the prefix folders of objects/ whose
// last write is more than min_age before now. Returns how many were removed.
// Files that vanish meanwhile and entries that cannot be read are passed over;
// an object folder that cannot be listed fails with "list {path}", a removal
// that fails otherwise than for a vanished file with "remove stale temporary
// {path}", each over the system error.
Result<uint64_t> remove_stale_object_temporaries(const Store& store, UtcTime now,
                                                 std::chrono::seconds min_age = kStaleTemporaryAge);

// The same for every temporary whatever its age: for a caller that knows no
// other process uses the store.
Result<uint64_t> remove_object_temporaries(const std::filesystem::path& objects_dir);

}  // namespace tidewell::storage
