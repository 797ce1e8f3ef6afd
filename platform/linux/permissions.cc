/*
 * Reads and sets a file's mode, masked to its low twelve bits so that the file type in st_mode
 * stays out of the result.
 */
#include "tidewell/platform/permissions.h"

#include <sys/stat.h>

#include <cerrno>

namespace tidewell::platform {

namespace {
constexpr uint32_t kPermissionMask = 07777;
}  // namespace

Result<uint32_t> permission_bits(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a link yields its target's bits.
  if (::stat(path.c_str(), &st) != 0) return fail(Error::io(errno));
  return static_cast<uint32_t>(st.st_mode) & kPermissionMask;
}

Status set_permission_bits(int fd, uint32_t bits) {
  if (::fchmod(fd, static_cast<mode_t>(bits & kPermissionMask)) != 0) return fail(Error::io(errno));
  return {};
}

}  // namespace tidewell::platform
