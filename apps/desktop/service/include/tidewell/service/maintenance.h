// One maintenance pass: retention thinning, pruning toward a byte target that
// respects both the quota and the Safety Reserve, orphan-chunk collection and
// the removal of temporary files a killed process left among the objects. The
// pass keeps no state and takes no lock of its own; each store step goes
// through the store's connection lock, so passes of several threads interleave
// step by step and pinned versions are never pruned. The command runs one pass;
// the maintenance thread runs one at start and then at each interval.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "tidewell/common/log.h"
#include "tidewell/common/result.h"
#include "tidewell/common/time.h"
#include "tidewell/engine/volume_figures.h"
#include "tidewell/service/app_state.h"
#include "tidewell/service/guarded.h"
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

inline constexpr const char* kMaintenanceThreadName = "tidewell-maintenance";
inline constexpr std::chrono::seconds kMaintenanceInterval{600};

// The thread "tidewell-maintenance": a pass at once, then one each interval
// after the previous pass ended, with the storage policy of the settings in
// force; a failing pass is one error in the log. It holds its own shared
// references, so it may outlive the application state. A shell that ends the
// process with _exit keeps it to the end; dropping it (test host, tests) stops
// it after the pass in progress and joins it.
class MaintenanceThread {
 public:
  MaintenanceThread(std::shared_ptr<Guarded<AppSettings>> settings,
                    std::shared_ptr<storage::Store> store, std::filesystem::path data_root,
                    engine::VolumeQuery volume_query, Log log,
                    std::chrono::milliseconds interval = kMaintenanceInterval);
  ~MaintenanceThread();
  MaintenanceThread(const MaintenanceThread&) = delete;
  MaintenanceThread& operator=(const MaintenanceThread&) = delete;

  // Waits until at least count passes have ended.
  void wait_for_passes(uint64_t count);

 private:
  void loop();

  const std::shared_ptr<Guarded<AppSettings>> settings_;
  const std::shared_ptr<storage::Store> store_;
  const std::filesystem::path data_root_;
  const engine::VolumeQuery volume_query_;
  const Log log_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  uint64_t passes_ = 0;
  std::thread thread_;
};

}  // namespace tidewell::service
