// Everything the engine's worker thread owns: built when an engine starts, then
// touched by that thread alone (no lock). The worker loop extends it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture_policy.h"
#include "pending_renames.h"
#include "root_availability.h"
#include "tidewell/common/log.h"
#include "tidewell/engine/engine_control.h"
#include "tidewell/engine/engine_options.h"
#include "tidewell/engine/ignore_policy.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/capture.h"
#include "work_map.h"

namespace tidewell::engine {

struct WorkerState {
  CapturePolicy capture_policy;
  // The composed policy; its fold_case is also the fold of watched_roots.
  IgnorePolicy ignore_policy;
  PendingRenames pending_renames;
  // The watched roots in matching form, in root order.
  std::vector<fs::path> watched_roots;
  // The same roots as the engine was given them, each one's device at the
  // start (none when it could not be read), and whether it went away with its
  // volume since (root_availability.h). Empty in a state built without them.
  std::vector<fs::path> root_paths;
  std::vector<std::optional<uint64_t>> root_devices;
  std::vector<bool> roots_lost;
  std::shared_ptr<LostRoots> lost_roots = std::make_shared<LostRoots>();

  std::chrono::nanoseconds retry_base_delay = kDefaultRetryBaseDelay;
  std::chrono::nanoseconds retry_max_delay = kDefaultRetryMaxDelay;
  uint8_t max_attempts = kDefaultMaxAttempts;
  std::chrono::nanoseconds quiet_period = kDefaultQuietPeriod;
  uint8_t stable_observations = kDefaultStableObservations;

  std::shared_ptr<EngineControl> control = std::make_shared<EngineControl>();
  // EngineOptions::rescans_deferred; absent: never.
  std::function<bool()> rescans_deferred;

  WorkMap work_map;
  AttemptCounters attempt_counters;
  // Set when a pass gives a change up after a failure that may succeed later.
  bool give_up_rescan = false;
  // Asked between a capture's chunks and between two changes of a pass: the
  // engine's stop while the loop runs, the flush's deadline while the shutdown
  // steps flush what is left. A capture it interrupts records nothing, and the
  // next engine's start-up rescan finds the file. Empty: nothing interrupts.
  storage::CaptureStop stop_captures;
  // Opens each file a capture reads, without a link below its protected
  // folder (capture_source.h). Empty: by its path.
  storage::CaptureOpen open_source;

  // The settle test's look at a path, following links; tests may stand in.
  MetadataReader look = &platform::stat_path;

  // Where failures that only the status would show go with their whole chain.
  Log log;
};

// A worker state for the given policy and options, with the roots' matching
// forms (in the policy's fold) as the watched roots.
WorkerState make_worker_state(const EngineOptions& options, IgnorePolicy ignore_policy,
                              const std::vector<fs::path>& watched_roots,
                              std::shared_ptr<EngineControl> control);

// The settle test over the worker state's options and look.
std::vector<fs::path> find_ready_keys(WorkerState& state, EngineInstant now);

}  // namespace tidewell::engine
