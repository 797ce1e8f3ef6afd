#include "tidewell/platform/volume.h"

#include <windows.h>

#include <string>

#include "file_info.h"
#include "win32_error.h"

namespace tidewell::platform {

Result<VolumeSpace> volume_space(const std::filesystem::path& path) {
  // The volume that holds the path (a mounted folder's own volume, not the
  // drive it is mounted on), then its cluster counts.
  wchar_t volume[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(win32_path(path).c_str(), volume, MAX_PATH + 1)) return last_error();
  DWORD sectors_per_cluster = 0;
  DWORD bytes_per_sector = 0;
  DWORD free_clusters = 0;
  DWORD total_clusters = 0;
  if (!::GetDiskFreeSpaceW(volume, &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                           &total_clusters)) {
    return last_error();
  }
  VolumeSpace v;
  v.cluster_size = static_cast<uint64_t>(bytes_per_sector) * sectors_per_cluster;
  v.free = static_cast<uint64_t>(free_clusters) * v.cluster_size;
  v.available = v.free;
  v.total = static_cast<uint64_t>(total_clusters) * v.cluster_size;
  return v;
}

}  // namespace tidewell::platform
