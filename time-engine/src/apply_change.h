// Applying one ready change of a processing pass, by its kind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "change.h"
#include "engine_clock.h"
#include "tidewell/common/result.h"
#include "worker_state.h"

namespace tidewell::engine {

enum class ChangeOutcome {
  kDone,     // recorded (or nothing to record)
  kPutBack,  // merged into the work map again, to be decided later
};

// The two stamps a pass puts changes back with: now, and one second later for a
// change that cannot be decided until something outside the engine changes.
struct PassInstants {
  EngineInstant now{};
  EngineInstant requeue_at{};
};

// Records a created or modified file that the store does not hold as it lies
// on disk. A pass that records a run of files hands them to its batch through
// one of these; without one, each is captured on the spot (capture_with_policy).
// size: the file's size as the look before found it.
using CaptureFile = std::function<Status(const fs::path& path, uint64_t size)>;

// Applies the change; an error is the change's failure, left to the caller's
// retry steps.
Result<ChangeOutcome> apply_change(WorkerState& state, const Change& change, const PassInstants& at,
                                   const CaptureFile& capture = {});

}  // namespace tidewell::engine
