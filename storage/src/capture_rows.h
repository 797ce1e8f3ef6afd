// Row helpers of a capture, used by the store's own routines inside the caller's
// hold of the connection lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "connection.h"
#include "tidewell/common/result.h"
#include "tidewell/common/time.h"
#include "tidewell/storage/records.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// The newest version of the logical file tracked at the path text, if any.
// Runs inside the caller's hold of the connection lock.
Result<std::optional<VersionRecord>> latest_version_for_path(Connection& connection,
                                                             std::string_view path);

// The id of the logical file tracked at the path text, inserting a new one when
// none is. Runs inside the caller's lock and transaction.
Result<std::string> insert_logical_file(Connection& connection, std::string_view path,
                                        UtcTime created_at);

// The newest version only, by the same order as list_file_versions (lookups.h).
Result<std::optional<VersionRecord>> newest_file_version(Connection& connection,
                                                         std::string_view logical_file_id);

}  // namespace tidewell::storage
