// The start options of an engine, read once when it starts. The defaults are
// the values the protection service starts engines with.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "tidewell/common/log.h"

namespace tidewell::engine {

inline constexpr std::chrono::nanoseconds kDefaultQuietPeriod = std::chrono::milliseconds(750);
inline constexpr uint8_t kDefaultStableObservations = 2;
inline constexpr std::chrono::nanoseconds kDefaultRetryBaseDelay = std::chrono::milliseconds(500);
inline constexpr std::chrono::nanoseconds kDefaultRetryMaxDelay = std::chrono::seconds(30);
inline constexpr uint8_t kDefaultMaxAttempts = 6;

struct EngineOptions {
  // Version quota in bytes enforced before each capture; absent = none.
  std::optional<uint64_t> quota_bytes;
  // A pending path is examined only when its last change is at least this old.
  std::chrono::nanoseconds quiet_period = kDefaultQuietPeriod;
  // Consecutive equal (size, last-write time) looks needed before a capture.
  uint8_t stable_observations = kDefaultStableObservations;
  // First delay after a retryable capture failure, doubled per attempt.
  std::chrono::nanoseconds retry_base_delay = kDefaultRetryBaseDelay;
  // Cap of that delay.
  std::chrono::nanoseconds retry_max_delay = kDefaultRetryMaxDelay;
  // Failed attempts after which a change is given up.
  uint8_t max_attempts = kDefaultMaxAttempts;
  // Asked before each requested recovery rescan, on the worker thread: while
  // it answers true the rescan waits, still requested. The service answers
  // true while a baseline scan reads the same folders: the scan records what
  // it finds at its own pace, and the rescan after it finds that unchanged.
  // Absent: rescans never wait.
  std::function<bool()> rescans_deferred;
  // Where the worker reports its own unexpected end; the rest of what goes
  // wrong is kept in the status slots.
  Log log;
};

}  // namespace tidewell::engine
