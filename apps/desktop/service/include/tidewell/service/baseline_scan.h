// The baseline scan: records the current content of every file under the
// protected folders once, on its own thread "tidewell-initial-scan", at most one
// run at a time. Its progress lives in the application state's scan status,
// which the scan thread alone writes while a run is in progress. Every function
// here runs under the caller's hold of the application state's control lock.
//
// The end of a run (and its decision to restart) and every starter's look at
// the record are made under one hold of the scan status lock, so a second
// worker can never start while the first one is still deciding.
#pragma once

#include <functional>

#include "tidewell/common/result.h"
#include "tidewell/service/app_state.h"

namespace tidewell::service {

// The scan thread's full name; the kernel keeps its first 15 characters.
inline constexpr const char* kScanThreadName = "tidewell-initial-scan";
// The name a scan thread takes once its last run has ended, in the last
// moments before it exits, so a process listing never shows an ended scan as
// one in progress.
inline constexpr const char* kEndedScanThreadName = "tidewell-ended";

// Starts a run over the settings in force, unless protection is paused (a run
// is then left pending) or a run is in progress (nothing happens). Fails with
// "choose at least one protected folder first", or with the system's text
// when the thread cannot be started (the record then says failed and a run
// stays pending).
Status start_initial_scan(AppState& state, const ControlHold& control);

// The user's cancel: no run stays pending, and a run in progress ends as
// cancelled at its next check without restarting. The record is not touched.
void cancel_initial_scan(AppState& state, const ControlHold& control);

// Pausing protection's part: sets the state's paused flag and, when a run is in
// progress, leaves a restart pending and asks the run to stop, all in one hold
// of the scan status lock. A later cancel therefore always finds the pending
// restart already set and clears it for good.
void mark_protection_paused(AppState& state, const ControlHold& control);

// The engines the service starts ask this before each recovery rescan: true
// while a run is in progress or about to start (ScanStart). The run reads the
// same folders and records what it finds, counted in its own figures, at its
// own pace; an engine rescanning them at once would capture the same files at
// full speed and leave the run to count them as skipped. The rescan waits,
// still requested, and runs once the run has ended, finding what the run
// recorded unchanged (and what it could not, as a pause or cancel leaves it).
std::function<bool()> baseline_scan_defers_rescans(const AppState& state);

// Marks a run as about to start for as long as it lives, when `starting`:
// made by a control hold before it starts an engine it means to start a run
// beside, dropped once the run has started (or did not).
class ScanStart {
 public:
  ScanStart(AppState& state, bool starting);
  ~ScanStart();
  ScanStart(const ScanStart&) = delete;
  ScanStart& operator=(const ScanStart&) = delete;

 private:
  AppState& state_;
  const bool starting_;
};

}  // namespace tidewell::service
