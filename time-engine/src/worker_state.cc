/*
 * Copies the engine's options, the composed policy and the roots into one state for the worker,
 * then runs the settle test from that state alone.
 */
#include "worker_state.h"

#include "capture_source.h"
#include "tidewell/engine/path_matching.h"

namespace tidewell::engine {

WorkerState make_worker_state(const EngineOptions& options, IgnorePolicy ignore_policy,
                              const std::vector<fs::path>& watched_roots,
                              std::shared_ptr<EngineControl> control) {
  WorkerState state;
  state.capture_policy.quota_bytes = options.quota_bytes;
  state.ignore_policy = std::move(ignore_policy);
  for (const auto& root : watched_roots) {
    // Reads the fold from the state because the parameter was moved from above.
    state.watched_roots.push_back(normalize_path_for_matching(root, state.ignore_policy.fold_case));
  }
  record_watched_roots(state, watched_roots);
  state.open_source = open_below_roots(watched_roots);
  state.retry_base_delay = options.retry_base_delay;
  state.retry_max_delay = options.retry_max_delay;
  state.max_attempts = options.max_attempts;
  state.quiet_period = options.quiet_period;
  state.stable_observations = options.stable_observations;
  state.rescans_deferred = options.rescans_deferred;
  // A null control keeps the default one, since the worker loop dereferences it unchecked.
  if (control) state.control = std::move(control);
  state.log = options.log;
  return state;
}

// Each call counts as a look: with stable_observations at 2, an unchanged quiet file is ready on
// the second.
std::vector<fs::path> find_ready_keys(WorkerState& state, EngineInstant now) {
  return find_ready_keys(state.work_map, now, state.quiet_period, state.stable_observations,
                         state.look);
}

}  // namespace tidewell::engine
