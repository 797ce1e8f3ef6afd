/*
 * Makes an empty folder on a tmpfs, then sets and reads modification times there as plain timespec
 * values, so no narrower clock type comes between a test and the kernel. The time calls report
 * errno; the folder maker just gives nothing.
 */
#include "tidewell/platform/testing/file_times.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <system_error>

namespace tidewell::platform::testing {

namespace fs = std::filesystem;

std::optional<fs::path> make_far_time_folder(const std::string& name) {
  const fs::path base = "/dev/shm";
  struct statfs st;
  // /dev/shm can also be an ordinary directory, so the file system's type decides, not the path.
  if (::statfs(base.c_str(), &st) != 0 || st.f_type != TMPFS_MAGIC) return std::nullopt;
  const fs::path folder = base / name;
  std::error_code ec;
  fs::remove_all(folder, ec);
  // create_directories returns false without an error for a folder that exists, so a leftover that
  // could not be removed gives nothing too.
  if (!fs::create_directories(folder, ec) || ec) return std::nullopt;
  return folder;
}

Status set_modified_time(const fs::path& path, const struct timespec& time) {
  // UTIME_OMIT keeps the access time as it is; the second element is the modification time.
  const struct timespec times[2] = {{0, UTIME_OMIT}, time};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(Error::io(errno));
  }
  return {};
}

Result<struct timespec> raw_modified_time(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail(Error::io(errno));
  return st.st_mtim;
}

}  // namespace tidewell::platform::testing
