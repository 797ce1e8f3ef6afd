// How the engine treats a change whose recording failed: which failures are
// worth another attempt, and how long the next attempt waits. Pure functions.
#pragma once

#include <chrono>
#include <cstdint>

#include "tidewell/common/error.h"

namespace tidewell::engine {

// True when retrying cannot help: the root is an operating-system error of the
// kinds "is a directory", "invalid input", "invalid data" or "unsupported", or
// one of our own conditions that says a file is larger than the whole quota
// (Condition::kEstimateExceedsQuota) or a rename met a tracked target
// (Condition::kRenameTargetTracked). Decided on the root alone, whatever
// context was added above it, never on the words of a message. Anything else (a
// missing or locked file, a busy database, a full store that pruning may yet
// relieve) may succeed later.
bool is_non_retryable_capture_error(const Error& error);

// True for the store's refusal to move a history onto a path that has one
// already ("rename target is already tracked: {}", Condition::kRenameTargetTracked).
bool is_tracked_target_refusal(const Error& error);

// The wait before the next attempt after the attempt-th failure (1 for the
// first): base doubled per earlier failure, the multiplier stopping at 2^31,
// then capped at max_delay. An overflowing product counts as the largest
// duration, so it ends at the cap.
std::chrono::nanoseconds retry_delay(std::chrono::nanoseconds base_delay,
                                     std::chrono::nanoseconds max_delay, uint8_t attempt);

}  // namespace tidewell::engine
