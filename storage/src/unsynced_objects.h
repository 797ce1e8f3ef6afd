// The flush of the object store: which object files and folders are not yet
// durable, and the one call that makes them so before a commit names them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include "tidewell/common/result.h"

namespace tidewell::storage {

namespace fs = std::filesystem;

// Objects a commit must make durable before any row may name them: folders
// that gained an entry, and object files whose content was not flushed when
// they were written (a run of captures leaves that to its commits). Every
// commit of version rows flushes all of them first, whoever wrote them: a
// capture may reuse an object another capture just installed.
class UnsyncedObjects {
 public:
  // Called before an object is moved into the folder.
  void add_folder(const fs::path& folder);
  // Called once the object is in place.
  void add_file(const fs::path& object);
  // Flushes every file and folder added so far. One added again while it was
  // being flushed stays listed for the next call.
  Status sync_all();

 private:
  // Path (as text: comparing paths as such is slow, and a run lists tens of
  // thousands) -> generation of its last add.
  using Listed = std::unordered_map<std::string, uint64_t>;
  void forget(Listed& listed, const Listed& flushed);

  std::mutex mutex_;
  Listed folders_;
  Listed files_;
  uint64_t next_generation_ = 1;
};

}  // namespace tidewell::storage
