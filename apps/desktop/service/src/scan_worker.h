// The baseline scan's worker: what a run is given when its thread starts, and
// the thread's body. A restart inside the same thread reuses the same inputs.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "tidewell/engine/volume_figures.h"
#include "tidewell/service/app_state.h"
#include "tidewell/service/guarded.h"
#include "tidewell/service/scan_status.h"
#include "tidewell/service/settings.h"
#include "tidewell/storage/store.h"

namespace tidewell::service {

namespace fs = std::filesystem;

struct ScanInputs {
  std::shared_ptr<storage::Store> store;
  // Copies of the settings as they stood when the thread was started.
  std::vector<fs::path> protected_roots;
  std::vector<fs::path> exclusions;
  StoragePolicy storage_policy;
  fs::path data_root;
  engine::VolumeQuery volume_query;
  std::shared_ptr<Guarded<ScanStatus>> status;
  SharedFlag cancel_requested;
  SharedFlag protection_paused;
  SharedFlag pending_restart;
};

// The inputs of a run started now from the state and its settings copy.
ScanInputs scan_inputs(const AppState& state, const AppSettings& settings);

// A fresh record of a run in progress: running, counters 0, no texts.
ScanStatus running_scan_status();

// The body of the thread "tidewell-initial-scan": runs, and runs again while a
// run ends with a restart pending and protection running.
void run_baseline_scan(ScanInputs inputs);

// Closes a run stopped by a cancel or a pause as cancelled, and answers
// whether it starts over at once (a restart pending and protection running);
// the decision and the reset record are made in the same hold of the scan
// status lock as the close.
bool finish_scan_run(const ScanInputs& inputs);

}  // namespace tidewell::service
