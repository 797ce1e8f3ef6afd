// The lookups that run inside the caller's hold of a connection lock, so that
// a lookup and what follows it see one state: for the store's own routines,
// its tests and its benchmarks. None adds a context message.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/storage/records.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// A logical file's versions, newest first (captured_at, then id, descending),
// each with its chunk list in file order. No partial list on failure.
Result<std::vector<VersionRecord>> list_file_versions(Connection& connection,
                                                      std::string_view logical_file_id);

// The logical file tracked at the path (deleted or not): an exact match of
// current_path, then, where the platform folds letter case, one that differs in
// ASCII case only (smallest id first).
Result<std::optional<std::string>> find_logical_file_by_path(Connection& connection,
                                                             std::string_view path);

// The logical file whose newest version was recorded under the path, wherever
// it is now (same two steps).
Result<std::optional<std::string>> find_logical_file_by_version_path(Connection& connection,
                                                                     std::string_view path);

// The logical file whose current path is shown as `shown` (path_display, every
// byte that is not UTF-8 as U+FFFD): the page receives such text and sends it
// back. Reads the current paths that begin with the shown text's part before
// its first U+FFFD, so ask only after an exact lookup found nothing; when
// several names look alike, the file captured most recently.
Result<std::optional<std::string>> find_logical_file_by_shown_path(Connection& connection,
                                                                   std::string_view shown);

}  // namespace tidewell::storage
