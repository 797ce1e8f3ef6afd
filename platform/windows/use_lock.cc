#include "tidewell/platform/use_lock.h"

#include <windows.h>

#include <string>

#include "file_info.h"
#include "tidewell/common/path_bytes.h"
#include "unique_handle.h"
#include "win32_error.h"

namespace tidewell::platform {

struct UseLock::File {
  UniqueHandle handle;
};

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The first byte of the file stands for the whole folder. True when taken;
// false when an exclusive request that may not wait found it held.
Result<bool> lock(HANDLE handle, DWORD flags) {
  OVERLAPPED at{};
  if (::LockFileEx(handle, flags, 0, 1, 0, &at)) return true;
  const DWORD code = ::GetLastError();
  if (code == ERROR_LOCK_VIOLATION && (flags & LOCKFILE_FAIL_IMMEDIATELY) != 0) return false;
  return fail(win32_error(code));
}

Status unlock(HANDLE handle) {
  OVERLAPPED at{};
  if (::UnlockFileEx(handle, 0, 1, 0, &at)) return {};
  return fail(win32_error(::GetLastError()));
}

}  // namespace

UseLock::UseLock(std::unique_ptr<File> file, std::filesystem::path path, bool alone)
    : file_(std::move(file)), path_(std::move(path)), alone_(alone) {}
UseLock::UseLock(UseLock&&) noexcept = default;
UseLock& UseLock::operator=(UseLock&&) noexcept = default;
UseLock::~UseLock() = default;

Result<UseLock> UseLock::take(const std::filesystem::path& path) {
  auto file = std::make_unique<File>();
  file->handle =
      UniqueHandle(::CreateFileW(win32_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file->handle.valid()) {
    return fail(win32_error(::GetLastError()).context("open lock file " + path_bytes(path)));
  }
  TW_ASSIGN_OR_RETURN_CTX(
      const bool alone,
      lock(file->handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY),
      "lock " + path_bytes(path));
  if (!alone) TW_RETURN_IF_ERROR_CTX(lock(file->handle.get(), 0), "lock " + path_bytes(path));
  return UseLock(std::move(file), path, alone);
}

Status UseLock::share() {
  if (!alone_) return {};
  // Windows turns no lock from exclusive to shared: the exclusive one is given
  // up first, and another user may take the lock exclusively in between.
  TW_RETURN_IF_ERROR_CTX(unlock(file_->handle.get()), "share lock " + path_bytes(path_));
  TW_RETURN_IF_ERROR_CTX(lock(file_->handle.get(), 0), "share lock " + path_bytes(path_));
  alone_ = false;
  return {};
}

}  // namespace tidewell::platform
