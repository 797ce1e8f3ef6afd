#include "tidewell/platform/use_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

#include "tidewell/common/path_bytes.h"
#include "tidewell/platform/file.h"

namespace tidewell::platform {

struct UseLock::File {
  UniqueFd fd;
};

namespace {

// flock, retried when a signal interrupts it; the system's error otherwise.
Result<bool> lock(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return true;
    if (errno == EWOULDBLOCK && (operation & LOCK_NB) != 0) return false;
    if (errno != EINTR) return fail(Error::io(errno));
  }
}

}  // namespace

UseLock::UseLock(std::unique_ptr<File> file, std::filesystem::path path, bool alone)
    : file_(std::move(file)), path_(std::move(path)), alone_(alone) {}
UseLock::UseLock(UseLock&&) noexcept = default;
UseLock& UseLock::operator=(UseLock&&) noexcept = default;
UseLock::~UseLock() = default;

Result<UseLock> UseLock::take(const std::filesystem::path& path) {
  auto file = std::make_unique<File>();
  file->fd = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file->fd.valid()) {
    return fail(Error::io(errno).context("open lock file " + path_bytes(path)));
  }
  TW_ASSIGN_OR_RETURN_CTX(const bool alone, lock(file->fd.get(), LOCK_EX | LOCK_NB),
                          "lock " + path_bytes(path));
  if (!alone) {
    TW_RETURN_IF_ERROR_CTX(lock(file->fd.get(), LOCK_SH), "lock " + path_bytes(path));
  }
  return UseLock(std::move(file), path, alone);
}

Status UseLock::share() {
  if (!alone_) return {};
  // Not atomic in the kernel: another user may take the lock exclusively in
  // between, and this call then waits until it shares in turn.
  TW_RETURN_IF_ERROR_CTX(lock(file_->fd.get(), LOCK_SH), "share lock " + path_bytes(path_));
  alone_ = false;
  return {};
}

}  // namespace tidewell::platform
