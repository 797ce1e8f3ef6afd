// A lock file that every process using one folder holds for as long as it uses
// it: shared among them all, exclusive only for the one that takes it while no
// other holds it, which may then clear what an earlier user left behind when
// it crashed. The lock belongs to the open file (flock on Linux, LockFileEx on
// Windows), so it ends with the process however the process ends, and two
// handles of one process exclude each other as two processes do. Errors name
// the operation and the lock file over the system's error.
#pragma once

#include <filesystem>
#include <memory>

#include "tidewell/common/result.h"

namespace tidewell::platform {

class UseLock {
 public:
  // Opens the lock file (creating it, owner-only; a link at its name is
  // refused) and takes the lock: exclusively when nobody holds it, otherwise
  // shared, waiting while another holder has it exclusively.
  static Result<UseLock> take(const std::filesystem::path& path);

  UseLock(UseLock&&) noexcept;
  UseLock& operator=(UseLock&&) noexcept;
  UseLock(const UseLock&) = delete;
  UseLock& operator=(const UseLock&) = delete;
  ~UseLock();

  // True while the lock is held exclusively: no other process (or handle)
  // uses the folder.
  bool alone() const { return alone_; }
  // From exclusive to shared, letting others in. Nothing when shared already.
  Status share();

 private:
  struct File;
  UseLock(std::unique_ptr<File> file, std::filesystem::path path, bool alone);

  std::unique_ptr<File> file_;
  std::filesystem::path path_;
  bool alone_ = false;
};

}  // namespace tidewell::platform
