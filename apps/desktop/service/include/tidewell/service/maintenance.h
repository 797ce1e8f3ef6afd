// One maintenance pass: retention thinning, pruning toward a byte target that
// respects both the quota and the Safety Reserve, orphan-chunk collection and
// the removal of temporary files a killed process left among the objects. The
// pass keeps no state and takes no lock of its own; each store step goes
// through the store's connection lock, so passes of several threads interleave
// step by step and pinned versions are never pruned.
#pragma once

#include <cstdint>
#include <filesystem>

#include "tidewell/common/result.h"
#include "tidewell/common/time.h"
#include "tidewell/engine/volume_figures.h"
#include "tidewell/service/app_state.h"
#include "tidewell/service/settings.h"
#include "tidewell/storage/store.h"

namespace tidewell::service {

struct MaintenanceReport {
  uint64_t storage_before_bytes = 0;  // used bytes when the pass began
  uint64_t storage_after_bytes = 0;   // used bytes at its end
  uint64_t target_quota_bytes = 0;    // the quota applied; the largest value when none
  uint64_t safety_reserve_bytes = 0;
  uint64_t disk_free_bytes = 0;  // available bytes read again at the end
  bool action_required = false;  // still below the reserve, or above a quota that applies

  friend bool operator==(const MaintenanceReport&, const MaintenanceReport&) = default;
};

// The pass at `now` (retention ages are counted from it). Volume figures come
// only from volume_query; its failure is returned as the system's error with
// no context message. Any failing step ends the pass; earlier steps keep their
// effect.
Result<MaintenanceReport> run_maintenance_pass(storage::Store& store, const StoragePolicy& policy,
                                               const std::filesystem::path& data_root,
                                               const engine::VolumeQuery& volume_query,
                                               UtcTime now = utc_now());

// The command: the pass with the settings' storage policy (copied under the
// settings lock), the state's store, data root and volume query.
Result<MaintenanceReport> run_maintenance(AppState& state);

}  // namespace tidewell::service
