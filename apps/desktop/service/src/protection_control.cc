/*
 * Holds the engine slot and the paused flag, together with the start outcome that is kept beside
 * them. Engines enter and leave the slot by whole-value exchange, so the one displaced is either
 * dropped by replace_engine or handed back to the caller.
 */
#include "tidewell/service/protection_control.h"

#include "tidewell/engine/engine_control.h"

namespace tidewell::service {

ControlHold::ControlHold(ProtectionControl& control) : hold_(control.control_lock_) {}

ProtectionControl::ProtectionControl(bool paused)
    : paused_(std::make_shared<std::atomic<bool>>(paused)) {}

bool ProtectionControl::has_engine() const {
  return engine_slot_.with([](const EngineSlot& engine) { return engine.has_value(); });
}

void ProtectionControl::replace_engine(EngineSlot next) {
  // exchange returns the old engine; it is dropped here, after the slot lock
  // was released, which stops it and joins its worker.
  EngineSlot previous = engine_slot_.exchange(std::move(next));
  previous.reset();
}

EngineSlot ProtectionControl::exchange_engine(EngineSlot next) {
  return engine_slot_.exchange(std::move(next));
}

// An empty slot goes in, so the caller now owns the engine and decides when it stops.
EngineSlot ProtectionControl::take_engine() { return engine_slot_.exchange(std::nullopt); }

void ProtectionControl::set_engine_paused(bool paused) {
  engine_slot_.with([paused](EngineSlot& engine) {
    // With an empty slot nothing happens: the request is neither kept for a later engine nor
    // written to paused_.
    if (engine) engine::set_engine_paused(engine->control(), paused);
  });
}

void ProtectionControl::set_start_outcome(std::set<fs::path> unavailable,
                                          std::optional<std::string> start_error) {
  unavailable_roots_.set(std::move(unavailable));
  watcher_start_error_.set(std::move(start_error));
}

void ProtectionControl::set_watcher_start_error(std::optional<std::string> text) {
  watcher_start_error_.set(std::move(text));
}

}  // namespace tidewell::service
