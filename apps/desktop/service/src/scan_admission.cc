/*
 * Decides whether one file of an estimated size may be captured, first against the volume's free
 * space and then against the store's quota. Each check that falls short tries once to free space,
 * measures again and only then refuses. The quota check runs only when the policy yields a quota.
 */
#include "scan_admission.h"

#include <limits>
#include <optional>
#include <string>

#include "scan_maintenance.h"
#include "tidewell/common/time.h"
#include "tidewell/service/quota.h"
#include "tidewell/storage/prune.h"
#include "tidewell/storage/stats.h"

namespace tidewell::service {

namespace {

// Clamps at the maximum, because a wrapped sum would be small and pass the limit checks: the
// maximum plus 1 stays the maximum instead of becoming 0.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// The quota of the policy for the available figure; a fixed quota of the
// largest value is the page's word for none and means none here too.
std::optional<uint64_t> scan_quota(const StoragePolicy& policy, uint64_t available) {
  std::optional<uint64_t> quota = effective_quota(policy, available);
  if (quota == kNoQuotaSentinel) return std::nullopt;
  return quota;
}

Status fit_quota(const ScanInputs& inputs, uint64_t estimate, uint64_t quota) {
  // No pruning can help such a file. Refusing it first also keeps the unsigned quota - estimate
  // below from wrapping.
  if (quota < estimate) {
    return fail_message("file cannot fit inside configured version quota: estimate=" +
                        std::to_string(estimate) + " quota=" + std::to_string(quota));
  }
  storage::Store& store = *inputs.store;
  TW_ASSIGN_OR_RETURN(const uint64_t used, storage::store_used_bytes(store));
  if (saturating_add(used, estimate) > quota) {
    TW_RETURN_IF_ERROR(storage::apply_retention(store, utc_now()));
    // The target is the highest use that still leaves room for the file: with quota 100, used 90
    // and estimate 20, the sum 110 is too much and the target is 80.
    TW_RETURN_IF_ERROR(storage::prune_for_space(store, quota - estimate));
    TW_RETURN_IF_ERROR(storage::collect_orphan_chunks(store));
  }
  TW_ASSIGN_OR_RETURN(const uint64_t used_now, storage::store_used_bytes(store));
  if (saturating_add(used_now, estimate) > quota) {
    return fail_message("configured version quota reached: used=" + std::to_string(used_now) +
                        " estimate=" + std::to_string(estimate) +
                        " quota=" + std::to_string(quota));
  }
  return {};
}

}  // namespace

Status admit_scan_file(const ScanInputs& inputs, uint64_t estimate) {
  TW_ASSIGN_OR_RETURN(platform::VolumeSpace volume, inputs.volume_query(inputs.data_root));
  const uint64_t reserve = storage::compute_safety_reserve(volume.total);
  const uint64_t need = saturating_add(reserve, estimate);
  if (volume.available < need) {
    TW_RETURN_IF_ERROR(run_scan_maintenance(inputs));
    // Only the free space is compared afresh; reserve and need keep their values from the first
    // query.
    TW_ASSIGN_OR_RETURN(volume, inputs.volume_query(inputs.data_root));
    if (volume.available < need) {
      return fail_message(
          "Time Engine safety reserve reached: free=" + std::to_string(volume.available) +
          " reserve=" + std::to_string(reserve) + " estimate=" + std::to_string(estimate));
    }
  }
  const std::optional<uint64_t> quota = scan_quota(inputs.storage_policy, volume.available);
  if (!quota) return {};
  return fit_quota(inputs, estimate, *quota);
}

}  // namespace tidewell::service
