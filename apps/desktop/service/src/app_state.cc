#include "tidewell/service/app_state.h"

#include <utility>

namespace tidewell::service {

AppState::AppState(std::shared_ptr<storage::Store> store_handle, AppSettings initial_settings,
                   fs::path settings_file, fs::path store_root,
                   ServiceEnvironment service_environment)
    : store(std::move(store_handle)),
      protection_paused(std::make_shared<std::atomic<bool>>(initial_settings.protection_paused)),
      pending_baseline_restart(std::make_shared<std::atomic<bool>>(false)),
      settings(std::make_shared<Guarded<AppSettings>>(std::move(initial_settings))),
      settings_path(std::move(settings_file)),
      data_root(std::move(store_root)),
      scan_status(std::make_shared<Guarded<ScanStatus>>()),
      scan_cancel_requested(std::make_shared<std::atomic<bool>>(false)),
      environment(std::move(service_environment)) {}

AppState::~AppState() {
  // In one hold with a run's end, as a user's cancel: no restart follows.
  auto status = scan_status->lock();
  pending_baseline_restart->store(false);
  scan_cancel_requested->store(true);
}

void replace_engine(AppState& state, std::optional<engine::TimeEngine> next) {
  // exchange returns the old engine; it is dropped here, after the slot lock
  // was released, which stops it and joins its worker.
  std::optional<engine::TimeEngine> previous = state.engine_slot.exchange(std::move(next));
  previous.reset();
}

std::optional<engine::TimeEngine> take_engine(AppState& state) {
  return state.engine_slot.exchange(std::nullopt);
}

}  // namespace tidewell::service
