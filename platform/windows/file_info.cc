/*
 * Puts paths into a form the wide-character calls accept and turns what an open handle reports
 * into FileMetadata. win32_path leaves short paths alone and sends longer ones through
 * verbatim_path, while metadata_of_handle converts the last-write time with
 * utc_time_from_file_time. Nothing is kept between calls.
 */
#include "file_info.h"

#include <chrono>

#include "win32_error.h"

namespace tidewell::platform {

namespace {

// The classic limit less room for the file name a caller may add (a folder's
// own path must leave 12 characters for an 8.3 name).
constexpr size_t kShortPathLimit = MAX_PATH - 12;

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeEpochSeconds = 11'644'473'600;

}  // namespace

std::wstring win32_path(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  if (native.size() < kShortPathLimit) return native;
  return verbatim_path(path);
}

std::wstring verbatim_path(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  // A path that already has the prefix must not get a second one.
  if (native.starts_with(L"\\\\?\\")) return native;
  std::error_code error;
  // Windows takes a verbatim path literally, without resolving . or .. in it, so both are worked
  // out before the prefix goes on.
  std::wstring absolute = std::filesystem::absolute(path, error).lexically_normal().native();
  if (error) return native;
  for (wchar_t& c : absolute) {
    if (c == L'/') c = L'\\';
  }
  // \\server\share\a becomes \\?\UNC\server\share\a: the two leading backslashes give way to the
  // share prefix.
  if (absolute.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
}

UtcTime utc_time_from_file_time(LARGE_INTEGER file_time) {
  const int64_t ticks = file_time.QuadPart;
  // For 116,444,736,015,000,000 ticks this gives 11,644,473,601 - 11,644,473,600 = 1 second; the
  // remaining 5,000,000 ticks are added below as 500,000,000 nanoseconds.
  const int64_t seconds = ticks / 10'000'000 - kFileTimeEpochSeconds;
  constexpr auto kEarliestSecond =
      std::chrono::floor<std::chrono::seconds>(kEarliestUtcTime).time_since_epoch().count();
  constexpr auto kLatestSecond =
      std::chrono::floor<std::chrono::seconds>(kLatestUtcTime).time_since_epoch().count();
  if (seconds < kEarliestSecond) return kEarliestUtcTime;
  if (seconds > kLatestSecond) return kLatestUtcTime;
  return UtcTime{std::chrono::seconds{seconds}} +
         std::chrono::nanoseconds{(ticks % 10'000'000) * 100};
}

Result<FileMetadata> metadata_of_handle(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return last_error();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return last_error();
  FileMetadata m;
  const DWORD attributes = basic.FileAttributes;
  // Tested before the directory attribute, because a junction or folder link carries both and
  // would otherwise pass for a plain folder.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    m.type = FileType::kSymlink;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    m.type = FileType::kDirectory;
  } else if (::GetFileType(handle) == FILE_TYPE_DISK) {
    m.type = FileType::kRegular;
  } else {
    m.type = FileType::kOther;
  }
  if (m.type == FileType::kRegular) {
    m.size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  }
  m.modified = utc_time_from_file_time(basic.LastWriteTime);
  m.device = info.dwVolumeSerialNumber;
  m.inode = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  m.permissions = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if (m.type == FileType::kDirectory) m.permissions |= 0111;
  m.status_changed_ns = (basic.ChangeTime.QuadPart - kFileTimeEpochSeconds * 10'000'000) * 100;
  return m;
}

}  // namespace tidewell::platform
