// The file operations the program needs, over POSIX. Every function returns the
// operating system's error as the root of its Error, with no context message:
// callers add the context their own messages call for. A call given a path
// says where (Error::at: the operation and the path, as "open /a/b"), which the
// chain shows and the outermost message does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/common/time.h"

namespace tidewell::platform {

namespace fs = std::filesystem;

// Owns one file descriptor; closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now and reports the error close() gave (a late write-back failure).
  Status close();

 private:
  int fd_ = -1;
};

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

struct FileMetadata {
  FileType type = FileType::kOther;
  uint64_t size = 0;
  // Last-write time at the file system's full precision; a time outside
  // kEarliestUtcTime..kLatestUtcTime is clamped to the nearer end.
  UtcTime modified;
  uint64_t device = 0;
  uint64_t inode = 0;
  // The permission bits (set-id and sticky bits included, file type left out).
  uint32_t permissions = 0;
  // The status change time as nanoseconds since the epoch, unclamped: it is
  // compared, never shown, and a file cannot set it back to an earlier value.
  int64_t status_changed_ns = 0;
};

// The reading calls below (stat_path, stat_path_text, lstat_path, open_for_read,
// open_for_read_with_metadata, read_file) also take paths of PATH_MAX bytes or
// more, which the system calls refuse with ENAMETOOLONG: such a path is reached
// through its folders a piece at a time. The calls that change files do not.

// Metadata of the entry a path names, following links.
Result<FileMetadata> stat_path(const fs::path& path);
// The same for a path already held as text, saving the path object a hot caller
// would otherwise build for one look.
Result<FileMetadata> stat_path_text(const char* path);
// Metadata of the path itself: a link is reported as kSymlink.
Result<FileMetadata> lstat_path(const fs::path& path);
// Metadata of an open file.
Result<FileMetadata> stat_fd(int fd);

// Opens an existing file for reading (following links). Refuses to block on a
// FIFO: the open is non-blocking and the blocking mode is restored afterwards.
Result<UniqueFd> open_for_read(const fs::path& path);

struct OpenedFile {
  UniqueFd fd;
  FileMetadata metadata;  // of the open file, not of whatever the name means now
};
// open_for_read plus the open file's metadata, for callers that look at both.
Result<OpenedFile> open_for_read_with_metadata(const fs::path& path);
// Creates a new file for writing with the given mode (umask applied); fails
// with EEXIST if the name exists.
Result<UniqueFd> create_exclusive(const fs::path& path, uint32_t mode = 0644);

// Reads up to buffer.size() bytes; 0 means end of file. Retries on EINTR.
Result<size_t> read_some(int fd, std::span<uint8_t> buffer);
// Reads until the buffer is full or the file ends; returns the bytes read.
Result<size_t> read_full(int fd, std::span<uint8_t> buffer);
// Writes every byte, retrying short writes and EINTR.
Status write_all(int fd, std::span<const uint8_t> bytes);
// Flushes the file's data and metadata to stable storage (fsync).
Status sync_fd(int fd);

// Reads a whole (small) file into memory.
Result<std::vector<uint8_t>> read_file(const fs::path& path);
// read_file for a file that must be a regular one of at most max_bytes: a folder
// (EISDIR), a link to a device or a FIFO ("not a regular file") is refused without
// being read, and a longer file after max_bytes ("larger than {} bytes"), so a
// damaged name can neither hang the reader nor fill the memory.
Result<std::vector<uint8_t>> read_small_regular_file(const fs::path& path, size_t max_bytes);

// Gives the file at path the space of its first `bytes` bytes now (fallocate),
// growing its length to at least that, through a descriptor this process
// already holds on it (found by device and inode). It never opens the file
// itself: closing any descriptor of a file drops every POSIX lock the process
// holds on it, and SQLite keeps its shared-memory locks on that file. Nothing
// is done when the file is that long already, when no descriptor of it is open
// or on a file system without fallocate. Fails with ENOSPC (or EDQUOT) when
// the volume cannot hold it: a shared mapping of a sparse file would take the
// space only when written, and on a full volume that write is a SIGBUS.
Status reserve_open_file_space(const fs::path& path, uint64_t bytes);

Status remove_file(const fs::path& path);
// Removes a file, a link or a whole folder tree (links are removed, never
// followed). A missing path is no error.
Status remove_tree(const fs::path& path);
// Creates the folder and any missing parents; an existing folder is fine.
Status create_directories(const fs::path& path);
// Flushes a folder's entries (after a rename or create inside it).
Status sync_directory(const fs::path& path);

// Flushing many new files together (file_sync.cc of each system). One flush per
// file costs a device cache flush each; a run of files is better served by
// starting each file's write-back when it is written, waiting for each, and
// then one flush for all of them with sync_file_system.

// Starts writing the file's changed pages to the device and returns without
// waiting. A hint: errors are left to the flush that follows.
void start_writeback(int fd);
// Waits until the data of the file at path has been written to the device and
// reports a write-back error of that file, if any, without flushing the
// device's cache or the file's metadata.
Status wait_for_writeback(const fs::path& path);
// Flushes the data of the file at path and the metadata needed to read it back
// (fdatasync).
Status sync_file_data(const fs::path& path);
// Makes durable, together, the files whose write-back was waited for and the
// entries of the folder at path (where they were named), and reports errors.
// On Linux it is one flush of the whole file system that holds path (syncfs),
// which writes out everything else pending there as well. Flushing a whole
// volume on Windows takes an administrator's handle: there each waited-for
// file was already flushed whole, and only the folder at path is flushed.
Status sync_file_system(const fs::path& path);

// Moves source over destination in one step (rename), then flushes the
// destination's folder so the move survives a crash.
Status replace_file_atomically(const fs::path& source, const fs::path& destination);
// Moves source to destination only if destination does not exist (EEXIST
// otherwise). Uses renameat2 with RENAME_NOREPLACE, or link + unlink where the
// file system lacks it. The move is not yet durable: see install_file_no_replace.
Status move_file_no_replace(const fs::path& source, const fs::path& destination);
// move_file_no_replace, then flushes the destination's folder.
Status install_file_no_replace(const fs::path& source, const fs::path& destination);

}  // namespace tidewell::platform
