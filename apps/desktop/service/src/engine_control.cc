/*
 * Starts, pauses and resumes the watching engine in step with the saved settings. Pause and resume
 * each hold the control throughout and write the settings before they change the current engine or
 * the paused flag, so a failed write leaves both as they were. Resume starts a fresh engine
 * paused, swaps it in, releases the old one, tries failed watches once more and last starts a
 * baseline scan that was waiting.
 */
#include "tidewell/service/engine_control.h"

#include <mutex>
#include <utility>

#include "tidewell/engine/engine_control.h"
#include "tidewell/engine/engine_options.h"
#include "tidewell/engine/ignore_policy.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/platform/file.h"
#include "tidewell/service/baseline_scan.h"
#include "tidewell/service/quota.h"

namespace tidewell::service {

namespace {

// True when the engine left a folder unwatched that it could have watched:
// its watch itself failed.
bool watch_failed(const AppSettings& settings, const fs::path& data_root,
                  const std::vector<fs::path>& unwatched_roots) {
  if (unwatched_roots.empty()) return false;
  const engine::IgnorePolicy policy = engine::compose_ignore_policy(data_root, settings.exclusions);
  // A root that the ignore policy rules out doesn't count as a failure, because a second attempt
  // would leave it unwatched again. One watchable root in the list is enough for a retry.
  for (const fs::path& root : unwatched_roots) {
    if (engine::is_watchable_root(policy, root)) return true;
  }
  return false;
}

// No engine gives an empty list, not a list of all roots. collect_unavailable_roots then judges
// the folders by whether they can be read.
std::vector<fs::path> unwatched_of(const std::optional<engine::TimeEngine>& engine) {
  return engine ? engine->unwatched_roots() : std::vector<fs::path>{};
}

}  // namespace

std::string watcher_start_failure_text(const Error& error) {
  return "Time Engine watcher start failed: " + error.chain();
}

Result<std::optional<engine::TimeEngine>> start_engine_with_settings(
    std::shared_ptr<storage::Store> store, const AppSettings& settings, const fs::path& data_root,
    bool paused, const ServiceEnvironment& environment, std::function<bool()> rescans_deferred) {
  // An empty optional is a success: there is nothing to watch yet. Callers must tell it apart from
  // an error, which means that a start was due and failed.
  if (!settings.onboarding_complete || settings.protected_roots.empty()) {
    return std::optional<engine::TimeEngine>();
  }
  // The quota depends on the free space of the volume that holds data_root, so a failed query
  // fails the whole start.
  TW_ASSIGN_OR_RETURN(const platform::VolumeSpace volume, environment.volume_query(data_root));
  engine::EngineOptions options;
  options.quota_bytes = effective_quota(settings.storage_policy, volume.available);
  options.log = environment.log;
  options.rescans_deferred = std::move(rescans_deferred);
  auto control = std::make_shared<engine::EngineControl>();
  // Set before the engine receives the control, so a paused start has no moment in which the
  // engine sees itself as running.
  engine::set_engine_paused(*control, paused);
  TW_ASSIGN_OR_RETURN(engine::TimeEngine started,
                      engine::start_time_engine(
                          std::move(store), settings.protected_roots, settings.exclusions,
                          data_root, options, std::move(control), engine_environment(environment)));
  // Changes made while no engine watched are found as soon as it may work.
  engine::request_rescan(started);
  return std::optional<engine::TimeEngine>(std::move(started));
}

// Compares member by member with path_components_equal, the rule that collect_unavailable_roots
// also uses. The set's own lookup would go by the ordering of fs::path instead.
bool contains_path(const std::set<fs::path>& paths, const fs::path& path) {
  for (const fs::path& member : paths) {
    if (engine::path_components_equal(member, path)) return true;
  }
  return false;
}

// A root is unavailable if it can't be read or if the engine left it unwatched. With A, B and C
// protected, B unwatched and C missing, the result is B and C, spelled as in protected_roots.
std::set<fs::path> collect_unavailable_roots(const std::vector<fs::path>& protected_roots,
                                             const std::vector<fs::path>& unwatched_roots) {
  std::set<fs::path> unavailable;
  for (const fs::path& root : protected_roots) {
    bool out = !platform::stat_path(root);
    for (const fs::path& unwatched : unwatched_roots) {
      out = out || engine::path_components_equal(root, unwatched);
    }
    if (out) unavailable.insert(root);
  }
  return unavailable;
}

// Makes one further attempt at most and returns what is unwatched after it. On an error the old
// engine is already gone and the slot stays empty, so the caller has to record that nothing is
// being watched.
Result<std::vector<fs::path>> rewatch_crowded_folders(AppState& state, const AppSettings& settings,
                                                      bool paused,
                                                      std::vector<fs::path> unwatched_roots) {
  if (!watch_failed(settings, state.data_root, unwatched_roots)) return unwatched_roots;
  // The fresh engine asks for every watch again: release this one's first.
  state.protection.take_engine().reset();
  Result<std::optional<engine::TimeEngine>> again =
      start_engine_with_settings(state.store, settings, state.data_root, paused, state.environment,
                                 baseline_scan_defers_rescans(state));
  if (!again) return fail(std::move(again).error());
  std::vector<fs::path> unwatched = unwatched_of(*again);
  state.protection.replace_engine(std::move(*again));
  return unwatched;
}

Status pause_protection(AppState& state) {
  const ControlHold control(state.protection);
  AppSettings paused = state.settings.current();
  paused.protection_paused = true;
  TW_RETURN_IF_ERROR(state.settings.write(paused, control));
  state.protection.set_engine_paused(true);
  // The flag, and a running scan's stop with its restart, in one step with the
  // scan's own end (the scan status lock comes after the engine slot's).
  mark_protection_paused(state, control);
  return {};
}

Status resume_protection(AppState& state) {
  const ControlHold control(state.protection);
  const AppSettings current = state.settings.current();
  // A pending run starts below, once the engine runs: its first rescan waits.
  const ScanStart scan_start(state, state.pending_baseline_restart->load());
  Result<std::optional<engine::TimeEngine>> started =
      start_engine_with_settings(state.store, current, state.data_root, /*paused=*/true,
                                 state.environment, baseline_scan_defers_rescans(state));
  // The old engine, the saved settings and the paused flag are all still untouched here, so a
  // failed start leaves protection paused. The text is kept in the state as well as returned.
  if (!started) {
    state.protection.set_watcher_start_error(watcher_start_failure_text(started.error()));
    return fail(std::move(started).error());
  }
  std::optional<engine::TimeEngine> next = std::move(*started);
  std::set<fs::path> unavailable =
      collect_unavailable_roots(current.protected_roots, unwatched_of(next));

  AppSettings resumed = current;
  resumed.protection_paused = false;
  // On failure the new engine is released (stopped and joined) on the way out.
  TW_RETURN_IF_ERROR(state.settings.write(resumed, control));

  // Noted before next is moved from, because a moved-from optional can still report that it has a
  // value.
  const bool started_one = next.has_value();
  if (next) {
    // The rescan requested during the start came while the engine was paused, so another is
    // requested once the pause is lifted.
    engine::set_engine_paused(next->control(), false);
    engine::request_rescan(*next);
  }
  std::vector<fs::path> unwatched = unwatched_of(next);
  std::optional<engine::TimeEngine> old = state.protection.exchange_engine(std::move(next));
  state.protection.set_paused(false, control);
  // The new engine set up its watches while the old one still existed. Releasing the old one here
  // means that the retry below no longer competes with it for watches.
  old.reset();

  std::optional<std::string> start_error;
  if (started_one) {
    Result<std::vector<fs::path>> rewatched =
        rewatch_crowded_folders(state, resumed, /*paused=*/false, unwatched);
    if (rewatched) {
      if (*rewatched != unwatched) {
        unavailable = collect_unavailable_roots(resumed.protected_roots, *rewatched);
      }
    } else {
      // No engine runs now: every folder is unavailable until the next start.
      start_error = watcher_start_failure_text(rewatched.error());
      unavailable = collect_unavailable_roots(resumed.protected_roots, resumed.protected_roots);
    }
  }
  state.protection.set_start_outcome(std::move(unavailable), std::move(start_error));

  const auto running = [](const ScanStatus& scan) { return scan.running; };
  // If a run is still active, the pending flag is left for that run to deal with at its end. The
  // scan is started under the control already held here, and scan_start keeps rescans deferred
  // until this function returns.
  if (state.pending_baseline_restart->load() && !state.scan_status->with(running)) {
    Status scan = start_initial_scan(state, control);
    if (!scan) {
      // Only logged: protection has already resumed by now, so a scan that fails to start doesn't
      // turn the resume into a failure.
      state.environment.log.error("Tidewell pending baseline restart failed: " +
                                  scan.error().outermost());
    }
  }
  return {};
}

}  // namespace tidewell::service
