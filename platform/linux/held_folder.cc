#include "tidewell/platform/held_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "file_calls.h"
#include "file_faults.h"

namespace tidewell::platform {

namespace {

tl::unexpected<Error> errno_error() { return fail(Error::io(errno)); }

// O_PATH opens a folder that may be searched but not listed, as path lookup
// would; O_NOFOLLOW then makes a link fail instead of being opened itself.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

FileIdentity identity_from(const struct statx& st) {
  FileIdentity id;
  id.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  id.inode = st.stx_ino;
  if (st.stx_mask & STATX_BTIME) {
    id.birth_ns = static_cast<int64_t>(st.stx_btime.tv_sec) * 1'000'000'000 +
                  static_cast<int64_t>(st.stx_btime.tv_nsec);
  }
  return id;
}

Result<FileIdentity> identity_at(int folder, const char* name, int flags) {
  struct statx st {};
  if (::statx(folder, name, flags | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0) {
    return errno_error();
  }
  return identity_from(st);
}

}  // namespace

Result<FileIdentity> file_identity(int fd) { return identity_at(fd, "", AT_EMPTY_PATH); }

Result<HeldFolder> HeldFolder::open(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), kFolderFlags));
  if (!fd.valid()) return errno_error();
  TW_ASSIGN_OR_RETURN(const FileIdentity identity, file_identity(fd.get()));
  return HeldFolder(std::move(fd), path, identity);
}

Result<HeldFolder> HeldFolder::child(const std::string& name, bool create) const {
  // Two rounds at most: a folder made by someone else between our look and our
  // mkdir is simply opened in the second.
  for (int round = 0; round < 2; ++round) {
    UniqueFd fd(::openat(fd_.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (fd.valid()) {
      TW_ASSIGN_OR_RETURN(const FileIdentity identity, file_identity(fd.get()));
      return HeldFolder(std::move(fd), entry_path(name), identity);
    }
    const int error = errno;
    if (error == ENOTDIR) {
      // O_PATH with O_NOFOLLOW reaches a link itself, which then is no folder.
      struct stat st;
      if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return fail(Error::io(ELOOP));
      }
    }
    if (error != ENOENT || !create) return fail(Error::io(error));
    if (::mkdirat(fd_.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return errno_error();
  }
  return fail(Error::io(ENOENT));
}

Result<std::optional<FileMetadata>> HeldFolder::look(const std::string& name) const {
  struct stat st;
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<FileMetadata>();
    return errno_error();
  }
  return metadata_from_stat(st);
}

Result<std::optional<FileIdentity>> HeldFolder::identify(const std::string& name) const {
  auto found = identity_at(fd_.get(), name.c_str(), 0);
  if (!found) {
    if (found.error().is_io(ENOENT)) return std::optional<FileIdentity>();
    return fail(std::move(found.error()));
  }
  return std::optional<FileIdentity>(*found);
}

Result<UniqueFd> HeldFolder::create_exclusive(const std::string& name, uint32_t mode) const {
  if (const int e = injected_file_fault(FileOp::kCreateExclusive, entry_path(name))) {
    return fail(Error::io(e));
  }
  UniqueFd fd(::openat(fd_.get(), name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode & 07777)));
  if (!fd.valid()) return errno_error();
  return fd;
}

Result<OpenedFile> HeldFolder::open_for_read(const std::string& name) const {
  // O_NONBLOCK keeps a FIFO put there from hanging the open; only a regular
  // file is read.
  UniqueFd fd(
      ::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno_error();
  OpenedFile opened;
  TW_ASSIGN_OR_RETURN(opened.metadata, stat_fd(fd.get()));
  if (opened.metadata.type != FileType::kRegular) return fail(Error::io(EINVAL));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno_error();
  opened.fd = std::move(fd);
  return opened;
}

Status HeldFolder::move(const std::string& from, const std::string& to, const FileIdentity* file,
                        const FileIdentity* replaced, bool replace) const {
  // An injected EINVAL into an install stands for a file system without
  // RENAME_NOREPLACE.
  int error = injected_file_fault(replace ? FileOp::kReplace : FileOp::kInstall, entry_path(to));
  if (error != 0 && (replace || (error != EINVAL && error != ENOSYS))) {
    return fail(Error::io(error));
  }
  // Anyone who may write the folder may rename its entries: the name must
  // still be the caller's file at the last moment.
  if (file != nullptr) TW_RETURN_IF_ERROR(require_file(from, *file));
  if (replaced != nullptr) TW_RETURN_IF_ERROR(require_file(to, *replaced));
  if (replace) {
    if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) return errno_error();
  } else {
    if (error == 0 && renameat2_noreplace(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) {
      error = errno;
    }
    if (error != 0) {
      if (error != EINVAL && error != ENOSYS) return fail(Error::io(error));
      TW_RETURN_IF_ERROR(link_then_unlink(from, to));
    }
  }
  if (file != nullptr) TW_RETURN_IF_ERROR(require_file(to, *file));
  return sync();
}

Status HeldFolder::link_then_unlink(const std::string& from, const std::string& to) const {
  // File systems without RENAME_NOREPLACE: a hard link never replaces either.
  if (::linkat(fd_.get(), from.c_str(), fd_.get(), to.c_str(), 0) != 0) return errno_error();
  if (auto removed = remove(from); !removed) {
    // Two names would make the caller drop its claim on a file still known
    // by its old name: the move counts only once that name is gone, so undo
    // the link (while it still is the same file) and report.
    auto moved = identify(to);
    auto kept = identify(from);
    if (moved && kept && *moved && *kept && **moved == **kept) {
      (void)::unlinkat(fd_.get(), to.c_str(), 0);
    }
    return removed;
  }
  return {};
}

Status HeldFolder::remove(const std::string& name) const {
  if (const int e = injected_file_fault(FileOp::kRemove, entry_path(name))) {
    return fail(Error::io(e));
  }
  if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) return errno_error();
  return {};
}

Status HeldFolder::sync() const {
  // An O_PATH descriptor cannot be flushed; the folder itself opened through
  // it can, and "." cannot be a link.
  UniqueFd readable(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.valid()) return errno_error();
  return sync_fd(readable.get());
}

}  // namespace tidewell::platform
