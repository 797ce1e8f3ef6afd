// A file time of the kernel as the program's UtcTime. The kernel's times reach
// far beyond what 64-bit nanoseconds hold (a file can be dated to the year 2500
// or 1000): those are clamped to the nearest instant the program can hold and
// store, never wrapped into an unrelated date.
#pragma once

#include <time.h>

#include <chrono>

#include "tidewell/common/time.h"

namespace tidewell::platform {

inline UtcTime utc_time_from_timespec(const struct timespec& ts) {
  // Both ends of the span lie on whole seconds or a nanosecond before one, so
  // comparing the seconds alone decides, before any multiplication can overflow.
  constexpr auto kEarliestSecond =
      std::chrono::floor<std::chrono::seconds>(kEarliestUtcTime).time_since_epoch().count();
  constexpr auto kLatestSecond =
      std::chrono::floor<std::chrono::seconds>(kLatestUtcTime).time_since_epoch().count();
  static_assert(std::chrono::floor<std::chrono::seconds>(kEarliestUtcTime) == kEarliestUtcTime);
  static_assert(kLatestUtcTime + std::chrono::nanoseconds(1) ==
                std::chrono::floor<std::chrono::seconds>(kLatestUtcTime) + std::chrono::seconds(1));
  if (ts.tv_sec < kEarliestSecond) return kEarliestUtcTime;
  if (ts.tv_sec > kLatestSecond) return kLatestUtcTime;
  return UtcTime{std::chrono::seconds{ts.tv_sec}} + std::chrono::nanoseconds{ts.tv_nsec};
}

}  // namespace tidewell::platform
