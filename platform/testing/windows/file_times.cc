#include "tidewell/platform/testing/file_times.h"

#include <windows.h>

#include <cerrno>
#include <system_error>

#include "tidewell/common/path_bytes.h"

namespace tidewell::platform::testing {

namespace fs = std::filesystem;

namespace {

// Seconds from 1601-01-01 (where FILETIME counts from) to 1970-01-01.
constexpr int64_t kFileTimeEpochSeconds = 11'644'473'600;
constexpr int64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns

Error error_at(DWORD code, const char* operation, const fs::path& path) {
  return Error::io(std::error_code(static_cast<int>(code), std::system_category()))
      .at(operation, path_bytes(path));
}

// A handle on the file itself, links not followed, that may read or set its times.
HANDLE open_times(const fs::path& path, DWORD access) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

// NTFS keeps any time from 1601 to year 30828: a folder below the temporary
// folder will do. Under Wine files lie on the Linux host's file system, where
// its tmpfs (reached through drive Z:, the host's root) keeps them and ext4
// does not.
std::optional<fs::path> make_far_time_folder(const std::string& name) {
  std::error_code ec;
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const bool wine = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  const fs::path host_tmpfs = L"Z:\\dev\\shm";
  const fs::path base =
      wine && fs::is_directory(host_tmpfs, ec) ? host_tmpfs : fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  const fs::path folder = base / path_from_bytes(name);
  fs::remove_all(folder, ec);
  if (!fs::create_directories(folder, ec) || ec) return std::nullopt;
  return folder;
}

Status set_modified_time(const fs::path& path, const struct timespec& time) {
  const int64_t ticks = (int64_t{time.tv_sec} + kFileTimeEpochSeconds) * kTicksPerSecond +
                        int64_t{time.tv_nsec} / 100;
  if (ticks < 0) return fail(Error::io(EINVAL).at("set times", path_bytes(path)));
  HANDLE handle = open_times(path, FILE_WRITE_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return fail(error_at(::GetLastError(), "open", path));
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(ticks);
  written.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  const BOOL set = ::SetFileTime(handle, nullptr, nullptr, &written);
  const DWORD code = set ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(handle);
  if (!set) return fail(error_at(code, "set times", path));
  return {};
}

Result<struct timespec> raw_modified_time(const fs::path& path) {
  HANDLE handle = open_times(path, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return fail(error_at(::GetLastError(), "open", path));
  FILETIME written;
  const BOOL got = ::GetFileTime(handle, nullptr, nullptr, &written);
  const DWORD code = got ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(handle);
  if (!got) return fail(error_at(code, "read times", path));
  const int64_t ticks =
      static_cast<int64_t>(uint64_t{written.dwHighDateTime} << 32 | written.dwLowDateTime);
  struct timespec time {};
  time.tv_sec = ticks / kTicksPerSecond - kFileTimeEpochSeconds;
  time.tv_nsec = static_cast<long>(ticks % kTicksPerSecond * 100);
  return time;
}

}  // namespace tidewell::platform::testing
