// Starting and stopping a Time Engine: one engine watches one set of protected
// folders for its whole life and records their settled changes in the version
// store on its worker thread "tidewell-time-engine". The TimeEngine handle owns
// the notifier and the worker: dropping it stops the notifier, asks the worker
// to stop and waits for it (after the worker's last rescan and flush). The
// handle is used from one thread at a time; what the worker and the notifier's
// callback share with it stays inside the engine.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/engine/engine_control.h"
#include "tidewell/engine/engine_options.h"
#include "tidewell/engine/ignore_policy.h"
#include "tidewell/engine/volume_figures.h"
#include "tidewell/platform/notifier.h"
#include "tidewell/storage/store.h"

namespace tidewell::engine {

namespace fs = std::filesystem;

// What an engine asks of the machine: the platform's notifier and volume
// figures unless a test stands in.
struct EngineEnvironment {
  platform::NotifierFactory make_notifier = &platform::make_notifier;
  FreeSpaceFunction read_volume_space = &::tidewell::engine::read_volume_space;
};

class TimeEngine;
struct EngineShared;

// Starts an engine over the protected roots. Every root, exclusion and the
// data root is first made absolute against the working folder (lexically, as
// the store makes the paths it keeps), so that the paths reported, matched and
// stored agree; a data root or exclusion that cannot be made absolute fails the
// start with "make the Time Engine data root {} absolute" or "make the Time
// Engine exclusion {} absolute" over the cause, and such a root is left
// unwatched as below. The data root and the exclusions are never captured; a
// root that is ignored, unreadable or a link, or whose watch fails, is not
// watched and is reported in the start-up status slot ("watch root
// unavailable/degraded at startup: {}", "watch {}: {}"), and the start goes on. Fails with "create
// native Time Engine watcher" or "spawn Time Engine worker" over the cause; nothing is left running
// then. control decides whether the engine starts paused.
Result<TimeEngine> start_time_engine(std::shared_ptr<storage::Store> store,
                                     const std::vector<fs::path>& protected_roots,
                                     const std::vector<fs::path>& exclusions,
                                     const fs::path& data_root, const EngineOptions& options,
                                     std::shared_ptr<EngineControl> control,
                                     const EngineEnvironment& environment = {});

class TimeEngine {
 public:
  TimeEngine(TimeEngine&& other) noexcept;
  TimeEngine& operator=(TimeEngine&& other) noexcept;
  TimeEngine(const TimeEngine&) = delete;
  TimeEngine& operator=(const TimeEngine&) = delete;
  ~TimeEngine();

  // The protected roots (made absolute) that are not watched, in the order
  // they were found unusable: at the start, then those whose volume went away
  // since (unmounted or unplugged), which stay unwatched for the engine's life.
  std::vector<fs::path> unwatched_roots() const;
  EngineControl& control() const;
  const std::shared_ptr<EngineControl>& shared_control() const;
  // False once the worker has ended: after a stop, or when it died, in which
  // case the status holds "Time Engine worker stopped: {}". A handle whose
  // engine is not running records no changes, whatever its status says else.
  bool worker_running() const;
  // The worker's full name; the kernel shows its first 15 characters.
  static std::string worker_thread_name();

 private:
  // The notifier, the worker thread, the handle's own end of the event queue
  // and the record shared with them; defined inside the engine.
  struct Running;

  explicit TimeEngine(std::unique_ptr<Running> running);

  friend Result<TimeEngine> start_time_engine(std::shared_ptr<storage::Store> store,
                                              const std::vector<fs::path>& protected_roots,
                                              const std::vector<fs::path>& exclusions,
                                              const fs::path& data_root,
                                              const EngineOptions& options,
                                              std::shared_ptr<EngineControl> control,
                                              const EngineEnvironment& environment);
  friend void stop_time_engine(TimeEngine& engine);
  friend EngineShared& shared_of(const TimeEngine& engine);

  // Null only in a handle that was moved from.
  std::unique_ptr<Running> running_;
};

// A root an engine hands to the notifier: not ignored by the policy, its own
// metadata readable, not a link. A root that passes and is still unwatched is
// one whose watch itself failed.
bool is_watchable_root(const IgnorePolicy& policy, const fs::path& root);

// Stops the notifier, asks the worker to stop and waits until its thread has
// ended. Runs when the handle is dropped; a second call does nothing.
void stop_time_engine(TimeEngine& engine);

// Asks the worker for a recovery rescan on a later iteration.
void request_rescan(TimeEngine& engine);
// The status slots joined by "; ", or none.
std::optional<std::string> engine_degraded_reason(const TimeEngine& engine);

}  // namespace tidewell::engine
