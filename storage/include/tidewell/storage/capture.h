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
Result<std::optional<VersionRecord>> capture_version(Store& store, const std::filesystem::path& path);

// The newest version of the logical file tracked at the path text, if any.
// Runs inside the caller's hold of the connection lock.
Result<std::optional<VersionRecord>> latest_version_for_path(Connection& connection,
                                                             std::string_view path);

// The id of the logical file tracked at the path text, inserting a new one when
// none is. Runs inside the caller's lock and transaction.
Result<std::string> insert_logical_file(Connection& connection, std::string_view path,
                                        UtcTime created_at);

}  // namespace tidewell::storage
