// The worker's own monotonic clock. Every instant the engine's logic sees is the
// time elapsed since the worker's origin (0 is the origin), so the work map,
// rename pairing and retries take `now` as an argument and tests pass explicit
// instants.
#pragma once

#include <chrono>

namespace tidewell::engine {

using EngineInstant = std::chrono::nanoseconds;

// An instant plus a duration; a sum past the largest instant (or below the
// smallest) is clamped to it instead of wrapping.
EngineInstant add_saturating(EngineInstant instant, std::chrono::nanoseconds duration);

// now − stamp, or zero when stamp is later than now; clamped instead of wrapping.
std::chrono::nanoseconds age_at(EngineInstant now, EngineInstant stamp);

// Reads the steady clock relative to the origin taken at construction.
class WorkerClock {
 public:
  WorkerClock() : origin_(std::chrono::steady_clock::now()) {}
  explicit WorkerClock(std::chrono::steady_clock::time_point origin) : origin_(origin) {}

  EngineInstant now() const {
    return std::chrono::duration_cast<EngineInstant>(std::chrono::steady_clock::now() - origin_);
  }
  std::chrono::steady_clock::time_point origin() const { return origin_; }

 private:
  std::chrono::steady_clock::time_point origin_;
};

}  // namespace tidewell::engine
