/*
 * Wraps the Linux file calls so that failures come back as errors carrying the system code and, in
 * the calls that take a path, mostly the operation and path too. Safe replacement is built from
 * parts: a caller fills a temporary file with write_all and sync_fd, then replace_file_atomically
 * or install_file_no_replace moves it to its final name and flushes the parent folder. Functions
 * given a bare descriptor cannot name a file, so their callers add that context. Several
 * operations first ask injected_file_fault, and a nonzero answer is reported as that errno without
 * making the system call.
 */
#include "tidewell/platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "file_calls.h"
#include "file_faults.h"
#include "long_path.h"

namespace tidewell::platform {

namespace {

tl::unexpected<Error> errno_error() { return fail(Error::io(errno)); }

// errno (or an injected value) with the operation and the path it was given.
tl::unexpected<Error> error_at(int errno_value, const char* operation, const fs::path& path) {
  return fail(Error::io(errno_value).at(operation, path.string()));
}
// errno is copied before anything else because building the path strings can allocate memory and
// overwrite it.
tl::unexpected<Error> errno_error_at(const char* operation, const fs::path& path) {
  const int e = errno;
  return error_at(e, operation, path);
}
tl::unexpected<Error> errno_error_at(const char* operation, const fs::path& from,
                                     const fs::path& to) {
  const int e = errno;
  return fail(Error::io(e).at(operation, from.string(), " to " + to.string()));
}

// Tries the path as given and takes the slower route through reach_long_path only on ENAMETOOLONG.
// The second lookup uses the remaining names relative to a folder on the way, so reached has to
// stay in scope until it is done. Errors still name the full path.
Result<FileMetadata> stat_any_length(const char* path, int flags) {
  struct stat st;
  const char* operation = (flags & AT_SYMLINK_NOFOLLOW) != 0 ? "lstat" : "stat";
  if (::fstatat(AT_FDCWD, path, &st, flags) == 0) return metadata_from_stat(st);
  if (const int e = errno; e != ENAMETOOLONG) return error_at(e, operation, path);
  TW_ASSIGN_OR_RETURN(const PathAt reached, reach_long_path(path));
  if (::fstatat(reached.at(), reached.rest.c_str(), &st, flags) != 0) {
    const int e = errno;
    return error_at(e, operation, path);
  }
  return metadata_from_stat(st);
}

// A bare name such as "notes.txt" has an empty parent, which open would refuse with ENOENT; its
// folder is the current one.
fs::path parent_or_dot(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

// Without the self-move check, the descriptor would be closed and its stale number then stored
// again.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// Gives up ownership before closing, so the destructor cannot close the same number twice, even
// after an error. EINTR counts as success: Linux has freed the descriptor by then, and a retry
// could close one that another thread just opened. An already empty object also succeeds.
Status UniqueFd::close() {
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return errno_error();
  return {};
}

Result<FileMetadata> stat_path(const fs::path& path) { return stat_path_text(path.c_str()); }

Result<FileMetadata> stat_path_text(const char* path) { return stat_any_length(path, 0); }

Result<FileMetadata> lstat_path(const fs::path& path) {
  return stat_any_length(path.c_str(), AT_SYMLINK_NOFOLLOW);
}

Result<FileMetadata> stat_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno_error();
  return metadata_from_stat(st);
}

Result<OpenedFile> open_for_read_with_metadata(const fs::path& path) {
  // O_NONBLOCK keeps a FIFO without a writer from hanging the open. Regular
  // files ignore the flag, so only other kinds pay for clearing it again.
  OpenedFile opened;
  auto fd = open_any_length(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (!fd) return fail(std::move(fd).error().at("open", path.string()));
  opened.fd = std::move(*fd);
  // Read from the descriptor and not by path, so the metadata describes the file that was opened
  // even if the name has been given to another one since.
  TW_ASSIGN_OR_RETURN(opened.metadata, stat_fd(opened.fd.get()));
  if (opened.metadata.type != FileType::kRegular) {
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is taken out. Later reads from a FIFO then wait for data.
    const int flags = ::fcntl(opened.fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(opened.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return errno_error();
    }
  }
  return opened;
}

Result<UniqueFd> open_for_read(const fs::path& path) {
  TW_ASSIGN_OR_RETURN(OpenedFile opened, open_for_read_with_metadata(path));
  return std::move(opened.fd);
}

// O_EXCL makes an existing name fail with EEXIST, even when it is a dangling link. The process
// umask still applies to mode.
Result<UniqueFd> create_exclusive(const fs::path& path, uint32_t mode) {
  if (const int e = injected_file_fault(FileOp::kCreateExclusive, path)) {
    return error_at(e, "create", path);
  }
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                     static_cast<mode_t>(mode & 07777)));
  if (!fd.valid()) return errno_error_at("create", path);
  return fd;
}

// May return fewer bytes than the buffer holds; 0 for a non-empty buffer means end of file. Only
// an interrupted read is repeated.
Result<size_t> read_some(int fd, std::span<uint8_t> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return errno_error();
  }
}

// Continues after short writes: if 4 of 10 bytes are taken, the next call gets the remaining 6. On
// an error, part of the bytes may already be in the file.
Status write_all(int fd, std::span<const uint8_t> bytes) {
  if (const int e = injected_file_fault(FileOp::kWrite, {})) return fail(Error::io(e));
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    bytes = bytes.subspan(static_cast<size_t>(put));
  }
  return {};
}

Status sync_fd(int fd) {
  if (const int e = injected_file_fault(FileOp::kSync, {})) return fail(Error::io(e));
  if (::fsync(fd) != 0) return errno_error();
  return {};
}

// Grows the file to at least the given size with its blocks allocated, through a descriptor this
// process already has open. Opening the file anew would bring a close with it, and closing any
// descriptor of a file drops the process's POSIX record locks on it. Success does not prove that
// space was reserved: a file not open here, or a file system without fallocate, also returns
// success.
Status reserve_open_file_space(const fs::path& path, uint64_t bytes) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return errno_error_at("stat", path);
  if (static_cast<uint64_t>(target.st_size) >= bytes) return {};
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/proc/self/fd"), &::closedir);
  if (!folder) return errno_error_at("list", "/proc/self/fd");
  const int own = ::dirfd(folder.get());
  int held = -1;
  while (const struct dirent* entry = ::readdir(folder.get())) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor that is reading this listing.
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    struct stat st {};
    // Device and inode together identify a file, so a descriptor opened under another name or
    // through a link matches too.
    if (::fstat(static_cast<int>(fd), &st) == 0 && st.st_dev == target.st_dev &&
        st.st_ino == target.st_ino) {
      held = static_cast<int>(fd);
      break;
    }
  }
  if (held < 0) return {};
  for (;;) {
    // Mode 0 also extends the file size, and the new range reads as zeros; existing contents are
    // kept.
    if (::fallocate(held, 0, 0, static_cast<off_t>(bytes)) == 0) return {};
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS) return {};
    return errno_error_at("reserve space for", path);
  }
}

// Links inside the tree are removed, not followed, and a path that does not exist counts as
// success.
Status remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(Error::io(ec).at("remove", path.string()));
  return {};
}

Status remove_file(const fs::path& path) {
  if (const int e = injected_file_fault(FileOp::kRemove, path)) return error_at(e, "remove", path);
  if (::unlink(path.c_str()) != 0) return errno_error_at("remove", path);
  return {};
}

Status create_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(Error::io(ec).at("create folder", path.string()));
  return {};
}

// Flushing a file does not cover its name. The folder needs its own fsync before a rename or
// removal in it is sure to survive a crash.
Status sync_directory(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno_error_at("open folder", path);
  auto synced = sync_fd(fd.get());
  if (!synced) return fail(std::move(synced).error().at("flush folder", path.string()));
  return {};
}

// Other processes see either the old file or the new one under the destination name. The source's
// contents must have been flushed by the caller, since only the folder is flushed here. An error
// from that flush comes after the move has taken place.
Status replace_file_atomically(const fs::path& source, const fs::path& destination) {
  if (const int e = injected_file_fault(FileOp::kReplace, destination)) {
    errno = e;
    return errno_error_at("move", source, destination);
  }
  if (::rename(source.c_str(), destination.c_str()) != 0) {
    return errno_error_at("move", source, destination);
  }
  return sync_directory(parent_or_dot(destination));
}

// Fails with EEXIST when the destination exists. The folder is not flushed;
// install_file_no_replace adds that step.
Status move_file_no_replace(const fs::path& source, const fs::path& destination) {
  if (const int e = injected_file_fault(FileOp::kInstall, destination)) {
    errno = e;
    return errno_error_at("move", source, destination);
  }
  if (renameat2_noreplace(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str()) != 0) {
    // Only these two codes lead to the hard-link route; others, EEXIST among them, are final.
    if (errno != EINVAL && errno != ENOSYS) return errno_error_at("move", source, destination);
    // File systems without RENAME_NOREPLACE: a hard link never replaces either.
    if (::link(source.c_str(), destination.c_str()) != 0) {
      return errno_error_at("move", source, destination);
    }
    ::unlink(source.c_str());
  }
  return {};
}

Status install_file_no_replace(const fs::path& source, const fs::path& destination) {
  TW_RETURN_IF_ERROR(move_file_no_replace(source, destination));
  return sync_directory(parent_or_dot(destination));
}

}  // namespace tidewell::platform
