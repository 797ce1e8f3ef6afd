// The captures of one processing pass recorded as a run: the created and
// modified files a pass finds ready are read, chunked and hashed on the capture
// batch's helper threads and committed in groups, rather than one transaction
// each. Owned by the pass on the worker thread; the helpers are the batch's.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include "change.h"
#include "tidewell/common/result.h"
#include "tidewell/storage/capture_batch.h"
#include "worker_state.h"

namespace tidewell::engine {

struct RecordedCapture {
  Change change;
  // An error with Condition::kCaptureStopped when the engine's stop came first.
  Status outcome;
};

class PassCaptures {
 public:
  // The batch is started with the first file: a pass that hands none over
  // starts no thread.
  explicit PassCaptures(const WorkerState& state) : state_(state) {}

  // The capture policy's check of the file, with what was handed over and not
  // yet recorded counted as stored already; then the file joins the run.
  Status hand_over(const Change& change, const fs::path& path, uint64_t size);
  // Waits for every file handed over and records it.
  void finish();
  // The outcomes recorded since the last call, in the order handed over.
  std::vector<RecordedCapture> take_recorded();

 private:
  void collect(std::vector<storage::CapturedFile> recorded);

  const WorkerState& state_;
  std::optional<storage::CaptureBatch> batch_;
  // Handed over, not yet recorded: the change and its size, in order.
  std::deque<std::pair<Change, uint64_t>> in_flight_;
  uint64_t pending_bytes_ = 0;
  std::vector<RecordedCapture> recorded_;
};

}  // namespace tidewell::engine
