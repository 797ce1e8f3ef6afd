// Who protects now: the running Time Engine (its only owner), whether protection
// is paused, the protected folders reported as unavailable and the watcher start
// error, and the control lock that serialises the commands changing them.
//
// Lock order (within the application state's, see app_state.h): control lock,
// then the engine slot, then the unavailable folders, then the engine's own
// status, then the watcher start error. The control lock is taken only through a
// ControlHold; what must run under it takes one as a parameter. The paused flag
// is an atomic, changed only under a ControlHold, read anywhere. An engine
// taken out of the slot is stopped and joined after the slot's lock is released.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "tidewell/engine/time_engine.h"
#include "tidewell/service/guarded.h"

namespace tidewell::service {

namespace fs = std::filesystem;

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using EngineSlot = std::optional<engine::TimeEngine>;

class ProtectionControl;

// The control lock, held while this object lives. A function that must run
// under the lock takes one by reference, so no caller can forget it. Not
// re-entrant: a thread holding one never makes a second.
class ControlHold {
 public:
  explicit ControlHold(ProtectionControl& control);
  ControlHold(const ControlHold&) = delete;
  ControlHold& operator=(const ControlHold&) = delete;

 private:
  std::lock_guard<std::mutex> hold_;
};

class ProtectionControl {
 public:
  // No engine, no unavailable folder, no start error; paused as given.
  explicit ProtectionControl(bool paused);
  ProtectionControl(const ProtectionControl&) = delete;
  ProtectionControl& operator=(const ProtectionControl&) = delete;

  // --- the engine ---
  bool has_engine() const;
  // Puts next (or nothing) in the slot; the engine taken out is stopped and its
  // worker joined after the slot's lock is released, before this returns.
  void replace_engine(EngineSlot next);
  // Puts next in the slot and hands back the engine it held, for the caller
  // to drop (stopping it) when its own ordering says so.
  [[nodiscard]] EngineSlot exchange_engine(EngineSlot next);
  // Takes the engine out, leaving the slot empty; the caller drops it
  // (stopping it) outside every lock.
  [[nodiscard]] EngineSlot take_engine();
  // Runs f(EngineSlot&) under the slot's lock; f must not stop the engine.
  template <class F>
  decltype(auto) with_engine(F&& f) {
    return engine_slot_.with(std::forward<F>(f));
  }
  // Runs f(const EngineSlot&, std::set<fs::path>& unavailable) holding the
  // slot's lock, then the unavailable folders' (the status request's look).
  template <class F>
  decltype(auto) with_engine_and_unavailable(F&& f) {
    auto engine = engine_slot_.lock();
    return unavailable_roots_.with(
        [&](std::set<fs::path>& unavailable) { return std::forward<F>(f)(*engine, unavailable); });
  }
  // Pauses or unpauses the running engine's captures (it keeps receiving
  // changes meanwhile); nothing when no engine runs.
  void set_engine_paused(bool paused);

  // --- protection paused ---
  bool paused() const { return paused_->load(); }
  // The flag itself, for a baseline scan's thread to read as it goes.
  const SharedFlag& paused_flag() const { return paused_; }
  void set_paused(bool paused, const ControlHold&) { paused_->store(paused); }

  // --- what the status reports of the engine's folders ---
  std::set<fs::path> unavailable_roots() const { return unavailable_roots_.get(); }
  // "Time Engine watcher start failed: {}" with the whole chain, or nothing.
  std::optional<std::string> watcher_start_error() const { return watcher_start_error_.get(); }
  // After an engine start (or a failed one): the folders it leaves unavailable
  // and its start error, replaced together.
  void set_start_outcome(std::set<fs::path> unavailable, std::optional<std::string> start_error);
  void set_watcher_start_error(std::optional<std::string> text);

 private:
  friend class ControlHold;
  // Serialises the commands that change protection; guards no data.
  std::mutex control_lock_;
  Guarded<EngineSlot> engine_slot_;
  Guarded<std::set<fs::path>> unavailable_roots_;
  Guarded<std::optional<std::string>> watcher_start_error_;
  const SharedFlag paused_;
};

}  // namespace tidewell::service
