#include "pass_captures.h"

#include <utility>

#include "capture_policy.h"

namespace tidewell::engine {

Status PassCaptures::hand_over(const Change& change, const fs::path& path, uint64_t size) {
  TW_RETURN_IF_ERROR(check_capture_policy(state_.capture_policy, path, pending_bytes_));
  if (!batch_) {
    // A pause stops the run too: what it interrupts goes back to the work map
    // for after the resume, while an engine's stop leaves it to the next
    // engine's start-up rescan.
    batch_.emplace(state_.capture_policy.store, storage::CaptureBatchLimits{},
                   [stop = state_.stop_captures, control = state_.control] {
                     return (stop && stop->load()) || control->paused.load();
                   });
  }
  in_flight_.emplace_back(change, size);
  pending_bytes_ += size;
  collect(batch_->add(path));
  return {};
}

void PassCaptures::finish() {
  if (batch_) collect(batch_->finish());
}

std::vector<RecordedCapture> PassCaptures::take_recorded() { return std::exchange(recorded_, {}); }

void PassCaptures::collect(std::vector<storage::CapturedFile> recorded) {
  for (storage::CapturedFile& file : recorded) {
    auto [change, size] = std::move(in_flight_.front());
    in_flight_.pop_front();
    pending_bytes_ -= size;
    Status outcome;
    if (!file.outcome) outcome = fail(std::move(file.outcome).error());
    recorded_.push_back(RecordedCapture{std::move(change), std::move(outcome)});
  }
}

}  // namespace tidewell::engine
