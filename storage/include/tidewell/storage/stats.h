// The store's size figures and the Safety Reserve. store_stats reads one row
// through the store's reader connection, so it never waits for a capture or a
// pruning step; the used bytes it reports are the recorded compressed size of
// every chunk row, orphans included until they are collected.
#pragma once

#include <cstdint>

#include "tidewell/common/result.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

struct StoreStats {
  uint64_t chunk_count = 0;
  uint64_t compressed_bytes = 0;  // the used bytes every quota decision compares against
  uint64_t original_bytes = 0;
  uint64_t versions_total = 0;       // deletion markers included
  uint64_t logical_files_total = 0;  // deleted files included

  friend bool operator==(const StoreStats&, const StoreStats&) = default;
};

// Counts and byte sums of the store as of its last commit, all from one
// snapshot. A negative count or sum is an out-of-range error.
Result<StoreStats> store_stats(Store& store);

// compressed_bytes of store_stats.
Result<uint64_t> store_used_bytes(Store& store);

// A count that moves whenever a change is committed to the store, by this
// process or another: two equal answers of one Store mean nothing was committed
// in between. Only answers of the same Store compare.
Result<uint64_t> store_change_count(Store& store);

// Free space on the data root's volume that captures must leave alone: a tenth of
// the volume, but never less than 20 GiB.
uint64_t compute_safety_reserve(uint64_t volume_total_bytes);

}  // namespace tidewell::storage
