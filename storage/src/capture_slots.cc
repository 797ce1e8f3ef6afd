#include "capture_slots.h"

#include <chrono>

namespace tidewell::storage {

// Beyond this many idle slots a returned one is closed: a burst of helper
// threads should not keep its connections and buffers for the store's life.
constexpr size_t kKeptIdleSlots = 8;

Result<CaptureSlots::Lease> CaptureSlots::acquire() {
  {
    std::lock_guard guard(mutex_);
    if (!free_.empty()) {
      std::unique_ptr<CaptureSlot> slot = std::move(free_.back());
      free_.pop_back();
      return Lease(*this, std::move(slot));
    }
  }
  auto slot = std::make_unique<CaptureSlot>();
  // Its reads are single-row lookups of committed chunks; it never writes, so
  // it waits only for a checkpoint that resets the log.
  TW_ASSIGN_OR_RETURN_CTX(
      slot->reader,
      sql::Database::open(metadata_file_,
                          {.create = false, .busy_timeout = std::chrono::seconds(30)}),
      "open metadata database for reading");
  return Lease(*this, std::move(slot));
}

void CaptureSlots::give_back(std::unique_ptr<CaptureSlot> slot) {
  std::lock_guard guard(mutex_);
  if (free_.size() < kKeptIdleSlots) free_.push_back(std::move(slot));
}

}  // namespace tidewell::storage
