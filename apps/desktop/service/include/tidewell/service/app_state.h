// The one application state of the process, built once by the start-up step
// and kept until the process ends (the program never tears it down; tests and
// the test host drop it, which stops and joins a running baseline scan). It
// holds the owners of what the commands share: the store, the protection
// (engine, paused flag, unavailable folders, control lock), the settings and
// their file, and the baseline scan's record, flags and thread. The parts a
// baseline scan or maintenance thread keeps using are reference-counted.
//
// Lock order: the control lock, the settings, the engine slot, the unavailable
// folders, the Time Engine's status, the watcher start error, the settings
// warning, the scan status. A lock is taken while another is held only in this
// order; apart from the control lock the only nesting is the status request's
// (the engine slot held while it updates the unavailable folders and reads the
// engine's status). Flags are atomics, never guarded by a lock. The control
// lock is not re-entrant, and is taken only through a ControlHold, which the
// functions that need it take as a parameter.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "tidewell/service/guarded.h"
#include "tidewell/service/protection_control.h"
#include "tidewell/service/scan_status.h"
#include "tidewell/service/scan_thread.h"
#include "tidewell/service/service_environment.h"
#include "tidewell/service/settings.h"
#include "tidewell/service/settings_owner.h"
#include "tidewell/storage/store.h"

namespace tidewell::service {

namespace fs = std::filesystem;

struct TrackedFilesSummary;

struct AppState {
  // Initial values: paused as the settings say, the other flags false, the
  // scan status idle, no engine, no unavailable folder and no texts; the
  // start-up step then puts in what it started and found.
  AppState(std::shared_ptr<storage::Store> store, AppSettings initial_settings,
           fs::path settings_path, fs::path data_root, ServiceEnvironment environment = {});
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  // Cancels a running baseline scan, leaving no restart pending, and waits for
  // its thread.
  ~AppState();

  // The open store at data_root; never replaced.
  const std::shared_ptr<storage::Store> store;
  const fs::path data_root;  // the store's data root
  // Volume figures and notifier, one injectable place.
  const ServiceEnvironment environment;

  ProtectionControl protection;
  SettingsOwner settings;

  // The baseline scan: its record, written by the scan thread while a run is in
  // progress; a restart left for after a resume; the cancel asked of a run; the
  // thread of the latest run, started under the control lock.
  const std::shared_ptr<Guarded<ScanStatus>> scan_status;
  // The Overview's last summary of the tracked files (file_lists.h), kept for
  // a page that opens while its change token still holds.
  Guarded<std::shared_ptr<const TrackedFilesSummary>> tracked_summary;
  const SharedFlag pending_baseline_restart;
  const SharedFlag scan_cancel_requested;
  // Set while a control hold is about to start a run beside an engine it
  // starts, until the run's record says running: the engine's first rescan
  // waits for the run from the start (baseline_scan_defers_rescans).
  const SharedFlag scan_starting;
  ScanThread scan_thread;
};

}  // namespace tidewell::service
