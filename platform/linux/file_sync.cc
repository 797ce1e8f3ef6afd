#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "file_faults.h"
#include "tidewell/platform/file.h"

namespace tidewell::platform {

namespace {

tl::unexpected<Error> error_at(int errno_value, const char* operation, const fs::path& path) {
  return fail(Error::io(errno_value).at(operation, path.string()));
}

// Flushing needs no write access: fsync and its kin act on the file, not on
// the descriptor's mode, and a read-only open never changes what it flushes.
Result<UniqueFd> open_to_flush(const fs::path& path, int extra_flags) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | extra_flags));
  if (!fd.valid()) return error_at(errno, "open", path);
  return fd;
}

// Calls op until it stops failing with EINTR; the errno of its failure or 0.
template <typename Op>
int retried(Op op) {
  for (;;) {
    if (op() == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

void start_writeback(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

Status wait_for_writeback(const fs::path& path) {
  if (const int e = injected_file_fault(FileOp::kSync, path)) return error_at(e, "flush", path);
  TW_ASSIGN_OR_RETURN(UniqueFd fd, open_to_flush(path, 0));
  constexpr unsigned kWriteAndWait =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (const int e = retried([&] { return ::sync_file_range(fd.get(), 0, 0, kWriteAndWait); })) {
    return error_at(e, "flush", path);
  }
  return {};
}

Status sync_file_data(const fs::path& path) {
  if (const int e = injected_file_fault(FileOp::kSync, path)) return error_at(e, "flush", path);
  TW_ASSIGN_OR_RETURN(UniqueFd fd, open_to_flush(path, 0));
  if (const int e = retried([&] { return ::fdatasync(fd.get()); })) {
    return error_at(e, "flush", path);
  }
  return {};
}

Status sync_file_system(const fs::path& path) {
  if (const int e = injected_file_fault(FileOp::kSync, path)) {
    return error_at(e, "flush file system of", path);
  }
  TW_ASSIGN_OR_RETURN(UniqueFd fd, open_to_flush(path, O_DIRECTORY));
  if (const int e = retried([&] { return ::syncfs(fd.get()); })) {
    return error_at(e, "flush file system of", path);
  }
  return {};
}

}  // namespace tidewell::platform
