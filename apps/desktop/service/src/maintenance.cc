/*
 * Keeps the store within its quota and the volume above its safety reserve. One pass applies
 * retention, prunes to a target size if needed, clears what is left over, and reports the sizes
 * before and after. It can be run on request or by a background thread that repeats it at an
 * interval until destroyed. The mutex guards the thread's stop flag and pass count, not the pass
 * itself.
 */
#include "tidewell/service/maintenance.h"

#include <optional>
#include <utility>

#include "tidewell/platform/thread_start.h"
#include "tidewell/service/quota.h"
#include "tidewell/storage/object_temporaries.h"
#include "tidewell/storage/prune.h"
#include "tidewell/storage/stats.h"

namespace tidewell::service {

Result<MaintenanceReport> run_maintenance_pass(storage::Store& store, const StoragePolicy& policy,
                                               const std::filesystem::path& data_root,
                                               const engine::VolumeQuery& volume_query,
                                               UtcTime now) {
  TW_ASSIGN_OR_RETURN(const platform::VolumeSpace volume, volume_query(data_root));
  const uint64_t free = volume.available;
  // No quota, and a fixed quota of the largest value (what the page sends for
  // "none"), both come out as kNoQuotaSentinel, which no figure exceeds.
  const uint64_t quota = effective_quota(policy, free).value_or(kNoQuotaSentinel);
  const uint64_t reserve = storage::compute_safety_reserve(volume.total);

  TW_ASSIGN_OR_RETURN(const uint64_t before, storage::store_used_bytes(store));
  TW_RETURN_IF_ERROR(storage::apply_retention(store, now));
  // Measured again because the target has to start from what retention left, not from the size
  // before it.
  TW_ASSIGN_OR_RETURN(const uint64_t used, storage::store_used_bytes(store));

  // Both subtractions are guarded because unsigned values would wrap below zero. With 3 GB free, a
  // reserve of 5 GB and 10 GB used, the shortfall is 2 GB and the target 8 GB; a quota of 6 GB
  // lowers it to 6 GB.
  const uint64_t shortfall = free >= reserve ? 0 : reserve - free;
  uint64_t target = shortfall >= used ? 0 : used - shortfall;
  if (quota < target) target = quota;
  if (target < used) TW_RETURN_IF_ERROR(storage::prune_for_space(store, target));
  // Comes after retention and pruning, and before the final measurement, so the report includes
  // what it frees.
  TW_RETURN_IF_ERROR(storage::collect_orphan_chunks(store));
  // Left by a writer that was killed mid-object; nothing else removes them. Best
  // effort: the pass has done its work on the store, and the next pass tries again.
  (void)storage::remove_stale_object_temporaries(store, now);
  TW_ASSIGN_OR_RETURN(const uint64_t after, storage::store_used_bytes(store));

  // Asked again, since the free space read at the start is out of date after the deletions.
  TW_ASSIGN_OR_RETURN(const platform::VolumeSpace end_volume, volume_query(data_root));
  MaintenanceReport report;
  report.storage_before_bytes = before;
  report.storage_after_bytes = after;
  report.target_quota_bytes = quota;
  report.safety_reserve_bytes = reserve;
  report.disk_free_bytes = end_volume.available;
  report.action_required = end_volume.available < reserve || quota < after;
  return report;
}

Result<MaintenanceReport> run_maintenance(AppState& state) {
  const StoragePolicy policy =
      state.settings.read([](const AppSettings& settings) { return settings.storage_policy; });
  return run_maintenance_pass(*state.store, policy, state.data_root,
                              state.environment.volume_query);
}

// The thread starts inside the initializer list and may enter loop() at once, so thread_ has to be
// declared after every member that loop() uses.
MaintenanceThread::MaintenanceThread(std::shared_ptr<Guarded<AppSettings>> settings,
                                     std::shared_ptr<storage::Store> store,
                                     std::filesystem::path data_root,
                                     engine::VolumeQuery volume_query, Log log,
                                     std::chrono::milliseconds interval)
    : settings_(std::move(settings)),
      store_(std::move(store)),
      data_root_(std::move(data_root)),
      volume_query_(std::move(volume_query)),
      log_(std::move(log)),
      interval_(interval),
      thread_(platform::start_thread(kMaintenanceThreadName, log_, [this] { loop(); })) {}

// The flag is set under the mutex so the loop cannot miss it between its check and its sleep. A
// pass already running is finished first, and the join waits for it.
MaintenanceThread::~MaintenanceThread() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Counts passes since construction, not since this call; failed passes count as well.
void MaintenanceThread::wait_for_passes(uint64_t count) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [&] { return passes_ >= count; });
}

void MaintenanceThread::loop() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (!stop_) {
    // Released for the length of the pass, so waiting callers and the destructor can take the
    // mutex meanwhile.
    hold.unlock();
    const StoragePolicy policy =
        settings_->with([](const AppSettings& settings) { return settings.storage_policy; });
    Result<MaintenanceReport> pass =
        run_maintenance_pass(*store_, policy, data_root_, volume_query_);
    if (!pass) log_.error("Tidewell maintenance failed: " + pass.error().chain());
    hold.lock();
    ++passes_;
    changed_.notify_all();
    // The interval runs from the end of one pass to the start of the next. Only the stop flag ends
    // it early; the notification just above, meant for waiters, does not.
    changed_.wait_for(hold, interval_, [&] { return stop_; });
  }
}

}  // namespace tidewell::service
