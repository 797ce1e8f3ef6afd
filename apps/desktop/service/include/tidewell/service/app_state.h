// The one application state of the process, built once by the start-up step
// and kept until the process ends (the program never tears it down; tests and
// the test host drop it, which stops and joins a running baseline scan). Its
// shared parts (store, settings, scan status and three flags) are
// reference-counted so the baseline scan and maintenance threads can hold them.
//
// Lock order: control_lock, settings, engine_slot, unavailable_roots, the Time
// Engine's status, watcher_start_error, settings_warning, scan_status. A lock is
// taken while another is held only in this order; apart from control_lock the
// only nesting is the status request's (engine_slot held while it updates
// unavailable_roots and reads the engine's status). The flags are atomics,
// never guarded by a lock. control_lock is not re-entrant, and is taken only
// through a ControlHold, which the functions that need it take as a parameter.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "tidewell/engine/time_engine.h"
#include "tidewell/service/guarded.h"
#include "tidewell/service/scan_status.h"
#include "tidewell/service/scan_thread.h"
#include "tidewell/service/service_environment.h"
#include "tidewell/service/settings.h"
#include "tidewell/storage/store.h"

namespace tidewell::service {

namespace fs = std::filesystem;

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

struct AppState {
  // Initial values: the paused flag from the settings, the other flags false,
  // the scan status idle, the engine slot empty, no unavailable folder and no
  // texts; the start-up step then puts in what it started and found.
  AppState(std::shared_ptr<storage::Store> store, AppSettings initial_settings,
           fs::path settings_path, fs::path data_root, ServiceEnvironment environment = {});
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  // Cancels a running baseline scan, leaving no restart pending, and waits for
  // its thread.
  ~AppState();

  // The open store at data_root; never replaced.
  const std::shared_ptr<storage::Store> store;
  // The running engine; empty while onboarding is incomplete, no folder is
  // protected, or an engine start failed at start-up. Its only owner.
  Guarded<std::optional<engine::TimeEngine>> engine_slot;
  const SharedFlag protection_paused;
  const SharedFlag pending_baseline_restart;
  // Protected folders reported as unavailable.
  Guarded<std::set<fs::path>> unavailable_roots;
  // "Time Engine watcher start failed: {}" with the whole error chain.
  Guarded<std::optional<std::string>> watcher_start_error;
  // The settings recovery warning.
  Guarded<std::optional<std::string>> settings_warning;
  // The settings in force, replaced after each successful write of the file.
  const std::shared_ptr<Guarded<AppSettings>> settings;
  const fs::path settings_path;  // settings.json in the application data folder
  const fs::path data_root;      // the store's data root
  const std::shared_ptr<Guarded<ScanStatus>> scan_status;
  const SharedFlag scan_cancel_requested;
  // Volume figures and notifier, one injectable place.
  const ServiceEnvironment environment;

  // The thread of the latest baseline scan run; started under the control lock.
  ScanThread scan_thread;

 private:
  friend class ControlHold;
  // Serialises the commands that change protection; guards no data.
  std::mutex control_lock_;
};

// The state's control lock, held while this object lives. A function that must
// run under the lock takes one by reference, so no caller can forget it.
class ControlHold {
 public:
  explicit ControlHold(AppState& state) : hold_(state.control_lock_) {}
  ControlHold(const ControlHold&) = delete;
  ControlHold& operator=(const ControlHold&) = delete;

 private:
  std::lock_guard<std::mutex> hold_;
};

// Puts next (or nothing) into the engine slot; the engine taken out is stopped
// and its worker joined after the slot lock is released, before this returns.
void replace_engine(AppState& state, std::optional<engine::TimeEngine> next);

// Takes the engine out of the slot, leaving it empty; the caller drops it
// (stopping it) outside every lock.
std::optional<engine::TimeEngine> take_engine(AppState& state);

}  // namespace tidewell::service
