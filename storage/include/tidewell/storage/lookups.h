// Read-only queries of the metadata database for callers outside the store.
// Each takes the lock it needs itself; none is held when it returns. None adds
// a context message: failures are the SQLite, UUID or time parser's own errors.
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

// The versions, newest first, of the logical file a path names: the file
// tracked at the path (normalized as normalize_path does), else the one whose
// newest version was recorded under it, else, when the path holds U+FFFD, the
// one whose current path is shown as it (path_display): the page receives such
// text and sends it back. Empty when no file matches. Read on the reader
// connection in one hold, so the steps see one committed state and never wait
// for a capture in progress.
Result<std::vector<VersionRecord>> list_versions_at_path(Store& store,
                                                         const std::filesystem::path& path);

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
