// An earlier store whose version index is gone: object files that no database
// names any more. A new index over them would start an empty
// history in silence and leave them on disk, counted nowhere; instead they are
// moved, untouched, into a folder of their own beside the new store, and the
// store carries a note for the user. Nothing here deletes a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tidewell/common/result.h"

namespace tidewell::storage {

namespace fs = std::filesystem;

// The database files of a data root besides "metadata.sqlite3" itself.
inline constexpr const char* kDatabaseCompanions[] = {"-wal", "-shm", "-journal"};

// True when the folder exists and holds at least one entry. Anything but a
// folder counts as empty: whoever creates the folder reports it.
Result<bool> holds_entries(const fs::path& folder);

// True when "metadata.sqlite3" is absent while companions of it are present: a
// live database always has its file, so these belong to a lost one (and SQLite
// would drop them).
bool companions_without_database(const fs::path& data_root);

// Moves the named entries of the data root that exist into `into`, or into a
// new folder "set-aside-N" (the first N free) when none is given, and returns
// that folder. Names are relative to the data root ("objects",
// "metadata.sqlite3-wal").
Result<fs::path> set_aside(const fs::path& data_root, const std::vector<std::string>& names,
                           std::optional<fs::path> into = std::nullopt);

// The database's companions alone.
std::vector<std::string> companion_names();

// The note the page shows, naming the folder the earlier versions went to.
std::string lost_index_note(const fs::path& aside);

}  // namespace tidewell::storage
