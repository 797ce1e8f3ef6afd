/*
 * Builds one status report from the volume, the store, the settings and the protection state. The
 * two queries that can fail run first; after them comes a pass over the engine slot and the shared
 * set of unavailable folders, which the call also updates. So asking for the status changes state:
 * the set is pruned and extended each time. The remaining figures are worked out from the values
 * gathered before.
 */
#include "tidewell/service/status_report.h"

#include <set>
#include <utility>

#include "tidewell/common/path_bytes.h"
#include "tidewell/common/utf8.h"
#include "tidewell/engine/time_engine.h"
#include "tidewell/platform/file.h"
#include "tidewell/service/engine_control.h"
#include "tidewell/service/quota.h"
#include "tidewell/storage/stats.h"

namespace tidewell::service {

namespace {

std::string as_text(const fs::path& path) { return utf8_lossy(path_bytes(path)); }

// Joins what is present: "a" and "b" give "a; b", one alone is returned as it is, and two empty
// ones give nullopt.
std::optional<std::string> joined_error(std::optional<std::string> first,
                                        std::optional<std::string> warning) {
  if (first && warning) return *first + "; " + *warning;
  return first ? std::move(first) : std::move(warning);
}

// Prunes the set to the configured folders and adds those unreadable now or
// not watched; answers the configured folders in the set, in settings order.
std::vector<std::string> update_unavailable(std::set<fs::path>& set,
                                            const std::vector<fs::path>& roots,
                                            const std::vector<fs::path>& not_watched) {
  std::set<fs::path> configured(roots.begin(), roots.end());
  for (auto it = set.begin(); it != set.end();) {
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns. A
    // configured folder already in the set stays, even if it is readable now.
    it = contains_path(configured, *it) ? std::next(it) : set.erase(it);
  }
  for (const fs::path& root : collect_unavailable_roots(roots, not_watched)) {
    if (!contains_path(set, root)) set.insert(root);
  }
  std::vector<std::string> listed;
  // Walks roots and not the set, because the set is sorted by path and would lose the settings
  // order.
  for (const fs::path& root : roots) {
    if (contains_path(set, root)) listed.push_back(as_text(root));
  }
  return listed;
}

}  // namespace

Result<StatusReport> tidewell_status(AppState& state) {
  TW_ASSIGN_OR_RETURN(const platform::VolumeSpace volume,
                      state.environment.volume_query(state.data_root));
  TW_ASSIGN_OR_RETURN(const uint64_t used, storage::store_used_bytes(*state.store));
  // One copy serves the whole report, so its fields agree even if the settings change meanwhile.
  const AppSettings settings = state.settings.current();
  const bool paused = state.protection.paused();
  std::optional<std::string> start_error = state.protection.watcher_start_error();
  std::optional<std::string> warning = state.settings.warning();

  StatusReport report;
  std::optional<std::string> degraded;
  // The slot and the set are handled in one callback, so the folder list and engine_running
  // describe the same engine.
  state.protection.with_engine_and_unavailable(
      [&](const EngineSlot& engine, std::set<fs::path>& unavailable) {
        std::vector<fs::path> not_watched;
        if (engine) {
          not_watched = engine->unwatched_roots();
        } else if (start_error) {
          not_watched = settings.protected_roots;
        }
        report.unavailable_watch_roots =
            update_unavailable(unavailable, settings.protected_roots, not_watched);
        if (engine) degraded = engine::engine_degraded_reason(*engine);
        report.engine_running = engine.has_value() && !paused;
      });
  // The engine's own reason takes the place of the start error; the store's recovery note and the
  // settings warning follow, giving for example "reason; note; warning".
  report.watcher_error =
      joined_error(joined_error(degraded ? std::move(degraded) : std::move(start_error),
                                state.store->recovery_note()),
                   std::move(warning));

  report.free_bytes = volume.available;
  report.total_bytes = volume.total;
  report.recommended_quota_bytes = recommended_quota(volume.available);
  report.effective_quota_bytes =
      effective_quota(settings.storage_policy, volume.available).value_or(kNoQuotaSentinel);
  report.safety_reserve_bytes = storage::compute_safety_reserve(volume.total);
  report.storage_used_bytes = used;
  for (const fs::path& root : settings.protected_roots)
    report.watched_roots.push_back(as_text(root));
  report.onboarding_complete = settings.onboarding_complete;
  report.scan = get_scan_status(state);
  return report;
}

ScanStatus get_scan_status(AppState& state) { return state.scan_status->get(); }

}  // namespace tidewell::service
