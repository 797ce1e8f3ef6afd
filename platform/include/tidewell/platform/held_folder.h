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

// The identity of an open file or folder.
Result<FileIdentity> file_identity(int fd);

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
  // Moves `from` over `to` in one step, then flushes the folder.
  Status replace(const std::string& from, const std::string& to) const;
  // Moves `from` to `to` only while no entry is named `to` (EEXIST), then
  // flushes the folder.
  Status install_no_replace(const std::string& from, const std::string& to) const;
  Status remove(const std::string& name) const;
  // Flushes the folder's entries.
  Status sync() const;

 private:
  HeldFolder(UniqueFd fd, fs::path path, FileIdentity identity)
      : fd_(std::move(fd)), path_(std::move(path)), identity_(identity) {}
  fs::path entry_path(const std::string& name) const { return path_ / name; }

  UniqueFd fd_;  // O_PATH: good for *at calls, not for reading
  fs::path path_;
  FileIdentity identity_;
};

}  // namespace tidewell::platform
