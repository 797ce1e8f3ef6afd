/*
 * Adds and subtracts the engine's instants without signed overflow, clamping at the ends of the
 * range.
 */
#include "engine_clock.h"

namespace tidewell::engine {

EngineInstant add_saturating(EngineInstant instant, std::chrono::nanoseconds duration) {
  const auto a = instant.count();
  const auto b = duration.count();
  decltype(a + b) sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // A sum overflows only when both operands have the same sign, so the sign of b tells which end
    // was passed.
    return b > 0 ? EngineInstant::max() : EngineInstant::min();
  }
  return EngineInstant(sum);
}

std::chrono::nanoseconds age_at(EngineInstant now, EngineInstant stamp) {
  if (stamp >= now) return std::chrono::nanoseconds::zero();
  decltype(now.count()) difference = 0;
  if (__builtin_sub_overflow(now.count(), stamp.count(), &difference)) {
    return std::chrono::nanoseconds::max();
  }
  return std::chrono::nanoseconds(difference);
}

}  // namespace tidewell::engine
