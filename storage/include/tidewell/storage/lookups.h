// Read-only queries of the metadata database. The four that take a Connection
// run inside the caller's hold of the connection lock, so a lookup and what
// follows it see one state; the two that take the Store lock it themselves. None adds a
// context message: failures are the SQLite, UUID or time parser's own errors.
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

// The current paths of every live (not deleted) logical file, in the order of
// their store text (path_text.h), where a byte outside UTF-8 sorts as its
// character of U+EF80..U+EFFF rather than as the byte.
Result<std::vector<std::filesystem::path>> list_live_paths(Store& store);

// The current paths of the live logical files strictly below the folder (given
// in any form normalize_path accepts), in store-text order: what a folder's rename or
// disappearance concerns. Where file names are exact this is one index range
// of the unique current_path column, so a store of any size answers in time
// proportional to the files found; where letter case folds, every live path is
// read and compared.
Result<std::vector<std::filesystem::path>> list_live_paths_below(
    Store& store, const std::filesystem::path& folder);

}  // namespace tidewell::storage
