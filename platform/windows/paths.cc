#include "tidewell/platform/paths.h"

#include <windows.h>

#include <string>

#include "file_info.h"
#include "unique_handle.h"
#include "win32_error.h"

namespace tidewell::platform {

// NTFS and the other Windows file systems keep a name's letter case but ignore
// it when looking a name up: Report.txt and report.txt are one file.
bool paths_fold_case() { return true; }

Result<std::filesystem::path> current_directory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return last_error();
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(length);  // the size asked for, terminator included
  }
}

Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) {
  // The file system's own final name of what the path reaches, links and
  // junctions resolved: in the verbatim form (\\?\C:\..., \\?\UNC\server\...).
  const UniqueHandle handle(::CreateFileW(
      win32_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return last_error();
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return last_error();
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(length);  // the size asked for, terminator included
  }
}

}  // namespace tidewell::platform
