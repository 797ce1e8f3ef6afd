// The service's one-time start-up, which a shell runs before any command can
// arrive: the application data folder, the leftovers of restores a crash cut
// short, the settings, the store, the Time Engine, the application state,
// launch at login and the maintenance thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "tidewell/common/result.h"
#include "tidewell/service/app_state.h"
#include "tidewell/service/maintenance.h"
#include "tidewell/service/service_environment.h"

namespace tidewell::service {

namespace fs = std::filesystem;

struct StartupOptions {
  // Default: app.tidewell.utility under the XDG data home of the environment.
  std::optional<fs::path> app_data_folder;
  ServiceEnvironment environment;
  std::chrono::milliseconds maintenance_interval = kMaintenanceInterval;
};

struct RunningService {
  std::unique_ptr<AppState> state;
  // Declared last: dropped first.
  std::unique_ptr<MaintenanceThread> maintenance;
};

// Fails (with no context of its own) when the application data folder cannot be
// resolved or made private, the data root cannot be created, the store cannot be
// opened or the maintenance thread cannot start. An engine that cannot start is
// not a failure: it is kept as the watcher start error, every protected folder
// then unavailable. A launch-at-login entry is written again when the settings
// ask for it (its failure ignored); one is never removed here.
Result<RunningService> start_service(StartupOptions options = {});

}  // namespace tidewell::service
