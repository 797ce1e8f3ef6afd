#include "tidewell/platform/file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "file_faults.h"
#include "file_info.h"
#include "unique_handle.h"
#include "wide_text.h"
#include "win32_error.h"

namespace tidewell::platform {

namespace {

// Readers never stand in anyone's way: other programs may go on reading,
// writing, renaming and deleting the file while it is read (the re-read of
// size and time after a capture notices the change).
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

tl::unexpected<Error> injected_at(int errno_value, const char* operation, const fs::path& path) {
  return fail(Error::io(errno_value).at(operation, path_message_text(path)));
}

tl::unexpected<Error> last_error_moving(const fs::path& from, const fs::path& to) {
  const DWORD code = ::GetLastError();
  return fail(
      win32_error(code).at("move", path_message_text(from), " to " + path_message_text(to)));
}

// The C runtime's descriptor takes over the handle, so UniqueFd closes it.
Result<UniqueFd> descriptor_of(UniqueHandle&& handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
  if (fd < 0) return fail(Error::io(errno));
  handle.release();
  return UniqueFd(fd);
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

Result<FileMetadata> stat_with_flags(const fs::path& path, DWORD flags, const char* operation) {
  // No access is asked for: the attributes can be read even of a file another
  // program holds open without sharing.
  UniqueHandle handle(::CreateFileW(win32_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags,
                                    nullptr));
  if (!handle.valid()) return last_error_at(operation, path);
  return metadata_of_handle(handle.get());
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::_close(fd_);
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

Status UniqueFd::close() {
  const int fd = release();
  if (fd >= 0 && ::_close(fd) != 0) return fail(Error::io(errno));
  return {};
}

Result<FileMetadata> stat_path(const fs::path& path) { return stat_with_flags(path, 0, "stat"); }

Result<FileMetadata> stat_path_text(const char* path) {
  return stat_path(fs::path(wide_from_utf8(path)));
}

Result<FileMetadata> lstat_path(const fs::path& path) {
  return stat_with_flags(path, FILE_FLAG_OPEN_REPARSE_POINT, "lstat");
}

Result<FileMetadata> stat_fd(int fd) { return metadata_of_handle(handle_of(fd)); }

Result<OpenedFile> open_for_read_with_metadata(const fs::path& path) {
  UniqueHandle handle(::CreateFileW(win32_path(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return last_error_at("open", path);
  OpenedFile opened;
  TW_ASSIGN_OR_RETURN(opened.metadata, metadata_of_handle(handle.get()));
  TW_ASSIGN_OR_RETURN(opened.fd, descriptor_of(std::move(handle), _O_RDONLY));
  return opened;
}

Result<UniqueFd> open_for_read(const fs::path& path) {
  TW_ASSIGN_OR_RETURN(OpenedFile opened, open_for_read_with_metadata(path));
  return std::move(opened.fd);
}

Result<UniqueFd> create_exclusive(const fs::path& path, uint32_t mode) {
  if (const int e = injected_file_fault(FileOp::kCreateExclusive, path)) {
    return injected_at(e, "create", path);
  }
  // Without the owner's write bit the file is made read-only, as the C
  // runtime's creation does; this handle may still write it.
  const DWORD attributes = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  UniqueHandle handle(::CreateFileW(win32_path(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                    CREATE_NEW, attributes, nullptr));
  if (!handle.valid()) return last_error_at("create", path);
  return descriptor_of(std::move(handle), _O_WRONLY);
}

Result<size_t> read_some(int fd, std::span<uint8_t> buffer) {
  const DWORD wanted = static_cast<DWORD>(
      std::min<size_t>(buffer.size(), std::numeric_limits<DWORD>::max() & ~DWORD{0xFFF}));
  DWORD got = 0;
  if (!::ReadFile(handle_of(fd), buffer.data(), wanted, &got, nullptr)) {
    if (::GetLastError() == ERROR_HANDLE_EOF || ::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return last_error();
  }
  return static_cast<size_t>(got);
}

Status write_all(int fd, std::span<const uint8_t> bytes) {
  if (const int e = injected_file_fault(FileOp::kWrite, {})) return fail(Error::io(e));
  while (!bytes.empty()) {
    const DWORD wanted = static_cast<DWORD>(
        std::min<size_t>(bytes.size(), std::numeric_limits<DWORD>::max() & ~DWORD{0xFFF}));
    DWORD put = 0;
    if (!::WriteFile(handle_of(fd), bytes.data(), wanted, &put, nullptr)) return last_error();
    bytes = bytes.subspan(put);
  }
  return {};
}

Status sync_fd(int fd) {
  if (const int e = injected_file_fault(FileOp::kSync, {})) return fail(Error::io(e));
  if (!::FlushFileBuffers(handle_of(fd))) return last_error();
  return {};
}

// Windows gives a file mapping its space when the mapping is made (the file
// grows to the mapping's size then, or the call fails on a full volume), so a
// later write into the mapping cannot fault: nothing to reserve ahead.
Status reserve_open_file_space(const fs::path& /*path*/, uint64_t /*bytes*/) { return {}; }

Status remove_file(const fs::path& path) {
  if (const int e = injected_file_fault(FileOp::kRemove, path)) {
    return injected_at(e, "remove", path);
  }
  if (!::DeleteFileW(win32_path(path).c_str())) return last_error_at("remove", path);
  return {};
}

namespace {

// Removes what the verbatim path names, folders with their contents. A link or
// junction is a reparse point: removed itself (a folder link as a folder),
// never entered.
Status remove_verbatim(const std::wstring& path, const fs::path& shown) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return fail(win32_error(code).at("remove", path_message_text(shown)));
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (folder && !link) {
    WIN32_FIND_DATAW entry;
    HANDLE listing = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry,
                                        FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) return last_error_at("list", shown);
    Status removed;
    do {
      const std::wstring_view name(entry.cFileName);
      if (name == L"." || name == L"..") continue;
      removed = remove_verbatim(path + L"\\" + entry.cFileName, shown / entry.cFileName);
    } while (removed && ::FindNextFileW(listing, &entry));
    ::FindClose(listing);
    if (!removed) return removed;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  const BOOL done = folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
  if (!done) return last_error_at("remove", shown);
  return {};
}

}  // namespace

Status remove_tree(const fs::path& path) { return remove_verbatim(verbatim_path(path), path); }

Status create_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(fs::path(verbatim_path(path)), ec);
  if (ec) return fail(Error::io(ec).at("create folder", path_message_text(path)));
  return {};
}

Status sync_directory(const fs::path& path) {
  // A folder's entries are flushed through a handle that may write it; the
  // backup-semantics flag is what lets CreateFileW open a folder at all.
  UniqueHandle handle(::CreateFileW(win32_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                    nullptr));
  if (!handle.valid()) return last_error_at("open folder", path);
  if (const int e = injected_file_fault(FileOp::kSync, {})) {
    return injected_at(e, "flush folder", path);
  }
  if (!::FlushFileBuffers(handle.get())) return last_error_at("flush folder", path);
  return {};
}

Status replace_file_atomically(const fs::path& source, const fs::path& destination) {
  if (const int e = injected_file_fault(FileOp::kReplace, destination)) {
    return fail(Error::io(e).at("move", path_message_text(source),
                                " to " + path_message_text(destination)));
  }
  if (!::MoveFileExW(win32_path(source).c_str(), win32_path(destination).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error_moving(source, destination);
  }
  return {};
}

Status move_file_no_replace(const fs::path& source, const fs::path& destination) {
  if (const int e = injected_file_fault(FileOp::kInstall, destination)) {
    return fail(Error::io(e).at("move", path_message_text(source),
                                " to " + path_message_text(destination)));
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails with ERROR_ALREADY_EXISTS
  // when the name is taken; write-through returns only once it is on disk.
  if (!::MoveFileExW(win32_path(source).c_str(), win32_path(destination).c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
    return last_error_moving(source, destination);
  }
  return {};
}

Status install_file_no_replace(const fs::path& source, const fs::path& destination) {
  return move_file_no_replace(source, destination);
}

}  // namespace tidewell::platform
