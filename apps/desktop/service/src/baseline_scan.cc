#include "tidewell/service/baseline_scan.h"

#include <system_error>
#include <thread>
#include <utility>

#include "scan_worker.h"
#include "tidewell/common/time.h"

namespace tidewell::service {

Status start_initial_scan(AppState& state, const ControlHold&) {
  if (state.protection.paused()) {
    state.pending_baseline_restart->store(true);
    return {};
  }
  const AppSettings settings = state.settings.current();
  if (settings.protected_roots.empty()) {
    return fail_message("choose at least one protected folder first");
  }
  {
    // One hold with the end of a run: a run that is deciding whether to
    // restart either still counts as running here or has decided.
    auto status = state.scan_status->lock();
    if (status->running) return {};
    state.pending_baseline_restart->store(false);
    state.scan_cancel_requested->store(false);
    *status = running_scan_status();
  }
  try {
    state.scan_thread.start(state.environment.log,
                            [inputs = scan_inputs(state, settings)]() mutable {
                              run_baseline_scan(std::move(inputs));
                            });
  } catch (const std::system_error& failure) {
    Error error = Error::io(failure.code());
    state.pending_baseline_restart->store(true);
    state.scan_status->with([&](ScanStatus& status) {
      status.running = false;
      status.outcome = ScanOutcome::kFailed;
      status.last_error = "Failed to start baseline scan worker: " + error.outermost();
      status.completed_at = utc_now();
    });
    return fail(std::move(error));
  }
  return {};
}

void cancel_initial_scan(AppState& state, const ControlHold&) {
  // In the same hold as a run's end, so a run deciding to restart either sees
  // the cancel or has restarted before it (and then stops at its next check).
  auto status = state.scan_status->lock();
  state.pending_baseline_restart->store(false);
  state.scan_cancel_requested->store(true);
}

void mark_protection_paused(AppState& state, const ControlHold& control) {
  auto status = state.scan_status->lock();
  state.protection.set_paused(true, control);
  if (status->running) {
    state.pending_baseline_restart->store(true);
    state.scan_cancel_requested->store(true);
  }
}

std::function<bool()> baseline_scan_defers_rescans(const AppState& state) {
  return [status = state.scan_status, starting = state.scan_starting] {
    return starting->load() || status->with([](const ScanStatus& scan) { return scan.running; });
  };
}

ScanStart::ScanStart(AppState& state, bool starting) : state_(state), starting_(starting) {
  if (starting_) state_.scan_starting->store(true);
}

ScanStart::~ScanStart() {
  if (starting_) state_.scan_starting->store(false);
}

}  // namespace tidewell::service
