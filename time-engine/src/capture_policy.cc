/*
 * Decides whether one more file may be captured, first against the quota, then against the free
 * space left above the safety reserve. Both checks take the same path: measure, return if the
 * estimate fits, otherwise let make_room thin or prune the store, measure again and refuse if it
 * still does not fit. Captures admitted but not yet recorded show in neither measurement, so their
 * pending bytes are added to the used figure and taken off the free one.
 */
#include "capture_policy.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "tidewell/common/time.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/prune.h"
#include "tidewell/storage/stats.h"

namespace tidewell::engine {

namespace {

// a + b > limit, where a sum past 64 bits counts as too much.
bool exceeds(uint64_t a, uint64_t b, uint64_t limit) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) || sum > limit;
}

// Makes the room it can: thinning first (old history is sparse anyway), then,
// with a target, the oldest superseded versions until the store fits it.
Status make_room(storage::Store& store, std::optional<uint64_t> prune_target) {
  TW_RETURN_IF_ERROR(storage::apply_retention(store, utc_now()));
  if (prune_target) TW_RETURN_IF_ERROR(storage::prune_for_space(store, *prune_target));
  return {};
}

// a + b, or the largest value when that does not fit.
uint64_t saturating_sum(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

Status check_quota(const CapturePolicy& policy, uint64_t estimate, uint64_t pending,
                   uint64_t quota) {
  TW_ASSIGN_OR_RETURN(uint64_t used, storage::store_used_bytes(*policy.store));
  used = saturating_sum(used, pending);
  // A file larger than the whole quota is refused before make_room runs: no pruning could make it
  // fit, and old versions would be lost for nothing.
  if (estimate > quota) {
    return fail_condition(Condition::kEstimateExceedsQuota,
                          "Time Engine snapshot estimate " + std::to_string(estimate) +
                              " exceeds quota " + std::to_string(quota));
  }
  // With quota 100, 60 stored, 20 pending and an estimate of 30, 80 + 30 passes 100, so the store
  // is pruned towards 100 - (30 + 20) = 50; then 50 + 20 + 30 just fits.
  if (!exceeds(used, estimate, quota)) return {};
  // The pending captures will land too: the store must fit beside them.
  TW_RETURN_IF_ERROR(
      make_room(*policy.store, quota - std::min(quota, saturating_sum(estimate, pending))));
  TW_ASSIGN_OR_RETURN(used, storage::store_used_bytes(*policy.store));
  used = saturating_sum(used, pending);
  if (exceeds(used, estimate, quota)) {
    return fail_condition(Condition::kQuotaCannotMakeRoom,
                          "Time Engine quota cannot make room: used=" + std::to_string(used) +
                              " estimate=" + std::to_string(estimate) +
                              " quota=" + std::to_string(quota));
  }
  return {};
}

Status check_reserve(const CapturePolicy& policy, uint64_t estimate, uint64_t pending) {
  TW_ASSIGN_OR_RETURN(VolumeFigures figures, policy.read_volume_space(policy.data_root));
  // Pending bytes beyond the free figure leave 0; a plain subtraction would wrap to a huge value
  // that looks like ample room.
  uint64_t free = figures.first - std::min(figures.first, pending);
  const uint64_t reserve = storage::compute_safety_reserve(figures.second);
  if (!exceeds(estimate, reserve, free)) return {};

  std::optional<uint64_t> prune_target;
  // Without a quota there is no size to prune to, so make_room only applies retention. The
  // comparison keeps the subtraction below from wrapping.
  if (policy.quota_bytes && *policy.quota_bytes >= estimate) {
    prune_target = *policy.quota_bytes - estimate;
  }
  TW_RETURN_IF_ERROR(make_room(*policy.store, prune_target));
  TW_ASSIGN_OR_RETURN(figures, policy.read_volume_space(policy.data_root));
  free = figures.first - std::min(figures.first, pending);
  if (exceeds(estimate, reserve, free)) {
    return fail_condition(Condition::kSafetyReserveReached,
                          "Time Engine safety reserve reached: free=" + std::to_string(free) +
                              " reserve=" + std::to_string(reserve) +
                              " estimate=" + std::to_string(estimate));
  }
  return {};
}

}  // namespace

Status check_capture_policy(const CapturePolicy& policy, const std::filesystem::path& path,
                            uint64_t pending_bytes) {
  TW_ASSIGN_OR_RETURN_CTX(const platform::FileMetadata metadata, platform::stat_path(path),
                          "read snapshot metadata for " + path_text(path));
  const uint64_t estimate = metadata.size;
  if (policy.quota_bytes) {
    TW_RETURN_IF_ERROR(check_quota(policy, estimate, pending_bytes, *policy.quota_bytes));
  }
  return check_reserve(policy, estimate, pending_bytes);
}

}  // namespace tidewell::engine
