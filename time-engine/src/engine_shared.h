// What a running engine's handle, its notifier callback and its worker share:
// the pause switch, the status texts and the stop and rescan flags. The flags
// are lone atomics that order nothing else; EngineStatus has the one lock of the
// engine, held only while slots are read or replaced.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tidewell/engine/engine_control.h"

namespace tidewell::engine {

class TimeEngine;

// The status slots the worker writes; the start-up slot is fixed at start.
enum class StatusSlot {
  kCaptureFailure = 1,  // last failure that cannot succeed later
  kWatcher = 2,         // watcher and recovery-rescan trouble
  kCaptureRetry = 3,    // last failure that may succeed later
  kWorkerStopped = 4,   // the worker ended abnormally ("Time Engine worker stopped: {}")
};

// Five optional texts behind one lock, in slot order: start-up watch
// degradation, permanent capture failure, watcher trouble, retryable capture
// failure, and the abnormal end of the worker. std::mutex has no poisoned state and nothing here
// throws while holding it, so a read always sees the slots as last written.
class EngineStatus {
 public:
  explicit EngineStatus(std::optional<std::string> startup_degradation = std::nullopt);

  EngineStatus(const EngineStatus&) = delete;
  EngineStatus& operator=(const EngineStatus&) = delete;

  void set(StatusSlot slot, std::optional<std::string> text);
  // The start-up slot: written once by the engine's start, before its worker
  // runs, and never again.
  void set_startup(std::optional<std::string> text);
  // Replaces the watcher and the retryable-failure slots in one hold.
  void set_watcher_and_retry(std::optional<std::string> watcher, std::optional<std::string> retry);

  std::optional<std::string> startup() const;
  std::optional<std::string> get(StatusSlot slot) const;
  // The present slots in slot order joined by "; "; none when all are absent.
  std::optional<std::string> joined() const;

 private:
  mutable std::mutex mutex_;
  std::array<std::optional<std::string>, 5> slots_;
};

// The state one engine's handle, notifier callback and worker share; the
// engine handle owns it through a shared_ptr.
struct EngineShared {
  // Two constructors rather than a defaulted text: GCC 12 took the move of an
  // always-empty default for a read of an uninitialised string.
  explicit EngineShared(std::shared_ptr<EngineControl> engine_control)
      : control(std::move(engine_control)) {}
  EngineShared(std::shared_ptr<EngineControl> engine_control,
               std::optional<std::string> startup_degradation)
      : control(std::move(engine_control)), status(std::move(startup_degradation)) {}

  std::shared_ptr<EngineControl> control;
  EngineStatus status;
  std::atomic<bool> stop_requested{false};
  // Set by request_rescan, by the callback when the queue is full and by the
  // worker; the worker takes it with take_rescan_request.
  std::atomic<bool> rescan_requested{false};
  // True from just before the worker thread starts until it ends, however it
  // ends; a worker that died leaves its reason in the kWorkerStopped slot first.
  std::atomic<bool> worker_running{false};
};

// Asks the worker for a recovery rescan on a later iteration.
void request_rescan(EngineShared& engine);
// Reads and clears the rescan request in one step; true when one was pending.
bool take_rescan_request(EngineShared& engine);
// The engine's status texts joined by "; ", or none.
std::optional<std::string> engine_degraded_reason(const EngineShared& engine);

// The record behind an engine's handle, for the engine's own tests.
EngineShared& shared_of(const TimeEngine& engine);

}  // namespace tidewell::engine
