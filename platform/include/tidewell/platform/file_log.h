// The program's log as files a user can attach to a report: each message as
// plain lines (UTC time, level, text, as on a terminal) appended to one file in
// a folder only the user may enter, the file itself readable by its owner
// only. When a message would take the file past its size, the file is rotated
// first: NAME becomes NAME.1, NAME.1 becomes NAME.2 and so on, the oldest one
// beyond the kept count is dropped, and a new NAME begins. So the log never
// grows past about kept_files × max_bytes, and its newest lines are in NAME.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "tidewell/common/log.h"
#include "tidewell/common/result.h"

namespace tidewell::platform {

struct FileLogLimits {
  uint64_t max_bytes = 1024 * 1024;
  unsigned kept_files = 3;  // NAME and NAME.1 to NAME.(kept_files - 1); at least 1
};

// Makes folder (mode 0700, missing parents with the default mode) and opens
// folder/name for appending (mode 0600, also when it existed; a link there is
// refused). A message the file cannot take is dropped: the log's other sinks
// still have it. Errors name the folder or the file.
Result<Log> open_file_log(const std::filesystem::path& folder, std::string_view name,
                          FileLogLimits limits = {});

}  // namespace tidewell::platform
