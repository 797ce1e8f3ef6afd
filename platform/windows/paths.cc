#include "tidewell/platform/paths.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "file_info.h"
#include "unique_handle.h"
#include "win32_error.h"

namespace tidewell::platform {

// NTFS and the other Windows file systems keep a name's letter case but ignore
// it when looking a name up: Report.txt and report.txt are one file.
bool paths_fold_case() { return true; }

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The length of the share's two names at the start of text (server\share),
// and of the separator after them when there is one; 0 when either is missing.
size_t share_length(std::wstring_view text) {
  const size_t server_end = std::find_if(text.begin(), text.end(), is_separator) - text.begin();
  if (server_end == 0 || server_end == text.size()) return 0;
  const std::wstring_view after = text.substr(server_end + 1);
  const size_t share_end = std::find_if(after.begin(), after.end(), is_separator) - after.begin();
  if (share_end == 0) return 0;
  return server_end + 1 + share_end + (share_end < after.size() ? 1 : 0);
}

// The length of a drive's root (C:\) at the start of text, or 0.
size_t drive_root_length(std::wstring_view text) {
  return text.size() >= 3 && text[1] == L':' && is_separator(text[2]) ? 3 : 0;
}

std::filesystem::path with_own_separators(std::wstring text) {
  std::replace(text.begin(), text.end(), L'/', L'\\');
  // A share's root read from \\server\share ends with its separator too.
  if (!text.empty() && text.back() != L'\\') text += L'\\';
  return std::filesystem::path(std::move(text));
}

}  // namespace

RootedPath split_root(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  const std::wstring_view view(text);
  size_t root_length = 0;
  if (view.size() >= 4 && is_separator(view[0]) && is_separator(view[1]) && view[2] == L'?' &&
      is_separator(view[3])) {
    const std::wstring_view after = view.substr(4);
    if (after.size() >= 4 &&
        ::CompareStringOrdinal(after.data(), 3, L"UNC", 3, TRUE) == CSTR_EQUAL &&
        is_separator(after[3])) {
      const size_t share = share_length(after.substr(4));
      if (share != 0) root_length = 8 + share;
    } else {
      root_length = drive_root_length(after) == 0 ? 0 : 7;
    }
  } else if (view.size() >= 2 && is_separator(view[0]) && is_separator(view[1])) {
    const size_t share = share_length(view.substr(2));
    if (share != 0) root_length = 2 + share;
  } else {
    root_length = drive_root_length(view);
  }
  if (root_length == 0) return {{}, path};
  return {with_own_separators(text.substr(0, root_length)),
          std::filesystem::path(text.substr(root_length))};
}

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
  // junctions resolved. Windows gives it in the verbatim form (\\?\C:\...,
  // \\?\UNC\server\...); users, settings and the store know the plain one.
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
      return plain_form(std::filesystem::path(buffer));
    }
    buffer.resize(length);  // the size asked for, terminator included
  }
}

}  // namespace tidewell::platform
