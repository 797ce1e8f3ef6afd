/*
 * Counts, under one mutex, how often each chunk hash is held, so a chunk two captures rely on
 * stays pending until both let go. A PendingHold gives back what it added, duplicates included.
 */
#include "pending_objects.h"

#include <utility>

namespace tidewell::storage {

void PendingObjects::add(const std::string& hash) {
  std::lock_guard guard(mutex_);
  ++counts_[hash];
}

void PendingObjects::remove(const std::string& hash) {
  std::lock_guard guard(mutex_);
  auto it = counts_.find(hash);
  if (it == counts_.end()) return;
  if (--it->second == 0) counts_.erase(it);
}

// Takes no lock: the caller already has the non-recursive mutex through lock().
bool PendingObjects::contains_locked(std::string_view hash) const {
  return counts_.contains(std::string(hash));
}

PendingHold::PendingHold(PendingHold&& other) noexcept
    : pending_(other.pending_), hashes_(std::exchange(other.hashes_, {})) {}

PendingHold& PendingHold::operator=(PendingHold&& other) noexcept {
  if (this != &other) {
    // Its own counts go back first; overwriting hashes_ would leave them pending for good.
    release();
    pending_ = other.pending_;
    hashes_ = std::exchange(other.hashes_, {});
  }
  return *this;
}

PendingHold::~PendingHold() { release(); }

void PendingHold::add(const std::string& hash) {
  pending_->add(hash);
  hashes_.push_back(hash);
}

void PendingHold::release() {
  for (const std::string& hash : hashes_) pending_->remove(hash);
  hashes_.clear();
}

}  // namespace tidewell::storage
