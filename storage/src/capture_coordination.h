// What captures running at the same time on one data root in this process must
// know of each other, shared like the pin table by every Store of the root:
// the chunks a capture relies on but has not committed yet, and the object
// folders whose new entries are not yet flushed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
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

// Object folders that gained an entry whose name may not yet survive a crash.
// Every commit of version rows flushes all of them first, whoever installed
// the object: a capture may reuse an object another capture just installed.
class UnsyncedFolders {
 public:
  // Called before the object is moved into the folder.
  void add(const fs::path& folder);
  // Flushes every folder added so far. A folder added again while it was being
  // flushed stays listed for the next call.
  Status sync_all();

 private:
  std::mutex mutex_;
  std::map<fs::path, uint64_t> generations_;
  uint64_t next_generation_ = 1;
};

struct CaptureCoordination {
  PendingObjects pending;
  UnsyncedFolders unsynced;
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
