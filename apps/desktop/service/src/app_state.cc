/*
 * Builds the state that the service's commands share and, on destruction, asks a running baseline
 * scan to stop without restarting. The scan flags sit behind shared pointers, so closures can hold
 * copies of their own, as the one from baseline_scan_defers_rescans does.
 */
#include "tidewell/service/app_state.h"

#include <utility>

namespace tidewell::service {

// protection reads initial_settings before settings moves it away. Members initialise in
// declaration order, whatever the order here, so protection has to be declared ahead of settings.
AppState::AppState(std::shared_ptr<storage::Store> store_handle, AppSettings initial_settings,
                   fs::path settings_file, fs::path store_root,
                   ServiceEnvironment service_environment)
    : store(std::move(store_handle)),
      data_root(std::move(store_root)),
      environment(std::move(service_environment)),
      protection(initial_settings.protection_paused),
      settings(std::move(initial_settings), std::move(settings_file)),
      scan_status(std::make_shared<Guarded<ScanStatus>>()),
      pending_baseline_restart(std::make_shared<std::atomic<bool>>(false)),
      scan_cancel_requested(std::make_shared<std::atomic<bool>>(false)),
      scan_starting(std::make_shared<std::atomic<bool>>(false)) {}

AppState::~AppState() {
  // In one hold with a run's end, as a user's cancel: no restart follows.
  auto status = scan_status->lock();
  pending_baseline_restart->store(false);
  scan_cancel_requested->store(true);
}

}  // namespace tidewell::service
