// What the worker needs to decide whether a file may be captured now: the
// quota, the data root and its volume figures, and the shared version store;
// and the decision itself. Belongs to the worker state: only the worker thread
// reads it. The store operations take the store's connection lock themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "tidewell/common/result.h"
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

// Whether the file at path (its size read through links) may be captured now
// without breaking the quota or eating into the Safety Reserve of the data
// root's volume. When either would break, the store is first thinned and pruned
// to make room. Refusals are plain messages: "Time Engine snapshot estimate {}
// exceeds quota {}" (never curable), "Time Engine quota cannot make room: ..."
// and "Time Engine safety reserve reached: ..." (perhaps curable later). Errors
// of the store and of the volume figures come back as they are.
// pending_bytes: what captures admitted earlier and not yet recorded will add
// to the store (a pass that records a run of files), counted as used already.
Status check_capture_policy(const CapturePolicy& policy, const std::filesystem::path& path,
                            uint64_t pending_bytes = 0);

}  // namespace tidewell::engine
