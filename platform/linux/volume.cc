/*
 * Reports a volume's space in bytes; statvfs counts blocks of f_frsize bytes, hence the products.
 */
#include "tidewell/platform/volume.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace tidewell::platform {

Result<VolumeSpace> volume_space(const std::filesystem::path& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return fail(Error::io(errno));
  VolumeSpace v;
  v.cluster_size = static_cast<uint64_t>(st.f_frsize);
  // f_bavail leaves out blocks reserved for root; 1000 blocks of 4096 give 4096000.
  v.free = static_cast<uint64_t>(st.f_bavail) * v.cluster_size;
  v.available = v.free;
  v.total = static_cast<uint64_t>(st.f_blocks) * v.cluster_size;
  return v;
}

}  // namespace tidewell::platform
