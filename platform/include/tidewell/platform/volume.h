// Figures of the file system that holds a path.
#pragma once

#include <cstdint>
#include <filesystem>

#include "tidewell/common/result.h"

namespace tidewell::platform {

// All figures in bytes, counted in whole blocks of the file system.
struct VolumeSpace {
  uint64_t free = 0;       // what an unprivileged user may still write
  uint64_t available = 0;  // always equal to free
  uint64_t total = 0;
  uint64_t cluster_size = 0;
};

// statvfs of the path: free = available = f_bavail x f_frsize, total = f_blocks x
// f_frsize. Returns the system error with no context message.
Result<VolumeSpace> volume_space(const std::filesystem::path& path);

}  // namespace tidewell::platform
