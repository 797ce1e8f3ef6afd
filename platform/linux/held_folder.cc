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

Status HeldFolder::replace(const std::string& from, const std::string& to) const {
  if (const int e = injected_file_fault(FileOp::kReplace, entry_path(to)))
    return fail(Error::io(e));
  if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) return errno_error();
  return sync();
}

Status HeldFolder::install_no_replace(const std::string& from, const std::string& to) const {
  // An injected EINVAL stands for a file system without RENAME_NOREPLACE.
  int error = injected_file_fault(FileOp::kInstall, entry_path(to));
  if (error == 0 && renameat2_noreplace(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    if (error != EINVAL && error != ENOSYS) return fail(Error::io(error));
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
  }
  return sync();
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
