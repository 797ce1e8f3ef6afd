// The version quota derived from a storage policy and the free space of the
// data volume. Pure: callers measure the available bytes and pass them in.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "tidewell/service/settings.h"

namespace tidewell::service {

// What the page receives as the quota when the policy sets none.
inline constexpr uint64_t kNoQuotaSentinel = std::numeric_limits<uint64_t>::max();

// The automatic quota for the available bytes of the data volume.
uint64_t recommended_quota(uint64_t available_bytes);

// The quota in force under a policy; none for the unbounded policy.
std::optional<uint64_t> effective_quota(const StoragePolicy& policy, uint64_t available_bytes);

}  // namespace tidewell::service
