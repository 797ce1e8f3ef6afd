#include "tidewell/platform/permissions.h"

#include <io.h>
#include <windows.h>

#include "tidewell/platform/file.h"
#include "win32_error.h"

namespace tidewell::platform {

// Windows keeps one permission bit: the read-only attribute, shown as the C
// runtime shows it (0444 or 0666, folders 0555 or 0777).
Result<uint32_t> permission_bits(const std::filesystem::path& path) {
  TW_ASSIGN_OR_RETURN(const FileMetadata metadata, stat_path(path));
  return metadata.permissions;
}

// A file nobody may write becomes read-only; any write bit makes it writable.
// The other bits have nothing to stand for.
Status set_permission_bits(int fd, uint32_t bits) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return last_error();
  }
  DWORD attributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if ((bits & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  // Zero times leave the file's times as they are; a file without any other
  // attribute is marked normal, which zero would not say.
  FILE_BASIC_INFO changed{};
  changed.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &changed, sizeof changed)) {
    return last_error();
  }
  return {};
}

}  // namespace tidewell::platform
