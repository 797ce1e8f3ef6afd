#include "scan_worker.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "scan_admission.h"
#include "tidewell/common/time.h"
#include "tidewell/engine/ignore_policy.h"
#include "tidewell/engine/root_walk.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/thread_name.h"
#include "tidewell/service/baseline_scan.h"
#include "tidewell/storage/capture_batch.h"
#include "tidewell/storage/file_identities.h"
#include "tidewell/storage/path_text.h"

namespace tidewell::service {

namespace {

// Bounds the scan's pace, so that the machine stays usable while it runs.
constexpr std::chrono::milliseconds kPauseAfterFile{2};

bool stop_requested(const ScanInputs& inputs) {
  return inputs.cancel_requested->load() || inputs.protection_paused->load();
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += "; ";
    out += texts[i];
  }
  return out;
}

enum class FileResult { kCaptured, kUnchanged, kFailed };

// Whether the store's newest version of the file already is the file as it
// lies on disk: the engine's rescan may have captured it meanwhile, and
// reading it again would find the same bytes.
bool already_recorded(const ScanInputs& inputs, const fs::path& file,
                      const Result<platform::FileMetadata>& metadata) {
  if (!metadata) return false;
  Result<std::optional<storage::FileIdentity>> identity =
      storage::newest_file_identity(*inputs.store, storage::path_to_store_text(file));
  return identity && *identity && storage::identity_matches(**identity, *metadata);
}

void record_file(const ScanInputs& inputs, const fs::path& file, uint64_t estimate,
                 FileResult result, const std::string& error, bool folders_failed) {
  auto status = inputs.status->lock();
  ++status->processed_files;
  switch (result) {
    case FileResult::kCaptured:
      ++status->snapshot_files;
      status->processed_bytes += estimate;
      break;
    case FileResult::kUnchanged:
      ++status->skipped_files;
      status->processed_bytes += estimate;
      break;
    case FileResult::kFailed:
      ++status->failed_files;
      // The folders' warning, once there, tells more than any single file.
      if (!(folders_failed && status->last_error)) {
        status->last_error = engine::path_text(file) + ": " + error;
      }
      break;
  }
}

enum class RunEnd { kEnded, kRestart };

RunEnd stopped_run(const ScanInputs& inputs) {
  return finish_scan_run(inputs) ? RunEnd::kRestart : RunEnd::kEnded;
}

// The files handed to the capture batch whose outcome has not come back yet,
// in the order added (the order outcomes come back in), with their sizes as
// first seen.
class CapturesInFlight {
 public:
  CapturesInFlight(const ScanInputs& inputs, bool folders_failed)
      : inputs_(inputs),
        folders_failed_(folders_failed),
        batch_(inputs.store, {}, [&inputs] { return stop_requested(inputs); }) {}

  void add(const fs::path& file, uint64_t estimate) {
    estimates_.push_back(estimate);
    record(batch_.add(file));
  }
  void finish() { record(batch_.finish()); }

 private:
  void record(std::vector<storage::CapturedFile> done) {
    for (storage::CapturedFile& file : done) {
      const uint64_t estimate = estimates_.front();
      estimates_.pop_front();
      if (file.outcome) {
        record_file(inputs_, file.path, estimate,
                    *file.outcome ? FileResult::kCaptured : FileResult::kUnchanged, {},
                    folders_failed_);
      } else if (file.outcome.error().condition() != Condition::kCaptureStopped) {
        record_file(inputs_, file.path, estimate, FileResult::kFailed, file.outcome.error().chain(),
                    folders_failed_);
      }
    }
  }

  const ScanInputs& inputs_;
  const bool folders_failed_;
  std::deque<uint64_t> estimates_;
  storage::CaptureBatch batch_;
};

RunEnd scan_run(const ScanInputs& inputs, const engine::IgnorePolicy& policy) {
  engine::RootWalk walk =
      engine::walk_roots(inputs.protected_roots, policy, engine::WalkedFiles::kRegularOnly,
                         [&inputs] { return stop_requested(inputs); });
  if (walk.interrupted) return stopped_run(inputs);

  const bool folders_failed = !walk.errors.empty();
  {
    auto status = inputs.status->lock();
    if (folders_failed) {
      status->last_error =
          "Some protected folders could not be fully scanned: " + joined(walk.errors);
    }
    status->discovered_files = walk.found.size();
  }

  CapturesInFlight captures(inputs, folders_failed);
  for (const fs::path& file : walk.found) {
    if (stop_requested(inputs)) break;
    Result<platform::FileMetadata> metadata = platform::stat_path(file);
    const uint64_t estimate = metadata ? metadata->size : 0;
    inputs.status->with([&](ScanStatus& status) { status.current_path = engine::path_text(file); });
    if (stop_requested(inputs)) break;

    if (already_recorded(inputs, file, metadata)) {
      record_file(inputs, file, estimate, FileResult::kUnchanged, std::string(), folders_failed);
    } else if (Status admitted = admit_scan_file(inputs, estimate); !admitted) {
      record_file(inputs, file, estimate, FileResult::kFailed, admitted.error().chain(),
                  folders_failed);
    } else {
      captures.add(file, estimate);
    }
    std::this_thread::sleep_for(kPauseAfterFile);
  }
  // Files already read are recorded even when the run was stopped; those the
  // stop interrupted are not, and the next run or the engine takes them up.
  captures.finish();

  if (stop_requested(inputs)) return stopped_run(inputs);
  auto status = inputs.status->lock();
  status->running = false;
  status->outcome = !folders_failed && status->failed_files == 0 ? ScanOutcome::kSucceeded
                                                                 : ScanOutcome::kPartial;
  status->current_path.reset();
  status->completed_at = utc_now();
  platform::name_current_thread(kEndedScanThreadName);
  return RunEnd::kEnded;
}

}  // namespace

ScanInputs scan_inputs(const AppState& state, const AppSettings& settings) {
  return ScanInputs{state.store,
                    settings.protected_roots,
                    settings.exclusions,
                    settings.storage_policy,
                    state.data_root,
                    state.environment.volume_query,
                    state.scan_status,
                    state.scan_cancel_requested,
                    state.protection.paused_flag(),
                    state.pending_baseline_restart};
}

ScanStatus running_scan_status() {
  ScanStatus status;
  status.running = true;
  status.outcome = ScanOutcome::kRunning;
  return status;
}

void run_baseline_scan(ScanInputs inputs) {
  platform::name_current_thread(kScanThreadName);
  const engine::IgnorePolicy policy =
      engine::compose_ignore_policy(inputs.data_root, inputs.exclusions);
  while (scan_run(inputs, policy) == RunEnd::kRestart) {
  }
}

bool finish_scan_run(const ScanInputs& inputs) {
  auto status = inputs.status->lock();
  // A pause needs no restart marked here: pausing sets the paused flag and the
  // pending restart in one hold of this lock, and a user's cancel after it
  // cleared the restart on purpose.
  status->running = false;
  status->outcome = ScanOutcome::kCancelled;
  status->current_path.reset();
  status->completed_at = utc_now();
  if (inputs.pending_restart->load() && !inputs.protection_paused->load()) {
    inputs.pending_restart->store(false);
    inputs.cancel_requested->store(false);
    *status = running_scan_status();
    return true;
  }
  platform::name_current_thread(kEndedScanThreadName);
  return false;
}

}  // namespace tidewell::service
