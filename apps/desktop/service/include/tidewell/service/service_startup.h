// The service's one-time start-up, which a shell runs before any command can
// arrive: the application data folder, the leftovers of restores a crash cut
// short, the settings, the store, the Time Engine, the application state,
// launch at login and the maintenance thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tidewell/common/log.h"
#include "tidewell/common/result.h"
#include "tidewell/service/app_state.h"
#include "tidewell/service/service_environment.h"

namespace tidewell::service {

namespace fs = std::filesystem;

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
                    std::shared_ptr<storage::Store> store, fs::path data_root,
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
  const fs::path data_root_;
  const engine::VolumeQuery volume_query_;
  const Log log_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  uint64_t passes_ = 0;
  std::thread thread_;
};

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
