// The free and total bytes of the volume that holds a path, as the capture
// policy reads them for the data root. The figures themselves come from the
// platform layer (statvfs on Linux); this adds the engine's two-reading form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>

#include "tidewell/common/result.h"
#include "tidewell/platform/volume.h"

namespace tidewell::engine {

using platform::volume_space;
using platform::VolumeSpace;

// (free bytes available to this user, total bytes); both counted in whole
// blocks of the file system.
using VolumeFigures = std::pair<uint64_t, uint64_t>;

// The shape of the capture policy's free-space function, so tests can stand in
// for the disk.
using FreeSpaceFunction = std::function<Result<VolumeFigures>(const std::filesystem::path&)>;

// How the figures are asked for: volume_space, unless a test stands in.
using VolumeQuery = std::function<Result<VolumeSpace>(const std::filesystem::path&)>;

// Reads the volume twice: the available figure under the context
// "read free space for {}", then the total under "read capacity for {}".
Result<VolumeFigures> read_volume_space(const std::filesystem::path& path);
// The same over the given query.
Result<VolumeFigures> read_volume_figures(const std::filesystem::path& path,
                                          const VolumeQuery& query);

}  // namespace tidewell::engine
