#include "settled_changes.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apply_change.h"
#include "capture_policy.h"
#include "event_intake.h"
#include "file_errors.h"
#include "pass_captures.h"
#include "retry_policy.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/renames.h"

namespace tidewell::engine {

namespace {

// How long a change that cannot be decided yet waits before it is looked at
// again (plus the quiet period).
constexpr std::chrono::nanoseconds kRequeueDelay = std::chrono::seconds(1);

bool paused(const WorkerState& state) { return state.control->paused.load(); }

void put_back_now(WorkerState& state, std::vector<Change>& changes, size_t first,
                  EngineInstant now) {
  for (size_t i = first; i < changes.size(); ++i) {
    merge_work_item(state.work_map, std::move(changes[i]), now);
  }
}

// Counts the failure of the change and either schedules its next attempt or
// gives it up. The status shows the outermost text of the latest failure; the
// log has each failing change once, at its first failure, with the whole chain
// (a retry that fails again would only repeat it).
void count_failure(WorkerState& state, Change change, const Error& error, EngineInstant now) {
  const bool permanent = is_non_retryable_capture_error(error);
  const uint8_t attempts = record_failed_attempt(state.attempt_counters, change.key_path());
  if (attempts == 1) {
    // The chain may name only the object being written: the line names the file.
    const std::string line =
        "Time Engine capture failed for " + path_text(change.key_path()) + ": " + error.chain();
    if (permanent) {
      state.log.error(line);
    } else {
      state.log.warning(line);
    }
  }
  if (permanent || attempts > state.max_attempts) {
    // Lost from the work map: a later event of the path brings it back, and for
    // a failure that might have passed, the worker asks for a rescan.
    if (!permanent) state.give_up_rescan = true;
    clear_attempts(state.attempt_counters, change.key_path());
    return;
  }
  const auto delay = retry_delay(state.retry_base_delay, state.retry_max_delay, attempts);
  merge_work_item(state.work_map, std::move(change), add_saturating(now, delay));
}

const storage::CaptureStop& capture_stop(const WorkerState& state) { return state.stop_captures; }

bool stopping(const WorkerState& state) { return state.stop_captures && state.stop_captures(); }

// The captures of created and modified files are handed to a capture batch
// when a pass has a run of them, so that they are read
// on helper threads and committed in groups; one on its own is captured as
// before. Every other change waits until what was handed over is recorded, so
// the store sees the changes in the pass's order.
constexpr std::ptrdiff_t kLeastRun = 2;

bool captures_file(const Change& change) {
  return change.kind == ChangeKind::kCreated || change.kind == ChangeKind::kModified;
}

// The bookkeeping of one pass: its run of captures, and the first failure,
// which ends the pass.
class PassRun {
 public:
  PassRun(WorkerState& state, std::vector<Change>& ready, EngineInstant now)
      : state_(state), ready_(ready), now_(now) {
    if (std::count_if(ready.begin(), ready.end(), captures_file) >= kLeastRun) {
      captures_.emplace(state);
    }
  }

  bool may_join(const Change& change) const { return captures_ && captures_file(change); }
  PassCaptures& captures() { return *captures_; }

  // Settles what the run recorded so far; false once a change failed or the
  // engine's stop cut a capture short: the pass ends then.
  bool settle_recorded() {
    if (captures_) {
      for (RecordedCapture& recorded : captures_->take_recorded()) settle(std::move(recorded));
    }
    return !failure_ && !stopped_;
  }
  // Waits for the whole run first.
  bool settle_all() {
    if (captures_) captures_->finish();
    return settle_recorded();
  }

  // The change failed: its retry is scheduled, or it is given up.
  void fail_change(Change change, Error error) {
    if (error.condition() == Condition::kCaptureStopped) {
      // The engine is stopping: the change is left to the next engine's
      // start-up rescan, and is no failure.
      clear_attempts(state_.attempt_counters, change.key_path());
      stopped_ = true;
      return;
    }
    count_failure(state_, std::move(change), error, now_);
    if (!failure_) failure_ = std::move(error);
  }

  // Ends the pass with the changes from rest on put back; the first failure,
  // if any, is the pass's. After the engine's stop cut a capture short they are
  // left, with it, to the next engine's start-up rescan: the shutdown flush
  // would otherwise record them all before the stop could end.
  Status end(size_t rest) {
    settle_all();
    if (!stopped_) put_back_now(state_, ready_, rest, now_);
    if (failure_) return fail(std::move(*failure_));
    return {};
  }

 private:
  void settle(RecordedCapture recorded) {
    if (recorded.outcome) {
      clear_attempts(state_.attempt_counters, recorded.change.key_path());
    } else {
      fail_change(std::move(recorded.change), std::move(recorded.outcome).error());
    }
  }

  WorkerState& state_;
  std::vector<Change>& ready_;
  const EngineInstant now_;
  std::optional<PassCaptures> captures_;
  std::optional<Error> failure_;
  bool stopped_ = false;
};

}  // namespace

Status capture_with_policy(const WorkerState& state, const fs::path& path) {
  TW_RETURN_IF_ERROR(check_capture_policy(state.capture_policy, path));
  TW_RETURN_IF_ERROR(storage::capture_version(*state.capture_policy.store, path,
                                              capture_stop(state), state.open_source));
  return {};
}

Status apply_rename_change(const WorkerState& state, const fs::path& from, const fs::path& to) {
  storage::Store& store = *state.capture_policy.store;
  // A new name that cannot be read is left to the steps below.
  if (platform::stat_path(to)) TW_RETURN_IF_ERROR(check_capture_policy(state.capture_policy, to));

  Result<bool> renamed = storage::rename_tracked_file(store, from, to);
  if (!renamed) {
    if (!is_tracked_target_refusal(renamed.error())) return fail(std::move(renamed).error());
    // A save that writes a new file and renames it over the tracked one (how
    // many editors save safely) ends here. Refusing it would lose the saved
    // content: record it in the target's own history instead, and end the old
    // name's history if it is gone.
    TW_RETURN_IF_ERROR(storage::capture_version(store, to, capture_stop(state), state.open_source));
    Result<platform::FileMetadata> old_name = platform::lstat_path(from);
    if (!old_name && is_not_found_error(old_name.error())) {
      TW_RETURN_IF_ERROR(storage::record_deletion_marker(store, from));
    }
    return {};
  }
  const bool moved = *renamed;
  // After a move the capture records nothing when the content is the same, and a
  // new version when the file was also changed on its way.
  if (moved || platform::stat_path(to)) {
    TW_RETURN_IF_ERROR(storage::capture_version(store, to, capture_stop(state), state.open_source));
    return {};
  }
  TW_RETURN_IF_ERROR(storage::record_deletion_marker(store, from));
  return {};
}

Status process_settled_changes(WorkerState& state, EngineInstant now) {
  state.give_up_rescan = false;
  for (Change& change : take_settled_changes(state.pending_renames, now, false)) {
    admit_change(state, std::move(change), now);
  }
  if (paused(state)) return {};

  std::vector<fs::path> ready_keys = find_ready_keys(state, now);
  hold_back_below_renames(state.work_map, ready_keys);
  std::vector<Change> ready = take_ready_items(std::move(ready_keys), state.work_map);
  const PassInstants at{now, add_saturating(now, kRequeueDelay)};
  PassRun run(state, ready, now);
  for (size_t i = 0; i < ready.size(); ++i) {
    // A pause between two changes keeps the rest, uncounted, for after the resume;
    // a stop keeps them for the shutdown flush, or past its deadline for the
    // next engine's start-up rescan.
    if (paused(state) || stopping(state)) return run.end(i);
    if (!run.may_join(ready[i]) && !run.settle_all()) return run.end(i);
    bool handed_over = false;
    CaptureFile capture;
    if (run.may_join(ready[i])) {
      capture = [&](const fs::path& path, uint64_t size) -> Status {
        TW_RETURN_IF_ERROR(run.captures().hand_over(ready[i], path, size));
        handed_over = true;
        return {};
      };
    }
    Result<ChangeOutcome> outcome = apply_change(state, ready[i], at, capture);
    const bool run_went_on = run.settle_recorded();
    if (outcome) {
      // A file handed over is done once recorded.
      if (*outcome == ChangeOutcome::kDone && !handed_over) {
        clear_attempts(state.attempt_counters, ready[i].key_path());
      }
      if (!run_went_on) return run.end(i + 1);
      continue;
    }
    run.fail_change(std::move(ready[i]), std::move(outcome).error());
    return run.end(i + 1);
  }
  return run.end(ready.size());
}

}  // namespace tidewell::engine
