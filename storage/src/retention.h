// Time-tiered thinning: which versions to drop so that recent history stays dense
// and old history sparse. Per file and tier, the newest row of each epoch-aligned
// bucket survives; the newest row and the newest payload of every file always do.
// retention_candidates holds the connection lock for its whole read and decision.
#pragma once

#include <cstdint>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/common/time.h"
#include "tidewell/common/uuid.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// Tier 0 (never thinned) up to an age of 3,600 s, then 1 to 5 at 1 day, 7 days,
// 30 days and 180 days; each bound belongs to the younger tier. Negative ages
// are tier 0.
int retention_tier(int64_t age_seconds);

// Bucket width in seconds of tiers 1 to 5; 0 for tier 0, which has no buckets.
int64_t retention_bucket_width(int tier);

// The bucket of a capture time (whole seconds since the Unix epoch) in a tier of
// the given width: aligned to the epoch, so it does not move as the version ages.
int64_t retention_bucket(int64_t captured_seconds, int64_t width);

// The versions thinning removes at `now`, in the order found (by file, newest
// first). Pins are not consulted: deletion skips pinned versions. Any captured_at
// that does not parse, or a candidate's id that does not, fails the whole call.
Result<std::vector<Uuid>> retention_candidates(Store& store, UtcTime now);

}  // namespace tidewell::storage
