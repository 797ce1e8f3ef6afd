// Working sets for the part of a capture that runs outside the connection lock:
// a connection of its own that only reads (which chunks are stored) and the
// buffers of chunking and compression. A slot serves one capture at a time; a
// Store keeps the slots its captures returned, so that a run of captures opens
// no connection and allocates no buffer per file. Thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "capture_scratch.h"
#include "sqlite.h"
#include "tidewell/common/result.h"

namespace tidewell::storage {

struct CaptureSlot {
  sql::Database reader;
  CaptureScratch scratch;
};

class CaptureSlots {
 public:
  class Lease {
   public:
    Lease(CaptureSlots& owner, std::unique_ptr<CaptureSlot> slot)
        : owner_(&owner), slot_(std::move(slot)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (slot_) owner_->give_back(std::move(slot_));
    }
    CaptureSlot* operator->() const { return slot_.get(); }
    CaptureSlot& operator*() const { return *slot_; }

   private:
    CaptureSlots* owner_;
    std::unique_ptr<CaptureSlot> slot_;
  };

  explicit CaptureSlots(std::filesystem::path metadata_file)
      : metadata_file_(std::move(metadata_file)) {}

  // A free slot, or a new one with its own connection.
  Result<Lease> acquire();

 private:
  void give_back(std::unique_ptr<CaptureSlot> slot);

  std::filesystem::path metadata_file_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<CaptureSlot>> free_;
};

}  // namespace tidewell::storage
