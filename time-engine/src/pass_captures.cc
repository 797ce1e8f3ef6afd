#include "pass_captures.h"

#include <cstddef>
#include <utility>

#include "capture_policy.h"

namespace tidewell::engine {

namespace {

// Files recorded in one transaction, and about as many waiting to be.
constexpr size_t kMostFilesInFlight = 128;

}  // namespace

Status PassCaptures::hand_over(const Change& change, const fs::path& path, uint64_t size) {
  TW_RETURN_IF_ERROR(check_capture_policy(state_.capture_policy, path, pending_bytes_));
  if (!batch_) {
    // A file handed over is a capture begun: a pause lets it finish, as it
    // lets a single capture finish, so the run is kept short enough for a
    // pause to take effect soon. Only the engine's stop cuts it short.
    storage::CaptureBatchLimits limits;
    limits.max_files = kMostFilesInFlight;
    batch_.emplace(state_.capture_policy.store, limits, state_.stop_captures, state_.open_source);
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
