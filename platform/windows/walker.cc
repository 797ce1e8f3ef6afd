#include "tidewell/platform/walker.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "file_info.h"
#include "unique_handle.h"
#include "wide_text.h"
#include "win32_error.h"

namespace tidewell::platform {

namespace {

struct FindCloser {
  void operator()(HANDLE find) const { ::FindClose(find); }
};
using UniqueFind = std::unique_ptr<void, FindCloser>;

// One listed entry. A folder's whole listing is held while it is walked, so an
// entry keeps both spellings of its name: the UTF-8 text the visitor sees and
// the UTF-16 one the next listing needs.
struct Item {
  std::string name;
  std::wstring wide_name;
  FileType type = FileType::kOther;
};

// The folders from the root down to the one being listed. Their paths are
// prefixes of two texts, the visitor's trail and the system's, so that a deep
// walk keeps its paths in memory once rather than once per level.
struct Level {
  size_t path_length = 0;       // in the visitor's trail
  size_t wide_path_length = 0;  // in the system's trail
  std::vector<Item> items;
  size_t next = 0;
};

bool is_separator(char c) { return c == '\\' || c == '/'; }

// folder \ name as fs::path joins them: one separator between.
std::string joined(std::string_view folder, const std::string& name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (!out.empty() && !is_separator(out.back())) out.push_back('\\');
  out.append(name);
  return out;
}

// Any reparse point counts as a link: junctions, mount points and symbolic
// links alike lead somewhere else, and none is ever followed.
FileType type_from_attributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileType::kSymlink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileType::kDirectory;
  return FileType::kRegular;
}

// The folder's system path in the extended-length form: no MAX_PATH limit, and
// no name is reinterpreted (a trailing dot or blank stays part of the name).
Result<std::wstring> system_root(const fs::path& root) {
  const std::wstring& given = root.native();
  if (given.starts_with(L"\\\\?\\")) return given;
  const DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return last_error();
  std::wstring full(needed, L'\0');
  const DWORD got = ::GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return last_error();
  full.resize(got);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool is_gone(const Error& error) { return error.io_code() == std::errc::no_such_file_or_directory; }

// What the folder at this path is now, opened as itself, never through a
// reparse point: a folder swapped for a junction since its parent was listed
// is then reported as a link rather than walked into. Opening it for listing
// also tells at once whether it can be listed.
Result<FileType> type_now(const std::wstring& folder) {
  UniqueHandle handle(::CreateFileW(
      folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle.get(), &info)) return last_error();
  return type_from_attributes(info.dwFileAttributes);
}

// The metadata of the file at this path, the file itself even when it is a
// reparse point: no access is asked for, so a file another program holds
// without sharing can still be looked at.
Result<FileMetadata> metadata_now(const std::wstring& path) {
  UniqueHandle handle(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return last_error();
  return metadata_of_handle(handle.get());
}

Result<std::vector<Item>> list_folder(const std::wstring& folder) {
  std::wstring pattern = folder;
  if (!pattern.ends_with(L'\\')) pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW data;
  UniqueFind find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH));
  std::vector<Item> items;
  if (find.get() == INVALID_HANDLE_VALUE) {
    find.release();
    const DWORD code = ::GetLastError();
    // A drive's root lists neither "." nor "..": empty, it matches nothing.
    if (code == ERROR_FILE_NOT_FOUND) return items;
    return fail(win32_error(code));
  }
  for (;;) {
    const std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") {
      items.push_back(Item{utf8_from_wide(name), std::wstring(name),
                           type_from_attributes(data.dwFileAttributes)});
    }
    if (!::FindNextFileW(find.get(), &data)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NO_MORE_FILES) break;
      return fail(win32_error(code));
    }
  }
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });
  return items;
}

}  // namespace

std::string_view WalkEntry::name() const {
  const std::string_view all(text);
  const size_t last = all.find_last_of("\\/");
  return last == std::string_view::npos ? all : all.substr(last + 1);
}

fs::path WalkEntry::path() const { return fs::path(std::u8string(text.begin(), text.end())); }

Status walk_tree(const fs::path& root, const WalkVisitor& visit, WalkReads reads) {
  TW_ASSIGN_OR_RETURN(std::wstring wide_trail, system_root(root));
  TW_ASSIGN_OR_RETURN(const FileType root_type, type_now(wide_trail));
  if (root_type == FileType::kSymlink) return fail(Error::io(ELOOP));
  if (root_type != FileType::kDirectory) return fail(Error::io(ENOTDIR));
  TW_ASSIGN_OR_RETURN(std::vector<Item> root_items, list_folder(wide_trail));

  const std::u8string given = root.u8string();
  std::string trail(given.begin(), given.end());
  std::vector<Level> levels;
  levels.push_back(Level{trail.size(), wide_trail.size(), std::move(root_items), 0});

  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.items.size()) {
      levels.pop_back();
      continue;
    }
    Item item = std::move(level.items[level.next++]);
    const std::string_view folder = std::string_view(trail).substr(0, level.path_length);
    WalkEntry entry{joined(folder, item.name), item.type, levels.size(), std::nullopt,
                    std::nullopt};
    std::wstring wide_path = wide_trail.substr(0, level.wide_path_length);
    if (!wide_path.ends_with(L'\\')) wide_path.push_back(L'\\');
    wide_path.append(item.wide_name);

    if (entry.type == FileType::kDirectory) {
      auto now = type_now(wide_path);
      if (now) {
        entry.type = *now;
      } else if (is_gone(now.error())) {
        continue;  // gone since the listing: nothing to report
      } else {
        entry.error = std::move(now).error();
      }
    } else if (reads == WalkReads::kFileMetadata && entry.type != FileType::kSymlink) {
      if (auto metadata = metadata_now(wide_path)) entry.metadata = std::move(*metadata);
    }

    const WalkAction action = visit(entry);
    if (action == WalkAction::kStop) return {};
    if (action == WalkAction::kSkip || entry.type != FileType::kDirectory || entry.error) continue;

    auto items = list_folder(wide_path);
    if (!items) {
      if (is_gone(items.error())) continue;
      entry.error = std::move(items).error();
      if (visit(entry) == WalkAction::kStop) return {};
      continue;
    }
    trail = std::move(entry.text);
    wide_trail = std::move(wide_path);
    levels.push_back(Level{trail.size(), wide_trail.size(), std::move(*items), 0});
  }
  return {};
}

}  // namespace tidewell::platform
