// Turning the settings into a running Time Engine, and pausing and resuming
// protection. pause_protection and resume_protection take the control lock for
// their whole run (it is not re-entrant: never call them while holding it);
// every other lock they take is taken alone, in the state's lock order. The
// settings file is written with only the control lock held, and no flag
// changes before that write has succeeded.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/engine/time_engine.h"
#include "tidewell/service/app_state.h"
#include "tidewell/service/service_environment.h"
#include "tidewell/service/settings.h"
#include "tidewell/storage/store.h"

namespace tidewell::service {

namespace fs = std::filesystem;

// The stored text of an engine that could not start: "Time Engine watcher
// start failed: " and the whole chain of the error.
std::string watcher_start_failure_text(const Error& error);

// An engine over the settings' folders with the effective quota of their
// storage policy (measured now through the environment's volume query), its
// control paused as asked, a recovery rescan requested, which waits while
// rescans_deferred (when given) answers true. No engine, and nothing
// queried, while onboarding is incomplete or no folder is protected. Fails with
// the volume query's error (whatever the policy) or the engine's.
Result<std::optional<engine::TimeEngine>> start_engine_with_settings(
    std::shared_ptr<storage::Store> store, const AppSettings& settings, const fs::path& data_root,
    bool paused, const ServiceEnvironment& environment,
    std::function<bool()> rescans_deferred = {});

// The protected folders to report as unavailable after an engine start: those
// whose metadata (following links) cannot be read, and those equal, component
// by component, to a folder the engine does not watch.
std::set<fs::path> collect_unavailable_roots(const std::vector<fs::path>& protected_roots,
                                             const std::vector<fs::path>& unwatched_roots);

// True when the set holds a path equal to path component by component (a
// trailing separator makes no difference).
bool contains_path(const std::set<fs::path>& paths, const fs::path& path);

// Called once the engine just put into the slot is the only one left. When it
// could not watch a folder that is watchable (the old engine's watches took
// what the system allows), it is released and one fresh engine is started from
// the same settings and paused value now that those watches are free. Answers
// the folders the engine in the slot does not watch; or the fresh engine's
// start error, the slot then empty.
Result<std::vector<fs::path>> rewatch_crowded_folders(AppState& state, const AppSettings& settings,
                                                      bool paused,
                                                      std::vector<fs::path> unwatched_roots);

// Writes protection_paused true to the settings file, then pauses the running
// engine (it keeps receiving changes and captures nothing) and stops a running
// baseline scan, leaving it to restart on resume.
Status pause_protection(AppState& state);

// Starts a new engine from the settings (paused until the unpaused settings
// are written), writes protection_paused false, puts the new engine in place
// of the old one, rebuilds the unavailable folders and starts a pending
// baseline scan. A start failure is kept as the watcher start error; a failure
// leaves the engine, the settings and the flags as they were.
Status resume_protection(AppState& state);

}  // namespace tidewell::service
