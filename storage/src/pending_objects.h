// The chunks captures rely on before their commit: what orphan collection
// must leave alone while captures on the same data root run.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tidewell::storage {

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

}  // namespace tidewell::storage
