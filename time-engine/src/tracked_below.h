// The store's live logical files below one folder: what a folder's rename or
// disappearance concerns. Runs on the worker thread; takes the store's
// connection lock for the one read.
#pragma once

#include <filesystem>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/storage/store.h"

namespace tidewell::engine {

namespace fs = std::filesystem;

// The current paths of the live logical files strictly below the folder (in the
// store's normalized form), in byte order. On a platform whose file names are
// exact this is one index range of the unique current_path column, so a store
// of any size answers in time proportional to the files found.
Result<std::vector<fs::path>> live_paths_below(storage::Store& store, const fs::path& folder);

}  // namespace tidewell::engine
