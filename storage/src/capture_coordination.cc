#include "capture_coordination.h"

#include <utility>

#include "root_registry.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/paths.h"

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

bool PendingObjects::contains_locked(std::string_view hash) const {
  return counts_.contains(std::string(hash));
}

void UnsyncedFolders::add(const fs::path& folder) {
  std::lock_guard guard(mutex_);
  generations_[folder] = next_generation_++;
}

Status UnsyncedFolders::sync_all() {
  std::map<fs::path, uint64_t> snapshot;
  {
    std::lock_guard guard(mutex_);
    snapshot = generations_;
  }
  for (const auto& [folder, generation] : snapshot) {
    TW_RETURN_IF_ERROR_CTX(platform::sync_directory(folder),
                           "flush object folder " + path_display(folder));
    std::lock_guard guard(mutex_);
    auto it = generations_.find(folder);
    if (it != generations_.end() && it->second == generation) generations_.erase(it);
  }
  return {};
}

PendingHold::PendingHold(PendingHold&& other) noexcept
    : pending_(other.pending_), hashes_(std::exchange(other.hashes_, {})) {}

PendingHold& PendingHold::operator=(PendingHold&& other) noexcept {
  if (this != &other) {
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

std::shared_ptr<CaptureCoordination> capture_coordination_for_root(const fs::path& canonical_root) {
  static RootRegistry<CaptureCoordination> registry;
  return registry.get(canonical_root);
}

}  // namespace tidewell::storage
