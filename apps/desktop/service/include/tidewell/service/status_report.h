// The page's periodic status request: the data volume's figures, the quotas,
// the store's size, the protected folders and which are unavailable, one
// watcher error text, whether the engine runs, and the baseline scan's status.
// Runs on the command runner's reader thread, beside a change of state, without
// the control lock; it holds the engine slot while it updates the unavailable
// folders and reads the engine's status, every other lock alone. Each request also
// maintains the state's unavailable folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/service/app_state.h"
#include "tidewell/service/scan_status.h"

namespace tidewell::service {

// Fields in declared order: the order of the keys the page receives.
struct StatusReport {
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
  uint64_t effective_quota_bytes = 0;  // kNoQuotaSentinel when the policy sets none
  uint64_t recommended_quota_bytes = 0;
  uint64_t safety_reserve_bytes = 0;
  uint64_t storage_used_bytes = 0;
  std::vector<std::string> watched_roots;
  std::vector<std::string> unavailable_watch_roots;
  // The engine's degradation or its start error, then the store's note of an
  // earlier store set aside, then the settings warning, joined by "; ".
  std::optional<std::string> watcher_error;
  bool engine_running = false;
  bool onboarding_complete = false;
  ScanStatus scan;

  friend bool operator==(const StatusReport&, const StatusReport&) = default;
};

// Fails with the volume query's own error (no context), or the store's error.
// Neither failure changes the unavailable folders.
Result<StatusReport> tidewell_status(AppState& state);

// A copy of the baseline scan's status.
ScanStatus get_scan_status(AppState& state);

}  // namespace tidewell::service
