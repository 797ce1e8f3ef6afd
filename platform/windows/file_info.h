// What Windows says of an open file or folder, as the program's FileMetadata,
// and the long forms of paths that the file calls take.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "tidewell/common/result.h"
#include "tidewell/platform/file.h"

namespace tidewell::platform {

// The path as the wide-character calls take it: made absolute and given the
// verbatim prefix (\\?\, or \\?\UNC\ for a share) when it is too long for the
// classic limit of MAX_PATH characters, which those calls otherwise refuse.
std::wstring win32_path(const std::filesystem::path& path);
// The same path in the verbatim form whatever its length, for walks that reach
// longer paths below it.
std::wstring verbatim_path(const std::filesystem::path& path);

// Metadata of an open handle: the type from its attributes (a reparse point
// such as a symbolic link or junction is kSymlink), size, last-write and change
// times, volume serial number and file index as device and inode. Permission
// bits follow the read-only attribute the way the C runtime shows them.
Result<FileMetadata> metadata_of_handle(HANDLE handle);

// 100-nanosecond intervals since 1601 as an instant, clamped to the span the
// program holds.
UtcTime utc_time_from_file_time(LARGE_INTEGER file_time);

}  // namespace tidewell::platform
