// Capturing a file's current content as a new version, in one immediate
// transaction held under the connection lock from the first byte read to COMMIT.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tidewell/common/result.h"
#include "tidewell/common/time.h"
#include "tidewell/storage/records.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// A new version of the file at `path`, or nothing when its content equals the
// latest stored version of that file (and that one is not a deletion marker).
Result<std::optional<VersionRecord>> capture_version(Store& store,
                                                     const std::filesystem::path& path);

}  // namespace tidewell::storage
