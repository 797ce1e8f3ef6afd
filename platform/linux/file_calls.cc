/*
 * Converts stat records into FileMetadata and makes the rename that fails when its destination
 * exists; the two share no state.
 */
#include "file_calls.h"

#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "file_time.h"

namespace tidewell::platform {

FileMetadata metadata_from_stat(const struct stat& st) {
  FileMetadata m;
  if (S_ISREG(st.st_mode)) {
    m.type = FileType::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    m.type = FileType::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    m.type = FileType::kSymlink;
  } else {
    m.type = FileType::kOther;
  }
  m.size = static_cast<uint64_t>(st.st_size);
  m.modified = utc_time_from_timespec(st.st_mtim);
  m.device = static_cast<uint64_t>(st.st_dev);
  m.inode = static_cast<uint64_t>(st.st_ino);
  // Drops the file type bits and keeps the rest: 0100644 becomes 0644.
  m.permissions = static_cast<uint32_t>(st.st_mode & 07777);
  // Widened before multiplying, so the sum is made in 64 bits: 2 s and 5 ns give 2000000005.
  m.status_changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 +
                        static_cast<int64_t>(st.st_ctim.tv_nsec);
  return m;
}

int renameat2_noreplace(int from_folder, const char* from, int to_folder, const char* to) {
#ifdef SYS_renameat2
  return static_cast<int>(
      syscall(SYS_renameat2, from_folder, from, to_folder, to, RENAME_NOREPLACE));
#else
  // Reports a build without the call number just like a kernel without the call, so
  // move_file_no_replace falls back to a hard link.
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace tidewell::platform
