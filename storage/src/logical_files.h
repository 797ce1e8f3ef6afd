// Every logical file of the store, live and deleted, for whole-store walks
// (verification, consistency checks). Runs inside the caller's hold of the
// connection lock, like the other lookups.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

struct LogicalFileRow {
  std::string id;  // as stored: the text list_file_versions takes
  std::filesystem::path current_path;
  bool deleted = false;
};

// In byte order of current_path.
Result<std::vector<LogicalFileRow>> list_logical_files(Connection& connection);

}  // namespace tidewell::storage
