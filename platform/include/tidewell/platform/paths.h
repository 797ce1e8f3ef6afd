// Path facts that differ between platforms.
#pragma once

#include <filesystem>

#include "tidewell/common/result.h"

namespace tidewell::platform {

// Whether the platform's file systems ignore letter case when they name files.
// Decides whether two paths that differ only in case are one file (history,
// lookups, exclusions). On Linux names are exact: false.
bool paths_fold_case();

// The process's current working folder.
Result<std::filesystem::path> current_directory();
// The absolute, final form of an existing path: links, "." and ".." resolved.
Result<std::filesystem::path> canonicalize(const std::filesystem::path& path);

}  // namespace tidewell::platform
