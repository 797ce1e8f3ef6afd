// A folder held open by descriptor, and the file operations inside it, which
// never follow a link: writing into a user's folders goes through one of these,
// so a folder swapped for a link after it was reached cannot redirect a write.
// The value owns its descriptor; it is movable and used by one thread at a time.
// As in file.h, errors are the system's error alone: callers add the context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "tidewell/common/result.h"
#include "tidewell/platform/file.h"

namespace tidewell::platform {

// Which file an entry is, independent of its name. An inode number is reused
// as soon as its file is deleted; the birth time tells a new file of the same
// number from the old one (0 where the file system keeps none).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t birth_ns = 0;  // since the epoch
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Whether a and b are one file while the caller holds it open: its number
// cannot be reused then, and a birth time some systems move once the file is
// written (Wine) must not make it another.
inline bool same_open_file(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// The identity of an open file or folder.
Result<FileIdentity> file_identity(int fd);

// What a checked move fails with when another entry has the name of the file
// the caller wrote.
inline Error entry_replaced_error() {
  return Error::condition(Condition::kEntryReplaced,
                          "another entry has the name of the file written");
}

class HeldFolder {
 public:
  // An existing folder by path, links in the path followed (a folder the user
  // chose, or the root).
  static Result<HeldFolder> open(const fs::path& path);

  // The folder `name` inside this one, never through a link: a link there
  // fails with ELOOP. When missing and create is set it is made (mode 0777
  // less the umask, as mkdir -p does).
  Result<HeldFolder> child(const std::string& name, bool create) const;

  // The path the folder was reached by, for messages and the journal.
  const fs::path& path() const { return path_; }
  const FileIdentity& identity() const { return identity_; }

  // The entry `name` itself (a link reported as kSymlink); nothing when no
  // entry has that name.
  Result<std::optional<FileMetadata>> look(const std::string& name) const;
  // The identity of the entry `name` itself; nothing when no entry has it.
  Result<std::optional<FileIdentity>> identify(const std::string& name) const;
  // A new file for writing with the given mode (umask applied); EEXIST when the
  // name is taken, by anything, a dangling link included.
  Result<UniqueFd> create_exclusive(const std::string& name, uint32_t mode) const;
  // The regular file `name` itself, opened for reading, never through a link
  // (ELOOP when it is one), with the open file's metadata.
  Result<OpenedFile> open_for_read(const std::string& name) const;
  // Moves `from` over `to` in one step, then flushes the folder.
  Status replace(const std::string& from, const std::string& to) const;
  // Moves `from` to `to` only while no entry is named `to` (EEXIST), then
  // flushes the folder.
  Status install_no_replace(const std::string& from, const std::string& to) const;
  // replace and install_no_replace of the file the caller wrote and holds
  // open, whose identity is `file` (same_open_file): the move happens only
  // while `from` is still that file and, for replace, `to` still the file
  // `replaced` the caller decided to replace, both checked right before it;
  // it counts only when `to` is the caller's file right after it. Anything
  // else fails with kEntryReplaced ("another entry has the name of the file
  // written"): before the move nothing moved; after it, what another process
  // put under `from` in the instant between the check and the move now has
  // the name `to`, and is left there, never taken for the caller's.
  Status replace(const std::string& from, const std::string& to, const FileIdentity& file,
                 const FileIdentity& replaced) const;
  Status install_no_replace(const std::string& from, const std::string& to,
                            const FileIdentity& file) const;
  Status remove(const std::string& name) const;
  // Flushes the folder's entries.
  Status sync() const;

 private:
  HeldFolder(UniqueFd fd, fs::path path, FileIdentity identity)
      : fd_(std::move(fd)), path_(std::move(path)), identity_(identity) {}
  fs::path entry_path(const std::string& name) const { return path_ / name; }
  Status move(const std::string& from, const std::string& to, const FileIdentity* file,
              const FileIdentity* replaced, bool replace) const;
  Status require_file(const std::string& name, const FileIdentity& file) const;
  Status link_then_unlink(const std::string& from, const std::string& to) const;

  UniqueFd fd_;  // O_PATH: good for *at calls, not for reading
  fs::path path_;
  FileIdentity identity_;
};

// The regular file at path, below anchor (a folder the user chose, reached as
// its path says, links followed), opened for reading by a way on which
// nothing below anchor is a link: each folder from anchor down opened as
// itself, then the file. A link on the way or at the end fails with ELOOP;
// anything but a regular file at the end with EINVAL, as does a path that is
// not below anchor.
Result<OpenedFile> open_beneath(const fs::path& anchor, const fs::path& path);

}  // namespace tidewell::platform
