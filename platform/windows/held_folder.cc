/*
 * Holds a folder open and reaches its entries by name relative to that handle, so that renaming
 * the folder or putting another at its path does not redirect later work. HeldFolder::open starts
 * from a path and child steps down from a folder already held; both keep a descriptor, a path and
 * an identity. The entry methods open what they need through open_relative and then check or
 * change it through the resulting handle, not through the name again. A rename is flushed as part
 * of move, while creating and removing entries leave the call to sync to the caller.
 */
#include "tidewell/platform/held_folder.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "file_faults.h"
#include "file_info.h"
#include "relative_open.h"
#include "unique_handle.h"
#include "wide_text.h"
#include "win32_error.h"

namespace tidewell::platform {

namespace {

// 100-nanosecond intervals from 1601 to 1970.
constexpr int64_t kFileTimeToUnix = 116'444'736'000'000'000;

// What a held folder's handle may do: look up and list names, read its
// attributes. Changes go through handles of the entries themselves.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// The handle is only borrowed: the descriptor still owns it, so the result must not be closed or
// put into a UniqueHandle.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// The C runtime's descriptor takes the handle over, so that UniqueFd closes it.
Result<UniqueFd> descriptor_of(UniqueHandle handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
  if (fd < 0) return fail(Error::io(errno));
  // Given up only after the descriptor exists. On the failure path above, UniqueHandle still owns
  // the handle and closes it; without this release it would be closed twice.
  handle.release();
  return UniqueFd(fd);
}

// Volume serial number and file index name a file only while it exists, since an index can be used
// again after a deletion; the creation time helps tell the later file from the earlier one.
Result<FileIdentity> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return last_error();
  FileIdentity id;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  const int64_t created = static_cast<int64_t>(
      (uint64_t{info.ftCreationTime.dwHighDateTime} << 32) | info.ftCreationTime.dwLowDateTime);
  // Three intervals past the start of 1970 give 3 * 100 = 300 nanoseconds.
  id.birth_ns = (created - kFileTimeToUnix) * 100;
  return id;
}

bool is_reparse_point(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  return ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
         (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The one error that look and identify turn into an empty optional; other failures stay errors, so
// "not there" is not confused with "could not tell".
bool is_gone(const Error& error) { return error.is_io(ENOENT); }

tl::unexpected<Error> injected(int errno_value) { return fail(Error::io(errno_value)); }

}  // namespace

Result<FileIdentity> file_identity(int fd) { return identity_of(handle_of(fd)); }

// A link at the path itself is followed here, as the open does not ask for the reparse point;
// child, in contrast, refuses links.
Result<HeldFolder> HeldFolder::open(const fs::path& path) {
  UniqueHandle handle(::CreateFileW(win32_path(path).c_str(), kFolderAccess,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return last_error();
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic)) {
    return last_error();
  }
  // Backup semantics lets the call open folders but does not limit it to them, so a plain file
  // gets this far and is turned away here.
  if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(Error::io(ENOTDIR));
  TW_ASSIGN_OR_RETURN(const FileIdentity identity, identity_of(handle.get()));
  TW_ASSIGN_OR_RETURN(UniqueFd fd, descriptor_of(std::move(handle), _O_RDONLY));
  return HeldFolder(std::move(fd), path, identity);
}

// With create set, a folder that already exists is opened rather than reported as an error. The
// new HeldFolder has its own descriptor and does not need this one to stay open.
Result<HeldFolder> HeldFolder::child(const std::string& name, bool create) const {
  const RelativeOpen how{kFolderAccess, OpenShape::kFolder,
                         create ? Disposition::kOpenOrCreate : Disposition::kOpen};
  auto opened = open_relative(handle_of(fd_.get()), wide_from_utf8(name), how);
  if (!opened) {
    // A link to a file is no folder either; as on Linux, it is refused as a link.
    if (opened.error().is_io(ENOTDIR)) {
      // This second lookup only picks the error to report. If it fails, finds nothing or finds
      // something other than a link, the original ENOTDIR is returned.
      auto found = look(name);
      if (found && *found && (*found)->type == FileType::kSymlink) return fail(Error::io(ELOOP));
    }
    return fail(std::move(opened).error());
  }
  // Opened as itself: a junction or a link to a folder is refused, never entered.
  if (is_reparse_point(opened->get())) return fail(Error::io(ELOOP));
  // Read while the handle is still held here: descriptor_of takes it over in the next step and
  // leaves `opened` without one.
  TW_ASSIGN_OR_RETURN(const FileIdentity identity, identity_of(opened->get()));
  TW_ASSIGN_OR_RETURN(UniqueFd fd, descriptor_of(std::move(*opened), _O_RDONLY));
  return HeldFolder(std::move(fd), entry_path(name), identity);
}

// There are three outcomes: metadata, an empty optional when the name does not exist, or an error.
// A link is described as kSymlink rather than followed, which child relies on to tell a link from
// an ordinary file.
Result<std::optional<FileMetadata>> HeldFolder::look(const std::string& name) const {
  auto opened =
      open_relative(handle_of(fd_.get()), wide_from_utf8(name), RelativeOpen{FILE_READ_ATTRIBUTES});
  if (!opened) {
    if (is_gone(opened.error())) return std::optional<FileMetadata>();
    return fail(std::move(opened).error());
  }
  TW_ASSIGN_OR_RETURN(FileMetadata metadata, metadata_of_handle(opened->get()));
  return std::optional<FileMetadata>(std::move(metadata));
}

// Works like look, with the same meaning for an empty optional, but returns the identity that a
// caller can later hand to move as `file` or `replaced`.
Result<std::optional<FileIdentity>> HeldFolder::identify(const std::string& name) const {
  auto opened =
      open_relative(handle_of(fd_.get()), wide_from_utf8(name), RelativeOpen{FILE_READ_ATTRIBUTES});
  if (!opened) {
    if (is_gone(opened.error())) return std::optional<FileIdentity>();
    return fail(std::move(opened).error());
  }
  TW_ASSIGN_OR_RETURN(const FileIdentity identity, identity_of(opened->get()));
  return std::optional<FileIdentity>(identity);
}

// A mode of 0444 has no write bit in 0222 and makes a read-only file, while 0644 leaves 0200 and
// makes a normal one. The read-only attribute does not stop the handle that created the file from
// writing to it.
Result<UniqueFd> HeldFolder::create_exclusive(const std::string& name, uint32_t mode) const {
  if (const int e = injected_file_fault(FileOp::kCreateExclusive, entry_path(name))) {
    return injected(e);
  }
  // Windows keeps one permission of the mode: a file nobody may write is
  // read-only. DELETE lets the file be renamed into place through this handle.
  const DWORD attributes = (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  TW_ASSIGN_OR_RETURN(
      UniqueHandle file,
      open_relative(handle_of(fd_.get()), wide_from_utf8(name),
                    RelativeOpen{GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                                 OpenShape::kNonFolder, Disposition::kCreate, attributes}));
  return descriptor_of(std::move(file), _O_WRONLY);
}

Result<OpenedFile> HeldFolder::open_for_read(const std::string& name) const {
  TW_ASSIGN_OR_RETURN(UniqueHandle file,
                      open_relative(handle_of(fd_.get()), wide_from_utf8(name),
                                    RelativeOpen{GENERIC_READ, OpenShape::kNonFolder}));
  // Opened as itself: a link there is refused, never read through.
  if (is_reparse_point(file.get())) return fail(Error::io(ELOOP));
  OpenedFile opened;
  TW_ASSIGN_OR_RETURN(opened.metadata, metadata_of_handle(file.get()));
  // Folders and links are already ruled out, so this refuses what is left, such as a device. The
  // test uses the handle that will be read, so the answer holds for that very file whatever
  // happens to its name.
  if (opened.metadata.type != FileType::kRegular) return fail(Error::io(EINVAL));
  TW_ASSIGN_OR_RETURN(opened.fd, descriptor_of(std::move(file), _O_RDONLY));
  return opened;
}

// Either identity may be null, which skips its check. The checks come before the rename, so a
// mismatch leaves both names as they were.
Status HeldFolder::move(const std::string& from, const std::string& to, const FileIdentity* file,
                        const FileIdentity* replaced, bool replace) const {
  // Replacing and installing are separate fault points, both matched against the destination's
  // path rather than the source's.
  if (const int e =
          injected_file_fault(replace ? FileOp::kReplace : FileOp::kInstall, entry_path(to))) {
    return injected(e);
  }
  TW_ASSIGN_OR_RETURN(UniqueHandle opened, open_relative(handle_of(fd_.get()), wide_from_utf8(from),
                                                         RelativeOpen{DELETE | FILE_READ_ATTRIBUTES,
                                                                      OpenShape::kNonFolder}));
  // The handle is what moves: once it is the caller's file, `to` can name
  // nothing else.
  if (file != nullptr) {
    TW_ASSIGN_OR_RETURN(const FileIdentity identity, identity_of(opened.get()));
    if (!same_open_file(identity, *file)) return fail(entry_replaced_error());
  }
  if (replaced != nullptr) TW_RETURN_IF_ERROR(require_file(to, *replaced));
  TW_RETURN_IF_ERROR(
      rename_relative(opened.get(), handle_of(fd_.get()), wide_from_utf8(to), replace));
  // The rename has already happened by now, so an error from this flush does not mean that the
  // file is still under its old name.
  return sync();
}

// The attribute change and the deletion both go through one handle, so they reach the same file
// even if the name is given to another meanwhile. FILE_WRITE_ATTRIBUTES is asked for so that the
// read-only attribute can be cleared.
Status HeldFolder::remove(const std::string& name) const {
  if (const int e = injected_file_fault(FileOp::kRemove, entry_path(name))) return injected(e);
  TW_ASSIGN_OR_RETURN(UniqueHandle file, open_relative(handle_of(fd_.get()), wide_from_utf8(name),
                                                       RelativeOpen{DELETE | FILE_READ_ATTRIBUTES |
                                                                        FILE_WRITE_ATTRIBUTES,
                                                                    OpenShape::kNonFolder}));
  // Removing a name never depends on the file's own permissions, as on Linux:
  // a read-only file loses that attribute first, or Windows refuses.
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
    return last_error();
  }
  if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO cleared{};
    // The times stay zero, which Windows reads as "leave unchanged". Zero attributes would mean
    // the same, so FILE_ATTRIBUTE_NORMAL is added: a file with only the read-only attribute (0x1)
    // gets 0x80 instead of 0, and the attribute really goes.
    cleared.FileAttributes =
        (basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(file.get(), FileBasicInfo, &cleared, sizeof cleared)) {
      return last_error();
    }
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  // This only marks the file for deletion. The name goes away once the file's handles are closed,
  // and the one held here closes on return.
  if (!::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
    return last_error();
  }
  return {};
}

// move calls this itself; after create_exclusive or remove, the changed entry is flushed only when
// the caller does so.
Status HeldFolder::sync() const {
  if (const int e = injected_file_fault(FileOp::kSync, {})) return injected(e);
  // The held handle may not write; the same folder reopened from it, never
  // through its path, can be flushed.
  auto writable = [&]() -> Result<UniqueHandle> {
    UniqueHandle handle(::ReOpenFile(handle_of(fd_.get()), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     FILE_FLAG_BACKUP_SEMANTICS));
    if (!handle.valid()) return last_error();
    return handle;
  }();
  if (!writable) return fail(std::move(writable).error());
  if (!::FlushFileBuffers(writable->get())) return last_error();
  return {};
}

}  // namespace tidewell::platform
