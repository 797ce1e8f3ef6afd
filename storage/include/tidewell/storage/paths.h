// The store's path routines: the one normalized form under which files are
// tracked, and the text shown for a path. The text kept in the database is
// path_text.h's.
#pragma once

#include <filesystem>
#include <string>

#include "tidewell/common/result.h"
#include "tidewell/platform/file.h"

namespace tidewell::storage {

// Absolute, without "." or ".." components, in its plain form (on Windows
// without the verbatim prefix where a drive or a server follows). Lexical only:
// reads nothing on disk but the working folder for a relative path. Fails with
// "path escapes filesystem root: {}" when ".." would climb above the root.
Result<std::filesystem::path> normalize_path(const std::filesystem::path& path);

// normalize_path, then the path must name something (links followed): when
// nothing is there (ENOENT), "path does not exist: {}" with no cause attached;
// when the look fails otherwise (a folder on the way that may not be searched),
// "read metadata {}" over the system's error.
Result<std::filesystem::path> resolve_existing_path(const std::filesystem::path& path);

struct ExistingPath {
  std::filesystem::path path;
  platform::FileMetadata metadata;  // what the path named (links followed) when looked at
};
// resolve_existing_path that keeps what its look found, so callers need not look again.
Result<ExistingPath> resolve_existing_path_with_metadata(const std::filesystem::path& path);

// The path's bytes with every invalid UTF-8 sequence shown as U+FFFD.
std::string path_display(const std::filesystem::path& path);

// True when both snapshots have the same size and the same last-write time.
bool file_state_unchanged(const platform::FileMetadata& before,
                          const platform::FileMetadata& after);

}  // namespace tidewell::storage
