/*
 * Implements the pause switch, the rescan flag and the slots through which the engine reports
 * trouble. Writers replace a whole slot under the mutex, an absent text clearing it, and joined
 * gathers the present ones into the single reason that engine_degraded_reason returns.
 */
#include "tidewell/engine/engine_control.h"

#include "engine_shared.h"

namespace tidewell::engine {

namespace {

constexpr size_t index_of(StatusSlot slot) { return static_cast<size_t>(slot); }

}  // namespace

void set_engine_paused(EngineControl& control, bool paused) { control.paused.store(paused); }

EngineStatus::EngineStatus(std::optional<std::string> startup_degradation) {
  // Slot 0, the start-up text, has no StatusSlot enumerator and is reached by its literal index.
  slots_[0] = std::move(startup_degradation);
}

void EngineStatus::set(StatusSlot slot, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  slots_[index_of(slot)] = std::move(text);
}

void EngineStatus::set_watcher_and_retry(std::optional<std::string> watcher,
                                         std::optional<std::string> retry) {
  std::lock_guard lock(mutex_);
  slots_[index_of(StatusSlot::kWatcher)] = std::move(watcher);
  slots_[index_of(StatusSlot::kCaptureRetry)] = std::move(retry);
}

void EngineStatus::set_startup(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  slots_[0] = std::move(text);
}

std::optional<std::string> EngineStatus::startup() const {
  std::lock_guard lock(mutex_);
  return slots_[0];
}

std::optional<std::string> EngineStatus::get(StatusSlot slot) const {
  std::lock_guard lock(mutex_);
  return slots_[index_of(slot)];
}

std::optional<std::string> EngineStatus::joined() const {
  std::array<std::optional<std::string>, 5> copy;
  {
    // Only the copy is made under the lock; the joined string is built after its release, so
    // writers do not wait for that.
    std::lock_guard lock(mutex_);
    copy = slots_;
  }
  std::optional<std::string> out;
  for (auto& slot : copy) {
    if (!slot) continue;
    if (out) {
      *out += "; ";
      *out += *slot;
    } else {
      out = std::move(slot);
    }
  }
  return out;
}

void request_rescan(EngineShared& engine) { engine.rescan_requested.store(true); }

// With a separate load and store, a request arriving between the two would be erased; exchange
// leaves no such gap.
bool take_rescan_request(EngineShared& engine) { return engine.rescan_requested.exchange(false); }

std::optional<std::string> engine_degraded_reason(const EngineShared& engine) {
  return engine.status.joined();
}

}  // namespace tidewell::engine
