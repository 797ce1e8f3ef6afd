// Pins keep a stored version from being deleted by retention thinning and
// pruning while a multi-step restore is under way. Counts live in memory only,
// in the PinTable shared by every Store of one data root in the process, behind
// the pin lock. A pin counts before its version is looked up (through the
// reader connection), so a deletion, which checks the counts and commits
// within one hold of the pin lock, either skips the version or is seen gone;
// no pin waits for the connection lock.
#pragma once

#include <memory>

#include "tidewell/common/result.h"
#include "tidewell/common/uuid.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// One pin on one version: it adds 1 to the version's count from its creation
// until it is released, explicitly or when dropped. Movable, not copyable.
class VersionPin {
 public:
  VersionPin(VersionPin&& other) noexcept;
  // Releases this pin first, then takes over the other's.
  VersionPin& operator=(VersionPin&& other) noexcept;
  VersionPin(const VersionPin&) = delete;
  VersionPin& operator=(const VersionPin&) = delete;
  ~VersionPin();

  const Uuid& version_id() const { return version_id_; }
  // False once released (or moved from).
  bool held() const { return table_ != nullptr; }

 private:
  friend Result<VersionPin> pin_version(Store& store, const Uuid& version_id);
  friend VersionPin count_pin(Store& store, const Uuid& version_id);
  friend void unpin_version(VersionPin& pin);
  VersionPin(std::shared_ptr<PinTable> table, const Uuid& version_id)
      : table_(std::move(table)), version_id_(version_id) {}

  std::shared_ptr<PinTable> table_;
  Uuid version_id_;
};

// Pins a version that exists and is not a deletion marker. Fails with "version
// {id} not found" over the database error, or "cannot pin a deletion marker";
// a failure changes no count.
Result<VersionPin> pin_version(Store& store, const Uuid& version_id);

// Releases the pin: its count drops by 1 and the entry goes at 0. Runs at most
// once per pin; later calls, and the pin's destruction, do nothing.
void unpin_version(VersionPin& pin);

// Whether any pin is held on the version through any Store of this data root.
bool is_version_pinned(const Store& store, const Uuid& version_id);

}  // namespace tidewell::storage
