/*
 * Finds the user's standard folders through the shell, reads environment variables as UTF-8 and
 * makes folders for private data. The folder getters differ only in the identifier they hand to
 * known_folder. Data, cache and state share one folder, so entries of the three must not use the
 * same names in it.
 */
#include "tidewell/platform/user_folders.h"

#include <windows.h>
// The known-folder declarations need windows.h first.
#include <knownfolders.h>
#include <shlobj.h>

#include <cerrno>
#include <memory>

#include "file_info.h"
#include "tidewell/platform/file.h"
#include "wide_text.h"
#include "win32_error.h"

namespace tidewell::platform {

namespace fs = std::filesystem;

namespace {

struct TaskMemoryFree {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

Result<fs::path> known_folder(const KNOWNFOLDERID& id) {
  wchar_t* raw = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  // Owned before the result is checked, since the caller must free the buffer even when the call
  // fails.
  std::unique_ptr<wchar_t, TaskMemoryFree> text(raw);
  // The low 16 bits of the result hold the Win32 code: 0x80070002 gives 2.
  if (FAILED(result)) return fail(win32_error(static_cast<DWORD>(HRESULT_CODE(result))));
  return fs::path(text.get());
}

}  // namespace

std::optional<std::string> environment_value(const char* name) {
  const std::wstring wide_name = wide_from_utf8(name);
  const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The first call counts the terminator, the second does not: for abc, needed is 4 and length 3.
  // A value that grew in between gives length >= needed and is returned as empty.
  std::wstring value(needed, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  value.resize(length < needed ? length : 0);
  return utf8_from_wide(value);
}

Result<fs::path> home_folder() { return known_folder(FOLDERID_Profile); }

Result<fs::path> config_home() { return known_folder(FOLDERID_RoamingAppData); }

Result<fs::path> data_home() { return known_folder(FOLDERID_LocalAppData); }

Result<fs::path> cache_home() { return known_folder(FOLDERID_LocalAppData); }

Result<fs::path> state_home() { return known_folder(FOLDERID_LocalAppData); }

std::optional<fs::path> runtime_home() { return std::nullopt; }

// The folders made here lie in the user's profile, whose access list is the
// user's alone and is inherited: only its owner can enter them already.
Status create_private_directory(const fs::path& path) {
  // CreateDirectoryW makes only the last folder of a path, so the parents must exist first.
  if (path.has_parent_path()) TW_RETURN_IF_ERROR(platform::create_directories(path.parent_path()));
  if (::CreateDirectoryW(win32_path(path).c_str(), nullptr)) return {};
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return last_error();
  // A folder already there counts as success; another kind of entry under that name gives ENOTDIR.
  TW_ASSIGN_OR_RETURN(const FileMetadata metadata, stat_path(path));
  if (metadata.type != FileType::kDirectory) return fail(Error::io(ENOTDIR));
  return {};
}

}  // namespace tidewell::platform
