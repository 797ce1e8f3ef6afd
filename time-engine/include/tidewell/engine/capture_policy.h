// What the worker needs to decide whether a file may be captured now: the
// quota, the data root and its volume figures, and the shared version store.
// Belongs to the worker state: only the worker thread reads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "tidewell/engine/volume_figures.h"
#include "tidewell/storage/store.h"

namespace tidewell::engine {

struct CapturePolicy {
  std::optional<uint64_t> quota_bytes;
  // The data root in the caller's form (not normalised).
  std::filesystem::path data_root;
  std::shared_ptr<storage::Store> store;
  // Free and total bytes of the volume that holds a path.
  FreeSpaceFunction read_volume_space = &::tidewell::engine::read_volume_space;
};

}  // namespace tidewell::engine
