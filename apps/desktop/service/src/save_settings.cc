/*
 * Applies a settings change in a fixed order: merge the input into a copy of the current settings,
 * check it, start a paused engine from it, write it to disk, swap the engines, then start or
 * cancel the baseline scan. A failure up to the write returns before the running engine is
 * replaced. The new engine is let loose only after the settings are on disk and the old engine has
 * stopped. After the write, a failure to watch folders is kept as the start error instead of
 * failing the save.
 */
#include "tidewell/service/save_settings.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "tidewell/engine/engine_control.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/platform/autostart.h"
#include "tidewell/service/baseline_scan.h"
#include "tidewell/service/engine_control.h"
#include "tidewell/storage/stats.h"

namespace tidewell::service {

namespace {

// Order counts: {A, B} and {B, A} differ, so merely reordering the protected folders also calls
// for a new scan.
bool same_folders(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!engine::path_components_equal(a[i], b[i])) return false;
  }
  return true;
}

// An empty slot answers no folders, so without an engine none is reported as unwatched.
std::vector<fs::path> unwatched_of(const EngineSlot& engine) {
  return engine ? engine->unwatched_roots() : std::vector<fs::path>{};
}

// Without a mode the current policy stays, even if a quota was sent; the quota is read only for
// "fixed". Only next changes, so a refusal leaves the settings in force untouched.
Status apply_storage_mode(const SaveSettingsInput& input, AppSettings& next) {
  if (!input.storage_mode) return {};
  const std::string& mode = *input.storage_mode;
  if (mode == "automatic") {
    next.storage_policy = StoragePolicy::automatic();
  } else if (mode == "unbounded") {
    next.storage_policy = StoragePolicy::unbounded();
  } else if (mode == "fixed") {
    if (!input.custom_quota_bytes) {
      return fail_condition(Condition::kInputRefused,
                            "custom_quota_bytes is required for fixed storage mode");
    }
    next.storage_policy = StoragePolicy::fixed(*input.custom_quota_bytes);
  } else {
    return fail_condition(Condition::kInputRefused, "invalid storage mode");
  }
  return {};
}

// Whether a baseline scan must follow the save; refuses completing
// onboarding without folders or without room above the Safety Reserve.
Result<bool> onboarding_decision(const AppState& state, const AppSettings& previous,
                                 const AppSettings& next) {
  // With onboarding incomplete, an empty folder list is allowed and free space is not checked.
  if (!next.onboarding_complete) return false;
  // Holds for later saves too, so a user past onboarding cannot save an empty folder list.
  if (next.protected_roots.empty()) {
    return fail_condition(Condition::kInputRefused,
                          "choose at least one protected folder before enabling protection");
  }
  // Past onboarding, only changed folders or exclusions need a scan. A new storage policy alone
  // does not, and free space is not checked again.
  if (previous.onboarding_complete) {
    return !same_folders(previous.protected_roots, next.protected_roots) ||
           !same_folders(previous.exclusions, next.exclusions);
  }
  Result<platform::VolumeSpace> volume = state.environment.volume_query(state.data_root);
  if (!volume) return fail(volume.error());
  const uint64_t reserve = storage::compute_safety_reserve(volume->total);
  // Space equal to the reserve is refused as well: with a reserve of 5000 bytes, 5000 free fails
  // and 5001 passes.
  if (volume->available <= reserve) {
    return fail_message(
        "Not enough free disk space to start protection. Tidewell must preserve its Safety "
        "Reserve (free=" +
        std::to_string(volume->available) + " bytes, reserve=" + std::to_string(reserve) +
        " bytes). Free additional disk space and try again.");
  }
  return true;
}

// Wider than the need for a scan, as it also counts the storage policy and onboarding being turned
// off. Launch at login is left out, so it can be changed while a scan runs.
bool changes_protection(const AppSettings& previous, const AppSettings& next) {
  return previous.onboarding_complete != next.onboarding_complete ||
         !same_folders(previous.protected_roots, next.protected_roots) ||
         !same_folders(previous.exclusions, next.exclusions) ||
         !(previous.storage_policy == next.storage_policy);
}

// Puts the saved engine in place of the old one, stops the old one, and only
// then lets the new one capture. Answers the unavailable folders and the
// watcher start error to keep.
std::pair<std::set<fs::path>, std::optional<std::string>> swap_engines(
    AppState& state, const AppSettings& saved, EngineSlot next, std::set<fs::path> unavailable) {
  // This and the unwatched folders are read before the move below gives the engine away.
  const bool started_one = next.has_value();
  std::vector<fs::path> unwatched = unwatched_of(next);
  state.protection.replace_engine(std::move(next));  // from here on only the new engine runs
  if (!started_one) return {std::move(unavailable), std::nullopt};

  // Comes after the swap, when the old engine has stopped. It asks for a paused engine because
  // capture may begin only further down.
  Result<std::vector<fs::path>> rewatched =
      rewatch_crowded_folders(state, saved, /*paused=*/true, unwatched);
  if (!rewatched) {
    // No engine runs now: every folder is unavailable until the next start.
    return {collect_unavailable_roots(saved.protected_roots, saved.protected_roots),
            watcher_start_failure_text(rewatched.error())};
  }
  // An unchanged list means the caller's set of unavailable folders still holds.
  if (*rewatched != unwatched) {
    unavailable = collect_unavailable_roots(saved.protected_roots, *rewatched);
  }
  // If protection is paused, the new engine stays paused too. Otherwise it is released first and
  // then asked to rescan, to find changes made while neither engine was capturing.
  if (!state.protection.paused()) {
    state.protection.with_engine([](EngineSlot& engine) {
      if (!engine) return;
      engine::set_engine_paused(engine->control(), false);
      engine::request_rescan(*engine);
    });
  }
  return {std::move(unavailable), std::nullopt};
}

}  // namespace

Result<SettingsView> save_settings(AppState& state, const SaveSettingsInput& input) {
  // Held until the function returns, so the checks, the write, the swap and the scan start form
  // one step. The write and the scan calls take it as an argument.
  const ControlHold control(state.protection);
  // Kept unchanged to the end: it decides what changed and holds the launch at login value to go
  // back to.
  const AppSettings previous = state.settings.current();
  AppSettings next = previous;

  if (input.onboarding_complete) next.onboarding_complete = *input.onboarding_complete;
  if (input.protected_roots) {
    TW_ASSIGN_OR_RETURN(next.protected_roots,
                        validate_folder_list(*input.protected_roots, previous.protected_roots,
                                             state.data_root, kProtectedFolderTexts));
  }
  if (input.exclusions) {
    TW_ASSIGN_OR_RETURN(next.exclusions,
                        validate_folder_list(*input.exclusions, previous.exclusions,
                                             state.data_root, kExclusionTexts));
  }
  TW_RETURN_IF_ERROR(apply_storage_mode(input, next));
  if (input.launch_at_login) next.launch_at_login = *input.launch_at_login;

  TW_ASSIGN_OR_RETURN(const bool scan_needed, onboarding_decision(state, previous, next));

  if (changes_protection(previous, next)) {
    const auto running = [](const ScanStatus& scan) { return scan.running; };
    // A running scan is refused here, before an engine is started or anything is written.
    if (state.scan_status->with(running)) {
      return fail_message(
          "Baseline scan is currently running. Cancel it before changing protection or storage "
          "settings.");
    }
  }

  // A run starts below, once the engine runs: its first rescan waits.
  const ScanStart scan_start(state, next.onboarding_complete && scan_needed);
  // Paused until the settings that define it are on disk.
  Result<EngineSlot> started =
      start_engine_with_settings(state.store, next, state.data_root, /*paused=*/true,
                                 state.environment, baseline_scan_defers_rescans(state));
  if (!started) return fail(started.error());
  EngineSlot engine = std::move(*started);
  // Worked out while the engine is still held here; swap_engines takes it over below.
  std::set<fs::path> unavailable =
      collect_unavailable_roots(next.protected_roots, unwatched_of(engine));

  // The system setting is changed before the write, so its failure stops the save early. If the
  // write then fails, it is put back: going from off to on, it is set to off again.
  const bool login_changed = previous.launch_at_login != next.launch_at_login;
  if (login_changed) {
    Status set = platform::set_launch_at_login(next.launch_at_login);
    if (!set) return fail(set.error());  // the paused engine is released
  }
  if (Status written = state.settings.write(next, control); !written) {
    if (login_changed) {
      // The save fails either way; a launch at login left as the failed save
      // set it is the user's to know of.
      if (Status undone = platform::set_launch_at_login(previous.launch_at_login); !undone) {
        state.environment.log.error("Tidewell could not undo the launch at login change: " +
                                    undone.error().chain());
      }
    }
    return fail(written.error());
  }

  auto [kept_unavailable, start_error] =
      swap_engines(state, next, std::move(engine), std::move(unavailable));
  // Recorded on success too, where the empty error clears one kept from an earlier start.
  state.protection.set_start_outcome(std::move(kept_unavailable), std::move(start_error));
  state.settings.set_warning(std::nullopt);

  if (!next.onboarding_complete) {
    // No scan stays pending and a running one ends as cancelled.
    cancel_initial_scan(state, control);
  } else if (scan_needed) {
    // The settings are saved and the engines swapped by now, so an error here reports only that
    // the scan did not start; nothing is rolled back.
    if (Status scan = start_initial_scan(state, control); !scan) {
      return fail(scan.error());
    }
  }
  return build_settings_view(next);
}

}  // namespace tidewell::service
