// What captures running at the same time on one data root in this process must
// know of each other, shared like the pin table by every Store of the root:
// the chunks a capture relies on but has not committed yet, and the object
// folders whose new entries are not yet flushed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tidewell/common/result.h"

namespace tidewell::storage {

namespace fs = std::filesystem;

// Chunk hashes a capture in progress has found stored or has written, before
// the commit that references them. Orphan collection leaves these alone: a
// capture may reuse an orphan's object, and its row must still find it.
class PendingObjects {
 public:
  void add(const std::string& hash);
  void remove(const std::string& hash);
  // Held while a collector checks a hash and removes its object, so that a
  // capture either registered the hash first or finds the object gone.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  bool contains_locked(std::string_view hash) const;

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, uint32_t> counts_;
};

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

struct CaptureCoordination {
  PendingObjects pending;
  UnsyncedObjects unsynced;
};

// The hashes one capture registered as pending; released when it ends,
// committed or not.
class PendingHold {
 public:
  explicit PendingHold(PendingObjects& pending) : pending_(&pending) {}
  PendingHold(PendingHold&& other) noexcept;
  PendingHold& operator=(PendingHold&& other) noexcept;
  PendingHold(const PendingHold&) = delete;
  PendingHold& operator=(const PendingHold&) = delete;
  ~PendingHold();

  void add(const std::string& hash);

 private:
  void release();
  PendingObjects* pending_;
  std::vector<std::string> hashes_;
};

// The process-wide coordination of a canonical data root (get or create).
std::shared_ptr<CaptureCoordination> capture_coordination_for_root(const fs::path& canonical_root);

}  // namespace tidewell::storage
