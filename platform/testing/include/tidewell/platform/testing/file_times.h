// File times beyond what 64-bit nanoseconds hold (about 1677 to 2262), for
// tests of how they are read. ext4 keeps times from 1901 to 2446 only, tmpfs
// keeps any: such tests make their files on a tmpfs when there is one. NTFS
// keeps any time from 1601 on.
#pragma once

#include <time.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tidewell/common/result.h"

namespace tidewell::platform::testing {

// A new, empty folder called name below /dev/shm when that is a tmpfs (an
// existing one of that name is emptied first); none otherwise. On Windows it
// is below the temporary folder.
std::optional<std::filesystem::path> make_far_time_folder(const std::string& name);

// Sets the file's last-write time (links are not followed).
Status set_modified_time(const std::filesystem::path& path, const struct timespec& time);

// The file's last-write time as the kernel holds it (links are not followed).
Result<struct timespec> raw_modified_time(const std::filesystem::path& path);

}  // namespace tidewell::platform::testing
